-- The restricted space of Eigensystem: every state of the 45-determinant d8 space is found and
-- equals the dense eigenvalues there, more states than the space holds or a space without
-- determinants are refused with the numbers, overlapping groups beyond the complete start give
-- start functions, and a search that fails raises an error instead of handing back a record it
-- never finished.
Verbosity(0)
local testing = require "testing"
local near, check, failsWith = testing.near, testing.check, testing.failsWith

-- The matrix of H on the determinants (strings), its eigenvalues ascending.
local function denseEigenvalues(H, NF, dets)
  local basis, M = {}, {}
  for a, d in ipairs(dets) do basis[a] = NewWavefunction(NF, 0, {{d, 1}}) end
  for a = 1, #dets do
    M[a] = {}
    for b = 1, #dets do M[a][b] = basis[a] * (H * basis[b]) end
  end
  local values = Matrix.Eigensystem(M)
  table.sort(values)
  return values
end

-- ---- d8: ten modes, eight electrons, C(10, 2) = 45 determinants ----------------------------------
local NF = 10
local idn, iup = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
local H = NewOperator("U", NF, iup, idn, {4.0, 9.7872, 6.0784}) + 0.083 * NewOperator("ldots", NF, iup, idn)
  + NewOperator("CF", NF, iup, idn, {{4, 0, 2.1}, {4, -4, 1.2549900398011133}, {4, 4, 1.2549900398011133}})
