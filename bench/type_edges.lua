-- Odd settings on the script types (not a test), in the form of option_edges.lua: run by
-- `sh bench/option_edges.sh <korvan> 20 bench/type_edges.lua`, one case per process. Each case
-- prints OK <what> (the result agrees with its closed form), ERROR <message> (the call refused) or
-- WRONG <why>.
-- Closed forms: eigenpairs (M v = e v, orthonormal rows, also on exactly degenerate levels),
-- R R = M for square roots, M M^-1 = 1, exp of diagonal and of Pauli matrices, powers of diagonal
-- matrices; operator identities of one mode ({c, c+} = 1, c c = 0, n^k = n), commutators that
-- vanish ([N, H] and [Lz, L^2] on the matrix of a shell), products and sums that cancel; norms and
-- overlaps of wave functions; response functions of one pole 2/(w - 0.5), of degenerate poles
-- and of weightless poles, against their sums of poles.
Verbosity(0)
args = args or {}
local nan, inf = 0 / 0, 1 / 0
local function finite(x) return x == x and x ~= inf and x ~= -inf end
local function cabs(z) return math.abs(z) end
local function re(z) return type(z) == "number" and z or Complex.Re(z) end
local function im(z) return type(z) == "number" and 0 or Complex.Im(z) end
local function cfinite(z) return finite(re(z)) and finite(im(z)) end
local function nterms(O) local n = 0; for _, k in pairs(O.N) do n = n + k end; return n end

