#!/usr/bin/python3
"""Flies velta against quadsim in each world once per range-finder model and
prints a Markdown table: the figures behind the default model in
docs/quadsim.md.

    sim/tools/model_flights.py [--models ray,cone] [--duration S] [--jobs N]
                               [--quadsim PATH] [--velta PATH] [WORLD.ini ...] [-- QUADSIM_OPTION ...]

Without worlds it flies the shipped scenarios and sim/scenarios/sensing/*.ini.
Options after "--" go to every quadsim (e.g. -- --dropout 0.2). Each worker
process moves into a network namespace of its own, so N flights run at once
without sharing port 4000; without namespaces the flights take turns.

Columns per model: collisions, least clearance (m), map precision against
the truth map (tools/map_score.py)."""

import argparse
import glob
import multiprocessing
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tools"))
from flight import Flight, add_binary_options, check_binaries, private_network  # noqa: E402
import map_score  # noqa: E402

SHIPPED = ["wall", "corridor", "pillars", "room"]
DEFAULT_DURATION_S = 30
DEFAULT_JOBS = 6


def default_worlds():
    sensing = sorted(glob.glob(os.path.join(REPO, "sim", "scenarios", "sensing", "*.ini")))
    return [os.path.join(REPO, "sim", "scenarios", name + ".ini") for name in SHIPPED] + sensing


def probe_namespace():
    sys.exit(0 if private_network() else 1)


def can_isolate():
    """Whether a process of ours may move into a network namespace."""
    probe = multiprocessing.Process(target=probe_namespace)
    probe.start()
    probe.join()
    return probe.exitcode == 0


def fly(job):
    quadsim, velta, world, model, duration_s, extra = job
    flight = Flight(quadsim, velta, REPO, world, duration_s, ["--rfinder-model", model] + extra)
    try:
        flight.fly()
        summary = flight.summary()
        precision = map_score.score(flight.run_dir)["precision"] if flight.map_header_ok() else None
        ok = flight.velta_status == 0 and flight.sim_status == 0 and not flight.hung
        return world, model, ok, summary["collisions"], summary["min_clearance_m"], precision
    finally:
        flight.cleanup()


def cell(result):
    _, _, ok, collisions, clearance, precision = result
    text = f"{collisions} | {clearance:.2f} | " + ("–" if precision is None else f"{precision:.2f}")
    return text if ok else text + " (run failed)"


def main():
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("worlds", nargs="*")
    parser.add_argument("--models", default="ray,cone")
    parser.add_argument("--duration", type=float, default=DEFAULT_DURATION_S)
    parser.add_argument("--jobs", type=int, default=DEFAULT_JOBS)
    add_binary_options(parser, REPO)
    args = parser.parse_args(argv)
    check_binaries(args, "model_flights")
    worlds = [os.path.abspath(w) for w in args.worlds] or default_worlds()
    models = args.models.split(",")
    jobs = [(args.quadsim, args.velta, w, m, args.duration, extra) for w in worlds for m in models]

    if can_isolate():
        with multiprocessing.Pool(args.jobs, initializer=private_network) as pool:
            results = pool.map(fly, jobs, chunksize=1)
    else:
        # Every flight needs port 4000 for itself.
        results = [fly(job) for job in jobs]
    by_key = {(r[0], r[1]): r for r in results}
    print("| world | " + " | ".join(f"{m}: collisions | least clearance | map precision" for m in models) + " |")
    print("|---|" + "---|---|---|" * len(models))
    for w in worlds:
        name = os.path.basename(w)[:-len(".ini")]
        print(f"| `{name}` | " + " | ".join(cell(by_key[(w, m)]) for m in models) + " |")
    return 0 if all(r[2] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
