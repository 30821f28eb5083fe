"""The world generator: the same worlds for the same seeds, every world valid
(by our own check and by quadsim's), each family's parameters meaning what
they say.

QUADSIM names the simulator for its own check of the files; without it those
checks are skipped."""

import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")
sys.path.insert(0, TOOLS)
import worlds  # noqa: E402

QUADSIM = os.environ.get("QUADSIM")
# The files are written to the millimetre.
MM = 1e-3 + 1e-9


def all_levels():
    return [(family, level) for family in worlds.FAMILIES for level in worlds.LEVELS]


def nearest_gap(world, x, y):
    return min(worlds.distance(ob, x, y) for ob in world["obstacles"])


def start_gap(world):
    return nearest_gap(world, world["start"]["x"], world["start"]["y"]) - worlds.HULL_RADIUS_M


def by_name(world, name):
    return next(ob for ob in world["obstacles"] if ob["name"] == name)


def free_width_through(world, x, y, step=0.001):
    """The width of the free interval across the path at x that holds y."""
    def reach(direction):
        d = 0.0
        while nearest_gap(world, x, y + direction * (d + step)) > 0.0:
            d += step
        return d
    return reach(1) + reach(-1)


def gate_gap(w, p):
    return math.hypot(by_name(w, "left_post")["x"] - by_name(w, "right_post")["x"],
                      by_name(w, "left_post")["y"] - by_name(w, "right_post")["y"]) - 2 * p["pillar_radius_m"]


def doorway_width(w, p):
    return by_name(w, "wall_left")["y1"] - by_name(w, "wall_right")["y2"]


def corridor_width(w, p):
    return free_width_through(w, w["start"]["x"] + 1.0, 0.0)


def pocket_ahead(w, p):
    return worlds.distance(by_name(w, "front_wall"), w["start"]["x"], w["start"]["y"])


def close_start_gap(w, p):
    return start_gap(w)


def panel_angle(w, p):
    ob = by_name(w, "panel")
    return math.degrees(math.atan2(ob["y2"] - ob["y1"], ob["x2"] - ob["x1"]))


def wall_angle(w, p):
    ob = by_name(w, "slanted_wall")
    return math.degrees(math.atan2(ob["y2"] - ob["y1"], ob["x2"] - ob["x1"]))


def pole_offset(w, p):
    return by_name(w, "pole")["y"] - w["start"]["y"]


def corner_distance(w, p):
    """How far ahead along the start's line the box's nearest point lies
    (its corner when it sits on the line)."""
    ob = by_name(w, "crate")
    return worlds.extent(ob)[0] - w["start"]["x"]


# (family, parameter, what the built world measures for it, tolerance).
MEANINGS = [
    ("gate", "gap_m", gate_gap, 2 * MM),
    ("doorway", "width_m", doorway_width, 2 * MM),
    ("corridor", "width_m", corridor_width, 0.006),
    ("pocket", "ahead_m", pocket_ahead, 2 * MM),
    ("close_start", "gap_m", close_start_gap, 2 * MM),
    ("edge_panel", "angle_deg", panel_angle, 0.1),
    ("angled_wall", "angle_deg", wall_angle, 0.05),
    ("thin_pole", "offset_m", pole_offset, MM),
    ("box_corner", "distance_m", corner_distance, 2 * MM),
]