local cases, order = {}, {}
-- The pairs of a table of named cases in the order of their names (so that runs compare line by line).
local function sorted(t)
  local names = {}
  for k in pairs(t) do names[#names + 1] = k end
  table.sort(names)
  local i = 0
  return function() i = i + 1; if names[i] then return names[i], t[names[i]] end end
end
local function case(name, f) cases[name] = f; order[#order + 1] = name end

-- Largest |M v_k - e_k v_k| and |<v_k|v_l> - delta| of the rows of V (relative to the scale s).
local function eigencheck(M, e, V, s)
  local n = #M
  local res, ort = 0, 0
  for k = 1, n do
    for i = 1, n do
      local x = 0
      for j = 1, n do x = x + M[i][j] * V[k][j] end
      res = math.max(res, cabs(x - e[k] * V[k][i]))
    end
    for l = 1, n do
      local x = 0
      for j = 1, n do x = x + Conjugate(V[k][j]) * V[l][j] end
      ort = math.max(ort, cabs(x - (k == l and 1 or 0)))
    end
  end
  return res / (s or 1), ort
end
local function hermitian(name, t, want, scale)
  case("MAT eigensystem " .. name, function()
    local e, V = Matrix.Eigensystem(Matrix.New(t))
    local res, ort = eigencheck(t, e, Matrix.ToTable(V), scale)
    for k = 1, #want do
      if not cfinite(e[k]) then return "WRONG eigenvalue " .. k .. " is " .. tostring(e[k]) end
      if cabs(e[k] - want[k]) > 1e-13 * (scale or 1) then return "WRONG eigenvalue " .. k .. " " .. tostring(e[k]) .. " want " .. want[k] end
    end
    if res > 1e-13 or ort > 1e-13 then return string.format("WRONG residual %.3g orthonormality %.3g", res, ort) end
    return string.format("OK residual %.2g orthonormality %.2g", res, ort)
  end)
end
hermitian("0x0", {}, {})
hermitian("1x1", {{5}}, {5})
hermitian("ones 3 (0, 0, 3)", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 0, 3}, 3)
hermitian("ones 4 (0, 0, 0, 4)", {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, {0, 0, 0, 4}, 4)
hermitian("zero 3", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0})
hermitian("complex degenerate", {{1, I, 0}, {-I, 1, 0}, {0, 0, 2}}, {0, 2, 2}, 2)
hermitian("complex degenerate 4", {{2, 0, 0, 0}, {0, 1, I, 0}, {0, -I, 1, 0}, {0, 0, 0, 0}}, {0, 0, 2, 2}, 2)
hermitian("1e-300 ones", {{1e-300, 1e-300, 1e-300}, {1e-300, 1e-300, 1e-300}, {1e-300, 1e-300, 1e-300}}, {0, 0, 3e-300}, 3e-300)
hermitian("1e300 ones", {{1e300, 1e300, 1e300}, {1e300, 1e300, 1e300}, {1e300, 1e300, 1e300}}, {0, 0, 3e300}, 3e300)
hermitian("subnormal diagonal", {{1e-310, 0}, {0, 2e-310}}, {1e-310, 2e-310}, 2e-310)
hermitian("mixed scales", {{1e300, 1e-300}, {1e-300, 1}}, {1, 1e300}, 1e300)
hermitian("Pauli x", {{0, 1}, {1, 0}}, {-1, 1})
hermitian("Pauli y", {{0, -I}, {I, 0}}, {-1, 1})
case("MAT eigensystem 1e308 ones (eigenvalue 2e308 beyond range)", function()
  local e = Matrix.Eigensystem(Matrix.New({{1e308, 1e308}, {1e308, 1e308}}))
  if not finite(e[2]) then return "WRONG eigenvalue 2 is " .. tostring(e[2]) end
  return "OK " .. tostring(e[2])
end)
case("MAT eigensystem non-Hermitian triangular", function()
  local e = Matrix.Eigensystem(Matrix.New({{1, 2}, {0, 3}}))
  if cabs(e[1] - 1) > 1e-14 or cabs(e[2] - 3) > 1e-14 then return "WRONG " .. tostring(e[1]) .. " " .. tostring(e[2]) end
  return "OK 1 3"
end)
case("MAT eigensystem rotation (+-i)", function()
  local e = Matrix.Eigensystem(Matrix.New({{0, 1}, {-1, 0}}))
  if cabs(e[1] - I) > 1e-14 and cabs(e[1] + I) > 1e-14 then return "WRONG " .. tostring(e[1]) end
  return "OK " .. tostring(e[1]) .. " " .. tostring(e[2])
end)
for _, x in ipairs({nan, inf}) do
  case("MAT eigensystem element " .. tostring(x), function() Matrix.Eigensystem(Matrix.New({{x, 0}, {0, 1}})); return "WRONG accepted" end)
  case("MAT exp element " .. tostring(x), function() Matrix.Exp(Matrix.New({{1, x}, {x, 1}})); return "WRONG accepted" end)
  case("MAT inverse element " .. tostring(x), function() Matrix.Inverse(Matrix.New({{x, 0}, {0, 1}})); return "WRONG accepted" end)
  case("MAT sqrt element " .. tostring(x), function() Matrix.Sqrt(Matrix.New({{x, 0}, {0, 1}})); return "WRONG accepted" end)
  case("MAT generalised element " .. tostring(x), function() GeneralEigensystem(Matrix.New({{x, 0}, {0, 1}}), Matrix.Identity(2)); return "WRONG accepted" end)
end
-- Square-required functions on a 1 x 2 matrix, and products of mismatched sizes.
local row = {{1, 2}}
for name, f in sorted({
  eigensystem = function() return Matrix.Eigensystem(Matrix.New(row)) end,
  exp = function() return Matrix.Exp(Matrix.New(row)) end,
  inverse = function() return Matrix.Inverse(Matrix.New(row)) end,
  sqrt = function() return Matrix.Sqrt(Matrix.New(row)) end,
  power = function() return Matrix.New(row) ^ 2 end,
  divide = function() return Matrix.New(row) / Matrix.New(row) end,
  trace = function() return Dovan.MatrixTrace(Matrix.New(row)) end,
  ToOperator = function() return Matrix.ToOperator(Matrix.New(row)) end,
  generalised = function() return GeneralEigensystem(Matrix.New(row), Matrix.New(row)) end,
  product = function() return Matrix.New(row) * Matrix.New(row) end,
  sum = function() return Matrix.New(row) + Matrix.New({{1}, {2}}) end,
  difference = function() return Matrix.New(row) - Matrix.New({{1}, {2}}) end,
  ["table product"] = function() return Matrix.ToTable(Matrix.New(row)) * Matrix.ToTable(Matrix.New(row)) end,
  ["vector product"] = function() return Matrix.New({{2, 0}, {0, 4}}) * {{1}, {2}, {3}} end,
  ["generalised sizes"] = function() return GeneralEigensystem(Matrix.Identity(2), Matrix.New({{1}})) end,
}) do
  case("MAT non-square or mismatched " .. name, function() local r = f(); return "WRONG accepted " .. tostring(r) end)
end
case("MAT 0x0 functions", function()
  local Z = Matrix.Zero(0)
  local n = #Matrix.Exp(Z) + #Matrix.Inverse(Z) + #Matrix.Sqrt(Z) + #(Z * Z) + #(Z ^ 3) + #Matrix.Eigensystem(Z)
  if n ~= 0 then return "WRONG sizes " .. n end
  return "OK"
end)
local function maxdiff(A, B)
  local d = 0
  for i = 1, #A do for j = 1, #A[i] do d = math.max(d, cabs(A[i][j] - B[i][j])) end end
  return d
end
local function closeto(name, f, want, tol)
  case(name, function()
    local R = Matrix.ToTable(f())
    for i = 1, #R do for j = 1, #R[i] do if not cfinite(R[i][j]) then return "WRONG element " .. i .. "," .. j .. " " .. tostring(R[i][j]) end end end
    local d = maxdiff(R, want)
    if d > (tol or 1e-13) then return string.format("WRONG difference %.3g", d) end
    return string.format("OK difference %.2g", d)
  end)
end
local ch, sh = (math.exp(1) + math.exp(-1)) / 2, (math.exp(1) - math.exp(-1)) / 2
closeto("MAT exp i sigma_y", function() return Matrix.Exp(Matrix.New({{0, I}, {-I, 0}})) end, {{ch, sh * I}, {-sh * I, ch}}, 1e-14)
closeto("MAT exp zero", function() return Matrix.Exp(Matrix.Zero(3)) end, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})
closeto("MAT exp 700 / -700", function() return Matrix.Exp(Matrix.New({{700, 0}, {0, -700}})) / math.exp(700) end, {{1, 0}, {0, 0}}, 1e-14)
closeto("MAT exp -800", function() return Matrix.Exp(Matrix.New({{-800, 0}, {0, 0}})) end, {{0, 0}, {0, 1}})
closeto("MAT exp non-Hermitian -800", function() return Matrix.Exp(Matrix.New({{-800, 1}, {0, 0}})) end, {{0, 1 / 800}, {0, 1}}, 1e-15)
case("MAT exp 710 (overflow)", function() Matrix.Exp(Matrix.New({{710, 0}, {0, 0}})); return "WRONG accepted" end)
closeto("MAT sqrt complex Hermitian", function() local M = Matrix.New({{2, I}, {-I, 2}}); local R = Matrix.Sqrt(M); return R * R end, {{2, I}, {-I, 2}}, 1e-14)
closeto("MAT sqrt degenerate ones", function() local M = Matrix.New({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}); local R = Matrix.Sqrt(M); return R * R end, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 1e-14)
closeto("MAT sqrt 4e-300", function() return Matrix.Sqrt(Matrix.New({{4e-300}})) * 1e150 end, {{2}}, 1e-14)
closeto("MAT sqrt 4e300", function() return Matrix.Sqrt(Matrix.New({{4e300}})) / 1e150 end, {{2}}, 1e-14)
closeto("MAT inverse complex", function() return Matrix.Inverse(Matrix.New({{I, 0}, {0, 2}})) end, {{-I, 0}, {0, 0.5}})
closeto("MAT inverse mixed scales", function() return Matrix.Inverse(Matrix.New({{1e300, 0}, {0, 1e-300}})) * Matrix.New({{1e300, 0}, {0, 1e-300}}) end, {{1, 0}, {0, 1}})
closeto("MAT inverse nearly singular", function() local M = Matrix.New({{1, 1}, {1, 1 + 4 * 2.220446049250313e-16}}); return M * Matrix.Inverse(M) end, {{1, 0}, {0, 1}}, 1e-2)
case("MAT inverse singular", function() Matrix.Inverse(Matrix.New({{1, 2}, {2, 4}})); return "WRONG accepted" end)
case("MAT power -1 singular", function() local r = Matrix.New({{1, 2}, {2, 4}}) ^ -1; return "WRONG accepted " .. tostring(r) end)
case("MAT divide by singular", function() local r = Matrix.New({{1, 2}, {2, 4}}) / Matrix.New({{1, 2}, {2, 4}}); return "WRONG accepted " .. tostring(r) end)
closeto("MAT power 0", function() return Matrix.New({{1, 2}, {3, 4}}) ^ 0 end, {{1, 0}, {0, 1}})
closeto("MAT power -2", function() return Matrix.New({{2, 0}, {0, 4}}) ^ -2 end, {{0.25, 0}, {0, 0.0625}})
closeto("MAT power 1e9 of the identity", function() return Matrix.Identity(2) ^ 1000000000 end, {{1, 0}, {0, 1}})
closeto("MAT power 1000 of diag(1, -1)", function() return Matrix.New({{1, 0}, {0, -1}}) ^ 1001 end, {{1, 0}, {0, -1}})
closeto("MAT power -2000 of diag(2, 1)", function() return Matrix.New({{2, 0}, {0, 1}}) ^ -2000 end, {{0, 0}, {0, 1}})
case("MAT power 2000 of diag(2, 1) (overflow)", function()
  local R = Matrix.ToTable(Matrix.New({{2, 0}, {0, 1}}) ^ 2000)
  if R[2][1] ~= 0 then return "WRONG element (2, 1) is " .. tostring(R[2][1]) end
  return "OK " .. tostring(R[1][1])
end)
closeto("MAT power 1000 of a rotation", function() local c, s = math.cos(0.001), math.sin(0.001); return Matrix.New({{c, -s}, {s, c}}) ^ 1000 end, {{math.cos(1), -math.sin(1)}, {math.sin(1), math.cos(1)}}, 1e-12)
case("MAT power 0.5", function() local r = Matrix.New({{2, 0}, {0, 4}}) ^ 0.5; return "WRONG accepted " .. tostring(r) end)
case("MAT power NaN", function() local r = Matrix.New({{2, 0}, {0, 4}}) ^ nan; return "WRONG accepted " .. tostring(r) end)
case("MAT power 2^40", function() local r = Matrix.New({{1, 0}, {0, 1}}) ^ (2 ^ 40); return "WRONG accepted " .. tostring(r) end)
closeto("MAT complex plus real", function() return Matrix.New({{1, 0}, {0, 1}}) + Matrix.New({{I, 0}, {0, 1}}) end, {{1 + I, 0}, {0, 2}})
closeto("MAT real times complex", function() return Matrix.New({{1, 2}, {0, 1}}) * Matrix.New({{I, 0}, {0, 1}}) end, {{I, 2}, {0, 1}})
case("MAT generalised degenerate", function()
  local A, B = Matrix.New({{1, 0, 0}, {0, 1, 0}, {0, 0, 2}}), Matrix.New({{2, 1, 0}, {1, 2, 0}, {0, 0, 1}})
  local e, V = GeneralEigensystem(A, B)
  local want = {1 / 3, 1, 2}
  for k = 1, 3 do if math.abs(e[k] - want[k]) > 1e-14 then return "WRONG " .. e[k] end end
  -- the vectors are B-orthonormal
  local Vt, Bt = Matrix.ToTable(V), Matrix.ToTable(B)
  for k = 1, 3 do for l = 1, 3 do
    local x = 0
    for i = 1, 3 do for j = 1, 3 do x = x + Vt[k][i] * Bt[i][j] * Vt[l][j] end end
    if math.abs(x - (k == l and 1 or 0)) > 1e-14 then return "WRONG <v" .. k .. "|B|v" .. l .. "> = " .. x end
  end end
  return "OK"
end)
case("MAT generalised indefinite overlap", function() GeneralEigensystem(Matrix.New({{2, 0}, {0, 3}}), Matrix.New({{1, 0}, {0, -1}})); return "WRONG accepted" end)
case("MAT generalised singular overlap", function() GeneralEigensystem(Matrix.New({{2, 0}, {0, 3}}), Matrix.New({{1, 0}, {0, 0}})); return "WRONG accepted" end)
case("MAT rotate wrong size", function() Matrix.Rotate(Matrix.New({{2, 0}, {0, 3}}), Matrix.New({{1}})); return "WRONG accepted" end)

