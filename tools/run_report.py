#!/usr/bin/python3
"""Turns one run's outputs into one picture: the SLAM map with the true obstacles,
the trail and the flown trajectory, and plots over time of the sector-0 free
distance, the commanded velocity and the clearance.

    tools/run_report.py --run-dir run --output run/report.png

Reads, in the run directory: slam_map_test (velta), log/dists_log and
log/vel_sp_log (velta), truth_map.pgm, trajectory.csv and summary.json (quadsim;
each optional)."""

import argparse
import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import (CONTROL_PERIOD_MS, CRITICAL_DIST_M, MAP_FILE, NEAR_DIST_M, OCCUPIED_BELOW,  # noqa: E402
                    PIXELS_PER_M, SUMMARY_FILE, TRAJECTORY_FILE, TRUTH_MAP_FILE, ToolParser, output_file_problems,
                    read_json, refuse, run_folder_problems)
from pgm import read_pgm  # noqa: E402
from run_columns import CLEARANCE_M, T_S, X_M, Y_M  # noqa: E402

CONTROL_PERIOD_S = CONTROL_PERIOD_MS / 1000.0
CROP_MARGIN_PX = 80


def read_rows(path):
    with open(path) as f:
        return [[float(v) for v in line.split()] for line in f if line.strip()]


def read_trajectory(path):
    with open(path) as f:
        rows = list(csv.DictReader(f))
    if not rows:
        return {}
    return {key: np.array([float(r[key]) for r in rows]) for key in rows[0]}


def pick(table, *names):
    for name in names:
        if name in table:
            return table[name]
    return None


