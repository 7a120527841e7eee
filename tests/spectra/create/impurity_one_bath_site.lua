-- The Green's function of an Anderson impurity with one bath site, as photoemission (c_d removed)
-- and inverse photoemission (c_d^+ added) from CreateSpectra, on its dense path and on its Lanczos
-- chains, turned into poles. Closed forms: at U = 0 the one-particle levels
-- E+- = (ed + eb)/2 +- R, R = sqrt(((ed - eb)/2)^2 + V^2), with d weights (1 +- (ed - eb)/2R)/2; at
-- any U the moments of A(w) = sum of both parts, w counted from the chemical potential: weight 1,
-- first moment ed + U <n_d,dn>, second moment ed^2 + V^2 + (2 ed + U) U <n_d,dn>.
local T = require "testing"
Verbosity(0)

-- modes: d up 0, d down 1, bath up 2, bath down 3; two electrons.
local NF = 4
local function model(ed, eb, V, U)
  return NewOperator(NF, 0, {{0, -0, ed}, {1, -1, ed}, {2, -2, eb}, {3, -3, eb},
                             {0, -2, V}, {2, -0, V}, {1, -3, V}, {3, -1, V}})
         + U * NewOperator("n", NF, 0, 0) * NewOperator("n", NF, 1, 1)
end

-- The poles {energy of the one-particle level, weight} of both parts, photoemission's energies
-- turned to -(E_final - E0).
local function poles(H, psi, options)
  local list = {}
  for _, part in ipairs({{NewOperator("An", NF, 0), -1}, {NewOperator("Cr", NF, 0), 1}}) do
    local S, G = CreateSpectra(H, part[1], psi, options)
    local P = ResponseFunction.ChangeType(G[1], "ListOfPoles")
    for i = 2, #P[1] do
      if P[2][i - 1] > 1e-12 then list[#list + 1] = {part[2] * P[1][i], P[2][i - 1]} end
    end
  end
  table.sort(list, function(a, b) return a[1] < b[1] end)
  return list
end

local grid = {{"Emin", -12}, {"Emax", 12}, {"NE", 200}, {"Gamma", 0.1}}
local paths = {dense = grid, Lanczos = {{"DenseBorder", 0}, {"NTri", 10}, table.unpack(grid)}}

local cases = {
  {ed = -1.0, eb = 0.5, V = 0.7, U = 0},
  {ed = 0.0, eb = 0.0, V = 0.4, U = 0},    -- degenerate levels: poles at +-V, weights 1/2
  {ed = -2.0, eb = 0.0, V = 0.5, U = 4},   -- the symmetric impurity
  {ed = -1.5, eb = 0.3, V = 0.8, U = 2},
  -- The atomic limit, one electron on the impurity and one in the bath: a single line, at ed when
  -- the impurity's electron has the spin of c_d (removal), at ed + U when it has the other (addition).
  {ed = -1.0, eb = 0.5, V = 0.0, U = 3, start = "1001"},
  {ed = -1.0, eb = 0.5, V = 0.0, U = 3, start = "0110"},
}
for _, c in ipairs(cases) do
  local what = string.format("ed %g eb %g V %g U %g %s", c.ed, c.eb, c.V, c.U, c.start or "")
  local H = model(c.ed, c.eb, c.V, c.U)
  local psi = c.start and NewWavefunction(NF, 0, {{c.start, 1}}) or Eigensystem(H, {NF, 0, {"1111", 2, 2}}, 1)
  local ndn = psi * (NewOperator("n", NF, 1, 1) * psi)
  for name, options in pairs(paths) do
    local p = poles(H, psi, options)
    local m0, m1, m2 = 0, 0, 0
    for _, pole in ipairs(p) do
      m0, m1, m2 = m0 + pole[2], m1 + pole[2] * pole[1], m2 + pole[2] * pole[1]^2
    end
    T.near(m0, 1, 1e-10, what .. " " .. name .. ": weight")
    T.near(m1, c.ed + c.U * ndn, 1e-10, what .. " " .. name .. ": first moment")
    T.near(m2, c.ed^2 + c.V^2 + (2 * c.ed + c.U) * c.U * ndn, 1e-9, what .. " " .. name .. ": second moment")
    if c.U == 0 then
      local d, Rr = (c.ed - c.eb) / 2, math.sqrt(((c.ed - c.eb) / 2)^2 + c.V^2)
      T.check(#p == 2, "%s %s: %d poles, 2 expected", what, name, #p)
      T.near(p[1][1], (c.ed + c.eb) / 2 - Rr, 1e-10, what .. " " .. name .. ": lower level")
      T.near(p[2][1], (c.ed + c.eb) / 2 + Rr, 1e-10, what .. " " .. name .. ": upper level")
      T.near(p[1][2], (1 - d / Rr) / 2, 1e-10, what .. " " .. name .. ": lower weight")
      T.near(p[2][2], (1 + d / Rr) / 2, 1e-10, what .. " " .. name .. ": upper weight")
    elseif c.V == 0 then
      T.check(#p == 1, "%s %s: %d poles, 1 expected", what, name, #p)
      T.near(p[1][1], c.ed + c.U * ndn, 1e-10, what .. " " .. name .. ": the line")
    end
  end
end
print("ok")
