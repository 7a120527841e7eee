-- The named NewOperator forms: one-shell operators, ladder and number operators, crystal fields,
-- point-group potentials and Coulomb operators, with their argument checks.
local testing = require "testing"
local fails, failsWith, sameOperator = testing.fails, testing.failsWith, testing.sameOperator
local function n(NF, k) return NewOperator("n", NF, k, k) end

-- ---- one-shell forms ----------------------------------------------------------------------------
local p_up, p_dn = {0, 2, 4}, {1, 3, 5}
fails(NewOperator, "Angular momentum operator acting on zero fermions is not defined", "Sx", 0, 5, 5)
fails(NewOperator, "Angular momentum operator acting on zero fermions is not defined", "Qzz", 0, {}, {})
local Sz = NewOperator("Sz", 4, {0, 1}, {2, 3})
assert(sameOperator(Sz, 0.5 * (n(4, 0) + n(4, 1) - n(4, 2) - n(4, 3))))
fails(NewOperator, "Error in LuaOperatorNewLz, Lenght of IndexUp (2) is not equal to 2l+1\n(a shell of angular " ..
      "momentum l has 2l + 1 orbitals in each list, 1, 3, 5 or 7 for s, p, d or f)\n", "Lz", 4, {0, 1}, {2, 3})
-- (the p and d shells listed as one shell)
fails(NewOperator, "Error in LuaOperatorNewLz, Lenght of IndexUp (8) is not equal to 2l+1\n(a shell of angular " ..
      "momentum l has 2l + 1 orbitals in each list, 1, 3, 5 or 7 for s, p, d or f; 8 modes in a list: two shells " ..
      "listed as one? build the operator of each shell and add them)\n", "Lz", 16, {0, 2, 4, 6, 8, 10, 12, 14},
      {1, 3, 5, 7, 9, 11, 13, 15})
-- Lz on p: m n_m summed over spins; default basis spherical.
local Lz = NewOperator("Lz", 6, p_up, p_dn)
assert(Lz.Name == "Lz" and sameOperator(Lz, n(6, 4) + n(6, 5) - n(6, 0) - n(6, 1)))
assert(NewOperator("Lz", 6, p_up, p_dn, {{"basis", "Y"}}) == Lz)
assert(NewOperator("Sx", 2, {}, {}).Name == "Sx")
fails(NewOperator, "Error in LuaOperatorNewLz, Lenght of IndexUp (0) is not equal to 2l+1\n(the lists of the shell " ..
      "are empty)\n", "Lz", 2, {}, {})
-- The range message names neither the call nor the mode: the line after it does, and names the
-- slip of a list counted from 1 where the mode is NF itself.
local function pastLast(form, entry, NF)
  return string.format("\n(in NewOperator(\"%s\", ...) entry %d of that list is mode %d: the %d modes are numbered " ..
                       "from 0 to %d; %d is one past the last: a list counted from 1? A d shell on modes 0 to 9 is " ..
                       "{0, 2, 4, 6, 8} (spin up) and {1, 3, 5, 7, 9} (spin down))\n", form, entry, NF, NF, NF - 1, NF)
end
fails(NewOperator, "First index contains a refference outside the range [0,3]" .. pastLast("Sz", 2, 4), "Sz", 4, {0, 4}, {1, 9})
fails(NewOperator, "Second index contains a refference outside the range [0,3]" .. pastLast("Sz", 2, 4), "Sz", 4, {0, 1}, {2, 4})
-- Mode numbers are taken as given: 65539 is not mode 3.
fails(NewOperator, "First index contains a refference outside the range [0,3]\n(in NewOperator(\"Sz\", ...) entry 2 " ..
      "of that list is mode 65539: the 4 modes are numbered from 0 to 3; NF counts every mode of the calculation, all " ..
      "shells and the core included)\n", "Sz", 4, {0, 65539}, {2, 3})
fails(NewOperator, "First index contains a refference outside the range [0,3]\n(in NewOperator(\"Sz\", ...) entry 2 " ..
      "of that list is 1.5, no mode number: modes are integers from 0 to 3)\n", "Sz", 4, {0, 1.5}, {2, 3})
