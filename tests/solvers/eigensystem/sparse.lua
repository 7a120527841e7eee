-- The fixed-basis Krylov solver with the sparse matrix of H and term by term (a budget of 0 or of
-- a few bytes): the same ground states, on rings with flux (complex) against the free-fermion
-- closed form, and on an interacting ring with a shifted constant.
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
-- Free fermions on the ring: the nUp + nDn lowest of -2 cos(2 pi m / L + phi / L).
local function free(L, nUp, nDn, phi, c)
  local e = {}
  for m = 0, L - 1 do e[#e + 1] = -2 * math.cos(2 * math.pi * m / L + phi / L) end
  table.sort(e)
  local s = c
  for k = 1, nUp do s = s + e[k] end
  for k = 1, nDn do s = s + e[k] end
  return s
end

-- DenseBorder below the sector size puts every solve on the Krylov path.
local budgets = {{"default", nil}, {"none", 0}, {"tiny", 64}}
local cases = {
  {"free ring of 6 sites with flux", 6, 3, 3, 0.0, 0.9, 0.25, budgets},
  {"free ring of 7 sites with flux", 7, 3, 4, 0.0, 2.1, -1.5, {budgets[1], budgets[2]}},
}
for _, c in ipairs(cases) do
  local name, L, nUp, nDn, U, phi, const, which = table.unpack(c)
  local H = ring(L, U, phi, const)
  local exact = free(L, nUp, nDn, phi, const)
  for _, b in ipairs(which) do
    local options = {{"DenseBorder", 20}, {"Zero", 1e-14}, {"NKrylovStart", 30}, {"NKrylovMax", 60}}
    if b[2] then options[#options + 1] = {"SparseMatrixMemory", b[2]} end
    local psi = Eigensystem(H, sector(L, nUp, nDn), 1, options)
    near(energy(H, psi), exact, 1e-10, name .. ", budget " .. b[1])
  end
end

-- Interacting ring: both paths give one energy.
local H = ring(6, 4.0, 0.0, 3.0)
local E = {}
for _, b in ipairs({budgets[1], budgets[3]}) do
  local options = {{"DenseBorder", 20}, {"Zero", 1e-14}, {"NKrylovStart", 30}, {"NKrylovMax", 60}}
  if b[2] then options[#options + 1] = {"SparseMatrixMemory", b[2]} end
  E[#E + 1] = energy(H, Eigensystem(H, sector(6, 3, 3), 1, options))
end
near(E[2], E[1], 1e-10, "Hubbard ring, tiny budget (term path) against sparse matrix")

-- The option is checked.
local ok, message = pcall(Eigensystem, H, sector(6, 3, 3), 1, {{"SparseMatrixMemory", 0 / 0}})
if ok or not string.find(message, "SparseMatrixMemory", 1, true) then error("NaN budget accepted: " .. tostring(message)) end
