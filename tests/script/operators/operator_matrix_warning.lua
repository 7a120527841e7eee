-- The warning of OperatorToMatrix without a density: printed once for an operator with parts
-- beyond the quadratic one (constant, single ladder operators, pair terms), never for a purely
-- quadratic one.
local function n(i) return NewOperator("n", 2, i, i) end
local hop = NewOperator("Cr", 2, 0) * NewOperator("An", 2, 1)
print("quadratic")
local M = OperatorToMatrix(hop + n(1))
print("with a constant")
M = OperatorToMatrix(n(0) + 2)
print("with a single ladder operator")
M = OperatorToMatrix(n(0) + NewOperator("Cr", 2, 1))
print("with a pair term")
M = OperatorToMatrix(n(0) * n(1) - 0.5 * n(0), {{"UserData", false}})
print(M[1][1], M[1][2], M[2][1], M[2][2])
print("silenced")
Verbosity(0)
M = OperatorToMatrix(n(0) + 2)
print("done")