-- A d shell counted from 1 in every form that takes shell lists: each names its call and the entry.
for _, case in ipairs({
  {"First index", "ldots", 5, {2, 4, 6, 8, 10}, {1, 3, 5, 7, 9}},
  {"Second index", "Lsqr", 5, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 10}},
  {"Second index", "Jz", 5, {1, 3, 5, 7, 9}, {2, 4, 6, 8, 10}},
  {"Index up", "U", 5, {2, 4, 6, 8, 10}, {1, 3, 5, 7, 9}, {1, 2, 3}},
  {"Index dn", "U", 5, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 10}, {1, 2, 3}},
  {"Index dn", "CF", 5, {1, 3, 5, 7, 9}, {2, 4, 6, 8, 10}, {{4, 0, 1}}},
}) do
  local args = {case[2], 10}
  for i = 4, #case do args[#args + 1] = case[i] end
  fails(NewOperator, case[1] .. " contains a refference outside the range [0,9]" .. pastLast(case[2], case[3], 10),
        table.unpack(args))
end
fails(NewOperator, "First index contains a refference outside the range [0,5]\n(in NewOperator(\"Lz\", ...) entry 1 " ..
      "of that list is mode -1: the 6 modes are numbered from 0 to 5)\n", "Lz", 6, {-1, 0, 1}, {2, 3, 4})
failsWith(NewOperator, "exceed the 32768 modes", "Sz", 40000, {0}, {1})
-- Options: the option name in any case, the value exactly.
assert(NewOperator("Sz", 4, {0, 1}, {2, 3}, {{"Basis", "Z"}}) == Sz)
assert(NewOperator("Sy", 4, {0, 1}, {2, 3}, {{"basis", "CubicHarmonics"}}) == NewOperator("Sy", 4, {0, 1}, {2, 3}))
fails(NewOperator, "Unrecognized value for basis z, use SphericalHarmonicsY, TesseralHarmonicsZ, KubicHarmonicsK, " ..
      "PyramidalHarmonicsP, or jjz\n", "Sz", 4, {0, 1}, {2, 3}, {{"basis", "z"}})
assert(NewOperator("Sx", 4, {0, 1}, {2, 3}, {{"basis"}}) == NewOperator("Sx", 4, {0, 1}, {2, 3}))
failsWith(NewOperator, "Unrecognized option", "Sx", 4, {0, 1}, {2, 3}, {{"base", "Y"}})
fails(NewOperator, "Error in LuaOperatorNewLz, 2 plus the lenght of IndexJmin (3) is not equal to lenght of " ..
      "IndexJplus (3)\n", "Lz", 6, p_up, p_dn, {{"basis", "jjz"}})
fails(NewOperator, "Error in LuaOperatorNewSz, Lenght of IndexUp (2) is not equal to lenght of IndexDn (4)\n",
      "Sz", 6, {0, 1}, {2, 3, 4, 5}, {{"basis", "Y"}})
fails(NewOperator, "Error in LuaOperatorNewJz, Lenght of IndexJmin (3) is not equal to 2l\n",
      "Jz", 8, {0, 1, 2}, {3, 4, 5, 6, 7})
fails(NewOperator, "Error in LuaOperatorNewTx, 2 plus the lenght of IndexJmin (3) is not equal to lenght of " ..
      "IndexJplus (3)\n", "Tx", 6, p_up, p_dn, {{"basis", "jjz"}})
-- The j-coupled basis, chosen by default when the second list holds two more entries.
local Jz = NewOperator("Jz", 6, {0, 1}, {2, 3, 4, 5})
assert(sameOperator(Jz, -0.5 * n(6, 0) + 0.5 * n(6, 1) - 1.5 * n(6, 2) - 0.5 * n(6, 3) + 0.5 * n(6, 4) + 1.5 * n(6, 5)))
assert(NewOperator("Jz", 6, {0, 1}, {2, 3, 4, 5}, {{"basis", "j"}}) == Jz)
assert(sameOperator(NewOperator("Jz", 2, {}, {0, 1}), 0.5 * (n(2, 1) - n(2, 0))))
assert(sameOperator(NewOperator("ldots", 6, {0, 1}, {2, 3, 4, 5}),
             -(n(6, 0) + n(6, 1)) + 0.5 * (n(6, 2) + n(6, 3) + n(6, 4) + n(6, 5))))
assert(NewOperator("Ssqr", 6, {0, 1}, {2, 3, 4, 5}).Name == "S^2")
-- Bases without a builder: the line "not yet implemented", then an error rather than an empty operator.
fails(NewOperator, "Error in LuaOperatorNewTx, the operator is not available in the basis jjz\n",
      "Tx", 6, {0, 1}, {2, 3, 4, 5}, {{"basis", "jjz"}})
fails(NewOperator, "Error in LuaOperatorNewLx, the operator is not available in the basis TesseralHarmonicsZ\n",
      "Lx", 6, p_up, p_dn, {{"basis", "Z"}})
