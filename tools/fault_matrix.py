#!/usr/bin/python3
"""Flies velta against quadsim once per simulator fault (alone, then a few
together) and prints one table row per run.

    tools/fault_matrix.py [--short] [--only NAME ...] [--keep] [--quadsim PATH] [--velta PATH]

--short flies one run of a few seconds per fault kind (the form the test
suite runs); without it every case of the matrix flies, longer and with
variants and combinations. The binaries default to $QUADSIM and $VELTA, then
to build/release.

Columns:
  exit       velta's exit status
  map        the map file is a complete 2000 x 2000 greymap ("ok"), else "BAD"
  prec       its precision against the true obstacles (tools/map_score.py)
  coll       collisions the simulator counted
  hung       velta had to be killed at its time bound, ended more than
             END_BOUND_S after its run should have ended (the simulator's
             end, or the first stream a fault closes), or one control tick
             took longer than HANG_TICK_MS (the loop could neither send a
             command nor see the streams end meanwhile)
  end        when velta ended, s after the simulator started
  tick       the longest control tick, ms (velta's run record)
  lost       lines the simulator sent that velta never decoded nor reported
             bad (its run record), over the streams velta read until the simulator closed them
  bad        lines velta received but could not decode; "want" is how many the
             faults spoiled (cut lines, non-finite numbers)

  held       velta's last set-point, the hold that stops the vehicle, was
             acknowledged ("yes"), sent but not acknowledged ("no"), or
             never sent ("-": the run sent no set-point)

A row passes when velta exits with the case's status (0; 2 for a run in which
no stream line arrived, 5 for one that flew no tick, 6 for one that a stream's
end stopped while the others still flowed, 7 for one whose set-points mostly
went unacknowledged) with a valid map, does not hang, loses no line, reports
exactly the spoiled lines as bad, holds the vehicle as the case expects and
shows what the case expects on its console; a row that loads quadsim's live
view (slow clients, bodies and endless headers) passes only when an ordinary
viewer still got the page during the flight and quadsim ended by itself, on
time. The exit status is 1 when a row fails."""

import argparse
import os
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flight import (CONTROL_START_S, REPO, SERVICE_PORT, Flight, add_binary_options, check_binaries, connect_when_listening,  # noqa: E402
                    plain, private_network, refuse, ToolParser, view_address, view_endpoint)
import map_score  # noqa: E402
import view_probes  # noqa: E402

# Faults strike after velta's first tick (CONTROL_START_S).
SHORT_FLIGHT_S = 4
FULL_FLIGHT_S = 10
# Bound on velta's run beyond the flight's own duration: shutdown takes well
# under a second, the map file about as much.
EXIT_MARGIN_S = 10.0
# A control tick is 100 ms; one this long means the loop was stuck.
HANG_TICK_MS = 1000.0
# Once its streams end velta stops within a tick, holds the vehicle, writes
# its map and joins its readers: well under a second, a few under the
# sanitizers (which the test command's sanitized builds say in
# $VELTA_SANITIZED), where a hold unanswered and the map file take seconds.
END_BOUND_S = 6.0 if os.environ.get("VELTA_SANITIZED") else 3.0
# velta's discovery waits 5 s for a reply, and tries a second time.
DISCOVERY_GIVE_UP_S = 2 * 5.0

# Fault kinds whose every injection leaves one line that cannot be decoded.
SPOILING_KINDS = ("malformed_json", "non_finite", "deep_nesting", "zero_byte")
# velta's exit statuses (the README's table): no stream line arrived, no
# control tick was flown, a stream ended while the others still flowed, most
# set-points were not acknowledged.
EXIT_NO_STREAM_DATA = 2
EXIT_NO_TICK = 5
EXIT_STREAM_ENDED_EARLY = 6
EXIT_COMMANDS_UNACKNOWLEDGED = 7
# Faults that leave about as many set-points unacknowledged as acknowledged
# in a short flight: either verdict is right.
EITHER_VERDICT = (0, EXIT_COMMANDS_UNACKNOWLEDGED)
# quadsim's places on its service port.
SERVICE_PLACES = 2048
# Slow clients of the view: each sends its request head a byte at a time,
# never ending it (a slow-loris crowd).
VIEW_SLOW_CLIENTS = 1000
VIEW_START_TIMEOUT_S = 15.0
# How often an ordinary viewer asks for the page during a view row.
VIEW_PAGE_EVERY_S = 0.5
# What the view may take of a body or of endless headers before it answers
# and closes: a bounded head and what it throws away after answering.
VIEW_TAKEN_MAX_BYTES = 16 << 20


