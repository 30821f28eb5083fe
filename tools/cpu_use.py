#!/usr/bin/python3
"""Flies velta against quadsim and prints how much processor velta used per
second of flight, per thread group, from the kernel's own per-thread figures.

    tools/cpu_use.py [--rate-factors 1 10] [--duration 30] [--repeat 2]
                     [--variant LABEL=VELTA[,SECTION.KEY=VALUE...]]... [--scenario wall]
                     [--quadsim PATH] [--velta PATH]

Each --variant is a velta binary and, optionally, keys added to its main
configuration file: `--variant lean=build/release/velta,streams.reader=lean`.
Without --variant: the build's velta as configured by default, and the same
binary with the lean reader. Every variant flies at the same time as the
others (each flight in a network namespace of its own), so they share the
machine's load of the moment: compare figures of one run, not of two runs.
Rates, repetitions and variants multiply; each repetition is one round of
simultaneous flights per rate factor.

What is measured: between WINDOW_START_S after velta starts and
WINDOW_END_MARGIN_S before the flight's end (the steady part of the control
run), for every thread of velta, the run time the scheduler accounted to it
(/proc/PID/task/TID/schedstat, nanoseconds, exact, unlike the tick-sampled
user/system split), its context switches (status: voluntary, and
involuntary ones when it was preempted) and migrations to another processor
(sched: se.nr_migrations). Threads are grouped by name: the main thread, the
range-finder readers, the pose and the velocity readers, the lean reader.
Figures are per second of the window: ms of processor time per second of
flight is also tenths of a percent of one core (10 ms/s = 1 %).

Also printed per flight: lines lost (sent by the simulator and neither decoded
nor counted bad), and the control period's median and 99th percentile from
velta's run record. Exit status 1 when a flight failed (velta's exit
status, a hang, a line lost or the period out of bounds)."""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import (CONTROL_PERIOD_MS, REPO, Flight, add_binary_options, at_once, check_binaries,  # noqa: E402
                    ToolParser, lines_lost, main_config_from, positive_number, positive_seconds, private_network, run_child,
                    serve_child, stop_with_parent, whole_from_one)
from load_test import (TICK_MEDIAN_TOLERANCE_MS, TICK_P99_MAX_MS, percentile,  # noqa: E402
                       scaled_scenario)

# velta's connection, discovery, pause before control and first ticks lie
# before the window; the end of the streams and the map file after it.
WINDOW_START_S = 4.0
WINDOW_END_MARGIN_S = 1.5
POLL_PERIOD_S = 0.05
EXIT_MARGIN_S = 30.0
NS_PER_MS = 1e6

# Thread name (as velta sets it) -> group; the process's first thread is main.
GROUPS = (("main", None), ("range", "velta-rfinder"), ("pose", "velta-pose"), ("velocity", "velta-velocity"),
          ("lean", "velta-streams"))
OTHER_GROUP = "other"
LEAN_VARIANT = "lean=%s,streams.reader=lean"


def read_task(pid, tid):
    """{name, run_ns, switches, involuntary, migrations} of one thread, or
    None once it has gone."""
    base = f"/proc/{pid}/task/{tid}/"
    try:
        with open(base + "comm") as f:
            name = f.read().strip()
        with open(base + "schedstat") as f:
            run_ns = int(f.read().split()[0])
        with open(base + "status") as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        with open(base + "sched") as f:
            migrations = next(int(line.split(":")[1]) for line in f if line.startswith("se.nr_migrations"))
    except (OSError, StopIteration, ValueError):
        return None
    voluntary = int(status["voluntary_ctxt_switches"])
    involuntary = int(status["nonvoluntary_ctxt_switches"])
    return {"name": name, "run_ns": run_ns, "switches": voluntary + involuntary, "involuntary": involuntary,
            "migrations": migrations}


def snapshot(pid):
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return {}
    tasks = {}
    for tid in tids:
        task = read_task(pid, tid)
        if task is not None:
            tasks[int(tid)] = task
    return tasks


def group_of(pid, tid, name):
    if tid == pid:
        return "main"
    for group, thread_name in GROUPS:
        if thread_name is not None and name == thread_name:
            return group
    return OTHER_GROUP


