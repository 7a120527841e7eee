-- Rotate: a one-particle basis change of wave functions and operators keeps every matrix element,
-- agrees with Matrix.Rotate on one-body operators and with operator application; Statistics
-- counts coefficients by order of magnitude.
local T = require "testing"

-- Two-site Hubbard model, mode = 2 site + spin, t = 1, U = 4.
local NF = 4
local hop = NewOperator("Number", NF, {0, 1, 2, 3}, {2, 3, 0, 1}, {-1, -1, -1, -1})
local function n(i) return NewOperator("Number", NF, {i}, {i}, {1}) end
local H = hop + 4 * (n(0) * n(1) + n(2) * n(3))

local matricesNear = T.matricesNear

-- The norm of the difference of two wave functions.
local function distance(a, b)
  local d = a - b
  return math.sqrt(math.abs(Braket(d, d)))
end

-- Bonding and antibonding orbitals: (1/sqrt 2)[[1, 1], [1, -1]] on the sites, the identity on spin.
local s = 1 / math.sqrt(2)
local Ubond = {{s, 0, s, 0}, {0, s, 0, s}, {s, 0, -s, 0}, {0, s, 0, -s}}
matricesNear(OperatorToMatrix(Rotate(hop, Ubond)), {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
             1e-15, "hopping in the bonding basis")

-- Unitary matrices: eigenvectors (rows) of a real symmetric and of a complex Hermitian matrix.
local _, Ureal = Matrix.Eigensystem({{1, 0.3, -0.2, 0.7}, {0.3, -0.5, 0.4, 0.1}, {-0.2, 0.4, 2, -0.6},
                                      {0.7, 0.1, -0.6, 0.25}})
local z = Complex.New
local _, Ucomplex = Matrix.Eigensystem({{1, z(0.3, 0.2), z(-0.2, -0.5), 0.7},
                                         {z(0.3, -0.2), -0.5, z(0.4, 0.1), z(0, 0.3)},
                                         {z(-0.2, 0.5), z(0.4, -0.1), 2, -0.6},
                                         {0.7, z(0, -0.3), -0.6, 0.25}})

local psi2 = NewWavefunction(NF, 0, {{"1100", 0.6}, {"1001", -0.3}, {"0110", 0.5}, {"0011", 0.2}, {"1010", 0.1}})
local psiMixed = NewWavefunction(NF, 0, {{"1000", 0.5}, {"1100", 0.5}, {"1110", -0.5}, {"0111", 0.5}})
local psiComplex = NewWavefunction(NF, 0, {{"1100", z(0.6, 0.2)}, {"0101", z(0, -0.4)}, {"0011", 0.3}})
local c0 = NewOperator("Cr", NF, 0)
local a1 = NewOperator("An", NF, 1)
local T1 = NewOperator("Number", NF, {0, 1, 3}, {2, 3, 1}, {0.5, z(0.2, 1), -1})

for _, case in ipairs({{"real", Ureal}, {"complex", Ucomplex}}) do
  local name, U = case[1], case[2]
  for _, state in ipairs({{"two particles", psi2}, {"mixed particle numbers", psiMixed}, {"complex", psiComplex}}) do
    local what = name .. " U, " .. state[1]
    local psi = state[2]
    local Rpsi, RH = Rotate(psi, U), Rotate(H, U)
    T.near(Braket(Rpsi, RH, Rpsi), Braket(psi, H, psi), 1e-12, what .. ": energy")
    T.near(Braket(Rpsi, Rpsi), Braket(psi, psi), 1e-12, what .. ": norm")
    -- Rotation commutes with applying an operator, also when it changes the particle number.
    for _, op in ipairs({c0, a1, H}) do
      T.check(distance(Rotate(op * psi, U), Rotate(op, U) * Rpsi) < 1e-12, "%s: rotation of O psi", what)
    end
  end
  -- One-body operators: the matrix of the rotated operator is the rotated matrix.
  for _, op in ipairs({hop, T1}) do
    matricesNear(OperatorToMatrix(Rotate(op, U)), Matrix.Rotate(OperatorToMatrix(op), U), 1e-12,
                 name .. " U: one-body matrix")
  end
end

-- The identity maps every determinant onto itself (no sign from the particle number).
local I4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}
for _, psi in ipairs({psi2, psiMixed, psiComplex}) do T.check(Rotate(psi, I4) == psi, "identity rotation") end
T.check(T.sameOperator(Rotate(H, I4), H), "identity rotation of H")

-- Arguments are left alone, and the result is a new value.
local before = Copy(psi2)
local R = Rotate(psi2, Ureal)
T.check(psi2 == before and R ~= psi2, "psi changed by Rotate")

