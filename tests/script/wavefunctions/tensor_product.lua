-- TensorProduct: single products and tables of pairwise products, the first factor's modes
-- first, coefficients multiplied without conjugation, and the three refusals.
local function check(condition, message)
  if not condition then error(message, 2) end
end
local function refused(...)
  local ok, message = pcall(TensorProduct, ...)
  check(not ok, "call accepted")
  print(message)
end

local one = NewWavefunction(1, 0, {{"1", 1}})
local o1 = NewWavefunction(2, 0, {{"01", 1}})
print(TensorProduct(one, o1))
print(TensorProduct(o1, one))
print(TensorProduct(NewWavefunction(1, 0, {{"1", 2}}), NewWavefunction(1, 0, {{"0", I}})))
print(TensorProduct(NewWavefunction(1, 0, {{"1", 1 + I}}), NewWavefunction(1, 0, {{"1", 1 - I}})))

local p = NewWavefunction(2, 0, {{"10", 1}, {"01", 2}, {"11", 3}})
local q = NewWavefunction(1, 0, {{"0", 5}, {"1", 7}})
print(TensorProduct(p, q))
local empty = 0 * NewWavefunction(2, 0, {{"11", 1}})
empty.Chop()
local e = TensorProduct(empty, q)
print(e.N, e.NF, e.Complex)

-- Lists: entry k + 1 is element k / q + 1 of the first with element k % q + 1 of the second.
local p1, p2 = NewWavefunction(1, 0, {{"1", 1}}), NewWavefunction(1, 0, {{"0", 1}})
local q1, q2, q3 = NewWavefunction(2, 0, {{"11", 1}}), NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}})
local t = TensorProduct({p1, p2}, {q1, q2, q3})
check(#t == 6, "six products")
local expected = {{p1, q1}, {p1, q2}, {p1, q3}, {p2, q1}, {p2, q2}, {p2, q3}}
for k = 1, 6 do
  local d = t[k] - TensorProduct(expected[k][1], expected[k][2])
  check(math.abs(Braket(d, d)) == 0, "product " .. k)
end
print(ExpandToBasis(t[2])[1].Name, ExpandToBasis(t[4])[1].Name)
local single = TensorProduct(p1, {q1})
print(type(single), #single, single[1].NF)

refused(p1)
refused(p1, q1, q2)
refused(p1, {})
refused(p1, 3)
refused({p1, 3}, q1)
-- No script function makes a function with a boson mode: setting NB is refused before it changes
-- the modes, and the function stays a valid factor.
local boson = NewWavefunction(1, 0, {{"1", 1}})
check(not pcall(function() boson.NB = 1 end) and boson.NB == 0 and boson.NF == 1, "refused NB changed the function")
