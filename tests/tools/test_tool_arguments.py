"""Every program a user runs, given a bad argument, a bad manifest or world,
or an --out it cannot write: one line per problem naming the tool, exit
status 2, no traceback, and nothing flown. And the programs' --help and
--version.

Run by CTest with QUADSIM, VELTA and REPO."""

import os
import subprocess
import tempfile
import unittest

REPO = os.environ.get("REPO") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
QUADSIM = os.environ.get("QUADSIM")
VELTA = os.environ.get("VELTA")
PYTHON = "/usr/bin/python3"
USAGE_ERROR = 2
BOUND_S = 60


def tool(name):
    return [PYTHON, os.path.join(REPO, "tools", name)]


class BadArgumentTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velta-args-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.tmp])
        self.out = os.path.join(self.tmp, "out")
        # A file where a folder is wanted: not even root may write below it.
        self.blocked = os.path.join(self.tmp, "a-file")
        with open(self.blocked, "w") as f:
            f.write("not a folder\n")
        self.worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(self.worlds)
        with open(os.path.join(self.worlds, "negative.ini"), "w") as f:
            f.write("[scenario]\nname = negative\nduration = -3\n")
        self.manifest = os.path.join(self.tmp, "manifest.json")
        with open(self.manifest, "w") as f:
            f.write('{"worlds": [{"file": "missing.ini"}, {"name": "nameless"}]}')
        self.empty = os.path.join(self.tmp, "empty")
        os.makedirs(self.empty)
        self.broken_json = os.path.join(self.tmp, "broken.json")
        with open(self.broken_json, "w") as f:
            f.write('{"worlds": [')

    def cases(self):
        """(command, what the tool's line must say)."""
        binaries = ["--quadsim", QUADSIM, "--velta", VELTA]
        sweep = tool("sweep.py") + binaries
        short = os.path.join(REPO, "bench", "worlds", "short")
        return [
            (sweep + ["--levels", "4"], "--levels: '4': levels are 1, 2, 3"),
            (sweep + ["--seeds", "x"], "--seeds: 'x': seeds are N, N-M"),
            (sweep + ["--seeds", "5-3"], "the range 5-3 holds no seed"),
            (sweep + ["--jobs", "0"], "--jobs: '0': a whole number of 1 or more"),
            (sweep + ["--duration", "0"], "--duration: '0': a number of seconds above 0"),
            (sweep + ["--duration", "nan"], "--duration: 'nan': a number of seconds above 0"),
            (sweep + ["--limit", "0"], "--limit: '0': a whole number of 1 or more"),
            (sweep + ["--manifest", short, "--out", os.path.join(self.blocked, "out")], "cannot write there"),
            (sweep + ["--manifest", short, "--levels", "1", "--out", self.out], "no world of --manifest has level 1"),
            (sweep + ["--manifest", self.worlds, "--levels", "3", "--out", self.out], "no world of --manifest has level 3"),
            (sweep + ["--manifest", os.path.join(self.tmp, "nothing"), "--out", self.out], "no such file or folder"),
            (sweep + ["--manifest", self.blocked, "--out", self.out], "neither a manifest (.json)"),
            (sweep + ["--manifest", self.broken_json, "--out", self.out], "not JSON"),
            (sweep + ["--manifest", self.manifest, "--out", self.out], 'each world needs "file"'),
            (sweep + ["--manifest", self.manifest, "--out", self.out], "world missing: no scenario file"),
            (sweep + ["--manifest", self.worlds, "--out", self.out], "world negative"),
            (sweep + ["--manifest", self.empty, "--out", self.out], "neither manifest.json nor scenario files"),
            (sweep + ["--manifest", short, "--family", "gate", "--out", self.out], "--family or --manifest"),
            (sweep + ["--variant", "nameless", "--out", self.out], "variant 'nameless'"),
            (tool("sweep.py") + ["--quadsim", self.blocked, "--out", self.out], "no program"),
            (tool("sweep.py") + ["scorecard", self.broken_json, "--out", self.out], "not JSON"),
            (tool("sweep.py") + ["scorecard", os.path.join(self.tmp, "none.json")], "cannot read it"),
            (tool("sweep.py") + ["compare", os.path.join(self.tmp, "none.csv"), self.broken_json], "cannot read it"),
            (tool("worlds.py") + ["family", "gate", "--levels", "0", "--out", self.out], "levels are 1, 2, 3"),
            (tool("worlds.py") + ["family", "gate", "--seeds", "9-1", "--out", self.out], "holds no seed"),
            (tool("worlds.py") + ["family", "gate", "--out", os.path.join(self.blocked, "w")], "cannot write there"),
            (tool("worlds.py") + ["check", os.path.join(self.tmp, "nothing.ini")], "no such scenario file"),
            (tool("worlds.py") + ["regenerate", self.broken_json, "--out", self.out], "not JSON"),
            (tool("run_report.py") + ["--run-dir", self.tmp], "no slam_map_test in it"),
            (tool("run_report.py") + ["--run-dir", os.path.join(self.tmp, "nothing")], "no such folder"),
            (tool("map_score.py") + ["--run-dir", self.tmp], "no slam_map_test, truth_map.pgm in it"),
            (tool("run_digest.py") + ["--run-dir", self.tmp], "no flight summary"),
            (tool("map_compare.py") + ["--run-dir", self.tmp, "--label", "a", "--output", self.out + ".png"],
             "no slam_map_test, truth_map.pgm in it"),
            (tool("map_compare.py") + ["--run-dir", self.tmp, "--output", self.out + ".png"], "one label each"),
            (tool("view_screenshot.py") + binaries + ["--replay", self.tmp, "--output", self.out + ".png"],
             "--replay"),
            (tool("view_screenshot.py") + binaries + ["--output", os.path.join(self.blocked, "v.png")],
             "cannot write there"),
            (tool("view_screenshot.py") + binaries + ["--scenario", "nowhere", "--output", self.out + ".png"],
             "--scenario nowhere"),
            (tool("view_screenshot.py") + binaries + ["--zoom", "0", "--output", self.out + ".png"], "--zoom: '0'"),
            (tool("view_load.py") + binaries + ["--viewers", "0"], "--viewers: '0'"),
            (tool("load_test.py") + binaries + ["--rate-factor", "-1"], "--rate-factor: '-1'"),
            (tool("cpu_use.py") + binaries + ["--repeat", "0"], "--repeat: '0'"),
            (tool("cpu_use.py") + binaries + ["--duration", "5"], "--duration: '5': more than"),
            (tool("cpu_use.py") + binaries + ["--variant", "nolabel"], "--variant: variant 'nolabel'"),
            (tool("lockstep_figures.py") + binaries + ["--repeat", "0"], "--repeat: '0'"),
            (tool("sweep_scale.py") + binaries + ["--duration", "inf"], "--duration: 'inf'"),
            (tool("sweep_scale.py") + binaries + ["--counts", "8,x"], "--counts: 'x'"),
            (tool("sensing.py") + [short, "--cone-width", "-3"], "--cone-width: '-3'"),
            (tool("fault_matrix.py") + binaries + ["--short", "--only", "nothing"], "--only nothing: no such case"),
            ([PYTHON, os.path.join(REPO, "sim", "tools", "model_flights.py"), *binaries, "--models", "ray,laser"],
             "--models: 'laser'"),
            ([PYTHON, os.path.join(REPO, "sim", "tools", "stream_load.py"), "0"], "SERVICE_PORT: '0'"),
            (tool("fault_matrix.py") + ["--quadsim", self.blocked], "no program"),
            (["bash", os.path.join(REPO, "tools", "demo.sh"), "--duration"], "option --duration needs a value"),
            (["bash", os.path.join(REPO, "tools", "demo.sh"), "--duration", "--no-view"],
             "option --duration needs a value"),
            (["bash", os.path.join(REPO, "tools", "demo.sh"), "--duration", "x"], "--duration 'x'"),
            (["bash", os.path.join(REPO, "tools", "demo.sh"), "--view-port", "0"], "a port from 1 to 65535"),
            (["bash", os.path.join(REPO, "tools", "demo.sh"), "--colour"], "unknown option --colour"),
            ([QUADSIM, "wall", "--duration=abc"], "option --duration 'abc'"),
            ([QUADSIM, "wall", "--colour=red"], "unknown option --colour"),
            ([QUADSIM, "wall", "--colour"], "unknown option --colour"),
        ]

    def test_bad_arguments_are_one_line_each_and_exit_2(self):
        for command, says in self.cases():
            with self.subTest(command=" ".join(command[1:] if command[0] == PYTHON else command)):
                done = subprocess.run(command, capture_output=True, text=True, timeout=BOUND_S, cwd=self.tmp)
                self.assertEqual(done.returncode, USAGE_ERROR, done.stdout + done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertIn(says, done.stderr)
                name = os.path.basename(command[1] if command[0] in (PYTHON, "bash") else command[0])
                prefix = {"demo.sh": "demo", "quadsim": "quadsim"}.get(name, name)
                self.assertTrue(done.stderr.startswith(prefix), done.stderr)
                if name not in ("quadsim",):  # quadsim adds its usage text
                    for line in done.stderr.splitlines():
                        self.assertTrue(line.startswith(prefix), line)
                self.assertFalse(os.path.exists(os.path.join(self.out, "results.json")))

    def test_velta_and_quadsim_help_and_version(self):
        for command, status, says in (
                ([VELTA, "--help"], 0, "usage: velta"),
                ([VELTA, "-h"], 0, "usage: velta"),
                ([VELTA, "--version"], 0, "velta 1."),
                ([QUADSIM, "--version"], 0, "quadsim 1."),
                ([QUADSIM, "--help"], 0, "usage: quadsim")):
            with self.subTest(command=command[1:]):
                done = subprocess.run(command, capture_output=True, text=True, timeout=BOUND_S, cwd=self.tmp)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertTrue(done.stdout.startswith(says), done.stdout)
                self.assertEqual(done.stderr, "")
        # velta took the option for nothing else: it started no run, so it
        # made no log.
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "log")))
        for args in (["--colour"], ["--help", "extra"]):
            with self.subTest(args=args):
                done = subprocess.run([VELTA, *args], capture_output=True, text=True, timeout=BOUND_S, cwd=self.tmp)
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertIn("unknown option", done.stderr)
                self.assertEqual(done.stdout, "")

    def test_scripts_have_their_run_bit(self):
        for folder in ("tools", os.path.join("sim", "tools")):
            for name in sorted(os.listdir(os.path.join(REPO, folder))):
                path = os.path.join(REPO, folder, name)
                if name.endswith(".in"):  # a template the build fills in
                    continue
                with open(path, "rb") as f:
                    if f.read(2) == b"#!":
                        with self.subTest(script=os.path.join(folder, name)):
                            self.assertTrue(os.access(path, os.X_OK))


if __name__ == "__main__":
    unittest.main()
