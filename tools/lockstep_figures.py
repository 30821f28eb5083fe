#!/usr/bin/python3
"""Flies one world in lockstep (quadsim --speed max, velta on the simulation
clock) and prints what it costs: wall time, simulated seconds per wall
second, and each program's processor time per simulated second; with
--realtime the same flight in real time beside it.

    tools/lockstep_figures.py [--scenario wall] [--duration 40] [--repeat 5]
                              [--realtime] [--quadsim PATH] [--velta PATH]

Each flight runs alone, in a network namespace of its own when the machine
allows it. Wall time is quadsim's own (its summary's clock: simulated time 0
to the end); "flight" is from quadsim's start to velta's exit, velta's start
up and map file included. Processor time is each process's whole run
(user + system, from the kernel's accounting as the process is reaped),
divided by the simulated seconds flown. Exit status 1 when a flight failed
(velta's exit status, a hang)."""

import argparse
import math
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import (REPO, Flight, ToolParser, add_binary_options, check_binaries,  # noqa: E402
                    positive_seconds, private_network, reaped_usage, whole_from_one)

# How long a flight may take beyond its duration before it counts as hung.
HANG_MARGIN_S = 60.0
REAP_POLL_S = 0.001


def reap(proc, bound_s):
    """Waits for proc (at most bound_s, then kills it) and returns its
    processor time in seconds, user and system."""
    usage = reaped_usage(proc, bound_s, REAP_POLL_S)
    if usage is None:
        proc.kill()
        usage = reaped_usage(proc, math.inf, REAP_POLL_S)
    return usage.ru_utime + usage.ru_stime


def fly(args, lockstep):
    """One flight: its figures as a dict."""
    flight = Flight(args.quadsim, args.velta, REPO, args.scenario, args.duration, lockstep=lockstep)
    started = time.monotonic()
    flight.start()
    velta_cpu_s = reap(flight.proc, args.duration + HANG_MARGIN_S)
    ended = time.monotonic()
    quadsim_cpu_s = reap(flight.sim, HANG_MARGIN_S)
    flight.wait()
    summary = flight.summary()
    sim_s = summary["elapsed_s"]
    clock = summary.get("clock", {})
    figures = {"mode": "lockstep" if lockstep else "real time", "velta_exit": flight.velta_status,
               "sim_s": sim_s, "wall_s": clock.get("wall_s"), "flight_s": ended - started,
               "velta_ms_per_sim_s": 1000.0 * velta_cpu_s / sim_s, "quadsim_ms_per_sim_s": 1000.0 * quadsim_cpu_s / sim_s,
               "min_clearance_m": summary["min_clearance_m"], "collisions": summary["collisions"]}
    flight.cleanup()
    return figures


def print_row(f):
    print(f"{f['mode']:9}  {f['sim_s']:6.1f} s simulated in {f['wall_s']:7.3f} s wall "
          f"({f['sim_s'] / f['wall_s']:7.1f} simulated s per wall s; flight {f['flight_s']:6.2f} s)  "
          f"velta {f['velta_ms_per_sim_s']:6.2f} ms, quadsim {f['quadsim_ms_per_sim_s']:6.2f} ms "
          f"of processor per simulated s  least clearance {f['min_clearance_m']:.3f} m, "
          f"{f['collisions']} collisions, velta exit {f['velta_exit']}")


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scenario", default="wall")
    parser.add_argument("--duration", type=positive_seconds, default=40.0, help="simulated seconds per flight")
    parser.add_argument("--repeat", type=whole_from_one, default=5, help="lockstep flights")
    parser.add_argument("--realtime", action="store_true", help="one flight in real time too")
    add_binary_options(parser, REPO)
    args = parser.parse_args()
    check_binaries(args, "lockstep_figures")
    if not private_network():
        print("lockstep_figures: no network namespace; flying on the machine's port 4000", file=sys.stderr)
    rows = [fly(args, True) for _ in range(args.repeat)]
    if args.realtime:
        rows.append(fly(args, False))
    for row in rows:
        print_row(row)
    lockstep = [r for r in rows if r["mode"] == "lockstep"]
    print(f"lockstep, median of {len(lockstep)}: {statistics.median(r['wall_s'] for r in lockstep):.3f} s wall, "
          f"{statistics.median(r['sim_s'] / r['wall_s'] for r in lockstep):.1f} simulated s per wall s, "
          f"velta {statistics.median(r['velta_ms_per_sim_s'] for r in lockstep):.2f} ms and quadsim "
          f"{statistics.median(r['quadsim_ms_per_sim_s'] for r in lockstep):.2f} ms of processor per simulated s")
    return 0 if all(r["velta_exit"] == 0 for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
