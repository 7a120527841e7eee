-- From a Hartree-Fock atom to a multiplet: the Ca atom by restricted Hartree-Fock on B-splines,
-- the Slater integral F2(3p,3p) of its 3p radial function, and the terms of a 3p^4 shell with
-- that interaction.
--
-- For p^4 (as for p^2) the Coulomb interaction splits the 15 states into 3P (9 states), 1D (5)
-- and 1S (1): E(1D) - E(3P) = 6 F2/25 and E(1S) - E(3P) = 15 F2/25, F0 shifting all alike.
--
-- Tobrek.AtomicHartreeFock returns, per l = 0, 1, ..., the radial functions P(r) = r R(r) of all
-- B-spline eigenstates of the converged Fock operator (occupied ones first) and their energies in
-- Hartree; Tobrek.Slater(P1, P2, k) gives the direct and the exchange Slater integrals in Hartree.
--
-- Run: korvan examples/Ca_3p_HartreeFock_multiplet.lua [output directory]   (default .)
-- Writes Ca_3p_radial.dat (columns r_bohr, P_2p, P_3p) and Ca_3p4_levels.dat (columns
-- level, energy_eV, L, S: the 15 levels of 3p^4 above the lowest, with L(L+1) and S(S+1) read
-- back as L and S).

Verbosity(0)
local dir = (((args and args[1]) or "."):gsub("(.)/+$", "%1"))   -- "out/" as "out"
local Hartree = 27.211386245988   -- eV

-- A radial grid of spacing up to 1.5 bohr (option Grid_hMax) is enough for the total energy to
-- 1e-6 Hartree and keeps the run short.
local orbitals, energies = Tobrek.AtomicHartreeFock("Ca", {{"Grid_hMax", 1.5}})
local s, p = energies[1], energies[2]
print(string.format("orbital energies (Hartree): 1s %.5f 2s %.5f 3s %.5f 4s %.5f 2p %.5f 3p %.5f",
                    s[1], s[2], s[3], s[4], p[1], p[2]))
local P2p, P3p = orbitals[2][1], orbitals[2][2]
local F0 = Tobrek.Slater(P3p, P3p, 0) * Hartree
local F2 = Tobrek.Slater(P3p, P3p, 2) * Hartree
print(string.format("3p Slater integrals: F0 = %.5f eV, F2 = %.5f eV", F0, F2))

-- ---- the 3p^4 multiplet: 6 spin orbitals (spin up even, down odd), 4 electrons ------------------
local NF = 6
local up, dn = {0, 2, 4}, {1, 3, 5}
local U = NewOperator("U", NF, up, dn, {F0, F2})
local L2 = NewOperator("Lsqr", NF, up, dn)
local S2 = NewOperator("Ssqr", NF, up, dn)
local states = Eigensystem(U, {NF, 0, {"111111", 4, 4}}, 15)
local levels = {}
for k, psi in ipairs(states) do
  local function quantum(O) return (-1 + math.sqrt(1 + 4 * (psi * (O * psi)))) / 2 end
  levels[k] = {E = psi * (U * psi), L = math.max(0, quantum(L2)), S = math.max(0, quantum(S2))}
end
local E0 = levels[1].E
for _, l in ipairs(levels) do l.E = l.E - E0 end
print(string.format("1D - 3P = %.5f eV (6 F2/25 = %.5f), 1S - 3P = %.5f eV (15 F2/25 = %.5f)",
                    levels[10].E, 6 * F2 / 25, levels[15].E, 15 * F2 / 25))

local file = dir .. "/Ca_3p4_levels.dat"
local f = assert(io.open(file, "w"))
f:write("# level energy_eV L S\n")
-- The 3P levels lie within rounding of the lowest, some of them a little below it: they are
-- written as 0.00000000, not as -0.00000000.
local function energy(E) return (string.format("%14.8f", E):gsub("%-(0%.0+)$", " %1")) end
for k, l in ipairs(levels) do f:write(string.format("%3d %s %6.3f %6.3f\n", k, energy(l.E), l.L, l.S)) end
f:close()

local radial = dir .. "/Ca_3p_radial.dat"
f = assert(io.open(radial, "w"))
f:write("# r_bohr P_2p P_3p\n")
for k = 0, 400 do
  local r = 0.02 * k
  f:write(string.format("%8.3f %14.8f %14.8f\n", r, P2p(r), P3p(r)))
end
f:close()
print("tables written to " .. file .. " and " .. radial)

-- Results for scripts that run this one.
CaMultiplet = {F0 = F0, F2 = F2, levels = levels, energies = energies, P3p = P3p, file = file, radial = radial}
