-- Tobrek.Breit4S: values per parity, the single-shell piece Hermitian, zero values, the
-- multipole orders consumed, and the refusals of lists too short for the kappas.
local T = require "testing"

-- One s1/2 shell: k = 0 takes E[1] and k = 1 takes D[1]; each alone gives a Hermitian piece with terms.
local B0 = Tobrek.Breit4S(2, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, {0.3}, {0})
local B1 = Tobrek.Breit4S(2, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, {0}, {0.3})
for _, c in ipairs({{"E", B0}, {"D", B1}}) do
  T.check(T.sameOperator(c[2], ConjugateTranspose(c[2]), 1e-14), "s1/2 shell from " .. c[1] .. " Hermitian")
end
-- Linear in the values.
local B = Tobrek.Breit4S(2, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, {0.6}, {0.9})
T.check(T.sameOperator(B, 2 * B0 + 3 * B1, 1e-14), "linear in E and D")
-- A p3/2 shell with an s1/2 shell: Hermitian sum of the quadruple and its image.
local P = Tobrek.Breit4S(6, -2, {0, 1, 2, 3}, -1, {4, 5}, -2, {0, 1, 2, 3}, -1, {4, 5}, {0.2}, {0.1})
T.check(T.sameOperator(P, ConjugateTranspose(P), 1e-14), "p3/2 s1/2 direct piece Hermitian")

-- Zero values: no terms, still the named operator on NF modes.
local Z = Tobrek.Breit4S(4, -1, {0, 1}, -1, {2, 3}, -1, {0, 1}, -1, {2, 3}, {0}, {0})
T.check(Z == NewOperator(4, 0, {}) and Z.NF == 4, "zero values: no terms")
T.check(tostring(Z):find("Breit Operator") ~= nil, "named Breit Operator")

local f = "Error in Tobrek.Breit4S: "
T.fails(function() return Tobrek.Breit4S(2, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, {}, {0}) end,
  f .. "the kappas need 1 values in E and 1 in D; got 0 and 1")
T.failsWith(function() return Tobrek.Breit4S(2, -2, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, {0}, {0}) end,
  "2|kappa1| = 4 needed")
T.failsWith(function() return Tobrek.Breit4S(2, -1, {0, 2}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, {0}, {0}) end,
  "below NF = 2")
T.failsWith(function() return Tobrek.Breit4S(2, 0, {}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, {0}, {0}) end, "kappa1 is 0")
print("breit_four_shells ok")
