-- Lists and chains evaluated where the plain arithmetic leaves the range of numbers: |z - e|^2
-- beyond 1e308 (levels near 1e300), weight times distance below 1e-308 (weights of 1e-300 at
-- energies of 1e-150), squared couplings below it (couplings of 1e-160). Each value against its
-- closed form, which is itself well inside the range.
local T = require "testing"
local RF = ResponseFunction

local function near(value, re, im, what)
  local vr, vi = T.parts(value)
  -- In units of the value: squares of numbers near 1e-300 fall out of the range themselves.
  local scale = math.max(math.abs(re), math.abs(im))
  local dr, di = (vr - re) / scale, (vi - im) / scale
  T.check(math.sqrt(dr ^ 2 + di ^ 2) <= 1e-13, "%s: %s, not %.17g + %.17g I", what, tostring(value), re, im)
end

-- One pole: the weight over w + i g/2 - e.
-- In units of the distance, so that its square stays in range.
local function onePole(w, g, e, b)
  local x, y = w - e, g / 2
  local s = math.max(math.abs(x), math.abs(y))
  x, y = x / s, y / s
  local q = x * x + y * y
  return b * (x / q) / s, b * (-y / q) / s
end

local poles = {
  -- {energy, weight, points {w, gamma}}
  {1e300, 1, {{0, 0}, {2e300, 0}, {0, 1e300}, {-1e300, 2}}},
  {-1e250, 3, {{0, 0}, {1e250, 1e250}}},
  {1e-150, 1e-300, {{2e-150, 0}, {0, 0}, {1e-150, 2e-150}}},
  {2, 1e-300, {{2.5, 0}, {2, 1e-3}}},
}
for _, p in ipairs(poles) do
  local e, b = p[1], p[2]
  local G = RF.New({{0, e}, {b}, type = "ListOfPoles", mu = 0})
  for _, pt in ipairs(p[3]) do
    local re, im = onePole(pt[1], pt[2], e, b)
    near(G(pt[1], pt[2]), re, im, string.format("pole %g of weight %g at (%g, %g)", e, b, pt[1], pt[2]))
  end
  -- The same as a chain of one level: a0 = 0, b0 = sqrt(weight).
  local C = RF.New({{0, e}, {math.sqrt(b)}, type = "Tri", mu = 0})
  for _, pt in ipairs(p[3]) do
    local re, im = onePole(pt[1], pt[2], e, b)
    near(C(pt[1], pt[2]), re, im, string.format("chain of one level %g, b0^2 = %g at (%g, %g)", e, b, pt[1], pt[2]))
  end
end

-- Two poles far apart in weight and place keep both terms; and a constant keeps them too.
local G = RF.New({{5, 1e300, -1e300}, {1, 1}, type = "ListOfPoles", mu = 0})
near(G(0, 0), 5, 0, "two poles at -+1e300 and the constant 5 at 0")
near(G(3e300, 0), 5 + 1 / 2e300 + 1 / 4e300, 0, "two poles at -+1e300 at 3e300")
-- Terms of far and near poles of the same size: weight 1e160 at 1e160 and weight 1 at 1, seen
-- from 0, each -1 (off the axis the far one has no imaginary part to speak of).
G = RF.New({{0, 1e160, 1}, {1e160, 1}, type = "ListOfPoles", mu = 0})
near(G(0, 0), -2, 0, "poles at 1e160 and 1 of terms -1 each")
near(G(0, 1e-3), -1 - 1 / (1 + 0.0005 ^ 2), -0.0005 / (1 + 0.0005 ^ 2), "the same off the axis")
-- Two weights of 1e-300 at 1e-150 and 2e-150, seen from 3e-150: 1e-150 + 0.5e-150.
G = RF.New({{0, 1e-150, 2e-150}, {1e-300, 1e-300}, type = "ListOfPoles", mu = 0})
near(G(3e-150, 0), 1.5e-150, 0, "two weights of 1e-300 at 1e-150 and 2e-150")
-- Such a term beside terms of ordinary products, which keep the sum from vanishing: a weight of
-- 1e-300 at 1e-150 beside weights of 1e-150 (one of them, and 299 at 2 .. 300, more than one run of
-- the threads), each term counted, on and off the axis.
for _, count in ipairs({1, 299}) do
  local energies, weights = {0, 1e-150}, {1e-300}
  for k = 1, count do
    energies[#energies + 1] = 1 + k
    weights[#weights + 1] = 1e-150
  end
  G = RF.New({energies, weights, type = "ListOfPoles", mu = 0})
  for _, pt in ipairs({{0, 0}, {0, 2e-150}, {3e-150, 1e-150}}) do
    local re, im = 0, 0
    for i = 1, #weights do
      local r, m = onePole(pt[1], pt[2], energies[i + 1], weights[i])
      re, im = re + r, im + m
    end
    near(G(pt[1], pt[2]), re, im,
         string.format("a weight of 1e-300 at 1e-150 beside %d of 1e-150 at (%g, %g)", count, pt[1], pt[2]))
  end
end

-- Chains of two levels: 1 / (z - a1 - b1^2 / (z - a2)) times b0^2, at scales where b1^2 or |z - a|^2
-- leave the range.
local chains = {
  -- {a1, a2, b1, b0, w}
  {1e300, 2e300, 1e300, 1, 0},
  {1e300, 2e300, 1e300, 1e100, 0},
  {1e-160, -1e-160, 1e-160, 1, 3e-160},
  {0.5, -0.5, 1e-160, 1, 0.25},
  {1e200, -1e200, 3e199, 1e50, 1e199},
}
for _, c in ipairs(chains) do
  local a1, a2, b1, b0, w = c[1], c[2], c[3], c[4], c[5]
  local C = RF.New({{0, a1, a2}, {b0, b1}, type = "Tri", mu = 0})
  -- In units of the largest of the numbers: every step in range.
  local s = math.max(math.abs(a1), math.abs(a2), math.abs(b1), math.abs(w))
  local inner = (b1 / s) ^ 2 / (w / s - a2 / s)
  local value = (b0 ^ 2 / s) / (w / s - a1 / s - inner)
  near(C(w, 0), value, 0, string.format("chain (%g, %g; %g, %g) at %g", a1, a2, b0, b1, w))
end
print("far scales checked")
