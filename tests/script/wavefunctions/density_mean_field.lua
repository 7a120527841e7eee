-- DensityMatrix, MeanFieldOperator, PartialMeanFieldOperator, MeanFieldGroundState and
-- Tobrek.BraketList from scripts: closed forms, result shapes and kinds, and the refused calls.
local function parts(z)
  if type(z) == "number" then return z, 0 end
  return Complex.Re(z), Complex.Im(z)
end
local function close(a, b, tolerance)
  local ar, ai = parts(a)
  local br, bi = parts(b)
  return math.abs(ar - br) <= tolerance and math.abs(ai - bi) <= tolerance
end
local function check(condition, message)
  if not condition then error(message, 2) end
end
local function fails(pattern, f, ...)
  local ok, message = pcall(f, ...)
  check(not ok, "expected an error matching " .. pattern)
  check(string.find(tostring(message), pattern, 1, true) ~= nil, "unexpected message: " .. tostring(message))
end

-- DensityMatrix --------------------------------------------------------------------------------
local r = 1 / math.sqrt(2)
local psi = NewWavefunction(2, 0, {{"10", r}, {"01", r}})
local rho = DensityMatrix(psi)
for i = 1, 2 do for j = 1, 2 do check(close(rho[i][j], 0.5, 1e-15), "rho of (|10> + |01>)/sqrt 2") end end
check(getmetatable(rho) == MatrixMeta, "matrix table form")

