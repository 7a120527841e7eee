#!/bin/bash
# Runs ended by SIGTERM at random moments while the script writes lines to a file of its own
# (io.open), with now and then a flush and a seek (not a test: it takes a minute). The file must
# always hold a prefix of the text the script wrote, never a byte twice or out of order; the
# summary counts the ends at a line end (everything the script had written reached the file) and
# those inside a line (the signal came during the script's own write, whose rest is lost).
#   bench/script_files_at_signal.sh [korvan] [rounds] [work between writes: Lua loop steps] [mode]
# The mode of io.open ("w" by default; "w+", "r+", "a+" also read back the line written last now
# and then, after a seek, so that the buffer switches between reading and writing).
korvan=${1:-build/korvan}
rounds=${2:-60}
work=${3:-0}
mode=${4:-w}
dir=$(mktemp -d /tmp/script_files_at_signal_XXXXXX)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/child.lua" <<EOF
local mode = "$mode"
local f = assert(io.open(args[1], mode))
local i = 0
while true do
  i = i + 1
  local line = string.format("line %d of the log with some padding to make it longer\n", i)
  f:write(line)
  local s = 0
  for k = 1, $work do s = s + k end
  if i % 997 == 0 then f:flush() end
  if i % 1511 == 0 then f:seek("cur") end
  if mode ~= "w" and i % 401 == 0 then
    f:seek("cur", -#line)
    assert(f:read("*l") .. "\n" == line)
    f:seek("end")
  end
end
EOF
cat >"$dir/check.lua" <<'EOF'
local f = assert(io.open(args[1], "rb"))
local t = f:read("*a")
f:close()
local n, pos = 0, 1
while true do
  n = n + 1
  local l = string.format("line %d of the log with some padding to make it longer\n", n)
  if t:sub(pos, pos + #l - 1) ~= l then
    local rest = t:sub(pos)
    if #rest < #l and l:sub(1, #rest) == rest then
      print(#rest == 0 and "RESULT whole" or "RESULT cut")
    else
      print("RESULT FAULT at line " .. n)
    end
    break
  end
  pos = pos + #l
end
EOF
for ((i = 0; i < rounds; i++)); do
  rm -f "$dir/log.txt"
  [ "$mode" = "r+" ] && : >"$dir/log.txt"
  "$korvan" "$dir/child.lua" "$dir/log.txt" >/dev/null 2>&1 &
  pid=$!
  sleep "0.$((RANDOM % 9 + 1))"
  kill -TERM $pid
  wait $pid 2>/dev/null
  status=$?
  [ $status -eq 143 ] || echo "RESULT FAULT exit status $status"
  "$korvan" "$dir/check.lua" "$dir/log.txt" 2>&1 | grep -a '^RESULT'
done | sort | uniq -c
