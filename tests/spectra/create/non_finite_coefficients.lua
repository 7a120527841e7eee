-- Operators and wave functions with a coefficient that is NaN or infinite: the spectrum functions
-- gave spectra of NaN (dense) or of zeros (Lanczos, whose truncation drops NaN) as results, and
-- Eigensystem took such start functions; each is refused, naming the function and the argument,
-- on the dense and the Lanczos route alike. Finite arguments beside them still give the closed form.
local testing = require "testing"
local fails, near = testing.fails, testing.near

Verbosity(0)

local nan, inf = 0 / 0, 1 / 0
local H = NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3, 4})
local An, Cr = NewOperator("An", 4, 0), NewOperator("Cr", 4, 2)
local psi = NewWavefunction(4, 0, {{"1100", 1}})
local grid = {{"Emin1", -1}, {"Emax1", 1}, {"NE1", 2}}
local yieldGrid = {{"Emin", -1}, {"Emax", 1}, {"NE", 2}}
-- A constant self-energy for every intermediate eigenstate and resonance energy of grid.
local sigma = {}
for r = 1, 20 do sigma[r] = {Complex.New(0, -0.1), Complex.New(0, -0.1), Complex.New(0, -0.1)} end

for _, bad in ipairs({nan, inf, -inf}) do
  local Hbad = H + NewOperator(4, 0, {{0, -1, bad}, {1, -0, bad}})
  local Tbad = NewOperator("An", 4, {0, 1}, {1, bad})
  local psiBad = NewWavefunction(4, 0, {{"1100", 1}, {"1010", bad}})
  local complexBad = NewWavefunction(4, 0, {{"1100", Complex.New(0, bad)}})
  for _, route in ipairs({{}, {{"DenseBorder", 0}}}) do
    local function with(extra)
      local o = {}
      for _, x in ipairs(extra) do o[#o + 1] = x end
      for _, x in ipairs(route) do o[#o + 1] = x end
      return o
    end
    local cases = {
      {"Error CreateSpectra: the Hamiltonian has a coefficient that is not finite\n", CreateSpectra, Hbad, An, psi, route},
      {"Error CreateSpectra: transition operator 2 has a coefficient that is not finite\n", CreateSpectra, H, {An, Tbad}, psi, route},
      {"Error CreateSpectra: wave function 2 has a coefficient that is not finite\n", CreateSpectra, H, An, {psi, psiBad}, route},
      {"Error CreateSpectra: wave function 1 has a coefficient that is not finite\n", CreateSpectra, H, An, complexBad, route},
      {"Error CreateResonantSpectra: the Hamiltonian H1 has a coefficient that is not finite\n",
       CreateResonantSpectra, Hbad, H, An, Cr, psi, with(grid)},
      {"Error CreateResonantSpectra: the Hamiltonian H2 has a coefficient that is not finite\n",
       CreateResonantSpectra, H, Hbad, An, Cr, psi, with(grid)},
      {"Error CreateResonantSpectra: T1 operator 1 has a coefficient that is not finite\n",
       CreateResonantSpectra, H, H, Tbad, Cr, psi, with(grid)},
      {"Error CreateResonantSpectra: T2 operator 2 has a coefficient that is not finite\n",
       CreateResonantSpectra, H, H, An, {Cr, Tbad}, psi, with(grid)},
      {"Error CreateResonantSpectra: wave function 1 has a coefficient that is not finite\n",
       CreateResonantSpectra, H, H, An, Cr, psiBad, with(grid)},
      {"Error ResonantSpectrum: the Hamiltonian H1 has a coefficient that is not finite\n",
       Tobrek.ResonantSpectrum, Hbad, H, An, Cr, psi, sigma, with(grid)},
      {"Error ResonantSpectrum: the Hamiltonian H2 has a coefficient that is not finite\n",
       Tobrek.ResonantSpectrum, H, Hbad, An, Cr, psi, sigma, with(grid)},
      {"Error ResonantSpectrum: T1 operator 2 has a coefficient that is not finite\n",
       Tobrek.ResonantSpectrum, H, H, {An, Tbad}, Cr, psi, sigma, with(grid)},
      {"Error ResonantSpectrum: T2 operator 1 has a coefficient that is not finite\n",
       Tobrek.ResonantSpectrum, H, H, An, Tbad, psi, sigma, with(grid)},
      {"Error ResonantSpectrum: wave function 2 has a coefficient that is not finite\n",
       Tobrek.ResonantSpectrum, H, H, An, Cr, {psi, complexBad}, sigma, with(grid)},
      {"Error CreateFluorescenceYield: the Hamiltonian has a coefficient that is not finite\n",
       CreateFluorescenceYield, Hbad, An, Cr, psi, yieldGrid},
      {"Error CreateFluorescenceYield: T2 operator 1 has a coefficient that is not finite\n",
       CreateFluorescenceYield, H, An, Tbad, psi, yieldGrid},
      {"Error CreateFluorescenceYield: wave function 1 has a coefficient that is not finite\n",
       CreateFluorescenceYield, H, An, Cr, psiBad, yieldGrid},
    }
    for _, c in ipairs(cases) do fails(c[2], c[1], table.unpack(c, 3)) end
  end
  -- Start functions of Eigensystem, alone or in a list, with and without the basis kept.
  local good = NewWavefunction(4, 0, {{"1010", 1}})
  fails(Eigensystem, "Error Eigensystem: start function 1 has a coefficient that is not finite\n", H, psiBad)
  fails(Eigensystem, "Error Eigensystem: start function 2 has a coefficient that is not finite\n", H, {good, psiBad},
        {{"ExpandBasis", false}})
  -- The refused call leaves the good start function as it was.
  near(good * good, 1, 0, "start function kept")
end

-- Finite coefficients whose products overflow: a state whose norm, energy or weight is no finite
-- number gave spectra of NaN or infinities (CreateSpectra, the resonant dense route) or of zeros
-- (the resonant Lanczos route and the yield); each is refused, naming the state and the operator.
local huge = NewWavefunction(4, 0, {{"1100", 1e200}})
local loud = NewWavefunction(4, 0, {{"1100", 1e150}})
local function plus(a, b)
  local o = {table.unpack(a)}
  for _, x in ipairs(b) do o[#o + 1] = x end
  return o
end
for _, route in ipairs({{}, {{"DenseBorder", 0}}}) do
  local overflows = {
    {"Error CreateSpectra: the norm of wave function 2 is not a finite number (the squares of its coefficients "
     .. "overflow); normalise it\n", CreateSpectra, H, An, {psi, huge}, route},
    {"Error CreateSpectra: the energy <psi|H|psi>/<psi|psi> of wave function 1 is not a finite number (its norm or "
     .. "its energy overflows); normalise it\n", CreateSpectra, 1e10 * H, An, loud, route},
    {"Error CreateSpectra: the weight <psi|T^+ T|psi> of transition operator 2 on wave function 1 is not a finite "
     .. "number (it overflows); scale the operator or the state down\n",
     CreateSpectra, H, {An, 1e200 * An}, loud, plus({{"E0", 0}}, route)},
    {"Error CreateResonantSpectra: the norm of wave function 1 is not a finite number (the squares of its "
     .. "coefficients overflow); normalise it\n", CreateResonantSpectra, H, H, An, Cr, huge, plus(grid, route)},
    {"Error CreateFluorescenceYield: the norm of wave function 1 is not a finite number (the squares of its "
     .. "coefficients overflow); normalise it\n", CreateFluorescenceYield, H, An, Cr, huge, yieldGrid},
  }
  for _, c in ipairs(overflows) do fails(c[2], c[1], table.unpack(c, 3)) end
end

-- Beside the refusals: the photoemission weight of |1100> from mode 0 is 1, one pole at E0 - 2 = 1.
for _, route in ipairs({{}, {{"DenseBorder", 0}}}) do
  local S = CreateSpectra(H, An, psi, route)
  near(S.Integral[1], 1, 1e-12, "photoemission weight")
end
