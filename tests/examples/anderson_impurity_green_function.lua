-- The Anderson impurity example: the U = 0 chain as a response function equals the many-body
-- photoemission and inverse photoemission of CreateSpectra point by point; the weights are the
-- occupations; the table has its columns.
local T = require "testing"
local E = require "examples"

local dir = E.run("Anderson_impurity_Green_function")
local R = Anderson

-- G(w) = G_IPES(w) - conj(G_PES(-w)), on every grid point.
local largest = 0
for k = 1, R.NE + 1 do
  local pes = R.pes0[R.NE + 2 - k][2]
  local many = R.ipes0[k][2] - Complex.New(Complex.Re(pes), -Complex.Im(pes))
  T.near(R.pes0[R.NE + 2 - k][1], -R.ipes0[k][1], 1e-12, "mirrored grid")
  T.near(R.Gchain[k][2], many, 1e-9, "chain and many-body G at w = " .. R.ipes0[k][1])
  largest = math.max(largest, -Complex.Im(R.Gchain[k][2]))
end
T.check(largest > 1, "the spectrum has peaks")

-- Weights: photoemission <n_d>, inverse photoemission 1 - <n_d>; the poles add up to 1.
T.near(R.n_d, 0.5, 1e-10, "half filling")
T.near(R.PES0.Integral[1], R.n_d, 1e-10, "PES weight")
T.near(R.IPES0.Integral[1], 1 - R.n_d, 1e-10, "IPES weight")
T.near(R.PESU.Integral[1] + R.IPESU.Integral[1], 1, 1e-10, "PES + IPES weight with U")
T.near(R.PESU.Integral[1], 0.5, 1e-8, "particle-hole symmetry with U")
local total = 0
for k = 1, #R.poles[2] do total = total + R.poles[2][k] end
T.near(total, 1, 1e-12, "pole weights")

local header, rows = E.table(R.file)
T.check(#header == 4 and header[1] == "omega" and header[4] == "A_U", "columns %s", table.concat(header, " "))
T.check(#rows == R.NE + 1, "rows %d", #rows)
E.clean(dir)
print("Anderson impurity example checks passed")
