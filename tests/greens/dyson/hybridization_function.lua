-- ResponseFunction.CalculateHybridizationFunction: the star of D0 with every bath level dressed
-- with Sigma, exactly and on a grid, scalar and block, from every representation, and its checks.
local T = require "testing"
local RF = ResponseFunction
local C = Complex.New

-- D0 = 1/(z - 0.16/(z - 0.5)), Sigma = 0.2 + 0.25/(z - 0.3):
-- D(z) = 1/(z - 0.16/(z - 0.7 - 0.25/(z - 0.3))).
local D0 = {{0, 0, 0.5}, {1, 0.4}, type = "And", mu = 0}
local Sigma = {{0.2, 0.3}, {0.25}, type = "ListOfPoles", mu = 0}
local function closed(w, g)
  local z = C(w, g / 2)
  return 1 / (z - 0.16 / (z - 0.7 - 0.25 / (z - 0.3)))
end
local expected = C(-0.2830188679245283, -3.490566037735849)
T.near(closed(0.1, 0.2), expected, 1e-14, "closed form")

local D0forms = {D0, RF.New(D0), RF.ChangeType(D0, "Tri"), RF.ChangeType(D0, "ListOfPoles"),
                 RF.ChangeType(RF.New(D0), "ListOfPoles")}
local Sforms = {Sigma, RF.New(Sigma), RF.ChangeType(Sigma, "And"), RF.ChangeType(Sigma, "Tri")}
for i, d in ipairs(D0forms) do
  for j, s in ipairs(Sforms) do
    local G = RF.CalculateHybridizationFunction(d, s)
    T.check(type(G) == "userdata" and G.type == "And", "case %d %d: a star value", i, j)
    T.near(G(0.1, 0.2), expected, 1e-12, "D(0.1, 0.2) case " .. i .. " " .. j)
    local t = RF.ToTable(G)
    T.check(#t[1] == 4 and t.name == "GBath", "case %d %d: N = 3 and the name GBath (%d, %s)", i, j, #t[1],
            tostring(t.name))
  end
end

-- Two bath levels and two poles: N = 2 (2 + 1) + 1 = 7, the bath sorted; values against the closed form.
local D2 = {{0, 0.1, -0.5, 0.5}, {1, 0.4, 0.3}, type = "And", mu = 0.05}
local S2 = {{0.1, -0.2, 0.6}, {0.09, 0.04}, type = "ListOfPoles", mu = 0}
local function sigma2(z) return 0.1 + 0.09 / (z + 0.2) + 0.04 / (z - 0.6) end
local function closed2(w, g)
  local z = C(w, g / 2)
  return 1 / (z - 0.1 - 0.16 / (z + 0.5 - sigma2(z)) - 0.09 / (z - 0.5 - sigma2(z)))