class GeneratorTest(unittest.TestCase):
    def test_same_family_level_seed_same_world(self):
        for family, level in all_levels():
            with self.subTest(family=family, level=level):
                a, b = worlds.generate(family, level, 7), worlds.generate(family, level, 7)
                self.assertEqual(worlds.scenario_text(a, 20), worlds.scenario_text(b, 20))
                self.assertNotEqual(worlds.scenario_text(a, 20), worlds.scenario_text(worlds.generate(family, level, 8), 20))

    def test_committed_suites_are_what_the_generator_writes(self):
        # In fresh processes with other hash seeds: nothing may hang on the
        # interpreter's hashing or on an earlier run's state.
        for command, folder, hash_seed in (("suite", worlds.SUITE_DIR, "1"), ("short", worlds.SHORT_DIR, "2")):
            with self.subTest(suite=command), tempfile.TemporaryDirectory() as out:
                subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "worlds.py"), command, "--out", out],
                               check=True, capture_output=True, env=dict(os.environ, PYTHONHASHSEED=hash_seed))
                written = sorted(os.listdir(out))
                self.assertEqual(written, sorted(f for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f))))
                for name in written:
                    with open(os.path.join(out, name)) as mine, open(os.path.join(folder, name)) as committed:
                        self.assertEqual(mine.read(), committed.read(), name)

    def test_benchmark_suite_holds_every_family_and_level(self):
        manifest = worlds.read_manifest(worlds.SUITE_DIR)
        self.assertGreaterEqual(len(manifest["worlds"]), 200)
        counts = {}
        for entry in manifest["worlds"]:
            counts[(entry["family"], entry["level"])] = counts.get((entry["family"], entry["level"]), 0) + 1
        self.assertEqual(set(counts), set(all_levels()))
        self.assertEqual(len(set(counts.values())), 1, counts)
        short = worlds.read_manifest(worlds.SHORT_DIR)
        self.assertEqual({e["family"] for e in short["worlds"]}, set(worlds.FAMILIES))
        self.assertEqual(short["duration_s"], worlds.SHORT_DURATION_S)

    def test_every_world_valid(self):
        for family, level in all_levels():
            for seed in range(20):
                world = worlds.generate(family, level, seed)
                with self.subTest(world=world["name"]):
                    self.assertEqual(worlds.problems(world), [])
                    self.assertTrue(world["obstacles"])
                    self.assertGreaterEqual(start_gap(world), worlds.START_GAP_MIN_M)

    def test_parameters_drawn_within_their_level(self):
        for family, level in all_levels():
            ranges = worlds.FAMILIES[family].levels[level]
            signed = worlds.FAMILIES[family].signed
            for seed in range(10):
                params = worlds.generate(family, level, seed)["params"]
                self.assertEqual(set(params), set(ranges))
                for key, allowed in ranges.items():
                    value = abs(params[key]) if key in signed else params[key]
                    with self.subTest(family=family, level=level, seed=seed, key=key):
                        if isinstance(allowed, tuple):
                            self.assertTrue(allowed[0] - MM <= value <= allowed[1] + MM, value)
                        elif isinstance(allowed, list):
                            self.assertIn(value, allowed)
                        else:
                            self.assertEqual(value, allowed)

    def test_parameters_mean_what_they_say(self):
        for family, key, measure, tolerance in MEANINGS:
            for level in worlds.LEVELS:
                for seed in range(5):
                    world = worlds.generate(family, level, seed)
                    with self.subTest(world=world["name"], key=key):
                        self.assertAlmostEqual(measure(world, world["params"]), world["params"][key], delta=tolerance)

    def test_levels_get_harder(self):
        # The feature that makes each family hard shrinks from level 1 to 3.
        for family, key in (("gate", "gap_m"), ("doorway", "width_m"), ("corridor", "width_m"),
                            ("pocket", "ahead_m"), ("close_start", "gap_m"), ("thin_pole", "radius_m"),
                            ("dead_end", "width_m"), ("edge_panel", "thickness_m")):
            highs = [worlds.FAMILIES[family].levels[level][key] for level in worlds.LEVELS]
            highs = [h[1] if isinstance(h, tuple) else h for h in highs]
            self.assertEqual(highs, sorted(highs, reverse=True), family)
        dense = [len(worlds.generate("pillar_field", level, 0)["obstacles"]) for level in worlds.LEVELS]
        self.assertEqual(dense, sorted(dense), dense)

    def test_failure_cases_of_the_field_are_in_the_suite(self):
        # Shapes the vehicle was seen to hit: a gate 0.9 m wide, a corridor of
        # 1.0 m, a pocket of 0.65-0.75 m, a pole of 5-10 cm, a pillar 0.12 m
        # off the hull between two beams, a panel edge-on.
        suite = worlds.from_manifest(worlds.read_manifest(worlds.SUITE_DIR))
        found = {
            "gate 0.9": any(w["family"] == "gate" and w["params"]["gap_m"] < 0.95 for w in suite),
            "corridor 1.0": any(w["family"] == "corridor" and w["params"]["width_m"] <= 1.05 for w in suite),
            "pocket": any(w["family"] == "pocket" and 0.65 <= w["params"]["ahead_m"] <= 0.75 for w in suite),
            "thin pole": any(w["family"] == "thin_pole" and w["params"]["radius_m"] <= 0.07 for w in suite),
            "between beams": any(w["family"] == "close_start" and abs(w["params"]["bearing_deg"]) % 30 == 15
                                 and w["params"]["gap_m"] <= 0.15 for w in suite),
            "edge-on": any(w["family"] == "edge_panel" and abs(w["params"]["angle_deg"]) < 1 for w in suite),
        }
        self.assertEqual([k for k, v in found.items() if not v], [])

    def test_manifest_parameters_are_honoured(self):
        manifest = worlds.read_manifest(worlds.SHORT_DIR)
        entry = next(e for e in manifest["worlds"] if e["family"] == "gate")
        entry["params"]["gap_m"] = 1.5
        world = worlds.from_manifest({"worlds": [entry]})[0]
        self.assertAlmostEqual(gate_gap(world, world["params"]), 1.5, delta=2 * MM)

    def test_invalid_worlds_refused(self):
        good = worlds.generate("gate", 1, 0)
        cases = {
            "start inside the hull's reach": {"start": {"x": -1.0, "y": 0.0, "yaw": 0.0},
                                              "obstacles": [worlds.circle("p", -0.5, 0.0, 0.1)]},
            "obstacle beyond the bounds": {"start": good["start"], "obstacles": [worlds.circle("p", 9.9, 0.0, 0.2)]},
            "turned wall beyond the bounds": {"start": good["start"],
                                              "obstacles": [worlds.wall("w", 9.2, 0.0, 9.9, 0.7, 0.4)]},
            "start beyond the bounds": {"start": {"x": 10.5, "y": 0.0, "yaw": 0.0},
                                        "obstacles": [worlds.circle("p", 0.0, 0.0, 0.2)]},
        }
        for name, world in cases.items():
            world.update(name="bad", family="gate", level=1, seed=0, params={})
            with self.subTest(name):
                self.assertTrue(worlds.problems(world))
                with self.assertRaises(ValueError), tempfile.TemporaryDirectory() as out:
                    worlds.write_worlds([world], 10, out, "bad")
                if QUADSIM:
                    with tempfile.TemporaryDirectory() as out:
                        path = os.path.join(out, "bad.ini")
                        with open(path, "w") as f:
                            f.write(worlds.scenario_text(world, 10))
                        self.assertIsNotNone(worlds.quadsim_check(QUADSIM, path))

    def test_distance_to_turned_wall(self):
        # A wall 2 m long, 0.2 m thick, along the diagonal through the origin.
        w = worlds.wall("w", -1 / math.sqrt(2), -1 / math.sqrt(2), 1 / math.sqrt(2), 1 / math.sqrt(2), 0.2)
        for (x, y), want in (((0.0, 0.0), 0.0), ((-1.0, 1.0), math.sqrt(2) - 0.1), ((1.5, 1.5), math.hypot(
                math.hypot(1.5, 1.5) - 1.0, 0.0))):
            self.assertAlmostEqual(worlds.distance(w, x, y), want, places=2)
        low_x, low_y, high_x, high_y = worlds.extent(w)
        self.assertAlmostEqual(high_x, 1 / math.sqrt(2) + 0.1 / math.sqrt(2), places=2)

    @unittest.skipUnless(QUADSIM, "QUADSIM not set")
    def test_quadsim_takes_every_committed_world(self):
        paths = [e["path"] for folder in (worlds.SUITE_DIR, worlds.SHORT_DIR)
                 for e in worlds.read_manifest(folder)["worlds"]]
        complaints = {path: complaint for path, (_, complaint) in zip(paths, worlds.quadsim_looks(QUADSIM, paths))}
        self.assertEqual({p: c for p, c in complaints.items() if c}, {})


