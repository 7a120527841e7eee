-- Integer powers of matrices at the ends of the double range. Repeated squaring carried an
-- overflow on as inf * 0 = NaN into elements whose true value is 0 ({{2, 0}, {0, 1}}^2000 read NaN
-- below the diagonal): a power beyond the range is refused, and powers within it keep their
-- closed forms, also where the inverse's power underflows to 0.
local T = require "testing"

local overflow = "Error in Matrix power: the result overflows the range of double numbers\n"
-- {matrix, power}: results with an element beyond 1.8e308
for _, c in ipairs({
  {{{2, 0}, {0, 1}}, 2000},
  {{{2, 0}, {0, 1}}, 1025},
  {{{1e200}}, 2},
  {{{0.5, 0}, {0, 1}}, -1100},
  {{{3, 1}, {1, 3}}, 700},
}) do
  local M = Matrix.New(c[1])
  T.fails(function() return M ^ c[2] end, overflow)
  T.fails(function() return Matrix.ToTable(M) ^ c[2] end, overflow)
end

-- Closed forms within the range.
T.matricesNear(Matrix.ToTable(Matrix.New({{2, 0}, {0, 1}}) ^ 1023), {{2 ^ 1023, 0}, {0, 1}}, 0, "diag(2, 1)^1023")
T.matricesNear(Matrix.ToTable(Matrix.New({{2, 0}, {0, 1}}) ^ -2000), {{0, 0}, {0, 1}}, 0, "diag(2, 1)^-2000")
T.matricesNear(Matrix.ToTable(Matrix.New({{1, 0}, {0, -1}}) ^ 1000001), {{1, 0}, {0, -1}}, 0, "diag(1, -1)^1000001")
-- The Jordan block's powers grow only linearly: in range and exact at the largest power.
T.matricesNear(Matrix.ToTable(Matrix.New({{1, 1}, {0, 1}}) ^ 2147483647), {{1, 2147483647}, {0, 1}}, 0, "Jordan block^(2^31 - 1)")
T.matricesNear(Matrix.ToTable(Matrix.Identity(3) ^ 2147483647), Matrix.ToTable(Matrix.Identity(3)), 0, "1^(2^31 - 1)")
local c, s = math.cos(1e-3), math.sin(1e-3)
T.matricesNear(Matrix.ToTable(Matrix.New({{c, -s}, {s, c}}) ^ 1000),
               {{math.cos(1), -math.sin(1)}, {math.sin(1), math.cos(1)}}, 1e-12, "rotation by 1e-3, 1000 times")
T.matricesNear(Matrix.ToTable(Matrix.New({{0, -I}, {I, 0}}) ^ 7), {{0, -I}, {I, 0}}, 0, "sigma_y^7")
-- A matrix that holds NaN to begin with keeps it: its power is what its products give.
local P = Matrix.ToTable(Matrix.New({{0 / 0, 0}, {0, 1}}) ^ 2)
T.check(P[1][1] ~= P[1][1] and P[2][2] == 1, "NaN matrix squared: %s %s", tostring(P[1][1]), tostring(P[2][2]))