def window_figures(pid, first, last, seconds):
    """Per group: ms of processor, context switches, involuntary switches and
    migrations per second, and the thread count, between two snapshots. A
    thread born inside the window counts from zero; one that ended inside it
    is missing from the last snapshot and counts only up to the first."""
    groups = {}
    for tid, end in last.items():
        start = first.get(tid, {"run_ns": 0, "switches": 0, "involuntary": 0, "migrations": 0})
        group = groups.setdefault(group_of(pid, tid, end["name"]),
                                  {"ms": 0.0, "switches": 0.0, "involuntary": 0.0, "migrations": 0.0, "threads": 0})
        group["ms"] += (end["run_ns"] - start["run_ns"]) / NS_PER_MS / seconds
        for key in ("switches", "involuntary", "migrations"):
            group[key] += (end[key] - start[key]) / seconds
        group["threads"] += 1
    total = {"ms": 0.0, "switches": 0.0, "involuntary": 0.0, "migrations": 0.0,
             "threads": 0}
    for group in groups.values():
        for key in total:
            total[key] += group[key]
    groups["all"] = total
    return groups


def parse_variant(text):
    """An argparse type: LABEL=VELTA[,SECTION.KEY=VALUE...] -> (label,
    binary, main configuration lines)."""
    label, _, rest = text.partition("=")
    binary, _, settings = rest.partition(",")
    if not (label and binary) or any("." not in s or "=" not in s for s in filter(None, settings.split(","))):
        raise argparse.ArgumentTypeError(f"variant {text!r} is not LABEL=VELTA[,SECTION.KEY=VALUE...]")
    return label, os.path.abspath(binary), main_config_from(settings)


# The shortest flight whose window holds a second of control.
SHORTEST_FLIGHT_S = WINDOW_START_S + WINDOW_END_MARGIN_S + 1


def flight_seconds(text):
    """An argparse type: simulated seconds of a flight, more than
    SHORTEST_FLIGHT_S."""
    seconds = positive_seconds(text)
    if seconds <= SHORTEST_FLIGHT_S:
        raise argparse.ArgumentTypeError(f"'{text}': more than {SHORTEST_FLIGHT_S:g} s is needed")
    return seconds


def one_flight(job):
    """Flies one variant in a network namespace of its own; returns its
    figures (a child process's result, serve_child)."""
    if not private_network():
        return {"error": "no network namespace of our own (needs root or user namespaces)"}
    folder = tempfile.mkdtemp(prefix="velta-cpu-")
    scenario, _ = scaled_scenario(job["scenario"], job["rate_factor"], folder)
    flight = Flight(job["quadsim"], job["velta"], REPO, scenario, job["duration"],
                    main_config=job["config"])
    stop_with_parent(flight, folder)
    try:
        flight.start()
        pid = flight.proc.pid
        start_s = time.monotonic()
        first = last = None
        first_s = last_s = 0.0
        window_end_s = start_s + job["duration"] - WINDOW_END_MARGIN_S
        while flight.proc.poll() is None and time.monotonic() < start_s + job["duration"] + EXIT_MARGIN_S:
            now = time.monotonic()
            if first is None and now >= start_s + WINDOW_START_S:
                first, first_s = snapshot(pid), now
            elif first is not None and last is None and now >= window_end_s:
                last, last_s = snapshot(pid), now
            time.sleep(POLL_PERIOD_S)
        flight.wait(velta_timeout_s=EXIT_MARGIN_S)
        result = {"velta_status": flight.velta_status, "hung": flight.hung}
        if first is None or last is None:
            result["error"] = "velta ended before the measuring window closed"
            return result
        result["groups"] = window_figures(pid, first, last, last_s - first_s)
        result["window_s"] = last_s - first_s
        summary = flight.summary()
        # The console's figures: every build prints them, older ones too,
        # so a build can be compared with its predecessors.
        lost, _ = lines_lost(summary, flight.console_line_counts())
        sent = sum(stream["sent"] for stream in summary["streams"].values() if stream["clients"])
        result.update(sent=sent, lost=lost)
        ticks = flight.console_tick_periods_ms()
        if ticks:
            result.update(tick_median=statistics.median(ticks), tick_p99=percentile(ticks, 0.99))
        return result
    finally:
        flight.cleanup()
        shutil.rmtree(folder, ignore_errors=True)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def failures_of(result):
    if "error" in result:
        return [result["error"]]
    found = []
    if result["velta_status"] != 0 or result["hung"]:
        found.append(f"velta exit {result['velta_status']}{', hung' if result['hung'] else ''}")
    if result["lost"]:
        found.append(f"{result['lost']} lines lost")
    if "tick_median" not in result:
        found.append("no tick")
    elif abs(result["tick_median"] - CONTROL_PERIOD_MS) > TICK_MEDIAN_TOLERANCE_MS or result["tick_p99"] > TICK_P99_MAX_MS:
        found.append("tick period out of bounds")
    return found


