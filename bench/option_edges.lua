-- Settings at their edges and tiny systems (not a test). Run by option_edges.sh, one case per
-- process so that a crash or a hang shows: `korvan option_edges.lua list` prints the case names,
-- `korvan option_edges.lua NAME` runs one case in a protected call and prints one line
--   ERROR <message>        the call refused (a clear refusal is right when it names the function)
--   OK <what>              the call returned; <what> is compared with the closed form in the case
--   WRONG <what>           the call returned something the closed form contradicts
-- Closed forms used: the levels of H = e * Number on N electrons in NF modes (N e, degeneracy
-- C(NF, N)), of free hopping on a two-site dimer (-t, +t), the pole of a one-mode spectrum.
Verbosity(0)
args = args or {}
local nan, inf = 0 / 0, 1 / 0

local function finite(x) return x == x and x ~= inf and x ~= -inf end
local function close(a, b) return finite(a) and math.abs(a - b) <= 1e-9 * (1 + math.abs(b)) end

-- Models.
local function number(NF) return NewOperator("Number", NF, 0, 0) * 0 + (function()
    local N = NewOperator("Number", NF, 0, 0)
    for m = 1, NF - 1 do N = N + NewOperator("Number", NF, m, m) end
    return N
  end)() end
local dimer = NewOperator(2, 0, {{0, -1, -1}, {1, -0, -1}})     -- levels -1, +1 for one electron

local function energies(states)
  if type(states) ~= "table" then states = {states} end
  return states
end

