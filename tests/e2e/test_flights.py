"""End-to-end flights: the real velta against the real quadsim.

Run by CTest, one test per method (see CMakeLists.txt); QUADSIM, VELTA and
REPO name the binaries and the source tree."""

import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("REPO", "."), "tools"))
from flight import Flight, private_network  # noqa: E402
import map_score  # noqa: E402

QUADSIM = os.environ.get("QUADSIM")
VELTA = os.environ.get("VELTA")
REPO = os.environ.get("REPO")

# The PID holds 0.7 m of free distance ahead, and free distance is the range
# reading less the 0.4 m hull, so the centre settles about 1.1 m from the face.
WALL_HOLD_MIN_M = 0.9
WALL_HOLD_MAX_M = 1.3
HULL_RADIUS_M = 0.4
# Flight time for the wall scenario to reach the wall and settle in front of it.
WALL_FLIGHT_S = 30
SHORT_FLIGHT_S = 8
WALL_MAP_PRECISION_MIN = 0.9

END_OF_RUN_STDOUT = [
    "<[PARSER]> All threads terminated.",
    "<[MORSE ROBOT]> Threads joined and map written to file.",
    "MorseRobot destructor...",
    "MorseParser destructor.",
    "AlphaController destructed.",
    "<[MORSE ROBOT]> Morse robot destructed.",
]


def plain(text):
    """Console text without the colour sequences of tagged messages."""
    for seq in ("\033[1;31m", "\033[1;32m", "\033[0;39m]", "\033[0;39m"):
        text = text.replace(seq, "")
    return text


def console(message):
    """How a tagged message reads on the console once its colours are removed:
    the tag's "<" and ">" are replaced by the colour sequences."""
    return message.replace("<", "", 1).replace(">", "", 1) if message.startswith("<") else message


class FlightTest(unittest.TestCase):
    def fly(self, scenario, duration_s, sim_args=()):
        flight = Flight(QUADSIM, VELTA, REPO, scenario, duration_s, sim_args,
                        keep=bool(os.environ.get("KEEP_E2E")))
        self.addCleanup(flight.cleanup)
        return flight

    def assert_clean_end(self, flight):
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertEqual(flight.sim_status, 0, flight.describe())
        self.assertTrue(flight.map_header_ok(), "no complete 2000 x 2000 map\n" + flight.describe())

    def assert_one_log_line_per_tick(self, flight):
        ticks = plain(flight.stdout).count("Time diff = ")
        self.assertGreater(ticks, 0, flight.describe())
        for log in ("pose_log", "vel_log", "vel_sp_log"):
            self.assertEqual(len(flight.log_lines(log)), ticks, log)

    def test_wall(self):
        flight = self.fly("wall", WALL_FLIGHT_S).fly()
        self.assert_clean_end(flight)
        out = plain(flight.stdout)
        positions = [out.find(console(line)) for line in END_OF_RUN_STDOUT]
        self.assertNotIn(-1, positions, flight.describe())
        self.assertEqual(positions, sorted(positions), "end-of-run messages out of order")
        self.assertIn(console("<[MORSE ROBOT]> Inactive parser. Control stopped."), plain(flight.stderr))
        self.assert_one_log_line_per_tick(flight)

        summary = flight.summary()
        self.assertEqual(summary["collisions"], 0)
        final_clearance_m = float(open(flight.path("trajectory.csv")).read().splitlines()[-1].split(",")[-1])
        centre_to_face_m = final_clearance_m + HULL_RADIUS_M
        self.assertGreaterEqual(centre_to_face_m, WALL_HOLD_MIN_M)
        self.assertLessEqual(centre_to_face_m, WALL_HOLD_MAX_M)

        score = map_score.score(flight.run_dir)
        self.assertGreaterEqual(score["precision"], WALL_MAP_PRECISION_MIN, score)

    def test_corridor(self):
        flight = self.fly("corridor", SHORT_FLIGHT_S).fly()
        self.assert_clean_end(flight)
        self.assertEqual(flight.summary()["collisions"], 0)

    def test_pillars(self):
        flight = self.fly("pillars", SHORT_FLIGHT_S).fly()
        self.assert_clean_end(flight)
        self.assertEqual(flight.summary()["collisions"], 0)

    def test_streams_end_at_once(self):
        flight = self.fly("wall", 0).fly()
        self.assert_clean_end(flight)
        self.assertIn(console("<[MORSE ROBOT]> Inactive parser. Control stopped."), plain(flight.stderr))

    def test_ctrl_c_mid_run(self):
        flight = self.fly("wall", 60)
        flight.start()
        interrupter = threading.Thread(target=flight.interrupt_after, args=(4.0,))
        interrupter.start()
        flight.wait(velta_timeout_s=15)
        interrupter.join()
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertTrue(flight.map_header_ok(), flight.describe())
        self.assertIn(console("<[PARSER]> All threads terminated."), plain(flight.stdout))


if __name__ == "__main__":
    private_network()
    unittest.main()
