-- Tensors in their two forms: constructors, the converters and their round trips, the exact text
-- of a userdata, the refused operations and the messages of malformed tables.
local T = require "testing"
local z = Complex.New

-- The elements of a table-form tensor in storage order (last index fastest).
local function elements(t)
  local out = {}
  local function walk(x, level)
    if level > t.rank then
      out[#out + 1] = x
      return
    end
    T.check(type(x) == "table" and #x == t.dimensions[level], "level %d: not a table of %d", level,
            t.dimensions[level])
    for k = 1, #x do walk(x[k], level + 1) end
  end
  walk(t, 1)
  return out
end

local function sameList(a, b, what)
  T.check(#a == #b, "%s: %d entries, not %d", what, #a, #b)
  for k = 1, #b do T.check(a[k] == b[k], "%s: entry %d is %s, not %s", what, k, tostring(a[k]), tostring(b[k])) end
end

local function checkFields(t, rank, dims, variant, name, what)
  T.check(getmetatable(t) == TensorMeta, "%s: metatable", what)
  T.check(t.rank == rank and t.name == name, "%s: rank %s, name %s", what, tostring(t.rank), tostring(t.name))
  sameList(t.dimensions, dims, what .. " dimensions")
  sameList(t.variant, variant, what .. " variant")
end

-- Constructors.
local Z = Tensor.Zero(2, 3)
checkFields(Z, 2, {3, 3}, {false, false}, "Tensor", "Zero(2, 3)")
sameList(elements(Z), {0, 0, 0, 0, 0, 0, 0, 0, 0}, "Zero(2, 3)")
checkFields(Tensor.Zero(2, {2, 3}, {true, false}), 2, {2, 3}, {true, false}, "Tensor", "variant")
checkFields(Tensor.Zero(2, {2, 3}, {}), 2, {2, 3}, {false, false}, "Tensor", "empty options table")
checkFields(Tensor.Zero(2, "2", {1, false}), 2, {2, 2}, {true, false}, "Tensor", "string dimension")
sameList(elements(Tensor.Identity(3, 2)), {1, 0, 0, 0, 0, 0, 0, 1}, "Identity(3, 2)")
sameList(elements(Tensor.Identity(2, {2, 3})), {1, 0, 0, 0, 1, 0}, "Identity(2, {2, 3})")
-- (i, i, i) lies i (1 + 4 + 4 * 2) elements in.
sameList(elements(Tensor.Identity(3, {3, 2, 4})), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Identity(3, {3, 2, 4})")
sameList(elements(Tensor.Identity(1, 3)), {1, 1, 1}, "Identity(1, 3)")
T.check(type(Tensor.Zero(2, 3, {{"Userdata", true}})) == "userdata", "Userdata option")
T.check(type(Tensor.Identity(2, 3, {false, false}, {{"Userdata", false}})) == "table", "Userdata false")

-- The text of a userdata; field access, length, arithmetic and comparison are not provided.
local U = Tensor.ToUserdata({{1, 2}, {3, 4}, rank = 2, dimensions = {2, 2}, variant = {false, false}})
T.check(tostring(U) ==
        " {  {     1.00000000000000E+00,    2.00000000000000E+00 } ,\n" ..
        "    {     3.00000000000000E+00,    4.00000000000000E+00 } ,\n" ..
        "   rank = 2 ,\n   name = Tensor ,\n   dimension = { 2 , 2 } ,\n   variant = { false , false }\n }\n",
        "text of a 2 x 2 tensor:\n%s", tostring(U))
local U2 = Tensor.ToUserdata(U)
-- (reading a userdata says where its entries are read)
for _, f in ipairs({function() return U.rank end, function() return #U end, function() return U[1] end}) do
  T.fails(f, "TODO\n(the entries of a Tensor_Type value are read in its table form, Tensor.ToTable(T), a list of "
          .. "lists with the fields rank, dimensions and variant)\n")
end
for _, f in ipairs({function() return U + U2 end,
                    function() return -U end, function() return U * 2 end, function() return U == U2 end,
                    function() return Z + Z end, function() return Z * 2 end, function() return -Z end,
                    function() return Z == Tensor.Zero(2, 3) end}) do
  T.fails(f, "TODO")
end
T.check(Z.rank == 2 and #Z == 3, "a table tensor keeps plain field access and length")

-- Round trips: ToTable(ToUserdata(t)) gives t back, complex values exactly where the imaginary
-- part is not 0; a tensor of numbers is real.
local t = {{1, z(0, 0.5)}, {z(3, 0), -4}, {0, z(-1, 2)}, rank = 2, dimensions = {3, 2}, variant = {true, false},
           name = "C"}
local back = Tensor.ToTable(Tensor.ToUserdata(t))
checkFields(back, 2, {3, 2}, {true, false}, "C", "round trip")
local want = elements(t)
for k, x in ipairs(elements(back)) do
  local re, im = T.parts(want[k])
  if im == 0 then
    T.check(type(x) == "number" and x == re, "round trip element %d: %s", k, tostring(x))
  else
    T.check(type(x) == "userdata" and Complex.Re(x) == re and Complex.Im(x) == im, "element %d", k)
  end
end
T.check(tostring(Tensor.ToUserdata(t)):find(" I", 1, true) ~= nil, "complex text")
T.check(not tostring(Tensor.ToUserdata(Tensor.Zero(1, 2))):find(" I", 1, true), "real text")
local nan = Tensor.ToTable({{1, z(1, 0 / 0)}, rank = 2, dimensions = {1, 2}, variant = {false, false}})
T.check(type(nan[1][2]) == "userdata", "a NaN imaginary part keeps the tensor complex")
checkFields(Tensor.ToTable({{1}, rank = 2, dimensions = {1, 1}, variant = {0, false}, name = 12}), 2, {1, 1},
            {true, false}, "12", "number name")
-- A rank with a fraction is refused: 2.7 made a rank 2 tensor.
T.fails(Tensor.ToTable, "Error in reading tensor: the rank of a tensor should be an integer from 1 to 1024, got 2.7",
        {{1}, rank = 2.7, dimensions = {1, 1}, variant = {0, false}})

-- Dimension 0: no elements, the nested tables down to the zero dimension, and the four fields.
local E = Tensor.Zero(3, {2, 0, 3})
checkFields(E, 3, {2, 0, 3}, {false, false, false}, "Tensor", "dimension 0")
T.check(#E == 2 and #E[1] == 0 and #E[2] == 0, "dimension 0: element tables")
local E2 = Tensor.ToTable(Tensor.ToUserdata(E))
T.check(#E2 == 2 and #E2[1] == 0, "dimension 0: round trip")
T.check(#Tensor.Zero(1, 0) == 0, "rank 1, dimension 0")

-- Refusals of the constructors.
local zeroCount = "Tensor Zero called with %d arguments, 2 or 3 arguments expected\n"
local cases = {
  {function() return Tensor.Zero(0, 3) end, "Trying to create a rank 0 tensor\n"},
  {function() return Tensor.Identity(0.5, 3) end, "Trying to create a rank 0 tensor\n"},
  {function() return Tensor.Zero(2, {}) end, zeroCount:format(1)},
  {function() return Tensor.Zero(2, 3, {}, {}, 1) end, zeroCount:format(5)},
  {function() return Tensor.Identity(2) end, zeroCount:format(1)},
  {function() return Tensor.Zero(2, {2, 3, 4}) end,
   "Lengt of table defining the dimensions at position 2 should be equal to the rank of the tensor\n"},
  {function() return Tensor.Zero(2, 3, {true}) end,
   "Lengt of table defining the variant at position 3 should be equal to the rank of the tensor\n"},
  {function() return Tensor.Zero(2, true) end,
   "second element in call to Tensor Zero should either be an integer spcifying the dimension of all ranks or a "
     .. "list of length rank"},
  {function() return Tensor.Zero(-1, 3) end,
   "Error in Tensor.Zero: the rank of a tensor must be an integer from 1 to 1024, got -1\n"},
  {function() return Tensor.Zero(2, -3) end,
   "Error in Tensor.Zero: the dimension should be an integer from 0 to 4294967295, got -3"},
  -- 65536^2 = 2^32 elements do not fit the record's count.
  {function() return Tensor.Identity(2, 65536) end,
   "Error in Tensor.Identity: a tensor of these dimensions would have more than 4294967295 elements\n"},
  {function() return Tensor.Zero(3, {65536, 0, 65536}) end,
   "Error in Tensor.Zero: a tensor of these dimensions would have more than 4294967295 elements\n"},
}
for _, c in ipairs(cases) do T.fails(c[1], c[2]) end
T.failsWith(function() return Tensor.Zero("x", 3) end, "number expected")
T.failsWith(function() return Tensor.Zero(2, {2, -1}) end, "should be an integer from 0 to 4294967295, got -1")
T.failsWith(function() return Tensor.Zero(2, 3, "x") end, "table expected")

-- Refusals of malformed tables: fields, lengths, elements, and nesting other than the rank.
local function tensor(fields, elementsTable)
  local r = elementsTable or {}
  for k, v in pairs(fields) do r[k] = v end
  return r
end
local full = {rank = 2, dimensions = {2, 2}, variant = {false, false}}
local function without(key)
  local r = {}
  for k, v in pairs(full) do if k ~= key then r[k] = v end end
  return r
end
local tables = {
  {tensor(without("rank"), {{1, 2}, {3, 4}}), "Errorr reading tensor. Field rank must be present\n"},
  {tensor(without("dimensions"), {{1, 2}, {3, 4}}), "Errorr reading tensor. Field dimensions must be present\n"},
  {tensor(without("variant"), {{1, 2}, {3, 4}}), "Errorr reading tensor. Field variant must be present\n"},
  {tensor({rank = 2, dimensions = {2}, variant = {false, false}}, {{1, 2}, {3, 4}}),
   "Errorr reading tensor. Field dimensions must be a list of rank = 2 positive integers\n"},
  {tensor({rank = 2, dimensions = {2, -2}, variant = {false, false}}, {{1, 2}, {3, 4}}),
   "Errorr reading tensor. Field dimensions must be a list of rank = 2 positive integers\n"},
  {tensor({rank = 2, dimensions = {2, 2}, variant = {false}}, {{1, 2}, {3, 4}}),
   "Errorr reading tensor. Field variant must be a list of rank = 2 booleans\n"},
  {tensor({rank = 2, dimensions = {2, 2}, variant = {false, false}, name = true}, {{1, 2}, {3, 4}}),
   "Error reading tensor. Field name should be a string\n"},
  {tensor(full, {{1, 2}, {3}}), "Errorr reading table of tables. Expected a table of length 2, got a table of length 1\n"},
  {tensor(full, {{1, 2}}), "Errorr reading table of tables. Expected a table of length 2, got a table of length 1\n"},
  {tensor(full, {{1, 2}, {3, "x"}}),
   "Error in reading table of tables all elements should either be numbers or complex numbers\n"},
  -- Nested deeper than the rank: no dimension is left for the innermost tables.
  {tensor(full, {{{1}, {2}}, {{3}, {4}}}),
   "Errorr reading table of tables. Expected a table of length 0, got a table of length 1\n"},
  -- Rank 0 would read a dimension that does not exist.
  {tensor({rank = 0, dimensions = {}, variant = {}}), "Trying to create a rank 0 tensor\n"},
  {tensor({rank = 2, dimensions = {65536, 65536}, variant = {false, false}}),
   "Error in reading tensor: a tensor of these dimensions would have more than 4294967295 elements\n"},
}
for k, c in ipairs(tables) do
  T.fails(function() return Tensor.ToUserdata(c[1]) end, c[2])
  T.fails(function() return Tensor.ToTable(c[1]) end, c[2])
end
T.failsWith(function() return Tensor.ToTable(3) end, "table expected")
T.failsWith(function() return Tensor.ToTable(tensor({rank = "x", dimensions = {1}, variant = {false}})) end,
            "number expected")

-- A value released by its own __gc is refused afterwards, and a second release does nothing.
local G = Tensor.Zero(1, 2, {{"Userdata", true}})
getmetatable(G).__gc(G)
getmetatable(G).__gc(G)
T.fails(function() return tostring(G) end, "Error: the tensor has been released\n")
T.fails(function() return Tensor.ToTable(G) end, "Error: the tensor has been released\n")
