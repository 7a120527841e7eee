-- Tobrek.ReadData / WriteData / Export and Dovan.Flatten: file sizes, round trips, broken files.
local root = os.tmpname()
os.remove(root)
assert(os.execute("mkdir -p '" .. root .. "'"))

local function readfile(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local t = f:read("*a")
  f:close()
  return t
end
local function writefile(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end
local function failure(f, text)
  local ok, message = pcall(f)
  assert(not ok, "expected a failure: " .. text)
  assert(tostring(message):find(text, 1, true), "message was: " .. tostring(message))
end
local function same(a, b)
  if type(a) == "table" then
    if type(b) ~= "table" or #a ~= #b then return false end
    for k = 1, #a do if not same(a[k], b[k]) then return false end end
    return true
  end
  return a == b
end

-- A real 2x3 and a complex 1x1: 8 + (12 + 48) + (12 + 16) = 96 bytes; read back equal.
local A = Matrix.New({{1, 2, 3}, {4, 5, -6.5}})
local B = Matrix.New({{Complex.New(0.25, -2)}})
local list = root .. "/list.dat"
Tobrek.WriteData("CompactMatrixType_Table", list, {A, B})
local bytes = readfile(list)
assert(#bytes == 96, #bytes)
local back = Tobrek.ReadData("CompactMatrixType_Table", list)
assert(#back == 2)
assert(same(Matrix.ToTable(back[1]), Matrix.ToTable(A)))
assert(same(Matrix.ToTable(back[2]), Matrix.ToTable(B)))
-- A single matrix is a list of one; an empty list is an 8-byte file.
Tobrek.WriteData("CompactMatrixType_Table", list, B)
assert(#readfile(list) == 8 + 12 + 16)
Tobrek.WriteData("CompactMatrixType_Table", list, {})
assert(readfile(list) == "\0\0\0\0\0\0\0\0")
assert(#Tobrek.ReadData("CompactMatrixType_Table", list) == 0)

-- Broken files: cut by one byte, empty, a count far beyond the file, a huge matrix header.
local broken = {
  bytes:sub(1, 95), "", "\255\255\255\255\255\255\255\255",
  "\1\0\0\0\0\0\0\0" .. "\0\0\0\0" .. "\255\255\255\255" .. "\255\255\255\255",
  bytes .. "x",
}
for k, text in ipairs(broken) do
  writefile(list, text)
  local r = Tobrek.ReadData("CompactMatrixType_Table", list)
  assert(type(r) == "table" and #r == 0, "broken file " .. k)
end
assert(#Tobrek.ReadData("CompactMatrixType_Table", root .. "/missing.dat") == 0)

-- CSR files: read, write back byte for byte; an unreadable file gives no value.
local csr = "\2\0\0\0" .. "\1\0\0\0\0\0\0\0" .. "\0\0\0\0\0\0\240\63" .. "\2\0\0\0\0\0\0\0" .. "\0\0\0\0\1\0\0\0" ..
            "\1\0\0\0\0\0\0\0" .. "\1\0\0\0"
writefile(root .. "/m.csr", csr)
local S = Tobrek.ReadData("CSRMatrix_Type", root .. "/m.csr")
assert(S ~= nil)
Tobrek.WriteData("CSRMatrix_Type", root .. "/copy.csr", S)
assert(readfile(root .. "/copy.csr") == csr)
assert(select("#", Tobrek.ReadData("CSRMatrix_Type", root .. "/missing.csr")) == 0)
writefile(root .. "/cut.csr", csr:sub(1, #csr - 1))
assert(select("#", Tobrek.ReadData("CSRMatrix_Type", root .. "/cut.csr")) == 0)
S = nil
collectgarbage()
failure(function() Tobrek.WriteData("CSRMatrix_Type", root .. "/x.csr", A) end, "CSRMatrix_Type expected")

-- Unknown kinds: nothing written, nothing returned.
assert(select("#", Tobrek.ReadData("matrix", list)) == 0)
Tobrek.WriteData("matrix", root .. "/never.dat", {A})
assert(readfile(root .. "/never.dat") == nil)
-- A missing directory: no file, no confirmation, and the script is told.
failure(function() Tobrek.WriteData("CompactMatrixType_Table", root .. "/no/such.dat", {A}) end,
  "Error in WriteData: writing file " .. root .. "/no/such.dat failed")
failure(function() Tobrek.WriteData("CSRMatrix_Type", root .. "/no/such.csr", Tobrek.ReadData("CSRMatrix_Type", root .. "/m.csr")) end,
  "Error in WriteData: writing file " .. root .. "/no/such.csr failed")
-- A full device: the script is told, not only the output.
failure(function() Tobrek.WriteData("CompactMatrixType_Table", "/dev/full", {A}) end,
  "Error in WriteData: writing file /dev/full failed")

-- Export.
local out = root .. "/export.txt"
Tobrek.Export({{1, 2}, {3}}, out)
assert(readfile(out) == "1.000000E+00\t2.000000E+00\t\n3.000000E+00\t\n")
Tobrek.Export(2.5, out)
assert(readfile(out) == "2.500000E+00\t\n")
Tobrek.Export({1, 2}, out)
assert(readfile(out) == "1.000000E+00\t\n2.000000E+00\t\n")
-- Bad data leaves the file as it was.
failure(function() Tobrek.Export({"x"}, out) end, "number")
assert(readfile(out) == "1.000000E+00\t\n2.000000E+00\t\n")
Tobrek.Export({}, out)
assert(readfile(out) == "")
failure(function() Tobrek.Export({1}, root .. "/no/such.txt") end, "Error in Export: cannot open file")

-- Flatten.
local t = {1, {2, {3, 4}}, {}, 5}
local f1 = Dovan.Flatten(t)
assert(same(f1, {1, 2, {3, 4}, 5}) and f1 ~= t)
assert(same(Dovan.Flatten(t, 2), {1, 2, 3, 4, 5}))
assert(Dovan.Flatten(t, 0) == t)
assert(same(Dovan.Flatten(t, -1), {1, 2, 3, 4, 5}))
assert(same(t, {1, {2, {3, 4}}, {}, 5}), "argument changed")
assert(Dovan.Flatten(7) == 7)
failure(function() Dovan.Flatten() end, "Error in Flatten: One or two elements expected")
failure(function() Dovan.Flatten(t, 1, 2) end, "Error in Flatten: One or two elements expected")

os.execute("rm -rf '" .. root .. "'")
print("data files ok")
