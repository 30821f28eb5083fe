"""Hostile clients of quadsim's live view, each against a real quadsim run
with the view on: idle and slow connections by the thousand, a slow-loris,
a 1 GiB body, two million header lines. For each it prints quadsim's
resident memory (idle, and the peak under the probe), whether an ordinary
viewer still got the page and how fast, and how long quadsim took to exit
after its run (and after SIGTERM).

  /usr/bin/python3 tools/view_probes.py [--quadsim build/release/sim/quadsim]
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
from flight import (SERVICE_PORT, VIEW_ADDRESS_RE, ToolParser, connect_when_listening, private_network,  # noqa: E402
                    program_path, view_endpoint)

START_TIMEOUT_S = 15.0
# A slow client sends one byte of its request head this often.
SLOW_BYTE_S = 0.5
# How often the RSS and an ordinary viewer are sampled under a probe.
SAMPLE_S = 0.05
VIEWER_TIMEOUT_S = 2.0
PAGE_REQUEST = b"GET / HTTP/1.1\r\nHost: view\r\nConnection: close\r\n\r\n"
GIB = 1 << 30
HEADER_LINES = 2_000_000


def rss_kb(pid):
    """The resident memory of process pid, KB (0 once it has gone)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class ViewRun:
    """quadsim on the wall scenario with its view on port 0, its run started
    by a service connection that leaves at once."""

    def __init__(self, quadsim, duration_s):
        scenario = os.path.join(REPO, "sim", "scenarios", "wall.ini")
        self.proc = subprocess.Popen([quadsim, scenario, "--duration", str(duration_s), "--quiet", "--view", "0"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + START_TIMEOUT_S
        line = ""
        while not VIEW_ADDRESS_RE.search(line) and time.monotonic() < deadline:
            line = self.proc.stderr.readline().decode(errors="replace")
        match = VIEW_ADDRESS_RE.search(line)
        if not match:
            self.proc.kill()
            raise RuntimeError("quadsim announced no view")
        self.view = view_endpoint(match.group(1))
        threading.Thread(target=self.proc.stderr.read, daemon=True).start()
        self.idle_rss_kb = self.rss_kb()
        self.started = None

    def start_run(self):
        connect_when_listening(SERVICE_PORT).close()
        self.started = time.monotonic()

    def rss_kb(self):
        return rss_kb(self.proc.pid)

    def wait(self, timeout_s):
        """quadsim's exit status, or None when it is still running after timeout_s."""
        try:
            return self.proc.wait(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def read_to_end(s):
    """What the peer sends on socket s until it closes (or fails)."""
    got = b""
    try:
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    return got


def get_page(view):
    """Seconds an ordinary viewer took to get the page (status 200 and the
    page's script), or None when it did not within VIEWER_TIMEOUT_S."""
    start = time.monotonic()
    try:
        with socket.create_connection(view, timeout=VIEWER_TIMEOUT_S) as s:
            s.sendall(PAGE_REQUEST)
            reply = read_to_end(s)
    except OSError:
        return None
    ok = reply.startswith(b"HTTP/1.1 200") and b"view.js" in reply
    return time.monotonic() - start if ok else None


def idle_clients(view, count):
    clients = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(view)
        clients.append(s)
    return clients


class SlowClients:
    """count connections that each send the start of a request head and
    then one more byte every SLOW_BYTE_S, never ending it."""

    def __init__(self, view, count):
        self.clients = idle_clients(view, count)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.trickle, daemon=True)
        self.thread.start()

    def trickle(self):
        first = True
        while not self.stop.is_set():
            for s in self.clients:
                try:
                    s.send(b"GET / HTTP/1.1\r\n" if first else b"X")
                except OSError:
                    pass
            first = False
            self.stop.wait(SLOW_BYTE_S)

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.clients:
            s.close()


def send_without_end(view, head, piece, total):
    """Sends head, then piece after piece up to total bytes, as fast as the
    view takes them; then reads the answer. (answer, bytes of the pieces
    sent before the view closed the connection)."""
    sent = 0
    with socket.create_connection(view, timeout=VIEWER_TIMEOUT_S * 5) as s:
        try:
            s.sendall(head)
            while sent < total:
                s.sendall(piece)
                sent += len(piece)
        except OSError:
            pass
        answer = read_to_end(s)
    return answer, sent


def big_body(view):
    return send_without_end(view, b"POST / HTTP/1.1\r\nHost: view\r\nContent-Length: %d\r\n\r\n" % GIB,
                            b"\0" * (1 << 16), GIB)


def many_headers(view):
    line = b"X-Probe: a\r\n"
    return send_without_end(view, b"GET / HTTP/1.1\r\nHost: view\r\n", line * 1000, len(line) * HEADER_LINES)


def sample(run, seconds):
    """(peak RSS in KB, fastest and slowest page of an ordinary viewer,
    pages missed) over seconds."""
    peak, times, missed = run.rss_kb(), [], 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        peak = max(peak, run.rss_kb())
        took = get_page(run.view)
        if took is None:
            missed += 1
        else:
            times.append(took)
        time.sleep(SAMPLE_S)
    return peak, (min(times) if times else None), (max(times) if times else None), missed


def probe(quadsim, name, start, duration_s=6.0, held_s=3.0):
    """Runs quadsim for duration_s with the probe start(view) (which returns
    something with close(), or a result) and prints its figures."""
    run = ViewRun(quadsim, duration_s)
    try:
        run.start_run()
        held = start(run.view)
        peak, fastest, slowest, missed = sample(run, held_s)
        status = run.wait(duration_s + 60)
        exit_after_s = time.monotonic() - run.started - duration_s
        if hasattr(held, "close"):
            held.close()
        elif isinstance(held, list):
            for s in held:
                s.close()
        page = f"page in {fastest:.3f}..{slowest:.3f} s" if fastest is not None else "no page"
        print(f"{name:28s} RSS idle {run.idle_rss_kb / 1024:6.1f} MB, peak {peak / 1024:6.1f} MB "
              f"(+{(peak - run.idle_rss_kb) / 1024:.1f}); {page}, {missed} missed; "
              f"exit {exit_after_s:+.2f} s after the run (status {status})", flush=True)
        return held
    finally:
        run.kill()


def sigterm_probe(quadsim):
    run = ViewRun(quadsim, 600)
    slow = SlowClients(run.view, 1)
    try:
        run.start_run()
        time.sleep(2.0)
        sent = time.monotonic()
        run.proc.send_signal(signal.SIGTERM)
        status = run.wait(120)
        print(f"{'SIGTERM beside a slow-loris':28s} exit {time.monotonic() - sent:.2f} s after the signal "
              f"(status {status})", flush=True)
    finally:
        slow.close()
        run.kill()


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quadsim", default=os.environ.get("QUADSIM", program_path(REPO, "quadsim")))
    args = parser.parse_args()
    if not private_network():
        raise SystemExit("view_probes: needs a network namespace of its own (run as root)")
    probe(args.quadsim, "nothing", lambda view: None)
    probe(args.quadsim, "1000 idle connections", lambda view: idle_clients(view, 1000))
    probe(args.quadsim, "1000 slow connections", lambda view: SlowClients(view, 1000))
    probe(args.quadsim, "one slow-loris", lambda view: SlowClients(view, 1))
    for name, send in (("1 GiB body", big_body), ("2 million header lines", many_headers)):
        result = {}
        probe(args.quadsim, name, lambda view, send=send: threading.Thread(
            target=lambda: result.update(zip(("answer", "sent"), send(view))), daemon=True).start())
        answer = result.get("answer", b"").split(b"\r\n", 1)[0].decode(errors="replace")
        print(f"{'':28s} answer '{answer}' after {result.get('sent', 0) / (1 << 20):.1f} MB of it", flush=True)
    sigterm_probe(args.quadsim)


if __name__ == "__main__":
    main()
