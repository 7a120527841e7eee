#!/bin/bash
# Runs ended at random moments (not a test, it takes minutes): each case starts the program on a
# child script, ends it after a random delay (a signal, two signals close together, a closed
# standard error, SIGKILL (whose temporary the next run in the folder must name and leave alone),
# a memory limit, other runs writing the same file at once, the folder removed),
# and checks what a run must never do: leave a temporary ("*.part-*") beside its file, leave the
# file neither the old one nor the whole new one, end by a signal with status 0 or without the
# "Stopped by SIG..." line, end by a crash (SIGSEGV, SIGABRT) or report success for a lost write.
#   bench/interrupted_runs.sh [korvan] [rounds per case] [directory]
# Prints one line per fault ("FAULT ...") and a summary per case; "0 faults" is the goal.
korvan=${1:-build/korvan}
rounds=${2:-20}
dir=${3:-$(mktemp -d /tmp/interrupted_runs_XXXXXX)}
mkdir -p "$dir"
korvan=$(cd "$(dirname "$korvan")" && pwd)/$(basename "$korvan")
# One thread: the chain files of two runs are then the same bit for bit.
export OMP_NUM_THREADS=1
echo "korvan $korvan, $rounds rounds per case, in $dir, load $(cut -d' ' -f1-3 /proc/loadavg)"

