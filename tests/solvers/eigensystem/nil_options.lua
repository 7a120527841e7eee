-- A nil where the options list goes (a variable that holds no options yet) means no options, as
-- leaving them out does: Eigensystem in both forms, CreateResonantSpectra, CreateFluorescenceYield,
-- Matrix.Tridiagonalize and BlockBandDiagonalize give what they give without it. They refused it
-- before ("bad argument #3 to 'Eigensystem' (table expected, got nil)"). And NBitsKey, the log2 of
-- a hash table's size, says the range it takes.
local testing = require "testing"
local check, near, fails = testing.check, testing.near, testing.fails
Verbosity(0)

-- Two sites, two spin-orbitals each, hopping and U on site 0, two electrons.
local NF = 4
local H = NewOperator("Number", NF, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0, 1, 1}) -
          NewOperator("Number", NF, {0, 2, 1, 3}, {2, 0, 3, 1}, {1, 1, 1, 1}) +
          2 * NewOperator("n", NF, 0, 0) * NewOperator("n", NF, 1, 1)
local R = {NF, 0, {"1111", 2, 2}}
local psi = Eigensystem(H, R, 1)
local E0 = psi * (H * psi)

local function energy(s) return s * (H * s) end

near(energy(Eigensystem(H, R, 1, nil)), E0, 1e-12, "Eigensystem(H, R, 1, nil)")
-- The start-function form puts the states in the place of the functions it is given.
local start = NewWavefunction(NF, 0, {{"1100", 1}, {"0110", 0.5}, {"0011", 0.25}})
Eigensystem(H, start, nil)
near(energy(start), E0, 1e-12, "Eigensystem(H, psi, nil)")
local starts = {NewWavefunction(NF, 0, {{"1100", 1}, {"1001", 0.5}}), NewWavefunction(NF, 0, {{"0110", 1}, {"0011", 1}})}
Eigensystem(H, starts, nil)
near(energy(starts[1]), E0, 1e-12, "Eigensystem(H, {psi1, psi2}, nil)")
-- Without a count after the restriction the nil does not stand in for it.
testing.failsWith(Eigensystem, "Need a thrid argument how many eigenstates should be calculated", H, R, nil)

-- The spectra with a nil for the options equal those without any, point by point. (CreateSpectra
-- is left out: its argument 4 may be a self-energy, and a nil there is refused as a variable that
-- was never set.)
local function sameSpectra(a, b, what)
  local x, y = Spectra.ToTable(a), Spectra.ToTable(b)
  check(#x == #y and #x > 0, "%s: %d and %d spectra", what, #x, #y)
  for i = 1, #x do
    check(#x[i] == #y[i] and #x[i] > 0, "%s: spectrum %d has %d and %d points", what, i, #x[i], #y[i])
    for k = 1, #x[i] do
      near(x[i][k][1], y[i][k][1], 0, what .. ": energy " .. k)
      near(Complex.Im(x[i][k][2]), Complex.Im(y[i][k][2]), 1e-12, what .. ": value " .. k)
    end
  end
end
local Tan, Tcr = NewOperator("An", NF, 0), NewOperator("Cr", NF, 0)
sameSpectra(CreateResonantSpectra(H, H, Tan, Tcr, psi, nil), CreateResonantSpectra(H, H, Tan, Tcr, psi),
            "CreateResonantSpectra")
sameSpectra(CreateFluorescenceYield(H, Tan, Tcr, psi, nil), CreateFluorescenceYield(H, Tan, Tcr, psi),
            "CreateFluorescenceYield")
-- The chains of a matrix: the same at a point of the complex plane.
local M = Matrix.New({{0, 1, 0}, {1, 0.5, 1}, {0, 1, -0.3}})
local function sameAt(G, K, what)
  for _, w in ipairs({-1.2, 0.1, 0.9}) do
    local a, b = G(w, 0.1), K(w, 0.1)
    local ga = type(a) == "table" and a[1][1] or a
    local gb = type(b) == "table" and b[1][1] or b
    near(Complex.Im(ga), Complex.Im(gb), 1e-12, what .. " at " .. w)
    near(Complex.Re(ga), Complex.Re(gb), 1e-12, what .. " at " .. w)
  end
end
sameAt(Matrix.Tridiagonalize(M, nil), Matrix.Tridiagonalize(M), "Matrix.Tridiagonalize")
sameAt(BlockBandDiagonalize(M, 1, nil), BlockBandDiagonalize(M, 1), "BlockBandDiagonalize")

-- NBitsKey: fractions and values beyond any count are refused with the range the option takes
-- (1 .. 30; 0 .. 30 with start functions, where it is not used), where they said "from 0 to
-- 4294967295"; a whole number in the range is taken.
local rangeCases = {
  -- options, restriction form, message
  {30.5, true, "Error in Eigensystem: option NBitsKey should be an integer from 1 to 30, got 30.5"},
  {-1, true, "Error in Eigensystem: option NBitsKey should be an integer from 1 to 30, got -1"},
  {0 / 0, true, "Error in Eigensystem: option NBitsKey should be an integer from 1 to 30, got nan"},
  {1 / 0, true, "Error in Eigensystem: option NBitsKey should be an integer from 1 to 30, got inf"},
  {2.5, false, "Error in Eigensystem: option NBitsKey should be an integer from 0 to 30, got 2.5"},
  {4294967296, false, "Error in Eigensystem: option NBitsKey should be an integer from 0 to 30, got 4294967296"},
}
for _, c in ipairs(rangeCases) do
  local options = {{"NBitsKey", c[1]}}
  if c[2] then fails(Eigensystem, c[3], H, R, 1, options)
  else fails(Eigensystem, c[3], H, start, options) end
end
for _, bits in ipairs({1, 12, 30}) do
  near(energy(Eigensystem(H, R, 1, {{"nbitskey", bits}})), E0, 1e-12, "NBitsKey " .. bits)
end
local again = NewWavefunction(NF, 0, {{"1100", 1}, {"0101", 0.5}, {"0011", 0.25}})
Eigensystem(H, again, {{"NBitsKey", 0}})
near(energy(again), E0, 1e-12, "NBitsKey 0 with a start function")
print("nil_options done")
