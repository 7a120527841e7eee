-- CreateSpectra with Restrictions on a charge-transfer model (a shell of 4 modes with a bath of 4
-- and a full core of 2): the restricted chain runs on the whole space its restriction allows (at
-- most one bath electron), and gives the spectrum and the chain of the growing restricted path
-- (SparseMatrixMemory 0); its weight b_0^2 is the norm of T psi projected onto the allowed
-- determinants, for a restriction that cuts and one that does not, real and complex.
local testing = require "testing"
local near = testing.near

local NF = 10
local function model(im)
  local phase, conjugate = 0.8, 0.8
  if im ~= 0 then phase, conjugate = 0.8 + im * I, 0.8 - im * I end
  local H = NewOperator("Number", NF, {0, 1, 2, 3}, {0, 1, 2, 3}, {-2.0, -1.9, -1.8, -1.7})
    + NewOperator("Number", NF, {4, 5, 6, 7}, {4, 5, 6, 7}, {0.6, 0.8, 1.0, 1.2})
    + NewOperator("Number", NF, {8, 9}, {8, 9}, {-9.0, -8.8})
  for m = 0, 3 do
    local v = 0.7 + 0.05 * m
    H = H + v * (phase * NewOperator("Cr", NF, m) * NewOperator("An", NF, m + 4)
      + conjugate * NewOperator("Cr", NF, m + 4) * NewOperator("An", NF, m))
  end
  for m = 0, 2 do
    H = H - 0.3 * (NewOperator("Cr", NF, m) * NewOperator("An", NF, m + 1)
      + NewOperator("Cr", NF, m + 1) * NewOperator("An", NF, m))
      + 1.1 * NewOperator("Number", NF, m, m) * NewOperator("Number", NF, m + 1, m + 1)
  end
  -- Core-shell interaction and an exchange of one electron each way.
  H = H + 0.9 * NewOperator("Number", NF, 0, 0) * NewOperator("Number", NF, 8, 8)
  local x = NewOperator("Cr", NF, 8) * NewOperator("An", NF, 1) * NewOperator("Cr", NF, 2) * NewOperator("An", NF, 9)
  H = H + 0.35 * (x + ConjugateTranspose(x))
  return H
end
local function excitation()
  return NewOperator("Cr", NF, 0) * NewOperator("An", NF, 8) + 0.6 * NewOperator("Cr", NF, 2) * NewOperator("An", NF, 9)
end
local T = excitation()

for _, case in ipairs({{1, false}, {4, false}, {1, true}}) do
  local most, complex = case[1], case[2]
  local H = model(complex and 0.6 or 0)
  local psi = Eigensystem(H, {NF, 0, {"1111111100", 3, 3}, {"0000000011", 2, 2}}, 1)
  local restriction = {NF, 0, {"0000111100", 0, most}}
  local Tr = excitation()
  Tr.Restrictions = restriction
  local projected = Tr * psi
  local weight = projected * projected
  local function run(budget)
    local options = {{"NTri", 12}, {"Emin", -12}, {"Emax", 8}, {"NE", 400}, {"Gamma", 0.3}, {"DenseBorder", 0},
      {"Restrictions", restriction}}
    if budget then options[#options + 1] = {"SparseMatrixMemory", budget} end
    local G, chains = CreateSpectra(H, T, psi, options)
    return Spectra.ToTable(G)[1], chains[1]
  end
  local space, spaceChain = run(nil)
  local growing, growingChain = run(0)
  local what = string.format("bath at most %d%s", most, complex and ", complex" or "")
  near(spaceChain[2][1] ^ 2, weight, 1e-13, what .. ": b0^2 is |P T psi|^2")
  near(growingChain[2][1] ^ 2, weight, 1e-13, what .. ": b0^2 of the growing path")
  for part = 1, 2 do
    for k = 1, 8 do near(spaceChain[part][k], growingChain[part][k], 1e-11, what .. " chain " .. part .. " " .. k) end
  end
  for k = 1, #growing do near(space[k][2], growing[k][2], 1e-9, what .. " point " .. k) end
end

-- Two polarisations, the second complex (its chain of complex vectors on the real H): the first
-- chain's space serves the second, whose chain and spectrum are those of the growing path.
do
  local H = model(0)
  local psi = Eigensystem(H, {NF, 0, {"1111111100", 3, 3}, {"0000000011", 2, 2}}, 1)
  local restriction = {NF, 0, {"0000111100", 0, 1}}
  local Ty = I * (NewOperator("Cr", NF, 1) * NewOperator("An", NF, 8) + 0.4 * NewOperator("Cr", NF, 3) * NewOperator("An", NF, 9))
  local function run(budget)
    local options = {{"NTri", 12}, {"Emin", -12}, {"Emax", 8}, {"NE", 400}, {"Gamma", 0.3}, {"DenseBorder", 0},
      {"Restrictions", restriction}}
    if budget then options[#options + 1] = {"SparseMatrixMemory", budget} end
    local G, chains = CreateSpectra(H, {T, Ty}, psi, options)
    return Spectra.ToTable(G), chains
  end
  local space, spaceChains = run(nil)
  local growing, growingChains = run(0)
  for c = 1, 2 do
    for part = 1, 2 do
      for k = 1, 8 do
        near(spaceChains[c][part][k], growingChains[c][part][k], 1e-11, "two polarisations: chain " .. c .. " " .. part .. " " .. k)
      end
    end
    for k = 1, #growing[c] do near(space[c][k][2], growing[c][k][2], 1e-9, "two polarisations: spectrum " .. c .. " point " .. k) end
  end
end
