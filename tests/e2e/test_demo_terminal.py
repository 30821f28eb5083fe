"""The demo driven as a user drives it: tools/demo.sh in a pseudo-terminal,
stopped by typing Ctrl-C, which the terminal sends to the whole foreground
process group.

The demo runs in a copy of the working layout (its tools, scenarios and robot
configuration linked from the source tree, a main configuration of its own),
so the repository's run/ is left alone; QUADSIM and VELTA make it fly the
programs under test without building.

Run by CTest with QUADSIM, VELTA and REPO."""

import os
import pty
import shutil
import signal
import socket
import tempfile
import threading
import time
import unittest

from flight_env import QUADSIM, REPO, VELTA
from flight import MAP_FILE, SERVICE_PORT, private_network

CTRL_C = b"\x03"
FLIGHT_S = 40
# How long the demo may take to fly up to control, and to end after Ctrl-C
# (velta writes its map, the simulator is stopped, the report is drawn).
CONTROL_PATIENCE_S = 60.0
END_PATIENCE_S = 60.0
# A second Ctrl-C ends the demo at once: what "at once" may take on a loaded
# machine (the simulator's stop included).
AT_ONCE_S = 8.0
BETWEEN_CTRL_C_S = 1.0


class Terminal:
    """The demo on the slave side of a pseudo-terminal; everything it prints
    is collected from the master side."""

    def __init__(self, root, *args):
        self.output = bytearray()
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            env = dict(os.environ, QUADSIM=QUADSIM, VELTA=VELTA)
            os.execve("/bin/bash", ["bash", os.path.join(root, "tools", "demo.sh"), *args], env)
        self.reader = threading.Thread(target=self.collect, daemon=True)
        self.reader.start()
        self.status = None

    def collect(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # EIO: every slave side is closed
                return
            if not chunk:
                return
            self.output += chunk

    def type(self, data):
        os.write(self.master, data)

    def wait(self, patience_s):
        """The demo's exit status, or None when it is still running after
        patience_s."""
        deadline = time.monotonic() + patience_s
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                self.reader.join(timeout=5)
                return self.status
            time.sleep(0.1)
        return None

    def kill(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            self.wait(10)
        os.close(self.master)

    def text(self):
        return self.output.decode(errors="replace")


class DemoTerminalTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="velta-demo-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        for name in ("tools", "sim", "config"):
            os.symlink(os.path.join(REPO, name), os.path.join(self.root, name))
        shutil.copy(os.path.join(REPO, "velta_init.ini"), self.root)
        self.run_dir = os.path.join(self.root, "run")

    def start(self):
        terminal = Terminal(self.root, "--duration", str(FLIGHT_S), "--no-view")
        self.addCleanup(terminal.kill)
        return terminal

    def wait_for_control(self, terminal):
        """Returns once velta's control loop ticks (its trace is in velta.out)."""
        velta_out = os.path.join(self.run_dir, "velta.out")
        deadline = time.monotonic() + CONTROL_PATIENCE_S
        while time.monotonic() < deadline:
            if os.path.exists(velta_out):
                with open(velta_out, errors="replace") as f:
                    if "Time diff = " in f.read():
                        return
            self.assertIsNone(terminal.wait(0.1), terminal.text())
        self.fail("velta never reached control:\n" + terminal.text())

    def assert_simulator_stopped(self):
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", SERVICE_PORT), timeout=1).close()

    def test_one_ctrl_c_stops_the_flight_with_its_map_and_report(self):
        terminal = self.start()
        self.wait_for_control(terminal)
        terminal.type(CTRL_C)
        status = terminal.wait(END_PATIENCE_S)
        text = terminal.text()
        self.assertEqual(status, 0, text)
        self.assertIn("velta exited with status 0", text)
        self.assertTrue(os.path.exists(os.path.join(self.run_dir, MAP_FILE)), text)
        self.assertTrue(os.path.exists(os.path.join(self.run_dir, "report.png")), text)
        self.assertIn("Run report:", text)
        self.assertIn("collisions:      0", text)
        self.assert_simulator_stopped()

    def test_two_ctrl_c_a_second_apart_end_it_at_once(self):
        terminal = self.start()
        self.wait_for_control(terminal)
        terminal.type(CTRL_C)
        time.sleep(BETWEEN_CTRL_C_S)
        terminal.type(CTRL_C)
        status = terminal.wait(AT_ONCE_S)
        self.assertIsNotNone(status, "the demo went on after a second Ctrl-C:\n" + terminal.text())
        self.assertEqual(status, 130, terminal.text())
        self.assert_simulator_stopped()


if __name__ == "__main__":
    private_network()
    unittest.main()
