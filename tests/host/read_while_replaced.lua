-- A file read while another run replaces it again and again: every read sees one whole version,
-- the older or the newer, never a mix or a cut-off one (the writer's new version is renamed into
-- place, so an open reader keeps the version it opened). Wave functions (binary and text), a
-- list of matrices and a saved variable, each written in two sizes by turns.
local testing = require "testing"
local check, shell, writefile = testing.check, testing.shell, testing.writeFile
local korvan = testing.programPath()
local dir = testing.temporaryDirectory()

-- The writer: two versions of each kind, told apart by their size, written by turns.
local writer = dir .. "/writer.lua"
writefile(writer, [[
local dir, rounds = args[1], tonumber(args[2])
local function psi(n)
  local list = {}
  for i = 1, n do
    local det = {}
    for b = 0, 13 do det[b + 1] = (math.floor((i - 1) / 2 ^ b) % 2 == 1) and "1" or "0" end
    list[i] = {table.concat(det), 1 / i}
  end
  return NewWavefunction(14, 0, list)
end
local function rows(n)
  local t = {}
  for i = 1, n do
    t[i] = {}
    for j = 1, n do t[i][j] = i - j end
  end
  return Matrix.New(t)
end
local small, large = psi(50), psi(4000)
local few, many = {rows(3)}, {rows(40), rows(40)}
for round = 1, rounds do
  local p, m = round % 2 == 0 and small or large, round % 2 == 0 and few or many
  p.Print({{"file", dir .. "/psi.bin"}, {"Binary", true}})
  p.Print({{"file", dir .. "/psi.txt"}, {"Plain", true}})
  Tobrek.WriteData("CompactMatrixType_Table", dir .. "/list.dat", m)
  Saved = round % 2 == 0 and {1, 2} or {3, 4, 5, 6}
  io.put(dir, "Saved")
end
print("writer done")
]])

-- Both versions in place before the reads begin.
shell(string.format("'%s' '%s' '%s' 2 >/dev/null 2>&1", korvan, writer, dir))
local pid = shell(string.format("'%s' '%s' '%s' 60 >'%s/writer.out' 2>&1 & echo $!", korvan, writer, dir, dir))
local reads, bad = 0, {}
local function running()
  return shell("kill -0 " .. pid:gsub("\n", "") .. " 2>/dev/null && echo yes") == "yes\n"
end
repeat
  for _, case in ipairs({{"psi.bin", {{"Binary", true}}}, {"psi.txt", {}}}) do
    local ok, read = pcall(Zu.ReadWavefunction, dir .. "/" .. case[1], case[2])
    if not ok or (read.N ~= 50 and read.N ~= 4000) then bad[#bad + 1] = case[1] .. ": " .. tostring(ok and read.N or read) end
  end
  local list = Tobrek.ReadData("CompactMatrixType_Table", dir .. "/list.dat")
  if not (#list == 1 or #list == 2) then bad[#bad + 1] = "list.dat: " .. #list .. " matrices" end
  Saved = nil
  local ok, message = pcall(io.get, dir, "Saved")
  if not ok or type(Saved) ~= "table" or not (#Saved == 2 or #Saved == 4) then
    bad[#bad + 1] = "saved: " .. tostring(ok and Saved or message)
  end
  reads = reads + 1
until not running() or reads > 2000
while running() do shell("sleep 0.05") end
check(reads >= 5, "only %d reads while the writer ran", reads)
check(#bad == 0, "%d of %d reads saw no whole version, e.g. %s", #bad, reads, bad[1] or "")
check(testing.readFile(dir .. "/writer.out"):find("writer done", 1, true), "the writer did not finish")
check(shell("ls -a '" .. dir .. "' | grep -c -e '\\.part-' -e '^\\.korvan'") == "0\n", "temporaries left")
os.execute("rm -rf '" .. dir .. "'")
