-- Tobrek.LinCombine and Tobrek.BasisChange: normalised linear combinations of wave functions,
-- the kinds of the results, short lists, mixed kinds on copies, and the refused arguments.
local function check(condition, message)
  if not condition then error(message, 2) end
end
local function close(a, b, message)
  local d = a - b
  check(math.abs(Braket(d, d)) < 1e-28, message)
end
local function refused(f, ...)
  local ok, message = pcall(f, ...)
  check(not ok, "call accepted")
  print(message)
end

local psi = NewWavefunction(4, 0, {{"1100", 3}, {"0011", 4}})
local phi = NewWavefunction(4, 0, {{"1010", 1}, {"0101", -1}})
local chi = NewWavefunction(4, 0, {{"1001", Complex.New(0, 2)}})

-- LinCombine
close(Tobrek.LinCombine({psi}, {-3}), -psi / 5, "-psi normalised")
close(Tobrek.LinCombine(psi, 2), psi / 5, "single values are lists of one")
local zero = Tobrek.LinCombine({psi, psi}, {1, -1})
print(zero.N, zero.PrefactorDet(1), zero.PrefactorDet(2), zero.Complex)
local mix = Tobrek.LinCombine({psi, phi, chi}, {1, 2})
close(mix, (psi + 2 * phi) / math.sqrt(25 + 8), "coefficients beyond the list are ignored")
local c = Tobrek.LinCombine({chi, psi}, {1, 1})
print(c.Complex, c.N)
close(c, (chi + psi) / math.sqrt(29), "complex first function")
refused(Tobrek.LinCombine, {}, {1})
refused(Tobrek.LinCombine, {psi, 3}, {1, 1})
refused(Tobrek.LinCombine, {psi}, {"x"})
refused(Tobrek.LinCombine, {psi, NewWavefunction(6, 0, {{"100000", 1}})}, {1, 1})
-- A coefficient that is no finite number made the normalised result NaN throughout.
for _, x in ipairs({0 / 0, math.huge, -math.huge}) do
  local ok, message = pcall(Tobrek.LinCombine, {psi, phi}, {1, x})
  check(not ok and message:find("Error in LinCombine: coefficient 2 should be a finite number, got " .. tostring(x):gsub("%-?nan", "nan"), 1, true),
        "coefficient " .. tostring(x) .. ": " .. tostring(message))
end

-- BasisChange
local copies = Tobrek.BasisChange({psi, phi, chi}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})
check(#copies == 3, "three rows, three functions")
close(copies[1], psi / 5, "identity: normalised copy 1")
close(copies[2], phi / math.sqrt(2), "identity: normalised copy 2")
close(copies[3], chi / 2, "identity: normalised copy 3")
print(copies[1].Complex, copies[2].Complex, copies[3].Complex)
check(not psi.Complex and psi.PrefactorDet(1) == 3, "the caller's functions are left unchanged")

local two = Tobrek.BasisChange({psi, phi, psi}, {{1, 1, 0}, {0, 1, -1}})
print(#two)
close(two[1], (psi + phi) / math.sqrt(27), "row 1")
close(two[2], (phi - psi) / math.sqrt(27), "row 2")
local short = Tobrek.BasisChange({psi, phi}, {{1, 0, 7}, {0, 1, 7}})
print(#short)
close(short[2], phi / math.sqrt(2), "rows use the functions there are")

local z = Tobrek.BasisChange({psi, phi}, {{Complex.New(0, 1), 0}, {1, 0}})
print(z[1].Complex, z[2].Complex)
close(z[1], I * psi / 5, "complex row")
close(Tobrek.BasisChange(psi, {{2}})[1], psi / 5, "a single function")

-- A list of real and complex functions is recombined on complex copies.
local m = Tobrek.BasisChange({psi, chi}, {{1, 1}, {1, 0}})
print(m[1].Complex, m[2].Complex, psi.Complex, psi.N, psi.PrefactorDet(1), psi.PrefactorDet(2))
close(m[1], (psi + chi) / math.sqrt(29), "mixed kinds")

refused(Tobrek.BasisChange, {}, {{1}})
refused(Tobrek.BasisChange, 3, {{1}})
refused(Tobrek.BasisChange, {psi}, "matrix")
refused(Tobrek.BasisChange, {psi}, {{psi}})