end
local G2 = RF.CalculateHybridizationFunction(D2, S2)
local t2 = RF.ToTable(G2)
T.check(#t2[1] == 8 and #t2[2] == 7, "N = 7 (%d)", #t2[1] - 1)
T.near(t2.mu, 0.05, 0, "mu of D0")
for i = 3, #t2[1] - 1 do T.check(t2[1][i] <= t2[1][i + 1], "bath sorted at %d", i) end
for _, z in ipairs({{0.1, 0.2}, {-0.7, 0.05}, {1.3, 0.4}}) do
  T.near(G2(z[1], z[2]), closed2(z[1], z[2]), 1e-12, "two levels, two poles")
end

-- On a grid: N = n + 1, the total bath weight 0.16 + 0.09 kept, Epsilon without effect.
local grid = {-1, -0.6, -0.2, 0.2, 0.6, 1}
for _, eps in ipairs({0, 1}) do
  local tg = RF.ToTable(RF.CalculateHybridizationFunction(D2, S2, {{"EnergyGrid", grid}, {"epsilon", eps}}))
  T.check(#tg[1] == #grid + 2, "grid: N = n + 1 (%d)", #tg[1] - 1)
  local w = 0
  for i = 2, #tg[2] do w = w + tg[2][i] ^ 2 end
  T.near(w, 0.25, 1e-13, "grid keeps the bath weight")
  T.check(tg.name == "GBath", "grid result named GBath")
end

-- Sigma with only a constant: every level shifted by it; D0 without bath and without sites.
local shift = RF.ToTable(RF.CalculateHybridizationFunction(D2, {{0.3}, {}, type = "ListOfPoles", mu = 0}))
T.near(shift[1][3], -0.2, 1e-14, "shifted level")
T.near(shift[1][4], 0.8, 1e-14, "shifted level")
T.near(math.abs(shift[2][2]), 0.4, 1e-14, "coupling kept")
local bare = RF.ToTable(RF.CalculateHybridizationFunction({{0.5, 0.2}, {2}, type = "And", mu = 0.3}, S2))
T.check(#bare[1] == 2 and bare[1][1] == 0.5 and bare[1][2] == 0.2 and bare[2][1] == 2, "D0 without bath")

-- A negative weight of Sigma counts as 0 (after a warning).
local negative = RF.CalculateHybridizationFunction(D0, {{0.2, 0.3, 0.4}, {0.25, -0.01}, type = "ListOfPoles", mu = 0})
T.near(negative(0.1, 0.2), expected, 1e-12, "negative weight counts as 0")

-- Block forms. A block-diagonal D0 and Sigma decouple into two scalar problems.
local Z = {{0, 0}, {0, 0}}
local I = {{1, 0}, {0, 1}}
local Db = {{Z, Z, {{0.5, 0}, {0, -0.5}}}, {I, {{0.4, 0}, {0, 0.3}}}, type = "And", mu = 0}
local Sb = {{{{0.2, 0}, {0, 0.1}}, 0.3, -0.2}, {{{0.25, 0}, {0, 0}}, {{0, 0}, {0, 0.09}}}, type = "ListOfPoles",
            mu = 0}
-- Component 1: D0 = 1/(z - 0.16/(z - 0.5)), Sigma = 0.2 + 0.25/(z - 0.3) (the poles of the other
-- component carry zero weight); component 2: 1/(z - 0.09/(z + 0.5 - 0.1 - 0.09/(z + 0.2))).
local function closedb2(w, g)
  local z = C(w, g / 2)
  return 1 / (z - 0.09 / (z + 0.4 - 0.09 / (z + 0.2)))
end
for _, eps in ipairs({0, 1e-10}) do
  local Gb = RF.CalculateHybridizationFunction(Db, Sb, {{"Epsilon", eps}})
  for _, z in ipairs({{0.1, 0.2}, {-0.4, 0.1}}) do
    local M = Gb(z[1], z[2])
    T.near(M[1][1], closed(z[1], z[2]), 1e-12, "block component 1")
    T.near(M[2][2], closedb2(z[1], z[2]), 1e-12, "block component 2")
    T.near(M[1][2], 0, 1e-12, "block off-diagonal")
  end
end
local Gbg = RF.ToTable(RF.CalculateHybridizationFunction(Db, Sb, {{"EnergyGrid", grid}}))
T.check(#Gbg[1] == #grid + 2, "block grid: N = n + 1 (%d)", #Gbg[1] - 1)
local trace = 0
for i = 2, #Gbg[2] do
  local Bi = Gbg[2][i]
  for r = 1, 2 do for c = 1, 2 do trace = trace + Bi[r][c] * Bi[r][c] end end
end
T.near(trace, 0.25, 1e-12, "block grid keeps the bath weight")
-- A complex D0 with a real Sigma gives a complex result.
local Dc = {{Z, Z, {{0.5, C(0, 0.1)}, {C(0, -0.1), -0.5}}}, {I, {{0.4, 0}, {0, 0.3}}}, type = "And", mu = 0}
local function inv2(m)
  local d = m[1][1] * m[2][2] - m[1][2] * m[2][1]
  return {{m[2][2] / d, -m[1][2] / d}, {-m[2][1] / d, m[1][1] / d}}
end
local function closedc(w, g)
  local z = C(w, g / 2)
  local s1, s2 = 0.2 + 0.25 / (z - 0.3), 0.1 + 0.09 / (z + 0.2)
  local R = inv2({{z - 0.5 - s1, -C(0, 0.1)}, {C(0, 0.1), z + 0.5 - s2}})
  local b = {0.4, 0.3}
  return inv2({{z - b[1] * R[1][1] * b[1], -b[1] * R[1][2] * b[2]}, {-b[2] * R[2][1] * b[1], z - b[2] * R[2][2] * b[2]}})
end
local Gc = RF.CalculateHybridizationFunction(Dc, Sb)
for _, z in ipairs({{0.1, 0.2}, {-0.4, 0.1}, {0.9, 0.3}}) do
  local M, X = Gc(z[1], z[2]), closedc(z[1], z[2])
  for r = 1, 2 do
    for c = 1, 2 do T.near(M[r][c], X[r][c], 1e-12, "complex block D0") end
  end
end

-- Argument checks.
local argErrors = {
  {function() return RF.CalculateHybridizationFunction(D0) end,
   "CalculateHybridizationFunction should be called with D0 and Sigma as the argument (and an optional 3rd argument with options)\n Called with 1 arguments\n"},
  {function() return RF.CalculateHybridizationFunction(D0, Sigma, Sigma) end,
   "CalculateHybridizationFunction should be called with D0 and Sigma as the argument (and an optional 3rd argument with options)\n Called with 3 arguments\n"},
  {function() return RF.CalculateHybridizationFunction(D0, Sb) end,
   "CalculateHybridizationFunction should be called with D0 and Sigma either both as block response functions or both as single valued response functions\n"},
  {function() return RF.CalculateHybridizationFunction(Db, {{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {}, type = "ListOfPoles", mu = 0}) end,
   "CalculateHybridizationFunction should be called with D0 and Sigma with same dimension of BlockSize\n"
   .. "(D0 has blocks of 2 orbitals and Sigma of 3)\n"},
  -- The levels are spread over the grid in its order: a falling or non-finite grid is refused.
  {function() return RF.CalculateHybridizationFunction(D2, S2, {{"EnergyGrid", {1, 0.6, 0.2, -0.2}}}) end,
   "Error in CalculateHybridizationFunction: the EnergyGrid is not in ascending order (point 2 at 0.6 follows 1)\n"},
  {function() return RF.CalculateHybridizationFunction(D2, S2, {{"EnergyGrid", {-1, 0 / 0, 1}}}) end,
   "Error in CalculateHybridizationFunction: EnergyGrid point 2 is not a finite number\n"},
  {function() return RF.CalculateHybridizationFunction(D2, S2, {{"EnergyGrid", {-1, 1 / 0}}}) end,
   "Error in CalculateHybridizationFunction: EnergyGrid point 2 is not a finite number\n"},
}
for _, case in ipairs(argErrors) do T.fails(case[1], case[2]) end
