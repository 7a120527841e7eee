-- Spectra_Type values from scripts: fields, names, methods, arithmetic, the library table,
-- broadening and the table form.
local testing = require "testing"
local near, failsWith = testing.near, testing.failsWith

local I = Complex.New(0, 1)

-- Two spectra of five points on -1..1 (values k - i k and 2k).
local function points(f)
  local t = {}
  for k = 0, 4 do t[#t + 1] = {-1 + 0.5 * k, f(k)} end
  return t
end
local a = points(function(k) return Complex.New(k, -k) end)
a.Name = "first"; a.Integral = 4; a.EminPole = -0.5; a.EmaxPole = 0.5; a.Gamma = 0.1
local b = points(function(k) return 2 * k end)
local S = Spectra.FromTable({a, b})

-- Fields: always tables, "N" a number.
assert(S.N == 2)
assert(type(S.Emin) == "table" and #S.Emin == 2 and S.Emin[1] == -1 and S.Emax[2] == 1)
assert(S.NE[1] == 4 and S.dE[1] == 0.5)
assert(S.Integral[1] == 4)
near(S.Integral[2], 0, 0, "Integral from the imaginary parts")
assert(S.Gamma[1] == 0.1 and S.Gamma[2] == 0 and S.EminPole[2] == -1)
assert(S.ResonantEnergy[1] ~= S.ResonantEnergy[1], "ResonantEnergy unset is NaN")
assert(S.Name == "")
local set, names = getmetatable(S).__index(S, "Name")
assert(names[1] == "first" and names[2] == "")
S.Name = 5
assert(S.Name == "5")
failsWith(function() return S[1] end, 'Error operation ".1()" not defined on spectra')
failsWith(function() return S.name end, 'Error operation ".name()" not defined on spectra')
failsWith(function() S.Emin = 3 end, "Error index Emin not found in Spectra Object")
failsWith(function() S.Name = {} end, "Error, could not set name of spectra")

-- Text form: the same table as Print writes.
local text = tostring(S)
assert(string.sub(text, 1, 12) == "#Spectra: 2\n")
local _, rows = string.gsub(text, "\n", "\n")
assert(rows == 5 + 5)
failsWith(function() S.Print(1, 2) end, "Error in .Print(arg) caled with 2 arguments 0 or 1 expected")
failsWith(function() S:Print() end, "table expected")
local file = os.tmpname()
S.Print({{"FILE", file}})
local f = io.open(file); local written = f:read("*a"); f:close(); os.remove(file)
assert(written == text, "file and text forms agree")

-- Arithmetic.
local T = Spectra.ToTable(2 + S)[1]
near(T[3][2].Re, 2 + 2, 0, "2 + S"); near(T[3][2].Im, -2, 0)
T = Spectra.ToTable(S * 4)
near(T[1][3][2].Re, 8, 0); near(T[1].Integral, 16, 1e-12, "Integral grows by 4")
T = Spectra.ToTable(S * I)[1]
near(T[3][2].Re, 2, 0, "(x, y) * i = (-y, x)"); near(T[3][2].Im, 2, 0)
T = Spectra.ToTable(S / I)[1]
near(T[3][2].Re, -2, 1e-15, "(x, y) / i = (y, -x)"); near(T[3][2].Im, -2, 1e-15)
T = Spectra.ToTable(I * S)[1]
near(T[3][2].Re, 2, 0, "i * S"); near(T[3][2].Im, 2, 0)
T = Spectra.ToTable(S - S)[1]
near(T[5][2].Re, 0, 0); near(T[5][2].Im, 0, 0)
T = Spectra.ToTable(S * S)[1]
near(T[3][2].Re, 0, 1e-15, "(2-2i)^2"); near(T[3][2].Im, -8, 1e-15)
local P, Q = Spectra.ToTable(S ^ 2)[1], Spectra.ToTable(S * S)[1]
for k = 1, 5 do near(P[k][2].Re, Q[k][2].Re, 1e-12); near(P[k][2].Im, Q[k][2].Im, 1e-12) end
T = Spectra.ToTable(Spectra.FromTable({{{0, -4}, {1, -4}}}) ^ 0.5)[1]
near(T[1][2].Re, 0, 1e-15, "principal root"); near(T[1][2].Im, 2, 1e-15)
failsWith(function() return S / 0 end, "Error: spectra divided by zero")
failsWith(function() return 2 ^ S end, "Error: number to the power spectrum")
failsWith(function() return S ^ S end, "Error: spectra to the power spectra")
failsWith(function() return S + "1" end, "Error: spectra plus string")
failsWith(function() return S + true end, "Error: spectra plus boolean")
failsWith(function() return S + {true} end, "Error: spectra plus boolean")
local tab = S * {2, x = {3}}
assert(getmetatable(tab) == nil and tab[1].N == 2 and tab.x[1].N == 2)
local one = Spectra.Element(S, 1)
failsWith(function() return S + one end, "Error: Adding two sets of spectra with different number of elements (2) + (1)")
-- Different grids refuse to combine instead of returning the left operand unchanged.
local other = Spectra.FromTable({points(function(k) return 1 end), {{0, 1}, {1, 1}}})
failsWith(function() return S + other end, "different energy ranges, spectra 1")
failsWith(function() return S * other end, "Still to do: multiply two spectra with different energy ranges, spectra 1")

-- Library operations.
local E = Spectra.Element(S, 2)
failsWith(function() return Spectra.Element(S, 1.9) end, "Error: spectrum element numbers are integers, got 1.9")
failsWith(function() return Spectra.Element(S, {1, 2.5}) end, "Error: spectrum element numbers are integers, got 2.5")
assert(E.N == 1 and E.Name == "" and E.Gamma[1] == 0)
assert(Spectra.Element(S, 1).Name == "first" and S.Element(1).Name == "")
assert(Spectra.Element(S, {2, 2}).N == 2 and Spectra.Element(S, {}).N == 0 and Spectra.Element(S, {"1"}).N == 1)
failsWith(function() return Spectra.Element(S, 0) end, "Error: no element 0 in spectra array with 2 elements")
failsWith(function() return Spectra.Element(S, "1") end, "can not find string element")
failsWith(function() return S:Element(1) end, "Error in .Element(arg) unrecognized arguments in Element()")
local M = Spectra.MultiplyByEnergy(S)
T = Spectra.ToTable(M)[1]
near(T[1][2].Re, 0 * -1, 0); near(T[3][2].Re, 0, 0, "point at energy 0"); near(T[5][2].Re, 4, 0)
local Sh = Spectra.Shift(S, 2.5)
assert(Sh.Emin[1] == 1.5 and Sh.EminPole[1] == 2 and Sh.dE[1] == 0.5 and S.Emin[1] == -1)
failsWith(function() return Spectra.Shift(S, {1}) end, "Error Spectra.Shift Table with shifts is of length 1, but there are 2 spectra")
failsWith(function() return Spectra.Shift(S, "1") end, "Error Spectra.Shift second argument should be a number or a table of numbers")
-- A NaN or infinite shift would leave a grid of no energies; the method form refuses it before it
-- shifts any spectrum of the set.
local nan = 0 / 0
failsWith(function() return Spectra.Shift(S, nan) end, "Error Spectra.Shift the shift should be a finite number, got nan")
failsWith(function() return Spectra.Shift(S, {0.5, -math.huge}) end, "Error Spectra.Shift the shift of spectrum 2 should be a finite number, got -inf")
local kept = Spectra.Copy(S)
failsWith(function() kept.Shift({1, math.huge}) end, "the shift of spectrum 2 should be a finite number, got inf")
assert(kept.Emin[1] == S.Emin[1] and kept.Emin[2] == S.Emin[2], "a refused shift moves nothing")
-- A shift so large that the ends round onto each other loses the grid; the method form refuses it
-- before it shifts any spectrum.
failsWith(function() return Spectra.Shift(S, 1e300) end,
          "Error Spectra.Shift the shift 1e+300 would move spectrum 1 to Emin = 1e+300 and Emax = 1e+300, where its grid of step 0.5 is lost")
failsWith(function() kept.Shift({0.5, 1.7e308}) end, "would move spectrum 2 to Emin = 1.7e+308 and Emax = 1.7e+308")
assert(kept.Emin[1] == S.Emin[1], "a refused shift moves nothing")
assert(Spectra.Shift(S, 1e15).Emax[1] - Spectra.Shift(S, 1e15).Emin[1] == S.Emax[1] - S.Emin[1], "a large shift that keeps the grid")
local C = Spectra.Copy(S); C.Shift({1, 2})
assert(C.Emin[1] == 0 and C.Emin[2] == 1 and S.Emin[2] == -1)
local Sum = Spectra.Sum(S, {1, 1}, {0, I})
assert(Sum.N == 2)
T = Spectra.ToTable(Sum)
near(T[1][3][2].Re, 2 + 4, 0, "point-wise sum"); near(T[1].Integral, 4, 1e-12)
near(T[2][3][2].Im, 4, 0, "complex weight i")
assert(T[1].Name == "Spectra")
assert(S.Sum().N == 0)
failsWith(function() return Spectra.Sum(S, {2}) end, "arg_1 should be a table of length 2")
failsWith(function() return Spectra.Sum(S, {1, "1"}) end, "elemnt 2 in arg_1 should be a real or complex number")
failsWith(function() return Spectra.Sum(other, {1, 1}) end, "does not lie on the common grid")

-- A NaN or infinite number operand or weight would turn every point into NaN or infinity, and an
-- element number that is none would name another number: all refused, the number shown.
local inf = math.huge
for _, c in ipairs({
  {function() return S / nan end, "Error: spectra divided by nan, the number should be finite"},
  {function() return S * inf end, "Error: spectra times inf, the number should be finite"},
  {function() return S + nan end, "Error: spectra plus nan, the number should be finite"},
  {function() return S - (-inf) end, "Error: spectra minus -inf, the number should be finite"},
  {function() return S ^ nan end, "Error: spectra to the power nan, the number should be finite"},
  {function() return inf * S end, "Error: inf times spectrum, the number should be finite"},
  {function() return nan - S end, "Error: nan minus spectrum, the number should be finite"},
  {function() return S * Complex.New(0, inf) end, "Error: spectra times (0 + inf I), the complex number should be finite"},
  {function() return S ^ Complex.New(nan, 1) end, "Error: spectra to the power (nan + 1 I), the complex number should be finite"},
  {function() return Complex.New(inf, 0) + S end, "Error: (inf + 0 I) plus spectrum, the complex number should be finite"},
  {function() return Complex.New(1, nan) / S end, "Error: (1 + nan I) divided by spectrum, the complex number should be finite"},
  {function() return S * {1, nan} end, "Error: spectra times nan, the number should be finite"},
  {function() return Spectra.Sum(S, {1, nan}) end, "elemnt 2 in arg_1 should be a finite number, got nan"},
  {function() return S.Sum({1, 1}, {Complex.New(1, -inf), 0}) end, "elemnt 1 in arg_2 should be a finite number, got (1, -inf)"},
  {function() return Spectra.Element(S, nan) end, "Error: spectrum element numbers are integers, got nan"},
  {function() return Spectra.Element(S, {1, inf}) end, "Error: spectrum element numbers are integers, got inf"},
  {function() return S.Element(-inf) end, "Error: spectrum element numbers are integers, got -inf"},
  {function() return Spectra.Element(S, 1e300) end, "Error: no element 1e+300 in spectra array with 2 elements"},
  {function() return Spectra.Element(S, 3) end, "Error: no element 3 in spectra array with 2 elements"},
  -- Points of a table at one energy, or ends whose distance overflows, are no grid.
  {function() return Spectra.FromTable({{{1, 1}, {1, 2}, {1, 3}}}) end, "constant difference.\n(Energy step 0.)"},
  {function() return Spectra.FromTable({{{-1e308, 1}, {1e308, 2}}}) end, "constant difference.\n(Energy span not finite.)"},
  -- An integral is held as a square: a negative or infinite one cannot be.
  {function() return Spectra.FromTable({{{0, 1}, {1, 1}, Integral = -2}}) end,
   "Error Spectra.FromTable \"Integral\" of spectrum 1 should be a finite number not below 0, got -2"},
  {function() return Spectra.FromTable({{{0, 1}, {1, 1}, Integral = inf}}) end, "should be a finite number not below 0, got inf"},
}) do
  failsWith(c[1], c[2])
end
-- The integral from the points of a falling table is that of the rising one: (dE/pi) 4 with dE 0.5
-- (it read NaN); so is that of an absorption table, -1/pi times a spectrum, whose imaginary parts
-- are positive (it read NaN too): the Integral that -1/pi * S itself carries, |-1/pi| times S's.
for _, energies in ipairs({{0, 0.5, 1}, {1, 0.5, 0}}) do
  for _, sign in ipairs({1, -1}) do
    local t = {}
    for k, e in ipairs(energies) do t[k] = {e, Complex.New(0, sign * (k == 2 and -2 or -1))} end
    local S = Spectra.FromTable({t})
    near(S.Integral[1], 2 / math.pi, 1e-15, "integral of the points from " .. energies[1] .. ", sign " .. sign)
    if sign == 1 then
      -- The points alone, without the key Integral that ToTable writes.
      local points = {}
      for k, p in ipairs(Spectra.ToTable(-1 / math.pi * S)[1]) do points[k] = {p[1], p[2]} end
      near(Spectra.FromTable({points}).Integral[1], (-1 / math.pi * S).Integral[1], 1e-15, "absorption table's integral")
    end
  end
end
-- One point each at one energy: the sum is that point.
local single = Spectra.Sum(Spectra.FromTable({{{0.5, 1}, Integral = 1}, {{0.5, Complex.New(0, -2)}, Integral = 2}}), {1, 3})
local p1 = Spectra.ToTable(single)[1]
assert(single.N == 1 and #p1 == 1 and p1[1][1] == 0.5, "one-point sum on its point")
near(p1[1][2], Complex.New(1, -6), 0, "one-point sum")
near(single.Integral[1], 7, 1e-12, "one-point sum integral")

-- Broadening: the library form copies, the method changes the set.
local B0 = Spectra.Broaden(S, 0, 0)
assert(tostring(B0) == tostring(S))
local B1 = Spectra.Broaden(S, 1, 0.5)
assert(tostring(B1) ~= tostring(S) and B1.Gamma[1] == S.Gamma[1] and B1.Integral[1] == S.Integral[1])
failsWith(function() Spectra.Broaden(S, {{2, 0.1}, {1, 0.2}}, 0) end, "List of variable Gaussian broadening at position 2 should be of the form {{Energy_1, FWHM_1},{Energy_2")
failsWith(function() Spectra.Broaden(S, {{1, 0.1, 5}}, 0) end, "List of variable Gaussian broadening at position 2 should be of the form {{Energy_1, FWHM_1},...} with")
failsWith(function() Spectra.Broaden(S, {}, 0) end, "at position 2 should be of the form")
failsWith(function() Spectra.Broaden(S, 0, "x") end, "Error Spectra.Broaden 3-rd argument should be either a number defining the Lorenzian FWHM")
failsWith(function() S:Broaden(0.1, 0.2) end, "Error Spectra.Broaden called with 3 arguments, 2 arguments expected")
-- A table of falling energies is the same spectrum as the rising one: broadened, it is the mirror
-- image point by point, with either width alone, both, or a width table (a negative step used to
-- flip the weights' sign and pass a width of 0 on as a Gaussian of no width, 0/0).
local rising = Spectra.FromTable({{{0, 3}, {0.5, Complex.New(2, -1)}, {1, 1}, {1.5, 0}, {2, Complex.New(0, -4)}}})
local falling = Spectra.FromTable({{{2, Complex.New(0, -4)}, {1.5, 0}, {1, 1}, {0.5, Complex.New(2, -1)}, {0, 3}}})
for _, w in ipairs({{0.6, 0}, {0, 0.6}, {0.6, 0.4}, {{{0, 0.5}, {2, 1.5}}, 0}, {0, {{0, 0.5}, {2, 1.5}}}}) do
  local a = Spectra.ToTable(Spectra.Broaden(rising, w[1], w[2]))[1]
  local b = Spectra.ToTable(Spectra.Broaden(falling, w[1], w[2]))[1]
  for k = 1, 5 do near(b[6 - k][2], a[k][2], 1e-12, "falling grid, point " .. k) end
end
-- NaN or infinite widths would make every point NaN (or zero): refused, constant or in a table.
failsWith(function() Spectra.Broaden(S, math.huge, 0) end, "Error Spectra.Broaden the Gaussian FWHM at position 2 should be a finite number, got inf")
failsWith(function() Spectra.Broaden(S, 0, nan) end, "Error Spectra.Broaden the Lorenzian FWHM at position 3 should be a finite number, got nan")
failsWith(function() S.Broaden(0, math.huge) end, "Error Spectra.Broaden the Lorenzian FWHM at position 2 should be a finite number, got inf")
failsWith(function() Spectra.Broaden(S, {{0, 0.1}, {1, nan}}, 0) end, "List of variable Gaussian broadening at position 2 should hold finite numbers, row 2")
failsWith(function() Spectra.Broaden(S, 0, {{-math.huge, 0.1}}) end, "List of variable Lorenzian broadening at position 3 should hold finite numbers, row 1")
local V = Spectra.Broaden(S, {{0, 1}}, 0)
assert(tostring(V) == tostring(B1 - B1 + Spectra.Broaden(S, 1, 0)))
local D = Spectra.Copy(S)
assert(D.Broaden(1, 0.5) == nil)
assert(tostring(D) == tostring(B1))
-- A refused Lorentzian width leaves the set as it was: the Gaussian is not applied before it.
for _, bad in ipairs({nan, math.huge, "x", {{0, 0.1}, {1, nan}}, {{1, 0.1}, {0, 0.2}}}) do
  local E = Spectra.Copy(S)
  assert(not pcall(E.Broaden, 1, bad))
  assert(tostring(E) == tostring(S), "a refused broadening changed the set")
end

-- Table form round trip.
local R = Spectra.FromTable(Spectra.ToTable(S))
assert(tostring(R) == tostring(S))
local back = Spectra.ToTable(S)
assert(back[1].Name == "first" and back[2].Name == nil and back[1].ResonantEnergy == nil)
assert(getmetatable(back[2][1][2]) == getmetatable(I), "values are complex also when Im = 0")
assert(Spectra.FromTable({}).N == 0 and #Spectra.ToTable(Spectra.FromTable({})) == 0)
failsWith(function() Spectra.FromTable({{{0, 1}, {1, 1}, {2.5, 1}}}) end, "(Energy steps not constant.)")
-- One point has no step: its energy comes back as given (not 0 / 0), and broadening, which has
-- nothing to convolve over, keeps it.
local one = Spectra.FromTable({{{0.5, Complex.New(1, -2)}}})
assert(one.dE[1] == 0 and one.NE[1] == 0, "one point: no step")
local onePoint = Spectra.ToTable(one)[1][1]
assert(onePoint[1] == 0.5, "one point keeps its energy")
near(Spectra.ToTable(Spectra.MultiplyByEnergy(one))[1][1][2], Complex.New(0.5, -1), 0, "energy times value")
near(Spectra.ToTable(Spectra.Broaden(one, 0.1, 0.2))[1][1][2], Complex.New(1, -2), 0, "broadening keeps one point")
near(Spectra.ToTable(Spectra.Broaden(one, {{0, 0.1}}, {{0, 0.2}}))[1][1][2], Complex.New(1, -2), 0, "width tables too")
-- NaN energies inside and NaN or infinite ends pass no step test: refused, not a grid of NaN.
failsWith(function() Spectra.FromTable({{{0, 1}, {nan, 1}, {1, 1}}}) end, "(Energy steps not constant.)")
for _, ends in ipairs({{nan, 1}, {0, math.huge}, {-math.huge, 0}}) do
  failsWith(function() Spectra.FromTable({{{ends[1], 1}, {ends[2], 1}}}) end, "(Energies not finite.)")
end
-- NaN intensities read as they stand (a number, either part of a complex value): the quotient of
-- two spectra holds them where both are 0, and its table form reads back point for point.
for _, c in ipairs({{nan, 2}, {Complex.New(1, nan), 3}, {Complex.New(nan, -1), 1}}) do
  local points = {{0, 1}, {1, 1}, {2, 1}}
  points[c[2]] = {c[2] - 1, c[1]}
  local value = Spectra.ToTable(Spectra.FromTable({{{0, 1}, {1, 1}}, points}))[2][c[2]][2]
  local re, im = Complex.Re(value), Complex.Im(value)
  assert((re ~= re) == (Complex.Re(c[1]) ~= Complex.Re(c[1])) and (im ~= im) == (Complex.Im(c[1]) ~= Complex.Im(c[1])),
         "NaN point " .. c[2] .. " reads back as " .. tostring(value))
end
do
  local edge = Spectra.FromTable({{{0, 0}, {1, Complex.New(1, -1)}, {2, 0}}})
  local ratio = Spectra.ToTable(edge / edge)
  local again = Spectra.ToTable(Spectra.FromTable(ratio))
  for k = 1, 3 do
    local a, b = ratio[1][k][2], again[1][k][2]
    assert(tostring(a) == tostring(b), "ratio point " .. k .. ": " .. tostring(a) .. " read back as " .. tostring(b))
  end
  assert(tostring(again[1][1][2]):find("nan"), "0/0 of the ratio is NaN: " .. tostring(again[1][1][2]))
end
local falling = Spectra.FromTable({{{2, 1}, {1, 1}, {0, 1}}})
assert(falling.Emin[1] == 2 and falling.dE[1] == -1)
local tenths = {}
for k = 0, 10 do tenths[#tenths + 1] = {k / 10, Complex.New(0, -1)} end
near(Spectra.FromTable({tenths}).Integral[1], 1.1 / math.pi, 1e-15, "Integral from -Im")
failsWith(function() Spectra.FromTable({{{0, 1}, Name = 5}}) end, '"Name" of spectrum 1 should be a string')
failsWith(function() Spectra.FromTable({{{0, 1}, Gamma = "0.1"}}) end, '"Gamma" of spectrum 1 should be a number')
failsWith(function() Spectra.FromTable({{{0, true}}}) end, "Complex_Type expected")
assert(#Spectra.FromTable({{{0, 1}, Name = string.rep("x", 300)}}).Name == 0)
local _, long = getmetatable(S).__index(Spectra.FromTable({{{0, 1}, Name = string.rep("x", 300)}}), "Name")
assert(#long[1] == 255)
print("spectra script test done")
