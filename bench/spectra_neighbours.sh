#!/bin/sh
# Runs the neighbours of the spectra benchmarks (bench/spectra_neighbours.lua), each variant in a
# process of its own under GNU time (wall time and peak memory), its spectra kept in a directory,
# then compares the spectra that must agree: every mode order and the restrictions that do not bite
# against x, x + y against left + right, the resonant spectra of other layouts and of left + right
# against their own. With "threads" the variant x (or the one given) at 1, 2, 3, 5, 8 and 15
# threads, to 1e-8 of the maximum.
# Usage: bench/spectra_neighbours.sh [korvan] [threads] [directory] [variants ... | threads [variant]]
# The timing runs belong under the bench lock:
#   flock /tmp/korvan-bench8.lock taskset -c 0-7 bench/spectra_neighbours.sh build/korvan 8 /tmp/n x
korvan=${1:-build/korvan}
threads=${2:-8}
dir=${3:-/tmp/spectra-neighbours}
shift 3 2>/dev/null
here=$(dirname "$0")
mkdir -p "$dir"
run() {  # variant, threads
  OMP_NUM_THREADS=$2 /usr/bin/time -f "peak %M kB wall %e s" "$korvan" "$here/spectra_neighbours.lua" "$1" \
    "$dir/$1.$2.dat" 2>&1 | grep -E "^(result|check|ground|peak)"
}
# Largest difference of columns (1-based, after the energy) of two files, over the largest value
# of the second: compare file1 columns1 file2 columns2 (columns as "1" or "1+2").
compare() {
  awk -v c1="$2" -v c2="$4" '
    function value(sum, line,   n, k, parts, s) {
      n = split(sum, parts, "+"); s = 0
      split(line, f, " ")
      for (k = 1; k <= n; k++) s += f[parts[k] + 1]
      return s
    }
    NR == FNR { a[FNR] = value(c1, $0); next }
    { b = value(c2, $0); d = a[FNR] - b; if (d < 0) d = -d; if (d > worst) worst = d
      if (b < 0) b = -b; if (b > largest) largest = b }
    END { printf "%.3e", (largest > 0 ? worst / largest : worst) }' "$1" "$3"
}
if [ "$1" = threads ]; then
  v=${2:-x}
  for t in 1 2 3 5 8 15; do run "$v" "$t"; done
  for t in 2 3 5 8 15; do
    echo "compare $v at $t threads against 1 thread: $(compare "$dir/$v.$t.dat" 1 "$dir/$v.1.dat" 1) of the maximum"
  done
  exit 0
fi
variants=${*:-"x y z l r xyz corefirst bathfirst bathcoreshell inertbehind inertfirst ntri50 ntri200 ntri2000 restricted
  restrictedxyz biting nobath degenerate tensor tensorrestricted rixs rixs3 rixsl rixsr rixsy rixscorefirst rixsbathfirst rixsinert"}
echo "load before: $(uptime)"
for v in $variants; do run "$v" "$threads"; done
echo "load after: $(uptime)"
d=$dir
t=$threads
ok() { [ -f "$1" ] && [ -f "$2" ]; }
for v in corefirst bathfirst bathcoreshell inertbehind inertfirst restricted ntri2000; do
  ok "$d/$v.$t.dat" "$d/x.$t.dat" && echo "compare $v against x: $(compare "$d/$v.$t.dat" 1 "$d/x.$t.dat" 1) of the maximum"
done
ok "$d/l.$t.dat" "$d/x.$t.dat" && ok "$d/r.$t.dat" "$d/y.$t.dat" && {
  paste -d' ' "$d/l.$t.dat" "$d/r.$t.dat" > "$d/lr.$t.tmp"
  paste -d' ' "$d/x.$t.dat" "$d/y.$t.dat" > "$d/xy.$t.tmp"
  echo "compare l + r against x + y: $(compare "$d/lr.$t.tmp" 1+3 "$d/xy.$t.tmp" 1+3) of the maximum"
}
for v in rixscorefirst rixsbathfirst rixsinert; do
  ok "$d/$v.$t.dat" "$d/rixs.$t.dat" && for c in 1 2 3 4; do
    echo "compare $v column $c against rixs: $(compare "$d/$v.$t.dat" $c "$d/rixs.$t.dat" $c) of the maximum"
  done
done
ok "$d/rixsl.$t.dat" "$d/rixsr.$t.dat" && ok "$d/rixs.$t.dat" "$d/rixsy.$t.dat" && {
  paste -d' ' "$d/rixsl.$t.dat" "$d/rixsr.$t.dat" > "$d/rlr.$t.tmp"
  paste -d' ' "$d/rixs.$t.dat" "$d/rixsy.$t.dat" > "$d/rxy.$t.tmp"
  for c in 1 2 3 4; do
    echo "compare rixs l + r against x + y column $c: $(compare "$d/rlr.$t.tmp" $c+$((c + 5)) "$d/rxy.$t.tmp" $c+$((c + 5))) of the maximum"
  done
}
