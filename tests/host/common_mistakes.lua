-- The slips of a script written from the manual for the first time: each ends in an error that names
-- the function and says what was wrong, never in a crash or a result computed from something else
-- than what was meant. The manual's "Common mistakes" quotes these messages.
local T = require "testing"
Verbosity(0)

local NF = 4
local H = NewOperator("Number", NF, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0.5, 1.1, 1.8})
        + NewOperator(NF, 0, {{0, -1, 0.3}, {1, -0, 0.3}})
local psi = NewWavefunction(NF, 0, {{"1100", 1}})
local T1 = NewOperator("An", NF, 0)
local Cr = NewOperator("Cr", NF, 2)
local H6 = NewOperator("Number", 6, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1})
local psi6 = NewWavefunction(6, 0, {{"110000", 1}})
local R = {NF, 0, {"1111", 2, 2}}
local B = NewOperator(2, 1, {{0, -0, 1.0}, {1, -1, 2.0}})
local function restricted(groups) return {{"Restrictions", groups}} end
local nothing -- a variable that is never set (as a misspelt name is)

local selfEnergyText = "Error reading self energy, wrong format. Self energy should be either of Spectra_Type, of "
  .. "ResponsFunction_Type or a table containing an operator or table of operators and one of the previous two\n"
local tooFewText = "Error in option 1, Options should be a list of TWO elements of the form {\"name\",value}\n"

local function notHermitian(count, value, where)
  return string.format("(%d terms of ConjugateTranspose(H) - H exceed 1.49e-06 in size; the largest, %s, %s: a term "
    .. "written without its Hermitian conjugate, or the pair with factors that are not complex conjugates of each "
    .. "other? (H + ConjugateTranspose(H)) / 2 is the Hermitian part)\n", count, value, where)
end

local termListLine = "(a list of terms comes after the mode counts, NewOperator(NF, NB, {{i, -j, value}, ...}): NF "
  .. "fermion and NB boson modes, NB 0 without bosons)\n"
local determinantsLine = "(the determinants come after the mode counts, NewWavefunction(NF, NB, {{\"1100\", "
  .. "prefactor}, ...}): NF fermion and NB boson modes, NB 0 without bosons)\n"

local potentialLine = "(the potential is a list of terms {k, q, A_kq}, and entry 1 is a number: the parameters of a "
  .. "point group become terms through PotentialExpandedOnClm, as PotentialExpandedOnClm(\"Oh\", 2, {0.6, -0.4}); a "
  .. "list of modes here is one with the potential left out)\n"

local formatText = "Restrictions should be given in the format {NFermion,NBoson,{\"determinant1\",minocc,maxocc},"
  .. "{\"determinant2\",minocc,maxocc},...}"

local eigensystemNumber = "bad argument #2 to 'Eigensystem' (Wavefunction_Type expected, got number)\n(argument 2 is "
  .. "a restriction or start functions, and the number of states comes after a restriction: Eigensystem(H, {NF, NB, "
  .. "{\"mask\", min, max}, ...}, n [, options]), or Eigensystem(H, psi [, options]) from a start function)\n"

