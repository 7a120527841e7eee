-- Repeated and shared modes in the one-shell forms and in OperatorSetTrace: taken as given (a
-- repeated mode carries the terms of every place it stands in), with one warning on standard error
-- where a script rarely means it, none where the use is documented.
local T = require "testing"
local fails, sameOperator, near = T.fails, T.sameOperator, T.near
local function n(NF, k) return NewOperator("n", NF, k, k) end

-- The one-particle matrix of the form on lists with repeats is that of the form on distinct modes
-- with the places merged: entry (i, j) of the distinct form lands on (place i, place j).
local function mergedMatrix(M, places, NF)
  local re, im = {}, {}
  for i = 1, NF do re[i], im[i] = {}, {} for j = 1, NF do re[i][j], im[i][j] = 0, 0 end end
  for i = 1, #M do
    for j = 1, #M[i] do
      local r, c = T.parts(M[i][j])
      local a, b = places[i] + 1, places[j] + 1
      re[a][b], im[a][b] = re[a][b] + r, im[a][b] + c
    end
  end
  return re, im
end
local function checkMerged(what, form, NF, a, b, options)
  -- The distinct form: place k of the lists (a then b) is mode k - 1.
  local places, da, db = {}, {}, {}
  for k, m in ipairs(a) do places[#places + 1] = m da[k] = #places - 1 end
  for k, m in ipairs(b) do places[#places + 1] = m db[k] = #places - 1 end
  local D = OperatorToMatrix(NewOperator(form, #places, da, db, options))
  local re, im = mergedMatrix(D, places, NF)
  local R = OperatorToMatrix(NewOperator(form, NF, a, b, options))
  for i = 1, NF do
    for j = 1, NF do
      local r, c = T.parts(R[i][j])
      T.check(math.abs(r - re[i][j]) + math.abs(c - im[i][j]) < 1e-13, "%s: entry (%d, %d) is %s%+gi, not %s%+gi",
              what, i, j, r, c, re[i][j], im[i][j])
    end
  end
end
local jjz = {{"basis", "jjz"}}
-- {form, NF, first list, second list [, options]}: every kind of one-particle form, a mode in both
-- lists, a mode twice in one list, the j-coupled basis.
for _, c in ipairs({
  {"Sx", 2, {0}, {0}}, {"Sy", 4, {0, 1}, {1, 2}}, {"Sz", 4, {0, 1}, {1, 2}}, {"Splus", 3, {0, 0}, {1, 2}},
  {"Smin", 4, {0, 3}, {1, 3}}, {"Jx", 6, {0, 2, 4}, {1, 3, 4}}, {"Jy", 5, {0, 1, 2}, {2, 3, 4}},
  {"Jz", 6, {0, 1}, {2, 3, 4, 0}}, {"Jplus", 4, {0, 1}, {0, 1, 2, 3}},
  {"Tx", 3, {0, 1, 2}, {0, 1, 2}}, {"Tz", 5, {0, 1, 2}, {2, 3, 4}}, {"Tmin", 6, {0, 2, 4}, {1, 3, 4}},
  {"ldots", 6, {0, 2, 4}, {0, 3, 5}}, {"ldots", 6, {0, 1}, {1, 2, 3, 4}}, {"Lz", 6, {0, 1}, {2, 3, 4, 0}},
  {"Lx", 4, {0, 1}, {0, 1, 2, 3}, jjz}, {"Sz", 6, {0, 2, 4}, {0, 3, 5}, {{"basis", "K"}}},
  {"Qzz", 3, {0, 1, 2}, {0, 1, 2}}, {"Lplus", 3, {0, 1, 1}, {0, 1, 2}},
}) do
  checkMerged(c[1] .. " on " .. table.concat(c[3], ",") .. " / " .. table.concat(c[4], ","), table.unpack(c))
end
-- Closed forms: Sx on one orbital whose spins share a mode is the number operator of that mode, Sz
-- there vanishes; Jz in the j-coupled basis with the last j = 3/2 place on mode 0.
assert(sameOperator(NewOperator("Sx", 2, {0}, {0}), n(2, 0)))
assert(sameOperator(NewOperator("Sz", 2, {0}, {0}), 0 * n(2, 0)))
assert(sameOperator(NewOperator("Sz", 4, {0, 1}, {1, 2}), 0.5 * (n(4, 0) - n(4, 2))))
assert(sameOperator(NewOperator("Jz", 6, {0, 1}, {2, 3, 4, 0}),
                    1.0 * n(6, 0) + 0.5 * n(6, 1) - 1.5 * n(6, 2) - 0.5 * n(6, 3) + 0.5 * n(6, 4)))
-- The squares as built on repeats (the builders run on those lists, term by term; products whose
-- contractions meet on a shared mode, so no merge of the distinct square): S^2 with the second
-- orbital's two spins on mode 3, L^2 of a p shell whose spins share modes, 4 = 2 l(l+1) on one
-- electron and -12 on three, and J^2 of a p shell with the j = 1/2 states on two j = 3/2 modes,
-- 6 + sqrt 3 and 4 + sqrt 3 on one electron there: none of them the square of an angular momentum.
assert(sameOperator(NewOperator("Ssqr", 4, {0, 3}, {1, 3}),
                    NewOperator(4, 0, {{0, -0, 0.75}, {1, -1, 0.75}, {3, -3, 1.5}, {1, 0, -1, -0, 1.5},
                                       {3, 0, -3, -1, -1}, {3, 1, -3, -0, -1}})))
local L2 = NewOperator("L2", 3, {0, 1, 2}, {0, 1, 2})
for _, c in ipairs({{"100", 4}, {"010", 4}, {"001", 4}, {"111", -12}}) do
  local psi = NewWavefunction(3, 0, {{c[1], 1}})
  near(Braket(psi, L2, psi), c[2], 1e-12, "L2 on " .. c[1])
end
local J2 = NewOperator("Jsqr", 4, {0, 1}, {0, 1, 2, 3})
for _, c in ipairs({{"1000", 6 + math.sqrt(3)}, {"0100", 4 + math.sqrt(3)}, {"0010", 3.75}, {"0001", 3.75},
                    {"1100", 6}, {"0011", 6}}) do
  local psi = NewWavefunction(4, 0, {{c[1], 1}})
  near(Braket(psi, J2, psi), c[2], 1e-12, "J2 on " .. c[1])
end

-- OperatorSetTrace: a mode listed twice counts twice in the average and takes the shift twice.
-- 1 n0 + 3 n1 on {0, 0, 1}: average (1 + 1 + 3) / 3, shift -5/3, leaving -7/3 n0 + 4/3 n1. The
-- average counted the same way is then (2 (-7/3) + 4/3) / 3 = -10/9, not the trace 0 asked for (the
-- reason for the warning), so a second call shifts by 10/9.
do
  local Q = 1 * n(2, 0) + 3 * n(2, 1)
  near(OperatorSetTrace(Q, 0, {0, 0, 1}), -5 / 3, 1e-15, "shift")
  assert(sameOperator(Q, -7 / 3 * n(2, 0) + 4 / 3 * n(2, 1)))
  near(OperatorSetTrace(Q, 0, {0, 0, 1}), 10 / 9, 1e-15, "second shift")
  assert(sameOperator(Q, (-7 / 3 + 20 / 9) * n(2, 0) + (4 / 3 + 10 / 9) * n(2, 1)))
  -- A mode given three times, whose counted average (3 e1 + e0) / 4 is already the trace: no shift.
  local P = 1 * n(2, 0) + 3 * n(2, 1)
  near(OperatorSetTrace(P, 2.5, {1, 1, 1, 0}), 2.5 - 10 / 4, 1e-15, "shift of {1, 1, 1, 0}")
  assert(sameOperator(P, 1 * n(2, 0) + 3 * n(2, 1)))
  -- Complex block: the imaginary part of the counted average is removed as well.
  local C = 1 * n(2, 0) + (3 + 0.5 * I) * n(2, 1) + I * NewOperator("CrAn", 2, {0}, {1}, {1})
  local s = OperatorSetTrace(C, 1, {1, 1, 0})
  near(s, 1 - (1 + 6 + I) / 3, 1e-15, "complex shift")
  assert(sameOperator(C, (1 + s) * n(2, 0) + (3 + 0.5 * I + 2 * s) * n(2, 1) + I * NewOperator("CrAn", 2, {0}, {1}, {1})))
end

-- The warning: one line on standard error per call, naming the function and the first repeated
-- mode; none for distinct modes, nor for the documented uses (Lz of spinless orbitals, a crystal
-- field on one list given twice), nor for the trace of distinct modes.
local consequence = "; the operator is built as given, with the terms of every place on that mode, and is not the " ..
                    "operator of distinct orbitals"
local traceConsequence = "; it counts twice in the average and takes the shift twice, so the average of the distinct " ..
                         "modes is not the trace asked for"
local cases = {
  {"L2", 'NewOperator("L2", 3, {0, 1, 2}, {0, 1, 2})',
   'NewOperator("Lsqr",...): mode 0 appears twice in the index lists (lists 1 and 2)' .. consequence},
  {"Sz", 'NewOperator("Sz", 4, {0, 1, 1}, {2, 3, 2})',
   'NewOperator("Sz",...): mode 1 appears twice in the index lists (lists 1 and 1)' .. consequence},
  {"Lzjjz", 'NewOperator("Lz", 6, {0, 1}, {2, 3, 4, 0})',
   'NewOperator("Lz",...): mode 0 appears twice in the index lists (lists 1 and 2)' .. consequence},
  {"trace", 'OperatorSetTrace(NewOperator("n", 2, 0, 0), 0, {1, 0, 1, 0})',
   "OperatorSetTrace: mode 1 appears twice in the list of modes" .. traceConsequence},
  {"distinct", 'NewOperator("Ssqr", 6, {0, 2, 4}, {1, 3, 5})', ""},
  {"Lzspinless", 'NewOperator("Lz", 3, {0, 1, 2}, {0, 1, 2})', ""},
  {"Qspinless", 'NewOperator("Qxy", 3, {0, 1, 2}, {0, 1, 2})', ""},
  {"CFtwice", 'NewOperator("CF", 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {{0, 0, 1}})', ""},
  {"tracedistinct", 'OperatorSetTrace(NewOperator("n", 2, 0, 0), 0, {1, 0})', ""},
}
local code = {}
for _, c in ipairs(cases) do
  code[#code + 1] = string.format('io.stderr:write("case %s\\n") local _ = %s', c[1], c[2])
end
local found = T.standardErrorByCase(table.concat(code, "\n") .. "\n")
for k, c in ipairs(cases) do
  local got = found[c[1]]
  T.check(got ~= nil, "case %s did not run", c[1])
  if c[3] == "" then
    T.check(got == "", "case %s warned: %s", c[1], got)
  else
    local prefix, rest = got:match("^(warning: [^\n]-:%d+: )(.*)$")
    T.check(prefix ~= nil and rest == c[3] .. "\n", "case %s: %q is not the warning %q", c[1], got, c[3])
  end
end

-- Kept refusals: the Coulomb forms, where a shared mode is one electron charged with its own
-- interaction, and the four-shell form's shells within themselves.
fails(NewOperator, 'Error in NewOperator("U",...): mode 0 appears twice in the index lists (lists 1 and 2)',
      "U", 2, {0}, {0}, {2.5})
fails(NewOperator, 'Error in NewOperator("U",...): mode 3 appears twice in the index lists (lists 1 and 2)',
      "U", 6, {0, 2, 3}, {1, 3, 5}, {1, 0.5})
print("repeated mode checks passed")
