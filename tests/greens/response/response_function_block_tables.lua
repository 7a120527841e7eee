-- Block table forms of response functions: round trips, shapes, deflated block sizes, the natural
-- impurity orbitals with B0 folded in, and the readers' messages.
local T = require "testing"
local RF = ResponseFunction
local C = Complex.New

local function sameValue(G, H, tol, what)
  for _, z in ipairs({{0.3, 0.1}, {-1.2, 0.4}, {2.5, 0.02}}) do
    local a, b = G(z[1], z[2]), H(z[1], z[2])
    for i = 1, #a do
      for j = 1, #a do T.near(a[i][j], b[i][j], tol, what) end
    end
  end
end

local I2 = {{1, 0}, {0, 1}}
local A1 = {{2, 0.5}, {0.5, 3}}
local chain = {{I2, A1, {{-1, 0.2}, {0.2, 0.5}}}, {{{1, 0.1}, {0, 1}}, {{0.3, 0}, {0.2, 0.4}}}, type = "Tri", mu = 0.1,
               name = "block chain"}
local star = {{{{0, 0.1}, {0.1, 0}}, A1, {{-1, 0}, {0, -2}}}, {{{1, 0}, {0, 0.5}}, {{0.3, 0.1}, {0.2, 0.4}}},
              type = "And", mu = 0, name = "block star"}
local poles = {{{{0.5, 0}, {0, 0.5}}, -1.0, 2.0}, {{{0.6, 0.1}, {0.1, 0.4}}, {{0.4, -0.1}, {-0.1, 0.6}}},
               type = "ListOfPoles", mu = 0, name = "block poles"}
local complexPoles = {{{{0, 0}, {0, 0}}, 0.5}, {{{1, C(0, 0.5)}, {C(0, -0.5), 1}}}, type = "ListOfPoles", mu = 0}

-- Writer, reader, writer again gives the same table; userdata and table evaluate alike.
for k, t in ipairs({chain, star, poles, complexPoles}) do
  local G = RF.New(t)
  local back = RF.ToTable(G)
  T.check(getmetatable(back) == ResponseFunctionMeta and back.type == t.type and back.mu == t.mu, "case %d", k)
  T.check(tostring(RF.ToTable(RF.New(back))) == tostring(back), "case %d: second round", k)
  sameValue(G, RF.New(back), 0, "case " .. k)
  T.check(tostring(G) == tostring(back), "case %d: tostring", k)
end
-- The representations of one function give one value.
local G = RF.New(chain)
for _, word in ipairs({"And", "ListOfPoles", "Nat"}) do
  sameValue(G, RF.ChangeType(G, word), 1e-10, "chain as " .. word)
end

