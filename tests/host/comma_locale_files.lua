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
