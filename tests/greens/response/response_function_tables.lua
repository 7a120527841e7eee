-- Table forms of response functions: round trips through the userdata, the readers' messages.
local T = require "testing"
local RF = ResponseFunction

local function sameList(a, b, tol, what)
  T.check(#a == #b, "%s: lengths %d and %d", what, #a, #b)
  for i = 1, #a do T.near(a[i], b[i], tol, what .. "[" .. i .. "]") end
end

local function sameMatrix(a, b, tol, what)
  T.check(#a == #b, "%s: row counts %d and %d", what, #a, #b)
  for i = 1, #a do sameList(a[i], b[i], tol, what .. " row " .. i) end
end

-- Round trips: table -> userdata -> table gives the same data, name and mu, for every scalar
-- form, the N = 0 forms included.
local chain = {{0.2, 1, 3}, {1, 0.5}, type = "Tri", mu = 0.25, name = "chain"}
local scalarCases = {
  {chain, 2},
  {{{2.0}, {}, type = "Tri", mu = 0}, 2},
  {{{0, 1, 2}, {1, 0.5}, type = "And", mu = 0, name = "star"}, 2},
  {{{0.5, -1, 2}, {0.3, 0.7}, type = "ListOfPoles", mu = 0.5, name = "poles"}, 2},
  {{{0.5}, {}, type = "ListOfPoles", mu = 0}, 2},
}
for k, case in ipairs(scalarCases) do
  local t, len = case[1], case[2]
  local G = RF.New(t)
  T.check(#G == len, "case %d: #G = %s", k, tostring(#G))
  local back = RF.ToTable(G)
  T.check(getmetatable(back) == ResponseFunctionMeta, "case %d: metatable", k)
  T.check(back.type == t.type and back.mu == t.mu and back.name == (t.name or ""), "case %d: keys", k)
  sameList(back[1], t[1], 0, "case " .. k .. " [1]")
  sameList(back[2], t[2], 0, "case " .. k .. " [2]")
  T.check(tostring(G) == tostring(back), "case %d: tostring", k)
  -- Writer, reader, writer again: the same table.
  T.check(tostring(RF.ToTable(RF.New(back))) == tostring(back), "case %d: second round", k)
end

-- Natural impurity orbitals: "Nat" reads like the long word, the writer writes the long word,
-- and a round trip keeps every field.
local nat = {{0.1, 0.9}, val = {{0, -1, -2}, {0.6, 0.3}, type = "Tri", mu = 0},
             con = {{0, 1, 2, 3}, {0.8, 0.4, 0.2}, type = "Tri", mu = 0}, type = "Nat", mu = 0.05,
             epsilon = 1e-3, name = "nio"}
local N = RF.New(nat)
T.check(#N == 1 and N.type == "Nat", "natural orbitals: length and type")
local nt = RF.ToTable(N)
T.check(nt.type == "NaturalImpurityOrbital" and nt.epsilon == 1e-3 and nt.mu == 0.05 and nt.name == "nio",
        "natural orbitals: keys")
sameList(nt[1], {0.1, 0.9}, 0, "nio {a0, b0}")
sameList(nt.val[1], nat.val[1], 0, "nio val a")
sameList(nt.con[2], nat.con[2], 0, "nio con b")
T.check(nt.val.type == "Tri" and getmetatable(nt.val) == ResponseFunctionMeta, "nio val table")
T.check(tostring(RF.ToTable(RF.New(nt))) == tostring(nt), "nio second round")
for _, z in ipairs({{0.3, 0.2}, {-1.5, 0.05}}) do
  T.near(N(z[1], z[2]), RF.New(nt)(z[1], z[2]), 1e-14, "nio value")
end
-- epsilon that is not a number is 0; val may be given in another scalar form.
local nat2 = {{0, 1}, val = {{0, -1}, {1}, type = "ListOfPoles", mu = 0}, con = nat.con, type = "Nat", mu = 0,
              epsilon = "abc"}
T.check(RF.ToTable(nat2).epsilon == 0, "epsilon 'abc' gives 0")
T.near(RF.ToTable(nat2).val[1][2], -1, 1e-14, "val from a list of poles")

-- Common keys: 300-character name keeps 255, mu as a numeric string, a number as name.
local long = RF.New({{0}, {}, type = "Tri", mu = "0.5", name = string.rep("x", 300)})
T.check(#long.name == 255 and long.mu == 0.5, "name cut to 255, mu from a string")
T.check(RF.New({{0}, {}, type = "Tri", mu = 0, name = 12}).name == "12", "number as name")
T.check(RF.ToTable({{0}, {}, type = "Tri", mu = 0, SuggestedGrid = {}}).type == "Tri", "empty grid")

-- Failures of the dispatcher and the scalar readers: (input, exact message).
local notFinite, expected = "Error in NewResponseFunction: a response function's table holds ", " where a finite number is expected\n"
-- A missing mu is said with what the table holds there.
local noMu = "(the table holds its chemical potential beside its type, as in {..., type = \"Tri\", mu = 0}: the "
  .. "energy at which the poles split into filled and empty)\n"
local failures = {
  {5, "Error NewResponseFunction expect as input a table"},
  {{{1}, {}, type = "Tri", mu = 0, SuggestedGrid = 3},
   "Error reading Green's function: \"SuggestedGrid\" should be an table of doubles."},
  {{1, {}, type = "Tri", mu = 0},
   "Error When a Green's function is represented as a table the first element of that table should be a table."},
  {{{}, {}, type = "Tri", mu = 0},
   "Error reading Green's function the length of the table is 0, when at least A0 or a0 needs to be defined"},
  {{{1}, {}, mu = 0}, "Error Reading Green's function without valid type declaration."},
  {{{1}, {}, type = "tri", mu = 0},
   "Errorr reading Greens function of unknown type (tri)\nAllowed are:\nTri\nAnd\nNaturalImpurityOrbital\nListOfPoles"},
  {{{1}, {}, {}, type = "Tri", mu = 0},
   "Error a Green's function represented as a tri-diagonal matrix should be a list of two lists {{a0,a1,a2,...,an},{b0,b1,b2,...,bn-1}}"},
  {{{1, 2, 3}, {1}, type = "Tri", mu = 0},
   "Error Reading List of poles. Length of a (3) should be one more than length of b (1)\n(the first list begins with "
   .. "the constant A0: a chain of N levels is {{A0, a_1, ..., a_N}, {b_0, b_1, ..., b_(N-1)}}, b_0^2 its weight)"},
  -- (the chain written without its A0: as many energies as couplings)
  {{{-1, 0.5}, {1, 0.4}, type = "Tri", mu = 0},
   "Error Reading List of poles. Length of a (2) should be one more than length of b (2)\n(the first list begins with "
   .. "the constant A0: a chain of N levels is {{A0, a_1, ..., a_N}, {b_0, b_1, ..., b_(N-1)}}, b_0^2 its weight)"},
  {{{1}, {}, type = "Tri"}, "Reading Green's function represented as a tri-diagonal matrix without mu defined\n" .. noMu},
  {{{1}, {}, type = "Tri", mu = 0, name = {}},
   "Reading Green's function represented as a tri-diagonal matrix without name defined"},
  {{{1}, {}, {}, type = "And", mu = 0},
   "Error a Green's function represented as a Anderson matrix should be a list of two lists {{a0,a1,a2,...,an},{b0,b1,b2,...,bn-1}}"},
  {{{1, 2}, {}, type = "And", mu = 0},
   "Error Reading Andeson matrix. Length of a (2) should be one more than length of b (0)\n(the first list begins "
   .. "with the constant A0: an impurity level and N - 1 bath levels are {{A0, e_imp, e_1, ..., e_(N-1)}, {b_0, V_1, "
   .. "..., V_(N-1)}}, b_0^2 the weight)"},
  {{{1}, {}, type = "And"}, "Reading Green's function represented as an Anderson matrix without mu defined\n" .. noMu},
  {{{1}, {}, {}, type = "ListOfPoles", mu = 0},
   "Error a list of pole should be a list of two lists {{a0,a1,a2,...,an},{b1^2,b2^2,...,bn^2}}"},
  {{{1, 2}, {}, type = "ListOfPoles", mu = 0},
   "Error Reading List of poles. Length of a (2) should be one more than length of b (0)\n(the first list begins "
   .. "with the constant A0: N poles are {{A0, e_1, ..., e_N}, {w_1, ..., w_N}})"},
  {{{1}, {}, type = "ListOfPoles"}, "Reading List of poles without mu defined\n" .. noMu},
  {{{1}, {}, type = "ListOfPoles", mu = 0, name = true}, "Reading List of poles without name defined"},
  {{{0, 1}, type = "Nat", mu = 0, con = chain},
   "Error Green's function of format NaturalImpurityOrbital should have a field val"},
  {{{0, 1}, type = "Nat", mu = 0, val = chain},
   "Error Green's function of format NaturalImpurityOrbital should have a field con"},
  {{{0, 1}, type = "Nat", val = chain, con = chain}, "Reading NaturalImpurityOrbital matrix without mu defined\n" .. noMu},
  {{{0, 1}, type = "Nat", mu = 0, val = chain, con = chain, name = {}},
   "Reading NaturalImpurityOrbital matrix without name correctly defined"},
  {{{0, 1}, type = "Nat", mu = 0, val = 3, con = chain},
   "Error Green's function should be represented by a table or as a userdate"},
  {{{0, 1}, type = "Nat", mu = 0, val = {{1}, {}, type = "x", mu = 0}, con = chain},
   "Errorr reading Greens function of unknown type (x)"},
  {{{0, 1}, type = "Nat", mu = 0, val = {{1}, {}, mu = 0}, con = chain},
   "Error Reading Green's function without type declaration."},
  -- A NaN or an infinity anywhere would make every value of the function NaN.
  {{{0, 0 / 0}, {1}, type = "Tri", mu = 0}, notFinite .. "nan" .. expected},
  {{{0, 0.5}, {-1 / 0}, type = "Tri", mu = 0}, notFinite .. "-inf" .. expected},
  {{{0, 0.5}, {1}, type = "And", mu = 1 / 0}, notFinite .. "inf" .. expected},
  {{{0 / 0, 1}, {1}, type = "ListOfPoles", mu = 0}, notFinite .. "nan" .. expected},
  {{{0, 1}, {1 / 0}, type = "ListOfPoles", mu = 0}, notFinite .. "inf" .. expected},
  {{{0, 0 / 0}, type = "Nat", mu = 0, val = chain, con = chain}, notFinite .. "nan" .. expected},
  {{{0, 1}, type = "Nat", mu = 0, val = {{0 / 0}, {}, type = "Tri", mu = 0}, con = chain}, notFinite .. "nan" .. expected},
}
for k, case in ipairs(failures) do
  T.fails(RF.New, case[2], case[1])
  T.check(k > 0)
end
T.failsWith(RF.New, "number expected", {{1, "x"}, {1}, type = "Tri", mu = 0})
T.failsWith(RF.New, "number expected", {{1}, {}, type = "Tri", mu = 0, SuggestedGrid = {1, {}}})
T.fails(RF.ToTable, "Error Green's function should be represented by a table or udata of \"ResponseFunction_type\"\n"
        .. "(ToTable was given a number where a response function goes; a constant, such as a static self-energy, is a "
        .. "list of poles without poles: ResponseFunction.New({{5}, {}, type = \"ListOfPoles\", mu = 0}))", 5)

-- A block userdata handed to a scalar reader (and the converse) is refused.
local block = RF.New({{{{1, 0}, {0, 2}}}, {}, type = "Tri", mu = 0})
T.fails(RF.New, "Error Green's function in block form where a single valued one is expected",
        {{0, 1}, type = "Nat", mu = 0, val = block, con = chain})
T.fails(RF.New, "Encountered a single valued response function where I expected a Block response function",
        {{{{1, 0}, {0, 1}}, {{1, 0}, {0, 1}}}, type = "Nat", mu = 0, val = RF.New(chain), con = block})
