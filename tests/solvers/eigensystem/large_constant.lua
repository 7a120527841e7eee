-- A core level far below the valence scale: with the 2p shell of Ni2+ full, a level of -916.7 eV on
-- its six modes is a constant of about -5500 eV on every ground state. With default settings the
-- states found with it must be those found without it: energies shifted by exactly that constant
-- (to 1e-9 of the spectral width of the space) and the same 3d occupation, with the 2p occupation
-- fixed by the restriction or only reached by the search, and on the iterative route (the ion's
-- 45 determinants, fewer than its first Krylov space, go to the dense solve).
local testing = require "testing"
local near = testing.near
Verbosity(0)

local here = debug.getinfo(1, "S").source:gsub("^@", "")
local C = dofile((here:gsub("^(.*)tests/.*$", "%1examples/NiO_cluster.lua")))
local ep = -916.7

-- The ion: the 2p and 3d shells of the cluster's model alone (16 modes), Oh crystal field.
local function ion()
  local NF = 16
  local p_up, p_dn = {0, 2, 4}, {1, 3, 5}
  local d_up, d_dn = {6, 8, 10, 12, 14}, {7, 9, 11, 13, 15}
  local F2dd, F4dd = 0.8 * 12.234, 0.8 * 7.598
  local F2pd, G1pd, G3pd = 0.8 * 7.721, 0.8 * 5.787, 0.8 * 3.291
  local F0dd = 7.3 + (F2dd + F4dd) * 2 / 63
  local F0pd = 8.5 + G1pd / 15 + G3pd * 3 / 70
  local H = NewOperator("U", NF, d_up, d_dn, {F0dd, F2dd, F4dd})
    + NewOperator("U", NF, p_up, p_dn, d_up, d_dn, {F0pd, F2pd}, {G1pd, G3pd})
    + 0.083 * NewOperator("ldots", NF, d_up, d_dn) + 11.507 * NewOperator("ldots", NF, p_up, p_dn)
    + NewOperator("CF", NF, d_up, d_dn, PotentialExpandedOnClm("Oh", 2, {0.6 * 1.1, -0.4 * 1.1}))
  local modes, ones = {}, {}
  for m = 0, 5 do modes[#modes + 1], ones[#ones + 1] = m, 1 end
  local Np = NewOperator("Number", NF, modes, modes, ones)
  local dmodes, dones = {}, {}
  for m = 6, 15 do dmodes[#dmodes + 1], dones[#dones + 1] = m, 1 end
  local Nd = NewOperator("Number", NF, dmodes, dmodes, dones)
  return {H = H, Np = Np, Nd = Nd, fixed = {NF, 0, {"1111110000000000", 6, 6}, {"0000001111111111", 8, 8}},
          free = {NF, 0, {"1111111111111111", 14, 14}}, space = 45}
end

local models = {
  ion = ion(),
  cluster = {H = C.H, Np = C.Np, Nd = C.Nd, fixed = C.restrictions,
             free = {C.NF, 0, {string.rep("1", C.NF), 24, 24}}, space = 190},
}

local function list(x) return type(x) == "table" and x or {x} end

for name, m in pairs(models) do
  -- The spectral width of the space with the 2p shell full: the scale the accuracy is measured on.
  local all = Eigensystem(m.H, m.fixed, m.space)
  local width = all[m.space] * (m.H * all[m.space]) - all[1] * (m.H * all[1])
  local plain = list(Eigensystem(m.H, m.fixed, 3))
  local Hc = m.H + ep * m.Np
  -- The 3A2g triplet: three degenerate states (and their summed 3d occupation, independent of the
  -- basis chosen in the triplet). Without the 2p level a 2p hole is cheap, so the search that may
  -- empty the 2p shell only runs with it.
  local cases = {
    {what = "2p fixed", R = m.fixed},
    {what = "2p fixed, iterative", R = m.fixed, opts = {{"DenseBorder", 10}}},
    {what = "2p reached by the search", R = m.free},
  }
  for _, case in ipairs(cases) do
    local label = name .. ", " .. case.what
    local shifted = list(case.opts and Eigensystem(Hc, case.R, 3, case.opts) or Eigensystem(Hc, case.R, 3))
    local nPlain, nShifted = 0, 0
    for i = 1, 3 do
      local e0 = plain[i] * (m.H * plain[i])
      local e1 = shifted[i] * (Hc * shifted[i])
      near(e1 - 6 * ep, e0, 1e-9 * width, label .. ": energy " .. i .. " less the constant")
      near(all[i] * (m.H * all[i]), e0, 1e-9 * width, label .. ": energy " .. i)
      near(shifted[i] * (m.Np * shifted[i]), 6, 1e-9, label .. ": 2p shell full in state " .. i)
      nPlain = nPlain + plain[i] * (m.Nd * plain[i])
      nShifted = nShifted + shifted[i] * (m.Nd * shifted[i])
    end
    near(nShifted, nPlain, 1e-9, label .. ": 3d occupation of the triplet")
  end
end
