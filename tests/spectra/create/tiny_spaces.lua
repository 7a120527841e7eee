-- Spectra of the smallest spaces, where every pole is one determinant: two modes, a single
-- determinant, full shells, the vacuum and an excitation that annihilates the state. On a
-- Hamiltonian of one-particle energies the determinants are its eigenstates, so every result has
-- a closed form: CreateSpectra (plain and Tensor, dense and Lanczos) has the weights
-- <psi|Ti^+ Tj|psi> as its integrals and sum_m conj(a_im) a_jm / (E - w_m + i Gamma/2) as its
-- points; the fluorescence yield and the resonant spectra have |t2 t1|^2 / ((E - w)^2 + Gamma^2/4),
-- and nothing at all where the restriction of the intermediate states excludes their determinants.
local testing = require "testing"
local near, check = testing.near, testing.check

Verbosity(0)

local function cr(NF, i) return NewOperator("Cr", NF, i) end
local function an(NF, i) return NewOperator("An", NF, i) end
local function hop(NF, i, j) return NewOperator(NF, 0, {{i, -j, 1}}) end
-- One-particle energies 1, 2, 4, 7 on four modes; the two-mode model has 0 and 2.
local function bands(eps)
  local H = NewOperator(#eps, 0, {})
  for k, e in ipairs(eps) do H = H + e * NewOperator("n", #eps, k - 1, k - 1) end
  return H
end
local H4, H2 = bands({1, 2, 4, 7}), bands({0, 2})
local function det(text) return NewWavefunction(#text, 0, {{text, 1}}) end
local i = Complex.New(0, 1)
local s = math.sqrt(0.5)

local function parts(z) return testing.parts(z) end
local function abs2(z)
  local re, im = parts(z)
  return re * re + im * im
end
local function conjTimes(a, b)
  local ar, ai = parts(a)
  local br, bi = parts(b)
  return Complex.New(ar * br + ai * bi, ar * bi - ai * br)
end

-- ---- CreateSpectra: poles {w = excitation energy, a = {<m|T_k|psi> for every operator k}} ---------
-- Cross terms only between operators whose amplitudes are multiples of each other, so that no
-- fermion sign enters the closed form.
local spectraCases = {
  {name = "two modes", H = H2, psi = det("10"), T = {s * hop(2, 1, 0), -2 * s * hop(2, 1, 0)},
   poles = {{w = 2, a = {s, -2 * s}}}},
  {name = "one determinant", H = H4, psi = det("1100"), T = {hop(4, 2, 0) + 0.5 * hop(4, 3, 1), hop(4, 2, 0)},
   poles = {{w = 3, a = {1, 1}}, {w = 5, a = {0.5, 0}}}},
  {name = "full shell", H = H4, psi = det("1111"), T = {an(4, 0), an(4, 1), cr(4, 2)},
   poles = {{w = -1, a = {1, 0, 0}}, {w = -2, a = {0, 1, 0}}}},
  {name = "vacuum", H = H4, psi = det("0000"), T = {cr(4, 3), i * cr(4, 3), an(4, 0)},
   poles = {{w = 7, a = {1, i, 0}}}},
  {name = "nothing excited", H = H4, psi = det("0000"), T = {an(4, 0), an(4, 2)}, poles = {}},
}

local grid = {{"Emin", -4}, {"Emax", 10}, {"NE", 140}, {"Gamma", 0.6}}
-- The sampled points: the grid ends and the poles -2, -1, 2, 3, 5 and 7.
local sampled = {1, 21, 31, 61, 71, 91, 111, 141}
local methods = {{name = "dense", opts = {}}, {name = "Lanczos", opts = {{"DenseBorder", 0}, {"NTri", 8}}}}
local function with(...)
  local o = {}
  for _, list in ipairs({...}) do
    for _, x in ipairs(list) do o[#o + 1] = x end
  end
  return o
end

-- G_kl(E) and the weight <phi_k|phi_l> from the poles.
local function closedG(poles, k, l, E)
  local g = Complex.New(0, 0)
  for _, p in ipairs(poles) do g = g + conjTimes(p.a[k], p.a[l]) / Complex.New(E - p.w, 0.3) end
  return g
end
local function weight(poles, k, l)
  local w = Complex.New(0, 0)
  for _, p in ipairs(poles) do w = w + conjTimes(p.a[k], p.a[l]) end
  return w
end

for _, c in ipairs(spectraCases) do
  local n = #c.T
  for _, m in ipairs(methods) do
    local what = c.name .. ", " .. m.name
    local plain = CreateSpectra(c.H, c.T, c.psi, with(grid, m.opts))
    local tensor = CreateSpectra(c.H, c.T, c.psi, with(grid, m.opts, {{"Tensor", true}}))
    check(plain.N == n and tensor.N == n * n, "%s: %d and %d spectra", what, plain.N, tensor.N)
    local P, Q = Spectra.ToTable(plain), Spectra.ToTable(tensor)
    for k = 1, n do
      near(plain.Integral[k], Complex.Re(weight(c.poles, k, k)), 1e-12, what .. ": plain Integral " .. k)
      for l = 1, n do
        local e = (k - 1) * n + l
        near(tensor.Integral[e], math.sqrt(abs2(weight(c.poles, k, l))), 1e-12,
             what .. ": Tensor Integral (" .. k .. ", " .. l .. ")")
        for _, x in ipairs(sampled) do
          local E = Q[e][x][1]
          near(Q[e][x][2], closedG(c.poles, k, l, E), 1e-10, what .. ": Tensor G(" .. k .. ", " .. l .. ") at " .. E)
        end
      end
      for _, x in ipairs(sampled) do
        near(P[k][x][2], closedG(c.poles, k, k, P[k][x][1]), 1e-10, what .. ": plain G" .. k .. " at " .. P[k][x][1])
      end
    end
  end
end

-- ---- fluorescence yield and resonant spectra --------------------------------------------------------
-- One excitation operator; per emission operator the paths {w = intermediate excitation energy,
-- t = <f|T2|m><m|T1|psi>}, each ending in its own final determinant; R the intermediate restriction.
local oneDet = {H = H4, psi = det("1100"), T1 = hop(4, 2, 0) + 0.5 * hop(4, 3, 1), T2 = {hop(4, 0, 2), hop(4, 1, 3)}}
local yieldCases = {
  {name = "one determinant", model = oneDet, paths = {{{w = 3, t = 1}}, {{w = 5, t = 0.5}}}},
  {name = "one determinant, mode 3 kept empty", model = oneDet, R = {4, 0, {"0001", 0, 0}},
   paths = {{{w = 3, t = 1}}, {}}},
  {name = "one determinant, a restriction no determinant meets", model = oneDet, R = {4, 0, {"1111", 0, 1}},
   paths = {{}, {}}},
  {name = "full shell", model = {H = H4, psi = det("1111"), T1 = an(4, 0), T2 = {an(4, 1)}}, paths = {{{w = -1, t = 1}}}},
  {name = "vacuum", model = {H = H4, psi = det("0000"), T1 = cr(4, 3), T2 = {an(4, 3), an(4, 0)}},
   paths = {{{w = 7, t = 1}}, {}}},
  {name = "vacuum, the one-particle space excluded", model = {H = H4, psi = det("0000"), T1 = cr(4, 3), T2 = {an(4, 3)}},
   R = {4, 0, {"1111", 2, 4}}, paths = {{}}},
  {name = "nothing excited", model = {H = H4, psi = det("0000"), T1 = an(4, 0), T2 = {cr(4, 0)}}, paths = {{}}},
  {name = "two modes", model = {H = H2, psi = det("10"), T1 = s * hop(2, 1, 0), T2 = {hop(2, 0, 1)}},
   paths = {{{w = 2, t = s}}}},
}

local G1 = 0.4
local function closedYield(paths, E)
  local y = 0
  for _, p in ipairs(paths) do y = y + abs2(p.t) / ((E - p.w) ^ 2 + G1 * G1 / 4) end
  return y
end

local yieldGrid = {{"Emin", -3}, {"Emax", 9}, {"NE", 24}, {"Gamma", G1}, {"NTri", 8}}
local resonantGrid = {{"Emin1", -3}, {"Emax1", 9}, {"NE1", 24}, {"Gamma1", G1},
                      {"Emin2", -10}, {"Emax2", 10}, {"NE2", 200}, {"Gamma2", 0.6}, {"NTri1", 8}, {"NTri2", 8}}
local resonantMethods = {{name = "dense", opts = {}}, {name = "Lanczos", opts = {{"DenseBorder", 0}}}}

for _, c in ipairs(yieldCases) do
  local M = c.model
  local yieldOpts, resonantOpts = with(yieldGrid), with(resonantGrid)
  if c.R then
    yieldOpts[#yieldOpts + 1] = {"Restrictions", c.R}
    resonantOpts[#resonantOpts + 1] = {"Restrictions1", c.R}
  end
  local Y = CreateFluorescenceYield(M.H, M.T1, M.T2, M.psi, yieldOpts)
  check(Y.N == #M.T2, "%s: %d yield spectra", c.name, Y.N)
  local t = Spectra.ToTable(Y)
  for b = 1, #M.T2 do
    for x = 1, 25 do
      local E, v = t[b][x][1], t[b][x][2]
      near(v, closedYield(c.paths[b], E), 1e-10, c.name .. ": yield " .. b .. " at " .. E)
    end
  end
  for _, m in ipairs(resonantMethods) do
    local S = CreateResonantSpectra(M.H, M.H, M.T1, M.T2, M.psi, with(resonantOpts, m.opts))
    check(S.N == 25 * #M.T2, "%s, %s: %d resonant spectra", c.name, m.name, S.N)
    for b = 1, #M.T2 do
      for x = 1, 25 do
        local k = (b - 1) * 25 + x
        local w = S.ResonantEnergy[k]
        near(S.Integral[k], closedYield(c.paths[b], w), 1e-10,
             c.name .. ", " .. m.name .. ": resonant Integral " .. b .. " at " .. w)
      end
    end
  end
end

-- A Tensor block of three start vectors in a space of two: the chain deflates to one level of two
-- and its other levels are empty. Its eigenvalues are the two poles of H, 0.3 -+ 0.5 (the
-- eigen-system of the whole blocks gave 13 zeros besides them), and its list of poles has them
-- with the weights 1/2 each on the first element.
do
  local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}, {0, -0, 0.3}, {1, -1, 0.3}})
  local vac = NewWavefunction(2, 0, {{"00", 1}})
  local _, G = CreateSpectra(H, {cr(2, 0), cr(2, 1), cr(2, 0) + cr(2, 1)}, vac,
                             {{"NE", 20}, {"Gamma", 0.2}, {"Emin", -2}, {"Emax", 2}, {"Tensor", true},
                              {"DenseBorder", 0}, {"NTri", 5}})
  for _, F in ipairs({G, ResponseFunction.ToUserdata(G)}) do
    local values = Eigensystem(F)
    check(#values == 2, "three start vectors in two dimensions: %d eigenvalues, not 2", #values)
    near(values[1], -0.2, 1e-12, "lower pole")
    near(values[2], 0.8, 1e-12, "upper pole")
  end
  local P = ResponseFunction.ToTable(ResponseFunction.ChangeType(G, "ListOfPoles"))
  check(#P[2] == 2, "three start vectors in two dimensions: %d poles, not 2", #P[2])
  for k = 1, 2 do near(P[2][k][1][1], 0.5, 1e-12, "weight of pole " .. k) end
  -- On the real axis at w = 0 (gamma 0) the value is finite, 0.5/0.2 - 0.5/0.8 on the first
  -- element; the padding of the deflated level and the empty levels behind it are singular there,
  -- and the call failed ("the block response function could not be evaluated"). A chain of a table
  -- with empty levels alike: G(0) = -A1^-1.
  for _, F in ipairs({G, ResponseFunction.ToUserdata(G)}) do
    local g = F(0, 0)
    near(g[1][1], 0.5 / 0.2 - 0.5 / 0.8, 1e-12, "G(0) of the deflated chain")
    near(g[1][3], g[1][1] + g[1][2], 1e-12, "G(0) of the deflated chain, the third start vector")
  end
  local z = {{0, 0}, {0, 0}}
  local chain = ResponseFunction.New({{z, {{0.5, 0.1}, {0.1, -0.5}}, z, z}, {{{1, 0}, {0, 1}}, z, z}, type = "Tri", mu = 0})
  local g = chain(0, 0)
  for r, row in ipairs({{0.5 / 0.26, 0.1 / 0.26}, {0.1 / 0.26, -0.5 / 0.26}}) do
    for c = 1, 2 do near(g[r][c], -row[c], 1e-12, "G(0) of a chain with empty levels") end
  end
end
