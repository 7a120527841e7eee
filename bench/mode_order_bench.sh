#!/bin/sh
# The products of the eigen-solver's stored matrix with the modes of a model listed in several
# orders (not a test), each layout numbered in the solver's order of the modes (SolverModePlaces:
# the correlated shells most significant, each bath mode after them by the shell mode it hops to
# most strongly) and, as "name:own", in the modes' own order, all timed
# in turn in one process (product_order_bench with KORVAN_TURN_LAYOUTS): B2 (d shell, two bath
# shells) in its own order, baths first, reversed, interleaved, the baths interleaved after the
# shell, and b1,d,b2; a d shell with three bath shells; two correlated shells with a bath; the
# Hubbard ring of 12 sites. Prints the line "in turn" of each set (best / median ms a product).
# Usage (from the source directory, under the benchmark lock):
#   flock /tmp/korvan-bench8.lock bench/mode_order_bench.sh [rounds] [sets]
rounds=${1:-15}
sets=${2:-"b2a b2b b3 dda ddb ring"}
bench=build/bench/product_order_bench
b1db2=10,11,12,13,14,15,16,17,18,19,0,1,2,3,4,5,6,7,8,9,20,21,22,23,24,25,26,27,28,29
run() {
  script=$1 first=$2 turn=$3
  echo "load $(cut -d' ' -f1 /proc/loadavg): $first $turn"
  OMP_NUM_THREADS=8 OMP_WAIT_POLICY=passive KORVAN_TURN_LAYOUTS="$turn" taskset -c 0-7 \
    "$bench" "$script" "$first" "$rounds" 2>&1 | grep -E "^in turn|could not"
}
for set in $sets; do
  case $set in
    b2a) run bench/product_order_model.lua shells "shells:own baths-first baths-first:own reversed reversed:own" ;;
    b2b) run bench/product_order_model.lua interleaved "interleaved:own pairs pairs:own $b1db2 $b1db2:own" ;;
    b3) run bench/mode_order_model.lua b3/own "b3/own:own b3/b1,b2,b3,d b3/b1,b2,b3,d:own b3/interleaved b3/interleaved:own b3/b1,d,b2,b3 b3/b1,d,b2,b3:own" ;;
    dda) run bench/mode_order_model.lua dd/own "dd/own:own dd/b,d1,d2 dd/b,d1,d2:own" ;;
    ddb) run bench/mode_order_model.lua dd/d1,b,d2 "dd/d1,b,d2:own dd/interleaved dd/interleaved:own" ;;
    ring) run bench/mode_order_model.lua ring/interleaved "ring/interleaved:own ring/own ring/own:own" ;;
  esac
done
