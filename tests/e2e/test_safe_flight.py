"""Safe-flight flights: the real velta against the real quadsim when range
finders fall silent, when the robot configuration cannot be used, when the map
cannot be written, in pockets between two walls and with a reading shorter
than the hull.

One CTest test per method (see CMakeLists.txt)."""

import os
import math
import re
import shutil
import tempfile
import unittest

from flight_env import QUADSIM, REPO, VELTA
from flight import LOCKSTEP_MAIN_CONFIG, TRAJECTORY_FILE, Flight, plain, private_network  # noqa: E402 (flight_env puts tools/ on the path)
from run_columns import CLEARANCE_M, T_S, X_M, Y_M, read_columns  # noqa: E402

# velta flies from about 1.6 s of simulator time on; faults strike at FAULT_AT_S.
FAULT_AT_S = 2.5
# A sensor is stale 0.5 s after its last reading; the vehicle then needs its
# 0.3 s lag and the deceleration from 0.2 m/s to stand still.
STOPPED_AFTER_S = 1.5
# Standing still: at most this far, metres, over the rest of the silence.
HOLD_DRIFT_M = 0.02
# Flying on: at least this far, metres, once the readings are back.
FLY_ON_M = 0.3
SILENCE_S = 3.0
SILENT_FLIGHT_S = 12
HELD_FLIGHT_S = 4
EXIT_MARGIN_S = 15
# Exit statuses of velta (README).
EXIT_NO_USABLE_SENSORS = 3
EXIT_MAP_NOT_WRITTEN = 4
POCKET_FLIGHT_S = 40
HULL_FLIGHT_S = 8
PID_LIMIT_MPS = 0.2
# The PID holds 0.7 m of free distance ahead; the wall scenario gets there in
# about 25 s.
WALL_FLIGHT_S = 30
WALL_HOLD_MIN_M = 0.6
WALL_HOLD_MAX_M = 0.8

# Range finders evenly around the vehicle, more than a discovery reply of
# 512 bytes could list.
RING_OF_30 = 30


def ring_robot_config(count):
    """A robot configuration of count range finders at the centre, evenly
    spaced, the first straight ahead."""
    sections = [f"[sensor_config_info]\nnumber_of_sensors = {count}\n"]
    for i in range(1, count + 1):
        yaw = -2 * math.pi * (i - 1) / count
        sections.append(f"[rfinder{i:02d}]\nid = {i}\ntype = 1\nstd_dev = 0.01\nnum_of_saved_measurements = 1\n"
                        f"mount_x = 0.0\nmount_y = 0.0\nmount_z = 0.0\nmount_yaw = {yaw:.6f}\n"
                        f"mount_pitch = 0.0\nmount_roll = 0.0\n")
    return "\n".join(sections)


STALE_RE = re.compile(r"Range finder (\d+) is stale")
FRESH_RE = re.compile(r"Range finder (\d+) is fresh again\.")


def trajectory(flight):
    """[(t_s, x_m, y_m, clearance_m)] of every physics step."""
    names = (T_S, X_M, Y_M, CLEARANCE_M)
    columns = read_columns(flight.path(TRAJECTORY_FILE), names)
    return list(zip(*(columns[name] for name in names)))


def position_at(rows, t_s):
    row = min(rows, key=lambda r: abs(r[0] - t_s))
    return row[1], row[2]


