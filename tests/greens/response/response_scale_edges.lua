-- Lists of poles at extreme scales of their energies and weights: every form made from them is
-- the same function, gives the poles and weights back (the sum rule: the weights add up to the
-- total) and G(conj z) = conj G(z). The chain ends where its couplings fall below the rounding of
-- the energies, whatever the size of the weights.
local T = require "testing"
local RF = ResponseFunction

local energies = {-1, 0.5, 2}
local weights = {0.2, 0.3, 0.5}

local function relativeDistance(a, b)
  local ar, ai = T.parts(a)
  local br, bi = T.parts(b)
  return math.sqrt((ar - br) ^ 2 + (ai - bi) ^ 2) / math.sqrt(br ^ 2 + bi ^ 2)
end

-- G(z) of the list by hand, in units that keep every step in range: z and the energies over e,
-- the weights over s.
local function poleSum(z, e, s)
  local sum = 0
  for k = 1, #energies do sum = sum + weights[k] / (z - energies[k]) end
  return sum * (s / e)
end

-- {energy scale, weight scale}
local scales = {{1, 1}, {1, 1e30}, {1, 1e50}, {1, 1e150}, {1, 1e-150}, {1e-20, 1}, {1e-150, 1}, {1e150, 1},
                {1e150, 1e150}, {1e-100, 1e-100}}
