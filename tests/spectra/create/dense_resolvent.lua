-- CreateSpectra against the resolvent written out with the program's own matrices: on a chain of
-- five modes with a flux (complex hopping) and a nearest-neighbour repulsion, every spectrum point
-- is <phi_k| (E + E0 - H + i Gamma/2)^-1 |phi_l> with phi = T psi, H the matrix of all ten
-- three-particle determinants and the inverse from Matrix.Inverse. Checked for a list of states
-- (each with its own E0), for the Tensor form of two complex operators on two states (all sixteen
-- elements, off-diagonal ones included), dense and Lanczos, with and without a restriction that
-- holds the whole space; then the sum rules of the pole lists and chains (weight <phi|phi>, first
-- moment <phi|H|phi> - E0 <phi|phi>) and a Boltzmann average of the states' spectra.
local testing = require "testing"
local check, near = testing.check, testing.near

Verbosity(0)

local NF = 5
local flux = Complex.New(math.cos(0.3), math.sin(0.3))
local terms = {}
for i = 0, NF - 2 do
  terms[#terms + 1] = {i, -(i + 1), -flux}
  terms[#terms + 1] = {i + 1, -i, -Conjugate(flux)}
end
local H = NewOperator(NF, 0, terms)
for i = 0, NF - 2 do H = H + 1.3 * NewOperator("n", NF, i, i) * NewOperator("n", NF, i + 1, i + 1) end
local psis = Eigensystem(H, {NF, 0, {"11111", 2, 2}}, 3)
local T1 = NewOperator("Cr", NF, 1) + 0.5 * I * NewOperator("Cr", NF, 3)
local T2 = NewOperator("Cr", NF, 0) - 0.3 * NewOperator("Cr", NF, 4)

-- The ten determinants of three particles and H on them.
local basis = {}
for m = 0, 2 ^ NF - 1 do
  local s, c = "", 0
  for k = 0, NF - 1 do
    local bit = math.floor(m / 2 ^ k) % 2
    s, c = s .. bit, c + bit
  end
  if c == 3 then basis[#basis + 1] = NewWavefunction(NF, 0, {{s, 1}}) end
end
local n = #basis
local Hm = Braket(basis, H, basis)
local function coefficients(phi)
  local v = {}
  for i = 1, n do v[i] = Braket(basis[i], phi) end
  return v
end
local function resolvent(z, E0)
  local rows = {}
  for i = 1, n do
    rows[i] = {}
    for j = 1, n do rows[i][j] = (i == j and z + E0 or 0) - Hm[i][j] end
  end
  return Matrix.Inverse(Matrix.New(rows))
end
local function element(R, a, b)
  local g = 0
  for i = 1, n do for j = 1, n do g = g + Conjugate(a[i]) * R[i][j] * b[j] end end
  return g
end

local Gamma = 0.3
local grid = {{"Emin", -6}, {"Emax", 8}, {"NE", 140}, {"Gamma", Gamma}}
local sampled = {1, 20, 43, 64, 77, 90, 101, 118, 141}
local function with(extra)
  local o = {table.unpack(grid)}
  for _, x in ipairs(extra) do o[#o + 1] = x end
  return o
end
local whole = {{"Restrictions", {NF, 0, {"11111", 3, 3}}}}
local methods = {{name = "dense", opts = {}}, {name = "Lanczos", opts = {{"DenseBorder", 0}}},
                 {name = "dense restricted", opts = whole}, {name = "Lanczos restricted", opts = {whole[1], {"DenseBorder", 0}}}}

local energies = {}
for j = 1, 3 do energies[j] = Braket(psis[j], H, psis[j]) end
for _, m in ipairs(methods) do
  -- A list of states, one spectrum and one E0 each.
  local S, G = CreateSpectra(H, T1, psis, with(m.opts))
  local t = Spectra.ToTable(S)
  for j = 1, 3 do
    local phi = T1 * psis[j]
    local v = coefficients(phi)
    for _, x in ipairs(sampled) do
      local E = t[j][x][1]
      near(t[j][x][2], element(resolvent(E + I * Gamma / 2, energies[j]), v, v), 1e-10,
           string.format("%s, state %d at %g", m.name, j, E))
    end
    -- Sum rules of the pole list or chain behind it.
    local weight = Braket(phi, phi)
    local poles = ResponseFunction.ChangeType(G[j], "ListOfPoles")
    local w0, w1 = 0, 0
    for k = 1, #poles[2] do
      w0 = w0 + poles[2][k]
      w1 = w1 + poles[2][k] * poles[1][k + 1]
    end
    near(S.Integral[j], weight, 1e-12, m.name .. ": Integral")
    near(w0, weight, 1e-10, m.name .. ": weight of the poles")
    near(w1, Braket(phi, H, phi) - energies[j] * weight, 1e-10, m.name .. ": first moment")
  end

  -- Tensor: the sixteen elements of two operators on two states with the E0 of the first.
  local E0 = energies[1]
  local phis = {coefficients(T1 * psis[1]), coefficients(T1 * psis[2]), coefficients(T2 * psis[1]),
                coefficients(T2 * psis[2])}
  local B = Spectra.ToTable((CreateSpectra(H, {T1, T2}, {psis[1], psis[2]}, with({{"Tensor", true}, {"E0", E0},
                                                                                  table.unpack(m.opts)}))))
  check(#B == 16, "%s: %d Tensor elements", m.name, #B)
  for _, x in ipairs({1, 43, 90, 141}) do
    local E = B[1][x][1]
    local R = resolvent(E + I * Gamma / 2, E0)
    for k = 1, 4 do
      for l = 1, 4 do
        near(B[(k - 1) * 4 + l][x][2], element(R, phis[k], phis[l]), 1e-10,
             string.format("%s: Tensor (%d, %d) at %g", m.name, k, l, E))
      end
    end
  end
end

-- A chain of one level (NTri 1, and 0, which counts as 1) is the single pole of weight <phi|phi> at
-- the mean energy <phi|H|phi>/<phi|phi> - E0, whatever the space it could reach.
for _, ntri in ipairs({1, 0}) do
  local S, G = CreateSpectra(H, T1, psis[2], with({{"DenseBorder", 0}, {"NTri", ntri}}))
  local phi = T1 * psis[2]
  local w = Braket(phi, phi)
  local m = Braket(phi, H, phi) / w - energies[2]
  check(#G[1][1] == 2 and #G[1][2] == 1, "NTri %d: a chain of one level", ntri)
  local t = Spectra.ToTable(S)[1]
  for _, x in ipairs(sampled) do
    local E = t[x][1]
    near(t[x][2], w / Complex.New(E - m, Gamma / 2), 1e-12, string.format("NTri %d at %g", ntri, E))
  end
end

-- Boltzmann average of the three states: Spectra.Sum with the weights gives the weighted points and
-- the weighted sum rule.
local beta = 2
local boltzmann, Z = {}, 0
for j = 1, 3 do
  boltzmann[j] = math.exp(-beta * (energies[j] - energies[1]))
  Z = Z + boltzmann[j]
end
for j = 1, 3 do boltzmann[j] = boltzmann[j] / Z end
local S = (CreateSpectra(H, T1, psis, grid))
local A = Spectra.Sum(S, boltzmann)
local expected = 0
for j = 1, 3 do expected = expected + boltzmann[j] * Braket(T1 * psis[j], T1 * psis[j]) end
near(A.Integral[1], expected, 1e-12, "thermal Integral")
local a, t = Spectra.ToTable(A)[1], Spectra.ToTable(S)
for _, x in ipairs(sampled) do
  local sum = 0
  for j = 1, 3 do sum = sum + boltzmann[j] * t[j][x][2] end
  near(a[x][2], sum, 1e-12, "thermal point " .. x)
end
print("dense_resolvent done")
