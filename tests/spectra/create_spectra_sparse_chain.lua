-- The Lanczos chains of CreateSpectra on a Hubbard ring: the steps with H as a sparse matrix on
-- the chain's fixed basis give the spectrum of the term-by-term steps (SparseMatrixMemory 0, or a
-- budget too small for the matrix), for a real ring and for a ring threaded by a flux.
local testing = require "testing"
local near = testing.near

-- Hubbard ring of L sites, U = 4, hopping t e^(i phi) on every bond. Mode 2i site i up, 2i + 1 down.
local function Ring(L, phi)
  local terms = {}
  local t = -1.0 * (phi == 0 and 1 or Complex.New(math.cos(phi), math.sin(phi)))
  local tc = phi == 0 and t or -1.0 * Complex.New(math.cos(phi), -math.sin(phi))
  for i = 0, L - 1 do
    local j = (i + 1) % L
    for s = 0, 1 do
      terms[#terms + 1] = {2 * j + s, -(2 * i + s), t}
      terms[#terms + 1] = {2 * i + s, -(2 * j + s), tc}
    end
  end
  local H = NewOperator(2 * L, 0, terms)
  for i = 0, L - 1 do
    H = H + 4.0 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
  end
  return H
end

local L = 6
local up, dn = "", ""
for i = 0, L - 1 do up = up .. "10"; dn = dn .. "01" end
local sector = {2 * L, 0, {up, L / 2, L / 2}, {dn, L / 2, L / 2}}

for _, phi in ipairs({0, 0.3}) do
  local H = Ring(L, phi)
  local psi = Eigensystem(H, sector, 1)
  local T = NewOperator("Cr", 2 * L, 0) + 0.5 * NewOperator("An", 2 * L, 3)
  local function spectrum(budget)
    local options = {{"NTri", 12}, {"Emin", -10}, {"Emax", 14}, {"NE", 400}, {"Gamma", 0.4}, {"DenseBorder", 0}}
    if budget then options[#options + 1] = {"SparseMatrixMemory", budget} end
    local G = CreateSpectra(H, T, psi, options)
    return Spectra.ToTable(G)[1]
  end
  local sparse, term, small = spectrum(nil), spectrum(0), spectrum(100)
  local largest = 0
  for k = 1, #term do
    local re, im = testing.parts(term[k][2])
    largest = math.max(largest, math.sqrt(re * re + im * im))
  end
  for k = 1, #term do
    near(sparse[k][2], term[k][2], 1e-10 * largest, string.format("phi %g point %d", phi, k))
    near(small[k][2], term[k][2], 1e-10 * largest, string.format("phi %g point %d, tiny budget", phi, k))
  end
end
