-- 2p core-level photoemission (XPS) of NiO in the charge-transfer cluster of NiO_cluster.lua.
--
-- A photon removes one 2p electron; the spectrum over the final-state energy E_final - E0 is the
-- binding energy. The 2p core hole pulls the 3d level down by Upd, so the final states split into
-- a well-screened main line (mostly 2p5 3d9 L, a ligand electron has moved in) and a poorly
-- screened satellite some eV higher (2p5 3d8), for each of the 2p3/2 and 2p1/2 lines.
--
-- The energy scale is the model's: the 2p level was placed for the absorption edge and the
-- model has no vacuum level, so the lines sit some eV below the measured 854 eV; what it predicts
-- are the splittings (about 6 eV from main line to satellite, 3/2 zeta_2p between 2p3/2 and
-- 2p1/2) and the weights.
--
-- The weight of removing the electron of spin orbital i is its occupation <psi|c_i^+ c_i|psi>,
-- so the six weights add up to the 2p occupation, 6.
--
-- Run: korvan examples/NiO_2p_XPS.lua [output directory]   (default .)
-- Writes NiO_2p_XPS.dat: columns binding energy (eV) and the summed intensity -Im G / pi.

Verbosity(0)
local dir = (((args and args[1]) or "."):gsub("(.)/+$", "%1"))   -- "out/" as "out"
local here = debug.getinfo(1, "S").source:gsub("^@", ""):gsub("[^/]*$", "")
local C = dofile(here .. "NiO_cluster.lua")

local psi = C.groundStates()[1]
local occupation = psi * (C.Np * psi)

-- One annihilation operator per 2p spin orbital.
local T = {}
for i = 0, 5 do T[#T + 1] = NewOperator("An", C.NF, i) end

local NE, Gamma = 2000, 0.8
local XPS = CreateSpectra(C.Hfinal, T, psi, {{"NE", NE}, {"Gamma", Gamma}})
local total = 0
for i = 1, #T do
  print(string.format("2p spin orbital %d: weight %.10f", i - 1, XPS.Integral[i]))
  total = total + XPS.Integral[i]
end
print(string.format("sum of the weights %.10f, 2p occupation %.10f", total, occupation))

local sum = -1 / math.pi * Spectra.Sum(XPS, {1, 1, 1, 1, 1, 1})
local rows = Spectra.ToTable(sum)[1]
local file = dir .. "/NiO_2p_XPS.dat"
local f = assert(io.open(file, "w"))
f:write("# binding_energy_eV XPS\n")
for _, p in ipairs(rows) do f:write(string.format("%14.8f %16.10e\n", p[1], Complex.Im(p[2]))) end
f:close()
print("table written to " .. file)

-- Results for scripts that run this one.
NiOXPS = {XPS = XPS, total = total, occupation = occupation, rows = rows, NE = NE, file = file}
