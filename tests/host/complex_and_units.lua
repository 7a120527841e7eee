-- Texts of complex values, constants and energy units as a script prints them.
local testing = require "testing"
local strip = testing.strip
print(Complex.New(1.5, -2))
print(Complex.New(1, 2) * Complex.New(3, 4), Complex.New(1, 2) / Complex.New(3, 4))
print(I ^ I, sqrt(-4), math.sqrt(4))
print(FaddeevaW(1))
print(-Complex.New(0, 0), Complex.New(3, 0) + 0)
print(PhysicalConstants.c)
print(PhysicalConstants.ge)
print(EnergyUnits.Kelvin)
print(EnergyUnits.Ryd.value, EnergyUnits.Ryd.units)
EnergyUnits.Set = "Ryd"
print(EnergyUnits.eV.value, EnergyUnits.eV.units)
-- Positions depend on where the script lies: only the messages are compared.
local ok, message = pcall(function() return PhysicalConstants.foo end)
print(ok, strip(message))
ok, message = pcall(function() EnergyUnits.Set = "ryd" end)
print(ok, strip(message))
ok, message = pcall(function() return mt_random_int(6, 1) end)
print(ok, strip(message))
