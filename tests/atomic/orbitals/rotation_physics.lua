-- Basis changes checked against the operators built in the bases they lead to.
local T = require "testing"

local up, dn = {1, 3, 5, 7, 9}, {0, 2, 4, 6, 8}

local function sameMatrix(a, b, tol, what)
  T.check(#a == #b, "%s: %d rows against %d", what, #a, #b)
  for i = 1, #a do
    T.check(#a[i] == #b[i], "%s: row %d lengths", what, i)
    for j = 1, #a[i] do T.near(a[i][j], b[i][j], tol, string.format("%s (%d,%d)", what, i, j)) end
  end
end

local function product(a, b)
  local c = {}
  for i = 1, #a do
    c[i] = {}
    for j = 1, #b[1] do
      local s = 0
      for k = 1, #b do s = s + a[i][k] * b[k][j] end
      c[i][j] = s
    end
  end
  return c
end

-- Condon-Shortley phases: the rotated Y-basis operators equal the operators of the jj basis.
local U = YtojjzMatrix(2)
for _, name in ipairs({"Lx", "Sx", "Lz", "Ly", "Sz"}) do
  local rotated = Matrix.Rotate(OperatorToMatrix(NewOperator(name, 10, up, dn)), U)
  local jj = OperatorToMatrix(NewOperator(name, 10, {0, 1, 2, 3}, {4, 5, 6, 7, 8, 9}))
  sameMatrix(rotated, jj, 1e-14, name)
end
local ls = Matrix.Rotate(OperatorToMatrix(NewOperator("ldots", 10, up, dn)), U)
for i = 1, 10 do
  for j = 1, 10 do
    T.near(ls[i][j], i == j and (i <= 4 and -1.5 or 1) or 0, 1e-14, "ldots")
  end
end

-- The matrix from the shell to its subshells is the per-shell builder.
sameMatrix(OrbitalRotationMatrix({"3d"}, {"3d3/2", "3d5/2"}), U, 0, "3d to jj")
sameMatrix(YtojjzMatrix({"Ni_3d"}), U, 0, "by name")

-- The octahedral field is diagonal in the cubic harmonics, e_g (x^2-y^2, 3z^2-r^2) first and
-- t_2g after, in the ratio +6 : -4 (the builder's normalisation of these parameters gives the
-- unit c = Dq / 10).
local Dq = 0.1
local c = Dq / 10
local CF = NewOperator("CF", 10, up, dn, {{4, 0, 2.1 * Dq}, {4, 4, 1.5 * math.sqrt(0.7) * Dq},
                                           {4, -4, 1.5 * math.sqrt(0.7) * Dq}})
local K = Matrix.Rotate(OperatorToMatrix(CF), YtoKMatrix(2))
for i = 1, 10 do
  for j = 1, 10 do
    T.near(K[i][j], i == j and (i <= 4 and 6 * c or -4 * c) or 0, 1e-14, "crystal field")
  end
end

-- Changes there and back compose to the identity.
local a, b = {"3d", "4s", "2p"}, {"4s1/2", "2p1/2", "2p3/2", "3d3/2", "3d5/2"}
local id = product(OrbitalRotationMatrix(a, b), OrbitalRotationMatrix(b, a))
for i = 1, 18 do
  for j = 1, 18 do T.near(id[i][j], i == j and 1 or 0, 1e-15, "there and back") end
end

-- The p shell to its subshells, in both orders of the new list.
local P = OrbitalRotationMatrix({"2p"}, {"2p1/2", "2p3/2"})
local rows = {[1] = {0, -0.816496580927726, 0.5773502691896258, 0, 0, 0}, [3] = {1, 0, 0, 0, 0, 0},
              [6] = {0, 0, 0, 0, 0, 1}}
for i, row in pairs(rows) do
  for j = 1, 6 do T.near(P[i][j], row[j], 1e-15, "2p row " .. i) end
end
local Q = OrbitalRotationMatrix({"2p"}, {"2p3/2", "2p1/2"})
for j = 1, 6 do
  T.near(Q[1][j], P[3][j], 0, "j = 3/2 first")
  T.near(Q[5][j], P[1][j], 0, "j = 1/2 last")
end
T.check(getmetatable(P) == MatrixMeta, "matrix tables carry MatrixMeta")
