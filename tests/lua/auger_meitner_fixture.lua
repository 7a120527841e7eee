-- A small Auger-Meitner problem for the AMSel tests: bound s shells 0 and 1 (modes 0-1 and 2-3)
-- and an s continuum (modes 4-5); psi has a hole in shell 0 (its spin-up mode 1 empty), H a real
-- one-particle Hamiltonian with hopping between the bound shells; three continuum waves.
local IF = InterpolatingFunction
local F = {}

local r, y = {}, {s1 = {}, s2 = {}, small = {}, zero = {}}
for j = 0, 199 do
  local x = (j + 0.5) * 0.1
  r[#r + 1] = x
  y.s1[#r] = 2 * x * math.exp(-x)
  y.s2[#r] = x * (1 - x / 2) * math.exp(-x / 2) / math.sqrt(2)
  y.small[#r] = 0.01 * x * math.exp(-x)
  y.zero[#r] = 0
end
F.S1, F.S2, F.Q1, F.Z = IF.Spline(r, y.s1), IF.Spline(r, y.s2), IF.Spline(r, y.small), IF.Spline(r, y.zero)
F.L1, F.SS1 = {F.S1, F.S2}, {F.Q1, F.Z}
F.L2, F.SS2 = {}, {}
for i, k in ipairs({0.7, 1.0, 1.3}) do
  local c, d = {}, {}
  for j, x in ipairs(r) do
    c[j] = math.sin(k * x) * math.exp(-0.05 * x)
    d[j] = 0.01 * math.cos(k * x) * math.exp(-0.05 * x)
  end
  F.L2[i], F.SS2[i] = IF.Spline(r, c), IF.Spline(r, d)
end
F.energies = {10, 20, 30}
F.NF = 6
F.indices = {kappas = {-1, -1, -1}, {0, 1}, {2, 3}, {4, 5}}
F.psi = NewWavefunction(6, 0, {{"101100", 1}})
F.H = NewOperator("Number", 6, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {-2.0, -2.0, -0.5, -0.5, 0.3, 0.3})
  + NewOperator(6, 0, {{0, -2, 0.2}, {2, -0, 0.2}, {1, -3, 0.2}, {3, -1, 0.2}})

return F
