#!/bin/sh
# The neighbours of the ground-state benchmarks (not a test; the variants are listed in
# ground_state_neighbours.lua): each variant at each thread count, one line per run with the
# energies and their checks (orthonormality, one energy per degenerate level, the exact energies
# where known), the wall time, the peak resident memory (GNU time), the outer loops and the products
# with H from the solver's report (count, time each, matrix or matrix-free, re-orthogonalisation,
# the largest Krylov space). At the end the variants of one spectrum are compared over all runs:
# the same energies in every mode order, gauge, restriction and at every thread count (1e-10).
# Usage: bench/ground_state_neighbours.sh [korvan] [variants] [threads] [results file]
#   bench/ground_state_neighbours.sh build/korvan "b1 b1-reversed b1-gauge" "1 3 8"
#   TASKSET="taskset -c 8-14" bench/ground_state_neighbours.sh build/korvan all "2 5"
#   WRAP="flock /tmp/korvan-bench8.lock flock /tmp/korvan-bigmem.lock" TASKSET="taskset -c 0-7" \
#     bench/ground_state_neighbours.sh build/korvan b2 8 b2.txt    (each run under the locks)
# "all" runs every variant but the b2 group (5.9 M determinants, some 10 s each at 8 threads),
# "b2" only those. The result lines are appended to the file (default a temporary one), so that
# runs of other thread counts or under the benchmark lock can be compared together afterwards:
#   bench/ground_state_neighbours.sh build/korvan compare - results.txt
korvan=${1:-build/korvan}
variants=${2:-all}
threads=${3:-"1 2 3 5 8 15"}
results=$4
here=$(dirname "$0")
script="$here/ground_state_neighbours.lua"
out=$(mktemp)
if [ -z "$results" ]; then results=$(mktemp); trap 'rm -f "$out" "$out.load" "$results"' EXIT; else trap 'rm -f "$out" "$out.load"' EXIT; fi
if [ "$variants" = compare ]; then
  "$korvan" "$script" compare "$results" 2>/dev/null | grep -vE "^(=|Program|Running|number|maximum|Smallest|$)"
  exit
fi
if [ "$variants" = all ] || [ "$variants" = b2 ]; then
  list=$("$korvan" "$script" list 2>/dev/null | awk '$2 ~ /^(b1|b1-|hubbard|small|spinless)/ {print $1}')
  [ "$variants" = b2 ] && list=$("$korvan" "$script" list 2>/dev/null | awk '$2 ~ /^b2/ {print $1}')
  variants=$list
fi
echo "processors $(nproc)"
for v in $variants; do
  for t in $threads; do
    OMP_NUM_THREADS=$t $WRAP sh -c 'cut -d" " -f1 /proc/loadavg >"$0"; exec "$@"' "$out.load" $TASKSET /usr/bin/time -f "peak %M kB wall %e s" "$korvan" "$script" "$v" >"$out" 2>&1
    result=$(grep "^result" "$out")
    if [ -z "$result" ]; then echo "$v threads $t: no result"; grep -iE "error|fail" "$out" | head -3; continue; fi
    products=$(grep "products with H" "$out" | awk '{n += $1; for (i = 1; i < NF; ++i) {if ($i == "in") s += $(i + 1); if ($i == "re-orthogonalisation") o += $(i + 1)}
      k = $0; sub(/^[^(]*\(/, "", k); sub(/\).*$/, "", k); if (index(kinds, k) == 0) kinds = kinds (kinds ? ", " : "") k}
      END {if (n) printf "%d products (%s) %.3g s each, re-orthogonalisation %.3g s", n, kinds, s / n, o}')
    krylov=$(grep -o "Krylov basis of [0-9]*" "$out" | awk '{if ($4 > k) k = $4} END {if (k) printf " Krylov %d", k}')
    usage=$(grep "^peak" "$out")
    load=$(cat "$out.load")
    loops=$(($(grep -c "^Outer loop" "$out") + 1))
    echo "$result threads $t load $load | $usage | loops $loops |$krylov $products" | tee -a "$results"
  done
done
"$korvan" "$script" compare "$results" 2>/dev/null | grep -E "^(group|all|fault|[0-9]+ faults)"
