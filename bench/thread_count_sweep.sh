#!/bin/bash
# Runs bench/thread_paths.lua at several thread counts and compares every line with the one-thread
# run: "same" (bit for bit) or the largest difference relative to the line's largest number.
# Counts above the processors of the affinity mask are lowered by the program: give a mask that
# holds them (the default, cores 8-14, holds 7).
# Usage: bench/thread_count_sweep.sh [korvan] [paths] [cores] [counts...]
set -u
korvan=${1:-build/korvan}
paths=${2:-all}
cores=${3:-8-14}
shift $(( $# < 3 ? $# : 3 ))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1 2 3 5 7)
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for n in 1 "${counts[@]}"; do
  [ -f "$dir/$n.out" ] && continue
  OMP_NUM_THREADS=$n taskset -c "$cores" "$korvan" "$here/thread_paths.lua" "$paths" 2>"$dir/$n.err" |
    awk 'seen { print } /^$/ { seen = 1 }' >"$dir/$n.out"
done
for n in "${counts[@]}"; do
  [ "$n" = 1 ] && continue
  python3 - "$dir/1.out" "$dir/$n.out" "$n" <<'PY'
import sys
def load(path):
    r = {}
    for line in open(path):
        p = line.split()
        try: r[p[0]] = [float.fromhex(x) for x in p[1:]]
        except (ValueError, IndexError): pass
    return r
a, b, n = load(sys.argv[1]), load(sys.argv[2]), sys.argv[3]
for tag, v in a.items():
    w = b.get(tag)
    if w is None: print(f"{n:>3} {tag:12s} missing"); continue
    if w == v: print(f"{n:>3} {tag:12s} same"); continue
    scale = max(abs(x) for x in v) or 1.0
    print(f"{n:>3} {tag:12s} {max(abs(x - y) for x, y in zip(v, w)) / scale:.2e}")
PY
done
