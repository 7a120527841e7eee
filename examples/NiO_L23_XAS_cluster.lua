-- L2,3-edge X-ray absorption of NiO in a charge-transfer cluster (NiO6: Ni 2p, Ni 3d, one ligand
-- shell; the model and its parameters are in NiO_cluster.lua). Beside the multiplets of the ionic
-- model (NiO_L23_XAS.lua) the hybridisation with the ligands brings the charge-transfer
-- satellite a few eV above each edge.
--
-- The ground state mixes 3d8, 3d9 L and 3d10 L2 (L a ligand hole); the dipole operators excite
-- a 2p electron into the 3d shell. The integrated spectrum of each polarisation q is the
-- transition probability <psi|T_q^+ T_q|psi> (CreateSpectra's field Integral).
--
-- Run: korvan examples/NiO_L23_XAS_cluster.lua [output directory]   (default .)
-- Writes NiO_L23_XAS_cluster.dat: columns energy (eV above the ground state) and the isotropic
-- absorption -Im G / pi, Lorentzian width Gamma then a Gaussian instrumental width.

Verbosity(0)
local dir = (((args and args[1]) or "."):gsub("(.)/+$", "%1"))   -- "out/" as "out"
local here = debug.getinfo(1, "S").source:gsub("^@", ""):gsub("[^/]*$", "")
local C = dofile(here .. "NiO_cluster.lua")

local psiList = C.groundStates()
local psi = psiList[1]
local E0 = psi * (C.Hfinal * psi)
local nd = psi * (C.Nd * psi)
print(string.format("ground state energy %.6f eV, 3d occupation %.4f (3d8 + 3d9 L + 3d10 L2)", E0, nd))

-- One spectrum per polarisation. Gamma is the full width (eV) of the Lorentzians; the window
-- follows the poles, the energy is counted from <psi|Hfinal|psi>, the ground-state energy.
local NE, Gamma = 3000, 0.2
local XAS = CreateSpectra(C.Hfinal, {C.Tx, C.Ty, C.Tz}, psi, {{"NE", NE}, {"Gamma", Gamma}})
for q, name in ipairs({"x", "y", "z"}) do
  print(string.format("polarisation %s: integrated intensity %.8f", name, XAS.Integral[q]))
end

-- Isotropic average, a Gaussian of 0.4 eV full width, and the absorption -Im G / pi.
local iso = -1 / math.pi * Spectra.Broaden(Spectra.Sum(XAS, {1 / 3, 1 / 3, 1 / 3}), 0.4, 0)
local rows = Spectra.ToTable(iso)[1]
local file = dir .. "/NiO_L23_XAS_cluster.dat"
local f = assert(io.open(file, "w"))
f:write("# energy_eV XAS_iso\n")
for _, p in ipairs(rows) do f:write(string.format("%14.8f %16.10e\n", p[1], Complex.Im(p[2]))) end
f:close()
print("table written to " .. file)

-- Results for scripts that run this one.
NiOCluster = {C = C, psi = psi, E0 = E0, nd = nd, XAS = XAS, rows = rows, NE = NE, file = file}
