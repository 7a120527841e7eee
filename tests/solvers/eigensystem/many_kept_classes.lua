-- Eigensystem in the restriction form where H keeps the numbers of many parts and the classes of
-- those numbers are too many to give each some of the random start (or to be counted at all): a
-- search never leaves the classes of its start, so the start must hold the lowest. Levels without
-- hopping (every determinant a class of its own: the n lowest states carry the n lowest sums of
-- levels) and uncoupled two-mode molecules (the lowest class has one electron on every molecule),
-- against their closed forms. A start of random draws returned 92 for the ground state of 40
-- levels with 8 electrons (36), and -10.5 for 14 molecules with 14 electrons (-14).
local testing = require "testing"
local check, near = testing.check, testing.near
Verbosity(0)

local function checkStates(what, H, states, want) testing.checkStates(what, H, states, want, 1e-9, 1e-9) end

-- The n lowest sums of N of the levels e, with U added for each site (modes 2s, 2s + 1) holding two
-- electrons: best first over the choices, each a sorted list of level indices.
local function lowestSums(e, N, U, n)
  local order = {}
  for k = 1, #e do order[k] = k end
  table.sort(order, function(a, b) return e[a] < e[b] end)
  -- Few enough modes and electrons here for a plain enumeration of the lowest few: the levels
  -- beyond the N + n + 8 lowest cannot enter the n lowest sums when U >= 0.
  local pool = {}
  for i = 1, math.min(#e, N + n + 8) do pool[i] = order[i] end
  local sums = {}
  local function rec(first, left, acc, chosen)
    if left == 0 then
      local extra, sites = 0, {}
      for _, k in ipairs(chosen) do
        local s = math.floor((k - 1) / 2)
        if sites[s] then extra = extra + (U or 0) end
        sites[s] = true
      end
      sums[#sums + 1] = acc + extra
      return
    end
    for i = first, #pool do
      chosen[#chosen + 1] = pool[i]
      rec(i + 1, left - 1, acc + e[pool[i]], chosen)
      chosen[#chosen] = nil
    end
  end
  rec(1, N, 0, {})
  table.sort(sums)
  local out = {}
  for i = 1, n do out[i] = sums[i] end
  return out
end

local levelCases = {
  -- modes, electrons, states, U on the sites
  {40, 8, 1},       -- 36 (C(40, 8) = 7.7e7 determinants)
  {40, 8, 4},       -- 36 37 38 38
  {60, 6, 2},       -- 21 22
  {30, 10, 4},      -- 55 56 57 57
  {200, 3, 2},      -- 6 7: beyond the walk over every determinant
  {40, 8, 2, 0.5},  -- U where a site holds two electrons
}
for _, c in ipairs(levelCases) do
  local NF, N, n, U = c[1], c[2], c[3], c[4]
  local e, modes = {}, {}
  for k = 0, NF - 1 do
    modes[k + 1] = k
    e[k + 1] = (k * 37) % NF + 1
  end
  local H = NewOperator("Number", NF, modes, modes, e)
  if U then
    for s = 0, NF / 2 - 1 do
      H = H + U * NewOperator("n", NF, 2 * s, 2 * s) * NewOperator("n", NF, 2 * s + 1, 2 * s + 1)
    end
  end
  local what = string.format("%d levels, %d electrons, %d states%s", NF, N, n, U and (", U = " .. U) or "")
  checkStates(what, H, Eigensystem(H, {NF, 0, {string.rep("1", NF), N, N}}, n), lowestSums(e, N, U, n))
end

-- M molecules of two modes each, hopping -t inside, V between the two modes of a molecule, and as
-- many electrons as molecules. The classes are the molecules' electron numbers; with V > 0 the
-- lowest has one on each molecule, -M t (the lowest of another class, one molecule empty and one
-- full, is V - (M - 2) t).
-- 14 molecules: 616227 classes of C(28, 14) = 4e7 determinants. With V the ground state is found
-- and nothing is said on standard error. Without V the diagonal is empty and tells the classes
-- nothing: the call says on standard error that its states may miss the lowest class (they did:
-- -12, not -14).
local found, out = testing.standardErrorByCase([[
Verbosity(0)
local function molecules(M, t, V)
  local NF = 2 * M
  local H = 0 * NewOperator("n", NF, 0, 0)
  for m = 0, M - 1 do
    local a, b = 2 * m, 2 * m + 1
    H = H - t * (NewOperator("Number", NF, a, b) + NewOperator("Number", NF, b, a))
    if V ~= 0 then H = H + V * NewOperator("n", NF, a, a) * NewOperator("n", NF, b, b) end
  end
  return H, NF
end
for _, c in ipairs({{"hopping", 0}, {"interaction", 1.5}}) do
  io.stderr:write("case " .. c[1] .. "\n")
  local H, NF = molecules(14, 1, c[2])
  local psi = Eigensystem(H, {NF, 0, {string.rep("1", NF), 14, 14}}, 1)
  local E = psi * (H * psi)
  local r = H * psi - E * psi
  print(c[1], string.format("%.12f %.3g", E, r * r))
end
]])
check(found.hopping:match("Eigensystem: H keeps the numbers of many parts .* the states found may lie in a class "
                          .. "above the lowest; give start functions or a restriction that fixes those numbers\n$"),
      "no warning without V: %q", found.hopping)
check(found.interaction == "", "a warning with V: %q", found.interaction)
local E, variance = out:match("interaction\t(%S+) (%S+)")
near(tonumber(E), -14, 1e-9, "14 molecules, t = 1, V = 1.5: energy")
check(tonumber(variance) <= 1e-9, "14 molecules, t = 1, V = 1.5: variance %s", variance)
