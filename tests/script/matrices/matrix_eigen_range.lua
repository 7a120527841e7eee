-- Dense eigen-solvers at the top of the double range. The solvers scale their input, so an
-- eigenvalue beyond 1.8e308 came back as inf beside right vectors (and the root of such a matrix as
-- inf elements, though the root itself is well within the range): an eigenvalue that cannot be held
-- is refused; the root is taken of a scaled copy; matrices just inside the range keep their closed
-- forms.
local T = require "testing"

local i = Complex.New(0, 1)
local eigen = "Error in Matrix.Eigensystem: an eigenvalue lies beyond the range of double numbers\n"
-- Matrices with an eigenvalue beyond the range: Hermitian real and complex, non-Hermitian.
for _, m in ipairs({
  {{1e308, 1e308}, {1e308, 1e308}},
  {{1e308, 1e308 * i}, {-1e308 * i, 1e308}},
  {{1.7e308, 0, 0}, {0, 1.7e308, 1.7e308}, {0, 1.7e308, 1.7e308}},
  {{1e308, 1e308}, {0.99e308, 1e308}},
}) do
  T.fails(function() return Matrix.Eigensystem(Matrix.New(m)) end, eigen)
  T.fails(function() return Matrix.Eigensystem(m) end, eigen)
end
T.fails(function() return GeneralEigensystem(Matrix.New({{1e308, 1e308}, {1e308, 1e308}}), Matrix.Identity(2)) end,
        "Error in GeneralEigensystem: an eigenvalue lies beyond the range of double numbers\n")
-- An overlap of 1/4 doubles the eigenvalues of the identity times 1e308 beyond the range.
T.fails(function() return GeneralEigensystem(1e308 * Matrix.Identity(2), Matrix.New({{0.25, 0}, {0, 0.25}})) end,
        "Error in GeneralEigensystem: an eigenvalue lies beyond the range of double numbers\n")

-- Just inside the range: the all-equal 2x2 of 8e307 has 0 and 1.6e308, vectors (1, -1)/sqrt 2 and
-- (1, 1)/sqrt 2; the general problem with S = 4 gives a quarter of them.
do
  local a = 8e307
  local w, V = Matrix.Eigensystem(Matrix.New({{a, a}, {a, a}}))
  T.near(w[1] / a, 0, 1e-15, "lower level")
  T.near(w[2] / (2 * a), 1, 1e-15, "upper level")
  local v = Matrix.ToTable(V)
  T.near(math.abs(v[2][1]), math.sqrt(0.5), 1e-15, "upper vector")
  T.near(v[2][1] - v[2][2], 0, 1e-15, "upper vector's parts")
  local g = GeneralEigensystem(Matrix.New({{a, a}, {a, a}}), 4 * Matrix.Identity(2))
  T.near(g[2] / (a / 2), 1, 1e-15, "general upper level")
end

-- Roots of matrices whose eigenvalues leave the range: {{a, b}, {b, a}} has a + b and a - b on
-- (1, +-1)/sqrt 2, so its root is {{p + q, p - q}, {p - q, p + q}} / 2 with p = sqrt(a + b),
-- q = sqrt(a - b); beside them an ordinary one. R R = M to rounding for a complex Hermitian one.
for _, c in ipairs({
  {1.2e308, 0.8e308, math.sqrt(2) * 1e154, math.sqrt(0.4) * 1e154},
  {1.7e308, 1.6e308, math.sqrt(3.3) * 1e154, math.sqrt(0.1) * 1e154},
  {2, 1, math.sqrt(3), 1},
}) do
  local a, b, p, q = c[1], c[2], c[3], c[4]
  local R = Matrix.ToTable(Matrix.Sqrt(Matrix.New({{a, b}, {b, a}})))
  T.matricesNear({{R[1][1] / p, R[1][2] / p}, {R[2][1] / p, R[2][2] / p}},
                 {{(1 + q / p) / 2, (1 - q / p) / 2}, {(1 - q / p) / 2, (1 + q / p) / 2}}, 1e-15,
                 "sqrt of " .. tostring(a) .. ", " .. tostring(b))
end
do
  local M = Matrix.New({{1e308, 1e308 * i}, {-1e308 * i, 1e308}})
  local R = Matrix.Sqrt(M)
  local D = Matrix.ToTable((R * R - M) / 1e308)
  for r = 1, 2 do
    for s = 1, 2 do T.near(D[r][s], 0, 1e-14, "complex root squared") end
  end
end
