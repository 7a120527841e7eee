-- The ground-state search in the restriction form on more modes than the start basis can
-- enumerate: the basis grows from random draws until the images hold every determinant the
-- restriction allows, and the result is exact (free-fermion closed form). An H that does not keep
-- the occupations of the restriction goes on without it, to the ground state of the whole space.
Verbosity(0)

local function near(a, b, tol, what)
  if not (math.abs(a - b) <= tol) then error(string.format("%s: %.17g is not %.17g", what or "value", a, b), 2) end
end

-- Open chain of spinless fermions, hopping -1.
local function chain(L)
  local terms = {}
  for i = 0, L - 2 do
    terms[#terms + 1] = {i, -(i + 1), -1.0}
    terms[#terms + 1] = {i + 1, -i, -1.0}
  end
  return NewOperator(L, 0, terms)
end

-- 26 modes, 2 and 3 fermions (325 and 2600 determinants), past the dense border: single-particle
-- energies -2 cos(pi k / 27).
local L = 26
local H = chain(L)
for _, N in ipairs({2, 3}) do
  local psi = Eigensystem(H, {L, 0, {string.rep("1", L), N, N}}, 1, {{"DenseBorder", 20}, {"Zero", 1e-14}})
  local exact = 0
  for k = 1, N do exact = exact - 2 * math.cos(math.pi * k / (L + 1)) end
  near(psi * (H * psi), exact, 1e-11, N .. " fermions on 26 modes")
  near(psi * psi, 1, 1e-12, N .. " fermions, norm")
  local count = 1
  for k = 1, N do count = count * (L - k + 1) / k end
  if psi.N > count then error(string.format("%d fermions: %d determinants, the sector has %d", N, psi.N, count)) end
  -- The default test ends close to the same energy.
  local rough = Eigensystem(H, {L, 0, {string.rep("1", L), N, N}}, 1, {{"DenseBorder", 20}})
  near(rough * (H * rough), exact, 1e-5, N .. " fermions, default variance test")
end

-- A source term on the first mode of a 10-mode chain changes the particle number: the search
-- starts with two particles and ends in the ground state of the whole Fock space.
local M = 10
local G = chain(M) + NewOperator(M, 0, {{0, 0.8}, {-0, 0.8}})
local started = Eigensystem(G, {M, 0, {string.rep("1", M), 2, 2}}, 1, {{"DenseBorder", 20}, {"Zero", 1e-14}})
local whole = Eigensystem(G, {M, 0, {string.rep("1", M), 0, M}}, 1, {{"Zero", 1e-14}})
near(started * (G * started), whole * (G * whole), 1e-10, "source term, from two particles")
local within = Eigensystem(chain(M), {M, 0, {string.rep("1", M), 2, 2}}, 1, {{"DenseBorder", 20}, {"Zero", 1e-14}})
if not (started * (G * started) < within * (G * within) - 1e-3) then
  error("the source term does not lower the energy below the two-particle ground state")
end
