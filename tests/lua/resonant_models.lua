-- Shared pieces of the resonant-spectrum script tests, loaded with
--   local R = require "resonant_models"
-- number and hopping operators, the method option sets, readers of spectrum sets and the small
-- interacting model.
local R = {}

function R.n(NF, k) return NewOperator("n", NF, k, k) end
function R.hop(NF, i, j) return NewOperator(NF, 0, {{i, -j, 1}}) end
R.LANCZOS = {"DenseBorder", 0}
-- Chains longer than the small Krylov spaces here, yet shorter than the defaults (which the
-- window tests keep, for the levels past a breakdown).
R.SHORT = {{"NTri1", 24}, {"NTri2", 24}}
R.methods = {{name = "dense", opts = {}}, {name = "Lanczos", opts = {R.LANCZOS, R.SHORT[1], R.SHORT[2]}}}
R.defaultMethods = {{name = "dense", opts = {}}, {name = "Lanczos", opts = {R.LANCZOS}}}

function R.with(base, extra)
  local o = {}
  for _, x in ipairs(base) do o[#o + 1] = x end
  for _, x in ipairs(extra or {}) do o[#o + 1] = x end
  return o
end

-- The table form of a set, made once per set.
local tables = setmetatable({}, {__mode = "k"})
function R.tab(S)
  local t = tables[S]
  if not t then
    t = Spectra.ToTable(S)
    tables[S] = t
  end
  return t
end

-- Point k (from 1) of spectrum i (from 1) as energy and complex value.
function R.point(S, i, k)
  local t = R.tab(S)[i]
  return t[k][1], t[k][2]
end

function R.names(S)
  local _, list = getmetatable(S).__index(S, "Name")
  return list
end

-- A small interacting model: two core modes (0, 1) and four valence modes (2-5), three
-- electrons, the core full initially. Returns H, psi, {T1 ...}, {T2 ...}.
function R.interacting()
  local n, hop, NF = R.n, R.hop, 6
  local H = -3 * (n(NF, 0) + n(NF, 1)) + 0.3 * n(NF, 2) + 0.7 * n(NF, 3) + 1.1 * n(NF, 4) + 1.9 * n(NF, 5)
  for _, p in ipairs({{2, 3, 0.4}, {3, 4, 0.25}, {4, 5, 0.5}, {2, 5, 0.15}}) do
    H = H + p[3] * (hop(NF, p[1], p[2]) + hop(NF, p[2], p[1]))
  end
  -- Core-hole attraction and a valence repulsion make the intermediate states differ from the final.
  for v = 2, 5 do
    H = H - 0.8 * ((1 - n(NF, 0)) + (1 - n(NF, 1))) * n(NF, v)
  end
  H = H + 0.6 * n(NF, 2) * n(NF, 3) + 0.4 * n(NF, 4) * n(NF, 5)
  local psi = NewWavefunction(NF, 0, {{"111000", 0.8}, {"110100", 0.6}})
  local T1 = {hop(NF, 4, 0) + 0.5 * hop(NF, 5, 1), hop(NF, 3, 1) - 0.3 * hop(NF, 5, 0)}
  local T2 = {hop(NF, 0, 2) + hop(NF, 1, 3), hop(NF, 0, 5) - 0.7 * hop(NF, 1, 4)}
  return H, psi, T1, T2
end

return R
