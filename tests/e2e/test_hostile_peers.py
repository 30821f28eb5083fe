"""Flights of the real velta against the real quadsim under a careless or
hostile environment: a console that goes away, a closed terminal, a stale
temporary map, idle connections that take the simulator's places.

Run by CTest, one test per method (see CMakeLists.txt); QUADSIM, VELTA and
REPO name the binaries and the source tree."""

import os
import signal
import socket
import threading
import time
import unittest

from flight_env import QUADSIM, REPO, VELTA
from flight import SERVICE_PORT, Flight, connect_when_listening, plain, private_network  # noqa: E402 (flight_env puts tools/ on the path)

FLIGHT_S = 5
# quadsim's clock starts with the idle clients, before velta: time for
# velta's start even on a loaded machine.
IDLE_FLIGHT_S = 10
# velta ends within a tick of its streams' end, then writes the map and joins
# its readers: a second in the release build, a few under the sanitizers.
EXIT_MARGIN_S = 15
# Bytes of velta's standard output read before its reader goes away, as
# `velta | head -c 2000` does: the banner and the assembly, before control.
HEAD_BYTES = 2000
# quadsim's places on its service port and on each stream port.
SERVICE_PLACES = 2048
STREAM_PLACES = 32
# Idle connections opened on the service port as velta starts: far more
# than the port's listen queue was.
SERVICE_FLOOD = 1000
# When the flood comes after velta starts: its start-up check is in, its
# command connection comes next.
FLOOD_AFTER_VELTA_S = 0.3


def idle_connections(port, count):
    """count connections to 127.0.0.1:port that never send a byte, opened
    without waiting for each to be accepted (most wait in the listener's
    queue, or for its room)."""
    connections = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        connections.append(s)
    return connections


def stream_port_of(name, patience_s=10.0):
    """The port of stream name, asked of the simulator's service port."""
    with connect_when_listening(SERVICE_PORT, patience_s) as s:
        s.sendall(f"p simulation get_stream_port [\"{name}\"]\n".encode())
        reply = s.makefile().readline()
    return int(reply.split()[2])


def read_then_leave(fd, count):
    """Reads count bytes from fd (or to its end), then closes it: a reader
    of velta's output that goes away mid-run."""
    got = 0
    while got < count:
        chunk = os.read(fd, count - got)
        if not chunk:
            break
        got += len(chunk)
    os.close(fd)


