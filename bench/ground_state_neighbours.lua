-- Neighbours of the ground-state benchmarks (not a test): the models of ground_state_bench.lua with
-- their modes in other orders, an inert core shell, a bath more or an orbital less, other electron
-- counts, spin-polarised baths, a gauge phase on one bath (a complex H of the same spectrum), more
-- states through a degenerate level, and the restriction given another way. Run by
-- ground_state_neighbours.sh.
--   args[1] a variant of the table below ("list" prints their names and groups);
--   args[1] = "compare", args[2] a file of the "result" lines of several runs: the variants of one
--   group (one spectrum) must give the same energies, at every thread count, to args[3] (1e-10).
-- A run prints the line
--   result NAME group G determinants N states n energies E1,E2,... orthonormal o level l exact x
-- o the largest |<psi_i|psi_j> - delta_ij|, l the largest spread of the energies of one degenerate
-- level (states closer than 1e-7), x the largest deviation from the exact energies where they are
-- known (free-fermion sums of a quadratic H, or the dense eigenvalues of H's matrix on a whole
-- space small enough), "-" where not.
Verbosity(0x102)
args = args or {}

-- A generator of its own (the same determinants in every run, whatever the program's random state).
local seed = 12345
local function draw(n)  -- an integer 0 .. n-1
  seed = (seed * 1103515245 + 12345) % 2147483648
  return math.floor(seed / 65536) % n
end

local function re(z) if type(z) == "number" then return z end return Complex.Re(z) end
local function im(z) if type(z) == "number" then return 0 end return Complex.Im(z) end
local function phaseOf(phi) return Complex.New(math.cos(phi), math.sin(phi)) end

-- The sums of k of the sorted single-particle levels eps, the lowest `count` of them (with repeats).
local function freeSums(eps, k, count)
  local sums = {}
  local function pick(i, left, s)
    if left == 0 then sums[#sums + 1] = s return end
    if #eps - i + 1 < left then return end
    pick(i + 1, left - 1, s + eps[i])
    pick(i + 1, left, s)
  end
  pick(1, k, 0.0)
  table.sort(sums)
  return {table.unpack(sums, 1, count)}
end

-- Every determinant string of NF modes with k electrons in the modes of mask (others as fixed).
local function determinants(NF, groups)
  local out = {}
  local bits = {}
  local function fill(m)
    if m > NF then
      for _, g in ipairs(groups) do
        local n = 0
        for i = 1, NF do if g[1]:sub(i, i) == "1" and bits[i] == "1" then n = n + 1 end end
        if n < g[2] or n > g[3] then return end
      end
      out[#out + 1] = table.concat(bits)
      return
    end
    bits[m] = "0"; fill(m + 1)
    bits[m] = "1"; fill(m + 1)
  end
  fill(1)
  return out
end

-- ---- d shell with bath shells (B1 = dshell, b2, b2core) ----------------------------------------
-- p.baths: the bath levels, each a number or {up, down} (a spin-polarised bath); p.core: "after" or
-- "before" (an inert full 2p shell of six modes); p.layout: own, bathsfirst, reversed, interleaved,
-- downlast (every spin-up mode first); p.electrons (valence); p.drop: the last bath without its
-- orbital 4; p.gauge = {bath, phase}; p.U (default 4; 0 makes H quadratic); p.restriction: one,
-- two (a second group: at least p.dmin electrons in the d shell at the start), none (start
-- functions of random determinants, no restriction).
local function impurity(p)
  local shells = {{"d", 10}}
  for k = 1, #p.baths do shells[#shells + 1] = {"b" .. k, 10} end
  if p.core == "before" then table.insert(shells, 1, {"core", 6}) elseif p.core then shells[#shells + 1] = {"core", 6} end
  local last = "b" .. #p.baths
  -- The slots {shell, orbital} in the order of the modes.
  local slots = {}
  local function add(s, i)
    if p.drop and s == last and (i == 8 or i == 9) then return end
    slots[#slots + 1] = {s, i}
  end
  local layout = p.layout or "own"
  local valence = {}
  for _, s in ipairs(shells) do if s[1] ~= "core" then valence[#valence + 1] = s end end
  if layout == "own" or layout == "reversed" then
    for _, s in ipairs(shells) do for i = 0, s[2] - 1 do add(s[1], i) end end
    if layout == "reversed" then
      local r = {}
      for k = #slots, 1, -1 do r[#r + 1] = slots[k] end
      slots = r
    end
  elseif layout == "bathsfirst" then
    if p.core == "before" then for i = 0, 5 do add("core", i) end end
    for k = 2, #valence do for i = 0, 9 do add(valence[k][1], i) end end
    for i = 0, 9 do add("d", i) end
    if p.core == "after" then for i = 0, 5 do add("core", i) end end
  elseif layout == "interleaved" then
    if p.core == "before" then for i = 0, 5 do add("core", i) end end
    for i = 0, 9 do for _, s in ipairs(valence) do add(s[1], i) end end
    if p.core == "after" then for i = 0, 5 do add("core", i) end end
  elseif layout == "downlast" then
    for _, spin in ipairs({1, 0}) do
      for _, s in ipairs(shells) do for i = 0, s[2] - 1 do if i % 2 == spin then add(s[1], i) end end end
    end
  else
    error("unknown layout " .. layout)
  end
  local NF = #slots
  local dropped = p.drop and 2 or 0
  local full = NF + dropped  -- the dropped orbital's two modes at the end, cut off after building
  if p.drop then
    slots[#slots + 1] = {last, 8}
    slots[#slots + 1] = {last, 9}
  end
  local place = {}
  for m, s in ipairs(slots) do place[s[1] .. ":" .. s[2]] = m - 1 end
  local function modes(s, list)
    local out = {}
    for k, i in ipairs(list) do out[k] = place[s .. ":" .. i] end
    return out
  end
  local dn, up, all = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
  local ones = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}
  local c40, c44 = 2.1, 1.2549900398011133
  local V = {{0, 0, 0.96}, {4, 0, 0.4 * c40}, {4, -4, 0.4 * c44}, {4, 4, 0.4 * c44}}
  local du, dd = modes("d", up), modes("d", dn)
  local H = NewOperator("CF", full, du, dd, {{4, 0, c40 * 1.1}, {4, -4, c44 * 1.1}, {4, 4, c44 * 1.1}})
    + 0.083 * NewOperator("ldots", full, du, dd) - 15 * NewOperator("Number", full, modes("d", all), modes("d", all), ones)
  if (p.U or 4.0) ~= 0 then H = H + NewOperator("U", full, du, dd, {p.U or 4.0, 9.7872, 6.0784}) end
  for k, e in ipairs(p.baths) do
    local b = "b" .. k
    local bu, bd = modes(b, up), modes(b, dn)
    local into, back = NewOperator("CF", full, du, dd, bu, bd, V), NewOperator("CF", full, bu, bd, du, dd, V)
    if p.gauge and p.gauge[1] == k then
      H = H + phaseOf(p.gauge[2]) * into + phaseOf(-p.gauge[2]) * back
    else
      H = H + into + back
    end
    local eu, ed = e, e
    if type(e) == "table" then eu, ed = e[1], e[2] end
    if eu ~= 0 or ed ~= 0 then
      local f = {}
      for i = 0, 9 do f[i + 1] = i % 2 == 1 and eu or ed end
      H = H + NewOperator("Number", full, modes(b, all), modes(b, all), f)
    end
  end
  if dropped > 0 then H.NF = NF end
  -- The masks of the valence, the d shell and the core.
  local function mask(pred)
    local c = {}
    for m = 1, NF do c[m] = pred(slots[m][1]) and "1" or "0" end
    return table.concat(c)
  end
  local vmask = mask(function(s) return s ~= "core" end)
  local dmask = mask(function(s) return s == "d" end)
  local cmask = mask(function(s) return s == "core" end)
  local groups = {{vmask, p.electrons, p.electrons}}
  if p.core then groups[#groups + 1] = {cmask, 6, 6} end
  local model = {H = H, NF = NF, groups = groups}
  if p.restriction == "two" then
    model.start = {NF, 0, {vmask, p.electrons, p.electrons}, {dmask, p.dmin, 10}}
    if p.core then model.start[5] = {cmask, 6, 6} end
  elseif p.restriction ~= "none" then
    model.start = {NF, 0}
    for _, g in ipairs(groups) do model.start[#model.start + 1] = g end
  end
  if (p.U or 4.0) == 0 then
    -- The levels of the valence block of the one-particle matrix (the core's are zeros, full).
    local h = OperatorToMatrix(H)
    local vm, sub = {}, {}
    for m = 1, NF do if slots[m][1] ~= "core" then vm[#vm + 1] = m end end
    for a, ma in ipairs(vm) do sub[a] = {} for b, mb in ipairs(vm) do sub[a][b] = h[ma][mb] end end
    local sorted = {}
    for k, e in ipairs(Matrix.Eigensystem(sub)) do sorted[k] = e end
    table.sort(sorted)
    model.exact = freeSums(sorted, p.electrons, p.states)
  end
  return model
end

-- ---- Hubbard ring (hubbard12, hubbard14, small) -------------------------------------------------
-- p.L sites, p.U, p.up and p.down electrons, p.layout: pairs (2i up, 2i + 1 down), downlast (site
-- i up at i, down at L + i), reversed; p.gauge = {site, phase}; p.restriction: spin (a group for
-- each spin), total (one group of all electrons), none.
local function ring(p)
  local L, NF = p.L, 2 * p.L
  local function at(i, s)
    if p.layout == "downlast" then return i + s * L end
    if p.layout == "reversed" then return NF - 1 - (2 * i + s) end
    return 2 * i + s
  end
  local theta = {}
  for i = 0, L - 1 do theta[i] = (p.gauge and p.gauge[1] == i) and p.gauge[2] or 0 end
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    for s = 0, 1 do
      local t = theta[i] - theta[j]
      terms[#terms + 1] = {at(i, s), -at(j, s), t == 0 and -1.0 or -1.0 * phaseOf(t)}
      terms[#terms + 1] = {at(j, s), -at(i, s), t == 0 and -1.0 or -1.0 * phaseOf(-t)}
    end
  end
  local H = NewOperator(NF, 0, terms)
  if p.U ~= 0 then
    for i = 0, L - 1 do
      H = H + p.U * NewOperator("n", NF, at(i, 0), at(i, 0)) * NewOperator("n", NF, at(i, 1), at(i, 1))
    end
  end
  local up, dn = {}, {}
  for m = 1, NF do up[m], dn[m] = "0", "0" end
  for i = 0, L - 1 do up[at(i, 0) + 1] = "1"; dn[at(i, 1) + 1] = "1" end
  up, dn = table.concat(up), table.concat(dn)
  local groups = {{up, p.up, p.up}, {dn, p.down, p.down}}
  local model = {H = H, NF = NF, groups = groups}
  if p.restriction == "total" then
    model.start = {NF, 0, {string.rep("1", NF), p.up + p.down, p.up + p.down}}
  elseif p.restriction ~= "none" then
    model.start = {NF, 0, groups[1], groups[2]}
  end
  if p.U == 0 then
    -- Each spin fills its own levels: the lowest sums of an up and a down sum.
    local eps = {}
    for k = 0, L - 1 do eps[k + 1] = -2 * math.cos(2 * math.pi * k / L) end
    table.sort(eps)
    local su, sd = freeSums(eps, p.up, p.states + 4), freeSums(eps, p.down, p.states + 4)
    local sums = {}
    for _, a in ipairs(su) do for _, b in ipairs(sd) do sums[#sums + 1] = a + b end end
    table.sort(sums)
    model.exact = {table.unpack(sums, 1, p.states)}
  end
  return model
end

-- ---- Spinless ring (spinless14) ------------------------------------------------------------------
-- p.L sites, p.N fermions, p.layout: own, reversed, evenfirst (the even sites first); p.gauge.
local function spinless(p)
  local L = p.L
  local at = {}
  if p.layout == "reversed" then
    for i = 0, L - 1 do at[i] = L - 1 - i end
  elseif p.layout == "evenfirst" then
    for i = 0, L - 1 do at[i] = i % 2 == 0 and math.floor(i / 2) or math.floor((L + 1) / 2) + math.floor(i / 2) end
  else
    for i = 0, L - 1 do at[i] = i end
  end
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    local t = 0
    if p.gauge and p.gauge[1] == i then t = p.gauge[2] elseif p.gauge and p.gauge[1] == j then t = -p.gauge[2] end
    terms[#terms + 1] = {at[i], -at[j], t == 0 and -1.0 or -1.0 * phaseOf(t)}
    terms[#terms + 1] = {at[j], -at[i], t == 0 and -1.0 or -1.0 * phaseOf(-t)}
  end
  local eps = {}
  for k = 0, L - 1 do eps[k + 1] = -2 * math.cos(2 * math.pi * k / L) end
  table.sort(eps)
  local groups = {{string.rep("1", L), p.N, p.N}}
  return {H = NewOperator(L, 0, terms), NF = L, groups = groups, start = p.restriction ~= "none" and {L, 0, groups[1]} or nil,
          exact = freeSums(eps, p.N, p.states)}
end

-- ---- The variants -------------------------------------------------------------------------------
-- name = {group, builder, parameters}: the variants of one group have one spectrum. The benchmark
-- a variant is a neighbour of: its group's first entry, or `bench` for the benchmarks themselves.
local variants = {}
local list = {}
local function variant(name, group, build, p)
  p.states = p.states or 1
  variants[name] = {group = group, build = build, p = p}
  list[#list + 1] = name
end
-- B1 (dshell): 10 electrons in a d shell and one bath (20 modes, 184,756 determinants).
local function b1(extra)
  local p = {baths = {0.0}, electrons = 10}
  for k, v in pairs(extra or {}) do p[k] = v end
  return p
end
variant("b1", "b1", impurity, b1())
for _, layout in ipairs({"bathsfirst", "reversed", "interleaved", "downlast"}) do
  variant("b1-" .. layout, "b1", impurity, b1{layout = layout})
end
variant("b1-core", "b1", impurity, b1{core = "after"})
variant("b1-corebefore", "b1", impurity, b1{core = "before", layout = "interleaved"})
variant("b1-two", "b1", impurity, b1{restriction = "two", dmin = 8})
variant("b1-two9", "b1", impurity, b1{restriction = "two", dmin = 9})
variant("b1-two10", "b1", impurity, b1{restriction = "two", dmin = 10})
variant("b1-none", "b1", impurity, b1{restriction = "none"})
variant("b1-gauge", "b1", impurity, b1{gauge = {1, 0.7}})
variant("b1-gauge-downlast", "b1", impurity, b1{gauge = {1, 2.1}, layout = "downlast"})
-- More states, through the lowest levels.
for _, n in ipairs({2, 3, 5}) do
  variant("b1-states" .. n, "b1", impurity, b1{states = n})
  variant("b1-states" .. n .. "-gauge-reversed", "b1", impurity, b1{states = n, gauge = {1, 0.3}, layout = "reversed"})
end
variant("b1-states5-core-two", "b1", impurity, b1{states = 5, core = "after", restriction = "two", dmin = 9})
-- Other sizes: 9 and 11 electrons, one bath orbital less (18 modes), spin-polarised bath.
for _, ne in ipairs({9, 11}) do
  variant("b1-e" .. ne, "b1-e" .. ne, impurity, b1{electrons = ne, states = 3})
  variant("b1-e" .. ne .. "-downlast-gauge", "b1-e" .. ne, impurity, b1{electrons = ne, states = 3, layout = "downlast", gauge = {1, 1.3}})
end
variant("b1-drop", "b1-drop", impurity, b1{drop = true, electrons = 9, states = 2})
variant("b1-drop-bathsfirst", "b1-drop", impurity, b1{drop = true, electrons = 9, states = 2, layout = "bathsfirst"})
variant("b1-polarised", "b1-polarised", impurity, b1{baths = {{-0.1, 0.1}}, states = 2})
variant("b1-polarised-interleaved", "b1-polarised", impurity, b1{baths = {{-0.1, 0.1}}, states = 2, layout = "interleaved", gauge = {1, 0.5}})
-- B1 without Coulomb: quadratic, against the free-fermion sums.
variant("b1-free", "b1-free", impurity, b1{U = 0, states = 3})
variant("b1-free-gauge-downlast", "b1-free", impurity, b1{U = 0, states = 3, gauge = {1, 0.9}, layout = "downlast"})
variant("b1-free-core", "b1-free", impurity, b1{U = 0, states = 3, core = "before"})
-- A small d shell with a bath, 3 electrons (1140 determinants) on the Krylov path, against the
-- dense eigenvalues of its matrix.
variant("b1-e3", "b1-e3", impurity, b1{electrons = 3, states = 5, dense = true, options = {{"DenseBorder", 100}}})
variant("b1-e3-gauge-interleaved", "b1-e3", impurity, b1{electrons = 3, states = 5, dense = true, gauge = {1, 0.4}, layout = "interleaved", options = {{"DenseBorder", 100}}})
-- b2: the d shell with two baths (levels -1, 1), 8 electrons in 30 modes (5,852,925 determinants).
local function b2(extra)
  local p = {baths = {-1.0, 1.0}, electrons = 8}
  for k, v in pairs(extra or {}) do p[k] = v end
  return p
end
variant("b2", "b2", impurity, b2())
for _, layout in ipairs({"bathsfirst", "reversed", "interleaved", "downlast"}) do
  variant("b2-" .. layout, "b2", impurity, b2{layout = layout})
end
variant("b2-core", "b2", impurity, b2{core = "after"})
variant("b2-corebefore", "b2", impurity, b2{core = "before"})
variant("b2-gauge", "b2", impurity, b2{gauge = {2, 0.7}})
variant("b2-two", "b2", impurity, b2{restriction = "two", dmin = 7})
variant("b2-states3", "b2", impurity, b2{states = 3})
variant("b2-e7", "b2-e7", impurity, b2{electrons = 7})
variant("b2-e9", "b2-e9", impurity, b2{electrons = 9})
variant("b2-drop", "b2-drop", impurity, b2{drop = true})
variant("b2-polarised", "b2-polarised", impurity, b2{baths = {{-1.1, -0.9}, {0.9, 1.1}}})
-- B1 with fewer electrons, and the start of all of them in the d shell.
for _, ne in ipairs({4, 5, 6, 7, 8}) do
  variant("b1-e" .. ne .. "-one", "b1-e" .. ne .. "-one", impurity, b1{electrons = ne})
  variant("b1-e" .. ne .. "-two" .. ne, "b1-e" .. ne .. "-one", impurity, b1{electrons = ne, restriction = "two", dmin = ne})
end
variant("b1-e6-one-states3", "b1-e6-one", impurity, b1{electrons = 6, states = 3})
variant("b1-e6-two6-states3", "b1-e6-one", impurity, b1{electrons = 6, states = 3, restriction = "two", dmin = 6})
variant("b1-e8-two8-gauge-reversed", "b1-e8-one", impurity, b1{electrons = 8, restriction = "two", dmin = 8, gauge = {1, 0.9}, layout = "reversed"})
-- Fewer electrons, the start restriction with and without a least number in the d shell.
for _, ne in ipairs({4, 5, 6}) do
  variant("b2-e" .. ne, "b2-e" .. ne, impurity, b2{electrons = ne})
  for dmin = ne - 2, ne do
    variant("b2-e" .. ne .. "-two" .. dmin, "b2-e" .. ne, impurity, b2{electrons = ne, restriction = "two", dmin = dmin})
  end
end
-- Hubbard rings: 12 sites at half filling (hubbard12), 14 (hubbard14), 6 (small), 11 electrons.
local function hub(extra)
  local p = {L = 12, U = 4.0, up = 6, down = 6}
  for k, v in pairs(extra or {}) do p[k] = v end
  return p
end
variant("hubbard12", "hubbard12", ring, hub())
variant("hubbard12-downlast", "hubbard12", ring, hub{layout = "downlast"})
variant("hubbard12-reversed", "hubbard12", ring, hub{layout = "reversed"})
variant("hubbard12-gauge", "hubbard12", ring, hub{gauge = {3, 0.8}})
variant("hubbard12-total", "hubbard12", ring, hub{restriction = "total"})
variant("hubbard12-states3", "hubbard12", ring, hub{states = 3})
variant("hubbard12-states3-downlast-gauge", "hubbard12", ring, hub{states = 3, layout = "downlast", gauge = {5, 2.0}})
variant("hubbard12-e11", "hubbard12-e11", ring, hub{down = 5, states = 2})
variant("hubbard12-e11-downlast", "hubbard12-e11", ring, hub{down = 5, states = 2, layout = "downlast"})
variant("hubbard12-free", "hubbard12-free", ring, hub{U = 0, states = 3})
variant("hubbard12-free-gauge", "hubbard12-free", ring, hub{U = 0, states = 3, gauge = {0, 1.0}, layout = "downlast"})
variant("hubbard14", "hubbard14", ring, hub{L = 14, up = 7, down = 7})
variant("hubbard14-downlast", "hubbard14", ring, hub{L = 14, up = 7, down = 7, layout = "downlast"})
variant("hubbard14-gauge", "hubbard14", ring, hub{L = 14, up = 7, down = 7, gauge = {6, 0.4}})
variant("small", "small", ring, hub{L = 6, up = 3, down = 3, states = 3, dense = true, options = {{"DenseBorder", 20}}})
variant("small-downlast-gauge", "small", ring, hub{L = 6, up = 3, down = 3, states = 3, dense = true, layout = "downlast", gauge = {2, 1.1}, options = {{"DenseBorder", 20}}})
-- Spinless rings: 14 sites with 7 fermions (spinless14), 16 with 8, 12 with 6.
local function sp(extra)
  local p = {L = 14, N = 7, states = 5}
  for k, v in pairs(extra or {}) do p[k] = v end
  return p
end
variant("spinless14", "spinless14", spinless, sp())
variant("spinless14-reversed", "spinless14", spinless, sp{layout = "reversed"})
variant("spinless14-evenfirst-gauge", "spinless14", spinless, sp{layout = "evenfirst", gauge = {4, 1.7}})
variant("spinless14-states2", "spinless14", spinless, sp{states = 2})
variant("spinless14-states3", "spinless14", spinless, sp{states = 3})
variant("spinless14-none", "spinless14", spinless, sp{restriction = "none", states = 3})
variant("spinless14-dense", "spinless14", spinless, sp{dense = true})
variant("spinless16", "spinless16", spinless, sp{L = 16, N = 8})
variant("spinless16-gauge", "spinless16", spinless, sp{L = 16, N = 8, gauge = {0, 0.6}, layout = "evenfirst"})
variant("spinless12", "spinless12", spinless, sp{L = 12, N = 6, states = 3})

-- ---- Compare the result lines of several runs ------------------------------------------------
if args[1] == "compare" then
  local tolerance = tonumber(args[3]) or 1e-10
  local byGroup, order = {}, {}
  local failures = 0
  for line in io.lines(args[2]) do
    local name, group, energies, threads = line:match("^result (%S+) group (%S+) determinants %d+ states %d+ energies (%S+) .- threads (%d+)")
    if name then
      local E = {}
      for e in energies:gmatch("[^,]+") do E[#E + 1] = tonumber(e) end
      if not byGroup[group] then byGroup[group] = {} order[#order + 1] = group end
      table.insert(byGroup[group], {name = name .. "@" .. threads, E = E})
    end
    local bad = line:match("^result (%S+) .*FAULT")
    if bad then failures = failures + 1 print("fault in " .. line) end
  end
  for _, group in ipairs(order) do
    local runs = byGroup[group]
    local worst, where = 0.0, ""
    for _, r in ipairs(runs) do
      for k = 1, math.min(#r.E, #runs[1].E) do
        local d = math.abs(r.E[k] - runs[1].E[k])
        if d > worst then worst, where = d, string.format("%s state %d against %s", r.name, k, runs[1].name) end
      end
    end
    local verdict = worst <= tolerance and "same" or "DIFFERENT"
    if worst > tolerance then failures = failures + 1 end
    print(string.format("group %s: %d runs, %s energies, largest difference %.2e%s", group, #runs, verdict, worst,
      where ~= "" and " (" .. where .. ")" or ""))
  end
  print(failures == 0 and "all groups agree" or string.format("%d faults", failures))
  return
end
if args[1] == "list" or args[1] == nil then
  for _, name in ipairs(list) do print(name .. " " .. variants[name].group) end
  return
end

local v = variants[args[1]]
if not v then error("unknown variant " .. tostring(args[1])) end
local p = v.p
local model = v.build(p)
local H, NF, states = model.H, model.NF, p.states
local options = p.options or {}
local psi
if model.start then
  psi = Eigensystem(H, model.start, states, options)
  if states == 1 then psi = {psi} end
else
  -- Start functions: random combinations of 200 random determinants that meet the groups.
  local function randomDeterminant()
    while true do
      local bits = {}
      for m = 1, NF do bits[m] = "0" end
      for _, g in ipairs(model.groups) do
        local free = {}
        for m = 1, NF do if g[1]:sub(m, m) == "1" then free[#free + 1] = m end end
        for _ = 1, g[2] do
          local k = draw(#free) + 1
          bits[free[k]] = "1"
          table.remove(free, k)
        end
      end
      return table.concat(bits)
    end
  end
  psi = {}
  for s = 1, states do
    local terms = {}
    for k = 1, 200 do terms[k] = {randomDeterminant(), (draw(2000) - 1000) / 1000 + 1e-3} end
    psi[s] = NewWavefunction(NF, 0, terms)
  end
  Eigensystem(H, psi, options)
end
local E = {}
for i = 1, states do E[i] = re(Braket(psi[i], H, psi[i])) end
local orthonormal = 0.0
for i = 1, states do
  for j = i, states do
    local s = psi[i] * psi[j]
    local d = math.sqrt((re(s) - (i == j and 1 or 0)) ^ 2 + im(s) ^ 2)
    orthonormal = math.max(orthonormal, d)
  end
end
local level = 0.0
for i = 1, states do
  for j = i + 1, states do
    if math.abs(E[j] - E[i]) < 1e-7 then level = math.max(level, math.abs(E[j] - E[i])) end
  end
end
local exact = model.exact
if p.dense then
  local basis = {}
  for k, d in ipairs(determinants(NF, model.groups)) do basis[k] = {d, 1} end
  local all = NewWavefunction(NF, 0, basis)
  local values = Matrix.Eigensystem(OperatorToMatrix(H, all))
  exact = {}
  for k = 1, states do exact[k] = values[k] end
end
local deviation = "-"
if exact then
  local worst = 0.0
  for k = 1, states do worst = math.max(worst, math.abs(E[k] - exact[k])) end
  deviation = string.format("%.2e", worst)
end
local texts = {}
for k = 1, states do texts[k] = string.format("%.12f", E[k]) end
local fault = orthonormal > 1e-12 or level > 1e-10 or (deviation ~= "-" and tonumber(deviation) > 1e-9)
print(string.format("result %s group %s determinants %d states %d energies %s orthonormal %.1e level %.1e exact %s%s",
  args[1], v.group, psi[1].N, states, table.concat(texts, ","), orthonormal, level, deviation, fault and " FAULT" or ""))
