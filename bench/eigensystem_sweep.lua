-- Sweep of Eigensystem against exact spectra (not a test): run by eigensystem_sweep.sh, which joins
-- what each solve printed to its verdict. Small models whose whole sector is diagonalised densely
-- here (d^2 and d^3 with the Coulomb interaction alone, d^3 with one bath orbital, a spinless ring of
-- free fermions), solved from restrictions (random starts) and from start functions of one or two
-- determinants, with state counts that cut degenerate levels and not, on the dense and the Krylov
-- paths with various first spaces, bounds and growths, with and without a restriction of the growth.
--
-- The exact answer of a solve: the levels of H on the determinants it may reach (all of the sector,
-- or those a restriction allows, where H is the projected operator), each level counted as often as
-- the start block reaches it: the rank of the start functions' projection on the level (random
-- starts reach every state). A solve is wrong when it returns orthonormal states whose energies are
-- not levels, non-orthonormal states, or a set that misses a state of the start block's reach at a
-- level below its highest state. Rounding may reach more than the start block's own Krylov space;
-- that is not counted as wrong.
-- Output: one line per solve "CASE <id> <verdict> <what>" with verdict ok / WRONG <why> / ERROR.
-- args[1] (optional) selects a model by name.
Verbosity(0)
args = args or {}
local only = args[1]

