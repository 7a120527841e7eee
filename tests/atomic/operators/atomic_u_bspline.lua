-- NewOperator("AtomicU") with B-spline radial functions: closed-form energies of 1s and 2s,
-- Hermiticity, the Nweights option, and the refusals ("conserve" before any value exists).
local T = require "testing"
local IF = InterpolatingFunction

local x, s1, s2, zero = {}, {}, {}, {}
for i = 0, 150 do
  local r = 0.2 * i
  x[#x + 1] = r
  s1[#x] = 2 * r * math.exp(-r)
  s2[#x] = r * (1 - r / 2) * math.exp(-r / 2) / math.sqrt(2)
  zero[#x] = 0
end
local B1, B2, BZ = IF.BSpline(x, s1, 5), IF.BSpline(x, s2, 5), IF.BSpline(x, zero, 5)

local function energy(U, nf, det)
  local psi = NewWavefunction(nf, 0, {{det, 1}})
  return (T.parts(psi * (U * psi)))
end

local cases = {
  {"ls", NewOperator("AtomicU", 4, {{0}, {1}, {2}, {3}}, {B1, B2})},
  {"jj", NewOperator("AU", 4, {kappas = {-1, -1}, {0, 1}, {2, 3}}, {B1, B2}, {BZ, BZ})},
  {"jj Nweights 21", NewOperator("AU", 4, {kappas = {-1, -1}, {0, 1}, {2, 3}}, {B1, B2}, {BZ, BZ}, {{"Nweights", 21}})},
}
for _, c in ipairs(cases) do
  local U = c[2]
  T.near(energy(U, 4, "1100"), 5 / 8, 1e-3, c[1] .. " 1s^2")
  T.near(energy(U, 4, "1010"), 17 / 81 - 16 / 729, 1e-3, c[1] .. " 1s 2s parallel")
  T.near(energy(U, 4, "0011"), 77 / 512, 1e-3, c[1] .. " 2s^2")
  T.check(T.sameOperator(U, ConjugateTranspose(U), 1e-12), c[1] .. " Hermitian")
end
T.check(T.sameOperator(cases[1][2], cases[2][2], 1e-10), "ls and jj s shells agree")

T.fails(function() return NewOperator("AU", 4, {kappas = {-1, -1}, {0, 1}, {2, 3}}, {B1, B2}, {BZ, BZ},
  {{"conserve", true}}) end, "BSplie witch conserved Operator not yet implemented")
T.fails(function() return NewOperator("AU", 4, {{-1, {0, 1}}, {-1, {2, 3}}}, {B1, B2}, {BZ, BZ}) end,
  "error in LuaOperatorNewAtomicBSpline : indices on position 3 need to include field \"kappas\"\n")
T.fails(function() return NewOperator("AU", 4, {{0}, {1}}, {B1}, {BZ}, 1, 2) end,
  "Error in : Expected 3 or 4 parameters, not 6")
T.failsWith(function() return NewOperator("AU", 4, {kappas = {-1, -1, -1}, {0, 1}, {2, 3}}, {B1, B2}, {BZ, BZ}) end,
  "3 kappas for 2 index lists")
T.failsWith(function() return NewOperator("AU", 4, {{0}, {1}, {2}}, {B1, B2}) end, "do not pair into shells")
T.fails(function() return NewOperator("AU", 4, {{0}, {1}, {2}, {3}}, {B1}) end,
  "Errorr: NewOperator(\"AtomicU\",...) number of basis funs (1) < number of indices (2)\n")
T.failsWith(function() return NewOperator("AU", 4, {{0}, {1}, {2}, {3}}, {B1, IF.Spline(x, s2)}) end,
  "a B-spline expected")
print("atomic_u_bspline ok")
