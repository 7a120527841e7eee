-- Matrix functions of matrices near the ends of the double range, in the program's own
-- floating-point mode (numbers below 2.2e-308 are flushed to 0). A 2 x 2 with known closed forms,
-- times a scale: the results are the scaled closed forms, whatever the scale.
local T = require "testing"

-- Relative distance of the matrix A from s * B, element by element against the largest of B.
local function relative(A, B, s, what, tol)
  local largest = 0
  for i = 1, #B do for j = 1, #B do
    local r, m = T.parts(B[i][j])
    largest = math.max(largest, math.sqrt(r * r + m * m))
  end end
  for i = 1, #B do for j = 1, #B do
    local ar, ai = T.parts(A[i][j])
    local br, bi = T.parts(B[i][j])
    local dr, di = ar / s - br, ai / s - bi
    T.check(math.sqrt(dr * dr + di * di) <= tol * largest, "%s (%d, %d): %s is not %.17g times %s", what, i, j,
            tostring(A[i][j]), s, tostring(B[i][j]))
  end end
end

-- {{2, c}, {conj c, 2}} with |c| = 1: eigenvalues 1 and 3, inverse {{2, -c}, {-conj c, 2}} / 3,
-- square root {{p, q c}, {q conj c, p}} with p = (sqrt 3 + 1)/2, q = (sqrt 3 - 1)/2.
local p, q = (math.sqrt(3) + 1) / 2, (math.sqrt(3) - 1) / 2
for _, c in ipairs({1, I}) do
  local M0 = {{2, c}, {Conjugate(c), 2}}
  local inverse = {{2 / 3, -c / 3}, {-Conjugate(c) / 3, 2 / 3}}
  local root = {{p, q * c}, {q * Conjugate(c), p}}
  for _, s in ipairs({1, 1e150, 1e-150, 1e300, 1e-300, 1e307, 1e-307}) do
    local what = string.format("%s at %g", c == 1 and "real" or "complex", s)
    local M = Matrix.New({{2 * s, c * s}, {Conjugate(c) * s, 2 * s}})
    local w = Matrix.Eigensystem(M)
    T.near(w[1] / s, 1, 1e-14, what .. ": first eigenvalue / s")
    T.near(w[2] / s, 3, 1e-14, what .. ": second eigenvalue / s")
    -- 1 / s overflows below 5.6e-309 only; every scale here has its inverse in range.
    relative(Matrix.Inverse(M), inverse, 1 / s, what .. ": inverse", 1e-14)
    relative(Matrix.Sqrt(M), root, math.sqrt(s), what .. ": square root", 1e-14)
  end
end

-- Matrices whose Frobenius norm (and the sums of their pairs) overflow: they are no Hermitian
-- matrices, and the general route gives their eigenvalues.
local function eigenvalues(M)
  local w, L, R = Matrix.Eigensystem(M)
  T.check(R ~= nil, "a non-Hermitian matrix gives left and right eigenvectors")
  table.sort(w, function(a, b)
    local _, ai = T.parts(a)
    local _, bi = T.parts(b)
    return ai > bi or (ai == bi and T.parts(a) > T.parts(b))
  end)
  return w
end
local cases = {
  -- {name, matrix, eigenvalues (by falling imaginary part, then falling real part)}
  {"rotation at 1.7e308", {{1e308, 1.7e308}, {-1.7e308, 1e308}}, {1e308 + 1.7e308 * I, 1e308 - 1.7e308 * I}},
  {"pair whose sum overflows", {{0, 1.5e308}, {1e308, 0}}, {math.sqrt(1.5) * 1e308, -math.sqrt(1.5) * 1e308}},
  {"complex symmetric pair", {{0, 1.5e308 * I}, {1.5e308 * I, 0}}, {1.5e308 * I, -1.5e308 * I}},
}
for _, case in ipairs(cases) do
  local w = eigenvalues(Matrix.New(case[2]))
  for k = 1, 2 do
    local er, ei = T.parts(case[3][k])
    local wr, wi = T.parts(w[k])
    T.check(math.abs(wr - er) <= 1e-14 * 2e308 and math.abs(wi - ei) <= 1e-14 * 2e308,
            "%s: eigenvalue %d is %s, not %s", case[1], k, tostring(w[k]), tostring(case[3][k]))
  end
  T.fails(function() return Matrix.Sqrt(Matrix.New(case[2])) end, "Matrix sqrt only works on Hermitian matrices\n")
