-- Integers and mode numbers from scripts: NaN, infinities, fractions and values outside the target
-- type are refused with an error naming the function, mode numbers are tested against the mode
-- count before they are narrowed to 16 bits, and a refused call changes nothing the script holds.
Verbosity(0)

local function fails(f, text)
  local ok, message = pcall(f)
  if ok then error("no error, expected: " .. text, 2) end
  if not string.find(message, text, 1, true) then
    error("error '" .. tostring(message) .. "' lacks '" .. text .. "'", 2)
  end
end

local O = NewOperator(4, 0, {{0, -1, 0.5}, {1, -0, 0.5}, {0, -0, 1}, {3, -3, 2}})
local before = O * 1
local function unchanged(what)
  local D = O - before
  D.Chop(0)
  if D ~= NewOperator(4, 0, {}) or O.NF ~= 4 then error(what .. " changed the operator", 2) end
end

local psi = NewWavefunction(4, 0, {{"1100", 1}, {"0110", 1}})
local M = Matrix.New({{1, 2}, {3, 4}})
local H = NewOperator(2, 0, {{0, -0, 1}, {1, -1, 2}, {0, -1, 0.5}, {1, -0, 0.5}})
local l_up, l_dn = {0}, {1}

local refused = {
  -- wrong-length restriction strings
  {function() return Eigensystem(H, {2, 0, {"1", 1, 1}}, 1) end,
   'Error in Eigensystem: the determinant "1" of restriction 1 does not have the length NFermion(2)+2*NBoson(0)'},
  {function() return Eigensystem(H, {2, 0, {"101", 1, 1}}, 1) end,
   'Error in Eigensystem: the determinant "101" of restriction 1 does not have the length'},
  -- the numbers of a restriction, named by their place in it (not by a stack slot taken for an
  -- argument: "element 2 of argument #4")
  {function() return Eigensystem(H, {2, 0, {"11", 1.5, 2}}, 1) end,
   "Error in Eigensystem: the least occupation of restriction 1 should be an integer from 0 to 4294967295, got 1.5"},
  {function() return Eigensystem(H, {2, 0, {"11", 0, 2}, {"10", 0, -1}}, 1) end,
   "Error in Eigensystem: the largest occupation of restriction 2 should be an integer from 0 to 4294967295, got -1"},
  {function() return Eigensystem(H, {2.5, 0, {"11", 0, 2}}, 1) end,
   "Error in Eigensystem: the fermion count (entry 1) of the restrictions should be an integer from 0 to 4294967295, got 2.5"},
  {function() return Eigensystem(H, {NewWavefunction(2, 0, {{"10", 1}})}, {{"Restrictions", {2, 0/0, {"10", 0, 1}}}}) end,
   "Error in Eigensystem: the boson count (entry 2) of the restrictions should be an integer from 0 to 4294967295, got nan"},
  -- mode numbers beyond 16 bits
  {function() return OperatorSetOnsiteEnergy(O, 5, {65536}) end,
   "Error in OperatorSetTrace, index 65536 at position 1 is not a mode of the operator (NF + NB = 4)"},
  {function() return Expand(psi, {1, 65536}) end,
   "Error in Expand(psi,index). Index 65536 on position 2 is not a fermion mode of the function (0 .. 3)"},
  -- NaN, infinities, fractions and values outside the type where an integer is expected
  {function() return DeterminantString(0/0, -1) end,
   "Error in DeterminantString: the number of modes should be an integer from -2147483648 to 65535, got nan"},
  {function() return DeterminantString(4, {1.5}) end,
   "Error in DeterminantString: element 1 of argument #2 should be an integer"},
  {function() O.NF = 0/0 end, "Error in Operator.NF: NF should be an integer from 0 to 32768, got nan"},
  {function() O.NF = 1/0 end, "Error in Operator.NF: NF should be an integer from 0 to 32768, got inf"},
  {function() O.NF = 4.5 end, "Error in Operator.NF: NF should be an integer from 0 to 32768, got 4.5"},
  {function() psi.NF = 0/0 end, "Error in Wavefunction.NF: NF should be an integer from 0 to 65535, got nan"},
  {function() return NewOperator(4, 0, {{0/0, 1}}) end,
   "Error in NewOperator: index 1 of operator 1 should be an integer from -3 to 3, got nan"},
  {function() return NewOperator("CF", 4, l_up, l_dn, {{0/0, 0, 1}}) end,
   "Error in NewOperator: l of term 1 should be an integer from -2147483647 to 2147483647, got nan"},
  {function() return NewOperator("CF", 4, l_up, l_dn, {{2^31, 2^31, 1}}) end,
   "Error in NewOperator: l of term 1 should be an integer from -2147483647 to 2147483647, got 2147483648"},
  {function() return NewOperator("CF", 4, l_up, l_dn, {{2, -2^31, 1}}) end,
   "Error in NewOperator: m of term 1 should be an integer from -2147483647 to 2147483647, got -2147483648"},
  {function() return Matrix.Enlarge(M, 0/0) end, "Error in Enlarge: argument #2 should be an integer, got nan"},
  {function() return NewOperator(0/0, 0, {}) end,
   "Error in NewOperator: argument #1 should be an integer from 0 to 4294967295, got nan"},
  {function() return Eigensystem(H, {2, 0, {"11", 0, 2}}, 1, {{"NKrylovMax", 0/0}}) end,
   "Error in Eigensystem: option NKrylovMax should be an integer from 0 to 4294967295, got nan"},
  {function() return Eigensystem(H, {2, 0, {"11", 0, 2}}, 1, {{"NKrylovMax", -1}}) end,
   "Error in Eigensystem: option NKrylovMax should be an integer from 0 to 4294967295, got -1"},
  -- masks of 32 bits (the last argument) and the depth of Flatten, read by the interpreter's
  -- unsigned check, which truncated fractions and wrapped what lies beyond 32 bits
  {function() Verbosity(1.5) end,
   "Error in Verbosity: argument #1 should be an integer from -2147483648 to 4294967295, got 1.5"},
  {function() Verbosity(0, 0/0) end,
   "Error in Verbosity: argument #2 should be an integer from -2147483648 to 4294967295, got nan"},
  {function() Verbosity(2^32) end,
   "Error in Verbosity: argument #1 should be an integer from -2147483648 to 4294967295, got 4294967296"},
  {function() TimeSet(1/0) end,
   "Error in TimeSet: argument #1 should be an integer from -2147483648 to 4294967295, got inf"},
  {function() TimeSet(-2^31 - 1) end,
   "Error in TimeSet: argument #1 should be an integer from -2147483648 to 4294967295, got -2147483649"},
  {function() return Dovan.Flatten({1, {2}}, 1.5) end, "Error in Flatten: argument #2 should be an integer, got 1.5"},
  {function() return Dovan.Flatten({1, {2}}, -1/0) end, "Error in Flatten: argument #2 should be an integer, got -inf"},
}
for k, case in ipairs(refused) do
  fails(case[1], case[2])
  unchanged("case " .. k)
end
assert(psi.NF == 4 and psi.N == 2)
assert(M[1][1] == 1 and M.Nrow == 2)

-- Mode numbers at or above the mode count are warned about and skipped; none wraps onto a mode.
assert(DeterminantString(4, {65538}) == "0000")
assert(DeterminantString(4, {-1, 1}) == "0100")
local P = PartialOperator(O, {65536}, "include")
local Q = PartialOperator(O, {9}, "include")
local D = P - Q
D.Chop(0)
assert(D == NewOperator(4, 0, {}))
-- The same calls with integral numbers (also as numeric strings) still work.
assert(DeterminantString("4", {1, 3}) == "0101")
assert(Matrix.Enlarge(M, 2).Nrow == 4)
-- A negative mask stands for its bits (-1: all of them); a negative depth, or one beyond 32 bits,
-- flattens all the way (2^32 wrapped to no pass at all).
Verbosity(-1)
Verbosity("0")
TimeSet(-2^31)
TimeSet(0xF)
local nested = {1, {2, {3, {4}}}}
for _, depth in ipairs({-1, 2^32, 2^40}) do
  local flat = Dovan.Flatten(nested, depth)
  assert(#flat == 4 and flat[4] == 4, "depth " .. depth)
end