-- {call, the whole message without its position}
local exact = {
  -- Mode counts that differ.
  {function() return H6 * psi end,
   "Error: operator CrAn and wave function Wave Function with different number of Fermions (6 and 4)\n"},
  {function() return psi * psi6 end,
   "Error: inner product of wave functions with different numbers of modes (4 fermions 0 bosons and 6 fermions 0 "
   .. "bosons)\n"},
  {function() return H + H6 end, "Adding two operators with different number of Fermions (4 and 6)\n"},
  {function() return H * H6 end, "Multiplying two operators with different number of Fermions (4 and 6)\n"},
  {function() return Eigensystem(H6, R, 1) end,
   "Error Eigensystem: the restrictions are given for 4 fermion and 0 boson modes, but the operator acts on 6 "
   .. "fermion and 0 boson modes\n"},
  {function() return CreateSpectra(H6, T1, psi) end,
   "Wave-functions have different number of Fermions (4) than the Hamilton operator used for the propagator (6)"},
  {function() return CreateSpectra(H, T1, psi6) end,
   "Wave-functions have different number of Fermions (6) than transition operators (4)"},
  -- Restriction masks and count ranges.
  {function() return Eigensystem(H, {NF, 0, {"111", 2, 2}}, 1) end,
   "Error in Eigensystem: the determinant \"111\" of restriction 1 does not have the length NFermion(4)+2*NBoson(0) "
   .. "(blanks not counted)"},
  {function() return CreateSpectra(H, T1, psi, restricted({NF, 0, {"11x1", 1, 2}})) end,
   "Error in CreateSpectra: the determinant \"11x1\" of restriction 1 has the character 'x' at position 3 where "
   .. "\"0\" or \"1\" is expected"},
  -- (a group no determinant meets is valid, and only named where the space it leaves is empty)
  {function() return Eigensystem(H, {NF, 0, {"1111", 3, 2}}, 1) end,
   "Error Eigensystem: 1 eigenstate asked for, but no determinant satisfies the restrictions\n(restriction 1 "
   .. "(\"1111\") allows from 3 to 2 particles, an empty range: no determinant meets it (the least occupation comes "
   .. "before the largest, {\"mask\", min, max}))\n"},
  {function() local O = Copy(H); O.Restrictions = {NF, 0, {"011", 1, 1}} end,
   "Error in Operator.Restrictions: the determinant \"011\" of restriction 1 does not have the length "
   .. "NFermion(4)+2*NBoson(0) (blanks not counted)"},
  {function() return Eigensystem(H, {NF, 0, {"1111", 1.5, 2}}, 1) end,
   "Error in Eigensystem: the least occupation of restriction 1 should be an integer from 0 to 4294967295, got 1.5"},
  {function() return Eigensystem(H, {NF, 0, "1111", 2, 2}, 1) end,
   "Error in Eigensystem: entry 3 of the restrictions is a string where a group {\"mask\", min, max} is expected; "
   .. "Restrictions should be given in the format {NFermion,NBoson,{\"determinant1\",minocc,maxocc},"
   .. "{\"determinant2\",minocc,maxocc},...}"},
  -- A restriction without its boson count, or a group without one of its counts.
  {function() return Eigensystem(H, {NF, {"1111", 2, 2}}, 1) end, formatText .. "\n(entry 2 is a group: the boson "
   .. "count NB comes before the groups, 0 without bosons, {NF, 0, {\"mask\", min, max}})"},
  {function() return CreateSpectra(H, T1, psi, {{"Restrictions", {{"1111", 1, 1}}}}) end,
   formatText .. "\n(entry 1 is no number: a restriction begins with its mode counts, {NF, NB, {\"mask\", min, max}, "
   .. "...})"},
  {function() return Eigensystem(H, {NF, 0}, 1) end,
   formatText .. "\n(the restriction holds no group {\"mask\", min, max} after its mode counts)"},
  {function() return Eigensystem(H, {NF, 0, {"1100", 1, 1}, {"0011", 1}}, 1) end, formatText .. "\n(group 2, entry 4 "
   .. "of the restrictions, has 2 entries: a group is {\"mask\", min, max}, the least and the largest occupation both "
   .. "given)"},
  -- An operator that is not Hermitian: the line after the refusal names the largest term of the
  -- difference (for a term written one way only, the conjugate that is missing).
  {function() return Eigensystem(H + NewOperator(NF, 0, {{2, -3, 0.4}}), R, 1) end,
   "Eigensystem called with an operator that is not Hermitian\n" .. notHermitian(2, "0.4", "on {3, -2}")},
  {function() return CreateSpectra(H + NewOperator(NF, 0, {{2, -3, I}, {3, -2, I}}), T1, psi) end,
   "CreateSpectra called with an operator that is not Hermitian\n" .. notHermitian(2, "(0 - 2 I)", "on {3, -2}")},
  {function() return Eigensystem(H + NewOperator(NF, 0, {{0, 1, -2, -3, 0.7}}), R, 1) end,
   "Eigensystem called with an operator that is not Hermitian\n" .. notHermitian(2, "0.7", "on {3, 2, -1, -0}")},
  {function() return Eigensystem(H + NewOperator(NF, 0, {{0.5 * I}}), R, 1) end,
   "Eigensystem called with an operator that is not Hermitian\n(1 term of ConjugateTranspose(H) - H exceeds 1.49e-06 "
   .. "in size; the largest, (0 - 1 I), is the constant term: a term written without its Hermitian conjugate, or the "
   .. "pair with factors that are not complex conjugates of each other? (H + ConjugateTranspose(H)) / 2 is the "
   .. "Hermitian part)\n"},
  -- The mode counts left out in front of a list of terms or determinants, or one of them only.
  {function() return NewOperator(NF, {{0, -1, 1}}) end,
   "ERROR: LuaNewOperator called with 2 arguments, expectd 3 or 4\n" .. termListLine},
  {function() return NewOperator({{0, -1, 1}}) end,
   "ERROR: first argument in LuaNewOperator should be a string (use \"Oppname\" as first argument)\n" .. termListLine},
  {function() return NewWavefunction(NF, {{"1100", 1}}) end,
   "bad argument #2 to 'NewWavefunction' (number expected, got table)\n" .. determinantsLine},
  {function() return NewWavefunction({{"1100", 1}}) end,
   "bad argument #1 to 'NewWavefunction' (number expected, got table)\n" .. determinantsLine},
  -- A list of values where one goes: said after the type error.
  {function() return Tobrek.BraketList(Eigensystem(H, R, 2), {H}, H) end,
   "bad argument #1 to 'BraketList' (Wavefunction_Type expected, got table)\n(a list of 2 Wavefunction_Type values "
   .. "where one is expected: take one of them, list[1], or loop over them with ipairs; Eigensystem(H, R, n) returns "
   .. "such a list for n > 1)"},
  {function() return Eigensystem({H}, R, 1) end,
   "bad argument #1 to 'Eigensystem' (Operator_Type expected, got table)\n(a list of 1 Operator_Type value where one "
   .. "is expected: take one of them, list[1])"},
  {function() return CreateSpectra(H, T1, {{psi, psi}}) end,
   "bad argument #-1 to 'CreateSpectra' (Wavefunction_Type expected, got table)\n(a list of 2 Wavefunction_Type "
   .. "values where one is expected: take one of them, list[1], or loop over them with ipairs; Eigensystem(H, R, n) "
   .. "returns such a list for n > 1)"},
  {function() return Eigensystem({}, R, 1) end, "bad argument #1 to 'Eigensystem' (Operator_Type expected, got table)"},
  -- io.put makes its folder, but not the folders above it: the reason follows.
  {function() SavedX = 1; return io.put("korvan-no-such-parent/sub", "SavedX") end,
   "io.put failed\n(the folder korvan-no-such-parent/sub cannot be made (No such file or directory); io.put makes the "
   .. "folder itself, not the folders it lies in)"},
  -- Mode numbers.
  {function() return NewOperator("Cr", NF, 1.5) end,
   "Error in NewOperator: argument #3 should be an integer from 0 to 3, got 1.5"},
  {function() return NewOperator("An", NF, NF) end,
   "Error in LuaOperatorNewAnnihilate, index of the fermion cannot be larger than NFermion-1\n(mode 4 given: the 4 "
   .. "modes are numbered from 0 to 3; 4 is one past the last, a mode counted from 1?)\n"},
  {function() return NewOperator(NF, 0, {{NF, -0, 1}}) end,
   "ERROR: Opperator 1 at position 1 adding particle with index 4 but there are only 4 (4 Fermions + 0 Bosons in the "
   .. "basis)\n)\n(mode 4 given: the 4 modes are numbered from 0 to 3; 4 is one past the last, a mode counted from 1?)\n"},
  {function() return NewOperator(2, 1, {{0, -3, 1}}) end,
   "ERROR: Opperator 1 at position 2 adding particle with index -3 but there are only 3 (2 Fermions + 1 Bosons in the "
   .. "basis)\n)\n(mode 3 given: the 3 modes, 2 fermion and then 1 boson, are numbered from 0 to 2; 3 is one past the "
   .. "last, a mode counted from 1?)\n"},
  {function() return NewOperator("Number", NF, 2^40, 2^40) end,
   "Error in LuaOperatorNewNumber, Crindex (1099511627776) and Anindex (1099511627776) cannot be larger than or "
   .. "equal to NFermion (4)\n(mode 1099511627776 given: the 4 modes are numbered from 0 to 3)\n"},
  {function() return NewOperator("Number", NF, {0, 2^33}, {0, 1}, {1, 1}) end,
   "Error in LuaOperatorNewNumber, CrIndex[1] (8589934592) or AnIndex[1] (1) is larger than or equal to NFermion "
   .. "(4)\n(mode 8589934592 given: the 4 modes are numbered from 0 to 3)\n"},
  {function() return NewOperator("Number", NF, -0, NF) end,
   "Error in LuaOperatorNewNumber, Crindex (0) and Anindex (4) cannot be larger than or equal to NFermion (4)\n(mode 4 "
   .. "given: the 4 modes are numbered from 0 to 3; 4 is one past the last, a mode counted from 1?)\n"},
  {function() return NewOperator("Cr", NF, {-2^31 - 1}, {1}) end,
   "Error in LuaOperatorNewCreate, CrIndex[0] (-2147483649) is larger than or equal to NFermion\n(mode -2147483649 "
   .. "given: the 4 modes are numbered from 0 to 3)\n"},
  -- Arguments in another order, a missing one, or nil from a name never set.
  {function() return Eigensystem(psi, H) end, "bad argument #1 to 'Eigensystem' (Operator_Type expected, got userdata)"},
  {function() return CreateSpectra(H, psi, T1) end,
   "bad argument #2 to 'CreateSpectra' (Operator_Type expected, got userdata)"},
  {function() return CreateSpectra(H, T1, nothing) end,
   "bad argument #3 to 'CreateSpectra' (Wavefunction_Type expected, got nil)"},
  {function() return Eigensystem(H, {R}, 1) end,
   "bad argument #2 to 'Eigensystem' (Wavefunction_Type expected, got table)\nArgument 2 is read as a list of start "
   .. "functions: its entry 1 is a table that begins with a number, a restriction inside a further pair of braces? "
   .. "Write {NF, NB, {\"mask\", min, max}, ...}\n"},
  {function() return Eigensystem(H, {"1111", 2, 2}, 1) end,
   "bad argument #2 to 'Eigensystem' (Wavefunction_Type expected, got string)\nArgument 2 is read as a list of start "
   .. "functions: it begins with a string where a restriction begins with its mode counts, {NF, NB, {\"mask\", min, "
   .. "max}, ...}\n"},
  {function() return Eigensystem(H, {{"1111", 2, 2}}, 1) end,
   "bad argument #2 to 'Eigensystem' (Wavefunction_Type expected, got table)\nArgument 2 is read as a list of start "
   .. "functions: its entry 1 is a group {\"mask\", min, max} without the restriction's mode counts in front, {NF, NB, "
   .. "{\"mask\", min, max}, ...}\n"},
  -- The number of states before the restriction, or the restriction left out.
  {function() return Eigensystem(H, 2) end, eigensystemNumber},
  {function() return Eigensystem(H, 1, R) end, eigensystemNumber},
  {function() return Eigensystem(H, {psi, H}) end,
   "bad argument #2 to 'Eigensystem' (Wavefunction_Type expected, got userdata)"},
  {function() return Eigensystem(H, R, {{"NKrylovMax", 20}}) end,
   "bad argument #3 to 'Eigensystem' (number expected, got table)"},
  {function() return CreateSpectra(H, T1, psi, nothing) end,
   selfEnergyText .. "Argument 4 of CreateSpectra is nil: a variable that was never set (a misspelt name?); options "
   .. "are a list of pairs {{\"NE\", 1000}, ...}\n"},
  -- Option lists.
  {function() return CreateSpectra(H, T1, psi, {{"Gamma", nothing}}) end,
   selfEnergyText .. "Entry 1 of argument 4 of CreateSpectra, {\"Gamma\"}, is an option without its value: the value "
   .. "is nil (a variable that was never set, or a misspelt name?)\n"},
  {function() return CreateSpectra(H, T1, psi, {{"NE", 100}, {"Gamma", nothing}}) end,
   "bad argument #-1 to 'CreateSpectra' (Operator_Type expected, got string)\nEntry 2 of argument 4 of "
   .. "CreateSpectra, {\"Gamma\"}, is an option without its value: the value is nil (a variable that was never set, "
   .. "or a misspelt name?)\n"},
  {function() return Eigensystem(H, R, 1, {{"NKrylovMax", nothing}}) end,
   tooFewText .. "Option \"NKrylovMax\" has no value: it is nil (a variable that was never set, or a misspelt name?)\n"},
  {function() return CreateFluorescenceYield(H, Cr, ConjugateTranspose(Cr), psi, {{"NE", 10}, {"Gamma", nothing}}) end,
   "Error in option 2, Options should be a list of TWO elements of the form {\"name\",value}\nOption \"Gamma\" has "
   .. "no value: it is nil (a variable that was never set, or a misspelt name?)\n"},
  {function() return Eigensystem(H, R, 1, {"NKrylovMax", 20}) end,
   "Error in option 1, Options should be a LIST of two elements of the form {\"name\",value}\nThe options are one "
   .. "pair {\"NKrylovMax\", ...} not wrapped in the list of pairs: write {{\"NKrylovMax\", value}}\n"},
  {function() return CreateSpectra(H, T1, psi, {"NE", 100}) end,
   "bad argument #4 to 'CreateSpectra' (Operator_Type expected, got table)\nArgument 4 of CreateSpectra, {\"NE\", ...}, "
   .. "is one option not wrapped in the list of pairs: write {{\"NE\", value}}\n"},
  {function() return CreateSpectra(H, T1, psi, {{"NE", 100}}, {{"Gamma", 0.1}}) end,
   "bad argument #-1 to 'CreateSpectra' (Operator_Type expected, got string)\nArgument 4 of CreateSpectra is a list of "
   .. "options, and so is argument 5: all options go in one list of pairs, {{\"NE\", 1000}, {\"Gamma\", 0.1}, ...}\n"},
  {function() return CreateSpectra(H, T1, psi, {NE = 100}) end,
   "Error in CreateSpectra: the options list has the key NE; options are a list of pairs {{\"NE\", value}, ...}"},
  {function() return Eigensystem(H, R, 1, {{"NKrylovMax", 2.5}}) end,
   "Error in Eigensystem: option NKrylovMax should be an integer from 0 to 4294967295, got 2.5"},
  {function() return CreateSpectra(H, T1, psi, {{"ntri", -1}}) end,
   "Error in CreateSpectra: option ntri should be an integer from 0 to 4294967295, got -1"},
  {function() return CreateResonantSpectra(H, H, Cr, ConjugateTranspose(Cr), psi, {{"NE1", 1e10}}) end,
   "Error in CreateResonantSpectra: option NE1 should be an integer from 0 to 4294967295, got 10000000000"},
  {function() return Eigensystem(H, R, 0) end,
   "Error in Eigensystem: the number of eigenstates should be an integer from 1 to 1048576, got 0"},
  {function() return Eigensystem(H, R, 7) end,
   "Error Eigensystem: 7 eigenstates asked for, but the restrictions allow only 6 determinants\n"},
  -- Fields of another type: the key is named.
  {function() return H.Energy end,
   "Error operator variable not found\n(\"Energy\" is no field or method of an operator)"},
  {function() return psi.Energy end, "Error operation \".Energy()\" not defined on wavefunction\n"},
  -- Methods called with a colon (they take no self).
  {function() return psi:Normalize() end,
   "Error in .Norm(arg) unrecognized arguments in Norm()\n(The methods of a value are called with a dot, "
   .. "value.Normalize(...): called with a colon, value:Normalize(...), the value itself came as argument 1)\n"},
  {function() return H:Chop(1e-3) end,
   "Errorr, call to chop with 2 arguments, expected 0 or 1\n(The methods of a value are called with a dot, "
   .. "value.Chop(...): called with a colon, value:Chop(...), the value itself came as argument 1)\n"},
  {function() local S = CreateSpectra(H, T1, psi, {{"NE", 10}}); return S:Broaden(0.1, 0.1) end,
   "Error Spectra.Broaden called with 3 arguments, 2 arguments expected\n(The methods of a value are called with a "
   .. "dot, value.Broaden(...): called with a colon, value:Broaden(...), the value itself came as argument 1)\n"},
  -- Spectra of two grids combined: both grids are named (the text says "energy ranges" also where
  -- only NE differs).
  {function() return CreateSpectra(H, T1, psi, {{"Emin", -2}, {"Emax", 2}, {"NE", 10}})
                     + CreateSpectra(H, T1, psi, {{"Emin", -2}, {"Emax", 2}, {"NE", 20}}) end,
   "Error: Adding two spectra with different energy ranges, spectra 0\n(the left one has NE 10 from -2 to 2, the right "
   .. "one NE 20 from -2 to 2: spectra combined point by point need one grid, the same Emin, Emax and NE given to the "
   .. "calls that make them; left to their default, Emin and Emax follow each call's poles)\n"},
  {function() return CreateSpectra(H, T1, psi, {{"Emin", -2}, {"Emax", 2.5}, {"NE", 10}})
                     * CreateSpectra(H, T1, psi, {{"Emin", -3}, {"Emax", 2}, {"NE", 10}}) end,
   "Still to do: multiply two spectra with different energy ranges, spectra 0\n(the left one has NE 10 from -2 to 2.5, "
   .. "the right one NE 10 from -3 to 2: spectra combined point by point need one grid, the same Emin, Emax and NE "
   .. "given to the calls that make them; left to their default, Emin and Emax follow each call's poles)\n"},
  -- Ends that differ past the tenth digit (windows from the poles of two calls) are shown with the
  -- digits that tell them apart.
  {function() return CreateSpectra(H, T1, psi, {{"Emin", -2}, {"Emax", 2}, {"NE", 10}})
                     - CreateSpectra(H, T1, psi, {{"Emin", -2 - 1e-12}, {"Emax", 2}, {"NE", 10}}) end,
   "Error: Subtracting two spectra with different energy ranges, spectra 0\n(the left one has NE 10 from -2 to 2, the "
   .. "right one NE 10 from -2.000000000001 to 2: spectra combined point by point need one grid, the same Emin, Emax "
   .. "and NE given to the calls that make them; left to their default, Emin and Emax follow each call's poles)\n"},
  {function() return CreateSpectra(H, T1, psi, {{"Emin", -2}, {"Emax", 2}, {"NE", 10}})
                     / CreateSpectra(H, T1, psi, {{"Emin", -2}, {"Emax", 2 + 4 * 2^-52}, {"NE", 10}}) end,
   "Still to do: divide two spectra with different energy ranges, spectra 0\n(the left one has NE 10 from -2 to 2, "
   .. "the right one NE 10 from -2 to 2.000000000000001: spectra combined point by point need one grid, the same "
   .. "Emin, Emax and NE given to the calls that make them; left to their default, Emin and Emax follow each call's "
   .. "poles)\n"},
  -- The list of response functions CreateSpectra returns given whole, and a spectrum value indexed
  -- as a list.
  {function() local _, G = CreateSpectra(H, T1, psi, {{"NE", 10}}); return ResponseFunction.ToSpectra(G) end,
   "Error Reading Green's function without valid type declaration.\n(this is a list of response functions (it holds "
   .. "1), as the second result of CreateSpectra is, G; take one of them, G[1])\n"},
  {function() local _, G = CreateSpectra(H, {T1, Cr}, psi, {{"NE", 10}})
     return ResponseFunction.ChangeType(G, "ListOfPoles") end,
   "Error Reading Green's function without valid type declaration.\n(this is a list of response functions (it holds "
   .. "2), as the second result of CreateSpectra is, G; take one of them, G[1])\n"},
  {function() return ResponseFunction.ToSpectra({{{0, 1}, {1}}}) end,
   "Error Reading Green's function without valid type declaration."},
  {function() local S = CreateSpectra(H, {T1, Cr}, psi, {{"NE", 10}}); return S[2] end,
   "Error operation \".2()\" not defined on spectra\n(a spectrum value is no list of its spectra (it holds 2): "
   .. "S.Element(k) is spectrum k as a value of its own, Spectra.ToTable(S)[k] its points {energy, value}, and "
   .. "S.Integral[k], S.Emin[k], ... its fields)\n"},
  -- Energy grids and widths.
  {function() local S = CreateSpectra(H, T1, psi, {{"NE", 10}}); return S.Broaden(0.1) end,
   "Error Spectra.Broaden called with 1 arguments, 2 arguments expected\n(two full widths follow the spectrum, the "
   .. "Gaussian and then the Lorentzian, S.Broaden(gauss, lorentz); 0 leaves one out)\n"},
  {function() local S = CreateSpectra(H, T1, psi, {{"NE", 10}}); return Spectra.Broaden(S, 0.1) end,
   "Error Spectra.Broaden called with 2 arguments, 3 arguments expected\n(two full widths follow the spectrum, the "
   .. "Gaussian and then the Lorentzian, Spectra.Broaden(S, gauss, lorentz); 0 leaves one out)\n"},
  {function() return CreateSpectra(H, T1, psi, {{"Emin", 2}, {"Emax", 1}}) end,
   "Error CreateSpectra called with Emin = 2 and Emax = 1, Emin should be below Emax\n"},
  {function() return CreateSpectra(H, T1, psi, {{"NE", 0}}) end,
   "Error CreateSpectra called with NE = 0, the number of energy steps should be an integer from 1 to 2147483647\n"},
  {function() return CreateSpectra(H, T1, psi, {{"Gamma", -0.1}}) end,
   "Error CreateSpectra called with Gamma = -0.1, Gamma should be a finite number not below 0 (0: chosen from the "
   .. "grid)\n"},
  {function() return ResponseFunction.ToSpectra(ResponseFunction.New({{0, 0.5}, {1}, type = "Tri", mu = 0}),
                                                {{"Emin", 3}, {"Emax", -3}}) end,
   "Error in ToSpectra: Emax (-3) should lie above Emin (3)\n"},
  -- Names in another case or a letter off: the specified first line, then the name most likely meant.
  {function() return NewOperator("cr", NF, 0) end,
   "ERROR: first argument in NewOperator (cr) is not recognized as a known operatortype\n See Help(\"NewOperator\") for "
   .. "more information\n(the names of the forms are compared exactly: did you mean \"Cr\"?)\n"},
  {function() return NewOperator("Numbr", NF, 0, 0) end,
   "ERROR: first argument in NewOperator (Numbr) is not recognized as a known operatortype\n See Help(\"NewOperator\") "
   .. "for more information\n(the names of the forms are compared exactly: did you mean \"Number\"?)\n"},
  {function() return NewOperator("Dipole", NF, 0) end,
   "ERROR: first argument in NewOperator (Dipole) is not recognized as a known operatortype\n See Help(\"NewOperator\") "
   .. "for more information\n(the forms and their arguments are listed under NewOperator in the manual, "
   .. "docs/reference/operators.md; the program has no Help function)\n"},
  {function() return H.print() end,
   "Error operator variable not found\n(\"print\" is no field or method of an operator; did you mean .Print?)"},
  {function() return psi.normalize() end,
   "Error operation \".normalize()\" not defined on wavefunction\n(did you mean .Normalize?)\n"},
  {function() local S = CreateSpectra(H, T1, psi, {{"NE", 10}}); return S.integral[1] end,
   "Error operation \".integral()\" not defined on spectra\n(did you mean .Integral?)\n"},
  {function() local S = CreateSpectra(H, T1, psi, {{"NE", 10}}); return S.Emim end,
   "Error operation \".Emim()\" not defined on spectra\n(did you mean .Emin?)\n"},
  -- A wave function taken for the list Eigensystem returns for several states.
  {function() local psis = Eigensystem(H, R, 3); return psis * (H * psis) end,
   "attempt to perform arithmetic on local 'psis' (a table value)"},
  {function() return Eigensystem(H, R, 1)[1] end,
   "Error operation \".1()\" not defined on wavefunction\n(a wave function is no list: Eigensystem(H, R, 1) returns "
   .. "the state itself, and a list of states, psi[1], psi[2], ..., only when more than one is asked for)\n"},
  -- A number of states given with a start function, and a restriction given where the states go.
  {function() return Eigensystem(H, NewWavefunction(NF, 0, {{"1100", 1}}), 1) end,
   "bad argument #3 to 'Eigensystem' (table expected, got number)\nWith start functions Eigensystem(H, psi [, options]) "
   .. "finds as many states as it is given functions and puts them in their place; a number of states goes with a "
   .. "restriction, Eigensystem(H, R, n)\n"},
  {function() return CreateSpectra(H, T1, R) end,
   "bad argument #-1 to 'CreateSpectra' (Wavefunction_Type expected, got number)\nArgument 3 begins with a number, as a "
   .. "restriction {NF, NB, {\"mask\", min, max}, ...} does: CreateSpectra starts from wave functions; find them first, "
   .. "psi = Eigensystem(H, R, 1)\n"},
  {function() return CreateFluorescenceYield(H, Cr, ConjugateTranspose(Cr), R) end,
   "bad argument #-1 to 'CreateFluorescenceYield' (Wavefunction_Type expected, got number)\nArgument 4 begins with a "
   .. "number, as a restriction {NF, NB, {\"mask\", min, max}, ...} does: CreateFluorescenceYield starts from wave "
   .. "functions; find them first, psi = Eigensystem(H, R, 1)\n"},
  {function() return CreateSpectra(H, T1, psi, restricted({"1111", 1, 1})) end,
   "Error in CreateSpectra: entry 3 of the restrictions is a number where a group {\"mask\", min, max} is expected; "
   .. "Restrictions should be given in the format {NFermion,NBoson,{\"determinant1\",minocc,maxocc},"
   .. "{\"determinant2\",minocc,maxocc},...}\n(entry 1 is a text: a restriction begins with its mode counts, {NF, NB, "
   .. "{\"mask\", min, max}, ...})"},
  {function() return NewWavefunction(NF, 0, {{"1100", 1}}, {{"1010", 1}}) end,
   "Error in option 1, Unrecognized option \"1010\"\n Possible values for options are:\nName [char*]\nNBitsKey "
   .. "[uint32_t]\n(argument 4 holds determinants: all of them go in one list, argument 3, {{\"1100\", 1}, {\"0011\", 1}, "
   .. "...})\n"},
  {function() return NewOperator("CF", 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {2, 0, 1}) end,
   "bad argument #5 to 'NewOperator' (table expected, got number)\n(the terms are a list of {k, q, A_kq}: one term goes "
   .. "in two pairs of braces, {{2, ...}})\n"},
  -- The parameters of a point group where its terms go, or the potential left out (the spin-down
  -- modes then stand where it goes).
  {function() return NewOperator("CF", 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {2, 0}) end,
   "bad argument #5 to 'NewOperator' (table expected, got number)\n" .. potentialLine},
  {function() return NewOperator("CF", 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {0.6, -0.4}) end,
   "bad argument #5 to 'NewOperator' (table expected, got number)\n" .. potentialLine},
  {function() return NewOperator("CF", 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}) end,
   "bad argument #4 to 'NewOperator' (table expected, got number)\n" .. potentialLine},
  -- The one-term and the list forms of the ladder operators mixed.
  {function() return NewOperator("Number", NF, 0, 0, 1) end,
   "bad argument #3 to 'NewOperator' (table expected, got number)\n(NewOperator(\"Number\", NF, i, j) makes one term; "
   .. "with lists of modes the factors come as well, NewOperator(\"Number\", NF, {i, ...}, {j, ...}, {factor, ...}))\n"},
  {function() return NewOperator("Number", NF, {0, 1}, {0, 1}) end,
   "bad argument #3 to 'NewOperator' (number expected, got table)\n(NewOperator(\"Number\", NF, i, j) makes one term; "
   .. "with lists of modes the factors come as well, NewOperator(\"Number\", NF, {i, ...}, {j, ...}, {factor, ...}))\n"},
  {function() return NewOperator("An", NF, {0, 1}) end,
   "bad argument #3 to 'NewOperator' (number expected, got table)\n(NewOperator(\"An\", NF, i) makes one term; with "
   .. "lists of modes the factors come as well, NewOperator(\"An\", NF, {i, ...}, {factor, ...}))\n"},
  -- A value where io.put and io.get take the name of a variable.
  {function() return io.put(".", H) end,
   "bad argument #2 to 'put' (string expected, got userdata)\n(io.put takes the name of a global variable as a text: "
   .. "io.put(directory, \"H\") for the variable H)\n"},
  {function() return io.get(".", {}) end,
   "bad argument #2 to 'get' (string expected, got table)\n(io.get takes the name of a global variable as a text: "
   .. "io.get(directory, \"H\") for the variable H)\n"},
  {function() return io.get(".") end, "bad argument #2 to 'get' (string expected, got no value)"},
  -- A determinant too short, among several: the line after the message names it and its term.
  {function() return NewWavefunction(NF, 0, {{"1100", 1}, {"0110", 1}, {"101", 1}}) end,
   "Error in LuaWavefunctionNew, length of string(3) different from NFermion(4)+2*NBoson(0)\n(the determinant \"101\" "
   .. "of term 3 is too short: one \"0\" or \"1\" per mode, mode 0 first, 4 in all)\n"},
  -- Determinants and masks written as numbers lose their leading zeros.
  {function() return NewWavefunction(NF, 0, {{0110, 1}}) end,
   "Error in LuaWavefunctionNew, length of string(3) different from NFermion(4)+2*NBoson(0)\n(the determinant was "
   .. "written as a number, which loses its leading zeros: write it as a text in quotes, {\"0110\", 1})\n"},
  {function() return NewWavefunction(6, 0, {{100001, 1}, {100000000001, 1}}) end,
   "Error in NewWavefunction: the determinant \"100000000001\" of term 2 has 12 occupations, NFermion(6)+2*NBoson(0) "
   .. "expected (blanks not counted)\n(the determinant was written as a number, which loses its leading zeros: write it "
   .. "as a text in quotes, {\"0110\", 1})\n"},
  {function() return Eigensystem(H, {NF, 0, {0111, 1, 1}}, 1) end,
   "Error in Eigensystem: the determinant \"111\" of restriction 1 does not have the length NFermion(4)+2*NBoson(0) "
   .. "(blanks not counted)\n(the mask was written as a number, which loses its leading zeros: write it as a text in "
   .. "quotes, {\"0111\", min, max})"},
  {function() return Eigensystem(H, {20, 0, {11111111110000000000, 5, 5}}, 1) end,
   "Error in Eigensystem: the determinant \"1.111111111e+19\" of restriction 1 does not have the length "
   .. "NFermion(20)+2*NBoson(0) (blanks not counted)\n(the mask was written as a number, which loses its leading zeros: "
   .. "write it as a text in quotes, {\"0111\", min, max})"},
  -- Slater integrals for another shell: the line after the count says which the lists' shell takes.
  {function() return NewOperator("U", 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {7.3, 9.8}) end,
   "Error in LuaOperatorNewCoulomb, Lenght of F (2) is not equal to l+1\n(the shell of 5 orbitals has l = 2, so F "
   .. "holds the 3 integrals F0, F2, F4, in that order)\n"},
  {function() return NewOperator("U", 6, {0, 2, 4}, {1, 3, 5}, {1, 2, 3}) end,
   "Error in LuaOperatorNewCoulomb, Lenght of F (3) is not equal to l+1\n(the shell of 3 orbitals has l = 1, so F "
   .. "holds the 2 integrals F0, F2, in that order)\n"},
  {function() return NewOperator("U", 2, {0}, {1}, {1, 2}) end,
   "Error in LuaOperatorNewCoulomb, Lenght of F (2) is not equal to l+1\n(the shell of 1 orbital has l = 0, so F "
   .. "holds the one integral F0)\n"},
  {function() return NewOperator("U", 8, {0}, {1}, {2, 4, 6}, {3, 5, 7}, {1}, {1, 2}) end,
   "Error in LuaOperatorNewCoulomb, Lenght of G (2) is not equal to (Min(lA,lB)+1)\n(shells of 1 and 3 orbitals have "
   .. "l = 0 and 1, so F holds the one integral F0 and G the one integral G1)\n"},
  {function() return NewOperator("U", 16, {0, 2, 4}, {1, 3, 5}, {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}, {0, 1, 2},
                                 {1, 2}) end,
   "Error in LuaOperatorNewCoulomb, Lenght of F (3) is not equal to (Min(lA,lB)+1)\n(shells of 3 and 5 orbitals have "
   .. "l = 1 and 2, so F holds the 2 integrals F0, F2 and G the 2 integrals G1, G3, in that order)\n"},
  {function() return NewOperator("U", 16, {0, 2, 4}, {1, 3, 5}, {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}, {0, 1},
                                 {1}) end,
   "Error in LuaOperatorNewCoulomb, Lenght of G (1) is not equal to (Min(lA,lB)+1)\n(shells of 3 and 5 orbitals have "
   .. "l = 1 and 2, so F holds the 2 integrals F0, F2 and G the 2 integrals G1, G3, in that order)\n"},
  -- More states than the restriction allows is said as such, not as the memory so many would take.
  {function() return Eigensystem(NewOperator("Number", 20, 0, 0), {20, 0, {string.rep("1", 20), 10, 10}}, 10^6) end,
   "Error Eigensystem: 1000000 eigenstates asked for, but the restrictions allow only 184756 determinants\n"},
  -- A file name where the options of a print go.
  {function() local S = CreateSpectra(H, T1, psi, {{"NE", 10}}); return S.Print("S.dat") end,
   "bad argument #1 to 'Print' (table expected, got string)\nThe options are a list of pairs: a file is named by "
   .. "{{\"file\", \"S.dat\"}}\n"},
  {function() return psi.Print("psi.dat") end,
   "bad argument #1 to 'Print' (table expected, got string)\nThe options are a list of pairs: a file is named by "
   .. "{{\"file\", \"psi.dat\"}}\n"},
}
for k, case in ipairs(exact) do
  local ok, message = pcall(case[1])
  T.check(not ok, "case %d: no error, expected: %s", k, case[2])
  T.check(T.strip(message) == case[2], "case %d: error '%s' is not '%s'", k, tostring(message), case[2])
