-- Eigensystem in the restriction form on more than 64 modes whose occupations H keeps one by one
-- (levels without hopping, sites without hopping between them): every determinant is a class of
-- its own, which the search cannot leave, so the start must hold the lowest ones. The n lowest
-- states must carry the n lowest sums of levels (closed form, with their multiplicities), each
-- with variance 0, orthonormal. A start drawn at random (a few hundred of the 2415 determinants of
-- 70 levels with 2 electrons) returned 6 for the ground state of the levels 1, 2, ..., 70.
local testing = require "testing"
local check, near = testing.check, testing.near
Verbosity(0)

-- The levels of mode k: a permutation of 1 .. NF (mode 0 the lowest), or with the lowest level
-- `degenerate`-fold (modes 0, ..., degenerate - 1 at 1).
local function levels(NF, degenerate)
  local e = {}
  for k = 0, NF - 1 do e[k + 1] = (k * 37) % NF + 1 end
  for k = 1, (degenerate or 1) do e[k] = 1 end
  return e
end

-- The sums of N distinct levels (site energies plus U where two electrons share a site), sorted.
local function sums(e, N, U)
  local out = {}
  local function rec(first, left, acc, sites)
    if left == 0 then out[#out + 1] = acc; return end
    for k = first, #e do
      local site = math.floor((k - 1) / 2)
      local extra = (U and sites[site]) and U or 0
      sites[site] = (sites[site] or 0) + 1
      rec(k + 1, left - 1, acc + e[k] + extra, sites)
      sites[site] = sites[site] - 1
      if sites[site] == 0 then sites[site] = nil end
    end
  end
  rec(1, N, 0, {})
  table.sort(out)
  return out
end


local checkStates = testing.checkStates

local cases = {
  -- NF, electrons, states (whole levels), lowest level's degeneracy, U on the sites (modes 2s and
  -- 2s + 1); the lowest sums in the comments
  {70, 1, 1},              -- 1
  {70, 2, 2},              -- 3 4
  {70, 2, 4},              -- 3 4 5 5
  {70, 3, 2},              -- 6 7
  {70, 1, 3, 3},           -- 1 1 1
  {70, 2, 3, 3},           -- 2 2 2
  {130, 2, 2},             -- 3 4
  {130, 2, 3, 2},          -- 2 3 3
  {400, 2, 2},             -- 3 4
  {70, 2, 3, 2, 0.5},      -- 2.5 3 3: both lowest levels on site 0
  {70, 2, 2, 2, 4.0},      -- 3 3: the pair on site 0 costs 6
}
for _, c in ipairs(cases) do
  local NF, N, n, degenerate, U = c[1], c[2], c[3], c[4], c[5]
  local e = levels(NF, degenerate)
  local modes = {}
  for k = 0, NF - 1 do modes[k + 1] = k end
  local H = NewOperator("Number", NF, modes, modes, e)
  if U then
    for s = 0, NF / 2 - 1 do
      H = H + U * NewOperator("n", NF, 2 * s, 2 * s) * NewOperator("n", NF, 2 * s + 1, 2 * s + 1)
    end
  end
  local want = {}
  local all = sums(e, N, U)
  for i = 1, n do want[i] = all[i] end
  local what = string.format("%d modes, %d electrons, %d states%s%s", NF, N, n,
                             degenerate and string.format(", lowest level %d-fold", degenerate) or "",
                             U and string.format(", U = %g", U) or "")
  local R = {NF, 0, {string.rep("1", NF), N, N}}
  checkStates(what, H, Eigensystem(H, R, n), want)
  -- A space within the dense border is also solved by the Krylov path (beyond it, that is the path).
  if #all <= 1513 then checkStates(what .. ", Krylov", H, Eigensystem(H, R, n, {{"DenseBorder", 1}}), want) end
end

-- Two groups with ranges of electron numbers (1 or 2 on the even modes, 0 or 1 on the odd ones) on
-- 70 levels: the sectors of the start are those of the groups, every determinant of each taken.
do
  local NF = 70
  local e = levels(NF)
  local modes, even, odd = {}, {}, {}
  for k = 0, NF - 1 do
    modes[k + 1] = k
    if k % 2 == 0 then even[#even + 1] = e[k + 1] else odd[#odd + 1] = e[k + 1] end
  end
  local H = NewOperator("Number", NF, modes, modes, e)
  local function choices(list, lo, hi, take)
    if lo <= 0 and 0 <= hi then take(0) end
    if lo <= 1 and 1 <= hi then for a = 1, #list do take(list[a]) end end
    if lo <= 2 and 2 <= hi then
      for a = 1, #list do for b = a + 1, #list do take(list[a] + list[b]) end end
    end
  end
  local all = {}
  choices(even, 1, 2, function(x) choices(odd, 0, 1, function(y) all[#all + 1] = x + y end) end)
  table.sort(all)
  local evenMask, oddMask = string.rep("10", NF / 2), string.rep("01", NF / 2)
  local R = {NF, 0, {evenMask, 1, 2}, {oddMask, 0, 1}}
  checkStates("70 modes, two groups with ranges", H, Eigensystem(H, R, 3), {all[1], all[2], all[3]})
end
