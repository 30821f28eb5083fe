"""One flight of velta against quadsim in a temporary run directory.

Both programs run as real processes over real sockets; port 4000 is fixed, so
the tests that use this hold a CTest resource lock."""

import ctypes
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

CLONE_NEWNET = 0x40000000
SIOCSIFFLAGS = 0x8914
IFF_UP, IFF_LOOPBACK, IFF_RUNNING = 0x1, 0x8, 0x40


def add_binary_options(parser, repo):
    """--quadsim and --velta: $QUADSIM and $VELTA, else build/release."""
    parser.add_argument("--quadsim", default=os.environ.get("QUADSIM",
                                                            os.path.join(repo, "build", "release", "sim", "quadsim")))
    parser.add_argument("--velta", default=os.environ.get("VELTA", os.path.join(repo, "build", "release", "velta")))


def check_binaries(args, tool):
    """Makes args.quadsim and args.velta absolute; ends the tool when one is
    not a program."""
    args.quadsim, args.velta = os.path.abspath(args.quadsim), os.path.abspath(args.velta)
    for binary in (args.quadsim, args.velta):
        if not os.access(binary, os.X_OK):
            raise SystemExit(f"{tool}: no program {binary} (build first, or give --quadsim/--velta)")


def private_network():
    """Moves this process (and so every program it starts) into a network
    namespace of its own with only a loopback interface, so port 4000 is ours
    whatever else runs on the machine. Needs root (or user namespaces); False
    when that is not possible, and the run shares the machine's loopback."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING))
    return True

# velta's control period, one line per tick.
TICK_RE = re.compile(r"^Time diff = ([0-9.eE+-]+) ms\.$", re.M)
# velta's end-of-run count of one stream's lines.
LINE_COUNT_RE = re.compile(r"^Stream (\S+): (\d+) lines decoded, (\d+) bad\.$", re.M)
COLOUR_RE = re.compile(r"\033\[[0-9;]*m")


def plain(text):
    """Console text without the colour sequences of tagged messages."""
    return COLOUR_RE.sub("", text)


# Bounds on how long each program may take beyond the scenario's own duration.
VELTA_START_S = 1.0        # velta's pause before the control loop
END_OF_RUN_MARGIN_S = 20.0
SIM_EXIT_MARGIN_S = 10.0


# Extra lines of the main configuration file of every flight whose caller
# gives none: "streams.reader=lean" (SECTION.KEY=VALUE, comma-separated) flies
# the whole suite with the lean stream reader.
MAIN_CONFIG_ENV = "VELTA_MAIN_CONFIG"


def main_config_from(settings):
    """The main configuration lines for "SECTION.KEY=VALUE,..."."""
    sections = {}
    for setting in filter(None, (s.strip() for s in settings.split(","))):
        name, _, value = setting.partition("=")
        section, _, key = name.partition(".")
        sections.setdefault(section, []).append(f"{key} = {value}\n")
    return "".join(f"[{section}]\n" + "".join(lines) for section, lines in sections.items())


class Flight:
    def __init__(self, quadsim, velta, repo, scenario, duration_s, sim_args=(), keep=False, main_config=None):
        self.quadsim, self.velta, self.repo = quadsim, velta, repo
        # A shipped scenario's name, or the path of a scenario file.
        self.scenario = scenario if scenario.endswith(".ini") else os.path.join(repo, "sim", "scenarios",
                                                                                  scenario + ".ini")
        self.duration_s = duration_s
        self.sim_args = list(sim_args)
        self.keep = keep
        self.root = tempfile.mkdtemp(prefix="velta-e2e-")
        self.run_dir = os.path.join(self.root, "run")
        os.makedirs(os.path.join(self.run_dir, "log"))
        robot_config = os.path.join(repo, "config", "robot_init.ini")
        with open(os.path.join(self.root, "velta_init.ini"), "w") as f:
            f.write(f"[robot_config]\npath = {robot_config}\n")
            f.write(main_config if main_config is not None
                    else main_config_from(os.environ.get(MAIN_CONFIG_ENV, "")))
        self.sim = None
        self.proc = None
        self.velta_status = None
        self.sim_status = None
        self.hung = False
        self.stdout = self.stderr = ""

    def read(self, name):
        with open(self.path(name), errors="replace") as f:
            return f.read()

    def path(self, *names):
        return os.path.join(self.run_dir, *names)

    def start(self):
        sim_cmd = [self.quadsim, self.scenario, "--duration", str(self.duration_s), "--quiet",
                   "--summary", self.path("summary.json"), "--trajectory", self.path("trajectory.csv"),
                   "--truth-map", self.path("truth_map.pgm")] + self.sim_args
        self.sim_out = open(self.path("quadsim.out"), "w")
        self.sim = subprocess.Popen(sim_cmd, stdout=self.sim_out, stderr=subprocess.STDOUT)
        self.velta_out = open(self.path("velta.out"), "w")
        self.velta_err = open(self.path("velta.err"), "w")
        self.proc = subprocess.Popen([self.velta], cwd=self.run_dir, stdout=self.velta_out, stderr=self.velta_err)

    def wait(self, velta_timeout_s=None):
        if velta_timeout_s is None:
            velta_timeout_s = self.duration_s + VELTA_START_S + END_OF_RUN_MARGIN_S
        try:
            self.velta_status = self.proc.wait(timeout=velta_timeout_s)
        except subprocess.TimeoutExpired:
            self.hung = True
            self.proc.kill()
            self.velta_status = self.proc.wait()
        try:
            self.sim_status = self.sim.wait(timeout=SIM_EXIT_MARGIN_S)
        except subprocess.TimeoutExpired:
            self.sim.send_signal(signal.SIGTERM)
            try:
                self.sim_status = self.sim.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim_status = self.sim.wait()
        for f in (self.sim_out, self.velta_out, self.velta_err):
            f.close()
        self.stdout = self.read("velta.out")
        self.stderr = self.read("velta.err")
        return self

    def fly(self):
        self.start()
        return self.wait()

    def interrupt_after(self, seconds):
        time.sleep(seconds)
        self.proc.send_signal(signal.SIGINT)

    def summary(self):
        with open(self.path("summary.json")) as f:
            return json.load(f)

    def tick_periods_ms(self):
        """The control period of every tick, from velta's "Time diff = " trace."""
        return [float(v) for v in TICK_RE.findall(plain(self.stdout))]

    def line_counts(self):
        """{stream name without "quad.": (lines decoded, lines bad)} from
        velta's end-of-run output."""
        return {name: (int(ok), int(bad)) for name, ok, bad in LINE_COUNT_RE.findall(plain(self.stdout))}

    def log_lines(self, name):
        path = self.path("log", name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def map_header_ok(self):
        """True when slam_map_test is a complete 2000 x 2000 plain greymap."""
        path = self.path("slam_map_test")
        if not os.path.exists(path):
            return False
        with open(path) as f:
            if f.readline() != "P2\n" or f.readline() != "2000 2000 255\n":
                return False
            rows = 0
            for line in f:
                values = line.split(" ")
                if len(values) != 2001 or values[-1] != "\n":
                    return False
                rows += 1
        return rows == 2000

    def describe(self):
        return (f"run dir {self.run_dir}: velta status {self.velta_status}, quadsim status {self.sim_status}, "
                f"hung {self.hung}\n--- velta stderr (tail) ---\n{self.stderr[-2000:]}\n"
                f"--- quadsim (tail) ---\n{self.read('quadsim.out')[-2000:]}")

    def cleanup(self):
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)
