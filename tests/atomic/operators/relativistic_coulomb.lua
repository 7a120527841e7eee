-- Tobrek.NewCoulomb: the relativistic Coulomb operator of hydrogenic shells against
-- NewOperator("Coulomb") with the trapezoid integrals of the same values, determinant energies of
-- two shells (every ordered quadruple once), Hermiticity, B-spline functions and the refusals.
local T = require "testing"
local H = require "hydrogenic"
local IF = InterpolatingFunction

local r, y, S1s, S2s, S2p, Z = H.grid(2000, 0.02)

-- The trapezoid double integral over the interior points, R^k(f f; f f) of one function.
local function slater(f, k)
  local n, sum = #r, 0
  local w, rho = {}, {}
  for p = 2, n - 1 do w[p] = 0.5 * (r[p + 1] - r[p - 1]); rho[p] = f[p] * f[p] end
  for p = 2, n - 1 do
    sum = sum + w[p] * w[p] * rho[p] * rho[p] / r[p]
    local left = w[p] * r[p] ^ k * rho[p]
    for q = p + 1, n - 1 do sum = sum + 2 * left * w[q] / r[q] ^ (k + 1) * rho[q] end
  end
  return sum
end

local F0, F2 = slater(y.p2, 0), slater(y.p2, 2)
T.near(F0, 93 / 512, 1e-5, "F0(2p,2p)")
T.near(F2, 45 / 512, 1e-5, "F2(2p,2p)")
local Up = Tobrek.NewCoulomb(4, {kappas = {-2}, {0, 1, 2, 3}}, {S2p}, {Z})
T.check(T.sameOperator(Up, NewOperator("Coulomb", 4, {0, 1, 2, 3}, -2, {F0, F2}), 1e-12), "p3/2 shell = Coulomb")
T.check(T.sameOperator(Tobrek.NewCoulomb(4, {kappas = {-2}, {0, 1, 2, 3}}, S2p, Z), Up, 0), "single functions")

-- 1s and 2s as kappa -1 shells: F0(1s,1s) = 5/8, F0(1s,2s) = 17/81, G0(1s,2s) = 16/729,
-- F0(2s,2s) = 77/512; the pair transfer 2s^2 -> 1s^2 is G0.
local U = Tobrek.NewCoulomb(4, {kappas = {-1, -1}, {0, 1}, {2, 3}}, {S1s, S2s}, {Z, Z})
local function element(a, b)
  local bra, ket = NewWavefunction(4, 0, {{a, 1}}), NewWavefunction(4, 0, {{b, 1}})
  return (T.parts(bra * (U * ket)))
end
for _, c in ipairs({{"1100", "1100", 5 / 8}, {"1010", "1010", 17 / 81 - 16 / 729}, {"1001", "1001", 17 / 81},
                    {"0011", "0011", 77 / 512}, {"1100", "0011", 16 / 729}, {"0110", "1001", -16 / 729}}) do
  T.near(math.abs(element(c[1], c[2])), math.abs(c[3]), 2e-4, "1s 2s <" .. c[1] .. "|U|" .. c[2] .. ">")
end
T.check(T.sameOperator(U, ConjugateTranspose(U), 1e-12), "1s 2s Hermitian")
local U4 = Tobrek.NewCoulomb(12, {kappas = {-1, -1, 1, -2}, {0, 1}, {2, 3}, {4, 5}, {6, 7, 8, 9}},
  {S1s, S2s, S2p, S2p}, {Z, S1s, Z, S2s})
T.check(T.sameOperator(U4, ConjugateTranspose(U4), 1e-12), "four shells Hermitian")

-- B-splines are evaluated on the grid of the first large component, not read as values.
local xc, yc = {}, {}
for i = 1, #r, 10 do xc[#xc + 1] = r[i]; yc[#xc] = y.p2[i] end
local B = IF.BSpline(xc, yc, 3)
local yb = {}
for i = 1, #r do yb[i] = B(r[i]) end
T.check(T.sameOperator(Tobrek.NewCoulomb(4, {kappas = {-2}, {0, 1, 2, 3}}, {S2p}, {B}),
  Tobrek.NewCoulomb(4, {kappas = {-2}, {0, 1, 2, 3}}, {S2p}, {IF.Spline(r, yb)}), 1e-12), "B-spline small part evaluated")

-- Refusals, in the order of the checks.
local f = "Error in LuaCreate_Relativistic_Coulomb_Operator: "
T.fails(function() return Tobrek.NewCoulomb(4, {{0, 1}}, {S1s}, {Z}) end,
  f .. "Argument 2: indices.kappas does not exist.\n")
T.fails(function() return Tobrek.NewCoulomb(4, {kappas = {-1, -1}, {0, 1}}, {S1s}, {Z}) end,
  f .. "Argument 2 : indices.kappas and indices do not have same size.\n")
T.fails(function() return Tobrek.NewCoulomb(4, {kappas = {-1}, {0, 1}}, {S1s, S2s}, {Z}) end,
  f .. "Argument 3 & 4 (1-Particle wave-functions) do not have same size.\n")
T.fails(function() return Tobrek.NewCoulomb(4, {kappas = {-1}, {0, 1}}, {S1s, S2s}, {Z, Z}) end,
  f .. "Argument 2 & 3 do not have same size.\n")
-- The fixed texts above name the native function; the other checks name the script function.
T.fails(function() return Tobrek.NewCoulomb(4, {kappas = {}}, {}, {}) end, "Error in Tobrek.NewCoulomb: no shells given")
T.failsWith(function() return Tobrek.NewCoulomb(4, {kappas = {-2}, {0, 1}}, {S1s}, {Z}) end, "2|kappa| = 4 needed")
T.failsWith(function() return Tobrek.NewCoulomb(2, {kappas = {-1}, {0, 2}}, {S1s}, {Z}) end, "below NF = 2")
T.failsWith(function() return Tobrek.NewCoulomb("x", {kappas = {-1}, {0, 1}}, {S1s}, {Z}) end, "number expected")
-- A function tabulated on a shorter grid than the first large component is refused, not read past its end.
local short = IF.Spline({0, 1, 2}, {0, 1, 0})
T.failsWith(function() return Tobrek.NewCoulomb(2, {kappas = {-1}, {0, 1}}, {S1s}, {short}) end,
  "does not cover the common grid")
print("relativistic_coulomb ok")
