-- Tobrek.CreateAugerMeitnerU: one unit-integral operator per continuum tuple and multipole. The
-- operators weighted with the radial integrals add up to the continuum atomic U; ls shells of
-- l = 0 give the operators of kappa -1 shells; the refusals.
local T = require "testing"
local H = require "hydrogenic"

local r, _, S1s, S2s, S2p, Z = H.grid(400, 0.05)
local C = H.continuum(r, 1.3, 0.1)

-- Bound p3/2, p3/2, s shells and a p3/2 continuum (records with two multipoles).
local bound = {kappas = {-2, -2, -1}, {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}}
local full = {kappas = {-2, -2, -1, -2}, {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}, {10, 11, 12, 13}}
local P, Q = {S2p, S2s, S1s, C}, {Z, S1s, Z, S2p}
local ops = Tobrek.CreateAugerMeitnerU(14, bound, {10, 11, 12, 13}, -2)
T.check(bound.kappas[3] == -1 and #bound.kappas == 3 and #bound == 3, "the index table comes back unchanged")
local values, unit = Tobrek.ListU(14, full, P, Q)
T.check(#ops == #unit and #ops > #values, "one operator per record and multipole, some records with several")
local sum, n = NewOperator(14, 0, {}), 0
for _, v in ipairs(values) do
  for _, x in ipairs(v) do
    n = n + 1
    T.check(T.sameOperator(ops[n], unit[n], 0), "operator %d is the unit operator of its record and order", n)
    T.check(T.sameOperator(ops[n], ConjugateTranspose(ops[n]), 1e-14), "operator %d Hermitian", n)
    sum = sum + x * ops[n]
  end
end
T.check(T.sameOperator(sum, NewOperator("CU", 14, full, P, Q), 1e-12), "sum of R^k O_k = ContinuumU")

-- Three d5/2 shells (two bound, one continuum): the records (2, 0, m, 1), m = 0, 1, each with
-- k = 0, 2, 4.
local d = Tobrek.CreateAugerMeitnerU(18, {kappas = {-3, -3}, {0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}},
  {12, 13, 14, 15, 16, 17}, -3)
T.check(#d == 6, "d shells: three multipoles of two records, %d operators", #d)
T.check(not T.sameOperator(d[1], d[2], 1e-9) and not T.sameOperator(d[2], d[3], 1e-9), "one multipole each")

-- ls shells of l = 0 are kappa -1 shells with the spin-down mode first: the same operators.
local ls = Tobrek.CreateAugerMeitnerU(8, {{0}, {1}, {2}, {3}, {4}, {5}}, {6}, {7})
local jj = Tobrek.CreateAugerMeitnerU(8, {kappas = {-1, -1, -1}, {0, 1}, {2, 3}, {4, 5}}, {6, 7}, -1)
T.check(#ls == #jj and #ls > 0, "as many ls as jj operators")
for i = 1, #ls do T.check(T.sameOperator(ls[i], jj[i], 1e-14), "s shells: ls operator %d = jj operator", i) end

-- Fewer than two bound shells: no continuum tuple, an empty list.
T.check(#Tobrek.CreateAugerMeitnerU(4, {kappas = {-1}, {0, 1}}, {2, 3}, -1) == 0, "one bound shell: no operator")

-- Refusals.
local name = "Error in Tobrek.CreateAugerMeitnerU: "
T.fails(function() return Tobrek.CreateAugerMeitnerU(14, bound, {10, 11, 12, 13}) end,
  "error in LuaCreateAugerMeitnerU: expected 4, got 3")
T.fails(function() return Tobrek.CreateAugerMeitnerU(12, {{0, 1}, {2, 3}}, {8, 9}, -1) end,
  "error in LuaCreateAugerMeitnerU: table of indices does not contain field kappas\n")
T.fails(function() return Tobrek.CreateAugerMeitnerU(12, {kappas = {-1, -1}, {0, 1}}, {8, 9}, -1) end,
  name .. "2 kappas for 1 index lists")
T.fails(function() return Tobrek.CreateAugerMeitnerU(14, bound, {10, 11}, -2) end,
  name .. "the continuum index list has 2 modes, 2|kappa| = 4 needed (kappa -2)")
T.fails(function() return Tobrek.CreateAugerMeitnerU(14, bound, {10, 11, 12, 13}, 0) end,
  name .. "the continuum kappa is 0")
T.failsWith(function() return Tobrek.CreateAugerMeitnerU(13, bound, {10, 11, 12, 13}, -2) end,
  "should be an integer from 0 to 12")
T.failsWith(function() return Tobrek.CreateAugerMeitnerU(12, {kappas = {-1, -2}, {0, 1}, {2, 3}}, {8, 9}, -1) end,
  "2|kappa| = 4 needed")
T.failsWith(function() return Tobrek.CreateAugerMeitnerU(8, {{0}, {1}, {2}}, {6}, {7}) end,
  "3 index lists do not pair into shells")
T.fails(function() return Tobrek.CreateAugerMeitnerU(8, {{0}, {1}}, {6, 5}, {7, 4}) end,
  name .. "the continuum spin-up list has 2 modes, 2l+1 (an odd count) needed")
T.fails(function() return Tobrek.CreateAugerMeitnerU(8, {{0}, {1}}, {6, 5, 3}, {7}) end,
  name .. "the continuum spin-down list has 3 modes, 2l+1 = 1 needed")
T.failsWith(function() return Tobrek.CreateAugerMeitnerU("x", bound, {10, 11, 12, 13}, -2) end, "number expected")
