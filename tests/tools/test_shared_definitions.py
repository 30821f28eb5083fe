"""The tools restate what the C++ programs define, and must agree with them:
the run files' columns (quadsim's RunColumns.hpp against tools/run_columns.py)
and the hull and the bands of the avoidance law (velta's avoidance_bands.hpp
against tools/flight.py). Each header is found by its name wherever it lies
in its program's tree. And the view's address as quadsim announces it.

Run by CTest with QUADSIM and REPO."""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

REPO = os.environ.get("REPO") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tools"))
import flight  # noqa: E402
import run_columns  # noqa: E402

# A named text: constexpr const char* NAME = "text"; (or a string_view).
CPP_NAME_RE = re.compile(r"constexpr\s+[\w:<>\s*]*?\b([A-Z][A-Z0-9_]*)\s*(?:=\s*|\{\s*)\"([^\"]*)\"")
# A list of names: constexpr std::array<..., N> NAME{A, B, ...};
CPP_ARRAY_RE = re.compile(r"constexpr\s+std::array\s*<[^>]*>\s*([A-Z][A-Z0-9_]*)\s*(?:=\s*)?\{([^}]*)\}")
# A number: constexpr double NAME = 0.7;
CPP_NUMBER_RE = re.compile(r"constexpr\s+double\s+([A-Z][A-Z0-9_]*)\s*(?:=\s*|\{\s*)([-+0-9.eE]+)")
BLOCK_COMMENT_RE = re.compile(r"/\*.*?\*/", re.S)
LINE_COMMENT_RE = re.compile(r"//[^\n]*")


def header_text(folder, name):
    """The code of the one header of that name under REPO/folder, comments
    left out."""
    found = sorted(glob.glob(os.path.join(REPO, folder, "**", name), recursive=True))
    if len(found) != 1:
        raise AssertionError(f"want one {name} under {folder}/, found {found or 'none'}")
    with open(found[0]) as f:
        return LINE_COMMENT_RE.sub("", BLOCK_COMMENT_RE.sub("", f.read()))


class RunColumnsTest(unittest.TestCase):
    def setUp(self):
        code = header_text("sim", "RunColumns.hpp")
        self.names = dict(CPP_NAME_RE.findall(code))
        self.files = {name: [item.strip() for item in items.split(",") if item.strip()]
                      for name, items in CPP_ARRAY_RE.findall(code)}

    def test_every_column_name_is_the_header_s(self):
        self.assertTrue(self.names, "no column names read from RunColumns.hpp")
        ours = {name: value for name, value in vars(run_columns).items()
                if name.isupper() and isinstance(value, str)}
        self.assertEqual(ours, self.names)

    def test_every_file_has_the_header_s_columns_in_its_order(self):
        for file in ("TRAJECTORY", "READINGS", "COMMANDS"):
            with self.subTest(file=file):
                self.assertIn(file, self.files, "RunColumns.hpp lists no such file")
                wanted = tuple(self.names[name.split("::")[-1]] for name in self.files[file])
                self.assertEqual(getattr(run_columns, file), wanted)
                self.assertEqual(run_columns.header(wanted), ",".join(wanted))


class BandsTest(unittest.TestCase):
    def test_hull_and_bands_are_the_controller_s(self):
        numbers = {name: float(value) for name, value in
                   CPP_NUMBER_RE.findall(header_text("src", "avoidance_bands.hpp"))}
        for cpp_name, ours in (("HULL_M", flight.HULL_RADIUS_M), ("CRITICAL_DIST_M", flight.CRITICAL_DIST_M),
                               ("NEAR_DIST_M", flight.NEAR_DIST_M)):
            with self.subTest(constant=cpp_name):
                self.assertIn(cpp_name, numbers, "avoidance_bands.hpp defines no such band")
                self.assertEqual(ours, numbers[cpp_name])


class ReadColumnsTest(unittest.TestCase):
    def test_columns_read_by_name_in_any_order_and_a_missing_one_named(self):
        with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
            f.write("clearance_m,extra,t_s\ninf,x,0.005\n0.25,y,0.010\n")
        self.addCleanup(os.remove, f.name)
        got = run_columns.read_columns(f.name, (run_columns.T_S, run_columns.CLEARANCE_M))
        self.assertEqual(got, {"t_s": [0.005, 0.010], "clearance_m": [float("inf"), 0.25]})
        with self.assertRaisesRegex(ValueError, f"{re.escape(f.name)}: no column x_m"):
            run_columns.read_columns(f.name, (run_columns.T_S, run_columns.X_M))


QUADSIM = os.environ.get("QUADSIM")
ANNOUNCE_BOUND_S = 15.0


@unittest.skipUnless(QUADSIM, "QUADSIM not set")
class ViewAddressTest(unittest.TestCase):
    def test_the_address_quadsim_announces_is_read_whole(self):
        # Every port its own choice: nothing here takes another run's.
        sim = subprocess.Popen([QUADSIM, "wall", "--port", "0", "--stream-port-base", "0", "--view", "127.0.0.1:0",
                                "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            lines = []
            address = flight.view_address(lambda: lines.append(sim.stderr.readline()) or "".join(lines),
                                          ANNOUNCE_BOUND_S)
        finally:
            sim.terminate()
            sim.wait(timeout=ANNOUNCE_BOUND_S)
            sim.stderr.close()
        self.assertIsNotNone(address, "".join(lines))
        self.assertEqual(address, re.search(r"live view on (\S+)", "".join(lines)).group(1))
        host, port = flight.view_endpoint(address)
        self.assertEqual(host, "127.0.0.1")
        self.assertGreater(port, 0)
        self.assertEqual(address, f"http://{host}:{port}/")
        self.assertEqual(flight.VIEW_ADDRESS_RE.search(f"quadsim: replay of /a run on {address}\n").group(1), address)


if __name__ == "__main__":
    unittest.main()
