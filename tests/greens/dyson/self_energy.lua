-- ResponseFunction.CalculateSelfEnergy: Sigma = G0^-1 - G^-1 as a list of poles, from every
-- representation of its arguments, and its argument checks.
local T = require "testing"
local RF = ResponseFunction
local C = Complex.New

-- G0 = 1/(z - 0.4), G = 1/(z - 0.6 - 0.25/(z - 0.3)): Sigma = 0.2 + 0.25/(z - 0.3).
local G0 = {{0, 0.4}, {1}, type = "And", mu = 0}
local G = {{0, 0.6, 0.3}, {1, 0.5}, type = "And", mu = 0.1, name = "G"}
local expected = C(0.8153846153846154, -0.0769230769230769)
local forms = {{G0, G}}
for _, word in ipairs({"ListOfPoles", "Tri", "And"}) do
  forms[#forms + 1] = {RF.ChangeType(G0, word), RF.ChangeType(G, word)}
  forms[#forms + 1] = {RF.ChangeType(RF.New(G0), word), RF.ChangeType(RF.New(G), word)}
end
for k, pair in ipairs(forms) do
  local S = RF.CalculateSelfEnergy(pair[1], pair[2])
  T.check(type(S) == "userdata" and S.type == "ListOfPoles", "case %d: a list of poles value", k)
  T.near(S(0.7, 0.1), expected, 1e-12, "Sigma(0.7, 0.1), case " .. k)
  local t = RF.ToTable(S)
  T.check(t.name == "Self energy", "case %d: name %s", k, tostring(t.name))
  T.near(t.mu, 0.1, 0, "mu of G's star, case " .. k)
  T.near(t[1][1], 0.2, 1e-12, "constant, case " .. k)
  T.near(t[1][2], 0.3, 1e-12, "pole, case " .. k)
  T.near(t[2][1], 0.25, 1e-12, "weight, case " .. k)
end
-- The constant c and the weight w of either function are not read: Sigma is the self-energy of
-- the pair normalised to weight 1 without constant, (G - c)/w. That keeps the self-energy of one
-- orbital when G0 and G are sums over w alike orbitals, and gives one for pairs whose weights
-- differ (a G built in a restricted space), where G0^-1 - G^-1 would not be a list of poles.
local function normalisedSigma(g0, c0, w0, g, c, w, z)
  return w0 / (RF.New(g0)(z[1], z[2]) - c0) - w / (RF.New(g)(z[1], z[2]) - c)
end
local scaledPairs = {
  {{{0, 0.4}, {math.sqrt(2.5)}, type = "And", mu = 0}, 0, 2.5, {{0, 0.6, 0.3}, {math.sqrt(2.5), 0.5}, type = "And", mu = 0}, 0, 2.5},
  {G0, 0, 1, {{0, 0.6, 0.3}, {math.sqrt(0.8), 0.5}, type = "And", mu = 0}, 0, 0.8},
  {G0, 0, 1, {{0.3, 0.6, 0.3}, {1, 0.5}, type = "And", mu = 0}, 0.3, 1},
  {{{-0.1, 0.4}, {1}, type = "ListOfPoles", mu = 0}, -0.1, 1, G, 0, 1},
}
for k, case in ipairs(scaledPairs) do
  for _, word in ipairs({"And", "ListOfPoles", "Tri"}) do
    local S = RF.CalculateSelfEnergy(RF.ChangeType(case[1], word), RF.ChangeType(case[4], word))
    for _, z in ipairs({{0.7, 0.1}, {-1.2, 0.4}}) do
      T.near(S(z[1], z[2]), normalisedSigma(case[1], case[2], case[3], case[4], case[5], case[6], z), 1e-12,
             "scaled pair " .. k .. " as " .. word)
    end
  end
end
-- The first pair is the unit pair of weight 2.5: the same Sigma, not 1/2.5 of it.
T.near(RF.CalculateSelfEnergy(scaledPairs[1][1], scaledPairs[1][4])(0.7, 0.1), expected, 1e-12, "weight 2.5")
-- The star arguments are read in place and left as they were.
local Gu = RF.New(G)
RF.CalculateSelfEnergy(RF.New(G0), Gu)
T.check(tostring(RF.ToTable(Gu)) == tostring(RF.ToTable(RF.New(G))), "G unchanged")

-- G0 = G: Sigma is the constant 0 at every point.
local same = RF.CalculateSelfEnergy(G, G, {{"epsilon", 1e-8}})
for _, z in ipairs({{0.7, 0.1}, {-2, 0.5}, {0.3, 0.01}}) do
  T.near(same(z[1], z[2]), 0, 1e-12, "G0 = G")
end
-- Stars with the impurity level only have empty inverse lists: Sigma = a1(G) - a1(G0), a constant.
local flat = RF.CalculateSelfEnergy(G0, {{0, -0.1}, {1}, type = "And", mu = 0})
T.near(flat(0.3, 0.2), -0.5, 1e-14, "no bath: the difference of the levels")

-- Block stars: bath eigenvalues closer than epsilon to their neighbour form one pole at their
-- mean with the summed projector; G0 without bath has an empty inverse list.
local e = 1e-6
local I3 = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}
local Z3 = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}
local function diag(x, y, z) return {{x, 0, 0}, {0, y, 0}, {0, 0, z}} end
local B0 = {{Z3, Z3}, {I3}, type = "And", mu = 0}
local function blockG(bath) return {{Z3, Z3, bath}, {I3, I3}, type = "And", mu = 0.25} end
local blockCases = {
  {diag(0, 0.6 * e, 1.2 * e), e, {0.6 * e}},
  {diag(0, e, 3), e, {0, e, 3}},
  {diag(1, 1, 1), 0, {1, 1, 1}},
  {diag(1, 1, 1), 1e-12, {1}},
}
for k, case in ipairs(blockCases) do
  local S = RF.ToTable(RF.CalculateSelfEnergy(B0, blockG(case[1]), {{"Epsilon", case[2]}}))
  T.check(#S[1] == #case[3] + 1 and #S[2] == #case[3], "block case %d: %d poles", k, #S[2])
  T.check(S.name == "Self energy" and S.mu == 0.25, "block case %d: name and mu", k)
  local trace = 0
  for p = 1, #case[3] do
    T.near(S[1][p + 1], case[3][p], 1e-15, "block case " .. k .. ": energy")
    for d = 1, 3 do trace = trace + S[2][p][d][d] end
  end
  T.near(trace, 3, 1e-12, "block case " .. k .. ": total weight")
end
-- The block self-energy of G0 = G vanishes.
local Gb = {{Z3, diag(0.1, 0.2, 0.3), diag(-1, 0, 1)}, {I3, {{0.5, 0.1, 0}, {0.1, 0.4, 0}, {0, 0, 0.3}}}, type = "And",
            mu = 0}
local Sb = RF.CalculateSelfEnergy(Gb, RF.ChangeType(Gb, "ListOfPoles"))
for _, row in ipairs(Sb(0.35, 0.2)) do
  for _, x in ipairs(row) do T.near(x, 0, 1e-10, "block G0 = G") end
end

-- Block stars are read likewise without their constant and prefactor blocks.
local function blockStar(A0, B0) return {{A0, diag(0.1, 0.2, 0.3), diag(-1, 0, 1)}, {B0, diag(0.5, 0.4, 0.3)}, type = "And", mu = 0} end
local blockPairs = {
  {blockStar(Z3, diag(2, 2, 2)), blockStar(Z3, I3)},
  {blockStar(Z3, I3), blockStar(diag(0, 0, 0.1), I3)},
}
for k, case in ipairs(blockPairs) do
  for _, row in ipairs(RF.CalculateSelfEnergy(case[1], case[2])(0.35, 0.2)) do
    for _, x in ipairs(row) do T.near(x, 0, 1e-10, "block pair " .. k .. " of one normalised star") end
  end
end

-- Argument checks.
local scalar2 = {{{{0, 0}, {0, 0}}, {{1, 0}, {0, 1}}}, {{{1, 0}, {0, 1}}}, type = "And", mu = 0}
local argErrors = {
  {function() return RF.CalculateSelfEnergy(G0) end,
   "CalculateSelfEnergy should be called with G0 and G as the argument (and an optional 3rd argument with options)\n Called with 1 arguments\n"},
  {function() return RF.CalculateSelfEnergy(G0, G, G) end,
   "CalculateSelfEnergy should be called with G0 and G as the argument (and an optional 3rd argument with options)\n Called with 3 arguments\n"},
  {function() return RF.CalculateSelfEnergy(G0, scalar2) end,
   "CalculateSelfEnergy should be called with G0 and G either both as block response functions or both as single valued response functions\n"},
  {function() return RF.CalculateSelfEnergy(B0, scalar2) end,
   "CalculateSelfEnergy should be called with G0 and G with same dimension of BlockSize\n"
   .. "(G0 has blocks of 3 orbitals and G of 2)\n"},
}
for _, case in ipairs(argErrors) do T.fails(case[1], case[2]) end
T.failsWith(function() return RF.CalculateSelfEnergy(G0, G, {{"eps", 1}}) end, "eps")
-- A star without sites has no inverse list: refused, not a wrapped pole count.
T.fails(function() return RF.CalculateSelfEnergy(G0, {{0}, {}, type = "And", mu = 0}) end,
        "Error in CalculateSelfEnergy: the self-energy of G0 and G could not be computed (see the message above)\n")
