#!/bin/sh
# Where the wall time of a ground-state run goes, phase by phase (not a test): one run of a model
# of ground_state_bench.lua under `perf record` (call graphs from the unwind tables, 200 samples a
# second a thread), then the samples of the main thread, which runs every phase and takes a share
# of each loop on the pool, counted by the function the solver called (under the Krylov solver:
# the product, each kind of sweep, the matrix build, the restart's combination; outside it: the
# search, the variance test, the script). A phase's seconds are its main-thread samples over the
# rate: its wall time, with the share spent clearing pages the run writes for the first time. Then
# the stretches of 20 ms in which at most two threads ran (the serial parts of the run), by phase.
# Needs perf with user-space sampling (perf_event_paranoid <= 2).
# Usage: bench/phase_profile.sh [korvan] [model] [threads]
#   OMP_NUM_THREADS is the third argument (default 8); run it as the other benchmarks are run:
#   flock /tmp/korvan-bench8.lock taskset -c 0-7 bench/phase_profile.sh build/korvan b2 8
korvan=${1:-build/korvan}
model=${2:-b2}
threads=${3:-8}
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo "model $model threads $threads load $(cut -d' ' -f1 /proc/loadavg)"
OMP_NUM_THREADS=$threads perf record -q -F 200 --call-graph dwarf,8192 -o "$dir/perf.data" \
  "$korvan" "$here/ground_state_bench.lua" "$model" >"$dir/out" 2>&1 || { cat "$dir/out"; exit 1; }
grep -E "^result|products with H|Sparse matrix of H built" "$dir/out"
perf script -i "$dir/perf.data" -F tid,time,ip,sym >"$dir/script" 2>/dev/null
python3 - "$dir/script" 200 <<'PY'
import collections, re, sys
path, rate = sys.argv[1], float(sys.argv[2])
header = re.compile(r'^\s*(\d+)\s+([\d.]+):\s*$')
samples, cur = [], None
for line in open(path, errors='replace'):
    line = line.rstrip('\n')
    if not line.strip():
        if cur: samples.append(cur)
        cur = None
        continue
    m = header.match(line)
    if m:
        cur = (int(m.group(1)), float(m.group(2)), [])
    elif cur is not None:
        parts = line.strip().split(None, 1)
        if len(parts) > 1: cur[2].append(parts[1])
if cur: samples.append(cur)
if not samples: sys.exit('no samples')
main, t0 = samples[0][0], samples[0][1]
def name(frame):
    frame = re.sub(r'\(anonymous namespace\)::|eigensystem_detail::|korvan::', '', frame)
    return re.sub(r'[(<].*', '', frame).strip()
skip = ('operator', 'std', 'GOMP', '[unknown]', 'RunPieces', 'Pool::', 'pool_detail', '_FUN', 'RunBlockPieces',
        'EachBlockRows', 'ChunkedPieces', 'ChunkedSweep', 'ForSweepPieces', 'CompensatedSweepSum')
anchors = ('BlockLanczosKrylovTwin', 'CarriedMatrixVarianceTest', 'BlockGroundStateSearch', 'LuaEigensystem')
def phase(frames):
    names = [name(f) for f in frames]
    for anchor in anchors:
        for i, n in enumerate(names):
            if n == anchor:
                below = [k for k in names[:i] if k and not k.startswith(skip) and k != anchor and not k[0].islower()
                         and not k.startswith('_')]
                return anchor + ' > ' + (below[-1] if below else '(itself)')
    user = [n for n in names if n and not n.startswith(skip) and not n[0].islower() and not n.startswith('_')]
    return 'outside the solver > ' + (user[-1] if user else names[-1] if names else '?')
# The first write to fresh pages (the system clearing them) counted apart, inside its phase.
wall, fresh = collections.Counter(), collections.Counter()
for tid, t, frames in samples:
    if tid == main:
        p = phase(frames)
        wall[p] += 1
        if frames and name(frames[0]).startswith(('clear_page', 'clear_huge_page', 'folio_zero')): fresh[p] += 1
span = samples[-1][1] - t0
print('phase (main-thread samples / rate)                               wall s  fresh pages')
for k, v in wall.most_common(24):
    print('  %-64s %6.2f %6.2f' % (k[:64], v / rate, fresh[k] / rate))
print('  %-64s %6.2f' % ('(sampled span of the run)', span))
width = 0.02
bins = collections.defaultdict(list)
for s in samples: bins[int((s[1] - t0) / width)].append(s)
serial = collections.Counter()
for b, items in bins.items():
    if len(set(s[0] for s in items)) <= 2:
        mine = [s for s in items if s[0] == main]
        if mine: serial[phase(mine[0][2])] += width
print('stretches of %.0f ms with at most two threads running: %.2f s' % (1000 * width, sum(serial.values())))
for k, v in serial.most_common(8):
    print('  %-64s %6.2f' % (k[:64], v))
PY
