-- OperatorToMatrix, OperatorToHoles and OperatorSetOnsiteEnergy / OperatorSetTrace: the matrix of
-- the two-site Hubbard model on its determinant basis against the closed-form energies, transition
-- matrices, mean-field matrices in closed form, particle-hole round trips and on-site shifts.
local testing = require "testing"
local fails, parts, near = testing.fails, testing.parts, testing.near
Verbosity(0)

local function vanishes(O)
  O.Chop(1e-12)
  return O.N[1] == nil and O.N[2] == nil and O.N[0] == 0
end
local function product(A, B)
  local P = {}
  for i = 1, #A do
    P[i] = {}
    for j = 1, #B[1] do
      local s = 0
      for k = 1, #B do s = s + A[i][k] * B[k][j] end
      P[i][j] = s
    end
  end
  return P
end
local function trace(A)
  local s = 0
  for i = 1, #A do s = s + A[i][i] end
  return s
end

-- ---- two-site Hubbard model, t = 1, U = 4 --------------------------------------------------------
local t, U = 1, 4
local function n(NF, i) return NewOperator("n", NF, i, i) end
local T = NewOperator(4, 0, {{0, -2, -t}, {2, -0, -t}, {1, -3, -t}, {3, -1, -t}})
local H = T + U * (n(4, 0) * n(4, 1) + n(4, 2) * n(4, 3))
local exact = {(U - math.sqrt(U ^ 2 + 16 * t ^ 2)) / 2, 0, 0, 0, U, (U + math.sqrt(U ^ 2 + 16 * t ^ 2)) / 2}
local d = Eigensystem(H, {4, 0, {"1111", 2, 2}}, 6)

