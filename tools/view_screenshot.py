#!/usr/bin/python3
"""A picture of quadsim's live view: flies velta against a scenario with the
view on, opens the page in headless Chromium and saves a screenshot once the
flight is over (or at --at seconds of simulated time); or, with --replay, of
a finished run's replay.

  /usr/bin/python3 tools/view_screenshot.py --scenario wall --duration 30 --output docs/images/liveview_wall.png
  /usr/bin/python3 tools/view_screenshot.py --replay run --output replay.png
  /usr/bin/python3 tools/view_screenshot.py --replay run --zoom 3 --output zoomed.png
"""

import argparse
import os
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
from browser import Chromium  # noqa: E402
from flight import (COMMANDS_FILE, READINGS_FILE, SUMMARY_FILE, TRAJECTORY_FILE, Flight, ToolParser,  # noqa: E402
                    add_binary_options, check_binaries, finite_number, output_file_problems, positive_number,
                    positive_seconds, private_network, refuse, run_folder_problems, scenario_path, view_address)

START_TIMEOUT_S = 15.0
END_MARGIN_S = 30.0


def time_from_zero(text):
    """An argparse type: a simulated time of 0 s or more."""
    return finite_number(text, True, "a time of 0 s or more")


def wait_for_url(read):
    url = view_address(read, START_TIMEOUT_S)
    if url is None:
        raise SystemExit("view_screenshot: quadsim printed no view address")
    return url


def shoot(url, args, until):
    browser = Chromium()
    try:
        browser.open(url)
        if not browser.wait_for(until, args.duration + END_MARGIN_S):
            raise SystemExit("view_screenshot: the page never got there")
        if args.zoom is not None:
            # As a user would: follow the vehicle, then zoom in on it.
            browser.evaluate(f"document.getElementById('follow').click(); "
                             f"quadsimView.zoomAbout({args.zoom}, 0, 0)")
        time.sleep(0.5)  # a few more drawn frames
        with open(args.output, "wb") as f:
            f.write(browser.screenshot())
        if browser.console_errors:
            print("page errors:", *browser.console_errors, sep="\n  ")
    finally:
        browser.close()


def main():
    parser = ToolParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_binary_options(parser, REPO)
    parser.add_argument("--scenario", default="wall")
    parser.add_argument("--duration", type=positive_seconds, default=30.0)
    parser.add_argument("--zoom", type=positive_number,
                        help="follow the vehicle, zoomed in this many times the fitted view")
    parser.add_argument("--at", type=time_from_zero,
                        help="simulated time of the picture (default: the end)")
    parser.add_argument("--replay", help="a finished run's folder to show instead of a flight")
    parser.add_argument("--output", required=True)
    parser.add_argument("sim_args", nargs="*", help="more quadsim options (after --)")
    args = parser.parse_args()
    errors = output_file_problems(args.output)
    if args.replay:
        errors += [e.replace("--run-dir", "--replay") for e in run_folder_problems(
            args.replay, [SUMMARY_FILE, TRAJECTORY_FILE, READINGS_FILE, COMMANDS_FILE])]
    elif not os.path.isfile(scenario_path(REPO, args.scenario)):
        errors.append(f"--scenario {args.scenario}: no such scenario file, nor a scenario of sim/scenarios/")
    refuse("view_screenshot.py", errors)
    check_binaries(args, "view_screenshot.py")
    private_network()
    until = "window.quadsimView && " + (
        "quadsimView.state.ended" if args.at is None else
        f"quadsimView.state.shown >= 0 && quadsimView.state.frames[quadsimView.state.shown].t >= {args.at}")
    if args.replay:
        sim = subprocess.Popen([args.quadsim, "--view", "0", "--replay", args.replay], stderr=subprocess.PIPE, text=True)
        lines = []
        try:
            lines.append(sim.stderr.readline())
            shoot(wait_for_url(lambda: "".join(lines)), args, until)
        finally:
            sim.terminate()
            sim.wait()
    else:
        flight = Flight(args.quadsim, args.velta, REPO, args.scenario, args.duration,
                        sim_args=["--view", "0"] + args.sim_args)
        flight.start()
        try:
            shoot(wait_for_url(lambda: flight.read("quadsim.out")), args, until)
        finally:
            flight.wait()
            flight.cleanup()
    print(f"view_screenshot: {args.output}")


if __name__ == "__main__":
    main()
