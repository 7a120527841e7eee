-- Response functions as script values: operators, evaluation, fields, chopping and the library.
local T = require "testing"
local RF = ResponseFunction

local chain = {{0, 0}, {1}, type = "Tri", mu = 0}
setmetatable(chain, ResponseFunctionMeta)

-- G(0, 0.1) of the chain a = {0, 0}, b = {1}: 1/(0.05 i) = -20 i.
T.near(chain(0, 0.1), Complex.New(0, -20), 1e-12, "G(0, 0.1)")
T.near(RF.New(chain)(0, 0.1), Complex.New(0, -20), 1e-12, "userdata G(0, 0.1)")
-- A NaN or an infinity as omega or gamma made the value NaN without a word.
for _, z in ipairs({{0 / 0, 0.1, "nan and 0.1"}, {1 / 0, 0.1, "inf and 0.1"}, {0.5, -1 / 0, "0.5 and -inf"}}) do
  T.fails(function() return RF.New(chain)(z[1], z[2]) end,
          "Error in ResponseFunction call: omega and gamma should be finite numbers, got " .. z[3] .. "\n")
end
-- The narrowest width: -2i/gamma at the pole down to 1e-150 (either sign of gamma); below it the
-- value would be 0/0 and is refused.
T.near(RF.New({{0, 1}, {1}, type = "ListOfPoles", mu = 0})(1, 1e-150), Complex.New(0, -2e150), 1e136, "narrowest")
T.near(RF.New(chain)(0, -1e-150), Complex.New(0, 2e150), 1e136, "narrowest, negative")
for _, g in ipairs({1e-300, -1e-200}) do
  T.fails(function() return RF.New(chain)(0, g) end,
          string.format("Error in ResponseFunction call: gamma should be 0 or of size at least 1e-150, got %g\n", g))
end
T.fails(function() return chain(0) end,
        "Call to a response-function should contain two elements, (omega, gamma) with omega the energy at which the response function is evaluated and gamma an imaginary ofset from the real axis (FWMH lorenzian broadening)\n")
-- On the real axis where an inner denominator vanishes the value is finite (it was NaN):
-- 0.1 + 1/(w - 0.5 - 0.49/(w + 0.2)) is 0.1 at w = -0.2; the star with that bath level likewise.
local realAxis = {
  {{{0.1, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0}, -0.2, 0.1},
  {{{0.1, 0.5, -0.2}, {1, 0.7}, type = "And", mu = 0}, -0.2, 0.1},
  {{{0, 0.5, -0.2, 1}, {1, 0.7, 0.3}, type = "Tri", mu = 0}, 1, 2},
  {{{0.25, -1, 0.5, 1}, {0.5, 0, 0.5}, type = "ListOfPoles", mu = 0}, 0.5, 0.25 + 0.5 / 1.5 - 1},
}
for k, case in ipairs(realAxis) do
  T.near(RF.New(case[1])(case[2], 0), case[3], 1e-14, "real axis, case " .. k)
end
-- At a pole of G itself the value is infinite and reads NaN, for every form (the pole of a star
-- and of natural orbitals where the chain's list of poles has it), a table form and a block list
-- of poles (whose elements without weight there add nothing): a value, so that a mesh of the real
-- axis that hits a pole goes on.
local finite = function(z)
  if type(z) == "number" then return z == z and math.abs(z) ~= math.huge end
  local re, im = Complex.Re(z), Complex.Im(z)
  return re == re and im == im and math.abs(re) ~= math.huge and math.abs(im) ~= math.huge
end
local tri = RF.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0})
local pole = RF.ToTable(RF.ChangeType(tri, "ListOfPoles"))[1][2]
local poles = {
  {RF.New({{0, 0.5}, {1}, type = "Tri", mu = 0}), 0.5},
  {setmetatable({{0, 0.5}, {1}, type = "Tri", mu = 0}, ResponseFunctionMeta), 0.5},
  {RF.New({{0.25, 0.5, 1}, {0.3, 0.7}, type = "ListOfPoles", mu = 0}), 1},
  {RF.ChangeType(tri, "ListOfPoles"), pole},
  {RF.ChangeType(tri, "Nat"), pole},
  {RF.New({{{{0, 0}, {0, 0}}, 0.5}, {{{1, 0}, {0, 0}}}, type = "ListOfPoles", mu = 0}), 0.5},
}
for k, c in ipairs(poles) do
  local value = c[1](c[2], 0)
  if type(value) == "table" then value = value[1][1] end
  assert(not finite(value), "on pole, case " .. k .. ": " .. tostring(value))
