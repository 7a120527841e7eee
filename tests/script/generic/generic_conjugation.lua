-- The generic functions Conjugate, ConjugateTranspose, Transpose and Inverse on every kind of value:
-- involutions, unitarity and Hermiticity of constructed matrices, inverses to tight tolerance,
-- operators, tables, and the refused calls.
local testing = require "testing"
local parts, failure = testing.parts, testing.failure
local function close(name, d, tolerance)
  assert(d <= tolerance, name .. ": distance " .. d)
end
-- Largest element-wise distance of two matrices in either form.
local function distance(A, B)
  A, B = Matrix.ToTable(A), Matrix.ToTable(B)
  assert(#A == #B, "row counts differ")
  local d = 0
  for i = 1, #A do
    assert(#A[i] == #B[i], "column counts differ")
    for j = 1, #A[i] do
      local ar, ai = parts(A[i][j])
      local br, bi = parts(B[i][j])
      d = math.max(d, math.abs(ar - br), math.abs(ai - bi))
    end
  end
  return d
end

-- Scalars and complex numbers.
print(Conjugate(3), Conjugate("a"), Conjugate(nil), Conjugate(true), Transpose(2.5))
print(Conjugate(Complex.New(1, 2)), ConjugateTranspose(Complex.New(1, 2)), Transpose(Complex.New(1, 2)))
print("last argument used", Conjugate(1, Complex.New(0, 1)), Transpose(Matrix.Identity(2), 7))

-- A complex rectangular matrix in both forms: involutions and the relation between the three.
local A = setmetatable({{1, Complex.New(2, -1), 0.5}, {Complex.New(0, 3), -4, Complex.New(1, 1)}}, MatrixMeta)
local U = Matrix.ToUserdata(A)
for _, M in ipairs({A, U}) do
  assert(Transpose(Transpose(M)) == M)
  assert(Conjugate(Conjugate(M)) == M)
  assert(ConjugateTranspose(ConjugateTranspose(M)) == M)
  assert(ConjugateTranspose(M) == Conjugate(Transpose(M)))
  assert(ConjugateTranspose(M) == Transpose(Conjugate(M)))
  assert(type(Transpose(M)) == type(M))
end
assert(Matrix.ToTable(Transpose(U)) == Transpose(A))
assert(Matrix.ToTable(U) == A, "argument changed")
-- (A B)^T = B^T A^T and (A B)^dagger = B^dagger A^dagger.
local B = Matrix.New({{1, 2}, {Complex.New(0, -1), 3}, {5, Complex.New(2, 2)}})
close("(AB)^T", distance(Transpose(U * B), Transpose(B) * Transpose(U)), 1e-13)
close("(AB)^dagger", distance(ConjugateTranspose(U * B), ConjugateTranspose(B) * ConjugateTranspose(U)), 1e-13)
print("involutions and product rules hold")

-- H = M + M^dagger is Hermitian; M - M^dagger anti-Hermitian.
local M = Matrix.New({{1, Complex.New(2, 1)}, {Complex.New(0, -3), 4}})
local H = M + ConjugateTranspose(M)
assert(ConjugateTranspose(H) == H)
assert(ConjugateTranspose(M - ConjugateTranspose(M)) == -(M - ConjugateTranspose(M)))
print("Hermitian parts hold")

-- Unitary rotations: U U^dagger = 1 and Inverse(U) = U^dagger to rounding.
local t = 0.7
local Rz = Matrix.New({{math.cos(t), -math.sin(t), 0}, {math.sin(t), math.cos(t), 0}, {0, 0, 1}})
local Sx = Matrix.New({{math.cos(t), Complex.New(0, math.sin(t))}, {Complex.New(0, math.sin(t)), math.cos(t)}})
for _, R in ipairs({Rz, Sx}) do
  local n = #Matrix.ToTable(R)
  close("unitary", distance(R * ConjugateTranspose(R), Matrix.Identity(n)), 1e-15)
  close("inverse is adjoint", distance(Inverse(Matrix.ToTable(R)), ConjugateTranspose(R)), 1e-15)
end
-- The real rotation's transpose is its inverse; the complex one's transpose is not.
close("orthogonal", distance(Rz * Transpose(Rz), Matrix.Identity(3)), 1e-15)
assert(distance(Sx * Transpose(Sx), Matrix.Identity(2)) > 0.5)
print("rotations are unitary")

-- Inverse: A A^-1 = 1 to tight tolerance, real and complex, both forms.
local G = setmetatable({{4, 1, 2}, {1, 5, Complex.New(0, 1)}, {2, Complex.New(0, -1), 6}}, MatrixMeta)
close("G G^-1", distance(G * Inverse(G), Matrix.Identity(3)), 1e-14)
close("G^-1 G", distance(Inverse(G) * G, Matrix.Identity(3)), 1e-14)
close("inverse of the adjoint", distance(Inverse(ConjugateTranspose(G)), ConjugateTranspose(Inverse(G))), 1e-14)
local D = Inverse({{2, 0}, {0, 4}})
print(D[1][1], D[1][2] == 0, D[2][1] == 0, D[2][2], getmetatable(D) == MatrixMeta)
local P = Matrix.New({{1, 2}, {3, 4}})
local Pinv = Inverse(P)
print("Inverse of userdata", type(Pinv), Matrix.ToTable(P) == Pinv)
print(#Inverse({}))
failure(function() return Inverse({{1, 2}}) end)
local S = Matrix.New({{1, 2}, {2, 4}})
failure(function() return Inverse(S) end)
print("singular argument kept", Matrix.ToTable(S) == setmetatable({{1, 2}, {2, 4}}, MatrixMeta))
failure(function() return Inverse(P, P) end)
failure(function() return Inverse() end)
failure(function() return Inverse("x") end)

-- Tables: element-wise with keys kept, transposed when rectangular.
local c = Conjugate({1, Complex.New(0, 1), x = Complex.New(2, 3)})
print(c[1], c[2], c.x)
local tt = Transpose(setmetatable({{1, 2, 3}, {4, 5, 6}}, MatrixMeta))
print(#tt, #tt[1], tt[1][1], tt[1][2], tt[3][2], getmetatable(tt) == MatrixMeta, getmetatable(tt[1]))
local keyed = Transpose({{1, 2}, x = 5})
print("keys beyond the rows dropped", keyed.x, #keyed, #keyed[1])
local flat = Transpose({1, 2, 3})
print(#flat, flat[1], flat[3])
local e = Transpose(setmetatable({}, MatrixMeta))
print(next(e), getmetatable(e) == MatrixMeta)
-- Called through pcall, the warning carries no script position.
local _, ragged = pcall(Transpose, {{1, 2}, {3}})
print(#ragged, #ragged[1], #ragged[2])
local _, mixed = pcall(Transpose, {{1, 2}, 5})
print(mixed[1][1], mixed[1][2], mixed[2])
local ct = ConjugateTranspose({{Complex.New(0, 1), 2}})
print(#ct, ct[1][1], ct[2][1])
-- Values nested in tables follow their own rules.
local nested = ConjugateTranspose({{Matrix.New({{Complex.New(0, 1), 2}})}})
print(type(nested[1][1]), Matrix.ToTable(nested[1][1])[2][1])

-- Operators: (1 + 2i) a+_0 a_1.
local O = Complex.New(1, 2) * NewOperator("Cr", 4, 0) * NewOperator("An", 4, 1)
local Odag = Complex.New(1, -2) * NewOperator("Cr", 4, 1) * NewOperator("An", 4, 0)
local Ot = Complex.New(1, 2) * NewOperator("Cr", 4, 1) * NewOperator("An", 4, 0)
local Oc = Complex.New(1, -2) * NewOperator("Cr", 4, 0) * NewOperator("An", 4, 1)
assert(ConjugateTranspose(O) == Odag)
assert(Transpose(O) == Ot)
assert(Conjugate(O) == Oc)
assert(O == Complex.New(1, 2) * NewOperator("Cr", 4, 0) * NewOperator("An", 4, 1), "operator changed")
assert(ConjugateTranspose(ConjugateTranspose(O)) == O and Conjugate(Conjugate(O)) == O)
-- The number operator is Hermitian; a table of operators is handled element by element.
local N = NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 1, 1, 1})
assert(ConjugateTranspose(N) == N)
local K = Complex.New(0, 1) * NewOperator("Cr", 4, 0) * NewOperator("An", 4, 1)
K = K + ConjugateTranspose(K)
assert(ConjugateTranspose(K) == K and not (Transpose(K) == K) and Transpose(K) == Conjugate(K))
local list = ConjugateTranspose({O, N})
assert(list[1] == Odag and list[2] == N)
print("operators follow the adjoint rules")
-- Bosons: the results are written with annihilators before creators; equal operators compare equal
-- whatever their stored order.
local Bc = NewOperator(1, 1, {{1, 1}})
local Ba = NewOperator(1, 1, {{-1, 1}})
assert(ConjugateTranspose(Bc) == Ba and ConjugateTranspose(Ba) == Bc)
local Hb = Bc * Ba * Bc * Ba + Complex.New(0, 2) * Bc * Bc * Ba - Complex.New(0, 2) * Bc * Ba * Ba
assert(ConjugateTranspose(Hb) == Hb and Transpose(Hb) == Conjugate(Hb))
local Xb = Bc * Ba * Ba + Ba * Bc
assert(ConjugateTranspose(ConjugateTranspose(Xb)) == Xb and Transpose(Transpose(Xb)) == Xb)
assert(ConjugateTranspose(Xb) == Bc * Bc * Ba + Ba * Bc)
print("bosons follow the adjoint rules")

-- Refused values.
failure(function() return Conjugate(print) end)
failure(function() return ConjugateTranspose(print) end)
failure(function() return ConjugateTranspose(io.stdout) end)
failure(function() return Transpose(coroutine.create(print)) end)
failure(function() return Conjugate({1, {2, print}}) end)
failure(function() return Transpose() end)
local loop = {}
loop[1] = loop
failure(function() return Conjugate(loop) end)
