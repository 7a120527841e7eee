#!/usr/bin/env bash
# Calls every native function of the program with odd arguments (bench/native_sweep.lua makes the
# calls) and reports what went wrong. Not a test: a run takes minutes.
#   bench/native_sweep.sh [korvan] [out directory] [name regex]
# Environment: SWEEP_JOBS (parallel functions, default 4), SWEEP_TIMEOUT (seconds for the calls of
# one function, default 60), SWEEP_MEMORY_KB (ulimit -v, default 3000000; a sanitizer build runs
# without it and with ASan's own hard_rss_limit_mb=3000 instead: SWEEP_ASAN=1).
# NATIVE_SWEEP_ODD=new makes only the calls with the values of the right kind that are wrong all
# the same (other mode counts, files, metatables and tables carrying them; the list in
# native_sweep.lua), =old only those with the first values; the default makes both.
# Each function runs in its own korvan process, in a fresh temporary working directory (the calls
# that write files write there), standard input from /dev/null. When the process ends before the
# calls are done, the call it was making is recorded (CRASH <signal>, HANG, SANITIZER, EXIT <rc>)
# and the function runs again without it, until its calls are done.
# Output: <out>/functions.txt (every name), <out>/calls/<name>.txt (one line per call, see the top
# of native_sweep.lua), <out>/report.txt: every flagged line (CRASH, HANG, SANITIZER, EXIT, LEAK,
# NONAME, NOERROR, STDOUT, NOTTEXT, INTEGER), then the counts of functions, calls and flags.
set -u
here=$(cd "$(dirname "$0")" && pwd)
korvan=$(realpath "${1:-build/korvan}")
out=$(realpath -m "${2:-/tmp/native_sweep}")
match=${3:-.}
jobs=${SWEEP_JOBS:-4}
limit=${SWEEP_TIMEOUT:-60}
memory=${SWEEP_MEMORY_KB:-3000000}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-1}
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:hard_rss_limit_mb=3000:allocator_may_return_null=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$out/calls" "$out/work"
grep -rhoE '"[A-Za-z_][A-Za-z0-9_]*"' "$here/../src" | tr -d '"' | sort -u >"$out/keys.txt"
export NATIVE_SWEEP_KEYS="$out/keys.txt"
(cd "$out/work" && "$korvan" "$here/native_sweep.lua" list "$out/functions.txt" >/dev/null 2>&1)

one() {
  local name=$1 safe dir calls skip rc last err round=0
  safe=$(printf '%s' "$name" | tr -c 'A-Za-z0-9_.:\n' '_')
  calls="$out/calls/$safe.txt" skip="$out/calls/$safe.skip" err="$out/calls/$safe.err"
  : >"$calls"; : >"$skip"
  while [ $round -lt 200 ]; do
    round=$((round + 1))
    : >"$calls.round"
    dir=$(mktemp -d "$out/work/run.XXXXXX")
    (
      cd "$dir" || exit 99
      [ "${SWEEP_ASAN:-0}" = 1 ] || ulimit -v "$memory"
      NATIVE_SWEEP_STDOUT="$dir/stdout" timeout -s KILL "$limit" "$korvan" "$here/native_sweep.lua" run "$name" "$calls.round" "$skip" \
        </dev/null >"$dir/stdout" 2>"$err"
    ) 2>/dev/null
    rc=$?
    rm -rf "$dir"
    # Each round makes every call again but the skipped ones: the last round has all results.
    if tail -n 1 "$calls.round" | grep -q '^DONE$'; then grep -v '^START ' "$calls.round" >>"$calls"; break; fi
    last=$(grep '^START ' "$calls.round" | tail -n 1 | cut -c7-)
    # A binary being relinked meanwhile cannot be started: try again.
    if [ $rc -eq 126 ] && grep -q 'Text file busy' "$err"; then sleep 2; continue; fi
    # The call that was running when the process ended: its START has no result line after it.
    if [ -z "$last" ] || tail -n 1 "$calls.round" | grep -qv '^START '; then
      grep -v '^START ' "$calls.round" >>"$calls"
      printf '%s\t(before any call or between calls) rc %s: %s\tEXIT\n' "$name" "$rc" "$(tail -c 300 "$err" | tr '\n' ' ')" >>"$calls"
      break
    fi
    if grep -q 'ERROR: AddressSanitizer\|runtime error:' "$err"; then
      kind="SANITIZER $(grep -m1 'ERROR: AddressSanitizer\|runtime error:' "$err" | cut -c1-200)"
    elif [ $rc -eq 137 ]; then kind="HANG"
    elif [ $rc -gt 128 ]; then kind="CRASH signal $((rc - 128))"
    else kind="EXIT rc $rc $(tail -c 200 "$err" | tr '\n' ' ')"; fi
    printf '%s\t%s\t%s\n' "$last" "$kind" "$(echo "$kind" | cut -d' ' -f1)" >>"$calls"
    printf '%s\n' "$last" >>"$skip"
  done
  rm -f "$calls.round"
}
export -f one
export out here korvan limit memory
grep -E -- "$match" "$out/functions.txt" | xargs -d '\n' -P "$jobs" -I{} bash -c 'one "$1"' _ {}

{
  for f in "$out"/calls/*.txt; do
    n=$(basename "$f" .txt)
    grep -P '\t(CRASH|HANG|SANITIZER|EXIT|INTEGER|.*(LEAK|NONAME|NOERROR|STDOUT|NOTTEXT))' "$f" | grep -v '^START ' | sed "s|^|$n  |"
  done
  printf '\nfunctions %s, calls %s\n' "$(grep -cE -- "$match" "$out/functions.txt")" \
    "$(cat "$out"/calls/*.txt | grep -cP '\t(OK|ERR) ')"
  for kind in CRASH HANG SANITIZER EXIT LEAK NONAME NOERROR STDOUT NOTTEXT INTEGER; do
    printf '%s %s  ' "$kind" "$(cat "$out"/calls/*.txt | grep -v '^START ' | grep -cP "\t.*\b$kind\b")"
  done
  printf '\n'
} >"$out/report.txt"
tail -n 2 "$out/report.txt"