end
-- The atomic-limit self-energy at half filling, 1 + 1/w, on a mesh through its pole at 0.
local atomic = RF.New({{1, 0}, {1}, type = "ListOfPoles", mu = 0})
for i = -2, 2 do
  local w = 0.5 * i
  local value = atomic(w, 0)
  if i == 0 then
    assert(not finite(value), "the pole at w = 0: " .. tostring(value))
  else
    T.near(value, 1 + 1 / w, 1e-15, "the mesh through the pole, w = " .. w)
  end
end
local weightless = RF.New({{{{0.5, 0}, {0, 0}}, 0.5, 1}, {{{0, 0}, {0, 0}}, {{1, 0}, {0, 2}}}, type = "ListOfPoles", mu = 0})
T.near(weightless(0.5, 0)[2][2], -4, 1e-15, "a block pole without weight on the point adds nothing")
T.near(weightless(0.5, 0)[1][1], 0.5 - 2, 1e-15, "the other pole and the constant")

-- Scaling: a new value of the operand's form, prefactor times sqrt(x), operand unchanged.
local twice = 2 * chain
T.check(getmetatable(twice) == ResponseFunctionMeta and twice ~= chain, "2*G of a table is a new table")
T.near(twice[2][1], math.sqrt(2), 1e-15, "b[0] of 2*G")
T.check(chain[2][1] == 1, "operand unchanged")
T.near((chain / 4)[2][1], 0.5, 1e-15, "G/4")
local U = RF.New(chain)
local U2 = U * 4
T.check(type(U2) == "userdata", "G*4 of a userdata")
T.near(RF.ToTable(U2)[2][1], 2, 1e-15, "b[0] of G*4")
T.check(RF.ToTable(U)[2][1] == 1, "userdata operand unchanged")
local poles = {{0.5, -1, 2}, {0.3, 0.7}, type = "ListOfPoles", mu = 0.5}
T.near(RF.ToTable(RF.New(poles) * 2)[2][2], 1.4, 1e-15, "weights of 2*G")

local unphysical = "Responsefunctions can only store physical response functions. We know that Im[G]<=0 for all omega. For -G one would have Im[-G]>=0 and this would thus correspond to an unphisical response function\n"
local operatorErrors = {
  {function() return -chain end, unphysical},
  {function() return -U end, unphysical},
  {function() return chain * -1 end, "Error: response function multiplied by negative number\n"},
  {function() return chain / 0 end, "Error: response function divided by zero\n"},
  {function() return chain / -2 end, "Error: response function divided by negative number\n"},
  -- an infinite factor made every weight infinite, a NaN divisor every weight NaN
  {function() return chain * (1 / 0) end, "Error: response function multiplied by an infinite number\n"},
  {function() return (1 / 0) * RF.New(poles) end, "Error: response function multiplied by an infinite number\n"},
  {function() return chain / (0 / 0) end, "Error: response function divided by a number that is not a number\n"},
  {function() return 2 / chain end, "Error: You can only divide a response function with a number\n"},
  {function() return chain * "2" end, "Error: You can only multiply a response function with a number\n"},
  {function() return U + RF.New({{{{1}}}, {}, type = "Tri", mu = 0}) end,
   "Error in ResponseFunctionAdd: Block type of both functions needs to be the same\n"},
  {function() return U - RF.New({{{{1}}}, {}, type = "Tri", mu = 0}) end,
   "Error in ResponseFunctionSub: Block type of both functions needs to be the same\n"},
  {function() return U.foo end, "ResponseFunction has no valid index foo\n"},
  {function() return U[1] end, "ResponseFunction has no valid index 1\n"},
  {function() U.type = "x" end, "ResponseFunction has no valid index type that can be changed\n"},
  {function() U.Chop(1, 2) end, "Errorr, call to Chop with 2 arguments, expected 0 or 1 with possible options\n"},
}
for _, case in ipairs(operatorErrors) do T.fails(case[1], case[2]) end