-- Names and kinds of every form.
local kinds = {Sx = false, Sy = true, Sz = false, Splus = false, Smin = false, Ssqr = false, Lx = false, Ly = true,
               Lz = false, Lplus = false, Lmin = false, Lsqr = false, Jx = false, Jy = true, Jz = false,
               Jplus = false, Jmin = false, Jsqr = false, Tx = false, Ty = true, Tz = false, Tplus = false,
               Tmin = false, Qxx = false, Qyy = false, Qzz = false, Qxy = true, Qxz = false, Qyz = true,
               ldots = false}
for name, complex in pairs(kinds) do
  local O = NewOperator(name, 6, p_up, p_dn)
  assert(O.Complex == complex, name)
  assert(O.NF == 6, name)
end
assert(NewOperator("Tsqr", 6, p_up, p_dn).Name == "T^2")
assert(NewOperator("ldots", 6, p_up, p_dn).Name == "l.s")
-- Ladder identities through the script arithmetic: L+ = Lx + i Ly, [Sx, Sy] = i Sz.
local Lx, Ly = NewOperator("Lx", 6, p_up, p_dn), NewOperator("Ly", 6, p_up, p_dn)
assert(sameOperator(NewOperator("Lplus", 6, p_up, p_dn), Lx + I * Ly))
local Sx, Sy = NewOperator("Sx", 6, p_up, p_dn), NewOperator("Sy", 6, p_up, p_dn)
assert(sameOperator(Sx * Sy - Sy * Sx, I * NewOperator("Sz", 6, p_up, p_dn)))
assert(sameOperator(NewOperator("Ssqr", 6, p_up, p_dn), Sx * Sx + Sy * Sy + NewOperator("Sz", 6, p_up, p_dn) * NewOperator("Sz", 6, p_up, p_dn)))

-- ---- identity, number and ladder operators -------------------------------------------------------
local Id = NewOperator("I", 10)
assert(Id.Name == "Identity operator")
fails(NewOperator, "Error in NewOperator(\"Identity\",...), expected 1 aditional argument, not 2\n", "Identity", 1, 2)
local Cr3 = NewOperator("Cr", 4, 3)
assert(Cr3.Name == "Creation operator on site 3" and Cr3 == NewOperator(4, 0, {{3, 1}}))
assert(NewOperator("An", 4, 2) == NewOperator(4, 0, {{-2, 1}}))
-- The specified line names neither the mode nor the range: the line after it does.
local pastTheLast = "(mode 4 given: the 4 modes are numbered from 0 to 3; 4 is one past the last, a mode counted from 1?)\n"
fails(NewOperator, "Error in LuaOperatorNewCreate, index of the fermion cannot be larger than NFermion-1\n" ..
      pastTheLast, "Cr", 4, 4)
fails(NewOperator, "Error in LuaOperatorNewCreate, index of the fermion cannot be larger than NFermion-1\n" ..
      "(mode 65539 given: the 4 modes are numbered from 0 to 3)\n", "Cr", 4, 65539)
fails(NewOperator, "Error in LuaOperatorNewAnnihilate, index of the fermion cannot be larger than NFermion-1\n" ..
      "(mode -1 given: the 4 modes are numbered from 0 to 3)\n", "An", 4, -1)
fails(NewOperator, "Error in LuaOperatorNewCreate, expected 2 or 3 arguments, not 1\n", "Create", 4)
fails(NewOperator, "Error in LuaOperatorNewAnnihilate, expected 2 or 3 arguments, not 4\n", "Annihilate", 4, 1, 2, 3)
local An = NewOperator("An", 4, {0, 0}, {1, 2})
assert(An.Name == "An" and An == NewOperator(4, 0, {{-0, 3}}))
local AnC = NewOperator("An", 4, {0, 1}, {1, I})
assert(AnC.Complex and sameOperator(AnC, NewOperator(4, 0, {{-0, 1}}) + I * NewOperator(4, 0, {{-1, 1}})))
assert(not NewOperator("Cr", 4, {0}, {Complex.New(1, 1e-308)}).Complex)
fails(NewOperator, "Error in LuaOperatorNewCreate, Lenght of Index (2) is not equal to lenght of prefactors (1)\n",
      "Cr", 4, {0, 1}, {1})
fails(NewOperator, "Error in LuaOperatorNewCreate, CrIndex[1] (4) is larger than or equal to NFermion\n" .. pastTheLast,
      "Cr", 4, {0, 4}, {1, 1})
fails(NewOperator, "Error in LuaOperatorNewAnnihilate, AnIndex[0] (65539) is larger than or equal to NFermion\n" ..
      "(mode 65539 given: the 4 modes are numbered from 0 to 3)\n", "An", 4, {65539}, {1})
