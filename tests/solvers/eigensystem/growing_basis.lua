-- The ground-state search from one determinant, whose basis grows over several loops past the
-- dense solver (its solves in the still-growing bases end at a residual target, the last one is
-- exact): the same energies as the solve on the whole sector, for one and for two states, real and
-- with flux, with the sparse matrix and term by term, against the free-fermion closed form.
Verbosity(0)

local function near(a, b, tol, what)
  if not (math.abs(a - b) <= tol) then error(string.format("%s: %.17g is not %.17g", what or "value", a, b), 2) end
end
local function energy(H, psi)
  local e = psi * (H * psi)
  return type(e) == "number" and e or e.real
end

local Rings = require "hubbard_ring"
local ring, sector = Rings.ring, Rings.sector
-- One determinant: nUp up electrons from site `first` on, nDn down electrons on the last sites.
local function determinant(L, nUp, nDn, first)
  first = first or 0
  local bits = {}
  for i = 0, L - 1 do
    bits[#bits + 1] = (i >= first and i < first + nUp) and "1" or "0"
    bits[#bits + 1] = i >= L - nDn and "1" or "0"
  end
  return NewWavefunction(2 * L, 0, {{table.concat(bits), 1}})
end

-- Sectors of 400 and 225 determinants, far above this dense border; the term-by-term path on the
-- first only.
local border = {"DenseBorder", 40}
local cases = {
  {"Hubbard ring of 6 sites", 6, 3, 3, 4.0, 0.0, {-1, 0}},
  {"Hubbard ring of 6 sites with flux", 6, 3, 3, 2.0, 1.1, {-1}},
  {"free ring of 6 sites with flux", 6, 2, 2, 0.0, 0.7, {-1}},
}
for _, c in ipairs(cases) do
  local name, L, nUp, nDn, U, phi, budgets = table.unpack(c)
  local H = ring(L, U, phi)
  local whole = Eigensystem(H, sector(L, nUp, nDn), 2, {{"Zero", 1e-12}, border})
  local E = {energy(H, whole[1]), energy(H, whole[2])}
  if U == 0 then
    local e = {}
    for m = 0, L - 1 do e[#e + 1] = -2 * math.cos(2 * math.pi * m / L + phi / L) end
    table.sort(e)
    local s = 0
    for k = 1, nUp do s = s + e[k] end
    for k = 1, nDn do s = s + e[k] end
    near(E[1], s, 1e-10, name .. ", whole sector against the closed form")
  end
  for _, budget in ipairs(budgets) do
    local what = name .. (budget == 0 and ", term by term" or ", sparse matrix")
    local one = determinant(L, nUp, nDn)
    Eigensystem(H, one, {{"Zero", 1e-12}, {"SparseMatrixMemory", budget}, border})
    near(energy(H, one), E[1], 1e-10, what .. ", one state")
    -- Two states from two determinants of the sector.
    local pair = {determinant(L, nUp, nDn), determinant(L, nUp, nDn, 1)}
    Eigensystem(H, pair, {{"Zero", 1e-12}, {"SparseMatrixMemory", budget}, border})
    near(energy(H, pair[1]), E[1], 1e-10, what .. ", first of two states")
    near(energy(H, pair[2]), E[2], 1e-10, what .. ", second of two states")
    near(math.abs(pair[1] * pair[2]), 0, 1e-10, what .. ", orthogonal states")
  end
end