class ViewLoad:
    """A view probe's hostile clients, and an ordinary viewer asking for the
    page all along, until close()."""

    def __init__(self, probe, view):
        self.view = view
        self.stop = threading.Event()
        self.pages = self.missed = 0
        self.most_taken = 0  # bytes of a body or of headers the view took at most
        self.held = view_probes.SlowClients(view, VIEW_SLOW_CLIENTS) if probe == "slow" else None
        self.threads = [threading.Thread(target=self.ask_for_the_page, daemon=True)]
        if probe == "bodies":
            self.threads.append(threading.Thread(target=self.send_bodies, daemon=True))
        for thread in self.threads:
            thread.start()

    def ask_for_the_page(self):
        while not self.stop.wait(VIEW_PAGE_EVERY_S):
            if view_probes.get_page(self.view) is None:
                self.missed += 1
            else:
                self.pages += 1

    def send_bodies(self):
        while not self.stop.wait(VIEW_PAGE_EVERY_S):
            for send in (view_probes.big_body, view_probes.many_headers):
                try:
                    self.most_taken = max(self.most_taken, send(self.view)[1])
                except OSError:
                    pass  # quadsim has ended

    def close(self):
        self.stop.set()
        for thread in self.threads:
            thread.join()
        if self.held:
            self.held.close()



def view_host_port(flight):
    """The host and port quadsim announced for its view, or None."""
    address = view_address(lambda: flight.read("quadsim.out"), VIEW_START_TIMEOUT_S)
    return view_endpoint(address) if address else None


@dataclass
class Case:
    name: str
    faults: list
    # Streams (without "quad.") read until the simulator closed them; None:
    # every stream. A run that ends early (a stream closed before the end)
    # leaves the others' last lines unread by design.
    counted: list = None
    # Texts velta's console must show.
    expect: list = field(default_factory=list)
    duration_s: float = None
    # When velta's run should end, s after the simulator's start; None: at
    # the simulator's end or when a fault closes a stream velta reads.
    ends_s: float = None
    # velta's exit statuses that pass.
    exit_statuses: tuple = (0,)
    # Connections opened to the service port, which send nothing, before
    # velta starts.
    idle_service_clients: int = 0
    # Whether velta's hold must be acknowledged at the end of its run (the
    # service still answers then); None: the run sends no set-point, so no hold.
    held: bool = True
    # Hostile clients of quadsim's live view during the flight: "slow" or
    # "bodies" (ViewLoad); None: no view.
    view_probe: str = None


def t(offset_s):
    return f"{CONTROL_START_S + offset_s:g}"


# The first stream's end stops every reader, so a line still on its way
# then is not read, and would count as lost. The "every" of each message
# fault below therefore divides none of the message counts of a run
# (duration x rate: 80, 200, 240, 600), keeping the last message clean.


