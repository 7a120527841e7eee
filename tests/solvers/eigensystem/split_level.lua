-- Eigensystem warns on standard error, once per call, when the states asked for end inside a
-- degenerate level (the next state the last solve knew has the energy of the last one asked for):
-- a d electron with spin-orbit coupling has the fourfold level j = 3/2 below the sixfold j = 5/2,
-- Kramers doublets with a crystal field. Asking for whole levels says nothing; standard output is
-- not touched. A constant in H (1000 on every electron, the Krylov solver's energies then near
-- 1000) changes neither: a Zeeman splitting of 2e-5 was called a degenerate level there, when the
-- tolerance went with the size of the energies instead of their spread.
local testing = require "testing"
local check = testing.check

local prelude = [[
local NF, up, dn = 10, {1, 3, 5, 7, 9}, {0, 2, 4, 6, 8}
local zeta = 0.1
local ldots = NewOperator("ldots", NF, up, dn)
local one = {NF, 0, {"1111111111", 1, 1}}
-- A tetragonal field on the d shell (m = -2 .. 2): the j = 3/2 level splits into two Kramers
-- doublets, which stay exactly degenerate.
local field = NewOperator("Number", NF, {0, 1, 8, 9}, {0, 1, 8, 9}, {0.03, 0.03, 0.03, 0.03}) +
              NewOperator("Number", NF, {2, 3, 6, 7}, {2, 3, 6, 7}, {-0.02, -0.02, -0.02, -0.02})
local all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
local shift = 1000 * NewOperator("Number", NF, all, all, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
local krylov = {{"DenseBorder", 1}}
local function case(name, H, R, n, options)
  io.stderr:write("case " .. name .. "\n")
  local psi = options and Eigensystem(H, R, n, options) or Eigensystem(H, R, n)
  if n == 1 then psi = {psi} end
  print(name, #psi)
end
]]

local found = testing.standardErrorByCase(prelude .. [[
case("one", zeta * ldots, one, 1)
case("two", zeta * ldots, one, 2)
case("level", zeta * ldots, one, 4)
case("levels", zeta * ldots, one, 10)
case("doublet", zeta * ldots + field, one, 1)
case("pair", zeta * ldots + field, one, 2)
case("coarse", zeta * ldots + 1e-9 * NewOperator("Sz", NF, up, dn), one, 1)
case("fine", zeta * ldots + 1e-9 * NewOperator("Sz", NF, up, dn), one, 1, {{"Zero", 1e-12}})
case("shifted", zeta * ldots + shift, one, 1, krylov)
case("shiftedDense", zeta * ldots + shift, one, 1)
case("shiftedZeeman", zeta * ldots + 1e-4 * NewOperator("Sz", NF, up, dn) + shift, one, 1, krylov)
case("shiftedZeemanDense", zeta * ldots + 1e-4 * NewOperator("Sz", NF, up, dn) + shift, one, 1)
]])

local function split(n)
  return string.format("^warning: [^\n]-:%%d+: Eigensystem: state %d %%(not asked for%%) has the energy of state %d " ..
                       "within Zero %%(they differ by [-+%%d.e]+%%): the %d state%s asked for split a degenerate " ..
                       "level; ask for every state of the level %%(more than %d%%) and average over them\n$",
                       n + 1, n, n, n == 1 and "" or "s", n)
end
-- Within the fourfold level, within a doublet, and within Zero of a Zeeman splitting of about 1e-10.
for _, case in ipairs({{"one", 1}, {"two", 2}, {"doublet", 1}, {"coarse", 1}, {"shifted", 1}, {"shiftedDense", 1}}) do
  check(found[case[1]]:match(split(case[2])), "%s: %q", case[1], found[case[1]])
end
-- Whole levels, and a splitting above the Zero the call sets.
for _, case in ipairs({"level", "levels", "pair", "fine", "shiftedZeeman", "shiftedZeemanDense"}) do check(found[case] == "", "%s: %q", case, found[case]) end
print("eigensystem_split_level done")
