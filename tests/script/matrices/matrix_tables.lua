-- Matrices in table form: arithmetic through the global MatrixMeta, results in table form.
local testing = require "testing"
local failure = testing.failure
local A = setmetatable({{1, 2}, {3, 4}}, MatrixMeta)
local B = setmetatable({{0, 1}, {1, 0}}, MatrixMeta)

local function show(name, M)
  local rows = {}
  for i = 1, #M do
    local cells = {}
    for j = 1, #M[i] do cells[j] = tostring(M[i][j]) end
    rows[i] = "{" .. table.concat(cells, ", ") .. "}"
  end
  print(name .. " = {" .. table.concat(rows, ", ") .. "}")
end

show("A + B", A + B)
show("A - B", A - B)
show("A * B", A * B)
show("B * A", B * A)
show("2 * A", 2 * A)
show("A / 2", A / 2)
show("A ^ 2", A ^ 2)
show("B ^ 3", B ^ 3)
show("-A", -A)
print("A == A * 1", A * 1 == A)
print("metatable kept", getmetatable(A * B) == MatrixMeta)
show("A * i", A * Complex.New(0, 1))

-- Errors carry the script position; only the message itself is printed.
failure(function() return A + setmetatable({{1, 2, 3}}, MatrixMeta) end)
failure(function() return A ^ 0.5 end)
