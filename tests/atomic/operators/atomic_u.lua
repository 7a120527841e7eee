-- NewOperator("AtomicU") / "AU": atomic Coulomb interaction from hydrogenic radial functions,
-- checked against closed-form Slater integrals, NewOperator("Coulomb"), determinant energies and
-- Hermiticity; and the refusals.
local T = require "testing"
local H = require "hydrogenic"
local IF = InterpolatingFunction

-- Hydrogenic P = r R on r = 0, 0.02, ..., 40.
local r, y, S1s, S2s, S2p, Z = H.grid(2000, 0.02)

local function energy(U, nf, det)
  local psi = NewWavefunction(nf, 0, {{det, 1}})
  local e = psi * (U * psi)
  return (T.parts(e))
end

-- ls p shell: equals NewOperator("Coulomb") with the Slater integrals of the same quadrature.
local F = GetSlaterIntegrals({"2p"}, {S2p})["2p 2p 2p 2p"]
T.near(F[0], 93 / 512, 1e-5, "F0(2p,2p)")
T.near(F[2], 45 / 512, 1e-5, "F2(2p,2p)")
local dn, up = {0, 2, 4}, {1, 3, 5}
local Unr = NewOperator("AtomicU", 6, {dn, up}, {S2p})
T.check(T.sameOperator(Unr, NewOperator("Coulomb", 6, up, dn, {F[0], F[2]}), 1e-12), "ls p shell = Coulomb")
T.check(T.sameOperator(Unr, NewOperator("AU", 6, {dn, up}, {S2p}, {}), 0), "AU alias, empty option list")

-- jj p3/2 shell with small component 0: the Coulomb operator of the closed-form integrals.
local Up = NewOperator("AtomicU", 4, {kappas = {-2}, {0, 1, 2, 3}}, {S2p}, {Z}, {{"conserve", false}})
T.check(T.sameOperator(Up, NewOperator("Coulomb", 4, {0, 1, 2, 3}, -2, {93 / 512, 45 / 512}), 2e-5), "p3/2 shell")
T.check(T.sameOperator(Up, NewOperator("AU", 4, {{-2, {0, 1, 2, 3}}}, {S2p}, {Z}, {}), 0), "pair form of kappas")

-- 1s 2s (the tabulated jj integrals are the coarser ones): F0(1s,1s) = 5/8, F0(1s,2s) = 17/81, G0(1s,2s) = 16/729 (direct and exchange images).
local cases = {
  {"ls", 1e-5, NewOperator("AtomicU", 4, {{0}, {1}, {2}, {3}}, {S1s, S2s})},
  {"jj", 2e-4, NewOperator("AtomicU", 4, {kappas = {-1, -1}, {0, 1}, {2, 3}}, {S1s, S2s}, {Z, Z}, {})},
}
for _, c in ipairs(cases) do
  local U, tol = c[3], c[2]
  T.near(energy(U, 4, "1100"), 5 / 8, tol, c[1] .. " 1s^2")
  T.near(energy(U, 4, "1010"), 17 / 81 - 16 / 729, tol, c[1] .. " 1s 2s parallel")
  T.near(energy(U, 4, "1001"), 17 / 81, tol, c[1] .. " 1s 2s antiparallel")
  T.near(energy(U, 4, "0011"), 77 / 512, tol, c[1] .. " 2s^2")
  T.check(T.sameOperator(U, ConjugateTranspose(U), 1e-12), c[1] .. " Hermitian")
end

-- Four different relativistic shells (all eight images) and ls s + p shells: Hermitian.
local U4 = NewOperator("AU", 12, {kappas = {-1, -1, 1, -2}, {0, 1}, {2, 3}, {4, 5}, {6, 7, 8, 9}},
  {S1s, S2s, S2p, S2p}, {Z, Z, Z, Z}, {})
T.check(T.sameOperator(U4, ConjugateTranspose(U4), 1e-12), "four jj shells Hermitian")
local Usp = NewOperator("AU", 10, {{0}, {1}, {2}, {3}, {4, 6, 8}, {5, 7, 9}}, {S1s, S2s, S2p})
T.check(T.sameOperator(Usp, ConjugateTranspose(Usp), 1e-12), "s s p ls shells Hermitian")

-- More functions than shells: a warning, the first functions are used.
T.check(T.sameOperator(NewOperator("AU", 6, {dn, up}, {S2p, S1s}), Unr, 0), "extra function ignored")

-- Refusals.
T.fails(function() return NewOperator("AU", 4, {{0}, {1}, {2}, {3}}, {S1s}) end,
  "Errorr: NewOperator(\"AtomicU\",...) number of basis funs (1) < number of indices (2)\n")
T.fails(function() return NewOperator("AU", 4, {kappas = {-1, -1}, {0, 1}, {2, 3}}, {S1s, S2s}, {Z}, {}) end,
  "Error in LuaOperatorNewCoulombFull: number of functions small part (1) != large part (2)\n")
T.fails(function() return NewOperator("AU", 4, {{0}, {1}}, {S1s}, {Z}, 5, {}) end,
  "Errorr: NewOperator AtomicU: wrong input parameters\n")
T.failsWith(function() return NewOperator("AU", 4, {{0}, {1}}, {3}) end, "InterpolatingFunction_Type expected")
T.failsWith(function() return NewOperator("AU", 4, {{0}, {1}}, 3) end, "table expected")
T.failsWith(function() return NewOperator("AU", 4, {{0}, {1}, {2}}, {S1s}) end, "do not pair into shells")
T.failsWith(function() return NewOperator("AU", 4, {kappas = {-1, -1}, {0, 1}}, {S1s}, {Z}, {}) end,
  "2 kappas for 1 index lists")
