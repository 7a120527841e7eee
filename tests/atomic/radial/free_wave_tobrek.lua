-- Tobrek.Thomas and Tobrek.ED / Tobrek.EigenDifferential.
local T = require "testing"

local x = Tobrek.Thomas({1, 1}, {4, 4, 4}, {1, 1}, {5, 6, 5})
T.check(#x == 3, "three solutions")
for i = 1, 3 do T.near(x[i], 1, 1e-15, "x" .. i) end

-- n = 2 in closed form.
local L0, D0, D1, U0, R0, R1 = 0.5, 3, 2, -1, 1, 4
local x1 = (R1 - L0 * R0 / D0) / (D1 - L0 * U0 / D0)
local x0 = R0 / D0 - U0 / D0 * x1
x = Tobrek.Thomas({L0}, {D0, D1}, {U0}, {R0, R1})
T.near(x[1], x0, 1e-15, "n = 2, x0")
T.near(x[2], x1, 1e-15, "n = 2, x1")
-- n = 1, a diagonal system, and single numbers read as one-element lists.
T.near(Tobrek.Thomas({}, {4}, {}, {2})[1], 0.5, 0, "n = 1")
T.near(Tobrek.Thomas(7, 4, 9, 2)[1], 0.5, 0, "single numbers")
-- A coefficient that is no finite number passed the pivot test and made every solution NaN;
-- values beyond those the system uses are not read.
for _, c in ipairs({{{0 / 0}, {2, 2}, {1}, {3, 3}, "value 1 of the lower diagonal L is not a finite number"},
                    {{1}, {2, 1 / 0}, {1}, {3, 3}, "value 2 of the main diagonal D is not a finite number (inf)"},
                    {{1}, {2, 2}, {-1 / 0}, {3, 3}, "value 1 of the upper diagonal U is not a finite number (-inf)"},
                    {{1}, {2, 2}, {1}, {3, 0 / 0}, "value 2 of the right-hand side R is not a finite number"}}) do
  T.failsWith(Tobrek.Thomas, "Error in Tobrek.Thomas: " .. c[5], c[1], c[2], c[3], c[4])
end
T.near(Tobrek.Thomas({1, 0 / 0}, {2, 2}, {1, 0 / 0}, {3, 3, 0 / 0})[1], 1, 1e-15, "unused values")
x = Tobrek.Thomas({0, 0}, {2, 4, 8}, {0, 0}, {1, 1, 1})
T.near(x[1], 0.5, 0, "diagonal 1") T.near(x[2], 0.25, 0, "diagonal 2") T.near(x[3], 0.125, 0, "diagonal 3")

-- A diagonally dominant system of 50 rows against a dense solve.
local n = 50
local seed = 12345
local function random()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed / 2147483648 - 0.5
end
local Lw, D, U, R = {}, {}, {}, {}
for i = 1, n do
  D[i] = 4 + random()
  R[i] = random()
  if i < n then Lw[i] = random(); U[i] = random() end
end
x = Tobrek.Thomas(Lw, D, U, R)
local A = {}
for i = 1, n do
  A[i] = {}
  for j = 1, n do A[i][j] = 0 end
  A[i][i] = D[i]
  if i < n then A[i][i + 1] = U[i]; A[i + 1] = A[i + 1] or {} end
end
for i = 1, n - 1 do A[i + 1][i] = Lw[i] end
-- Gaussian elimination with partial pivoting.
local M, b = {}, {}
for i = 1, n do M[i] = {} for j = 1, n do M[i][j] = A[i][j] end b[i] = R[i] end
for c = 1, n do
  local p = c
  for r = c + 1, n do if math.abs(M[r][c]) > math.abs(M[p][c]) then p = r end end
  M[c], M[p], b[c], b[p] = M[p], M[c], b[p], b[c]
  for r = c + 1, n do
    local f = M[r][c] / M[c][c]
    for j = c, n do M[r][j] = M[r][j] - f * M[c][j] end
    b[r] = b[r] - f * b[c]
  end
end
local y = {}
for i = n, 1, -1 do
  local s = b[i]
  for j = i + 1, n do s = s - M[i][j] * y[j] end
  y[i] = s / M[i][i]
end
for i = 1, n do T.near(x[i], y[i], 1e-12, "dense solve " .. i) end

T.fails(function() return Tobrek.Thomas({}, {}, {}, {}) end, "Error in Tobrek.Thomas: the main diagonal D is empty")
T.fails(function() return Tobrek.Thomas({1}, {4, 4, 4}, {1, 1}, {5, 6, 5}) end,
  "Error in Tobrek.Thomas: the lower diagonal L has 1 values, 2 needed")
T.fails(function() return Tobrek.Thomas({1, 1}, {4, 4, 4}, {1}, {5, 6, 5}) end,
  "Error in Tobrek.Thomas: the upper diagonal U has 1 values, 2 needed")
T.fails(function() return Tobrek.Thomas({1, 1}, {4, 4, 4}, {1, 1}, {5, 6}) end,
  "Error in Tobrek.Thomas: the right-hand side R has 2 values, 3 needed")
T.fails(function() return Tobrek.Thomas({1}, {0, 1}, {1}, {1, 1}) end,
  "Error in Tobrek.Thomas: zero pivot in row 1; the system needs pivoting")
T.fails(function() return Tobrek.Thomas({1, 1}, {1, 1, 4}, {1, 1}, {1, 1, 1}) end,
  "Error in Tobrek.Thomas: zero pivot in row 2; the system needs pivoting")

-- Eigen-differentials: l = 0 in closed form, r sqrt(2/pi) (cos k1 r - cos k2 r) / (r^2 sqrt(k2 - k1)) times r.
T.near(Tobrek.ED(1, 0, 0.5, 0.6), 0.131825971, 1e-9, "ED(1, 0, 0.5, 0.6)")
T.near(Tobrek.ED(3, 0, 1, 1.2), -0.0554470573, 1e-9, "ED(3, 0, 1, 1.2)")
local exact = math.sqrt(2 / math.pi) * (math.cos(0.5) - math.cos(0.6)) / math.sqrt(0.1)
T.near(Tobrek.ED(1, 0, 0.5, 0.6), exact, 1e-6 * math.abs(exact), "closed form")
T.check(Tobrek.EigenDifferential(2, 1, 0.3, 0.9) == Tobrek.ED(2, 1, 0.3, 0.9), "one function, two names")
T.near(Tobrek.ED(2, -1, 0.5, 1, {{"Type", "G"}}), 0.539616540, 1e-8, "kappa -1, G")
T.near(Tobrek.ED(2, -1, 0.5, 1, {{"Type", "F"}}), -9.63407e-4, 1e-9, "kappa -1, F")
T.near(Tobrek.ED(2, 1, 0.5, 1, {{"Type", "G"}}), 0.333718661, 1e-8, "kappa 1, G")
T.near(Tobrek.ED(2, 1, 0.5, 1, {{"Type", "F"}}), 1.48296e-3, 1e-8, "kappa 1, F")
T.near(Tobrek.ED(1, 0, 0.5, 0.6, {{"Nknots", 7}}), exact, 1e-6 * math.abs(exact), "seven knots")
T.check(Tobrek.ED(1, 0, 0.5, 0.5) == 0, "k1 = k2 gives the limit 0")

T.fails(function() return Tobrek.ED(2, 1, 0.5, 1, {{"Type", "g"}}) end,
  "Type of Eigendifferential not recognized. Possible types are N, G, or F\n")
T.fails(function() return Tobrek.ED(1, 0, 0.5, 0.6, {{"Nknots", 8}}) end, "Error in Tobrek.ED: Nknots must be from 1 to 7, got 8")
T.fails(function() return Tobrek.ED(1, 0, 0.5, 0.6, {{"Nknots", 0}}) end, "Error in Tobrek.ED: Nknots must be from 1 to 7, got 0")
T.fails(function() return Tobrek.ED(1, 0, 0.6, 0.5) end, "Error in Tobrek.ED: k2 = 0.5 lies below k1 = 0.6")
T.fails(function() return Tobrek.EigenDifferential(1, -1, 0.5, 0.6) end,
  "Error in Tobrek.EigenDifferential: l must not be negative, got -1")
T.fails(function() return Tobrek.ED(1, 0, 0.5, 0.6, {{"Type", "G"}}) end, "Error in Tobrek.ED: kappa must not be 0")
