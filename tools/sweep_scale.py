#!/usr/bin/python3
"""How fast sweeps fly on this machine: one sweep per count of flights at
once, and one table row per sweep.

    tools/sweep_scale.py [--counts 1,8,32,64,128] [--waves 2] [--duration 30] [--out DIR]
                         [--quadsim PATH] [--velta PATH]

Each sweep flies WAVES x N worlds of the pillar_field family (the most
obstacles, so the dearest range casts) at N flights at once, with the map
scored as in any sweep. Columns:

  at once     N
  flights     flights flown (of all)
  wall s      the sweep's wall time
  sim s/s     simulated seconds flown per wall second
  tick p99    velta's control-tick p99 per flight: the median and the worst
              flight, and the flights above TICK_P99_MAX_MS
  cpu         the machine's busy share of all its cores over the sweep
              (every process on it, not only ours), and the load average at
              the end
  cpu/flight  quadsim's + velta's processor seconds per simulated second
  mem min     the least MemAvailable seen during the sweep"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
from flight import (TICK_P99_MAX_MS, ToolParser, add_binary_options, check_binaries,  # noqa: E402
                    comma_separated, positive_seconds, whole_from_one)

SAMPLE_PERIOD_S = 1.0
FAMILY = "pillar_field"
FAMILY_LEVELS = 3


def cpu_times():
    """(busy, total) jiffies of all cores since boot."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + values[4]
    return sum(values) - idle, sum(values)


def mem_available_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 2 ** 20
    return float("nan")


class MemorySampler(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.least = mem_available_gib()

    def run(self):
        while not self.stop.wait(SAMPLE_PERIOD_S):
            self.least = min(self.least, mem_available_gib())


def one_sweep(count, args):
    worlds = args.waves * count
    seeds_per_level = -(-worlds // FAMILY_LEVELS)
    out = os.path.join(args.out, f"at{count}")
    command = ["/usr/bin/python3", os.path.join(REPO, "tools", "sweep.py"), "--family", FAMILY,
               "--seeds", f"0-{seeds_per_level - 1}", "--limit", str(worlds), "--duration", str(args.duration),
               "--jobs", str(count), "--out", out, "--quadsim", args.quadsim, "--velta", args.velta]
    sampler = MemorySampler()
    sampler.start()
    busy0, total0 = cpu_times()
    started = time.monotonic()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall_s = time.monotonic() - started
    busy1, total1 = cpu_times()
    sampler.stop.set()
    with open(os.path.join(out, "results.json")) as f:
        rows = json.load(f)
    flown = [r for r in rows if r["flown"]]
    p99s = [r["tick_p99_ms"] for r in flown if r.get("tick_p99_ms") is not None]
    sim_s = sum(r["sim_s"] for r in flown)
    return {"count": count, "flown": len(flown), "flights": len(rows), "wall_s": wall_s, "rate": sim_s / wall_s,
            "p99_median": statistics.median(p99s) if p99s else None, "p99_worst": max(p99s) if p99s else None,
            "p99_over": sum(1 for p in p99s if p > TICK_P99_MAX_MS), "busy": (busy1 - busy0) / (total1 - total0),
            "load": os.getloadavg()[0], "cpu_per_sim_s": sum(r["cpu_s"] for r in flown) / sim_s if sim_s else None,
            "mem_min_gib": sampler.least}


def print_row(r):
    p99 = "-" if r["p99_median"] is None else f"{r['p99_median']:.1f} / {r['p99_worst']:.1f} ({r['p99_over']} over)"
    cpu_per = "-" if r["cpu_per_sim_s"] is None else f"{r['cpu_per_sim_s']:.3f}"
    print(f"| {r['count']} | {r['flown']}/{r['flights']} | {r['wall_s']:.0f} | {r['rate']:.1f} | {p99} | "
          f"{r['busy']:.0%}, load {r['load']:.0f} | {cpu_per} | {r['mem_min_gib']:.1f} GiB |", flush=True)


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--counts", type=comma_separated(whole_from_one), default="1,8,32,64,128")
    parser.add_argument("--waves", type=whole_from_one, default=2)
    parser.add_argument("--duration", type=positive_seconds, default=30)
    parser.add_argument("--out", default="sweep-scale")
    add_binary_options(parser, REPO)
    args = parser.parse_args()
    check_binaries(args, "sweep_scale.py")
    print(f"{os.cpu_count()} cores; {args.waves} waves of {args.duration:g} s flights per row")
    print("| at once | flown | wall s | sim s/s | tick p99 ms: median / worst flight | machine cpu busy | "
          "cpu s per sim s | mem available min |")
    print("|---|---|---|---|---|---|---|---|")
    for count in args.counts:
        print_row(one_sweep(count, args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