def short_cases():
    """One run per fault kind, each striking during control."""
    return [
        Case("malformed_json", [f"malformed_json:stream=quad.real_pose,at={t(0.5)},every=11"],
             expect=["JSON parser failed while parsing pose!"]),
        Case("split_message", [f"split_message:stream=quad.rfinder01,at={t(0.5)},every=3,pause_ms=30"]),
        Case("merged_messages", [f"merged_messages:stream=quad.velocity,at={t(0.5)},every=7"]),
        Case("long_line", [f"long_line:stream=quad.rfinder02,at={t(0.5)},every=7,bytes=3000"]),
        Case("non_finite", [f"non_finite:stream=quad.rfinder03,at={t(0.5)},every=7,value=NaN"],
             expect=["JSON parser failed while parsing rfinder!"]),
        # One stream ends while the others flow: a failed run, the vehicle held.
        # A stream that closes less than half a second (the time velta gives
        # the other streams to end too) before the simulator's end passes for
        # that end.
        # Flown longer than the others, so that a slow build's readers,
        # still taking the closed stream's last lines, do not reach its end
        # as the simulator's own comes.
        Case("close_stream", [f"close_stream:stream=quad.rfinder04,at={t(1)}"], counted=["rfinder04"],
             expect=["Nothing arrived from stream!", "Inactive parser. Control stopped.",
                     "A stream ended while others were still open"],
             duration_s=SHORT_FLIGHT_S + END_BOUND_S, exit_statuses=(EXIT_STREAM_ENDED_EARLY,)),
        Case("silent_stream", [f"silent_stream:stream=quad.velocity,at={t(0.5)}"]),
        Case("rfinder_stop", [f"rfinder_stop:sensor=5,at={t(0.5)}"]),
        Case("setvel_fail", [f"setvel_fail:every=3,at={t(0)}"], expect=["Velocity not updated!"]),
        Case("reply_delay", [f"reply_delay:ms=300,at={t(0.5)},for=1"], expect=["Socket: No reply in time!"],
             exit_statuses=EITHER_VERDICT),
        # Every set-point refused: the connection is opened again three
        # times, the run fails, and the hold is refused too.
        Case("commands refused", [f"setvel_fail:every=1,at={t(0)}"],
             expect=["opening the robot's connection again", "Most set-points were not acknowledged"],
             exit_statuses=(EXIT_COMMANDS_UNACKNOWLEDGED,), held=False),
        # The service stops mid-flight: every later set-point goes unanswered.
        Case("service_stops", [f"service_stops:at={t(0.3)}"],
             expect=["opening the robot's connection again", "Most set-points were not acknowledged",
                     "The hold was not acknowledged"],
             exit_statuses=(EXIT_COMMANDS_UNACKNOWLEDGED,), held=False),
        # A stream closes while the service is stopped: velta must see it
        # and end then, not when the simulator ends.
        Case("service_stops (+ a stream closes)",
             [f"service_stops:at={t(0.5)}", f"close_stream:stream=quad.rfinder09,at={t(1.5)}"],
             counted=["rfinder09"], expect=["Socket: No reply in time!", "Inactive parser. Control stopped."],
             duration_s=SHORT_FLIGHT_S + END_BOUND_S, exit_statuses=(EXIT_STREAM_ENDED_EARLY,), held=False),
        Case("deep_nesting", [f"deep_nesting:stream=quad.rfinder05,at={t(0.5)},every=7,depth=30000"],
             expect=["Stream line refused!", "nested deeper than"]),
        Case("zero_byte", [f"zero_byte:stream=quad.velocity,at={t(0.5)},every=7"],
             expect=["Stream line refused!", "it holds a zero byte"]),
        # Every command's reply sits behind the flood: none is judged a
        # success, but each tick keeps its period.
        Case("service_flood", [f"service_flood:at={t(0.5)},for=1"], expect=["Velocity not updated!"],
             exit_statuses=EITHER_VERDICT),
        Case("reply_drip", [f"reply_drip:ms=20,at={t(0.5)},for=1"], expect=["Velocity not updated!"],
             exit_statuses=EITHER_VERDICT),
        # Every place of the service port held by connections that send
        # nothing: velta still gets its own.
        Case("idle service clients", [], idle_service_clients=SERVICE_PLACES),
        # The live view under a thousand slow clients, then under bodies and
        # endless headers: velta's flight is untouched, viewers get the page
        # and quadsim ends on time.
        Case("view slow clients", [], view_probe="slow"),
        Case("view bodies", [], view_probe="bodies"),
    ]


