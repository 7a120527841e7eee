-- The field Integral of a spectrum is the total pole weight <psi|T^+ T|psi> of the Green's function
-- it came from; arithmetic carries it along: a factor z multiplies it by |z| (so -1/pi * S, the
-- absorption curve whose area is the weight, reads weight/pi), Broaden keeps it, Spectra.Sum adds
-- it with the real parts of the weights.
local T = require "testing"
Verbosity(0)

local NF = 4
local H = NewOperator("Number", NF, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0, 1, 2})
          + NewOperator(NF, 0, {{0, -2, 0.3}, {2, -0, 0.3}, {1, -3, 0.2}, {3, -1, 0.2}})
local Top = NewOperator(NF, 0, {{2, -0, 1.0}, {3, -1, 0.5}})
local psi = NewWavefunction(NF, 0, {{"1100", 1}})
local S = CreateSpectra(H, Top, psi, {{"NE", 4000}, {"Emin", -5}, {"Emax", 10}, {"Gamma", 0.1}})
local W = psi * (ConjugateTranspose(Top) * (Top * psi))
T.near(S.Integral[1], W, 1e-12, "Integral of the Green's function")

-- The area of the absorption curve -Im G / pi on the grid (trapezoids) is the weight, up to the
-- Lorentzian tails outside the window (2 Gamma / (pi * distance) in all, below 1 %).
local A = -1 / math.pi * S
local points = Spectra.ToTable(A)[1]
local area = 0
for i = 2, #points do
  area = area + (points[i][1] - points[i - 1][1]) * (Complex.Im(points[i][2]) + Complex.Im(points[i - 1][2])) / 2
end
T.near(area, W, 1e-2 * W, "area of -Im G / pi")
T.near(A.Integral[1], W / math.pi, 1e-12, "Integral of -1/pi * S")

for _, case in ipairs({{4, 4}, {-2, 2}, {Complex.New(0, 1), 1}, {Complex.New(3, 4), 5}}) do
  T.near((case[1] * S).Integral[1], case[2] * W, 1e-12, "Integral of z * S, |z| = " .. case[2])
end
T.near((S / 4).Integral[1], W / 4, 1e-12, "Integral of S / 4")
T.near(Spectra.Broaden(S, 0.2, 0.3).Integral[1], W, 1e-12, "Integral after Broaden")
local pair = CreateSpectra(H, {Top, 2 * Top}, psi, {{"NE", 4000}, {"Emin", -5}, {"Emax", 10}, {"Gamma", 0.1}})
T.near(pair.Integral[2], 4 * W, 1e-12, "Integral of the second operator")
T.near(Spectra.Sum(pair, {1, 0.5}).Integral[1], W + 0.5 * 4 * W, 1e-12, "Integral of a weighted sum")
-- A sum below zero (a difference, as for dichroism) is held by its size: the record keeps the
-- integral as a square, whose root of a negative sum was NaN, and that NaN then went on into the
-- table form and the files.
for _, case in ipairs({{{1, -1}, 3 * W}, {{0.5, -0.5}, 1.5 * W}, {{-1, 0}, W}, {{1, -0.25}, 0}}) do
  local D = Spectra.Sum(pair, case[1])
  T.near(D.Integral[1], case[2], 1e-12, string.format("Integral of the sum {%g, %g}", case[1][1], case[1][2]))
  T.near(Spectra.FromTable(Spectra.ToTable(D)).Integral[1], case[2], 1e-12, "Integral after the table round trip")
end
local left, right = Spectra.Element(pair, 1), Spectra.Element(pair, 2)
T.near((left - right).Integral[1], 3 * W, 1e-12, "Integral of S1 - S2")
T.near((right - left).Integral[1], 3 * W, 1e-12, "Integral of S2 - S1")
T.near((left - left).Integral[1], 0, 1e-12, "Integral of S - S")
-- A term after a negative partial sum adds to that sum, not to its size: -W + 4 W is 3 W (it read
-- W + 4 W), and so on through later sums and factors of a difference.
for _, case in ipairs({{{-1, 1}, 3 * W}, {{-1, 0.5}, W}, {{-2, 1}, 2 * W}, {{-1, 0.25}, 0}}) do
  T.near(Spectra.Sum(pair, case[1]).Integral[1], case[2], 1e-12,
         string.format("Integral of the sum {%g, %g}, negative after its first term", case[1][1], case[1][2]))
end
local difference = left - right
T.near((difference + right).Integral[1], W, 1e-12, "Integral of (S1 - S2) + S2")
T.near((left - right + left).Integral[1], 2 * W, 1e-12, "Integral of S1 - S2 + S1")
T.near((2 * difference + right).Integral[1], 2 * W, 1e-12, "Integral of 2 (S1 - S2) + S2")
T.near((difference + right - left).Integral[1], 0, 1e-12, "Integral of (S1 - S2) + S2 - S1")
-- The table form carries the sign of a negative sum beside its size, so that a copy made from it
-- adds as the original does (it read back positive: (S1 - S2)' + S2 gave 7 W for W).
for _, case in ipairs({{difference, -3, 4, 0}, {Spectra.Sum(pair, {-1, 0}), -1, 4, 1}, {left, 1, 4, 2}}) do
  local table = Spectra.ToTable(case[1])
  T.check(table[1].IntegralSign == (case[2] < 0 and -1 or nil), "IntegralSign of a sum " .. case[2] .. " W")
  local copy = Spectra.FromTable(table)
  T.near(copy.Integral[1], math.abs(case[2]) * W, 1e-12, "Integral of the copy of a sum " .. case[2] .. " W")
  T.near((copy + right).Integral[1], math.abs(case[2] + case[3]) * W, 1e-12, "a later sum with the copy")
  T.near(Spectra.Sum(Spectra.FromTable({table[1], Spectra.ToTable(right)[1]}), {2, 1}).Integral[1],
         math.abs(2 * case[2] + case[3]) * W, 1e-12, "a weighted sum with the copy")
end
local hand = Spectra.ToTable(left)[1]
hand.IntegralSign = -1
T.near((Spectra.FromTable({hand}) + right).Integral[1], 3 * W, 1e-12, "a sign given by hand")
for _, bad in ipairs({0, 0.5, -2, 0 / 0, "-1", true}) do
  hand.IntegralSign = bad
  T.fails(function() Spectra.FromTable({hand}) end,
          'Error Spectra.FromTable "IntegralSign" of spectrum 1 should be 1 or -1\n')
end
