-- A constant in H, as a constant term or as a level on electrons whose number is fixed (a core
-- level on a full shell), changes no state: on the Hubbard ring of 8 sites with 2 + 2 electrons the
-- states found with it have the energies of those found without it, less the constant, to 1e-9 of
-- the spread, with variance 0 in the model without it, from start functions and in the restriction
-- form, on the dense and the Krylov path, and nothing is said on standard error. Before, from start
-- functions a constant of 1000 on a spread of 10 made the check of the set call a right set "not
-- the lowest" (the check's complement took in the ground state), and a constant term of 1e11 and
-- more gave states wrong by 2e-4 .. 8 in energy, each passing the variance test.
local testing = require "testing"
local check = testing.check

local prelude = [[
Verbosity(0)
local testing = require "testing"
local near, check = testing.near, testing.check
local R = require "hubbard_ring"
local H0 = R.ring(8, 4, 0)
local sector = R.sector(8, 2, 2)
local all, ones = {}, {}
for k = 0, 15 do all[k + 1], ones[k + 1] = k, 1 end
local N = NewOperator("Number", 16, all, all, ones)
-- The reference: the lowest 4 levels (-5.95, -5.73 twice, -5.68) and the spread of the space.
local ref = Eigensystem(H0, sector, 784)
local E, spread = {}, ref[784] * (H0 * ref[784]) - ref[1] * (H0 * ref[1])
for i = 1, 4 do E[i] = ref[i] * (H0 * ref[i]) end
local dets = {"1100110000000000", "1001100100000000", "0110000000001001", "1010000000000101"}
local function case(name, H, n, form, options)
  io.stderr:write("case " .. name .. "\n")
  local states
  if form == "start" then
    states = {}
    for i = 1, n do states[i] = NewWavefunction(16, 0, {{"1111000000000000", 1}, {dets[i], 0.3}}) end
    Eigensystem(H, states, options or {})
  else
    states = Eigensystem(H, sector, n, options or {})
  end
  for i = 1, n do
    local psi = states[i]
    local e = psi * (H0 * psi)
    near(e, E[i], 1e-9 * spread, name .. ": energy of state " .. i .. " without the constant")
    local r = H0 * psi - e * psi
    check(r * r <= 1e-14 * spread * spread, "%s: variance %g of state %d", name, r * r, i)
    for j = 1, i do near(states[i] * states[j], i == j and 1 or 0, 1e-12, name .. ": overlap " .. i .. " " .. j) end
  end
end
]]

local found = testing.standardErrorByCase(prelude .. [[
local krylov = {{"DenseBorder", 1}}
for _, n in ipairs({3, 4}) do
  case("term1000start" .. n, H0 + NewOperator(16, 0, {{1000}}), n, "start")
  case("level250start" .. n, H0 + 250 * N, n, "start")
  case("term-1e12start" .. n, H0 + NewOperator(16, 0, {{-1e12}}), n, "start")
  case("term1e13start" .. n, H0 + NewOperator(16, 0, {{1e13}}), n, "start")
  case("term1e13restriction" .. n, H0 + NewOperator(16, 0, {{1e13}}), n, "restriction")
  case("term1e13krylov" .. n, H0 + NewOperator(16, 0, {{1e13}}), n, "restriction", krylov)
  case("level1e3krylov" .. n, H0 + 250 * N, n, "restriction", krylov)
end
]])
local names = {}
for name, text in pairs(found) do
  names[#names + 1] = name
  check(text == "", "%s: %q", name, text)
end
check(#names == 14, "%d cases ran", #names)
