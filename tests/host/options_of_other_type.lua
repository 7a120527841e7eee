-- A value that is no table where only the options list can stand (a number, a text, a boolean)
-- is refused with the function's name: read as "no options" it left the call on its defaults
-- without a word (ResponseFunction.ToSpectra(G, 0.1) meant as a width gave the unbroadened lines).
-- The same calls with nil or with a list of options still run.
local T = require "testing"
Verbosity(0)

local G = ResponseFunction.New({{0, 0.5, -0.2}, {1, 0.7}, type = "Tri", mu = 0})

local function refusal(function_name, argument, shown)
  return string.format("Error in %s: the options (argument #%d) should be a table, a list of pairs "
    .. "{{\"name\", value}, ...}, got %s\n", function_name, argument, shown)
end

-- {name, call with the value v in the options' place, the function's name and the argument number in
-- its messages}
local calls = {
  {"ToSpectra", function(v) return ResponseFunction.ToSpectra(G, v) end, "ToSpectra", 2},
  {"ToMatrix", function(v) return ResponseFunction.ToMatrix(G, v) end, "ToMatrix", 2},
  {"Sz", function(v) return NewOperator("Sz", 6, {0, 2, 4}, {1, 3, 5}, v) end, "NewOperator", 5},
  {"Lz", function(v) return NewOperator("Lz", 6, {0, 2, 4}, {1, 3, 5}, v) end, "NewOperator", 5},
  {"ldots", function(v) return NewOperator("ldots", 6, {0, 2, 4}, {1, 3, 5}, v) end, "NewOperator", 5},
}
local values = {
  {-1, "the number -1"},
  {0.1, "the number 0.1"},
  {0 / 0, "the number nan"},
  {"NE", "the string \"NE\""},
  {true, "the boolean true"},
  {false, "the boolean false"},
  {print, "a value of type function"},
}
for _, c in ipairs(calls) do
  for _, v in ipairs(values) do
    local ok, message = pcall(c[2], v[1])
    T.check(not ok and T.strip(message) == refusal(c[3], c[4], v[2]), "%s with %s: %s", c[1], v[2],
            tostring(message))
  end
end

-- A table there is read as the options list even when it is none: one pair not wrapped in the list,
-- {"NE", 100}, was taken as "no options" and the call ran on its defaults.
local unwrapped = "Error in option 1, Options should be a LIST of two elements of the form {\"name\",value}\n"
  .. "The options are one pair {\"%s\", ...} not wrapped in the list of pairs: write {{\"%s\", value}}\n"
for _, c in ipairs({
  {function() return ResponseFunction.ToSpectra(G, {"NE", 100}) end, unwrapped:format("NE", "NE")},
  {function() return ResponseFunction.ToMatrix(G, {"Deflate", false}) end, unwrapped:format("Deflate", "Deflate")},
  {function() return ResponseFunction.ToSpectra(G, {{"NE", 100}, 5}) end,
   "Error in option 2, Options should be a LIST of two elements of the form {\"name\",value}\n"},
}) do
  T.fails(c[1], c[2])
end

-- The valid forms: nil or a list in that place, and the options are read.
for _, c in ipairs(calls) do
  T.check(pcall(c[2], nil), "%s with nil options", c[1])
  T.check(pcall(c[2], {}), "%s with an empty options list", c[1])
end
local S = ResponseFunction.ToSpectra(G, {{"Emin", -1}, {"Emax", 2}, {"NE", 300}, {"GammaL", 0.1}})
T.check(#Spectra.ToTable(S)[1] == 301, "ToSpectra takes its NE option")
T.failsWith(function() return NewOperator("Sz", 6, {0, 2, 4}, {1, 3, 5}, {{"basis", "nobasis"}}) end,
            "Unrecognized value for basis nobasis")

-- CreateSpectra reads a non-list in argument 4 as a self-energy; its message says what goes there.
local NF = 2
local H = NewOperator(NF, 0, {{0, -0, 0.2}, {1, -1, 1.1}, {0, -1, 0.4}, {1, -0, 0.4}})
local vac = NewWavefunction(NF, 0, {{"00", 1}})
for _, v in ipairs({{0.1, "number"}, {"NE", "string"}, {true, "boolean"}}) do
  T.failsWith(function() return CreateSpectra(H, NewOperator("Cr", NF, 0), vac, v[1]) end,
              "Argument 4 of CreateSpectra is a " .. v[2] .. ": options are a list of pairs {{\"NE\", 1000}, ...}\n")
end
