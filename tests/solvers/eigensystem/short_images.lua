-- Start functions of d^3 with the Coulomb interaction alone whose search meets a block with a
-- converged level at its top: the shift of the search makes the images of those states a
-- thousandth of the others' norm, and the fixed-basis solve must take them as directions of
-- their own, not as functions that depend on the others. 27 start functions of two determinants
-- each reach the 4F term (28 states) and nine states of 4P (12): the 27 lowest of what they reach
-- are 18 of 4F and all nine of 4P (a search that reaches further finds more of 4F). Dropping the short images returned two 2P states in place of
-- two 4P ones, every state an exact eigenstate, so the variance test passed.
local testing = require "testing"
local check, near = testing.check, testing.near
Verbosity(0)

local D = require "d3_coulomb"
local NF, U, L2, S2, E4F, E4P = D.NF, D.U, D.L2, D.S2, D.E4F, D.E4P

-- The three-electron determinants of the ten modes in lexicographic order.
local dets = testing.determinants(NF, 3)
check(#dets == 120, "120 determinants of d^3")

local count = 27
local paths = {
  {"first space 0", {{"NKrylovStart", 0}}},
  {"first space 0, no shift", {{"NKrylovStart", 0}, {"ShiftScheme", "None"}}},
  {"first space 1", {{"NKrylovStart", 1}}},
  {"first space 10", {{"NKrylovStart", 10}}},
}
for _, p in ipairs(paths) do
  local what = "27 start functions, " .. p[1]
  local starts = {}
  for i = 1, count do
    starts[i] = NewWavefunction(NF, 0, {{dets[(7 * i) % 120 + 1], 1}, {dets[(13 * i) % 120 + 1], 0.5}})
  end
  local opts = {{"DenseBorder", 1}, {"Restrictions", {NF, 0, {"1111111111", 3, 3}}}}
  for _, o in ipairs(p[2]) do opts[#opts + 1] = o end
  Eigensystem(U, starts, opts)
  for i = 1, count do
    local s = starts[i]
    local E = s * (U * s)
    -- Rounding and the growing basis may reach further than the start functions' own Krylov
    -- space (more of 4F), never less: from state 19 on 4F or 4P.
    local four = i <= 18 or math.abs(E - E4F) < 1e-6
    near(E, four and E4F or E4P, 1e-10, what .. ": energy of state " .. i)
    near(s * (L2 * s), four and 12 or 2, 1e-8, what .. ": L^2 of state " .. i)
    near(s * (S2 * s), 3.75, 1e-8, what .. ": S^2 of state " .. i)
    -- The truncation at the default Epsilon leaves overlaps of about 1e-10.
    for j = 1, i do
      near(starts[i] * starts[j], i == j and 1 or 0, 2e-9, what .. ": overlap " .. i .. " " .. j)
    end
  end
end
