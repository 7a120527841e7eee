-- The Ni L3 RIXS example: at every incident energy the fluorescence yield equals the RIXS intensity
-- integrated over the energy loss; the first d-d excitation (3T2, near 10Dq) and the elastic line
-- show in the map at the edge; the two tables have their columns.
local T = require "testing"
local E = require "examples"

local dir = E.run("Ni_L3_RIXS")
local R = RIXSExample
local largest = 0
for i = 1, R.per do largest = math.max(largest, R.yield[i]) end
T.check(largest > 1, "resonant enhancement at the edge")
for i = 1, R.per do
  T.near(R.yield[i], R.integrated[i], 1e-8 * largest, "yield = integrated RIXS at w = " .. R.energies[i])
  T.check(R.yield[i] > 0, "positive yield")
end
T.check(R.RIXS.N == 9 * R.per, "3 x 3 polarisations x %d incident energies, got %d", R.per, R.RIXS.N)

local header, rows = E.table(R.mapFile)
T.check(header[1] == "loss_eV" and #header == R.per + 1, "map columns")
T.check(#rows == R.NL + 1, "map rows %d", #rows)
-- At the maximum of the yield: the elastic line at 0 and the 3T2 excitation near 1 eV, and the
-- area of the column close to the integrated intensity.
local top = 1
for i = 1, R.per do if R.yield[i] > R.yield[top] then top = i end end
local dE = rows[2][1] - rows[1][1]
local area, best = 0, {I = -1}
for _, r in ipairs(rows) do
  area = area + r[top + 1] * dE
  if r[1] > 0.5 and r[1] < 1.5 and r[top + 1] > best.I then best = {E = r[1], I = r[top + 1]} end
end
T.near(area, R.integrated[top], 0.05 * R.integrated[top], "area of the map column at the edge")
T.check(best.E > 0.8 and best.E < 1.3, "3T2 d-d excitation at %g eV", best.E)

local yh, yrows = E.table(R.yieldFile)
T.check(yh[1] == "incident_energy_eV" and yh[2] == "yield" and #yrows == R.per, "yield table")
E.clean(dir)
print("Ni L3 RIXS example checks passed")
