-- ResponseFunction.CalculateGfromG0andSigma: G(z) = G0(z - Sigma(z)) by the pole, star, chain and
-- dense routes, the choice of route and the argument checks.
local T = require "testing"
local RF = ResponseFunction
local C = Complex.New
local calc = RF.CalculateGfromG0andSigma

-- ---- scalar closed form, every exact route and every argument form
local G0 = {{0.1, -1, 1}, {0.8, 1.2}, type = "ListOfPoles", mu = 0}
local Sigma = {{0.2, 0.3}, {0.25}, type = "ListOfPoles", mu = 0}
local closed = C(0.1585472121996051, -2.066852746953503)
local methods = {"Automatic", "ListOfPolesG0", "AndG0", "TriDiagonalG0"}
local forms = {{G0, Sigma}, {RF.New(G0), RF.New(Sigma)}, {RF.ChangeType(G0, "Tri"), RF.ChangeType(Sigma, "And")},
               {RF.ChangeType(G0, "And"), RF.ChangeType(Sigma, "Tri")}}
for f, pair in ipairs(forms) do
  for _, m in ipairs(methods) do
    local G = calc(pair[1], pair[2], {{"Method", m}})
    T.check(type(G) == "userdata", "form %d, %s: a userdata", f, m)
    T.near(G(0.1, 0.2), closed, 1e-12, "G(0.1, 0.2), form " .. f .. ", " .. m)
  end
