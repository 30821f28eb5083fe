#!/usr/bin/python3
"""Load test of quadsim's streams: connects to every stream of a running
quadsim, reads them as fast as they come, and when they end prints the lines
received per stream and per second. Usage: stream_load.py SERVICE_PORT"""
import json
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools"))
from flight import ToolParser, port_number  # noqa: E402


def call(sock, request):
    sock.sendall((request + "\n").encode())
    reply = b""
    while not reply.endswith(b"\n"):
        reply += sock.recv(65536)
    return reply.decode()


def main():
    parser = ToolParser(description=__doc__)
    parser.add_argument("service_port", metavar="SERVICE_PORT", type=port_number)
    service = socket.create_connection(("127.0.0.1", parser.parse_args().service_port))
    ports = json.loads(call(service, "a simulation get_all_stream_ports").split(" ", 2)[2])
    streams = {}
    for name, port in ports.items():
        s = socket.create_connection(("127.0.0.1", port))
        streams[s] = [name, 0]
    start = time.time()
    open_streams = set(streams)
    while open_streams:
        ready, _, _ = select.select(list(open_streams), [], [])
        for s in ready:
            data = s.recv(1 << 20)
            if not data:
                open_streams.discard(s)
                continue
            streams[s][1] += data.count(b"\n")
    elapsed = time.time() - start
    total = sum(count for _, count in streams.values())
    for name, count in sorted(streams.values()):
        print(f"{name} {count}")
    print(f"total {total} lines in {elapsed:.1f} s: {total / elapsed:.0f} lines/s")
    service.close()


main()