end

-- The grid options of CreateSpectra given to a function of two grids: the numbered names are
-- offered (NE is too short to be matched by its spelling); a name with no numbered pair gets none.
for _, case in ipairs({{"NE", '(did you mean "NE1" or "NE2"?)'}, {"ne", '(did you mean "NE1" or "NE2"?)'},
                       {"Emin", '(did you mean "Emin1" or "Emin2"?)'}, {"E", nil}}) do
  local ok, message = pcall(CreateResonantSpectra, H, H, Cr, ConjugateTranspose(Cr), psi, {{case[1], 10}})
  T.check(not ok and message:find("Unrecognized option", 1, true) and message:match("(%([^\n]*)\n$") == case[2],
          "option %s of CreateResonantSpectra: %q", case[1], tostring(message))
end

-- The number of states given as a text is read as its number, as the interpreter's own functions do.
local fromText = Eigensystem(H, R, "1")
T.near(fromText * (H * fromText), 0.5, 1e-10, "the count as a text: the ground state of 1100 (mode 1 at 0.5)")

-- With start functions the states replace them in place and nothing is returned.
local start = NewWavefunction(NF, 0, {{"1100", 1}, {"0110", 0.5}})
T.check(select("#", Eigensystem(H, start)) == 0, "Eigensystem(H, psi) returns nothing")
T.near(start * (H * start), Eigensystem(H, R, 1) * (H * Eigensystem(H, R, 1)), 1e-10, "the start holds the ground state")

