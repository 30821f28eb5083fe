"""Flights in lockstep (quadsim --speed max, velta with [clock] source =
simulator): one world flown twice, the second time on a machine kept busy,
gives the same flight byte for byte; a simulator that stops answering the
clock fails the run, with its map.

Run by CTest, one test per method (see CMakeLists.txt); QUADSIM, VELTA and
REPO name the binaries and the source tree."""

import json
import os
import subprocess
import sys
import unittest

from flight_env import QUADSIM, REPO, VELTA
from flight import Flight, plain, private_network

# A world with obstacles on both sides of the path, so the law turns and the
# PID holds: every part of a tick matters to the trajectory.
WORLD = "pillars"
FLIGHT_S = 20
SEED = 7
# What quadsim writes that two runs of one flight must agree on, byte for
# byte; and the summary's fields that tell the wall clock.
FLIGHT_FILES = ("trajectory.csv", "commands.csv", "readings.csv")
WALL_CLOCK_FIELDS = ("wall_s", "sim_s_per_wall_s")
# The load: one busy process per processor, beside both programs.
LOAD_PER_CPU = 1
BUSY_LOOP = "while True: pass"
# The service stops answering at this simulated time: velta's next sleep is
# never answered.
SERVICE_STOPS_AT_S = 2
CLOCK_FLIGHT_S = 4
# velta's bound on a sleep's answer (its length and 10 s), its hold and the
# stream ends after it, and quadsim's own end (10 s before it stops waiting
# for velta, then the rest of the flight in real time).
CLOCK_EXIT_BOUND_S = 40
EXIT_CLOCK_LOST = 10


def summary_without_wall_clock(flight):
    summary = flight.summary()
    for field in WALL_CLOCK_FIELDS:
        del summary["clock"][field]
    return summary


class LockstepTest(unittest.TestCase):
    def fly(self, sim_args=(), duration_s=FLIGHT_S):
        flight = Flight(QUADSIM, VELTA, REPO, WORLD, duration_s, ["--seed", str(SEED), *sim_args],
                        keep=bool(os.environ.get("KEEP_E2E")), lockstep=True)
        self.addCleanup(flight.cleanup)
        flight.sim_args += ["--readings", flight.path("readings.csv"), "--commands", flight.path("commands.csv")]
        return flight

    def busy_machine(self):
        load = [subprocess.Popen([sys.executable, "-c", BUSY_LOOP])
                for _ in range(LOAD_PER_CPU * (os.cpu_count() or 1))]

        def stop():
            for proc in load:
                proc.kill()
                proc.wait()
        self.addCleanup(stop)
        return stop

    def test_two_flights_of_one_world_are_the_same_on_an_idle_and_a_busy_machine(self):
        idle = self.fly().fly()
        stop_load = self.busy_machine()
        busy = self.fly().fly()
        stop_load()
        for flight in (idle, busy):
            self.assertFalse(flight.hung, flight.describe())
            self.assertEqual(flight.velta_status, 0, flight.describe())
            self.assertEqual(flight.sim_status, 0, flight.describe())
            self.assertEqual(flight.summary()["clock"]["mode"], "lockstep")
            self.assertEqual(flight.summary()["clock"]["free_s"], 0.0, "no part ran free")
            self.assertNotIn("has not delivered its lines", plain(flight.stderr), "no tick went without its readings")
        for name in FLIGHT_FILES:
            with open(idle.path(name), "rb") as a, open(busy.path(name), "rb") as b:
                self.assertTrue(a.read() == b.read(), f"{name} differs: {idle.run_dir} {busy.run_dir}")
        self.assertEqual(json.dumps(summary_without_wall_clock(idle), indent=1),
                         json.dumps(summary_without_wall_clock(busy), indent=1))
        self.assertGreater(idle.summary()["commands"]["setvel"], FLIGHT_S * 9, "a tick every 0.1 s")

    def test_simulator_that_stops_answering_the_clock_fails_the_run_with_its_map(self):
        flight = self.fly(["--fault", f"service_stops:at={SERVICE_STOPS_AT_S}"], CLOCK_FLIGHT_S)
        flight.start()
        flight.wait(velta_timeout_s=CLOCK_EXIT_BOUND_S)
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, EXIT_CLOCK_LOST, flight.describe())
        self.assertEqual(flight.sim_status, 0, flight.describe())
        self.assertTrue(flight.map_header_ok(), flight.describe())
        self.assertRegex(plain(flight.stderr), r"The simulator did not answer 'time sleep' \(no reply within \d+ ms\): "
                                               r"control stopped, the run failed!")
        self.assertEqual(flight.run_record()["exit"], "clock lost")
        clock = flight.summary()["clock"]
        self.assertEqual(clock["sleeps"]["stopped_asking"], 1, "quadsim stopped waiting for velta")
        self.assertGreater(clock["free_s"], 0.0)


if __name__ == "__main__":
    private_network()
    unittest.main()
