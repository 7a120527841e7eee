-- Braket and BraketDiagonal against the algebra of wave functions and operators: conjugate
-- symmetry, <psi|O|phi> = conj(<phi|O^+|psi>), agreement with psi * (O * phi), Hermitian overlap
-- matrices, diagonals against expectation values, the number/complex choice and refused calls.
local testing = require "testing"
local parts, check, failure = testing.parts, testing.check, testing.failure
local function close(a, b, tolerance)
  local ar, ai = parts(a)
  local br, bi = parts(b)
  return math.abs(ar - br) <= tolerance and math.abs(ai - bi) <= tolerance
end
local NF = 4
local function conj(z)
  local r, i = parts(z)
  return Complex.New(r, -i)
end

-- A non-Hermitian complex operator with one-, two-particle and constant parts, and its adjoint.
local O = NewOperator("Cr", NF, 2) * NewOperator("An", NF, 1) * Complex.New(0.5, 0.7)
        + NewOperator("Cr", NF, 0) * NewOperator("An", NF, 3) * 1.5
        + NewOperator("Number", NF, 0, 0) * 2
        + NewOperator("Cr", NF, 3) * NewOperator("Cr", NF, 2) * NewOperator("An", NF, 1) * NewOperator("An", NF, 0) * Complex.New(0, -0.3)
        + 0.25
local Od = O * 1
Od.CT()
-- The number of particles, Hermitian and real.
local N = NewOperator("Number", NF, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 1, 1, 1})

local psi = NewWavefunction(NF, 0, {{"1100", 0.6}, {"1010", Complex.New(0, 0.8)}, {"0011", 0.1}})
local phi = NewWavefunction(NF, 0, {{"1100", 1}, {"0110", 0.5}, {"1010", -0.25}, {"1001", 0.75}})
local chi = NewWavefunction(NF, 0, {{"0101", Complex.New(0.3, -0.4)}, {"1100", 2}, {"0011", 1}})
local list = {psi, phi, chi}

-- Overlaps: <a|a> is the squared norm as a plain number, <a|b> = conj(<b|a>), and they agree
-- with the product of wave functions.
check(type(Braket(psi, psi)) == "number" and math.abs(Braket(psi, psi) - 1.01) < 1e-15, "norm of psi")
check(type(Braket(chi, chi)) == "number", "norm of a complex function is a number")
for _, a in ipairs(list) do
  for _, b in ipairs(list) do
    check(close(Braket(a, b), conj(Braket(b, a)), 1e-15), "conjugate symmetry of overlaps")
    check(close(Braket(a, b), a * b, 1e-15), "overlap against the product")
  end
end

-- <a|O|b> = conj(<b|O^+|a>) = a * (O * b), for every pair (same and different functions).
for _, a in ipairs(list) do
  for _, b in ipairs(list) do
    local x = Braket(a, O, b)
    check(close(x, conj(Braket(b, Od, a)), 1e-14), "adjoint symmetry")
    check(close(x, a * (O * b), 1e-14), "element against psi * (O * phi)")
  end
end
check(close(Braket(psi, N, psi), Braket(psi, psi) * 2, 1e-14), "two particles in every determinant")