-- The rows of U name the new fermion modes: a 6 x 4 matrix gives 6.
local R6 = Rotate(H, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}})
T.check(R6.NF == 6 and R6.NB == 0, "6 x 4 rotation: NF = %d, NB = %d", R6.NF, R6.NB)
T.near(Braket(NewWavefunction(6, 0, {{"110000", 1}}), R6, NewWavefunction(6, 0, {{"110000", 1}})), 4, 1e-14,
       "6 x 4 rotation: on-site repulsion")

-- Tables and matrix values go to Matrix.Rotate.
matricesNear(Rotate({{1, 2}, {3, 4}}, {{0, 1}, {1, 0}}), {{4, 3}, {2, 1}}, 0, "matrix rotation")
T.check(type(Rotate(Matrix.ToUserdata({{1, 2}, {3, 4}}), {{0, 1}, {1, 0}})) == "userdata", "userdata rotation")

-- Refusals.
local cases = {
  {function() return Rotate(psi2) end, "Rotate called with 1 arguments, at least 2 expected\n"},
  {function() return Rotate(psi2, I4, 1) end,
   "Rotate for a wavefunction called with 3 arguments, 2 expected, wavefunction and rotation matrix\n"},
  {function() return Rotate(H, I4, 1) end,
   "Rotate for an operator called with 3 arguments, 2 expected, operator and rotation matrix\n"},
  {function() return Rotate(psi2, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) end,
   "Error while rotating wavefunction. Rotation matrix should have dimension (3) of number of fermions (4) + "
     .. "bosons (0) of wavefunction"},
  {function() return Rotate(psi2, {{1, 0, 0, 0}, {0, 1, 0, 0}}) end,
   "Error while rotating wavefunction. Rotation matrix should be square (Ni=2 Nj=4)"},
  {function() return Rotate(H, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) end,
   "Error while rotating operator. Rotation matrix should have dimension (3) of number of fermions (4) + "
     .. "bosons (0) of operator"},
  {function() return Rotate(1, I4) end,
   "Rotate called unrecognized type. Can only rotate wavefunctions operators and tight binding objects\n"},
  {function() return Rotate("text", I4) end,
   "Rotate called unrecognized type. Can only rotate wavefunctions operators and tight binding objects\n"},
}
for _, c in ipairs(cases) do T.fails(c[1], c[2]) end
-- The rotation matrix of a wave function or an operator is read from a table only.
T.failsWith(function() return Rotate(psi2, Matrix.ToUserdata(I4)) end, "table expected")
T.failsWith(function() return Rotate(H, Matrix.ToUserdata(I4)) end, "table expected")

-- Statistics: bins of -log10 |c|, the last one collecting everything beyond.
local function sameList(a, b, what)
  T.check(#a == #b, "%s: %d entries, not %d", what, #a, #b)
  for k = 1, #b do T.check(a[k] == b[k], "%s: entry %d is %s, not %s", what, k, tostring(a[k]), tostring(b[k])) end
end
local spread = NewWavefunction(3, 0, {{"100", 0.5}, {"010", 0.05}, {"001", 1e-9}})
sameList(Statistics(spread, 10, 5), {1, 1, 0, 0, 1}, "base 10")
sameList(Statistics(spread, 10, 1), {3}, "one bin")
-- No bins: an empty table. Base 1 and bases <= 0 give no finite bin: everything in the last.
sameList(Statistics(spread, 10, 0), {}, "no bins")
sameList(Statistics(spread, 1, 3), {0, 0, 3}, "base 1")
sameList(Statistics(spread, -2, 3), {0, 0, 3}, "negative base")
sameList(Statistics(spread, 0, 3), {0, 0, 3}, "base 0")
sameList(Statistics(spread, 0 / 0, 3), {0, 0, 3}, "NaN base")
-- Complex coefficients by their modulus: |0.3 + 0.4i| = 0.5.
sameList(Statistics(NewWavefunction(3, 0, {{"100", z(0.3, 0.4)}, {"010", z(0, 0.001)}}), 10, 3), {1, 0, 1},
         "complex")
T.fails(function() return Statistics(1, 10, 5) end,
        "Error Statistics expects a wave-function or operator as first imput\n")
T.failsWith(function() return Statistics(spread, 10) end, "number expected")
T.failsWith(function() return Statistics(spread, 10, -1) end, "should be an integer from 0 to 4294967295")
-- The histogram is held once per thread: a bin count without bound is refused.
T.fails(function() return Statistics(spread, 10, 2^24 + 1) end,
        "Error in Statistics: 16777217 bins asked for, at most 16777216 allowed\n")
T.check(select("#", Statistics(H)) == 0, "Statistics of an operator returns nothing")
-- A NaN coefficient has no bin number: the last bin.
sameList(Statistics(NewWavefunction(3, 0, {{"100", 0 / 0}, {"010", 0.5}}), 10, 3), {1, 0, 1}, "NaN")
