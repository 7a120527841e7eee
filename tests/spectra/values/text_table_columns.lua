-- The text table of a value of several spectra, read as a script's user reads it: per spectrum a pair
-- of values on each header line, and its real and imaginary parts in the columns Re[k] and Im[k],
-- counted from 0 where the fields of the value count from 1.
local T = require "testing"
Verbosity(0)
-- One particle added to two coupled empty modes, at mode 0 and at mode 1: the same poles, -0.5 and
-- +0.5 shifted by the level 0.2 on mode 0, with the weights of either mode.
local H = NewOperator(2, 0, {{0, -0, 0.2}, {0, -1, 0.5}, {1, -0, 0.5}})
local vacuum = NewWavefunction(2, 0, {{"00", 1}})
local S = CreateSpectra(H, {NewOperator("Cr", 2, 0), NewOperator("Cr", 2, 1)}, vacuum,
                        {{"Emin", -2}, {"Emax", 2}, {"NE", 40}, {"Gamma", 0.4}})
local file = os.tmpname()
S.Print({{"file", file}})
local lines = {}
for line in io.lines(file) do lines[#lines + 1] = line end
os.remove(file)
local function words(line) local w = {} for x in line:gmatch("%S+") do w[#w + 1] = x end return w end

T.check(lines[1] == "#Spectra: 2", "first line %q", lines[1])
for row, name in ipairs({"Emin______Emax", "EminPole__EmaxPole", "dE________Gamma"}) do
  local w = words(lines[row + 1])
  T.check(w[1] == name and #w == 5, "header line %d: %q", row + 1, lines[row + 1])
  for k = 1, 2 do
    local pair = ({{S.Emin[k], S.Emax[k]}, {S.EminPole[k], S.EmaxPole[k]}, {S.dE[k], S.Gamma[k]}})[row]
    T.near(tonumber(w[2 * k]), pair[1], 1e-14, name .. " of spectrum " .. k)
    T.near(tonumber(w[2 * k + 1]), pair[2], 1e-14, name .. " of spectrum " .. k)
  end
end
local columns = words(lines[5])
T.check(table.concat(columns, " ") == "Energy Re[0] Im[0] Re[1] Im[1]", "column line %q", lines[5])
T.check(#lines == 5 + 41, "%d lines", #lines)
-- Columns 2k + 2 and 2k + 3 hold spectrum k + 1, as Spectra.ToTable gives it; the two spectra differ
-- (the level 0.2 on mode 0 makes the modes unequal), so a swap of columns would show.
local points = Spectra.ToTable(S)
local differ = 0
for i = 1, 41 do
  local w = words(lines[5 + i])
  T.near(tonumber(w[1]), points[1][i][1], 1e-12, "energy of point " .. i)
  for k = 0, 1 do
    local z = points[k + 1][i][2]
    T.near(tonumber(w[2 * k + 2]), Complex.Re(z), 1e-14, "Re[" .. k .. "] at point " .. i)
    T.near(tonumber(w[2 * k + 3]), Complex.Im(z), 1e-14, "Im[" .. k .. "] at point " .. i)
  end
  differ = math.max(differ, math.abs(tonumber(w[3]) - tonumber(w[5])))
end
T.check(differ > 1e-3, "the two spectra are alike: %g", differ)
-- The area of -Im / pi of each column is the weight S.Integral[k + 1] of its mode in the two
-- eigenstates within the window (less the Lorentzian tails beyond it).
for k = 0, 1 do
  local area = 0
  for i = 1, 41 do area = area - tonumber(words(lines[5 + i])[2 * k + 3]) / math.pi * S.dE[1] end
  T.check(area > 0.8 * S.Integral[k + 1] and area < S.Integral[k + 1], "area of column Im[%d]: %g", k, area)
end
print("text table columns checked")
