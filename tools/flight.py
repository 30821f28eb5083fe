"""One flight of velta against quadsim in a temporary run directory, and the
facts about both programs that the tools and the flight tests share.

Both programs run as real processes over real sockets; port 4000 is fixed, so
a flight runs in a network namespace of its own (private_network) or holds a
CTest resource lock."""

import argparse
import concurrent.futures
import ctypes
import contextlib
import fcntl
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# The tools run from a source tree (tools/, the programs built in
# build/release) or installed in the data folder (share/velta/tools/, beside
# the scenarios and the robot configuration, the programs in ../../bin).
def installed(repo):
    return not os.path.isdir(os.path.join(repo, "sim"))


def program_path(repo, name):
    """Where the tools find quadsim or velta by default."""
    if installed(repo):
        return os.path.normpath(os.path.join(repo, "..", "..", "bin", name))
    return os.path.join(repo, "build", "release", *(["sim"] if name == "quadsim" else []), name)


def robot_config_path(repo):
    """The shipped robot configuration."""
    return os.path.join(repo, *(["robot_init.ini"] if installed(repo) else ["config", "robot_init.ini"]))

# velta's control loop ticks every CONTROL_PERIOD_MS; from the simulator's
# start to its first tick it takes about CONTROL_START_S (a connection retry,
# discovery, its pause of VELTA_START_S before control).
CONTROL_PERIOD_MS = 100.0
# The 99th percentile of its tick periods that the loop must keep.
TICK_P99_MAX_MS = 103.0
CONTROL_START_S = 2.0
VELTA_START_S = 1.0
# velta's map file: MAP_PIXELS x MAP_PIXELS grey levels, PIXELS_PER_M to the
# metre; a level below OCCUPIED_BELOW is an obstacle, above FREE_ABOVE free.
MAP_FILE = "slam_map_test"
MAP_PIXELS = 2000
PIXELS_PER_M = 100
OCCUPIED_BELOW = 64
FREE_ABOVE = 192
# What velta writes at the end of its run, in its run directory.
RUN_RECORD = os.path.join("log", "run_record.json")
# What a flight has quadsim write into the run directory.
SUMMARY_FILE = "summary.json"
TRAJECTORY_FILE = "trajectory.csv"
TRUTH_MAP_FILE = "truth_map.pgm"
# What quadsim --replay needs besides the summary and the trajectory.
READINGS_FILE = "readings.csv"
COMMANDS_FILE = "commands.csv"

# quadsim's service port, where velta asks for the streams; fixed, as the
# real simulator's is.
SERVICE_PORT = 4000
# The vehicle's hull: a range reading less this is the free distance.
HULL_RADIUS_M = 0.4
# The bands of velta's collision-avoidance law, metres of free distance: a
# sector nearer than CRITICAL_DIST_M is critical (the PID holds that
# distance), one nearer than NEAR_DIST_M near. With the hull they are
# velta's avoidance_bands.hpp, which a test holds them to.
CRITICAL_DIST_M = 0.7
NEAR_DIST_M = 1.3

CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1
SIOCSIFFLAGS = 0x8914
IFF_UP, IFF_LOOPBACK, IFF_RUNNING = 0x1, 0x8, 0x40


# The exit status of a tool given a bad argument, manifest or file.
USAGE_ERROR = 2


class ToolParser(argparse.ArgumentParser):
    """The tools' command lines: a user's mistake is one line, "TOOL: what is
    wrong", and exit status USAGE_ERROR, never a traceback."""

    def error(self, message):
        self.exit(USAGE_ERROR, f"{self.prog}: {message} (see --help)\n")


def refuse(tool, errors):
    """Ends the tool with one line per error and USAGE_ERROR when there are
    any."""
    if errors:
        sys.stderr.write("".join(f"{tool}: {error}\n" for error in errors))
        raise SystemExit(USAGE_ERROR)


