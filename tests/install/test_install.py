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
from flight import REPO, Flight, private_network, replay_announcement  # noqa: E402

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


FLIGHT_BOUND_S = 60
TOOL_BOUND_S = 120
SWEEP_WORLDS = 2
SWEEP_FLIGHT_S = 3
# The Python packages the tools import, which the package must declare.
TOOL_DEPENDS = ("python3", "python3-numpy", "python3-matplotlib", "python3-tqdm")


def unpack_package(build_dir, cmake):
    """Builds the package (the target deb: what is installed, then cpack) and
    unpacks it into a fresh root; (root, the package's path)."""
    subprocess.run([cmake, "--build", build_dir, "--target", "deb"], check=True, stdout=subprocess.DEVNULL)
    deb = os.path.join(build_dir, "velta_1.0.0_amd64.deb")
    root = tempfile.mkdtemp(prefix="velta-deb-")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return root, deb


class PackageTest(unittest.TestCase):
    """The Debian package unpacked into a clean root: the README's flight of
    the installed programs, then every installed tool on what it wrote."""

    @classmethod
    def setUpClass(cls):
        cls.root, cls.deb = unpack_package(BUILD_DIR, CMAKE)
        cls.bin = os.path.join(cls.root, "usr", "bin")
        cls.env = dict(os.environ, PATH=cls.bin + os.pathsep + os.environ["PATH"])
        for name in ("QUADSIM", "VELTA"):
            cls.env.pop(name, None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_tool(self, *command, cwd):
        done = subprocess.run(command, cwd=cwd, env=self.env, capture_output=True, text=True, timeout=TOOL_BOUND_S)
        self.assertEqual(done.returncode, 0, f"{command}: {done.stdout[-2000:]} {done.stderr[-2000:]}")
        return done

    def test_package_declares_what_the_tools_import(self):
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], capture_output=True, text=True,
                                 check=True).stdout
        names = {item.split()[0] for item in depends.split(",")}
        for name in TOOL_DEPENDS + ("libinireader0", "libstdc++6"):
            self.assertIn(name, names)
        contents = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True, check=True).stdout
        self.assertNotIn("velta-bench", contents)
        self.assertNotIn("_tests", contents)

    def test_readme_flight_then_every_installed_tool(self):
        folder = tempfile.mkdtemp(prefix="velta-flight-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        run = os.path.join(folder, "run")
        os.makedirs(os.path.join(run, "log"))
        # The example names the installed robot configuration under /usr.
        with open(os.path.join(self.root, "usr", "share", "doc", "velta", "examples", "velta_init.ini")) as f:
            example = f.read().replace("/usr/", os.path.join(self.root, "usr") + "/")
        with open(os.path.join(folder, "velta_init.ini"), "w") as f:
            f.write(example)
        # The README's flight: what quadsim writes is what the tools read.
        record = ["--summary", "run/summary.json", "--trajectory", "run/trajectory.csv", "--truth-map",
                  "run/truth_map.pgm", "--readings", "run/readings.csv", "--commands", "run/commands.csv"]
        with open(os.path.join(run, "quadsim.out"), "w") as out:
            sim = subprocess.Popen(["quadsim", "wall", "--duration", str(FLIGHT_S), *record], cwd=folder,
                                   env=self.env, stdout=out, stderr=subprocess.DEVNULL)
            with open(os.path.join(run, "velta.out"), "w") as velta_out:
                velta = subprocess.run(["velta"], cwd=run, env=self.env, stdout=velta_out,
                                       stderr=subprocess.DEVNULL, timeout=FLIGHT_BOUND_S)
            self.assertEqual(sim.wait(timeout=FLIGHT_BOUND_S), 0)
        self.assertEqual(velta.returncode, 0)

        digest = self.run_tool("velta-digest", "--run-dir", "run", cwd=folder)
        self.assertIn("collisions:      0", digest.stdout)
        self.run_tool("velta-report", "--run-dir", "run", cwd=folder)
        self.assertTrue(os.path.exists(os.path.join(run, "report.png")))
        score = self.run_tool("velta-map-score", "--run-dir", "run", cwd=folder)
        self.assertIn("precision", score.stdout)
        self.assertIn("replay of run on http://",
                      replay_announcement("quadsim", "run", FLIGHT_BOUND_S, cwd=folder, env=self.env))
        check = self.run_tool("velta-worlds", "check", os.path.join(self.root, "usr", "share", "velta", "scenarios"),
                              cwd=folder)
        self.assertNotIn("skipped", check.stdout)
        sweep = self.run_tool("velta-sweep", "--manifest",
                              os.path.join(self.root, "usr", "share", "velta", "bench", "worlds", "short"),
                              "--limit", str(SWEEP_WORLDS), "--duration", str(SWEEP_FLIGHT_S), "--no-map-score",
                              "--out", "sweep-out", cwd=folder)
        self.assertIn(f"{SWEEP_WORLDS} of {SWEEP_WORLDS} flights flown", sweep.stdout)

    def test_quadsim_finds_its_data_without_proc(self):
        quadsim = os.path.join(self.bin, "quadsim")
        probe = [quadsim, "wall", "--port", "0", "--stream-port-base", "0", "--quiet"]
        # A mount namespace of its own with an empty /proc (needs root).
        hidden = ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /proc && exec "$@"', "sh"]
        if subprocess.run(hidden + ["true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace here")
        linked = subprocess.run(["ldd", quadsim], capture_output=True, text=True).stdout
        if "libasan" in linked or "libtsan" in linked:
            self.skipTest("the sanitizers' own run time reads /proc")
        with subprocess.Popen(hidden + probe, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as sim:
            try:
                first = sim.stdout.readline()
            finally:
                sim.kill()
        self.assertTrue(first.startswith("quadsim: scenario wall, 12 range finders"), first)
        # Without its data folder it says where it looked, not the build
        # machine's source tree.
        data = os.path.join(self.root, "usr", "share", "velta")
        os.rename(data, data + ".away")
        try:
            done = subprocess.run(hidden + probe, capture_output=True, text=True, timeout=TOOL_BOUND_S)
        finally:
            os.rename(data + ".away", data)
        self.assertEqual(done.returncode, 2)
        self.assertIn(f"quadsim looked in {data} (beside {quadsim})", done.stderr)
        self.assertNotIn(REPO, done.stderr)


if __name__ == "__main__":
    private_network()
    unittest.main()
