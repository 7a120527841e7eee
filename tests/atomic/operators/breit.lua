-- Tobrek.Breit: the Breit operator of hydrogenic shells is Hermitian and rotationally invariant
-- (it commutes with J+ and Jz of the shells), single functions stand for one-element lists, and
-- the refusals with their messages.
local T = require "testing"
local H = require "hydrogenic"
local IF = InterpolatingFunction

local r, y, S1s, S2s, S2p = H.grid(200, 0.1)
-- Small components of the shape P'/(2c) - kappa P/(2c r), different from the large ones.
local function small(f, kappa)
  local q = {}
  for i = 1, #r do
    local h = r[math.min(i + 1, #r)] - r[math.max(i - 1, 1)]
    local d = (f[math.min(i + 1, #r)] - f[math.max(i - 1, 1)]) / h
    q[i] = (d + (i > 1 and kappa * f[i] / r[i] or 0)) / 274
  end
  return IF.Spline(r, q)
end
local Q1s, Q2s, Q2p = small(y.s1, -1), small(y.s2, -1), small(y.p2, -2)

-- J+ and Jz of relativistic shells given as {kappa, first mode}.
local function angular(NF, shells)
  local Jp, Jz = NewOperator(NF, 0, {}), NewOperator(NF, 0, {})
  for _, s in ipairs(shells) do
    local j = math.abs(s[1]) - 0.5
    for i = 0, 2 * j do
      local m, mode = i - j, s[2] + i
      Jz = Jz + NewOperator("Number", NF, {mode}, {mode}, {m})
      if i < 2 * j then
        Jp = Jp + math.sqrt(j * (j + 1) - m * (m + 1)) * NewOperator("Number", NF, {mode + 1}, {mode}, {1})
      end
    end
  end
  return Jp, Jz
end

local function scalar(B, Jp, Jz, what)
  local scale = 1e-12
  T.check(T.sameOperator(B, ConjugateTranspose(B), scale), what .. ": Hermitian")
  T.check(T.sameOperator(B * Jz, Jz * B, scale), what .. ": commutes with Jz")
  T.check(T.sameOperator(B * Jp, Jp * B, scale), what .. ": commutes with J+")
end

-- One p3/2 shell: the quadruple (0, 0, 0, 0) alone.
local B1 = Tobrek.Breit({S2p}, {Q2p}, {kappas = {-2}, {0, 1, 2, 3}}, 4)
T.check(tostring(B1):find("Coulomb Operator") ~= nil, "named Coulomb Operator")
T.check(B1.NF == 4 and B1 ~= NewOperator(4, 0, {}), "p3/2: terms on 4 modes")
scalar(B1, select(1, angular(4, {{-2, 0}})), select(2, angular(4, {{-2, 0}})), "p3/2")
T.check(T.sameOperator(Tobrek.Breit(S2p, Q2p, {kappas = {-2}, {0, 1, 2, 3}}, 4), B1, 0), "single functions")

-- 1s1/2, 2s1/2 and 2p3/2: every class of shell orders with its images.
local shells = {{-1, 0}, {-1, 2}, {-2, 4}}
local B3 = Tobrek.Breit({S1s, S2s, S2p}, {Q1s, Q2s, Q2p}, {kappas = {-1, -1, -2}, {0, 1}, {2, 3}, {4, 5, 6, 7}}, 8)
local Jp, Jz = angular(8, shells)
scalar(B3, Jp, Jz, "1s 2s 2p3/2")
-- Kappas carried as 16-bit patterns: 65535 is -1.
T.check(T.sameOperator(Tobrek.Breit({S1s, S2s, S2p}, {Q1s, Q2s, Q2p},
  {kappas = {65535, -1, -2}, {0, 1}, {2, 3}, {4, 5, 6, 7}}, 8), B3, 0), "kappa 65535 is -1")

-- Refusals: nothing is built before the inputs are checked; the messages name the script function.
local f = "Error in Tobrek.Breit: "
local good = {kappas = {-1}, {0, 1}}
local cases = {
  {function() return Tobrek.Breit({S1s}, {Q1s}, {{0, 1}}, 2) end, "field kappas"},
  {function() return Tobrek.Breit({S1s}, {Q1s}, good, "x") end, "number expected"},
  {function() return Tobrek.Breit({}, {}, {kappas = {}}, 2) end, f .. "no shells given"},
  {function() return Tobrek.Breit({S1s}, {Q1s}, {kappas = {-1, -1}, {0, 1}}, 2) end, f .. "2 kappas for 1 index lists"},
  {function() return Tobrek.Breit({S1s}, {Q1s}, {kappas = {-2}, {0, 1}}, 2) end, "2|kappa| = 4 needed"},
  {function() return Tobrek.Breit({S1s}, {Q1s}, {kappas = {-1}, {0, 2}}, 2) end, "below NF = 2"},
  {function() return Tobrek.Breit({S1s}, {Q1s}, {kappas = {0}, {0, 1}}, 2) end, "is 0"},
  {function() return Tobrek.Breit({S1s, S2s}, {Q1s}, good, 2) end, f .. "1 small components for 2 large components"},
  {function() return Tobrek.Breit({S1s, S2s}, {Q1s, Q2s}, good, 2) end, f .. "2 large and 2 small components for 1 shells"},
  {function() return Tobrek.Breit({S1s}, {IF.Spline({0, 1, 2}, {0, 1, 0})}, good, 2) end, "does not cover the common grid"},
  {function() return Tobrek.Breit({IF.Spline({-1, 0, 1}, {0, 1, 0})}, {IF.Spline({-1, 0, 1}, {0, 1, 0})}, good, 2) end,
    f .. "the radial grid starts at -1, below 0"},
  {function() return Tobrek.Breit({1}, {Q1s}, good, 2) end, "no InterpolatingFunction_Type"},
}
for _, c in ipairs(cases) do T.failsWith(c[1], c[2]) end
print("breit ok")
