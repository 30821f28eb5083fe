"""velta never lets go of a moving vehicle, and never reports a failed run as
a good one: the real velta against the real quadsim, stopped early by a
signal, by the end of one stream, by commands that are refused or by a
service that stops.

The simulated vehicle keeps its last command, as MORSE's does: a velta that
exits without a last set-point leaves it flying on into the wall.

Run by CTest, one test per method (see CMakeLists.txt); QUADSIM, VELTA and
REPO name the binaries and the source tree."""

import os
import re
import signal
import tempfile
import threading
import unittest

from flight_env import QUADSIM, REPO, VELTA
from flight import Flight, plain, private_network

# The wall scenario started 2 m short of the wall's face instead of 4.4 m:
# at 0.2 m/s a vehicle left on its last command reaches the face in
# (2.0 - 0.4 hull) / 0.2 = 8 s, well within the flight.
START_X_M = 2.4
FLIGHT_S = 16
# velta is stopped this long after its control loop has ticked: still in free
# flight, 0.2 m/s toward the wall, before the near band slows it.
STOP_AFTER_S = 0.5
EXIT_MARGIN_S = 20
# The near band starts 1.3 m of free distance ahead; a held vehicle stays
# further than that minus what it covers while the hold is on its way.
HELD_CLEARANCE_MIN_M = 0.9

# velta's exit statuses (the README's table).
EXIT_NO_TICK = 5
EXIT_STREAM_ENDED_EARLY = 6
EXIT_COMMANDS_UNACKNOWLEDGED = 7
EXIT_RECORDS_LOST = 8
# A log folder that fills within seconds of control: the control loop's
# logs take about 150 bytes a tick.
SMALL_LOG_DISK = "4k"
CANNOT_MOUNT = 77


def near_wall_scenario(directory):
    """A copy of the wall scenario with the start moved to START_X_M."""
    with open(os.path.join(REPO, "sim", "scenarios", "wall.ini")) as f:
        text = f.read()
    text = re.sub(r"(\[start\]\s*\nx = )0", rf"\g<1>{START_X_M}", text)
    path = os.path.join(directory, "near_wall.ini")
    with open(path, "w") as f:
        f.write(text)
    return path


