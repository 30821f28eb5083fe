#!/usr/bin/python3
"""A few lines on how one flight went, from its run folder: how the simulator
ended it, collisions, the least clearance, the distance flown and the stream
lines velta lost, then where the whole summary is.

    tools/run_digest.py --run-dir run

Reads summary.json (quadsim) and log/run_record.json (velta; without it no
lines-lost figure). Exit status 2 when the folder holds no summary."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import RUN_RECORD, SUMMARY_FILE, ToolParser, lines_lost, read_json, record_line_counts, refuse  # noqa: E402


def digest(summary, record):
    """The digest's lines of one flight's summary and run record (None when
    velta wrote none)."""
    clearance = summary.get("min_clearance_m")
    clearance_text = "none seen" if clearance is None else f"{clearance:.2f} m"
    if record is None:
        lost_text = "unknown (velta wrote no run record)"
    else:
        lost, bad = lines_lost(summary, record_line_counts(record))
        lost_text = f"{lost}" + (f" ({bad} more reported bad)" if bad else "")
    return [f"ended by:        {summary.get('end', '?')} after {summary.get('elapsed_s', 0.0):.1f} s",
            f"collisions:      {summary.get('collisions', '?')}",
            f"least clearance: {clearance_text}",
            f"distance flown:  {summary.get('distance_m', 0.0):.2f} m",
            f"lines lost:      {lost_text}"]


def main():
    parser = ToolParser(description="A digest of one flight's summary.")
    parser.add_argument("--run-dir", default="run")
    args = parser.parse_args()
    summary_path = os.path.join(args.run_dir, SUMMARY_FILE)
    summary = read_json(summary_path)
    if not isinstance(summary, dict):
        refuse("run_digest.py", [f"no flight summary in {args.run_dir} ({summary_path})"])
    for line in digest(summary, read_json(os.path.join(args.run_dir, RUN_RECORD))):
        print(line)
    print(f"whole summary:   {summary_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