def full_cases():
    """The short form with longer flights, variants of each kind, and
    several faults at once."""
    cases = short_cases() + [
        Case("malformed_json rfinder, every 3rd", [f"malformed_json:stream=quad.rfinder06,at={t(1)},every=3"],
             expect=["JSON parser failed while parsing rfinder!"]),
        Case("split_message, long pause", [f"split_message:stream=quad.real_pose,at={t(1)},every=7,pause_ms=400"]),
        # quadsim pads to at most 60000 bytes; velta keeps lines up to 64 KiB.
        Case("long_line, 60 kB", [f"long_line:stream=quad.velocity,at={t(1)},every=23,bytes=60000"]),
        Case("non_finite Infinity pose", [f"non_finite:stream=quad.real_pose,at={t(1)},every=7,value=Infinity"],
             expect=["JSON parser failed while parsing pose!"]),
        Case("close_stream real_pose", [f"close_stream:stream=quad.real_pose,at={t(3)}"], counted=["real_pose"],
             expect=["Inactive parser. Control stopped."], exit_statuses=(EXIT_STREAM_ENDED_EARLY,)),
        # Closed as the run starts: velta's reader connects and reads the end
        # at once, and the run ends as soon as the readers are up.
        # Whether another stream's first line comes before the end is a race:
        # the run fails either way, without a tick or without a line, and
        # sends no set-point.
        Case("close_stream at once", ["close_stream:stream=quad.velocity,at=0"], counted=["velocity"],
             expect=["Nothing arrived from stream!", "Inactive parser. Control stopped."], ends_s=CONTROL_START_S,
             exit_statuses=(EXIT_NO_STREAM_DATA, EXIT_NO_TICK), held=None),
        Case("silent_stream for 2 s", [f"silent_stream:stream=quad.rfinder01,at={t(1)},for=2"]),
        Case("setvel_fail every one", [f"setvel_fail:every=1,at={t(0)}"], expect=["Velocity not updated!"],
             exit_statuses=(EXIT_COMMANDS_UNACKNOWLEDGED,), held=False),
        Case("reply_delay 2 s", [f"reply_delay:ms=2000,at={t(1)},for=3"], expect=["Velocity not updated!"],
             exit_statuses=EITHER_VERDICT),
        Case("service_stops alone", [f"service_stops:at={t(1)}"], expect=["Socket: No reply in time!"],
             exit_statuses=(EXIT_COMMANDS_UNACKNOWLEDGED,), held=False),
        # Discovery gets no answer: no stream can be read.
        # Discovery gets no answer, so no stream can be read: velta gives up
        # on discovery (twice: the range-finder start tries again) and ends
        # long before the simulator does.
        Case("service_stops from start", ["service_stops:at=0"], counted=[],
             expect=["No message recieved from main port", "Inactive parser. Control stopped."],
             duration_s=DISCOVERY_GIVE_UP_S + 2 * END_BOUND_S, ends_s=DISCOVERY_GIVE_UP_S,
             exit_statuses=(EXIT_NO_STREAM_DATA,), held=None),
        # Discovery's replies drip too slowly to be whole within its bound:
        # velta gives up on them (twice), reads no stream and fails its run.
        Case("reply_drip from start", ["reply_drip:ms=100,at=0"], counted=[],
             expect=["Inactive parser. Control stopped.", "No stream line arrived during the run"],
             duration_s=DISCOVERY_GIVE_UP_S + 2 * END_BOUND_S, ends_s=DISCOVERY_GIVE_UP_S,
             exit_statuses=(EXIT_NO_STREAM_DATA,), held=None),
        Case("service_flood, longer", [f"service_flood:at={t(1)},for=5"], expect=["Velocity not updated!"],
             exit_statuses=EITHER_VERDICT),
        Case("hostile lines together", [
            f"deep_nesting:stream=quad.real_pose,at={t(1)},every=13",
            f"zero_byte:stream=quad.real_pose,at={t(1)},every=17",
            f"deep_nesting:stream=quad.rfinder01,at={t(1)},every=3,depth=5",
        ], expect=["Stream line refused!"]),
        Case("framing together", [
            f"malformed_json:stream=quad.rfinder01,at={t(1)},every=3",
            f"split_message:stream=quad.rfinder01,at={t(1)},every=7",
            f"merged_messages:stream=quad.rfinder01,at={t(1)},every=9",
            f"long_line:stream=quad.rfinder01,at={t(1)},every=11",
        ], expect=["JSON parser failed while parsing rfinder!"]),
        Case("streams and service together", [
            f"non_finite:stream=quad.velocity,at={t(1)},every=7",
            f"silent_stream:stream=quad.rfinder02,at={t(1)}",
            f"rfinder_stop:sensor=7,at={t(2)}",
            f"setvel_fail:every=2,at={t(1)}",
            f"reply_delay:ms=150,at={t(1)},for=2",
        ], expect=["Velocity not updated!", "JSON parser failed while parsing pose!"], exit_statuses=EITHER_VERDICT),
        Case("service stops, then a stream closes", [
            f"service_stops:at={t(1)}",
            f"close_stream:stream=quad.rfinder09,at={t(3)}",
        ], counted=["rfinder09"], expect=["Inactive parser. Control stopped."],
            exit_statuses=(EXIT_STREAM_ENDED_EARLY,), held=False),
    ]
    for case in cases:
        case.duration_s = max(case.duration_s or 0, FULL_FLIGHT_S)
    return cases


