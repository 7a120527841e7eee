-- A ground state made of many coefficients just below the truncation threshold: one fermion on a
-- level at 0 coupled by g = 1.4e-10 to 2000 levels near 1. Each excited coefficient (about g) is
-- below Epsilon, but together they carry a variance of 2000 g^2 = 4e-17, above the test: the
-- truncation after the exact solve fails the test, and its states are taken back instead of being
-- solved and cut again until the loop limit. The energy is the second-order sum -g^2 sum 1/e_k.
Verbosity(0)
local M, g = 2000, 1.4e-10
local NF = M + 1
local terms = {}
local second = 0.0
for k = 1, M do
  local level = 1.0 + 0.01 * math.sin(k)
  terms[#terms + 1] = {k, -k, level}
  terms[#terms + 1] = {k, -0, g}
  terms[#terms + 1] = {0, -k, g}
  second = second - g * g / level
end
local H = NewOperator(NF, 0, terms)
local psi = Eigensystem(H, {NF, 0, {string.rep("1", NF), 1, 1}}, 1)
local e = psi * (H * psi)
local r = H * psi - e * psi
if not (math.abs(e - second) <= 1e-6 * math.abs(second)) then
  error(string.format("energy %.17g is not the second-order sum %.17g", e, second))
end
if not (r * r <= 1e-20) then error(string.format("variance %.3g", r * r)) end
if psi.N ~= NF then error(string.format("%d determinants, not all %d", psi.N, NF)) end