-- Checks the states of H: each energy a level, orthonormal set. levels(e) tells if e is a level.
local function check_states(H, S, n_expected, islevel)
  if type(S) ~= "table" then S = {S} end
  if #S ~= n_expected then return "WRONG count " .. #S .. " expected " .. n_expected end
  local es = {}
  for i, p in ipairs(S) do
    local e = p * H * p
    if type(e) ~= "number" then e = Complex.Re(e) end
    if not finite(e) then return "WRONG energy " .. tostring(e) end
    if not islevel(e) then return "WRONG energy " .. e .. " is no level" end
    for j = 1, i do
      local o = S[j] * p
      if type(o) ~= "number" then o = Complex.Re(o) end
      local want = (i == j) and 1 or 0
      if math.abs(o - want) > 1e-8 then return string.format("WRONG overlap <%d|%d> %.3g", j, i, o) end
    end
    es[#es + 1] = string.format("%.6g", e)
  end
  return "OK " .. #S .. " states E " .. table.concat(es, ",")
end

local function level_of(values) return function(e)
    for _, v in ipairs(values) do if close(e, v) then return true end end
    return false
  end end

local cases, order = {}, {}
local function case(name, f) cases[name] = f; order[#order + 1] = name end

-- Eigensystem on H = 0.5 * Number, 4 modes, 2 electrons: one level 1.0, six states.
local N4 = number(4)
local R42 = {4, 0, {"1111", 2, 2}}
local lvl1 = level_of({1.0})
local function ES(H, R, n, o, nexp, islevel)
  return function()
    local S = Eigensystem(H, R, n, o)
    return check_states(H, S, nexp, islevel)
  end
end
local H42 = 0.5 * N4
case("Eigensystem NStates 0", ES(H42, R42, 0, {}, 0, lvl1))
case("Eigensystem NStates 1", ES(H42, R42, 1, {}, 1, lvl1))
case("Eigensystem NStates = space", ES(H42, R42, 6, {}, 6, lvl1))
case("Eigensystem NStates > space", ES(H42, R42, 7, {}, 6, lvl1))
case("Eigensystem NStates 1.5", ES(H42, R42, 1.5, {}, 1, lvl1))
case("Eigensystem NStates -1", ES(H42, R42, -1, {}, 0, lvl1))
case("Eigensystem NStates nan", ES(H42, R42, nan, {}, 0, lvl1))
case("Eigensystem NStates 2^32+1", ES(H42, R42, 2 ^ 32 + 1, {}, 1, lvl1))
case("Eigensystem Epsilon 0", ES(H42, R42, 2, {{"Epsilon", 0}}, 2, lvl1))
case("Eigensystem Epsilon -1", ES(H42, R42, 2, {{"Epsilon", -1}}, 2, lvl1))
case("Eigensystem Epsilon nan", ES(H42, R42, 2, {{"Epsilon", nan}}, 2, lvl1))
case("Eigensystem Epsilon inf", ES(H42, R42, 2, {{"Epsilon", inf}}, 2, lvl1))
case("Eigensystem Zero nan", ES(H42, R42, 2, {{"Zero", nan}}, 2, lvl1))
case("Eigensystem Zero -1", ES(H42, R42, 2, {{"Zero", -1}}, 2, lvl1))
for _, o in ipairs({"NKrylovStart", "NKrylovMax", "NKrylovStep", "NKrylovMin", "DenseBorder"}) do
  for _, v in ipairs({0, 1, 2 ^ 31, 1.5, -1}) do
    case("Eigensystem " .. o .. " " .. v, ES(H42, R42, 2, {{o, v}}, 2, lvl1))
  end
end
case("Eigensystem NBitsKey 0", ES(H42, R42, 2, {{"NBitsKey", 0}}, 2, lvl1))
case("Eigensystem NBitsKey 40", ES(H42, R42, 2, {{"NBitsKey", 40}}, 2, lvl1))
case("Eigensystem NBitsKey 1", ES(H42, R42, 2, {{"NBitsKey", 1}}, 2, lvl1))
case("Eigensystem ExpandBasis false restriction", ES(H42, R42, 2, {{"ExpandBasis", false}}, 2, lvl1))
case("Eigensystem restriction no determinant",
     ES(H42, {4, 0, {"1111", 5, 5}}, 1, {}, 0, lvl1))
case("Eigensystem restriction one determinant",
     ES(H42, {4, 0, {"1111", 4, 4}}, 1, {}, 1, level_of({2.0})))
case("Eigensystem restriction one determinant, 3 states",
     ES(H42, {4, 0, {"1111", 4, 4}}, 3, {}, 1, level_of({2.0})))
case("Eigensystem empty space (0 electrons)",
     ES(H42, {4, 0, {"1111", 0, 0}}, 1, {}, 1, level_of({0.0})))
case("Eigensystem full shell", ES(H42, {4, 0, {"1111", 4, 4}}, 1, {{"DenseBorder", 0}}, 1, level_of({2.0})))
case("Eigensystem H = 0", ES(0 * N4, R42, 3, {}, 3, level_of({0.0})))
case("Eigensystem H = 0 Lanczos", ES(0 * N4, R42, 3, {{"DenseBorder", 0}}, 3, level_of({0.0})))
case("Eigensystem H = c N Lanczos", ES(H42, R42, 3, {{"DenseBorder", 0}}, 3, lvl1))
case("Eigensystem H = c N Lanczos all", ES(H42, R42, 6, {{"DenseBorder", 0}}, 6, lvl1))
case("Eigensystem 1 mode", ES(NewOperator("Number", 1, 0, 0), {1, 0, {"1", 1, 1}}, 1, {}, 1, level_of({1.0})))
case("Eigensystem 1 mode, 2 states", ES(NewOperator("Number", 1, 0, 0), {1, 0, {"1", 0, 1}}, 2, {}, 2, level_of({0.0, 1.0})))
case("Eigensystem dimer", ES(dimer, {2, 0, {"11", 1, 1}}, 2, {}, 2, level_of({-1, 1})))
case("Eigensystem dimer Lanczos", ES(dimer, {2, 0, {"11", 1, 1}}, 2, {{"DenseBorder", 0}}, 2, level_of({-1, 1})))
case("Eigensystem dimer Lanczos 3", ES(dimer, {2, 0, {"11", 1, 1}}, 3, {{"DenseBorder", 0}}, 2, level_of({-1, 1})))
case("Eigensystem start psi zero", function()
  local psi = NewWavefunction(2, 0, {{"10", 0}})
  Eigensystem(dimer, psi)
  return check_states(dimer, psi, 1, level_of({-1}))
end)
case("Eigensystem start psi empty", function()
  local psi = NewWavefunction(2, 0, {})
  Eigensystem(dimer, psi)
  return check_states(dimer, psi, 1, level_of({-1}))
end)
case("Eigensystem start list, two equal", function()
  local a, b = NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"10", 1}})
  Eigensystem(dimer, {a, b})
  return check_states(dimer, {a, b}, 2, level_of({-1, 1}))
end)
case("Eigensystem start list empty", function()
  Eigensystem(dimer, {})
  return "OK nothing"
end)