failsWith(NewOperator, "Error in reading complex table", "An", 4, {0}, {"x"})
local N11 = NewOperator("n", 4, 1, 1)
assert(N11.Name == "CrAn" and N11 == NewOperator(4, 0, {{1, -1, 1}}))
assert(NewOperator("CrAn", 4, {1, 2}, {1, 0}, {1, 0.5}) == NewOperator(4, 0, {{1, -1, 1}, {2, -0, 0.5}}))
fails(NewOperator, "Error in LuaOperatorNewNumber, expected 3 or 4 arguments, not 2\n", "Number", 4, 1)
fails(NewOperator, "Error in LuaOperatorNewNumber, Crindex (4) and Anindex (1) cannot be larger than or equal to " ..
      "NFermion (4)\n" .. pastTheLast, "n", 4, 4, 1)
fails(NewOperator, "Error in LuaOperatorNewNumber, Lenght of Index for Creation (2) is not equal to lenght of index " ..
      "for Annihilation (1)\n", "Number", 4, {0, 1}, {0}, {1, 1})
fails(NewOperator, "Error in LuaOperatorNewNumber, Lenght of Index (2) is not equal to lenght of prefactors (1)\n",
      "Number", 4, {0, 1}, {0, 1}, {1})
fails(NewOperator, "Error in LuaOperatorNewNumber, CrIndex[1] (1) or AnIndex[1] (9) is larger than or equal to " ..
      "NFermion (4)\n(mode 9 given: the 4 modes are numbered from 0 to 3)\n", "Number", 4, {0, 1}, {0, 9}, {1, 1})
-- A mode that is no integer is refused as such (with its value, never a truncated or undefined
-- one in the range message); the range messages above stay for integers outside the modes.
local nan = 0 / 0
for _, c in ipairs({
  {"argument #3 should be an integer from 0 to 3, got 0.5", "Number", 4, 0.5, 0},
  {"argument #4 should be an integer from 0 to 3, got nan", "n", 4, 0, nan},
  {"argument #3 should be an integer from 0 to 3, got inf", "Cr", 4, math.huge},
  {"argument #3 should be an integer from 0 to 3, got -0.5", "An", 4, -0.5},
  {"element 1 of argument #3 should be an integer from 0 to 3, got 1.5", "Cr", 4, {1.5}, {1}},
  {"element 2 of argument #4 should be an integer from 0 to 3, got nan", "Number", 4, {0, 1}, {0, nan}, {1, 1}},
  {"element 1 of argument #3 should be an integer from 0 to 3, got 0.25", "CrAn", 4, {0.25}, {0}, {1}},
}) do
  fails(NewOperator, "Error in NewOperator: " .. c[1], table.unpack(c, 2))
end

-- ---- crystal fields -------------------------------------------------------------------------------
local d_up, d_dn = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
local N = NewOperator("Number", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
local CF = NewOperator("CF", 10, d_up, d_dn, {{0, 0, 1.0}})
assert(CF.Name == "CF" and sameOperator(CF, N))
assert(sameOperator(NewOperator("CF", 10, d_up, d_dn, {{0, 0, 1.0}}, {{"basis", "Y"}}), N))
-- One spinless list: coefficient 1 per listed orbital.
assert(sameOperator(NewOperator("CF", 5, {0, 1, 2, 3, 4}, {{0, 0, 1.0}}),
             NewOperator("Number", 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1})))
