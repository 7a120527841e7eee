#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds the program and then
#   ./build.sh example   runs the example script
#   ./build.sh test      runs every test
#   ./build.sh sanitize  builds with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan
#                        (instead of build)
#                        and runs every test there
# Both are safe to repeat.
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-example}
case "$mode" in
  example|test|sanitize) ;;
  *)
    echo "usage: $0 [example|test|sanitize]" >&2
    exit 2
    ;;
esac

packages=(g++ cmake ninja-build pkg-config libgtest-dev liblua5.2-dev libopenblas-openmp-dev
          libcerf-dev python3-mpmath)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

jobs=$(nproc)
if [ "$mode" != sanitize ]; then
  # Configured once; later runs only build what changed (CMake reconfigures by itself when a
  # CMakeLists.txt changes or a source file is added).
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$jobs"
fi

case "$mode" in
  example)
    # L2,3-edge X-ray absorption of Ni2+ in an octahedral crystal field; the spectrum table goes
    # to NiO_L23_XAS.dat in the current directory.
    ./build/korvan examples/NiO_L23_XAS.lua
    ;;
  test)
    # OMP_NUM_THREADS is left to the environment; results that depend on it carry tolerances.
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  sanitize)
    tools/sanitize-test.sh "$jobs"
    ;;
esac
