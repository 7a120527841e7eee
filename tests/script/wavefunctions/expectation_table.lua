-- The table of expectation values as a script reads it: a row per state, the column "E" when H is
-- given, and a column per operator headed by its name cut to the column width; a sum keeps the
-- name of its first operand until the script names it. The 3F ground term of d2 (Hund's rules:
-- L = 3, S = 1, J = 2 below half filling) with a little spin-orbit coupling.
Verbosity(0)
local NF, up, dn = 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
local F2, F4, zeta = 8.0, 5.0, 0.05
local H = NewOperator("U", NF, up, dn, {0, F2, F4}) + zeta * NewOperator("ldots", NF, up, dn)
assert(H.Name == "Coulomb Operator")
local J2, L2, S2 = NewOperator("J2", NF, up, dn), NewOperator("L2", NF, up, dn), NewOperator("S2", NF, up, dn)
local states = Eigensystem(H, {NF, 0, {"1111111111", 2, 2}}, 5)
for _, psi in ipairs(states) do
  assert(math.abs(psi * (J2 * psi) - 6) < 1e-9)
end
PrintExpectationValues(states, {H, J2}, H)
H.Name = "H"
PrintExpectationValues(states, {H, J2, L2, S2}, {{"colWidth", 10}})
