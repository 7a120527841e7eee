-- The program as a process: start-up report, load and run failures with their streams and exit
-- codes, the global args, and the interactive loop driven through standard input.
local testing = require "testing"
local check = testing.check
local shell = testing.shell
local korvan = testing.programPath()

local readfile = testing.readFile
local function writefile(path, text)
  local f = assert(io.open(path, "w"))
  f:write(text)
  f:close()
end

local outPath, errPath, inPath, scriptPath = os.tmpname(), os.tmpname(), os.tmpname(), os.tmpname() .. ".lua"
-- Runs the program with `arguments` (and `input` on standard input); returns the exit code, the
-- standard output after the start-up report, the report itself and the standard error.
local function run(arguments, input)
  writefile(inPath, input or "")
  local code = shell(string.format("'%s' %s <'%s' >'%s' 2>'%s'; echo $?", korvan, arguments, inPath, outPath, errPath))
  local out = readfile(outPath)
  local report, rest = out:match("^(.-\n)\n(.*)$")
  return tonumber(code), rest, report, readfile(errPath)
end

-- A missing script: the whole start-up report, then the load message on standard output.
local code, out, report, err = run("/nonexistent/missing.lua")
check(code == 1, "exit code %s", tostring(code))
check(err == "", "standard error: %q", err)
check(out == "Error while loading the script:\ncannot open /nonexistent/missing.lua: No such file or directory\n\n", "%q", out)
local lines = {}
for line in report:gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
check(#lines == 30, "report of %d lines", #lines)
for i = 1, 24 do check(#lines[i] == 61, "banner line %d: %q", i, lines[i]) end
check(lines[1] == string.rep("=", 61) and lines[24] == string.rep("=", 61), "rules")
check(lines[14]:match("^====            compiled at: %a%a%a [ %d]%d %d%d%d%d at %d%d:%d%d:%d%d     ====$"), "%q", lines[14])
check(lines[25]:match("^Program executed on: %a%a%a %a%a%a [ %d]%d %d%d:%d%d:%d%d %d+$"), "%q", lines[25])
check(lines[26]:match("^Running on host    : .+$"), "%q", lines[26])
check(lines[27]:match("^number of available processors              : %d+$"), "%q", lines[27])
check(lines[28]:match("^maximum number of threads in parallel region: %d+$"), "%q", lines[28])
check(lines[29] == "Smallest positive float  : 2.225074E-308 ", "%q", lines[29])
check(lines[30] == "Smallest deviation from 1: 2.220446E-16 ", "%q", lines[30])

-- A syntax error is a load failure.
writefile(scriptPath, "print('never')\nx = = 1\n")
code, out, report, err = run("'" .. scriptPath .. "'")
check(code == 1 and err == "", "syntax error: %s %q", tostring(code), err)
check(out:match("^Error while loading the script:\n.-:2: unexpected symbol near '='\n\n$"), "%q", out)

-- A run-time error: what was printed stays, the message goes to standard error without traceback.
writefile(scriptPath, "print('before')\nerror('boom')\n")
code, out, report, err = run("'" .. scriptPath .. "'")
check(code == 1 and out == "before\n", "run-time error: %s %q", tostring(code), out)
check(err:match("^Error while executing the script:\n.-:2: boom\n\n$"), "%q", err)
check(not err:find("traceback"), "traceback in %q", err)

-- Error values without text still give a defined message.
for _, case in ipairs({{"error({})", "(error object is a table value)"},
                       {"error(setmetatable({}, {__tostring = function() return 'own' end}))", "own"},
                       {"error()", "(error object is a nil value)"}}) do
  writefile(scriptPath, case[1])
  code, out, report, err = run("'" .. scriptPath .. "'")
  check(code == 1 and err == "Error while executing the script:\n" .. case[2] .. "\n\n", "%s: %q", case[1], err)
end

-- args: strings after the script name; no table without further arguments.
writefile(scriptPath, "print(args == nil)")
code, out = run("'" .. scriptPath .. "'")
check(code == 0 and out == "true\n", "%q", out)
writefile(scriptPath, "print(#args, args[1], type(args[2]), args[2], args[0])")
code, out = run("'" .. scriptPath .. "' x 7")
check(code == 0 and out == "2\tx\tstring\t7\tnil\n", "%q", out)

-- Flush-to-zero holds for scripts.
writefile(scriptPath, "assert(1e-300 * 1e-10 == 0) assert(2.2250738585072014e-308 / 2 == 0)")
check(run("'" .. scriptPath .. "'") == 0, "flush to zero")

-- Standard output that cannot be written (a full disk, here /dev/full) fails the run: the results
-- are lost, so the exit code must not say success. The same for the interactive loop and for a
-- script that fails anyway.
for _, case in ipairs({{"'" .. scriptPath .. "'", "print('results')", 1}, {"'" .. scriptPath .. "'", "error('boom')", 1},
                       {"", nil, 1}}) do
  writefile(scriptPath, case[2] or "")
  writefile(inPath, case[2] and "" or "=1\n")
  code = shell(string.format("'%s' %s <'%s' >/dev/full 2>'%s'; echo $?", korvan, case[1], inPath, errPath))
  err = readfile(errPath)
  check(tonumber(code) == case[3], "full standard output, %s: exit code %s", case[2] or "interactive", code)
  check(err:match("Error: writing the standard output failed[^\n]*\n$"), "%s: %q", case[2] or "interactive", err)
end

-- os.exit leaves through exit(), past the end of main: lost output still fails the run, a kept
-- standard output keeps the script's own code, and a file the script left open keeps its text.
local keptPath = os.tmpname()
local exitScript = "local f = io.open('" .. keptPath .. "', 'w') f:write('kept') print('results') "
for _, case in ipairs({{"'" .. scriptPath .. "'", exitScript .. "os.exit(0)", "/dev/full", 1},
                       {"'" .. scriptPath .. "'", exitScript .. "os.exit(3, true)", "/dev/full", 1},
                       {"'" .. scriptPath .. "'", exitScript .. "os.exit(3)", "/dev/null", 3},
                       {"", "os.exit(true, true)", "/dev/full", 1},
                       {"", "os.exit(true)", "/dev/null", 0}}) do
  writefile(scriptPath, case[1] ~= "" and case[2] or "")
  writefile(inPath, case[1] == "" and case[2] .. "\n" or "")
  writefile(keptPath, "")
  code = shell(string.format("'%s' %s <'%s' >%s 2>'%s'; echo $?", korvan, case[1], inPath, case[3], errPath))
  err = readfile(errPath)
  check(tonumber(code) == case[4], "%s > %s: exit code %s", case[2], case[3], code)
  local lost = case[3] == "/dev/full"
  check(lost == (err:match("^Error: writing the standard output failed[^\n]*\n$") ~= nil), "%s: %q", case[2], err)
  if case[1] ~= "" then check(readfile(keptPath) == "kept", "%s: open file %q", case[2], readfile(keptPath)) end
end

-- A standard stream closed at start-up: the script's first file must not receive the report or
-- the prints in its place; lost standard output fails the run, a closed standard error does not.
for _, case in ipairs({{">&- 2>'" .. errPath .. "'", 1}, {">'" .. outPath .. "' 2>&-", 0}}) do
  writefile(scriptPath, "local f = io.open('" .. keptPath .. "', 'w') print('results') io.stdout:flush() " ..
                        "io.stderr:write('warning') f:write('kept') f:close()")
  writefile(errPath, "")
  code = shell(string.format("'%s' '%s' <'%s' %s; echo $?", korvan, scriptPath, inPath, case[1]))
  check(tonumber(code) == case[2], "%s: exit code %s", case[1], code)
  check(readfile(keptPath) == "kept", "%s: open file %q", case[1], readfile(keptPath))
  if case[2] == 1 then
    check(readfile(errPath):match("^warningError: writing the standard output failed[^\n]*\n$"), "%q", readfile(errPath))
  end
end
os.remove(keptPath)

-- The interactive loop.
local input = table.concat({
  "=1+2", "x = 5", "=x", "=y", "for i = 1, 2 do", "print(i)", "end", "=", "=1, 'a', nil",
  "_PROMPT = 7", "=nil", "_PROMPT = {}", "_PROMPT2 = '++ '", "if true then", "print(1) end", "if false then", "=1 end",
  "error('boom')", "error({})", "error()", "error(setmetatable({}, {__tostring = function() return 'mine' end}))",
  "x = = 1", "warning('careful')",
  "=table.unpack({}, 1, 999950)", "='still running'",
  "print = 5", "=1", "print = nil",
  "setmetatable(_G, {__index = function(t, k) error('no global ' .. k) end})", "=2",
  "rawset(_G, 'print', function(...) io.write('P:', select('#', ...), '\\n') end)", "=1, 2",
  "for i = 1, 3 do",
}, "\n") .. "\n"
code, out, report, err = run("", input)
check(code == 0, "interactive exit code %s", tostring(code))
local expectedOut = table.concat({
  "K 3", "K K 5", "K nil", "K >> >> 1", "2", "K K 1\ta\tnil", "K 7nil", "7K K ++ 1",
  "K ++ K K K K K K warning: stdin:1: careful", "K K still running", "K K K K K K K P:2",
  "K ++ ", "",
}, "\n")
check(out == expectedOut, "interactive output:\n%s", out)
local expectedErr = table.concat({
  "stdin:2: unexpected symbol near '='", "stdin:1: boom", "stack traceback:", "\t[C]: in function 'error'", "\tstdin:1: in main chunk",
  "\t[C]: in ?", "(no error message)", "mine", "stdin:1: unexpected symbol near '='",
  "stack overflow (too many results to print)",
  "error calling 'print' (attempt to call a number value)", "stdin:1: no global print", "",
}, "\n")
check(err == expectedErr, "interactive errors:\n%s", err)

-- A long line arrives in pieces of 511 characters.
code, out = run("", "x = 1 --" .. string.rep("-", 592) .. "\n=x\n")
check(code == 0 and out:match("^K K K 1\nK \n$"), "%q", out)

-- An interrupt ends the running statement only; the loop goes on with the next one.
writefile(inPath, "io.write('ready\\n') io.stdout:flush() while true do end\n=1\n")
code = shell(string.format("'%s' <'%s' >'%s' 2>'%s' & pid=$!; " ..
                           "for i in $(seq 300); do grep -q 'K ready' '%s' && break; sleep 0.1; done; kill -INT $pid; " ..
                           "( sleep 20; kill -KILL $pid ) >/dev/null 2>&1 </dev/null & guard=$!; wait $pid; rc=$?; " ..
                           "kill $guard; echo $rc", korvan, inPath, outPath, errPath, outPath))
out = readfile(outPath):match("^.-\n\n(.*)$")
err = readfile(errPath)
check(tonumber(code) == 0 and out == "K ready\nK 1\nK \n", "after an interrupt: %s %q", code, out)
check(err:match("^.*interrupted!\nstack traceback:\n"), "%q", err)


-- Standard output to a file that reaches the size limit: the error says why, whether the file is
-- appended to (written a line at a time) or written from its start.
writefile(scriptPath, "for i = 1, 20000 do print(string.rep('x', 60)) end")
for _, redirect in ipairs({">>", ">"}) do
  writefile(outPath, "")
  code = shell(string.format("(ulimit -f 4; '%s' '%s' <'%s' %s'%s' 2>'%s'); echo $?", korvan, scriptPath, inPath,
                             redirect, outPath, errPath))
  err = readfile(errPath)
  check(tonumber(code) == 1, "%s at the size limit: exit code %s", redirect, code)
  check(err == "Error: writing the standard output failed: File too large\n", "%s at the size limit: %q", redirect, err)
end

os.remove(outPath) os.remove(errPath) os.remove(inPath) os.remove(scriptPath)
print("process behaviour checked")
