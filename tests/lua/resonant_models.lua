-- Shared pieces of the resonant-spectrum script tests, loaded with
--   local R = require "resonant_models"
-- number and hopping operators, the method option sets and readers of spectrum sets.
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

return R
