-- Tobrek.RelativisticDipoleOperator: anti-Hermitian, the z component between 1s1/2 and 2p1/2
-- against the radial integral, equal energies, one orbital, and the refusals.
local T = require "testing"
local H = require "hydrogenic"
local IF = InterpolatingFunction

local _, _, S1s, _, S2p, Z = H.grid(1000, 0.03)
local idx = {kappas = {-1, 1}, {0, 1}, {2, 3}}
local D = Tobrek.RelativisticDipoleOperator({S1s, S2p}, {Z, Z}, {-0.5, -0.125}, 3, idx, 4)
T.check(T.sameOperator(D, -ConjugateTranspose(D), 1e-14), "dipole anti-Hermitian")
-- <1s|r|2p> = 128 sqrt(6) / 243 (integral of P1s P2p r dr); the z element of s1/2 m with p1/2 m is 1/3 of it.
local IG = 128 * math.sqrt(6) / 243
local bra, ket = NewWavefunction(4, 0, {{"1000", 1}}), NewWavefunction(4, 0, {{"0010", 1}})
T.near(math.abs(T.parts(bra * (D * ket))), 0.375 * IG / 3, 1e-4, "z element s1/2 -> p1/2, same m")
local ket2 = NewWavefunction(4, 0, {{"0001", 1}})
T.near(T.parts(bra * (D * ket2)), 0, 1e-15, "z element s1/2 -> p1/2, opposite m")

local same = Tobrek.RelativisticDipoleOperator({S1s, S2p}, {Z, Z}, {-0.5, -0.5}, 1, idx, 4)
same.Chop(1e-15)
T.check(same == NewOperator(4, 0, {}), "equal energies: no terms")
local one = Tobrek.RelativisticDipoleOperator({S1s}, {Z}, {-0.5}, 2, {kappas = {-1}, {0, 1}}, 2)
T.check(one == NewOperator(2, 0, {}), "one orbital: no terms")

local f = "Error in LuaRelativisticDipoleOperator: "
T.fails(function() return Tobrek.RelativisticDipoleOperator({S1s}, {Z}, {-0.5}, 3, {{0, 1}}, 2) end,
  f .. "indices do not contain field \"kappas\"\n Please use the function CreateAtomicIndicesList to generate " ..
  "indices with option {{\"Kappas\",true}}\n")
T.fails(function() return Tobrek.RelativisticDipoleOperator({S1s, S2p}, {Z}, {-0.5, 0}, 3, idx, 4) end,
  f .. "Objects of unequal lenght: G : 2\n F : 1\n energies : 2\n indices: 2\n indices[kappas] : 2\n")
-- The other checks name the script function the user called.
T.fails(function() return Tobrek.RelativisticDipoleOperator({S1s, S2p}, {Z, Z}, {-0.5, "x"}, 3, idx, 4) end,
  "Error in Tobrek.RelativisticDipoleOperator: energy 2 is no number")
for _, mu in ipairs({0, 4}) do
  T.fails(function() return Tobrek.RelativisticDipoleOperator({S1s, S2p}, {Z, Z}, {-0.5, 0}, mu, idx, 4) end,
    "Error in Tobrek.RelativisticDipoleOperator: component mu = " .. mu ..
    "; the accepted components are 1 (x), 2 (y) and 3 (z)")
end
print("relativistic_dipole ok")
