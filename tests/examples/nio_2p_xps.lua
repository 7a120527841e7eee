-- The NiO 2p XPS example: the weights of the six 2p spin orbitals are their occupations and add up
-- to the 2p occupation, 6; the curve's area is their sum; main lines and satellites in the table.
local T = require "testing"
local E = require "examples"

local dir = E.run("NiO_2p_XPS")
local R = NiOXPS
T.near(R.occupation, 6, 1e-10, "2p occupation")
for i = 1, 6 do T.near(R.XPS.Integral[i], 1, 1e-10, "weight of spin orbital " .. (i - 1)) end
T.near(R.total, R.occupation, 1e-10, "sum of the weights")

local header, rows = E.table(R.file)
T.check(#header == 2 and header[1] == "binding_energy_eV", "columns")
T.check(#rows == R.NE + 1, "rows %d", #rows)
local area, peaks = 0, 0
local dE = rows[2][1] - rows[1][1]
for k, r in ipairs(rows) do
  area = area + r[2] * dE
  if k > 1 and k < #rows and r[2] > rows[k - 1][2] and r[2] >= rows[k + 1][2] and r[2] > 0.05 then peaks = peaks + 1 end
end
T.near(area, 6, 0.1 * 6, "area of the spectrum")
T.check(peaks >= 4, "main lines and satellites of 2p3/2 and 2p1/2: %d maxima", peaks)
E.clean(dir)
print("NiO 2p XPS example checks passed")