-- Files: a folder that does not exist, and a file of another kind read as a wave function.
local folder = os.tmpname()
os.remove(folder)
local S = CreateSpectra(H, T1, psi, {{"NE", 10}})
T.fails(function() return S.Print({{"file", folder .. "/S.dat"}}) end,
        "Error in .Print(arg) of Spectra_Type: could not write the file " .. folder
        .. "/S.dat (No such file or directory)\n")
local spectrumFile = os.tmpname()
S.Print({{"file", spectrumFile}})
local matrices = os.tmpname()
Tobrek.WriteData("CompactMatrixType_Table", matrices, {Matrix.Identity(2)})
local listing = os.tmpname()
psi.Print({{"file", listing}})
for _, other in ipairs({{spectrumFile, "malformed header line"}, {matrices, "name line longer than 255 characters or not ended"},
                        {listing, "malformed header line"}}) do
  T.fails(Zu.ReadWavefunction, "Error in FileReadWaveFunction(arg): no wave function could be read from " .. other[1]
          .. ": " .. other[2] .. " in file " .. other[1] .. "; it does not begin as a wave function that psi.Print "
          .. "writes with the option Plain (or Binary, read with Binary) does: a file of another kind?\n", other[1])
end
-- A wave function itself still reads back, and one read in the other form is refused by its records.
local plain = os.tmpname()
psi.Print({{"file", plain}, {"Plain", true}})
T.near(Zu.ReadWavefunction(plain) * psi, 1, 1e-15, "the plain form read back")
T.failsWith(Zu.ReadWavefunction, "bytes after the last record that begin no further wave function (a text file?)",
            plain, {{"Binary", true}})
