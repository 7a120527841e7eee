#!/bin/sh
# Benchmark of the ground-state and spectrum scripts on a quiet machine and beside a load of busy
# processes (not a test): each benchmark runs quiet, then again while N processes spin on the cores,
# and the ratio of the two wall times is printed with the 1-minute load (before the quiet run, at
# the end of the loaded one). The busy
# processes are started and stopped around each loaded run; they also end by themselves when this
# script is gone (checked about twice a second) and at a deadline of 30 times the quiet time plus
# 60 s, which also bounds the loaded run. The environment passes through, so
#   OMP_WAIT_POLICY=passive bench/load_bench.sh
# measures a wait policy of one's own choice.
# Usage: bench/load_bench.sh [korvan] [busy processes] [threads] [benchmarks] [repeats] [load kind]
#   bench/load_bench.sh build/korvan 8 8 "xas rixs chain-dshell" 2
#   bench/load_bench.sh build/korvan 8 8 "" 3 spawning
# Load kinds (see start_load): plain (the default) or spawning.
# Benchmarks: gs-small gs-dshell gs-hubbard12 (ground_state_bench.lua), chain-hubbard10 chain-dshell
# chain-krylov chain-restricted (spectra_chain_bench.lua), xas (xas_bench.lua, one polarisation),
# rixs rixs-dense (rixs_bench.lua: the Ni2+ RIXS by the Lanczos and the dense method).
# The best of the repeats counts, quiet and loaded alike.
korvan=${1:-build/korvan}
busy=${2:-$(nproc)}
threads=${3:-$(nproc)}
benchmarks=${4:-"gs-small gs-dshell gs-hubbard12 chain-hubbard10 chain-dshell chain-krylov chain-restricted xas rixs rixs-dense"}
repeats=${5:-1}
kind=${6:-plain}
case $kind in plain|spawning) ;; *) echo "load kind: plain or spawning" >&2; exit 2 ;; esac
case $korvan in /*) ;; *) korvan=$(pwd)/$korvan ;; esac
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
pids=""
run=""

stop_load() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  for p in $pids; do wait "$p" 2>/dev/null; done
  pids=""
}
cleanup() {
  [ -n "$run" ] && kill "$run" 2>/dev/null
  stop_load
  rm -f "$out"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# N processes that spin until killed, until this script is gone or until the deadline (seconds).
# plain: each is one shell counting, that looks for this script about every 0.2 s with its
# built-in kill, so no process is started while the load runs. spawning: each is an awk loop that
# starts a shell for that look about every 0.2 s, some 40 new processes a second from 8 of them,
# as beside a build; each new process takes a core from the program at once.
start_load() {
  parent=$$
  i=0
  while [ "$i" -lt "$busy" ]; do
    if [ "$kind" = spawning ]; then
      timeout -s KILL "$1" awk -v p="$parent" \
        'BEGIN { for (;;) { for (i = 0; i < 5000000; ++i) ; if (system("kill -0 " p " 2>/dev/null")) exit } }' &
    else
      timeout -s KILL "$1" sh -c \
        'while kill -0 "$1" 2>/dev/null; do i=0; while [ "$i" -lt 200000 ]; do i=$((i + 1)); done; done' busy "$parent" &
    fi
    pids="$pids $!"
    i=$((i + 1))
  done
}

command_of() {
  case $1 in
    gs-*) echo "$here/ground_state_bench.lua ${1#gs-}" ;;
    chain-hubbard10) echo "$here/spectra_chain_bench.lua hubbard10" ;;
    chain-dshell) echo "$here/spectra_chain_bench.lua dshell" ;;
    chain-krylov) echo "$here/spectra_chain_bench.lua hubbard10 -1 krylov" ;;
    chain-restricted) echo "$here/spectra_chain_bench.lua dshell -1 restricted" ;;
    xas) echo "$here/xas_bench.lua x" ;;
    rixs) echo "$here/rixs_bench.lua lanczos $here/../examples/NiO_L23_XAS.lua" ;;
    rixs-dense) echo "$here/rixs_bench.lua dense $here/../examples/NiO_L23_XAS.lua" ;;
    *) return 1 ;;
  esac
}

# One run of the benchmark (at most $2 seconds) in this shell, so that a signal reaches the traps
# at once; sets elapsed to the wall time, or "-" when it failed.
timed() {
  start=$(date +%s.%N)
  # shellcheck disable=SC2046
  OMP_NUM_THREADS=$threads timeout "$2" "$korvan" $(command_of "$1") >"$out" 2>&1 &
  run=$!
  wait "$run"
  status=$?
  run=""
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then elapsed="-"; else elapsed=$(echo "$end $start" | awk '{printf "%.2f", $1 - $2}'); fi
}

best() { echo "$1 $2" | awk '{if ($1 == "-") print $2; else if ($2 == "-" || $1 < $2) print $1; else print $2}'; }

echo "processors $(nproc), busy processes $busy ($kind), threads $threads, repeats $repeats," \
  "OMP_WAIT_POLICY=${OMP_WAIT_POLICY-unset} GOMP_SPINCOUNT=${GOMP_SPINCOUNT-unset}"
printf "%-17s %10s %7s %10s %7s %7s  %s\n" benchmark "quiet s" load "loaded s" load ratio result
for b in $benchmarks; do
  if ! command_of "$b" >/dev/null; then
    echo "unknown benchmark $b" >&2
    continue
  fi
  quiet="-"
  qload=$(cut -d' ' -f1 /proc/loadavg)
  r=0
  while [ "$r" -lt "$repeats" ]; do
    timed "$b" 3600
    quiet=$(best "$quiet" "$elapsed")
    r=$((r + 1))
  done
  result=$(grep "^result" "$out" | head -1 | cut -d' ' -f2- | cut -c1-60)
  if [ "$quiet" = "-" ]; then
    printf "%-17s %10s %7s %10s %7s %7s  %s\n" "$b" failed "$qload" - - - "$(tail -1 "$out")"
    continue
  fi
  limit=$(echo "$quiet" | awk '{printf "%d", 30 * $1 + 60}')
  loaded="-"
  r=0
  while [ "$r" -lt "$repeats" ]; do
    start_load "$((limit + 5))"
    timed "$b" "$limit"
    loaded=$(best "$loaded" "$elapsed")
    lload=$(cut -d' ' -f1 /proc/loadavg)
    stop_load
    r=$((r + 1))
  done
  ratio=$(echo "$loaded $quiet" | awk '{if ($1 == "-") print "-"; else printf "%.2f", $1 / $2}')
  printf "%-17s %10s %7s %10s %7s %7s  %s\n" "$b" "$quiet" "$qload" "$loaded" "$lload" "$ratio" "$result"
done
