-- Standard output that goes out in whole lines keeps the order the script wrote in, whatever
-- shares its file or pipe: standard error sent to the same place (`2>&1`), a table written to
-- /dev/stdout after a line begun with io.write, print between io.write calls, and a program the
-- script starts after an explicit io.flush (also when a warning, or the half second in which the
-- gathered lines are sent, came between the line begun and the flush, or the text filled the
-- stream's 64 kB buffer exactly). A run stopped by a signal leaves whole lines only.
local testing = require "testing"
local check, shell, readfile, writefile = testing.check, testing.shell, testing.readFile, testing.writeFile
local korvan = testing.programPath()
local dir = testing.temporaryDirectory()

local script = dir .. "/order.lua"
writefile(script, [[
print("START")
io.write("out 1\n"); io.stderr:write("err 1\n"); io.write("out 2\nTable: ")
Tobrek.Export({{1, 2}}, "/dev/stdout")
io.write("a"); print("b"); io.write("c\n")
io.write("partial "); io.flush(); os.execute("echo child")
io.write("half "); io.stderr:write("err 3\n"); io.flush(); os.execute("echo child 2")
io.write("waited "); os.execute("sleep 1.2"); io.flush(); os.execute("echo child 3")
io.write(string.rep("y", 70000)); io.stderr:write("err 4\n"); io.flush(); os.execute("echo child 4")
io.write(string.rep("z", 65536)); io.flush(); os.execute("echo child 5")
io.write("v\n", string.rep("w", 65534)); io.stdout:flush(); os.execute("echo child 6")
for i = 1, 3000 do io.write("row ", i, "\n") end
io.stderr:write("err 2\n")
io.write("end\n")
]])
local rows = {}
for i = 1, 3000 do rows[i] = "row " .. i .. "\n" end
local expected = "START\nout 1\nerr 1\nout 2\nTable: 1.000000E+00\t2.000000E+00\t\nab\nc\npartial child\n" ..
                 "err 3\nhalf child 2\nwaited child 3\n" .. "err 4\n" .. string.rep("y", 70000) .. "child 4\n" ..
                 string.rep("z", 65536) .. "child 5\n" .. "v\n" .. string.rep("w", 65534) .. "child 6\n" ..
                 table.concat(rows) .. "err 2\nend\n"

local log = dir .. "/log"
for _, case in ipairs({
  {"a file", "> '%s' 2>&1"},
  {"a file appended to", ">> '%s' 2>&1"},
  {"a pipe", "2>&1 | cat > '%s'"},
}) do
  os.remove(log)
  shell(string.format("env -u KORVAN_PROGRESS OMP_NUM_THREADS=1 '%s' '%s' ", korvan, script) .. string.format(case[2], log))
  local text = readfile(log)
  local from = text:find("START\n", 1, true)
  check(from and text:sub(from) == expected, "%s: the order was lost: %q", case[1],
        from and text:sub(from, from + 200) or text:sub(1, 200))
end

-- A line still held when the run ends (os.exit, an error, the end of the script, a line longer
-- than the buffer), and the buffering a script asks for itself: nothing is lost or moved.
local long = string.rep("y", 70000)
for _, case in ipairs({
  {"os.exit", 'io.write(LONG, "tail"); os.exit(0)', 0, long .. "tail"},
  {"os.exit closing the state", 'io.write(LONG, "tail"); os.exit(3, true)', 3, long .. "tail"},
  {"an error", 'io.write(LONG, "tail"); error("x")', 1, long .. "tail"},
  {"the end", 'io.write("a\\nb", LONG)', 0, "a\nb" .. long},
  {"line buffering", 'io.stdout:setvbuf("line"); io.write("a\\nb"); io.write("c\\n", LONG, "\\n")', 0, "a\nbc\n" .. long .. "\n"},
  {"no buffering", 'io.stdout:setvbuf("no"); io.write(LONG, "tail\\n"); io.write("x")', 0, long .. "tail\nx"},
  {"no buffering after a full buffer", 'io.write(string.rep("z", 65536)); io.stdout:setvbuf("no"); os.execute("echo child")',
   0, string.rep("z", 65536) .. "child\n"},
  {"a seek", 'io.write("abc"); assert(io.stdout:seek("cur")); io.write("def\\n")', 0, "abcdef\n"},
}) do
  writefile(script, "local LONG = string.rep('y', 70000)\nprint('START')\n" .. case[2] .. "\n")
  os.remove(log)
  local status = shell(string.format("OMP_NUM_THREADS=1 '%s' '%s' >> '%s' 2>/dev/null; echo $?", korvan, script, log))
  local text = readfile(log)
  local from = text:find("START\n", 1, true)
  check(tonumber(status) == case[3] and from and text:sub(from + 6) == case[4], "%s: status %s, %q", case[1], status,
        from and text:sub(from + 6, from + 60) or text:sub(1, 60))
end

-- Stopped by SIGTERM with a line begun: the log ends at the end of a line, the line begun is not
-- in it, and what was written before is, also the lines io.write gathered without a flush (they
-- reach the log within a moment of their writing).
writefile(script, [[
print("first")
for i = 1, 200 do io.write("whole ", i, "\n") end
io.write("flushed half")
io.flush()
print(" and its end")
for i = 1, 200 do io.write("more ", i, "\n") end
io.write("half a line")
while true do end
]])
os.remove(log)
local status = shell(string.format(
  "env -u KORVAN_PROGRESS OMP_NUM_THREADS=1 '%s' '%s' >> '%s' 2>/dev/null & pid=$!; n=0; " ..
  "while ! grep -q 'more 200' '%s' 2>/dev/null && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; " ..
  "sleep 0.2; kill -TERM $pid; wait $pid; echo $?", korvan, script, log, log))
local text = readfile(log)
check(status:match("^143") ~= nil, "status %q", status)
check(text:find("first\nwhole 1\n", 1, true) and text:find("whole 200\nflushed half and its end\nmore 1\n", 1, true) and text:sub(-9) == "more 200\n",
      "the log of the stopped run: %q", text:sub(-300))

os.execute("rm -rf '" .. dir .. "'")