for _, path in ipairs({spectrumFile, matrices, listing, plain}) do os.remove(path) end

-- Messages that list what the function takes: the function's own words and the name given.
local keyWords = {
  {function() return CreateSpectra(H, T1, psi, {{"Gama", 0.1}}) end,
   {"Error in option 1, Unrecognized option \"Gama\"", "Possible values for options are:", "Gamma [double]",
    "\n(did you mean \"Gamma\"?)\n"}},
  {function() return Eigensystem(H, R, 1, {{"NKrylovMx", 3}}) end,
   {"Unrecognized option \"NKrylovMx\"", "NKrylovMax [uint32_t]"}},
  {function() return ResponseFunction.ToSpectra(ResponseFunction.New({{0, 0.5}, {1}, type = "Tri", mu = 0}),
                                                {{"Gamma", 0.1}}) end,
   {"Unrecognized option \"Gamma\"", "GammaL [double]"}},
}
for k, case in ipairs(keyWords) do
  local ok, message = pcall(case[1])
  T.check(not ok, "key-word case %d: no error", k)
  for _, words in ipairs(case[2]) do
    T.check(string.find(message, words, 1, true) ~= nil, "key-word case %d: '%s' lacks '%s'", k, message, words)
  end
end

-- A count range the mask can meet still works, also one whose largest count lies beyond the mask
-- (it limits nothing) and a least count of 0 in a mask of no modes; the same calls as above, but for
-- the ranges, give the spectra they gave before.
local loose = Eigensystem(H, {NF, 0, {"1111", 2, 9}}, 1)
T.near(loose * loose, 1, 1e-12, "norm within a loose range")
T.near(loose * (H * loose), Eigensystem(H, R, 1) * (H * Eigensystem(H, R, 1)), 1e-12, "the same ground energy")
local S = CreateSpectra(H, T1, psi, restricted({NF, 0, {"1111", 0, 4}, {"0000", 0, 0}}))
local plain = CreateSpectra(H, T1, psi)
T.near(S.Integral[1], plain.Integral[1], 1e-12, "a group of no modes and count 0 restricts nothing")

