-- Neighbours of the XAS and RIXS benchmarks (bench/xas_bench.lua, bench/rixs_impurity_bench.lua;
-- not a test): the impurity model of impurity_model.lua (a d shell, a bath, a 2p core) with other
-- polarisations (x, y, z, circular), other mode orders (core first, bath first, an inert full shell
-- in front or behind), one bath less, other chain lengths, a ground state of 3 degenerate states,
-- the Tensor form and restrictions given or not. Every variant prints its own invariant check
-- ("check ... ok" or "check ... FAILED") and the wall time of its spectrum call; with args[2] it
-- writes its spectra (one column a spectrum) to that file, for spectra_neighbours.sh to compare
-- runs of other variants or thread counts.
-- args[1]: the variant (see the table `variants` below; "list" prints their names).
-- Run by bench/spectra_neighbours.sh.
args = args or {}
local which = args[1] or "x"
local file = args[2]
io.stdout:setvbuf("line")
Verbosity(0)

local function now()
  local p = io.popen("date +%s.%N")
  local t = tonumber(p:read("*l"))
  p:close()
  return t
end

-- The model, its blocks of modes laid out in the order `order` (a string of letters: d the shell,
-- b the bath, c the core, i an inert full shell of 6 modes with an energy of its own; without b the
-- model has no bath and 8 electrons in the shell).
local function model(order)
  local size = {d = 10, b = 10, c = 6, i = 6}
  local at, NF = {}, 0
  for letter in order:gmatch(".") do at[letter] = NF; NF = NF + size[letter] end
  local function modes(letter, first, step, count)
    local r = {}
    for k = 0, count - 1 do r[#r + 1] = at[letter] + first + step * k end
    return r
  end
  local ddn, dup = modes("d", 0, 2, 5), modes("d", 1, 2, 5)
  local pdn, pup = modes("c", 0, 2, 3), modes("c", 1, 2, 3)
  local dall = modes("d", 0, 1, 10)
  local c40, c44 = 2.1, 1.2549900398011133
  local Hi = NewOperator("U", NF, dup, ddn, {4.0, 9.7872, 6.0784})
    + NewOperator("CF", NF, dup, ddn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
    + 0.083 * NewOperator("ldots", NF, dup, ddn) - 15 * NewOperator("Number", NF, dall, dall, {1,1,1,1,1,1,1,1,1,1})
  if at.b then
    local bdn, bup = modes("b", 0, 2, 5), modes("b", 1, 2, 5)
    local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
    Hi = Hi + NewOperator("CF", NF, dup, ddn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, dup, ddn, V)
  end
  if at.i then
    local iall = modes("i", 0, 1, 6)
    Hi = Hi - 3 * NewOperator("Number", NF, iall, iall, {1,1,1,1,1,1})
  end
  local Hf = Hi + 11.507 * NewOperator("ldots", NF, pup, pdn)
    + NewOperator("U", NF, pup, pdn, dup, ddn, {0, 6.1768}, {4.6296, 2.6328})
  local r = 1 / math.sqrt(2)
  local T = {
    x = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,-1,r},{1,1,-r}}),
    y = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,-1,r*I},{1,1,r*I}}),
    z = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}}),
  }
  T.l = r * (T.x + I * T.y)
  T.r = r * (T.x - I * T.y)
  local function mask(letters)
    local m = {}
    for k = 1, NF do m[k] = "0" end
    for letter in letters:gmatch(".") do
      if at[letter] then for k = 0, size[letter] - 1 do m[at[letter] + k + 1] = "1" end end
    end
    return table.concat(m)
  end
  local valence = at.b and 10 or 8
  local R = {NF, 0, {mask("db"), valence, valence}, {mask("c"), 6, 6}}
  if at.i then R[#R + 1] = {mask("i"), 6, 6} end
  -- The restriction of the intermediate states that every dipole transition keeps anyway.
  local Rf = {NF, 0, {mask("db"), valence + 1, valence + 1}, {mask("c"), 5, 5}}
  if at.i then Rf[#Rf + 1] = {mask("i"), 6, 6} end
  return {NF = NF, Hi = Hi, Hf = Hf, T = T, R = R, Rf = Rf}
end

local grid = {{"Emin", -25}, {"Emax", 15}, {"NE", 2000}, {"Gamma", 0.6}}
local function options(E0, extra)
  local o = {{"E0", E0}}
  for _, g in ipairs(grid) do o[#o + 1] = g end
  local levels = true
  for _, e in ipairs(extra or {}) do
    o[#o + 1] = e
    if e[1] == "NTri" then levels = false end
  end
  if levels then o[#o + 1] = {"NTri", 500} end
  return o
end

-- -Im of every spectrum of S, one table a spectrum.
local function columns(S)
  local t, out = Spectra.ToTable(S), {}
  for k = 1, #t do
    out[k] = {}
    for j = 1, #t[k] do out[k][j] = -t[k][j][2].Im end
  end
  return out
end
local function energies(S)
  local t, out = Spectra.ToTable(S)[1], {}
  for j = 1, #t do out[j] = t[j][1] end
  return out
end
local function largestDifference(a, b)
  local largest, worst = 0, 0
  for j = 1, #b do
    largest = math.max(largest, math.abs(b[j]))
    worst = math.max(worst, math.abs(a[j] - b[j]))
  end
  return worst / math.max(largest, 1e-300)
end
-- Chains of 500 levels without re-orthogonalisation agree to about 1e-6 of their maximum when only
-- their rounding differs (another order of the modes, of the sums, another fixed basis): the
-- tolerance of the comparisons of two paths. The same path at another thread count agrees to 1e-8.
local paths = 1e-5
local failures = 0
local function check(ok, fmt, ...)
  local text = string.format(fmt, ...)
  print(string.format("check %s: %s %s", which, text, ok and "ok" or "FAILED"))
  if not ok then failures = failures + 1 end
end
local function save(E, cols)
  if not file then return end
  local f = io.open(file, "w")
  for j = 1, #E do
    local row = {string.format("%.6f", E[j])}
    for k = 1, #cols do row[#row + 1] = string.format("%.15e", cols[k][j]) end
    f:write(table.concat(row, " "), "\n")
  end
  f:close()
end
local function sum(a, b, s)
  local r = {}
  for j = 1, #a do r[j] = a[j] + (s or 1) * b[j] end
  return r
end

local function groundState(m, count)
  local t = now()
  local psi = Eigensystem(m.Hi, m.R, count or 1)
  if not count then psi = {psi} end
  local E = {}
  for k = 1, #psi do E[k] = psi[k] * (m.Hi * psi[k]) end
  print(string.format("ground state %s: %d determinants, E0 %.10f, %.2f s", which, psi[1].N, E[1], now() - t))
  return psi, E
end

-- One chain for every polarisation of `pols` (a string of letters), the XAS of bench/xas_bench.lua
-- in the layout `order`; checks the weight of every chain against <psi|T^+ T|psi>.
local function xas(order, pols, extra)
  local m = model(order)
  local psi, E = groundState(m)
  local T = {}
  for p in pols:gmatch(".") do T[#T + 1] = m.T[p] end
  local t = now()
  local S, G = CreateSpectra(m.Hf, T, psi[1], options(E[1], extra))
  print(string.format("result %s spectra %d chain call %.2f s", which, #T, now() - t))
  for k = 1, #T do
    local phi = T[k] * psi[1]
    local weight = phi * phi
    local b0 = G[k][2][1]
    check(math.abs(b0 * b0 - weight) <= 1e-10 * weight, "weight of chain %d %.12f against <psi|T^+T|psi> %.12f", k,
      b0 * b0, weight)
  end
  return S, G, m, psi, E, T
end

local variants = {}
local names = {}
local function variant(name, f) variants[name] = f; names[#names + 1] = name end

-- The benchmark itself and its polarisations: one chain each; the saved spectra of x, y, z, l, r
-- are compared by the driver (x + y = l + r, and every mode order against its own order).
for _, p in ipairs({"x", "y", "z", "l", "r"}) do
  variant(p, function()
    local S = xas("dbc", p)
    save(energies(S), columns(S))
  end)
end
-- x, y and z in one call, and the circular ones: l + r = x + y in one process.
variant("xyz", function()
  local S = xas("dbc", "xyzlr")
  local c = columns(S)
  check(largestDifference(sum(c[4], c[5]), sum(c[1], c[2])) <= paths,
    "left + right against x + y: %.3e of the maximum", largestDifference(sum(c[4], c[5]), sum(c[1], c[2])))
  save(energies(S), c)
end)
-- Other layouts of the modes: the same spectra (the driver compares them with variant x).
for _, o in ipairs({{"corefirst", "cdb"}, {"bathfirst", "bdc"}, {"bathcoreshell", "bcd"},
                    {"inertbehind", "dbci"}, {"inertfirst", "idbc"}}) do
  variant(o[1], function()
    local S = xas(o[2], "x")
    save(energies(S), columns(S))
  end)
end
-- Other chain lengths.
variant("ntri50", function()
  local S = xas("dbc", "x", {{"NTri", 50}})
  save(energies(S), columns(S))
end)
variant("ntri200", function()
  local S = xas("dbc", "x", {{"NTri", 200}})
  save(energies(S), columns(S))
end)
variant("ntri2000", function()
  local S = xas("dbc", "x", {{"NTri", 2000}})
  save(energies(S), columns(S))
end)
-- Restrictions given: the ones that every dipole transition keeps (the same spectra as x) and a
-- biting one (at most 9 electrons in the shell: its weight is that of the projected T psi).
variant("restricted", function()
  local m = model("dbc")
  local S = xas("dbc", "x", {{"Restrictions", m.Rf}})
  save(energies(S), columns(S))
end)
variant("restrictedxyz", function()
  local m = model("dbc")
  local S = xas("dbc", "xyz", {{"Restrictions", m.Rf}})
  save(energies(S), columns(S))
end)
variant("biting", function()
  local m = model("dbc")
  local psi, E = groundState(m)
  local shell = {m.NF, 0, {string.rep("1", 10) .. string.rep("0", m.NF - 10), 0, 9}}
  local t = now()
  local _, G = CreateSpectra(m.Hf, m.T.x, psi[1], options(E[1], {{"Restrictions", shell}}))
  print(string.format("result %s chain call %.2f s", which, now() - t))
  local Tr = NewOperator("CF", m.NF, {1,3,5,7,9}, {0,2,4,6,8}, {21,23,25}, {20,22,24},
    {{1,-1,1/math.sqrt(2)},{1,1,-1/math.sqrt(2)}})
  Tr.Restrictions = shell
  local phi = Tr * psi[1]
  local weight = phi * phi
  local b0 = G[1][2][1]
  check(math.abs(b0 * b0 - weight) <= 1e-10 * weight, "restricted weight %.12f against |P T psi|^2 %.12f", b0 * b0, weight)
end)
-- The d shell and core alone (one bath less): the chain against the dense method on the same space.
variant("nobath", function()
  local m = model("dc")
  local psi, E = groundState(m)
  local Sd = CreateSpectra(m.Hf, {m.T.x, m.T.y, m.T.z}, psi[1], options(E[1]))
  local Sc = CreateSpectra(m.Hf, {m.T.x, m.T.y, m.T.z}, psi[1], options(E[1], {{"DenseBorder", 0}}))
  local d, c = columns(Sd), columns(Sc)
  for k = 1, 3 do
    check(largestDifference(c[k], d[k]) <= 1e-8, "chain %d against the dense poles: %.3e of the maximum", k,
      largestDifference(c[k], d[k]))
  end
end)
-- A ground state of 3 degenerate states: the three in one call against three separate calls, and
-- their sum against the sum over the same space turned (a unitary mix of the three).
variant("degenerate", function()
  local m = model("dbc")
  local t0 = now()
  local psi = Eigensystem(m.Hi, m.R, 3)
  local E = {}
  for k = 1, 3 do E[k] = psi[k] * (m.Hi * psi[k]) end
  print(string.format("ground states %.10f %.10f %.10f, %.2f s", E[1], E[2], E[3], now() - t0))
  local t = now()
  local S = CreateSpectra(m.Hf, m.T.y, psi, options(E[1]))
  print(string.format("result %s 3 states in one call %.2f s", which, now() - t))
  local together = columns(S)
  local total
  for k = 1, 3 do
    t = now()
    local Sk = CreateSpectra(m.Hf, m.T.y, psi[k], options(E[1]))
    print(string.format("result %s state %d alone %.2f s", which, k, now() - t))
    local c = columns(Sk)[1]
    check(largestDifference(together[k], c) <= paths, "state %d in one call against alone: %.3e of the maximum", k,
      largestDifference(together[k], c))
    total = total and sum(total, c) or c
  end
  -- A unitary mix of the three: the summed spectrum is a trace over the degenerate space.
  local a, b = 0.6, 0.8
  local mixed = {a * psi[1] + b * psi[2], (-b * a) * psi[1] + (a * a) * psi[2] + b * psi[3],
                 (b * b) * psi[1] + (-a * b) * psi[2] + a * psi[3]}
  local Sm = columns(CreateSpectra(m.Hf, m.T.y, mixed, options(E[1])))
  local msum = sum(sum(Sm[1], Sm[2]), Sm[3])
  check(largestDifference(msum, total) <= paths, "summed spectra of a mix against the states' own: %.3e of the maximum",
    largestDifference(msum, total))
  save(energies(S), together)
end)
-- The Tensor form of x, y, z: its diagonal against the single chains.
variant("tensor", function()
  local m = model("dbc")
  local psi, E = groundState(m)
  local T = {m.T.x, m.T.y, m.T.z}
  local t = now()
  local St = CreateSpectra(m.Hf, T, psi[1], options(E[1], {{"Tensor", true}}))
  print(string.format("result %s tensor call (500 levels of 3) %.2f s", which, now() - t))
  t = now()
  local Ss = CreateSpectra(m.Hf, T, psi[1], options(E[1], {{"NTri", 500}}))
  print(string.format("result %s single chains (3 x 500 levels) %.2f s", which, now() - t))
  local ct, cs = columns(St), columns(Ss)
  for k = 1, 3 do
    local diagonal = ct[(k - 1) * 3 + k]
    -- Both at 500 levels, each some 1e-5 from its converged spectrum (the single chain 9e-6 from
    -- that of 2000 levels).
    check(largestDifference(diagonal, cs[k]) <= 3 * paths, "tensor element %d,%d against the single chain: %.3e of the "
      .. "maximum", k, k, largestDifference(diagonal, cs[k]))
  end
  save(energies(St), ct)
end)

-- The Tensor form within the restrictions every dipole transition keeps: the block chains within a
-- restriction go term by term (20 levels of 3, its time against that of the same 20 levels without
-- the restriction).
variant("tensorrestricted", function()
  local m = model("dbc")
  local psi, E = groundState(m)
  local T = {m.T.x, m.T.y, m.T.z}
  local t = now()
  local Sr = CreateSpectra(m.Hf, T, psi[1], options(E[1], {{"Tensor", true}, {"NTri", 20}, {"Restrictions", m.Rf}}))
  print(string.format("result %s restricted tensor call (20 levels of 3) %.2f s", which, now() - t))
  t = now()
  local Sp = CreateSpectra(m.Hf, T, psi[1], options(E[1], {{"Tensor", true}, {"NTri", 20}}))
  print(string.format("result %s tensor call (20 levels of 3) %.2f s", which, now() - t))
  local cr, cp = columns(Sr), columns(Sp)
  for k = 1, 9 do
    check(largestDifference(cr[k], cp[k]) <= paths, "restricted tensor element %d against the unrestricted: %.3e of the "
      .. "maximum", k, largestDifference(cr[k], cp[k]))
  end
end)

-- RIXS, bench/rixs_impurity_bench.lua's call with other excitations, incident energies and layouts
-- (NTri1 300, or the value of the environment variable NEIGHBOURS_NTRI1: at 300 levels the
-- intermediate states are converged to some 1e-4, at 700 to 1e-5).
local function rixs(order, excite, NE1, extra)
  local m = model(order)
  local psi, E = groundState(m)
  local E01 = psi[1] * (m.Hf * psi[1])
  local T2 = {ConjugateTranspose(m.T.y), ConjugateTranspose(m.T.z)}
  local o = {{"E0_1", E01}, {"E0_2", E[1]}, {"NTri1", tonumber(os.getenv("NEIGHBOURS_NTRI1") or "300")}, {"NTri2", 1500}, {"Emin1", -1.83},
    {"Emax1", -1.83 + 0.01 * math.max(NE1, 1)}, {"NE1", NE1}, {"Gamma1", 0.6}, {"Emin2", -1}, {"Emax2", 10},
    {"NE2", 1100}, {"Gamma2", 0.1}}
  for _, e in ipairs(extra or {}) do o[#o + 1] = e end
  local t = now()
  local S = CreateResonantSpectra(m.Hf, m.Hi, m.T[excite], T2, psi[1], o)
  print(string.format("result %s resonant call (%d spectra) %.2f s", which, S.N, now() - t))
  local t2 = Spectra.ToTable(S)
  local E = {}
  for j = 1, #t2[1] do E[j] = t2[1][j][1] end
  save(E, columns(S))
  return S
end
variant("rixs", function() rixs("dbc", "x", 1) end)
variant("rixs3", function() rixs("dbc", "x", 2) end)
variant("rixsl", function() rixs("dbc", "l", 1) end)
variant("rixsr", function() rixs("dbc", "r", 1) end)
variant("rixsy", function() rixs("dbc", "y", 1) end)
variant("rixscorefirst", function() rixs("cdb", "x", 1) end)
variant("rixsbathfirst", function() rixs("bdc", "x", 1) end)
variant("rixsinert", function() rixs("dbci", "x", 1) end)

if which == "list" then
  print(table.concat(names, " "))
  return
end
if not variants[which] then error("unknown variant " .. which .. "; the variants: " .. table.concat(names, " ")) end
local started = now()
variants[which]()
print(string.format("result %s total %.2f s, %d failed checks", which, now() - started, failures))
