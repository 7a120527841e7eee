-- The Hartree-Fock to multiplet example: Ca orbital energies of the Hartree-Fock limit, the 3p
-- Slater integral, and the p4 terms 3P, 1D, 1S split by 6 F2/25 and 15 F2/25 with their
-- degeneracies and quantum numbers; the tables.
local T = require "testing"
local E = require "examples"

local dir = E.run("Ca_3p_HartreeFock_multiplet")
local R = CaMultiplet
-- Hartree-Fock limit orbital energies of Ca (Hartree): 1s -149.3637, 3p -1.3407, 4s -0.1955.
T.near(R.energies[1][1], -149.3637, 2e-3, "1s energy")
T.near(R.energies[2][2], -1.3407, 2e-4, "3p energy")
T.near(R.energies[1][4], -0.1955, 2e-4, "4s energy")
T.check(R.F2 > 9.5 and R.F2 < 10, "F2(3p,3p) = %g eV", R.F2)

local L = R.levels
T.check(#L == 15, "15 states of p4")
for k = 1, 9 do
  T.near(L[k].E, 0, 1e-9, "3P level " .. k)
  T.near(L[k].L, 1, 1e-8, "L of 3P")
  T.near(L[k].S, 1, 1e-8, "S of 3P")
end
for k = 10, 14 do
  T.near(L[k].E, 6 * R.F2 / 25, 1e-9, "1D level " .. k)
  T.near(L[k].L, 2, 1e-8, "L of 1D")
  T.near(L[k].S, 0, 1e-6, "S of 1D")
end
T.near(L[15].E, 15 * R.F2 / 25, 1e-9, "1S level")
T.near(L[15].L, 0, 1e-6, "L of 1S")

local header, rows = E.table(R.file)
T.check(#header == 4 and header[2] == "energy_eV" and #rows == 15, "levels table")
T.near(rows[15][2], 15 * R.F2 / 25, 1e-7, "1S in the table")
-- The nine 3P levels read 0.00000000: none a "-0.00000000" (E - E0 a rounding below zero).
local text = T.readFile(R.file)
local zeros = 0
for line in text:gmatch("[^\n]+") do
  if line:match("^%s*%d+%s+0%.00000000%s") then zeros = zeros + 1 end
  T.check(not line:find("-0.00000000", 1, true), "a negative zero in the levels table: %s", line)
end
T.check(zeros == 9, "%d levels read 0.00000000", zeros)
local rh, rr = E.table(R.radial)
T.check(rh[1] == "r_bohr" and rh[3] == "P_3p" and #rr == 401, "radial table")
-- P_3p is normalised: int P^2 dr = 1 (trapezoids up to 8 bohr).
local norm = 0
for k = 2, #rr do norm = norm + (rr[k][1] - rr[k - 1][1]) * (rr[k][3] ^ 2 + rr[k - 1][3] ^ 2) / 2 end
T.near(norm, 1, 1e-3, "norm of P_3p")
E.clean(dir)
print("Ca 3p Hartree-Fock multiplet example checks passed")