class LetGoTest(unittest.TestCase):
    def setUp(self):
        self.scenario_dir = tempfile.mkdtemp(prefix="velta-letgo-")
        self.scenario = near_wall_scenario(self.scenario_dir)

    def tearDown(self):
        for name in os.listdir(self.scenario_dir):
            os.remove(os.path.join(self.scenario_dir, name))
        os.rmdir(self.scenario_dir)

    def fly(self, sim_args=(), duration_s=FLIGHT_S):
        flight = Flight(QUADSIM, VELTA, REPO, self.scenario, duration_s, sim_args,
                        keep=bool(os.environ.get("KEEP_E2E")))
        self.addCleanup(flight.cleanup)
        return flight

    def assert_vehicle_held(self, flight):
        """velta sent its hold and it was taken: no collision, the vehicle
        stopped well short of the wall, the last command zero."""
        summary = flight.summary()
        self.assertEqual(summary["collisions"], 0, flight.describe())
        self.assertGreater(summary["min_clearance_m"], HELD_CLEARANCE_MIN_M, flight.describe())
        last = summary["commands"]["last"]
        self.assertEqual(last["service"], "setvel", flight.describe())
        self.assertEqual(last["args"][:4], [0.0, 0.0, 0.0, 0.0], flight.describe())
        record = flight.run_record()
        self.assertIsNotNone(record, flight.describe())
        self.assertTrue(record["commands"]["hold"]["acknowledged"], record["commands"])
        self.assertIn("Vehicle held: zero set-point acknowledged.", plain(flight.stdout))

    def stopped_by(self, signal_number):
        flight = self.fly()
        flight.start()
        stopper = threading.Thread(target=flight.interrupt_after, args=(STOP_AFTER_S, signal_number))
        stopper.start()
        flight.wait(velta_timeout_s=FLIGHT_S + EXIT_MARGIN_S)
        stopper.join()
        self.assertFalse(flight.hung, flight.describe())
        # A stopped run keeps its documented status; its record names the signal.
        self.assertEqual(flight.velta_status, 0, flight.describe())
        record = flight.run_record()
        self.assertEqual(record["exit"], "interrupted")
        self.assertEqual(record["signal"], signal.Signals(signal_number).name)
        self.assert_vehicle_held(flight)

    def test_sigint_holds_the_vehicle(self):
        self.stopped_by(signal.SIGINT)

    def test_sigterm_holds_the_vehicle(self):
        self.stopped_by(signal.SIGTERM)

    def test_sighup_holds_the_vehicle(self):
        self.stopped_by(signal.SIGHUP)

    def test_one_stream_ended_fails_the_run_and_holds(self):
        # rfinder04 ends 3 s into quadsim's clock: velta's control has just
        # started (it starts about 2 s in), the vehicle flies at 0.2 m/s.
        flight = self.fly(["--fault", "close_stream:stream=quad.rfinder04,at=3"])
        flight.start()
        flight.wait(velta_timeout_s=FLIGHT_S + EXIT_MARGIN_S)
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, EXIT_STREAM_ENDED_EARLY, flight.describe())
        record = flight.run_record()
        self.assertEqual(record["exit"], "stream ended early")
        self.assertEqual(record["ended_streams"], ["rfinder04"])
        self.assertEqual(len(record["open_streams"]), 13, record["open_streams"])
        self.assertTrue(flight.map_header_ok(), flight.describe())
        self.assert_vehicle_held(flight)

    def test_streams_ended_by_the_simulator_are_a_good_run(self):
        # The simulator's own end: every stream ends at once, the run is good,
        # and the vehicle is still held.
        flight = self.fly(duration_s=5)
        flight.fly()
        self.assertEqual(flight.velta_status, 0, flight.describe())
        record = flight.run_record()
        self.assertEqual(record["exit"], "streams ended")
        self.assertEqual(record["open_streams"], [])
        self.assertEqual(len(record["ended_streams"]), 14)
        self.assertTrue(record["commands"]["hold"]["acknowledged"], record["commands"])
        self.assertEqual(flight.summary()["commands"]["last"]["args"][:4], [0.0, 0.0, 0.0, 0.0])

    def test_refused_commands_fail_the_run(self):
        flight = self.fly(["--fault", "setvel_fail:every=1"], duration_s=8)
        flight.fly()
        self.assertEqual(flight.velta_status, EXIT_COMMANDS_UNACKNOWLEDGED, flight.describe())
        commands = flight.run_record()["commands"]
        self.assertGreater(commands["sent"], 0)
        self.assertEqual(commands["acknowledged"], 0)
        self.assertEqual(commands["refused"], commands["sent"])
        # Opened again after ten ticks without an acknowledgement, three times.
        self.assertEqual(commands["reopened"], 3)
        self.assertEqual(flight.summary()["commands"]["failed"], commands["refused"] + commands["hold"]["sent"])

    def test_service_that_stops_fails_the_run(self):
        # The service port stops answering 4 s into quadsim's clock: every
        # set-point after that goes unanswered, connections opened again
        # included, and most of the run's set-points were not acknowledged.
        flight = self.fly(["--fault", "service_stops:at=4"], duration_s=12)
        flight.fly()
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, EXIT_COMMANDS_UNACKNOWLEDGED, flight.describe())
        commands = flight.run_record()["commands"]
        self.assertGreater(commands["unanswered"], commands["acknowledged"])
        self.assertEqual(commands["reopened"], 3)
        self.assertFalse(commands["hold"]["acknowledged"])

    def test_run_without_a_tick_fails(self):
        # The velocity stream ends as soon as velta reads it: the run stops
        # before its first control tick, with lines of the other streams read
        # meanwhile, and never commanded the vehicle.
        flight = self.fly(["--fault", "close_stream:stream=quad.velocity,at=0"], duration_s=6)
        flight.fly()
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, EXIT_NO_TICK, flight.describe())
        record = flight.run_record()
        self.assertEqual(record["ticks"]["count"], 0)
        self.assertGreater(sum(s["decoded"] for s in record["streams"]), 0)
        self.assertEqual(record["commands"]["sent"], 0)
        self.assertIsNone(record["commands"]["hold"], "a run that sent no set-point sends no hold")
        self.assertEqual(flight.summary()["commands"]["setvel"], 0)

    def test_missing_log_folder_fails_the_run(self):
        # Every log entry and the run record are lost: the run says so.
        flight = self.fly(duration_s=4)
        os.rmdir(flight.path("log"))
        flight.fly()
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, EXIT_RECORDS_LOST, flight.describe())
        self.assertTrue(flight.map_header_ok(), flight.describe())
        self.assertIn("Cannot write the run record!", plain(flight.stderr))
        self.assertFalse(os.path.exists(flight.path("log")), "velta must not make the log folder")

    def test_full_log_folder_fails_the_run(self):
        # log/ is a 4 KiB disk of velta's own (a mount namespace of its own):
        # it fills within seconds of control, later entries and the run
        # record are lost, and the run says so.
        wrapper = os.path.join(self.scenario_dir, "velta_on_a_small_disk")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec unshare -m sh -c 'mount -t tmpfs -o size={SMALL_LOG_DISK} tmpfs log "
                    f"|| exit {CANNOT_MOUNT}; exec \"$0\"' '{os.path.abspath(VELTA)}'\n")
        os.chmod(wrapper, 0o755)
        flight = Flight(QUADSIM, wrapper, REPO, self.scenario, 8, keep=bool(os.environ.get("KEEP_E2E")))
        self.addCleanup(flight.cleanup)
        flight.fly()
        if flight.velta_status == CANNOT_MOUNT:
            self.skipTest("cannot mount a small disk in a mount namespace here (needs root or CAP_SYS_ADMIN)")
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, EXIT_RECORDS_LOST, flight.describe())
        errors = plain(flight.stderr)
        self.assertIn("Later failures of this file are not reported.", errors)
        self.assertIn("Cannot write the run record!", errors)
        self.assertTrue(flight.map_header_ok(), flight.describe())


if __name__ == "__main__":
    private_network()
    unittest.main()
