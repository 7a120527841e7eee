-- The Hubbard ring example: the free ring's closed-shell energy, the known energy of the 6-site
-- ring at U = 4t, and for every momentum the sum rules of the spectral function: weights adding up
-- to 1, occupations adding up to the electron count, first moment eps_k + U/2; the table.
local T = require "testing"
local E = require "examples"

local dir = E.run("Hubbard_ring")
local R = Hubbard
T.near(R.E0free, -8 * R.t, 1e-10, "U = 0: 2 (-2 - 1 - 1) t")
T.near(R.E0, -3.6687061789, 1e-8, "6-site ring at U = 4t")

local electrons = 0
for _, w in ipairs(R.weights) do
  local k = 2 * math.pi * w.m / R.L
  T.near(w.PES + w.IPES, 1, 1e-10, "anticommutator sum rule at m = " .. w.m)
  electrons = electrons + ((w.m == 0 or w.m == 3) and 1 or 2) * w.PES
  -- Pole lists {{A0, e_1, e_2, ...}, {w_1, w_2, ...}}, energies E_final - E0.
  local moment = 0
  for i, x in ipairs(w.polesIPES[1][2]) do moment = moment + x * w.polesIPES[1][1][i + 1] end
  for i, x in ipairs(w.polesPES[1][2]) do moment = moment - x * w.polesPES[1][1][i + 1] end
  T.near(moment, -2 * R.t * math.cos(k) + R.U / 2, 1e-9, "first moment at m = " .. w.m)
end
T.near(electrons, 3, 1e-10, "sum of n_k: 3 spin-up electrons")

local header, rows = E.table(R.file)
T.check(#header == 5 and header[1] == "omega", "columns")
T.check(#rows == R.NE + 1, "rows")
-- Particle-hole symmetry at half filling about the chemical potential U/2: A(k, w) = A(k + pi, U - w).
local dE = rows[2][1] - rows[1][1]
local checked = 0
for k = 1, #rows, 25 do
  local j = math.floor((R.U - rows[k][1] - rows[1][1]) / dE + 0.5) + 1
  if j >= 1 and j <= #rows then
    T.near(rows[k][2], rows[j][5], 1e-8, "A(0, w) = A(pi, U - w)")
    T.near(rows[k][3], rows[j][4], 1e-8, "A(pi/3, w) = A(2pi/3, U - w)")
    checked = checked + 1
  end
end
T.check(checked > 20, "symmetry checked at %d energies", checked)
E.clean(dir)
print("Hubbard ring example checks passed")