-- Operators.
local function opmatrix(O, basis)
  return OperatorToMatrix(O, basis)
end
local function fock(NF)
  local dets = {}
  for k = 0, 2 ^ NF - 1 do
    local s = {}
    for m = 0, NF - 1 do s[m + 1] = (math.floor(k / 2 ^ m) % 2 == 1) and "1" or "0" end
    dets[#dets + 1] = {table.concat(s), 1}
  end
  return NewWavefunction(NF, 0, dets)
end
local function zeromatrix(M, tol)
  local worst = 0
  for i = 1, #M do for j = 1, #M[i] do worst = math.max(worst, cabs(M[i][j])) end end
  return worst <= (tol or 0), worst
end
case("OP one mode {c, c+} = 1, c c = 0", function()
  local c, cd = NewOperator("An", 1, 0), NewOperator("Cr", 1, 0)
  local basis = fock(1)
  local A = opmatrix(c * cd + cd * c - NewOperator("Identity", 1), basis)
  local B = opmatrix(c * c, basis)
  local okA, wa = zeromatrix(A)
  local okB, wb = zeromatrix(B)
  if not (okA and okB) then return "WRONG " .. wa .. " " .. wb end
  return "OK"
end)
case("OP one mode n^1024 = n", function()
  local n = NewOperator("Number", 1, 0, 0)
  local p = n
  for _ = 1, 10 do p = p * p end
  local ok, w = zeromatrix(opmatrix(p - n, fock(1)))
  if not ok then return "WRONG " .. w end
  return "OK terms " .. nterms(p)
end)
case("OP hopping^16 = 1 on one particle", function()
  local H = NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}})
  local p = H
  for _ = 1, 4 do p = p * p end
  local one = NewWavefunction(2, 0, {{"10", 0.6}, {"01", 0.8}})
  local d = p * one - one
  if cabs(d * d) > 1e-28 then return "WRONG |H^16 psi - psi|^2 = " .. tostring(d * d) end
  return "OK"
