-- The Hubbard ring: 6 sites on a ring, hopping t between neighbours, on-site repulsion U, at half
-- filling (3 spin-up and 3 spin-down electrons). The ground state from Eigensystem, then the
-- one-particle spectral function A(k, w) for every momentum k = 2 pi m / 6: photoemission
-- (remove an electron of momentum k, c_k) and inverse photoemission (add one, c_k^+).
--
-- H = -t sum_<ij>,s (c_is^+ c_js + h.c.) + U sum_i n_i,up n_i,dn.
-- Without U the levels are eps_k = -2 t cos k; with U the spectral function splits into the lower
-- and upper Hubbard bands. Sum rules hold for every k: the weights of photoemission and inverse
-- photoemission add up to 1 (photoemission alone gives the occupation n_k), and the first
-- moment of A(k, w) is eps_k + U <n_dn> = eps_k + U/2.
--
-- CreateSpectra counts energies from the ground state as E_final - E0: for inverse photoemission
-- that is w, for photoemission -w (the energy an electron removed at w leaves behind).
--
-- Run: korvan examples/Hubbard_ring.lua [output directory]   (default .)
-- Writes Hubbard_ring.dat: columns omega, then A(k, w) for k = 0, pi/3, 2pi/3 and pi (the other
-- momenta equal these by symmetry). Energies in units of t.

Verbosity(0)
local dir = (((args and args[1]) or "."):gsub("(.)/+$", "%1"))   -- "out/" as "out"

local L, t, U = 6, 1.0, 4.0
local NF = 2 * L   -- site i: spin up 2i, spin down 2i + 1

local terms = {}
for i = 0, L - 1 do
  local j = (i + 1) % L
  for s = 0, 1 do
    terms[#terms + 1] = {2 * i + s, -(2 * j + s), -t}
    terms[#terms + 1] = {2 * j + s, -(2 * i + s), -t}
  end
end
local Hkin = NewOperator(NF, 0, terms)
local Hint = NewOperator(NF, 0, {})
for i = 0, L - 1 do
  Hint = Hint + NewOperator("Number", NF, 2 * i, 2 * i) * NewOperator("Number", NF, 2 * i + 1, 2 * i + 1)
end

local restrictions = {NF, 0, {"101010101010", 3, 3}, {"010101010101", 3, 3}}

-- c_k (spin up) = 1/sqrt(L) sum_j exp(-i k j) c_j.
local function ck(m)
  local k = 2 * math.pi * m / L
  local modes, factors = {}, {}
  for j = 0, L - 1 do
    modes[#modes + 1] = 2 * j
    factors[#factors + 1] = Complex.New(math.cos(k * j), -math.sin(k * j)) / math.sqrt(L)
  end
  return NewOperator("An", NF, modes, factors)
end

-- ---- ground states: U = 0 (closed shell, E = 2 (-2 - 1 - 1) t = -8 t) and U ------------------------
local psi0 = Eigensystem(Hkin, restrictions, 1)
local E0free = psi0 * (Hkin * psi0)
local H = Hkin + U * Hint
local psi = Eigensystem(H, restrictions, 1)
local E0 = psi * (H * psi)
print(string.format("ground-state energy: U = 0 %.10f t, U = %g %.10f t, double occupation per site %.6f",
                    E0free, U, E0, psi * (Hint * psi) / L))

-- ---- spectral functions ---------------------------------------------------------------------------
local Emin, Emax, NE, Gamma = -15, 15, 3000, 0.2
local grid = {{"Emin", Emin}, {"Emax", Emax}, {"NE", NE}, {"Gamma", Gamma}}
local momenta = {0, 1, 2, 3}
local columns, weights = {}, {}
for n, m in ipairs(momenta) do
  local c = ck(m)
  local PES, polesPES = CreateSpectra(H, c, psi, grid)
  local IPES, polesIPES = CreateSpectra(H, ConjugateTranspose(c), psi, grid)
  local pes, ipes = Spectra.ToTable(PES)[1], Spectra.ToTable(IPES)[1]
  columns[n] = {}
  for k = 1, NE + 1 do
    columns[n][k] = -(Complex.Im(ipes[k][2]) + Complex.Im(pes[NE + 2 - k][2])) / math.pi
  end
  weights[n] = {m = m, PES = PES.Integral[1], IPES = IPES.Integral[1], polesPES = polesPES, polesIPES = polesIPES}
  print(string.format("k = %d pi/3: n_k = %.6f, photoemission + inverse photoemission weight %.10f", m,
                      PES.Integral[1], PES.Integral[1] + IPES.Integral[1]))
end

local file = dir .. "/Hubbard_ring.dat"
local f = assert(io.open(file, "w"))
f:write("# omega A_k0 A_kpi/3 A_k2pi/3 A_kpi\n")
for k = 1, NE + 1 do
  f:write(string.format("%10.5f", Emin + (k - 1) * (Emax - Emin) / NE))
  for n = 1, #momenta do f:write(string.format(" %.8e", columns[n][k])) end
  f:write("\n")
end
f:close()
print("table written to " .. file)

-- Results for scripts that run this one.
Hubbard = {L = L, t = t, U = U, E0free = E0free, E0 = E0, psi = psi, H = H, weights = weights, NE = NE,
           columns = columns, file = file}