child=$dir/child.lua
cat >"$child" <<'EOF'
-- One writer per run, chosen by args[1]; args[2] the target, args[3] a variant of the content.
Verbosity(0)
local what, target, variant = args[1], args[2], tonumber(args[3] or "1")
local function hubbard(L)
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    for s = 0, 1 do
      terms[#terms + 1] = {2 * i + s, -(2 * j + s), -1}
      terms[#terms + 1] = {2 * j + s, -(2 * i + s), -1}
    end
  end
  local H = NewOperator(2 * L, 0, terms)
  for i = 0, L - 1 do
    H = H + 4 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
  end
  local up, dn = "", ""
  for i = 0, L - 1 do up, dn = up .. "10", dn .. "01" end
  return H, {2 * L, 0, {up, L / 2, L / 2}, {dn, L / 2, L / 2}}
end
local function numbers(n)
  local t = {}
  for i = 1, n do t[i] = i * 0.5 + variant end
  return t
end
if what == "eigen" then
  local H, R = hubbard(10)
  local psi = Eigensystem(H, R, 1)
  print(string.format("energy %.10f", psi * (H * psi)))
elseif what == "chain" then
  local H, R = hubbard(8)
  local psi = Eigensystem(H, R, 1)
  local T = NewOperator("Cr", 16, 0) + variant * NewOperator("Cr", 16, 2)
  for i = 1, 4 do
    CreateSpectra(H, T, psi, {{"NE", 2000}, {"NTri", 400}, {"DenseBorder", 0}, {"file", target}})
  end
elseif what == "psi" then
  local H, R = hubbard(8)
  local psi = variant * Eigensystem(H, R, 1)
  for i = 1, 6 do psi.Print({{"file", target}}) end
elseif what == "export" then
  local t = numbers(300000)
  for i = 1, 6 do Tobrek.Export(t, target) end
elseif what == "spectrum" then
  local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
  local S = CreateSpectra(H, variant * NewOperator("Cr", 2, 0), NewWavefunction(2, 0, {{"00", 1}}), {{"NE", 200000}, {"Gamma", 0.1}})
  for i = 1, 6 do S.Print({{"file", target}}) end
elseif what == "operator" then
  -- A long list of terms in its readable print.
  local terms = {}
  for i = 0, 59 do for j = 0, 59 do terms[#terms + 1] = {i, -j, variant + 0.001 * (i - j)} end end
  local H = NewOperator(60, 0, terms)
  for i = 1, 6 do H.Print({{"file", target}}) end
elseif what == "data" then
  local rows = {}
  for i = 1, 300 do
    rows[i] = {}
    for j = 1, 300 do rows[i][j] = variant + i - 0.5 * j end
  end
  local M = {Matrix.New(rows), Matrix.New(rows)}
  for i = 1, 6 do Tobrek.WriteData("CompactMatrixType_Table", target, M) end
elseif what == "put" then
  Big = numbers(200000)
  local folder, name = target:match("^(.*)/([^/]*)$")
  for i = 1, 6 do io.put(folder, "Big") end
end
print("child finished")
EOF

faults=0 late=0 unnamed=0 killed=0
printf 'Tobrek.Export({1, 2}, args[1])\n' >"$dir/small.lua"
fault() {
  faults=$((faults + 1))
  echo "FAULT $*"
}
leftovers() { ls -a "$1" | grep -e '\.part-' -e '^\.korvan' ; }
signame() { kill -l "$1" 2>/dev/null; }

# The target of a case and the content a whole write gives it.
target_of() {
  case $1 in
    put) echo "$dir/w/^big.Korvan" ;;
    *) echo "$dir/w/target" ;;
  esac
}
old="an older complete file"

# Reference contents, one uninterrupted run each; also the run's length, for the delays.
declare -A reference length
mkdir -p "$dir/ref"
for what in eigen chain psi export spectrum put operator data; do
  rm -rf "$dir/w" && mkdir -p "$dir/w"
  t=$(target_of "$what")
  start=$(date +%s%N)
  "$korvan" "$child" "$what" "$t" 1 >"$dir/ref/$what.out" 2>"$dir/ref/$what.err" || fault "$what: the uninterrupted run failed"
  length[$what]=$((($(date +%s%N) - start) / 1000000))
  if [ "$what" = eigen ]; then
    grep '^energy' "$dir/ref/$what.out" >"$dir/ref/$what"
  else
    cp "$t" "$dir/ref/$what"
  fi
  echo "reference $what: ${length[$what]} ms"
done

# Checks one ended run: status, the target, temporaries, the stop line.
# check CASE WHAT STATUS SIGNALS(expected, space separated) OUT ERR
check() {
  local name=$1 what=$2 rc=$3 signals=$4 out=$5 err=$6 t
  t=$(target_of "$what")
  if [ "$rc" -gt 128 ] && ! echo " $signals " | grep -q " $((rc - 128)) "; then
    fault "$name: ended by signal $((rc - 128)) ($(signame $((rc - 128))))"
  fi
  if [ "$rc" = 0 ] && ! grep -q "child finished" "$out"; then fault "$name: status 0 without the end of the script"; fi
  # A signal after the script's last line (the program's exit) may still end it: counted, no fault.
  if [ "$rc" != 0 ] && grep -q "child finished" "$out"; then late=$((late + 1)); fi
  if [ "$what" = eigen ]; then
    if [ "$rc" = 0 ] && ! grep -q -x -F -f "$dir/ref/eigen" "$out"; then fault "$name: energy differs"; fi
  elif [ -e "$t" ]; then
    if ! cmp -s "$t" "$dir/ref/$what" && [ "$(cat "$t")" != "$old" ]; then
      fault "$name: the target is neither old nor new whole ($(stat -c %s "$t") bytes)"
    fi
    if [ "$rc" = 0 ] && ! cmp -s "$t" "$dir/ref/$what"; then fault "$name: status 0 but the target is not the new file"; fi
  else
    fault "$name: the target is gone"
  fi
  local left
  left=$(leftovers "$dir/w")
  if [ "$rc" = 137 ] && [ -n "$left" ]; then
    # SIGKILL leaves its temporary: the next run writing into the folder names it, and leaves it.
    local size named
    size=$(cd "$dir/w" && stat -c %s $left)
    named=$("$korvan" "$dir/small.lua" "$dir/w/small" 2>&1 >/dev/null)
    for l in $left; do
      echo "$named" | grep -q -F "Warning: $dir/w/$l is left from a run (process" || fault "$name: the leftover $l is not named ($named)"
    done
    [ "$(cd "$dir/w" && stat -c %s $left)" = "$size" ] || fault "$name: the leftover was changed"
    rm -f "$dir/w/small"
    (cd "$dir/w" && rm -f $left)
    killed=$((killed + 1))
  elif [ -n "$left" ]; then
    fault "$name: temporaries left: $left"
  fi
  if [ "$rc" -gt 128 ]; then
    local last
    last=$(tail -n 1 "$err")
    case $last in
      "Stopped by SIG"*) ;;
      # Killed in the script's own code (building its tables) the run names no call: counted.
      "") [ "$7" != quiet ] && [ "$rc" != 137 ] && unnamed=$((unnamed + 1)) ;;
      *) [ "$7" != quiet ] && fault "$name: status $rc, standard error ends with \"$last\"" ;;
    esac
  fi
  return 0
}

