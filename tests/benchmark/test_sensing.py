"""What a range-finder layout sees before contact, from the geometry alone:
ranges along a ray and in a cone against numbers worked by hand, and a table
of worlds whose first obstacle on the path each layout does or does not see."""

import math
import os
import sys
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tools"))
import sensing  # noqa: E402
import worlds  # noqa: E402

TWELVE = sensing.read_mounts(os.path.join(REPO, "config", "robot_init.ini"))
TWENTY_FOUR = sensing.read_mounts(os.path.join(REPO, "config", "robot_init_24.ini"))
CONE_HALF_RAD = math.radians(15)


def world(*obstacles, x=-4.0, y=0.0, yaw_deg=0.0):
    return {"start": {"x": x, "y": y, "yaw": math.radians(yaw_deg)}, "obstacles": list(obstacles)}


def pole(ahead_m, lateral_m, radius_m):
    return worlds.circle("pole", -4.0 + ahead_m, lateral_m, radius_m)


class RangeTest(unittest.TestCase):
    def test_ray_ranges(self):
        post = worlds.circle("c", 2.0, 0.0, 0.5)
        panel = worlds.wall("w", 3.0, -1.0, 3.0, 1.0, 0.2)
        cases = [  # (obstacle, x, y, angle deg, range or None)
            (post, 0.0, 0.0, 0.0, 1.5),
            (post, 0.0, 0.3, 0.0, 2.0 - math.sqrt(0.25 - 0.09)),
            (post, 0.0, 0.6, 0.0, None),      # passes beside it
            (post, 0.0, 0.0, 180.0, None),    # looks away
            (post, 2.0, 0.0, 0.0, 0.0),       # from inside
            (panel, 0.0, 0.0, 0.0, 2.9),      # its near face
            (panel, 0.0, 0.0, 45.0, None),    # over its end
            (panel, 0.0, 0.0, 10.0, 2.9 / math.cos(math.radians(10))),
        ]
        for ob, x, y, angle, want in cases:
            with self.subTest(ob=ob["name"], x=x, y=y, angle=angle):
                got = sensing.ray_range(ob, x, y, math.radians(angle))
                if want is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, want, places=9)

    def test_cone_ranges(self):
        # A pole 0.2 m beside a beam 1 m ahead: the ray misses it, the cone
        # reads its nearest point, which lies inside the cone.
        thin = worlds.circle("c", 1.0, 0.2, 0.05)
        self.assertIsNone(sensing.ray_range(thin, 0.0, 0.0, 0.0))
        self.assertAlmostEqual(sensing.cone_range(thin, 0.0, 0.0, 0.0, CONE_HALF_RAD), math.hypot(1.0, 0.2) - 0.05)
        # A wall face-on: its nearest point is straight ahead.
        wall = worlds.wall("w", 2.0, -3.0, 2.0, 3.0, 0.2)
        self.assertAlmostEqual(sensing.cone_range(wall, 0.0, 0.0, 0.0, CONE_HALF_RAD), 1.9)
        # A wall beside the axis, its nearest point outside the cone: the
        # cone's edge meets its face (0.9 m to the side) first.
        side = worlds.wall("s", -5.0, 1.0, 5.0, 1.0, 0.2)
        self.assertAlmostEqual(sensing.cone_range(side, 0.0, 0.0, 0.0, CONE_HALF_RAD),
                               0.9 / math.sin(CONE_HALF_RAD))
        # Behind the sensor: nothing in the cone.
        self.assertIsNone(sensing.cone_range(thin, 0.0, 0.0, math.pi, CONE_HALF_RAD))


