-- Tobrek.CNSE and Tobrek.CNSEDiag: second-order self-energies from transition amplitudes.
local T = require "testing"

local NF = 4
-- Hopping-like operators and states of two electrons in four modes.
local O1 = NewOperator(NF, 0, {{2, -1, 0.7}, {3, -2, 0.4}})
local O2 = NewOperator(NF, 0, {{3, -1, -0.3}, {1, -2, 0.9}, {1, -1, 0.2}})
local B1 = NewWavefunction(NF, 0, {{"1100", 1}})
local B2 = NewWavefunction(NF, 0, {{"1100", 0.6}, {"1010", 0.8}})
local A1 = NewWavefunction(NF, 0, {{"1010", 1}})
local A2 = NewWavefunction(NF, 0, {{"0110", 0.8}, {"1001", 0.6}})
local A3 = NewWavefunction(NF, 0, {{"1100", 1}})

-- The amplitudes and the self-energies written out as sums, for the comparisons below.
local function amplitude(A, B, O, W, i, k, b)
  local re, im = 0, 0
  for l = 1, #O do
    local r, m = T.parts(A[k] * (O[l] * B[b]))
    re, im = re + W[i][l] * r, im + W[i][l] * m
  end
  return re, im
end
local function reference(A, B, O, Emin, dE, NE, Gamma, W, eps, E, b, t, realOnly)
  local out = {}
  for j = 0, NE - 1 do
    local w = Emin + j * dE
    local sr, si = 0, 0
    for i = 1, #W do
      for k = 1, #A do
        local nr, ni = amplitude(A, B, O, W, i, k, b)
        local mr, mi = amplitude(A, B, O, W, i, k, t)
        local pr
        if realOnly then pr = nr * mr else pr = nr * mr + ni * mi end
        local x, g = w - eps[i] - E[k], Gamma / 2
        local d = x * x + g * g
        sr, si = sr + pr * x / d, si - pr * g / d
      end
    end
    out[j + 1] = {sr, si}
  end
  return out
end

