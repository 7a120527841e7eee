-- The Lanczos chains of CreateSpectra on a Hubbard ring: the steps with H as a sparse matrix on
-- the chain's fixed basis give the spectrum of the term-by-term steps (SparseMatrixMemory 0, or a
-- budget too small for the matrix), for a real ring and for a ring threaded by a flux.
local testing = require "testing"
local near = testing.near

local rings = require "hubbard_ring"

-- Hubbard ring of L sites, U = 4, hopping -e^(i phi) on every bond (from site i to site i + 1).
local function Ring(L, phi) return rings.ring(L, 4.0, -L * phi) end

local L = 6
local sector = rings.sector(L, L / 2, L / 2)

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