class HostilePeerTest(unittest.TestCase):
    def fly(self, duration_s=FLIGHT_S, sim_args=()):
        flight = Flight(QUADSIM, VELTA, REPO, "wall", duration_s, sim_args, keep=bool(os.environ.get("KEEP_E2E")))
        self.addCleanup(flight.cleanup)
        return flight

    def assert_run_completed(self, flight):
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertTrue(flight.map_header_ok(), "no complete 2000 x 2000 map\n" + flight.describe())
        self.assertFalse(os.path.exists(flight.path("slam_map_test.tmp")))

    def test_console_that_goes_away(self):
        """Standard output read for 2000 bytes and then closed, standard error
        closed from the start: every later console write fails, and none may
        end the run (SIGPIPE killed it before its map was written)."""
        flight = self.fly()
        out_read, out_write = os.pipe()
        err_read, err_write = os.pipe()
        os.close(err_read)
        reader = threading.Thread(target=read_then_leave, args=(out_read, HEAD_BYTES))
        reader.start()
        flight.start(velta_stdout=out_write, velta_stderr=err_write)
        os.close(out_write)
        os.close(err_write)
        flight.wait(velta_timeout_s=FLIGHT_S + EXIT_MARGIN_S)
        reader.join()
        self.assert_run_completed(flight)
        self.assertGreater(flight.summary()["commands"]["setvel"], 0, flight.describe())

    def test_closed_terminal_ends_the_run_with_its_map(self):
        """SIGHUP mid-run ends it as Ctrl-C does; a temporary map left by an
        earlier run that was killed while writing is removed at start."""
        flight = self.fly(duration_s=60)
        with open(flight.path("slam_map_test.tmp"), "w") as stale:
            stale.write("P2\n2000 2000 255\n0 0 0")
        flight.start()
        flight.interrupt_after(4.0, signal.SIGHUP)
        flight.wait(velta_timeout_s=EXIT_MARGIN_S)
        self.assert_run_completed(flight)
        out = plain(flight.stdout)
        self.assertIn("[MORSE ROBOT] Stale temporary map removed.", out)
        self.assertIn("[PARSER] All threads terminated.", out)

    def fly_beside_idle(self, open_idle, after_velta_s=None):
        """A flight with the idle connections open_idle() opens: before velta
        starts (and taken by quadsim), or after_velta_s after it started."""
        flight = self.fly(duration_s=IDLE_FLIGHT_S)
        flight.start_sim()
        connect_when_listening(SERVICE_PORT).close()
        if after_velta_s is None:
            idle = open_idle()
            time.sleep(1.0)
            flight.start_velta()
        else:
            flight.start_velta()
            time.sleep(after_velta_s)
            idle = open_idle()
        flight.wait(velta_timeout_s=IDLE_FLIGHT_S + EXIT_MARGIN_S)
        for connection in idle:
            connection.close()
        self.assert_run_completed(flight)
        return flight

    def assert_flew_under_command(self, flight):
        """The vehicle moved on velta's set-points, and velta's commands were
        answered, not sent into a closed connection."""
        summary = flight.summary()
        self.assertGreater(summary["commands"]["setvel"], 10, flight.describe())
        self.assertGreater(summary["distance_m"], 0.1, flight.describe())
        console = plain(flight.stdout + flight.stderr)
        self.assertNotIn("Socket: Nothing arrived", console, flight.describe())
        self.assertNotIn("Velocity not updated", console, flight.describe())

    def test_idle_service_clients_leave_a_place(self):
        """Every place of the service port taken by connections that never
        send a byte, before velta starts: velta still gets its connections,
        reads the streams and commands the vehicle (it got none, flew zero
        ticks and exited 0)."""
        flight = self.fly_beside_idle(lambda: idle_connections(SERVICE_PORT, SERVICE_PLACES + 100))
        self.assert_flew_under_command(flight)
        self.assertGreater(sum(decoded for decoded, _ in flight.line_counts().values()), 0, flight.describe())

    def test_idle_service_flood_as_velta_starts(self):
        """A thousand idle connections pending on the service port as velta
        starts do not push out velta's command connection (silent until
        control starts): the vehicle flies under command. They used to: its
        set-points went into nothing and it never moved."""
        flight = self.fly_beside_idle(lambda: idle_connections(SERVICE_PORT, SERVICE_FLOOD),
                                      after_velta_s=FLOOD_AFTER_VELTA_S)
        self.assert_flew_under_command(flight)
        out = flight.read("quadsim.out")
        self.assertLessEqual(out.count("service place"), 1, "the eviction is said once\n" + out[-2000:])

    def test_idle_clients_fill_a_stream_port_before_velta(self):
        """Every place of the pose stream taken by clients that never read
        before velta connects: velta's reader still gets in and the run
        flies. It used to be closed at once, and velta took the end of file
        for the end of the run (0 ticks, exit 0)."""
        def fill_pose_stream():
            port = stream_port_of("quad.real_pose")
            return [socket.create_connection(("127.0.0.1", port)) for _ in range(STREAM_PLACES)]
        flight = self.fly_beside_idle(fill_pose_stream)
        self.assert_flew_under_command(flight)
        self.assertGreater(flight.line_counts().get("real_pose", (0, 0))[0], 0, flight.describe())

    def test_silent_start_up_check_connection_is_kept_without_a_warning(self):
        """velta's start-up check connection says nothing for the whole run
        and is kept without a word (it used to be closed after 10 s with a
        warning on every flight)."""
        flight = self.fly(duration_s=14)
        flight.fly()
        self.assert_run_completed(flight)
        self.assertNotIn("sent nothing", flight.read("quadsim.out"))


if __name__ == "__main__":
    private_network()
    unittest.main()