random_ms() { echo $((RANDOM * 32768 + RANDOM)) | awk -v m="$1" '{printf "%d", $1 % (m + 1)}'; }
sleep_ms() { sleep "$(awk -v m="$1" 'BEGIN{printf "%.3f", m / 1000}')"; }

# One run of `what` ended by the signals `$@` (each after its own random delay), with standard
# error as `errmode` ("file" or "closed").
run_signalled() {
  local name=$1 what=$2 errmode=$3
  shift 3
  local t out=$dir/out.txt err=$dir/err.txt
  rm -rf "$dir/w" && mkdir -p "$dir/w"
  t=$(target_of "$what")
  printf '%s' "$old" >"$t"
  : >"$err"
  if [ "$errmode" = closed ]; then
    env --default-signal=INT "$korvan" "$child" "$what" "$t" 1 >"$out" 2>&- &
  else
    env --default-signal=INT "$korvan" "$child" "$what" "$t" 1 >"$out" 2>"$err" &
  fi
  local pid=$! signals=""
  # The delay counts from the program's start: a signal to the shell's child before it runs the
  # program would test the shell.
  for ((w = 0; w < 500; w++)); do
    grep -q '^SigCgt:.*[1-9a-f]' "/proc/$pid/status" 2>/dev/null && break
    sleep 0.01
  done
  sleep_ms "$(random_ms $((length[$what] * 11 / 10)))"
  for s in "$@"; do
    kill -"$s" "$pid" 2>/dev/null
    signals="$signals $(kill -l "$s")"
    sleep_ms "$(random_ms 5)"
  done
  wait "$pid"
  local rc=$?
  last_rc=$rc
  check "$name" "$what" "$rc" "$signals" "$out" "$err" $([ "$errmode" = closed ] && echo quiet)
}

summary() {
  echo "$1: $2 runs, $3 $5, $((faults - $4)) faults"
}

for what in eigen chain psi export spectrum put operator data; do
  for plan in "INT" "TERM" "HUP" "INT TERM" "TERM TERM" "INT closed" "KILL"; do
    before=$faults signalled=0
    set -- $plan
    errmode=file
    if [ "$2" = closed ]; then errmode=closed; set -- "$1"; fi
    for ((i = 0; i < rounds; i++)); do
      run_signalled "$what/$plan/$i" "$what" "$errmode" "$@"
      [ "$last_rc" -gt 128 ] && signalled=$((signalled + 1))
    done
    summary "$what, $plan" "$rounds" "$signalled" "$before" "ended by the signal"
  done
done

