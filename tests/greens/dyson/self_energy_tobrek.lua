-- Tobrek.EvaluateSelfEnergy, PlotSpectrumWithSelfEnergy and CalcSpectrumWithSelfEnergy: grids,
-- the self-energy file, spectra against closed forms, and the argument checks.
local T = require "testing"
local C = Complex.New

-- A 1 x 1 block list of poles: Sigma(z) = A0 + w/(z - e).
local function term(A0, e, w) return {{{{A0}}, e}, {{{w}}}, type = "ListOfPoles", mu = 0} end
local zero = term(0, 0, 0)
local eta, gamma = 0.1, 0.2

-- Sigma = 0, H = {0}, psi = {1}: A = eta/(omega^2 + eta^2); on a grid 0..1 in steps of 0.25 (5 points).
local A = Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {zero}, eta, gamma, 0, 1, 0.25)
T.check(#A == 5, "5 points (%d)", #A)
for i, p in ipairs(A) do
  T.near(p[1], 0.25 * (i - 1), 1e-15, "grid energy")
  T.near(p[2], eta / (p[1] ^ 2 + eta ^ 2), 1e-13, "free level")
end
T.check(#Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {zero}, eta, gamma, 0, 1, 0.3) == 4, "0.3 steps give 4 points")
-- A level 0.1 dressed with Sigma = 0.05 + 0.04/(z - 0.5) from two terms, one shifted by 0.2 in
-- EvaluateSelfEnergy only: A = -Im 1/(z - 0.1 - Sigma(z)) with z = omega + i eta and Sigma at omega + i gamma/2.
local sum = {term(0.05, 0, 0), term(0, 0.5, 0.04)}
local D = Tobrek.PlotSpectrumWithSelfEnergy({0.1}, {1}, sum, eta, gamma, -1, 1, 0.5)
for _, p in ipairs(D) do
  local zs = C(p[1], gamma / 2)
  local s = 0.05 + 0.04 / (zs - 0.5)
  local g = 1 / (C(p[1], eta) - 0.1 - s)
  T.near(p[2], -g.imag, 1e-13, "dressed level")
end

-- The self-energy file: 2 x 2 on 5 points is 8 + 5 (12 + 4 16) = 388 bytes and reads back equal.
local function term2(A0, e, w) return {{A0, e}, {w}, type = "ListOfPoles", mu = 0} end
local S2 = {term2({{0.1, 0.02}, {0.02, -0.1}}, 0.3, {{0.2, 0.05}, {0.05, 0.1}})}
local path = os.tmpname()
Tobrek.EvaluateSelfEnergy(S2, gamma, 0, 1, 0.25, path)
local f = io.open(path, "rb")
local size = f:seek("end")
f:close()
T.check(size == 388, "file of 388 bytes (%d)", size)
local back = Tobrek.ReadData("CompactMatrixType_Table", path)
T.check(#back == 5, "5 matrices read back (%d)", #back)
for i, M in ipairs(back) do
  local w = 0.25 * (i - 1)
  local r = 1 / (C(w, gamma / 2) - 0.3)
  local expected = {{0.1 + 0.2 * r, 0.02 + 0.05 * r}, {0.02 + 0.05 * r, -0.1 + 0.1 * r}}
  for a = 1, 2 do for b = 1, 2 do T.near(M[a][b], expected[a][b], 1e-14, "matrix read back") end end
end
-- Shifts move a term's contribution by +shift on the energy axis; five arguments write nothing.
Tobrek.EvaluateSelfEnergy({term(0, 0.3, 0.2)}, gamma, 0, 1, 0.25, path, {0.1})
for i, M in ipairs(Tobrek.ReadData("CompactMatrixType_Table", path)) do
  T.near(M[1][1], 0.2 / (C(0.25 * (i - 1) - 0.1, gamma / 2) - 0.3), 1e-14, "shifted term")
end
Tobrek.EvaluateSelfEnergy({term(0, 0.3, 0.2)}, gamma, 0, 1, 0.25, path, 0.1)
T.check(#Tobrek.ReadData("CompactMatrixType_Table", path) == 5, "a single shift as a number")
os.remove(path)
T.check(Tobrek.EvaluateSelfEnergy(S2, gamma, 0, 1, 0.25) == nil, "nothing returned")
T.check(io.open(path, "rb") == nil, "five arguments write no file")

-- CalcSpectrumWithSelfEnergy with complex zero matrices: (eta/2)/(omega^2 + eta^2/4); its matrices stay.
-- (complex matrices: those the self-energy file holds).
local zpath = os.tmpname()
Tobrek.EvaluateSelfEnergy({zero}, gamma, 0, 1, 0.25, zpath)
local zeros = Tobrek.ReadData("CompactMatrixType_Table", zpath)
os.remove(zpath)
T.check(#zeros == 5, "five complex zero matrices")
local B = Tobrek.CalcSpectrumWithSelfEnergy({0}, {1}, zeros, eta, 0, 1, 0.25)
for _, p in ipairs(B) do T.near(p[2], (eta / 2) / (p[1] ^ 2 + eta ^ 2 / 4), 1e-13, "grid self-energy") end
for _, M in ipairs(zeros) do T.near(M[1][1], 0, 0, "matrix unchanged") end

-- Argument checks.
local errors = {
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {zero}, eta, gamma, 0, 1) end,
   "PlotSpectrumWithSelfEnergy needs 8 arguments not 7\n"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {zero}, eta, gamma, 1, 1, 0.1) end,
   "PlotSpectrumWithSelfEnergy: cannot plot range [1.000000,1.000000] in steps of 0.100000\n"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0, 1}, {1}, {zero}, eta, gamma, 0, 1, 0.1) end,
   "PlotSpectrumWithSelfEnergy: Hamiltonian and ground state do not have the same dimensions - dim(H) = 2 and dim(psi) = 1\n"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0, 1}, {1, 0}, {zero}, eta, gamma, 0, 1, 0.1) end,
   "PlotSpectrumWithSelfEnergy: self energy and Hamiltonian do not have the same dimensions - dim(H) = 2 and dim(Sigma) = 1\n"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {}, eta, gamma, 0, 1, 0.1) end,
   "Error in PlotSpectrumWithSelfEnergy: the self-energy list is empty\n"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {zero, S2[1]}, eta, gamma, 0, 1, 0.1) end,
   "Error in PlotSpectrumWithSelfEnergy: term 2 of the self-energy has block size 2, term 1 has 1\n"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {{{0, 0.3}, {0.2}, type = "ListOfPoles", mu = 0}}, eta,
                                                       gamma, 0, 1, 0.1) end,
   "Error in PlotSpectrumWithSelfEnergy: term 1 of the self-energy is not a block response function\n"},
  {function() return Tobrek.EvaluateSelfEnergy({zero}, gamma, 0, 1, 0, path) end,
   "LuaEvaluateSelfEnergy: cannot plot range [0.000000,1.000000] in steps of 0.000000\n"},
  {function() return Tobrek.EvaluateSelfEnergy({zero, zero}, gamma, 0, 1, 0.25, path, {0.1}) end,
   "LuaEvaluateSelfEnergy: 1 = energyshift.size() != SigmaRes.size() = 2 \n"},
  {function() return Tobrek.EvaluateSelfEnergy({zero}, gamma, 0, 1, 0.25, path, {0.1}, 8) end,
   "Error in EvaluateSelfEnergy: called with 8 arguments; it takes Sigma, gamma, Emin, Emax, dE, an optional file name and optional energy shifts\n"},
  {function() return Tobrek.EvaluateSelfEnergy({zero}, gamma, 0, 1, 0.25, "/nonexistent-directory/sigma.dat") end,
   "Error in EvaluateSelfEnergy: could not write the file /nonexistent-directory/sigma.dat (No such file or directory)\n"},
  {function() return Tobrek.EvaluateSelfEnergy({zero}, gamma, 0, 1, 0.25, "/dev/full") end,
   "Error in EvaluateSelfEnergy: could not write the file /dev/full (No space left on device)\n"},
  {function() return Tobrek.EvaluateSelfEnergy({zero}, gamma, 0, 1, 1e-300) end,
   "Error in EvaluateSelfEnergy: the range [0.000000,1.000000] in steps of 1e-300 has more than 4294967295 points\n"},
  {function() return Tobrek.CalcSpectrumWithSelfEnergy({0}, {1}, zeros, eta, 0, 1, 0.3) end,
   "CalcSpectrumWithSelfEnergy: Grids for Sigma and G do not match\n"},
  {function() return Tobrek.CalcSpectrumWithSelfEnergy({0}, {1}, {Matrix.New({{0}})}, eta, 0, 1, 2) end,
   "Error in CalcSpectrumWithSelfEnergy: matrix 1 of Sigma must be complex and 1 x 1\n"},
  {function() return Tobrek.CalcSpectrumWithSelfEnergy({0, 0}, {1, 0}, zeros[1], eta, 0, 1, 2) end,
   "Error in CalcSpectrumWithSelfEnergy: matrix 1 of Sigma must be complex and 2 x 2\n"},
  {function() return Tobrek.CalcSpectrumWithSelfEnergy({0}, {1}, zeros, eta, 0, 0, 0.25) end,
   "CalcSpectrumWithSelfEnergy: cannot plot range [0.000000,0.000000] in steps of 0.250000\n"},
}
for _, case in ipairs(errors) do T.fails(case[1], case[2]) end
-- A width, a shift or an entry of H or psi that is NaN or infinite made every point NaN (and with
-- EvaluateSelfEnergy printed a failed inversion for each point before writing the NaN matrices).
local nan, inf = 0 / 0, math.huge
local nonFinite = {
  {function() return Tobrek.EvaluateSelfEnergy({zero}, nan, 0, 1, 0.25, path) end, "EvaluateSelfEnergy: gamma", "nan"},
  {function() return Tobrek.EvaluateSelfEnergy({zero}, gamma, 0, 1, 0.25, path, {-inf}) end,
   "EvaluateSelfEnergy: entry 1 of the energy shifts", "-inf"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {zero}, nan, gamma, 0, 1, 0.25) end,
   "PlotSpectrumWithSelfEnergy: eta", "nan"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {zero}, eta, inf, 0, 1, 0.25) end,
   "PlotSpectrumWithSelfEnergy: gamma", "inf"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({nan}, {1}, {zero}, eta, gamma, 0, 1, 0.25) end,
   "PlotSpectrumWithSelfEnergy: entry 1 of H", "nan"},
  {function() return Tobrek.PlotSpectrumWithSelfEnergy({0}, {inf}, {zero}, eta, gamma, 0, 1, 0.25) end,
   "PlotSpectrumWithSelfEnergy: entry 1 of psi", "inf"},
  {function() return Tobrek.CalcSpectrumWithSelfEnergy({0}, {1}, zeros, nan, 0, 1, 0.25) end,
   "CalcSpectrumWithSelfEnergy: eta", "nan"},
  {function() return Tobrek.CalcSpectrumWithSelfEnergy({nan}, {1}, zeros, eta, 0, 1, 0.25) end,
   "CalcSpectrumWithSelfEnergy: entry 1 of H", "nan"},
}
for _, case in ipairs(nonFinite) do
  T.fails(case[1], "Error in " .. case[2] .. " should be a finite number, got " .. case[3] .. "\n")
end
T.check(io.open(path, "rb") == nil, "no file for a refused call")
