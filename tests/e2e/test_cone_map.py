"""The map with sonar range finders: the wall flown against quadsim's cone
model with the robot configuration that gives every range finder its 30
degree cone, and velta's map scored against the truth.

Run by CTest; QUADSIM, VELTA and REPO as for the other flight scripts."""

import os
import unittest

from flight_env import QUADSIM, REPO, VELTA
from flight import Flight, private_network  # noqa: E402 (flight_env puts tools/ on the path)
import map_score  # noqa: E402

# Long enough to reach the wall and hold in front of it.
WALL_FLIGHT_S = 30
MAP_PRECISION_MIN = 0.9


class ConeMapTest(unittest.TestCase):
    def setUp(self):
        private_network()

    def test_wall_with_cone_range_finders_maps_the_wall(self):
        robot = os.path.join(REPO, "config", "robot_init_cone.ini")
        # In lockstep: the map's quality is what is tested, and a slow build's
        # readers (cone integration under a sanitizer) then never fall behind.
        flight = Flight(QUADSIM, VELTA, REPO, "wall", WALL_FLIGHT_S, sim_args=["--rfinder-model", "cone"],
                        robot_config=robot, lockstep=True)
        self.addCleanup(flight.cleanup)
        flight.fly()
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertEqual(flight.summary()["collisions"], 0)
        score = map_score.score(flight.run_dir)
        print(f"cone map of the wall: {score}")
        self.assertGreaterEqual(score["precision"], MAP_PRECISION_MIN, score)
        self.assertGreater(score["occupied_cells"], 1000, "the wall is hardly in the map")


if __name__ == "__main__":
    unittest.main()
