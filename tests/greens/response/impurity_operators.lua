-- ResponseFunction.ToOperator and ResponseFunction.CreateBitMasks: the mask tables of every form,
-- the operators beside them, a ground state restricted by the masks, and the refusals.
local T = require "testing"
local RF = ResponseFunction
Verbosity(0)

local chain3 = {{0, 0.1, 0.2, 0.3}, {1, 0.5, 0.6}, type = "Tri", mu = 0}
local nat = {{0, 1}, val = {{0, -1, -2}, {0.6, 0.3}, type = "Tri", mu = 0},
             con = {{0, 1, 2, 3}, {0.8, 0.4, 0.2}, type = "Tri", mu = 0}, type = "Nat", mu = 0}
local star3 = {{0, 0, -1, 0.5}, {1, 0.3, 0.4}, type = "And", mu = 0}
local I2, Z2 = {{1, 0}, {0, 1}}, {{0, 0}, {0, 0}}
local deflated = {{Z2, Z2, Z2, Z2}, {I2, I2, I2}, type = "Tri", mu = 0, BlockSize = {2, 2, 1, 1}}

-- Each case: the function, its options, then keys and the values expected.
local cases = {
  {chain3, {{"FermionShift", 2}},
   {type = "Tri", Block = false, AddSpin = false, FermionShift = 2, NF = 5, NB = 0, NCore = 2, Core = "11000",
    NImpurity = 1, Impurity = "00100", NBath = 2, Bath = "00011"}},
  {chain3, {{"FermionShift", 2}, {"AddSpin", true}},
   {NF = 8, Impurity = "00110000", ImpurityDn = "00100000", ImpurityUp = "00010000", Bath = "00001111",
    BathDn = "00001010", BathUp = "00000101", NImpurity = 2, NBath = 4, AddSpin = true}},
  {nat, {},
   {type = "Nat", NF = 5, Impurity = "10000", ImpurityExt = "11000", BathExt = "01000", BathVal = "00100",
    BathCon = "00011", Bath = "01111", NBathVal = 1, NBathCon = 2, NBathExt = 1, NBath = 4}},
  {star3, {},
   {type = "And", NF = 3, Impurity = "100", Bath = "011", BathVal = "010", BathCon = "001", BathExt = "000"}},
  {{{0, 0}, {1}, type = "And", mu = 0}, {},
   {NF = 1, NBath = 0, Bath = "0", BathVal = "0", BathCon = "0", BathExt = "0", Impurity = "1"}},
  {deflated, {{"Deflate", true}}, {Block = true, NF = 4, NImpurity = 2, NBath = 2, Bath = "0011"}},
  {deflated, {}, {NF = 6, NBath = 4}},
  {chain3, {{"FermionShift", 2}, {"NCore", 1}}, {NCore = 1, FermionShift = 1, NF = 4, Core = "1000"}},
  {chain3, {{"NCore", 1}, {"FermionShift", 2}}, {NCore = 2, FermionShift = 2, NF = 5}},
  -- a natural form with an empty chain: the other chain alone, no partner orbital
  {{{0, 1}, val = {{0}, {}, type = "Tri", mu = 0}, con = nat.con, type = "Nat", mu = 0}, {},
   {NF = 3, Impurity = "100", ImpurityExt = "100", BathExt = "000", BathVal = "000", BathCon = "011"}},
}
for k, case in ipairs(cases) do
  local masks = RF.CreateBitMasks(case[1], case[2])
  for key, want in pairs(case[3]) do
    T.check(masks[key] == want, "case %d: %s is %s, not %s", k, key, tostring(masks[key]), tostring(want))
  end
  for key, value in pairs(masks) do
    if type(value) == "string" and key ~= "type" then T.check(#value == masks.NF, "case %d: mask %s of length %d", k, key, #value) end
  end
end
-- Spin keys only with spin; Ext keys only for stars and natural forms.
local plain = RF.CreateBitMasks(chain3)
T.check(plain.ImpurityUp == nil and plain.BathVal == nil and plain.ImpurityExt == nil, "chain keys")
local spinNat = RF.CreateBitMasks(nat, {{"AddSpin", true}})
T.check(spinNat.ImpurityExtUp == "0101000000" and spinNat.BathConDn == "0000001010" and spinNat.BathValUp == "0000010000",
        "spin keys of the natural form")

-- ToOperator gives the operator and the table of the same layout.
local H, masks = RF.ToOperator(chain3, {{"AddSpin", true}, {"FermionShift", 2}})
T.check(H.NF == 8 and H.NB == 0 and masks.NF == 8 and masks.ImpurityDn == "00100000", "ToOperator layout")
T.check(H.Name == "Single Site Tridiagonal Impurity Hamiltonian", "operator name")
local expected = NewOperator(8, 0, {{2, -2, 0.1}, {3, -3, 0.1}, {4, -4, 0.2}, {5, -5, 0.2}, {6, -6, 0.3},
                                    {7, -7, 0.3}, {4, -2, 0.5}, {2, -4, 0.5}, {5, -3, 0.5}, {3, -5, 0.5},
                                    {6, -4, 0.6}, {4, -6, 0.6}, {7, -5, 0.6}, {5, -7, 0.6}})
T.check(T.sameOperator(H, expected, 1e-15), "chain operator with spin")
-- The userdata form gives the same.
local Hu = RF.ToOperator(RF.New(chain3), {{"AddSpin", true}, {"FermionShift", 2}})
T.check(T.sameOperator(Hu, H, 0), "userdata argument")
local block = RF.ToOperator({{Z2, {{1, Complex.New(0, 0.5)}, {Complex.New(0, -0.5), 1}}}, {I2}, type = "Tri", mu = 0})
T.check(block.Complex and block.NF == 2 and block.Name == "Impurity Hamiltonian", "complex block form")

-- Ground state of a spinful star, impurity and bath level 0, coupling 0.5, two electrons: E0 = -1.
local Hs, m = RF.ToOperator({{0, 0, 0}, {1, 0.5}, type = "And", mu = 0}, {{"AddSpin", true}})
local g = Eigensystem(Hs, {m.NF, 0, {m.Impurity, 0, 2}, {m.Bath, 0, 2}, {"1111", 2, 2}}, 1)
T.near(g * (Hs * g), -1, 1e-10, "ground state of the star")

-- Refusals, raised before any value is handed out.
local poles = {{0, -1, 1}, {0.5, 0.5}, type = "ListOfPoles", mu = 0}
T.fails(RF.ToOperator,
        "Error in Responsefunction.ToOperator() Can not create Operators for a response function stored as a list of poles\n",
        poles)
T.fails(RF.CreateBitMasks,
        "Error in Responsefunction.CreateBitMasks() Can not create BitMaskFields for a response function stored as a list of poles\n",
        RF.New(poles))
T.fails(RF.ToOperator, "Error in ResponseFunction.ToOperator() It should be called with 1 argument, not with 2\n",
        chain3, chain3)
T.fails(RF.CreateBitMasks, "Error in ResponseFunction.CreateBitMasks() It should be called with 1 argument, not with 0\n")
-- Mode numbers have 15 bits: a layout beyond 32768 modes is refused (the largest shift included).
T.fails(RF.ToOperator, "Error in ResponseFunction.ToOperator() the impurity model needs 32769 fermion modes, more "
        .. "than the 32768 a ladder code can name\n", chain3, {{"FermionShift", 32766}})
T.fails(RF.CreateBitMasks, "Error in ResponseFunction.CreateBitMasks() the impurity model needs 4294967298 fermion "
        .. "modes, more than the 32768 a ladder code can name\n", chain3, {{"NCore", 4294967295}})
local edge = RF.ToOperator(chain3, {{"FermionShift", 32766}, {"AddSpin", false}, {"FermionShift", 32765}})
T.check(edge.NF == 32768, "the last mode")
T.failsWith(RF.CreateBitMasks, "Deflate [bool]", chain3, {{"Spin", true}})
