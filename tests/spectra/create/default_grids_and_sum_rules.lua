-- CreateSpectra with its default settings against the exact diagonalisation of the whole Fock space
-- of four modes (a Hubbard dimer, a ring): every grid point equals sum_n w_n / (E + E0 - E_n + i
-- Gamma/2) over the exact poles, the Integral is <psi|T^+ T|psi>, the poles' first moment is
-- <psi|T^+ [H, T]|psi>, the area of -Im S / pi is the window's share of every Lorentzian, and the
-- dense and the Lanczos method choose the same grid: only poles that carry weight set the window.
local testing = require "testing"
local near, check = testing.near, testing.check

Verbosity(0)

local NF = 4
local function n(i) return NewOperator(NF, 0, {{i, -i, 1}}) end
local function hop(i, j, t) return NewOperator(NF, 0, {{i, -j, t}, {j, -i, t}}) end

-- Every determinant of the four modes, and the eigen-decomposition of H on all of them.
local dets = {}
for m = 0, 2 ^ NF - 1 do
  local s = {}
  for k = 0, NF - 1 do s[k + 1] = math.floor(m / 2 ^ k) % 2 == 1 and "1" or "0" end
  dets[#dets + 1] = NewWavefunction(NF, 0, {{table.concat(s), 1}})
end
local function exact(H)
  local e, V = Matrix.Eigensystem(Matrix.New(Braket(dets, H, dets)))
  local function state(k)
    local p = 0 * dets[1]
    for i = 1, #dets do p = p + V[k][i] * dets[i] end
    return p
  end
  return {e = e, V = V, state = state}
end
-- The poles {E_n, w_n} of <phi|1/(z - H)|phi>.
local function poles(X, phi)
  local t, out = Braket(dets, phi), {}
  for k = 1, #X.e do
    local a = 0
    for i = 1, #dets do a = a + Conjugate(X.V[k][i]) * t[i] end
    out[#out + 1] = {X.e[k], math.abs(a) ^ 2}
  end
  return out
end
local function green(P, E0, w, Gamma)
  local g = Complex.New(0, 0)
  for _, p in ipairs(P) do g = g + p[2] / Complex.New(w + E0 - p[1], Gamma / 2) end
  return g
end
local function lorentzShare(p, Gamma, a, b)
  return (math.atan((b - p) / (Gamma / 2)) - math.atan((a - p) / (Gamma / 2))) / math.pi
end

-- The Hubbard dimer (modes 0, 1 up and down on site A, 2, 3 on site B) and its ground state of two
-- electrons from the eigenvectors of the whole space: a state with rounding (1e-17) on every
-- determinant, as a state from a solver has.
local U = 3
local Hd = hop(0, 2, -1) + hop(1, 3, -1) + 0.3 * (n(0) + n(1)) - 0.2 * (n(2) + n(3)) + U * (n(0) * n(1) + n(2) * n(3))
local Nop = n(0) + n(1) + n(2) + n(3)
local Xd = exact(Hd)
local psiD
for k = 1, #Xd.e do
  local p = Xd.state(k)
  if math.abs(Braket(p, Nop, p) - 2) < 1e-9 then psiD = p break end
end
-- A ring of four sites without spin, one particle added to the vacuum in the k = 0 combination:
-- one pole at -2, while H has the levels 0, 0 and 2 on the same four determinants.
local Hr = hop(0, 1, -1) + hop(1, 2, -1) + hop(2, 3, -1) + hop(3, 0, -1)
local Xr = exact(Hr)
local vacuum = NewWavefunction(NF, 0, {{"0000", 1}})

local cases = {
  {"dimer c0+", Hd, Xd, psiD, NewOperator("Cr", NF, 0)},
  {"dimer c1", Hd, Xd, psiD, NewOperator("An", NF, 1)},
  {"dimer complex c+", Hd, Xd, psiD, NewOperator("Cr", NF, {0, 2}, {Complex.New(0.6, 0.3), Complex.New(0, -0.7)})},
  {"dimer c0+ + 1/2", Hd, Xd, psiD, NewOperator("Cr", NF, 0) + 0.5 * NewOperator("Identity", NF)},
  {"dimer two sectors", Hd, Xd, psiD, NewOperator("Cr", NF, 0) + NewOperator("An", NF, 3)},
  {"dimer hopping", Hd, Xd, psiD, hop(0, 2, 1)},
  {"ring k = 0", Hr, Xr, vacuum, NewOperator("Cr", NF, {0, 1, 2, 3}, {0.5, 0.5, 0.5, 0.5})},
}

for _, case in ipairs(cases) do
  local name, H, X, psi, T = table.unpack(case)
  local E0 = Braket(psi, H, psi)
  local Tpsi = T * psi
  local P = poles(X, Tpsi)
  local weight = Complex.Re(Braket(Tpsi, Tpsi))
  local moment = Complex.Re(Braket(Tpsi, H, Tpsi)) - E0 * weight -- <psi|T^+ [H, T]|psi>, H psi = E0 psi
  local grid
  for _, method in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}}) do
    local what = name .. ", " .. method[1]
    local S, G = CreateSpectra(H, T, psi, method[2])
    local t = Spectra.ToTable(S)[1]
    local Gamma, Emin, Emax = t.Gamma, t[1][1], t[#t][1]
    -- the window from the poles of weight: 1/8 of their span beyond them, Gamma ten steps
    local lo, hi = math.huge, -math.huge
    for _, p in ipairs(P) do
      if p[2] > 1e-14 * weight then lo, hi = math.min(lo, p[1] - E0), math.max(hi, p[1] - E0) end
    end
    local span = hi - lo
    if span < 1e-9 then
      near(Emin, lo > 0 and -lo / 8 or 2.125 * lo, 1e-9, what .. ": Emin of one pole")
      near(Emax, lo > 0 and 2.125 * lo or -lo / 8, 1e-9, what .. ": Emax of one pole")
    else
      near(Emin, lo - span / 8, 1e-9, what .. ": Emin")
      near(Emax, hi + span / 8, 1e-9, what .. ": Emax")
    end
    near(Gamma, (Emax - Emin) / 100, 1e-12, what .. ": Gamma")
    if grid then
      near(Emin, grid[1], 1e-9, what .. ": the same Emin as the dense method")
      near(Emax, grid[2], 1e-9, what .. ": the same Emax as the dense method")
    end
    grid = {Emin, Emax}
    -- every point against the exact poles, the weight and the first moment
    local largest, deviation = 0, 0
    for _, point in ipairs(t) do
      local g = green(P, E0, point[1], Gamma)
      largest = math.max(largest, math.abs(g))
      deviation = math.max(deviation, math.abs(point[2] - g))
    end
    check(deviation <= 1e-10 * largest, "%s: the spectrum is %g (of %g) from the exact poles", what, deviation, largest)
    near(S.Integral[1], weight, 1e-12, what .. ": Integral = <psi|T+ T|psi>")
    local L = ResponseFunction.ChangeType(G[1], "ListOfPoles")
    local w0, w1 = 0, 0
    for i = 2, #L[1] do
      w0, w1 = w0 + L[2][i - 1], w1 + L[2][i - 1] * L[1][i]
    end
    near(w0, weight, 1e-12, what .. ": the weights of G")
    near(w1, moment, 1e-11, what .. ": the first moment of G")
    -- the area of -Im S / pi (trapezium rule, ten points per width) is the window's share
    local area, share = 0, 0
    for i = 1, #t - 1 do
      area = area - (t[i + 1][1] - t[i][1]) * (Complex.Im(t[i][2]) + Complex.Im(t[i + 1][2])) / (2 * math.pi)
    end
    for _, p in ipairs(P) do share = share + p[2] * lorentzShare(p[1] - E0, Gamma, Emin, Emax) end
    near(area, share, 2e-4 * weight, what .. ": the area of the spectrum")
    check(share > 0.97 * weight, "%s: the default window holds %g of %g", what, share, weight)
  end
end

-- A transition the state does not allow: a spectrum of zero, Integral 0, on the window -1 .. 1.
for _, method in ipairs({{}, {{"DenseBorder", 0}}}) do
  local S = CreateSpectra(Hd, NewOperator("An", NF, 0) * NewOperator("An", NF, 0), psiD, method)
  local t = Spectra.ToTable(S)[1]
  check(S.Integral[1] == 0 and t[1][1] == -1 and t[#t][1] == 1, "zero transition: grid or integral")
  for _, point in ipairs(t) do check(math.abs(point[2]) == 0, "zero transition: a point is not 0") end
end

-- A degenerate ground level (the doublet of three electrons), and the thermal average over the
-- lowest levels of three electrons by Spectra.Sum with Boltzmann weights, on one given grid: the sums
-- of the spectra are the exact sums of the poles.
do
  local states, energies = {}, {}
  for k = 1, #Xd.e do
    local p = Xd.state(k)
    if math.abs(Braket(p, Nop, p) - 3) < 1e-9 then states[#states + 1], energies[#energies + 1] = p, Xd.e[k] end
  end
  check(#states == 4 and math.abs(energies[2] - energies[1]) < 1e-12, "three electrons: a doublet below")
  local T = NewOperator("An", NF, {0, 2}, {0.8, 0.6})
  local grid = {{"Emin", -6}, {"Emax", 6}, {"NE", 1200}, {"Gamma", 0.1}, {"E0", energies[1]}}
  for _, method in ipairs({{}, {{"DenseBorder", 0}}}) do
    local opts = {table.unpack(grid)}
    for _, o in ipairs(method) do opts[#opts + 1] = o end
    local S = CreateSpectra(Hd, T, states, opts)
    local kT = 0.7
    local z, w = 0, {}
    for k = 1, #states do
      w[k] = math.exp(-(energies[k] - energies[1]) / kT)
      z = z + w[k]
    end
    for k = 1, #states do w[k] = w[k] / z end
    for _, sum in ipairs({{"doublet", {0.5, 0.5, 0, 0}}, {"thermal", w}}) do
      local R = Spectra.ToTable(Spectra.Sum(S, sum[2]))[1]
      local largest, deviation = 0, 0
      local P = {}
      for k = 1, #states do
        for _, p in ipairs(poles(Xd, T * states[k])) do P[#P + 1] = {p[1], sum[2][k] * p[2]} end
      end
      for _, point in ipairs(R) do
        local g = green(P, energies[1], point[1], 0.1)
        largest = math.max(largest, math.abs(g))
        deviation = math.max(deviation, math.abs(point[2] - g))
      end
      check(deviation <= 1e-10 * largest, "%s sum: %g of %g from the exact poles", sum[1], deviation, largest)
    end
  end
end

-- T psi = z psi (a multiple of the identity, the number operator of a full level) on a state from
-- Eigensystem: one pole at the energy zero E0, up to rounding, with the weight |z|^2. Its grid is
-- that of a pole at zero, -1 .. 1 with Gamma 0.02, and the point at 0 is |z|^2 / (i Gamma/2).
do
  local Hc = NewOperator(NF, 0, {{0, -0, -5}, {1, -1, 0.3}, {2, -2, 0.5}, {3, -3, 0.5}}) + hop(2, 3, 0.7) +
             hop(1, 2, 0.2) + hop(1, 3, 0.2)
  local ground = Eigensystem(Hc, {NF, 0, {"1111", 2, 2}}, 1)
  local z = Complex.New(0.3, 0.4)
  for _, T in ipairs({{"z 1", z * NewOperator("Identity", NF)}, {"3 n0", 3 * n(0)}}) do
    local w = T[1] == "z 1" and 0.25 or 9
    for _, method in ipairs({{"dense", {}}, {"Lanczos", {{"DenseBorder", 0}}}}) do
      local what = T[1] .. ", " .. method[1]
      local S = CreateSpectra(Hc, T[2], ground, method[2])
      local t = Spectra.ToTable(S)[1]
      near(t[1][1], -1, 1e-12, what .. ": Emin")
      near(t[#t][1], 1, 1e-12, what .. ": Emax")
      near(t.Gamma, 0.02, 1e-12, what .. ": Gamma")
      near(S.Integral[1], w, 1e-12, what .. ": Integral")
      near(t[501][2], Complex.New(0, -w / 0.01), 1e-6 * w / 0.01, what .. ": the line at 0")
    end
  end
end

-- The Tensor form chooses the grid of the plain form: one start vector on the ring reaches only the
-- level -2 (window -4.25 .. 0.25), and with the k = pi vector beside it the levels -2 and 2.
do
  local T0 = NewOperator("Cr", NF, {0, 1, 2, 3}, {0.5, 0.5, 0.5, 0.5})
  local Tpi = NewOperator("Cr", NF, {0, 1, 2, 3}, {0.5, -0.5, 0.5, -0.5})
  for _, list in ipairs({{{T0}, -4.25, 0.25}, {{T0, Tpi}, -2.5, 2.5}}) do
    for _, method in ipairs({{"plain dense", {}}, {"plain Lanczos", {{"DenseBorder", 0}}},
                             {"Tensor dense", {{"Tensor", true}}},
                             {"Tensor Lanczos", {{"Tensor", true}, {"DenseBorder", 0}}}}) do
      local what = #list[1] .. " vectors, " .. method[1]
      local S = CreateSpectra(Hr, list[1], vacuum, method[2])
      near(S.Emin[1], list[2], 1e-12, what .. ": Emin")
      near(S.Emax[1], list[3], 1e-12, what .. ": Emax")
      near(S.Gamma[1], (list[3] - list[2]) / 100, 1e-12, what .. ": Gamma")
    end
  end
end
