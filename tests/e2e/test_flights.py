"""End-to-end flights: the real velta against the real quadsim.

Run by CTest, one test per method (see CMakeLists.txt); QUADSIM and VELTA
name the binaries."""

import os
import statistics
import subprocess
import threading
import time
import unittest

from flight_env import QUADSIM, VELTA
from flight import REPO, TRAJECTORY_FILE, Flight, plain, private_network  # noqa: E402 (flight_env puts tools/ on the path)
from run_columns import CLEARANCE_M, read_columns  # noqa: E402
import map_score  # noqa: E402

# The PID holds 0.7 m of free distance ahead, and free distance is the range
# reading less the 0.4 m hull, so the centre settles about 1.1 m from the face.
WALL_HOLD_MIN_M = 0.9
WALL_HOLD_MAX_M = 1.3
# Flight time for the wall scenario to reach the wall and settle in front of it.
WALL_FLIGHT_S = 30
SHORT_FLIGHT_S = 8
WALL_MAP_PRECISION_MIN = 0.9
# Fault flights: velta flies from about 1.6 s of simulator time on (a
# connection retry, discovery, its pause before control); faults strike from
# FAULT_AT_S, the flight ends at FAULT_FLIGHT_S.
FAULT_FLIGHT_S = 6
FAULT_AT_S = 2.5
# The first stream's end stops every reader, so a line still on its way then
# (the second half of a split one) is not read. The "every" of each message
# fault divides neither 120 nor 360, the message counts of a flight at 20 and
# 60 Hz, so the last messages are whole.
# velta ends within a tick of its streams' end, then writes the map and joins
# its readers: a second in the release build, a few under the sanitizers.
FAULT_EXIT_MARGIN_S = 10
# The run record times each tick at the loop's start, the console trace a
# little later, at the controller's evaluation: their medians agree this well.
TICK_MEDIAN_AGREEMENT_MS = 1.0
# velta's exit status after a run in which no stream line arrived.
EXIT_NO_STREAM_DATA = 2
# velta's exit status after a run that one stream's end stopped while the
# others still flowed.
EXIT_STREAM_ENDED_EARLY = 6

END_OF_RUN_STDOUT = [
    "<[PARSER]> All threads terminated.",
    "<[MORSE ROBOT]> Threads joined and map written to file.",
    "MorseRobot destructor...",
    "MorseParser destructor.",
    "AlphaController destructed.",
    "<[MORSE ROBOT]> Morse robot destructed.",
]


def console(message):
    """How a tagged message reads on the console once its colours are removed:
    the tag's "<" and ">" are replaced by the colour sequences."""
    return message.replace("<", "", 1).replace(">", "", 1) if message.startswith("<") else message


