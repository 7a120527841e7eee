#!/bin/sh
# Benchmark (not a test): the eigen-solver's products with H's packed matrix against the memory
# bandwidth of this machine at the same thread count. Runs the triad (bench/triad_bench), one
# ground state of ground_state_bench.lua (b2 by default: the d shell with two bath shells, 5.85 M
# determinants), and the triad again, and prints for each solve on a packed matrix:
#   - the bytes one product moves: the packed matrix once, the source function read once and the
#     image written once (the least any product moves; the gathers' repeated reads of the source
#     are not counted, nor the read of a written line, as the triad does not count it);
#   - the product's time (the mean of the solve's products, from its report) and the bandwidth
#     that makes;
#   - the floor (those bytes at the triad's best bandwidth of the two runs around the solve) and
#     the ratio of the product's time to it (the goal: at most 1.5), and the same at the triad's
#     median, which shows what the other processes left of the machine meanwhile;
#   - the re-orthogonalisation's time against the products' (the goal: below).
# With the 1-minute load before and after, and the run's wall time and peak memory.
# Usage: bench/product_bandwidth_bench.sh [korvan] [threads] [model] [triad program] [MB per triad array]
#   bench/product_bandwidth_bench.sh build/korvan 8 b2
#   bench/product_bandwidth_bench.sh build/korvan "4 8" dshell
korvan=${1:-build/korvan}
threads=${2:-8}
model=${3:-b2}
triad=${4:-$(dirname "$korvan")/bench/triad_bench}
arrayMB=${5:-256}
here=$(dirname "$0")
if [ ! -x "$triad" ]; then
  echo "no triad program at $triad (cmake --build build --target triad_bench)" >&2
  exit 2
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "processors $(nproc)"
for t in $threads; do
  before=$(OMP_NUM_THREADS=$t "$triad" "$arrayMB" 20)
  load=$(cut -d' ' -f1 /proc/loadavg)
  OMP_NUM_THREADS=$t /usr/bin/time -f "peak %M kB wall %e s" "$korvan" "$here/ground_state_bench.lua" "$model" \
    >"$out" 2>&1
  loadAfter=$(cut -d' ' -f1 /proc/loadavg)
  after=$(OMP_NUM_THREADS=$t "$triad" "$arrayMB" 20)
  echo "$model threads $t load $load -> $loadAfter | $(grep "^peak" "$out") | $(grep "^result" "$out" | cut -d' ' -f2-6)"
  echo "  $before"
  echo "  $after"
  # Triad figures: "... best B GB/s median D GB/s read ...".
  best=$(printf '%s\n%s\n' "$before" "$after" | awk '{for (i = 1; i < NF; ++i) if ($i == "best") {print $(i + 1); break}}' | sort -g | tail -1)
  median=$(printf '%s\n%s\n' "$before" "$after" | awk '{for (i = 1; i < NF; ++i) if ($i == "median") {s += $(i + 1); n++; break}} END {if (n) print s / n}')
  # A solve's packed matrix ("Sparse matrix of H on N determinants with E elements (U MB, packed P MB)")
  # and the report of its products ("n products with H (sparse matrix) in s s, e s each;
  # re-orthogonalisation o s ...").
  awk -v best="$best" -v median="$median" '
    /Sparse matrix of H on .* packed .* MB\)/ {
      for (i = 1; i < NF; ++i) {
        if ($i == "on") n = $(i + 1)
        if ($i == "packed") packed = $(i + 1)
      }
      solves++
    }
    /products with H \(sparse matrix\)/ {
      if (packed == "") next
      for (i = 1; i < NF; ++i) {
        if ($i == "in") total = $(i + 1)
        if ($i == "re-orthogonalisation") ortho = $(i + 1)
      }
      count = $1
      each = total / count
      bytes = packed * 1048576 + 2 * n * 8
      floor = bytes / (best * 1e9)
      printf "  solve %d: %d determinants, packed matrix %.1f MB + 2 functions of %.1f MB: %.1f MB a product\n",
        solves, n, packed, n * 8 / 1048576, bytes / 1048576
      printf "  %d products %.2f ms each = %.1f GB/s | floor %.2f ms at %.1f GB/s (triad best) | ratio %.2f (goal <= 1.5); at the median triad %.1f GB/s %.2f\n",
        count, each * 1e3, bytes / each * 1e-9, floor * 1e3, best, each / floor, median, each / (bytes / (median * 1e9))
      printf "  re-orthogonalisation %.2f s against products %.2f s (%s)\n", ortho, total,
        ortho < total ? "below" : "above"
      packed = ""
    }' "$out"
done
