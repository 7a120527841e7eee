#!/bin/sh
# X2 (bench/xas_large_bench.lua) under the shared memory lock, with a watch that stops the run once
# its resident memory passes a limit (12 GB by default), sampling it every half second. Prints the
# run's output, the largest resident memory the watch saw, the peak and wall time of the run, and
# the machine's load before and after.
# Usage: bench/xas_large_bench.sh [korvan] [threads] [limit in kB] [x2 or small] [products [count] | levels [count [file]]]
korvan=${1:-build/korvan}
threads=${2:-8}
limit=${3:-12000000}
here=$(dirname "$0")
echo "load before: $(uptime)"
flock /tmp/korvan-bigmem.lock sh -c '
  OMP_NUM_THREADS='"$threads"' /usr/bin/time -f "peak %M kB wall %e s" "$0" "$1" $2 &
  pid=$!
  high=0
  while kill -0 $pid 2>/dev/null; do
    child=$(pgrep -P $pid | head -1)
    if [ -n "$child" ]; then
      rss=$(awk "/VmRSS/ {print \$2}" /proc/$child/status 2>/dev/null)
      if [ -n "$rss" ]; then
        [ "$rss" -gt "$high" ] && high=$rss
        if [ "$rss" -gt '"$limit"' ]; then echo "watch: $rss kB passes the limit, stopping the run"; kill $child; fi
      fi
    fi
    sleep 0.5
  done
  wait $pid
  echo "watch: largest resident memory seen $high kB"
' "$korvan" "$here/xas_large_bench.lua" "${4:-x2} $5 $6 $7"
echo "load after: $(uptime)"