-- The matrix on the six two-electron determinants: Hermitian (real symmetric), and its spectrum is
-- the exact one (the traces of its powers 1 .. 6 fix all six eigenvalues).
local M = OperatorToMatrix(H, d[1], {{"UserData", false}})
assert(#M == 6 and #M[1] == 6)
for i = 1, 6 do for j = 1, 6 do assert(M[i][j] == M[j][i]) end end
local P = M
for k = 1, 6 do
  local s = 0
  for _, e in ipairs(exact) do s = s + e ^ k end
  near(trace(P), s, 1e-10 * math.max(1, math.abs(s)), "trace of power " .. k)
  P = product(P, M)
end
-- ... and the Eigensystem energies are those of the matrix (each state's energy is one of them).
for i = 1, 6 do near(d[i] * (H * d[i]), exact[i], 1e-12, "Eigensystem energy " .. i) end
assert(type(OperatorToMatrix(H, d[1])) == "userdata")

-- Over a list of functions: <psi_i|H|psi_j>, complex values everywhere, diagonal on eigenstates.
local L = OperatorToMatrix(H, d)
assert(#L == 6 and #L[1] == 6)
for i = 1, 6 do
  for j = 1, 6 do
    assert(type(L[i][j]) == "userdata")
    near(L[i][j], i == j and exact[i] or 0, 1e-12, "eigenstate matrix")
  end
end
-- A non-Hermitian operator and complex functions: element (i, j) is <psi_i|O|psi_j>, not its mirror.
local I = Complex.New(0, 1)
local a, b = d[1] + I * d[2], d[3] - 0.5 * d[5]
local hop = NewOperator("Cr", 4, 0) * NewOperator("An", 4, 2)
L = OperatorToMatrix(hop, {a, b})
near(L[1][2], a * (hop * b), 1e-12, "transition element")
near(L[2][1], b * (hop * a), 1e-12, "transition element")
L = OperatorToMatrix(H, {a, b})
local re12, im12 = parts(L[1][2])
near(L[2][1], Complex.New(re12, -im12), 1e-12, "Hermitian operator gives a Hermitian matrix")
near(L[1][1], a * (H * a), 1e-12, "diagonal element")

-- Without a density: the matrix of the quadratic part (the hopping), constants and pair terms left
-- out; as a table with UserData false.
local Q = OperatorToMatrix(H + 2.5, {{"UserData", false}})
local hopping = {{0, 0, -t, 0}, {0, 0, 0, -t}, {-t, 0, 0, 0}, {0, -t, 0, 0}}
assert(#Q == 4)
for i = 1, 4 do for j = 1, 4 do assert(Q[i][j] == hopping[i][j]) end end
assert(type(OperatorToMatrix(T)) == "userdata")
-- A term written with the annihilator left of the creator, a_1 a+_0 = -a+_0 a_1, counts normal-ordered.
Q = OperatorToMatrix(NewOperator("An", 2, 1) * NewOperator("Cr", 2, 0), {{"UserData", false}})
assert(Q[1][2] == -1 and Q[2][1] == 0)

-- With a density matrix: V n0 n1 for rho = diag(p, q) gives diag(V q - V p q / T, V p - V p q / T).
local V, p, q = 1.5, 0.3, 0.8
local Vnn = V * n(2, 0) * n(2, 1)
local MF = OperatorToMatrix(Vnn, {{p, 0}, {0, q}}, {{"UserData", false}})
near(MF[1][1], V * q - V * p * q / (p + q), 1e-15, "mean field 0")
near(MF[2][2], V * p - V * p * q / (p + q), 1e-15, "mean field 1")
near(MF[1][2], 0, 1e-15, "mean field off-diagonal")
-- its expectation value in the density equals that of the operator's Hartree-Fock energy, p q V
near(MF[1][1] * p + MF[2][2] * q, V * p * q, 1e-15, "energy of the decoupled operator")
-- the constant C spreads as C / T; a trace-0 density drops it
MF = OperatorToMatrix(Vnn + n(2, 0) + 2, {{p, 0}, {0, q}}, {{"UserData", false}})
near(MF[1][1], V * q - V * p * q / (p + q) + 1 + 2 / (p + q), 1e-14, "constant and one-particle term")
MF = OperatorToMatrix(n(2, 1) + 2, {{1, 0}, {0, -1}}, {{"UserData", false}})
assert(MF[1][1] == 0 and MF[2][2] == 1)
-- exchange: an off-diagonal density feeds the off-diagonal elements (-V rho[1][0] at (0, 1))
MF = OperatorToMatrix(Vnn, {{p, 0.2}, {0.2, q}}, {{"UserData", false}})
near(MF[1][2], -V * 0.2, 1e-15, "exchange")
near(MF[2][1], -V * 0.2, 1e-15, "exchange")
-- the self-interaction variant adds U_avg rho^T, U_avg = V / 1 pair here
MF = OperatorToMatrix(Vnn, {{p, 0.2}, {0.2, q}}, {{"UserData", false}, {"AddDFTSelfInteraction", true}})
near(MF[1][2], -V * 0.2 + V * 0.2, 1e-15, "self-interaction")
near(MF[1][1], V * q - V * (p * q - 0.04) / (p + q) + V * p, 1e-14, "self-interaction diagonal")
assert(type(OperatorToMatrix(Vnn, {{p, 0}, {0, q}})) == "userdata")

-- ---- OperatorToHoles --------------------------------------------------------------------------------
-- n0 becomes 1 - n0; the hopping a+_0 a_2 becomes a_0 a_2 = -a_2 a_0 on holes of mode 0.
assert(vanishes(OperatorToHoles(n(2, 0), {0}) - (1 - n(2, 0))))
assert(vanishes(OperatorToHoles(n(2, 0), {1}) - n(2, 0)))
local c = function(kind, m) return NewOperator(kind, 4, m) end
assert(vanishes(OperatorToHoles(c("Cr", 0) * c("An", 2), {0}) - c("An", 0) * c("An", 2)))
-- twice is the identity, on any set of modes; the argument is left alone
for _, modes in ipairs({{0}, {0, 1}, {1, 3}, {0, 1, 2, 3}, {}}) do
  local before = H * 1
  assert(vanishes(OperatorToHoles(OperatorToHoles(H, modes), modes) - H))
  assert(vanishes(before - H))
end
-- Holes on every mode: n_up n_dn -> 1 - n_up - n_dn + n_up n_dn per site and the hopping changes
-- sign, so on two holes H' = -T + U n n has the spectrum of H (a sign gauge on one site undoes -T).
local Hh = OperatorToHoles(H, {0, 1, 2, 3})
local Mh = OperatorToMatrix(Hh, d[1], {{"UserData", false}})
P = Mh
for k = 1, 6 do
  local s = 0
  for _, e in ipairs(exact) do s = s + e ^ k end
  near(trace(P), s, 1e-10 * math.max(1, math.abs(s)), "hole spectrum, power " .. k)
  P = product(P, Mh)
end
-- a fractional index is refused, not truncated
assert(not pcall(OperatorToHoles, n(2, 1), {1.7}))
fails(OperatorToHoles, "OperatorToHoles caled with 1 arguments. Expected two arguments, An operator and a table with indices.\n", H)
fails(OperatorToHoles, "OperatorToHoles expects a table on position 2\n", H, 1)
fails(OperatorToHoles, "Index at position 2 larger or equal than NF (4,4).\n", H, {0, 4})
fails(OperatorToHoles, "Index at position 1 smaller than zero (-1).\n", H, {-1})
assert(not pcall(OperatorToHoles, H, {"x"}))
assert(vanishes(OperatorToHoles(H, {"2", 2}) - OperatorToHoles(H, {2, 2})))

-- ---- OperatorSetOnsiteEnergy / OperatorSetTrace ------------------------------------------------------
for _, f in ipairs({OperatorSetOnsiteEnergy, OperatorSetTrace}) do
  local O = 1 * n(2, 0) + 3 * n(2, 1)
  near(f(O), -2, 0, "shift to average 0")
  assert(vanishes(O - (-1 * n(2, 0) + n(2, 1))))
  near(f(O, 5, {0}), 6, 0, "shift of mode 0")
  assert(vanishes(O - (5 * n(2, 0) + n(2, 1))))
  near(f(O, "3"), 0, 0, "average already 3")
  -- a constant operator has no on-site energies: nothing is returned, nothing changed
  local K = 0 * n(2, 0) + 7
  K.Chop()
  assert(select("#", f(K)) == 0)
  -- complex on-site energies: the shift is complex and takes the imaginary part away
  local Z = Complex.New(1, 2) * n(2, 0) + Complex.New(3, -1) * n(2, 1)
  local s = f(Z, 1)
  assert(type(s) == "userdata")
  near(s, Complex.New(-1, -0.5), 1e-15, "complex shift")
  assert(vanishes(Z - (Complex.New(0, 1.5) * n(2, 0) + Complex.New(2, -1.5) * n(2, 1))))
end
-- the trace of the one-particle matrix afterwards is the count of modes times the average
local O = H * 1
OperatorSetOnsiteEnergy(O, 0.25)
near(trace(OperatorToMatrix(O, {{"UserData", false}})), 4 * 0.25, 1e-15, "trace")
fails(OperatorSetTrace, "OperatorSetTrace called with 0 arguments. One, two or three expected, Operator, trace, and indices to be " ..
      "included.\n")
fails(OperatorSetOnsiteEnergy, "OperatorSetTrace called with 4 arguments. One, two or three expected, Operator, trace, and indices to be " ..
      "included.\n", H, 1, {0}, 2)
fails(OperatorSetTrace, "Error in OperatorSetTrace, index 4 at position 2 is not a mode of the operator (NF + NB = 4)\n", O, 1, {0, 4})
-- A trace that is no finite number would put NaN on every diagonal term.
for _, trace in ipairs({0 / 0, 1 / 0, -1 / 0}) do
  fails(OperatorSetTrace, string.format("Error in OperatorSetTrace, the trace should be a finite number, got %g\n", trace),
        O, trace)
end
assert(not pcall(OperatorSetTrace, O, 1, 2))
-- The modes in any order (a mode listed twice: builders/repeated_modes.lua).
do
  local Q = 1 * n(2, 0) + 3 * n(2, 1)
  near(OperatorSetTrace(Q, 0, {1, 0}), -2, 0, "the modes in any order")
end

-- ---- OperatorToMatrix refusals ---------------------------------------------------------------------
fails(OperatorToMatrix, "Error in OperatorToMatrix, expected one (Operator) or two (Operator, Wavefunction / List of functions / " ..
      "DensityMatrix) input parameters, not (3)\n", H, d[1], d[2])
fails(OperatorToMatrix, "Table of length 0 found at position 2 in OperatorToMatrix\n", H, {})
fails(OperatorToMatrix, "Error in OperatorToMatrix, expected an Wavefunction, List of functions, or DensityMatrix on position two\n", H, 5)
fails(OperatorToMatrix, "OperatorToMatrix expects either a wave-function, table of functions or a density matrix on position two\n", H, OperatorToMatrix(T))
fails(OperatorToMatrix, "Mean-field operator failed\n", H, {{1, 0}, {0, 1}})
fails(OperatorToMatrix, "Mean-field operator failed\n", c("Cr", 0) + H, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0},
      {0, 0, 0, 0}})
assert(not pcall(OperatorToMatrix, 5))
assert(not pcall(OperatorToMatrix, H, {d[1], 5}))
assert(not pcall(OperatorToMatrix, n(2, 0), d[1]))