end)
case("OP (n0 + n1)^8 on |11> = 256", function()
  local n = NewOperator("Number", 2, 0, 0) + NewOperator("Number", 2, 1, 1)
  local p = n
  for _ = 1, 3 do p = p * p end
  local psi = NewWavefunction(2, 0, {{"11", 1}})
  local e = psi * (p * psi)
  if cabs(e - 256) > 1e-12 then return "WRONG " .. tostring(e) end
  return "OK"
end)
local NFd, up, dn = 10, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
local function shellbasis(N)
  -- every determinant of N electrons in the d shell (N <= 2 keeps it small)
  local dets = {}
  for k = 0, 2 ^ NFd - 1 do
    local s, c = {}, 0
    for m = 0, NFd - 1 do local b = math.floor(k / 2 ^ m) % 2; s[m + 1] = tostring(b); c = c + b end
    if c == N then dets[#dets + 1] = {table.concat(s), 1} end
  end
  return NewWavefunction(NFd, 0, dets)
end
local function vanishing(name, A, B, tol)
  case("OP commutator " .. name, function()
    local C = A() * B() - B() * A()
    for N = 1, 2 do
      local ok, w = zeromatrix(opmatrix(C, shellbasis(N)), tol)
      if not ok then return "WRONG largest element " .. w .. " on " .. N .. " electrons" end
    end
    return "OK terms left " .. nterms(Chop(C, 0)) .. " of " .. nterms(C)
  end)
end
local Nop = function() return NewOperator("Number", NFd, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}) end
local Lz = function() return NewOperator("Lz", NFd, up, dn) end
local L2 = function() return NewOperator("L2", NFd, up, dn) end
local Jz = function() return NewOperator("Jz", NFd, up, dn) end
local J2 = function() return NewOperator("J2", NFd, up, dn) end
local ls = function() return NewOperator("ldots", NFd, up, dn) end
local U = function() return NewOperator("U", NFd, up, dn, {7.3, 9.8, 6.1}) end
vanishing("[Lz, L^2] exactly", Lz, L2, 0)
vanishing("[N, Lz] exactly", Nop, Lz, 0)
vanishing("[N, U]", Nop, U, 1e-13)
vanishing("[Jz, J^2]", Jz, J2, 1e-13)
vanishing("[J^2, l.s]", J2, ls, 1e-13)
vanishing("[L^2, U]", L2, U, 1e-12)
case("OP O - O has no weight", function()
  local n0 = NewOperator("Number", 2, 0, 0)
  local D = (0.1 * n0 + 0.2 * n0) - 0.3 * n0
  local ok, w = zeromatrix(opmatrix(D, fock(2)), 1e-16)
  if not ok then return "WRONG " .. w end
  return "OK terms " .. nterms(D) .. " after Chop " .. nterms(Chop(D))
end)
local Z2 = NewOperator(2, 0, {})
local vac2 = NewWavefunction(2, 0, {{"00", 1}})
case("OP empty operator expectation and Braket", function()
  local a, b = vac2 * (Z2 * vac2), Braket(vac2, Z2, vac2)
  if a ~= 0 or b ~= 0 then return "WRONG " .. tostring(a) .. " " .. tostring(b) end
  return "OK"
end)
case("OP empty operator Eigensystem", function()
  local psi = Eigensystem(Z2, {2, 0, {"11", 1, 1}}, 2)
  local e1, e2, o = psi[1] * (Z2 * psi[1]), psi[2] * (Z2 * psi[2]), psi[1] * psi[2]
  if cabs(e1) > 0 or cabs(e2) > 0 or cabs(o) > 1e-14 then return "WRONG " .. tostring(e1) .. " " .. tostring(e2) .. " " .. tostring(o) end
  return "OK"
end)
case("OP empty operator OperatorToMatrix", function()
  local M = OperatorToMatrix(Z2)
  local ok = zeromatrix(M)
  if #M ~= 2 or not ok then return "WRONG" end
  return "OK"
end)
for name, f in sorted({
  sum = function() return NewOperator("Number", 2, 0, 0) + NewOperator("Number", 3, 0, 0) end,
  difference = function() return NewOperator("Number", 2, 0, 0) - NewOperator("Number", 3, 0, 0) end,
  product = function() return NewOperator("Number", 2, 0, 0) * NewOperator("Number", 3, 0, 0) end,
  ["on a function of fewer modes"] = function() return NewOperator("Number", 4, 3, 3) * vac2 end,
  ["on a function of more modes"] = function() return NewOperator("Number", 2, 1, 1) * NewWavefunction(4, 0, {{"0100", 1}}) end,
  ["from the right of fewer modes"] = function() return vac2 * NewOperator("Number", 4, 3, 3) end,
  ["Braket of fewer modes"] = function() return Braket(vac2, NewOperator("Number", 4, 3, 3), vac2) end,
  ["OperatorToMatrix of more modes"] = function() return OperatorToMatrix(NewOperator("Number", 2, 1, 1), NewWavefunction(4, 0, {{"0100", 1}})) end,
  ["Eigensystem start of more modes"] = function() return Eigensystem(NewOperator("Number", 2, 1, 1), NewWavefunction(4, 0, {{"0100", 1}})) end,
}) do
  case("OP different NF " .. name, function() local r = f(); return "WRONG accepted " .. tostring(r) end)
