-- A Krylov chain (KrylovBasis) whose space ends long before NTri: the chain stops where the space
-- is spanned, and its later vectors are empty handles that take no memory of their own. Each of
-- them was a copy of the empty vector with its own table of chain heads and pages (270 KB):
-- NTri 3000 on a space of one determinant took 0.8 GB. The spectrum is 1 / (w - 0.5 + i Gamma/2)
-- of one mode of energy 0.5, real and complex, plain and restricted; one Krylov vector comes back.
local T = require "testing"

Verbosity(0)
local vac = NewWavefunction(1, 0, {{"0", 1}})
local cases = {
  {"real", NewOperator(1, 0, {{0, -0, 0.5}}), {}},
  {"complex", NewOperator(1, 0, {{0, -0, Complex.New(0.5, 0)}}), {}},
  {"restricted", NewOperator(1, 0, {{0, -0, 0.5}}), {{"Restrictions", {1, 0, {"1", 0, 1}}}}},
}
local before = T.peakKB()
for _, case in ipairs(cases) do
  local name, H, extra = case[1], case[2], case[3]
  local options = {{"NE", 40}, {"Gamma", 0.1}, {"Emin", -1}, {"Emax", 2}, {"NTri", 3000}, {"KrylovBasis", true},
                   {"DenseBorder", 0}}
  for _, x in ipairs(extra) do options[#options + 1] = x end
  local S, G, K = CreateSpectra(H, NewOperator("Cr", 1, 0), vac, options)
  T.check(#K == 1, "%s: %d Krylov vectors, not 1", name, #K)
  T.near(K[1] * NewWavefunction(1, 0, {{"1", 1}}), 1, 1e-14, name .. ": the Krylov vector")
  for j, p in ipairs(Spectra.ToTable(S)[1]) do
    local w = -1 + 3 * (j - 1) / 40
    T.near(p[2], 1 / Complex.New(w - 0.5, 0.05), 1e-12, name .. ": G at " .. w)
  end
end
local after = T.peakKB()
if before and after then
  T.check(after - before < 100000, "the chains raised the peak memory by %d KB", after - before)
end
print("ok")
