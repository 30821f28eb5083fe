"""The sweep: its scoring of results, the short suite flown for real, and a
sweep on a real Dask cluster on loopback that loses a worker mid-sweep.

Run by CTest, one test class per entry (see CMakeLists.txt); QUADSIM and
VELTA name the binaries."""

import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(REPO, "tools")
sys.path.insert(0, TOOLS)
import flight as flights  # noqa: E402
import sweep  # noqa: E402
import worlds  # noqa: E402

PYTHON = "/usr/bin/python3"
SWEEP = os.path.join(TOOLS, "sweep.py")
QUADSIM = os.environ.get("QUADSIM")
VELTA = os.environ.get("VELTA")
DASK = shutil.which("dask") or "/usr/bin/dask"
# The whole short suite at once: the sweep ends about when one flight does.
SHORT_SUITE_BOUND_S = 110
# The cluster test: two workers of DASK_THREADS flights each fly DASK_WORLDS
# short flights; one worker dies DASK_KILL_AFTER_S into its first flights.
DASK_WORLDS = 6
DASK_THREADS = 3
DASK_FLIGHT_S = 8
DASK_KILL_AFTER_S = 2.0
DASK_START_BOUND_S = 30
DASK_SWEEP_BOUND_S = 80
# A lost worker's flights end with it (their processes die with their parent).
ORPHAN_END_BOUND_S = 10


def row(world, variant, collisions, clearance=0.5, distance=2.0, family="gate", level=1, flown=True, **more):
    r = {"world": world, "family": family, "level": level, "seed": 0, "variant": variant, "flown": flown,
         "collisions": collisions if flown else None, "min_clearance_m": clearance if flown else None,
         "distance_m": distance if flown else None}
    r.update(more)
    return r