-- A restriction group that no determinant meets (the counts swapped, or more particles than the
-- mask's modes hold) is taken as written, as a stored operator holding one must load: the spectrum
-- functions compute within it (zero) and say on standard error which group it is.
local byCase, printedAfter = T.standardErrorByCase([[
Verbosity(0)
local NF = 4
local H = NewOperator("Number", NF, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0.5, 1.1, 1.8})
        + NewOperator(NF, 0, {{0, -1, 0.3}, {1, -0, 0.3}})
local psi = NewWavefunction(NF, 0, {{"1100", 1}})
local T1, Cr = NewOperator("An", NF, 0), NewOperator("Cr", NF, 2)
local function case(name, f)
  io.stderr:write("case " .. name .. "\n")
  print(name, f().Integral[1])
end
case("spectra", function() return CreateSpectra(H, T1, psi, {{"NE", 10},
  {"Restrictions", {NF, 0, {"1111", 0, 4}, {"0110", 3, 3}}}}) end)
case("yield", function() return CreateFluorescenceYield(H, Cr, ConjugateTranspose(Cr), psi, {{"NE", 10},
  {"Restrictions", {NF, 0, {{0xF0}, 5, 5}}}}) end)
case("resonant", function() return CreateResonantSpectra(H, H, Cr, ConjugateTranspose(Cr), psi, {{"NE1", 4},
  {"NE2", 10}, {"Restrictions1", {NF, 0, {"1111", 3, 1}}}}) end)
case("met", function() return CreateSpectra(H, T1, psi, {{"NE", 10}, {"Restrictions", {NF, 0, {"1111", 0, 9}}}}) end)
-- The restrictions of the ground state given to CreateSpectra, where T adds a particle: each group
-- can be met, but T psi lies outside; and a T psi that is zero itself (a selection rule), unnamed.
case("leaving", function() return CreateSpectra(H, Cr, psi, {{"NE", 10}, {"Restrictions", {NF, 0, {"1111", 2, 2}}}}) end)
case("second", function() return CreateSpectra(H, {T1, Cr}, psi, {{"NE", 10},
  {"Restrictions", {NF, 0, {"1111", 1, 1}}}}) end)
case("selection", function() return CreateSpectra(H, NewOperator("Cr", NF, 0), psi, {{"NE", 10},
  {"Restrictions", {NF, 0, {"1111", 3, 3}}}}) end)
case("yieldLeaving", function() return CreateFluorescenceYield(H, Cr, ConjugateTranspose(Cr), psi, {{"NE", 10},
  {"Restrictions", {NF, 0, {"1111", 2, 2}}}}) end)
case("resonantLeaving", function() return CreateResonantSpectra(H, H, Cr, ConjugateTranspose(Cr), psi, {{"NE1", 4},
  {"NE2", 10}, {"Restrictions1", {NF, 0, {"1111", 2, 2}}}}) end)
case("resonantInside", function() return CreateResonantSpectra(H, H, Cr, ConjugateTranspose(Cr), psi, {{"NE1", 4},
  {"NE2", 10}, {"Restrictions1", {NF, 0, {"1111", 3, 3}}}}) end)
io.stderr:write("case kept\n")
local O = NewOperator(NF, 0, {{0, -0, 1}}, {{"Restrictions", {NF, 0, {"1111", 3, 2}}}})
O.Restrictions = {NF, 0, {"0110", 3, 3}}
print("kept", O.Restrictions[3][1], O.Restrictions[3][2], (O * psi).N)
]])
local function warned(name, text)
  T.check(byCase[name] ~= nil and byCase[name]:find(text, 1, true) ~= nil, "%s: warning %q lacks %q", name,
          tostring(byCase[name]), text)
end
warned("spectra", 'CreateSpectra, option Restrictions: restriction 2 ("0110") asks for at least 3 particles, but its '
       .. "mask holds at most 2: no determinant meets it; the spectra computed within it are zero\n")
warned("yield", 'CreateFluorescenceYield, option Restrictions: restriction 1 ("1111") asks for at least 5 particles, '
       .. "but its mask holds at most 4: no determinant meets it; the spectra computed within it are zero\n")
warned("resonant", 'CreateResonantSpectra, option Restrictions1: restriction 1 ("1111") allows from 3 to 1 particles, '
       .. 'an empty range: no determinant meets it (the least occupation comes before the largest, {"mask", min, '
       .. "max}); the spectra computed within it are zero\n")
local leaving = "CreateSpectra: transition operator %d on wave function 1 gives a state of weight 1, none of it within "
  .. "the restrictions (option Restrictions), so its spectrum is zero; the restrictions are those of the excited "
  .. "states T psi, not of psi\n"
