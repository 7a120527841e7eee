-- Files written after os.setlocale chose a decimal comma read back in a later run in the C locale:
-- the wave-function text was written as "5,000000000000000E-01", which the C locale cannot read.
local T = require "testing"

local comma = os.setlocale("de_DE.UTF-8", "numeric") or os.setlocale("de_DE.utf8", "numeric")
local path = os.tmpname()
local psi = NewWavefunction(3, 0, {{"100", 0.5}, {"010", -1 / 3}, {"001", Complex.New(0.25, 1e-300)}})
psi.Print({{"file", path}, {"Plain", true}})
local text = T.readFile(path)
T.check(text:find("  5.000000000000000E-01 ", 1, true), "the C locale's form: %s", text)
T.check(not text:find(",", 1, true), "a comma in %s", text)
os.setlocale("C", "numeric")
local back = Zu.ReadWavefunction(path)
T.check(back.N == 3, "three determinants")
T.near(back * psi, psi * psi, 1e-15, "read back in the C locale")
if comma then
  -- The same text in the comma locale, written there and in the C locale.
  os.setlocale(comma, "numeric")
  T.near(Zu.ReadWavefunction(path) * psi, psi * psi, 1e-15, "read back in the comma locale")
  os.setlocale("C", "numeric")
end
os.remove(path)

-- Spectrum tables (printed, written to a file, tostring) keep the point in a comma locale: other
-- programs and tonumber read them.
if comma then
  local G = ResponseFunction.New({{0, 1, 2}, {1, 4}, type = "ListOfPoles", mu = 0})
  local S = ResponseFunction.ToSpectra(G, {{"Emin", -1}, {"Emax", 3}, {"NE", 8}, {"GammaL", 0.25}})
  local tablePath = os.tmpname()
  os.setlocale(comma, "numeric")
  local shown = tostring(S)
  S.Print({{"file", tablePath}})
  os.setlocale("C", "numeric")
  local written = T.readFile(tablePath)
  os.remove(tablePath)
  T.check(written == shown, "the file and tostring agree")
  T.check(not shown:find(",", 1, true), "a comma in the spectrum table: %s", shown)
  local row = shown:match("\n(%s*%-?%d%.%d+E[-+]%d+[^\n]*)\n")
  T.check(row ~= nil, "a data row in %s", shown)
  local numbers = {}
  for field in row:gmatch("%S+") do numbers[#numbers + 1] = tonumber(field) end
  T.check(#numbers == 3 and numbers[1] == -1, "the first row reads back: %s", row)
end

-- Every other text a script writes to a file keeps the point too: Tobrek.Export (a list, a table of
-- rows) wrote "1,500000E+00", and so did the listings of operators and wave functions.
if comma then
  local H = NewOperator("Number", 2, {0, 1}, {0, 1}, {0.5, 1.5})
  local phi = NewWavefunction(2, 0, {{"10", 0.6}, {"01", 0.8}})
  local writers = {
    {"Export of a list", function(path) Tobrek.Export({1.5, -2.25}, path) end, "1.500000E+00\t\n-2.250000E+00\t\n"},
    {"Export of rows", function(path) Tobrek.Export({{1.5, 2.25}, {3, 4}}, path) end,
     "1.500000E+00\t2.250000E+00\t\n3.000000E+00\t4.000000E+00\t\n"},
    {"operator listing", function(path) H.Print({{"file", path}}) end, "5.000000000000000E-01"},
    {"wave-function listing", function(path) phi.Print({{"file", path}}) end, "6.000000000000E-01"},
  }
  for _, w in ipairs(writers) do
    local path = os.tmpname()
    os.setlocale(comma, "numeric")
    w[2](path)
    os.setlocale("C", "numeric")
    local text = T.readFile(path)
    os.remove(path)
    T.check(text:find(w[3], 1, true), "%s in the C locale's form: %s", w[1], text)
    T.check(not text:find("%d,%d"), "%s: a decimal comma in %s", w[1], text)
  end
end