-- Vector forms: entry by entry the single forms; the function itself gives its norm as a number.
local v = Braket(psi, list)
check(#v == 3 and v[1] == Braket(psi, psi) and type(v[1]) == "number", "psi against the list")
for j = 1, 3 do check(close(v[j], Braket(psi, list[j]), 1e-15), "vector entry") end
local w = Braket(list, chi)
check(#w == 3 and type(w[3]) == "number" and w[3] == Braket(chi, chi), "list against chi")
for i = 1, 3 do check(close(w[i], Braket(list[i], chi), 1e-15), "vector entry") end
local e = Braket(list, O, phi)
for i = 1, 3 do check(close(e[i], Braket(list[i], O, phi), 1e-14), "operator vector entry") end
local f = Braket(phi, O, list)
for j = 1, 3 do check(close(f[j], Braket(phi, O, list[j]), 1e-14), "operator vector entry") end
check(#Braket(psi, {}) == 0 and #Braket({}, O, psi) == 0, "empty lists give empty vectors")

-- Matrix forms: one list gives a Hermitian overlap matrix; a copy of the list the same matrix
-- computed pair by pair; operator matrices hold <a_i|O|b_j>.
local copy = {psi, phi, chi}
local S, T = Braket(list, list), Braket(list, copy)
local M, K = Braket(list, O, list), Braket(list, O, copy)
local twice = {psi, phi, chi, psi}
local R = Braket(twice, O, {chi, psi})
check(getmetatable(S) == MatrixMeta and getmetatable(M) == MatrixMeta, "matrices carry MatrixMeta")
check(#R == 4 and #R[1] == 2, "rectangular operator matrix")
for i = 1, 3 do
  for j = 1, 3 do
    check(close(S[i][j], conj(S[j][i]), 1e-15), "Hermitian overlap matrix")
    check(close(S[i][j], T[i][j], 1e-15), "same matrix from a copy of the list")
    check(close(S[i][j], Braket(list[i], list[j]), 1e-15), "overlap matrix element")
    check(close(M[i][j], Braket(list[i], O, list[j]), 1e-14), "operator matrix element")
    check(close(M[i][j], K[i][j], 1e-14), "operator matrix from a copy of the list")
  end
end
for i = 1, 4 do
  check(close(R[i][1], Braket(twice[i], O, chi), 1e-14) and close(R[i][2], Braket(twice[i], O, psi), 1e-14),
        "rectangular element")
end
-- Two bras take the element kernel per entry, more build each ket's image once: both agree.
local Q = Braket({psi, phi}, O, {phi, chi})
for i = 1, 2 do
  for j = 1, 2 do check(close(Q[i][j], Braket(({psi, phi})[i], O, ({phi, chi})[j]), 1e-14), "two bras") end
end
check(#Braket({}, {}) == 0 and #Braket({}, O, {}) == 0, "empty matrices")

-- Diagonals: the squared norms, the expectation values, the pairwise elements.
local d = BraketDiagonal(list, list)
for i = 1, 3 do check(d[i] == Braket(list[i], list[i]) and type(d[i]) == "number", "diagonal norms") end
local x = BraketDiagonal(list, O, list)
for i = 1, 3 do check(close(x[i], Braket(list[i], O, list[i]), 1e-14), "diagonal expectation values") end
local y = BraketDiagonal(list, O, {chi, psi, phi})
check(close(y[2], Braket(phi, O, psi), 1e-14), "diagonal of two lists")
check(close(BraketDiagonal(psi, O, phi), Braket(psi, O, phi), 0), "single forms agree")
check(close(BraketDiagonal(psi, list)[2], v[2], 0), "vector forms agree")

-- Eigenstates of the two-site Hubbard model (t = 1, U = 4, two electrons): an orthonormal list
-- (sharing one basis) whose overlap matrix is the identity and whose operator matrix is diagonal
-- with the closed-form energies; the diagonal of the operator list form gives the energies alone.
Verbosity(0)
local function n(i) return NewOperator("Number", NF, i, i) end
local H = NewOperator(NF, 0, {{0, -2, -1}, {2, -0, -1}, {1, -3, -1}, {3, -1, -1}}) + 4 * (n(0) * n(1) + n(2) * n(3))
local exact = {-0.8284271247461903, 0, 0, 0, 4, 4.82842712474619}
local states = Eigensystem(H, {NF, 0, {"1111", 2, 2}}, 6)
local I6, H6, E6 = Braket(states, states), Braket(states, H, states), BraketDiagonal(states, H, states)
for i = 1, 6 do
  check(math.abs(E6[i] - exact[i]) < 1e-12, "eigenvalue " .. i)
  for j = 1, 6 do
    check(close(I6[i][j], i == j and 1 or 0, 1e-12), "orthonormal eigenstates")
    check(close(H6[i][j], i == j and exact[i] or 0, 1e-12), "diagonal Hamiltonian matrix")
  end
end
check(close(Braket(states[1], states[2]), 0, 1e-12) and close(Braket(states[1], states[2]), states[1] * states[2], 1e-15), "overlap in a shared basis")

-- Printed results: numbers where the imaginary part vanishes, else complex values; a single
-- operator element drops an imaginary part that is rounding against the real part.
local one = NewWavefunction(NF, 0, {{"1100", 1}})
local P = NewOperator("Number", NF, 0, 0) * Complex.New(1, 1e-300)
print(Braket(one, P, one), Braket({one}, P, one)[1], Braket(one, O, one), Braket(one, one))
print(Braket(psi, phi), Braket(chi, {phi, chi})[2], S[1][1], M[2][2])
-- (run from a chunk of a fixed name: the warning names the calling line)
local u = load("return BraketDiagonal(...)", "=diagonal")(list, {psi, phi})
print(#u, u[1], u[2])
print(#load("return BraketDiagonal(...)", "=diagonal")({psi}, O, {psi, phi}))

failure(function() return Braket(psi, O, phi, psi) end)
failure(function() return BraketDiagonal(psi) end)
failure(function() return Braket(psi, 1) end)
failure(function() return Braket(psi, psi, phi) end)
failure(function() return Braket({psi, 2}, phi) end)
failure(function() return Braket(psi, NewWavefunction(6, 0, {{"110000", 1}})) end)
failure(function() return Braket(psi, NewOperator("Number", 6, 0, 0), phi) end)
