"""The installed programs: the build tree installed into a temporary root
(DESTDIR, prefix /usr), then the installed quadsim's --help and one short
flight of the installed quadsim and velta that uses only installed files: the
shipped scenario found by its name, the installed robot configuration, the
breezyslam library found beside the programs.

Run by CTest with BUILD_DIR (the build tree) and CMAKE (the cmake program)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools"))
from flight import REPO, Flight, private_network  # noqa: E402

BUILD_DIR = os.environ.get("BUILD_DIR")
CMAKE = os.environ.get("CMAKE", "cmake")
PREFIX = "/usr"
FLIGHT_S = 4
SHIPPED_STREAMS = 14  # twelve range finders, the pose and the velocity


class InstalledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="velta-install-")
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", PREFIX], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DESTDIR=cls.root))
        cls.prefix = cls.root + PREFIX
        cls.data = os.path.join(cls.prefix, "share", "velta")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def program(self, name):
        return os.path.join(self.prefix, "bin", name)

    def test_quadsim_help(self):
        result = subprocess.run([self.program("quadsim"), "--help"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("usage: quadsim SCENARIO_FILE"), result.stdout)

    def test_velta_loads_the_installed_library(self):
        result = subprocess.run(["ldd", self.program("velta")], capture_output=True, text=True, check=True)
        line = next(line for line in result.stdout.splitlines() if "libbreezyslam" in line)
        self.assertIn(self.root, line)

    def test_short_flight_of_the_installed_programs(self):
        # quadsim gets a bare file name and no robot configuration: the
        # summary shows it found the installed ones on its own.
        robot_config = os.path.join(self.data, "robot_init.ini")
        flight = Flight(self.program("quadsim"), self.program("velta"), REPO, "wall.ini", FLIGHT_S,
                        robot_config=robot_config)
        self.addCleanup(flight.cleanup)
        if "--robot-config" in flight.sim_args:
            at = flight.sim_args.index("--robot-config")
            del flight.sim_args[at:at + 2]
        flight.fly()
        self.assertFalse(flight.hung, flight.describe())
        self.assertEqual(flight.velta_status, 0, flight.describe())
        self.assertEqual(flight.sim_status, 0, flight.describe())
        self.assertTrue(flight.map_header_ok(), flight.describe())
        summary = flight.summary()
        self.assertEqual(summary["scenario_file"], os.path.join(self.data, "scenarios", "wall.ini"))
        self.assertEqual(summary["robot_config"], os.path.join(self.data, "robot_init.ini"))
        counts = flight.line_counts()
        self.assertEqual(len(counts), SHIPPED_STREAMS, flight.describe())
        self.assertTrue(all(decoded > 0 and bad == 0 for decoded, bad in counts.values()), counts)


if __name__ == "__main__":
    private_network()
    unittest.main()
