#!/usr/bin/python3
"""Flies velta against quadsim in each world once per range-finder model and
prints a Markdown table: the figures behind the default model in
docs/quadsim.md.

    sim/tools/model_flights.py [--models ray,cone] [--duration S] [--jobs N]
                               [--quadsim PATH] [--velta PATH] [WORLD.ini ...] [-- QUADSIM_OPTION ...]

Without worlds it flies the shipped scenarios and sim/scenarios/sensing/*.ini.
Options after "--" go to every quadsim (e.g. -- --dropout 0.2). Each flight
flies in a process of its own in a network namespace of its own, so N flights
run at once without sharing port 4000; without namespaces the flights take
turns.

Columns per model: collisions, least clearance (m), map precision against
the truth map (tools/map_score.py)."""

import glob
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tools"))
from flight import (Flight, ToolParser, add_binary_options, at_once, check_binaries, comma_separated,  # noqa: E402
                    namespaces_available, one_of, positive_seconds, private_network, run_child, serve_child,
                    stop_with_parent, whole_from_one)
import map_score  # noqa: E402
from sensing import CONE, RAY  # noqa: E402

SHIPPED = ["wall", "corridor", "pillars", "room"]
DEFAULT_DURATION_S = 30
DEFAULT_JOBS = 6


def default_worlds():
    sensing = sorted(glob.glob(os.path.join(REPO, "sim", "scenarios", "sensing", "*.ini")))
    return [os.path.join(REPO, "sim", "scenarios", name + ".ini") for name in SHIPPED] + sensing


def fly(job):
    """One world with one model, in a child process (serve_child) of its own:
    (world, model, whether the run went well, collisions, least clearance,
    map precision or None)."""
    quadsim, velta, world, model, duration_s, extra = job
    private_network()
    flight = Flight(quadsim, velta, REPO, world, duration_s, ["--rfinder-model", model] + extra)
    stop_with_parent(flight)
    try:
        flight.fly()
        summary = flight.summary()
        precision = map_score.score(flight.run_dir)["precision"] if flight.map_header_ok() else None
        ok = flight.velta_status == 0 and flight.sim_status == 0 and not flight.hung
        return world, model, ok, summary["collisions"], summary["min_clearance_m"], precision
    finally:
        flight.cleanup()


def cell(result):
    if result is None:
        return "– | – | – (run failed)"
    _, _, ok, collisions, clearance, precision = result
    text = f"{collisions} | {clearance:.2f} | " + ("–" if precision is None else f"{precision:.2f}")
    return text if ok else text + " (run failed)"


def main():
    if sys.argv[1:2] == ["fly-one"]:
        return serve_child(fly)
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    parser = ToolParser(description=__doc__.split("\n")[0])
    parser.add_argument("worlds", nargs="*")
    parser.add_argument("--models", type=comma_separated(one_of((RAY, CONE))), default=f"{RAY},{CONE}")
    parser.add_argument("--duration", type=positive_seconds, default=DEFAULT_DURATION_S)
    parser.add_argument("--jobs", type=whole_from_one, default=DEFAULT_JOBS)
    add_binary_options(parser, REPO)
    args = parser.parse_args(argv)
    check_binaries(args, "model_flights")
    worlds = [os.path.abspath(w) for w in args.worlds] or default_worlds()
    models = args.models
    jobs = [(args.quadsim, args.velta, w, m, args.duration, extra) for w in worlds for m in models]

    # Without namespaces every flight needs port 4000 for itself.
    at_a_time = args.jobs if namespaces_available() else 1
    command = [sys.executable, os.path.abspath(__file__), "fly-one"]
    children = dict(at_once(lambda job: run_child(command, job, keep_stderr=False), jobs, at_a_time))
    results = [children[index].result for index in range(len(jobs))]
    by_key = {(job[2], job[3]): result for job, result in zip(jobs, results)}
    print("| world | " + " | ".join(f"{m}: collisions | least clearance | map precision" for m in models) + " |")
    print("|---|" + "---|---|---|" * len(models))
    for w in worlds:
        name = os.path.basename(w)[:-len(".ini")]
        print(f"| `{name}` | " + " | ".join(cell(by_key[(w, m)]) for m in models) + " |")
    return 0 if all(r is not None and r[2] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
