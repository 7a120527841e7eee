-- The Integral of every spectrum ResponseFunction.ToSpectra makes is the weight its element of G
-- carries, the coefficient of 1/z as z grows: b0^2 of a chain or star, the sum of the weights of a
-- list of poles; element by element for a block function (conj(B0) B0^T of a block chain or star,
-- the sum of the weight blocks of a block list of poles), the modulus where the weight is not a
-- positive number. Whatever the representation, the widths or the shift: they change the points,
-- never the weight. And the block functions CreateSpectra returns with Tensor give back the
-- Integrals of the spectra that came with them.
local T = require "testing"
local RF = ResponseFunction
local C = Complex.New

Verbosity(0)

local settings = {
  {name = "unbroadened", opts = {}},
  {name = "Lorentzian", opts = {{"GammaL", 0.3}}},
  {name = "Lorentzian and Gaussian", opts = {{"GammaL", 0.3}, {"GammaG", 0.2}}},
  {name = "shifted", opts = {{"EnergyShift", 0.4}}},
}
local function with(...)
  local o = {{"Emin", -6}, {"Emax", 6}, {"NE", 120}}
  for _, list in ipairs({...}) do
    for _, x in ipairs(list) do o[#o + 1] = x end
  end
  return o
end

-- ---- scalar representations: (function, weight) ----------------------------------------------------
local poles = RF.New({{0.1, -0.5, 0.7}, {0.4, 0.6}, type = "ListOfPoles", mu = 0})
local scalar = {
  {"list of poles", poles, 1.0},
  {"list of poles, weights summing below 0", {{0, -1, 1}, {0.5, -0.8}, type = "ListOfPoles", mu = 0}, 0.3},
  {"chain", {{0.1, 0.5, -0.3}, {-1.5, 0.4}, type = "Tri", mu = 0}, 2.25},
  {"chain of no levels", {{0.5}, {}, type = "Tri", mu = 0}, 0},
  {"star", {{0, 0, 1, -1}, {1.2, 0.5, 0.25}, type = "And", mu = 0}, 1.44},
  {"list of poles as a chain", RF.ChangeType(poles, "Tri"), 1.0},
  {"list of poles as a star", RF.ChangeType(poles, "And"), 1.0},
  {"list of poles as two chains", RF.ChangeType(poles, "Nat"), 1.0},
}
for _, case in ipairs(scalar) do
  for _, s in ipairs(settings) do
    local S = RF.ToSpectra(case[2], with(s.opts))
    T.near(S.Integral[1], case[3], 1e-10, case[1] .. ", " .. s.name)
  end
end

-- ---- block representations -------------------------------------------------------------------------
local function parts(z) return T.parts(z) end
-- conj(B0) B0^T, the weight of a block chain or star whose first coupling block is B0.
local function prefactorWeight(B0)
  local n, W = #B0, {}
  for i = 1, n do
    W[i] = {}
    for j = 1, n do
      local re, im = 0, 0
      for m = 1, n do
        local ar, ai = parts(B0[i][m])
        local br, bi = parts(B0[j][m])
        re, im = re + ar * br + ai * bi, im + ar * bi - ai * br
      end
      W[i][j] = C(re, im)
    end
  end
  return W
end
local function poleWeight(weights)
  local n, W = #weights[1], {}
  for i = 1, n do
    W[i] = {}
    for j = 1, n do
      local w = C(0, 0)
      for _, block in ipairs(weights) do w = w + block[i][j] end
      W[i][j] = w
    end
  end
  return W
end

local Z2 = {{0, 0}, {0, 0}}
local A1 = {{0.2, 0.1}, {0.1, -0.3}}
local B0 = {{0.8, 0.3}, {0.1, -0.5}}
local complexB0 = {{0.8, C(0.3, 0.2)}, {C(0, -0.4), 0.6}}
local star = RF.New({{Z2, A1, {{1, 0}, {0, -1}}}, {B0, {{0.4, 0.1}, {0.2, 0.3}}}, type = "And", mu = 0})
local complexStar = RF.New({{Z2, A1, {{1, 0}, {0, -1}}}, {complexB0, {{0.4, C(0, 0.1)}, {0.2, 0.3}}},
                            type = "And", mu = 0})
local weights = {{{0.6, 0.1}, {0.1, 0.4}}, {{0.4, -0.3}, {-0.3, 0.6}}}
local complexWeights = {{{1, C(0, 0.5)}, {C(0, -0.5), 1}}, {{0.3, C(0.1, 0.1)}, {C(0.1, -0.1), 0.2}}}

local block = {
  {"block list of poles", {{Z2, -1.0, 2.0}, weights, type = "ListOfPoles", mu = 0}, poleWeight(weights)},
  {"complex block list of poles", {{Z2, 0.5, -0.5}, complexWeights, type = "ListOfPoles", mu = 0},
   poleWeight(complexWeights)},
  {"block chain", {{Z2, A1, {{-1, 0.2}, {0.2, 0.5}}}, {B0, {{0.3, 0}, {0.2, 0.4}}}, type = "Tri", mu = 0},
   prefactorWeight(B0)},
  {"block chain of one level", {{Z2, A1}, {complexB0}, type = "Tri", mu = 0}, prefactorWeight(complexB0)},
  {"block chain of no levels", {{A1}, {}, type = "Tri", mu = 0}, {{0, 0}, {0, 0}}},
  {"block star", star, prefactorWeight(B0)},
  {"complex block star", complexStar, prefactorWeight(complexB0)},
}
for _, R in ipairs({star, complexStar}) do
  local what = R == star and "block star" or "complex block star"
  for _, word in ipairs({"Tri", "ListOfPoles", "Nat"}) do
    block[#block + 1] = {what .. " as " .. word, RF.ChangeType(R, word), prefactorWeight(R == star and B0 or complexB0)}
  end
end

for _, case in ipairs(block) do
  for _, s in ipairs(settings) do
    local S = RF.ToSpectra(case[2], with(s.opts))
    T.check(S.N == 4, "%s, %s: four spectra", case[1], s.name)
    for e = 1, 4 do
      local r, c = math.floor((e - 1) / 2) + 1, (e - 1) % 2 + 1
      local re, im = parts(case[3][r][c])
      T.near(S.Integral[e], math.sqrt(re * re + im * im), 1e-10,
             case[1] .. ", " .. s.name .. ": Integral (" .. r .. ", " .. c .. ")")
    end
  end
end

-- ---- the block functions of CreateSpectra with Tensor ----------------------------------------------
local function hop(NF, i, j) return NewOperator(NF, 0, {{i, -j, 1}}) end
local H = NewOperator(4, 0, {})
for k, e in ipairs({1, 2, 4, 7}) do H = H + e * NewOperator("n", 4, k - 1, k - 1) end
local function det(text) return NewWavefunction(#text, 0, {{text, 1}}) end
local tensorCases = {
  {name = "one determinant", psi = det("1100"), T = {hop(4, 2, 0) + 0.5 * hop(4, 3, 1), hop(4, 2, 0)},
   W = {{1.25, 1}, {1, 1}}},
  {name = "vacuum, complex", psi = det("0000"), T = {NewOperator("Cr", 4, 3), C(0, 1) * NewOperator("Cr", 4, 3)},
   W = {{1, 1}, {1, 1}}},
}
local methods = {{name = "dense", opts = {}}, {name = "Lanczos", opts = {{"DenseBorder", 0}, {"NTri", 8}}}}
for _, c in ipairs(tensorCases) do
  for _, m in ipairs(methods) do
    local opts = {{"Emin", -4}, {"Emax", 10}, {"NE", 140}, {"Gamma", 0.6}, {"Tensor", true}}
    for _, x in ipairs(m.opts) do opts[#opts + 1] = x end
    local S, G = CreateSpectra(H, c.T, c.psi, opts)
    for _, s in ipairs(settings) do
      local again = RF.ToSpectra(G, with(s.opts))
      for e = 1, 4 do
        local what = c.name .. ", " .. m.name .. ", " .. s.name .. ": element " .. e
        T.near(S.Integral[e], c.W[math.floor((e - 1) / 2) + 1][(e - 1) % 2 + 1], 1e-12, what .. " of CreateSpectra")
        T.near(again.Integral[e], S.Integral[e], 1e-12, what .. " of its response function")
      end
    end
  end
end
