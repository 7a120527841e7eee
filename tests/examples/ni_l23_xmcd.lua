-- The Ni L2,3 XMCD example: the integrated absorption is 2/5 per 3d hole; the orbital sum rule
-- gives <Lz> of the ground state exactly; the spin sum rule gives <Sz> + 7/2 <Tz> exactly once the
-- 2p-3d interaction is off in the final states, and within the edge-mixing correction with it;
-- the edge integrals add up to the spectra's weights; the table's columns and areas.
local T = require "testing"
local E = require "examples"

local dir = E.run("Ni_L23_XMCD")
local R = NiXMCD
local g, rules = R.ground, R.rules
T.near(g.nh, 2, 1e-10, "3d holes of 3d8")
T.check(g.Sz < -0.98 and g.Sz > -1, "exchange field: <Sz> = %g, near -1", g.Sz)
T.check(g.Lz < -0.05, "orbital moment parallel to the spin moment: <Lz> = %g", g.Lz)
T.near(rules.total, 0.4 * g.nh, 1e-10, "integral of mu_+ + mu_- + mu_z = 2/5 per hole")
T.near(rules.Lz, g.Lz, 1e-10, "orbital sum rule")
local spin = g.Sz + 3.5 * g.Tz
T.near(R.rulesjj.SzEff, spin, 1e-9, "spin sum rule with pure 2p3/2 and 2p1/2 edges")
T.near(R.rulesjj.Lz, g.Lz, 1e-10, "orbital sum rule without the 2p-3d interaction")
T.check(rules.SzEff / spin > 0.85 and rules.SzEff / spin < 1, "spin sum rule with edge mixing: ratio %g", rules.SzEff / spin)
for k = 1, 3 do T.near(R.L3[k] + R.L2[k], R.XAS.Integral[k], 1e-10, "L3 + L2 of spectrum " .. k) end
-- L3 (2p3/2) carries about twice the weight of L2 (the statistical branching 2/3, changed by the
-- 3d spin-orbit coupling of the ground state and by the 2p-3d interaction).
T.check(rules.branching > 0.66 and rules.branching < 0.8, "L3 branching ratio %g", rules.branching)
-- In the poles: the two edges 3/2 zeta_2p apart, within the multiplet spread.
local function centroid(G, lo, hi)
  local w, m = 0, 0
  for k = 1, #G do
    local P = ResponseFunction.ToTable(ResponseFunction.ChangeType(G[k], "ListOfPoles"))
    for i = 2, #P[1] do
      if P[1][i] > lo and P[1][i] < hi then w, m = w + P[2][i - 1], m + P[2][i - 1] * P[1][i] end
    end
  end
  return m / w
end
local split = centroid(R.G, R.cut, 1e9) - centroid(R.G, -1e9, R.cut)
T.near(split, 1.5 * 11.507, 1.5, "L3-L2 splitting")

local header, rows = E.table(R.file)
T.check(#header == 6 and header[1] == "energy_eV" and header[6] == "XMCD", "columns")
T.check(#rows == R.NE + 1, "rows %d", #rows)
local dE = rows[2][1] - rows[1][1]
local area, dichroism, top = 0, 0, {I = -1}
for _, r in ipairs(rows) do
  area = area + r[5] * dE
  dichroism = dichroism + r[6] * dE
  T.near(r[6], r[2] - r[3], 1e-7, "XMCD column")
  if r[5] > top.I then top = {E = r[1], I = r[5]} end
end
T.near(area, rules.total / 3, 0.1 * rules.total / 3, "area of the isotropic XAS")
local xmcd = R.XAS.Integral[1] - R.XAS.Integral[2]
T.near(dichroism, xmcd, 0.02 * rules.total, "area of the XMCD")
T.check(top.E < R.cut, "the absorption maximum is at the L3 edge")
E.clean(dir)
print("Ni L2,3 XMCD example checks passed")