-- Bra p shell and ket d shell: only m' = m for C^1_0.
local pd = NewOperator("CF", 16, {0, 2, 4}, {1, 3, 5}, {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}, {{1, 0, 1.0}})
assert(pd.N[2] == 6)
-- Oh on d with (0.6, -0.4) through the point-group table.
local Oh = PotentialExpandedOnClm("Oh", 2, {0.6, -0.4})
assert(#Oh == 4 and Oh[1][1] == 0 and Oh[2][1] == 4 and Oh[3][2] == -4)
assert(math.abs(Oh[1][3]) < 1e-15 and math.abs(Oh[2][3] - 2.1) < 1e-15 and
       math.abs(Oh[3][3] - 1.2549900398011133) < 1e-15)
local V = NewOperator("CF", 10, d_up, d_dn, Oh)
assert(V.N[2] > 0 and not V.Complex)
-- Complex expansions: a negligible imaginary part stays real.
assert(not NewOperator("CF", 10, d_up, d_dn, {{2, 1, Complex.New(1, 1e-20)}}).Complex)
assert(NewOperator("CF", 10, d_up, d_dn, {{2, 1, Complex.New(1, 1e-3)}}).Complex)
fails(NewOperator, "Error Harmonics Expansion, |m| (3) > l (2) at level 1\n", "CF", 10, d_up, d_dn, {{2, 3, 1.0}})
fails(NewOperator, "Error Harmonics Expansion, found 2 indices (expected 3 {l,m,val}) at level 1\n",
      "CF", 10, d_up, d_dn, {{2, 0}})
failsWith(NewOperator, "Complex_Type", "CF", 10, d_up, d_dn, {{2, 0, "x"}})
fails(NewOperator, "Crystal-field operator acting on zero fermions is not defined", "CF", 0, d_up, d_dn, {})
fails(NewOperator, "Index dn contains a refference outside the range [0,3]" .. pastLast("CF", 2, 4), "CF", 4, {0, 1}, {2, 4},
      {{0, 0, 1}})
fails(NewOperator, "Index up contains a refference outside the range [0,3]\n(in NewOperator(\"CF\", ...) entry 1 of " ..
      "that list is mode 65539: the 4 modes are numbered from 0 to 3; NF counts every mode of the calculation, all " ..
      "shells and the core included)\n", "CF", 4, {65539}, {2}, {{0, 0, 1}})
fails(NewOperator, "Error in LuaOperatorNewCF, called with 2 arguments, 3,4 or 6 expected\n", "CF", 10, {{0, 0, 1}})
fails(NewOperator, "Error in LuaOperatorNewCF, The two indices should be of the same lenght (angular momentum (l) " ..
      "basis with spin) or the second array should be 2 longer (total angular momentum j) lengths are 5 and 8\n",
      "CF", 14, {0, 1, 2, 3, 4}, {5, 6, 7, 8, 9, 10, 11, 12}, {{0, 0, 1}})
fails(NewOperator, "Error in LuaOperatorNewCF, Lenght of Index (5 + 7) is not equal to 4l+2 (2)\n",
      "CF", 14, {0, 1, 2, 3, 4}, {5, 6, 7, 8, 9, 10, 11}, {{0, 0, 1}})
fails(NewOperator, "Error in LuaOperatorNewCF, Lenght of Index (4) is not equal to 2l+1 (1)\n(a shell of angular " ..
      "momentum l has 2l + 1 orbitals in each list, 1, 3, 5 or 7 for s, p, d or f; 4 modes in a list: two shells " ..
      "listed as one? build the operator of each shell and add them)\n", "CF", 8, {0, 1, 2, 3}, {4, 5, 6, 7}, {{0, 0, 1}})
fails(NewOperator, "Error in LuaOperatorNewCF, Index of spin up and spin down should relate to the same angular " ..
      "momentum (3 != 5)\n", "CF", 10, {0, 1, 2}, {3, 4, 5, 6, 7}, {{0, 0, 1}}, {{"basis", "Y"}})
fails(NewOperator, "Error in LuaOperatorNewCF, crystal fields are not available in the basis jjz\n",
      "CF", 6, {0, 1}, {2, 3, 4, 5}, {{0, 0, 1}})
fails(NewOperator, "Error in LuaOperatorNewCF, crystal fields are not available in the basis TesseralHarmonicsZ\n",
      "CF", 10, d_up, d_dn, {{0, 0, 1}}, {{"basis", "Z"}})

-- ---- point-group potentials -----------------------------------------------------------------------
local one = PotentialExpandedOnClm("Oh", 1, {2.5})
assert(#one == 1 and one[1][3] == 2.5)
assert(#PotentialExpandedOnClm("R3", 3, {1}) == 1 and #PotentialExpandedOnClm("C1", 2, {1}) == 1)
local B = PotentialExpandedOnClm("D3dB", 2, {0.1, 0.2, 0.3, 0.4})
assert(type(B[1][3]) == "userdata" and Complex.Im(B[5][3]) ~= 0)
assert(type(PotentialExpandedOnClm("D3dD", 2, {0.1, 0.2, 0.3, 0.4})[5][3]) == "number")
fails(PotentialExpandedOnClm, "Potential of \"D3h\" symmetry for angular momentum 3 not found\n", "D3h", 3, {1, 2, 3})
-- A name without tables says that names are case-sensitive, names the nearest one (another case
-- first, else within two edits) and lists the groups with tables.
local tabulated = "potentials are tabulated for C1, Ci, R3, C4v, D4h, D2h, D3hx, D3hy, D3h, D3d, D3dA, D3dB, D3dC, " ..
                  "D3dD, D3dE, T, Th, Td, O and Oh\n"
for _, case in ipairs({{"D3dF", "point-group names are case-sensitive (did you mean \"D3d\"?); "},
                       {"oh", "point-group names are case-sensitive (did you mean \"Oh\"?); "},
                       {"C4V", "point-group names are case-sensitive (did you mean \"C4v\"?); "},
                       {"d3DA", "point-group names are case-sensitive (did you mean \"D3dA\"?); "},
                       {"cubic", "point-group names are case-sensitive; "},
                       {"C2v", "C2v has no tables yet; "}}) do
  fails(PotentialExpandedOnClm, "Potential of \"" .. case[1] .. "\" symmetry for angular momentum 2 not found: " ..
        case[2] .. tabulated, case[1], 2, {1})
end
fails(PotentialExpandedOnClm, "Potential of \"C4v\" symmetry for angular momentum 4 not found\n", "C4v", 4, {1})
fails(PotentialExpandedOnClm, "Error in PotentialExpandedOnClm, the potential of \"C4v\" symmetry for angular " ..
      "momentum 3 needs 6 parameters, 5 given\n", "C4v", 3, {1, 2, 3, 4, 5})
failsWith(PotentialExpandedOnClm, "number expected", "Oh", 2, {1, "x"})
failsWith(PotentialExpandedOnClm, "string expected", 3, 2, {1, 2})

-- ---- Coulomb operators ------------------------------------------------------------------------------
-- One s shell: U n_up n_dn.
local Us = NewOperator("Coulomb", 2, {0}, {1}, {2.5})
assert(Us.Name == "Coulomb Operator" and sameOperator(Us, 2.5 * n(2, 0) * n(2, 1)))
assert(sameOperator(NewOperator("Coulomb", 2, {0, 1}, -1, {2.5}), Us))
local Ud = NewOperator("U", 10, d_up, d_dn, {0.7, 9.8, 4.41})
assert(NewOperator("Coulomb", 10, d_up, d_dn, {0.7, 9.8, 4.41}, {{"basis", "Z"}}) == Ud)
fails(NewOperator, "Error in LuaOperatorNewCoulomb, Orbitals formatted according to Harmonics basis, but options " ..
      "state it is a jjz basis\n", "U", 10, d_up, d_dn, {1, 2, 3}, {{"basis", "jjz"}})
fails(NewOperator, "Error in LuaOperatorNewCoulomb, Orbitals formatted according to j jz basis, but options state " ..
      "it is an Harmonics basis (ibasis = 0)\n", "U", 2, {0, 1}, -1, {1}, {{"basis", "Y"}})
fails(NewOperator, "Coulomb operator acting on zero fermions is not defined", "U", 0, {}, {}, {})
fails(NewOperator, "Error in LuaOperatorNewCoulomb, Lenght of IndexUp (3) is not equal to lenght of IndexDn (2)\n",
      "U", 8, {0, 1, 2}, {3, 4}, {1, 2})
fails(NewOperator, "Index dn contains a refference outside the range [0,7]" .. pastLast("U", 3, 8), "U", 8, {0, 1, 2},
      {3, 4, 8}, {1, 2})
fails(NewOperator, "Error in LuaOperatorNewCoulomb, Lenght of F (2) is not equal to l+1\n(the shell of 5 orbitals has " ..
      "l = 2, so F holds the 3 integrals F0, F2, F4, in that order)\n", "U", 10, d_up, d_dn, {1, 2})
failsWith(NewOperator, "number expected", "U", 10, d_up, d_dn, {1, true})
failsWith(NewOperator, "called with 3 arguments", "Coulomb", 10, d_up, d_dn, {})
fails(NewOperator, "Error in LuaOperatorNewCoulomb, Lenght of Index for J shell (3) is not equal to 2j+1 for half " ..
      "integer j\n", "U", 4, {0, 1, 2}, 1, {1})
fails(NewOperator, "Error in LuaOperatorNewCoulomb, j (3/2) is not equal to |kappa|-1/2 (kappa = 1)\n",
      "U", 4, {0, 1, 2, 3}, 1, {1})
assert(NewOperator("U", 4, {0, 1, 2, 3}, 2, {1, 2}) ~= nil and NewOperator("U", 4, {0, 1, 2, 3}, -2, {1, 2}) ~= nil)
fails(NewOperator, "Error in LuaOperatorNewCoulomb, Lenght of Flarge (1) is not equal to (2j+1)/2 (3+1)/2\n",
      "U", 4, {0, 1, 2, 3}, -2, {1})
-- Two shells: s p with F0 and G1; the F table counts min(lA, lB) + 1.
local sp = NewOperator("U", 8, {0}, {1}, {2, 4, 6}, {3, 5, 7}, {1.0}, {0.9})
assert(sp.N[4] > 0)
fails(NewOperator, "Error in LuaOperatorNewCoulomb, Lenght of G (2) is not equal to (Min(lA,lB)+1)\n(shells of 1 and " ..
      "3 orbitals have l = 0 and 1, so F holds the one integral F0 and G the one integral G1)\n", "U", 8, {0}, {1}, {2, 4, 6}, {3, 5, 7}, {1.0}, {0.9, 1})
-- Four shells: parity and the R count.
fails(NewOperator, "Error in LuaOperatorNewCoulomb, lA(0)+lB(0)+lC(1)+lD(0) should be even.",
      "U", 8, {0}, {1}, {0}, {1}, {2, 4, 6}, {3, 5, 7}, {0}, {1}, {1})
failsWith(NewOperator, "Lenght of R (1) is not equal to", "U", 12, {0}, {1}, {0}, {1}, {0}, {1}, {2, 4, 6, 8, 10},
          {3, 5, 7, 9, 11}, {1})
fails(NewOperator, "Index up of third shell contains a refference outside the range [0,7]" .. pastLast("U", 1, 8),
      "U", 8, {0}, {1}, {0}, {1}, {8}, {1}, {0}, {1}, {1})
local four = NewOperator("U", 8, {0}, {1}, {2, 4, 6}, {3, 5, 7}, {2, 4, 6}, {3, 5, 7}, {0}, {1}, {0.5})
assert(four.N[4] > 0)
-- jj two and four shells.
local jj2 = NewOperator("U", 4, {0, 1}, -1, {2, 3}, 1, {0.7}, {0.3})
assert(jj2.N[4] > 0)
fails(NewOperator, "Error in LuaOperatorNewCoulomb, for second shell: j (1/2) is not equal to |kappa|-1/2 " ..
      "(kappa = 2)\n", "U", 4, {0, 1}, -1, {2, 3}, 2, {0.7}, {0.3})
failsWith(NewOperator, "Lenght of R (2) is not equal to", "U", 4, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1,
          {1, 2})
assert(NewOperator("U", 2, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1, {0, 1}, -1, {1}) == NewOperator("U", 2, {0, 1}, -1, {1}))

-- Momenta beyond the 3j symbols are refused instead of giving undefined coefficients.
local function shell(l, first)
  local u, d = {}, {}
  for k = 0, 2 * l do u[#u + 1] = first + 2 * k; d[#d + 1] = first + 2 * k + 1 end
  return u, d
end
local bigUp, bigDn = shell(150, 0)
fails(NewOperator, "Error in LuaOperatorNewQzz, angular momentum l = 150 is beyond the 3j symbols (l at most 149)\n",
      "Qzz", 602, bigUp, bigDn)
assert(NewOperator("Lz", 602, bigUp, bigDn).NF == 602)
local u76, d76 = shell(76, 0)
local F76 = {}
for k = 0, 76 do F76[#F76 + 1] = 0 end
fails(NewOperator, "Error in LuaOperatorNewCoulomb, shells of l = 76 are beyond the 3j symbols (l at most 75)\n",
      "U", 306, u76, d76, F76)
fails(NewOperator, "Error in LuaOperatorNewCF, la (1) + k (300) + lb (1) is beyond the 3j symbols (at most 300)\n",
      "CF", 6, p_up, p_dn, {{300, 0, 1}})
-- Slater integrals, crystal-field values and level energies that are no finite numbers would fill
-- every term with NaN or infinities: each is refused, naming the builder and the entry.
local nan, inf = 0 / 0, math.huge
for _, c in ipairs({
  {"Error in LuaOperatorNewCoulomb, entry 2 of F is nan: Slater integrals must be finite numbers\n",
   "U", 10, d_up, d_dn, {1, nan, 0.5}},
  {"Error in LuaOperatorNewCoulomb, entry 3 of F is -inf: Slater integrals must be finite numbers\n",
   "Coulomb", 10, d_up, d_dn, {1, 2, -inf}},
  {"Error in LuaOperatorNewCoulomb, entry 1 of G is inf: Slater integrals must be finite numbers\n",
   "U", 8, {0}, {1}, {2, 4, 6}, {3, 5, 7}, {1.0}, {inf}},
  {"Error in LuaOperatorNewCoulomb, entry 1 of R is nan: Slater integrals must be finite numbers\n",
   "U", 8, {0}, {1}, {2, 4, 6}, {3, 5, 7}, {2, 4, 6}, {3, 5, 7}, {0}, {1}, {nan}},
  {"Error in LuaOperatorNewCoulomb, entry 1 of F is nan: Slater integrals must be finite numbers\n",
   "U", 4, {0, 1, 2, 3}, -2, {nan, 1}},
  {"Error in LuaOperatorNewCoulomb, entry 1 of G is nan: Slater integrals must be finite numbers\n",
   "U", 4, {0, 1}, -1, {2, 3}, 1, {0.7}, {nan}},
  {"Error in LuaOperatorNewCF, the value of term 2 is not a finite number (nan)\n",
   "CF", 10, d_up, d_dn, {{0, 0, 1}, {2, 0, nan}}},
  {"Error in LuaOperatorNewCF, the value of term 1 is not a finite number (1 + inf i)\n",
   "CF", 10, d_up, d_dn, {{4, 1, Complex.New(1, inf)}}},
  {"Error in LuaOperatorNewCF, the value of term 1 is not a finite number (-inf)\n",
   "CF", 16, {0, 2, 4}, {1, 3, 5}, {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}, {{1, 0, -inf}}},
}) do
  fails(NewOperator, c[1], table.unpack(c, 2))
end
fails(PotentialExpandedOnClm, "Error in PotentialExpandedOnClm, parameter 2 is nan: the level energies must be " ..
      "finite numbers\n", "Oh", 2, {0.6, nan})
fails(PotentialExpandedOnClm, "Error in PotentialExpandedOnClm, parameter 1 is inf: the level energies must be " ..
      "finite numbers\n", "C1", 3, {inf})
-- Values beyond those the table takes are ignored, finite or not.
assert(#PotentialExpandedOnClm("Oh", 2, {0.6, -0.4, nan}) == #Oh)
-- The two shells of the two-shell U share no mode, and the lists of a Coulomb shell name its
-- orbitals one mode each: U n_up n_dn on {0}, {0} came out as U n_0, charging a single electron U.
-- The four-shell forms may name one shell twice. (The one-shell forms and the crystal field take
-- repeats as given: builders/repeated_modes.lua.)
local twice = 'Error in NewOperator("%s",...): mode %d appears twice in the index lists (lists %d and %d)'
local twiceInOne = 'Error in NewOperator("%s",...): mode %d appears twice in the list of modes'
-- {form as named in the message, mode, lists (0, 0: the one list of the call), the call's arguments}
for _, c in ipairs({
  {"U", 0, 1, 2, "U", 2, {0}, {0}, {2.5}},
  {"U", 1, 2, 3, "Coulomb", 8, {0}, {1}, {1, 4, 6}, {3, 5, 7}, {1.0}, {0.9}},
  {"U", 2, 5, 6, "U", 8, {0}, {1}, {0}, {1}, {2, 4, 6}, {3, 5, 2}, {0}, {1}, {0.5}},
  {"U", 0, 0, 0, "U", 2, {0, 0}, -1, {1}},
  {"U", 1, 1, 2, "U", 4, {0, 1}, -1, {1, 2}, 1, {0.7}, {0.3}},
}) do
  local text = c[3] == 0 and string.format(twiceInOne, c[1], c[2]) or string.format(twice, c[1], c[2], c[3], c[4])
  fails(NewOperator, text, table.unpack(c, 5))
end
assert(sameOperator(NewOperator("U", 2, {0}, {1}, {2.5}), 2.5 * n(2, 0) * n(2, 1)))
assert(sameOperator(NewOperator("Lz", 3, {0, 1, 2}, {0, 1, 2}), 2 * (n(3, 2) - n(3, 0))))
assert(sameOperator(NewOperator("CF", 10, d_up, d_dn, d_up, d_dn, {{0, 0, 1.0}}), N))
-- The crystal field takes repeated modes as given, the terms of both positions on that one mode:
-- {0, 0, 1} counts every listed position once, a list given as both lists is twice the field of the
-- one-list (spinless) form, and a mode in two lists of one shell gets both terms.
local function count(NF, modes)
  local O = 0 * n(NF, 0)
  for _, k in ipairs(modes) do O = O + n(NF, k) end
  return O
end
local spinless = NewOperator("CF", 5, {0, 1, 2, 3, 4}, Oh)
assert(sameOperator(NewOperator("CF", 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, Oh), 2 * spinless))
assert(sameOperator(NewOperator("CF", 5, {0, 1, 2, 3, 3}, {{0, 0, 1}}), count(5, {0, 1, 2, 3, 3})))
assert(sameOperator(NewOperator("CF", 10, d_up, {1, 3, 5, 7, 8}, {{0, 0, 1}}), count(10, {0, 2, 4, 6, 8, 1, 3, 5, 7, 8})))
assert(sameOperator(NewOperator("U", 2, {0}, {1}, {0}, {1}, {0}, {1}, {0}, {1}, {2.5}), 2.5 * n(2, 0) * n(2, 1)))
print("operator form checks passed")