local d8 = {NF, 0, {"1111111111", 8, 8}}
local dets = {}
for a = 1, NF - 1 do
  for b = a + 1, NF do
    local s = {}
    for k = 1, NF do s[k] = (k == a or k == b) and "0" or "1" end
    dets[#dets + 1] = table.concat(s)
  end
end
check(#dets == 45, "45 determinants")
local exact = denseEigenvalues(H, NF, dets)
local all = Eigensystem(H, d8, 45)
check(#all == 45, "45 states")
for i = 1, 45 do
  near(all[i] * (H * all[i]), exact[i], 1e-9, "d8 state " .. i)
  near(all[i] * all[i], 1, 1e-10, "d8 norm " .. i)
  for j = i + 1, 45, 7 do near(all[i] * all[j], 0, 1e-9, "d8 overlap " .. i .. " " .. j) end
end
failsWith(Eigensystem, "Error Eigensystem: 46 eigenstates asked for, but the restrictions allow only 45 determinants",
          H, d8, 46)
failsWith(Eigensystem, "Error Eigensystem: 50 eigenstates asked for, but the restrictions allow only 45 determinants",
          H, d8, 50)
failsWith(Eigensystem, "Error Eigensystem: 2 eigenstates asked for, but the restrictions allow only 1 determinant",
          H, {NF, 0, {"1111111111", 10, 10}}, 2)
-- Spaces without a determinant, within and beyond the complete start. A single group that asks for
-- more than its modes hold is named on a line of its own.
failsWith(Eigensystem, "Error Eigensystem: 1 eigenstate asked for, but no determinant satisfies the restrictions\n"
          .. '(restriction 1 ("1111111111") asks for at least 11 particles, but its mask holds at most 10: no '
          .. "determinant meets it)\n", H, {NF, 0, {"1111111111", 11, 11}}, 1)
failsWith(Eigensystem, "Error Eigensystem: 1 eigenstate asked for, but no determinant satisfies the restrictions\n"
          .. '(restriction 2 ("0011111111") allows from 3 to 2 particles, an empty range', H,
          {NF, 0, {"1111111111", 0, 10}, {"0011111111", 3, 2}}, 1)
failsWith(Eigensystem, "Error Eigensystem: 3 eigenstates asked for, but no determinant satisfies the restrictions",
          H, {NF, 0, {"1111100000", 5, 5}, {"1000000000", 0, 0}}, 3)
local chain32 = {}
for k = 0, 30 do
  chain32[#chain32 + 1] = {k, -(k + 1), -1.0}
  chain32[#chain32 + 1] = {k + 1, -k, -1.0}
end
local C = NewOperator(32, 0, chain32)
local function modes(list)
  local s = {}
  for k = 1, 32 do s[k] = "0" end
  for _, m in ipairs(list) do s[m + 1] = "1" end
  return table.concat(s)
end
failsWith(Eigensystem, "Error Eigensystem: 1 eigenstate asked for, but no determinant satisfies the restrictions",
          C, {32, 0, {modes({0, 1}), 2, 2}, {modes({0}), 0, 0}}, 1)

-- ---- overlapping groups beyond the complete start ---------------------------------------------------
-- Modes 0 and 1 hold one electron, modes 0 and 2 one, modes 1 and 2 at least one, two or three in
-- all: mode 0 stays empty, modes 1 and 2 are occupied, and at most one more of modes 3 .. 31. A
-- greedy draw that occupies mode 0 runs into a dead end at mode 2.
local everything = {}
for k = 0, 31 do everything[#everything + 1] = k end
local R = {32, 0, {modes({0, 1}), 1, 1}, {modes({0, 2}), 1, 1}, {modes({1, 2}), 1, 2}, {modes(everything), 2, 3}}
local allowed = {modes({1, 2})}
for k = 3, 31 do allowed[#allowed + 1] = modes({1, 2, k}) end
local values = denseEigenvalues(C, 32, allowed)
local within = Eigensystem(C, R, 2, {{"restrictions", R}})
near(within[1] * (C * within[1]), values[1], 1e-9, "overlapping groups, ground state")
near(within[2] * (C * within[2]), values[2], 1e-9, "overlapping groups, second state")
check(within[1].N <= 30, "the states lie in the 30 allowed determinants")
failsWith(Eigensystem, "Error Eigensystem: 31 eigenstates asked for, but the restrictions allow only 30 determinants",
          C, R, 31)

-- ---- a search that fails hands back nothing ---------------------------------------------------------
-- With a boson mode the space is not counted beforehand; no fermion pattern meets both groups (each
-- alone can be met), so no start function can be made; nor for a single group that asks for more
-- than its mask holds.
local B = NewOperator(2, 1, {{0, -0, 1.0}, {1, -1, 2.0}})
failsWith(Eigensystem, "Error Eigensystem: the search failed (no start functions within the restrictions", B,
          {2, 1, {"11 00", 2, 2}, {"10 00", 0, 0}}, 1)
failsWith(Eigensystem, "Error Eigensystem: the search failed (no start functions within the restrictions", B,
          {2, 1, {"11 00", 2, 2}, {"10 00", 0, 0}}, 2)
failsWith(Eigensystem, "Error Eigensystem: the search failed (no start functions within the restrictions", B,
          {2, 1, {"11 00", 3, 3}}, 1)
failsWith(Eigensystem, "Error Eigensystem: the search failed (no start functions within the restrictions", B,
          {2, 1, {"11 00", 3, 3}}, 2)
local one = Eigensystem(B, {2, 1, {"11 00", 1, 1}}, 1)
near(one * (B * one), 1, 1e-12, "boson form, a state that can be made")

-- More functions than their determinants, with and without basis growth: refused, and the given
-- functions stay as they were.
local H4 = NewOperator(4, 0, {{0, -1, -1}, {1, -0, -1}, {2, -3, -0.5}, {3, -2, -0.5}})
local a = NewWavefunction(4, 0, {{"1000", 1}})
local b = NewWavefunction(4, 0, {{"0100", 1}})
local c = NewWavefunction(4, 0, {{"1000", 0.5}, {"0100", 0.5}})
failsWith(Eigensystem, "Error Eigensystem: 3 eigenstates asked for, but with ExpandBasis false the start functions "
          .. "hold only 2 determinants", H4, {a, b, c}, {{"ExpandBasis", false}})
failsWith(Eigensystem, "Error Eigensystem: 3 eigenstates asked for, but the space reached from the start functions "
          .. "holds only 2; nothing is returned", H4, {a, b, c})
near(c * c, 0.5, 0, "start function untouched by a failed call")
near(a * (H4 * a), 0, 0, "start function untouched by a failed call")
Eigensystem(H4, {a, b})
near(a * (H4 * a), -1, 1e-12, "two states of the two determinants")
near(b * (H4 * b), 1, 1e-12, "two states of the two determinants")
print("restricted space checks passed")