T.failsWith(function() return NewOperator("AU", 4, {kappas = {-2}, {0, 1}}, {S1s}, {Z}, {}) end, "2|kappa| = 4 needed")

-- Every spin-orbital of the index table is a mode of its own: a mode named twice (the spin-up list
-- repeating the spin-down one, two shells on one mode, a mode twice in one list) summed the terms of
-- two orbitals on it (1s^2 on {{0}, {0}} came out as an operator of one mode, not 5/8).
local twice = 'Error in NewOperator("AtomicU",...): mode %d appears twice in the index lists (lists %d and %d)'
for _, c in ipairs({
  {function() return NewOperator("AU", 2, {{0}, {0}}, {S1s}) end, 0, 1, 2},
  {function() return NewOperator("AU", 4, {{0}, {1}, {1}, {2}}, {S1s, S2s}) end, 1, 2, 3},
  {function() return NewOperator("AU", 6, {{0, 2, 2}, {1, 3, 5}}, {S2p}) end, 2, 1, 1},
  {function() return NewOperator("AU", 4, {kappas = {-1, -1}, {0, 1}, {1, 2}}, {S1s, S2s}, {Z, Z}, {}) end, 1, 1, 2},
  {function() return NewOperator("AU", 4, {{-2, {0, 1, 3, 3}}}, {S2p}, {Z}, {}) end, 3, 1, 1},
  {function() return NewOperator("AU", 4, {kappas = {-1}, {0, 0}}, {S1s}, {Z}) end, 0, 1, 1},
}) do
  T.fails(c[1], string.format(twice, c[2], c[3], c[4]))
end
T.fails(function() return Tobrek.AUcons(4, {{0, 1}, {1, 2}}, {S1s, S2s}, {Z, Z}, {-1, -1}) end,
  "Error in Tobrek.AUcons: mode 1 appears twice in the index lists (lists 1 and 2)")

-- Occupation-conserving U of 1s and 2s (jj): the same determinant energies as the full U, it
-- commutes with every shell's number operator, and full U minus it holds only the terms
-- (0,0,1,1), (1,1,0,0) that move two electrons between the shells.
local idx = {{0, 1}, {2, 3}}
local Ufull = NewOperator("AU", 4, {kappas = {-1, -1}, idx[1], idx[2]}, {S1s, S2s}, {Z, Z}, {})
local Ucons = Tobrek.AUcons(4, idx, {S1s, S2s}, {Z, Z}, {-1, -1})
T.check(T.sameOperator(Ucons, NewOperator("AU", 4, {kappas = {-1, -1}, idx[1], idx[2]}, {S1s, S2s}, {Z, Z},
  {{"conserve", true}}), 0), "AUcons = AtomicU conserve")
T.check(T.sameOperator(Ucons, ConjugateTranspose(Ucons), 1e-12), "AUcons Hermitian")
for _, det in ipairs({"1100", "1010", "1001", "0011", "0110"}) do
  T.near(energy(Ucons, 4, det), energy(Ufull, 4, det), 1e-12, "AUcons energy " .. det)
end
for _, list in ipairs(idx) do
  local N = NewOperator("Number", 4, list, list, {1, 1})
  T.check(T.sameOperator(Ucons * N, N * Ucons, 1e-12), "AUcons conserves shell occupation")
end
local moved = Ufull - Ucons
T.check(not T.sameOperator(moved, NewOperator(4, 0, {}), 1e-9), "full U moves electron pairs")
local psi2s = NewWavefunction(4, 0, {{"0011", 1}})
local psi1s = NewWavefunction(4, 0, {{"1100", 1}})
T.check(math.abs(T.parts(psi1s * (moved * psi2s))) > 1e-6, "pair transfer 2s^2 -> 1s^2 in full U")
T.near(T.parts(psi1s * (Ucons * psi2s)), 0, 1e-14, "no pair transfer in AUcons")
T.fails(function() return Tobrek.AUcons(4, idx, {S1s, S2s}, {Z, Z}) end,
  "Error: LuaOperatorNewAtomicUOccupationConserving not implemented for non-relativistic case.")
T.fails(function() return Tobrek.AUcons(4, idx) end, "Error in Tobrek.NewCoulomb: 3 or 5 arguments expected; got 2")
T.failsWith(function() return Tobrek.AUcons(4, idx, {S1s, S2s}, {Z, Z}, {-1, -1, -1}) end, "3 kappas for 2 index lists")
T.fails(function() return Tobrek.AUcons(4, idx, {S1s}, {Z}, {-1, -1}) end,
  "Errorr: Tobrek.Coulomb() number of basis funs (1) < number of indices (2)\n")

-- AUconsOs of {1s} with {2s}: only the terms between the lists, AUcons minus the one-shell parts.
local Uos = Tobrek.AUconsOs(4, idx, {S1s, S2s}, {Z, Z}, {-1}, {-1})
local U1 = Tobrek.AUcons(4, {idx[1]}, {S1s}, {Z}, {-1})
local U2 = Tobrek.AUcons(4, {idx[2]}, {S2s}, {Z}, {-1})
T.check(T.sameOperator(Uos, Ucons - U1 - U2, 1e-12), "AUconsOs = inter-shell part of AUcons")
T.fails(function() return Tobrek.AUconsOs(4, idx, {S1s, S2s}, {Z, Z}, {-1}) end,
  "Error: LuaOperatorNewAtomicUOccupationConserving not implemented for non-relativistic case.")
T.fails(function() return Tobrek.AUconsOs(4, idx, {S1s, S2s}, {Z, Z}, {-1}, {-1, -1}) end,
  "Error in Tobrek.AUconsOs: 3 kappas for 2 index lists")
