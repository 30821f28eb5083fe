#!/usr/bin/python3
"""Flies velta against quadsim in many worlds, many flights at once, and
scores every flight.

    tools/sweep.py [--manifest PATH... | --family NAME] [--levels 1,2,3] [--seeds 0-9]
                   [--out DIR] [--jobs N] [--duration S] [--limit N]
                   [--variant NAME=SETTINGS]... [--no-map-score] [--keep] [--realtime]
                   [--scheduler tcp://HOST:PORT [--worker-repo PATH] [--worker-build PATH]]
                   [--quadsim PATH] [--velta PATH]
    tools/sweep.py scorecard RESULTS_JSON|RESULTS_CSV [--out DIR]
    tools/sweep.py compare RESULTS_CSV RESULTS_CSV

The worlds are those of --manifest (default the benchmark suite, bench/worlds):
manifests (.json, docs/SWEEPS.md), folders (their manifest.json, or else
every scenario file in them) and scenario files (.ini), any mix; or the
worlds.py worlds of one family. --levels and --seeds keep the worlds of those
levels and seeds (of a manifest that names them). Each world flies for its
scenario file's own duration unless --duration is given. Every argument, the
manifest, every world (loaded by quadsim) and --out are checked before
anything flies: one line per problem, exit status 2. Every world is flown
once per variant: quadsim and velta as real processes in a network
namespace of their own (the machine's loopback, one flight at a time, when
namespaces are not to be had), JOBS flights at once (default: one per core),
each bounded in time. Flights fly in lockstep (quadsim --speed max, velta on
the simulation clock): as fast as the two programs go, and the same flight
every time whatever the machine's load; --realtime flies them in real time
instead. The results record which ("clock": "lockstep" or "real time").

A variant is NAME=KEY:VALUE[;KEY:VALUE]...; the keys:
  velta:PATH          another velta
  quadsim:PATH        another quadsim
  main-config:PATH    another main configuration file of velta
  velta-config:SETTINGS  lines added to velta's main configuration,
                      SECTION.KEY=VALUE[,SECTION.KEY=VALUE]... (as $VELTA_MAIN_CONFIG)
  robot-config:PATH   another robot configuration (velta's and quadsim's)
  sim-args:ARGS       more quadsim options, split as a shell would
"NAME=" alone flies the defaults. Without --variant one variant, "base",
flies the defaults.

With --scheduler each flight is one task of a Dask distributed cluster; a
worker flies it with the build under --worker-build and the tree under
--worker-repo as that worker sees them (default: this tree and its
build/release), as many at once as it has threads. A task whose worker is lost
is flown again on another; every world's result is taken once.

Every flight gets a verdict: "failed" when velta did not exit 0, flew no
control tick or had no set-point acknowledged (the flight is not counted as
flown, and the sweep exits 1); "collided"; "stalled" when collision-free but
short of SUCCESS_SHARE of the progress its world allows (how far along the
start's yaw it can get, tools/worlds.py; a world that allows none cannot
stall); else "success". Each row also says whether the variant's range
finders can see the world's first obstacle on the path before contact
(tools/sensing.py): where they cannot, the world is "unseeable with this
sensor".

Output in --out (default sweep-out): results.json and results.csv (one row
per world and variant; the columns are RESULT_FIELDS); with --keep,
flights/VARIANT/WORLD/, each flight's run folder laid out as the demo's
(tools/run_report.py, map_score.py and quadsim --replay read it); scorecard.md and
scorecard.png (per family and level: success and collision-free shares,
median least clearance, median distance; per family success, collisions,
stalls and failures; the unseeable, failed and stalled worlds; variants side
by side, and the worlds whose verdict differs between variants).

compare tells whether two results.csv agree in every column but the timing
ones (TIMING_FIELDS), as two lockstep sweeps of one suite must, and lists
the cells that differ; exit status 0 when they agree."""

import argparse
import contextlib
import csv
import fcntl
import functools
import json
import math
import os
import resource
import shlex
import socket
import statistics
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
import flight as flights  # noqa: E402
import map_score  # noqa: E402
import sensing  # noqa: E402
import worlds  # noqa: E402

PYTHON = "/usr/bin/python3"
DEFAULT_OUT = "sweep-out"
DEFAULT_SEEDS = "0-9"
# Kept flights: --out/flights/VARIANT/WORLD/.
KEPT_FLIGHTS = "flights"
BASE_VARIANT = "base"
VARIANT_KEYS = ("velta", "quadsim", "main-config", "velta-config", "robot-config", "sim-args")
# A flight's own bounds (flight.py) end it within about a minute beyond its
# duration; its map then waits for a scoring slot, which may take minutes on
# a machine full of flights. Past this the flight's process is stopped (within
# flight.STOP_BOUND_S) and the world recorded as not flown.
FLIGHT_BOUND_MARGIN_S = 300.0