class SeeabilityTest(unittest.TestCase):
    def test_first_obstacle_on_the_path_seen_before_contact(self):
        R, C = sensing.RAY, sensing.CONE
        panel_edge_on = worlds.wall("panel", -1.5, 0.05, 0.5, 0.1, 0.02)
        between_beams = worlds.circle("pillar", -4.0 + 0.64 * math.cos(math.radians(45)),
                                      0.64 * math.sin(math.radians(45)), 0.14)
        corridor = [worlds.wall("wall_left", -5.0, 0.55, 5.0, 0.55, 0.1),
                    worlds.wall("wall_right", -5.0, -0.55, 5.0, -0.55, 0.1)]
        cases = [  # (what, world, mounts, model, seeable)
            ("pole on the path", world(pole(3.0, 0.0, 0.05)), TWELVE, R, True),
            ("5 cm pole 0.2 m off the path", world(pole(3.0, 0.2, 0.05)), TWELVE, R, False),
            ("the same with 24 beams", world(pole(3.0, 0.2, 0.05)), TWENTY_FOUR, R, True),
            ("the same with cones", world(pole(3.0, 0.2, 0.05)), TWELVE, C, True),
            ("10 cm pole 0.35 m off the path", world(pole(3.0, 0.35, 0.1)), TWELVE, R, True),
            ("pillar between two beams at the start", world(between_beams), TWELVE, R, False),
            ("the same with cones", world(between_beams), TWELVE, C, True),
            ("panel edge-on", world(panel_edge_on), TWELVE, R, False),
            ("panel edge-on, cones", world(panel_edge_on), TWELVE, C, True),
            ("a corridor: nothing on the line", world(*corridor), TWELVE, R, True),
            ("a corridor flown at 4 deg: the wall beside, seen all along", world(*corridor, yaw_deg=4.0), TWELVE,
             R, True),
            ("a wall across the path", world(worlds.wall("w", 0.0, -3.0, 0.0, 3.0, 0.2)), TWELVE, R, True),
            ("a pole beyond the flyable length", world(pole(9.0, 0.2, 0.05)), TWELVE, R, True),
        ]
        for what, w, mounts, model, want in cases:
            with self.subTest(what, mounts=len(mounts), model=model):
                found = sensing.seeability(w, mounts, model, reach_m=7.5)
                self.assertEqual(found["seeable"], want, found)

    def test_the_first_obstacle_hides_the_one_behind_it(self):
        # Only the first contact counts; a second pole straight behind the
        # unseen one is seen (by the forward beam) but comes later.
        hidden = world(pole(2.0, 0.2, 0.05), worlds.circle("behind", -4.0 + 4.0, 0.0, 0.3))
        found = sensing.seeability(hidden, TWELVE, sensing.RAY, reach_m=7.5)
        self.assertEqual((found["seeable"], found["obstacle"]), (False, "pole"))

    def test_model_and_mounts_as_the_variant_flies_them(self):
        self.assertEqual(sensing.model_of(""), ("ray", 30.0))
        self.assertEqual(sensing.model_of("--rfinder-model cone --cone-width 20"), ("cone", 20.0))
        self.assertEqual(sensing.model_of("", {"sensors": {"model": "cone"}}), ("cone", 30.0))
        self.assertEqual(sensing.model_of(["--rfinder-model", "ray"], {"sensors": {"model": "cone"}}), ("ray", 30.0))
        self.assertEqual(len(TWELVE), 12)
        self.assertEqual(len(TWENTY_FOUR), 24)
        self.assertAlmostEqual(TWELVE[3].yaw, -math.pi / 2)

    def test_the_suite_holds_unseeable_poles(self):
        manifest = worlds.read_manifest(worlds.SUITE_DIR)
        unseen = set()
        for entry in manifest["worlds"]:
            if entry["family"] in ("thin_pole", "close_start"):
                with open(entry["path"]) as f:
                    if not sensing.seeability(worlds.parse_scenario(f.read()), TWELVE, sensing.RAY)["seeable"]:
                        unseen.add(entry["family"])
        self.assertEqual(unseen, {"thin_pole", "close_start"})


if __name__ == "__main__":
    unittest.main()