class ProgressTest(unittest.TestCase):
    def test_progress_each_world_allows(self):
        flyable = worlds.flyable_m(40)
        self.assertAlmostEqual(flyable, 0.2 * (40 - 2.0 - 0.3))
        hull, standoff = worlds.HULL_RADIUS_M, worlds.STANDOFF_M
        cases = [  # (family, params, progress allowed in 40 s)
            ("corridor", {"width_m": 1.0, "length_m": 10.0, "start_offset_m": 0.0, "start_yaw_deg": 0.0}, flyable),
            # Flown at 4 deg the line meets a wall side-on: the laws slide along it.
            ("corridor", {"width_m": 1.0, "length_m": 10.0, "start_offset_m": 0.05, "start_yaw_deg": 4.0}, flyable),
            ("dead_end", {"width_m": 1.0, "depth_m": 2.5}, 2.5 - hull - standoff),
            ("pocket", {"ahead_m": 1.5, "behind_m": 1.2, "wall_length_m": 3.0}, 0.0),  # 0.4 m is none
            ("pocket", {"ahead_m": 0.7, "behind_m": 0.7, "wall_length_m": 3.0}, 0.0),
            ("thin_pole", {"radius_m": 0.05, "offset_m": 0.2, "distance_m": 3.0},
             3.0 - math.sqrt((hull + 0.05) ** 2 - 0.2 ** 2) - standoff),
            ("thin_pole", {"radius_m": 0.1, "offset_m": 0.6, "distance_m": 3.0}, flyable),  # clear of the hull
            ("doorway", {"width_m": 1.8, "offset_m": 0.0, "distance_m": 3.0, "thickness_m": 0.1}, flyable),
        ]
        for family, params, want in cases:
            with self.subTest(family=family, params=params):
                world = worlds.build(family, 3, 0, params)
                self.assertAlmostEqual(worlds.progress_allowed(world, 40), want, delta=0.011)

    def test_manifest_states_the_progress_and_the_file_reads_back_as_its_world(self):
        manifest = worlds.read_manifest(worlds.SUITE_DIR)
        for entry, world in zip(manifest["worlds"], worlds.from_manifest(manifest)):
            with self.subTest(world=entry["name"]):
                self.assertEqual(entry["progress_m"], worlds.progress_allowed(world, manifest["duration_s"]))
                with open(entry["path"]) as f:
                    read = worlds.parse_scenario(f.read())
                self.assertEqual(read["obstacles"], world["obstacles"])
                self.assertAlmostEqual(read["start"]["yaw"], world["start"]["yaw"], places=6)
        pockets = [e["progress_m"] for e in manifest["worlds"] if e["family"] == "pocket"]
        self.assertEqual(set(pockets), {0.0})


class ManifestTest(unittest.TestCase):
    def test_manifest_lists_family_parameters_and_seed(self):
        with tempfile.TemporaryDirectory() as out:
            path = worlds.write_worlds([worlds.generate("pocket", 3, s) for s in (4, 5)], 12, out, "pockets")
            with open(path) as f:
                manifest = json.load(f)
            self.assertEqual(manifest["duration_s"], 12)
            self.assertEqual([(e["family"], e["level"], e["seed"]) for e in manifest["worlds"]],
                             [("pocket", 3, 4), ("pocket", 3, 5)])
            for entry in manifest["worlds"]:
                self.assertTrue(os.path.exists(os.path.join(out, entry["file"])))
                self.assertIn("ahead_m", entry["params"])
            self.assertEqual(worlds.check(out, QUADSIM), 0)


if __name__ == "__main__":
    unittest.main()
