-- ResponseFunction.InvertEnergy: E -> 2 mu - E for every representation.
local T = require "testing"
local RF = ResponseFunction

local function sameList(a, b, tol, what)
  T.check(#a == #b, "%s: lengths %d and %d", what, #a, #b)
  for i = 1, #a do T.near(a[i], b[i], tol, what) end
end

-- The closed forms of the Part's cases.
local poles = {{0.1, -1, 2}, {0.3, 0.7}, type = "ListOfPoles", mu = 0.5}
local P = RF.InvertEnergy(poles)
T.check(getmetatable(P) == ResponseFunctionMeta and P.mu == 0.5, "a table gives a table")
sameList(P[1], {0.1, 2, -1}, 1e-15, "mirrored poles")
sameList(P[2], {0.3, 0.7}, 0, "weights kept")
local chain = {{0.2, 1, 3}, {1, 0.5}, type = "Tri", mu = 0}
local C = RF.InvertEnergy(chain)
sameList(C[1], {0.2, -1, -3}, 0, "mirrored chain")
sameList(C[2], {1, 0.5}, 0, "couplings kept")
T.check(chain[1][2] == 1, "argument unchanged")
T.check(type(RF.InvertEnergy(RF.New(chain))) == "userdata", "a userdata gives a userdata")

-- Natural impurity orbitals: valence and conduction exchange their lengths.
local nat = {{0, 1}, val = {{0, -1, -2, -3}, {0.6, 0.3, 0.2}, type = "Tri", mu = 0},
             con = {{0, 1, 2, 3, 4, 5}, {0.8, 0.4, 0.2, 0.1, 0.1}, type = "Tri", mu = 0}, type = "Nat", mu = 0.25}
local N = RF.InvertEnergy(nat)
T.check(#N.val[1] == 6 and #N.con[1] == 4, "valence and conduction exchanged")
sameList(N.val[1], {0, -0.5, -1.5, -2.5, -3.5, -4.5}, 1e-15, "mirrored conduction chain")

-- The mirror relation G'(w + i g/2) = A0 - conj(G(2 mu - w + i g/2) - A0), and twice is the identity,
-- for every representation, scalar and block.
local I2 = {{1, 0}, {0, 1}}
local blockStar = {{{{0.1, 0}, {0, 0.1}}, {{0.2, 0.1}, {0.1, -0.3}}, {{1, 0}, {0, -1}}},
                   {I2, {{0.4, 0.1}, {0.2, 0.3}}}, type = "And", mu = 0.2}
local forms = {}
for _, word in ipairs({"Tri", "And", "ListOfPoles", "Nat"}) do
  forms[#forms + 1] = {RF.ChangeType(RF.New({{0.1, -1, 0.5, 2}, {0.2, 0.5, 0.3}, type = "ListOfPoles", mu = 0.3}), word), false}
  forms[#forms + 1] = {RF.ChangeType(RF.New(blockStar), word), true}
end
for k, f in ipairs(forms) do
  local G, block = f[1], f[2]
  local I = RF.InvertEnergy(G)
  local twice = RF.InvertEnergy(I)
  local mu = G.mu
  for _, z in ipairs({{0.3, 0.2}, {-0.8, 0.4}, {1.7, 0.1}}) do
    local w, g = z[1], z[2]
    if block then
      local a, b, t = I(w, g), G(2 * mu - w, g), G(w, g)
      local A0 = G(1e9, 0)
      local tt = twice(w, g)
      for r = 1, 2 do
        for s = 1, 2 do
          local er, ei = T.parts(b[s][r] - A0[s][r])
          T.near(a[r][s], A0[r][s] - er + Complex.New(0, ei), 1e-8, "block mirror " .. k)
          T.near(tt[r][s], t[r][s], 1e-8, "block twice " .. k)
        end
      end
    else
      local A0 = T.parts(G(1e9, 0))
      local er, ei = T.parts(G(2 * mu - w, g) - A0)
      T.near(I(w, g), A0 - er + Complex.New(0, ei), 1e-8, "mirror " .. k)
      T.near(twice(w, g), G(w, g), 1e-10, "twice " .. k)
    end
  end
end

-- A deflated block chain: 2 mu is added to the used diagonal elements only.
local deflated = RF.InvertEnergy({{I2, {{1, 0}, {0, 0}}}, {I2}, type = "Tri", mu = 0.5, BlockSize = {2, 1}})
T.check(deflated[1][2][1][1] == 0 and deflated[1][2][2][2] == 0, "only the used element shifted")
