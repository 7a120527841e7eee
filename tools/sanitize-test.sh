#!/usr/bin/env bash
# Second test configuration: the whole program and its tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan, then every test run: the unit tests in shards of the
# test binary, the script tests under CTest.
#   tools/sanitize-test.sh [jobs]
# The build is at -O1 without debug information (reports name functions, not lines); for lines
# give the compiler flags in KORVAN_SANITIZE_OPT, e.g. KORVAN_SANITIZE_OPT="-O1 -g".
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
opt=${KORVAN_SANITIZE_OPT:--O1}

flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# The benchmarks are programs, not tests: the sanitizer build leaves them out.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="$opt" -DCMAKE_C_FLAGS_SANITIZE="$opt" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DKORVAN_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"

# The OpenMP runtime and the shared Lua library keep memory for the whole run: leak reports
# would be about them, not about the program. Locals stay on the real stack: the signal handler
# tells whether a call is still running by comparing the interrupted stack pointer with the
# address of a local of that call, which a fake stack frame (newer compilers' default) would move.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export OMP_WAIT_POLICY=PASSIVE

# The unit tests run in one process per shard, not one process per test as CTest runs them: the
# sanitizer runtime takes about a second to start a process of this size, which over a thousand
# tests was most of the run. Death tests re-execute the binary (a forked OpenMP program may hang).
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((i = 0; i < jobs; ++i)); do
  (cd build-asan/tests && GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i \
    ./korvan_tests --gtest_death_test_style=threadsafe --gtest_brief=1 >"$logs/shard$i" 2>&1) &
  pids+=($!)
done
failed=0
for ((i = 0; i < jobs; ++i)); do
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "unit tests, shard $((i + 1)) of $jobs, failed:"
    tail -n 200 "$logs/shard$i"
  fi
done
[ "$failed" = 0 ] || exit 1
echo "unit tests passed in $jobs shards: $(cat "$logs"/shard* | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' |
  awk '{n += $1} END {print n + 0}') tests"

# The script tests, one process each.
ctest --test-dir build-asan --output-on-failure -j "$jobs" -R '^script:'
