#!/usr/bin/env bash
# Second test configuration: the whole program and its tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan, then every test run under CTest.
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
# would be about them, not about the program.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
