-- Operator values built by NewOperator: angular-momentum commutators, sums with numbers and
-- complex numbers, the printed form, fields, restrictions and the refused combinations.
local testing = require "testing"
local failure = testing.failure
local up, dn = {0, 2, 4}, {1, 3, 5}
local Lx = NewOperator("Lx", 6, up, dn)
local Ly = NewOperator("Ly", 6, up, dn)
local Lz = NewOperator("Lz", 6, up, dn)

-- [Lx, Ly] = i Lz, and cyclic: the differences chop to nothing.
local function vanishes(O)
  O.Chop(1e-14)
  return O.N[1] == nil and O.N[2] == nil and O.N[0] == 0
end
assert(vanishes(Lx * Ly - Ly * Lx - I * Lz))
assert(vanishes(Ly * Lz - Lz * Ly - I * Lx))
assert(vanishes(Lz * Lx - Lx * Lz - I * Ly))
-- L+ = Lx + i Ly and its conjugate transpose L- = Lx - i Ly.
local Lm = Lx + I * Ly
Lm.Dag()
assert(vanishes(Lm - (Lx - I * Ly)))
print("commutators vanish")

local C = NewOperator("Cr", 4, 1) * NewOperator("An", 4, 0)
local H = 2 + C + Complex.New(0, 1) * 0
print(C)
print("Offset", H.Offset, "Complex", H.Complex, "N", H.N[0], H.N[2])
local T = C * 1
T.T()
print(T)
C.Restrictions = {4, 0, {"1100", 0, 1}, {{0x30}, 1, 1}}
local R = C.Restrictions
print(R[1], R[2], R[3][1], R[3][2], R[3][3], R[4][1], R[4][2], R[4][3])

failure(function() return Lx + C end)
failure(function() return C * Lx end)
failure(function() return 2 / C end)
failure(function() C.Restrictions = {5, 0, {"11000", 0, 1}} end)
print("restrictions kept", #C.Restrictions)
failure(function() return C.Foo end)
