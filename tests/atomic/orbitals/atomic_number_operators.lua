-- Number operators named by shells, spin halves and groups.
local T = require "testing"

local function keys(t)
  local k = {}
  for key in pairs(t) do k[#k + 1] = key end
  table.sort(k)
  return table.concat(k, " ")
end

-- The number operator of a list of modes, built by hand.
local function numberOf(NF, modes)
  local terms = {}
  for _, i in ipairs(modes) do terms[#terms + 1] = {i, -i, 1} end
  return NewOperator(NF, 0, terms)
end

local function range(a, b, step)
  local r = {}
  for i = a, b, step or 1 do r[#r + 1] = i end
  return r
end

local N = Dovan.AtomicNumberOperators("3d")
T.check(keys(N) == "3d 3d_Dn 3d_Up All all", keys(N))
T.check(N["3d"].Name == "N_3d", N["3d"].Name)
T.check(N["3d"].NF == 10, "NF")
T.sameOperator(N["3d"], numberOf(10, range(0, 9)), 1e-15)
T.sameOperator(N["3d_Dn"], numberOf(10, range(0, 8, 2)), 1e-15)
T.sameOperator(N["3d_Up"], numberOf(10, range(1, 9, 2)), 1e-15)

N = Dovan.AtomicNumberOperators({"2p", "3d"}, {{"all", {"2p"}}, {"metal", {"3d_Up", "2p_Dn"}}})
T.check(N["3d"].NF == 16, "NF")
T.sameOperator(N["3d"], numberOf(16, range(6, 15)), 1e-15)
T.sameOperator(N["All"], numberOf(16, range(0, 15)), 1e-15)
T.sameOperator(N["all"], numberOf(16, range(0, 5)), 1e-15)
T.sameOperator(N["metal"], numberOf(16, {7, 9, 11, 13, 15, 0, 2, 4}), 1e-15)
-- On a determinant the number operators count the occupied modes of their key.
local psi = NewWavefunction(16, 0, {{"1100001010000000", 1}})
T.near(psi * N["2p"] * psi, 2, 1e-15, "<N_2p>")
T.near(psi * N["3d_Dn"] * psi, 2, 1e-15, "<N_3d_Dn>")
T.near(psi * N["3d_Up"] * psi, 0, 1e-15, "<N_3d_Up>")

N = Dovan.AtomicNumberOperators({"4f5/2", "Ni_4a"})
T.check(N["Ni_4a"].NF == 10, "relativistic and artificial counts")
T.sameOperator(N["Ni_4a_Up"], numberOf(10, {7, 9}), 1e-15)
T.check(N["4f5/2_Dn"] == nil, "no halves of a relativistic shell")

T.fails(function() return Dovan.AtomicNumberOperators("3d", {}, {}) end,
        "NumberOperator called with 3 arguments. 1 or 2 expected, list of orbitals, and optional list of groupings.\n")
-- Names that cannot be counted, or more modes than operators address, build nothing.
T.check(next(Dovan.AtomicNumberOperators({"3d", "3x"})) == nil, "unreadable name")
T.check(next(Dovan.AtomicNumberOperators({"Lig_40000a"})) == nil, "too many modes")
print("done")