-- Sums: lists of poles in a userdata whose poles are those of both operands.
local star = {{0.25, 1, 2}, {1, 0.5}, type = "And", mu = 0}
local S = chain + star
T.check(type(S) == "userdata" and S.type == "ListOfPoles", "table + table")
T.check(type(chain + U) == "userdata", "table + userdata")
local St = RF.ToTable(S)
T.near(St[1][1], 0.25, 1e-14, "constant of the sum")
for _, z in ipairs({{0.3, 0.1}, {-1, 0.5}}) do
  T.near(S(z[1], z[2]), chain(z[1], z[2]) + RF.New(star)(z[1], z[2]), 1e-12, "value of the sum")
  T.near((S - U)(z[1], z[2]), RF.New(star)(z[1], z[2]), 1e-10, "value of the difference")
end

-- Equality, length, fields.
T.check(U == U and chain == setmetatable({{0, 0}, {1}, type = "Tri", mu = 0}, ResponseFunctionMeta), "equal")
T.check(not (U == RF.New(star)), "unequal")
T.check(#U == 2 and #RF.New(poles) == 2, "#G")
T.check(U.type == "Tri" and RF.New(star).Type == "And" and RF.New(poles).type == "ListOfPoles", "G.type")
U.mu = 0.5
T.check(U.mu == 0.5 and U.Mu == 0.5, "G.mu")
-- A mu that is no finite number: the table form refuses it, and the split at mu into filled and
-- empty bath counted every pole twice (NaN) or put all of them on one side. The value keeps its mu.
for _, v in ipairs({{0 / 0, "nan"}, {1 / 0, "inf"}, {-1 / 0, "-inf"}}) do
  T.fails(function() U.mu = v[1] end, "Error in ResponseFunction __newindex: mu should be a finite number, got " .. v[2] .. "\n")
end
T.check(U.mu == 0.5, "G.mu kept")
U.name = string.rep("n", 300)
T.check(#U.Name == 255, "G.name keeps 255 characters")
T.check(tostring(U) == tostring(RF.ToTable(U)), "tostring of a userdata")

-- Chop: in place for both forms.
local small = RF.New({{0, 1e-20, 2}, {1, 1e-20}, type = "And", mu = 0})
small.Chop()
T.check(#RF.ToTable(small)[2] == 1, "G.Chop() removes the bath level")
local keep = RF.New({{0, 1, 2}, {1, 1e-4}, type = "And", mu = 0})
keep.Chop(1e-3, {{"deflate", false}})
T.check(#RF.ToTable(keep)[2] == 2 and RF.ToTable(keep)[2][2] == 0, "Chop without deflation")
local tab = setmetatable({{1e-20, 1}, {1e-20}, type = "Tri", mu = 0, SuggestedGrid = {1}}, ResponseFunctionMeta)
T.check(tab.Chop() == nil, "T.Chop() returns nothing")
T.check(#tab[1] == 1 and tab[1][1] == 0 and #tab[2] == 0 and tab.type == "Tri" and tab.SuggestedGrid[1] == 1,
        "T.Chop() rewrites the fields")
T.check(tab.foo == nil, "missing key of a table form")

-- Library.
T.fails(RF.New, "Error NewResponseFunction expect as input a table", 5)
T.check(NewResponseFunction == RF.New, "NewResponseFunction")
local chain3 = {{0.5, 1, 2, 3}, {2, 0.3, 0.4}, type = "Tri", mu = 0}
local M, a0, b0 = RF.ChangeType(chain3, "Dense")
T.check(a0 == 0.5 and b0 == 2, "ChangeType Dense: constant and prefactor")
local expected = {{1, 0.3, 0}, {0.3, 2, 0.4}, {0, 0.4, 3}}
for i = 1, 3 do for j = 1, 3 do T.check(M[i][j] == expected[i][j], "dense (%d, %d)", i, j) end end
local Md = RF.ChangeType(RF.New(chain3), "Dense")
T.check(type(Md) == "userdata" and Md[2][3] == 0.4, "Dense of a userdata")
T.check(tostring(RF.ChangeType(chain3, "Tri")) == tostring(RF.ToTable(chain3)), "ChangeType to its own form")
T.check(type(RF.ChangeType(chain3, "Userdata")) == "userdata", "ChangeType Userdata")
T.check(type(RF.ChangeType(RF.New(chain3), "Table")) == "table", "ChangeType Table")
T.fails(RF.ChangeType, "Error in ChangeType, second argument needs to be a string containgin either: \"And\", \"Tri\", \"ListOfPoles\", \"NaturalImpurityOrbital\", \"Nat\", \"Userdata\", \"Table\" and not tri\n", chain3, "tri")
T.fails(RF.ChangeType, "Error in ChangeType expected 2 arguments and possible a third arguments specifing options, not 1\n", chain3)
local M0 = RF.ToMatrix({{1}, {}, type = "Tri", mu = 0})
T.check(type(M0) == "userdata", "ToMatrix of N = 0")
-- Every representation has the same value.
for _, word in ipairs({"And", "LP", "Nat", "ListOfPoles"}) do
  local G = RF.ChangeType(chain3, word)
  for _, z in ipairs({{0.7, 0.1}, {2.5, 0.3}}) do
    T.near(G(z[1], z[2]), RF.New(chain3)(z[1], z[2]), 1e-10, "chain as " .. word)
  end
end
-- Natural orbitals split the weight between filled and empty bath by a Fermi function of width
-- EffectivekBT; the sum is the same function at every temperature. A negative one swapped the two
-- halves (the chain lost its whole weight at -1) and is refused.
for _, kT in ipairs({0, 1e-3, 0.7, 1e300}) do
  local G = RF.ChangeType(chain3, "Nat", {{"EffectivekBT", kT}})
  for _, z in ipairs({{0.7, 0.1}, {2.5, 0.3}, {-1, 0.2}}) do
    T.near(G(z[1], z[2]), RF.New(chain3)(z[1], z[2]), 1e-10, "natural orbitals at kT " .. kT)
  end
end
for _, kT in ipairs({-1e-3, -1}) do
  T.fails(RF.ChangeType, string.format("Error in ChangeType: option EffectivekBT should be a temperature of at least 0, got %.14g\n", kT),
          chain3, "Nat", {{"EffectivekBT", kT}})
end

-- Merging and reduction of poles.
local four = {{0, -1, 0.5, 0.7, 2}, {1, 1, 1, 1}, type = "ListOfPoles", mu = 0}
local merged = RF.ToTable(RF.MergePolesInInterval(four, 0, 1))
T.check(#merged[2] == 3, "three poles after merging")
T.near(merged[1][2], -1, 1e-15, "first pole")
T.near(merged[1][3], 0.6, 1e-15, "merged pole")
T.near(merged[2][2], 2, 1e-15, "merged weight")
T.near(merged[1][4], 2, 1e-15, "last pole")
-- The whole axis merges every pole (weight 4 at the mean energy 0.55); a NaN end merged nothing
-- and returned the list as it was.
local all = RF.ToTable(RF.MergePolesInInterval(four, -math.huge, math.huge))
T.check(#all[2] == 1, "one pole after merging the whole axis")
T.near(all[1][2], 0.55, 1e-15, "merged energy")
T.near(all[2][1], 4, 1e-15, "merged weight of the whole axis")
T.fails(RF.MergePolesInInterval, "Error in MergePolesInInterval: Emin and Emax should be numbers, got nan and 1\n", four, 0 / 0, 1)
T.fails(RF.MergePolesInInterval, "Error in MergePolesInInterval: Emin and Emax should be numbers, got 0 and nan\n", four, 0, 0 / 0)
T.check(type(RF.ReducePoles(four, 10)) == "userdata", "ReducePoles gives a userdata")
T.check(#RF.ToTable(RF.ReducePoles(four, 10))[2] == 4, "fewer poles than asked: unchanged")
local reduced = RF.ToTable(RF.ReducePoles(four, 2))
T.check(#reduced[2] == 2, "two poles")
T.near(reduced[2][1] + reduced[2][2], 4, 1e-12, "weight kept")
for _, bad in ipairs({-1, 0 / 0, math.huge, "x"}) do
  T.fails(RF.ReducePoles, "Error in ReducePoles: 2nd argument should be the desired number of poles.\n", four, bad)
end
T.fails(RF.ReducePoles, "Error in ReducePoles: 3rd argument should be the desired number of poles in the conduction band.\n", four, 1, -2)
-- A fraction is no count: cut, it would reduce to fewer poles than the script asked for.
T.fails(RF.ReducePoles, "Error in ReducePoles: the desired number of poles should be an integer from 0 to 4294967295, got 1.5", four, 1.5)
T.fails(RF.ReducePoles, "Error in ReducePoles: the desired number of poles in the conduction band should be an integer from 0 to 4294967295, got 0.25", four, 1, 0.25)

-- Placing on a mesh: weight split linearly between the neighbouring mesh points.
local one = {{0, 0.25}, {1}, type = "ListOfPoles", mu = 5}
local placed = RF.ToTable(RF.PlaceOnMesh(one, {0, 1}))
T.near(placed[2][1], 0.75, 1e-15, "share of the lower point")
T.near(placed[2][2], 0.25, 1e-15, "share of the upper point")
T.check(placed[1][2] == 0 and placed[1][3] == 1, "poles on the mesh")
T.fails(RF.PlaceOnMesh, "Error in PlaceOnMesh: The first argument should be of type 'L'/'l' (ListOfPoles).\n", chain3, {0, 1})
-- Refused meshes, in the placement's own words (points numbered from 0); the list is untouched.
local fewPoints = "Error: The mesh should contain at least 2 points.\nSetting N=2."
for _, c in ipairs({
  {mesh = {}, text = fewPoints},
  {mesh = {0}, text = fewPoints},
  {mesh = {0, 1, 0.5}, text = "The mesh points are two dense or not in correct order:\nNo. 1 - 1.0000000000E+00 \nNo. 2 - 5.0000000000E-01\n"},
  {mesh = {-2, 3, 3}, text = "The mesh points are two dense or not in correct order:\nNo. 1 - 3.0000000000E+00 \nNo. 2 - 3.0000000000E+00\n"},
  {mesh = {1e-17, 2e-17}, text = "The mesh points are two dense or not in correct order:\nNo. 0 - 1.0000000000E-17 \nNo. 1 - 2.0000000000E-17\n"},
}) do
  T.fails(RF.PlaceOnMesh, c.text, one, c.mesh)
end
T.failsWith(RF.PlaceOnMesh, "The mesh points are two dense or not in correct order:\nNo. 0 - ", one, {0, 0 / 0})
T.check(#one[1] == 2 and one[1][2] == 0.25 and one[2][1] == 1, "a refused mesh leaves the list as it was")

-- Eigensystem of a list: its energies and the identity; of a chain: the eigenvalues of its matrix.
local e, V = Eigensystem(RF.New(poles))
T.check(#e == 2 and e[1] == -1 and e[2] == 2 and V[1][1] == 1 and V[1][2] == 0, "eigensystem of a list")
local ec = Eigensystem(chain3)
local eigenvalues = Eigensystem(Matrix.New(expected))
for i = 1, 3 do T.near(ec[i], eigenvalues[i], 1e-12, "chain eigenvalue") end
local es = Eigensystem(RF.New(star))
T.check(#es == 2, "eigensystem of a star from its dense matrix")
T.near(es[1] + es[2], 3, 1e-12, "trace of the star's matrix")
T.check(RF.Eigensystem == nil and RF.Rotate == nil, "no hidden entries")
-- A block chain with one level A1 has the eigenvalues of A1 (here -+ sqrt(0.26)); its list of poles
-- (weights of rank 1) and natural orbitals are the same function and have the same eigenvalues.
-- The list gave eight (six of rounding noise), the natural orbitals -+ 2 sqrt(0.26) and two zeros.
local blockChain = RF.New({{{{0, 0}, {0, 0}}, {{0.5, 0.1}, {0.1, -0.5}}}, {{{1, 0}, {0, 1}}}, type = "Tri", mu = 0})
for _, word in ipairs({"Tri", "ListOfPoles", "Nat", "And"}) do
  local ev = Eigensystem(RF.ChangeType(blockChain, word))
  T.check(#ev == 2, "block %s: %d eigenvalues", word, #ev)
  T.near(ev[1], -math.sqrt(0.26), 1e-12, "block " .. word .. ", lower eigenvalue")
  T.near(ev[2], math.sqrt(0.26), 1e-12, "block " .. word .. ", upper eigenvalue")
end

-- Rotate of a block list with the identity: an equal list; of a block chain: a table of poles.
local I2 = {{1, 0}, {0, 1}}
local blockPoles = RF.New({{{{0.5, 0}, {0, 0.5}}, -1.0, 2.0}, {{{0.6, 0.1}, {0.1, 0.4}}, {{0.4, -0.1}, {-0.1, 0.6}}},
                          type = "ListOfPoles", mu = 0})
T.check(Rotate(blockPoles, I2) == blockPoles, "rotation by the identity")
local swap = Rotate(blockPoles, {{0, 1}, {1, 0}})
local g, h = swap(0.3, 0.1), blockPoles(0.3, 0.1)
T.near(g[1][1], h[2][2], 1e-14, "rotated element")
local rotatedChain = Rotate(RF.New({{I2, I2}, {I2}, type = "Tri", mu = 0}), I2)
T.check(type(rotatedChain) == "table" and rotatedChain.type == "ListOfPoles", "rotated chain is a table of poles")
T.fails(Rotate, "Error in ResponseFunction.Rotate(). Rotate rotates the elements in the matrix or Block representation of the response function. Can not rotate singel valued functions\n", RF.New(chain3), {{1}})
T.fails(Rotate, "Error in ResponseFunction.Rotate(). Number of columns in roation matrix (Nj = 3) should be equal to the blocksize of the response function (2)\n", blockPoles, {{1, 0, 0}})

-- Eigensystem of a block chain: the eigenvalues of its dense matrix.
local blockChain = {{I2, {{1, 0.5}, {0.5, -1}}, {{2, 0}, {0, 0}}}, {I2, {{0.3, 0.1}, {0, 0.2}}}, type = "Tri", mu = 0}
local eb, Vb = Eigensystem(blockChain)
local dense = RF.ChangeType(blockChain, "Dense")
local ed = Eigensystem(Matrix.New(dense))
T.check(#eb == 4 and #Vb == 4, "four eigenpairs of the block chain")
for i = 1, 4 do T.near(eb[i], ed[i], 1e-12, "block chain eigenvalue") end