for _, sc in ipairs(scales) do
  local e, s = sc[1], sc[2]
  local what = string.format("energies times %g, weights times %g", e, s)
  local list = {{0}, {}}
  for k = 1, #energies do
    list[1][k + 1] = energies[k] * e
    list[2][k] = weights[k] * s
  end
  local G = RF.New({list[1], list[2], type = "ListOfPoles", mu = 0})
  -- Off the axis (a width of at least 1e-150 only) and on it between the poles.
  local points = {{0.3, 0}, {-2.5, 0}, {1.1, 0}}
  if e >= 1 then points[#points + 1] = {0.3, 0.2} end
  T.check(#Matrix.Eigensystem(RF.ToMatrix(G)) == #energies, "%s: ToMatrix of the list", what)
  for _, form in ipairs({"Tri", "And", "Nat"}) do
    local H = RF.ChangeType(G, form)
    for _, pt in ipairs(points) do
      local ref = poleSum(pt[1] + I * pt[2] / 2, e, s)
      local value = H(pt[1] * e, pt[2] * e)
      T.check(relativeDistance(value, ref) <= 1e-12, "%s, %s: G(%g, %g) is %s, the poles give %s", what, form,
              pt[1], pt[2], tostring(value), tostring(ref))
      if pt[2] > 0 then
        local below = H(pt[1] * e, -pt[2] * e)
        local ar, ai = T.parts(value)
        local br, bi = T.parts(below)
        T.check(math.abs(ar - br) <= 1e-12 * math.abs(ar) and math.abs(ai + bi) <= 1e-12 * math.abs(ai),
                "%s, %s: G(conj z) is not conj G(z)", what, form)
      end
    end
    -- The Hamiltonian of the form has the poles as its eigenvalues.
    local levels = Matrix.Eigensystem(RF.ToMatrix(H))
    T.check(#levels == #energies, "%s, %s: ToMatrix has %d levels, not %d", what, form, #levels, #energies)
    for k = 1, #energies do T.near(levels[k] / e, energies[k], 1e-12, what .. ", " .. form .. ": level " .. k) end
    local back = RF.ToTable(RF.ChangeType(H, "ListOfPoles"))
    local found = {}
    for k = 2, #back[1] do
      if back[2][k - 1] > 1e-12 * s then found[#found + 1] = {back[1][k] / e, back[2][k - 1] / s} end
    end
    table.sort(found, function(a, b) return a[1] < b[1] end)
    T.check(#found == #energies, "%s, %s: %d poles back, not %d", what, form, #found, #energies)
    local total = 0
    for k = 1, #energies do
      T.near(found[k][1], energies[k], 1e-12, what .. ", " .. form .. ": pole " .. k)
      T.near(found[k][2], weights[k], 1e-12, what .. ", " .. form .. ": weight " .. k)
      total = total + found[k][2]
    end
    T.near(total, 1, 1e-12, what .. ", " .. form .. ": sum of the weights")
  end
end

-- The same for a list of 2 x 2 blocks (full-rank weights, real and complex).
local c = Complex.New
local blockWeights = {
  real = {{{0.5, 0.1}, {0.1, 0.3}}, {{0.2, -0.05}, {-0.05, 0.4}}, {{0.3, 0}, {0, 0.3}}},
  complex = {{{0.5, c(0.1, 0.1)}, {c(0.1, -0.1), 0.3}}, {{0.2, c(0, -0.05)}, {c(0, 0.05), 0.4}}, {{0.3, 0}, {0, 0.3}}},
}
local function blockSum(W, z, e, s)
  local g = {{0, 0}, {0, 0}}
  for k = 1, #energies do
    for i = 1, 2 do for j = 1, 2 do g[i][j] = g[i][j] + W[k][i][j] / (z - energies[k]) * (s / e) end end
  end
  return g
end
local function scaled(M, s)
  return {{M[1][1] * s, M[1][2] * s}, {M[2][1] * s, M[2][2] * s}}
end
local function blockDistance(A, B)
  local d, n = 0, 0
  for i = 1, 2 do for j = 1, 2 do
    local ar, ai = T.parts(A[i][j])
    local br, bi = T.parts(B[i][j])
    d = d + (ar - br) ^ 2 + (ai - bi) ^ 2
    n = n + br ^ 2 + bi ^ 2
  end end
  return math.sqrt(d / n)
end
local blockScales = {{1, 1}, {1, 1e30}, {1, 1e50}, {1, 1e150}, {1e150, 1}, {1e150, 1e150}}
for kind, W in pairs(blockWeights) do
  for _, sc in ipairs(blockScales) do
    local e, s = sc[1], sc[2]
    local what = string.format("%s blocks, energies times %g, weights times %g", kind, e, s)
    local list = {{{{0, 0}, {0, 0}}}, {}}
    for k = 1, #energies do
      list[1][k + 1] = energies[k] * e
      list[2][k] = scaled(W[k], s)
    end
    local G = RF.New({list[1], list[2], type = "ListOfPoles", mu = 0})
    local points = {{0.3, 0}, {-2.5, 0}, {1.1, 0}}
    if e >= 1 then points[#points + 1] = {0.3, 0.2} end
    for _, form in ipairs({"Tri", "And", "Nat"}) do
      local H = RF.ChangeType(G, form)
      for _, pt in ipairs(points) do
        local ref = blockSum(W, pt[1] + I * pt[2] / 2, e, s)
        local value = H(pt[1] * e, pt[2] * e)
        T.check(blockDistance(value, ref) <= 1e-12, "%s, %s: G(%g, %g)(1, 1) is %s, the poles give %s", what, form,
                pt[1], pt[2], tostring(value[1][1]), tostring(ref[1][1]))
      end
    end
  end
end

-- A self-energy's weights go as the square of its energies: at energies of 1e150 a weight of 1e300
-- times an energy overflows, while the value is of the size of the energies. Sigma = 0.2 e^2 / (w - 0.3 e)
-- gives -e at w = 0.1 e, and G = G0(w - Sigma(w)) = G0(1.1 e) = (0.5 / 1.6 + 0.5 / 0.6) / e.
for _, e in ipairs({1, 1e100, 1e150}) do
  local G0 = RF.New({{0, -0.5 * e, 0.5 * e}, {0.5, 0.5}, type = "ListOfPoles", mu = 0})
  local Sigma = RF.New({{0, 0.3 * e}, {0.2 * e * e}, type = "ListOfPoles", mu = 0})
  T.check(relativeDistance(Sigma(0.1 * e, 0), -e) <= 1e-14, "Sigma at energies times %g: %s is not %g", e,
          tostring(Sigma(0.1 * e, 0)), -e)
  T.check(relativeDistance(Sigma(0.1 * e, 0.2 * e), 0.2 * e / (-0.2 + 0.1 * I)) <= 1e-14,
          "Sigma off the axis at energies times %g", e)
  for _, method in ipairs({"ListOfPolesG0", "TriDiagonalG0", "AndG0"}) do
    local G = RF.CalculateGfromG0andSigma(G0, Sigma, {{"Method", method}})
    local expected = (0.5 / 1.6 + 0.5 / 0.6) / e
    T.check(relativeDistance(G(0.1 * e, 0), expected) <= 1e-12, "%s at energies times %g: G is %s, not %s", method, e,
            tostring(G(0.1 * e, 0)), tostring(expected))
  end
end
