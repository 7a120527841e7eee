-- The fixed-kappa and reference forms of NewOperator("AtomicU"): the first is Tobrek.NewCoulomb,
-- the second the mean field of the occupation-conserving U in the determinant that fills the
-- occupied shells' modes (whatever their numbers).
local T = require "testing"
local H = require "hydrogenic"
local IF = InterpolatingFunction

local _, _, S1s, _, S2p, Z = H.grid(600, 0.04)

local function energy(U, nf, det)
  local psi = NewWavefunction(nf, 0, {{det, 1}})
  return (T.parts(psi * (U * psi)))
end

-- Fixed-kappa form (four arguments, no option list) = Tobrek.NewCoulomb.
local idx = {kappas = {-1, 1}, {0, 1}, {2, 3}}
T.check(T.sameOperator(NewOperator("AU", 4, idx, {S1s, S2p}, {Z, Z}), Tobrek.NewCoulomb(4, idx, {S1s, S2p}, {Z, Z}), 0),
  "fixed-kappa form = Tobrek.NewCoulomb")
local f = "Error in LuaOperatorNewAtomicUGeneralFunction: "
T.fails(function() return NewOperator("AU", 4, {{-1, {0, 1}}}, {S1s}, {Z}) end,
  f .. "Argument 2: indices.kappas does not exist.\n")
T.fails(function() return NewOperator("AU", 4, {kappas = {-1}, {0, 1}}, {S1s}, {Z, Z}) end,
  f .. "Argument 3 & 4 (1-Particle wave-functions) do not have same size.\n")

-- Reference form: occupied {-1}, empty {1}, NF = 6; "1P-Operator" false is AUconsOs.
local lists = {{0, 1}, {2, 3}}
local Ucons = NewOperator("AU", 6, lists, {S1s, S2p}, {Z, Z}, {-1}, {1}, {{"1P-Operator", false}})
T.check(T.sameOperator(Ucons, Tobrek.AUconsOs(6, lists, {S1s, S2p}, {Z, Z}, {-1}, {1}), 1e-12), "1P false = AUconsOs")
-- The mean field in a determinant is exact for adding one electron: MF_pp = E(ref + p) - E(ref).
local cases = {
  {"shell order", {{0, 1}, {2, 3}}, "110000", {{"111000", 2}, {"110100", 3}}},
  {"occupied shell on modes 4, 5", {{4, 5}, {0, 1}}, "000011", {{"100011", 0}, {"010011", 1}}},
}
for _, c in ipairs(cases) do
  local MF = NewOperator("AtomicU", 6, c[2], {S1s, S2p}, {Z, Z}, {-1}, {1}, {})
  local U = NewOperator("AU", 6, c[2], {S1s, S2p}, {Z, Z}, {-1}, {1}, {{"1P-Operator", false}})
  T.check(T.sameOperator(MF, ConjugateTranspose(MF), 1e-12), c[1] .. ": mean field Hermitian")
  for _, add in ipairs(c[4]) do
    local det = add[1]
    local e = energy(U, 6, det) - energy(U, 6, c[3])
    T.check(math.abs(e) > 1e-3, c[1] .. ": the occupied shell acts on mode " .. add[2])
    T.near(energy(MF, 6, det) - energy(MF, 6, c[3]), e, 1e-12, c[1] .. ": MF on mode " .. add[2])
  end
end
-- The program's own checks name what the script called (they named the native function
-- LuaOperatorNewAtomicUGeneralFunction, which no script writes).
local called = 'Error in NewOperator("AtomicU",...): '
T.fails(function() return NewOperator("AU", 6, lists, {S1s, S2p}, {Z, Z}, {-1, 1}, {1}, {}) end,
  called .. "3 kappas for 2 index lists")
T.fails(function() return NewOperator("AtomicU", 4, {{0, 1}, {9}}, {S1s}) end,
  called .. "mode 9 in index list 2 is not a mode number below NF = 4")
T.fails(function() return NewOperator("AU", 4, {{0}, {1}}, {S1s, 7}) end,
  called .. "element 2 of the radial-function list is no InterpolatingFunction_Type")
T.fails(function() return NewOperator("AU", 4, {{0.5, {0, 1}}}, {S1s}, {Z}, {}) end,
  called .. "the kappa of shell 0 should be a non-zero integer")
T.fails(function() return NewOperator("AU", 6, lists, {S1s}, {Z}, {-1}, {1}, {}) end,
  "Errorr: NewOperator(\"AtomicU\",...) number of basis funs (1) < number of indices (2)\n")
print("atomic_u_forms ok")