def finite_number(text, allow_zero, wanted):
    """text as a finite number above 0 (or 0 too, with allow_zero); else an
    argparse error saying that wanted is needed."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < 0 or (value == 0 and not allow_zero):
        raise argparse.ArgumentTypeError(f"'{text}': {wanted} is needed")
    return value


def positive_seconds(text):
    """An argparse type: a finite number of seconds above 0."""
    return finite_number(text, False, "a number of seconds above 0")


def whole_from_one(text):
    """An argparse type: a whole number of 1 or more."""
    if not text.strip().isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"'{text}': a whole number of 1 or more is needed")
    return int(text)


def comma_separated(item):
    """An argparse type: a list of items separated by commas, each checked by
    the argparse type item."""
    return lambda text: [item(part) for part in text.split(",")]


def one_of(choices):
    """An argparse type for the items of a list: one of choices."""
    def chosen(text):
        if text not in choices:
            raise argparse.ArgumentTypeError(f"'{text}': one of {', '.join(choices)} is needed")
        return text
    return chosen


# The ports a TCP service may listen on.
PORT_RANGE = range(1, 65536)


def port_number(text):
    """An argparse type: a port from 1 to 65535."""
    if not text.strip().isdigit() or int(text) not in PORT_RANGE:
        raise argparse.ArgumentTypeError(f"'{text}': a port from 1 to 65535 is needed")
    return int(text)


def writable_folder_problem(path):
    """None when path is a folder this process can write into (made when it
    is missing), else what is wrong, as "PATH: why"."""
    try:
        os.makedirs(path, exist_ok=True)
        with tempfile.TemporaryFile(dir=path):
            pass
    except OSError as e:
        return f"{path}: cannot write there ({e.strerror})"
    return None


def positive_number(text):
    """An argparse type: a finite number above 0."""
    return finite_number(text, False, "a number above 0")


def whole_from_zero(text):
    """An argparse type: a whole number of 0 or more."""
    if not text.strip().isdigit():
        raise argparse.ArgumentTypeError(f"'{text}': a whole number of 0 or more is needed")
    return int(text)


def run_folder_problems(run_dir, needed):
    """What keeps a tool from reading a run folder (the demo's run/, a kept
    flight's): one line per missing file of needed."""
    if not os.path.isdir(run_dir):
        return [f"--run-dir {run_dir}: no such folder"]
    missing = [name for name in needed if not os.path.exists(os.path.join(run_dir, name))]
    return [f"--run-dir {run_dir}: no {', '.join(missing)} in it (the run folder of a flight, such as the demo's "
            f"run/, holds them)"] if missing else []


def output_file_problems(path):
    """[] when a file may be written at path, else what is wrong."""
    problem = writable_folder_problem(os.path.dirname(os.path.abspath(path)))
    return [f"--output {path}: the folder {problem}"] if problem else []


def add_binary_options(parser, repo):
    """--quadsim and --velta: $QUADSIM and $VELTA, else build/release's (the
    installed ones for installed tools)."""
    parser.add_argument("--quadsim", default=os.environ.get("QUADSIM", program_path(repo, "quadsim")))
    parser.add_argument("--velta", default=os.environ.get("VELTA", program_path(repo, "velta")))


def check_binaries(args, tool):
    """Makes args.quadsim and args.velta absolute; ends the tool when one is
    not a program."""
    args.quadsim, args.velta = os.path.abspath(args.quadsim), os.path.abspath(args.velta)
    refuse(tool, [f"no program {binary} (build first, or give --quadsim/--velta)"
                  for binary in (args.quadsim, args.velta) if not os.access(binary, os.X_OK)])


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


def die_with_parent():
    """This process ends when the one that started it does (a tool stopped,
    a Dask worker lost): its parent's end sends it SIGTERM."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def namespaces_available():
    """Whether a process may have a network namespace of its own here; asked
    in a child, so this process stays where it is."""
    pid = os.fork()
    if pid == 0:
        os._exit(0 if private_network() else 1)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0


def reaped_usage(proc, bound_s, poll_s):
    """Waits at most bound_s for proc (a Popen) to end and reaps it with
    wait4, which gives its resource use as Popen.wait does not: that use,
    with proc.returncode set; None when it is still running."""
    deadline = time.monotonic() + bound_s
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return usage
        if time.monotonic() >= deadline:
            return None
        time.sleep(poll_s)


def percentile(values, fraction):
    """The value below which that fraction of the values lie (nearest rank)."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def wait_for(condition, patience_s, poll_s=0.05):
    """condition()'s first true value, asked every poll_s; None when it has
    given none within patience_s."""
    deadline = time.monotonic() + patience_s
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(poll_s)


# quadsim's line on standard error once its view listens (a flight's view,
# or a replay's): group 1 the page's address, 2 its host, 3 its port.
VIEW_ADDRESS_RE = re.compile(r"(?:live view|replay of .*) on (http://([0-9.]+):(\d+)/)")


def view_address(read, patience_s):
    """The view's address once quadsim has printed it (read() gives what it
    has printed so far); None when it has not within patience_s."""
    match = wait_for(lambda: VIEW_ADDRESS_RE.search(read()), patience_s, 0.1)
    return match.group(1) if match else None


def view_endpoint(address):
    """(host, port) of a view's address as view_address gives it."""
    match = VIEW_ADDRESS_RE.search(f"live view on {address}")
    return match.group(2), int(match.group(3))


def connect_when_listening(port, patience_s=10.0):
    """A connection to 127.0.0.1:port, retried until a listener takes it
    (the simulator is still starting); raises OSError after patience_s."""
    deadline = time.monotonic() + patience_s
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


# velta's console: the control period, one line per tick, and the end-of-run
# count of one stream's lines. The run record holds the same figures.
TICK_RE = re.compile(r"^Time diff = ([0-9.eE+-]+) ms\.$", re.M)
LINE_COUNT_RE = re.compile(r"^Stream (\S+): (\d+) lines decoded, (\d+) bad\.$", re.M)
COLOUR_RE = re.compile(r"\033\[[0-9;]*m")


def plain(text):
    """Console text without the colour sequences of tagged messages."""
    return COLOUR_RE.sub("", text)


# How much of each program's console a failed flight shows.
DESCRIBE_TAIL_CHARS = 2000
# Bounds on how long each program may take beyond the scenario's own duration.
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


MAIN_CONFIG_SECTION_RE = re.compile(r"^\s*\[(.*)\]\s*$")
MAIN_CONFIG_PATH_RE = re.compile(r"^(\s*path\s*=\s*)(.*?)\s*$", re.I)


def main_config_template(path):
    """(text, robot configuration): a main configuration file of velta with
    the robot configuration's path replaced by "{}", and that path made
    absolute. velta reads the file as "../velta_init.ini" from its run
    directory, so a relative path in it is relative to the folder "run"
    beside the file."""
    with open(path) as f:
        lines = f.read().splitlines()
    section, named = None, None
    for i, line in enumerate(lines):
        line = line.replace("{", "{{").replace("}", "}}")
        lines[i] = line
        header = MAIN_CONFIG_SECTION_RE.match(line)
        if header:
            section = header.group(1).strip().lower()
            continue
        key = MAIN_CONFIG_PATH_RE.match(line) if section == "robot_config" else None
        if key and named is None:
            value = key.group(2).replace("{{", "{").replace("}}", "}")
            named = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(path)), "run", value))
            lines[i] = key.group(1) + "{}"
    if named is None:
        raise ValueError(f"{path}: no [robot_config] path")
    return "\n".join(lines) + "\n", named


