-- TensorProduct sizes its product's hash index by the product's own count: kept on the index of
-- its inputs, a product of two functions of 2^10 determinants each walked chains of 16 entries per
-- lookup, so overlaps with it on another basis crawled. An index the inputs had larger stays.
local T = require "testing"

-- Every determinant of nf modes, with coefficient k (k = 1 .. 2^nf).
local function all(nf, options)
  local dets = {}
  for k = 0, 2 ^ nf - 1 do
    local s = {}
    for m = 1, nf do s[m] = math.floor(k / 2 ^ (m - 1)) % 2 == 1 and "1" or "0" end
    dets[#dets + 1] = {table.concat(s), k + 1}
  end
  if options then return NewWavefunction(nf, 0, dets, options) end
  return NewWavefunction(nf, 0, dets)
end

local a, b = all(10), all(10)
T.check(a.NBitsKey == 16, "a function of 2^10 determinants has NBitsKey %d", a.NBitsKey)
local ab = TensorProduct(a, b)
T.check(ab.N == 2 ^ 20, "the product has %d determinants", ab.N)
-- {product, NBitsKey wanted, what}
for _, c in ipairs({
  {ab, 20, "2^10 x 2^10"},
  {TensorProduct(all(10), all(9)), 19, "2^10 x 2^9"},
  {TensorProduct(all(3), all(2)), 16, "a small product"},
  {TensorProduct(all(3, {{"NBitsKey", 18}}), all(2)), 18, "a small product with a larger index set"},
  {TensorProduct(all(2), all(3, {{"NBitsKey", 22}})), 22, "the second's larger index set"},
  {TensorProduct(all(10, {{"NBitsKey", 3}}), all(1, {{"NBitsKey", 2}})), 11, "small indices, 2^11 determinants"},
}) do
  T.check(c[1].NBitsKey == c[2], "%s: NBitsKey %d, %d wanted", c[3], c[1].NBitsKey, c[2])
end

-- The larger index finds every determinant: b x a holds the same function on a basis of its own
-- (coefficient (i + 1)(j + 1) at the determinant of i and j either way), so both overlaps are the
-- closed form (sum over i, j of (i j)^2) = (sum of i^2)^2.
local squares = 0
for k = 1, 2 ^ 10 do squares = squares + k * k end
local ba = TensorProduct(b, a)
for _, c in ipairs({{ab, ab, "<ab|ab>"}, {ab, ba, "<ab|ba>"}, {ba, ab, "<ba|ab>"}}) do
  T.near(c[1] * c[2], squares * squares, 1e-14 * squares * squares, c[3])
end
