-- The L2,3 edge of a d^8 ion (d shell with Coulomb, crystal field, spin-orbit coupling and a small
-- exchange field that leaves one ground state; a 2p core) numbered in other orders: reversed,
-- spins blocked instead of interleaved, core before the shell, shuffled, and moved by 1, 63 and 64
-- unused modes (so that it straddles or passes a word). The absorption spectra (dense, and a chain
-- on the same space) and the resonant spectra are the same to 1e-6 of their maximum, the
-- ground-state energy to 1e-10 and the shell's occupations to 1e-9.
local testing = require "testing"
local near, check = testing.near, testing.check
Verbosity(0)

local NA = 16  -- 0-9 the d shell (down even, up odd), 10-15 the 2p core
local shuffle = {11, 3, 14, 0, 8, 5, 15, 1, 12, 9, 2, 7, 13, 4, 10, 6}
local orders = {
  {"own order", NA, function(a) return a end},
  {"reversed", NA, function(a) return NA - 1 - a end},
  {"spins blocked", NA, function(a)
    if a < 10 then return a % 2 == 0 and a / 2 or 5 + (a - 1) / 2 end
    return a % 2 == 0 and 10 + (a - 10) / 2 or 13 + (a - 11) / 2
  end},
  {"core first", NA, function(a) return a < 10 and a + 6 or a - 10 end},
  {"shuffled", NA, function(a) return shuffle[a + 1] end},
  {"after 1 unused mode", NA + 1, function(a) return a + 1 end},
  {"after 63 unused modes", NA + 63, function(a) return a + 63 end},
  {"after 64 unused modes, 10 more after it", NA + 74, function(a) return a + 64 end},
}

local function model(NF, pos)
  local function map(t) local r = {} for i, a in ipairs(t) do r[i] = pos(a) end return r end
  local dup, ddn, pup, pdn = map{1,3,5,7,9}, map{0,2,4,6,8}, map{11,13,15}, map{10,12,14}
  local c40, c44 = 2.1, 1.2549900398011133
  local Hi = NewOperator("U", NF, dup, ddn, {4.0, 9.7872, 6.0784})
    + NewOperator("CF", NF, dup, ddn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
    + 0.083 * NewOperator("ldots", NF, dup, ddn)
    + 0.05 * NewOperator("Sz", NF, dup, ddn) + 0.03 * NewOperator("Lz", NF, dup, ddn)
  local Hf = Hi + 11.507 * NewOperator("ldots", NF, pup, pdn)
    + NewOperator("U", NF, pup, pdn, dup, ddn, {0, 6.1768}, {4.6296, 2.6328})
  local r = 1 / math.sqrt(2)
  local T = {NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,-1,r},{1,1,-r}}),
             NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}})}
  local function mask(from, to)
    local m = {}
    for k = 1, NF do m[k] = "0" end
    for a = from, to do m[pos(a) + 1] = "1" end
    return table.concat(m)
  end
  local R = {NF, 0, {mask(0, 9), 8, 8}, {mask(10, 15), 6, 6}}
  if NF > NA then
    local m = {}
    for k = 1, NF do m[k] = "1" end
    for a = 0, NA - 1 do m[pos(a) + 1] = "0" end
    R[#R + 1] = {table.concat(m), 0, 0}
  end
  return Hi, Hf, T, R
end

local function values(S)
  local t, out = Spectra.ToTable(S), {}
  for k = 1, #t do for j = 1, #t[k] do out[#out + 1] = -t[k][j][2].Im end end
  return out
end
local function sameSpectra(S, ref, what)
  check(#S == #ref, "%s: %d points, not %d", what, #S, #ref)
  local largest, worst = 0, 0
  for i = 1, #ref do
    largest = math.max(largest, math.abs(ref[i]))
    worst = math.max(worst, math.abs(S[i] - ref[i]))
  end
  check(largest > 0 and worst <= 1e-6 * largest, "%s: the spectra differ by %.3g of the maximum", what, worst / largest)
end

local grid = {{"Emin", -8}, {"Emax", 20}, {"NE", 400}, {"Gamma", 0.6}}
local routes = {
  {"dense", {}},
  {"chain", {{"DenseBorder", 0}, {"NTri", 200}}},
}
local reference
for _, order in ipairs(orders) do
  local name, NF, pos = table.unpack(order)
  local Hi, Hf, T, R = model(NF, pos)
  local psi = Eigensystem(Hi, R, 1, {{"Zero", 1e-12}})
  local got = {E = psi * (Hi * psi), n = {}, S = {}}
  for a = 0, 9 do got.n[a + 1] = psi * (NewOperator("n", NF, pos(a), pos(a)) * psi) end
  for r, route in ipairs(routes) do
    local options = {table.unpack(grid)}
    for _, o in ipairs(route[2]) do options[#options + 1] = o end
    got.S[r] = values(CreateSpectra(Hf, T, psi, options))
  end
  local T2 = {ConjugateTranspose(T[1]), ConjugateTranspose(T[2])}
  got.RS = values(CreateResonantSpectra(Hf, Hi, T, T2, psi, {{"Emin1", -2}, {"Emax1", 12}, {"NE1", 6},
    {"Gamma1", 0.6}, {"Emin2", -1}, {"Emax2", 8}, {"NE2", 300}, {"Gamma2", 0.2}, {"NTri1", 200}, {"NTri2", 200},
    {"DenseBorder", 0}}))
  if not reference then
    reference = got
    -- The field leaves one ground state, so that its occupations are defined.
    local states = Eigensystem(Hi, R, 2, {{"Zero", 1e-12}})
    check(states[2] * (Hi * states[2]) - got.E > 1e-3, "one ground state")
  else
    near(got.E, reference.E, 1e-10, name .. ", energy")
    for a = 1, 10 do near(got.n[a], reference.n[a], 1e-9, name .. ", occupation of shell mode " .. (a - 1)) end
    for r, route in ipairs(routes) do sameSpectra(got.S[r], reference.S[r], name .. ", " .. route[1]) end
    sameSpectra(got.RS, reference.RS, name .. ", resonant")
  end
end
