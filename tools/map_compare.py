#!/usr/bin/python3
"""Several runs' maps side by side, each over the same crop of its world:
velta's map ("slam_map_test") in grey, the true obstacles' outlines in red,
the occupied cells that the scoring counts (grey below 64) in blue, and the
run's scores (tools/map_score.py) under each.

    tools/map_compare.py --run-dir A --label "ray, pencil" --run-dir B --label "cone, cone" \\
        --output maps.png

A --label per --run-dir, in the same order."""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import MAP_FILE, OCCUPIED_BELOW, TRUTH_MAP_FILE, ToolParser, output_file_problems, refuse, \
    run_folder_problems  # noqa: E402
import map_score  # noqa: E402
from pgm import read_pgm  # noqa: E402

TOOL = "map_compare.py"
UNKNOWN_GREY = 128
CROP_MARGIN_PX = 40
PANEL_INCHES = 4.2
OUTLINE_RGB = (0.85, 0.1, 0.1)
OCCUPIED_RGB = (0.18, 0.35, 0.95)


def picture(run_dir):
    """The map as RGB with the truth's outline and the occupied cells marked."""
    grey = read_pgm(os.path.join(run_dir, MAP_FILE)).astype(float) / 255.0
    truth = read_pgm(os.path.join(run_dir, TRUTH_MAP_FILE)) < UNKNOWN_GREY
    rgb = np.stack([grey, grey, grey], axis=-1)
    rgb[grey * 255.0 < OCCUPIED_BELOW] = OCCUPIED_RGB
    outline = truth & ~(np.roll(truth, 1, 0) & np.roll(truth, -1, 0) & np.roll(truth, 1, 1) & np.roll(truth, -1, 1))
    rgb[outline] = OUTLINE_RGB
    return rgb, grey * 255.0 != UNKNOWN_GREY


def main():
    parser = ToolParser(prog=TOOL, description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run-dir", action="append", default=[], required=True)
    parser.add_argument("--label", action="append", default=[])
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    errors = [e for run in args.run_dir for e in run_folder_problems(run, [MAP_FILE, TRUTH_MAP_FILE])]
    if len(args.label) != len(args.run_dir):
        errors.append(f"{len(args.run_dir)} --run-dir but {len(args.label)} --label: one label each")
    refuse(TOOL, errors or output_file_problems(args.output))

    pictures = [picture(run) for run in args.run_dir]
    seen = np.argwhere(np.logical_or.reduce([known for _, known in pictures]))
    (r0, c0), (r1, c1) = seen.min(axis=0) - CROP_MARGIN_PX, seen.max(axis=0) + CROP_MARGIN_PX
    r0, c0 = max(r0, 0), max(c0, 0)
    figure, axes = plt.subplots(1, len(pictures), figsize=(PANEL_INCHES * len(pictures), PANEL_INCHES + 0.6),
                                squeeze=False)
    for axis, (rgb, _), run, label in zip(axes[0], pictures, args.run_dir, args.label):
        score = map_score.score(run)
        axis.imshow(rgb[r0:r1, c0:c1], interpolation="nearest")
        axis.set_title(label, fontsize=11)
        axis.set_xlabel(f"precision {score['precision']:.3f}, coverage {score['coverage']:.3f}, "
                        f"false free {score['false_free']:.4f}", fontsize=9)
        axis.set_xticks([])
        axis.set_yticks([])
    figure.tight_layout()
    figure.savefig(args.output, dpi=110)


if __name__ == "__main__":
    main()
