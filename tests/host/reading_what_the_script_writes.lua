-- A file the script is still writing through io.open (not yet closed or flushed), read by one of
-- the program's readers: the reader sees every byte the script wrote. It used to read what the
-- stdio buffer had sent so far: nothing for a short text, for a longer one the text cut where the
-- last full buffer ended (a wave function file refused as damaged, a saved table a syntax error).
local testing = require "testing"
local check = testing.check
local readfile = testing.readFile

local dir = testing.temporaryDirectory()

-- A wave function of 400 determinants on 12 modes: its plain text and binary forms are several
-- stdio buffers long.
local entries = {}
for k = 0, 399 do
  local bits = {}
  for m = 0, 11 do bits[m + 1] = math.floor(k / 2 ^ m) % 2 == 1 and "1" or "0" end
  entries[#entries + 1] = {table.concat(bits), 1 + k / 400}
end
local psi = NewWavefunction(12, 0, entries, {{"Name", "psi"}})
psi.Print({{"file", dir .. "/psi.txt"}, {"Plain", true}})
psi.Print({{"file", dir .. "/psi.bin"}, {"Binary", true}})
local matrices = {}
for k = 1, 40 do matrices[k] = Matrix.New({{k, 0.5, 0}, {0.5, -k, 1 / k}, {0, 1 / k, 2}}) end
Tobrek.WriteData("CompactMatrixType_Table", dir .. "/m.dat", matrices)
local saved = {}
for k = 1, 2000 do saved[k] = tostring(k * 0.25) end
local savedText = "X = {" .. table.concat(saved, ", ") .. "}\n"

local function samePsi(back)
  return back ~= nil and math.abs(back * psi - psi * psi) < 1e-12 * (psi * psi) and
         math.abs(back * back - psi * psi) < 1e-12 * (psi * psi)
end

local lineList = {}
for k = 1, 3000 do lineList[k] = "line " .. k .. "\n" end
local linesText = table.concat(lineList)

-- {what, the text written, mode, the file, the read, whether what was read is all of it}
local cases = {
  -- The script's own reads by name: io.lines, io.open, io.input.
  {"io.lines", linesText, "w", "/lines.txt",
   function(path)
     local n, last = 0, nil
     for line in io.lines(path) do n, last = n + 1, line end
     return {n, last}
   end,
   function(back) return back[1] == 3000 and back[2] == "line 3000" end},
  {"io.open, of a file being updated", linesText, "w+", "/whole.txt",
   function(path)
     local g = assert(io.open(path, "rb"))
     local text = g:read("*a")
     g:close()
     return text
   end,
   function(back) return back == linesText end},
  {"io.input, appended", linesText, "a", "/input.txt",
   function(path)
     io.input(path)
     local text = io.read("*a")
     io.input():close()
     io.input(io.stdin)
     return text
   end,
   function(back) return back == linesText end},
  {"wave function as text", readfile(dir .. "/psi.txt"), "w", "/hand.txt",
   function(path) return Zu.ReadWavefunction(path) end, samePsi},
  {"wave function, binary", readfile(dir .. "/psi.bin"), "wb", "/hand.bin",
   function(path) return Zu.ReadWavefunction(path, {{"Binary", true}}) end, samePsi},
  {"list of matrices", readfile(dir .. "/m.dat"), "wb", "/hand.dat",
   function(path) return Tobrek.ReadData("CompactMatrixType_Table", path) end,
   function(back)
     if #back ~= #matrices then return false end
     for k = 1, #matrices do
       if back[k][2][3] ~= matrices[k][2][3] or back[k][1][1] ~= k then return false end
     end
     return true
   end},
  {"saved variable", savedText, "w", "/^x.Korvan",
   function() X = nil; io.get(dir, "X"); return X end,
   function(back) return type(back) == "table" and #back == 2000 and back[2000] == 500 end},
  {"saved variable, appended", savedText, "a", "/^x.Korvan",
   function() X = nil; io.get(dir, "X"); return X end,
   function(back) return type(back) == "table" and #back == 2000 and back[2000] == 500 end},
  {"short saved variable", "X = 42\n", "w", "/^x.Korvan",
   function() X = nil; io.get(dir, "X"); return X end,
   function(back) return back == 42 end},
}
for _, case in ipairs(cases) do
  local what, text, mode, name, read, whole = table.unpack(case)
  local path = dir .. name
  os.remove(path)
  if mode == "a" then
    -- The first half is in the file already; the script appends the rest.
    local half = math.floor(#text / 2)
    testing.writeFile(path, text:sub(1, half))
    text = text:sub(half + 1)
  end
  local f = assert(io.open(path, mode))
  f:write(text)
  local ok, back = pcall(read, path)
  check(ok, "%s: %s", what, tostring(back))
  check(ok and whole(back), "%s: not all of what the script wrote was read", what)
  -- The script's own file goes on as before: what it writes next lands after the first text.
  f:write("\n")
  f:close()
  check(#readfile(path) == (mode == "a" and #case[2] or #text) + 1, "%s: the file holds %d bytes", what,
        #readfile(path))
end
