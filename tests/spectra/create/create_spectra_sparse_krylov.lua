-- The Krylov chains (KrylovBasis) and the restricted chains of CreateSpectra on a Hubbard ring:
-- the steps with H as a sparse matrix on the chain's fixed basis give the spectrum, the chain and
-- the Krylov vectors of the term-by-term steps (SparseMatrixMemory 0, or a budget too small for
-- the matrix), for a real ring and for a ring threaded by a flux.
local testing = require "testing"
local near = testing.near

local rings = require "hubbard_ring"

-- Hubbard ring of L sites, U = 4, hopping -e^(i phi) on every bond (from site i to site i + 1).
local function Ring(L, phi) return rings.ring(L, 4.0, -L * phi) end

local L = 6
local sector = rings.sector(L, L / 2, L / 2)
-- Site 0 at most singly occupied, sites 0 .. 2 with 2 to 4 electrons.
local restriction = {2 * L, 0, {"110000000000", 0, 1}, {"111111000000", 2, 4}}

local function largest(t)
  local m = 0
  for k = 1, #t do
    local re, im = testing.parts(t[k][2])
    m = math.max(m, math.sqrt(re * re + im * im))
  end
  return m
end

for _, phi in ipairs({0, 0.3}) do
  local H = Ring(L, phi)
  local psi = Eigensystem(H, sector, 1)
  local T = NewOperator("Cr", 2 * L, 0) + 0.5 * NewOperator("An", 2 * L, 3)
  -- kind: "krylov", "restricted" (plain chain) or "restricted krylov".
  local function run(kind, budget)
    local options = {{"NTri", 16}, {"Emin", -10}, {"Emax", 14}, {"NE", 400}, {"Gamma", 0.4}, {"DenseBorder", 0}}
    if kind ~= "restricted" then options[#options + 1] = {"KrylovBasis", true} end
    if kind ~= "krylov" then options[#options + 1] = {"Restrictions", restriction} end
    if budget then options[#options + 1] = {"SparseMatrixMemory", budget} end
    local G, chains, vectors = CreateSpectra(H, T, psi, options)
    return Spectra.ToTable(G)[1], chains[1], vectors
  end
  for _, kind in ipairs({"krylov", "restricted", "restricted krylov"}) do
    local sparse, sparseChain, sparseVectors = run(kind, nil)
    local term, termChain, termVectors = run(kind, 0)
    local small = run(kind, 100)
    local scale = largest(term)
    local what = string.format("phi %g %s", phi, kind)
    for k = 1, #term do
      near(sparse[k][2], term[k][2], 1e-10 * scale, what .. " point " .. k)
      near(small[k][2], term[k][2], 1e-10 * scale, what .. " point " .. k .. ", tiny budget")
    end
    for part = 1, 2 do
      testing.check(#sparseChain[part] == #termChain[part], what .. " chain length")
      for k = 1, #termChain[part] do
        near(sparseChain[part][k], termChain[part][k], 1e-11, what .. " chain " .. part .. " " .. k)
      end
    end
    if sparseVectors then
      testing.check(#sparseVectors == #termVectors, what .. " Krylov vectors")
      for k = 1, #termVectors do
        local d = sparseVectors[k] - termVectors[k]
        testing.check(testing.parts(d * d) < 1e-22, what .. " Krylov vector " .. k)
      end
    end
  end
end