# A memory limit: the run fails an allocation somewhere, perhaps in the middle of a write. It must
# end with an error (status 1) or finish, never crash or hang, and leave the target whole. Under
# too low a limit of address space the BLAS library (OpenBLAS) retries the reservation of its
# work buffer (128 MB a thread) for ever, at its start-up or at the first product of matrices, out
# of the program's reach: the limits start where a small script with such a product runs.
cat >"$dir/blas.lua" <<'EOF'
local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
CreateSpectra(H, NewOperator("Cr", 2, 0), NewWavefunction(2, 0, {{"00", 1}}), {{"NE", 10}})
EOF
# The lowest limit from $2 up, in steps of 10 MB, under which script $1 runs (a hung one is given
# 10 s).
lowest() {
  local limit=$2
  while [ $limit -lt 2000000 ]; do
    (ulimit -v $limit; timeout 10 "$korvan" "$1" >/dev/null 2>&1) && break
    limit=$((limit + 10000))
  done
  echo $limit
}
plain=$(lowest /dev/null 100000)
blas=$(lowest "$dir/blas.lua" "$plain")
echo "memory limits from $plain kB (from $blas kB where the run multiplies matrices)"
for what in psi export spectrum put chain; do
  before=$faults failed=0
  for ((i = 0; i < rounds; i++)); do
    rm -rf "$dir/w" && mkdir -p "$dir/w"
    t=$(target_of "$what")
    printf '%s' "$old" >"$t"
    case $what in
      # CreateSpectra and the ground-state search take their BLAS buffer later (the first
      # product, the first Householder steps): a margin above the small script's threshold.
      psi | chain | spectrum) limit=$((blas + 50000 + $(random_ms 60000))) ;;
      *) limit=$((plain + $(random_ms 60000))) ;;
    esac
    (ulimit -v $limit; timeout 120 "$korvan" "$child" "$what" "$t" 1 >"$dir/out.txt" 2>"$dir/err.txt")
    rc=$?
    if [ "$rc" = 124 ]; then fault "$what/ulimit -v $limit: hung (the BLAS library's buffer? see troubleshooting.md)"; continue; fi
    if [ "$rc" != 0 ] && [ "$rc" != 1 ]; then fault "$what/ulimit -v $limit: status $rc ($(tail -n 1 "$dir/err.txt"))"; fi
    [ "$rc" = 1 ] && failed=$((failed + 1))
    check "$what/ulimit -v $limit" "$what" "$rc" "" "$dir/out.txt" "$dir/err.txt"
  done
  summary "$what, memory limit" "$rounds" "$failed" "$before" "ended with an error"
done

# Runs writing one target at once, each its own content: the target ends as one of them whole.
for what in export psi put; do
  before=$faults
  t=$(target_of "$what")
  for v in 1 2 3; do
    rm -rf "$dir/w" && mkdir -p "$dir/w"
    "$korvan" "$child" "$what" "$t" "$v" >/dev/null 2>&1 || fault "$what: the run of variant $v failed"
    cp "$t" "$dir/ref/$what.$v"
  done
  for ((i = 0; i < rounds; i++)); do
    rm -rf "$dir/w" && mkdir -p "$dir/w"
    pids=""
    for v in 1 2 3; do
      "$korvan" "$child" "$what" "$t" "$v" >"$dir/out$v.txt" 2>&1 &
      pids="$pids $!"
    done
    for p in $pids; do wait "$p" || fault "$what concurrent/$i: a run failed"; done
    whole=0
    for v in 1 2 3; do cmp -s "$t" "$dir/ref/$what.$v" && whole=1; done
    [ "$whole" = 1 ] || fault "$what concurrent/$i: the target is none of the three whole"
    left=$(leftovers "$dir/w")
    [ -n "$left" ] && fault "$what concurrent/$i: temporaries left: $left"
  done
  summary "$what, three runs at once" "$rounds" 0 "$before" "failed"
done

# The folder removed under a running write: the run raises an error or finishes (the file went
# with the folder), never crashes or hangs.
before=$faults removed=0
for ((i = 0; i < rounds; i++)); do
  rm -rf "$dir/w" && mkdir -p "$dir/w"
  "$korvan" "$child" export "$dir/w/target" 1 >"$dir/out.txt" 2>&1 &
  pid=$!
  sleep_ms "$(random_ms $((length[export])))"
  rm -rf "$dir/w"
  wait "$pid"
  rc=$?
  if [ "$rc" != 0 ] && [ "$rc" != 1 ]; then fault "folder removed/$i: status $rc"; fi
  if [ "$rc" = 1 ] && ! grep -q "Error" "$dir/out.txt"; then fault "folder removed/$i: status 1 without an error"; fi
  [ "$rc" = 1 ] && removed=$((removed + 1))
done
summary "folder removed" "$rounds" "$removed" "$before" "ended with an error"

echo "$late runs ended by a signal after the script's end, $unnamed in the script's own code (no call named), $killed killed leaving a temporary (named by the next run)"
echo "$faults faults"
[ "$faults" = 0 ]
