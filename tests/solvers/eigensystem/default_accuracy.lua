-- Energies that are right with the default settings: the variance test of the search and the end
-- of the Krylov solves are absolute (the spread of H, not E^2 or H's constant term), so closely
-- spaced and nearly degenerate levels come out to the digits the default Zero promises, on the
-- growing-basis search, the complete start basis and the fixed basis of given functions.
Verbosity(0)
local T = require "testing"

local function energies(H, states)
  if states.N then states = {states} end
  local e = {}
  for i, f in ipairs(states) do
    local x = f * (H * f)
    e[i] = type(x) == "number" and x or x.real
  end
  return e
end

-- Spinless ring of L sites, t = 1, and the constant c: the k lowest sums of N single-particle levels.
local function spinlessRing(L, c)
  local terms = {{c}}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    terms[#terms + 1] = {i, -j, -1.0}
    terms[#terms + 1] = {j, -i, -1.0}
  end
  return NewOperator(L, 0, terms)
end
local function freeSums(L, N, k, c)
  local eps, sums = {}, {}
  for m = 0, L - 1 do eps[m + 1] = -2 * math.cos(2 * math.pi * m / L) end
  local function pick(m, left, s)
    if left == 0 then sums[#sums + 1] = s return end
    if m > L then return end
    pick(m + 1, left - 1, s + eps[m])
    pick(m + 1, left, s)
  end
  pick(1, N, c)
  table.sort(sums)
  return {table.unpack(sums, 1, k)}
end

-- The 14-site ring, 7 fermions (3432 determinants, on the Krylov path), its 5 lowest states: levels
-- 0.2 apart with degenerate pairs. A large constant term must not loosen anything.
for _, c in ipairs({0.0, 1000.0}) do
  local H = spinlessRing(14, c)
  local exact = freeSums(14, 7, 5, c)
  local got = energies(H, Eigensystem(H, {14, 0, {string.rep("1", 14), 7, 7}}, 5))
  for i = 1, 5 do T.near(got[i], exact[i], 1e-10, string.format("ring of 14, constant %g, state %d", c, i)) end
end

-- d shell (Coulomb, crystal field, spin-orbit coupling) with six bath spin-orbitals, 9 electrons
-- (11,440 determinants): the two lowest states 13 meV apart inside a spectrum some 100 eV wide. The
-- default result is that of Zero 1e-14.
do
  local NF, NB = 16, 6
  local idn, iup = {0,2,4,6,8}, {1,3,5,7,9}
  local c40, c44 = 2.1, 1.2549900398011133
  local d = {0,1,2,3,4,5,6,7,8,9}
  local H = NewOperator("U", NF, iup, idn, {4.0, 9.7872, 6.0784})
    + NewOperator("CF", NF, iup, idn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
    + 0.083 * NewOperator("ldots", NF, iup, idn) - 15 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
  local terms = {}
  for k = 0, NB - 1 do
    terms[#terms + 1] = {10 + k, -k, 0.9}
    terms[#terms + 1] = {k, -(10 + k), 0.9}
    terms[#terms + 1] = {10 + k, -(10 + k), -1.0}
  end
  H = H + NewOperator(NF, 0, terms)
  local R = {NF, 0, {string.rep("1", NF), 9, 9}}
  local default = Eigensystem(H, R, 2)
  local tight = energies(H, Eigensystem(H, R, 2, {{"Zero", 1e-14}}))
  local got = energies(H, default)
  T.check(tight[2] - tight[1] > 1e-2 and tight[2] - tight[1] < 2e-2, "the gap is %.3e", tight[2] - tight[1])
  for i = 1, 2 do T.near(got[i], tight[i], 1e-9, "impurity model, state " .. i) end

  -- The fixed basis of given functions (ExpandBasis false): mixtures of the two states and one
  -- determinant of their basis give the two lowest states within that basis again.
  local det = NewWavefunction(NF, 0, {{"1111111110000000", 1}})
  local start = {default[1] + 0.3 * default[2] + 0.2 * det, default[2] - 0.4 * default[1] + 0.1 * det}
  Eigensystem(H, start, {{"ExpandBasis", false}, {"DenseBorder", 100}})
  local fixed = energies(H, start)
  for i = 1, 2 do T.near(fixed[i], tight[i], 1e-9, "fixed basis of given functions, state " .. i) end
end
