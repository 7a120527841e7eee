-- A file name holding a zero byte: the system reads the name only up to it, so the writers used
-- to replace (and the readers to read) the file of the shorter name without a word. Every one of
-- them refuses it, and the shorter-named file stays as it was.
local testing = require "testing"
local check = testing.check

local dir = testing.temporaryDirectory()
local short = dir .. "/results"
local named = short .. "\0.bak"
local writefile = testing.writeFile

local H = NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
local vacuum = NewWavefunction(2, 0, {{"00", 1}})
local S = CreateSpectra(H, NewOperator("Cr", 2, 0), vacuum, {{"NE", 10}, {"Gamma", 0.1}})
Saved = {1, 2}
local cases = {
  {"Export", function() Tobrek.Export({1, 2}, named) end},
  {"WriteData", function() Tobrek.WriteData("CompactMatrixType_Table", named, {Matrix.New({{1, 2}, {3, 4}})}) end},
  {"ReadData", function() Tobrek.ReadData("CompactMatrixType_Table", named) end},
  {"option file", function() S.Print({{"file", named}}) end},
  {"option file", function() vacuum.Print({{"file", named}}) end},
  {"option file", function() vacuum.Print({{"file", named}, {"Binary", true}}) end},
  {"option file", function() H.Print({{"file", named}}) end},
  {"option file", function() CreateSpectra(H, NewOperator("Cr", 2, 0), vacuum, {{"NE", 10}, {"DenseBorder", 0}, {"file", named}}) end},
  {"io.put", function() io.put(named, "Saved") end},
  {"io.get", function() io.get(named, "Saved") end},
  {"ReadWavefunction", function() Zu.ReadWavefunction(named) end},
  {"EvaluateSelfEnergy", function()
    Tobrek.EvaluateSelfEnergy({{{{{0}}, 0.3}, {{{0.2}}}, type = "ListOfPoles", mu = 0}}, 0.1, 0, 1, 0.25, named)
  end},
  {"FileReadOrca", function() Dovan.FileReadOrca(named) end},
}
for i, case in ipairs(cases) do
  writefile(short, "kept\n")
  local ok, message = pcall(case[2])
  local expected = "Error in " .. case[1] .. ": the file name \"" .. short .. "\" holds a zero byte after its " .. #short ..
                   " characters; no file has such a name"
  check(not ok and tostring(message):find(expected, 1, true), "case %d (%s): %s", i, case[1], tostring(message))
  check(testing.readFile(short) == "kept\n", "case %d (%s): the file of the shorter name was changed", i, case[1])
end
assert(os.execute("rm -rf '" .. dir .. "'"))
print("zero bytes in file names refused")
