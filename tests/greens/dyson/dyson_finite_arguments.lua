-- The Dyson-family functions refuse arguments that hold a NaN or an infinity, in any form and
-- scalar or block: the dressing, the inverse lists and the star conversions would otherwise turn
-- one such number into a result of NaN poles and weights, handed out as if it were sound.
local T = require "testing"
local RF = ResponseFunction
local nan, inf = 0 / 0, 1 / 0

local G0 = {{0, -1, 1}, {0.5, 0.5}, type = "ListOfPoles", mu = 0}
local Sigma = {{0.1, 0.3}, {0.2}, type = "ListOfPoles", mu = 0}
local D0 = {{0, 0.2, -1, 1}, {1, 0.5, 0.7}, type = "And", mu = 0}
local Z, I = {{0, 0}, {0, 0}}, {{1, 0}, {0, 1}}
local BG0 = {{Z, -1, 1}, {{{0.5, 0}, {0, 0.5}}, {{0.5, 0}, {0, 0.5}}}, type = "ListOfPoles", mu = 0}
local BSigma = {{{{0.1, 0}, {0, 0.1}}, 0.3}, {{{0.2, 0}, {0, 0.2}}}, type = "ListOfPoles", mu = 0}
local BD0 = {{Z, {{0.1, 0.2}, {0.2, -0.1}}, {{-1, 0}, {0, 1}}}, {I, {{0.5, 0.1}, {0, 0.3}}}, type = "And", mu = 0}

-- The same table with one number replaced, at the path given as a list of indices.
local function with(t, path, x)
  local function copy(v)
    if type(v) ~= "table" then return v end
    local c = {}
    for k, e in pairs(v) do c[k] = copy(e) end
    return c
  end
  local c = copy(t)
  local at = c
  for k = 1, #path - 1 do at = at[path[k]] end
  at[path[#path]] = x
  return c
end

local calc, self, bath = RF.CalculateGfromG0andSigma, RF.CalculateSelfEnergy, RF.CalculateHybridizationFunction
local function message(fn, which)
  return string.format("Error in %s: %s holds a value that is not a finite number\n", fn, which)
end
local cases = {
  -- function, arguments, name of the function, argument named
  {calc, {with(G0, {1, 2}, nan), Sigma}, "CalculateGfromG0andSigma", "G0"},
  {calc, {with(G0, {1, 1}, inf), Sigma}, "CalculateGfromG0andSigma", "G0"},
  {calc, {G0, with(Sigma, {2, 1}, inf)}, "CalculateGfromG0andSigma", "Sigma"},
  {calc, {G0, with(Sigma, {1, 1}, nan), {{"Method", "AndG0"}}}, "CalculateGfromG0andSigma", "Sigma"},
  {calc, {RF.New(with(D0, {2, 2}, -inf)), Sigma, {{"Method", "TriDiagonalG0"}}}, "CalculateGfromG0andSigma", "G0"},
  {calc, {G0, RF.New(with(Sigma, {1, 2}, nan)), {{"EnergyGrid", {-1, 0, 1}}}}, "CalculateGfromG0andSigma", "Sigma"},
  {calc, {BG0, with(BSigma, {1, 1, 2, 2}, nan)}, "CalculateGfromG0andSigma", "Sigma"},
  {calc, {with(BG0, {2, 2, 1, 2}, inf), BSigma, {{"Method", "AndG0"}}}, "CalculateGfromG0andSigma", "G0"},
  {self, {D0, with(D0, {1, 3}, nan)}, "CalculateSelfEnergy", "G"},
  {self, {with(D0, {2, 3}, inf), D0}, "CalculateSelfEnergy", "G0"},
  {self, {RF.ChangeType(D0, "Tri"), with(G0, {2, 1}, nan)}, "CalculateSelfEnergy", "G"},
  {self, {BD0, with(BD0, {1, 2, 1, 1}, nan)}, "CalculateSelfEnergy", "G"},
  {bath, {with(D0, {1, 2}, nan), Sigma}, "CalculateHybridizationFunction", "D0"},
  {bath, {D0, with(Sigma, {1, 2}, inf)}, "CalculateHybridizationFunction", "Sigma"},
  {bath, {D0, with(Sigma, {2, 1}, nan), {{"EnergyGrid", {-1, 0, 1}}}}, "CalculateHybridizationFunction", "Sigma"},
  {bath, {with(BD0, {2, 2, 2, 1}, nan), BSigma}, "CalculateHybridizationFunction", "D0"},
}
for k, case in ipairs(cases) do
  local ok, err = pcall(case[1], table.unpack(case[2]))
  T.check(not ok and T.strip(err) == message(case[3], case[4]), "case %d: %s", k, tostring(err))
end

-- Finite arguments still pass, and a zero weight is a finite number.
T.check(type(calc(G0, with(Sigma, {2, 1}, 0))) == "userdata", "a zero weight of Sigma is accepted")
T.check(type(self(D0, D0)) == "userdata", "finite stars are accepted")
T.check(type(bath(BD0, BSigma)) == "userdata", "finite blocks are accepted")