end
case("OP Chop NaN threshold", function() Chop(NewOperator("Number", 2, 0, 0), nan); return "WRONG accepted" end)
case("OP Chop inf threshold", function() local C = Chop(NewOperator("Number", 2, 0, 0), inf); if nterms(C) ~= 0 then return "WRONG terms " .. nterms(C) end; return "OK" end)
case("OP Chop -1 keeps all", function() local C = Chop(NewOperator(2, 0, {{0, -0, 1e-300}, {1, -1, 1}}), -1); if nterms(C) ~= 2 then return "WRONG terms " .. nterms(C) end; return "OK" end)
case("OP Chop at a coefficient", function() local C = Chop(NewOperator(2, 0, {{0, -0, 1}, {1, -1, 2}}), 1); if nterms(C) ~= 1 then return "WRONG terms " .. nterms(C) end; return "OK" end)
local H2 = NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}})
for _, x in ipairs({nan, inf}) do
  case("OP Rotate operator, element " .. tostring(x), function()
    local R = Rotate(H2, {{x, 0}, {0, 1}})
    return "WRONG accepted, terms " .. nterms(R)
  end)
  case("OP Rotate wave function, element " .. tostring(x), function()
    local R = Rotate(NewWavefunction(2, 0, {{"10", 1}}), {{x, 0}, {0, 1}})
    return "WRONG accepted, N " .. R.N .. " norm " .. tostring(R * R)
  end)
  case("OP Rotate complex operator, element " .. tostring(x), function()
    local R = Rotate(H2, {{x * I, 0}, {0, 1}})
    return "WRONG accepted, terms " .. nterms(R)
  end)
