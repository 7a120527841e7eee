#!/bin/sh
# Sweep of Eigensystem against exact spectra (not a test; see eigensystem_sweep.lua). Joins each
# solve's verdict to what it printed: a solve that printed a warning naming Eigensystem, or a line
# of non-convergence, reported its trouble; a wrong set without such a line is a wrong answer
# returned as success. Prints the counts and the lines of those solves.
# Usage: bench/eigensystem_sweep.sh [korvan] [model]
korvan=${1:-build/korvan}
here=$(dirname "$0")
out=$(mktemp); err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$korvan" "$here/eigensystem_sweep.lua" $2 >"$out" 2>"$err"
awk -v errfile="$err" '
  BEGIN {
    while ((getline line < errfile) > 0) {
      if (line ~ /^@@CASE /) { split(line, f, " "); c = f[2]; continue }
      if (line ~ /[Ww]arning|[Ee]rror|converge/) said[c] = 1
    }
  }
  /^@@CASE / { c = $2; next }
  /^CASE / {
    id = $2; v = $3; n[v]++
    if (v == "WRONG" && !said[id]) { silent++; print "silent: " $0 }
    else if (v == "WRONG") print "reported: " $0
    else if (v == "ERROR") print "error: " $0
    else if (said[id]) { okSaid++ }
    total++
    next
  }
  /[Ww]arning|[Ee]rror|converge/ { said[c] = 1 }
  END {
    printf "solves %d: ok %d (of which with a warning %d), wrong %d (returned as success %d), errors %d\n",
           total, n["ok"], okSaid, n["WRONG"], silent, n["ERROR"]
  }' "$out"
