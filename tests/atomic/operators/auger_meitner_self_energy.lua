-- Tobrek.AMSel against Tobrek.CNSEDiag: with A and E the Ritz states and energies of H on the span
-- of the O_j psi, B = {psi}, the Tobrek.CreateAugerMeitnerU operators, W the flattened continuum
-- integrals and epsilon the continuum energies, both forms hold the same self-energy on a grid
-- ending above every pole; the interpolated form against the same sum at the sampled energies;
-- the refusals.
local T = require "testing"
local F = require "auger_meitner_fixture"

local ops = Tobrek.CreateAugerMeitnerU(F.NF, {kappas = {-1, -1}, {0, 1}, {2, 3}}, {4, 5}, -1)
T.check(#ops == 2, "two continuum tuples of k = 0")

-- Ritz states: an orthonormal basis of the span of the O_j psi (Gram-Schmidt), H on it, diagonalised.
local e = {}
for j, O in ipairs(ops) do
  local v = O * F.psi
  for a = 1, #e do v = v - T.parts(e[a] * v) * e[a] end
  e[#e + 1] = (1 / math.sqrt(T.parts(v * v))) * v
end
local h = {}
for a = 1, #e do
  h[a] = {}
  for b = 1, #e do h[a][b] = T.parts(e[a] * (F.H * e[b])) end
end
local w, V = Matrix.Eigensystem(h)
local A, E = {}, {}
for n = 1, #e do
  local x = V[n][1] * e[1]
  for a = 2, #e do x = x + V[n][a] * e[a] end
  A[n], E[n] = x, w[n]
  T.near(T.parts(x * (F.H * x)), w[n], 1e-12, "Ritz energy " .. n)
  T.near(T.parts(x * x), 1, 1e-12, "Ritz state " .. n .. " normalised")
end
T.check(E[1] < E[2], "Ritz energies ascending")

-- The channel table: the continuum integrals of every continuum function, flattened.
local nested = Tobrek.CreateContinuumSlaterIntegrals(F.L1, F.SS1, {-1, -1}, F.L2, F.SS2, -1)
local W = {}
for i, entry in ipairs(nested) do
  W[i] = {}
  for _, record in ipairs(entry) do
    for _, x in ipairs(record) do W[i][#W[i] + 1] = x end
  end
  T.check(#W[i] == #ops, "one integral per operator")
end

local Emin, Emax, dE, Gamma = -10, 40, 0.25, 0.5
T.check(Emax > E[#E], "the grid ends above every pole")

local function compare(spectrum, reference, scale, what)
  T.check(#spectrum == #reference, "%s: %d grid points, %d expected", what, #spectrum, #reference)
  local largest = 0
  for j = 1, #reference do largest = math.max(largest, math.abs(T.parts(reference[j])) + math.abs(select(2, T.parts(reference[j])))) end
  T.check(largest > 1e-6, "%s: the self-energy is not trivially zero", what)
  for j = 1, #reference do
    T.near(spectrum[j][1], Emin + (j - 1) * dE, 1e-12, what .. ": energy of point " .. j)
    T.near(spectrum[j][2], scale * reference[j], 1e-10 * largest, what .. ": value at point " .. j)
  end
end

local AM = Tobrek.AMSel(F.L1, F.SS1, F.L2, F.SS2, F.NF, F.indices, F.H, F.psi, -1, Gamma, F.energies, Emin, Emax, dE)
local diag = Tobrek.CNSEDiag(A, {F.psi}, ops, Emin, Emax, dE, Gamma, W, F.energies, E)
compare(AM, diag[1], 1, "AMSel = CNSEDiag")

-- A 16th argument is not read: no interpolation.
local AM16 = Tobrek.AMSel(F.L1, F.SS1, F.L2, F.SS2, F.NF, F.indices, F.H, F.psi, -1, Gamma, F.energies, Emin, Emax,
  dE, 2, 0)
compare(AM16, diag[1], 1, "16 arguments")

-- A grid ending between the two Ritz energies keeps the lower pole only.
local Ecut = 0.5 * (E[1] + E[2])
local low = Tobrek.AMSel(F.L1, F.SS1, F.L2, F.SS2, F.NF, F.indices, F.H, F.psi, -1, Gamma, F.energies, Emin, Ecut, dE)
compare(low, Tobrek.CNSEDiag({A[1]}, {F.psi}, ops, Emin, Ecut, dE, Gamma, W, F.energies, {E[1]})[1], 1,
  "grid below the upper pole")

-- N_I = 2 on the energies (10, 20, 30): the integrals' natural splines sampled at 10, 10 + 20/3,
-- 10 + 40/3 and 30, and the sum scaled by 3/4.
local samples = {10, 10 + 20 / 3, 10 + 40 / 3, 30}
local W2 = {}
for i = 1, 4 do W2[i] = {} end
for s = 1, #ops do
  local spline = InterpolatingFunction.Spline(F.energies, {W[1][s], W[2][s], W[3][s]})
  for i, x in ipairs(samples) do W2[i][s] = spline(x) end
end
T.near(W2[1][1], W[1][1], 0, "the first sample is the first energy")
T.near(W2[4][2], W[3][2], 0, "the last sample is the last energy")
local AMI = Tobrek.AMSel(F.L1, F.SS1, F.L2, F.SS2, F.NF, F.indices, F.H, F.psi, -1, Gamma, F.energies, Emin, Emax,
  dE, 2)
compare(AMI, Tobrek.CNSEDiag(A, {F.psi}, ops, Emin, Emax, dE, Gamma, W2, samples, E)[1], 3 / 4, "N_I = 2")

-- Refusals.
local function amsel(over)
  local a = {F.L1, F.SS1, F.L2, F.SS2, F.NF, F.indices, F.H, F.psi, -1, Gamma, F.energies, Emin, Emax, dE}
  for k, v in pairs(over) do a[k] = v end
  return function() return Tobrek.AMSel(table.unpack(a, 1, over.n or 14)) end
end
local name = "Error in Tobrek.AMSel: "
T.fails(amsel({n = 13}), name .. "14 or 15 arguments expected; got 13")
T.fails(amsel({[1] = {F.S1}, [2] = {F.Q1}, [6] = {kappas = {-1, -1}, {0, 1}, {4, 5}}}),
  name .. "the kappas admit no continuum tuple, so there is no operator and no self-energy")
T.fails(amsel({[11] = {10, 20}}), name .. "2 energies for 3 continuum functions")
T.fails(amsel({[1] = {F.S1}, [2] = {F.Q1}}), name .. "2 kappas for 1 bound functions")
T.fails(amsel({[2] = {F.Q1}}), name .. "1 small components for 2 large components of the bound shells")
T.fails(amsel({[4] = {F.Z}}), name .. "1 small components for 3 large components of the continuum functions")
T.fails(amsel({[6] = {{0, 1}, {2, 3}, {4, 5}}}), name .. "the index table has no field kappas")
T.failsWith(amsel({[6] = {kappas = {-1, -1, -2}, {0, 1}, {2, 3}, {4, 5}}}), "2|kappa| = 4 needed")
T.fails(amsel({[3] = {F.L2[1]}, [4] = {F.SS2[1]}, [11] = {10}, [15] = 2, n = 15}),
  name .. "interpolation needs at least two continuum functions")
T.failsWith(amsel({[11] = {10, 30, 20}, [15] = 2, n = 15}), "not strictly ascending")
T.fails(amsel({[5] = 8, [6] = {kappas = {-1, -1, -1}, {0, 1}, {2, 3}, {6, 7}}}),
  "Error in Tobrek.AMSel: the state has 6 fermion and 0 boson modes, the operators 8 fermion modes")
T.failsWith(amsel({[8] = NewWavefunction(6, 0, {{"101100", I}})}), "H and psi must be real")
T.failsWith(amsel({[5] = "x"}), "number expected")
