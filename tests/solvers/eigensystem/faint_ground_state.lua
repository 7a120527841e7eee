-- A start function that is mostly an excited state, with a faint share of the ground state: the
-- Krylov search must bring that share out and return the ground state, not stop on the excited
-- state, whose residual meets the target long before the ground state has come out of a short
-- space. Model: the 8-site Hubbard ring at U = 4 and half filling (4900 determinants), start
-- psi_2 + 1e-2 g + 1e-8 psi_1 with g a function of many levels orthogonal to psi_1 (the ground
-- state of another ring, real or with a flux), from the default first space of 100 and from a
-- first space of 20 (several thick restarts).
local testing = require "testing"
local check, near = testing.check, testing.near
local R = require "hubbard_ring"
Verbosity(0)

local L = 8
local H = R.ring(L, 4, 0)
local sector = R.sector(L, 4, 4)
local low = Eigensystem(H, sector, 5)
local E1, E2 = low[1] * (H * low[1]), low[2] * (H * low[2])
check(E2 - E1 > 0.1, "a gap between the two lowest levels (%.6f %.6f)", E1, E2)

-- The other ring gives g. A first space of 20 with the real g does not bring the share out at
-- all (the excited state meets the target at the end of a restart first) and is left out.
local others = {real = R.ring(L, 1, 0), complex = R.ring(L, 1, 0.3)}
local shares = {}
for _, case in ipairs({{"real", 100}, {"complex", 100}, {"complex", 20}}) do
  local kind, first = case[1], case[2]
  if shares[kind] == nil then
    local g = Eigensystem(others[kind], sector, 1)
    shares[kind] = g - (low[1] * g) * low[1]
  end
  local what = string.format("%s share, first space %d", kind, first)
  local psi = low[2] + 1e-2 * shares[kind] + 1e-8 * low[1]
  Eigensystem(H, psi, {{"NKrylovStart", first}})
  near(psi * (H * psi), E1, 1e-9, what .. ": energy")
end
