#!/usr/bin/env bash
# The main job: builds velta and quadsim, flies one scenario while quadsim
# serves a live top view of it, and shows where the map, the logs, the
# summary and the run report are.
#   tools/demo.sh [--scenario NAME] [--duration SECONDS] [--view-port N | --no-view]
# Ctrl-C stops the flight early; velta still writes its map. A second Ctrl-C
# ends it at once. With QUADSIM and VELTA set it flies those programs and
# builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

scenario=wall
duration=
view_port=8765
usage_error() { echo "demo: $1 (see --help)" >&2; exit 2; }
# The value of option $1, which is $2 when there is one.
value_of() { [[ $# -ge 2 && $2 != --* ]] || usage_error "option $1 needs a value"; }
while [[ $# -gt 0 ]]; do
  case $1 in
    --scenario) value_of "$@"; scenario=$2; shift 2 ;;
    --duration) value_of "$@"; duration=$2; shift 2 ;;
    --view-port) value_of "$@"; view_port=$2; shift 2 ;;
    --no-view) view_port=; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) usage_error "unknown option $1" ;;
  esac
done
# quadsim checks the duration too, but only once the build is done.
[[ -z $duration || $duration =~ ^[0-9]+([.][0-9]+)?$ ]] ||
  usage_error "--duration '$duration': a number of seconds of 0 or more is needed"
# The demo prints the view's address before quadsim has one, so "any free
# port" (0) cannot be told.
[[ -z $view_port || ($view_port =~ ^[0-9]+$ && $view_port -ge 1 && $view_port -le 65535) ]] ||
  usage_error "--view-port '$view_port': a port from 1 to 65535 is needed"
scenario_file=$repo/sim/scenarios/$scenario.ini
[[ -f $scenario_file ]] || { echo "demo: no scenario '$scenario' in sim/scenarios/" >&2; exit 2; }

quadsim=${QUADSIM:-}
velta=${VELTA:-}
if [[ -z $quadsim || -z $velta ]]; then
  tools/setup.sh
  echo "Building (build/release)..."
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release -j"$(nproc)" --target velta quadsim >build/release.demo.log 2>&1 ||
    { cat build/release.demo.log; exit 1; }
  quadsim=$repo/build/release/sim/quadsim
  velta=$repo/build/release/velta
fi

# The shipped run layout: velta runs in ./run, reads ../velta_init.ini and
# writes ./log/ and ./slam_map_test.
run_dir=$repo/run
mkdir -p "$run_dir/log"
rm -f "$run_dir/slam_map_test"

# The readings and commands make the run replayable (quadsim --replay run).
sim_args=("$scenario_file" --summary "$run_dir/summary.json" --trajectory "$run_dir/trajectory.csv"
          --truth-map "$run_dir/truth_map.pgm" --readings "$run_dir/readings.csv"
          --commands "$run_dir/commands.csv")
[[ -n $duration ]] && sim_args+=(--duration "$duration")
[[ -n $view_port ]] && sim_args+=(--view "$view_port")

sim_pid=
velta_pid=
interrupts=0
# Both programs run in sessions of their own, so a Ctrl-C in the terminal
# reaches only this script, which passes exactly one on: velta would take the
# terminal's signal to its process group and a forwarded one as two Ctrl-C and
# end at once, without its map. The first one makes velta stop its control
# loop, write its map and exit; a second one ends velta, and the demo, at once.
# After the flight, Ctrl-C ends the demo.
on_interrupt() {
  interrupts=$((interrupts + 1))
  echo
  if [[ $interrupts -eq 1 && -n $velta_pid ]]; then
    kill -INT "$velta_pid" 2>/dev/null || true
    echo "demo: interrupted; velta writes its map and stops (Ctrl-C again to end it at once)."
  else
    [[ -n $velta_pid ]] && kill -INT "$velta_pid" 2>/dev/null || true
    echo "demo: interrupted; stopping now."
    exit 130
  fi
}
stop_sim() {
  [[ -n $sim_pid ]] || return 0
  if kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sim_pid" 2>/dev/null || true
  fi
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}
cleanup() {
  [[ -n $velta_pid ]] && kill -KILL "$velta_pid" 2>/dev/null || true
  stop_sim
}
trap cleanup EXIT
trap on_interrupt INT TERM HUP

# quadsim's progress line goes to the terminal; its own stdout (ports, the
# summary) to run/quadsim.out: the summary is shown once, below.
# setsid runs the program in the same process (a job of a script leads no
# process group), so the pids are the programs'.
setsid "$quadsim" "${sim_args[@]}" >"$run_dir/quadsim.out" &
sim_pid=$!
(cd "$run_dir" && exec setsid "$velta" >"$run_dir/velta.out" 2>"$run_dir/velta.err") &
velta_pid=$!
echo "Flying scenario '$scenario' (velta's console goes to run/velta.out and run/velta.err)..."
[[ -n $view_port ]] &&
  echo "Live view:     http://127.0.0.1:$view_port/ (open it in a browser; it keeps the flight when the run ends)"

# wait returns early (status above 128) when a trapped signal arrives; bash
# keeps the child's own status, so a last wait after it has ended reads that.
reap() {
  while kill -0 "$1" 2>/dev/null; do wait "$1" || true; done
  wait "$1"
}
velta_status=0
reap "$velta_pid" || velta_status=$?
velta_pid=
# After a complete run quadsim ends by itself once velta has closed its
# connections; after an interrupted one it is stopped here.
for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
sim_status=0
if kill -0 "$sim_pid" 2>/dev/null; then stop_sim; sim_status="stopped by the demo"; else reap "$sim_pid" || sim_status=$?; sim_pid=; fi

echo
[[ $sim_status =~ ^[0-9]+$ ]] && sim_status="exited with status $sim_status"
echo "velta exited with status $velta_status; quadsim $sim_status."
if [[ -f $run_dir/summary.json ]]; then
  echo "Flight (the simulator's summary):"
  /usr/bin/python3 tools/run_digest.py --run-dir "$run_dir" | sed 's/^/  /' || true
fi

report=$run_dir/report.png
if [[ -f $run_dir/slam_map_test ]]; then
  /usr/bin/python3 tools/run_report.py --run-dir "$run_dir" --output "$report" >/dev/null 2>&1 &&
    echo "Run report:    $report" || echo "Run report could not be drawn (see tools/run_report.py)."
fi
if [[ -f $run_dir/slam_map_test ]]; then
  echo "Map:           $run_dir/slam_map_test (plain PGM, any image viewer opens it)"
else
  echo "Map:           none written (velta was ended before it could write $run_dir/slam_map_test)"
fi
cat <<MSG
Logs:          $run_dir/log/ (pose_log, vel_log, vel_sp_log, dists_log, velta_log)
Console:       $run_dir/velta.out, $run_dir/velta.err
Simulator:     $run_dir/summary.json, $run_dir/trajectory.csv, $run_dir/truth_map.pgm, $run_dir/quadsim.out,
               $run_dir/readings.csv, $run_dir/commands.csv
Replay:        ${quadsim#"$repo"/} --view ${view_port:-8765} --replay run   (then open http://127.0.0.1:${view_port:-8765}/)
MSG
[[ $velta_status -eq 0 ]]
