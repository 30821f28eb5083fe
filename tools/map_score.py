#!/usr/bin/python3
"""Scores velta's map ("slam_map_test") against quadsim's truth map.

    tools/map_score.py --run-dir run [--json]

precision:  occupied map cells that lie within TOLERANCE_M of a true obstacle,
            of all occupied map cells (the trail velta draws is left out).
coverage:   true obstacle surface cells within SENSOR_RANGE_M of the flown
            trajectory that have an occupied map cell within TOLERANCE_M.
false free: true obstacle cells that the map marks free."""

import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import (FREE_ABOVE, MAP_FILE, OCCUPIED_BELOW, PIXELS_PER_M, TRAJECTORY_FILE,  # noqa: E402
                    TRUTH_MAP_FILE, ToolParser, refuse, run_folder_problems)
from pgm import read_pgm  # noqa: E402
from run_columns import X_M, Y_M, read_columns  # noqa: E402

TOLERANCE_M = 0.05
SENSOR_RANGE_M = 6.0
# The trail is drawn as black cells along the flown path; cells this close to
# the trajectory are not map content.
TRAIL_RADIUS_PX = 2


def disk_offsets(radius_px):
    r = int(radius_px)
    return [(dr, dc) for dr in range(-r, r + 1) for dc in range(-r, r + 1) if dr * dr + dc * dc <= radius_px ** 2]


def dilate(mask, radius_px):
    out = np.zeros_like(mask)
    rows, cols = mask.shape
    for dr, dc in disk_offsets(radius_px):
        src = mask[max(0, -dr):rows - max(0, dr), max(0, -dc):cols - max(0, dc)]
        out[max(0, dr):rows - max(0, -dr), max(0, dc):cols - max(0, -dc)] |= src
    return out


def trajectory_cells(path, size):
    if not os.path.exists(path):
        return np.empty((0, 2))
    columns = read_columns(path, (X_M, Y_M))
    centre = size // 2
    xs, ys = np.array(columns[X_M]), np.array(columns[Y_M])
    return np.stack([centre - ys * PIXELS_PER_M, centre + xs * PIXELS_PER_M], axis=1)


def score(run_dir):
    slam = read_pgm(os.path.join(run_dir, MAP_FILE))
    truth = read_pgm(os.path.join(run_dir, TRUTH_MAP_FILE))
    if slam.shape != truth.shape:
        raise ValueError(f"map {slam.shape} and truth {truth.shape} differ in size")
    obstacle = truth < 128
    path = trajectory_cells(os.path.join(run_dir, TRAJECTORY_FILE), slam.shape[0])

    trail = np.zeros_like(obstacle)
    if len(path):
        cells = np.round(path).astype(int)
        inside = (cells[:, 0] >= 0) & (cells[:, 0] < slam.shape[0]) & (cells[:, 1] >= 0) & (cells[:, 1] < slam.shape[1])
        trail[cells[inside, 0], cells[inside, 1]] = True
        trail = dilate(trail, TRAIL_RADIUS_PX)

    tolerance_px = TOLERANCE_M * PIXELS_PER_M
    occupied = (slam < OCCUPIED_BELOW) & ~trail
    near_obstacle = dilate(obstacle, tolerance_px)
    occupied_count = int(occupied.sum())
    precision = float((occupied & near_obstacle).sum()) / occupied_count if occupied_count else float("nan")

    # Surface cells: obstacle cells with a free neighbour; the only ones a beam can see.
    surface = obstacle & dilate(~obstacle, 1)
    sr, sc = np.nonzero(surface)
    in_range = np.zeros(sr.size, dtype=bool)
    range_px = SENSOR_RANGE_M * PIXELS_PER_M
    for point in path[:: max(1, len(path) // 500)]:
        in_range |= (sr - point[0]) ** 2 + (sc - point[1]) ** 2 <= range_px ** 2
    seen = dilate(occupied, tolerance_px)[sr[in_range], sc[in_range]]
    coverage = float(seen.mean()) if seen.size else float("nan")

    obstacle_count = int(obstacle.sum())
    false_free = float(((slam > FREE_ABOVE) & obstacle).sum()) / obstacle_count if obstacle_count else float("nan")
    return {
        "occupied_cells": occupied_count,
        "precision": precision,
        "surface_cells_in_range": int(in_range.sum()),
        "coverage": coverage,
        "obstacle_cells": obstacle_count,
        "false_free": false_free,
    }


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run-dir", default="run")
    parser.add_argument("--json", action="store_true", help="print the scores as JSON")
    args = parser.parse_args()
    refuse("map_score.py", run_folder_problems(args.run_dir, [MAP_FILE, TRUTH_MAP_FILE]))
    try:
        result = score(args.run_dir)
    except ValueError as e:
        refuse("map_score.py", [f"--run-dir {args.run_dir}: {e}"])
    if args.json:
        print(json.dumps(result))
    else:
        print(f"precision {result['precision']:.3f} ({result['occupied_cells']} occupied cells), "
              f"coverage {result['coverage']:.3f} ({result['surface_cells_in_range']} surface cells in range), "
              f"false free {result['false_free']:.4f}")


if __name__ == "__main__":
    main()