# One row per world and variant.
RESULT_FIELDS = [
    "world", "family", "level", "seed", "variant", "flown", "verdict", "collisions", "progress_m",
    "progress_allowed_m", "seeable", "unseen_obstacle", "min_clearance_m", "low_clearance_s",
    "distance_m", "end", "velta_exit", "hung", "tick_median_ms", "tick_p99_ms", "ticks", "set_points_sent",
    "set_points_acknowledged", "set_points_refused", "lines_lost",
    "map_ok", "map_precision", "map_coverage", "rfinder_model", "clock", "sim_s", "wall_s", "cpu_s", "namespace",
    "worker", "error",
]
# The columns that two lockstep sweeps of one suite may differ in: what the
# flights cost on the machine of the moment.
TIMING_FIELDS = ("wall_s", "cpu_s")
# What a task carries into its row whatever becomes of the flight: the
# world, the variant, and what the world allows and the variant's sensors see.
TASK_ROW_KEYS = ("world", "family", "level", "seed", "variant", "progress_allowed_m", "seeable", "unseen_obstacle")
# A flight succeeds when it is collision-free and makes at least this share
# of the progress its world allows; short of it, it stalled.
SUCCESS_SHARE = 0.8


# ---------------------------------------------------------------------------
# One flight, in a process of its own ("fly-one": a task on standard input,
# its result on standard output).

def fly_one(task):
    """Flies one task's world and returns its result row."""
    row = {key: task.get(key) for key in TASK_ROW_KEYS}
    row.update(flown=False, namespace=flights.private_network(), worker=socket.gethostname(), error="")
    # A kept flight keeps the layout of a run by hand: the world's scenario
    # file and velta's main configuration beside its run folder.
    keep_dir = task.get("keep_dir")
    folder = keep_dir or tempfile.mkdtemp(prefix="velta-sweep-")
    os.makedirs(folder, exist_ok=True)
    scenario = os.path.join(folder, task["world"] + ".ini")
    with open(scenario, "w") as f:
        f.write(task["scenario"])
    flight = flights.Flight(task["quadsim"], task["velta"], task["repo"], scenario, task["duration_s"],
                            task["sim_args"], keep=task["keep"], main_config=task["main_config"],
                            main_config_file=task["main_config_file"], robot_config=task["robot_config"],
                            own_duration=task.get("own_duration", False), root=keep_dir,
                            lockstep=task.get("lockstep", False))
    if task["keep"]:
        flight.sim_args += ["--readings", flight.path(flights.READINGS_FILE),
                            "--commands", flight.path(flights.COMMANDS_FILE)]
    flights.stop_with_parent(flight, folder)
    started = time.monotonic()
    try:
        flight.fly()
        row.update(score(flight, task["map_score"], worlds.parse_scenario(task["scenario"])["start"]))
    except (OSError, ValueError, KeyError) as e:
        row["error"] = f"{type(e).__name__}: {e}"
    finally:
        row["wall_s"] = round(time.monotonic() - started, 3)
        row["cpu_s"] = round(sum(u.ru_utime + u.ru_stime for u in (resource.getrusage(resource.RUSAGE_SELF),
                                                                   resource.getrusage(resource.RUSAGE_CHILDREN))), 3)
        if task["keep"]:
            row["run_dir"] = flight.run_dir
        flight.cleanup()
        if not keep_dir:
            os.remove(scenario)
            os.rmdir(folder)
    return row


# Figures keep four decimals (a tenth of a millimetre, of a millisecond a
# ten-thousandth): enough for any comparison, short enough to read.
FIGURE_DECIMALS = 4


def rounded(value):
    return None if value is None else round(value, FIGURE_DECIMALS)


def set_point_counts(record, summary):
    """(sent, acknowledged, refused) set-points of a run: velta's own counts
    from its run record ("commands") when it keeps them, else what quadsim
    took ("setvel" counts every well-formed one, "failed" the refused among
    them and every malformed command)."""
    counts = (record or {}).get("commands")
    if isinstance(counts, dict) and "acknowledged" in counts:
        return counts.get("sent"), counts["acknowledged"], counts.get("refused")
    commands = summary.get("commands", {})
    sent = commands.get("setvel", 0)
    refused = min(sent, commands.get("failed", 0))
    return sent, sent - refused, refused


def not_flown_reason(row):
    """Why a finished flight does not count as flown, or None: velta must
    have exited 0 and flown ticks whose set-points were acknowledged."""
    if row["hung"]:
        return "velta hung"
    if row["velta_exit"] != 0:
        return f"velta exit {row['velta_exit']}"
    if not row["ticks"]:
        return "no control tick"
    if not row["set_points_acknowledged"]:
        return "no set-point acknowledged"
    return None


def progress_along(start, final_pose):
    """How far the vehicle got from its start along the start's yaw (m)."""
    return ((final_pose["x"] - start["x"]) * math.cos(start["yaw"])
            + (final_pose["y"] - start["y"]) * math.sin(start["yaw"]))


