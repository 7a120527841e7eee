-- Every script-facing reader against its own files cut at every byte and with single bytes
-- changed: each read must end in an error (or, for ReadData, the empty result after its message),
-- never a crash and never a shorter file read as if whole. Run it under the sanitizer build to
-- see memory faults:
--   build-asan/korvan bench/file_mutations.lua [directory]
-- Prints one line per suspicious outcome and a summary per reader; "0 suspicious" is the goal.
-- Byte changes inside numbers of binary files read as other numbers by design (the formats carry
-- no checksum): only their crashes count.
local directory = args and args[1] or os.tmpname()
os.remove(directory)
assert(os.execute("mkdir -p '" .. directory .. "'"))
local path = directory .. "/mutated"

local function readall(p)
  local f = assert(io.open(p, "rb"))
  local t = f:read("*a")
  f:close()
  return t
end
local function write(p, t)
  local f = assert(io.open(p, "wb"))
  f:write(t)
  f:close()
end

local psiR = NewWavefunction(10, 0, {{"1100000000", 0.5}, {"0011000001", -0.25}, {"0000011111", 1e-3}}, {{"Name", "psi"}})
local psiC = NewWavefunction(10, 0, {{"1100000000", 0.5 + 0.25 * I}, {"0011000001", -0.25}}, {{"Name", "psiC"}})
local matrices = {Matrix.New({{1, 2}, {3, 4}}), Matrix.New({{1 + 2 * I, 0}, {0, 1}})}
local H = NewOperator(4, 0, {{0, -2, -1}, {2, -0, -1}, {1, -3, -1}, {3, -1, -1}, {0, 1, -1, -0, 2}})
local basis = NewWavefunction(4, 0, {{"1100", 1}, {"1010", 1}, {"1001", 1}, {"0110", 1}, {"0101", 1}, {"0011", 1}})
local C = Tobrek.OperatorToCSRMatrix(H, basis)

-- name, writer of the whole file, reader, test that a result is the whole value
local readers = {}
for _, w in ipairs({{"R", psiR}, {"C", psiC}}) do
  readers[#readers + 1] = {"wave function text " .. w[1], function(p) w[2].Print({{"file", p}, {"Plain", true}}) end,
                           function(p) return Zu.ReadWavefunction(p) end, function(b) return b == w[2] end}
  readers[#readers + 1] = {"wave function binary " .. w[1], function(p) w[2].Print({{"file", p}, {"Binary", true}}) end,
                           function(p) return Zu.ReadWavefunction(p, {{"Binary", true}}) end,
                           function(b) return b == w[2] end}
end
readers[#readers + 1] = {"matrix list", function(p) Tobrek.WriteData("CompactMatrixType_Table", p, matrices) end,
                         function(p) return Tobrek.ReadData("CompactMatrixType_Table", p) end,
                         function(b) return #b == 2 and b[1][2][1] == 3 and Complex.Re(b[2][1][1]) == 1 and Complex.Im(b[2][1][1]) == 2 end,
                         function(b) return type(b) == "table" and #b == 0 end}
readers[#readers + 1] = {"sparse matrix", function(p) Tobrek.WriteData("CSRMatrix_Type", p, C) end,
                         function(p) return Tobrek.ReadData("CSRMatrix_Type", p) end,
                         function(b) return type(b) == "userdata" end, function(b) return b == nil end}
local S = CreateSpectra(NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}}), NewOperator("Cr", 2, 0),
                        NewWavefunction(2, 0, {{"00", 1}}), {{"NE", 4}, {"Gamma", 0.1}})
local saved = {{"table", {1, {2, 3}, x = "y"}}, {"operator", H}, {"wave function", psiR}, {"boolean", true},
               {"complex wave function", psiC}, {"complex", 1.5 - 0.25 * I}, {"text", "a \"quoted\"\n text"},
               {"spectrum", S}}
for _, v in ipairs(saved) do
  readers[#readers + 1] = {"saved " .. v[1], function(p)
    Saved = v[2]
    io.put(directory, "Saved")
    os.rename(directory .. "/^saved.Korvan", p)
  end, function(p)
    os.rename(p, directory .. "/^saved.Korvan")
    Saved = nil
    local ok, message = pcall(io.get, directory, "Saved")
    os.rename(directory .. "/^saved.Korvan", p)
    if not ok then error(message, 0) end
    return Saved
  end, function(b)
    if type(v[2]) == "table" then return type(b) == "table" and b[2][2] == 3 and b.x == "y" end
    if v[1] == "spectrum" then
      return tostring(Spectra.ToTable(b)) == tostring(Spectra.ToTable(v[2]))
    end
    if v[1] == "complex" then return Complex.Re(b) == 1.5 and Complex.Im(b) == -0.25 end
    return b == v[2]
  end}
end

local total = 0
for _, r in ipairs(readers) do
  local name, make, read, whole, refused = r[1], r[2], r[3], r[4], r[5]
  os.remove(path)
  make(path)
  local text = readall(path)
  local suspicious = 0
  local function try(t, label, cut)
    write(path, t)
    local ok, value = pcall(read, path)
    if not ok then
      -- An error names the function, or the file (the loader's syntax errors of a saved file).
      if not tostring(value):find("rror") and not tostring(value):find(directory, 1, true) then
        suspicious = suspicious + 1
        print(string.format("%s, %s: an error that does not say so: %s", name, label, tostring(value)))
      end
      return
    end
    if refused and refused(value) then return end
    local same = pcall(whole, value) and whole(value)
    if cut and not same then
      suspicious = suspicious + 1
      print(string.format("%s, %s: read as another value", name, label))
    elseif cut and same and t ~= text and not text:sub(#t + 1):match("^%s*$") then
      suspicious = suspicious + 1
      print(string.format("%s, %s: a shorter file read as whole", name, label))
    end
  end
  assert(pcall(read, path) and whole(read(path)), name .. ": the whole file does not read back")
  for n = 0, #text - 1 do try(text:sub(1, n), "cut to " .. n .. " bytes", true) end
  for i = 1, #text do
    for _, b in ipairs({0x00, 0x01, 0x0A, 0x20, 0x2D, 0x31, 0x39, 0x7F, 0x80, 0xFF}) do
      local t = text:sub(1, i - 1) .. string.char(b) .. text:sub(i + 1)
      if t ~= text then try(t, string.format("byte %d set to %02X", i, b), false) end
    end
  end
  print(string.format("%-26s %5d bytes, %d suspicious", name, #text, suspicious))
  total = total + suspicious
end
os.execute("rm -rf '" .. directory .. "'")
print(string.format("file mutations: %d suspicious outcomes", total))
