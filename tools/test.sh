#!/usr/bin/env bash
# Builds and runs every test three times: a normal build (warnings are
# errors), a Debug build with AddressSanitizer + UndefinedBehaviorSanitizer,
# and a ThreadSanitizer build.
# Any failing test or sanitizer report fails the run. Then each fuzz target
# runs for a short smoke time.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

passed=0
suite() {
  local name=$1
  shift
  echo "=== $name build ==="
  cmake -S . -B "build/$name" -DBUILD_TESTING=ON "$@" >/dev/null
  cmake --build "build/$name" -j"$jobs" >"build/$name.build.log" 2>&1 ||
    { cat "build/$name.build.log"; exit 1; }
  ctest --test-dir "build/$name" --output-on-failure -j"$jobs" --timeout 300 | tee "build/$name.ctest.log"
  local count
  count=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "build/$name.ctest.log")
  passed=$((passed + ${count:-0}))
}

suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTA_WERROR=ON
suite asan -DCMAKE_BUILD_TYPE=Debug -DVELTA_SANITIZE=address,undefined
suite tsan -DCMAKE_BUILD_TYPE=Debug -DVELTA_SANITIZE=thread

tools/fuzz.sh smoke

echo "all builds: $passed passed, 0 failed"
