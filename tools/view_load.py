#!/usr/bin/python3
"""A timed flight with viewers: velta flies a scenario against quadsim with
the live view on while N viewers read its event stream (and, with
--stalled M, M more that never read); prints the late physics steps and what
each viewer got.

  /usr/bin/python3 tools/view_load.py --viewers 4 --duration 30
"""

import argparse
import os
import socket
import sys
import threading

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
from flight import (Flight, ToolParser, add_binary_options, check_binaries, positive_seconds,  # noqa: E402
                    private_network, view_address, view_endpoint, whole_from_one, whole_from_zero)

START_TIMEOUT_S = 15.0
READ_TIMEOUT_S = 5.0
STALLED_RECEIVE_BUFFER = 4096


def open_stream(host, port, receive_buffer=None):
    sock = socket.socket()
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.connect((host, port))
    sock.sendall(b"GET /events HTTP/1.1\r\nHost: view\r\n\r\n")
    return sock


def read_stream(sock, result):
    """Counts the frames of one event stream until it ends."""
    sock.settimeout(READ_TIMEOUT_S)
    pending, frames, last_t = b"", 0, None
    try:
        while True:
            chunk = sock.recv(1 << 16)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                if line.startswith(b'data: {"t":'):
                    frames += 1
                    last_t = float(line[len(b'data: {"t":'):].split(b",", 1)[0])
    except OSError:
        pass
    result.update(frames=frames, last_t=last_t)


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_binary_options(parser, REPO)
    parser.add_argument("--scenario", default="wall")
    parser.add_argument("--duration", type=positive_seconds, default=30.0)
    parser.add_argument("--viewers", type=whole_from_one, default=4)
    parser.add_argument("--stalled", type=whole_from_zero, default=0)
    args = parser.parse_args()
    check_binaries(args, "view_load.py")
    private_network()
    flight = Flight(args.quadsim, args.velta, REPO, args.scenario, args.duration, sim_args=["--view", "0"])
    flight.start()
    results, threads, stalled = [], [], []
    try:
        address = view_address(lambda: flight.read("quadsim.out"), START_TIMEOUT_S)
        if not address:
            raise SystemExit("view_load: quadsim printed no view address")
        host, port = view_endpoint(address)
        for _ in range(args.viewers):
            results.append({})
            threads.append(threading.Thread(target=read_stream, args=(open_stream(host, port), results[-1])))
            threads[-1].start()
        stalled = [open_stream(host, port, STALLED_RECEIVE_BUFFER) for _ in range(args.stalled)]
        for thread in threads:
            thread.join()
    finally:
        flight.wait()
        for sock in stalled:
            sock.close()
    summary = flight.summary()
    view = summary.get("view", {})
    print(f"flight of {args.duration:.0f} s ({args.scenario}), {args.viewers} viewers reading, {args.stalled} stalled: "
          f"late steps {summary['late_steps']}, quadsim exit {flight.sim_status}, velta exit {flight.velta_status}")
    print(f"view: frames {view.get('frames')}, viewers {view.get('viewers')}, refused {view.get('refused')}, "
          f"frames dropped {view.get('frames_dropped')}")
    for i, r in enumerate(results):
        print(f"  viewer {i + 1}: {r.get('frames')} frames, last at t = {r.get('last_t')} s")
    flight.cleanup()
    return 0 if summary["late_steps"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
