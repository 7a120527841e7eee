#!/bin/sh
# Runs every case of option_edges.lua in its own korvan process (so a crash or a hang is seen) and
# prints one line per case: the case, then CRASH <signal>, HANG, or what the case printed.
# Usage: bench/option_edges.sh [korvan] [timeout seconds]
korvan=${1:-build/korvan}
limit=${2:-20}
here=$(dirname "$0")
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}
"$korvan" "$here/option_edges.lua" list | sed -n "s/^CASE //p" | while IFS= read -r name; do
  out=$(ulimit -v 2000000; timeout "$limit" "$korvan" "$here/option_edges.lua" "$name" 2>/tmp/option_edges.$$.err)
  rc=$?
  if [ $rc -eq 124 ]; then line="HANG"
  elif [ $rc -gt 128 ]; then line="CRASH signal $((rc - 128))"
  elif [ -z "$out" ]; then line="NOTHING rc $rc $(head -c 200 /tmp/option_edges.$$.err | tr '\n' ' ')"
  else line=$(printf '%s\n' "$out" | sed -n 's/^RESULT //p' | tail -n 1 | cut -c1-220); [ -z "$line" ] && line="NO RESULT rc $rc $(printf '%s' "$out" | tail -n 2 | tr '\n' ' ' | cut -c1-200)"
  fi
  warn=$(grep -ci 'warn' /tmp/option_edges.$$.err)
  [ "$warn" -gt 0 ] && line="$line [stderr warnings $warn]"
  printf '%-52s %s\n' "$name" "$line"
done
rm -f /tmp/option_edges.$$.err
