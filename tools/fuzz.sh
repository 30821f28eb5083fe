#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one.
#   tools/fuzz.sh smoke        a few seconds each (part of the test command)
#   tools/fuzz.sh campaign S   S seconds each, corpus kept in build/fuzz-corpus
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
seconds=${2:-10}
[[ $mode == smoke ]] && seconds=5

shopt -s nullglob
sources=(fuzz/fuzz_*.cpp)
[[ ${#sources[@]} -eq 0 ]] && exit 0

echo "=== fuzz ($mode, ${seconds}s per target) ==="
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTA_FUZZ=ON \
  -DBUILD_TESTING=OFF -DVELTA_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" >build/fuzz.build.log 2>&1 || { cat build/fuzz.build.log; exit 1; }

for src in "${sources[@]}"; do
  name=$(basename "$src" .cpp)
  target="build/fuzz/fuzz/$name"
  corpus="build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d fuzz/corpus/$name ]] && seeds=("fuzz/corpus/$name")
  # Every file in fuzz/regressions/<name> once more: crashes found before.
  if [[ -d fuzz/regressions/$name ]]; then
    "$target" fuzz/regressions/"$name"/* >/dev/null 2>&1 ||
      { echo "$name: a regression input fails again"; exit 1; }
  fi
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build/fuzz-corpus/$name-" "$corpus" "${seeds[@]}" \
        >"build/fuzz-$name.log" 2>&1; then
    tail -40 "build/fuzz-$name.log"
    echo "$name: fuzzing found a failure"
    exit 1
  fi
  execs=$(grep -m1 'stat::number_of_executed_units' "build/fuzz-$name.log" | awk '{print $2}')
  echo "$name: ${execs:-?} executions, no failure"
done
