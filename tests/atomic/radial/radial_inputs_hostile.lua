-- Hostile index tables and radial-function lists: an index table whose field kappas comes from an
-- __index that drops the radial functions from their lists and collects them, index tables with
-- metamethods that must not be consulted, and released functions in the lists. Each call gives the
-- operator of the plain call or a clear error, never an operator built from freed functions.
local T = require "testing"
local F = require "auger_meitner_fixture"
local IF = InterpolatingFunction

local r, ys, yq = {}, {}, {}
for i = 0, 200 do
  local x = i * 0.05
  r[#r + 1] = x
  ys[#r] = 2 * x * math.exp(-x)
  yq[#r] = 0.01 * x * math.exp(-x)
end
-- Fresh functions that nothing but the lists made here holds, so that a collection frees them.
local function lists(n)
  local P, Q = {}, {}
  for i = 1, n do P[i], Q[i] = IF.Spline(r, ys), IF.Spline(r, yq) end
  return P, Q
end
local function drop(...)
  for _, list in ipairs({...}) do
    for i = #list, 1, -1 do list[i] = nil end
  end
  collectgarbage()
  collectgarbage()
end
-- The index table {kappas = kappas, modes...} with its kappas delivered by an __index that first
-- drops and collects the given lists.
local function collectingIndices(kappas, modes, ...)
  local victims = {...}
  return setmetatable(modes, {__index = function(_, key)
    if key == "kappas" then
      drop(table.unpack(victims))
      return kappas
    end
  end})
end
-- The plain index table, with metamethods that would drop the lists when consulted.
local function guardedIndices(kappas, modes, ...)
  local victims = {...}
  local t = {kappas = kappas}
  for i, m in ipairs(modes) do t[i] = m end
  return setmetatable(t, {__index = function() drop(table.unpack(victims)) end,
    __len = function() drop(table.unpack(victims)) return #modes end})
end

local cases = {
  {name = "RelativisticDipoleOperator", kappas = {-1, 1}, modes = {{0, 1}, {2, 3}},
    call = function(P, Q, idx) return Tobrek.RelativisticDipoleOperator(P, Q, {-0.5, -0.125}, 3, idx, 4) end,
    error = "Error in LuaRelativisticDipoleOperator: indices do not contain field \"kappas\"\n Please use the " ..
      "function CreateAtomicIndicesList to generate indices with option {{\"Kappas\",true}}\n"},
  {name = "NewCoulomb", kappas = {-1, -1}, modes = {{0, 1}, {2, 3}},
    call = function(P, Q, idx) return Tobrek.NewCoulomb(4, idx, P, Q) end,
    error = "Error in LuaCreate_Relativistic_Coulomb_Operator: Argument 2: indices.kappas does not exist.\n"},
  {name = "NewOperator AtomicU", kappas = {-1, -1}, modes = {{0, 1}, {2, 3}},
    call = function(P, Q, idx) return NewOperator("AtomicU", 4, idx, P, Q) end,
    error = "Error in LuaOperatorNewAtomicUGeneralFunction: Argument 2: indices.kappas does not exist.\n"},
  {name = "NewOperator Dirac", kappas = {-1, -1}, modes = {{0, 1}, {2, 3}},
    call = function(P, Q, idx) return NewOperator("Dirac", 4, 1, idx, P, Q) end,
    error = "Error: NewOperator Dirac: indices have noc field kappa\n"},
}

for _, c in ipairs(cases) do
  local P, Q = lists(#c.modes)
  local reference = c.call(P, Q, guardedIndices(c.kappas, c.modes))
  -- kappas only through __index: the table is read raw, so the lists stay and the field is missing.
  P, Q = lists(#c.modes)
  T.fails(function() return c.call(P, Q, collectingIndices(c.kappas, c.modes, P, Q)) end, c.error)
  -- Metamethods of a complete table are not consulted: the plain operator.
  P, Q = lists(#c.modes)
  local O = c.call(P, Q, guardedIndices(c.kappas, c.modes, P, Q))
  T.check(#P == #c.modes and T.sameOperator(O, reference, 1e-12), "%s: guarded index table", c.name)
  -- A released function in a list.
  P, Q = lists(#c.modes)
  getmetatable(Q[2]).__gc(Q[2])
  T.fails(function() return c.call(P, Q, guardedIndices(c.kappas, c.modes)) end,
    "Error: the interpolating function has been released\n")
end

-- Tobrek.AMSel reads four radial lists before the index table.
local function amsel(L1, S1, L2, S2, indices)
  return Tobrek.AMSel(L1, S1, L2, S2, F.NF, indices, F.H, F.psi, -1, 0.1, F.energies, -5, 40, 0.5)
end
local function copies(list)
  local out = {}
  for i, f in ipairs(list) do out[i] = IF.Spline(f.x, f.y) end
  return out
end
local modes = {{0, 1}, {2, 3}, {4, 5}}
local reference = amsel(F.L1, F.SS1, F.L2, F.SS2, F.indices)
local L1, S1, L2, S2 = copies(F.L1), copies(F.SS1), copies(F.L2), copies(F.SS2)
T.fails(function() return amsel(L1, S1, L2, S2, collectingIndices({-1, -1, -1}, modes, L1, S1, L2, S2)) end,
  "Error in Tobrek.AMSel: the index table has no field kappas")
L1, S1, L2, S2 = copies(F.L1), copies(F.SS1), copies(F.L2), copies(F.SS2)
local guarded = amsel(L1, S1, L2, S2, guardedIndices({-1, -1, -1}, modes, L1, S1, L2, S2))
T.check(#L1 == 2 and #guarded == #reference, "AMSel: guarded index table, %d points", #guarded)
for j = 1, #reference do
  T.near(guarded[j][2], reference[j][2], 1e-9 * (1 + math.abs(T.parts(reference[j][2]))), "AMSel point " .. j)
end
L1, S1, L2, S2 = copies(F.L1), copies(F.SS1), copies(F.L2), copies(F.SS2)
getmetatable(L2[3]).__gc(L2[3])
T.fails(function() return amsel(L1, S1, L2, S2, F.indices) end, "Error: the interpolating function has been released\n")
print("radial_inputs_hostile ok")