def score(flight, with_map_score, start):
    """The figures of one finished flight; start is its world's start."""
    ticks = flight.tick_periods_ms()
    row = {"velta_exit": flight.velta_status, "hung": flight.hung, "ticks": len(ticks),
           "tick_median_ms": rounded(statistics.median(ticks)) if ticks else None,
           "tick_p99_ms": rounded(flights.percentile(ticks, 0.99)) if ticks else None,
           "map_ok": flight.map_header_ok()}
    summary = flight.summary()
    row.update(flown=True, collisions=summary["collisions"], min_clearance_m=rounded(summary["min_clearance_m"]),
               low_clearance_s=rounded(summary["low_clearance_s"]), distance_m=rounded(summary["distance_m"]),
               end=summary["end"],
               sim_s=summary["elapsed_s"], lines_lost=flight.lines_lost(summary)[0])
    for key in ("sensors", "vehicle"):
        if key in summary:
            row[key] = summary[key]
    row["rfinder_model"] = summary.get("sensors", {}).get("model")
    row["clock"] = summary.get("clock", {}).get("mode", "real time")
    if summary.get("final_pose"):
        row["progress_m"] = rounded(progress_along(start, summary["final_pose"]))
    row["set_points_sent"], row["set_points_acknowledged"], row["set_points_refused"] = set_point_counts(
        flight.run_record(), summary)
    reason = not_flown_reason(row)
    if reason:
        row.update(flown=False, error=reason)
    if row["map_ok"] and with_map_score:
        with scoring_slot():
            scores = map_score.score(flight.run_dir)
        row["map_precision"], row["map_coverage"] = rounded(scores["precision"]), rounded(scores["coverage"])
    return row