def spoiled_lines(summary):
    return sum(f["injected"] for f in summary.get("faults", [])
               if f["fault"].split(":", 1)[0] in SPOILING_KINDS)


def run_end_s(case):
    """When velta's run should end: the simulator's end, or the first
    stream a fault closes once velta reads it."""
    if case.ends_s is not None:
        return case.ends_s
    end_s = case.duration_s
    for rule in case.faults:
        kind, _, keys = rule.partition(":")
        if kind == "close_stream":
            at_s = float(dict(kv.split("=", 1) for kv in keys.split(",")).get("at", "0"))
            if at_s >= CONTROL_START_S:
                end_s = min(end_s, at_s)
    return end_s


def judge(case, flight, velta_end_s, view_load=None):
    """The row of one finished flight."""
    out = plain(flight.stdout)
    console = out + plain(flight.stderr)
    ticks = flight.tick_periods_ms()
    row = {
        "fault": case.name,
        "exit": flight.velta_status,
        "end": velta_end_s,
        "map": flight.map_header_ok(),
        "prec": None,
        "coll": None,
        "tick": max(ticks) if ticks else None,
        "lost": None,
        "bad": None,
        "want": None,
        "notes": [f"console lacks '{text}'" for text in case.expect if text not in console],
    }
    record = flight.run_record()
    hold = record["commands"]["hold"] if record and "commands" in record else None
    row["held"] = None if hold is None else hold["acknowledged"]
    if row["held"] != case.held:
        row["notes"].append(f"hold {cell('held', row['held'])}, expected {cell('held', case.held)}")
    row["hung"] = (flight.hung or velta_end_s > run_end_s(case) + END_BOUND_S
                   or (row["tick"] is not None and row["tick"] > HANG_TICK_MS))
    if row["map"]:
        row["prec"] = map_score.score(flight.run_dir)["precision"]
    try:
        summary = flight.summary()
    except (OSError, ValueError):
        summary = None
    if summary is not None:
        row["coll"] = summary["collisions"]
        row["lost"], row["bad"] = flight.lines_lost(summary, case.counted)
        row["want"] = spoiled_lines(summary)
    if flight.sim_status != 0:
        row["notes"].append(f"quadsim exit {flight.sim_status}: " + flight.read("quadsim.out")[:200])
    if case.view_probe and (view_load is None or view_load.pages == 0):
        row["notes"].append("no viewer got the page" if view_load else "quadsim announced no view")
    if view_load and view_load.most_taken > VIEW_TAKEN_MAX_BYTES:
        row["notes"].append(f"the view took {view_load.most_taken >> 20} MB of a body or headers")
    row["pass"] = (row["exit"] in case.exit_statuses and row["map"] and not row["hung"] and row["lost"] == 0
                   and row["bad"] == row["want"] and not row["notes"])
    return row


