-- The Ce M4,5 example: the 4f1 levels J = 5/2 and 7/2 split by 7/2 zeta_4f; the integrated
-- absorption 3/7 per 4f hole; as many lines as 3d9 4f2 has levels of J = 3/2, 5/2 and 7/2; the
-- branching ratio in the jj limit 25/39 (interactions off) and below it with the interactions; the
-- table's columns and area.
local T = require "testing"
local E = require "examples"

local dir = E.run("Ce_M45_XAS")
local R = CeM45
local L = R.levels
T.check(#L == 14, "14 states of 4f1")
for k = 1, 6 do
  T.near(L[k].J2, 2.5 * 3.5, 1e-8, "J(J+1) of J = 5/2, state " .. k)
  T.near(L[k].E, L[1].E, 1e-10, "J = 5/2 degenerate, state " .. k)
end
for k = 7, 14 do
  T.near(L[k].J2, 3.5 * 4.5, 1e-8, "J(J+1) of J = 7/2, state " .. k)
  T.near(L[k].E, L[7].E, 1e-10, "J = 7/2 degenerate, state " .. k)
end
T.near(R.splitting, 3.5 * R.zeta_4f, 1e-10, "4f spin-orbit splitting 7/2 zeta_4f")

-- The level count from the determinants covers the 910 states of 3d9 4f2.
local states = 0
for twoJ = 1, 17, 2 do states = states + (twoJ + 1) * R.levelsOfJ(twoJ) end
T.check(states == 910, "levels of 3d9 4f2 times 2J + 1: %d states", states)
T.check(R.reachable == R.levelsOfJ(3) + R.levelsOfJ(5) + R.levelsOfJ(7) and R.reachable > 40, "reachable levels")
T.check(R.R.lines == R.reachable, "%d lines, %d levels of J = 3/2, 5/2, 7/2", R.R.lines, R.reachable)

T.near(R.R.total, 13 * 3 / 7, 1e-9, "integrated absorption 3/7 per 4f hole")
T.near(R.Rjj.total, 13 * 3 / 7, 1e-9, "integrated absorption in the jj limit")
T.near(R.Rjj.branching, 25 / 39, 1e-10, "jj branching ratio M5/(M4+M5)")
T.check(R.R.branching > 0.35 and R.R.branching < 0.6, "branching with the interactions %g", R.R.branching)

local header, rows = E.table(R.file)
T.check(#header == 3 and header[2] == "XAS" and header[3] == "XAS_jj", "columns")
T.check(#rows == R.NE + 1, "rows %d", #rows)
local dE = rows[2][1] - rows[1][1]
local area, areajj = 0, 0
local edges = {{w = 0, m = 0}, {w = 0, m = 0}}
for _, r in ipairs(rows) do
  area, areajj = area + r[2] * dE, areajj + r[3] * dE
  local e = edges[(r[1] < R.Rjj.cut) and 1 or 2]
  e.w, e.m = e.w + r[3], e.m + r[3] * r[1]
end
T.near(area, 13 / 7, 0.1 * 13 / 7, "area of the isotropic XAS")
T.near(areajj, 13 / 7, 0.1 * 13 / 7, "area of the jj XAS")
-- M5 below M4 by about 5/2 zeta_3d (the 3d5/2 - 3d3/2 splitting).
T.near(edges[2].m / edges[2].w - edges[1].m / edges[1].w, 2.5 * R.zeta_3d, 0.5, "M4 - M5 distance")
E.clean(dir)
print("Ce M4,5 XAS example checks passed")