T.check(byCase.leaving:match("^warning: [^\n]*:%d+: (.*)$") == leaving:format(1), "leaving: %q", byCase.leaving)
T.check(byCase.second:match("^warning: [^\n]*:%d+: (.*)$") == leaving:format(2), "second: %q", byCase.second)
T.check(byCase.selection == "", "a T psi of weight 0 is no slip: %q", byCase.selection)
for name, text in pairs({yieldLeaving = "CreateFluorescenceYield: excitation operator 1 on wave function 1 gives a "
                           .. "state of weight 1, none of it within the restrictions (option Restrictions), so its "
                           .. "spectrum is zero; the restrictions are those of the excited states T1 psi, not of psi\n",
                         resonantLeaving = "CreateResonantSpectra: excitation operator 1 on wave function 1 gives a "
                           .. "state of weight 1, none of it within the restrictions (option Restrictions1), so its "
                           .. "spectrum is zero; the restrictions are those of the excited states T1 psi, not of psi\n",
                         resonantInside = ""}) do
  T.check((byCase[name] or "?"):gsub("warning: [^\n]*:%d+: ", "") == text, "%s: %q", name, tostring(byCase[name]))
end
T.check(byCase.met == "" and byCase.kept == "", "nothing said where a group can be met or nothing is computed: %q %q",
        tostring(byCase.met), tostring(byCase.kept))
local printed = "\n" .. printedAfter
for _, name in ipairs({"spectra", "yield", "resonant"}) do
  T.check(printed:find("\n" .. name .. "\t0\n", 1, true) ~= nil, "%s: the spectra are not zero: %s", name, printed)
end
T.check(printed:find("\nmet\t0\n", 1, true) == nil, "a group that can be met gave zero spectra: %s", printed)
T.check(printed:find("\nkept\t0110\t3\t0\n", 1, true) ~= nil, "the operator's group is not kept: %s", printed)

-- A switch takes the truth of its value: 0 and "no" are true, as the interpreter has it. Written
-- meaning off, they are said on standard error; true, false, 1 and "yes" are read without a word.
local switches = T.standardErrorByCase([[
Verbosity(0)
local H = NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0.5, 1.1, 1.8})
local R = {4, 0, {"1111", 2, 2}}
for _, case in ipairs({{"zero", 0}, {"no", "no"}, {"False", "False"}, {"empty", ""}, {"one", 1}, {"yes", "yes"},
                       {"true", true}, {"false", false}}) do
  io.stderr:write("case " .. case[1] .. "\n")
  local psi = NewWavefunction(4, 0, {{"1100", 1}})
  Eigensystem(H, {psi}, {{"ExpandBasis", case[2]}})
  print(case[1], psi * (H * psi))
end
]])
local switchText = "option ExpandBasis is a switch, and %s counts as true (only false and nil are false): it is on; "
  .. "write false to switch it off\n"
for name, shown in pairs({zero = "the number 0", no = 'the text "no"', False = 'the text "False"',
                          empty = 'the text ""'}) do
  T.check(switches[name] ~= nil and switches[name]:match("^warning: [^\n]*:%d+: (.*)$") == switchText:format(shown),
          "switch %s: %q", name, tostring(switches[name]))
end
for _, name in ipairs({"one", "yes", "true", "false"}) do
  T.check(switches[name] == "", "switch %s: %q", name, tostring(switches[name]))
end

-- A crystal field of one group given the parameters of another: the values past those the group
-- takes are not read, and standard error says so; the levels come from the first ones alone.
local fields, fieldsOut = T.standardErrorByCase([[
local up, dn = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
for _, case in ipairs({{"exact", "Oh", 2, {0.6, -0.4}}, {"one", "Oh", 2, {0.6, -0.4, 0.1}},
                       {"two", "Oh", 2, {0.6, -0.4, 0.3, -0.1}}, {"s", "Oh", 0, {1, 2}}}) do
  io.stderr:write("case " .. case[1] .. "\n")
  local CF = NewOperator("CF", 10, up, dn, PotentialExpandedOnClm(case[2], case[3], case[4]))
  local eg = NewWavefunction(10, 0, {{"1000000000", 1}})
  print(case[1], #PotentialExpandedOnClm(case[2], case[3], case[4]))
end
]])
local extraText = 'PotentialExpandedOnClm: the potential of "Oh" symmetry for angular momentum %d takes %d parameter%s, '
  .. "%d given: the last %d %s not used\n"
for name, text in pairs({exact = "", one = extraText:format(2, 2, "s", 3, 1, "is"),
                         two = extraText:format(2, 2, "s", 4, 2, "are"), s = extraText:format(0, 1, "", 2, 1, "is")}) do
  local said = fields[name] and fields[name]:gsub("warning: [^\n]*:%d+: ", "")
  T.check(said == text .. text, "crystal field %s: %q", name, tostring(fields[name]))
end
T.check(("\n" .. fieldsOut):find("\nexact\t4\none\t4\ntwo\t4\n", 1, true) ~= nil, "the extra values changed the field: %s",
        fieldsOut)

-- A "CF" potential whose every term the selection rule forbids between its shells (a dipole term
-- within one shell, k = 2 between p and d, an odd k of the one-list form) is the zero operator, and
-- its spectra are zero: built so, but said on standard error. A potential with one allowed term, or
-- whose forbidden terms are zero, is built without a word.
local selection, selectionOut = T.standardErrorByCase([[
local p_up, p_dn = {0, 2, 4}, {1, 3, 5}
local d_up, d_dn = {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}
for _, case in ipairs({{"inside", {d_up, d_dn}, {{1, 0, 1}}}, {"between", {d_up, d_dn, p_up, p_dn}, {{2, 0, 1}}},
                       {"list", {d_up}, {{3, 0, 1}}}, {"beyond", {d_up, d_dn}, {{6, 0, 1}}},
                       {"dipole", {d_up, d_dn, p_up, p_dn}, {{1, 0, 1}}}, {"mixed", {d_up, d_dn}, {{1, 0, 1}, {4, 0, 1}}},
                       {"zero", {d_up, d_dn}, {{1, 0, 0}}}}) do
  io.stderr:write("case " .. case[1] .. "\n")
  local args = {16}
  for _, list in ipairs(case[2]) do args[#args + 1] = list end
  args[#args + 1] = case[3]
  local O = NewOperator("CF", table.unpack(args))
  local psi = NewWavefunction(16, 0, {{"1111111111001111", 1}})   -- 2p6 3d8, the m = 0 holes
  local Opsi = O * psi
  print(case[1], Opsi * Opsi > 0)
end
]])
local within = "NewOperator(\"CF\",...): no term of the potential acts within the shell of l = 2 (term %d has k = %d): "
  .. "within a shell only even k from 0 to 2l give terms, so the operator is zero; a dipole operator (k = 1) goes "
  .. "between two shells, the one that receives the electron first, NewOperator(\"CF\", NF, d_up, d_dn, p_up, p_dn, "
  .. "{{1, q, 1}})\n"
-- An even k beyond 2l: no dipole to point to.
local beyond = "NewOperator(\"CF\",...): no term of the potential acts within the shell of l = 2 (term 1 has k = 6): "
  .. "within a shell only even k from 0 to 2l give terms, so the operator is zero\n"
for name, text in pairs({inside = within:format(1, 1), list = within:format(1, 3), beyond = beyond,
    between = "NewOperator(\"CF\",...): no term of the potential acts between the shells of l = 2 and l = 1 (term 1 "
      .. "has k = 2): between two shells only k of the parity of l_A + l_B, from |l_A - l_B| to l_A + l_B, give terms "
      .. "(k = 1 between p and d), so the operator is zero\n",
    dipole = "", mixed = "", zero = ""}) do
  local said = selection[name] and selection[name]:gsub("warning: [^\n]*:%d+: ", "")
  T.check(said == text, "crystal field of no allowed term, %s: %q", name, tostring(selection[name]))
end
T.check(("\n" .. selectionOut):find("\ninside\tfalse\nbetween\tfalse\nlist\tfalse\nbeyond\tfalse\ndipole\ttrue\n"
        .. "mixed\ttrue\nzero\tfalse\n", 1, true) ~= nil, "the operators of the selection rule: %s", selectionOut)

-- Tobrek.LinCombine pairs coefficients with functions as far as both go and normalises what comes
-- out: lists of other lengths, and a combination that cancels, are taken but said on standard error.
local combined = T.standardErrorByCase([[
local psi, phi = NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}})
for _, case in ipairs({{"fewer", {psi, phi}, {1}}, {"more", {psi}, {1, 2}}, {"cancel", {psi, psi}, {1, -1}},
                       {"zero", {psi}, {0}}, {"paired", {psi, phi}, {1, 1}}}) do
  io.stderr:write("case " .. case[1] .. "\n")
  local chi = Tobrek.LinCombine(case[2], case[3])
  print(case[1], chi * chi)
end
]])
for name, text in pairs({
    fewer = "LinCombine: 2 wave functions and 1 coefficient: the functions without a coefficient are left out\n",
    more = "LinCombine: 1 wave function and 2 coefficients: the coefficients without a function are left out\n",
    cancel = "LinCombine: the combination is zero (its coefficients cancel or vanish), and a zero function cannot be "
      .. "normalised: the result is zero\n",
    zero = "LinCombine: the combination is zero (its coefficients cancel or vanish), and a zero function cannot be "
      .. "normalised: the result is zero\n",
    paired = ""}) do
  local said = combined[name] and combined[name]:gsub("warning: [^\n]*:%d+: ", "")
  T.check(said == text, "LinCombine %s: %q", name, tostring(combined[name]))
