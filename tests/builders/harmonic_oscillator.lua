-- The oscillator forms of NewOperator: two results, their names and mode counts, a spectrum against
-- an independent diagonalisation, the basis forms, and the argument checks in their order.
Verbosity(0)
local function fails(f, text, ...)
  local ok, message = pcall(f, ...)
  if ok then error("no error, expected: " .. text, 2) end
  if message ~= text then
    error("error '" .. tostring(message) .. "' is not '" .. text .. "'", 2)
  end
end
local function failsWith(f, text, ...)
  local ok, message = pcall(f, ...)
  if ok then error("no error, expected: " .. text, 2) end
  if not string.find(message, text, 1, true) then
    error("error '" .. tostring(message) .. "' lacks '" .. text .. "'", 2)
  end
end
local function near(a, b, tol, what)
  if math.abs(a - b) > tol then error(string.format("%s: %.17g is not %.17g", what or "value", a, b), 2) end
end
local function close(A, B, tol)
  local D = A - B
  D.Chop(tol or 1e-12)
  return D == NewOperator(A.NF, A.NB, {})
end
local function identity(n, cols)
  local M = {}
  for i = 1, n do
    M[i] = {}
    for j = 1, cols or n do M[i][j] = (i == j) and 1 or 0 end
  end
  return M
end
local function n(NF, i) return NewOperator("n", NF, i, i) end

-- ---- grid ---------------------------------------------------------------------------------------
local H, U = NewOperator("HOGrid", 1.5, 1)
assert(H.Name == "Harmonic Oscillator Kin+Pot" and U.Name == "Harmonic Oscillator Point Contact Interaction")
assert(H.NF == 2 and U.NF == 2)
assert(close(H, (1 / 1.5 ^ 2) * (n(2, 0) + n(2, 1))))
assert(close(U, (1 / 1.5) * n(2, 0) * n(2, 1)))
local H2, U2 = NewOperator("HarmonicOscillatorOnGrid", 2, 4)
assert(H2.NF == 14)
-- One up and one down fermion on seven points: the lowest level of the 49 x 49 problem.
local sector = {14, 0, {"10101010101010", 1, 1}, {"01010101010101", 1, 1}}
local psi = Eigensystem(H2 + U2, sector, 1)
near(psi * ((H2 + U2) * psi), 1.4054087583256107, 1e-10, "two-particle ground state")
-- The identity basis of one function per point gives the same operator.
local Hb, Ub = NewOperator("HOGrid", 2, 4, identity(7))
assert(close(H2, Hb) and close(U2, Ub))
-- Two functions: four modes.
local Hf = NewOperator("HOGrid", 2, 4, {{1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}})
assert(Hf.NF == 4)

-- ---- standing waves -----------------------------------------------------------------------------
local Hs, Us = NewOperator("HOSW", 2, 1)
assert(Hs.Name == "Harmonic Oscillator Kin+Pot" and Us.Name == "Harmonic Oscillator Point-Contact")
assert(close(Hs, 1.2990460331604987 * (n(2, 0) + n(2, 1)), 1e-14))
assert(close(Us, 0.75 * n(2, 0) * n(2, 1), 1e-14))
local Hw, Uw = NewOperator("HarmonicOscillatorOnStandingWaves", 3, 4)
assert(Hw.NF == 8)
-- The function matrix (nmax columns) and the spin-orbital matrix (2 nmax columns) of the identity.
local Hn, Un = NewOperator("HOSW", 3, 4, identity(4))
local Ho, Uo = NewOperator("HOSW", 3, 4, identity(8))
assert(Hn.NF == 8 and Ho.NF == 8)
assert(close(Hw, Hn) and close(Uw, Un) and close(Hw, Ho) and close(Uw, Uo))

-- ---- argument checks ----------------------------------------------------------------------------
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnGrid, expected 2 or 3 arguments, not 1\n", "HOGrid", 1)
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnStandingWaves, expected 2 or 3 arguments, not 4\n",
      "HOSW", 1, 2, {}, 4)
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnGird, a should be positive not -1.000000\n",
      "HOGrid", -1, 3)
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnGird, a should be positive not 0.000000\n",
      "HOGrid", 0, 3)
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnStandingWaves, a should be positive not 0.000000\n",
      "HOSW", 0, 3)
-- The a message comes first, even when the matrix is wrong as well.
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnGrid, a should be positive not -2.000000\n",
      "HOGrid", -2, 2, identity(4))
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnGrid. The dimension of the matrix defining the basis " ..
      "(4) should be equal to 2*nmax-1 (nmax=2).\n", "HOGrid", 2, 2, identity(4))
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnStandingWaves. The dimension of the matrix defining " ..
      "the basis (3) should be equal to nmax (2) or 2*nmax.\n", "HOSW", 2, 2, identity(3))
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnGrid, nmax should be positive not 0.000000\n",
      "HOGrid", 2, 0)
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnStandingWaves, nmax should be positive not 0.000000\n",
      "HOSW", 2, 0)
failsWith(NewOperator, "exceed the 32768 modes", "HOGrid", 2, 8193)
failsWith(NewOperator, "exceed the 32768 modes", "HOSW", 2, 16385)
-- A complex basis is refused rather than giving empty operators.
local complex = {{1, Complex.New(0, 1), 0}, {0, 1, 0}}
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnGrid, the matrix defining the basis is complex; " ..
      "complex basis rotations are not implemented\n", "HOGrid", 2, 2, complex)
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnStandingWaves, the matrix defining the basis is " ..
      "complex; complex basis rotations are not implemented\n", "HOSW", 2, 3, complex)
failsWith(NewOperator, "bad argument #2 to 'NewOperator'", "HOGrid", "x", 2)
-- A basis with a NaN or an infinite element is refused, naming the element.
local nanBasis, infBasis = identity(3), identity(4)
nanBasis[2][3] = 0 / 0
infBasis[1][4] = -math.huge
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnGrid: element (2, 3) of the basis is not a finite number\n",
      "HOGrid", 2, 2, nanBasis)
fails(NewOperator, "Error in LuaOperatorNewHarmonicOscillatorOnStandingWaves: element (1, 4) of the basis is not a " ..
      "finite number\n", "HOSW", 3, 4, infBasis)
-- Names are compared exactly.
failsWith(NewOperator, "is not recognized as a known operatortype", "hogrid", 2, 2)
failsWith(NewOperator, "is not recognized as a known operatortype", "HOsw", 2, 2)
print("oscillator forms checked")