class ScoringTest(unittest.TestCase):
    def test_variants_parsed(self):
        self.assertEqual(sweep.parse_variant("base="), ("base", {}))
        self.assertEqual(sweep.parse_variant("cone=sim-args:--rfinder-model cone --cone-width 30;velta:/x/velta"),
                         ("cone", {"sim-args": "--rfinder-model cone --cone-width 30", "velta": "/x/velta"}))
        for bad in ("nameonly", "=velta:/x", "a=speed:3", "a=velta"):
            with self.subTest(bad), self.assertRaises(ValueError):
                sweep.parse_variant(bad)

    def test_scorecard_by_family_and_level_with_variants_side_by_side(self):
        rows = [row("g1", "a", 0, 0.2, 1.0), row("g2", "a", 2, 0.0, 3.0), row("g3", "a", 0, 0.4, 2.0),
                row("g1", "b", 0, 0.3, 1.0), row("g2", "b", 0, 0.1, 3.0), row("g3", "b", 0, 0.5, 2.0),
                row("c1", "a", 1, family="corridor", level=3), row("c1", "b", 0, family="corridor", level=3, flown=False)]
        text = sweep.scorecard_markdown(rows)
        self.assertIn("| gate | 1 | 3 | 67% (2/3) | 100% (3/3) | 0.200 | 0.300 | 2.00 | 2.00 |", text)
        self.assertIn("| corridor | 3 | 1 | 0% (0/1) | - (0/0) |", text)
        self.assertIn("a: 50.0% collision-free (2 of 4 flown, 0 failed), 3 collisions", text)
        self.assertIn("b: 100.0% collision-free (3 of 3 flown, 1 failed), 0 collisions", text)
        self.assertEqual(sweep.differing_worlds(rows, ["a", "b"]),
                         [("c1", ["1 collisions", "failed (no reason given)"]), ("g2", ["2 collisions", "clear"])])
        with tempfile.TemporaryDirectory() as out:
            sweep.write_scorecard(rows, out, "test")
            self.assertGreater(os.path.getsize(os.path.join(out, "scorecard.png")), 0)

    def test_scorecard_drawn_again_from_results_csv_as_from_results_json(self):
        rows = [row("g1", "a", 0, 0.2, 1.0), row("g2", "a", 2, 0.0, 3.0),
                row("c1", "a", 1, family="corridor", level=3), row("o1", "a", 0, family="own", level=None),
                row("c2", "a", 0, family="corridor", level=3, flown=False)]
        with tempfile.TemporaryDirectory() as out:
            sweep.write_results(rows, out)
            from_csv, errors = sweep.read_results(os.path.join(out, "results.csv"))
            from_json, _ = sweep.read_results(os.path.join(out, "results.json"))
        self.assertEqual(errors, [])
        self.assertEqual(sweep.scorecard_markdown(from_csv), sweep.scorecard_markdown(from_json))
        self.assertIn("| own | - | 1 |", sweep.scorecard_markdown(from_csv))

    def test_scorecard_cells_read_on_their_fill_and_have_a_key(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import numpy as np
        # RdYlGn: 0 is dark red, 0.5 pale yellow, 1 dark green.
        grid = np.array([[0.0, 0.5, 1.0, np.nan]])
        fig, ax = plt.subplots()
        try:
            sweep.shade_cells(fig, ax, grid, "RdYlGn", (0.0, 1.0), "{:.0%}")
            texts = {t.get_text(): t.get_color() for t in ax.texts}
            self.assertEqual(texts, {"0%": "white", "50%": "black", "100%": "white",
                                     sweep.NO_FLIGHT_TEXT: "#667085"})
            # The colour key: an axis of its own, labelled as the cells are.
            self.assertEqual(len(fig.axes), 2)
            fig.canvas.draw()
            key_labels = [t.get_text() for t in fig.axes[1].get_yticklabels()]
            self.assertIn("0%", key_labels)
            self.assertIn("100%", key_labels)
        finally:
            plt.close(fig)

    def test_verdicts_weigh_progress_against_what_the_world_allows(self):
        cases = [  # (collisions, progress made, progress allowed, flown, verdict)
            (0, 6.1, 7.5, True, "success"),   # 81 % of the way
            (0, 5.9, 7.5, True, "stalled"),   # 79 %
            (0, 0.02, 7.5, True, "stalled"),  # stopped at the corridor's mouth
            (0, 0.0, 0.0, True, "success"),   # a pocket allows none: standing still is right
            (0, -0.1, 0.0, True, "success"),
            (3, 7.5, 7.5, True, "collided"),  # far, but not clean
            (1, 0.0, 2.0, True, "collided"),  # a collision outranks a stall
            (0, None, None, True, "success"),  # an older sweep's row: collision-free is enough
            (0, None, 2.0, False, "failed"),
        ]
        for collisions, made, allowed, flown, want in cases:
            with self.subTest(collisions=collisions, made=made, allowed=allowed, flown=flown):
                self.assertEqual(sweep.verdict(row("w", "a", collisions, flown=flown, progress_m=made,
                                                   progress_allowed_m=allowed)), want)

    def test_scorecard_shows_success_collisions_stalls_and_unseeable_per_family(self):
        rows = [row("c1", "a", 0, family="corridor", progress_m=7.4, progress_allowed_m=7.5, seeable=True),
                row("c2", "a", 0, family="corridor", progress_m=0.1, progress_allowed_m=7.5, seeable=True),
                row("c3", "a", 12, family="corridor", progress_m=7.0, progress_allowed_m=7.5, seeable=True),
                row("p1", "a", 1, family="thin_pole", progress_m=2.0, progress_allowed_m=1.5, seeable=False,
                    unseen_obstacle="pole"),
                row("k1", "a", 0, family="pocket", progress_m=0.0, progress_allowed_m=0.0, seeable=True),
                row("k2", "a", None, family="pocket", flown=False, error="velta exit 255", seeable=True)]
        text = sweep.scorecard_markdown(rows)
        self.assertIn("| corridor | 33% (1/3) | 1 | 1 | 0 |", text)
        self.assertIn("| thin_pole | 0% (0/1) | 1 | 0 | 0 |", text)
        self.assertIn("| pocket | 50% (1/2) | 0 | 0 | 1 |", text)
        self.assertIn("33.3% success, 1 stalled, 1 unseeable with this sensor", text)
        self.assertIn("- a: p1 (pole: 1 collisions)", text)
        self.assertIn("- a: k2 failed (velta exit 255)", text)
        self.assertIn("- a: c2 stalled (0.10 of 7.50 m)", text)

    def test_a_flight_counts_as_flown_only_with_acknowledged_ticks(self):
        flown = {"hung": False, "velta_exit": 0, "ticks": 380, "set_points_acknowledged": 380}
        self.assertIsNone(sweep.not_flown_reason(flown))
        for change, reason in (({"velta_exit": 255}, "velta exit 255"), ({"hung": True}, "velta hung"),
                               ({"ticks": 0}, "no control tick"),
                               ({"set_points_acknowledged": 0}, "no set-point acknowledged")):
            with self.subTest(change):
                self.assertEqual(sweep.not_flown_reason({**flown, **change}), reason)
        summary = {"commands": {"setvel": 169, "failed": 169}}
        self.assertEqual(sweep.set_point_counts(None, summary), (169, 0, 169))
        self.assertEqual(sweep.set_point_counts({"ticks": {}}, {"commands": {"setvel": 10, "failed": 2}}), (10, 8, 2))
        # velta's own counts, when its run record keeps them, are the ones that count.
        record = {"commands": {"sent": 12, "acknowledged": 0, "refused": 12, "unanswered": 0}}
        self.assertEqual(sweep.set_point_counts(record, {"commands": {"setvel": 12, "failed": 0}}), (12, 0, 12))

    def test_progress_is_measured_along_the_start_yaw(self):
        start = {"x": -4.0, "y": 0.0, "yaw": math.radians(90)}
        self.assertAlmostEqual(sweep.progress_along(start, {"x": -3.0, "y": 2.5}), 2.5)
        self.assertAlmostEqual(sweep.progress_along({"x": 1.0, "y": 1.0, "yaw": 0.0}, {"x": 0.5, "y": 9.0}), -0.5)

    def test_main_config_relative_path_resolved_as_velta_would(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "velta_init.ini")
            with open(path, "w") as f:
                f.write("; a comment with path = x\n[other]\npath = elsewhere\n[Robot_Config]\npath = ../cfg/r.ini\n"
                        "[extra]\nkey = {braces}\n")
            text, named = flights.main_config_template(path)
            self.assertEqual(named, os.path.join(folder, "cfg", "r.ini"))
            self.assertEqual(text.format("/abs/r.ini"), "; a comment with path = x\n[other]\npath = elsewhere\n"
                                                        "[Robot_Config]\npath = /abs/r.ini\n[extra]\nkey = {braces}\n")


def sweep_command(*args):
    return [PYTHON, SWEEP, "--quadsim", QUADSIM, "--velta", VELTA, *args]


def read_rows(out):
    with open(os.path.join(out, "results.json")) as f:
        return json.load(f)


# The short suite's corridor: 1.0 m wide, entered 4 deg askew. The default law
# as first written swung into its walls (15 collisions with pencil beams, 24
# with cones in 20 s); BetaController as first written stood in its mouth
# with cones and 24 range finders.
SHORT_CORRIDOR = os.path.join(worlds.SHORT_DIR, "corridor-L3-s100.ini")
CORRIDOR_BOUND_S = 90


@unittest.skipUnless(QUADSIM and VELTA, "QUADSIM and VELTA not set")
class CorridorTest(unittest.TestCase):
    def test_default_clear_and_second_law_moving_in_a_narrow_corridor(self):
        cone = "sim-args:--rfinder-model cone"
        beta = "velta-config:control.controller=beta"
        variants = {"alpha-ray": "", "alpha-cone": cone, "beta-ray": beta, "beta-cone": f"{beta};{cone}"}
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run(sweep_command("--manifest", SHORT_CORRIDOR, "--out", out, "--jobs",
                                                str(len(variants)), "--no-map-score",
                                                *[f"--variant={name}={settings}" for name, settings in variants.items()]),
                                  capture_output=True, text=True, timeout=CORRIDOR_BOUND_S)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr[-3000:])
            rows = {r["variant"]: r for r in read_rows(out)}
        self.assertEqual(set(rows), set(variants))
        for name, r in rows.items():
            with self.subTest(variant=name):
                self.assertTrue(r["flown"], r)
                self.assertTrue(r["seeable"], r)
                self.assertEqual(r["collisions"], 0, r)
                self.assertGreater(r["progress_allowed_m"], 3.0)
                if name.startswith("beta"):
                    self.assertEqual(r["verdict"], "success", r)
                    self.assertGreaterEqual(r["progress_m"], sweep.SUCCESS_SHARE * r["progress_allowed_m"], r)


