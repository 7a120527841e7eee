-- Integers from scripts: a fraction, NaN, an infinity or a value beyond the range is refused with
-- "... should be an integer ...", where a cut toward zero ran the call with another value.
local T = require "testing"

local nan, inf = 0 / 0, math.huge
local NF = 4
local H = NewOperator("Number", NF, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 1, 1, 1})
local psi = NewWavefunction(NF, 0, {{"1100", 1}})
local ref = NewWavefunction(NF, 0, {{"1100", 1}, {"1010", 1}, {"1001", 1}, {"0110", 1}, {"0101", 1}, {"0011", 1}})
local Id = NewOperator("Number", NF, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0, 0, 0}) + 1

-- {call, arguments, the message's start before the value, the value as shown}
local steps = "the number of steps should be an integer from 1 to 4294967295, got "
local cases = {
  {Tensor.Zero, {2.5, 3}, "Error in Tensor.Zero: the rank of a tensor should be an integer from 1 to 1024, got ", "2.5"},
  {Tensor.Identity, {-1.5, 3}, "Error in Tensor.Identity: the rank of a tensor should be an integer from 1 to 1024, got ",
   "-1.5"},
  {Tensor.Zero, {nan, 3}, "Error in Tensor.Zero: the rank of a tensor should be an integer from 1 to 1024, got ", "nan"},
  {Tensor.Zero, {inf, 3}, "Error in Tensor.Zero: the rank of a tensor should be an integer from 1 to 1024, got ", "inf"},
  {Tensor.Zero, {2, 2.5}, "Error in Tensor.Zero: the dimension should be an integer from 0 to 4294967295, got ", "2.5"},
  {Tobrek.SparseTri, {H, psi, ref, 2.5}, "Error in SparseTri: " .. steps, "2.5"},
  {Tobrek.SparseBlockTri, {H, psi, Id, 3.25, ref}, "Error in SparseBlockTri: " .. steps, "3.25"},
  {Tobrek.HFSC, {2, 0, 1.5, 30, 0}, "Error in Tobrek.HFSC: lMax should be an integer from 0 to 16, got ", "1.5"},
  {Tobrek.HFSC, {2.5, 0, 1, 30, 0}, "should be an integer", nil},
  {Verbosity, {1.5}, "should be an integer", nil},
  {Verbosity, {nan}, "should be an integer", nil},
  {Verbosity, {inf}, "should be an integer", nil},
  {NewOperator, {"Number", NF, 1.5, 1.5}, "should be an integer", nil},
}
for k, case in ipairs(cases) do
  local ok, message = pcall(case[1], table.unpack(case[2]))
  T.check(not ok, "case %d: no error", k)
  message = T.strip(message)
  if case[4] then
    T.check(message == case[3] .. case[4], "case %d: '%s'", k, message)
  else
    T.check(message:find(case[3], 1, true), "case %d: '%s'", k, message)
  end
end

-- The whole values still run, and a rank below 1 in size keeps its own message.
T.check(Tensor.Zero(2, 3).rank == 2, "rank 2")
T.fails(Tensor.Identity, "Trying to create a rank 0 tensor\n", 0.5, 3)
T.check(#Tobrek.HFSC(2, 0, 1, 30, 0) == 2, "HFSC lMax 1")
Tobrek.SparseTri(H, psi, ref, 2)
