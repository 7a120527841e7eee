-- NonRelToRelOrbitals hands out names of subshells that read back as what they mean, or refuses:
-- a name that is no shell gave "x0/2" and "x-2/2", a shell of 4 or 0 states an integer or negative
-- j ("Fe_4a2/2", "Fe_0a-2/2"), and an h shell "3h11/2", which the readers take as j = 1/2.
local T = require "testing"

local noShell = 'Error in NonRelToRelOrbitals: orbital %d, "%s", is no shell name (a shell name ends in a shell '
  .. 'letter, 3d, in j, 3d5/2, or in a count of states and a, Fe_10a)\n'
local noSplit = 'Error in NonRelToRelOrbitals: orbital %d, "%s", a shell of %d states, has no subshells j = l + 1/2 '
  .. 'and j = l - 1/2 this program names (shells of 2, 6, 10, 14 or 18 states, l from 0 to 4, split)\n'
for _, c in ipairs({
  {{"x"}, noShell:format(1, "x")},
  {{"3d", ""}, noShell:format(2, "")},
  {{"Fe_-4a"}, noShell:format(1, "Fe_-4a")},
  {{"Fe_4a"}, noSplit:format(1, "Fe_4a", 4)},
  {{"Fe_0a"}, noSplit:format(1, "Fe_0a", 0)},
  {{"2p", "Fe_3a"}, noSplit:format(2, "Fe_3a", 3)},
  {{"3h"}, noSplit:format(1, "3h", 22)},
  {{"5o"}, noSplit:format(1, "5o", 50)},
}) do
  T.fails(function() return NonRelToRelOrbitals(c[1]) end, c[2])
end

-- What splits: s to g shells and artificial shells of 2 (one subshell) and 2(2l+1) states; the
-- subshells hold 2j + 1 states each and RelToNonRelOrbitals gives the shells back.
for _, c in ipairs({
  {{"4s"}, {"4s1/2"}},
  {{"Ni_3d", "Ni_4s", "Ni_2p3/2"}, {"Ni_3d5/2", "Ni_3d3/2", "Ni_4s1/2", "Ni_2p3/2"}},
  {{"5g", "4f"}, {"5g9/2", "5g7/2", "4f7/2", "4f5/2"}},
  {{"X_2a"}, {"X_2a1/2"}},
  {{"Fe_10a", "Fe_6a"}, {"Fe_10a5/2", "Fe_10a3/2", "Fe_6a3/2", "Fe_6a1/2"}},
}) do
  local r = NonRelToRelOrbitals(c[1])
  T.check(table.concat(r, " ") == table.concat(c[2], " "), "NonRelToRelOrbitals: %s", table.concat(r, " "))
end
local shells = {"1s", "2p", "3d", "4f", "5g", "Fe_10a"}
T.check(table.concat(RelToNonRelOrbitals(NonRelToRelOrbitals(shells)), " ") == table.concat(shells, " "),
        "round trip")