# Scoring a map takes about a second of processor time and 60 MB; flights
# that end together take turns at this many slots a machine, so that the
# flights still flying keep their period.
SCORING_SLOTS = max(1, (os.cpu_count() or 2) // 2)
SCORING_RETRY_S = 0.05


@contextlib.contextmanager
def scoring_slot():
    """Holds one of the machine's SCORING_SLOTS (a lock file each, shared by
    every sweep on the machine) while the block runs."""
    folder = tempfile.gettempdir()
    while True:
        for slot in range(SCORING_SLOTS):
            with open(os.path.join(folder, f"velta-sweep-scoring-{slot}.lock"), "w") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    continue
                yield
                return
        time.sleep(SCORING_RETRY_S)


def run_task(task):
    """Flies one task in a fresh process of the task's own tree; the result
    row (a row marked not flown when that process fails or overruns).

    A Dask worker runs this too, and knows the tree only as the task names
    it: flight.py is imported from there."""
    tools = os.path.join(task["repo"], "tools")
    if tools not in sys.path:
        sys.path.insert(0, tools)
    import flight
    bound_s = task["duration_s"] + FLIGHT_BOUND_MARGIN_S
    child = flight.run_child([PYTHON, os.path.join(tools, "sweep.py"), "fly-one"], task, bound_s)
    row = child.result
    if row is None:
        row = {key: task.get(key) for key in TASK_ROW_KEYS}
        row.update(flown=False, error=f"no result within {bound_s:g} s" if child.overran
                   else f"fly-one exit {child.status}: {child.stderr.strip()[-500:]}")
    try:
        from distributed import get_worker
        row["worker"] = get_worker().address
    except (ImportError, ValueError):
        pass
    return row


# ---------------------------------------------------------------------------
# The sweep.

def parse_variant(text):
    """NAME=KEY:VALUE[;KEY:VALUE]... as (name, {key: value})."""
    name, sep, pairs = text.partition("=")
    if not sep or not name:
        raise ValueError(f"variant '{text}': want NAME=KEY:VALUE[;KEY:VALUE]...")
    settings = {}
    for item in filter(None, (part.strip() for part in pairs.split(";"))):
        key, sep, value = item.partition(":")
        if not sep or key not in VARIANT_KEYS:
            raise ValueError(f"variant '{name}': '{item}' is not one of {', '.join(k + ':...' for k in VARIANT_KEYS)}")
        settings[key] = value
    return name, settings


def variant_problems(variants):
    """What keeps a variant from flying on this machine: a program or a
    configuration file it names that is not there."""
    problems = []
    for name, settings in variants:
        for key in ("velta", "quadsim"):
            if key in settings and not os.access(settings[key], os.X_OK):
                problems.append(f"variant '{name}': no program {settings[key]}")
        for key in ("main-config", "robot-config"):
            if key in settings and not os.path.isfile(settings[key]):
                problems.append(f"variant '{name}': no file {settings[key]}")
    return problems


@functools.lru_cache(maxsize=None)
def layout_mounts(robot_config):
    """The range finders' mounts of a variant's robot configuration (None:
    the repository's default)."""
    return sensing.read_mounts(robot_config or sensing.DEFAULT_ROBOT_CONFIG)


def make_tasks(entries, variants, args):
    """One task per world and variant, world-major so that every variant of
    a world flies at about the same time (the machine's load alike). Each
    flies the world's own duration (entry "duration_s", as quadsim read it)
    unless --duration gives one, and carries the progress its world allows
    in that time (its manifest's statement when made for that duration) and
    whether the variant's range finders see the world's first obstacle on
    the path before contact."""
    repo = os.path.abspath(args.worker_repo or REPO)
    build = os.path.abspath(args.worker_build) if args.worker_build else None
    default_quadsim = os.path.join(build, "sim", "quadsim") if build else args.quadsim
    default_velta = os.path.join(build, "velta") if build else args.velta
    tasks = []
    for entry in entries:
        with open(entry["path"]) as f:
            text = f.read()
        world = worlds.parse_scenario(text)
        duration_s = args.duration or entry["duration_s"]
        allowed = entry.get("progress_m") if entry.get("manifest_duration_s") == duration_s else None
        if allowed is None:
            allowed = worlds.progress_allowed(world, duration_s)
        for name, v in variants:
            seen = sensing.seeability(world, layout_mounts(v.get("robot-config")),
                                      *sensing.model_of(v.get("sim-args", ""), world), worlds.flyable_m(duration_s))
            # Kept flights of a sweep on this machine go into --out; a
            # cluster's stay on their workers.
            keep_dir = (os.path.join(os.path.abspath(args.out), KEPT_FLIGHTS, name, entry["name"])
                        if args.keep and not args.scheduler else None)
            tasks.append({
                "world": entry["name"], "family": entry["family"], "level": entry["level"], "seed": entry["seed"],
                "progress_allowed_m": allowed, "seeable": seen["seeable"],
                "unseen_obstacle": "" if seen["seeable"] else seen["obstacle"],
                "variant": name, "scenario": text, "duration_s": duration_s,
                "own_duration": args.duration is None, "keep_dir": keep_dir, "repo": repo,
                "quadsim": v.get("quadsim", default_quadsim), "velta": v.get("velta", default_velta),
                "main_config_file": v.get("main-config"), "robot_config": v.get("robot-config"),
                "main_config": flights.main_config_from(v["velta-config"]) if "velta-config" in v else None,
                "sim_args": shlex.split(v.get("sim-args", "")), "keep": args.keep, "map_score": args.map_score,
                "lockstep": not args.realtime})
    return tasks


def failure(row):
    """Why a flight failed, for the console as it happens; None for one that
    flew (collisions and stalls are the scorecard's business)."""
    return None if row["flown"] else f"failed: {row.get('error') or 'no reason given'}"


class Progress:
    """The progress bar: flights done of all, flights with a collision, a
    stall or a failure so far, and (tqdm's own) the time left."""

    def __init__(self, total):
        from tqdm import tqdm
        self.bar = tqdm(total=total, unit="flight", dynamic_ncols=True, mininterval=1.0)
        self.collided = self.stalled = self.failed = 0
        self.bar.set_postfix(collided=0, stalled=0, failed=0)

    def add(self, row):
        judged = verdict(row)
        self.collided += judged == "collided"
        self.stalled += judged == "stalled"
        self.failed += judged == "failed"
        trouble = failure(row)
        if trouble:
            self.bar.write(f"sweep: {row['world']} ({row['variant']}): {trouble}", file=sys.stderr)
        self.bar.set_postfix(collided=self.collided, stalled=self.stalled, failed=self.failed, refresh=False)
        self.bar.update(1)

    def close(self):
        self.bar.close()


def fly_local(tasks, jobs, progress):
    for _, row in flights.at_once(run_task, tasks, jobs):
        progress.add(row)
        yield row


def fly_cluster(tasks, scheduler, progress):
    """Each task on the cluster; rows as they finish, each task's once."""
    from distributed import Client, as_completed
    with Client(scheduler) as client:
        futures = {client.submit(run_task, task, key=f"flight-{task['variant']}-{task['world']}", pure=False): task
                   for task in tasks}
        for future in as_completed(futures):
            try:
                row = future.result()
            except Exception as e:  # noqa: BLE001 - a task the cluster gave up on (its workers kept dying)
                task = futures[future]
                row = {key: task.get(key) for key in TASK_ROW_KEYS}
                row.update(flown=False, error=f"cluster: {type(e).__name__}: {e}")
            progress.add(row)
            yield row


def csv_value(text):
    """A value of results.csv as results.json has it."""
    if text in ("True", "False"):
        return text == "True"
    if text == "":
        return None
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def read_results(path):
    """(the rows of a sweep's results.json, or of its results.csv, []) or
    ([], [what is wrong])."""
    try:
        with open(path, newline="") as f:
            if path.endswith(".csv"):
                rows = [{key: csv_value(value) for key, value in r.items()} for r in csv.DictReader(f)]
            else:
                rows = json.load(f)
    except OSError as e:
        return [], [f"{path}: cannot read it ({e.strerror})"]
    except (ValueError, csv.Error) as e:
        return [], [f"{path}: not {'CSV' if path.endswith('.csv') else 'JSON'} ({e})"]
    needed = ("world", "variant", "family", "level", "flown")
    if not isinstance(rows, list) or not all(isinstance(r, dict) and all(k in r for k in needed) for r in rows):
        return [], [f"{path}: not a sweep's results.json (a list of rows with {', '.join(needed)})"]
    return rows, []


def write_results(rows, out):
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(rows, f, indent=1)
        f.write("\n")
    with open(os.path.join(out, "results.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=RESULT_FIELDS, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(rows)


# ---------------------------------------------------------------------------
# The scorecard.

def verdict(row):
    """"failed" (not flown), "collided", "stalled" (collision-free, short of
    SUCCESS_SHARE of the progress its world allows) or "success". A row
    without progress figures (an older sweep's) succeeds when collision-free;
    in a world that allows no progress a standstill succeeds."""
    if not row["flown"]:
        return "failed"
    if row["collisions"]:
        return "collided"
    allowed, made = row.get("progress_allowed_m"), row.get("progress_m")
    if allowed and made is not None and made < SUCCESS_SHARE * allowed:
        return "stalled"
    return "success"


def outcome(row):
    judged = verdict(row)
    if judged == "failed":
        return f"failed ({row.get('error') or 'no reason given'})"
    if judged == "collided":
        return f"{row['collisions']} collisions"
    if judged == "stalled":
        return f"stalled ({row['progress_m']:.2f} of {row['progress_allowed_m']:.2f} m)"
    return "clear"


def median_of(rows, key):
    values = [r[key] for r in rows if r["flown"] and r.get(key) is not None]
    return statistics.median(values) if values else None


def collision_free_share(rows):
    flown = [r for r in rows if r["flown"]]
    return sum(1 for r in flown if r["collisions"] == 0) / len(flown) if flown else None


def success_share(rows):
    """Successes among all the rows, failed flights counted against it."""
    return sum(1 for r in rows if verdict(r) == "success") / len(rows) if rows else None


def count_of(rows, judged):
    return sum(1 for r in rows if verdict(r) == judged)


def unseeable(rows):
    return [r for r in rows if r.get("seeable") is False]


def cells(rows):
    """{(family, level): {variant: [rows]}} and the variants in order of
    first appearance."""
    table, variants = {}, []
    for row in rows:
        table.setdefault((row["family"], row["level"]), {}).setdefault(row["variant"], []).append(row)
        if row["variant"] not in variants:
            variants.append(row["variant"])
    return dict(sorted(table.items(), key=lambda item: (item[0][0], level_order(item[0][1])))), variants


def level_order(level):
    """Levels in order, the worlds of no level (one's own) last."""
    return (level is None, level or 0)


def level_text(level):
    return "-" if level is None else str(level)


def fmt(value, pattern):
    return "-" if value is None else format(value, pattern)


def scorecard_markdown(rows):
    table, variants = cells(rows)
    heads = []
    for metric in ("collision-free", "median least clearance m", "median distance m"):
        heads += [f"{metric} ({v})" if len(variants) > 1 else metric for v in variants]
    lines = ["| family | level | worlds | " + " | ".join(heads) + " |", "|---|---|---|" + "---|" * len(heads)]
    for (family, level), by_variant in table.items():
        counts = {len(by_variant.get(v, [])) for v in variants}
        shares, clearances, distances = [], [], []
        for v in variants:
            group = by_variant.get(v, [])
            flown = sum(1 for r in group if r["flown"])
            share = collision_free_share(group)
            shares.append(f"{fmt(share, '.0%')} ({sum(1 for r in group if r['flown'] and not r['collisions'])}"
                          f"/{flown})")
            clearances.append(fmt(median_of(group, "min_clearance_m"), ".3f"))
            distances.append(fmt(median_of(group, "distance_m"), ".2f"))
        lines.append(f"| {family} | {level_text(level)} | {max(counts)} | " + " | ".join(shares + clearances + distances) + " |")
    totals = []
    for v in variants:
        group = [r for r in rows if r["variant"] == v]
        flown = [r for r in group if r["flown"]]
        totals.append(f"{v}: {fmt(collision_free_share(group), '.1%')} collision-free "
                      f"({sum(1 for r in flown if not r['collisions'])} of {len(flown)} flown, "
                      f"{len(group) - len(flown)} failed), {sum(r['collisions'] for r in flown)} collisions, "
                      f"{fmt(success_share(group), '.1%')} success, {count_of(group, 'stalled')} stalled, "
                      f"{len(unseeable(group))} unseeable with this sensor")
    lines += ["", "All worlds: " + "; ".join(totals) + "."]
    lines += family_table(rows, table, variants)
    lines += unseeable_table(rows, variants)
    lines += listed("Failed flights (not counted as flown)", rows, variants, "failed")
    lines += listed("Stalled flights", rows, variants, "stalled")
    if len(variants) > 1:
        lines += ["", "Worlds whose outcome differs between variants:", ""]
        differ = differing_worlds(rows, variants)
        lines += [f"- {world}: " + ", ".join(f"{v} {o}" for v, o in zip(variants, outs)) for world, outs in differ]
        if not differ:
            lines.append("none")
    return "\n".join(lines) + "\n"


def family_table(rows, table, variants):
    """Per family and variant: the share of successes, and how many worlds
    collided, stalled and failed."""
    heads = []
    for v in variants:
        suffix = f" ({v})" if len(variants) > 1 else ""
        heads += [f"success{suffix}", f"collisions{suffix}", f"stalls{suffix}", f"failed{suffix}"]
    lines = ["", "| family | " + " | ".join(heads) + " |", "|---|" + "---|" * len(heads)]
    for family in dict.fromkeys(f for f, _ in table):
        values = []
        for v in variants:
            group = [r for r in rows if r["family"] == family and r["variant"] == v]
            values += [f"{fmt(success_share(group), '.0%')} ({count_of(group, 'success')}/{len(group)})",
                       str(count_of(group, "collided")), str(count_of(group, "stalled")),
                       str(count_of(group, "failed"))]
        lines.append(f"| {family} | " + " | ".join(values) + " |")
    return lines


def unseeable_table(rows, variants):
    """The worlds whose first obstacle on the path a variant's range finders
    cannot see before contact, and what became of each flight there."""
    lines = ["", "Unseeable with this sensor (the first obstacle on the path is seen by no range finder before "
                 "contact):", ""]
    found = False
    for v in variants:
        hidden = unseeable([r for r in rows if r["variant"] == v])
        if hidden:
            found = True
            lines.append(f"- {v}: " + ", ".join(f"{r['world']} ({r.get('unseen_obstacle') or '?'}: {outcome(r)})"
                                                for r in hidden))
    if not found:
        lines.append("none")
    return lines


def listed(title, rows, variants, judged):
    picked = [r for r in rows if verdict(r) == judged]
    if not picked:
        return []
    lines = ["", f"{title}:", ""]
    for v in variants:
        of_variant = [r for r in picked if r["variant"] == v]
        if of_variant:
            lines.append(f"- {v}: " + ", ".join(f"{r['world']} {outcome(r)}" for r in of_variant))
    return lines


def differing_worlds(rows, variants):
    """[(world, [outcome per variant])] where a world's verdict differs
    between variants."""
    by_world = {}
    for row in rows:
        by_world.setdefault(row["world"], {})[row["variant"]] = row
    differ = []
    for world, by_variant in sorted(by_world.items()):
        outs = [outcome(by_variant[v]) if v in by_variant else "missing" for v in variants]
        judged = {verdict(by_variant[v]) if v in by_variant else "missing" for v in variants}
        if len(judged) > 1:
            differ.append((world, outs))
    return differ


# A cell's text is white on a fill darker than this (relative luminance,
# 0 black to 1 white), black on a lighter one.
DARK_FILL_LUMINANCE = 0.45
NO_FLIGHT_TEXT = "no flight"


def shade_cells(fig, ax, grid, cmap, limits, label):
    """One metric's grid as coloured cells, each with its value in a colour
    that reads on its fill, and a colour key beside it in the same units."""
    from matplotlib.ticker import FuncFormatter
    import numpy as np

    image = ax.imshow(grid, cmap=cmap, vmin=limits[0], vmax=limits[1], aspect="auto")
    fills = image.cmap(image.norm(np.nan_to_num(grid, nan=limits[0])))
    for r in range(grid.shape[0]):
        for c in range(grid.shape[1]):
            if not np.isfinite(grid[r, c]):
                ax.text(c, r, NO_FLIGHT_TEXT, ha="center", va="center", fontsize=7, color="#667085")
                continue
            red, green, blue = fills[r, c, :3]
            luminance = 0.2126 * red + 0.7152 * green + 0.0722 * blue
            ax.text(c, r, label.format(grid[r, c]), ha="center", va="center", fontsize=8, fontweight="bold",
                    color="white" if luminance < DARK_FILL_LUMINANCE else "black")
    key = fig.colorbar(image, ax=ax, fraction=0.05, pad=0.03, format=FuncFormatter(lambda v, _: label.format(v)))
    key.ax.tick_params(labelsize=7)


def scorecard_png(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    table, variants = cells(rows)
    families = list(dict.fromkeys(f for f, _ in table))
    levels = sorted({lv for _, lv in table}, key=level_order)
    metrics = [("success share", success_share, "RdYlGn", (0.0, 1.0), "{:.0%}"),
               ("collision-free share", collision_free_share, "RdYlGn", (0.0, 1.0), "{:.0%}"),
               ("median least clearance (m)", lambda g: median_of(g, "min_clearance_m"), "RdYlGn",
                (0.0, flights.CRITICAL_DIST_M),
                "{:.2f}"),
               ("median distance flown (m)", lambda g: median_of(g, "distance_m"), "Blues", (0.0, None), "{:.1f}")]
    fig, axes = plt.subplots(len(variants), len(metrics), squeeze=False,
                             figsize=(4.2 * len(metrics), 0.45 * len(families) * len(variants) + 1.5))
    for i, v in enumerate(variants):
        for j, (title, measure, cmap, (low, high), label) in enumerate(metrics):
            grid = np.full((len(families), len(levels)), np.nan)
            for (family, level), by_variant in table.items():
                value = measure(by_variant.get(v, []))
                if value is not None:
                    grid[families.index(family), levels.index(level)] = value
            ax = axes[i][j]
            top = high if high is not None else (np.nanmax(grid) if np.isfinite(grid).any() else 1.0)
            shade_cells(fig, ax, grid, cmap, (low, max(top, 1e-6)), label)
            ax.set_xticks(range(len(levels)), [f"level {lv}" if lv is not None else "own worlds" for lv in levels])
            ax.set_yticks(range(len(families)), families if j == 0 else [""] * len(families))
            ax.set_title(f"{title}" + (f"\n{v}" if len(variants) > 1 else ""), fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def write_scorecard(rows, out, title):
    with open(os.path.join(out, "scorecard.md"), "w") as f:
        f.write(f"# {title}\n\n" + scorecard_markdown(rows))
    scorecard_png(rows, os.path.join(out, "scorecard.png"))


def tick_summary(rows):
    ticks = [r["tick_p99_ms"] for r in rows if r.get("tick_p99_ms") is not None]
    return (statistics.median(ticks), max(ticks)) if ticks else (None, None)


def quadsim_durations(entries, quadsim, errors):
    """Loads every world in quadsim, which validates it; sets each entry's
    "duration_s" to the duration quadsim read, or puts its complaint into
    errors."""
    # A missing file has been reported already.
    entries = [e for e in entries if os.path.isfile(e["path"])]
    for entry, (duration_s, complaint) in zip(entries, worlds.quadsim_looks(quadsim, [e["path"] for e in entries])):
        if complaint:
            errors.append(f"world {entry['name']} ({entry['path']}): {complaint}")
        entry["duration_s"] = duration_s


def kept(entries, key, wanted):
    """The entries whose key is among wanted (None: all of them)."""
    if wanted is None:
        return entries
    return [e for e in entries if e.get(key) in wanted]


def plan(args):
    """(suite title, the worlds to fly, the variants) once every argument,
    the manifest, every world and --out have been checked; otherwise the
    tool ends with one line per problem and exit status 2."""
    errors = []
    out_problem = flights.writable_folder_problem(args.out)
    if out_problem:
        errors.append(f"--out {out_problem}")
    variants = []
    for text in args.variant:
        try:
            variants.append(parse_variant(text))
        except ValueError as e:
            errors.append(str(e))
    variants = variants or [(BASE_VARIANT, {})]
    if len({name for name, _ in variants}) != len(variants):
        errors.append("two variants of one name")
    if args.family:
        if args.manifest:
            errors.append("--family or --manifest, not both")
        suites, entries = [args.family], []
        if not errors:
            generated = [worlds.generate(args.family, level, seed) for level in args.levels or worlds.LEVELS
                         for seed in args.seeds or worlds.parse_seeds(DEFAULT_SEEDS)]
            folder = os.path.join(args.out, "worlds")
            worlds.write_worlds(generated, args.duration or worlds.SUITE_DURATION_S, folder, args.family)
            suites, entries = worlds.world_entries([folder], errors)
    else:
        suites, entries = worlds.world_entries(args.manifest or [worlds.SUITE_DIR], errors)
        chosen = kept(kept(entries, "level", args.levels), "seed", args.seeds)
        if entries and not chosen:
            errors.append("no world of --manifest has " + " and ".join(
                f"{what} {', '.join(map(str, wanted))}"
                for what, wanted in (("level", args.levels), ("seed", args.seeds)) if wanted is not None))
        entries = chosen
    entries = entries[:args.limit] if args.limit else entries
    if not errors and not entries:
        errors.append("no worlds to fly")
    if not args.scheduler and not args.worker_build:
        errors += [f"no program {binary} (build first, or give --quadsim/--velta)"
                   for binary in (args.quadsim, args.velta) if not os.access(binary, os.X_OK)]
        errors += variant_problems(variants)
    if os.access(args.quadsim, os.X_OK):
        quadsim_durations(entries, args.quadsim, errors)
    else:
        # A cluster's quadsim, not to be had here: the durations the files set.
        for entry in entries:
            entry["duration_s"] = entry.get("manifest_duration_s") or worlds.SUITE_DURATION_S
    flights.refuse("sweep.py", errors)
    return ", ".join(suites), entries, variants


def sweep(args):
    suite, entries, variants = plan(args)
    tasks = make_tasks(entries, variants, args)

    jobs = args.jobs
    if args.scheduler is None and not flights.namespaces_available():
        print("sweep: no network namespaces here; flying one world at a time on the machine's port 4000",
              file=sys.stderr)
        jobs = 1
    where = args.scheduler or f"{jobs} at once"
    durations = sorted({t["duration_s"] for t in tasks})
    duration_text = (f"{durations[0]:g} s" if len(durations) == 1
                     else f"{durations[0]:g}-{durations[-1]:g} s (each world's own)")
    print(f"sweep: {len(entries)} worlds x {len(variants)} variants = {len(tasks)} flights of {duration_text}, "
          f"{where}", file=sys.stderr)
    progress = Progress(len(tasks))
    started = time.monotonic()
    rows, seen = [], set()
    flown = fly_cluster(tasks, args.scheduler, progress) if args.scheduler else fly_local(tasks, jobs, progress)
    for row in flown:
        key = (row["variant"], row["world"])
        if key in seen:
            raise SystemExit(f"sweep: a second result for {key}")
        seen.add(key)
        rows.append(row)
    progress.close()
    wall_s = time.monotonic() - started

    order = {(t["variant"], t["world"]): i for i, t in enumerate(tasks)}
    rows.sort(key=lambda r: order[(r["variant"], r["world"])])
    for row in rows:
        row["verdict"] = verdict(row)
    os.makedirs(args.out, exist_ok=True)
    write_results(rows, args.out)
    write_scorecard(rows, args.out, f"Sweep of {suite}: {len(entries)} worlds, {duration_text}"
                    + (" each" if len(durations) == 1 else ""))
    sim_s = sum(r.get("sim_s") or 0 for r in rows)
    median_p99, worst_p99 = tick_summary(rows)
    print(f"sweep: {sum(r['flown'] for r in rows)} of {len(rows)} flights flown in {wall_s:.0f} s: "
          f"{sim_s / wall_s:.1f} simulated s per wall s; tick p99 median {fmt(median_p99, '.1f')} ms, "
          f"worst {fmt(worst_p99, '.1f')} ms; results in {args.out}")
    print(scorecard_markdown(rows))
    failed = [r for r in rows if not r["flown"]]
    if failed:
        print(f"sweep: {len(failed)} of {len(rows)} flights failed: "
              + ", ".join(f"{r['variant']}/{r['world']} ({r.get('error')})" for r in failed[:10])
              + (" ..." if len(failed) > 10 else ""), file=sys.stderr)
    return 0 if not failed else 1


def compare(path_a, path_b):
    """Prints the cells, timing columns aside, in which two results files
    (results.csv or results.json) differ; True when none does."""
    tables = []
    for path in (path_a, path_b):
        rows = read_results(path)[0]
        tables.append({(r["variant"], r["world"]): {k: str(v) for k, v in r.items()} for r in rows})
    a, b = tables
    differences = [f"only in {path_a if key in a else path_b}: {key}" for key in sorted(set(a) ^ set(b))]
    for key in sorted(set(a) & set(b)):
        for column in RESULT_FIELDS:
            if column not in TIMING_FIELDS and a[key].get(column) != b[key].get(column):
                differences.append(f"{key} {column}: {a[key].get(column)} against {b[key].get(column)}")
    for line in differences:
        print(line)
    print(f"sweep compare: {len(set(a) & set(b))} rows, {len(differences)} differences "
          f"(timing columns {', '.join(TIMING_FIELDS)} aside)")
    return not differences


def main():
    if sys.argv[1:2] == ["compare"]:
        parser = flights.ToolParser(prog="sweep.py compare")
        parser.add_argument("results", nargs=2)
        paths = parser.parse_args(sys.argv[2:]).results
        flights.refuse("sweep.py compare", [error for path in paths for error in read_results(path)[1]])
        return 0 if compare(*paths) else 1
    if sys.argv[1:2] == ["fly-one"]:
        return flights.serve_child(fly_one)
    if sys.argv[1:2] == ["scorecard"]:
        parser = flights.ToolParser(prog="sweep.py scorecard")
        parser.add_argument("results")
        parser.add_argument("--out")
        parser.add_argument("--title", default="Sweep")
        args = parser.parse_args(sys.argv[2:])
        out = args.out or os.path.dirname(os.path.abspath(args.results))
        rows, errors = read_results(args.results)
        out_problem = flights.writable_folder_problem(out)
        flights.refuse("sweep.py scorecard", errors + ([f"--out {out_problem}"] if out_problem else []))
        write_scorecard(rows, out, args.title)
        return 0

    parser = flights.ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--manifest", nargs="+", metavar="PATH",
                        help="manifests, folders of scenario files and scenario files (default: bench/worlds)")
    parser.add_argument("--family", choices=sorted(worlds.FAMILIES), help="worlds.py worlds of this family instead")
    parser.add_argument("--levels", type=worlds.checked_type(worlds.parse_levels),
                        help="only these levels (default with --family: 1,2,3)")
    parser.add_argument("--seeds", type=worlds.checked_type(worlds.parse_seeds),
                        help=f"only these seeds (default with --family: {DEFAULT_SEEDS})")
    parser.add_argument("--duration", type=flights.positive_seconds,
                        help="simulated seconds per flight (default: each world's own)")
    parser.add_argument("--limit", type=flights.whole_from_one, help="only the first N worlds")
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--jobs", type=flights.whole_from_one, default=os.cpu_count(),
                        help="flights at once (default: cores)")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=SETTINGS")
    parser.add_argument("--no-map-score", dest="map_score", action="store_false", help="skip the map's scores")
    parser.add_argument("--keep", action="store_true", help="keep every flight's run directory")
    parser.add_argument("--realtime", action="store_true",
                        help="fly in real time (default: lockstep, quadsim --speed max with velta on its clock)")
    parser.add_argument("--scheduler", help="a Dask scheduler: tcp://HOST:PORT")
    parser.add_argument("--worker-repo", help="the source tree as the workers see it")
    parser.add_argument("--worker-build", help="the build directory as the workers see it")
    flights.add_binary_options(parser, REPO)
    args = parser.parse_args()
    # With a cluster the programs' paths are as the workers see them: plan()
    # checks them only for a sweep on this machine.
    args.quadsim, args.velta = os.path.abspath(args.quadsim), os.path.abspath(args.velta)
    return sweep(args)


if __name__ == "__main__":
    sys.exit(main())