end
-- The pole route holds (NS + 1) N_G0 poles in ascending order, G0's constant and the total weight.
local P = RF.ToTable(calc(G0, Sigma))
T.check(P.type == "ListOfPoles" and P.name == "G" and #P[2] == 4, "pole route: four poles named G")
local total = 0
for k = 1, 4 do
  total = total + P[2][k]
  if k > 1 then T.check(P[1][k + 1] >= P[1][k], "pole route: pole %d in order", k) end
end
T.near(P[1][1], 0.1, 0, "pole route: A0")
T.near(total, 2, 1e-13, "pole route: total weight")
-- The dense route keeps G0's prefactor and constant: a chain with b0 = 2 and a0 = 0.5.
local chain = {{0.5, 0.3, -0.2}, {2, 0.7}, type = "Tri", mu = 0}
local dense = calc(chain, Sigma, {{"Method", "TriDiagonalG0"}})
local viaPoles = calc(chain, Sigma, {{"Method", "ListOfPolesG0"}})
for _, z in ipairs({{0.1, 0.2}, {-1.3, 0.05}, {2, 1}}) do
  T.near(dense(z[1], z[2]), viaPoles(z[1], z[2]), 1e-12, "dense route with b0 = 2 and a0 = 0.5")
end

-- ---- the route table: grid, Method and kind of the arguments decide
-- A self-energy without poles: the pole route copies a scalar G0 (keeping its name) and merges
-- the degenerate poles of a block one; the dense route names its result G and merges nothing.
-- A complex block G0 tells the chain route (refused) from the pole route on a grid.
local Gn = {{0, -1, 1}, {0.5, 0.5}, type = "ListOfPoles", mu = 0, name = "G0"}
local Sn = {{0.3}, {}, type = "ListOfPoles", mu = 0}
local I2, Z2 = {{1, 0}, {0, 1}}, {{0, 0}, {0, 0}}
local half = {{0.5, 0}, {0, 0.5}}
local Bz = {{Z2, -1, 1}, {half, half}, type = "ListOfPoles", mu = 0}
local Bs = {{{{0.3, 0}, {0, 0.3}}}, {}, type = "ListOfPoles", mu = 0}
local Bc = {{Z2, -1, 1}, {{{0.5, C(0, 0.1)}, {C(0, -0.1), 0.5}}, half}, type = "ListOfPoles", mu = 0}
local grid = {-2, -1, 0, 1, 2}
local routeRows = {
  -- grid, method, scalar outcome, block outcome
  {false, "TriDiagonalG0", "dense", "dense"},
  {false, "Automatic", "pole", "dense"},
  {false, "ListOfPolesG0", "pole", "pole"},
  {false, "AndG0", "star", "star"},
  {true, "TriDiagonalG0", "refused", "chain"},
  {true, "ListOfPolesG0", "grid", "grid"},
  {true, "Automatic", "grid", "grid"},
  {true, "AndG0", "stargrid", "stargrid"},
}
-- What a call gives: the route it took, read from the result's form and size.
local function outcome(g0, s, row, block)
  local options = {{"Method", row[2]}}
  if row[1] then options[2] = {"EnergyGrid", grid} end
  local ok, G = pcall(calc, g0, s, options)
  if not ok then return "refused" end
  local t = RF.ToTable(G)
  if t.type == "And" then return #t[2] == #grid + 1 and "stargrid" or "star" end
  local n = #t[2]
  if row[1] then return n == #grid and "grid" or "? " .. n end
  if block then return n == 2 and "pole" or (n == 4 and "dense" or "? " .. n) end
  return t.name == "G0" and "pole" or (t.name == "G" and "dense" or "? " .. t.name)
end
for r, row in ipairs(routeRows) do
  local scalar = outcome(Gn, Sn, row, false)
  T.check(scalar == row[3], "route row %d, scalar: %s", r, scalar)
  local real, complex = outcome(Bz, Bs, row, true), outcome(Bc, Bs, row, true)
  if row[4] == "chain" then
    -- real blocks on the chain route; complex ones are refused there (and only there)
    T.check(real == "grid" and complex == "refused", "route row %d, block: %s, %s", r, real, complex)
  else
    T.check(real == row[4] and (complex == row[4] or not row[1]), "route row %d, block: %s, %s", r, real, complex)
  end
end
-- Option names ignore case, Method values do not; an empty grid is no grid.
T.near(calc(G0, Sigma, {{"method", "AndG0"}})(0.1, 0.2), closed, 1e-12, "method in lower case")
T.check(RF.ToTable(calc(G0, Sigma, {{"METHOD", "AndG0"}})).type == "And", "METHOD in upper case")
T.check(#RF.ToTable(calc(G0, Sigma, {{"EnergyGrid", {}}}))[2] == 4, "an empty grid is no grid")

-- ---- argument checks: every error comes before a value is handed out
local countText = "CalculateGfromG0andSigma should be called with G0 and Sigma as the argument (and an optional 3rd "
                  .. "argument with options)\n Called with %d arguments\n"
local B3 = {{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0.3}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, type = "ListOfPoles", mu = 0}
local errors = {
  {function() return calc(G0) end, string.format(countText, 1)},
  {function() return calc(G0, Sigma, G0) end, string.format(countText, 3)},
  {function() return calc(G0, Sigma, {{"Method", "andg0"}}) end,
   "Error in CalculateGfromG0andSigma: unrecognized Method \"andg0\" (known are Automatic, TriDiagonalG0, "
   .. "ListOfPolesG0 and AndG0)\n"},
  {function() return calc(G0, Bs) end,
   "CalculateGfromG0andSigma should be called with G0 and Sigma either both as block response functions or both as "
   .. "single valued response functions\n"},
  {function() return calc(Bs, B3) end,
   "CalculateGfromG0andSigma should be called with G0 and Sigma with same dimension of BlockSize\n"
   .. "(G0 has blocks of 2 orbitals and Sigma of 3)\n"},
  {function() return calc(G0, Sigma, {{"Method", "TriDiagonalG0"}, {"EnergyGrid", grid}}) end,
   "Error in CalculateGfromG0andSigma: Method TriDiagonalG0 with an EnergyGrid needs block response functions\n"},
  {function() return calc(Bc, Bs, {{"Method", "TriDiagonalG0"}, {"EnergyGrid", grid}}) end,
   "Error in CalculateGfromG0andSigma: Method TriDiagonalG0 with an EnergyGrid needs real response functions "
   .. "(complex ones are not implemented)\n"},
  {function() return calc(Bz, Bs, {{"Method", "TriDiagonalG0"}, {"EnergyGrid", {1}}}) end,
   "Error in CalculateGfromG0andSigma: Method TriDiagonalG0 needs an EnergyGrid of at least two points\n"},
  {function() return calc(G0, Sigma, {{"EnergyGrid", {0, 1, 0.5}}}) end,
   "Error in CalculateGfromG0andSigma: the EnergyGrid is not in ascending order (point 3 at 0.5 follows 1)\n"},
  {function() return calc(G0, Sigma, {{"EnergyGrid", {0, C(1, 1)}}}) end,
   "Error in CalculateGfromG0andSigma: the EnergyGrid holds complex energies; it must be real\n"},
}
for k, case in ipairs(errors) do T.fails(case[1], case[2]) end
T.failsWith(function() return calc(G0, Sigma, {{"Grid", grid}}) end, "Grid")

-- A negative self-energy weight counts as 0 (after a warning) on every route: no NaN couplings.
local negative = {{0.2, 0.3, 0.5}, {0.25, -0.01}, type = "ListOfPoles", mu = 0}
local clipped = {{0.2, 0.3, 0.5}, {0.25, 0}, type = "ListOfPoles", mu = 0}
for _, m in ipairs(methods) do
  local a = calc(G0, negative, {{"Method", m}})(0.1, 0.2)
  T.near(a, calc(G0, clipped, {{"Method", m}})(0.1, 0.2), 1e-12, "negative weight as 0, " .. m)
end

-- ---- pole route special cases
-- Sigma without poles shifts every pole of G0 by its constant; G0 without poles is copied.
local constant = {{0.3}, {}, type = "ListOfPoles", mu = 0}
local shifted = RF.ToTable(calc(G0, constant))
T.check(#shifted[2] == 2, "constant Sigma: two poles")
T.near(shifted[1][2], -0.7, 1e-15, "constant Sigma: first pole")
T.near(shifted[1][3], 1.3, 1e-15, "constant Sigma: second pole")
T.near(shifted[2][2], 1.2, 0, "constant Sigma: weight kept")
local empty = {{0.4}, {}, type = "ListOfPoles", mu = 0.1, name = "empty"}
for _, options in ipairs({{}, {{"EnergyGrid", grid}}}) do
  local copy = RF.ToTable(calc(empty, Sigma, options))
  T.check(#copy[2] == 0 and copy[1][1] == 0.4 and copy.mu == 0.1 and copy.name == "empty", "G0 without poles copied")
end
-- On a grid: one pole per grid point, G0's constant, the total weight kept.
local onGrid = RF.ToTable(calc(G0, Sigma, {{"EnergyGrid", grid}}))
local weight = 0
for k = 1, #onGrid[2] do weight = weight + onGrid[2][k] end
T.check(#onGrid[2] == #grid and onGrid.name == "G", "grid: one pole per point")
T.near(onGrid[1][1], 0.1, 0, "grid: A0")
T.near(weight, 2, 1e-13, "grid: total weight")

-- ---- star route sizes and names
local star3 = {{0, 0.1, -0.5, 0.5}, {1, 0.4, 0.3}, type = "And", mu = 0}
local sigma3 = {{0.05, -1, 0, 1}, {0.1, 0.2, 0.3}, type = "ListOfPoles", mu = 0}
local exact3 = RF.ToTable(calc(star3, sigma3, {{"Method", "AndG0"}}))
T.check(#exact3[2] == 12 and exact3.name == "GBath", "star route: N0 = 3, NS = 3 gives N = 12")
local imp = RF.ToTable(calc({{0, 0.1}, {1}, type = "And", mu = 0}, sigma3, {{"Method", "AndG0"}}))
T.check(#imp[2] == 4, "star route: N0 = 1 gives N = 4")
T.near(imp[1][2], 0.15, 1e-15, "star route: a[1] = G0.a[1] + A0")
for k = 1, 3 do
  T.near(imp[1][k + 2], sigma3[1][k + 1], 0, "star route: Sigma's pole " .. k)
  T.near(imp[2][k + 1], math.sqrt(sigma3[2][k]), 1e-15, "star route: Sigma's coupling " .. k)
end
local starGrid = RF.ToTable(calc(star3, sigma3, {{"Method", "AndG0"}, {"EnergyGrid", grid}}))
T.check(#starGrid[2] == #grid + 1 and starGrid.name == "G", "star route on a grid: N = n + 1, name G")
-- Block exact star route: Epsilon 0 merges nothing: 1 + NS + (N0 - 1) (NS + 1) B sites.
local bstar = {{Z2, {{0.1, 0}, {0, 0.2}}, {{0.5, 0}, {0, 0.5}}}, {I2, {{0.4, 0}, {0, 0.3}}}, type = "And", mu = 0}
local bsig = {{Z2, 0.3}, {{{0.25, 0}, {0, 0.25}}}, type = "ListOfPoles", mu = 0}
T.check(#RF.ToTable(calc(bstar, bsig, {{"Method", "AndG0"}, {"Epsilon", 0}}))[2] == 6, "block star: nothing merged")
T.check(#RF.ToTable(calc(bstar, bsig, {{"Method", "AndG0"}, {"Epsilon", 10}}))[2] < 6, "block star: large Epsilon merges")

-- ---- block arguments
-- Diagonal 2 x 2 G0 (a star) and Sigma: the two scalar results on the diagonal.
local g2 = {{0, 0.2, -0.3}, {1.1, 0.6}, type = "And", mu = 0}
local s2 = {{-0.1, 0.4}, {0.3}, type = "ListOfPoles", mu = 0}
local gs = {{0, 0.1, 0.5}, {1, 0.4}, type = "And", mu = 0}
local ss = {{0.2, 0.3}, {0.25}, type = "ListOfPoles", mu = 0}
local bg = {{Z2, {{0.1, 0}, {0, 0.2}}, {{0.5, 0}, {0, -0.3}}}, {{{1, 0}, {0, 1.1}}, {{0.4, 0}, {0, 0.6}}}, type = "And", mu = 0}
local bs = {{{{0.2, 0}, {0, -0.1}}, 0.3, 0.4}, {{{0.25, 0}, {0, 0}}, {{0, 0}, {0, 0.3}}}, type = "ListOfPoles", mu = 0}
local zs = {{0.1, 0.2}, {-0.7, 0.05}, {1.5, 0.3}}
for _, m in ipairs(methods) do
  local G = calc(bg, bs, {{"Method", m}})
  for _, z in ipairs(zs) do
    local M = G(z[1], z[2])
    T.near(M[1][1], calc(gs, ss)(z[1], z[2]), 1e-11, "block diagonal (1, 1), " .. m)
    T.near(M[2][2], calc(g2, s2)(z[1], z[2]), 1e-11, "block diagonal (2, 2), " .. m)
    T.near(M[1][2], 0, 1e-11, "block diagonal (1, 2), " .. m)
  end
end
-- A self-energy sigma(z) times the identity: G(z) = G0(z - sigma(z)) for any G0, also a complex one.
local sig = {{0.1, -0.4, 0.6}, {0.2, 0.1}, type = "ListOfPoles", mu = 0}
local bsigI = {{{{0.1, 0}, {0, 0.1}}, -0.4, 0.6}, {{{0.2, 0}, {0, 0.2}}, {{0.1, 0}, {0, 0.1}}}, type = "ListOfPoles",
               mu = 0}
local cG0 = {{{{0.05, 0}, {0, -0.05}}, -1, 0.2, 1},
             {{{0.5, C(0.1, 0.2)}, {C(0.1, -0.2), 0.4}}, {{0.3, C(0, -0.1)}, {C(0, 0.1), 0.2}}, {{0.2, 0}, {0, 0.4}}},
             type = "ListOfPoles", mu = 0}
local rG0 = {{Z2, -1, 1}, {{{0.5, 0.2}, {0.2, 0.4}}, {{0.3, -0.1}, {-0.1, 0.6}}}, type = "ListOfPoles", mu = 0}
for name, g0 in pairs({complex = cG0, real = rG0}) do
  for _, m in ipairs({"ListOfPolesG0", "TriDiagonalG0"}) do
    local G = calc(g0, bsigI, {{"Method", m}})
    for _, z in ipairs(zs) do
      local w = C(z[1], z[2] / 2) - RF.New(sig)(z[1], z[2])
      local expected = RF.New(g0)(Complex.Re(w), 2 * Complex.Im(w))
      local M = G(z[1], z[2])
      for i = 1, 2 do
        for j = 1, 2 do T.near(M[i][j], expected[i][j], 1e-11, name .. " G0, " .. m) end
      end
    end
  end
end
-- A complex Sigma (complex constant, weight and chain prefactor) on a G0 whose weights are
-- multiples of the identity: the exact routes agree. (For a Sigma that is no multiple of the
-- identity, each route dresses the levels of its own representation in that representation's
-- basis: pole weights, star bath blocks, chain levels; they agree when those bases are the
-- orbitals' own.)
local cSigma = {{{{0.1, C(0, 0.05)}, {C(0, -0.05), 0.2}}, 0.3, -0.6},
                {{{0.25, C(0, 0.1)}, {C(0, -0.1), 0.25}}, {{0.2, C(0.05, 0.05)}, {C(0.05, -0.05), 0.1}}},
                type = "ListOfPoles", mu = 0}
do
  local name, g0 = "identity", Bz
  local reference = calc(g0, cSigma, {{"Method", "ListOfPolesG0"}})
  for _, m in ipairs({"TriDiagonalG0", "AndG0"}) do
    local G = calc(g0, cSigma, {{"Method", m}})
    for _, z in ipairs(zs) do
      local a, b = G(z[1], z[2]), reference(z[1], z[2])
      for i = 1, 2 do
        for j = 1, 2 do T.near(a[i][j], b[i][j], 1e-11, "complex Sigma, " .. name .. " G0, " .. m) end
      end
    end
  end
end
-- A complex G0 with a real Sigma on a grid: Sigma's poles and every pole of G stay in the result.
local function trace(W) return Complex.Re(W[1][1]) + Complex.Re(W[2][2]) end
local cPoles = RF.ToTable(calc(cG0, bsigI, {{"EnergyGrid", grid}}))
local tw = 0
for k = 1, #cPoles[2] do tw = tw + trace(cPoles[2][k]) end
T.near(tw, 2, 1e-12, "complex G0, real Sigma, pole route on a grid: total weight")
local cStar = calc(cG0, bsigI, {{"Method", "AndG0"}, {"EnergyGrid", grid}})
local ct = RF.ToTable(cStar)
local bath = 0
for k = 2, #ct[2] do
  local b = ct[2][k]
  for i = 1, 2 do
    for j = 1, 2 do bath = bath + Complex.Re(b[i][j]) ^ 2 + Complex.Im(b[i][j]) ^ 2 end
  end
end
local cExactStar = RF.ToTable(calc(cG0, bsigI, {{"Method", "AndG0"}}))
local bathExact = 0
for k = 2, #cExactStar[2] do
  local b = cExactStar[2][k]
  for i = 1, 2 do
    for j = 1, 2 do bathExact = bathExact + Complex.Re(b[i][j]) ^ 2 + Complex.Im(b[i][j]) ^ 2 end
  end
end
T.near(bath, bathExact, 1e-10, "complex G0, real Sigma, star route on a grid: the bath weight with Sigma's poles")

-- ---- chain route (mu 0)
-- When the whole chain fits the work matrix it is the dense route's poles placed on the mesh.
local K = {{Z2, {{0.1, 0.05}, {0.05, -0.2}}, {{0.3, 0}, {0, 0.1}}},
           {{{1, 0.2}, {0, 0.8}}, {{0.5, 0.1}, {0.1, 0.4}}}, type = "Tri", mu = 0}
local KS = {{{{0.05, 0}, {0, 0.1}}, -0.5, 0.5}, {{{0.2, 0.05}, {0.05, 0.1}}, {{0.1, 0}, {0, 0.2}}},
            type = "ListOfPoles", mu = 0}
local fine = {}
for k = 0, 40 do fine[#fine + 1] = -3 + 0.15 * k end
local chainG = RF.ToTable(calc(K, KS, {{"Method", "TriDiagonalG0"}, {"EnergyGrid", fine}}))
local denseG = RF.ToTable(RF.PlaceOnMesh(calc(K, KS, {{"Method", "TriDiagonalG0"}}), fine))
T.check(#chainG[2] == #fine and chainG.name == "G", "chain route: one pole per grid point")
for k = 1, #fine do
  for i = 1, 2 do
    for j = 1, 2 do
      T.near(chainG[2][k][i][j], denseG[2][k][i][j], 1e-12, "chain route = dense route on the mesh, point " .. k)
    end
  end
end
-- A chain longer than the work matrix: the walk towards the start approaches the dense route as
-- the grid gets finer (error 3e-3 at 0.075 spacing, 6e-4 at 0.0375).
local long = {{Z2}, {}, type = "Tri", mu = 0}
for s = 1, 12 do
  long[1][s + 1] = {{0.1 * math.sin(s), 0.02}, {0.02, -0.1 * math.cos(s)}}
  long[2][s] = {{0.5, 0.05}, {0.05, 0.45}}
end
long[2][1] = I2
local coarse = {}
for k = 0, 160 do coarse[#coarse + 1] = -3 + 0.0375 * k end
local walked = calc(long, KS, {{"Method", "TriDiagonalG0"}, {"EnergyGrid", coarse}})
local full = calc(long, KS, {{"Method", "TriDiagonalG0"}})
for _, z in ipairs({{-0.5, 0.6}, {0.2, 0.6}, {1, 1}}) do
  local a, b = walked(z[1], z[2]), full(z[1], z[2])
  for i = 1, 2 do
    for j = 1, 2 do T.near(a[i][j], b[i][j], 1e-3, "chain route with walking steps") end
  end
end
-- A chain without sites: no poles and G0's constant block.
local none = RF.ToTable(calc({{{{0.3, 0.1}, {0.1, 0.2}}}, {}, type = "Tri", mu = 0}, KS,
                             {{"Method", "TriDiagonalG0"}, {"EnergyGrid", grid}}))
T.check(#none[2] == 0, "empty chain: no poles")
T.near(none[1][1][1][2], 0.1, 0, "empty chain: G0's constant block")