end
case("OP Rotate by a phase", function()
  local R = Rotate(H2, {{I, 0}, {0, 1}})
  local psi = NewWavefunction(2, 0, {{"10", 1}, {"01", 1}}) / math.sqrt(2)
  -- <psi|R|psi> = Re(i) + ... : the hopping picks up the phase i and -i
  local e = psi * (R * psi)
  if cabs(e) > 1e-14 then return "WRONG " .. tostring(e) end
  return "OK"
end)

-- Wave functions.
case("WF empty function", function()
  local p = NewWavefunction(2, 0, {})
  p.Normalize()
  if p.N ~= 0 or p * p ~= 0 then return "WRONG" end
  return "OK"
end)
case("WF norm 0 normalised", function()
  local p = NewWavefunction(2, 0, {{"10", 1}})
  p = p - p
  p.Normalize()
  return "OK norm " .. tostring(p * p)
end)
for _, c in ipairs({1e-200, 1e200, 1e-310}) do
  case("WF normalise coefficients " .. c, function()
    local p = NewWavefunction(2, 0, {{"10", c}, {"01", c}})
    p.Normalize()
    local n = p * p
    -- below a norm of 2.2e-307 the function is left as it is (the program's rule)
    if c < 1e-300 and p.PrefactorDet(1) == c then return "OK left as it is" end
    if math.abs(n - 1) > 1e-14 then return "WRONG norm " .. tostring(n) end
    return "OK"
  end)
end
for _, c in ipairs({1e150, 1e155, 1e200}) do
  case("WF overlap of coefficients " .. c, function()
    local p = NewWavefunction(2, 0, {{"10", c}, {"01", c}})
    local n = p * p
    local want = 2 * c * c
    if n ~= inf and not cfinite(n) then return "WRONG " .. tostring(n) end
    if want < 1.7e308 and math.abs(n - want) > 1e-14 * want then return "WRONG " .. tostring(n) end
    if want > 1.7e308 and n ~= inf then return "WRONG " .. tostring(n) .. " beyond the range" end
    return "OK " .. tostring(n)
  end)
end
case("WF repeated determinants add", function()
  local p = NewWavefunction(2, 0, {{"10", 1}, {"10", 2}, {"01", I}})
  if p.N ~= 2 or cabs(p * p - 10) > 1e-14 then return "WRONG N " .. p.N .. " norm " .. tostring(p * p) end
  return "OK"
end)
case("WF repeated determinants cancel", function()
  local p = NewWavefunction(2, 0, {{"10", 1}, {"10", -1}, {"01", 1}})
  if cabs(p * p - 1) > 1e-14 then return "WRONG norm " .. tostring(p * p) end
  return "OK N " .. p.N
end)
for name, f in sorted({
  overlap = function() return vac2 * NewWavefunction(4, 0, {{"0000", 1}}) end,
  sum = function() return vac2 + NewWavefunction(4, 0, {{"0000", 1}}) end,
  Braket = function() return Braket({vac2}, {NewWavefunction(3, 0, {{"000", 1}})}) end,
  BraketDiagonal = function() return BraketDiagonal({vac2}, Z2, {NewWavefunction(3, 0, {{"000", 1}})}) end,
  Orthonormalize = function() return Orthonormalize({vac2, NewWavefunction(3, 0, {{"000", 1}})}) end,
}) do
  case("WF different NF " .. name, function() local r = f(); return "WRONG accepted " .. tostring(r) end)
end
case("WF Orthonormalize repeats and zero", function()
  local a, b = NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}})
  local r = Orthonormalize({a, 2 * a, 0 * b, b, a + b})
  if #r ~= 2 then return "WRONG " .. #r .. " members" end
  if cabs(r[1] * r[2]) > 1e-14 or cabs(r[1] * r[1] - 1) > 1e-14 then return "WRONG not orthonormal" end
  return "OK"