COLUMNS = ("all", "main", "range", "pose", "velocity", "lean")


def print_row(label, factor, result):
    failures = failures_of(result)
    if "groups" not in result:
        print(f"  {label:<14} x{factor:<3g} FAILED: {'; '.join(failures)}")
        return failures
    groups = result["groups"]
    cells = "".join(f"{groups[g]['ms']:>9.2f}" if g in groups else f"{'-':>9}" for g in COLUMNS)
    total = groups["all"]
    tick = (f"{result['tick_median']:7.2f} {result['tick_p99']:7.2f}" if "tick_median" in result
            else f"{'-':>7} {'-':>7}")
    print(f"  {label:<14} x{factor:<3g}{cells} {total['switches']:>8.0f} {total['involuntary']:>6.0f} "
          f"{total['migrations']:>7.0f} {result['sent']:>8} {result['lost']:>5} {tick}"
          + (f"  FAILED: {'; '.join(failures)}" if failures else ""))
    return failures


def print_header():
    print(f"  {'variant':<14} {'rate':<4}" + "".join(f"{g:>9}" for g in COLUMNS)
          + f" {'cs/s':>8} {'invol':>6} {'migr/s':>7} {'sent':>8} {'lost':>5} {'tick50':>7} {'tick99':>7}")
    print(f"  {'':<14} {'':<4}{'ms of processor per second of flight':^54}")


def print_ranges(results):
    print("\nranges over the repetitions (min-max), ms of processor per second of flight:")
    for (label, factor), runs in results.items():
        good = [r for r in runs if "groups" in r]
        if not good:
            continue
        cells = []
        for group in COLUMNS:
            values = [r["groups"][group]["ms"] for r in good if group in r["groups"]]
            if values:
                cells.append(f"{group} {min(values):.2f}-{max(values):.2f}")
        switches = [r["groups"]["all"]["switches"] for r in good]
        migrations = [r["groups"]["all"]["migrations"] for r in good]
        print(f"  {label:<14} x{factor:<3g} " + ", ".join(cells)
              + f"; cs/s {min(switches):.0f}-{max(switches):.0f}, migr/s {min(migrations):.0f}-{max(migrations):.0f}")


def main():
    if sys.argv[1:2] == ["fly-one"]:
        return serve_child(one_flight)
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rate-factors", type=positive_number, nargs="+", default=[1.0, 10.0])
    parser.add_argument("--duration", type=flight_seconds, default=30.0, help="simulated seconds per flight")
    parser.add_argument("--repeat", type=whole_from_one, default=2)
    parser.add_argument("--scenario", default="wall")
    parser.add_argument("--variant", type=parse_variant, action="append", default=[],
                        help="LABEL=VELTA[,SECTION.KEY=VALUE...]; repeat for side-by-side flights")
    add_binary_options(parser, REPO)
    args = parser.parse_args()
    check_binaries(args, "cpu_use.py")
    variants = args.variant or [parse_variant(v) for v in (f"default={args.velta}", LEAN_VARIANT % args.velta)]
    print(f"scenario {args.scenario}, {args.duration:g} s flights, window {WINDOW_START_S:g} s after start "
          f"to {WINDOW_END_MARGIN_S:g} s before the end; {len(variants)} variants side by side")
    for label, binary, config in variants:
        print(f"  {label}: {binary}" + (" with " + config.replace("\n", " ") if config else ""))
    command = [sys.executable, os.path.abspath(__file__), "fly-one"]
    results = {}
    failed = False
    for repetition in range(args.repeat):
        for factor in args.rate_factors:
            print(f"\nround {repetition + 1}/{args.repeat}, rates x{factor:g}; machine load average "
                  f"{load_average()} (the figures of one round share it)")
            print_header()
            jobs = [{"quadsim": args.quadsim, "velta": binary, "config": config, "scenario": args.scenario,
                     "rate_factor": factor, "duration": args.duration} for _, binary, config in variants]
            # Every variant at once: they share the machine's load of the moment.
            children = dict(at_once(lambda job: run_child(command, job, keep_stderr=False), jobs, len(jobs)))
            for index, (label, _, _) in enumerate(variants):
                child = children[index]
                result = child.result
                if result is None:
                    result = {"error": f"measuring process ended with status {child.status}"}
                results.setdefault((label, factor), []).append(result)
                failed = bool(print_row(label, factor, result)) or failed
    print_ranges(results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
