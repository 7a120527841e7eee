-- Matrix.Enlarge, Matrix.AddSpin and Matrix.RemoveSpin on complex matrices, factor 0 and results
-- too large to index: the script entries answer what the block routines compute.
local testing = require "testing"
local i = Complex.New(0, 1)
local M = {{1, 2 * i}, {-i, 3}}
local E = Matrix.Enlarge(M, 3)
assert(#E == 6 and #E[1] == 6)
for r = 0, 5 do
  for c = 0, 5 do
    local expected = (r % 3 == c % 3) and M[math.floor(r / 3) + 1][math.floor(c / 3) + 1] or 0
    local er, ei = testing.parts(E[r + 1][c + 1])
    local xr, xi = testing.parts(expected)
    assert(er == xr and ei == xi, r .. "," .. c)
  end
end
local back = Matrix.RemoveSpin(Matrix.Enlarge(M, 2))
for r = 1, 2 do for c = 1, 2 do assert(back[r][c] == M[r][c]) end end
local U = Matrix.ToUserdata(M)
assert(type(Matrix.Enlarge(U, 2)) == "userdata" and getmetatable(Matrix.Enlarge(U, 2)) == getmetatable(U) and Matrix.RemoveSpin(Matrix.AddSpin(U)) == U)
assert(#Matrix.Enlarge(M, 0) == 0)
testing.failsWith(function() return Matrix.Enlarge(M, 2 ^ 30) end, "is too large")
testing.failsWith(function() return Matrix.Enlarge(M, -1) end, "must not be negative")
print("matrix_enlarge done")