end

-- exp(-1e308 (1 + i)) vanishes: the exponential of the rotation {{-1e308, 1e308}, {-1e308, -1e308}}
-- is zero (read as a Hermitian matrix it came out {{0.5, -0.5}, {-0.5, 0.5}}).
local E = Matrix.Exp(Matrix.New({{-1e308, 1e308}, {-1e308, -1e308}}))
for i = 1, 2 do
  for j = 1, 2 do
    local r, m = T.parts(E[i][j])
    T.check(r == 0 and m == 0, "exp of the rotation at 1e308: element %d %d is %s", i, j, tostring(E[i][j]))
  end
end
-- A Hermitian matrix of the same size is still one: two results, the eigenvalues -+1.5e308.
local w, V, extra = Matrix.Eigensystem(Matrix.New({{0, 1.5e308}, {1.5e308, 0}}))
T.check(extra == nil, "the Hermitian matrix at 1.5e308 takes the Hermitian route")
T.check(w[1] == -1.5e308 and w[2] == 1.5e308, "Hermitian at 1.5e308: eigenvalues %s %s", tostring(w[1]), tostring(w[2]))

-- Inverse of matrices whose elements span more than the double range from the largest: scaled to 1
-- the smallest fell under the normal range and was flushed, and these were refused as singular.
-- Triangular {{x, y}, {0, z}}: the inverse is {{1/x, -y/(x z)}, {0, 1/z}}.
for _, case in ipairs({{1e70, 0, 1e-250}, {1e300, 0, 1e-300}, {1e-70, 0, 1e250}, {1e70, 1e-200, 1e-250},
                       {1e200, 1e-100, 1e-150}}) do
  local x, y, z = case[1], case[2], case[3]
  local what = string.format("inverse of {{%g, %g}, {0, %g}}", x, y, z)
  local ok, R = pcall(Matrix.Inverse, Matrix.New({{x, y}, {0, z}}))
  T.check(ok, "%s: %s", what, tostring(R))
  local expected = {{1 / x, -y / x / z}, {0, 1 / z}}
  for i = 1, 2 do for j = 1, 2 do
    local e = expected[i][j]
    T.check(math.abs(R[i][j] - e) <= 1e-15 * math.abs(e), "%s (%d, %d): %s is not %s", what, i, j,
            tostring(R[i][j]), tostring(e))
  end end
end
-- A nearly singular block of 1e-200 beside an element of 1e300: its pivot (1e-210) falls under the
-- normal range once the matrix is scaled towards 1 (it was refused as singular). The inverse is
-- 1e-300 beside the block's inverse {{1 + 1e-10, -1}, {-1, 1}} / (1e-200 * 1e-10), about 1e210.
do
  local s = 1e-200
  local ok, R = pcall(Matrix.Inverse, Matrix.New({{1e300, 0, 0}, {0, s, s}, {0, s, s * (1 + 1e-10)}}))
  T.check(ok, "inverse beside a nearly singular block: %s", tostring(R))
  T.near(R[1][1] * 1e300, 1, 1e-15, "inverse beside a nearly singular block (1, 1)")
  -- The block's determinant s^2 * 1e-10 is rounded in 1 + 1e-10 alone: 1e-6 relative.
  local expected = {{(1 + 1e-10) / (s * 1e-10), -1 / (s * 1e-10)}, {-1 / (s * 1e-10), 1 / (s * 1e-10)}}
  for i = 1, 2 do for j = 1, 2 do
    T.near(R[i + 1][j + 1] / expected[i][j], 1, 1e-6, string.format("inverse of the nearly singular block (%d, %d)", i, j))
  end end
  T.check(R[1][2] == 0 and R[2][1] == 0 and R[1][3] == 0 and R[3][1] == 0, "the blocks of the inverse stay apart")
end
-- Nearly singular at 1e-300: the inverse (about 1e315) is beyond the double range. Refused, not
-- returned as infinities.
for _, M in ipairs({{{1e-300, 1e-300}, {1e-300, 1e-300 * (1 + 1e-15)}},
                    {{1e-300 * I, 1e-300}, {1e-300, -1e-300 * I * (1 + 1e-15)}}}) do
  T.fails(function() return Matrix.Inverse(Matrix.New(M)) end, "Matrix inversion failed, probably the matrix is singular\n")
end
