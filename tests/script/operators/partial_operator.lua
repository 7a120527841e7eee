-- PartialOperator on a p shell coupled to two bath modes: the shell part of the Hamiltonian, the
-- parts that keep group occupations (they commute with the group number operators), and the
-- sum of the include and exclude parts.
local function vanishes(O, tol)
  local D = O * 1
  D.Chop(tol or 1e-12)
  return D == NewOperator(O.NF, O.NB, {})
end
local function commutes(A, B) return vanishes(A * B - B * A) end

local up, dn, bath = {0, 2, 4}, {1, 3, 5}, {6, 7}
local U = NewOperator("U", 8, up, dn, {2.0, 1.5})
local V = NewOperator("Number", 8, {0, 1}, {6, 7}, {0.5, 0.5})
local Vdag = V * 1
Vdag.Dag()
V = V + Vdag
local Nbath = NewOperator("Number", 8, bath, bath, {1, 1})
local H = U + V + 0.7 * Nbath + 1.25

-- Without the bath modes the Hamiltonian is the shell's interaction and the constant.
assert(vanishes(PartialOperator(H, bath, "exclude") - U - 1.25))
assert(vanishes(PartialOperator(H, {bath}, "include") - V - 0.7 * Nbath))
-- Keeping the shell occupation drops the hybridisation only.
assert(vanishes(PartialOperator(H, {{0, 1, 2, 3, 4, 5}}, "conserve") - U - 0.7 * Nbath - 1.25))
assert(vanishes(PartialOperator(H, {{0, 1, 2, 3, 4, 5}, bath}, "conserve") - U - 0.7 * Nbath - 1.25))
-- The interaction keeps the number of each spin.
assert(vanishes(PartialOperator(U, {up, dn}, "conserve") - U))
-- Keeping the occupation of each orbital leaves a part that commutes with every orbital number,
-- which the whole interaction does not.
local P = PartialOperator(U, {{0, 1}, {2, 3}, {4, 5}}, "conserve")
for m = 0, 2 do
  local n = NewOperator("Number", 8, {2 * m, 2 * m + 1}, {2 * m, 2 * m + 1}, {1, 1})
  assert(commutes(P, n))
end
assert(not commutes(U, NewOperator("Number", 8, {2, 3}, {2, 3}, {1, 1})))
-- Include and exclude parts add up to the operator for any groups.
for _, groups in ipairs({{}, {0}, {3, 6}, {{0, 7}, {2}}, {0, 1, 2, 3, 4, 5, 6, 7}}) do
  assert(vanishes(PartialOperator(H, groups, "include") + PartialOperator(H, groups, "exclude") - H))
end
-- The result is new and nameless; H is unchanged.
local E = PartialOperator(H, 6, "exclude")
assert(E.Name == "" and H.Name ~= "")
E.Chop(10)
assert(vanishes(PartialOperator(H, bath, "exclude") - U - 1.25))
print("PartialOperator parts verified")
