-- Dense linear algebra gives the same bits at every thread count. The threaded BLAS and LAPACK cut
-- their sums by the thread count: from an order of about 150 on, eigenvectors, inverses, products,
-- exponentials, chains, block chains and their eigenvectors, Loewdin's rows and the dense method
-- of CreateSpectra differed in their last bits between 1, 2, 3 and 4 threads, and so did the
-- orbitals of a Hartree-Fock atom. Decompositions up to an order of 2000 and products up to 10^9
-- multiply-adds now run on one thread. Each case prints hex floats of its results (weighted sums
-- over every element of a matrix), compared line by line.
local testing = require "testing"
local check = testing.check
local korvan = testing.programPath()

local scriptPath = os.tmpname() .. ".lua"
testing.writeFile(scriptPath, [[
Verbosity(0)
local function out(tag, ...)
  local t = {tag}
  for _, x in ipairs({...}) do t[#t + 1] = string.format("%a", x) end
  print(table.concat(t, " "))
end
-- A weighted sum over every element: any changed bit of any element shows, but for the sign of
-- a zero, which a table prints ("-0.00000000"): those are counted on their own, and the count is
-- the last line.
local negativeZeros = 0
local function part(x)
  if x == 0 and 1 / x < 0 then negativeZeros = negativeZeros + 1 end
  return x
end
local function digest(M)
  local s = 0
  for i = 1, #M do
    local row = M[i]
    for j = 1, #row do
      local x = row[j]
      if type(x) ~= "number" then x = part(Complex.Re(x)) + 0.7 * part(Complex.Im(x)) else part(x) end
      s = s + x * (i + 0.37 * j)
    end
  end
  return s
end
-- The blocks of a block chain's table, {{A_1, A_2, ...}, {B_1, ...}}, each a matrix.
local function blocks(list)
  local s = 0
  for k, B in ipairs(list) do s = s + k * digest(B) end
  return s
end
local n = 256
local m, c = {}, {}
for i = 1, n do
  m[i], c[i] = {}, {}
  for j = 1, n do m[i][j] = 1 / (i + j - 1) + (i == j and math.sin(i) or 0) + 0.01 * math.cos(i * j) end
end
for i = 1, n do for j = 1, i - 1 do m[i][j] = m[j][i] end end
for i = 1, n do for j = 1, n do c[i][j] = Complex.New(m[i][j], i == j and 0 or 0.01 * math.sin(i - j)) end end
local M, C = Matrix.New(m), Matrix.New(c)
for _, case in ipairs({{"real", M}, {"complex", C}}) do
  local name, A = case[1], case[2]
  local values, vectors = Matrix.Eigensystem(A)
  out(name .. " eigensystem", values[1], values[n], digest(vectors))
  out(name .. " inverse", digest(Matrix.Inverse(A)), digest(Inverse(A)))
  out(name .. " exp", digest(Matrix.Exp(0.01 * A)))
  out(name .. " product", digest(A * A), digest(A ^ 3))
  local w, V = GeneralEigensystem(A, A * A + Matrix.Identity(n))
  out(name .. " general eigensystem", w[1], w[n], digest(V))
  out(name .. " rotation", digest(Matrix.Rotate(A, Matrix.Exp(0.001 * C))))
  local t = ResponseFunction.ToTable(Matrix.Tridiagonalize(A, {{"ReturnU", false}}))
  out(name .. " chain", t[1][2], t[1][n / 2], t[2][1], t[2][n / 4])
  -- Block chains: the products of the band reduction (blocks of 128 columns) and the
  -- eigenvectors of a chain of 64 levels of 4.
  local G, U = Matrix.Tridiagonalize(A, {{"BlockSize", 128}})
  local b = ResponseFunction.ToTable(G)
  out(name .. " block chain", blocks(b[1]), blocks(b[2]), digest(U))
  local values4, vectors4 = Eigensystem(Matrix.Tridiagonalize(A, {{"BlockSize", 4}, {"ReturnU", false}}))
  out(name .. " block chain eigensystem", values4[1], values4[n], digest(vectors4))
end
out("square root", digest(Matrix.Sqrt(Matrix.Exp(0.01 * M))))
-- Loewdin's rows: the product of the singular vectors.
out("orthonormalized rows", digest(Orthonormalize(m)), digest(Orthonormalize(c)))
-- The dense method of CreateSpectra: a ring of 6 sites, one electron taken out of the half-filled
-- ground state (400 determinants) reaches 300, solved as one matrix.
local L = 6
local terms = {}
for s = 0, 1 do
  for i = 0, L - 1 do
    local a, b = 2 * i + s, 2 * ((i + 1) % L) + s
    terms[#terms + 1] = {a, -b, -1}
    terms[#terms + 1] = {b, -a, -1}
  end
end
local H = NewOperator(2 * L, 0, terms)
for i = 0, L - 1 do
  H = H + 3 * NewOperator("Number", 2 * L, {2 * i}, {2 * i}, {1}) * NewOperator("Number", 2 * L, {2 * i + 1}, {2 * i + 1}, {1})
end
local psi = Eigensystem(H, {2 * L, 0, {string.rep("10", L), 3, 3}, {string.rep("01", L), 3, 3}}, 1)
local S = CreateSpectra(H, NewOperator("An", 2 * L, 0), psi, {{"Emin", -6}, {"Emax", 6}, {"NE", 60}, {"Gamma", 0.3}})
local T = Spectra.ToTable(S)[1]
local v = 0
for i = 1, #T do v = v + Complex.Im(T[i][2]) * i end
out("dense spectrum", v, T[31][2] and Complex.Im(T[31][2]))
print("negative zeros " .. negativeZeros)
]])

local hartreeFockPath = os.tmpname() .. ".lua"
testing.writeFile(hartreeFockPath, [[
Verbosity(0)
-- Magnesium on a grid where the SCF's products were threaded: it differed at 2, 3 and 4 threads.
local orbitals, e = Tobrek.AtomicHartreeFock("Mg", {{"Grid_hMax", 1.0}})
print(string.format("orbital energies %a %a %a", e[1][1], e[1][3], e[2][1]))
print(string.format("F2(2p, 2p) %a", Tobrek.Slater(orbitals[2][1], orbitals[2][1], 2)))
]])

local processors = tonumber(testing.shell("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"):match("%d+")) or 1
local function run(script, threads)
  local out = testing.shell(string.format("OMP_NUM_THREADS=%d '%s' '%s' 2>&1; echo \"exit $?\"", threads, korvan,
                                          script))
  check(out:match("exit 0\n$") ~= nil, "%d threads: %s", threads, out:sub(-300))
  return out:match("^.-\n\n(.*)exit 0\n$")
end

local one = run(scriptPath, 1)
local lines = 0
for _ in one:gmatch("[^\n]+") do lines = lines + 1 end
check(lines == 22, "one thread: %d lines of results", lines)
for threads = 2, math.min(4, processors) do
  local other = run(scriptPath, threads)
  local a, b = one:gmatch("[^\n]+"), other:gmatch("[^\n]+")
  for k = 1, lines do
    local x, y = a(), b()
    check(x == y, "%d threads, %s\none thread: %s", threads, tostring(y), x)
  end
end

-- The atom takes seconds: one thread against the most that fit, up to 4 (it differed at 2, 3 and 4).
local atom = run(hartreeFockPath, 1)
local most = math.min(4, processors)
if most > 1 then
  local other = run(hartreeFockPath, most)
  check(other == atom, "Hartree-Fock at %d threads:\n%sone thread:\n%s", most, other, atom)
end
os.remove(scriptPath)
os.remove(hartreeFockPath)
print("dense linear algebra at every thread count checked")
