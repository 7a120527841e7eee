-- The main paths (ground states real and complex, one and three states; spectra, a complex one and
-- a matrix-valued one; a resonant spectrum; products that grow a basis and on a fixed basis; dense
-- matrix functions; a lattice density of states and bands; an atomic Hartree-Fock) on small models,
-- each printing a line of numbers as hex floats, so that runs at different thread counts can be
-- compared bit for bit (bench/thread_count_sweep.sh). Argument: "all" or a list of path names.
Verbosity(0)
local which = args and args[1] or "all"
local function out(tag, ...)
  local t = {tag}
  for _, x in ipairs({...}) do t[#t + 1] = string.format("%a", x) end
  print(table.concat(t, " "))
end
local function want(name) return which == "all" or which:find(name, 1, true) end

-- Hubbard ring of L sites, flux phi (complex hopping when phi ~= 0).
local function ring(L, U, phi)
  local NF = 2 * L
  local terms = {}
  for s = 0, 1 do
    for i = 0, L - 1 do
      local a, b = 2 * i + s, 2 * ((i + 1) % L) + s
      local h = -1
      if phi ~= 0 then h = Complex.New(-math.cos(phi), -math.sin(phi)) end
      terms[#terms + 1] = {a, -b, h}
      terms[#terms + 1] = {b, -a, phi ~= 0 and Complex.New(-math.cos(phi), math.sin(phi)) or h}
    end
  end
  local H = NewOperator(NF, 0, terms)
  for i = 0, L - 1 do
    H = H + U * NewOperator("Number", NF, {2 * i}, {2 * i}, {1}) * NewOperator("Number", NF, {2 * i + 1}, {2 * i + 1}, {1})
  end
  local up, all = "", ""
  for i = 0, L - 1 do up = up .. "10"; all = all .. "11" end
  return H, NF, up, all
end

local function energies(tag, H, states)
  if type(states) ~= "table" then states = {states} end
  for k, s in ipairs(states) do out(tag .. k, Complex.Re(s * (H * s))) end
end

if want("eigreal") then
  local H, NF, up, all = ring(10, 4, 0)
  local R = {NF, 0, {all, 10, 10}, {up, 5, 5}}
  energies("eigreal1_", H, Eigensystem(H, R, 1))
  energies("eigreal3_", H, Eigensystem(H, R, 3))
end
if want("eigcomplex") then
  local H, NF, up, all = ring(10, 4, 0.3)
  local R = {NF, 0, {all, 10, 10}, {up, 5, 5}}
  energies("eigcx1_", H, Eigensystem(H, R, 1))
  energies("eigcx3_", H, Eigensystem(H, R, 3))
end
if want("spectra") then
  local H, NF, up, all = ring(10, 4, 0)
  local R = {NF, 0, {all, 10, 10}, {up, 5, 5}}
  local psi = Eigensystem(H, R, 1)
  local S, G = CreateSpectra(H, {NewOperator("An", NF, 0), NewOperator("Cr", NF, 1)}, psi,
                             {{"Emin", -8}, {"Emax", 8}, {"NE", 400}, {"Gamma", 0.2}, {"NTri", 150}})
  local T = Spectra.ToTable(S)
  for k = 1, #T do
    local v = {}
    for i = 1, #T[k], 20 do v[#v + 1] = Complex.Im(T[k][i][2]) end
    out("spectra" .. k, table.unpack(v))
  end
  out("chain", G[1][1][2], G[1][1][50], G[1][2][50], G[2][1][100])
  -- complex one
  local Hc = ring(10, 4, 0.3)
  local psic = Eigensystem(Hc, R, 1)
  local Sc = CreateSpectra(Hc, NewOperator("An", NF, 0), psic, {{"Emin", -8}, {"Emax", 8}, {"NE", 400}, {"Gamma", 0.2}, {"NTri", 150}})
  local Tc = Spectra.ToTable(Sc)[1]
  local v = {}
  for i = 1, #Tc, 20 do v[#v + 1] = Complex.Im(Tc[i][2]) end
  out("spectracx", table.unpack(v))
  -- block Green's function
  local Sb = CreateSpectra(H, {NewOperator("An", NF, 0), NewOperator("An", NF, 2)}, psi,
                           {{"Emin", -8}, {"Emax", 8}, {"NE", 200}, {"Gamma", 0.2}, {"NTri", 40}, {"Tensor", true}})
  local Tb = Spectra.ToTable(Sb)
  for k = 1, #Tb do
    local v = {}
    for i = 1, #Tb[k], 20 do v[#v + 1] = Complex.Im(Tb[k][i][2]) end
    out("tensor" .. k, table.unpack(v))
  end
end
if want("rixs") then
  local H, NF, up, all = ring(8, 4, 0)
  -- core: two extra modes (a core level, full), hole attracts on site 0
  local NFc = NF + 2
  local Hc = NewOperator(NFc, 0, {})
  local terms = {}
  for s = 0, 1 do
    for i = 0, 7 do
      local a, b = 2 * i + s, 2 * ((i + 1) % 8) + s
      terms[#terms + 1] = {a, -b, -1}
      terms[#terms + 1] = {b, -a, -1}
    end
  end
  local Hi = NewOperator(NFc, 0, terms)
  for i = 0, 7 do
    Hi = Hi + 4 * NewOperator("Number", NFc, {2 * i}, {2 * i}, {1}) * NewOperator("Number", NFc, {2 * i + 1}, {2 * i + 1}, {1})
  end
  Hi = Hi + (-20) * NewOperator("Number", NFc, {NF, NF + 1}, {NF, NF + 1}, {1, 1})
  local hole = NewOperator("Number", NFc, {NF, NF + 1}, {NF, NF + 1}, {1, 1}) - 2 * NewOperator("Identity", NFc)
  local nd = NewOperator("Number", NFc, {0, 1}, {0, 1}, {1, 1})
  local Hf = Hi + 3 * hole * nd
  local R = {NFc, 0, {"1111111111111111" .. "00", 8, 8}, {"0000000000000000" .. "11", 2, 2}, {"1010101010101010" .. "00", 4, 4}}
  local psi = Eigensystem(Hi, R, 1)
  if which == "rixsfull" then
    local st = Eigensystem(Hi, R, 3)
    for k = 1, 3 do print("gs", k, string.format("%.12f", st[k] * (Hi * st[k]))) end
  end
  local Tin = {NewOperator(NFc, 0, {{0, -NF, 1}}), NewOperator(NFc, 0, {{1, -(NF + 1), 1}})}
  local Tout = {NewOperator(NFc, 0, {{NF, -0, 1}}), NewOperator(NFc, 0, {{NF + 1, -1, 1}})}
  local Rx = CreateResonantSpectra(Hf, Hi, Tin, Tout, psi,
                                   {{"Emin1", -30}, {"Emax1", -10}, {"NE1", 8}, {"Gamma1", 1},
                                    {"Emin2", -2}, {"Emax2", 10}, {"NE2", 200}, {"Gamma2", 0.3}})
  local T = Spectra.ToTable(Rx)
  for k = 1, #T, 3 do
    local v = {}
    for i = 1, #T[k], (which == "rixsfull" and 1 or 20) do v[#v + 1] = Complex.Im(T[k][i][2]) end
    out("rixs" .. k, table.unpack(v))
  end
end
if want("apply") then
  local H, NF, up, all = ring(10, 4, 0)
  local psi = NewWavefunction(NF, 0, {{"10011001100110011001", 1}})
  for n = 1, 7 do psi = H * psi; psi = psi / math.sqrt(Complex.Re(psi * psi)) end
  out("grow", psi.N, Complex.Re(psi * (H * psi)), Complex.Re(psi * psi))
  local Hc = ring(10, 4, 0.3)
  local p2 = NewWavefunction(NF, 0, {{"10011001100110011001", 1}})
  for n = 1, 6 do p2 = Hc * p2; p2 = p2 / math.sqrt(Complex.Re(p2 * p2)) end
  out("growcx", p2.N, Complex.Re(p2 * (Hc * p2)))
  -- on a fixed basis: the operator's restrictions keep the result in the half-filled Sz = 0 space
  H.Restrictions = {NF, 0, {all, 10, 10}, {up, 5, 5}}
  local q = psi
  for n = 1, 4 do q = H * q; q = q / math.sqrt(Complex.Re(q * q)) end
  out("fixed", q.N, Complex.Re(q * (H * q)))
end
if want("matrix") then
  local n = 700
  local m = {}
  for i = 1, n do
    m[i] = {}
    for j = 1, n do m[i][j] = 1 / (i + j - 1) + (i == j and math.sin(i) or 0) + 0.01 * math.cos(i * j) end
  end
  for i = 1, n do for j = 1, i - 1 do m[i][j] = m[j][i] end end
  local M = Matrix.New(m)
  local values, vectors = Matrix.Eigensystem(M)
  out("mateig", values[1], values[math.floor(n / 2)], values[n])
  local Inv = Matrix.Inverse(M)
  local P = M * Inv
  out("matinv", Inv[1][1], Inv[n][n], P[3][5], P[n][n])
  local E = Matrix.Exp(0.01 * M)
  out("matexp", E[1][1], E[n][2])
  local G = Matrix.Tridiagonalize(M, {{"ReturnU", false}})
  local t = ResponseFunction.ToTable(G)
  out("tridiag", t[1][2], t[1][math.floor(n / 2)], t[2][1], t[2][math.floor(n / 3)])
end
if want("tb") then
  local L = 40
  local N = L * L
  local m = {}
  for i = 1, N do m[i] = {} for j = 1, N do m[i][j] = 0 end end
  local function site(x, y) return (x % L) + L * (y % L) + 1 end
  for x = 0, L - 1 do
    for y = 0, L - 1 do
      for _, b in ipairs({{1, 0, 1}, {0, 1, 1}, {1, 1, 0.3}}) do
        local i, j = site(x, y), site(x + b[1], y + b[2])
        m[i][j] = m[i][j] - b[3]; m[j][i] = m[j][i] - b[3]
      end
    end
  end
  local G = Matrix.Tridiagonalize(Matrix.New(m), {{"ReturnU", false}})
  local S = ResponseFunction.ToSpectra(G, {{"Emin", -6}, {"Emax", 6}, {"NE", 200}, {"GammaL", 0.2}})
  local T = Spectra.ToTable(S)[1]
  local v = {}
  for i = 1, #T, 10 do v[#v + 1] = Complex.Im(T[i][2]) end
  out("dos", table.unpack(v))
  -- bands: a free electron added in a Bloch state of a 12 x 12 lattice
  local Lb = 12
  local Nb = Lb * Lb
  local terms = {}
  local function s2(x, y) return x % Lb + Lb * (y % Lb) end
  for x = 0, Lb - 1 do
    for y = 0, Lb - 1 do
      for _, b in ipairs({{1, 0, 1}, {0, 1, 1}, {1, 1, 0.3}}) do
        local i, j = s2(x, y), s2(x + b[1], y + b[2])
        terms[#terms + 1] = {i, -j, -b[3]}
        terms[#terms + 1] = {j, -i, -b[3]}
      end
    end
  end
  local H = NewOperator(Nb, 0, terms)
  local vac = NewWavefunction(Nb, 0, {{string.rep("0", Nb), 1}})
  for _, k in ipairs({{0.5, 0.25}, {1, 2}}) do
    local list = {}
    for x = 0, Lb - 1 do
      for y = 0, Lb - 1 do list[#list + 1] = {s2(x, y), Complex.New(math.cos(k[1] * x + k[2] * y), math.sin(k[1] * x + k[2] * y)) / Lb} end
    end
    local _, G = CreateSpectra(H, NewOperator(Nb, 0, list), vac)
    local P = ResponseFunction.ToTable(ResponseFunction.ChangeType(G[1], "ListOfPoles"))
    local best, w = 0, 0
    for i = 2, #P[1] do if P[2][i - 1] > w then best, w = P[1][i], P[2][i - 1] end end
    out("band", best, w)
  end
end
if want("hf") then
  local orbitals, e = Tobrek.AtomicHartreeFock("Ca", {{"Grid_hMax", 1.5}})
  out("hf", e[1][1], e[1][4], e[2][2], Tobrek.Slater(orbitals[2][2], orbitals[2][2], 2))
end
