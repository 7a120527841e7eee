-- Hostile files for the ORCA reader and the script writers: a device without line ends, a file
-- whose one line never ends, a link to a device, and a full device behind Export and io.put. Each
-- ends in an error naming the function, never in a read without bound or a silent success.
local testing = require "testing"
local check, failsWith = testing.check, testing.failsWith

local directory = os.tmpname()
os.remove(directory)
assert(os.execute("mkdir -p '" .. directory .. "'"))
local function cleanup() os.execute("rm -rf '" .. directory .. "'") end

local ok, message = pcall(function()
  -- Devices and links to devices are no ORCA output.
  assert(os.execute("ln -s /dev/zero '" .. directory .. "/zero.out'"))
  for _, path in ipairs({"/dev/zero", directory .. "/zero.out"}) do
    failsWith(Dovan.FileReadOrca, "Error in FileReadOrca: " .. path .. " is not a regular file", path)
  end
  -- A pipe in place of a file: every reader refuses it at once (the ORCA reader and both kinds
  -- of ReadData used to wait in the open for a writer that never came).
  local pipe = directory .. "/pipe.out"
  if os.execute("mkfifo '" .. pipe .. "' 2>/dev/null") then
    failsWith(Dovan.FileReadOrca, "Error in FileReadOrca: " .. pipe .. " is not a regular file", pipe)
    for _, kind in ipairs({"CompactMatrixType_Table", "CSRMatrix_Type"}) do
      local result = Tobrek.ReadData(kind, pipe)
      check(result == nil or (type(result) == "table" and #result == 0), kind .. ": nothing read from a pipe")
    end
    failsWith(Zu.ReadWavefunction, "cannot be opened for reading", pipe)
  else
    print("skipped: no mkfifo here")
  end
  -- A regular file of one line longer than any line of the format.
  local long = directory .. "/long.out"
  local f = assert(io.open(long, "w"))
  f:write("Basis Dimension  ")
  local chunk = string.rep("x", 65536)
  for _ = 1, 17 do f:write(chunk) end
  f:write("\n")
  f:close()
  failsWith(Dovan.FileReadOrca, "has a line longer than 1048576 characters", long)

  -- Writers: a full device fails at the close and says so.
  failsWith(Tobrek.Export, "Error in Export: writing file /dev/full failed", {1, 2, 3}, "/dev/full")
  -- io.put writes a temporary file of its own beside the saved one: a link planted under a
  -- guessable name is never written through (and left alone).
  x = {1, 2, 3}
  assert(os.execute("ln -s /dev/full '" .. directory .. "/x.Korvan.part'"))
  io.put(directory, "x")
  x = nil
  io.get(directory, "x")
  check(x and x[3] == 3, "the save went to the saved file")
  check(os.execute("test -L '" .. directory .. "/x.Korvan.part'"), "the planted link is left alone")
  -- A saved file that is a link to the full device: the save fails and says so.
  assert(os.execute("ln -s /dev/full '" .. directory .. "/y.Korvan'"))
  y = {1, 2, 3}
  failsWith(io.put, "io.put failed", directory, "y")
end)
cleanup()
if not ok then error(message, 0) end
