-- Searches from start functions that converged on a set of exact eigenstates that is not the
-- lowest the start functions reach: an intermediate Krylov solve left a lower direction out, the
-- truncation after it cut that direction's determinants away, and every later test of the search
-- looked only at the states it held. The set must be the lowest: a level below the highest
-- returned state holds every state of it that the start functions reach.
local testing = require "testing"
local check, near = testing.check, testing.near
Verbosity(0)

local determinants = testing.determinants

-- k start functions of two determinants each: dets[(a i) % #dets + 1] + 0.5 dets[(b i + 1) % #dets + 1].
local function starts(NF, dets, k, a, b)
  local list = {}
  for i = 1, k do
    local first, second = dets[(a * i) % #dets + 1], dets[(b * i + 1) % #dets + 1]
    local parts = {{first, 1}}
    if second ~= first then parts[2] = {second, 0.5} end
    list[i] = NewWavefunction(NF, 0, parts)
  end
  return list
end

local function orthonormal(states, what)
  for i = 1, #states do
    for j = 1, i do near(states[i] * states[j], i == j and 1 or 0, 2e-9, what .. ": overlap " .. i .. " " .. j) end
  end
end

local function energies(H, states)
  local E = {}
  for i, s in ipairs(states) do E[i] = s * (H * s) end
  table.sort(E)
  return E
end

-- d^3 with the Coulomb interaction alone, 27 start functions, a Krylov space held to 30 functions:
-- the start functions reach 21 states of 4F and 11 of 4P, so the 27 lowest are 4F and 4P only
-- (rounding may reach more of 4F). The search returned 21 of 4F, 5 of 4P and one state at -1.229.
do
  local D = require "d3_coulomb"
  local dets = determinants(D.NF, 3)
  local psi = starts(D.NF, dets, 27, 7, 13)
  Eigensystem(D.U, psi, {{"DenseBorder", 1}, {"NKrylovStart", 1}, {"NKrylovMax", 30}})
  orthonormal(psi, "d3, 27 states")
  local four = 0
  for i, E in ipairs(energies(D.U, psi)) do
    local F = math.abs(E - D.E4F) < 1e-8
    check(F or math.abs(E - D.E4P) < 1e-8, "d3, 27 states: state %d at %.12g is neither 4F nor 4P", i, E)
    if F then four = four + 1 end
  end
  check(four >= 21, "d3, 27 states: %d states of 4F, the start functions reach 21", four)
end

-- d^3 with one bath orbital bound to the m = 0 orbital (Lz and Sz kept, levels of two to five
-- states): 11 start functions, the Krylov path against the dense one from the same functions. The
-- search returned one of the two lowest states and the level at -2.4898 in place of the fifth of
-- -2.5137.
do
  local NF = 12
  local U = NewOperator("U", NF, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {0, 6.0, 4.0})
  local hop = NewOperator(NF, 0, {{4, -10, 0.3}, {10, -4, 0.3}, {5, -11, 0.3}, {11, -5, 0.3},
                                  {10, -10, 0.5}, {11, -11, 0.5}})
  local H = U + hop
  local dets = determinants(NF, 3)
  local dense = starts(NF, dets, 11, 7, 13)
  Eigensystem(H, dense, {{"DenseBorder", 2000}})
  local exact = energies(H, dense)
  near(exact[1], exact[2], 1e-10, "bath: the lowest level holds two states")
  for _, p in ipairs({{"Krylov", {{"DenseBorder", 1}}}, {"Krylov from 10", {{"DenseBorder", 1}, {"NKrylovStart", 10}}}}) do
    local what = "bath, 11 states (" .. p[1] .. ")"
    local psi = starts(NF, dets, 11, 7, 13)
    Eigensystem(H, psi, p[2])
    orthonormal(psi, what)
    for i, E in ipairs(energies(H, psi)) do near(E, exact[i], 1e-8, what .. ": energy of state " .. i) end
  end
end
