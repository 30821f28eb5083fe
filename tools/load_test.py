#!/usr/bin/python3
"""Flies velta against quadsim with every stream at a multiple of its
scenario's rate and prints what the run cost and whether velta kept up.

    tools/load_test.py [--rate-factor 10] [--duration 60] [--scenario wall] [--keep]
                       [--quadsim PATH] [--velta PATH]

The scenario is copied with its [rates] multiplied (the physics rate is raised
to the fastest stream, so every line leaves on a simulation step of its own).
While velta runs, its /proc/PID/status (VmRSS, VmHWM) is sampled every
SAMPLE_PERIOD_S; when it exits, wait4 gives its processor time and peak
resident size.

Figures:
  lines      per stream: sent by the simulator (its summary), decoded and bad
             by velta (its run record), lost = sent - decoded - bad, and
             dropped (lines the simulator gave up on because velta lagged)
  tick       the control period of every tick (velta's run record): median,
             99th percentile, max
  cpu        velta's user + system seconds per second of its run
  memory     peak resident (VmHWM), and VmRSS over the control run: the median
             of its first and of its last MEMORY_WINDOW_S, and the growth
             between them
  summary    the simulator's own figures

--rate-factor 1 gives the figures of an ordinary run of the scenario. Checks
(exit status 1 when one fails): velta exits 0, no line lost or dropped, tick
median within TICK_MEDIAN_TOLERANCE_MS of 100 ms, p99 at most TICK_P99_MAX_MS,
memory growth at most MEMORY_GROWTH_MAX_KIB, no sanitizer report in either
program's output. With sanitized builds only that last check means much:
AddressSanitizer keeps freed memory in quarantine (resident memory grows) and
every instrumented build runs slower."""

import argparse
import configparser
import json
import os
import re
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import (CONTROL_PERIOD_MS, CONTROL_START_S, REPO, TICK_P99_MAX_MS, Flight,  # noqa: E402
                    ToolParser, add_binary_options, check_binaries, percentile, positive_number, positive_seconds,
                    private_network, reaped_usage)

STREAM_RATES = ("real_pose", "velocity", "imu", "rfinder")
SAMPLE_PERIOD_S = 0.5
MEMORY_WINDOW_S = 10.0
TICK_MEDIAN_TOLERANCE_MS = 1.0
# Resident memory may move by a few pages as the allocator settles; a leak of
# one reading per line (thousands a second) would be far above this.
MEMORY_GROWTH_MAX_KIB = 1024
EXIT_MARGIN_S = 30.0
REAP_POLL_S = 0.05
# First lines of the reports of AddressSanitizer, LeakSanitizer,
# UndefinedBehaviorSanitizer and ThreadSanitizer (for sanitized builds).
SANITIZER_RE = re.compile(r"^.*(?:ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:"
                          r"|WARNING: ThreadSanitizer|ThreadSanitizer:).*$", re.M)


def scaled_scenario(name, factor, folder):
    """Writes the scenario with its stream rates times factor into folder;
    returns its path."""
    source = os.path.join(REPO, "sim", "scenarios", name + ".ini")
    ini = configparser.ConfigParser(inline_comment_prefixes=(";", "#"))
    ini.optionxform = str
    ini.read(source)
    rates = ini["rates"]
    for key in STREAM_RATES:
        rates[key] = f"{float(rates[key]) * factor:g}"
    fastest = max(float(rates[key]) for key in STREAM_RATES)
    rates["physics"] = f"{max(float(rates['physics']), fastest):g}"
    config = ini["scenario"].get("robot_config")
    if config and not os.path.isabs(config):
        ini["scenario"]["robot_config"] = os.path.normpath(os.path.join(os.path.dirname(source), config))
    path = os.path.join(folder, f"{name}_x{factor:g}.ini")
    with open(path, "w") as f:
        ini.write(f)
    return path, {key: float(rates[key]) for key in ("physics",) + STREAM_RATES}


def proc_status_kib(pid, keys=("VmRSS", "VmHWM")):
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return None
    return {key: int(fields[key].split()[0]) for key in keys if key in fields}


class Sampler(threading.Thread):
    """Samples a process's memory until stopped."""

    def __init__(self, pid, start_s):
        super().__init__(daemon=True)
        self.pid, self.start_s = pid, start_s
        self.samples = []  # (s since start, VmRSS KiB, VmHWM KiB)
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(SAMPLE_PERIOD_S):
            status = proc_status_kib(self.pid)
            if status and "VmRSS" in status:
                self.samples.append((time.monotonic() - self.start_s, status["VmRSS"], status.get("VmHWM", 0)))


def fly(args):
    folder = tempfile.mkdtemp(prefix="velta-load-")
    scenario, rates = scaled_scenario(args.scenario, args.rate_factor, folder)
    flight = Flight(args.quadsim, args.velta, REPO, scenario, args.duration, keep=args.keep)
    start_s = time.monotonic()
    flight.start()
    sampler = Sampler(flight.proc.pid, start_s)
    sampler.start()
    usage = reaped_usage(flight.proc, start_s + args.duration + EXIT_MARGIN_S - time.monotonic(), REAP_POLL_S)
    run_s = time.monotonic() - start_s
    sampler.stop.set()
    sampler.join()
    flight.wait(velta_timeout_s=0)
    os.remove(scenario)
    os.rmdir(folder)
    return flight, rates, run_s, usage, sampler.samples