end)
for _, c in ipairs({1e150, 1e155, 1e300}) do
  for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
    case("WF Orthonormalize " .. method .. " members of " .. c, function()
      local q = NewWavefunction(2, 0, {{"10", c}, {"01", c}})
      local p = NewWavefunction(2, 0, {{"10", c}, {"01", -c}})
      local r = Orthonormalize({q, p}, {{"Method", method}})
      if #r ~= 2 then return "WRONG " .. #r .. " members" end
      for i = 1, 2 do for j = 1, 2 do
        if math.abs(math.abs(r[i] * r[j]) - (i == j and 1 or 0)) > 1e-14 then return "WRONG overlap " .. tostring(r[i] * r[j]) end
      end end
      return "OK"
    end)
  end
end
case("WF Orthonormalize dependent members of norm 1e5", function()
  local q = NewWavefunction(2, 0, {{"10", 1 / math.sqrt(2)}, {"01", 1 / math.sqrt(2)}})
  local r = NewWavefunction(2, 0, {{"10", 0.6}, {"01", 0.8}})
  local o = Orthonormalize({q, r, 1e5 * (0.3 * q + 0.7 * r)}, {{"Method", "GramSchmidt"}})
  if #o ~= 2 then return "WRONG " .. #o .. " members of a two-dimensional span (absolute threshold)" end
  return "OK"
end)
case("WF TensorProduct with 0 modes", function()
  local r = TensorProduct(NewWavefunction(0, 0, {{"", 2}}), NewWavefunction(2, 0, {{"10", 1}}))
  if r.NF ~= 2 or cabs(r * r - 4) > 1e-14 then return "WRONG NF " .. r.NF .. " norm " .. tostring(r * r) end
  return "OK"
end)
case("WF DensityMatrix of the empty function", function()
  local r = DensityMatrix(NewWavefunction(2, 0, {}), {0, 1})
  local ok = zeromatrix(r)
  if not ok then return "WRONG" end
  return "OK"
end)

-- Response functions.
local RF = ResponseFunction
local function pole_sum(poles, weights, w, g)
  local z = 0 * I
  for k = 1, #poles do z = z + weights[k] / (w + I * g / 2 - poles[k]) end
  return z
end
local function rfcase(name, table, poles, weights)
  for _, t in ipairs({"ListOfPoles", "Tri", "And", "Nat"}) do
    case("RF " .. name .. " as " .. t, function()
      local G = RF.New(table)
      if t ~= "ListOfPoles" then G = RF.ChangeType(G, t) end
      local worst = 0
      for _, w in ipairs({-1, 0.25, 0.5, 1, 3}) do
        for _, g in ipairs({0.1, 1e-3}) do
          local v, want = G(w, g), pole_sum(poles, weights, w, g)
          if not cfinite(v) then return "WRONG G(" .. w .. ", " .. g .. ") = " .. tostring(v) end
          worst = math.max(worst, cabs(v - want) / math.max(cabs(want), 1e-300))
        end
      end
      if worst > 1e-10 then return string.format("WRONG relative %.3g", worst) end
      return string.format("OK relative %.2g", worst)
    end)
  end
