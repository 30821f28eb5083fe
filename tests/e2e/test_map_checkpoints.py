"""Map checkpoints in real flights: a velta killed mid-flight leaves the map
of its last checkpoint, whole; a checkpoint that cannot be written is said
once, the flight goes on, and the exit status tells. And the map server: a
port already taken is said, and the flight goes on without it.

Run by CTest, one test per method; QUADSIM, VELTA and REPO as for the other
flight scripts."""

import os
import signal
import socket
import time
import unittest

from flight_env import QUADSIM, REPO, VELTA
from flight import MAP_FILE, Flight, plain, private_network, wait_for  # noqa: E402 (flight_env puts tools/ on the path)
from pgm import read_pgm  # noqa: E402

CHECKPOINT_S = 1
CHECKPOINTS = f"[slam]\ncheckpoint_s = {CHECKPOINT_S}\n"
MAP_SIDE_PX = 2000
UNKNOWN_GREY = 128
# Long enough for several checkpoints before the kill; quadsim ends the
# flight by itself after it.
KILLED_FLIGHT_S = 15
CHECKPOINTS_BEFORE_KILL = 4
FAILING_FLIGHT_S = 8
# How long velta may take to start flying, under the sanitizers too.
START_PATIENCE_S = 60
EXIT_CHECKPOINT_NOT_WRITTEN = 9
NOT_WRITTEN = "Map checkpoint not written"


class CheckpointTest(unittest.TestCase):
    def setUp(self):
        private_network()

    def test_killed_velta_leaves_its_last_checkpoint_whole(self):
        flight = Flight(QUADSIM, VELTA, REPO, "wall", KILLED_FLIGHT_S, main_config=CHECKPOINTS)
        self.addCleanup(flight.cleanup)
        flight.start()
        map_path = flight.path(MAP_FILE)
        self.assertTrue(wait_for(lambda: os.path.exists(map_path), START_PATIENCE_S), "no checkpoint came")
        # Killed at some point of the checkpoint cycle after a few of them,
        # whether a write is on its way or not.
        time.sleep(CHECKPOINTS_BEFORE_KILL * CHECKPOINT_S + 0.37)
        self.assertIsNone(flight.proc.poll(), "velta ended before it was killed")
        written_before_kill = os.stat(map_path).st_mtime
        flight.proc.send_signal(signal.SIGKILL)
        killed_at = time.time()
        flight.wait()
        self.assertEqual(flight.velta_status, -signal.SIGKILL)

        grey = read_pgm(map_path)  # a torn file fails here: too few values
        self.assertEqual(grey.shape, (MAP_SIDE_PX, MAP_SIDE_PX))
        with open(map_path) as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[:2], ["P2", f"{MAP_SIDE_PX} {MAP_SIDE_PX} 255"])
        self.assertEqual(len(lines), 2 + MAP_SIDE_PX + 1, "a header, a line per row, the final line break")
        self.assertEqual(lines[-1], "")
        # The map of a flight: cleared space and the trail, not an empty map.
        self.assertGreater((grey > UNKNOWN_GREY).sum(), 10000)
        self.assertGreater((grey == 0).sum(), 0)
        # The last checkpoint: at most an interval (and its write) old.
        self.assertGreaterEqual(os.stat(map_path).st_mtime, written_before_kill)
        self.assertLess(killed_at - os.stat(map_path).st_mtime, 2 * CHECKPOINT_S + 1)

    def test_checkpoint_that_cannot_be_written_is_said_once_and_the_flight_goes_on(self):
        flight = Flight(QUADSIM, VELTA, REPO, "wall", FAILING_FLIGHT_S, main_config=CHECKPOINTS)
        self.addCleanup(flight.cleanup)
        # The temporary file's place is taken: no checkpoint can be written
        # until the directory goes.
        blocker = flight.path(MAP_FILE + ".tmp")
        os.makedirs(blocker)
        flight.start()
        said = wait_for(lambda: NOT_WRITTEN in flight.read("velta.err"), START_PATIENCE_S)
        time.sleep(2 * CHECKPOINT_S)  # more checkpoints fail meanwhile
        os.rmdir(blocker)
        flight.wait()
        self.assertTrue(said, flight.describe())
        self.assertEqual(flight.stderr.count(NOT_WRITTEN), 1, flight.describe())
        self.assertEqual(flight.velta_status, EXIT_CHECKPOINT_NOT_WRITTEN, flight.describe())
        self.assertEqual(read_pgm(flight.path(MAP_FILE)).shape, (MAP_SIDE_PX, MAP_SIDE_PX))
        self.assertIn("Threads joined and map written to file.", flight.stdout)


class MapServerFlightTest(unittest.TestCase):
    def setUp(self):
        private_network()

    def test_map_port_taken_is_said_and_the_flight_goes_on(self):
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        flight = Flight(QUADSIM, VELTA, REPO, "wall", FAILING_FLIGHT_S, main_config=f"[view]\nport = {port}\n")
        self.addCleanup(flight.cleanup)
        flight.fly()
        self.assertEqual(flight.velta_status, 0, flight.describe())
        said = plain(flight.stderr)
        self.assertIn(f"[VIEW] Map not served: cannot listen on 127.0.0.1:{port}", said)
        self.assertIn("The flight goes on without it.", said)
        self.assertEqual(read_pgm(flight.path(MAP_FILE)).shape, (MAP_SIDE_PX, MAP_SIDE_PX))


if __name__ == "__main__":
    unittest.main()
