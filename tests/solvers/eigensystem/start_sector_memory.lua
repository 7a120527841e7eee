-- Free fermions on 200 modes, with two interleaved groups (the even and the odd modes) that each
-- allow a range of particle numbers: more than 64 modes, so the start is drawn at random, and
-- every second draw takes its sector (the two groups' particle numbers) first. Each sector has its
-- own completion counts; 256 of them held 1.1 GB and took 5 s for a start of a few hundred
-- determinants. Their memory is bounded by a few times that of the whole restriction's counts.
-- H is diagonal, so the search stays on the start's determinants: what comes back is a normalised
-- determinant.
local T = require "testing"

Verbosity(0)
local NF = 200
local function eps(k) return 0.01 * k end
local terms = {}
for k = 0, NF - 1 do terms[#terms + 1] = {k, -k, eps(k)} end
local H = NewOperator(NF, 0, terms)
local even, odd = {}, {}
for k = 0, NF - 1 do
  even[k + 1] = k % 2 == 0 and "1" or "0"
  odd[k + 1] = k % 2 == 1 and "1" or "0"
end
local R = {NF, 0, {table.concat(even), 0, 100}, {table.concat(odd), 0, 100}}

local before = T.peakKB()
local psi = Eigensystem(H, R, 1)
T.near(psi * psi, 1, 1e-12, "norm")
local nEven, nOdd = 0, 0
for k = 0, NF - 1 do
  local n = psi * (NewOperator("n", NF, k, k) * psi)
  if k % 2 == 0 then nEven = nEven + n else nOdd = nOdd + n end
end
-- Each group is the 100 modes of its kind: every particle number is allowed, and the state holds
-- a whole number of electrons on each.
T.check(math.abs(nEven - math.floor(nEven + 0.5)) < 1e-9 and math.abs(nOdd - math.floor(nOdd + 0.5)) < 1e-9,
  "%.6f even and %.6f odd electrons", nEven, nOdd)
local after = T.peakKB()
-- The sanitizer build (its runs set ASAN_OPTIONS) adds its own shadow and red zones: 545 MB there,
-- against 1.1 GB before the sectors shared one budget in a plain build.
local bound = os.getenv("ASAN_OPTIONS") and 900 or 400
if before and after then
  T.check(after - before < bound * 1024, "the start took %.0f MB", (after - before) / 1024)
end
