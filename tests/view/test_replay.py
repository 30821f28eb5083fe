"""quadsim --replay: a finished flight's files, served again as the live view
serves a flight. Run by CTest; QUADSIM, VELTA and REPO as for the flights."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request

from view_env import QUADSIM, REPO, VELTA
from flight import COMMANDS_FILE, READINGS_FILE, TRAJECTORY_FILE, VIEW_ADDRESS_RE, Flight, private_network  # noqa: E402 (view_env puts tools/ on the path)
import run_columns as columns  # noqa: E402
from view_probes import rss_kb  # noqa: E402

FLIGHT_S = 4
FRAME_RATE_HZ = 25
READ_TIMEOUT_S = 10
# A replay refused for its input exits at once, with this status.
EXIT_BAD_INPUT = 2
# The memory a replay being refused may take: a bad time used to make it
# grow by 600 MB a second until it aborted. Watched rather than set as a
# limit, which the sanitizers' reserved address space would break.
REFUSED_REPLAY_KB = 1 << 20
WATCH_S = 0.05
# Every row of a made-up file: its time, and these values (0 elsewhere).
TRAJECTORY_VALUES = {columns.X_M: -2, columns.Y_M: -1, columns.Z_M: 1, columns.VX_MPS: 0.2, columns.CLEARANCE_M: 4}
READING_VALUES = {columns.SENSOR: 1, columns.RANGE_M: 4.4}
COMMAND_VALUES = {columns.VX_MPS: 0.2}


def run_file(names, values, times):
    """A run file's text: its header, and a row per time of values."""
    rows = [",".join(str(t_s if name == columns.T_S else values.get(name, 0)) for name in names) for t_s in times]
    return "".join(line + "\n" for line in [columns.header(names)] + rows)


def refused_replay(folder):
    """(exit status, standard error) of quadsim --replay folder; status None
    when it neither ended within READ_TIMEOUT_S nor kept within
    REFUSED_REPLAY_KB (it is killed then)."""
    with tempfile.TemporaryFile(mode="w+") as err:
        replay = subprocess.Popen([QUADSIM, "--view", "0", "--replay", folder], stdout=subprocess.DEVNULL, stderr=err,
                                  text=True)
        deadline = time.monotonic() + READ_TIMEOUT_S
        while replay.poll() is None and time.monotonic() < deadline and rss_kb(replay.pid) < REFUSED_REPLAY_KB:
            time.sleep(WATCH_S)
        status = replay.poll()
        if status is None:
            replay.kill()
            replay.wait()
        err.seek(0)
        return status, err.read()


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
        flight.sim_args = ["--readings", flight.path(READINGS_FILE), "--commands", flight.path(COMMANDS_FILE)]
        try:
            flight.fly()
            self.assertEqual(flight.sim_status, 0, flight.describe())
            replay = subprocess.Popen([QUADSIM, "--view", "0", "--replay", flight.run_dir], stderr=subprocess.PIPE,
                                      text=True)
            try:
                match = VIEW_ADDRESS_RE.search(replay.stderr.readline())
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

    def test_a_run_whose_times_are_not_finite_or_not_in_order_is_refused_by_file_and_row(self):
        """The frames go from the first recorded time to the last: a last time
        of NaN, infinity or 1e7 s made the replay grow without end."""
        cases = [
            ("trajectory.csv", ["0.005", "0.010", "nan"], "trajectory.csv:4: time nan is not a finite number"),
            ("trajectory.csv", ["0.005", "0.010", "inf"], "trajectory.csv:4: time inf is not a finite number"),
            ("trajectory.csv", ["0.005", "0.010", "1e7"], "trajectory.csv:4: time 1e+07 s is outside 0 .. 3600 s"),
            ("trajectory.csv", ["0.005", "0.010", "0.010"], "trajectory.csv:4: time 0.01 s does not come after"),
            ("trajectory.csv", ["0.005", "0.010", "0.002"], "trajectory.csv:4: time 0.002 s does not come after"),
            ("readings.csv", ["0.05", "0.05", "0.01"], "readings.csv:4: time 0.01 s does not come after"),
            ("commands.csv", ["0.05", "-inf"], "commands.csv:3: time -inf is not a finite number"),
        ]
        for name, times, message in cases:
            with self.subTest(file=name, times=times):
                folder = tempfile.mkdtemp(prefix="quadsim-replay-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                with open(os.path.join(folder, "summary.json"), "w") as f:
                    json.dump({"scenario_file": os.path.join(REPO, "sim", "scenarios", "wall.ini")}, f)
                rows = times if name == TRAJECTORY_FILE else ["0.005", "0.010", "0.015"]
                with open(os.path.join(folder, TRAJECTORY_FILE), "w") as f:
                    f.write(run_file(columns.TRAJECTORY, TRAJECTORY_VALUES, rows))
                if name == READINGS_FILE:
                    with open(os.path.join(folder, name), "w") as f:
                        f.write(run_file(columns.READINGS, READING_VALUES, times))
                if name == COMMANDS_FILE:
                    with open(os.path.join(folder, name), "w") as f:
                        f.write(run_file(columns.COMMANDS, COMMAND_VALUES, times))
                status, err = refused_replay(folder)
                self.assertIsNotNone(status, "the replay neither refused the run nor kept its memory")
                self.assertEqual(status, EXIT_BAD_INPUT, err)
                self.assertIn(os.path.join(folder, message), err)


if __name__ == "__main__":
    private_network()
    unittest.main()
