-- One model on its own 14 modes, and on the same modes moved past one or two 64-bit words, beside
-- many unused modes the restriction holds empty (before, after, both) or a full core shell: the 4
-- lowest states are the same. The model is an Anderson impurity (U = 4) on a bath of six levels with
-- 8 electrons: a singlet below a triplet, so that the 4 lowest states are the singlet and all three
-- partners of the triplet, each in its own class of Sz. A search that starts on part of the space
-- only can converge on the triplet partner it reached and the level above, all of them passing the
-- variance test: the energies and the partners' count catch it.
local testing = require "testing"
local near, check = testing.near, testing.check
Verbosity(0)

local NA = 14
local function model(NF, pos)
  local eps = {-2, -1, -0.3, 0.4, 1.2, 2.5}
  local V = {0.5, 0.4, 0.6, 0.3, 0.45, 0.55}
  local terms = {}
  for s = 0, 1 do
    terms[#terms + 1] = {pos(s), -pos(s), -2.0}
    for k = 1, 6 do
      local b = 2 * k + s
      terms[#terms + 1] = {pos(b), -pos(b), eps[k]}
      terms[#terms + 1] = {pos(s), -pos(b), V[k]}
      terms[#terms + 1] = {pos(b), -pos(s), V[k]}
    end
  end
  return NewOperator(NF, 0, terms) + 4.0 * NewOperator("n", NF, pos(0), pos(0)) * NewOperator("n", NF, pos(1), pos(1))
end

-- {shift of the model, unused modes after it, full core modes after those, unused modes held empty
-- only by two groups together: all modes and the model's each with 8 electrons}
local layouts = {
  {0, 0, 0}, {1, 0, 0}, {63, 0, 0}, {64, 0, 0}, {50, 0, 0}, {100, 14, 0}, {100, 30, 0}, {90, 30, 0},
  {80, 40, 0}, {128, 1, 0}, {64, 64, 0}, {120, 0, 10}, {70, 20, 6}, {200, 60, 0},
  {100, 14, 0, true}, {60, 76, 0, true},
}

local reference
for _, layout in ipairs(layouts) do
  local shift, after, core, together = table.unpack(layout)
  local NF = shift + NA + after + core
  local what = string.format("model on modes %d-%d of %d%s%s", shift, shift + NA - 1, NF,
    core > 0 and string.format(" with a full core of %d", core) or "", together and ", held by two groups" or "")
  local function pos(a) return a + shift end
  local H = model(NF, pos)
  local active, unused, full = {}, {}, {}
  for k = 0, NF - 1 do
    local inModel = k >= shift and k < shift + NA
    local inCore = k >= NF - core
    active[k + 1] = inModel and "1" or "0"
    unused[k + 1] = (not inModel and not inCore) and "1" or "0"
    full[k + 1] = inCore and "1" or "0"
  end
  local R = {NF, 0, {table.concat(active), 8, 8}}
  if NF - NA - core > 0 then R[#R + 1] = {table.concat(unused), 0, 0} end
  if core > 0 then R[#R + 1] = {table.concat(full), core, core} end
  if together then R = {NF, 0, {string.rep("1", NF), 8, 8}, {table.concat(active), 8, 8}} end
  local psi = Eigensystem(H, R, 4)
  local E = {}
  for i = 1, 4 do
    E[i] = psi[i] * (H * psi[i])
    for j = 1, i do near(psi[i] * psi[j], i == j and 1 or 0, 1e-10, what .. string.format(", <%d|%d>", i, j)) end
  end
  if not reference then
    reference = E
    -- The triplet's three partners above the singlet.
    check(E[2] - E[1] > 0.1, "singlet below the triplet (%.10f, %.10f)", E[1], E[2])
    near(E[3], E[2], 1e-10, "triplet partner 2")
    near(E[4], E[2], 1e-10, "triplet partner 3")
  else
    for i = 1, 4 do near(E[i], reference[i], 1e-10, what .. ", energy " .. i) end
  end
  -- The impurity's occupation and the core's in the singlet.
  local nImp = NewOperator("n", NF, pos(0), pos(0)) + NewOperator("n", NF, pos(1), pos(1))
  local nd = psi[1] * (nImp * psi[1])
  if layout == layouts[1] then reference.nd = nd else near(nd, reference.nd, 1e-8, what .. ", impurity occupation") end
  if core > 0 then
    near(psi[1] * (NewOperator("n", NF, NF - 1, NF - 1) * psi[1]), 1, 1e-12, what .. ", core occupation")
  end
end

-- The singlet's spectra for an electron taken from the impurity and one added to it, on modes
-- reversed, shuffled and moved past the second word: the dense route and a converged chain agree
-- with the model on its own modes to 1e-6 of the maximum (a short chain would differ by its own
-- rounding: 60 levels scatter by 1e-4 over the orders).
local orders = {
  {"own order", 14, function(a) return a end},
  {"reversed", 14, function(a) return 13 - a end},
  {"shuffled", 14, function(a) return ({5, 12, 0, 9, 3, 13, 7, 1, 10, 4, 11, 2, 8, 6})[a + 1] end},
  {"moved to modes 120-133 of 150", 150, function(a) return a + 120 end},
}
local function values(S)
  local t, out = Spectra.ToTable(S), {}
  for k = 1, #t do for j = 1, #t[k] do out[#out + 1] = -t[k][j][2].Im end end
  return out
end
local grid = {{"Emin", -10}, {"Emax", 25}, {"NE", 300}, {"Gamma", 0.5}}
local references = {}
for _, order in ipairs(orders) do
  local name, NF, pos = table.unpack(order)
  local H = model(NF, pos)
  local active, unused = {}, {}
  for k = 0, NF - 1 do active[k + 1] = "0"; unused[k + 1] = "1" end
  for a = 0, NA - 1 do active[pos(a) + 1] = "1"; unused[pos(a) + 1] = "0" end
  local R = {NF, 0, {table.concat(active), 8, 8}}
  if NF > NA then R[#R + 1] = {table.concat(unused), 0, 0} end
  local psi = Eigensystem(H, R, 1, {{"Zero", 1e-12}})
  local T = {NewOperator("An", NF, pos(0)), NewOperator("Cr", NF, pos(1))}
  local routes = {
    {"dense", {{"ForceDenseMethod", 1}}},
    {"chain of 400", {{"NTri", 400}, {"DenseBorder", 0}}},
  }
  for r, route in ipairs(routes) do
    local options = {table.unpack(grid)}
    for _, o in ipairs(route[2]) do options[#options + 1] = o end
    local S = values(CreateSpectra(H, T, psi, options))
    if not references[r] then references[r] = S
    else
      local ref, largest, worst = references[r], 0, 0
      check(#S == #ref, "%s, %s: %d points, not %d", name, route[1], #S, #ref)
      for i = 1, #ref do
        largest = math.max(largest, math.abs(ref[i]))
        worst = math.max(worst, math.abs(S[i] - ref[i]))
      end
      check(worst <= 1e-6 * largest, "%s, %s: the spectra differ by %.3g of the maximum", name, route[1], worst / largest)
    end
  end
end

-- A d^8 ion (a small exchange field leaves one ground state) beside a bath of 60 or 80 levels that
-- the restriction lets hold no electron or one, and H none of whose terms moves an electron between
-- the two: the start must reach the sector of the empty bath, and within it the class of the ion's
-- ground state. Beyond 64 modes the start is drawn at random, with 74 or 60 unused modes after the
-- bath or none: each of the repeated solves gives the ion's ground state, the bath empty.
local function ion(NF)
  local dup, ddn = {1,3,5,7,9}, {0,2,4,6,8}
  local c40, c44 = 2.1, 1.2549900398011133
  return NewOperator("U", NF, dup, ddn, {4.0, 9.7872, 6.0784})
    + NewOperator("CF", NF, dup, ddn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
    + 0.083 * NewOperator("ldots", NF, dup, ddn) + 0.05 * NewOperator("Sz", NF, dup, ddn)
    + 0.03 * NewOperator("Lz", NF, dup, ddn)
end
local ionGround = Eigensystem(ion(10), {10, 0, {"1111111111", 8, 8}}, 1)
local ionEnergy = ionGround * (ion(10) * ionGround)
for _, layout in ipairs({{60, 0}, {60, 74}, {80, 60}}) do
  local bath, after = table.unpack(layout)
  local NF = 10 + bath + after
  local levels = {}
  for b = 10, 9 + bath do levels[#levels + 1] = {b, -b, 1 + b / 100} end
  local H = ion(NF) + NewOperator(NF, 0, levels)
  local d, b, u = {}, {}, {}
  for k = 0, NF - 1 do
    d[k + 1] = k < 10 and "1" or "0"
    b[k + 1] = (k >= 10 and k < 10 + bath) and "1" or "0"
    u[k + 1] = k >= 10 + bath and "1" or "0"
  end
  local R = {NF, 0, {table.concat(d), 8, 8}, {table.concat(b), 0, 1}}
  if after > 0 then R[#R + 1] = {table.concat(u), 0, 0} end
  for solve = 1, 4 do
    local psi = Eigensystem(H, R, 1)
    near(psi * (H * psi), ionEnergy, 1e-10,
      string.format("d^8 beside a bath of %d levels and %d unused modes, solve %d", bath, after, solve))
  end
end