end

-- A misspelt function name ends the script with the interpreter's message; the program adds the
-- registered names nearest to it, and nothing where no name is near or where the table that lacks
-- the entry is the script's own (a library holds that entry). A list looped over without ipairs is
-- called as the loop's iterator: how such a loop goes follows.
local function listHint(name)
  return "(." .. name .. " belongs to a single wave function, operator or spectrum, and the value before the dot is a "
    .. "table without it: a list of them, such as Eigensystem(H, R, n) returns for n > 1? Take an entry, list[1]."
    .. name .. ", or go through them: for i, x in ipairs(list) do ... end)\n"
end
local calledTable = "(a table is called as a function: a list of values is none; the Green's functions that "
  .. "CreateSpectra returns second are a list, and G[1](w, Gamma) evaluates the first of them)\n"
local unknownNames = {
  {'NewOperater("Cr", 4, 0)', "attempt to call global 'NewOperater' (a nil value)\n"
   .. "(NewOperater is not set: did you mean NewOperator?)\n"},
  {"eigensystem(1, 2, 3)", "attempt to call global 'eigensystem' (a nil value)\n"
   .. "(eigensystem is not set: did you mean Eigensystem?)\n"},
  {"ResponseFunction.Tospectra(1)", "attempt to call field 'Tospectra' (a nil value)\n"
   .. "(Tospectra is not set: did you mean ResponseFunction.ToSpectra?)\n"},
  {"Spectrum.Broaden(1, 2, 3)", "attempt to index global 'Spectrum' (a nil value)\n"
   .. "(Spectrum is not set: did you mean Spectra?)\n"},
  {"local t = {}\nt.ToSpectra(1)", "attempt to call field 'ToSpectra' (a nil value)\n"},
  {"CompletelyUnknownThing(1)", "attempt to call global 'CompletelyUnknownThing' (a nil value)\n"},
  -- (many names as near: the first few in alphabetical order, the same in every run)
  {"for i = 9, 1, -1 do _G[\"Value\" .. i] = function() end end\nValue = {}\nValuex()",
   "attempt to call global 'Valuex' (a nil value)\n(Valuex is not set: did you mean Value, Value1, Value2 or Value3?)\n"},
  {"lib = {}\nfor i = 9, 1, -1 do lib[\"Qz\" .. i] = function() end end\nlib.Qzx()",
   "attempt to call field 'Qzx' (a nil value)\n(Qzx is not set: did you mean lib.Qz1, lib.Qz2, lib.Qz3 or lib.Qz4?)\n"},
  {"local states = {1, 2}\nfor i, psi in states do end", "attempt to call a table value\n(a for loop over a list goes "
   .. "through ipairs or pairs: for i, psi in ipairs(states) do ... end)\n"},
  -- A named table called: the list of Green's functions of CreateSpectra evaluated as one.
  {"local states = {1, 2}\nstates()", "attempt to call local 'states' (a table value)\n" .. calledTable},
  {"local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})\nlocal S, G = CreateSpectra(H, NewOperator(\"Cr\", 2, 0), "
   .. "NewWavefunction(2, 0, {{\"00\", 1}}))\nassert(G[1](0.3, 0.1) ~= nil)\nprint(G(0.3, 0.1))",
   "attempt to call local 'G' (a table value)\n" .. calledTable},
  -- A method or field of one value asked of the list of values (Eigensystem's states for n > 1);
  -- the script's own fields and the common words N and Name get nothing.
  {"local psis = {1, 2}\npsis.Normalize()", "attempt to call field 'Normalize' (a nil value)\n" .. listHint("Normalize")},
  {"local S = {}\nprint(S.Integral[1])", "attempt to index field 'Integral' (a nil value)\n" .. listHint("Integral")},
  {"local psis = {}\nprint(psis.NF + 1)", "attempt to perform arithmetic on field 'NF' (a nil value)\n"
   .. listHint("NF")},
  {"local psis = {}\nprint('E ' .. psis.Name)", "attempt to concatenate field 'Name' (a nil value)\n"},
  {"local psis = {}\nprint(psis.Energy + 1)", "attempt to perform arithmetic on field 'Energy' (a nil value)\n"},
  -- The Help that the message of an unknown operator form names.
  {'Help("NewOperator")', "attempt to call global 'Help' (a nil value)\n(the program has no Help function: every "
   .. "function, its arguments and options are described in the reference manual, docs/reference/index.md, and "
   .. "NewOperator's forms in docs/reference/operators.md)\n"},
  -- # of the one state Eigensystem(H, R, 1) returns, and a list's entry 0: what the value is.
  {"local psi = NewWavefunction(2, 0, {{\"10\", 1}})\nprint(#psi)",
   "attempt to get length of local 'psi' (a userdata value)\n(# counts the entries of a list, and this is a single "
   .. "value such as one wave function or operator: Eigensystem(H, R, n) returns a list only for n > 1; S.N counts "
   .. "the spectra of a spectrum value)\n"},
  {"local H = NewOperator(\"Number\", 2, 0, 0)\nlocal psis = {NewWavefunction(2, 0, {{\"10\", 1}})}\n"
   .. "print(psis[0] * (H * psis[0]))",
   "bad argument #2 to '__mul' (Operator_Type expected, got nil)\n(the value given is nil: a variable never set (a "
   .. "misspelt name?), or an entry a list does not have; lists are numbered from 1 to #list, so list[0] is nil)\n"},
  {"local t = {}\nprint(#t.x)", "attempt to get length of field 'x' (a nil value)\n"},
  -- (a nil that the function's own message already explains gets no second word)
  {"local H = NewOperator(\"Number\", 2, 0, 0)\nlocal psi = NewWavefunction(2, 0, {{\"10\", 1}})\n"
   .. "CreateSpectra(H, H, psi, opts)", selfEnergyText .. "Argument 4 of CreateSpectra is nil: a variable that was never "
   .. "set (a misspelt name?); options are a list of pairs {{\"NE\", 1000}, ...}\n\n"},
}
for k, case in ipairs(unknownNames) do
  local _, err, status = T.runScript(case[1] .. "\n")
  T.check(status == 1, "unknown name %d: exit code %s", k, tostring(status))
  local message = err:match("Error while executing the script:\n[^:]*:%d+: (.*)$")
  T.check(message == case[2] .. "\n", "unknown name %d: %q is not %q", k, tostring(message), case[2] .. "\n")
end

-- io.put saves global variables by name: a local one of that name is said after the warning (on
-- standard output, where the program's warnings go).
local savedOut = T.runScript([[
Verbosity(0)
local psi = NewWavefunction(2, 0, {{"10", 1}})
io.put(".", "psi")
io.put(".", "neverSet")
]])
T.check(savedOut:find("try to save variable psi to file ., but variable is undefined (nil)\n(psi is a local variable "
        .. "here, and io.put saves global variables: set it without local)\n", 1, true) ~= nil,
        "a local variable not named: %q", savedOut)
T.check(savedOut:find("try to save variable neverSet to file ., but variable is undefined (nil)\n\n", 1, true) ~= nil,
        "a variable never set: %q", savedOut)
