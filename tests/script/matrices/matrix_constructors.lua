-- Matrix constructors and form converters: shapes, kinds, names of results, both script forms,
-- round trips between the forms and the refused calls.
local testing = require "testing"
local failure = testing.failure
local function cell(x)
  if type(x) == "number" then return tostring(x) end
  return tostring(x)
end
local function show(name, M)
  local rows = {}
  for i = 1, #M do
    local cells = {}
    for j = 1, #M[i] do cells[j] = cell(M[i][j]) end
    rows[i] = "{" .. table.concat(cells, ", ") .. "}"
  end
  print(name .. " = {" .. table.concat(rows, ", ") .. "}")
end
local table_form = {{"Userdata", false}}

-- Constructors: userdata by default, the table form on request.
local I3 = Matrix.Identity(3)
print(type(I3), type(Matrix.Identity(3, table_form)))
show("Identity(3)", Matrix.ToTable(I3))
-- A fraction is no size: refused, not truncated.
failure(function() return Matrix.Identity(2.9, table_form) end)
failure(function() return Matrix.Zero(2.5) end)
print("Identity(0) rows", #Matrix.ToTable(Matrix.Identity(0)), #Matrix.Identity(0, table_form))
show("Zero(2)", Matrix.Zero(2, {{"USERDATA", false}}))
print("Zero(2) metatable", getmetatable(Matrix.Zero(2, table_form)) == MatrixMeta)
show("Diagonal complex", Matrix.Diagonal({1, Complex.New(0, 2)}, table_form))
show("Diagonal real", Matrix.ToTable(Matrix.Diagonal({1, "2", -3.5})))
show("New", Matrix.New({{1, 2}, {3, Complex.New(0, 1)}}, table_form))
print(Matrix.Identity(2))
print(NewMatrix({{1, 2}, {3, 4}}))

-- Random: shape and range of a real and of a complex draw.
local R = Matrix.ToTable(Matrix.Random({-1, 1}, {2, 3}))
local inside = #R == 2 and #R[1] == 3
for i = 1, #R do for j = 1, #R[i] do
  inside = inside and type(R[i][j]) == "number" and R[i][j] >= -1 and R[i][j] <= 1
end end
print("Random real 2x3 in [-1,1]", inside)
local C = Matrix.Random({0, Complex.New(0, 1)}, {3, 2}, table_form)
inside = #C == 3 and #C[1] == 2
for i = 1, #C do for j = 1, #C[i] do
  local z = C[i][j]
  local re, im = Complex.Re(z), Complex.Im(z)
  inside = inside and re == 0 and im >= 0 and im <= 1
end end
print("Random complex 3x2 on [0,i]", inside)
print("Random 0x4 rows", #Matrix.Random({0, 1}, {0, 4}, table_form))
-- NaN or infinite bounds would fill the matrix with NaN or infinities.
for _, bounds in ipairs({{0 / 0, 1}, {0, 1 / 0}, {Complex.New(0, 0 / 0), 1}}) do
  local ok, message = pcall(Matrix.Random, bounds, {2, 2})
  io.write("Random refuses ", tostring(not ok), ": ", message)
end

-- Round trips between the forms; ToUserdata of a userdata is an independent copy.
local T = setmetatable({{1, Complex.New(2, -1)}, {0.5, 4}}, MatrixMeta)
local U = Matrix.ToUserdata(T)
print("table -> userdata -> table", Matrix.ToTable(U) == T)
print("userdata -> table -> userdata", Matrix.ToUserdata(Matrix.ToTable(U)) == U)
local V = Matrix.ToUserdata(U)
V = V * 2
print("copy independent", Matrix.ToTable(U) == T, Matrix.ToTable(V) == 2 * T)
print("New of a table form", Matrix.New(T) == U, Matrix.New(T, table_form) == T)

-- Element-wise copies keep the form of their argument.
local A = setmetatable({{1, 2, 3}, {4, 5, 6}}, MatrixMeta)
show("Transpose table", Matrix.Transpose(A))
print("Transpose form", getmetatable(Matrix.Transpose(A)) == MatrixMeta, type(Matrix.Transpose(Matrix.New(A))))
show("argument kept", A)
show("ConjugateTranspose", Matrix.ConjugateTranspose({{Complex.New(1, 1), 2}}))
show("Conjugate", Matrix.Conjugate({{Complex.New(1, 1), 2}}))
show("Conjugate of real", Matrix.Conjugate(A))

-- Refused calls.
failure(function() return Matrix.New(Matrix.Identity(2)) end)
failure(function() return Matrix.New(5) end)
failure(function() return Matrix.New() end)
failure(function() return NewMatrix({{1}}, {{"Userdata", false}}, 3) end)
failure(function() return Matrix.Identity() end)
failure(function() return Matrix.Zero(1, 2, 3) end)
failure(function() return Matrix.Diagonal() end)
failure(function() return Matrix.Random({0, 1}) end)
failure(function() return Matrix.Random({0, 1}, {2}) end)
failure(function() return Matrix.Random({0}, {2, 2}) end)
failure(function() return Matrix.Random({0, 1}, {2, "x"}) end)
failure(function() return Matrix.Random({0, 1}, {-2, 2}) end)
failure(function() return Matrix.Identity(-3) end)
failure(function() return Matrix.Identity("x") end)
failure(function() return Matrix.Identity(2, {{"Colour", true}}) end)
failure(function() return Matrix.Diagonal({1, {}}) end)
failure(function() return Matrix.Diagonal(3) end)
failure(function() return Matrix.Transpose(A, 2) end)
failure(function() return Matrix.ConjugateTranspose(A, 2, 3) end)
failure(function() return Matrix.Conjugate() end)
failure(function() return Matrix.Transpose({{1, 2}, {3}}) end)
failure(function() return Matrix.ToTable(7) end)