def read_json(path):
    """The file's JSON, or None when it is missing or not JSON."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def record_line_counts(record):
    """{stream name without "quad.": (lines decoded, lines bad)} from velta's
    run record ({} for None)."""
    counts = {}
    for stream in (record or {"streams": []})["streams"]:
        decoded, bad = counts.get(stream["stream"], (0, 0))
        counts[stream["stream"]] = (decoded + stream["decoded"], bad + stream["bad"])
    return counts


def lines_lost(summary, counts, counted=None):
    """(lost, bad): lines the simulator sent (its summary) that velta neither
    decoded nor reported bad (counts, as record_line_counts gives them), over
    the streams it served (only those named in counted when given); and the
    lines velta reported bad over every stream."""
    lost = bad = 0
    for full_name, stream in summary["streams"].items():
        name = full_name.split(".", 1)[1]
        decoded, refused = counts.get(name, (0, 0))
        bad += refused
        if stream["clients"] == 0 or (counted is not None and name not in counted):
            continue
        lost += stream["sent"] - decoded - refused
    return lost, bad


def scenario_path(repo, scenario):
    """The name of a scenario of the source tree, or what quadsim is given (a
    scenario file, or a file name it looks up among its own)."""
    if scenario.endswith(".ini"):
        return scenario
    return os.path.join(repo, *([] if installed(repo) else ["sim"]), "scenarios", scenario + ".ini")


def replay_announcement(quadsim, run_dir, patience_s, **popen):
    """What quadsim --replay of run_dir says first on standard error ("...
    replay of RUN_DIR on http://..." when it serves it), then it is stopped;
    popen: more arguments of its Popen (cwd, env)."""
    replay = subprocess.Popen([quadsim, "--view", "127.0.0.1:0", "--replay", run_dir], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, **popen)
    try:
        return replay.stderr.readline()
    finally:
        replay.terminate()
        replay.wait(timeout=patience_s)
        replay.stderr.close()


# A flight in lockstep: quadsim's clock advances only while velta waits in
# its "time sleep", and velta's period runs on that clock.
LOCKSTEP_SIM_ARGS = ["--speed", "max"]
LOCKSTEP_MAIN_CONFIG = "[clock]\nsource = simulator\n"
# How long a lockstep flight waits for quadsim's ports before it starts velta
# all the same, and how often it looks.
PORTS_WAIT_S = 5.0
PORTS_POLL_S = 0.005


class Flight:
    def __init__(self, quadsim, velta, repo, scenario, duration_s, sim_args=(), keep=False, main_config=None,
                 main_config_file=None, robot_config=None, own_duration=False, root=None,
                 lockstep=False):
        """main_config: lines added to the main configuration (default: those
        of $VELTA_MAIN_CONFIG); main_config_file: a main configuration file of
        velta to fly with instead of one naming the repository's robot
        configuration; robot_config: the robot configuration both programs
        use (over the main configuration's); own_duration: quadsim flies the
        scenario's own duration, which duration_s then only tells; root: the
        folder of the flight's layout (its main configuration and run/)
        instead of a temporary one; lockstep: fly on the simulation clock, as
        fast as both programs go (LOCKSTEP_SIM_ARGS, LOCKSTEP_MAIN_CONFIG)."""
        self.quadsim, self.velta, self.repo = quadsim, velta, repo
        self.scenario = scenario_path(repo, scenario)
        self.duration_s = duration_s
        self.own_duration = own_duration
        self.sim_args = list(sim_args)
        self.keep = keep
        if root is None:
            self.root = tempfile.mkdtemp(prefix="velta-e2e-")
        else:
            self.root = root
            os.makedirs(root, exist_ok=True)
        self.run_dir = os.path.join(self.root, "run")
        os.makedirs(os.path.join(self.run_dir, "log"))
        if main_config_file is None:
            text, named = "[robot_config]\npath = {}\n", robot_config_path(repo)
        else:
            text, named = main_config_template(main_config_file)
        robot_config = os.path.abspath(robot_config) if robot_config else named
        with open(os.path.join(self.root, "velta_init.ini"), "w") as f:
            f.write(text.format(robot_config))
            f.write(main_config if main_config is not None
                    else main_config_from(os.environ.get(MAIN_CONFIG_ENV, "")))
            if lockstep:
                f.write(LOCKSTEP_MAIN_CONFIG)
        self.lockstep = lockstep
        if lockstep:
            self.sim_args += LOCKSTEP_SIM_ARGS
        if main_config_file is not None or robot_config != named:
            self.sim_args += ["--robot-config", robot_config]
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

    def start(self, velta_stdout=None, velta_stderr=None):
        """velta_stdout, velta_stderr: descriptors or files for velta's
        console instead of velta.out and velta.err (which then stay empty)."""
        self.start_sim()
        if self.lockstep:
            self.wait_for_ports()
        self.start_velta(velta_stdout, velta_stderr)

    def start_sim(self):
        duration = [] if self.own_duration else ["--duration", str(self.duration_s)]
        sim_cmd = [self.quadsim, self.scenario, *duration, "--quiet",
                   "--summary", self.path(SUMMARY_FILE), "--trajectory", self.path(TRAJECTORY_FILE),
                   "--truth-map", self.path(TRUTH_MAP_FILE)] + self.sim_args
        self.sim_out = open(self.path("quadsim.out"), "w")
        self.sim = subprocess.Popen(sim_cmd, stdout=self.sim_out, stderr=subprocess.STDOUT)

    def wait_for_ports(self):
        """Waits (at most PORTS_WAIT_S) until quadsim has opened its ports (its
        first line, which names them, is out) or has ended: a velta started
        before would wait out a connection retry, the longest part of a
        lockstep flight."""
        wait_for(lambda: self.sim.poll() is not None or os.path.getsize(self.path("quadsim.out")) > 0,
                 PORTS_WAIT_S, PORTS_POLL_S)

    def start_velta(self, velta_stdout=None, velta_stderr=None):
        self.velta_out = open(self.path("velta.out"), "w")
        self.velta_err = open(self.path("velta.err"), "w")
        self.proc = subprocess.Popen([self.velta], cwd=self.run_dir,
                                     stdout=self.velta_out if velta_stdout is None else velta_stdout,
                                     stderr=self.velta_err if velta_stderr is None else velta_stderr)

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

    def interrupt_after(self, seconds, signal_number=signal.SIGINT, patience_s=60.0):
        """Sends the signal once seconds have passed and velta's control loop
        has ticked (its "Time diff = " trace is in velta.out), so that it
        always meets a run in control, however slowly a loaded machine gets
        there; after patience_s, or when velta has ended, it goes anyway."""
        time.sleep(seconds)
        wait_for(lambda: self.proc.poll() is not None or "Time diff = " in self.read("velta.out"), patience_s, 0.1)
        self.proc.send_signal(signal_number)

    def summary(self):
        with open(self.path(SUMMARY_FILE)) as f:
            return json.load(f)

    def run_record(self):
        """velta's run record, or None when it wrote none (it was killed, say)."""
        return read_json(self.path(RUN_RECORD))

    def tick_periods_ms(self):
        """The control period of every tick, from the run record ([] without one)."""
        record = self.run_record()
        return [p for p in record["ticks"]["periods_ms"] if p is not None] if record else []

    def line_counts(self):
        """{stream name without "quad.": (lines decoded, lines bad)} from the
        run record ({} without one)."""
        return record_line_counts(self.run_record())

    def console_tick_periods_ms(self):
        """The control periods velta's "Time diff = " trace shows."""
        return [float(v) for v in TICK_RE.findall(plain(self.stdout))]

    def console_line_counts(self):
        """The line counts velta's end-of-run lines show, as line_counts."""
        return {name: (int(ok), int(bad)) for name, ok, bad in LINE_COUNT_RE.findall(plain(self.stdout))}

    def lines_lost(self, summary, counted=None):
        """(lost, bad): lines the simulator sent that velta neither decoded
        nor reported bad, over the streams it served (only those named in
        counted, without "quad.", when given); and the lines velta reported
        bad over every stream."""
        return lines_lost(summary, self.line_counts(), counted)

    def log_lines(self, name):
        path = self.path("log", name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def map_header_ok(self):
        """True when the map file is a complete MAP_PIXELS x MAP_PIXELS plain greymap."""
        path = self.path(MAP_FILE)
        if not os.path.exists(path):
            return False
        with open(path) as f:
            if f.readline() != "P2\n" or f.readline() != f"{MAP_PIXELS} {MAP_PIXELS} 255\n":
                return False
            rows = 0
            for line in f:
                values = line.split(" ")
                # Every value is followed by a blank, the line feed comes last.
                if len(values) != MAP_PIXELS + 1 or values[-1] != "\n":
                    return False
                rows += 1
        return rows == MAP_PIXELS

    def describe(self):
        return (f"run dir {self.run_dir}: velta status {self.velta_status}, quadsim status {self.sim_status}, "
                f"hung {self.hung}\n--- velta stderr (tail) ---\n{self.stderr[-DESCRIBE_TAIL_CHARS:]}\n"
                f"--- quadsim (tail) ---\n{self.read('quadsim.out')[-DESCRIBE_TAIL_CHARS:]}")

    def cleanup(self):
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


def stop_flight(flight, folder=None):
    """Ends both programs at once and leaves nothing behind (the flight's
    files, and folder when given), then this process: the tool that started
    this flight is gone.

    This runs as a signal handler, perhaps while the flight waits for one of
    its programs inside Popen.wait, which holds the Popen's lock: waiting
    through the Popen again would wait for that lock for ever, so the
    programs are reaped by pid."""
    for proc in (flight.proc, flight.sim):
        if proc is not None and proc.returncode is None:
            with contextlib.suppress(ProcessLookupError):
                os.kill(proc.pid, signal.SIGKILL)
            with contextlib.suppress(ChildProcessError):
                os.waitpid(proc.pid, 0)
    flight.cleanup()
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
    os._exit(1)


def stop_with_parent(flight, folder=None):
    """A flight in a child process (serve_child) ends at once with the tool
    that started it, its programs and files too (stop_flight)."""
    signal.signal(signal.SIGTERM, lambda *_: stop_flight(flight, folder))


# ---------------------------------------------------------------------------
# Flights at once, each in a child process of its own: the tool runs itself
# as the child, which takes one job as JSON on standard input (serve_child)
# and writes its result as JSON, the last line of its standard output. The
# children are waited for on threads, so as many fly at once as the tool
# wants; each child moves into a network namespace of its own.

# A child that overran its bound gets this long after SIGTERM to end its
# flight before it is killed.
STOP_BOUND_S = 10.0


class ChildRun:
    """How one child ended: result, its result (None when it gave none);
    status, its exit status (None when it overran); stderr, what it wrote
    there when that was kept ("" otherwise); overran, whether it was stopped
    at its bound."""

    def __init__(self, result, status, stderr, overran):
        self.result, self.status, self.stderr, self.overran = result, status, stderr, overran


def run_child(command, job, bound_s=None, keep_stderr=True):
    """Runs command, a child that serves one job, and waits for it (at most
    bound_s, None: as long as it takes); keep_stderr: collect the child's
    standard error rather than let it through."""
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE if keep_stderr else None, text=True)
    try:
        stdout, stderr = proc.communicate(json.dumps(job), timeout=bound_s)
    except subprocess.TimeoutExpired:
        # SIGTERM first: the child ends its programs and cleans up.
        proc.terminate()
        try:
            proc.communicate(timeout=STOP_BOUND_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
        return ChildRun(None, None, "", True)
    lines = stdout.strip().splitlines()
    result = None
    if proc.returncode == 0 and lines:
        with contextlib.suppress(ValueError):
            result = json.loads(lines[-1])
    return ChildRun(result, proc.returncode, stderr or "", False)


def at_once(run, jobs, count):
    """Yields (index, run(job)) for every job of jobs as it ends, count of
    them at a time, each run on a thread of its own."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=count) as pool:
        futures = {pool.submit(run, job): index for index, job in enumerate(jobs)}
        for future in concurrent.futures.as_completed(futures):
            yield futures[future], future.result()


def serve_child(work):
    """The child's side: ends with its parent, takes its job from standard
    input and writes work(job) as the last line of standard output."""
    die_with_parent()
    print(json.dumps(work(json.load(sys.stdin))))
    return 0
