-- Reshaping of table-form matrices, with the texts the block routines print when they refuse.
local testing = require "testing"
local failure = testing.failure
local function show(name, M)
  local rows = {}
  for i = 1, #M do
    local cells = {}
    for j = 1, #M[i] do cells[j] = tostring(M[i][j]) end
    rows[i] = "{" .. table.concat(cells, ", ") .. "}"
  end
  print(name .. " = {" .. table.concat(rows, ", ") .. "}")
end

-- Errors carry the script position; only the message itself is printed.

local A = {{1, 2}, {3, 4}}
local Q = {{11, 12, 13}, {21, 22, 23}, {31, 32, 33}}

show("AddSpin(A)", Matrix.AddSpin(A))
show("RemoveSpin(AddSpin(A))", Matrix.RemoveSpin(Matrix.AddSpin(A)))
show("Enlarge({{1, 2}}, 2)", Matrix.Enlarge({{1, 2}}, 2))
show("Expand({{1}}, 3, 7)", Matrix.Expand({{1}}, 3, 7))
show("Expand(A, 3, i)", Matrix.Expand(A, 3, Complex.New(0, 1)))
show("Flatten({{A, 0}, {0, B}})", Matrix.Flatten({{A, 0}, {0, {{5}, {6}, {7}}}}))
show("Sub(Q, 2)", Matrix.Sub(Q, 2))
show("Sub(Q, {3, 1})", Matrix.Sub(Q, {3, 1}))
show("Sub(Q, {-1})", Matrix.Sub(Q, {-1}))
show("Sub(Q, {2, 3}, {1, 1})", Matrix.Sub(Q, {2, 3}, {1, 1}))
show("Sub(Q, 2, 1, 2, 2)", Matrix.Sub(Q, 2, 1, 2, 2))
print("metatable kept", getmetatable(Matrix.Sub(Q, 2)) == MatrixMeta)

-- Refusals of the block routines: their own lines, then the script's view of the result.
failure(function() return Matrix.Sub(Q, {2, 4}, {1, 1}) end)
failure(function() return Matrix.Sub(Q, 4) end)
failure(function() return Matrix.Sub(Q, {4}) end)
print()
show("Expand(A, 1)", Matrix.Expand(A, 1))
show("Expand({{1, 2}}, 3)", Matrix.Expand({{1, 2}}, 3))
show("Flatten({{A, 0}, {0, 0}})", Matrix.Flatten({{A, 0}, {0, 0}}))
show("Flatten({{A, {{1}}}})", Matrix.Flatten({{A, {{1}}}}))
show("Flatten({{A}, {{{1, 2, 3}}}})", Matrix.Flatten({{A}, {{{1, 2, 3}}}}))
failure(function() return Matrix.Flatten({{A, 2}}) end)
failure(function() return Matrix.RemoveSpin({{1, 2}, {3, 4}, {5, 6}}) end)
failure(function() return Matrix.Sub(Q, {0}) end)