local c = NewWavefunction(4, 0, {{"1100", 0.6}, {"1010", Complex.New(0, 0.8)}})
local full = DensityMatrix(c)
local part = DensityMatrix(c, {3, 1})
check(#part == 2 and close(part[1][2], full[4][2], 1e-15), "rows and columns follow the mode list")
check(type(full[2][3]) ~= "number" and close(full[2][3], Complex.New(0, 0.48), 1e-15), "complex element")
local trace = 0
for i = 1, 4 do trace = trace + parts(full[i][i]) end
check(close(trace, 2, 1e-14), "trace is the number of electrons")

local rho2 = DensityMatrix(c, {{"Type", "Two Particle"}})
check(rho2.rank == 4 and #rho2 == 4 and #rho2[1][1][1] == 4, "rank-4 tensor over every mode")
check(rho2.variant[1] == true and rho2.variant[4] == false and rho2.dimensions[2] == 4, "tensor fields")
check(getmetatable(rho2) == TensorMeta, "tensor table form")
-- sum_b rho2[a][b][b][c] = (N - 1) rho[a][c]
for a = 1, 4 do
  for cc = 1, 4 do
    local s = 0
    for b = 1, 4 do s = s + rho2[a][b][b][cc] end
    check(close(s, full[a][cc], 1e-14), "partial trace of the two-particle matrix")
  end
end

local d = NewWavefunction(4, 0, {{"1100", 0.8}, {"0011", 0.6}})
local list = DensityMatrix({c, d})
check(#list == 2 and close(list[2][1][1], 0.64, 1e-15), "one matrix per function")
local T = DensityMatrix({c, d}, {{"Tensor", true}})
for i = 1, 4 do
  for j = 1, 4 do
    check(close(T[1][1][i][j], full[i][j], 1e-15), "diagonal entry is the single-function matrix")
    local a, b = parts(T[1][2][i][j])
    local x, y = parts(T[2][1][j][i])
    check(close(Complex.New(a, b), Complex.New(x, -y), 1e-15), "[r][s] is the conjugate transpose of [s][r]")
  end
end
local T2 = DensityMatrix({c, d}, {1, 2}, {{"Tensor", true}, {"Type", "Two Particle"}})
check(T2[1][2].name == "Two Particle Density Matrix <0|a^+a^+aa|1>", "transition tensor name")
check(#DensityMatrix({}) == 0 and #DensityMatrix({}, {{"Tensor", true}}) == 0, "empty lists")

fails("But not one particle", DensityMatrix, c, {{"Type", "one particle"}})
fails("called with 3 arguments", DensityMatrix, c, {1}, {2}, {{"Trace", true}})
fails("expects a list of functions on the first position", DensityMatrix, c, {{"Tensor", true}})
fails("on the first position", DensityMatrix, 3)
fails("not below NF+NB = 4", DensityMatrix, c, {4})
fails("Wavefunction_Type", DensityMatrix, {c, 2})

-- MeanFieldOperator ----------------------------------------------------------------------------
local V, p, q = 2, 0.3, 0.7
local O = NewOperator("Cr", 2, 0) * NewOperator("Cr", 2, 1) * NewOperator("An", 2, 1) * NewOperator("An", 2, 0) * V
local density = {{p, 0}, {0, q}}
local mf = MeanFieldOperator(O, density)
local trace = MeanFieldOperator(O, density, {{"offsetastrace", true}})
local noOffset = MeanFieldOperator(O, density, {{"Offset", false}})
for _, bits in ipairs({"10", "01"}) do
  local det = NewWavefunction(2, 0, {{bits, 1}})
  check(close(Braket(det, mf, det), Braket(det, trace, det), 1e-14), "offset forms agree on one electron")
  check(close(Braket(det, mf, det) - Braket(det, noOffset, det), -V * p * q, 1e-14), "constant -V p q")
end
local one = NewWavefunction(2, 0, {{"10", 1}})
check(close(Braket(one, mf, one), V * q - V * p * q, 1e-14), "M[0][0] gains V q")
fails("can not both have", MeanFieldOperator, O, density, {{"Offset", false}, {"OffsetAsTrace", true}})
fails("called with 4 arguments", MeanFieldOperator, O, density, {}, {})
fails("is not equal to length of density matrix", MeanFieldOperator, O, {{1}})

local P = PartialMeanFieldOperator(O, density, {0})
check(close(Braket(one, P, one), Braket(one, mf, one), 1e-14), "partial form with a touched mode")
fails("must be NF by NF", PartialMeanFieldOperator, O, {{1}}, {0})

-- MeanFieldGroundState on the Hubbard dimer (modes 1 up, 1 down, 2 up, 2 down) ----------------------
local function N(i) return NewOperator("Number", 4, i, i) end
local H = -1 * (NewOperator("Cr", 4, 0) * NewOperator("An", 4, 2) + NewOperator("Cr", 4, 2) * NewOperator("An", 4, 0)
              + NewOperator("Cr", 4, 1) * NewOperator("An", 4, 3) + NewOperator("Cr", 4, 3) * NewOperator("An", 4, 1))
        + N(0) * N(1) + N(2) * N(3)
local start = {{0.9, 0, 0, 0}, {0, 0.1, 0, 0}, {0, 0, 0.1, 0}, {0, 0, 0, 0.9}}
local final, E, Omf = MeanFieldGroundState(H, start, 0)
check(close(E, -1.5, 1e-6), "restricted Hartree-Fock energy -2t + U/2")
for _, a in ipairs({1, 3}) do
  for _, b in ipairs({1, 3}) do
    check(close(final[a][b], 0.5, 1e-6) and close(final[a + 1][b + 1], 0.5, 1e-6), "same-spin densities 0.5")
  end
end
check(type(Omf) == "userdata", "mean-field operator returned")
fails("could not be carried out", MeanFieldGroundState, H, start, -1)
fails("could not be carried out", MeanFieldGroundState, H, {{3, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0)
fails("is not equal to length of density matrix", MeanFieldGroundState, H, {{1}}, 0)

-- A degenerate level at the Fermi energy: a cubic field on a d shell (t2g at -0.4, eg at 0.6, the
-- eigen-decomposition splitting each level by rounding) or no field at all, at T = 0, far below the
-- levels' rounding, and far above the levels. The density keeps its electrons, the open level
-- shares them equally, and the band energy is theirs (the levels of the d shell count each spin).
do
  local NF, up, dn = 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
  local Oh = NewOperator("CF", NF, up, dn, PotentialExpandedOnClm("Oh", 2, {0.6, -0.4}))
  local flat = NewOperator("Number", NF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
  -- operator, electrons, temperature, band energy, occupations of the t2g and of the eg levels
  local cases = {
    {Oh, 2, 0, -0.8, {1 / 3, 0}}, {Oh, 5, 0, -2.0, {5 / 6, 0}}, {Oh, 8, 0, -1.2, {1, 0.5}},
    {Oh, 2, 1e-300, -0.8, {1 / 3, 0}}, {Oh, 2, 1e-12, -0.8, {1 / 3, 0}}, {flat, 3, 0, 0, {0.3, 0.3}},
    {flat, 3, 1e300, 0, {0.3, 0.3}}, {Oh, 3, 1e300, 0, {0.3, 0.3}},
  }
  for _, c in ipairs(cases) do
    local what = string.format("%d electrons at T = %g", c[2], c[3])
    local rho, E = MeanFieldGroundState(c[1], Matrix.Identity(NF) * (c[2] / NF), c[3])
    local trace = 0
    for a = 1, NF do trace = trace + rho[a][a] end
    check(close(trace, c[2], 1e-12), string.format("%s: trace %.17g", what, trace))
    check(close(E, c[4], 1e-12), string.format("%s: band energy %.17g", what, E))
    local occupations = Matrix.Eigensystem(Matrix.New(rho))
    table.sort(occupations, function(a, b) return a > b end)
    -- The six t2g levels are the six largest occupations, the four eg levels the rest.
    check(close(occupations[1], c[5][1], 1e-12) and close(occupations[6], c[5][1], 1e-12),
          string.format("%s: t2g %.17g %.17g", what, occupations[1], occupations[6]))
    check(close(occupations[7], c[5][2], 1e-12) and close(occupations[NF], c[5][2], 1e-12),
          string.format("%s: eg %.17g %.17g", what, occupations[7], occupations[NF]))
  end
end

-- Temperatures far above the levels' spread: mu lies about T ln 4 below them, further than the
-- first search's bracket reaches (at T = 100 the t2g and eg occupations came out equal and the band
-- energy 0). Two electrons in t2g (6 states at -0.4) and eg (4 at 0.6): with a = exp(-0.4/T),
-- b = exp(0.6/T) and y = exp(-mu/T), 6/(1 + a y) + 4/(1 + b y) = 2 is a quadratic in y.
do
  local NF, up, dn = 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
  local Oh = NewOperator("CF", NF, up, dn, PotentialExpandedOnClm("Oh", 2, {0.6, -0.4}))
  for _, T in ipairs({10, 100, 1000, 1e6}) do
    local a, b = math.exp(-0.4 / T), math.exp(0.6 / T)
    local y = ((a + 2 * b) + math.sqrt((a + 2 * b) ^ 2 + 16 * a * b)) / (2 * a * b)
    local ft, fe = 1 / (1 + a * y), 1 / (1 + b * y)
    local what = string.format("2 electrons at T = %g", T)
    local rho, E = MeanFieldGroundState(Oh, Matrix.Identity(NF) * 0.2, T)
    check(close(E, -2.4 * ft + 2.4 * fe, 1e-12), string.format("%s: band energy %.17g", what, E))
    local occupations = Matrix.Eigensystem(Matrix.New(rho))
    table.sort(occupations, function(x, z) return x > z end)
    for k = 1, NF do
      local expected = k <= 6 and ft or fe
      check(close(occupations[k], expected, 1e-12),
            string.format("%s: occupation %d is %.17g, not %.17g", what, k, occupations[k], expected))
    end
  end
end

-- Tobrek.BraketList ----------------------------------------------------------------------------
local s = NewWavefunction(4, 0, {{"1100", 0.6}, {"1010", 0.8}})
local M, Z = Tobrek.BraketList(s, {NewOperator("Identity", 4), NewOperator("Cr", 4, 0)}, H)
check(close(M[1][1], Braket(s, H, s), 1e-14), "identity gives <psi|H|psi>")
check(M[1][2] == 0 and M[2][1] == 0 and M[2][2] == 0, "an operator annihilating psi gives zeros")
check(Z[1][1] == 0 and Z[2][2] == 0, "second result is zero")
local A = NewOperator("An", 4, 1)
local single = Tobrek.BraketList(s, A, H)
local As = A * s
check(close(single[1][1], Braket(As, H, As), 1e-14), "one operator counts as a list of one")
fails("same numbers of fermion and boson modes", Tobrek.BraketList, s, {NewOperator("Identity", 5)}, H)