def fly(case, args):
    sim_args = [arg for rule in case.faults for arg in ("--fault", rule)]
    if case.view_probe:
        sim_args += ["--view", "0"]
    flight = Flight(args.quadsim, args.velta, REPO, "wall", case.duration_s, sim_args, keep=args.keep)
    start_s = time.monotonic()
    flight.start_sim()
    view = view_host_port(flight) if case.view_probe else None
    view_load = ViewLoad(case.view_probe, view) if view else None
    idle = [connect_when_listening(SERVICE_PORT) for _ in range(case.idle_service_clients)]
    if idle:
        time.sleep(0.5)  # quadsim has taken them all before velta comes
    flight.start_velta()
    try:
        flight.proc.wait(timeout=case.duration_s + EXIT_MARGIN_S)
    except subprocess.TimeoutExpired:
        pass  # flight.wait kills it and counts the hang
    velta_end_s = time.monotonic() - start_s
    flight.wait(velta_timeout_s=0)
    for connection in idle:
        connection.close()
    if view_load:
        view_load.close()
    try:
        return judge(case, flight, velta_end_s, view_load), flight
    finally:
        flight.cleanup()


COLUMNS = [("fault", 36), ("exit", 5), ("map", 4), ("prec", 6), ("coll", 5), ("hung", 5), ("end", 5), ("tick", 7),
           ("lost", 5), ("bad", 4), ("want", 5), ("held", 5), ("", 4)]


def cell(key, value):
    if value is None:
        return "-"
    if key == "map":
        return "ok" if value else "BAD"
    if key == "hung":
        return "YES" if value else "no"
    if key == "held":
        return "yes" if value else "no"
    if key == "prec":
        return f"{value:.3f}"
    if key == "tick":
        return f"{value:.0f}"
    if key == "end":
        return f"{value:.1f}"
    return str(value)


def print_row(row):
    cells = [cell(key, row.get(key)) for key, _ in COLUMNS[:-1]]
    cells.append("pass" if row["pass"] else "FAIL")
    print("  ".join(c.ljust(w) for c, (_, w) in zip(cells, COLUMNS)).rstrip(), flush=True)
    for note in row["notes"]:
        print(f"    {note}", flush=True)


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--short", action="store_true", help="one short run per fault kind")
    parser.add_argument("--only", nargs="+", metavar="NAME", help="only the cases of these names")
    parser.add_argument("--keep", action="store_true", help="keep each run's directory")
    add_binary_options(parser, REPO)
    args = parser.parse_args()
    check_binaries(args, "fault_matrix.py")

    cases = short_cases() if args.short else full_cases()
    if args.only:
        names = [c.name for c in cases]
        refuse("fault_matrix.py", [f"--only {name}: no such case{' of --short' if args.short else ''} (the cases: "
                                   f"{', '.join(names)})" for name in args.only if name not in names])
        cases = [c for c in cases if c.name in args.only]
    if not private_network():
        print("fault_matrix: no network namespace of our own; using the machine's port 4000", flush=True)

    print("  ".join(name.ljust(w) for name, w in COLUMNS).rstrip(), flush=True)
    failed = 0
    for case in cases:
        case.duration_s = case.duration_s or SHORT_FLIGHT_S
        row, flight = fly(case, args)
        print_row(row)
        if not row["pass"]:
            failed += 1
            if args.keep:
                print(f"    run dir {flight.run_dir}", flush=True)
    print(f"{len(cases) - failed} of {len(cases)} runs passed.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
