-- Eigensystem with the tightest settings a script may give: Zero 0 or far below the default (the
-- Krylov space of a small basis then runs to its end and the images of a block lose nearly all of
-- their norm to the projections), and Epsilon 0 (nothing truncated). Free fermions on rings, whose
-- levels are the sums of single-particle levels, several states in a block, above the dense border.
local testing = require "testing"
local check, near = testing.check, testing.near
Verbosity(0)

-- A ring of L sites with hopping -1, spinless or with spin (mode 2i up, 2i + 1 down), N fermions:
-- its operator, the restriction to N fermions and the lowest `count` energies in closed form.
local function ring(L, N, spin, count)
  local NF = spin and 2 * L or L
  local terms = {}
  local function hop(a, b) terms[#terms + 1] = {a, -b, -1.0}; terms[#terms + 1] = {b, -a, -1.0} end
  local levels = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    if spin then hop(2 * i, 2 * j); hop(2 * i + 1, 2 * j + 1) else hop(i, j) end
    local e = -2 * math.cos(2 * math.pi * i / L)
    levels[#levels + 1] = e
    if spin then levels[#levels + 1] = e end
  end
  local sums = {}
  local function pick(k, left, s)
    if left == 0 then sums[#sums + 1] = s return end
    if k > #levels then return end
    pick(k + 1, left - 1, s + levels[k])
    pick(k + 1, left, s)
  end
  pick(1, N, 0.0)
  table.sort(sums)
  return NewOperator(NF, 0, terms), {NF, 0, {string.rep("1", NF), N, N}}, {table.unpack(sums, 1, count)}
end

local cases = {
  -- 220 determinants, a block of 4: the Krylov space of 104 covers half the basis.
  {"spinless 12/3, Zero 1e-12", 12, 3, false, 4, {{"Zero", 1e-12}}},
  {"spinless 12/3, Zero 0", 12, 3, false, 4, {{"Zero", 0}}},
  -- 924 determinants, a block of 7 whose last state splits a degenerate level.
  {"spin 6/6, Zero 1e-12", 6, 6, true, 7, {{"Zero", 1e-12}}},
  {"spin 6/6, Zero 1e-14, small space", 6, 6, true, 7, {{"Zero", 1e-14}, {"NKrylovStart", 3}}},
  -- Nothing truncated.
  {"spinless 10/5, Epsilon 0", 10, 5, false, 2, {{"Epsilon", 0}}},
  {"spin 7/4, Epsilon 0, Automatic", 7, 4, true, 1, {{"Epsilon", 0}, {"ShiftScheme", "Automatic"}}},
}
for _, c in ipairs(cases) do
  local name, L, N, spin, count, extra = table.unpack(c)
  local H, R, exact = ring(L, N, spin, count)
  local options = {{"DenseBorder", 0}}
  for _, o in ipairs(extra) do options[#options + 1] = o end
  local psi = Eigensystem(H, R, count, options)
  if count == 1 then psi = {psi} end
  check(#psi == count, name .. ": states returned")
  for i = 1, count do
    near(psi[i] * (H * psi[i]), exact[i], 1e-10, name .. ": energy " .. i)
    local r = H * psi[i] - exact[i] * psi[i]
    check(math.sqrt(math.abs(r * r)) < 1e-6, name .. ": residual of state " .. i)
    for j = 1, count do near(psi[i] * psi[j], i == j and 1 or 0, 1e-10, name .. ": overlap " .. i .. " " .. j) end
  end
end
