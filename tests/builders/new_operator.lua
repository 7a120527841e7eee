-- NewOperator: dispatch by name, the term-list form, its options and limits.
-- A and B agree term by term up to tol.
local testing = require "testing"
local fails, failsWith, sameOperator = testing.fails, testing.failsWith, testing.sameOperator

-- Dispatch.
fails(NewOperator, "ERROR: LuaNewOperator called with 0 arguments, expect at least one\n")
fails(NewOperator, "ERROR: first argument in LuaNewOperator should be a string (use \"Oppname\" as first argument)\n",
      true)
-- (A name in another case or a letter off is followed by the form most likely meant.)
for _, case in ipairs({{"sx", "Sx"}, {"SX", "Sx"}, {"Diracs", "Dirac"}, {"hosw", "HOSW"}, {"bogus"}}) do
  local name = case[1]
  local meant = case[2] and "(the names of the forms are compared exactly: did you mean \"" .. case[2] .. "\"?)\n" or
                "(the forms and their arguments are listed under NewOperator in the manual, docs/reference/operators.md; "
                .. "the program has no Help function)\n"
  fails(NewOperator, "ERROR: first argument in NewOperator (" .. name .. ") is not recognized as a known " ..
        "operatortype\n See Help(\"NewOperator\") for more information\n" .. meant, name, 4, {0, 1}, {2, 3})
end
local up, dn = {0, 2, 4}, {1, 3, 5}
local S2 = NewOperator("Ssqr", 6, up, dn)
assert(NewOperator("S^2", 6, up, dn) == S2 and NewOperator("S2", 6, up, dn) == S2)
assert(NewOperator("Qx", 6, up, dn) == NewOperator("Qxx", 6, up, dn))
assert(NewOperator("Qyx", 6, up, dn) == NewOperator("Qxy", 6, up, dn))
assert(NewOperator("U", 6, up, dn, {1, 2}) == NewOperator("Coulomb", 6, up, dn, {1, 2}))
-- "1" (a string) is the identity on 3 fermions, 1 (a number) the term-list form with NF = 1.
local Id = NewOperator("1", 3)
assert(Id.Name == "Identity operator" and Id.NF == 3)
assert(Id == NewOperator(3, 0, {{1}}))
local E = NewOperator(1, 0, {})
assert(E.NF == 1 and E.Name == "Operator" and not E.Complex)

-- Term lists: written order, stored reversed and normal ordered.
local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}, {2.0}})
assert(H == NewOperator("Number", 2, {0, 1}, {1, 0}, {0.5, 0.5}) + 2 * NewOperator("I", 2))
assert(NewOperator(1, 0, {{0, -0, 1}}) == NewOperator("n", 1, 0, 0))
-- a0 a0^dag = 1 - a0^dag a0
assert(NewOperator(1, 0, {{-0, 0, 1}}) == NewOperator("I", 1) - NewOperator("n", 1, 0, 0))
assert(NewOperator(3, 0, {{2.5}}) == 2.5 * NewOperator("I", 3))
-- Mode numbers may be numeric strings.
assert(NewOperator(2, 0, {{"1", "-0", 1}}) == NewOperator("n", 2, 1, 0))
-- Bosons follow the fermions: a+_b a_b with the boson mode 2.
local B = NewOperator(2, 1, {{2, -2, 1}})
assert(B.NB == 1 and B.NF == 2)
-- Errors of the term list.
fails(NewOperator, "ERROR: LuaNewOperator called with 2 arguments, expectd 3 or 4\n", 2, 0)
fails(NewOperator, "ERROR: LuaNewOperator called with 5 arguments, expectd 3 or 4\n", 2, 0, {}, {}, {})
fails(NewOperator, "ERROR: LuaNewOperator called an empty table as operator at position 2\n", 2, 0, {{1}, {}})
fails(NewOperator, "ERROR: Opperator 1 at position 2 adding particle with index 2 but there are only 2 " ..
      "(2 Fermions + 0 Bosons in the basis)\n)\n(mode 2 given: the 2 modes are numbered from 0 to 1; 2 is one past the last, " ..
      "a mode counted from 1?)\n", 2, 0, {{0, 2, 1}})
fails(NewOperator, "ERROR: Opperator 1 at position 1 adding particle with index -2 but there are only 2 " ..
      "(2 Fermions + 0 Bosons in the basis)\n)\n(mode 2 given: the 2 modes are numbered from 0 to 1; 2 is one past the last, " ..
      "a mode counted from 1?)\n", 2, 0, {{-2, 1}})
fails(NewOperator, "ERROR: Opperator 1 at position 1 addign particle with index 1.500000 should be integer",
      2, 0, {{1.5, 1}})
fails(NewOperator, "ERROR: Opperator 1 at position 1 adding particle with index 0 but there are only 0 " ..
      "(0 Fermions + 0 Bosons in the basis)\n)\n(mode 0 given: there are no modes, NF is 0)\n", 0, 0, {{0, 1}})
