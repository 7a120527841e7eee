-- Occupation strings from and to index lists, and wave functions split by mode occupations or
-- into their determinants: the parts add back up to the function, string -> function -> string
-- round trips, the messages and refused calls.
local testing = require "testing"
local parts, check, failure = testing.parts, testing.check, testing.failure

print(DeterminantString(6, {0, 2}, {2, 5}))
print(DeterminantString(4, {7}))
print(DeterminantString(5, 3, {1}), "[" .. DeterminantString(0, {0}) .. "]")
print(IndexToBitMask(4, {1, 1, 3}), "[" .. IndexToBitMask(0, {}) .. "]")
local count, indices = BitMaskToIndex("0110")
print(count, #indices, indices[1], indices[2])
count, indices = BitMaskToIndex("01 10")
print(count, #indices, indices[1], indices[2])
count, indices = BitMaskToIndex("")
print(count, #indices)
count, indices = BitMaskToIndex(1001)
print(count, table.concat(indices, ","))

-- Round trips: index lists -> mask -> index lists, and mask -> wave function -> mask.
for _, mask in ipairs({"0000", "1000", "0110", "1111", "10100101", "1100110011"}) do
  local n, list = BitMaskToIndex(mask)
  check(n == #mask, "mask length")
  check(IndexToBitMask(n, list) == mask and DeterminantString(n, list) == mask, "mask round trip " .. mask)
  local psi = NewWavefunction(#mask, 0, {{mask, 1}})
  local basis = ExpandToBasis(psi)
  check(#basis == 1 and basis[1].Name == "Wave Function " .. mask, "string -> function -> string " .. mask)
end

-- Expand: the parts hold the determinants of each occupation pattern and add back to psi.
local psi = NewWavefunction(4, 0, {{"1100", 0.5}, {"1001", Complex.New(0, 0.5)}, {"0110", -0.5}, {"0011", 0.5}},
                            {{"Name", "psi"}})
local split = Expand(psi, {0, 3})
print(#split)
for j, part in ipairs(split) do
  local dets = {}
  for k, d in ipairs(ExpandToBasis(part)) do dets[k] = d.Name:match("(%S+)$") end
  print(j, part.Name, part.N, part.Complex, table.concat(dets, " "))
end
local sum = split[1] + split[2] + split[3] + split[4]
check(math.abs(Braket(sum - psi, sum - psi)) < 1e-30, "parts add up to psi")
for i = 1, 4 do
  for j = i + 1, 4 do check(Braket(split[i], split[j]) == 0, "parts are orthogonal") end
end
check(#Expand(psi, {}) == 1 and Expand(psi, {})[1].N == 4, "no index: psi itself")

-- ExpandToBasis: one real unit function per determinant, in element order; the coefficients of
-- psi are the overlaps with them.
local basis = ExpandToBasis(psi)
print(#basis)
local rebuilt = 0 * psi
for k, b in ipairs(basis) do
  print(k, b.Name, b.N, b.Complex, b.NBitsKey, b.PrefactorDet(1))
  local re, im = parts(Braket(b, psi))
  local cr, ci = parts(psi.PrefactorDet(k))
  check(re == cr and im == ci, "coefficient as overlap")
  rebuilt = rebuilt + psi.PrefactorDet(k) * b
end
check(math.abs(Braket(rebuilt - psi, rebuilt - psi)) < 1e-30, "expansion in the basis rebuilds psi")
check(#ExpandToBasis(NewWavefunction(4, 0, {})) == 0, "empty function")

failure(function() return DeterminantString(4) end)
failure(function() return IndexToBitMask(4) end)
failure(function() return IndexToBitMask(-1, {}) end)
failure(function() return IndexToBitMask(4, 2) end)
failure(function() return IndexToBitMask(4, {4}) end)
failure(function() return IndexToBitMask(4, {0, -2}) end)
failure(function() return BitMaskToIndex("01", "10") end)
failure(function() return Expand(psi) end)
failure(function() local t = {} for k = 1, 25 do t[k] = 0 end return Expand(psi, t) end)
failure(function() return Expand(psi, {4}) end)
failure(function() return ExpandToBasis(psi, psi) end)
failure(function() return ExpandToBasis(3) end)