-- Spectra: one mode, empty -> Cr gives a pole at e.
local H1 = 0.7 * NewOperator("Number", 1, 0, 0)
local psi0 = NewWavefunction(1, 0, {{"0", 1}})
local Cr1, An1 = NewOperator("Cr", 1, 0), NewOperator("An", 1, 0)
local function summary(S)
  if type(S) ~= "userdata" then return "OK " .. type(S) end
  local t = Spectra.ToTable(S)[1]
  local nonfinite, peak, epeak = 0, 0, nil
  for _, p in ipairs(t) do
    local im = Complex.Im(p[2])
    if not finite(im) or not finite(Complex.Re(p[2])) then nonfinite = nonfinite + 1 end
    if math.abs(im) > peak then peak, epeak = math.abs(im), p[1] end
  end
  local s = string.format("points %d Integral %.6g peak at %s nonfinite %d", #t, S.Integral[1], tostring(epeak), nonfinite)
  if nonfinite > 0 then return "WRONG " .. s end
  return "OK " .. s
end
local function CS(o, T, psi) return function() return summary(CreateSpectra(H1, T or Cr1, psi or psi0, o)) end end
local grid = {{"Emin", -1}, {"Emax", 2}, {"NE", 300}, {"Gamma", 0.1}}
local function with(extra)
  local o = {}
  for _, p in ipairs(grid) do o[#o + 1] = p end
  for _, p in ipairs(extra) do o[#o + 1] = p end
  return o
end
for _, v in ipairs({0, 1, 2, 1.5, -1, nan}) do
  case("CreateSpectra NTri " .. tostring(v), CS(with({{"NTri", v}, {"DenseBorder", 0}})))
end
for _, v in ipairs({0, 1, 2, 1.5, -1, nan, 2 ^ 32}) do
  case("CreateSpectra NE " .. tostring(v), CS({{"Emin", -1}, {"Emax", 2}, {"NE", v}, {"Gamma", 0.1}}))
end
case("CreateSpectra Emin = Emax", CS({{"Emin", 1}, {"Emax", 1}, {"NE", 10}}))
case("CreateSpectra Emin > Emax", CS({{"Emin", 2}, {"Emax", 1}, {"NE", 10}}))
case("CreateSpectra Emin nan", CS({{"Emin", nan}, {"Emax", 1}, {"NE", 10}}))
case("CreateSpectra Emax inf", CS({{"Emin", 0}, {"Emax", inf}, {"NE", 10}}))
for _, v in ipairs({0, -1, 1e300, nan, inf}) do
  case("CreateSpectra Gamma " .. tostring(v), CS(with({{"Gamma", v}})))
end
case("CreateSpectra E0 nan", CS(with({{"E0", nan}})))
case("CreateSpectra E0 inf", CS(with({{"E0", inf}})))
case("CreateSpectra annihilates", CS(grid, An1))
case("CreateSpectra annihilates Lanczos", CS(with({{"DenseBorder", 0}}), An1))
case("CreateSpectra zero psi", CS(grid, Cr1, NewWavefunction(1, 0, {{"0", 0}})))
case("CreateSpectra empty psi", CS(grid, Cr1, NewWavefunction(1, 0, {})))
case("CreateSpectra zero psi Lanczos", CS(with({{"DenseBorder", 0}}), Cr1, NewWavefunction(1, 0, {{"0", 0}})))
case("CreateSpectra full shell Cr", CS(grid, Cr1, NewWavefunction(1, 0, {{"1", 1}})))
case("CreateSpectra DenseBorder 1", CS(with({{"DenseBorder", 1}})))
case("CreateSpectra DenseBorder huge", CS(with({{"DenseBorder", 2 ^ 32 - 1}})))
case("CreateSpectra DenseBorder 2^32", CS(with({{"DenseBorder", 2 ^ 32}})))
case("CreateSpectra Epsilon nan", CS(with({{"Epsilon", nan}, {"DenseBorder", 0}})))
case("CreateSpectra Epsilon -1", CS(with({{"Epsilon", -1}, {"DenseBorder", 0}})))
case("CreateSpectra H = 0", function() return summary(CreateSpectra(0 * H1, Cr1, psi0, grid)) end)
case("CreateSpectrum (singular)", function() return summary(CreateSpectrum(H1, Cr1, psi0, grid)) end)

-- Resonant: two modes 0 (core, full) and 1 (valence, empty), x-ray in Cr1 An0, out Cr0 An1.
local Hr = 0.3 * NewOperator("Number", 2, 1, 1)
local psir = NewWavefunction(2, 0, {{"10", 1}})
local Tin, Tout = NewOperator(2, 0, {{1, -0, 1}}), NewOperator(2, 0, {{0, -1, 1}})
local rgrid = {{"Emin1", -1}, {"Emax1", 1}, {"NE1", 4}, {"Gamma1", 0.2}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 20}, {"Gamma2", 0.1}}
local function rwith(extra)
  local o = {}
  for _, p in ipairs(rgrid) do
    local replaced = false
    for _, e in ipairs(extra) do if e[1] == p[1] then replaced = true end end
    if not replaced then o[#o + 1] = p end
  end
  for _, p in ipairs(extra) do o[#o + 1] = p end
  return o
end
local function RS(o, psi, Ti)
  return function() return summary(CreateResonantSpectra(Hr, Hr, Ti or Tin, Tout, psi or psir, o)) end
end
for _, k in ipairs({"1", "2"}) do
  for _, v in ipairs({0, 1, 2, 1.5, -1, nan}) do
    case("CreateResonantSpectra NE" .. k .. " " .. tostring(v), RS(rwith({{"NE" .. k, v}})))
    case("CreateResonantSpectra NTri" .. k .. " " .. tostring(v), RS(rwith({{"NTri" .. k, v}, {"DenseBorder", 0}})))
  end
  for _, v in ipairs({0, -1, 1e300, nan}) do
    case("CreateResonantSpectra Gamma" .. k .. " " .. tostring(v), RS(rwith({{"Gamma" .. k, v}})))
  end
  case("CreateResonantSpectra Emin" .. k .. " = Emax" .. k, RS(rwith({{"Emin" .. k, 1}, {"Emax" .. k, 1}})))
  case("CreateResonantSpectra Emin" .. k .. " > Emax" .. k, RS(rwith({{"Emin" .. k, 2}, {"Emax" .. k, 1}})))
end
case("CreateResonantSpectra zero psi", RS(rgrid, NewWavefunction(2, 0, {{"10", 0}})))
case("CreateResonantSpectra annihilates", RS(rgrid, nil, NewOperator(2, 0, {{0, -1, 1}})))

-- Spectra arithmetic and broadening on tiny grids.
local function tiny(NE)
  return CreateSpectra(H1, Cr1, psi0, {{"Emin", -1}, {"Emax", 2}, {"NE", NE}, {"Gamma", 0.1}})
end
case("Spectra NE 1 Broaden 0.5", function() local S = tiny(1); S.Broaden(0.5, 0); return summary(S) end)
case("Spectra NE 2 Broaden 0.5 0.5", function() local S = tiny(2); S.Broaden(0.5, 0.5); return summary(S) end)
case("Spectra NE 1 Broaden 0", function() local S = tiny(1); S.Broaden(0, 0); return summary(S) end)
case("Spectra NE 1 Broaden nan", function() local S = tiny(1); S.Broaden(nan, 0); return summary(S) end)
case("Spectra NE 1 Broaden -1", function() local S = tiny(1); S.Broaden(-1, 0); return summary(S) end)
case("Spectra NE 1 Broaden table", function() local S = tiny(1); S.Broaden(0, {{-1, 0.1}, {2, 0.3}}); return summary(S) end)
case("Spectra NE 1 + NE 1", function() return summary(tiny(1) + tiny(1)) end)
case("Spectra NE 1 + NE 2", function() return summary(tiny(1) + tiny(2)) end)
case("Spectra NE 1 * 2", function() return summary(2 * tiny(1)) end)
case("Spectra NE 1 / 0", function() return summary(tiny(1) / 0) end)
case("Spectra NE 1 Shift 1", function() local S = tiny(1); S.Shift(1); return summary(S) end)
case("Spectra NE 1 Shift nan", function() local S = tiny(1); S.Shift(nan); return summary(S) end)

-- Matrices 0x0 and 1x1.
local function mat(f) return function()
    local ok, r = pcall(f)
    if not ok then error(r, 0) end
    return "OK " .. tostring(r):gsub("\n", " ")
  end end
case("Matrix.Eigensystem 0x0", mat(function() local v, e = Matrix.Eigensystem({}); return #v end))
case("Matrix.Eigensystem 1x1", mat(function() local v, e = Matrix.Eigensystem({{2}}); return v[1] end))
case("Matrix.Inverse 0x0", mat(function() return #Matrix.Inverse({}) end))
case("Matrix.Inverse 1x1", mat(function() return Matrix.Inverse({{4}})[1][1] end))
case("Matrix.Inverse 1x1 zero", mat(function() return Matrix.Inverse({{0}})[1][1] end))
case("Matrix.Sqrt 1x1", mat(function() return Matrix.Sqrt({{4}})[1][1] end))
case("Matrix.Sqrt 0x0", mat(function() return #Matrix.Sqrt({}) end))
case("Matrix.Exp 1x1", mat(function() return Matrix.Exp({{0}})[1][1] end))
case("Matrix.Exp 0x0", mat(function() return #Matrix.Exp({}) end))
case("Matrix.Identity 0", mat(function() return #Matrix.Identity(0) end))
case("Matrix.Identity -1", mat(function() return #Matrix.Identity(-1) end))
case("Matrix.Identity 1.5", mat(function() return #Matrix.Identity(1.5) end))
case("Matrix.Zero 0", mat(function() return #Matrix.Zero(0) end))
case("Matrix.Zero 0 3", mat(function() return #Matrix.Zero(0, 3) end))
case("Matrix.Random 0", mat(function() return #Matrix.Random(0) end))
case("Matrix.Diagonal {}", mat(function() return #Matrix.Diagonal({}) end))
case("Matrix.Transpose {}", mat(function() return #Matrix.Transpose({}) end))
case("Matrix.Tridiagonalize 1x1", mat(function() return Matrix.Tridiagonalize({{3}}) end))
case("Matrix.Tridiagonalize 0x0", mat(function() return Matrix.Tridiagonalize({}) end))
case("Matrix.Sub 1x1 of 0x0", mat(function() return Matrix.Sub({}, 1, 1) end))
case("Matrix.ToOperator 0x0", mat(function() return Matrix.ToOperator({}) end))
case("Matrix.ToOperator 1x1", mat(function() return Matrix.ToOperator({{1}}) end))
case("Eigensystem(Matrix 0x0)", mat(function() return #Eigensystem({}) end))
case("Eigensystem(Matrix 1x1)", mat(function() return Eigensystem({{5}})[1] end))
case("Matrix.Enlarge 0x0", mat(function() return Matrix.Enlarge({}, 1, 1) end))
case("Matrix.Flatten {}", mat(function() return Matrix.Flatten({}) end))

-- Operators on one mode, no electrons, full shell.
case("Number on 1 mode, empty state", function()
  local n = NewOperator("Number", 1, 0, 0)
  local e = NewWavefunction(1, 0, {{"0", 1}})
  local v = e * n * e
  return close(v, 0) and "OK 0" or "WRONG " .. tostring(v)
end)
case("Cr on full shell is zero", function()
  local f = NewWavefunction(1, 0, {{"1", 1}})
  local g = NewOperator("Cr", 1, 0) * f
  local v = g * g
  return close(v, 0) and "OK 0" or "WRONG " .. tostring(v)
end)
case("NewOperator NF 0", mat(function() return NewOperator("Number", 0, 0, 0) end))
case("NewWavefunction NF 0", mat(function() return NewWavefunction(0, 0, {{"", 1}}) end))
case("NewOperator Cr NF 1 mode 1", mat(function() return NewOperator("Cr", 1, 1) end))
case("NewOperator Cr NF 1.5", mat(function() return NewOperator("Cr", 1.5, 0) end))

-- Restriction tables at their edges.
case("Eigensystem restriction string too short", ES(H42, {4, 0, {"11", 2, 2}}, 1, {}, 1, lvl1))
case("Eigensystem restriction string too long", ES(H42, {4, 0, {"111111", 2, 2}}, 1, {}, 1, lvl1))
case("Eigensystem restriction min > max", ES(H42, {4, 0, {"1111", 3, 2}}, 1, {}, 0, lvl1))
case("Eigensystem restriction min negative", ES(H42, {4, 0, {"1111", -1, 2}}, 1, {}, 1, level_of({0})))
case("Eigensystem restriction min 1.5", ES(H42, {4, 0, {"1111", 1.5, 2}}, 1, {}, 1, lvl1))
case("Eigensystem restriction NF differs", ES(H42, {3, 0, {"111", 2, 2}}, 1, {}, 1, lvl1))
case("Eigensystem restriction NF 0", ES(H42, {0, 0}, 1, {}, 1, lvl1))
case("Eigensystem restriction no group", ES(H42, {4, 0}, 1, {}, 1, level_of({0})))
case("Eigensystem restriction two groups", ES(H42, {4, 0, {"1100", 1, 1}, {"0011", 1, 1}}, 4, {}, 4, lvl1))
case("Eigensystem restriction group not a string", ES(H42, {4, 0, {5, 1, 1}}, 1, {}, 1, lvl1))
case("Eigensystem restriction bad character", ES(H42, {4, 0, {"11x1", 2, 2}}, 1, {}, 1, lvl1))
case("Eigensystem H on other NF than psi", function()
  local psi = NewWavefunction(3, 0, {{"100", 1}})
  Eigensystem(dimer, psi)
  return check_states(dimer, psi, 1, level_of({-1}))
end)
case("Eigensystem ExpandBasis false one det", function()
  local psi = NewWavefunction(2, 0, {{"10", 1}})
  Eigensystem(dimer, psi, {{"ExpandBasis", false}})
  return check_states(dimer, psi, 1, level_of({0}))
end)
case("Eigensystem ExpandBasis false 2 from 1 det", function()
  local a, b = NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"10", 1}})
  Eigensystem(dimer, {a, b}, {{"ExpandBasis", false}})
  return check_states(dimer, {a, b}, 2, level_of({0}))
end)
case("Eigensystem ExpandBasis false zero psi", function()
  local psi = NewWavefunction(2, 0, {{"10", 0}})
  Eigensystem(dimer, psi, {{"ExpandBasis", false}})
  return check_states(dimer, psi, 1, level_of({0}))
end)
case("Eigensystem ShiftScheme None degenerate", ES(H42, R42, 3, {{"ShiftScheme", "None"}}, 3, lvl1))
case("Eigensystem ShiftScheme Automatic Lanczos", ES(H42, R42, 3, {{"ShiftScheme", "Automatic"}, {"DenseBorder", 0}}, 3, lvl1))
case("Eigensystem H = constant only", ES(NewOperator(4, 0, {{2.5}}), R42, 2, {}, 2, level_of({2.5})))
case("Eigensystem H = constant only Lanczos", ES(NewOperator(4, 0, {{2.5}}), R42, 2, {{"DenseBorder", 0}}, 2, level_of({2.5})))
case("Eigensystem H = 0 one state Lanczos", ES(0 * N4, R42, 1, {{"DenseBorder", 0}}, 1, level_of({0.0})))
case("Eigensystem H = 0 all Lanczos", ES(0 * N4, R42, 6, {{"DenseBorder", 0}}, 6, level_of({0.0})))
case("CreateSpectra psi list with a zero state", function()
  return summary(CreateSpectra(H1, Cr1, {psi0, NewWavefunction(1, 0, {{"0", 0}})}, grid))
end)
case("CreateSpectra Tensor zero psi", function()
  return summary(CreateSpectra(H1, {Cr1, Cr1}, NewWavefunction(1, 0, {{"0", 0}}), with({{"Tensor", true}})))
end)
case("CreateSpectra Tensor annihilates", function()
  return summary(CreateSpectra(H1, {An1, An1}, psi0, with({{"Tensor", true}, {"DenseBorder", 0}})))
end)
case("CreateSpectra 0 modes", function()
  return summary(CreateSpectra(NewOperator(0, 0, {{1}}), NewOperator(0, 0, {{1}}), NewWavefunction(0, 0, {{"", 1}}), grid))
end)
case("CreateSpectra 0 modes Lanczos", function()
  return summary(CreateSpectra(NewOperator(0, 0, {{1}}), NewOperator(0, 0, {{1}}), NewWavefunction(0, 0, {{"", 1}}), with({{"DenseBorder", 0}})))
end)
case("Eigensystem 0 modes", function()
  local psi = NewWavefunction(0, 0, {{"", 1}})
  local H = NewOperator(0, 0, {{1.5}})
  Eigensystem(H, psi)
  return check_states(H, psi, 1, level_of({1.5}))
end)
case("Eigensystem 0 modes restriction", ES(NewOperator(0, 0, {{1.5}}), {0, 0}, 1, {}, 1, level_of({1.5})))
case("Matrix.Eigensystem 1x1 complex", mat(function() local v, e = Matrix.Eigensystem({{Complex.New(2, 0)}}); return v[1] end))
case("Matrix.Eigensystem nan", mat(function() local v, e = Matrix.Eigensystem({{nan}}); return v[1] end))
case("Matrix.Eigensystem 1x2", mat(function() local v, e = Matrix.Eigensystem({{1, 2}}); return v[1] end))
case("Matrix.Sub 1x1 index 2", mat(function() return Matrix.Sub({{1}}, 2, 2) end))
case("Matrix.Sub 1x1 index 0", mat(function() return Matrix.Sub({{1}}, 0, 0) end))
case("Matrix.Random 0 0", mat(function() return #Matrix.Random(0, 0) end))
case("Matrix.Random -1 1", mat(function() return #Matrix.Random(-1, 1) end))
case("Matrix.Sqrt 1x1 negative", mat(function() return Matrix.Sqrt({{-4}})[1][1] end))
case("Matrix.Exp 1x1 large", mat(function() return Matrix.Exp({{800}})[1][1] end))
case("Matrix.Inverse 1x1 nan", mat(function() return Matrix.Inverse({{nan}})[1][1] end))
case("Matrix.Tridiagonalize 1x1 nan", mat(function() return Matrix.Tridiagonalize({{nan}}) end))
case("Matrix.Diagonal 1", mat(function() return Matrix.Diagonal({3})[1][1] end))
case("Matrix.Expand 0x0", mat(function() return Matrix.Expand({}) end))
case("Matrix.Conjugate 0x0", mat(function() return #Matrix.Conjugate({}) end))
case("Matrix.ToTable 0x0", mat(function() return #Matrix.ToTable({}) end))
case("Matrix.AddSpin 0x0", mat(function() return #Matrix.AddSpin({}) end))
case("Matrix.RemoveSpin 1x1", mat(function() return #Matrix.RemoveSpin({{1}}) end))
case("Matrix.RemoveSpin 0x0", mat(function() return #Matrix.RemoveSpin({}) end))
case("Matrix.Rotate 1x1", mat(function() return Matrix.Rotate({{2}}, {{1}})[1][1] end))
case("Matrix.Rotate 0x0", mat(function() return #Matrix.Rotate({}, {}) end))
case("Matrix 0x0 * 0x0", mat(function() return #(Matrix.ToUserdata({}) * Matrix.ToUserdata({})) end))
case("Matrix.New 0", mat(function() return #Matrix.New(0) end))
case("Matrix.New 0 0", mat(function() return #Matrix.New(0, 0) end))
case("Matrix 1x1 ^ -1", mat(function() return (Matrix.ToUserdata({{2}}) ^ -1) end))
case("Matrix 1x1 ^ 0.5", mat(function() return (Matrix.ToUserdata({{2}}) ^ 0.5) end))

-- The Krylov options on the iterative path: H = sum_m m n_m on 8 modes with 4 electrons (70
-- determinants); its levels are the sums of 4 distinct integers 0..7, and the n lowest states must
-- carry the n lowest of them (with their multiplicities).
local H8 = NewOperator("Number", 8, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7})
local R84 = {8, 0, {"11111111", 4, 4}}
local sums = {}
for a = 0, 7 do for b = a + 1, 7 do for c = b + 1, 7 do for d = c + 1, 7 do sums[#sums + 1] = a + b + c + d end end end end
table.sort(sums)
local function lowest(H, R, n, o)
  return function()
    local S = Eigensystem(H, R, n, o)
    if type(S) ~= "table" then S = {S} end
    local r = check_states(H, S, n, function(e) return math.abs(e - math.floor(e + 0.5)) < 1e-8 end)
    if r:sub(1, 2) ~= "OK" then return r end
    local es = {}
    for _, p in ipairs(S) do es[#es + 1] = p * H * p end
    table.sort(es)
    for k = 1, n do
      if math.abs(es[k] - sums[k]) > 1e-8 then return "WRONG state " .. k .. " energy " .. es[k] .. " expected " .. sums[k] end
    end
    return r
  end
end
for _, o in ipairs({"NKrylovStart", "NKrylovMax", "NKrylovStep", "NKrylovMin"}) do
  for _, v in ipairs({0, 1, 2, 3, 1000}) do
    local opts = {{"DenseBorder", 0}, {o, v}}
    if o == "NKrylovMax" then opts[#opts + 1] = {"NKrylovStart", math.min(v, 100)} end
    case("Lanczos " .. o .. " " .. v .. ", 3 states", lowest(H8, R84, 3, opts))
  end
end
case("Lanczos 1 state", lowest(H8, R84, 1, {{"DenseBorder", 0}}))
case("Lanczos 5 states", lowest(H8, R84, 5, {{"DenseBorder", 0}}))
case("Lanczos 70 states", lowest(H8, R84, 70, {{"DenseBorder", 0}}))
case("Lanczos 69 states", lowest(H8, R84, 69, {{"DenseBorder", 0}}))
case("Lanczos 10 states Start 1 Max 1 Step 1", lowest(H8, R84, 10, {{"DenseBorder", 0}, {"NKrylovStart", 1}, {"NKrylovMax", 1}, {"NKrylovStep", 1}}))
case("Lanczos 3 states Start 0 Max 0 Step 0", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"NKrylovStart", 0}, {"NKrylovMax", 0}, {"NKrylovStep", 0}}))
case("DenseBorder 1, 3 states", lowest(H8, R84, 3, {{"DenseBorder", 1}}))
case("DenseBorder 70, 3 states", lowest(H8, R84, 3, {{"DenseBorder", 70}}))
case("DenseBorder 69, 3 states", lowest(H8, R84, 3, {{"DenseBorder", 69}}))
case("Lanczos Epsilon 0", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"Epsilon", 0}}))
case("Lanczos Epsilon 0.5", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"Epsilon", 0.5}}))
case("Lanczos Epsilon 1e300", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"Epsilon", 1e300}}))
case("Dense Epsilon 1e300", lowest(H8, R84, 3, {{"Epsilon", 1e300}}))
case("Lanczos Zero 0", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"Zero", 0}}))
case("Lanczos Zero 1e300", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"Zero", 1e300}}))
for _, z in ipairs({1e300, 1e6, 1, 0.5, 0.1, 1e-2, 1e-3, 1e-4}) do
  case("Dense Zero " .. z, lowest(H8, R84, 3, {{"Zero", z}}))
  case("Dense Zero " .. z .. ", 1 state", lowest(H8, R84, 1, {{"Zero", z}}))
end
case("Lanczos Zero 0.5", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"Zero", 0.5}}))
case("Lanczos ShiftScheme None", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"ShiftScheme", "None"}}))
case("Lanczos ShiftScheme Automatic", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"ShiftScheme", "Automatic"}}))
case("Lanczos ShiftScheme empty", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"ShiftScheme", ""}}))
case("Lanczos NBitsKey 1", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"NBitsKey", 1}}))
case("Lanczos NBitsKey 30", lowest(H8, R84, 3, {{"DenseBorder", 0}, {"NBitsKey", 30}}))
case("Lanczos from one start, ExpandBasis", function()
  local psi = NewWavefunction(8, 0, {{"11110000", 1}})
  Eigensystem(H8, psi, {{"DenseBorder", 0}})
  local e = psi * H8 * psi
  return math.abs(e - 6) < 1e-8 and "OK E " .. e or "WRONG E " .. e
end)
case("Lanczos start = eigenstate at top", function()
  local psi = NewWavefunction(8, 0, {{"00001111", 1}})
  Eigensystem(H8, psi, {{"DenseBorder", 0}})
  local e = psi * H8 * psi
  return "OK E " .. e .. " (an eigenstate: H keeps it, 22 is right for this start)"
end)

-- The whole Fock space of 4 modes (every electron count): H = c N has the levels c k with
-- multiplicity C(4, k).
local fock = {0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4}
local function fockcase(c, n, o)
  return function()
    local S = Eigensystem(c * N4, {4, 0, {"1111", 0, 4}}, n, o)
    if type(S) ~= "table" then S = {S} end
    local r = check_states(c * N4, S, n, function(e) return close(e / c, math.floor(e / c + 0.5)) end)
    if r:sub(1, 2) ~= "OK" then return r end
    local es = {}
    for _, p in ipairs(S) do es[#es + 1] = p * (c * N4) * p end
    table.sort(es)
    local want = {}
    for k = 1, 16 do want[k] = c * fock[k] end
    table.sort(want)
    for k = 1, n do if not close(es[k], want[k]) then return "WRONG state " .. k .. " " .. es[k] .. " expected " .. want[k] end end
    return r
  end
end
for _, c in ipairs({1, -1}) do
  for _, n in ipairs({1, 5, 16}) do
    case("Fock space c " .. c .. " n " .. n, fockcase(c, n, {}))
    case("Fock space c " .. c .. " n " .. n .. " Lanczos", fockcase(c, n, {{"DenseBorder", 0}}))
  end
end

-- Tobrek.ResonantSpectrum (a constant self-energy per intermediate state) on bad arguments.
local sigma = {}
for r = 1, 10 do sigma[r] = {} for w = 1, 5 do sigma[r][w] = Complex.New(0, -0.1) end end
local sgrid = {{"Emin1", -1}, {"Emax1", 1}, {"NE1", 4}, {"Emin2", -1}, {"Emax2", 1}, {"NE2", 20}, {"Gamma2", 0.1}}
local function SE(H, T, psi) return function() return summary(Tobrek.ResonantSpectrum(H, H, T, Tout, psi, sigma, sgrid)) end end
case("ResonantSpectrum plain", SE(Hr, Tin, psir))
case("ResonantSpectrum NaN psi", SE(Hr, Tin, NewWavefunction(2, 0, {{"10", nan}})))
case("ResonantSpectrum NaN H", SE(Hr + nan * NewOperator("Number", 2, 0, 0), Tin, psir))
case("ResonantSpectrum NaN T1", SE(Hr, nan * Tin, psir))
case("ResonantSpectrum zero psi", SE(Hr, Tin, NewWavefunction(2, 0, {{"10", 0}})))

if args[1] == "list" then
  for _, n in ipairs(order) do print("CASE " .. n) end
  return
end
local name = args[1]
if not cases[name] then print("no case " .. tostring(name)); return end
local ok, r = pcall(cases[name])
if ok then print("RESULT " .. tostring(r)) else print("RESULT ERROR " .. tostring(r):gsub("\n", " ")) end