def crop_box(shape, masks):
    """Bounding box of everything worth showing, with a margin."""
    rows, cols = [], []
    for mask in masks:
        r, c = np.nonzero(mask)
        rows += [r.min(), r.max()] if r.size else []
        cols += [c.min(), c.max()] if c.size else []
    if not rows:
        return 0, shape[0], 0, shape[1]
    r0, r1 = max(min(rows) - CROP_MARGIN_PX, 0), min(max(rows) + CROP_MARGIN_PX, shape[0])
    c0, c1 = max(min(cols) - CROP_MARGIN_PX, 0), min(max(cols) + CROP_MARGIN_PX, shape[1])
    return r0, r1, c0, c1


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run-dir", default="run")
    parser.add_argument("--output", default=None)
    args = parser.parse_args()
    run = args.run_dir
    output = args.output or os.path.join(run, "report.png")
    errors = run_folder_problems(run, [MAP_FILE])
    refuse("run_report.py", errors or output_file_problems(output))

    try:
        slam = read_pgm(os.path.join(run, MAP_FILE))
    except ValueError as e:
        refuse("run_report.py", [str(e)])
    size = slam.shape[0]
    centre = size // 2
    truth_path = os.path.join(run, TRUTH_MAP_FILE)
    truth = read_pgm(truth_path) if os.path.exists(truth_path) else None
    traj_path = os.path.join(run, TRAJECTORY_FILE)
    traj = read_trajectory(traj_path) if os.path.exists(traj_path) else {}
    summary = read_json(os.path.join(run, SUMMARY_FILE)) or {}

    fig = plt.figure(figsize=(14, 8))
    grid = fig.add_gridspec(3, 2, width_ratios=[1.2, 1])
    ax_map = fig.add_subplot(grid[:, 0])

    # velta draws its trail as black cells; known cells are those not mid grey.
    occupied = slam < OCCUPIED_BELOW
    known = np.abs(slam.astype(int) - 128) > 8
    # velta's trail starts with the cell at the middle of the map's left edge,
    # whatever the start pose: leave it out of the view.
    known[centre, 0] = False
    masks = [known]
    tx, ty = pick(traj, X_M, "x"), pick(traj, Y_M, "y")
    if tx is not None:
        masks.append(np.zeros_like(known))
        rr = np.clip((centre - ty * PIXELS_PER_M).astype(int), 0, size - 1)
        cc = np.clip((centre + tx * PIXELS_PER_M).astype(int), 0, size - 1)
        masks[-1][rr, cc] = True
    r0, r1, c0, c1 = crop_box(slam.shape, masks)
    extent = [(c0 - centre) / PIXELS_PER_M, (c1 - centre) / PIXELS_PER_M,
              (centre - r1) / PIXELS_PER_M, (centre - r0) / PIXELS_PER_M]
    ax_map.imshow(slam[r0:r1, c0:c1], cmap="gray", vmin=0, vmax=255, extent=extent, interpolation="nearest")
    def to_metres(rows, cols):
        return (cols - centre) / PIXELS_PER_M, (centre - rows) / PIXELS_PER_M

    # Thin features vanish when a 20 m map is scaled to a page, so the true
    # obstacles' outlines and the mapped obstacles are drawn as points on top.
    if truth is not None and truth.shape == slam.shape:
        obstacle = truth < 128
        outline = obstacle & ~(np.roll(obstacle, 1, 0) & np.roll(obstacle, -1, 0) &
                               np.roll(obstacle, 1, 1) & np.roll(obstacle, -1, 1))
        rows, cols = np.nonzero(outline)
        ax_map.scatter(*to_metres(rows, cols), s=0.3, color="tab:red", label="true obstacles")
    occupied[centre, 0] = False
    rows, cols = np.nonzero(occupied)
    ax_map.scatter(*to_metres(rows, cols), s=1.0, color="black", label="mapped occupied + trail")
    ax_map.set_xlim(extent[0], extent[1])
    ax_map.set_ylim(extent[2], extent[3])
    if tx is not None:
        ax_map.plot(tx, ty, color="tab:blue", lw=1.5, label="flown (simulator)")
        ax_map.plot(tx[:1], ty[:1], "o", color="tab:green", label="start")
        ax_map.plot(tx[-1:], ty[-1:], "s", color="tab:orange", label="end")
    ax_map.set_xlabel("x [m]")
    ax_map.set_ylabel("y [m]")
    title = "velta's SLAM map (white: free, grey: unknown)"
    ax_map.set_title(title, fontsize=10)
    legend = ax_map.legend(loc="lower right", fontsize=8)
    for handle in getattr(legend, "legend_handles", None) or legend.legendHandles:
        if hasattr(handle, "set_sizes"):
            handle.set_sizes([12.0])

    ax_dist = fig.add_subplot(grid[0, 1])
    dists_path = os.path.join(run, "log", "dists_log")
    dists = read_rows(dists_path) if os.path.exists(dists_path) else []
    if dists:
        d0 = np.array([row[0] for row in dists])
        ax_dist.plot(np.arange(len(d0)) * CONTROL_PERIOD_S, d0, lw=1)
    ax_dist.axhline(CRITICAL_DIST_M, color="tab:red", ls="--", lw=0.8, label=f"critical {CRITICAL_DIST_M:g} m")
    ax_dist.axhline(NEAR_DIST_M, color="tab:orange", ls="--", lw=0.8, label=f"near {NEAR_DIST_M:g} m")
    ax_dist.set_ylabel("sector 0 free [m]")
    ax_dist.legend(fontsize=7, loc="upper right")

    ax_vel = fig.add_subplot(grid[1, 1], sharex=ax_dist)
    sp_path = os.path.join(run, "log", "vel_sp_log")
    setpoints = read_rows(sp_path) if os.path.exists(sp_path) else []
    if setpoints:
        sp = np.array(setpoints)
        t = np.arange(len(sp)) * CONTROL_PERIOD_S
        ax_vel.plot(t, sp[:, 0], lw=1, label="vx")
        ax_vel.plot(t, sp[:, 1], lw=1, label="vy")
        ax_vel.legend(fontsize=7, loc="upper right")
    ax_vel.set_ylabel("command [m/s]")

    ax_clear = fig.add_subplot(grid[2, 1], sharex=ax_dist)
    tt, clearance = pick(traj, T_S, "t", "time"), pick(traj, CLEARANCE_M, "clearance")
    if tt is not None and clearance is not None:
        ax_clear.plot(tt - tt[0], clearance, lw=1, color="tab:purple")
    ax_clear.set_ylabel("clearance [m]")
    ax_clear.set_xlabel("time [s] (log lines at the 100 ms control period)")

    heading = "velta run"
    if summary:
        heading = (f"scenario {summary.get('scenario', '?')}: {summary.get('elapsed_s', 0):.1f} s flown, "
                   f"{summary.get('distance_m', 0):.2f} m, collisions {summary.get('collisions', '?')}, "
                   f"min clearance {summary.get('min_clearance_m', float('nan')):.3f} m")
    fig.suptitle(heading)
    fig.tight_layout(rect=(0, 0, 1, 0.96))
    fig.savefig(output, dpi=90)
    print(output)


if __name__ == "__main__":
    main()