-- The index is shown truncated, as written even beyond the int range, and -0.5 as 0.
-- The line after it names the mode (the magnitude: the sign tells an annihilator) and the range.
local rangeOf2 = "(mode %s given: the 2 modes are numbered from 0 to 1)\n"
for _, c in ipairs({{0, {-0.5, 1}, 1, "0", "(mode 0 given: there are no modes, NF is 0)\n"},
                    {2, {0, 1e10, 1}, 2, "10000000000", rangeOf2:format("10000000000")},
                    {2, {0, -1e10, 1}, 2, "-10000000000", rangeOf2:format("10000000000")},
                    {2, {0, 2 ^ 31, 1}, 2, "2147483648", rangeOf2:format("2147483648")},
                    {2, {4294967298.5, 1}, 1, "4294967298", rangeOf2:format("4294967298")}}) do
  fails(NewOperator, string.format("ERROR: Opperator 1 at position %d adding particle with index %s but there are " ..
        "only %d (%d Fermions + 0 Bosons in the basis)\n)\n", c[3], c[4], c[1], c[1]) .. c[5], c[1], 0, {c[2]})
end
failsWith(NewOperator, "number expected", 2, 0, {{{}, 1}})
failsWith(NewOperator, "Complex_Type expected", 2, 0, {{0, -0, "1"}})
failsWith(NewOperator, "table expected", 2, 0, 5)
failsWith(NewOperator, "table expected", 2, 0, {5})
failsWith(NewOperator, "number expected", 2, "x", {})
-- Complex prefactors: negligible imaginary parts keep a block real.
assert(not NewOperator(2, 0, {{0, -0, Complex.New(1, 0)}}).Complex)
assert(NewOperator(2, 0, {{0, -0, Complex.New(1, 1e-300)}}).Complex)
assert(NewOperator(2, 0, {{0, -0, I}, {1.0}}).Complex)

-- Size limits: bytes per determinant at most 4096, at most 32768 modes.
assert(NewOperator(32768, 0, {}).NF == 32768)
fails(NewOperator, "ERROR: LuaNewOperator called with to many particles in he one particle basis NF= 32769, NB=0\n",
      32769, 0, {})
fails(NewOperator, "ERROR: LuaNewOperator called with to many particles in he one particle basis NF= 32768, NB=1\n",
      32768, 1, {})
-- Counts from 2^31 on are shown as given, not wrapped to negative numbers.
fails(NewOperator, "ERROR: LuaNewOperator called with to many particles in he one particle basis NF= 2147483648, NB=1\n",
      2 ^ 31, 1, {})
fails(NewOperator, "ERROR: LuaNewOperator called with to many particles in he one particle basis NF= 1, NB=4294967295\n",
      1, 2 ^ 32 - 1, {})

-- Options.
local named = NewOperator(2, 0, {{0, -0, 1}}, {{"Name", "density"}})
assert(named.Name == "density")
local long = NewOperator(2, 0, {}, {{"Name", string.rep("x", 300)}})
assert(#long.Name == 255)
local keyed = NewOperator(4, 0, {{0, -1, 1}}, {{"NBitsKey", {0, 10}}})
assert(keyed == NewOperator(4, 0, {{0, -1, 1}}))
failsWith(NewOperator, "NBitsKey entry 2 (40) should be a number of hash-key bits between 1 and 24", 4, 0, {},
          {{"NBitsKey", {8, 40}}})
failsWith(NewOperator, "NBitsKey entry 1 (-3) should be a number", 4, 0, {}, {{"NBitsKey", {-3}}})
failsWith(NewOperator, "Unrecognized option \"bogus\"", 4, 0, {}, {{"bogus", 1}})
local restricted = NewOperator(4, 0, {{0, -1, 1}}, {{"Restrictions", {4, 0, {"1100", 1, 1}}}})
local R = restricted.Restrictions
assert(R ~= nil and R[1] == 4 and R[3][2] == 1)

-- An operator rebuilt from its printed terms equals the original (to the printed digits).
local function fromText(O)
  local terms = {}
  for line in string.gmatch(tostring(O), "[^\n]+") do
    local ops, values = string.match(line, "^([CA0-9 ]*)|(.*)$")
    if ops then
      local t = {}
      for kind, mode in string.gmatch(ops, "([CA])%s*(%d+)") do
        t[#t + 1] = kind == "C" and tonumber(mode) or -tonumber(mode)
      end
      local re, im = string.match(values, "^%s*(%S+)%s*(%S*)")
      t[#t + 1] = (im ~= "") and Complex.New(tonumber(re), tonumber(im)) or tonumber(re)
      terms[#terms + 1] = t
    end
  end
  return NewOperator(O.NF, O.NB, terms)
end
local d = {0, 2, 4, 6, 8}
local dd = {1, 3, 5, 7, 9}
for _, O in ipairs({NewOperator("U", 10, d, dd, {0.7, 9.8, 4.41}), NewOperator("Ly", 10, d, dd),
                    NewOperator("Jsqr", 10, d, dd), NewOperator("I", 10) + NewOperator("Qxy", 10, d, dd)}) do
  assert(sameOperator(fromText(O), O, 1e-12), O.Name)
end
print("NewOperator checks passed")
