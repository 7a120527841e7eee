-- Odd and bad arguments of the script functions beside Eigensystem and CreateSpectra (not a test):
-- response functions and self-energies, Spectra values, matrices, operators and wave functions of
-- mismatched sizes, temperatures, the pole-grid tools of Tobrek. Run by option_edges.sh (give it
-- this file as its third argument), one case per process so that a crash, a hang or a memory fault
-- shows: `korvan function_edges.lua list` prints the case names, `korvan function_edges.lua NAME`
-- runs one case in a protected call and prints one line
--   ERROR <message>        the call refused (right when it names the function)
--   OK <what>              the call returned; <what> agrees with the closed form of the case
--   WRONG <what>           the call returned something the closed form contradicts
-- Closed forms: the chain G = 1/(w - 0.5 - 0.49/(w + 0.2)) (poles 0.15 -+ sqrt(0.6125), weight 1,
-- centre 0.5), its self-energy 0.49/(w + 0.2), the Dyson sum of a pole at 0.5 and a self-energy
-- 0.2/(w - 0.3) (poles 0.4 -+ sqrt(0.21)), spectral weights (Integral) under sums and factors,
-- matrix identities (R R = M for a square root, eigenvalues of 2 x 2 matrices), the mean-field
-- dimer (E = -1 at T = 0, 1/8 for T far above the levels).
Verbosity(0)
args = args or {}
local nan, inf = 0 / 0, 1 / 0

local function finite(x) return x == x and x ~= inf and x ~= -inf end
local function close(a, b, tol) return finite(a) and math.abs(a - b) <= (tol or 1e-9) * (1 + math.abs(b)) end
local function re(z) return type(z) == "number" and z or Complex.Re(z) end
local function im(z) return type(z) == "number" and 0 or Complex.Im(z) end
local function zclose(a, b, tol) return close(re(a), re(b), tol) and close(im(a), im(b), tol) end
local function show(z) return type(z) == "number" and string.format("%.10g", z) or tostring(z) end

local cases, order = {}, {}
local function case(name, f) cases[name] = f; order[#order + 1] = name end
-- A case whose call must be refused or give `want` (a function of the result returning nil when right).
local function expect(f, check)
  return function()
    local r = f()
    local why = check(r)
    if why then return "WRONG " .. why end
    return "OK"
  end
end

-- ---- Response functions -----------------------------------------------------------------------
local function chain() return ResponseFunction.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0}) end
local s = math.sqrt(0.6125)
local chainPoles = {0.15 - s, 0.15 + s}
local function Gexact(w, g)   -- the chain's closed form at w + i g/2
  local z = Complex.New(w, g / 2)
  return 1 / (z - 0.5 - 0.49 / (z + 0.2))
end
local function poles(G)       -- energies and weights of a pole list (table or userdata)
  local t = ResponseFunction.ToTable(ResponseFunction.ChangeType(G, "ListOfPoles"))
  local e, w = {}, {}
  for i = 2, #t[1] do e[#e + 1] = t[1][i]; w[#w + 1] = t[2][i - 1] end
  return e, w
end
local function weight(G)
  local _, w = poles(G)
  local sum = 0
  for _, x in ipairs(w) do sum = sum + x end
  return sum
end
-- G(w) at three points agrees with the chain (times a factor).
local function sameAsChain(G, factor)
  for _, w in ipairs({-0.7, 0.3, 1.1}) do
    local a, b = G(w, 0.1), (factor or 1) * Gexact(w, 0.1)
    if not zclose(a, b, 1e-9) then return string.format("G(%g) = %s, expected %s", w, show(a), show(b)) end
  end
end

for _, v in ipairs({{"nan", nan, 0.1}, {"gamma inf", 0.3, inf}, {"gamma -0.1", 0.3, -0.1}, {"gamma 0", 0.3, 0},
                    {"gamma 1e-200", 0.3, 1e-200}, {"on a pole, gamma 0", chainPoles[1], 0}}) do
  case("G(w, gamma) " .. v[1], function()
    local z = chain()(v[2], v[3])
    if v[3] < 0 then return "OK " .. show(z) .. " (the advanced function)" end
    if v[1]:find("pole") then return (re(z) ~= re(z)) and "OK NaN at the pole" or "WRONG " .. show(z) end
    return zclose(z, Gexact(v[2], v[3])) and "OK " .. show(z) or "WRONG " .. show(z)
  end)
end
case("G(w) one argument", function() return "OK " .. show(chain()(0.3)) end)

