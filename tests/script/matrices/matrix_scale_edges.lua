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
