-- Lanczos chains whose Krylov space ends long before NTri: one mode (a single pole), two coupled
-- modes (poles at 0.15 +- sqrt(0.0225 + 0.25)), a ring of six sites (four levels) and the resonant
-- spectra of that ring. A chain stops making products where its b is 0: the products each chain
-- reports (Verbosity 0x200) stay at the size of its space instead of NTri, on every path (term by
-- term, on the sparse matrix, two chains of one sector side by side, restricted, complex, with the
-- Krylov vectors kept, the final chains of resonant spectra made together), and the spectra are
-- those of a chain just long enough for the space.
local testing = require "testing"
local check, near = testing.check, testing.near

-- The cases, run in a program of their own so that their report lines can be read; each prints
-- "case <name>" before its calls and its spectra's points after them.
local code = [==[
Verbosity(0)
local i = Complex.New(0, 1)
local H1 = 0.7 * NewOperator("n", 1, 0, 0)
local vac1 = NewWavefunction(1, 0, {{"0", 1}})
local H2 = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}, {0, -0, 0.3}})
local H2c = NewOperator(2, 0, {{0, -1, 0.5 * i}, {1, -0, -0.5 * i}, {0, -0, 0.3}})
local vac2 = NewWavefunction(2, 0, {{"00", 1}})
local T2 = {NewOperator("Cr", 2, 0), NewOperator("Cr", 2, 1)}
local L = 6
local terms = {}
for s = 0, L - 1 do
  local t = (s + 1) % L
  terms[#terms + 1] = {s, -t, -1.0}
  terms[#terms + 1] = {t, -s, -1.0}
end
local ring = NewOperator(L, 0, terms)
local vacL = NewWavefunction(L, 0, {{string.rep("0", L), 1}})
local TL = {NewOperator("Cr", L, 0), NewOperator("Cr", L, 0) + NewOperator("Cr", L, 3)}
local grid = {{"NE", 60}, {"Gamma", 0.2}, {"Emin", -3}, {"Emax", 3}, {"DenseBorder", 0}}
local function with(extra)
  local o = {}
  for _, x in ipairs(grid) do o[#o + 1] = x end
  for _, x in ipairs(extra) do o[#o + 1] = x end
  return o
end
local cases = {
  {"one-mode", H1, NewOperator("Cr", 1, 0), vac1, {}},
  {"two-modes", H2, T2, vac2, {}},
  {"two-modes-complex", H2c, T2, vac2, {}},
  {"two-modes-restricted", H2, T2, vac2, {{"Restrictions", {2, 0, {"11", 0, 1}}}}},
  {"two-modes-no-truncation", H2, T2, vac2, {{"Epsilon", 0}}},
  {"ring", ring, TL, vacL, {}},
  {"ring-term-by-term", ring, TL, vacL, {{"SparseMatrixMemory", 0}}},
  {"ring-krylov", ring, TL, vacL, {{"KrylovBasis", true}}, 300},
}
local function points(S)
  for k, spectrum in ipairs(Spectra.ToTable(S)) do
    for j, p in ipairs(spectrum) do
      local z = p[2]
      local re, im = z, 0
      if type(z) ~= "number" then re, im = Complex.Re(z), Complex.Im(z) end
      print(string.format("point %d %d %.17g %.17g", k, j, re, im))
    end
  end
end
for _, c in ipairs(cases) do
  for _, ntri in ipairs({8, c[6] or 20000}) do
    print("case " .. c[1] .. " " .. ntri)
    Verbosity(0x200)
    local opts = with(c[5])
    opts[#opts + 1] = {"NTri", ntri}
    local S = CreateSpectra(c[2], c[3], c[4], opts)
    Verbosity(0)
    points(S)
  end
end
for _, ntri in ipairs({8, 2000}) do
  print("case resonant " .. ntri)
  Verbosity(0x200)
  local S = CreateResonantSpectra(ring, ring, NewOperator("Cr", L, 0), NewOperator("An", L, 1), vacL,
    {{"NE1", 4}, {"NE2", 30}, {"Emin1", -2}, {"Emax1", 2}, {"Emin2", -3}, {"Emax2", 3}, {"Gamma1", 0.3},
     {"Gamma2", 0.2}, {"NTri1", ntri}, {"NTri2", ntri}, {"DenseBorder", 0}})
  Verbosity(0)
  points(S)
end
]==]

local out, err, status = testing.runScript(code)
check(status == 0, "the cases failed: %s %s", out, err)

-- Per case: the largest product count of its chains and its points.
local runs, order, current = {}, {}, nil
for line in out:gmatch("([^\n]*)\n") do
  local name = line:match("^case (.+)$")
  if name then
    current = {products = 0, chains = 0, points = {}}
    runs[name] = current
    order[#order + 1] = name
  elseif current then
    local n = line:match("^  (%d+) products with H")
    if n then
      current.products = math.max(current.products, tonumber(n))
      current.chains = current.chains + 1
    end
    local k, j, re, im = line:match("^point (%d+) (%d+) (%S+) (%S+)$")
    if k then current.points[#current.points + 1] = {tonumber(re), tonumber(im)} end
  end
end

local spaces = {["one-mode"] = 1, ["two-modes"] = 2, ["two-modes-complex"] = 2, ["two-modes-restricted"] = 2,
                ["two-modes-no-truncation"] = 2, ring = 4, ["ring-term-by-term"] = 4, ["ring-krylov"] = 4,
                resonant = 4}
local long = {["ring-krylov"] = 300, resonant = 2000}
for name, space in pairs(spaces) do
  local short, full = runs[name .. " 8"], runs[name .. " " .. (long[name] or 20000)]
  check(short and full, "%s: both runs found", name)
  check(full.chains > 0, "%s: the chains report their products", name)
  -- A chain makes at most a few products beyond its space (the one that finds b = 0, and where
  -- rounding leaves a b of 1e-17 the levels the truncation needs to empty the vectors).
  check(full.products <= space + 4, "%s: %d products on a space of %d", name, full.products, space)
  check(#full.points == #short.points and #full.points > 0, "%s: the same grid", name)
  local largest = 0
  for _, p in ipairs(short.points) do largest = math.max(largest, math.abs(p[1]), math.abs(p[2])) end
  for j, p in ipairs(full.points) do
    near(p[1], short.points[j][1], 1e-12 * largest, name .. ": real part of point " .. j)
    near(p[2], short.points[j][2], 1e-12 * largest, name .. ": imaginary part of point " .. j)
  end
end

-- The closed forms: one mode, a pole of weight 1 at 0.7; two modes, G_00 = (z - 0.3) / ((z - 0.3) z - 0.25)
-- (the bonding and antibonding levels of a pair with on-site energies 0.3 and 0).
local function pointAt(run, k, j) return run.points[(k - 1) * 61 + j] end
local function lorentz(E, poles)
  local re, im = 0, 0
  for _, p in ipairs(poles) do
    local d = E - p[1]
    local den = d * d + 0.01
    re, im = re + p[2] * d / den, im - p[2] * 0.1 / den
  end
  return re, im
end
local r = math.sqrt(0.0225 + 0.25)
local lo, hi = 0.15 - r, 0.15 + r
-- Weights on mode 0 of the bonding and antibonding levels of [[0.3, 0.5], [0.5, 0]].
local w0hi = (hi - 0) / (hi - lo)
local closed = {
  {"one-mode", 1, {{0.7, 1}}},
  {"two-modes", 1, {{hi, w0hi}, {lo, 1 - w0hi}}},
  {"two-modes", 2, {{hi, 1 - w0hi}, {lo, w0hi}}},
}
for _, c in ipairs(closed) do
  local run = runs[c[1] .. " 20000"]
  for j = 1, 61 do
    local E = -3 + (j - 1) * 0.1
    local re, im = lorentz(E, c[3])
    local p = pointAt(run, c[2], j)
    near(p[1], re, 1e-10, string.format("%s, spectrum %d, real part at %g", c[1], c[2], E))
    near(p[2], im, 1e-10, string.format("%s, spectrum %d, imaginary part at %g", c[1], c[2], E))
  end
end