@unittest.skipUnless(QUADSIM and VELTA, "QUADSIM and VELTA not set")
class ShortSuiteTest(unittest.TestCase):
    def test_short_suite_flown_and_scored(self):
        manifest = worlds.read_manifest(worlds.SHORT_DIR)
        names = [e["name"] for e in manifest["worlds"]]
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run(sweep_command("--manifest", worlds.SHORT_DIR, "--out", out, "--jobs",
                                                str(len(names))),
                                  capture_output=True, text=True, timeout=SHORT_SUITE_BOUND_S)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr[-3000:])
            rows = read_rows(out)
            self.assertEqual(sorted(r["world"] for r in rows), sorted(names))
            for r in rows:
                with self.subTest(world=r["world"]):
                    self.assertTrue(r["flown"], r)
                    self.assertEqual(r["end"], "duration")
                    self.assertEqual(r["clock"], "lockstep")
                    self.assertEqual(r["velta_exit"], 0)
                    self.assertFalse(r["hung"])
                    self.assertIsInstance(r["collisions"], int)
                    self.assertIsNotNone(r["min_clearance_m"])
                    self.assertGreater(r["ticks"], 0)
                    self.assertTrue(r["map_ok"])
                    self.assertIsNotNone(r["map_precision"])
            with open(os.path.join(out, "scorecard.md")) as f:
                card = f.read()
            for family in worlds.FAMILIES:
                self.assertIn(f"| {family} | {worlds.SHORT_LEVEL} | 1 |", card)
            with open(os.path.join(out, "results.csv")) as f:
                self.assertEqual(len(f.read().splitlines()), len(names) + 1)
            self.assertIn("collided=", done.stderr)


