-- A run ended by a signal keeps what the script wrote to files it opened to read and write
-- ("r+", "w+", "a+", also binary) as well: the text their stdio buffers still held goes where the
-- stream would have put it, after a read without a seek too (the buffer then holds text read
-- ahead, which is no text written and stays as it is in the file). Files opened with a megabyte
-- buffer, a file closed just before the signal, and a pipe to a program that reads nothing (the
-- script blocked in a write to it) leave the run ending at once with everything else whole.
local testing = require "testing"
local check = testing.check
local shell = testing.shell
local writefile = testing.writeFile
local korvan = testing.programPath()
local function readfile(path)
  local f = io.open(path, "rb")
  if f == nil then return nil end
  local text = f:read("*a")
  f:close()
  return text
end
local function lines(format, from, to)
  local t = {}
  for i = from, to do t[#t + 1] = string.format(format, i) end
  return table.concat(t)
end

local dir = testing.temporaryDirectory()
writefile(dir .. "/child.lua", [[
local dir, blocked = args[1], args[2] == "blocked"
-- A program that reads nothing: the pipe fills and a write to it waits for good.
local pipe = blocked and io.popen("echo $$ >'" .. dir .. "/reader'; exec sleep 60", "w")
-- Ten lines read (the buffer holds the next kilobytes), then text written without a seek: it
-- belongs where the reading stopped.
local rp = assert(io.open(dir .. "/rp.txt", "r+"))
for i = 1, 10 do rp:read("*l") end
for i = 1, 50 do rp:write(string.format("new %d\n", i)) end
-- A seek, then bytes written over the middle.
local rb = assert(io.open(dir .. "/rb.bin", "r+b"))
rb:seek("set", 1000)
for i = 1, 300 do rb:write(string.char(i % 256)) end
-- Written, read back from the start, written on at the end.
local wp = assert(io.open(dir .. "/wp.txt", "w+"))
for i = 1, 3000 do wp:write(string.format("line %d of wp\n", i)) end
wp:seek("set", 0)
local first = wp:read("*l")
wp:seek("end")
wp:write("after ", first, "\n")
for i = 1, 100 do wp:write(string.format("more %d of wp\n", i)) end
local wb = assert(io.open(dir .. "/wb.bin", "w+b"))
for i = 1, 3000 do wb:write(string.char(i % 251)) end
-- Appended after an earlier record; the record read back between the writes.
local ap = assert(io.open(dir .. "/ap.txt", "a+"))
for i = 1, 3000 do ap:write(string.format("line %d of ap\n", i)) end
ap:seek("set", 0)
local record = ap:read("*l")
ap:write("read: ", record, "\n")
for i = 1, 100 do ap:write(string.format("more %d of ap\n", i)) end
-- A buffer of a megabyte.
local big = assert(io.open(dir .. "/big.txt", "w"))
big:setvbuf("full", 1048576)
for i = 1, 20000 do big:write(string.format("line %d of big\n", i)) end
-- Closed just before.
local closed = assert(io.open(dir .. "/closed.txt", "w"))
for i = 1, 100 do closed:write(string.format("line %d of closed\n", i)) end
closed:close()
assert(io.open(dir .. "/ready", "w")):close()
if blocked then
  while true do pipe:write(string.rep("x", 4096)) end
end
while true do end
]])

local old = lines("old line %d\n", 1, 4000)
local tenLines = #lines("old line %d\n", 1, 10)
local new = lines("new %d\n", 1, 50)
local xs = string.rep("x", 5000)
local middle = {}
for i = 1, 300 do middle[i] = string.char(i % 256) end
middle = table.concat(middle)
local wbBytes = {}
for i = 1, 3000 do wbBytes[i] = string.char(i % 251) end
local earlier = "an earlier record\n"
local expected = {
  ["rp.txt"] = old:sub(1, tenLines) .. new .. old:sub(tenLines + #new + 1),
  ["rb.bin"] = xs:sub(1, 1000) .. middle .. xs:sub(1301),
  ["wp.txt"] = lines("line %d of wp\n", 1, 3000) .. "after line 1 of wp\n" .. lines("more %d of wp\n", 1, 100),
  ["wb.bin"] = table.concat(wbBytes),
  ["ap.txt"] = earlier .. lines("line %d of ap\n", 1, 3000) .. "read: an earlier record\n" ..
      lines("more %d of ap\n", 1, 100),
  ["big.txt"] = lines("line %d of big\n", 1, 20000),
  ["closed.txt"] = lines("line %d of closed\n", 1, 100),
}

-- {signal, exit status, where the script is at the signal}
for _, case in ipairs({{"TERM", 143, "looping"}, {"HUP", 129, "looping"}, {"TERM", 143, "blocked"}}) do
  local signal, status, where = case[1], case[2], case[3]
  os.execute("rm -f '" .. dir .. "'/*.txt '" .. dir .. "'/*.bin '" .. dir .. "'/ready '" .. dir .. "'/reader")
  writefile(dir .. "/rp.txt", old)
  writefile(dir .. "/rb.bin", xs)
  writefile(dir .. "/ap.txt", earlier)
  -- Blocked: the signal once the pipe's reader has started (the pipe fills at once).
  local rc = shell(string.format(
    "exec 2>/dev/null; '%s' '%s/child.lua' '%s' %s >/dev/null 2>&1 & pid=$!; " ..
    "for i in $(seq 3000); do [ -e '%s/ready' ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " ..
    "%s kill -%s $pid; " ..
    "for i in $(seq 1000); do kill -0 $pid 2>/dev/null || break; sleep 0.01; done; " ..
    "kill -0 $pid 2>/dev/null && { kill -KILL $pid; echo still running; }; wait $pid; echo $?",
    korvan, dir, dir, where, dir,
    where == "blocked" and string.format(
      "for i in $(seq 3000); do [ -s '%s/reader' ] && break; sleep 0.01; done; sleep 0.2;", dir) or "",
    signal))
  local reader = tonumber(readfile(dir .. "/reader") or "")
  if reader ~= nil then shell("kill " .. reader .. " 2>/dev/null") end
  check(rc == status .. "\n", "%s %s: %q", signal, where, rc)
  for name, text in pairs(expected) do
    local got = readfile(dir .. "/" .. name) or ""
    if got ~= text then
      local at = 1
      while got:sub(at, at) == text:sub(at, at) do at = at + 1 end
      check(false, "%s %s: %s holds %d bytes where %d were written, first different at byte %d (%q)", signal,
            where, name, #got, #text, at, got:sub(at, at + 15))
    end
  end
end
os.execute("rm -rf '" .. dir .. "'")
