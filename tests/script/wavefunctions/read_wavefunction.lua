-- Zu.ReadWavefunction: round trips with psi.Print's plain text and binary files (real and
-- complex), the options, and files that cannot be read, which raise an error.
local testing = require "testing"
local fails, failsWith = testing.fails, testing.failsWith

assert(Zu.ReadWavefunction == Zu.readwavefunction)
assert(getmetatable(Zu) == nil and debug.getregistry()["Zu_Type"] ~= nil)

local path = os.tmpname()
local function spit(text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end
local function slurp()
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end

local real = NewWavefunction(10, 0, {{"1010101010", -1}, {"0101010101", 0.25}, {"1100000000", 1 / 3}},
                             {{"Name", "psi real"}})
local complex = NewWavefunction(9, 0, {{"110000000", Complex.New(0.5, -2)}, {"000000011", Complex.New(0, 1e-300)}},
                                {{"Name", "psi complex"}})

-- Every coefficient is written with 16 significant digits and read back to the same double.
for _, psi in ipairs({real, complex}) do
  for _, form in ipairs({{{"Plain", true}}, {{"Binary", true}}}) do
    local binary = form[1][1] == "Binary"
    local options = {{"file", path}, form[1]}
    psi.Print(options)
    local back = Zu.ReadWavefunction(path, {{"Binary", binary}})
    assert(getmetatable(back) == getmetatable(psi))
    assert(back.Name == psi.Name and back.N == psi.N and back.NF == psi.NF and back.NB == 0)
    assert(back.Complex == psi.Complex and back.NBitsKey == 16)
    assert(back == psi, psi.Name)
    for k = 1, psi.N do -- the reader keeps the written element order
      local br, bi = testing.parts(back.PrefactorDet(k))
      local pr, pi = testing.parts(psi.PrefactorDet(k))
      assert(br == pr and bi == pi and type(back.PrefactorDet(k)) == type(psi.PrefactorDet(k)))
    end
  end
end
assert(slurp():sub(1, 17) == "psi complex\n1\n2\n9") -- the binary header is text

-- The text form is the one given by the writer; options match without regard to case.
real.Print({{"file", path}, {"Plain", true}})
local text = slurp()
assert(text:match("^psi real\n0\n3\n10\n0\n"), text)
local keyed = Zu.readwavefunction(path, {{"nbitskey", 3}})
assert(keyed.NBitsKey == 3 and keyed == real)
local wide = Zu.ReadWavefunction(path, {{"NBitsKey", 20}, {"Binary", false}})
assert(wide.NBitsKey == 20 and wide == real)
real.Print({{"file", path}, {"Binary", true}})
assert(Zu.ReadWavefunction(path, {{"Binary", true}, {"NBitsKey", 20}}).NBitsKey == 20)

-- Argument errors.
local count = "Error in FileReadWaveFunction(arg).\n The arguments should at least contain the file name."
fails(function() return Zu.ReadWavefunction() end, count)
fails(function() return Zu.ReadWavefunction(path, {}, 3) end, count)
failsWith(function() return Zu.ReadWavefunction({}) end, "string expected")
failsWith(function() return Zu.ReadWavefunction(path, {{"Bits", 3}}) end, "Bits")
failsWith(function() return Zu.ReadWavefunction(path, {{"NBitsKey", 32}}) end, "NBitsKey must lie between 0 and 31")

-- Files that cannot be read raise an error naming the file; nothing half-built is returned.
local unread = "Error in FileReadWaveFunction(arg): no wave function could be read from " .. path
local binary = slurp()
real.Print({{"file", path}, {"Plain", true}})
local broken = {
  {"", false},
  {text:sub(1, #text - 30), false},              -- cut inside the records
  {binary:sub(1, #binary - 1), true},           -- binary cut by one byte
  {"psi\n7\n1\n4\n0\n 1 C0\n\n", false},         -- kind neither 0 nor 1
  {"psi\n0\n99999999999\n4\n0\n", false},        -- count beyond 32 bits
  {"psi\n0\n4000000000\n4\n0\n 1 C0\n", true},   -- count the file cannot hold
  {"psi\n0\n4000000000\n4\n0\n 1 C0\n", false},
  {"psi\n0\n1\n40000\n0\n", false},              -- too many modes
}
for k, case in ipairs(broken) do
  spit(case[1])
  local ok, message = pcall(Zu.ReadWavefunction, path, {{"Binary", case[2]}})
  testing.check(not ok and message:find(unread, 1, true), "case %d: %s", k, tostring(message))
end

-- A coefficient that lost its exponent's digits ("5.0E-") is no number: it read as 5.
spit("psi\n0\n1\n4\n0\n  5.0E- C0\n\n")
fails(function() return Zu.ReadWavefunction(path) end,
      unread .. ": coefficient '5.0E-' at line 6 is no number (record 1) in file " .. path .. "\n")

-- Bits of the last fermion byte behind the last mode belong to no mode: such a record is refused,
-- naming the file, the record and the mode count; the same shapes with every mode set read back
-- as the function of those modes. (1.0 as a little-endian double: 00 .. 00 F0 3F.)
local one = "\0\0\0\0\0\0\240\63"
local stray = {
  -- text or binary, file, modes, record at fault, the bad byte (or nil for a good file), the function
  {false, "psi\n0\n1\n4\n0\n 1 FF\n\n", 4, 1, "byte 1 of the determinant is FF"},
  {false, "psi\n0\n1\n4\n0\n 1 F0\n\n", 4, nil, nil, NewWavefunction(4, 0, {{"1111", 1}})},
  {false, "psi\n0\n1\n9\n0\n 1 FFFF\n\n", 9, 1, "byte 2 of the determinant is FF"},
  {false, "psi\n0\n1\n9\n0\n 1 FF80\n\n", 9, nil, nil, NewWavefunction(9, 0, {{"111111111", 1}})},
  {false, "psi\n0\n2\n4\n0\n 1 F0\n 1 F8\n\n", 4, 2, "byte 1 of the determinant is F8"},
  {false, "psi\n0\n1\n8\n0\n 1 FF\n\n", 8, nil, nil, NewWavefunction(8, 0, {{"11111111", 1}})},
  {false, "psi\n1\n1\n3\n1\n 1 0 F003\n\n", 3, 1, "byte 1 of the determinant is F0"},
  {true, "psi\n0\n1\n4\n0\n" .. one .. "\255", 4, 1, "byte 1 of the determinant is FF"},
  {true, "psi\n0\n1\n4\n0\n" .. one .. "\240", 4, nil, nil, NewWavefunction(4, 0, {{"1111", 1}})},
  {true, "psi\n0\n1\n9\n0\n" .. one .. "\255\255", 9, 1, "byte 2 of the determinant is FF"},
}
for k, case in ipairs(stray) do
  local binary, file, modes, record, byte, expected = case[1], case[2], case[3], case[4], case[5], case[6]
  spit(file)
  if record then
    fails(function() return Zu.ReadWavefunction(path, {{"Binary", binary}}) end,
          string.format("%s: record %d sets determinant bits beyond the %d fermion modes (%s) in file %s\n", unread,
                        record, modes, byte, path))
  else
    local psi = Zu.ReadWavefunction(path, {{"Binary", binary}})
    testing.check(psi == expected and math.abs(psi * expected - 1) < 1e-15, "case %d: read as %s", k, tostring(psi))
  end
end
-- A nil in place of the options is no options.
spit("psi\n0\n1\n4\n0\n 1 F0\n\n")
assert(Zu.ReadWavefunction(path, nil) == NewWavefunction(4, 0, {{"1111", 1}}))

-- Without NBitsKey the hash index has about one head per determinant, at least 2^16: a function of
-- 70000 determinants gets 2^17 heads, as NewWavefunction gives it, and keeps a size the script names.
do
  local list, bits = {}, {}
  for k = 1, 70000 do
    local x = k
    for b = 20, 1, -1 do
      bits[b] = x % 2
      x = (x - x % 2) / 2
    end
    list[k] = {table.concat(bits), k % 7 + 1} -- written and read back exactly
  end
  local large = NewWavefunction(20, 0, list)
  testing.check(large.N == 70000 and large.NBitsKey == 17, "made with %d bits", large.NBitsKey)
  testing.check(NewWavefunction(20, 0, list, {{"NBitsKey", 12}}).NBitsKey == 12, "given bits")
  testing.check(NewWavefunction(20, 0, {{string.rep("1", 20), 1}}).NBitsKey == 16, "few determinants")
  for _, binary in ipairs({false, true}) do
    large.Print({{"file", path}, {binary and "Binary" or "Plain", true}})
    local back = Zu.ReadWavefunction(path, {{"Binary", binary}})
    testing.check(back.N == 70000 and back.NBitsKey == 17 and back == large, "read with %d bits", back.NBitsKey)
    for _, given in ipairs({12, 16, 22}) do
      local keyed = Zu.ReadWavefunction(path, {{"Binary", binary}, {"NBitsKey", given}})
      testing.check(keyed.NBitsKey == given and keyed.N == 70000, "given %d, read with %d", given, keyed.NBitsKey)
    end
    testing.check(math.abs(back * large - large * large) < 1e-12 * (large * large), "overlap")
  end
  real.Print({{"file", path}, {"Plain", true}})
  testing.check(Zu.ReadWavefunction(path).NBitsKey == 16, "small file")
end

os.remove(path)
failsWith(function() return Zu.ReadWavefunction(path) end, unread)
failsWith(function() return Zu.ReadWavefunction(12345) end, "could be read from 12345") -- a number is a name
collectgarbage()
collectgarbage()
print("read_wavefunction done")