class FlightTest(unittest.TestCase):
    def fly(self, scenario, duration_s, sim_args=(), lockstep=False):
        """lockstep: a flight that tests what velta does rather than when flies
        on the simulation clock, as fast as both programs go; the flights of
        the period, Ctrl-C and the fault timings fly in real time."""
        flight = Flight(QUADSIM, VELTA, REPO, scenario, duration_s, sim_args,
                        keep=bool(os.environ.get("KEEP_E2E")), lockstep=lockstep)
        self.addCleanup(flight.cleanup)
        return flight

    def assert_clean_end(self, flight, velta_status=0):
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, velta_status, flight.describe())
        self.assertEqual(flight.sim_status, 0, flight.describe())
        self.assertTrue(flight.map_header_ok(), "no complete 2000 x 2000 map\n" + flight.describe())

    def assert_one_log_line_per_tick(self, flight):
        ticks = len(flight.console_tick_periods_ms())
        self.assertGreater(ticks, 0, flight.describe())
        for log in ("pose_log", "vel_log", "vel_sp_log"):
            self.assertEqual(len(flight.log_lines(log)), ticks, log)

    def test_wall(self):
        flight = self.fly("wall", WALL_FLIGHT_S, lockstep=True).fly()
        self.assert_clean_end(flight)
        out = plain(flight.stdout)
        positions = [out.find(console(line)) for line in END_OF_RUN_STDOUT]
        self.assertNotIn(-1, positions, flight.describe())
        self.assertEqual(positions, sorted(positions), "end-of-run messages out of order")
        self.assertIn(console("<[MORSE ROBOT]> Inactive parser. Control stopped."), plain(flight.stderr))
        self.assert_one_log_line_per_tick(flight)
        self.assert_record_matches_console(flight, "streams ended")

        summary = flight.summary()
        self.assertEqual(summary["collisions"], 0)
        final_clearance_m = read_columns(flight.path(TRAJECTORY_FILE), (CLEARANCE_M,))[CLEARANCE_M][-1]
        centre_to_face_m = final_clearance_m + summary["hull_radius_m"]
        self.assertGreaterEqual(centre_to_face_m, WALL_HOLD_MIN_M)
        self.assertLessEqual(centre_to_face_m, WALL_HOLD_MAX_M)

        score = map_score.score(flight.run_dir)
        self.assertGreaterEqual(score["precision"], WALL_MAP_PRECISION_MIN, score)

    def assert_record_matches_console(self, flight, exit_reason):
        """The run record holds what the console shows."""
        record = flight.run_record()
        self.assertIsNotNone(record, flight.describe())
        self.assertEqual(record["exit"], exit_reason)
        self.assertEqual(flight.line_counts(), flight.console_line_counts())
        self.assertEqual(len(flight.line_counts()), 14, "twelve range finders, pose and velocity")
        recorded, shown = flight.tick_periods_ms(), flight.console_tick_periods_ms()
        self.assertEqual(len(recorded), len(shown))
        self.assertEqual(record["ticks"]["count"], len(shown))
        self.assertAlmostEqual(statistics.median(recorded), statistics.median(shown),
                               delta=TICK_MEDIAN_AGREEMENT_MS)
        self.assertEqual(record["ticks"]["max_ms"], max(recorded))

    def test_corridor(self):
        flight = self.fly("corridor", SHORT_FLIGHT_S, lockstep=True).fly()
        self.assert_clean_end(flight)
        self.assertEqual(flight.summary()["collisions"], 0)

    def test_pillars(self):
        flight = self.fly("pillars", SHORT_FLIGHT_S, lockstep=True).fly()
        self.assert_clean_end(flight)
        self.assertEqual(flight.summary()["collisions"], 0)

    def test_streams_end_at_once(self):
        # No stream line ever arrives: the run ends cleanly, with its map, but
        # as a failed run.
        flight = self.fly("wall", 0).fly()
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, EXIT_NO_STREAM_DATA, flight.describe())
        self.assertEqual(flight.sim_status, 0, flight.describe())
        self.assertTrue(flight.map_header_ok(), "no complete 2000 x 2000 map\n" + flight.describe())
        errors = plain(flight.stderr)
        self.assertIn(console("<[MORSE ROBOT]> Inactive parser. Control stopped."), errors)
        self.assertIn(console("<[ROBOT]> No stream line arrived during the run: the run failed!"), errors)
        self.assertEqual(flight.run_record()["exit"], "no stream line")

    def fly_with_faults(self, *faults, duration_s=FAULT_FLIGHT_S):
        flight = self.fly("wall", duration_s, [arg for rule in faults for arg in ("--fault", rule)])
        flight.start()
        flight.wait(velta_timeout_s=duration_s + FAULT_EXIT_MARGIN_S)
        self.assert_clean_end(flight)
        return flight

    def assert_every_line_accounted(self, flight, streams):
        """Every line the simulator sent on these streams was decoded or
        reported bad; returns {stream: bad lines}."""
        counts = flight.line_counts()
        sent = flight.summary()["streams"]
        bad = {}
        for name in streams:
            decoded, bad[name] = counts.get(name, (0, 0))
            self.assertEqual(decoded + bad[name], sent["quad." + name]["sent"], f"{name}\n{flight.describe()}")
        return bad

    def injected(self, flight, kind):
        return sum(f["injected"] for f in flight.summary()["faults"] if f["fault"].startswith(kind + ":"))

    def test_fault_malformed_line(self):
        flight = self.fly_with_faults(f"malformed_json:stream=quad.real_pose,at={FAULT_AT_S},every=11",
                                      f"malformed_json:stream=quad.rfinder03,at={FAULT_AT_S}")
        bad = self.assert_every_line_accounted(flight, ["real_pose", "rfinder03", "velocity"])
        # Exactly the cut lines are lost, each reported once.
        self.assertEqual(bad["real_pose"] + bad["rfinder03"], self.injected(flight, "malformed_json"))
        self.assertGreater(bad["real_pose"], 1)
        self.assertEqual(bad["rfinder03"], 1)
        self.assertEqual(bad["velocity"], 0)
        errors = plain(flight.stderr)
        self.assertEqual(errors.count(console("<[PRASER]> JSON parser failed while parsing pose!")), bad["real_pose"])
        self.assertEqual(errors.count(console("<[PRASER]> JSON parser failed while parsing rfinder!")), 1)

    def test_fault_split_and_merged_lines(self):
        flight = self.fly_with_faults(f"split_message:stream=quad.rfinder01,at={FAULT_AT_S},every=7,pause_ms=40",
                                      f"merged_messages:stream=quad.velocity,at={FAULT_AT_S},every=7",
                                      f"split_message:stream=quad.real_pose,at={FAULT_AT_S},every=11",
                                      f"merged_messages:stream=quad.real_pose,at={FAULT_AT_S},every=13")
        self.assertGreater(self.injected(flight, "split_message"), 0)
        self.assertGreater(self.injected(flight, "merged_messages"), 0)
        # Reassembled and cut apart again: none lost, none bad.
        bad = self.assert_every_line_accounted(flight, ["rfinder01", "velocity", "real_pose"])
        self.assertEqual(bad, {"rfinder01": 0, "velocity": 0, "real_pose": 0})
        self.assertNotIn("JSON parser failed", plain(flight.stderr))

    def test_fault_stream_closed_early(self):
        close_at_s = FAULT_AT_S + 1
        # The simulator flies on this long after the close; velta must not.
        sim_end_s = close_at_s + 5
        start = time.monotonic()
        flight = self.fly("wall", sim_end_s, ["--fault", f"close_stream:stream=quad.rfinder04,at={close_at_s}"])
        flight.start()
        try:
            flight.proc.wait(timeout=sim_end_s + FAULT_EXIT_MARGIN_S)
        except subprocess.TimeoutExpired:
            pass  # flight.wait kills it and counts the hang
        velta_end_s = time.monotonic() - start
        flight.wait(velta_timeout_s=0)
        # One stream's end while the others still flow fails the run.
        self.assert_clean_end(flight, EXIT_STREAM_ENDED_EARLY)
        self.assertEqual(flight.run_record()["exit"], "stream ended early")
        self.assertEqual(flight.run_record()["ended_streams"], ["rfinder04"])
        self.assertLess(velta_end_s, sim_end_s, "velta ended with the simulator, not with its stream")
        errors = plain(flight.stderr)
        self.assertIn(console("<[PARSER]>: Nothing arrived from stream!"), errors)
        self.assertIn(console("<[MORSE ROBOT]> Inactive parser. Control stopped."), errors)
        self.assert_every_line_accounted(flight, ["rfinder04"])
        self.assert_one_log_line_per_tick(flight)

    def test_fault_silent_stream(self):
        flight = self.fly_with_faults(f"silent_stream:stream=quad.velocity,at={FAULT_AT_S}",
                                      f"silent_stream:stream=quad.rfinder07,at={FAULT_AT_S},for=1.5")
        # The loop flew on through the silence: no tick was held up.
        ticks = flight.tick_periods_ms()
        self.assertGreater(len(ticks), (FAULT_FLIGHT_S - FAULT_AT_S) / 0.1 / 2)
        self.assertLess(max(ticks), 1000)
        self.assert_every_line_accounted(flight, ["velocity", "rfinder07", "real_pose"])
        self.assert_one_log_line_per_tick(flight)

    def test_fault_setvel_refused(self):
        flight = self.fly_with_faults(f"setvel_fail:every=3,at={FAULT_AT_S}")
        summary = flight.summary()
        refused = summary["commands"]["failed"]
        self.assertGreater(refused, 0)
        out = plain(flight.stdout)
        # The hold that ends the run is sent again after a refusal, without
        # the loop's message: every refusal but the hold's shows.
        hold = flight.run_record()["commands"]["hold"]
        self.assertTrue(hold["acknowledged"], hold)
        self.assertEqual(out.count("Velocity not updated!"), refused - (hold["sent"] - 1))
        self.assertEqual(flight.run_record()["commands"]["refused"], out.count("Velocity not updated!"))
        # The run went on: commands after the refusals, one tick each.
        self.assertGreater(summary["commands"]["setvel"], 2 * refused)
        self.assert_one_log_line_per_tick(flight)
        self.assertEqual(summary["collisions"], 0)

    def test_ctrl_c_mid_run(self):
        flight = self.fly("wall", 60)
        flight.start()
        interrupter = threading.Thread(target=flight.interrupt_after, args=(4.0,))
        interrupter.start()
        # Control may start late on a loaded machine; the signal waits for it.
        flight.wait(velta_timeout_s=45)
        interrupter.join()
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertTrue(flight.map_header_ok(), flight.describe())
        self.assertIn(console("<[PARSER]> All threads terminated."), plain(flight.stdout))
        self.assert_record_matches_console(flight, "interrupted")


if __name__ == "__main__":
    private_network()
    unittest.main()