OWN_WORLDS_BOUND_S = 120
REPLAY_START_BOUND_S = 15


def own_world(folder, scenario, name, duration_s):
    """A copy of a shipped scenario under another name and duration, as a
    user's own world would be."""
    with open(os.path.join(REPO, "sim", "scenarios", scenario + ".ini")) as f:
        text = re.sub(r"(?m)^duration = .*$", f"duration = {duration_s}", f.read())
    path = os.path.join(folder, name + ".ini")
    with open(path, "w") as f:
        f.write(text)
    return path


@unittest.skipUnless(QUADSIM and VELTA, "QUADSIM and VELTA not set")
class OwnWorldsTest(unittest.TestCase):
    def test_own_scenario_files_fly_their_own_durations_and_keep_demo_folders(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "mine")
            os.makedirs(folder)
            own_world(folder, "wall", "wall5", 5)
            own_world(tmp, "corridor", "corridor7", 7)
            manifest = os.path.join(tmp, "mine.json")
            with open(manifest, "w") as f:
                json.dump({"worlds": [{"name": "corridor-seven", "file": "corridor7.ini"}]}, f)
            out = os.path.join(tmp, "out")
            done = subprocess.run(sweep_command("--manifest", folder, manifest, "--out", out, "--keep",
                                                "--no-map-score", "--jobs", "4", "--variant", "base=",
                                                "--variant", "broken=velta:/bin/false"),
                                  capture_output=True, text=True, timeout=OWN_WORLDS_BOUND_S)
            rows = {(r["variant"], r["world"]): r for r in read_rows(out)}
            self.assertEqual(set(rows), {(v, w) for v in ("base", "broken") for w in ("wall5", "corridor-seven")},
                             done.stderr[-3000:])
            for world, duration_s in (("wall5", 5), ("corridor-seven", 7)):
                r = rows[("base", world)]
                with self.subTest(world=world):
                    self.assertTrue(r["flown"], r)
                    self.assertEqual(r["velta_exit"], 0, r)
                    self.assertEqual((r["family"], r["level"], r["seed"]), ("own", None, None))
                    self.assertEqual(r["end"], "duration")
                    self.assertAlmostEqual(r["sim_s"], duration_s, delta=0.2)
                # A failed flight says why as it happens.
                self.assertIn(f"sweep: {world} (broken): failed: velta exit 1", done.stderr)
            with open(os.path.join(out, "scorecard.md")) as f:
                self.assertIn("| own | - | 2 |", f.read())

            run_dir = os.path.join(out, "flights", "base", "wall5", "run")
            self.assertEqual(rows[("base", "wall5")]["run_dir"], run_dir)
            for tool in (["run_report.py"], ["map_score.py"], ["run_digest.py"]):
                with self.subTest(tool=tool[0]):
                    read = subprocess.run([PYTHON, os.path.join(TOOLS, tool[0]), "--run-dir", run_dir],
                                          capture_output=True, text=True, timeout=OWN_WORLDS_BOUND_S)
                    self.assertEqual(read.returncode, 0, read.stderr)
            self.assertTrue(os.path.exists(os.path.join(run_dir, "report.png")))
            self.assertIn("replay of", flights.replay_announcement(QUADSIM, run_dir, REPLAY_START_BOUND_S))


# The handler that ends a flight when its sweep is gone, run in a child
# process (it ends the process it runs in). The flight's process was waiting
# for velta when the signal came: the Popen's wait lock is held, as inside
# Popen.wait between its waitpid and its release.
STOP_WHILE_WAITING = """
import json, subprocess, sys
sys.path.insert(0, sys.argv[1])
import flight as flights

class Flight:
    def __init__(self):
        self.proc = subprocess.Popen(["sleep", "300"])
        self.sim = subprocess.Popen(["sleep", "300"])

    def cleanup(self):
        pass

flight = Flight()
print(json.dumps([flight.proc.pid, flight.sim.pid]), flush=True)
flight.proc._waitpid_lock.acquire()
flights.stop_flight(flight, sys.argv[2])
"""
STOP_BOUND_S = 10


