-- The L2,3-edge XAS example of Ni2+ in Oh: sum rules of the computed spectra, the number of 3d
-- holes from the integrated intensity, the L3 edge below the L2 edge by about 3/2 zeta_2p with the
-- larger intensity, and the written text table.
local testing = require "testing"
local near = testing.near

local here = debug.getinfo(1, "S").source:gsub("^@", "")
local example = here:gsub("^(.*)tests/.*$", "%1examples/NiO_L23_XAS.lua")
local output = os.tmpname()
args = {output}
dofile(example)


local psi, H, T, XAS = NiO.psi, NiO.H, NiO.T, NiO.XAS
near(psi * psi, 1, 1e-10, "normalised ground state")

-- Zeroth moment of every polarisation: Integral = <psi|T^+ T|psi>.
local total = 0
for q = 1, 3 do
  local Tpsi = T[q] * psi
  near(XAS.Integral[q], Tpsi * Tpsi, 1e-10, "Integral of polarisation " .. q)
  total = total + XAS.Integral[q]
end
-- Summed over x, y and z every 3d hole takes up 2/5 of a 2p electron: sum_q,m' |<d|C1q|p m'>|^2.
local Nd = NewOperator(16, 0, {})
for k = 0, 9 do Nd = Nd + NewOperator("n", 16, NiO.d_up[1] + k, NiO.d_up[1] + k) end
local holes = 10 - psi * (Nd * psi)
near(holes, 2, 1e-10, "3d holes of 3d8")
near(total, 2 / 5 * holes, 1e-10, "isotropic sum rule")
-- Nearly alike for the three polarisations: one state of the 3A2g triplet is cubic only up to
-- the spin-orbit mixing of the 3d shell.
near(XAS.Integral[1], XAS.Integral[3], 1e-3 * total, "x and z")
near(XAS.Integral[2], XAS.Integral[3], 1e-3 * total, "y and z")

-- The isotropic, broadened spectrum as written: -Im G / pi, positive absorption.
local t = Spectra.ToTable(NiO.XASiso)[1]
local dE = NiO.XASiso.dE[1]
local sum = 0
for k = 1, #t do sum = sum + t[k][2].Im * dE end
-- The window reaches only a little beyond the poles, so some Lorentzian tail is lost.
near(sum, total / 3, 0.1 * total / 3, "integrated intensity")

-- L3 and L2: the maxima below and above the middle of the pole range.
local lo, hi = NiO.XAS.EminPole[1], NiO.XAS.EmaxPole[1]
local middle = (lo + hi) / 2
local best = {{E = 0, I = -1, W = 0}, {E = 0, I = -1, W = 0}}
for k = 1, #t do
  local E, I = t[k][1], t[k][2].Im
  local edge = E < middle and 1 or 2
  best[edge].W = best[edge].W + I * dE
  if I > best[edge].I then best[edge].E, best[edge].I = E, I end
end
local L3, L2 = best[1], best[2]
assert(L3.E < L2.E, "L3 below L2")
near(L2.E - L3.E, 1.5 * NiO.zeta_2p, 0.1 * 1.5 * NiO.zeta_2p, "spin-orbit splitting of the edges")
assert(L3.W > L2.W and L3.I > L2.I, "L3 edge stronger than L2")
-- Where the manual's troubleshooting page puts them: no core-level energy in the model, so the
-- edges lie at the Coulomb energy of the excitation, near 28 and 47 eV.
near(L3.E, 28.35, 0.3, "L3 peak")
near(L2.E, 46.97, 0.3, "L2 peak")
local branching = L3.W / (L3.W + L2.W)
assert(branching > 0.55 and branching < 0.9, "branching ratio " .. branching)

-- The Lanczos path on the same grid: the same spectrum, and a pole range that ghost levels
-- beyond the exhausted Krylov space do not widen. The dense range spans every final state, the
-- Lanczos range only those T psi reaches: psi is a random member of the 3A2g triplet (the start
-- vectors are random), and for some members the highest final state has no weight, so the two
-- upper ends need not agree.
local D = Spectra.Element(XAS, 3)
local Lz = CreateSpectra(H, T[3], psi, {{"DenseBorder", 0}, {"NTri", 100}, {"NE", D.NE[1]}, {"Gamma", D.Gamma[1]},
                                        {"Emin", D.Emin[1]}, {"Emax", D.Emax[1]}})
assert(Lz.EminPole[1] >= D.EminPole[1] - 1e-6 and Lz.EmaxPole[1] <= D.EmaxPole[1] + 1e-6, "Lanczos pole range")
local a, b = Spectra.ToTable(D)[1], Spectra.ToTable(Lz)[1]
for k = 1, #a, 7 do near(a[k][2].Im, b[k][2].Im, 1e-8, "Lanczos against dense at " .. k) end

-- The text table on file.
local f = assert(io.open(output))
local first = f:read("*l")
local lines = 1
for _ in f:lines() do lines = lines + 1 end
f:close()
os.remove(output)
assert(first == "#Spectra: 1", first)
assert(lines == 5 + NiO.XASiso.NE[1] + 1, "rows of the table " .. lines)
print("NiO L2,3 XAS checks passed")