-- The determinants of N fermions in NF modes from the tests' library, those allow admits.
local here = (debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$")) or "."
package.path = here .. "/../tests/lua/?.lua;" .. package.path
local testing = require "testing"
local function combinations(NF, N, allow)
  local dets = {}
  for _, d in ipairs(testing.determinants(NF, N)) do
    if not allow or allow(d) then dets[#dets + 1] = d end
  end
  return dets
end

local function count(d, mask)
  local c = 0
  for i = 1, #d do if mask:sub(i, i) == "1" and d:sub(i, i) == "1" then c = c + 1 end end
  return c
end

-- Models: H, NF, N, and an optional sub-restriction (script form and predicate on determinants).
local models = {}
do
  local NF, up, dn = 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
  local U = NewOperator("U", NF, up, dn, {0, 6.0, 4.0})
  models[#models + 1] = {name = "d3U", H = U, NF = NF, N = 3,
    sub = {{"1100000000", 0, 1}}}
  models[#models + 1] = {name = "d2U", H = U, NF = NF, N = 2, sub = {{"1111000000", 0, 1}}}
  -- d^3 with one bath orbital (modes 10, 11) bound to the m = 0 orbital (modes 4, 5).
  local NF2 = 12
  local up2, dn2 = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
  local U2 = NewOperator("U", NF2, up2, dn2, {0, 6.0, 4.0})
  local hop = NewOperator(NF2, 0, {{4, -10, 0.3}, {10, -4, 0.3}, {5, -11, 0.3}, {11, -5, 0.3},
                                   {10, -10, 0.5}, {11, -11, 0.5}})
  models[#models + 1] = {name = "d3bath", H = U2 + hop, NF = NF2, N = 3, sub = {{"000000000011", 0, 1}}}
  -- Spinless ring of 8 sites, 4 fermions: degenerate pairs of plane waves.
  local L = 8
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    terms[#terms + 1] = {i, -j, -1.0}
    terms[#terms + 1] = {j, -i, -1.0}
  end
  models[#models + 1] = {name = "ring8", H = NewOperator(L, 0, terms), NF = L, N = 4, sub = {{"11000000", 0, 1}}}
end

local ones = function(NF) return string.rep("1", NF) end

-- Dense levels of H on a list of determinants: clusters {E, vectors (rows)}.
local function levels(H, NF, dets)
  local basis = {}
  for i, d in ipairs(dets) do basis[i] = NewWavefunction(NF, 0, {{d, 1}}) end
  local M = OperatorToMatrix(H, basis)
  local e, V = Matrix.Eigensystem(Matrix.New(M))
  for a = 1, #dets do
    for b = 1, #dets do
      local x = M[a][b]
      if type(x) ~= "number" then x = x.real or x end
      M[a][b] = x
    end
  end
  local width = e[#e] - e[1]
  local out = {}
  for a = 1, #e do
    local last = out[#out]
    local row = {}
    for b = 1, #dets do row[b] = V[a][b] end
    if last and math.abs(e[a] - last.E) < 1e-9 * math.max(1, width) then
      last.V[#last.V + 1] = row
    else
      out[#out + 1] = {E = e[a], V = {row}}
    end
  end
  return {lv = out, basis = basis, width = width, M = M}
end

-- Rank of the projection of the start coordinates S (list of vectors over dets) on a level.
local function reach(level, S)
  local d, k = #level.V, #S
  if k == 0 then return d end
  local P = {}
  for a = 1, d do
    P[a] = {}
    for j = 1, k do
      local s = 0
      for b = 1, #S[j] do s = s + level.V[a][b] * S[j][b] end
      P[a][j] = s
    end
  end
  local G = {}
  for i = 1, k do
    G[i] = {}
    for j = 1, k do
      local s = 0
      for a = 1, d do s = s + P[a][i] * P[a][j] end
      G[i][j] = s
    end
  end
  local g = Matrix.Eigensystem(Matrix.New(G))
  local r = 0
  for i = 1, #g do if g[i] > 1e-12 then r = r + 1 end end
  return math.min(r, d)
end

-- Checks on the coordinates over the reachable determinants (the projected H where a restriction
-- bounds the growth): norm, weight outside, orthogonality, residual.
local function verdict(space, states)
  local n, M, basis, width = #states, space.M, space.basis, space.width
  local E, C = {}, {}
  for i, s in ipairs(states) do
    local c, inside = {}, 0
    for b = 1, #basis do c[b] = basis[b] * s; inside = inside + c[b] * c[b] end
    local norm = s * s
    if math.abs(norm - 1) > 1e-6 then return string.format("norm of state %d %.3g", i, norm) end
    if norm - inside > 1e-6 then return string.format("state %d has %.3g outside", i, norm - inside) end
    for j = 1, i - 1 do
      local o = 0
      for b = 1, #basis do o = o + C[j][b] * c[b] end
      if math.abs(o) > 1e-6 then return string.format("overlap %d %d %.3g", j, i, o) end
    end
    local e = 0
    local Mc = {}
    for a = 1, #basis do
      local x = 0
      for b = 1, #basis do x = x + M[a][b] * c[b] end
      Mc[a] = x
      e = e + c[a] * x
    end
    local res = 0
    for a = 1, #basis do res = res + (Mc[a] - e * c[a]) ^ 2 end
    if res > 1e-5 * width * width then return string.format("state %d variance %.3g", i, res) end
    E[i], C[i] = e, c
  end
  local lv, reachCount = space.lv, space.reach
  local found = {}
  local tol = 1e-5 * math.max(1, width)
  local Emax = -math.huge
  for i = 1, n do
    local best, bi = math.huge, nil
    for c, l in ipairs(lv) do
      if math.abs(E[i] - l.E) < best then best, bi = math.abs(E[i] - l.E), c end
    end
    if best > tol then return string.format("state %d energy %.12g is no level", i, E[i]) end
    found[bi] = (found[bi] or 0) + 1
    Emax = math.max(Emax, lv[bi].E)
  end
  for c, l in ipairs(lv) do
    if l.E < Emax - tol and (found[c] or 0) < reachCount[c] then
      return string.format("level %.10g holds %d of %d reached states below %.10g", l.E, found[c] or 0,
                           reachCount[c], Emax)
    end
  end
  return nil
end


-- The check a search could afford after it converged from start functions: Rayleigh-Ritz of H on
-- the start functions' parts outside the returned span and `steps` products of H with them (each
-- projected out of the returned states again). The complement of an invariant span is invariant,
-- so a Ritz value below the highest returned energy proves the set is not the lowest of the start
-- block's reach; one above proves nothing. Returns the lowest Ritz value (nil when nothing is left).
local function complementProbe(H, starts0, states, steps)
  local function out(x)
    for _ = 1, 2 do
      for _, p in ipairs(states) do x = x - (p * x) * p end
    end
    return x
  end
  local R = {}
  for i, s in ipairs(starts0) do R[i] = out(s * 1.0) end
  local from = 1
  for _ = 1, steps do
    local m = #R
    for i = from, m do R[#R + 1] = out(H * R[i]) end
    from = m + 1
  end
  local Q = {}
  for _, r in ipairs(R) do
    local x = r * 1.0
    for _ = 1, 2 do for _, q in ipairs(Q) do x = x - (q * x) * q end end
    local norm = math.sqrt(math.max(x * x, 0))
    if norm > 1e-6 then Q[#Q + 1] = x * (1 / norm) end
  end
  if #Q == 0 then return nil end
  local M = {}
  for a = 1, #Q do
    M[a] = {}
    local HQ = H * Q[a]
    for b = 1, #Q do M[a][b] = Q[b] * HQ end
  end
  for a = 1, #Q do
    for b = 1, a - 1 do
      local x = 0.5 * (M[a][b] + M[b][a])
      M[a][b], M[b][a] = x, x
    end
  end
  return Matrix.Eigensystem(Matrix.New(M))[1]
end

local settings = {
  {"dense", {}},
  {"K", {{"DenseBorder", 1}}},
  {"K0", {{"DenseBorder", 1}, {"NKrylovStart", 0}}},
  {"K1", {{"DenseBorder", 1}, {"NKrylovStart", 1}}},
  {"K10", {{"DenseBorder", 1}, {"NKrylovStart", 10}}},
  {"K0s1", {{"DenseBorder", 1}, {"NKrylovStart", 0}, {"NKrylovStep", 1}}},
  {"K1max30", {{"DenseBorder", 1}, {"NKrylovStart", 1}, {"NKrylovMax", 30}}},
  {"K0max6", {{"DenseBorder", 1}, {"NKrylovStart", 0}, {"NKrylovMax", 6}}},
  {"K10none", {{"DenseBorder", 1}, {"NKrylovStart", 10}, {"ShiftScheme", "None"}}},
  {"D20K1", {{"DenseBorder", 20}, {"NKrylovStart", 1}}},
}

local id = 0
local function run(model, what, opts, starts, n, space, reachCount)
  id = id + 1
  io.stdout:write(string.format("@@CASE %d\n", id))
  io.stdout:flush()
  io.stderr:write(string.format("@@CASE %d\n", id))
  local starts0 = {}
  if starts then for i, f in ipairs(starts) do starts0[i] = f * 1.0 end end
  local ok, res = pcall(function()
    if starts then
      Eigensystem(model.H, starts, opts)
      return starts
    end
    local r = Eigensystem(model.H, model.R, n, opts)
    if type(r) ~= "table" then r = {r} end
    return r
  end)
  local v
  if not ok then v = "ERROR " .. tostring(res):gsub("\n", " ")
  else
    local why = verdict({M = space.M, basis = space.basis, width = space.width, lv = space.lv,
                         reach = reachCount}, res)
    v = why and ("WRONG " .. why) or "ok"
    -- Restricted growth projects H: the probe is for the unrestricted start-function solves.
    if starts then
      local Emax = -math.huge
      for _, f in ipairs(res) do Emax = math.max(Emax, f * (model.H * f)) end
      local low = complementProbe(model.H, starts0, res, 3)
      local caught = low and low < Emax - 1e-6 * math.max(1, space.width)
      v = v .. (caught and string.format(" [probe %.6g below %.6g]", low, Emax) or " [probe above]")
    end
  end
  io.stdout:write(string.format("CASE %d %s | %s %s\n", id, v, model.name, what))
  io.stdout:flush()
end

for _, model in ipairs(models) do
  if not only or only == model.name then
    local NF, N = model.NF, model.N
    model.R = {NF, 0, {ones(NF), N, N}}
    local dets = combinations(NF, N)
    local space = levels(model.H, NF, dets)
    local lv, basis = space.lv, space.basis
    local full = {}
    for c, l in ipairs(lv) do full[c] = #l.V end
    -- The restricted space: the levels of the projected H.
    local subR = {NF, 0, {ones(NF), N, N}}
    for _, g in ipairs(model.sub) do subR[#subR + 1] = g end
    local subDets = combinations(NF, N, function(d)
      for _, g in ipairs(model.sub) do
        local c = count(d, g[1])
        if c < g[2] or c > g[3] then return false end
      end
      return true
    end)
    local subSpace = levels(model.H, NF, subDets)
    local slv = subSpace.lv
    local sfull = {}
    for c, l in ipairs(slv) do sfull[c] = #l.V end
    -- State counts: through the first levels, at their borders and inside them.
    local counts, acc = {1, 2, 3}, 0
    for c = 1, math.min(#lv, 4) do
      local d = #lv[c].V
      for _, m in ipairs({acc + math.floor(d / 2), acc + d - 1, acc + d, acc + d + 1}) do
        if m >= 1 and m <= 45 then counts[#counts + 1] = m end
      end
      acc = acc + d
    end
    table.sort(counts)
    local uniq = {}
    for _, m in ipairs(counts) do if uniq[#uniq] ~= m then uniq[#uniq + 1] = m end end
    for _, m in ipairs(uniq) do
      for _, s in ipairs(settings) do
        run(model, string.format("R n=%d %s", m, s[1]), s[2], nil, m, space, full)
      end
    end
    -- Restricted growth: from the sub-restriction, growing inside it.
    for _, m in ipairs({1, 3, uniq[math.floor(#uniq / 2)], uniq[#uniq]}) do
      for _, s in ipairs(settings) do
        local opts = {{"Restrictions", subR}}
        for _, o in ipairs(s[2]) do opts[#opts + 1] = o end
        local saved = model.R
        model.R = subR
        run(model, string.format("Rsub n=%d %s", m, s[1]), opts, nil, m, subSpace, sfull)
        model.R = saved
      end
    end
    -- Start functions of one or two determinants.
    local patterns = {{7, 13}, {11, 3}, {5, 0}, {17, 29}}
    for _, k in ipairs({1, 2, uniq[math.floor(#uniq / 2)], uniq[#uniq - 1], uniq[#uniq]}) do
      for pi, pat in ipairs(patterns) do
        for _, s in ipairs(settings) do
          local coords = {}
          local function make()
            local starts = {}
            for i = 1, k do
              local a = dets[(pat[1] * i) % #dets + 1]
              local parts = {{a, 1}}
              if pat[2] > 0 then
                local b = dets[(pat[2] * i + 1) % #dets + 1]
                if b ~= a then parts[2] = {b, 0.5} end
              end
              starts[i] = NewWavefunction(NF, 0, parts)
            end
            return starts
          end
          local starts = make()
          for j = 1, k do
            coords[j] = {}
            for b = 1, #dets do coords[j][b] = basis[b] * starts[j] end
          end
          local rc = {}
          for c, l in ipairs(lv) do rc[c] = reach(l, coords) end
          local opts = {}
          for _, o in ipairs(s[2]) do opts[#opts + 1] = o end
          run(model, string.format("S k=%d pattern %d %s", k, pi, s[1]), opts, starts, k, space, rc)
        end
      end
    end
  end
end
