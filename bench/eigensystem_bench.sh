#!/bin/sh
# Benchmark of Eigensystem (not a test): ground states of a 12-site periodic Hubbard chain at half
# filling and of a d shell with a bath of 10 spin-orbitals, each at one thread and at all threads.
# Usage: bench/eigensystem_bench.sh path/to/korvan
korvan=${1:-build/korvan}
here=$(dirname "$0")
all=$(nproc)
echo "processors $all, load $(cut -d' ' -f1-3 /proc/loadavg)"
for model in hubbard dshell; do
  for threads in 1 "$all"; do
    start=$(date +%s.%N)
    line=$(OMP_NUM_THREADS=$threads "$korvan" "$here/eigensystem_bench.lua" "$model" | grep "determinants")
    end=$(date +%s.%N)
    echo "$line threads $threads wall $(echo "$end - $start" | bc) s"
  done
done
