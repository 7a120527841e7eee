#!/bin/sh
# Runs every case of a cases script (option_edges.lua by default, or function_edges.lua) in its own
# korvan process (so a crash or a hang is seen) and prints one line per case: the case, then
# CRASH <signal>, HANG, MEMORY (the memory checker found a bad read or write), or what the case
# printed. The last lines count the outcomes.
# Usage: bench/option_edges.sh [korvan] [timeout seconds] [cases script]
# With EDGES_VALGRIND=1 every case runs under valgrind (one thread; take a timeout of 120 or more);
# EDGES_MATCH=regex runs only the cases whose names match.
korvan=${1:-build/korvan}
limit=${2:-20}
here=$(dirname "$0")
script=${3:-$here/option_edges.lua}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}
err=/tmp/option_edges.$$.err
: >/tmp/option_edges.$$.out
wrap=""
if [ "${EDGES_VALGRIND:-0}" = 1 ]; then
  export OMP_NUM_THREADS=1
  wrap="valgrind -q --error-exitcode=99"
fi
"$korvan" "$script" list | sed -n "s/^CASE //p" | grep -E -- "${EDGES_MATCH:-.}" | while IFS= read -r name; do
  out=$(ulimit -v "${EDGES_MEMORY_KB:-2000000}"; timeout "$limit" $wrap "$korvan" "$script" "$name" 2>$err)
  rc=$?
  if [ $rc -eq 124 ]; then line="HANG"
  elif [ -n "$wrap" ] && [ $rc -eq 99 ]; then line="MEMORY $(grep -m1 'Invalid\|uninitialised' $err | cut -c1-120)"
  elif [ $rc -gt 128 ]; then line="CRASH signal $((rc - 128))"
  elif [ -z "$out" ]; then line="NOTHING rc $rc $(head -c 200 $err | tr '\n' ' ')"
  else line=$(printf '%s\n' "$out" | sed -n 's/^RESULT //p' | tail -n 1 | cut -c1-220); [ -z "$line" ] && line="NO RESULT rc $rc $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ' | cut -c1-200)"
  fi
  warn=$(grep -ci 'warn' $err)
  [ "$warn" -gt 0 ] && line="$line [stderr warnings $warn]"
  printf '%-52s %s\n' "$name" "$line"
  printf '%s\n' "$line" >>/tmp/option_edges.$$.out
done
printf '\ncounts:'
for kind in OK ERROR WRONG CRASH HANG MEMORY NOTHING "NO RESULT"; do
  printf ' %s %s' "$kind" "$(grep -c "^$kind" /tmp/option_edges.$$.out)"
done
printf '\n'
rm -f $err /tmp/option_edges.$$.out