end
rfcase("one pole", {{0, 0.5}, {2}, type = "ListOfPoles", mu = 0}, {0.5}, {2})
rfcase("zero weight", {{0, 0.5, 1.5}, {1, 0}, type = "ListOfPoles", mu = 0}, {0.5}, {1})
rfcase("degenerate poles", {{0, 0.5, 0.5, 0.5}, {1, 2, 3}, type = "ListOfPoles", mu = 0}, {0.5}, {6})
rfcase("poles at mu", {{0, 0, 0}, {1, 1}, type = "ListOfPoles", mu = 0}, {0}, {2})
rfcase("all weights 0", {{0, 0.5, 1.5}, {0, 0}, type = "ListOfPoles", mu = 0}, {}, {})
rfcase("no pole", {{0}, {}, type = "ListOfPoles", mu = 0}, {}, {})
case("RF one pole on the real axis off the pole", function()
  local v = RF.New({{0, 0.5}, {2}, type = "ListOfPoles", mu = 0})(1.5, 0)
  if cabs(v - 2) > 1e-15 then return "WRONG " .. tostring(v) end
  return "OK"
end)
case("RF one pole ToSpectra Gamma 0 integral", function()
  local S = RF.ToSpectra(RF.New({{0, 0.5}, {2}, type = "ListOfPoles", mu = 0}), {{"Emin", -1}, {"Emax", 2}, {"NE", 6}, {"GammaL", 0}})
  if math.abs(S.Integral[1] - 2) > 1e-14 then return "WRONG " .. S.Integral[1] end
  for _, p in ipairs(Spectra.ToTable(S)[1]) do if not cfinite(p[2]) then return "WRONG point " .. tostring(p[2]) end end
  return "OK"
end)
case("RF degenerate ReducePoles 1", function()
  local T = RF.ToTable(RF.ReducePoles(RF.New({{0, 0.5, 0.5, 0.5}, {1, 2, 3}, type = "ListOfPoles", mu = 0}), 1))
  if math.abs(T[1][2] - 0.5) > 1e-15 or math.abs(T[2][1] - 6) > 1e-14 then return "WRONG " .. T[1][2] .. " " .. T[2][1] end
  return "OK"
end)
local W, Zb = {{1, 0.5}, {0.5, 1}}, {{0, 0}, {0, 0}}
local function blockcase(name, t1, t2, poles, weights)
  for _, t in ipairs({"ListOfPoles", "Tri", "And", "Nat"}) do
    case("RF block " .. name .. " as " .. t, function()
      local G = RF.New({t1, t2, type = "ListOfPoles", mu = 0})
      if t ~= "ListOfPoles" then G = RF.ChangeType(G, t) end
      local worst = 0
      for _, w in ipairs({-1, 0.25, 1, 3}) do
        local v = G(w, 0.1)
        for i = 1, 2 do for j = 1, 2 do
          local want = 0 * I
          for k = 1, #poles do want = want + weights[k][i][j] / (w + 0.05 * I - poles[k]) end
          if not cfinite(v[i][j]) then return "WRONG element " .. tostring(v[i][j]) end
          worst = math.max(worst, cabs(v[i][j] - want))
        end end
      end
      if worst > 1e-10 then return string.format("WRONG difference %.3g", worst) end
      return string.format("OK difference %.2g", worst)
    end)
  end
end
blockcase("one pole", {Zb, 0.5}, {W}, {0.5}, {W})
blockcase("zero weight", {Zb, 0.5, 1.5}, {W, Zb}, {0.5}, {W})
blockcase("rank 1 weight", {Zb, 0.5}, {{{1, 1}, {1, 1}}}, {0.5}, {{{1, 1}, {1, 1}}})
blockcase("degenerate poles", {Zb, 0.5, 0.5}, {W, W}, {0.5}, {{{2, 1}, {1, 2}}})
blockcase("all weights 0", {Zb, 0.5}, {Zb}, {}, {})

if args[1] == "list" then
  for _, n in ipairs(order) do print("CASE " .. n) end
  return
end
local name = args[1]
if not cases[name] then print("no case " .. tostring(name)); return end
local ok, r = pcall(cases[name])
if ok then print("RESULT " .. tostring(r)) else print("RESULT ERROR " .. tostring(r):gsub("\n", " ")) end