class StopTest(unittest.TestCase):
    def test_stop_while_waiting_for_a_program_ends_the_flight(self):
        folder = tempfile.mkdtemp(prefix="velta-stop-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        proc = subprocess.Popen([PYTHON, "-c", STOP_WHILE_WAITING, TOOLS, folder], stdout=subprocess.PIPE, text=True)
        pids = json.loads(proc.stdout.readline())
        try:
            self.assertEqual(proc.wait(timeout=STOP_BOUND_S), 1)
        except subprocess.TimeoutExpired:
            proc.kill()
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            raise AssertionError("the flight's process hung in its stop") from None
        finally:
            proc.stdout.close()
        self.assertFalse(any(alive(pid) for pid in pids))
        self.assertFalse(os.path.exists(folder), "the flight's folder is removed")


def descendants(pid):
    """{pid: command name} of every living descendant of pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append((int(entry), name))
    found, todo = {}, [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            found[child] = name
            todo.append(child)
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def wait_for(predicate, bound_s, what):
    deadline = time.monotonic() + bound_s
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {bound_s} s")
        time.sleep(0.1)


@unittest.skipUnless(QUADSIM and VELTA, "QUADSIM and VELTA not set")
class DaskTest(unittest.TestCase):
    def start(self, *args, name):
        log = open(os.path.join(self.folder, name + ".log"), "w")
        self.addCleanup(log.close)
        proc = subprocess.Popen([DASK, *args], stdout=log, stderr=subprocess.STDOUT, cwd=self.folder)
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def worker(self, name):
        # Every server of the cluster on loopback, on ports the system picks.
        return self.start("worker", "--scheduler-file", self.scheduler_file, "--host", "127.0.0.1",
                          "--dashboard-address", "127.0.0.1:0", "--nthreads", str(DASK_THREADS), "--no-nanny",
                          "--local-directory", self.folder, "--name", name, name=name)

    def test_worker_lost_mid_sweep_every_result_once(self):
        self.folder = tempfile.mkdtemp(prefix="velta-dask-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.scheduler_file = os.path.join(self.folder, "scheduler.json")
        self.start("scheduler", "--host", "127.0.0.1", "--port", "0", "--dashboard-address", "127.0.0.1:0",
                   "--scheduler-file", self.scheduler_file, name="scheduler")
        wait_for(lambda: os.path.exists(self.scheduler_file), DASK_START_BOUND_S, "scheduler file")
        with open(self.scheduler_file) as f:
            address = json.load(f)["address"]
        doomed, survivor = self.worker("doomed"), self.worker("survivor")

        out = os.path.join(self.folder, "out")
        names = [e["name"] for e in worlds.read_manifest(worlds.SHORT_DIR)["worlds"][:DASK_WORLDS]]
        # In real time: a lockstep flight would be over before the worker is lost.
        client = subprocess.Popen(sweep_command("--manifest", worlds.SHORT_DIR, "--limit", str(DASK_WORLDS),
                                                "--duration", str(DASK_FLIGHT_S), "--no-map-score", "--realtime",
                                                "--scheduler", address, "--out", out),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, client)
        wait_for(lambda: "velta" in descendants(doomed.pid).values(), DASK_START_BOUND_S, "flight on the doomed worker")
        time.sleep(DASK_KILL_AFTER_S)
        # The worker's flight processes as well as their programs: a flight
        # process that outlived its worker once hung for ever in its handler.
        orphans = [pid for pid, name in descendants(doomed.pid).items() if name in ("velta", "quadsim", "python3")]
        self.assertTrue({"velta", "quadsim", "python3"} <= set(descendants(doomed.pid).values()))
        doomed.kill()
        doomed.wait()

        stdout, stderr = client.communicate(timeout=DASK_SWEEP_BOUND_S)
        self.assertEqual(client.returncode, 0, stdout + stderr[-3000:])
        rows = read_rows(out)
        self.assertEqual(sorted(r["world"] for r in rows), sorted(names))
        self.assertTrue(all(r["flown"] and r["end"] == "duration" for r in rows), rows)
        with open(os.path.join(self.folder, "survivor.log")) as f:
            survivor_address = re.search(r"Start worker at:\s+(\S+)", f.read()).group(1)
        self.assertEqual({r["worker"] for r in rows}, {survivor_address})
        wait_for(lambda: not any(alive(pid) for pid in orphans), ORPHAN_END_BOUND_S, "end of the lost flights")
        self.assertIsNone(survivor.poll())


if __name__ == "__main__":
    unittest.main()
