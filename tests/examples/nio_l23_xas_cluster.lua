-- The charge-transfer NiO XAS example: the integrated spectrum of every polarisation equals
-- <psi|T^+ T|psi>, their sum is 2/5 of the 3d holes, the 3d occupation lies between 3d8 and 3d9,
-- the L3 edge near 853 eV stronger than the L2 edge 3/2 zeta_2p higher, and the table.
local T = require "testing"
local E = require "examples"

local dir = E.run("NiO_L23_XAS_cluster")
local R = NiOCluster
local C, psi = R.C, R.psi

T.near(psi * psi, 1, 1e-10, "normalised ground state")
local total = 0
for q, Tq in ipairs({C.Tx, C.Ty, C.Tz}) do
  local Tpsi = Tq * psi
  T.near(R.XAS.Integral[q], Tpsi * Tpsi, 1e-10, "Integral of polarisation " .. q)
  total = total + R.XAS.Integral[q]
end
T.check(R.nd > 8.05 and R.nd < 8.5, "3d occupation %g between 3d8 and 3d9", R.nd)
T.near(total, 2 / 5 * (10 - R.nd), 1e-8, "sum rule: 2/5 of the 3d holes")

local header, rows = E.table(R.file)
T.check(#header == 2 and header[1] == "energy_eV" and header[2] == "XAS_iso", "columns")
T.check(#rows == R.NE + 1, "rows %d", #rows)
-- Area of the broadened curve: a third of the total, up to the Lorentzian tails outside the window.
local area, best = 0, {{I = -1}, {I = -1}}
local dE = rows[2][1] - rows[1][1]
for _, r in ipairs(rows) do
  area = area + r[2] * dE
  local edge = r[1] < 862 and 1 or 2
  if r[2] > best[edge].I then best[edge] = {E = r[1], I = r[2]} end
end
T.near(area, total / 3, 0.05 * total / 3, "area of the isotropic spectrum")
T.check(math.abs(best[1].E - 853) < 1.5, "L3 edge at %g eV", best[1].E)
T.near(best[2].E - best[1].E, 1.5 * C.zeta_2p, 0.15 * 1.5 * C.zeta_2p, "L3-L2 spin-orbit splitting")
T.check(best[1].I > 2 * best[2].I, "L3 stronger than L2")
E.clean(dir)
print("NiO cluster XAS example checks passed")