def report(args, flight, rates, run_s, usage, samples):
    failures = []
    print(f"scenario {args.scenario}, rates x{args.rate_factor:g} "
          f"({', '.join(f'{k} {v:g} Hz' for k, v in rates.items())}), {args.duration:g} s")
    print(f"velta: exit {flight.velta_status}{' (hung, killed)' if flight.hung else ''}, "
          f"ran {run_s:.1f} s; quadsim exit {flight.sim_status}")
    if flight.velta_status != 0 or flight.hung:
        failures.append("velta did not exit 0")

    reports = SANITIZER_RE.findall(flight.stderr) + SANITIZER_RE.findall(flight.read("quadsim.out"))
    print(f"sanitizer reports: {len(reports)}" + "".join(f"\n  {line}" for line in reports[:10]))
    if reports:
        failures.append("sanitizer reports")

    summary = flight.summary()
    counts = flight.line_counts()
    print("\nlines         sent  decoded   bad  lost  dropped")
    total = {"sent": 0, "decoded": 0, "bad": 0, "lost": 0, "dropped": 0}
    for full_name, stream in summary["streams"].items():
        if stream["clients"] == 0:
            continue
        name = full_name.split(".", 1)[1]
        decoded, bad = counts.get(name, (0, 0))
        row = {"sent": stream["sent"], "decoded": decoded, "bad": bad,
               "lost": stream["sent"] - decoded - bad, "dropped": stream["dropped"]}
        for key in total:
            total[key] += row[key]
        print(f"  {name:<10} {row['sent']:>6} {row['decoded']:>8} {row['bad']:>5} {row['lost']:>5} {row['dropped']:>8}")
    print(f"  {'all':<10} {total['sent']:>6} {total['decoded']:>8} {total['bad']:>5} {total['lost']:>5} "
          f"{total['dropped']:>8}")
    if total["lost"] or total["dropped"] or total["bad"]:
        failures.append("lines lost, dropped or bad")

    ticks = flight.tick_periods_ms()
    if ticks:
        median, p99 = statistics.median(ticks), percentile(ticks, 0.99)
        print(f"\ntick: {len(ticks)} ticks, median {median:.3f} ms, p99 {p99:.3f} ms, "
              f"min {min(ticks):.3f} ms, max {max(ticks):.3f} ms")
        if abs(median - CONTROL_PERIOD_MS) > TICK_MEDIAN_TOLERANCE_MS or p99 > TICK_P99_MAX_MS:
            failures.append("tick period did not hold")
    else:
        failures.append("no tick")

    if usage is not None:
        cpu_s = usage.ru_utime + usage.ru_stime
        print(f"cpu: user {usage.ru_utime:.2f} s + system {usage.ru_stime:.2f} s over {run_s:.1f} s "
              f"= {cpu_s / run_s:.3f} s/s")
        print(f"memory: peak resident {usage.ru_maxrss / 1024:.1f} MiB (wait4 ru_maxrss)", end="")
    if samples:
        print(f", VmHWM {samples[-1][2] / 1024:.1f} MiB (last sample)")
        control = [s for s in samples if s[0] >= CONTROL_START_S]
        first = [rss for t, rss, _ in control if t < control[0][0] + MEMORY_WINDOW_S]
        last = [rss for t, rss, _ in control if t > control[-1][0] - MEMORY_WINDOW_S]
        growth = statistics.median(last) - statistics.median(first)
        print(f"  VmRSS: median {statistics.median(first) / 1024:.2f} MiB over the first {MEMORY_WINDOW_S:g} s "
              f"of control, {statistics.median(last) / 1024:.2f} MiB over the last {MEMORY_WINDOW_S:g} s: "
              f"growth {growth:+.0f} KiB ({len(samples)} samples)")
        if growth > MEMORY_GROWTH_MAX_KIB:
            failures.append("memory grew")
    else:
        print()

    keys = ("end", "elapsed_s", "distance_m", "min_clearance_m", "collisions", "low_clearance_s", "late_steps")
    print("\nsimulator summary: " + ", ".join(f"{k} {summary[k]:.3f}" if isinstance(summary[k], float)
                                            else f"{k} {summary[k]}" for k in keys))
    commands = summary["commands"]
    print(f"  commands: {commands['setvel']} setvel ({commands['rate_hz']:.2f} Hz), {commands['failed']} failed; "
          f"final pose {json.dumps(summary['final_pose'])}")

    if failures:
        print("\nFAILED: " + "; ".join(failures))
        if args.keep:
            print(f"run dir {flight.run_dir}")
        return 1
    print("\nall checks passed")
    return 0


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rate-factor", type=positive_number, default=10.0)
    parser.add_argument("--duration", type=positive_seconds, default=60.0, help="simulated seconds")
    parser.add_argument("--scenario", default="wall")
    parser.add_argument("--keep", action="store_true", help="keep the run directory")
    add_binary_options(parser, REPO)
    args = parser.parse_args()
    check_binaries(args, "load_test.py")
    if not private_network():
        print("load_test: no network namespace of our own; using the machine's port 4000")
    flight, rates, run_s, usage, samples = fly(args)
    try:
        return report(args, flight, rates, run_s, usage, samples)
    finally:
        flight.cleanup()


if __name__ == "__main__":
    sys.exit(main())
