-- The Dyson-family functions refuse arguments that hold an infinity or a NaN, in any form and
-- scalar or block: the dressing, the inverse lists and the star conversions would otherwise turn
-- one such number into a result of NaN poles and weights, handed out as if it were sound. Tables
-- are refused when they are read; values that overflowed (a prefactor or weights beyond the
-- largest double after repeated scaling) are refused by the functions themselves.
local T = require "testing"
local RF = ResponseFunction

local G0 = {{0, -1, 1}, {0.5, 0.5}, type = "ListOfPoles", mu = 0}
local Sigma = {{0.1, 0.3}, {0.2}, type = "ListOfPoles", mu = 0}
local D0 = {{0, 0.2, -1, 1}, {1, 0.5, 0.7}, type = "And", mu = 0}
local Z, I = {{0, 0}, {0, 0}}, {{1, 0}, {0, 1}}
local BG0 = {{Z, -1, 1}, {{{0.5, 0}, {0, 0.5}}, {{0.5, 0}, {0, 0.5}}}, type = "ListOfPoles", mu = 0}
local BSigma = {{{{0.1, 0}, {0, 0.1}}, 0.3}, {{{0.2, 0}, {0, 0.2}}}, type = "ListOfPoles", mu = 0}
local BD0 = {{Z, {{0.1, 0.2}, {0.2, -0.1}}, {{-1, 0}, {0, 1}}}, {I, {{0.5, 0.1}, {0, 0.3}}}, type = "And", mu = 0}

-- The value of t scaled by 1e300 four times: its weights (or prefactor) are infinite.
local function overflowed(t, form)
  local G = RF.New(t)
  if form then G = RF.ChangeType(G, form) end
  for _ = 1, 4 do G = 1e300 * G end
  return G
end

local calc, self, bath = RF.CalculateGfromG0andSigma, RF.CalculateSelfEnergy, RF.CalculateHybridizationFunction
local cases = {
  -- function, arguments, name of the function, argument named
  {calc, {overflowed(G0), Sigma}, "CalculateGfromG0andSigma", "G0"},
  {calc, {G0, overflowed(Sigma)}, "CalculateGfromG0andSigma", "Sigma"},
  {calc, {G0, overflowed(Sigma, "And"), {{"Method", "AndG0"}}}, "CalculateGfromG0andSigma", "Sigma"},
  {calc, {overflowed(D0, "Tri"), Sigma, {{"Method", "TriDiagonalG0"}}}, "CalculateGfromG0andSigma", "G0"},
  {calc, {G0, overflowed(Sigma), {{"EnergyGrid", {-1, 0, 1}}}}, "CalculateGfromG0andSigma", "Sigma"},
  {calc, {BG0, overflowed(BSigma)}, "CalculateGfromG0andSigma", "Sigma"},
  {calc, {overflowed(BG0), BSigma, {{"Method", "AndG0"}}}, "CalculateGfromG0andSigma", "G0"},
  {self, {D0, overflowed(D0)}, "CalculateSelfEnergy", "G"},
  {self, {overflowed(D0, "ListOfPoles"), D0}, "CalculateSelfEnergy", "G0"},
  {self, {BD0, overflowed(BD0)}, "CalculateSelfEnergy", "G"},
  {bath, {overflowed(D0), Sigma}, "CalculateHybridizationFunction", "D0"},
  {bath, {D0, overflowed(Sigma)}, "CalculateHybridizationFunction", "Sigma"},
  {bath, {D0, overflowed(Sigma, "Tri"), {{"EnergyGrid", {-1, 0, 1}}}}, "CalculateHybridizationFunction", "Sigma"},
  {bath, {overflowed(BD0), BSigma}, "CalculateHybridizationFunction", "D0"},
}
for k, case in ipairs(cases) do
  local ok, err = pcall(case[1], table.unpack(case[2]))
  local expected = string.format("Error in %s: %s holds a value that is not a finite number\n", case[3], case[4])
  T.check(not ok and T.strip(err) == expected, "case %d: %s", k, tostring(err))
end
-- A table with such a number is refused by its reader, in the function's name.
T.fails(calc, "Error in CalculateGfromG0andSigma: a response function's table holds nan where a finite number is "
        .. "expected\n", G0, {{0.1, 0 / 0}, {0.2}, type = "ListOfPoles", mu = 0})

-- Finite arguments still pass, and a zero weight is a finite number.
T.check(type(calc(G0, {{0.1, 0.3}, {0}, type = "ListOfPoles", mu = 0})) == "userdata", "a zero weight is accepted")
T.check(type(self(D0, D0)) == "userdata", "finite stars are accepted")
T.check(type(bath(BD0, BSigma)) == "userdata", "finite blocks are accepted")

-- Epsilon compares sizes: below 0 it meant the same as 0 and hid a sign slip (-1e-12 for 1e-12);
-- it is refused, and 0 is taken.
for _, c in ipairs({
  {calc, {G0, Sigma}, "CalculateGfromG0andSigma", "Epsilon"},
  {calc, {G0, Sigma, {{"Method", "AndG0"}, {"EnergyGrid", {-1, 0, 1}}}}, "CalculateGfromG0andSigma", "Epsilon"},
  {self, {D0, D0}, "CalculateSelfEnergy", "epsilon"},
  {bath, {BD0, BSigma}, "CalculateHybridizationFunction", "Epsilon"},
}) do
  local arguments = {table.unpack(c[2])}
  local options = arguments[3] or {}
  for _, v in ipairs({-1, -1e-12}) do
    local with = {{"Epsilon", v}, table.unpack(options)}
    local ok, err = pcall(c[1], arguments[1], arguments[2], with)
    local expected = string.format("Error in %s: option %s should be at least 0, got %.14g\n", c[3], c[4], v)
    T.check(not ok and T.strip(err) == expected, "%s Epsilon %g: %s", c[3], v, tostring(err))
  end
  T.check(type(c[1](arguments[1], arguments[2], {{"Epsilon", 0}, table.unpack(options)})) == "userdata",
          "%s takes Epsilon 0", c[3])
end
