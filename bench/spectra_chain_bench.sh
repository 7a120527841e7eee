#!/bin/sh
# Benchmark of the Lanczos chains of CreateSpectra (not a test): a 200-level chain of the Hubbard
# rings of 10 and 12 sites and of the d shell with a bath (plain, or within a restriction), or a
# 40-level Krylov chain (KrylovBasis), with the sparse matrix of H once the chain's basis is fixed
# and term by term (budget 0), at the given thread counts. Prints per run
# the integral of the spectrum (a check that both paths agree), the products with H of the chain
# (count, time each, total), the peak resident memory and the wall time of the whole run (ground
# state included), with the machine's load.
# Usage: bench/spectra_chain_bench.sh [korvan] [models] [threads] [chains]
#   bench/spectra_chain_bench.sh build/korvan "hubbard10 dshell" "1 8" "plain krylov restricted"
korvan=${1:-build/korvan}
models=${2:-"hubbard10 dshell hubbard12"}
threads=${3:-"1 2 4 8"}
chains=${4:-"plain"}
here=$(dirname "$0")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "processors $(nproc)"
for model in $models; do
 for chain in $chains; do
  for t in $threads; do
    for budget in -1 0; do
      load=$(cut -d' ' -f1 /proc/loadavg)
      OMP_NUM_THREADS=$t /usr/bin/time -f "peak %M kB wall %e s" "$korvan" "$here/spectra_chain_bench.lua" "$model" \
        $budget "$chain" >"$out" 2>&1
      result=$(grep "^result" "$out" | cut -d' ' -f2-)
      path=$(if [ "$budget" = 0 ]; then echo "budget 0"; else echo "default budget"; fi)
      products=$(grep "products with H" "$out" |
        awk '{s = $5; gsub(/\(/, "", s); printf "%d products (%d sparse) %.3g s each, %.3g s", $1, s, $(NF - 2), $(NF - 4)}')
      usage=$(grep "^peak" "$out")
      echo "$result | $path threads $t load $load | $products | $usage"
    done
  done
 done
done
