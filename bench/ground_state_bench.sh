#!/bin/sh
# Benchmark of the ground-state solvers (not a test): the 12- and 14-site Hubbard rings, the spinless
# 14-site ring (5 states), the d shell with one (B1, "dshell") and with two bath shells (b2, and
# b2core with six inert core modes more, which the default list leaves out: 4 minutes at 8 threads;
# b3 with three bath shells, 76.9 M determinants, and b3gap its two lowest states: not in the list),
# and a 400-determinant ring (50 solves in one run), at 1, 2, 4 and 8 threads. Prints per run the
# energy, the wall time, the outer loops, the products with H (count and time each, from the solver's report) and
# the peak resident memory (getrusage of the run, through GNU time), with the machine's load, and the
# steps that made the vector the step before left unprojected.
# Usage: bench/ground_state_bench.sh [korvan] [models] [threads] [budget] [zero]
#   bench/ground_state_bench.sh build/korvan "hubbard12 dshell" "1 8"
#   bench/ground_state_bench.sh build/korvan hubbard14 8 - 1e-14
#   a budget of 0 runs the term-by-term products for comparison, "-" keeps the default; zero is
#   the option Zero of the search (tighter gives tighter energies; the default suffices for 1e-10
#   of the spectral width).
korvan=${1:-build/korvan}
models=${2:-"small spinless14 dshell hubbard12 b2 hubbard14"}
threads=${3:-"1 2 4 8"}
budget=$4
zero=$5
if [ -n "$zero" ] && [ -z "$budget" ]; then budget=-; fi
here=$(dirname "$0")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "processors $(nproc)"
for model in $models; do
  for t in $threads; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    OMP_NUM_THREADS=$t /usr/bin/time -f "peak %M kB wall %e s" "$korvan" "$here/ground_state_bench.lua" "$model" $budget $zero \
      >"$out" 2>&1
    result=$(grep "^result" "$out" | cut -d' ' -f2-)
    products=$(grep "products with H" "$out" | awk '{n += $1; for (i = 1; i < NF; ++i) {if ($i == "in") s += $(i + 1); if ($i == "re-orthogonalisation") o += $(i + 1); if ($i == "steps" && $(i + 1) == "with") l += substr($(i - 1), 2)}}
      END {if (n) printf "%d products %.3g s each, re-orthogonalisation %.3g s (%d steps with the projection of the step before)", n, s / n, o, l}')
    usage=$(grep "^peak" "$out")
    # Outer loops: one line for each that did not end the search (of every search of the run).
    loops=$(($(grep -c "^Outer loop" "$out") + 1))
    echo "$result threads $t load $load | $usage | loops $loops | $products"
  done
done