def travelled(rows, t0_s, t1_s):
    (x0, y0), (x1, y1) = position_at(rows, t0_s), position_at(rows, t1_s)
    return ((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5


def write_file(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def robot_config(count, first_id=1, mount_x_of_first=0.0):
    """count range finders at the centre, sensor k + 1 along sector k."""
    text = f"[sensor_config_info]\nnumber_of_sensors = {count}\n"
    for k in range(count):
        mount_x = mount_x_of_first if k == 0 else 0.0
        text += (f"[rfinder{(k + 1) // 10}{(k + 1) % 10}]\nid = {first_id + k}\ntype = 1\nstd_dev = 0.01\n"
                 f"mount_x = {mount_x}\nmount_yaw = {-k * 0.5235987755982988}\n")
    return text


def scenario(name, obstacles, robot=None):
    """A scenario with the start at (0, -1) heading +x and the given
    [obstacle.NAME] sections."""
    text = f"[scenario]\nname = {name}\nduration = 60\nseed = 1\n"
    if robot:
        text += f"robot_config = {robot}\n"
    return text + "[start]\nx = 0\ny = -1\n" + obstacles


def walls(faces):
    """One 0.2 m thick wall across the path per (face x, side): side +1 faces
    the vehicle from ahead, -1 from behind."""
    text = ""
    for n, (face_x, side) in enumerate(faces):
        centre_x = face_x + side * 0.1
        text += f"[obstacle.wall{n}]\ntype = wall\nx1 = {centre_x}\ny1 = -4\nx2 = {centre_x}\ny2 = 2\nthickness = 0.2\n"
    return text


class SafeFlightTest(unittest.TestCase):
    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="velta-safe-")

    def fly(self, scenario, duration_s, sim_args=(), velta_robot=None, run_setup=None, controller=None,
            lockstep=True):
        """lockstep: on the simulation clock, as fast as both programs go; the
        flights whose sensors fall silent for a while fly in real time."""
        flight = Flight(QUADSIM, VELTA, REPO, scenario, duration_s, sim_args,
                        keep=bool(os.environ.get("KEEP_E2E")), lockstep=lockstep)
        self.addCleanup(flight.cleanup)
        if velta_robot is not None or controller is not None:
            robot = velta_robot or os.path.join(REPO, "config", "robot_init.ini")
            control = f"[control]\ncontroller = {controller}\n" if controller else ""
            clock = LOCKSTEP_MAIN_CONFIG if lockstep else ""
            write_file(flight.root, "velta_init.ini", f"[robot_config]\npath = {robot}\n{control}{clock}")
        if run_setup:
            run_setup(flight)
        flight.start()
        flight.wait(velta_timeout_s=duration_s + EXIT_MARGIN_S)
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.sim_status, 0, flight.describe())
        return flight

    def assert_reported_once(self, flight, stale, fresh):
        self.assertEqual(sorted(int(i) for i in STALE_RE.findall(plain(flight.stderr))), sorted(stale),
                         flight.describe())
        self.assertEqual(sorted(int(i) for i in FRESH_RE.findall(plain(flight.stdout))), sorted(fresh))

    def test_forward_sensors_silent_for_good(self):
        faults = [f"rfinder_stop:sensor={i},at={FAULT_AT_S}" for i in (1, 2, 12)]
        flight = self.fly("wall", SILENT_FLIGHT_S, [a for f in faults for a in ("--fault", f)], lockstep=False)
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertEqual(flight.summary()["collisions"], 0)
        rows = trajectory(flight)
        self.assertLess(travelled(rows, FAULT_AT_S + STOPPED_AFTER_S, SILENT_FLIGHT_S), HOLD_DRIFT_M)
        self.assert_reported_once(flight, [1, 2, 12], [])

    def fly_silence(self, faults):
        flight = self.fly("wall", SILENT_FLIGHT_S, [a for f in faults for a in ("--fault", f)], lockstep=False)
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertEqual(flight.summary()["collisions"], 0)
        rows = trajectory(flight)
        back_s = FAULT_AT_S + SILENCE_S
        self.assertLess(travelled(rows, FAULT_AT_S + STOPPED_AFTER_S, back_s), HOLD_DRIFT_M)
        self.assertGreater(travelled(rows, back_s, SILENT_FLIGHT_S), FLY_ON_M)
        return flight

    def test_forward_streams_silent_then_back(self):
        flight = self.fly_silence([f"silent_stream:stream=quad.rfinder{i:02d},at={FAULT_AT_S},for={SILENCE_S}"
                                   for i in (1, 2, 12)])
        self.assert_reported_once(flight, [1, 2, 12], [1, 2, 12])

    def test_sensor_1_alone_silent_then_back(self):
        flight = self.fly_silence([f"rfinder_stop:sensor=1,at={FAULT_AT_S},for={SILENCE_S}"])
        self.assert_reported_once(flight, [1], [1])

    def test_unusable_robot_configuration_never_flies(self):
        os.makedirs(os.path.join(self.files, "a_directory"))
        cases = {
            "missing": os.path.join(self.files, "missing.ini"),
            "empty": write_file(self.files, "empty.ini", ""),
            "directory": os.path.join(self.files, "a_directory"),
            "11 sensors": write_file(self.files, "eleven.ini", robot_config(11)),
            "13 sensors": write_file(self.files, "thirteen.ini", robot_config(13)),
            "wrong id": write_file(self.files, "wrong_id.ini", robot_config(12, first_id=2)),
        }
        for name, path in cases.items():
            with self.subTest(name):
                flight = self.fly("wall", HELD_FLIGHT_S, velta_robot=path)
                self.assertEqual(flight.velta_status, EXIT_NO_USABLE_SENSORS, flight.describe())
                summary = flight.summary()
                self.assertLess(summary["distance_m"], HOLD_DRIFT_M)
                self.assertGreater(summary["commands"]["setvel"], 0)
                self.assertTrue(flight.map_header_ok())
                self.assertIn("No usable range finders: the vehicle is held where it is.",
                              plain(flight.stderr))

    def test_map_that_cannot_be_written_fails_the_run(self):
        flight = self.fly("wall", HELD_FLIGHT_S, run_setup=lambda f: os.makedirs(f.path("slam_map_test")))
        self.assertEqual(flight.velta_status, EXIT_MAP_NOT_WRITTEN, flight.describe())

    def fly_pocket(self, ahead_m, behind_m):
        hull_m = 0.4
        pocket = write_file(self.files, "pocket.ini", scenario(
            "pocket", walls([(hull_m + ahead_m, +1), (-(hull_m + behind_m), -1)])))
        flight = self.fly(pocket, POCKET_FLIGHT_S)
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertEqual(flight.summary()["collisions"], 0)
        pid = [float(v) for v in re.findall(r"^PID out = (\S+)$", plain(flight.stdout), re.M)]
        self.assertTrue(pid, "the PID never held")
        self.assertLessEqual(max(abs(v) for v in pid), PID_LIMIT_MPS)
        return flight

    def test_pocket_critical_ahead_and_behind(self):
        self.fly_pocket(0.65, 0.65)

    def test_pocket_critical_ahead_near_behind(self):
        self.fly_pocket(0.65, 0.75)

    def test_reading_shorter_than_the_hull_backs_away(self):
        # A thin pole 0.55 m ahead, which only the forward beam sees; the
        # simulator mounts that range finder 0.2 m ahead of the centre, so it
        # reads 0.35 m: 0.05 m short of the hull.
        robot = write_file(self.files, "forward_mount.ini", robot_config(12, mount_x_of_first=0.2))
        pole = "[obstacle.pole]\ntype = circle\nx = 0.6\ny = -1\nradius = 0.05\n"
        close = write_file(self.files, "close.ini", scenario("close", pole, robot=robot))
        flight = self.fly(close, HULL_FLIGHT_S)
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertEqual(flight.summary()["collisions"], 0)
        self.assertIn("Crit dist -0.0", plain(flight.stdout))
        rows = trajectory(flight)
        self.assertLess(rows[-1][1], rows[0][1] - FLY_ON_M, "it did not back away")

    def test_beta_with_24_range_finders_holds_at_the_wall(self):
        robot = os.path.join(REPO, "config", "robot_init_24.ini")
        flight = self.fly("wall", WALL_FLIGHT_S, ["--robot-config", robot], velta_robot=robot,
                          controller="beta")
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertEqual(flight.summary()["collisions"], 0)
        self.assertIn("BetaController destructed.", plain(flight.stdout))
        clearance_m = trajectory(flight)[-1][3]
        self.assertGreaterEqual(clearance_m, WALL_HOLD_MIN_M)
        self.assertLessEqual(clearance_m, WALL_HOLD_MAX_M)

    def test_beta_with_30_range_finders_reads_every_stream(self):
        # 33 streams: the list of their names (over 600 bytes) comes in one
        # discovery reply, which must be read whole.
        robot = write_file(self.scratch(), "robot_30.ini", ring_robot_config(RING_OF_30))
        flight = self.fly("wall", HELD_FLIGHT_S, ["--robot-config", robot], velta_robot=robot, controller="beta")
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertIn("Found 33 streams (30 range finders).", plain(flight.stdout))
        streams = {s["stream"] for s in flight.run_record()["streams"]}
        self.assertEqual(streams, {f"rfinder{i:02d}" for i in range(1, RING_OF_30 + 1)} | {"real_pose", "velocity"})
        self.assertTrue(all(s["decoded"] > 0 for s in flight.run_record()["streams"]))

    def scratch(self):
        directory = tempfile.mkdtemp(prefix="velta-safe-")
        self.addCleanup(shutil.rmtree, directory, True)
        return directory


if __name__ == "__main__":
    private_network()
    unittest.main()