-- N = 0, real; an entry given as a complex value with imaginary part 0 is written back as a number.
local single = RF.ToTable({{I2}, {}, type = "Tri", mu = 0})
T.check(#single[1] == 1 and #single[2] == 0 and #single.BlockSize == 1 and single.BlockSize[1] == 2, "N = 0 chain")
local c0 = RF.ToTable({{{{1, C(0, 0)}, {0, 1}}}, {}, type = "Tri", mu = 0})
T.check(type(c0[1][1][1][2]) == "number", "complex 0 written as a number")
local c1 = RF.ToTable({{{{1, C(0, 0.5)}, {C(0, -0.5), 1}}}, {}, type = "Tri", mu = 0})
T.check(type(c1[1][1][1][2]) == "userdata", "complex entry kept")
-- A matrix value stands for a table of rows.
local fromMatrix = RF.ToTable({{Matrix.New(I2), Matrix.New(A1)}, {Matrix.New(I2)}, type = "Tri", mu = 0})
T.check(fromMatrix[1][2][2][2] == 3, "Matrix_Type blocks")

-- Deflated block sizes: integers from 0 to B; fractions (which a cut would turn into another size)
-- and sizes outside 0..B refused.
local sized = RF.ToTable({{I2, A1}, {I2}, type = "Tri", mu = 0, BlockSize = {2, 1}})
T.check(sized.BlockSize[1] == 2 and sized.BlockSize[2] == 1, "BlockSize kept")
for _, bad in ipairs({{3, 1}, {-1, 1}, {0 / 0, 1}, {2, math.huge}, {2.7, 1}, {2, 0.5}}) do
  T.failsWith(RF.New, "should be an integer from 0 to the block size 2",
              {{I2, A1}, {I2}, type = "Tri", mu = 0, BlockSize = bad})
end

-- A list of poles without poles takes its block size from A0.
local empty = RF.ToTable({{A1}, {}, type = "ListOfPoles", mu = 0})
T.check(#empty[1] == 1 and empty[1][1][2][2] == 3, "list without poles")
-- A0 as a number inside a form read by the block chain reader: the number times the unit matrix.
local nat = {{{{0, 0}, {0, 0}}, I2}, val = {{0.5, -1.0}, {I2}, type = "ListOfPoles", mu = 0},
             con = {{I2, A1}, {I2}, type = "Tri", mu = 0}, type = "Nat", mu = 0}
local N = RF.New(nat)
local nt = RF.ToTable(N)
-- record A0 = A0 + val.A[0] + con.A[0] (B0 the unit matrix), first diagonal blocks zero.
T.check(nt[1][1][1][1] == 1.5 and nt[1][1][2][2] == 1.5 and nt[1][1][1][2] == 0, "A0 folded")
T.check(nt.val[1][1][1][1] == 0 and nt.con[1][1][2][2] == 0, "first diagonal blocks zeroed")
T.check(nt.epsilon == 2.220446049250313e-13, "default epsilon of the block form")
T.check(nt[1][2][1][1] == 1 and nt[1][2][1][2] == 0 and getmetatable(nt[1][2]) == nil, "B0 written as unit matrix")
T.check(tostring(RF.ToTable(RF.New(nt))) == tostring(nt), "natural orbitals second round")
sameValue(N, RF.New(nt), 1e-14, "natural orbitals")
-- The function is A0 + G_val + G_con.
local val = RF.New({{{{0.5, 0}, {0, 0.5}}, -1.0}, {I2}, type = "ListOfPoles", mu = 0})
local con = RF.New(nat.con)
for _, z in ipairs({{0.3, 0.1}, {-0.7, 0.2}}) do
  local g, gv, gc = N(z[1], z[2]), val(z[1], z[2]), con(z[1], z[2])
  for i = 1, 2 do
    for j = 1, 2 do T.near(g[i][j], gv[i][j] + gc[i][j], 1e-12, "natural orbitals value") end
  end
end

-- Failures, (input, exact message); the first failing step decides.
local chainSize = "Errorr reading Greens function as block tridiagonal matrix, but all blocks must be equal in size. "
local listSize = "Errorr reading Greens function as block list of poles, but all blocks must be equal in size. "
local starSize = "Errorr reading Greens function as block Anderson matrix, but all blocks must be equal in size. "
local notFinite, expected = "Error in NewResponseFunction: a response function's table holds ", " where a finite number is expected\n"
-- A missing mu is said with what the table holds there.
local noMu = "(the table holds its chemical potential beside its type, as in {..., type = \"Tri\", mu = 0}: the "
  .. "energy at which the poles split into filled and empty)\n"
local failures = {
  -- A NaN or an infinity anywhere would make every value of the function NaN.
  {{{I2, {{1, 0}, {0, 0 / 0}}}, {I2}, type = "Tri", mu = 0}, notFinite .. "nan" .. expected},
  {{{I2, Matrix.New({{1, 0}, {0, 1 / 0}})}, {I2}, type = "Tri", mu = 0}, notFinite .. "inf" .. expected},
  {{{I2, I2}, {{{1, Complex.New(0, 0 / 0)}, {0, 1}}}, type = "Tri", mu = 0}, notFinite .. "nan" .. expected},
  {{{I2}, {}, type = "And", mu = -1 / 0}, notFinite .. "-inf" .. expected},
  {{{0 / 0, 1}, {I2}, type = "ListOfPoles", mu = 0}, notFinite .. "nan" .. expected},
  {{{I2, 1 / 0}, {I2}, type = "ListOfPoles", mu = 0}, notFinite .. "inf" .. expected},
  {{{I2}, {}, {}, type = "Tri", mu = 0},
   "Error a tridiagonal matrix should be a list of two lists {{A0,A1,...,An+1},{B0,B1,...,Bn}}, with A and B matrices and A Hermitian"},
  {{{I2, {{1, 0}, {0, 1}, {0, 0}}}, {I2}, type = "Tri", mu = 0}, chainSize .. "BlockSize (2), size at i=2 is 3"},
  {{{I2, {{1, 0}, {0}}}, {I2}, type = "Tri", mu = 0}, chainSize .. "BlockSize (2), size at i=2 j=2 is 1"},
  {{{I2, Matrix.New({{1, 2, 3}})}, {I2}, type = "Tri", mu = 0}, chainSize .. "BlockSize (2), size at i=2 is 1 by 3"},
  {{{I2, 5}, {I2}, type = "Tri", mu = 0},
   "Errorr reading Block Greens function element A[1] must be a matrix or table of tables of size 2\n"},
  {{{I2, {{1, 0}, {0, "x"}}}, {I2}, type = "Tri", mu = 0}, "Error in reading complex table\n"},
  {{{I2, A1}, {}, type = "Tri", mu = 0},
   "Errorr reading Greens function of block tridiagonal matrix of poles. Length of B(0) should be one smaller then length of A(2)"},
  {{{I2, A1}, {{{1, 0}}}, type = "Tri", mu = 0},
   "Errorr reading Greens function as block tridiagonal matrix, but all blocks in B must be equal in size. BlockSize (2), size at i=1 is 1"},
  {{{I2, A1}, {{{1, 0}, {1}}}, type = "Tri", mu = 0},
   "Errorr reading Greens function as block tridiagonal matrix, but all blocks in B must be equal in size. BlockSize (2), size at i=1 j=2 is 1"},
  {{{I2, A1}, {{{1, {}}, {0, 1}}}, type = "Tri", mu = 0},
   "Error in reading complex table in luaL_checkBlockTriDiagonalMatrixType\n"},
  {{{I2}, {}, type = "Tri"}, "Reading Block tridiagonal matrix without mu defined\n" .. noMu},
  {{{I2}, {}, type = "Tri", mu = 0, name = {}}, "Reading Block tridiagonal matrix without name correctly defined"},
  {{{I2}, {}, type = "Tri", mu = 0, BlockSize = 2}, "Reading Block tridiagonal matrix without BlockSize correctly defined"},
  {{{I2}, {}, type = "Tri", mu = 0, BlockSize = {2, 2}},
   "Errorr reading Greens function of block tridiagonal matrix. Length of BlockSize(2) should be equal to the length of A(1)"},
  {{{I2}, {}, {}, type = "And", mu = 0},
   "Error an Anderson matrix should be a list of two lists {{A0,A1,...,An+1},{B0,B1,...,Bn}}, with A and B matrices and A Hermitian"},
  {{{I2, Matrix.New({{1}})}, {I2}, type = "And", mu = 0},
   "Errorr reading Greens function as block anderson matrix, but all blocks must be equal in size. BlockSize (2), size at i=2 is 1 by 1"},
  {{{I2, A1}, {Matrix.New({{1}})}, type = "And", mu = 0}, starSize .. "BlockSize (2), size at i=1 is 1 by 1"},
  {{{I2, {{1}}}, {I2}, type = "And", mu = 0}, starSize .. "BlockSize (2), size at i=2 is 1"},
  {{{I2, A1}, {{{1, 0}, {0}}}, type = "And", mu = 0}, starSize .. "BlockSize (2), size at i=1 j=2 is 1"},
  {{{I2, A1}, {}, type = "And", mu = 0},
   "Errorr reading Greens function in form of Block Anderson Matrix length of B(0) should be one less then length of A(2)"},
  {{{I2}, {}, type = "And"}, "Reading Block Anderson matrix without mu defined\n" .. noMu},
  {{{I2}, {}, type = "And", mu = 0, name = true}, "Reading Block Anderson matrix without name correctly defined"},
  {{{I2}, {}, {}, type = "ListOfPoles", mu = 0},
   "Error a list of poles should be a list of two lists {{a0,a1,a2,...,an+1},{b0^2,b1^2,b2^2,...,bn^2}}, with b matrices and a0 optionally a matrix"},
  {{{I2, 1}, {}, type = "ListOfPoles", mu = 0},
   "Error a list of poles with zero length of B should have a length of 1 for A and not 2"},
  {{{I2, 1}, {I2, {{1}}}, type = "ListOfPoles", mu = 0}, listSize .. "BlockSize (2), size at i=2 is 1"},
  {{{I2, 1}, {I2, {{1, 0}, {1}}}, type = "ListOfPoles", mu = 0}, listSize .. "BlockSize (2), size at i=2 j=2 is 1"},
  {{{I2, 1}, {Matrix.New({{1, 0}})}, type = "ListOfPoles", mu = 0}, listSize .. "BlockSize (1), size at i=1 is 1 by 2"},
  {{{{{1}}, 1}, {I2}, type = "ListOfPoles", mu = 0}, listSize .. "BlockSize (2), size of a0 is 1"},
  {{{{{1, 0}, {1}}, 1}, {I2}, type = "ListOfPoles", mu = 0}, listSize .. "BlockSize (2), size of a0(2) is 1"},
  {{{I2, 1}, {{{1, 0}, {0, false}}}, type = "ListOfPoles", mu = 0}, "Error in reading complex table\n"},
  {{{I2, 1, 2}, {I2}, type = "ListOfPoles", mu = 0},
   "Error Reading List of poles. Length of a (3) should be one more than length of b (1)"},
  {{{I2, 1}, {I2}, type = "ListOfPoles"}, "Reading List of poles without mu defined\n" .. noMu},
  {{{I2, 1}, {I2}, type = "ListOfPoles", mu = 0, name = {}}, "Reading List of poles without name correctly defined"},
  {{{I2, I2}, type = "Nat", mu = 0, con = chain},
   "Error Green's function of format NaturalImpurityOrbital should have a field val"},
  {{{I2, I2}, type = "Nat", mu = 0, val = chain},
   "Error Green's function of format NaturalImpurityOrbital should have a field con"},
  {{{I2, I2}, type = "Nat", val = chain, con = chain}, "Reading NaturalImpurityOrbital matrix without mu defined\n" .. noMu},
  {{{I2, I2}, type = "Nat", mu = 0, val = chain, con = chain, name = {}},
   "Reading NaturalImpurityOrbital matrix without name correctly defined"},
  {{{{{1, 0, 0}, {0, 1, 0}}, I2}, type = "Nat", mu = 0, val = chain, con = chain},
   "Reading NaturalImpurityOrbital matrix A0 is not quadratic\n Number of rows   2\n Number of columns 3"},
  {{{I2, I2}, type = "Nat", mu = 0, val = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {}, type = "Tri", mu = 0}, con = chain},
   "Reading NaturalImpurityOrbital matrix A0 (2) has different dimension from matrix val (3)"},
  {{{I2, I2}, type = "Nat", mu = 0, val = chain, con = {{{{1}}}, {}, type = "Tri", mu = 0}},
   "Reading NaturalImpurityOrbital matrix A0 (2) has different dimension from matrix con (1)"},
  {{{I2, {{1, 0, 0}, {0, 1, 0}}}, type = "Nat", mu = 0, val = chain, con = chain},
   "Reading NaturalImpurityOrbital matrix B0 is 2 by 3, it should be 2 by 2 like A0"},
  {{{I2, I2}, type = "Nat", mu = 0, val = RF.New({{1}, {}, type = "Tri", mu = 0}), con = chain},
   "Encountered a single valued response function where I expected a Block response function"},
  {{{I2}, {}, type = "ListOfPoles", mu = 0, SuggestedGrid = {0, "a"}}, nil},
}
for k, case in ipairs(failures) do
  if case[2] then
    T.fails(RF.New, case[2], case[1])
  else
    T.failsWith(RF.New, "number expected", case[1])
  end
  T.check(k > 0)
end
-- The variable-grid reader reads a list of poles as the plain reader does.
sameValue(RF.New(poles), RF.New({poles[1], poles[2], type = "ListOfPoles", mu = 0, SuggestedGrid = {-1, 0, 1}}), 0,
          "list with a grid")
