-- Response functions through the generic Copy and Chop, and the chains of CreateSpectra read back
-- as response functions.
local T = require "testing"
local RF = ResponseFunction

-- Copy and Chop give independent values; the argument is unchanged.
local G = RF.New({{0, 1e-20, 2}, {1, 1e-20}, type = "And", mu = 0})
local C = Copy(G)
C.mu = 3
T.check(G.mu == 0 and C.mu == 3 and C.type == "And", "Copy is independent")
local chopped = Chop(G)
T.check(#RF.ToTable(chopped)[2] == 1 and #RF.ToTable(G)[2] == 2, "Chop removes the level of a copy")
T.check(#RF.ToTable(RF.Chop(G, {{"Deflate", false}}))[2] == 2, "ResponseFunction.Chop without deflation")
T.check(#RF.ToTable(Chop(G, {{"Distance", true}}))[2] == 2, "Chop by distance leaves the copy")

-- A tight-binding ring of four spinless sites with one particle added to its half-filled ground state.
local terms = {}
for i = 0, 3 do
  local j = (i + 1) % 4
  terms[#terms + 1] = {j, -i, -1.0}
  terms[#terms + 1] = {i, -j, -1.0}
end
terms[#terms + 1] = {0, -0, 0.3}
local H = NewOperator(4, 0, terms)
local psi = Eigensystem(H, {4, 0, {"1111", 2, 2}}, 1)
local Tr = NewOperator("Cr", 4, 0) + 0.5 * NewOperator("Cr", 4, 2)
local grid = {{"Emin", -4}, {"Emax", 4}, {"NE", 160}, {"Gamma", 0.3}}
local S, chains = CreateSpectra(H, Tr, psi, grid)
local mine = RF.ToSpectra(chains[1], {{"Emin", -4}, {"Emax", 4}, {"NE", 160}, {"GammaL", 0.3}})
local a, b = Spectra.ToTable(S)[1], Spectra.ToTable(mine)[1]
T.check(#a == #b, "same grid")
local scale = 0
for i = 1, #a do scale = math.max(scale, math.abs(Complex.Im(a[i][2]))) end
for i = 1, #a do
  T.near(b[i][1], a[i][1], 1e-12, "grid point")
  T.near(b[i][2], a[i][2], 1e-10 * scale, "spectrum point " .. i)
end
