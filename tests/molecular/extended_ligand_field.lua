-- Dovan.ExtendedLigandField on matrices and operators: results and their kinds, options, names,
-- the operator form against the matrix form, and the refusals.
local T = require "testing"

-- A Hermitian N x N matrix of pseudo-random elements (a fixed linear congruential sequence); the
-- ligand states 11 to 30 sit near -2 (filled), those beyond near +2 (empty).
local function hermitian(N, complex)
  local seed = 12345
  local function random()
    seed = (seed * 16807) % 2147483647
    return 2 * seed / 2147483647 - 1
  end
  local M = {}
  for i = 1, N do M[i] = {} end
  for i = 1, N do
    for j = 1, i do
      local re = random()
      local im = (complex and i ~= j) and random() or 0
      if i > 10 and j > 10 then re, im = 0.1 * re, 0.1 * im end
      if i == j and i > 10 then re = re + (i <= 30 and -2 or 2) end
      M[i][j] = complex and Complex.New(re, im) or re
      M[j][i] = complex and Complex.New(re, -im) or re
    end
  end
  return M
end
local function rows(M) return #Matrix.ToTable(M) end

local M = hermitian(40, false)
local H, R, names = Dovan.ExtendedLigandField(M, 10)
T.check(type(H) == "userdata" and type(R) == "userdata", "H' and R are matrix values")
T.check(names[1] == "unchanged_d" and names[2] == "Lval1_d" and names[3] == "Lval2_d" and #names == 3,
  "default names: %s", tostring(names))
T.check(rows(H) == 30 and rows(R) == 30, "kept block and two filled blocks")
local _, _, withEmpty = Dovan.ExtendedLigandField(M, 10, {{"emptyLigands", 1}})
T.check(#withEmpty == 4 and withEmpty[4] == "Lcon1_d", "empty chain names: %s",
  tostring(withEmpty))
local _, _, spinless = Dovan.ExtendedLigandField(M, 5, {{"hasSpin", false}, {"filledLigands", 0}})
T.check(#spinless == 1 and spinless[1] == "unchanged_d", "five states without spin: a d shell")
local _, _, ignored = Dovan.ExtendedLigandField(M, 10, 7)
T.check(#ignored == 3, "a last argument that is no option list is ignored")
-- u equal to the dimension: M itself and the identity.
local same, I = Dovan.ExtendedLigandField(hermitian(6, true), 6)
local st, it, m6 = Matrix.ToTable(same), Matrix.ToTable(I), hermitian(6, true)
for i = 1, 6 do
  for j = 1, 6 do
    T.near(st[i][j], m6[i][j], 0, "u = N keeps M")
    T.near(it[i][j], i == j and 1 or 0, 0, "u = N gives the identity")
  end
end

-- Operator form: the one-particle part only, equal to the matrix form.
local NF = 12
local A = hermitian(NF, true)
local O = Matrix.ToOperator(A) + NewOperator("Number", NF, 0, 0) * NewOperator("Number", NF, 5, 5) * 3 + 2
local On, Ro, no = Dovan.ExtendedLigandField(O, 2, {{"filledLigands", 2}, {"emptyLigands", 2}})
local Hm, Rm, nm = Dovan.ExtendedLigandField(A, 2, {{"filledLigands", 2}, {"emptyLigands", 2}})
T.check(type(Ro) == "userdata", "rotation of the operator form")
T.check(T.sameOperator(On, Matrix.ToOperator(Hm), 1e-12), "operator form = matrix form")
T.check(tostring(no) == tostring(nm), "same names")
T.check(On.NF == rows(Hm), "one mode per new state")

-- Refusals.
T.fails(Dovan.ExtendedLigandField, "Error: ExtendedLigandField called with 1 elements, 2 or 3 expected. \nVariant 1: "
  .. "Tight-Binding Object, Single-Shell Atom to be left unchanged, and optional Options. \nVariant 2: Operator, "
  .. "number of states to be left unchanged, and optional Options. \nVariant 3: Matrix Representation of Operator, "
  .. "number of states to be left unchanged, and optional Options.", M)
T.fails(Dovan.ExtendedLigandField, "Error: ExtendedLigandField only implemented for Tight-Binding Objects, Operators "
  .. "and Matrices.", "M", 1)
T.fails(Dovan.ExtendedLigandField, "Error: ExtendedLigandField expects a quadratic matrix as input.",
  {{1, 0, 0}, {0, 1, 0}}, 1)
T.fails(Dovan.ExtendedLigandField, "Error: ExtendedLigandField expects a Hermitian matrix as input.",
  {{Complex.New(1, 0.5), 0}, {0, 1}}, 1)
T.fails(Dovan.ExtendedLigandField, "Error: ExtendedLigandField expects a Hermitian matrix as input.",
  {{1, 0.5}, {0.5 + 1e-12, 1}}, 1)
T.fails(Dovan.ExtendedLigandField, "Error: Number of unchanged states (41) cannot be larger than dimension of matrix "
  .. "(40).", M, 41)
T.fails(Dovan.ExtendedLigandField, "Error: Number of unchanged states must be at least 1.", M, 0)
T.fails(Dovan.ExtendedLigandField, "Error: Number of unchanged states must be at least 1.", O, 0)
T.fails(Dovan.ExtendedLigandField, "Error: Number of unchanged states (13) cannot be larger than number of Fermionic "
  .. "states (12).", O, 13)
T.failsWith(Dovan.ExtendedLigandField, "number expected", M, "ten")
-- A NaN passed the Hermiticity test and gave a matrix or an operator of NaN.
T.fails(Dovan.ExtendedLigandField, "Error in ExtendedLigandField: element (1, 1) of the matrix is not a finite number\n",
  {{0 / 0, 0}, {0, 1}}, 1)
T.fails(Dovan.ExtendedLigandField, "Error in ExtendedLigandField: the operator has a coefficient that is not finite\n",
  NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}, {1, -1, 0 / 0}}), 1)
T.fails(Dovan.ExtendedLigandField, "Error: ExtendedLigandField needs filledLigands (-1) and emptyLigands (0) not to be "
  .. "negative.", M, 10, {{"filledLigands", -1}})
T.fails(Dovan.ExtendedLigandField, "Error: ExtendedLigandField needs filledLigands (1) and emptyLigands (-1) not to be "
  .. "negative.", M, 10, {{"emptyLigands", -1}})
-- O^+ - O with a term of 1e-13 is refused, of 1e-15 accepted.
local function skew(x) return NewOperator(4, 0, {{0, -1, 1}, {1, -0, 1 + x}}) end
T.fails(Dovan.ExtendedLigandField, "Error: ExtendedLigandField expects a Hermitian operator as input.", skew(1e-13), 1)
T.check(select("#", Dovan.ExtendedLigandField(skew(1e-15), 1)) == 3, "1e-15 is Hermitian enough")
print("extended ligand field checks passed")