local function toSpectra(o, G)
  return function()
    local S = ResponseFunction.ToSpectra(G or chain(), o)
    local t = Spectra.ToTable(S)[1]
    local bad = 0
    for _, p in ipairs(t) do if not finite(re(p[2])) or not finite(im(p[2])) then bad = bad + 1 end end
    local r = string.format("points %d Integral %.6g nonfinite %d", #t, S.Integral[1], bad)
    if bad > 0 or not close(S.Integral[1], weight(G or chain())) then return "WRONG " .. r end
    return "OK " .. r
  end
end
local rg = {{"Emin", -2}, {"Emax", 2}, {"NE", 200}, {"GammaL", 0.1}}
local function rwith(extra)
  local o = {}
  for _, p in ipairs(rg) do
    local replaced = false
    for _, e in ipairs(extra) do if e[1] == p[1] then replaced = true end end
    if not replaced then o[#o + 1] = p end
  end
  for _, p in ipairs(extra) do o[#o + 1] = p end
  return o
end
for _, v in ipairs({0, 1, 2, 1.5, -1, nan, 2 ^ 31}) do
  case("ToSpectra NE " .. tostring(v), toSpectra(rwith({{"NE", v}})))
end
case("ToSpectra Emin = Emax", toSpectra(rwith({{"Emin", 1}, {"Emax", 1}})))
case("ToSpectra Emin > Emax", toSpectra(rwith({{"Emin", 2}, {"Emax", -2}})))
case("ToSpectra Emax inf", toSpectra(rwith({{"Emax", inf}})))
case("ToSpectra ends 1e308 apart", toSpectra(rwith({{"Emin", -1e308}, {"Emax", 1e308}})))
for _, o in ipairs({"GammaL", "GammaG"}) do
  for _, v in ipairs({0, -0.1, nan, 1e-200, 1e300}) do
    case("ToSpectra " .. o .. " " .. tostring(v), toSpectra(rwith({{o, v}})))
  end
end
case("ToSpectra EnergyShift nan", toSpectra(rwith({{"EnergyShift", nan}})))
case("ToSpectra EnergyShift 1e300", toSpectra(rwith({{"EnergyShift", 1e300}})))
case("ToSpectra empty chain", toSpectra(rg, ResponseFunction.New({{0}, {}, type = "Tri", mu = 0})))
case("ToSpectra default grid, one pole", toSpectra({}, ResponseFunction.New({{0, 0.5}, {1}, type = "ListOfPoles", mu = 0})))

local function LP() return ResponseFunction.ChangeType(chain(), "ListOfPoles") end
for _, v in ipairs({0, 1, 2, 3, -1, 1.5, nan, 2 ^ 32}) do
  case("ReducePoles " .. tostring(v), function()
    local R = ResponseFunction.ReducePoles(LP(), v)
    local e, w = poles(R)
    local sum, first = 0, 0
    for k = 1, #w do sum = sum + w[k]; first = first + w[k] * e[k] end
    if #e > math.max(v, 0) then return "WRONG " .. #e .. " poles" end
    if v >= 1 and not (close(sum, 1) and close(first, 0.5)) then return "WRONG weight " .. sum .. " centre " .. first end
    return "OK " .. #e .. " poles"
  end)
end
local function merge(a, b, npoles)
  return function()
    local R = ResponseFunction.MergePolesInInterval(LP(), a, b)
    local e, w = poles(R)
    local sum, first = 0, 0
    for k = 1, #w do sum = sum + w[k]; first = first + w[k] * e[k] end
    if not (close(sum, 1) and close(first, 0.5)) then return "WRONG weight " .. sum .. " centre " .. first end
    if #e ~= npoles then return "WRONG " .. #e .. " poles, expected " .. npoles end
    return "OK " .. #e .. " poles"
  end
end
case("MergePolesInInterval all", merge(-1, 1, 1))
case("MergePolesInInterval reversed", merge(1, -1, 2))
case("MergePolesInInterval empty window", merge(0, 0, 2))
case("MergePolesInInterval Emin nan", merge(nan, 1, 2))
case("MergePolesInInterval -inf .. inf", merge(-inf, inf, 1))
-- Weight is kept; so is the centre, but for a pole in the interval around mu = 0 (it goes wholly to
-- the point on its side): on {-1, 1} both poles go to the ends, centre w2 - w1 = 1/sqrt(5).
local function mesh(m, centre, G)
  return function()
    local R = ResponseFunction.PlaceOnMesh(G or LP(), m)
    local e, w = poles(R)
    local sum, first = 0, 0
    for k = 1, #w do sum = sum + w[k]; first = first + w[k] * e[k] end
    if not (close(sum, 1) and close(first, centre)) then return "WRONG weight " .. sum .. " centre " .. first end
    return "OK " .. #e .. " poles"
  end
end
case("PlaceOnMesh {}", mesh({}, 0.5))
case("PlaceOnMesh one point", mesh({0}, 0.5))
case("PlaceOnMesh two points around mu", mesh({-1, 1}, 1 / math.sqrt(5)))
case("PlaceOnMesh four points", mesh({-2, -0.5, 0.5, 2}, 0.5))
case("PlaceOnMesh all poles above", mesh({-5, -4}, -4))
case("PlaceOnMesh reversed", mesh({1, 0, -1}, 0.5))
case("PlaceOnMesh equal points", mesh({-1, 0, 0, 1}, 0.5))
case("PlaceOnMesh nan point", mesh({-1, nan, 1}, 0.5))
case("PlaceOnMesh on a chain", mesh({-2, -0.5, 0.5, 2}, 0.5, chain()))

for _, v in ipairs({{"2 * G", function(G) return 2 * G end, 2}, {"G * 0", function(G) return G * 0 end, 0},
                    {"-1 * G", function(G) return -1 * G end, -1}, {"nan * G", function(G) return nan * G end, nan},
                    {"inf * G", function(G) return inf * G end, inf}, {"G / 0", function(G) return G / 0 end, inf},
                    {"G / -2", function(G) return G / -2 end, -0.5}, {"G / nan", function(G) return G / nan end, nan},
                    {"-G", function(G) return -G end, -1}, {"i * G", function(G) return Complex.I() * G end, nil},
                    {"G + 1", function(G) return G + 1 end, nil}}) do
  case("response arithmetic " .. v[1], function()
    local R = v[2](chain())
    if v[3] == nil or not finite(v[3]) or v[3] < 0 then return "WRONG returned " .. tostring(R(0.3, 0.1)) end
    local why = sameAsChain(R, v[3])
    return why and "WRONG " .. why or "OK"
  end)
end
case("response arithmetic G - G", function()
  local z = (chain() - chain())(0.3, 0.1)
  return zclose(z, 0) and "OK 0" or "WRONG " .. show(z)
end)
case("response arithmetic G + G", expect(function() return chain() + chain() end, function(R) return sameAsChain(R, 2) end))
case("response arithmetic block + scalar", function()
  return "OK " .. tostring(chain() + ResponseFunction.New({{{{0}}, {{0.5}}}, {{{1}}}, type = "Tri", mu = 0}))
end)

for _, v in ipairs({{"empty", {}}, {"Tri empty lists", {{}, {}, type = "Tri", mu = 0}},
                    {"Tri a too long", {{0, 0.5, -0.2}, {}, type = "Tri", mu = 0}},
                    {"Tri b too long", {{0}, {1, 2, 3}, type = "Tri", mu = 0}}, {"no type", {{0}, {1}}},
                    {"unknown type", {{0}, {1}, type = "Foo", mu = 0}},
                    {"pole list string", {{0, "a"}, {1}, type = "ListOfPoles", mu = 0}},
                    {"mu nan", {{0, 1}, {1}, type = "ListOfPoles", mu = nan}},
                    {"mu missing", {{0, 1}, {1}, type = "ListOfPoles"}},
                    {"weight inf", {{0, 1}, {inf}, type = "ListOfPoles", mu = 0}},
                    {"negative weight", {{0, 1}, {-1}, type = "ListOfPoles", mu = 0}},
                    {"blocks of two sizes", {{{{0}}, {{0.5, 1}, {1, 0}}}, {{{1}}}, type = "Tri", mu = 0}}}) do
  case("ResponseFunction.New " .. v[1], function() return "OK " .. tostring(ResponseFunction.New(v[2])):gsub("\n", " ") end)
end

-- mu of a value: the split into filled and empty bath (natural orbitals) must keep the function.
for _, v in ipairs({0, 10, -10, nan, inf}) do
  case("G.mu = " .. tostring(v) .. ", natural orbitals", expect(function()
    local G = LP()
    G.mu = v
    return ResponseFunction.ChangeType(G, "Nat")
  end, function(N) return sameAsChain(N) end))
end
case("G.mu = nan, table round trip", function()
  local G = LP()
  G.mu = nan
  return "OK " .. tostring(ResponseFunction.New(ResponseFunction.ToTable(G)).mu)
end)
for _, v in ipairs({0, 1e-3, 1, 1e300, -1e-3, -1, nan, inf}) do
  case("ChangeType Nat EffectivekBT " .. tostring(v), expect(function()
    return ResponseFunction.ChangeType(chain(), "Nat", {{"EffectivekBT", v}})
  end, function(N) return sameAsChain(N) end))
end
for _, v in ipairs({"And", "ListOfPoles", "Tri", "Table", "Userdata", "tri", ""}) do
  case("ChangeType " .. v, expect(function() return ResponseFunction.ChangeType(chain(), v) end,
                                  function(R) return sameAsChain(R) end))
end
for _, v in ipairs({-1, 0, 1e300, nan}) do
  case("ResponseFunction.Chop " .. tostring(v), function()
    local R = ResponseFunction.Chop(chain(), v)
    return "OK weight " .. weight(R)
  end)
end
case("Eigensystem(G)", function()
  local v = Eigensystem(chain())
  return (close(v[1], chainPoles[1]) and close(v[2], chainPoles[2])) and "OK" or "WRONG " .. v[1] .. " " .. v[2]
end)
-- A block chain of one level A1 = {{0.5, 0.1}, {0.1, -0.5}}: eigenvalues -+ sqrt(0.26) in every form.
for _, word in ipairs({"Tri", "And", "ListOfPoles", "Nat"}) do
  case("Eigensystem(block " .. word .. ")", function()
    local B = ResponseFunction.New({{{{0, 0}, {0, 0}}, {{0.5, 0.1}, {0.1, -0.5}}}, {{{1, 0}, {0, 1}}}, type = "Tri", mu = 0})
    local v = Eigensystem(ResponseFunction.ChangeType(B, word))
    local r = #v .. " values " .. table.concat(v, ",")
    if #v ~= 2 or not close(v[1], -math.sqrt(0.26)) or not close(v[2], math.sqrt(0.26)) then return "WRONG " .. r end
    return "OK " .. r
  end)
end
case("Eigensystem(empty chain)", function() return "OK " .. #Eigensystem(ResponseFunction.New({{0}, {}, type = "Tri", mu = 0})) end)
case("InvertEnergy", function()
  local z, w = ResponseFunction.InvertEnergy(chain())(0.3, 0.1), Gexact(-0.3, 0.1)
  return zclose(z, Complex.New(-re(w), im(w))) and "OK" or "WRONG " .. show(z)
end)

-- Self-energies: Sigma of G0 = 1/(w - 0.5) and the chain is 0.49/(w + 0.2).
local function G0() return ResponseFunction.New({{0, 0.5}, {1}, type = "ListOfPoles", mu = 0}) end
local function sigma(G0v, Gv, o)
  return function()
    local S = ResponseFunction.CalculateSelfEnergy(G0v, Gv, o)
    local e, w = poles(S)
    local sum = 0
    for k = 1, #w do sum = sum + w[k] end
    return string.format("OK %d poles, weight %.10g", #e, sum)
  end
end
case("CalculateSelfEnergy G0 G", function()
  local e, w = poles(ResponseFunction.CalculateSelfEnergy(G0(), chain()))
  for k = 1, #w do if w[k] > 1e-12 and not (close(e[k], -0.2) and close(w[k], 0.49)) then return "WRONG " .. e[k] .. " " .. w[k] end end
  return "OK"
end)
case("CalculateSelfEnergy G G", sigma(chain(), chain()))
case("CalculateSelfEnergy Epsilon nan", sigma(G0(), chain(), {{"Epsilon", nan}}))
case("CalculateSelfEnergy Epsilon -1", sigma(G0(), chain(), {{"Epsilon", -1}}))
case("CalculateSelfEnergy G of weight 0", sigma(G0(), ResponseFunction.New({{0, 0.5}, {0}, type = "ListOfPoles", mu = 0})))
case("CalculateSelfEnergy empty G", sigma(G0(), ResponseFunction.New({{0}, {}, type = "ListOfPoles", mu = 0})))
case("CalculateSelfEnergy block and scalar", sigma(G0(), ResponseFunction.New({{{{0}}, {{0.5}}}, {{{1}}}, type = "Tri", mu = 0})))

local function Sig() return ResponseFunction.New({{0, 0.3}, {0.2}, type = "ListOfPoles", mu = 0}) end
local dysonPoles = {0.4 - math.sqrt(0.21), 0.4 + math.sqrt(0.21)}
local function dyson(o, S, G0v)
  return function()
    local G = ResponseFunction.CalculateGfromG0andSigma(G0v or G0(), S or Sig(), o)
    local z = G(0.1, 0.1)
    local zz = Complex.New(0.1, 0.05)
    local want = 1 / (zz - 0.5 - 0.2 / (zz - 0.3))
    if S == nil and G0v == nil and not (o and o[1] and o[1][1] == "EnergyGrid") and not zclose(z, want, 1e-8) then
      return "WRONG G(0.1) " .. show(z) .. " expected " .. show(want)
    end
    return "OK weight " .. string.format("%.10g", weight(G))
  end
end
for _, m in ipairs({"ListOfPolesG0", "AndG0", "TriDiagonalG0", "Automatic", "Foo"}) do
  case("CalculateGfromG0andSigma Method " .. m, dyson({{"Method", m}}))
end
for _, g in ipairs({{"{}", {}}, {"one point", {0}}, {"reversed", {1, 0, -1}}, {"equal points", {0, 0}},
                    {"nan point", {0, nan}}, {"wide", {-10, -5, 0, 5, 10}}}) do
  case("CalculateGfromG0andSigma EnergyGrid " .. g[1], dyson({{"EnergyGrid", g[2]}}))
  case("CalculateHybridizationFunction EnergyGrid " .. g[1], function()
    local D0 = ResponseFunction.New({{0, 0.0, -1, 1}, {1, 0.5, 0.5}, type = "And", mu = 0})
    local D = ResponseFunction.CalculateHybridizationFunction(D0, Sig(), {{"EnergyGrid", g[2]}})
    return "OK " .. tostring(D):gsub("\n", " "):sub(1, 120)
  end)
end
case("CalculateGfromG0andSigma Sigma of weight 0", dyson(nil, ResponseFunction.New({{0, 0.3}, {0}, type = "ListOfPoles", mu = 0})))
case("CalculateGfromG0andSigma empty Sigma", dyson(nil, ResponseFunction.New({{0}, {}, type = "ListOfPoles", mu = 0})))
case("CalculateGfromG0andSigma empty G0", dyson(nil, nil, ResponseFunction.New({{0}, {}, type = "ListOfPoles", mu = 0})))

for _, o in ipairs({{"FermionShift", -1}, {"FermionShift", 1.5}, {"FermionShift", 1e6}, {"AddSpin", "yes"}}) do
  case("ResponseFunction.ToOperator " .. o[1] .. " " .. tostring(o[2]), function()
    return "OK NF " .. ResponseFunction.ToOperator(chain(), {o}).NF
  end)
end
case("ResponseFunction.ToOperator empty chain", function()
  return "OK NF " .. ResponseFunction.ToOperator(ResponseFunction.New({{0}, {}, type = "Tri", mu = 0})).NF
end)
case("ResponseFunction.ToOperator pole list", function() return "OK " .. tostring(ResponseFunction.ToOperator(LP())) end)
case("ResponseFunction.ToTightBinding scalar", function() return "OK " .. tostring(ResponseFunction.ToTightBinding(chain())) end)

for _, v in ipairs({{"block 0", 0}, {"block 3 of 2x2", 3}, {"block -1", -1}, {"start {}", {}},
                    {"zero start vector", {{0, 0}}}, {"short start vector", {{1}}}}) do
  case("BlockBandDiagonalize " .. v[1], function()
    return "OK " .. tostring(BlockBandDiagonalize(Matrix.New({{0, 1}, {1, 0}}), v[2])):gsub("\n", " ")
  end)
end
for _, b in ipairs({0, 1, 2, 3, -1, 1.5}) do
  case("Matrix.Tridiagonalize BlockSize " .. b .. " of a 2x2", function()
    local G = Matrix.Tridiagonalize({{1, 2}, {2, 1}}, {{"BlockSize", b}})
    -- G(z) of the matrix's first b basis states: element (1,1) is 1/2 (1/(z-3) + 1/(z+1)).
    local z = Complex.New(0.3, 0.05)
    local want = 0.5 / (z - 3) + 0.5 / (z + 1)
    local v = G(0.3, 0.1)
    local first = type(v) == "table" and v[1][1] or v
    if not zclose(first, want) then return "WRONG G11 " .. show(first) end
    local size = type(v) == "table" and #v or 1
    -- Start vectors beyond the matrix are zero: their rows and columns of G are 0.
    for i = 3, size do if not zclose(v[i][i], 0) then return "WRONG G" .. i .. i .. " " .. show(v[i][i]) end end
    return "OK block size " .. size
  end)
end

-- ---- Spectra values ---------------------------------------------------------------------------
local Hs = NewOperator(2, 0, {{0, -0, 1}, {1, -1, 2}, {0, -1, 0.5}, {1, -0, 0.5}})
local vac = NewWavefunction(2, 0, {{"00", 1}})
local function pair(o)        -- two spectra of weight 1 each (one electron added on either mode)
  return CreateSpectra(Hs, {NewOperator("Cr", 2, 1), NewOperator("Cr", 2, 0)}, vac,
                       o or {{"Emin", -1}, {"Emax", 4}, {"NE", 100}, {"Gamma", 0.1}})
end
local function nonfinite(S)
  local n = 0
  for _, sp in ipairs(Spectra.ToTable(S)) do
    for _, p in ipairs(sp) do if not finite(re(p[2])) or not finite(im(p[2])) then n = n + 1 end end
  end
  return n
end
-- A spectra value with the expected integrals (nil: not checked) and no NaN point.
local function spectra(f, integrals)
  return function()
    local S = f()
    local ints = {}
    for k = 1, S.N do ints[k] = string.format("%.6g", S.Integral[k]) end
    local r = string.format("N %d NE %s Integral %s nonfinite %d", S.N, tostring(S.NE[1]), table.concat(ints, ","), nonfinite(S))
    for k = 1, S.N do
      if not finite(S.Integral[k]) then return "WRONG " .. r end
      if integrals and integrals[k] and not close(S.Integral[k], integrals[k], 1e-9) then return "WRONG " .. r end
    end
    return (nonfinite(S) > 0 and "WRONG " or "OK ") .. r
  end
end
for _, w in ipairs({{"{1, 1}", {1, 1}, 2}, {"{1, -1}", {1, -1}, 0}, {"{1, -0.5}", {1, -0.5}, 0.5},
                    {"{0.5, -1}", {0.5, -1}, 0.5}, {"{-1, 0}", {-1, 0}, 1}, {"{i, 0}", {Complex.I(), 0}, 0},
                    {"{}", {}, nil}, {"{1}", {1}, nil}, {"{1, 1, 1}", {1, 1, 1}, nil}, {"{nan, 1}", {nan, 1}, nil},
                    {"{'a', 1}", {"a", 1}, nil}}) do
  -- The weight of sum_k w_k S_k is |sum_k Re(w_k)| (a record keeps the integral as a square).
  case("Spectra.Sum " .. w[1], spectra(function() return Spectra.Sum(pair(), w[2]) end, {w[3]}))
end
case("Spectra.Sum two lists", spectra(function() return Spectra.Sum(pair(), {1, 0}, {0, -2}) end, {1, 2}))
case("Spectra.Sum of spectra on two grids", spectra(function()
  local A = Spectra.Element(pair(), 1)
  local B = CreateSpectra(Hs, NewOperator("Cr", 2, 1), vac, {{"Emin", -2}, {"Emax", 4}, {"NE", 120}, {"Gamma", 0.1}})
  return Spectra.Sum(Spectra.FromTable({Spectra.ToTable(A)[1], Spectra.ToTable(B)[1]}), {1, 1})
end, {2}))
case("S - 2 S", spectra(function() local S = pair(); return S - 2 * S end, {1, 1}))
case("S - S", spectra(function() local S = pair(); return S - S end, {0, 0}))
case("S - 2 S, table round trip", spectra(function()
  local S = pair()
  return Spectra.FromTable(Spectra.ToTable(S - 2 * S))
end, {1, 1}))
case("Spectra.Sum {0.5, -1}, table round trip", spectra(function()
  return Spectra.FromTable(Spectra.ToTable(Spectra.Sum(pair(), {0.5, -1})))
end, {0.5}))
for _, k in ipairs({0, 1, 2, 3, -1, 1.5, nan, 2 ^ 32 + 1}) do
  case("Spectra.Element " .. tostring(k), spectra(function() return Spectra.Element(pair(), k) end, {1}))
end
for _, d in ipairs({{"{1}", {1}}, {"{1, 2, 3}", {1, 2, 3}}, {"{1, nan}", {1, nan}}, {"{}", {}}, {"1e308", 1e308},
                    {"-1e308", -1e308}, {"'1'", "1"}, {"inf", inf}}) do
  case("Spectra.Shift " .. d[1], spectra(function() return Spectra.Shift(pair(), d[2]) end, {1, 1}))
end
for _, b in ipairs({{"1e300, 0", 1e300, 0}, {"0, 1e300", 0, 1e300}, {"0, 1e-300", 0, 1e-300}, {"-1, -1", -1, -1},
                    {"{}, 0", {}, 0}, {"{{0, 0.3}}, 0", {{0, 0.3}}, 0}, {"{{0}}, 0", {{0}}, 0},
                    {"reversed table, 0", {{4, 0.3}, {-1, 0.1}}, 0}, {"table with a negative width, 0", {{-1, -0.3}, {4, 0.1}}, 0},
                    {"table at one energy, 0", {{1, 0.3}, {1, 0.1}}, 0}, {"table with nan, 0", {{1, nan}, {2, 0.1}}, 0},
                    {"'a', 0", "a", 0}, {"inf, 0", inf, 0}}) do
  case("Spectra.Broaden " .. b[1], spectra(function() return Spectra.Broaden(pair(), b[2], b[3]) end, {1, 1}))
end
case("Spectra.Broaden on one point", spectra(function()
  return Spectra.Broaden(pair({{"Emin", -1}, {"Emax", 4}, {"NE", 1}, {"Gamma", 0.1}}), 0.5, 0.5)
end, {1, 1}))
for _, op in ipairs({{"S * S", function(S) return S * S end}, {"S / S", function(S) return S / S end},
                     {"S ^ 0.5", function(S) return S ^ 0.5 end}, {"S ^ -1", function(S) return S ^ -1 end},
                     {"S ^ nan", function(S) return S ^ nan end}, {"1 / S", function(S) return 1 / S end},
                     {"S / 0", function(S) return S / 0 end}, {"S * inf", function(S) return S * inf end},
                     {"S + nan", function(S) return S + nan end}, {"S * Complex(0, nan)", function(S) return S * Complex.New(0, nan) end},
                     {"S + 'a'", function(S) return S + "a" end}, {"S * operator", function(S) return S * Hs end},
                     {"MultiplyByEnergy", function(S) return Spectra.MultiplyByEnergy(S) end}}) do
  case("Spectra arithmetic " .. op[1], spectra(function() return op[2](pair()) end))
end
for _, t in ipairs({{"{}", {}}, {"{{}}", {{}}}, {"one point", {{{0, 1}}}}, {"nan energy", {{{0, 1}, {nan, 1}}}},
                    {"uneven steps", {{{0, 1}, {1, 1}, {3, 1}}}}, {"falling energies", {{{1, -1}, {0, -1}, {-1, -1}}}},
                    {"two grids", {{{0, 1}, {1, 1}}, {{0, 1}, {2, 1}, {4, 1}}}},
                    {"Integral -1", {{{0, 1}, {1, 1}, Integral = -1}}}, {"Integral nan", {{{0, 1}, {1, 1}, Integral = nan}}},
                    {"Gamma nan", {{{0, 1}, {1, 1}, Gamma = nan}}}, {"short pair", {{{0}, {1, 1}}}},
                    {"string value", {{{0, "x"}, {1, 1}}}}, {"energies 1e308 apart", {{{-1e308, 1}, {1e308, 1}}}}}) do
  case("Spectra.FromTable " .. t[1], function()
    local S = Spectra.FromTable(t[2])
    local ints = {}
    for k = 1, S.N do ints[k] = tostring(S.Integral[k]) end
    return "OK N " .. S.N .. " Integral " .. table.concat(ints, ",")
  end)
end
case("S.Print to a directory that does not exist", function() pair().Print({{"file", "/nonexistent/dir/s.dat"}}); return "OK written" end)
case("S.Print file ''", function() pair().Print({{"file", ""}}); return "OK written" end)

-- ---- Matrices -----------------------------------------------------------------------------------
local function rows(M)
  local s = {}
  for i = 1, #M do
    local r = {}
    for j = 1, #M[i] do r[#r + 1] = show(M[i][j]) end
    s[#s + 1] = "{" .. table.concat(r, ",") .. "}"
  end
  return "#" .. #M .. " " .. table.concat(s, " ")
end
-- A matrix of rows without columns is no result (the program's sign of a refused reshaping).
local function mat(f) return function()
    local M = f()
    if #M > 0 and #M[1] == 0 then return "WRONG a " .. #M .. " x 0 matrix returned" end
    return "OK " .. rows(M)
  end end
-- Matrix.Expand and Matrix.Flatten answer a shape they refuse with their message and the matrix of
-- one row and no columns, which scripts are told to expect: that answer is right there.
local function refusedShape(f) return function()
    local M = f()
    if #M == 1 and #M[1] == 0 then return "OK the refused shape's 1 x 0 matrix" end
    return "WRONG " .. rows(M) .. " for a shape that cannot be made"
  end end
local function product(A, B)
  local n, m, k = #A, #B[1], #B
  local C = {}
  for i = 1, n do
    C[i] = {}
    for j = 1, m do
      local sum = 0
      for l = 1, k do sum = sum + A[i][l] * B[l][j] end
      C[i][j] = sum
    end
  end
  return C
end
local function sameMatrix(A, B, tol)
  if #A ~= #B then return false end
  for i = 1, #A do
    if #A[i] ~= #B[i] then return false end
    for j = 1, #A[i] do if not zclose(A[i][j], B[i][j], tol or 1e-9) then return false end end
  end
  return true
end
local Q = {{11, 12, 13}, {21, 22, 23}, {31, 32, 33}}
for _, v in ipairs({{"{1}, {2} (ranges of length 1)", {{1}, {2}}}, {"{3, 1}, {1, 2}", {{3, 1}, {1, 2}}}, {"{}", {{}}},
                    {"1.5", {1.5}}, {"nan", {nan}}, {"-1", {-1}}, {"0", {0}}, {"4 of 3x3", {4}}, {"{2, 4}", {{2, 4}}},
                    {"2, 1, 2, 2", {2, 1, 2, 2}}, {"0, 1, 1, 1", {0, 1, 1, 1}}, {"3, 1, 1, 1", {3, 1, 1, 1}},
                    {"2, 2, 1, 1", {2, 2, 1, 1}}, {"1, 0, 1, 1", {1, 0, 1, 1}}, {"1, -1, 1, 1", {1, -1, 1, 1}},
                    {"{0}", {{0}}}, {"{-4}", {{-4}}}, {"{1, 1}", {{1, 1}}}}) do
  case("Matrix.Sub " .. v[1], mat(function() return Matrix.Sub(Q, table.unpack(v[2])) end))
end
for _, v in ipairs({{"singular", {{1, 2}, {2, 4}}}, {"nearly singular", {{1, 2}, {2, 4 + 1e-15}}}, {"2x3", {{1, 2, 3}, {2, 4, 5}}},
                    {"complex singular", {{1, Complex.I()}, {-Complex.I(), 1}}}, {"tiny", {{1e-300, 0}, {0, 1e-300}}},
                    {"huge", {{1e300, 0}, {0, 1e300}}}, {"inf", {{inf}}}}) do
  case("Matrix.Inverse " .. v[1], function()
    local R = Matrix.Inverse(v[2])
    if not sameMatrix(product(v[2], R), {{1, 0}, {0, 1}}, 1e-6) and #v[2] == 2 then return "WRONG M M^-1 = " .. rows(product(v[2], R)) end
    return "OK " .. rows(R)
  end)
end
for _, v in ipairs({{"indefinite", {{0, 1}, {1, 0}}}, {"negative", {{-4}}}, {"semi-definite", {{1, 1}, {1, 1}}},
                    {"round-off negative", {{1, 1}, {1, 1 - 1e-15}}}, {"not Hermitian", {{1, 2}, {0, 1}}}, {"2x3", {{1, 2, 3}, {2, 4, 5}}}}) do
  case("Matrix.Sqrt " .. v[1], function()
    local R = Matrix.Sqrt(v[2])
    if not sameMatrix(product(R, R), v[2], 1e-6) then return "WRONG R R = " .. rows(product(R, R)) .. " for R = " .. rows(R) end
    return "OK " .. rows(R)
  end)
end
case("Matrix.Exp Jordan block", function()
  local R = Matrix.Exp({{1, 1}, {0, 1}})
  local e = math.exp(1)
  return sameMatrix(R, {{e, e}, {0, e}}) and "OK" or "WRONG " .. rows(R)
end)
case("Matrix.Eigensystem not Hermitian", function()
  local v = Matrix.Eigensystem({{1, 2}, {3, 4}})
  local a, b = (5 - math.sqrt(33)) / 2, (5 + math.sqrt(33)) / 2
  local x, y = re(v[1]), re(v[2])
  if x > y then x, y = y, x end
  return (close(x, a) and close(y, b)) and "OK" or "WRONG " .. show(v[1]) .. " " .. show(v[2])
end)
for _, x in ipairs({1e307, 1e-307}) do
  case("Matrix.Eigensystem " .. x .. " elements", function()
    local v = Matrix.Eigensystem({{x, x}, {x, x}})    -- 0 and 2x
    return (close(v[1], 0, 1e-9) and close(v[2] / x, 2)) and "OK" or "WRONG " .. show(v[1]) .. " " .. show(v[2])
  end)
end
case("Matrix.Eigensystem 1e308 elements (2e308 overflows)", function()
  local v = Matrix.Eigensystem({{1e308, 1e308}, {1e308, 1e308}})
  return "OK " .. show(v[1]) .. " " .. show(v[2])
end)
case("Matrix.Expand to a smaller size", refusedShape(function() return Matrix.Expand({{1, 2}, {3, 4}}, 1) end))
case("Matrix.Expand of a 1x2", refusedShape(function() return Matrix.Expand({{1, 2}}, 3) end))
case("Matrix.Expand to -1", refusedShape(function() return Matrix.Expand({{1, 2}, {3, 4}}, -1) end))
case("Matrix.Expand to 2.5", mat(function() return Matrix.Expand({{1, 2}, {3, 4}}, 2.5) end))
case("Matrix.Flatten blocks of the wrong width", refusedShape(function() return Matrix.Flatten({{{{1, 1}}, {{2}}}, {{{3}}, {{4}}}}) end))
case("Matrix.Flatten blocks of the wrong height", refusedShape(function() return Matrix.Flatten({{{{1}, {1}}, {{2}}}}) end))
case("Matrix.Flatten of numbers", mat(function() return Matrix.Flatten({{1, 2}, {3, 4}}) end))
case("Matrix.Flatten {}", mat(function() return Matrix.Flatten({}) end))
case("Matrix.Enlarge 0", mat(function() return Matrix.Enlarge({{1}}, 0) end))
case("Matrix.Enlarge 2^31", mat(function() return Matrix.Enlarge({{1}}, 2 ^ 31) end))
case("Matrix.Random reversed bounds", function()
  local M = Matrix.Random({1, 0}, {3, 3})
  for i = 1, 3 do for j = 1, 3 do if not (M[i][j] >= 0 and M[i][j] <= 1) then return "WRONG " .. M[i][j] end end end
  return "OK inside [0, 1]"
end)
case("Matrix.Random size {nan, 2}", mat(function() return Matrix.Random({0, 1}, {nan, 2}) end))
case("Matrix / 0", mat(function() return Matrix.ToUserdata({{1}}) / 0 end))
case("Matrix ^ 2^31", mat(function() return Matrix.ToUserdata({{1}}) ^ (2 ^ 31) end))
case("Matrix singular ^ -1", mat(function() return Matrix.ToUserdata({{1, 2}, {2, 4}}) ^ -1 end))
case("GeneralEigensystem singular overlap", mat(function() return GeneralEigensystem({{2, 0}, {0, 3}}, {{1, 0}, {0, 0}}) end))
case("GeneralEigensystem 0x0", mat(function() return GeneralEigensystem({}, {}) end))
case("Matrix.ToOperator nan element", function() return "OK NF " .. Matrix.ToOperator({{nan}}).NF end)
case("Matrix.ToOperator 2x3", function() return "OK NF " .. Matrix.ToOperator({{1, 2, 3}, {2, 4, 5}}).NF end)
case("Matrix.RemoveSpin 2x4", mat(function() return Matrix.RemoveSpin({{1, 2, 3, 4}, {4, 5, 6, 7}}) end))
case("Matrix.AddSpin 2x3", mat(function() return Matrix.AddSpin({{1, 2, 3}, {4, 5, 6}}) end))
case("Dovan.MatrixTrace 0x0", function() return "OK " .. tostring(Dovan.MatrixTrace({})) end)

-- ---- Operators and wave functions of other sizes --------------------------------------------------
local H20 = NewOperator(20, 0, {{19, -0, 1}, {0, -19, 1}, {18, 17, -1, -0, 1}, {0, -0, 1}})
local H4 = NewOperator(4, 0, {{0, -2, -1}, {2, -0, -1}, {0, -0, 1}})
local b4 = NewWavefunction(4, 0, {{"1100", 1}, {"1010", 1}})
local b20 = NewWavefunction(20, 0, {{"11000000000000000000", 1}, {"10100000000000000000", 1}})
local mixed = {
  {"Braket", function() return Braket(b4, b20) end}, {"overlap", function() return b4 * b20 end},
  {"sum", function() return b4 + b20 end}, {"H20 * psi4", function() return H20 * b4 end},
  {"psi4 * H20", function() return b4 * H20 end}, {"Braket(psi4, H20, psi4)", function() return Braket(b4, H20, b4) end},
  {"operators added", function() return H4 + H20 end}, {"operators multiplied", function() return H4 * H20 end},
  {"OperatorToMatrix", function() return OperatorToMatrix(H20, {b4}) end},
  {"Tobrek.OperatorToCSRMatrix H20 on psi4", function() return Tobrek.OperatorToCSRMatrix(H20, b4) end},
  {"Tobrek.OperatorToCSRMatrix H4 on psi20", function() return Tobrek.OperatorToCSRMatrix(H4, b20) end},
  {"Tobrek.SparseOperator H20 on psi4", function() return Tobrek.SparseOperator(H20, b4) end},
  {"Tobrek.BraketList", function() return Tobrek.BraketList(b4, {H4}, H20) end},
  {"Tobrek.SparseTri", function() return Tobrek.SparseTri(H20, b4, b4, 3) end},
  {"Tobrek.LinCombine", function() return Tobrek.LinCombine({b4, b20}, {1, 1}) end},
  {"Orthonormalize", function() return Orthonormalize({b4, b20}) end},
  {"PrintExpectationValues", function() return PrintExpectationValues({b4}, {H20}) end},
  {"CreateSpectra H20 on psi4", function() return CreateSpectra(H20, NewOperator("Cr", 20, 1), b4, {{"NE", 10}}) end},
  {"CreateSpectra T20 on psi4", function() return CreateSpectra(H4, NewOperator("Cr", 20, 1), b4, {{"NE", 10}}) end},
  {"Eigensystem H20 from psi4", function() local p = b4 * 1; Eigensystem(H20, p); return p end},
  {"MeanFieldOperator with a 4x4 density", function() return MeanFieldOperator(H20, Matrix.Identity(4)) end},
}
for _, m in ipairs(mixed) do
  case("NF 4 and NF 20: " .. m[1], function() local r = m[2](); return "OK returned a " .. type(r) end)
end
case("complex operator in the sparse matrix", function()
  return "OK " .. tostring(Tobrek.OperatorToCSRMatrix(Complex.I() * H4, b4))
end)

for _, v in ipairs({{"Number, lists of two lengths", {"Number", 4, {0, 1}, {0}, {1, 1}}},
                    {"Number, one factor for two terms", {"Number", 4, {0, 1}, {0, 1}, {1}}},
                    {"Number, mode 4 of 4", {"Number", 4, 4, 0}}, {"Number, mode 0.5", {"Number", 4, 0.5, 0}},
                    {"Cr, empty lists", {"Cr", 4, {}, {}}}, {"Cr, three factors for two modes", {"Cr", 4, {0, 1}, {1, 2, 3}}},
                    {"Cr, no mode", {"Cr", 4}}, {"Identity, NF 0", {"Identity", 0}}, {"Lz, two modes per spin", {"Lz", 4, {0, 2}, {1, 3}}},
                    {"Sz, up and down of other lengths", {"Sz", 4, {0, 2}, {1}}}, {"U, five Slater integrals for p", {"U", 6, {0, 2, 4}, {1, 3, 5}, {1, 2, 3, 4, 5}}},
                    {"CF, q > k", {"CF", 6, {0, 2, 4}, {1, 3, 5}, {{2, 3, 1}}}}, {"CF, k = 4 in a p shell", {"CF", 6, {0, 2, 4}, {1, 3, 5}, {{4, 0, 1}}}},
                    {"HOGrid nmax 0", {"HOGrid", 5, 0}}, {"HOGrid a nan", {"HOGrid", nan, 3}}, {"HOSW a inf", {"HOSW", inf, 3}},
                    {"terms, mode 3 of 2", {2, 0, {{3, -0, 1}}}}, {"terms, empty term", {2, 0, {{}}}},
                    {"terms, NF -1", {-1, 0, {}}}, {"terms, NBitsKey {0}", {2, 0, {{0, -1, 1}}, {{"NBitsKey", {0}}}}}}) do
  case("NewOperator " .. v[1], function()
    local O = NewOperator(table.unpack(v[2]))
    local n = 0
    for _, c in pairs(O.N) do n = n + c end
    return "OK NF " .. O.NF .. " terms " .. n
  end)
end
case("operator Restrictions min > max", function()
  local O = NewOperator(2, 0, {{0, -1, 1}})
  O.Restrictions = {2, 0, {"11", 2, 1}}
  return "OK set"
end)

local psi = NewWavefunction(4, 0, {{"1100", 0.6}, {"0011", 0.8}})
for _, t in ipairs({nan, inf, -1, 0.7, "x"}) do
  case("psi.Chop(" .. tostring(t) .. ")", function() local p = psi * 1; p.Chop(t); return "OK N " .. p.N end)
end
for _, k in ipairs({0, 3, 1.5, nan, -1}) do
  case("psi.Det(" .. tostring(k) .. ")", function() return "OK " .. tostring(psi.Det(k)):gsub("\n", " "):sub(1, 60) end)
end
for _, v in ipairs({-1, 1.5, 65536, 2}) do
  case("psi.NF = " .. v, function() local p = psi * 1; p.NF = v; return "OK NF " .. p.NF .. " N " .. p.N end)
end
case("psi / 0", function() local p = psi / 0; return finite(p.PrefactorDet(1)) and "OK" or "WRONG prefactor " .. tostring(p.PrefactorDet(1)) end)
case("psi.Normalize() of a zero function", function() local p = 0 * psi; p.Normalize(); return "OK norm " .. tostring(p * p) end)
for _, v in ipairs({{"base 10, 5 bins", 10, 5}, {"base 1", 1, 5}, {"base 0", 0, 5}, {"base -10", -10, 5}, {"base nan", nan, 5},
                    {"base inf", inf, 5}, {"0 bins", 10, 0}, {"-1 bins", 10, -1}, {"2^24+1 bins", 10, 2 ^ 24 + 1}}) do
  case("Statistics " .. v[1], function()
    local c = Statistics(NewWavefunction(3, 0, {{"100", 1}, {"010", 1e-3}, {"001", 1e-6}}), v[2], v[3])
    local sum = 0
    for _, x in ipairs(c) do sum = sum + x end
    return "OK " .. table.concat(c, ",") .. " (sum " .. sum .. ")"
  end)
end
for _, v in ipairs({{"mode 9 of 4", 4, {9}}, {"mode -1", 4, {-1}}, {"NF 0", 0, {}}, {"NF -1", -1, {}}, {"NF 1.5", 1.5, {0}}}) do
  case("DeterminantString " .. v[1], function() return "OK '" .. DeterminantString(v[2], v[3]) .. "'" end)
end
for _, v in ipairs({{"{1, 1} of a cancelling pair", {psi, psi}, {1, -1}}, {"{0, 0}", {psi, psi}, {0, 0}},
                    {"one coefficient for two", {psi, psi}, {1}}, {"three coefficients for two", {psi, psi}, {1, 1, 1}},
                    {"{nan, 1}", {psi, psi}, {nan, 1}}, {"{}", {}, {}}}) do
  case("Tobrek.LinCombine " .. v[1], function()
    local p = Tobrek.LinCombine(v[2], v[3])
    local n = p * p
    return (finite(re(n)) and "OK" or "WRONG") .. " norm " .. show(n)
  end)
end
for _, v in ipairs({{"1x1 for two functions", {{1}}}, {"1x3 for two functions", {{1, 1, 1}}}, {"zero row", {{0, 0}, {1, 0}}},
                    {"nan row", {{nan, 0}, {1, 0}}}}) do
  case("Tobrek.BasisChange " .. v[1], function()
    local r = Tobrek.BasisChange({NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}})}, v[2])
    local norms = {}
    for k = 1, #r do norms[k] = show(r[k] * r[k]) end
    return "OK " .. #r .. " functions, norms " .. table.concat(norms, ",")
  end)
end

-- Column widths of the expectation table: every cell is padded to the width (10^6 prints 6 MB).
for _, w in ipairs({0, 1, 8, -1, 1001, 1e6, 1.5, 2 ^ 31}) do
  case("PrintExpectationValues colWidth " .. w, function()
    PrintExpectationValues({psi}, {NewOperator("Number", 4, 0, 0)}, {{"colWidth", w}})
    return "OK printed"
  end)
end

for _, v in ipairs({{"matrix with nan", {{nan, 0}, {0, 1}}}, {"operator with nan", NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}, {1, -1, nan}})},
                    {"u 0", {{0, 1}, {1, 0}}, 0}, {"u 3 of 2", {{0, 1}, {1, 0}}, 3}}) do
  case("Dovan.ExtendedLigandField " .. v[1], function()
    local T = Dovan.ExtendedLigandField(v[2], v[3] or 1)
    local text = tostring(T)
    return (text:lower():find("nan") and "WRONG " or "OK ") .. text:gsub("%s+", " "):sub(1, 80)
  end)
end

-- ---- Temperatures -------------------------------------------------------------------------------
-- The mean-field dimer: one electron on two sites with hopping -1 and 0.5 n0 n1: E = -1 at T = 0
-- (the bonding level), 1/8 for T far above the levels (rho = I/2).
local Hmf = NewOperator(2, 0, {{0, -1, -1}, {1, -0, -1}, {0, 1, -1, -0, 0.5}})
for _, v in ipairs({{"0", 0, -1}, {"1e-300", 1e-300, -1}, {"1e300", 1e300, 0.125}, {"-1", -1}, {"nan", nan}, {"inf", inf}}) do
  case("MeanFieldGroundState T " .. v[1], function()
    local rho, E = MeanFieldGroundState(Hmf, Matrix.Identity(2) * 0.5, v[2])
    if v[3] == nil or not close(E, v[3], 1e-8) then return "WRONG E " .. tostring(E) end
    return "OK E " .. E
  end)
end
for _, v in ipairs({{"trace 3 of 2 modes", Matrix.Identity(2) * 1.5}, {"trace -1", Matrix.Identity(2) * -0.5},
                    {"nan element", {{nan, 0}, {0, 1}}}, {"3x3", Matrix.Identity(3) * 0.5}, {"zero", Matrix.Zero(2)}}) do
  case("MeanFieldGroundState rho0 " .. v[1], function()
    local rho, E = MeanFieldGroundState(Hmf, v[2], 0)
    return "OK E " .. tostring(E)
  end)
end

-- ---- Pole grids of Tobrek -------------------------------------------------------------------------
-- Two poles at -1 and 1 with weight 1 each on the grid -2 .. 2 (step 1), width 0.1: the point on a
-- pole is -i 2/Gamma (plus the tail of the other pole).
-- weights: the expected weight of the poles at -1 and 1 (v missing components count as 0, a pole
-- missing from the list has no line).
local function plot(p, v, U, grid, weights)
  return function()
    local g = grid or {-2, 2, 1}
    local t = Tobrek.PlotSpectrum(g[1], g[2], g[3], 0, 0.1, p, v, U, 0)
    local bad = 0
    for _, q in ipairs(t) do if not finite(re(q[2])) or not finite(im(q[2])) then bad = bad + 1 end end
    if bad > 0 then return "WRONG " .. bad .. " points not finite" end
    local wt = weights or {1, 1}
    if #t == 5 and (math.abs(im(t[2][2]) + 20 * wt[1]) > 0.1 or math.abs(im(t[4][2]) + 20 * wt[2]) > 0.1) then
      return "WRONG " .. show(t[2][2]) .. " at -1, " .. show(t[4][2]) .. " at 1"
    end
    return "OK " .. #t .. " points"
  end
end
local I2 = {{1, 0}, {0, 1}}
case("Tobrek.PlotSpectrum plain", plot({-1, 1}, {1, 1}, I2))
case("Tobrek.PlotSpectrum v of one component", plot({-1, 1}, {1}, I2, nil, {1, 0}))
case("Tobrek.PlotSpectrum one pole for two vectors", plot({-1}, {1, 1}, I2, nil, {1, 0}))
case("Tobrek.PlotSpectrum pole nan", plot({nan, 1}, {1, 1}, I2))
case("Tobrek.PlotSpectrum pole inf", plot({-1, inf}, {1, 1}, I2, nil, {1, 0}))
case("Tobrek.PlotSpectrum v nan", plot({-1, 1}, {nan, 1}, I2))
case("Tobrek.PlotSpectrum U nan", plot({-1, 1}, {1, 1}, {{nan, 0}, {0, 1}}))
case("Tobrek.PlotSpectrum U 3x2", plot({-1, 1}, {1, 1}, {{1, 0}, {0, 1}, {0, 0}}))
case("Tobrek.PlotSpectrum poles falling", plot({1, -1}, {1, 1}, I2))
case("Tobrek.PlotSpectrum dE 0", plot({-1, 1}, {1, 1}, I2, {-2, 2, 0}))
case("Tobrek.PlotSpectrum dE -1", plot({-1, 1}, {1, 1}, I2, {-2, 2, -1}))
case("Tobrek.PlotSpectrum dE 1e-300", plot({-1, 1}, {1, 1}, I2, {-2, 2, 1e-300}))
case("Tobrek.PlotSpectrum Emin = Emax", plot({-1, 1}, {1, 1}, I2, {1, 1, 1}))
local blockG = ResponseFunction.New({{{{0}}, {{0.5}}}, {{{1}}}, type = "Tri", mu = 0})
for _, v in ipairs({{"gamma 0.1", 0.1}, {"gamma 0", 0}, {"gamma -1", -1}, {"gamma nan", nan}, {"gamma inf", inf}}) do
  case("Tobrek.EvaluateSelfEnergy " .. v[1], function()
    local r = Tobrek.EvaluateSelfEnergy({blockG}, v[2], -1, 1, 0.5, "/tmp/function_edges_sigma.dat")
    return "OK " .. tostring(r)
  end)
end
case("Tobrek.PlotSpectrumWithSelfEnergy falling grid", function()
  return "OK " .. #Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {blockG}, 0.05, 0.05, 4, -4, 0.01)
end)
case("Tobrek.CalcSpectrumWithSelfEnergy eta nan", function()
  local t = Tobrek.CalcSpectrumWithSelfEnergy({0}, {1}, {Matrix.New({{Complex.New(0, 1e-300)}})}, nan, 0, 1, 2)
  for _, q in ipairs(t) do if not finite(q[2]) then return "WRONG a point " .. tostring(q[2]) end end
  return "OK " .. #t
end)
case("Tobrek.PlotSpectrumWithSelfEnergy H nan", function()
  local t = Tobrek.PlotSpectrumWithSelfEnergy({nan}, {1}, {blockG}, 0.05, 0.05, -1, 1, 0.5)
  for _, q in ipairs(t) do if not finite(q[2]) then return "WRONG a point " .. tostring(q[2]) end end
  return "OK " .. #t
end)
case("Tobrek.PlotSpectrumWithSelfEnergy eta nan", function()
  local t = Tobrek.PlotSpectrumWithSelfEnergy({0}, {1}, {blockG}, nan, 0.05, -1, 1, 0.5)
  for _, q in ipairs(t) do if not finite(q[2]) then return "WRONG a point " .. tostring(q[2]) end end
  return "OK " .. #t
end)

-- ---- Names without their work ------------------------------------------------------------------
for _, f in ipairs({{"Graphics.New", function() return Graphics.New() end}, {"BitMap.New", function() return BitMap.New(0, 0) end},
                    {"TightBinding.New", function() return TightBinding.New({}) end}, {"CalculateDOS", function() return CalculateDOS() end},
                    {"PlotDOS", function() return PlotDOS() end}}) do
  case(f[1], function() return "OK " .. tostring(f[2]()) end)
end

if args[1] == "list" then
  for _, n in ipairs(order) do print("CASE " .. n) end
  return
end
local name = args[1]
if not cases[name] then print("no case " .. tostring(name)); return end
local ok, r = pcall(cases[name])
-- A line of its own: some refusals print a text without a line end before they raise.
if ok then print("\nRESULT " .. tostring(r)) else print("\nRESULT ERROR " .. tostring(r):gsub("\n", " ")) end
