-- The Green's function of an Anderson impurity: one correlated orbital (d) coupled to a bath of
-- three sites in a chain, spin 1/2, half filling (4 electrons on 4 sites).
--
-- Without interaction (U = 0) the impurity Green's function is a continued fraction: the chain
-- ed, V, a1, t1, a2, t2, a3 *is* the response function G(w) = 1/(w - ed - V^2/(w - a1 - t1^2/...)).
-- The script builds it as a ResponseFunction_Type value (chain), turns it into poles and into a
-- spectrum, and compares it with the many-body route: the ground state from Eigensystem, then
-- photoemission (remove a d electron, CreateSpectra with c) and inverse photoemission (add one,
-- with c^+). Photoemission's energy is the energy the system gains, E_final - E0, so its spectrum
-- appears mirrored: G(w) = G_IPES(w) - conj(G_PES(-w)).
--
-- Then the interaction is switched on (U = 4, particle-hole symmetric form) and the spectral
-- function A(w) = -Im G(w) / pi shows the lower and upper Hubbard bands.
--
-- Run: korvan examples/Anderson_impurity_Green_function.lua [output directory]   (default .)
-- Writes Anderson_impurity_Green_function.dat: columns omega, A_U0, A_U0_chain, A_U.
-- All energies in eV.

Verbosity(0)
local dir = (((args and args[1]) or "."):gsub("(.)/+$", "%1"))   -- "out/" as "out"

-- ---- parameters --------------------------------------------------------------------------------
local ed, V = 0.0, 0.6                 -- impurity level and its hybridisation with bath site 1
local a = {0.0, 0.0, 0.0}              -- bath site energies
local t = {1.0, 0.9}                   -- hoppings along the bath chain
local U = 4.0
local Emin, Emax, NE, Gamma = -5, 5, 1000, 0.2   -- grid and Lorentzian full width

-- ---- modes: site s (0 = impurity, 1..3 = bath) has spin up 2s and spin down 2s + 1 -------------
local NF = 8
local function hop(i, j, x)   -- x (c_i^+ c_j + c_j^+ c_i), both spins
  local terms = {}
  for s = 0, 1 do
    terms[#terms + 1] = {2 * i + s, -(2 * j + s), x}
    terms[#terms + 1] = {2 * j + s, -(2 * i + s), x}
  end
  return NewOperator(NF, 0, terms)
end
local function level(i, e)    -- e n_i, both spins
  return NewOperator("Number", NF, {2 * i, 2 * i + 1}, {2 * i, 2 * i + 1}, {e, e})
end

local H0 = level(0, ed) + hop(0, 1, V)
for s = 1, 3 do H0 = H0 + level(s, a[s]) end
for s = 1, 2 do H0 = H0 + hop(s, s + 1, t[s]) end
-- U (n_up - 1/2)(n_dn - 1/2): the interaction with the level shift that keeps half filling symmetric.
local nup = NewOperator("Number", NF, 0, 0)
local ndn = NewOperator("Number", NF, 1, 1)
local HU = U * (nup * ndn - 0.5 * nup - 0.5 * ndn) + U / 4 * NewOperator("Identity", NF)

local c = NewOperator("An", NF, 0)        -- removes a spin-up d electron
local cdag = NewOperator("Cr", NF, 0)     -- adds one

-- 4 electrons, Sz = 0.
local restrictions = {NF, 0, {"11111111", 4, 4}, {"10101010", 2, 2}}
local grid = {{"Emin", Emin}, {"Emax", Emax}, {"NE", NE}, {"Gamma", Gamma}}

-- The impurity spectrum of the ground state of H: photoemission and inverse photoemission.
local function impuritySpectra(H)
  local psi = Eigensystem(H, restrictions, 1)
  local PES = CreateSpectra(H, c, psi, grid)
  local IPES = CreateSpectra(H, cdag, psi, grid)
  return psi, Spectra.ToTable(PES)[1], Spectra.ToTable(IPES)[1], PES, IPES
end

-- ---- U = 0: many-body route ---------------------------------------------------------------------
local psi0, pes0, ipes0, PES0, IPES0 = impuritySpectra(H0)
local n_d = psi0 * (nup * psi0)
print(string.format("U = 0: <n_d,up> = %.6f, PES weight %.6f, IPES weight %.6f", n_d, PES0.Integral[1],
                    IPES0.Integral[1]))

-- ---- U = 0: the chain as a response function ----------------------------------------------------
-- {{A0, a_1, a_2, ...}, {b_0, b_1, ...}}: G(w) = A0 + b_0^2 / (w - a_1 - b_1^2 / (w - a_2 - ...)).
local chain = ResponseFunction.New({{0, ed, a[1], a[2], a[3]}, {1, V, t[1], t[2]}, type = "Tri", mu = 0})
local poles = ResponseFunction.ChangeType(chain, "ListOfPoles")
local Gchain = Spectra.ToTable(ResponseFunction.ToSpectra(poles, {{"Emin", Emin}, {"Emax", Emax}, {"NE", NE},
                                                                  {"GammaL", Gamma}}))[1]
print("poles of the U = 0 impurity Green's function (energy, weight):")
local P = ResponseFunction.ToTable(poles)
for k = 2, #P[1] do print(string.format("  %10.6f  %10.6f", P[1][k], P[2][k - 1])) end

-- ---- U > 0 ---------------------------------------------------------------------------------------
local psiU, pesU, ipesU, PESU, IPESU = impuritySpectra(H0 + HU)
print(string.format("U = %g: ground-state energy %.6f, double occupation %.6f", U, psiU * ((H0 + HU) * psiU),
                    psiU * (nup * ndn * psiU)))

-- ---- table: A(w) = -Im G(w) / pi, photoemission mirrored onto -w ---------------------------------
local function A(pes, ipes, k)
  return -(Complex.Im(ipes[k][2]) + Complex.Im(pes[NE + 2 - k][2])) / math.pi
end
local file = dir .. "/Anderson_impurity_Green_function.dat"
local f = assert(io.open(file, "w"))
f:write("# omega  A_U0  A_U0_chain  A_U\n")
for k = 1, NE + 1 do
  f:write(string.format("%14.8f %16.10e %16.10e %16.10e\n", ipes0[k][1], A(pes0, ipes0, k),
                        -Complex.Im(Gchain[k][2]) / math.pi, A(pesU, ipesU, k)))
end
f:close()
print("table written to " .. file)

-- Results for scripts that run this one.
Anderson = {NE = NE, n_d = n_d, pes0 = pes0, ipes0 = ipes0, Gchain = Gchain, PES0 = PES0, IPES0 = IPES0,
            PESU = PESU, IPESU = IPESU, poles = P, file = file}
