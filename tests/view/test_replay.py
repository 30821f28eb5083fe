"""quadsim --replay: a finished flight's files, served again as the live view
serves a flight. Run by CTest; QUADSIM, VELTA and REPO as for the flights."""

import json
import os
import re
import subprocess
import sys
import unittest
import urllib.request

REPO = os.environ.get("REPO", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(REPO, "tools"))
from flight import Flight, private_network  # noqa: E402

QUADSIM = os.environ.get("QUADSIM")
VELTA = os.environ.get("VELTA")
FLIGHT_S = 4
FRAME_RATE_HZ = 25
VIEW_RE = re.compile(r"replay of .* on (http://[0-9.]+:\d+/)")
READ_TIMEOUT_S = 10


def events(url):
    """(name, data) of every event of a stream that ends."""
    out, name = [], "message"
    with urllib.request.urlopen(url + "events", timeout=READ_TIMEOUT_S) as stream:
        for raw in stream:
            line = raw.decode().rstrip("\r\n")
            if line.startswith("event: "):
                name = line[len("event: "):]
            elif line.startswith("data: "):
                out.append((name, json.loads(line[len("data: "):])))
                if name == "end":
                    break
                name = "message"
    return out


class ReplayTest(unittest.TestCase):
    def test_a_finished_flight_is_served_from_its_files(self):
        flight = Flight(QUADSIM, VELTA, REPO, "wall", FLIGHT_S)
        flight.sim_args = ["--readings", flight.path("readings.csv"), "--commands", flight.path("commands.csv")]
        try:
            flight.fly()
            self.assertEqual(flight.sim_status, 0, flight.describe())
            replay = subprocess.Popen([QUADSIM, "--view", "0", "--replay", flight.run_dir], stderr=subprocess.PIPE,
                                      text=True)
            try:
                match = VIEW_RE.search(replay.stderr.readline())
                self.assertIsNotNone(match, "the replay printed no address")
                got = events(match.group(1))
                with urllib.request.urlopen(match.group(1), timeout=READ_TIMEOUT_S) as page:
                    self.assertIn(b'<script src="view.js">', page.read())
            finally:
                replay.terminate()
                self.assertEqual(replay.wait(timeout=10), 0)
        finally:
            flight.cleanup()
        self.assertEqual(got[0][0], "scene")
        self.assertTrue(got[0][1]["replay"])
        self.assertEqual(len(got[0][1]["obstacles"]), 1)
        self.assertEqual(got[-1][0], "end")
        frames = [data for name, data in got if name == "message"]
        self.assertEqual(len(frames), FLIGHT_S * FRAME_RATE_HZ + 1, "one frame per period, both ends")
        self.assertEqual([f["t"] for f in frames], sorted(f["t"] for f in frames))
        last = frames[-1]
        self.assertGreater(last["commands"], 0, "the commands were recorded")
        self.assertEqual(last["beams"][0][1], "far", "the wall ahead, seen in the recorded readings")
        self.assertGreater(last["pos"][0], frames[0]["pos"][0], "the vehicle flew towards the wall")
        self.assertIsNone(last["sent"])


if __name__ == "__main__":
    private_network()
    unittest.main()