-- One state, one channel, one intermediate state: N^2 / (w - eps - E + i Gamma/2) at every grid
-- point; Emin = 0, Emax = 1, dE = 0.25 gives the five energies 0, 0.25, .., 1.
do
  local N = 1.5 * 0.7
  T.check(math.abs(A1 * (O1 * B1)) == 0.7, "fixture")
  local full = Tobrek.CNSE(A1, B1, O1, 0, 1, 0.25, 0.1, {{1.5}}, {0.3}, {0.2})
  local diag = Tobrek.CNSEDiag({A1}, {B1}, {O1}, 0, 1, 0.25, 0.1, {{1.5}}, {0.3}, {0.2})
  T.check(#full == 5 and #diag == 1 and #diag[1] == 5, "grid of 5 energies")
  for j = 0, 4 do
    local w = 0.25 * j
    local x = w - 0.5
    local d = x * x + 0.05 * 0.05
    local want = N * N * x / d - I * N * N * 0.05 / d
    T.near(full[j + 1][1][1], want, 1e-13, "CNSE at " .. w)
    T.near(diag[1][j + 1], want, 1e-13, "CNSEDiag at " .. w)
  end
end

-- Two states, three intermediate states, two operators and two channels: the matrices are
-- symmetric, equal the written-out sums, and their diagonal is CNSEDiag.
do
  local A, B, O = {A1, A2, A3}, {B1, B2}, {O1, O2}
  local W = {{1.0, -0.5}, {0.3, 0.8}}
  local eps, E = {0.1, 0.45}, {0.05, -0.2, 0.3}
  local Emin, Emax, dE, Gamma = -1, 1.5, 0.1, 0.2
  local full = Tobrek.CNSE(A, B, O, Emin, Emax, dE, Gamma, W, eps, E)
  local diag = Tobrek.CNSEDiag(A, B, O, Emin, Emax, dE, Gamma, W, eps, E)
  local NE = 26
  T.check(#full == NE and #diag == 2 and #diag[2] == NE, "grid size")
  for b = 1, 2 do
    for t = 1, 2 do
      local ref = reference(A, B, O, Emin, dE, NE, Gamma, W, eps, E, b, t, true)
      for j = 1, NE do
        T.near(full[j][b][t], full[j][t][b], 0, "symmetric")
        T.near(full[j][b][t], Complex.New(ref[j][1], ref[j][2]), 1e-12, "CNSE sum")
        if b == t then T.near(diag[b][j], full[j][b][b], 1e-14, "CNSEDiag is the diagonal") end
      end
    end
  end
  -- Emax < Emin: no grid energies.
  local none = Tobrek.CNSE(A, B, O, 1, 0, 0.1, Gamma, W, eps, E)
  local noneD = Tobrek.CNSEDiag(A, B, O, 1, 0, 0.1, Gamma, W, eps, E)
  T.check(#none == 0 and #noneD == 2 and #noneD[1] == 0 and #noneD[2] == 0, "empty grid")
  -- Gamma = 0 away from the poles: plain numbers.
  local real = Tobrek.CNSEDiag(A, B, O, 2, 2.5, 0.25, 0, W, eps, E)
  T.check(type(real[1][1]) == "number" and type(real[2][3]) == "number", "real values")
end

-- A complex state: CNSEDiag keeps the imaginary parts of the amplitudes, CNSE takes the real parts.
do
  local Bc = NewWavefunction(NF, 0, {{"1100", 0.6}, {"1010", 0.8 * I}})
  local A, B, O = {A1, A2, A3}, {Bc}, {O1, O2}
  local W = {{1.0, -0.5}, {0.3, 0.8}}
  local eps, E = {0.1, 0.45}, {0.05, -0.2, 0.3}
  local diag = Tobrek.CNSEDiag(A, B, O, -1, 1, 0.5, 0.2, W, eps, E)
  local full = Tobrek.CNSE(A, B, O, -1, 1, 0.5, 0.2, W, eps, E)
  local refC = reference(A, B, O, -1, 0.5, 5, 0.2, W, eps, E, 1, 1, false)
  local refR = reference(A, B, O, -1, 0.5, 5, 0.2, W, eps, E, 1, 1, true)
  for j = 1, 5 do
    T.near(diag[1][j], Complex.New(refC[j][1], refC[j][2]), 1e-12, "complex CNSEDiag")
    T.near(full[j][1][1], Complex.New(refR[j][1], refR[j][2]), 1e-12, "real-part CNSE")
  end
  T.check(math.abs(refC[1][1] - refR[1][1]) > 1e-3, "the fixture has imaginary amplitudes")
end

-- Refused input.
do
  local A, B, O = {A1, A2}, {B1}, {O1, O2}
  local W, eps, E = {{1, 2}, {3, 4}}, {0.1, 0.2}, {0, 0.5}
  for _, f in ipairs({Tobrek.CNSE, Tobrek.CNSEDiag}) do
    local name = f == Tobrek.CNSE and "Tobrek.CNSE" or "Tobrek.CNSEDiag"
    T.failsWith(function() return f(A, B, O, 0, 1, 0.1, 0.1, W, eps) end, "Error in " .. name .. ": 9 arguments, 10 expected")
    T.failsWith(function() return f(A, B, O, 0, 1, 0, 0.1, W, eps, E) end, "dE = 0, a positive step is needed")
    T.failsWith(function() return f(A, B, O, 0, 1, -0.1, 0.1, W, eps, E) end, "a positive step is needed")
    T.failsWith(function() return f(A, B, O, 0, 1, 0.1, 0.1, {{1, 2}, {3}}, eps, E) end,
                "row 2 of the channel table W has 1 values, 2 operators need one each")
    T.failsWith(function() return f(A, B, O, 0, 1, 0.1, 0.1, W, {0.1}, E) end, "1 channel energies for 2 channels")
    T.failsWith(function() return f(A, B, O, 0, 1, 0.1, 0.1, W, eps, {0}) end, "1 state energies E for 2 states A")
    T.failsWith(function() return f(A, B, {}, 0, 1, 0.1, 0.1, W, eps, E) end, "the list of operators must not be empty")
    T.failsWith(function() return f({}, B, O, 0, 1, 0.1, 0.1, W, eps, E) end, "must not be empty")
    T.failsWith(function() return f(A, B, O, 0, 1e300, 1e-300, 0.1, W, eps, E) end, "too many points")
    T.failsWith(function() return f(A, B, O, "x", 1, 0.1, 0.1, W, eps, E) end, "number expected")
  end
end
print("ok")
