-- NewOperator("ContinuumU") / "CU" and Tobrek.ListU: the atomic U over the continuum tuple set,
-- whole and split by radial integral; Hermiticity, the sum of the pieces, and the refusals.
local T = require "testing"
local H = require "hydrogenic"

local r, _, S1s, S2s, S2p, Z = H.grid(400, 0.05)
local C = H.continuum(r, 1.3, 0.1)

local idx = {kappas = {-1, -1, 1, -1}, {0, 1}, {2, 3}, {4, 5}, {6, 7}}
local P, Q = {S1s, S2s, S2p, C}, {Z, S1s, Z, S2s}
local U = NewOperator("ContinuumU", 8, idx, P, Q)
T.check(T.sameOperator(U, ConjugateTranspose(U), 1e-12), "ContinuumU Hermitian")
T.check(T.sameOperator(U, NewOperator("CU", 8, idx, P, Q), 0), "CU alias")
T.check(not T.sameOperator(U, NewOperator(8, 0, {}), 1e-9), "ContinuumU has terms")
-- The continuum set is not the Slater set: AtomicU of the same shells differs.
T.check(not T.sameOperator(U, NewOperator("AU", 8, idx, P, Q, {}), 1e-9), "continuum tuples differ from AtomicU")

-- ListU: every operator times its value adds up to ContinuumU; kappas -1 and 1 only give one
-- operator per record.
local values, ops = Tobrek.ListU(8, idx, P, Q)
T.check(#values > 0 and #ops == #values, "one operator per record for kappas -1, 1")
local sum, n = NewOperator(8, 0, {}), 0
for _, v in ipairs(values) do
  for _, x in ipairs(v) do n = n + 1; sum = sum + x * ops[n] end
end
T.check(n == #ops, "operators numbered across the records")
T.check(T.sameOperator(sum, U, 1e-12), "sum of ListU pieces = ContinuumU")

-- Two p3/2 bound shells and a p3/2 continuum: records with two multipoles, and still the same sum.
local idx2 = {kappas = {-2, -2, -1, -2}, {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}, {10, 11, 12, 13}}
local P2, Q2 = {S2p, S2s, S1s, C}, {Z, S1s, Z, S2p}
local values2, ops2 = Tobrek.ListU(14, idx2, P2, Q2)
local sum2, n2, multi = NewOperator(14, 0, {}), 0, false
for _, v in ipairs(values2) do
  multi = multi or #v > 1
  for _, x in ipairs(v) do n2 = n2 + 1; sum2 = sum2 + x * ops2[n2] end
end
T.check(multi and n2 == #ops2, "several multipoles per record")
T.check(T.sameOperator(sum2, NewOperator("CU", 14, idx2, P2, Q2), 1e-12), "p3/2: sum of pieces = ContinuumU")

-- Five arguments: the values only, with a selection the same values.
local only = {Tobrek.ListU(8, idx, P, Q, 0)}
T.check(#only == 1 and #only[1] == #values, "five arguments: values table only")
local selected = {Tobrek.ListU(8, idx, P, Q, {4, 1, 2, 2, 3})}
T.check(#selected == 1 and #selected[1] == #values, "selection keeps every record")
for i, v in ipairs(selected[1]) do T.near(v[1], values[i][1], 0, "selected value " .. i) end

-- Fewer than three shells: no continuum tuples, empty results.
local few = {kappas = {-1, -1}, {0, 1}, {2, 3}}
local v0, o0 = Tobrek.ListU(4, few, {S1s, C}, {Z, Z})
T.check(#v0 == 0 and #o0 == 0, "two shells: empty tables")
local U0 = NewOperator("CU", 4, few, {S1s, C}, {Z, Z})
T.check(T.sameOperator(U0, NewOperator(4, 0, {}), 0) and U0.NF == 4, "two shells: empty Coulomb operator")

-- Non-relativistic ContinuumU: s, s, p bound shells and an s continuum, Hermitian.
local Unr = NewOperator("CU", 10, {{0}, {1}, {2}, {3}, {4, 6, 8}, {5, 7, 9}}, {S1s, S2s, S2p})
T.check(T.sameOperator(Unr, ConjugateTranspose(Unr), 1e-12), "ls ContinuumU Hermitian")

-- Refusals.
T.fails(function() return NewOperator("CU", 8, idx, P, Q, {}) end,
  "Error in NewOperator(\"ContinuumU\",...): 3 or 4 arguments expected; got 5")
T.fails(function() return NewOperator("CU", 8, idx, {S1s}, {Z}) end,
  "Errorr: NewOperator(\"ContinuumU\",...) number of basis funs (1) < number of indices (4)\n")
T.fails(function() return NewOperator("CU", 8, idx, P, {Z}) end,
  "Error in LuaOperatorNewCoulombFull: number of functions small part (1) != large part (4)\n")
T.failsWith(function() return NewOperator("CU", 8, {kappas = {-1, -1, -1}, {0, 1}}, {S1s}, {Z}) end,
  "3 kappas for 1 index lists")
T.fails(function() return Tobrek.ListU(8, idx, P) end, "error: nonrelativistic version of ListU not yet implmented")
T.fails(function() return Tobrek.ListU(8, idx) end, "Error in Tobrek.ListU: 3 to 5 arguments expected; got 2")
T.failsWith(function() return Tobrek.ListU(8, idx, P, Q, {1, 2, 3}) end, "five expected")
T.fails(function() return Tobrek.ListU(8, idx, {S1s}, {Z}) end,
  "Errorr: Tobrek.Coulomb() number of basis funs (1) < number of indices (4)\n")
T.failsWith(function() return Tobrek.ListU(8, {kappas = {-1, -1}, {0, 1}}, {S1s}, {Z}) end, "2 kappas for 1 index lists")
print("continuum_u ok")
