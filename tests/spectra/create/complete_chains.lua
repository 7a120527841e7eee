-- A Lanczos chain whose NTri equals the dimension of the space it lives in is complete: its spectrum
-- is exact, and the warning that the chain ended at NTri while its spectrum still changed must not
-- come, although the change between its last two levels is large. One level short of the
-- dimension the warning stays. The space: one particle on a ring of six sites with two site
-- energies (no symmetry is left, so a start on one site reaches all six), two coupled modes (two
-- chains on a space of two), and a block of two start vectors on the ring (three levels of two).
local testing = require "testing"
local check = testing.check

local code = [[
Verbosity(0)
local L = 6
local terms = {}
for s = 0, L - 1 do
  local t = (s + 1) % L
  terms[#terms + 1] = {s, -t, -1.0}
  terms[#terms + 1] = {t, -s, -1.0}
end
terms[#terms + 1] = {0, -0, 0.37}
terms[#terms + 1] = {2, -2, -0.21}
local H = NewOperator(L, 0, terms)
local i = Complex.New(0, 1)
local flux = {}
for s = 0, L - 1 do
  local t = (s + 1) % L
  flux[#flux + 1] = {s, -t, -0.8 - 0.6 * i}
  flux[#flux + 1] = {t, -s, -0.8 + 0.6 * i}
end
flux[#flux + 1] = {0, -0, 0.37}
flux[#flux + 1] = {2, -2, -0.21}
local Hc = NewOperator(L, 0, flux)
local vac = NewWavefunction(L, 0, {{string.rep("0", L), 1}})
local H2 = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}, {0, -0, 0.3}})
local vac2 = NewWavefunction(2, 0, {{"00", 1}})
local cr = NewOperator("Cr", L, 0)
local block = {NewOperator("Cr", L, 0), NewOperator("Cr", L, 1)}
local grid = {{"NE", 60}, {"Gamma", 0.2}, {"Emin", -3}, {"Emax", 3}}
local function case(name, H, T, psi, extra)
  io.stderr:write("case " .. name .. "\n")
  local o = {}
  for _, x in ipairs(grid) do o[#o + 1] = x end
  for _, x in ipairs(extra) do o[#o + 1] = x end
  local S = CreateSpectra(H, T, psi, o)
  for k, spectrum in ipairs(Spectra.ToTable(S)) do
    for j, p in ipairs(spectrum) do
      local z = p[2]
      print(string.format("%s %d %d %.17g", name, k, j, type(z) == "number" and z or Complex.Im(z)))
    end
  end
end
local lanczos = {"DenseBorder", 0}
for _, n in ipairs({5, 6}) do
  case("ring-" .. n, H, cr, vac, {lanczos, {"NTri", n}})
  case("ring-complex-" .. n, Hc, cr, vac, {lanczos, {"NTri", n}})
  case("ring-term-by-term-" .. n, H, cr, vac, {lanczos, {"NTri", n}, {"SparseMatrixMemory", 0}})
  case("ring-krylov-" .. n, H, cr, vac, {lanczos, {"NTri", n}, {"KrylovBasis", true}})
  case("ring-restricted-" .. n, H, cr, vac, {lanczos, {"NTri", n}, {"Restrictions", {L, 0, {"111111", 0, 1}}}})
end
case("ring-dense", H, cr, vac, {})
case("ring-complex-dense", Hc, cr, vac, {})
for _, n in ipairs({1, 2}) do case("two-modes-" .. n, H2, {NewOperator("Cr", 2, 0), NewOperator("Cr", 2, 1)}, vac2, {lanczos, {"NTri", n}}) end
for _, n in ipairs({2, 3}) do case("block-" .. n, H, block, vac, {lanczos, {"NTri", n}, {"Tensor", true}}) end
case("block-dense", H, block, vac, {{"Tensor", true}})
-- Resonant spectra: the intermediate chain of one particle on the ring, the final chains of none
-- (a space of one determinant, shortened by the recursion and never judged).
for _, n in ipairs({5, 6}) do
  io.stderr:write("case resonant-" .. n .. "\n")
  CreateResonantSpectra(H, H, cr, NewOperator("An", L, 0), vac,
    {{"NE1", 4}, {"NE2", 30}, {"Emin1", -2}, {"Emax1", 2}, {"Emin2", -3}, {"Emax2", 3}, {"Gamma1", 0.3},
     {"Gamma2", 0.2}, {"NTri1", n}, {"NTri2", 50}, {"DenseBorder", 0}})
end
]]

local errors, out = testing.standardErrorByCase(code)
local points = {}
for name, k, j, v in out:gmatch("(%S+) (%d+) (%d+) (%S+)\n") do
  points[name] = points[name] or {}
  points[name][#points[name] + 1] = tonumber(v)
end

local function warning(n)
  return "the chain ended at NTri = " .. n .. " while its spectrum still changed by [-+%d.e]+ of its maximum between "
    .. "the last two levels; a larger NTri gives the converged spectrum\n"
end
-- Complete chains (NTri the dimension): silent, and their spectra those of the dense method.
for name, dense in pairs({["ring-6"] = "ring-dense", ["ring-complex-6"] = "ring-complex-dense",
                          ["ring-term-by-term-6"] = "ring-dense", ["ring-krylov-6"] = "ring-dense",
                          ["ring-restricted-6"] = "ring-dense", ["block-3"] = "block-dense"}) do
  check(errors[name] == "", "%s: %q", name, tostring(errors[name]))
  local a, b = points[name], points[dense]
  check(a and b and #a == #b and #a > 0, "%s: %s points against %s", name, a and #a or "no", b and #b or "no")
  local largest, worst = 0, 0
  for j = 1, #a do
    largest = math.max(largest, math.abs(b[j]))
    worst = math.max(worst, math.abs(a[j] - b[j]))
  end
  check(worst <= 1e-9 * largest, "%s: differs from the dense spectrum by %g of %g", name, worst, largest)
end
check(errors["two-modes-2"] == "", "two-modes-2: %q", tostring(errors["two-modes-2"]))
check(errors["two-modes-1"] == "", "a chain of one level is never judged: %q", tostring(errors["two-modes-1"]))
-- One level short: the warning, in its fixed text.
for _, name in ipairs({"ring-5", "ring-complex-5", "ring-term-by-term-5", "ring-krylov-5", "ring-restricted-5"}) do
  check(errors[name]:match("CreateSpectra: " .. warning(5) .. "$"), "%s: %q", name, errors[name])
end
check(errors["block-2"]:match("CreateSpectra: " .. warning(2) .. "$"), "block-2: %q", errors["block-2"])
check(errors["resonant-6"] == "", "resonant-6: %q", tostring(errors["resonant-6"]))
check(errors["resonant-5"]:match("CreateResonantSpectra: the chain ended at NTri1 = 5 while its spectrum still changed by "),
      "resonant-5: %q", errors["resonant-5"])
