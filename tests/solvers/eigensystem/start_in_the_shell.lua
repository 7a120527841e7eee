-- A start restriction that H does not keep (every electron in the d shell, which hybridises with a
-- bath) is a start, not a selection: the lowest state within it can belong to another class of what
-- H keeps (Jz modulo 4) than the ground state, and the search must still end at the ground state
-- of the whole sector, as the start from every determinant of the sector does. A d shell with full
-- Coulomb, crystal field and spin-orbit coupling beside one bath shell (20 modes), 6 and 8 electrons
-- (the start within the shell gave 0.8 meV and 20 meV too high), and others that were right.
Verbosity(0)
local testing = require "testing"
local near, check = testing.near, testing.check

local NF, up, dn = 20, {1, 3, 5, 7, 9}, {0, 2, 4, 6, 8}
local bup, bdn = {11, 13, 15, 17, 19}, {10, 12, 14, 16, 18}
local c40, c44 = 2.1, 1.2549900398011133
local d = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
local V = {{0, 0, 0.96}, {4, 0, 0.4 * c40}, {4, -4, 0.4 * c44}, {4, 4, 0.4 * c44}}
local H = NewOperator("U", NF, up, dn, {4.0, 9.7872, 6.0784})
  + NewOperator("CF", NF, up, dn, {{4, 0, 1.1 * c40}, {4, -4, 1.1 * c44}, {4, 4, 1.1 * c44}})
  + 0.083 * NewOperator("ldots", NF, up, dn) - 15 * NewOperator("Number", NF, d, d, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
  + NewOperator("CF", NF, up, dn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, up, dn, V)
local all, shell = string.rep("1", NF), string.rep("1", 10) .. string.rep("0", 10)

-- {electrons, least electrons of the start in the shell}
local cases = {{6, 6}, {8, 8}, {5, 5}, {7, 6}, {10, 9}}
for _, case in ipairs(cases) do
  local ne, least = case[1], case[2]
  local what = string.format("%d electrons, at least %d in the shell at the start", ne, least)
  local whole = Eigensystem(H, {NF, 0, {all, ne, ne}}, 1)
  local started = Eigensystem(H, {NF, 0, {all, ne, ne}, {shell, least, 10}}, 1)
  local E = Braket(whole, H, whole)
  near(Braket(started, H, started), E, 1e-10, what)
  -- The state is the ground state itself, not one of its level's partners at another energy.
  local r = H * started - E * started
  check(math.sqrt(math.max(r * r, 0)) < 1e-5, what .. ": not an eigenstate")
end
