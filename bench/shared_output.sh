#!/bin/sh
# Processor time of output to a log appended to, a file, and a pipe: 600 000 io.write lines, the
# same with print, and a table of 200 000 rows written to /dev/stdout. Alternates the binaries
# given (new and old) for several rounds on one core; give the load with the figures.
# Usage: bench/shared_output.sh ROUNDS BINARY...
rounds=${1:-3}
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/write.lua" <<'LUA'
for i = 1, 600000 do io.write("line number ", i, " of the io.write test\n") end
LUA
cat > "$dir/print.lua" <<'LUA'
for i = 1, 600000 do print("line number " .. i .. " of the print test") end
LUA
cat > "$dir/table.lua" <<'LUA'
local rows = {}
for i = 1, 200000 do rows[i] = {i * 0.25, i * 1e-3, 3} end
Tobrek.Export(rows, "/dev/stdout")
LUA
uptime
for round in $(seq "$rounds"); do
  for binary in "$@"; do
    for script in write print table; do
      rm -f "$dir/log"
      /usr/bin/time -f "$round $binary $script >>: %U+%S s" env OMP_NUM_THREADS=1 taskset -c 12 "$binary" "$dir/$script.lua" >> "$dir/log"
      rm -f "$dir/log"
      /usr/bin/time -f "$round $binary $script >: %U+%S s" env OMP_NUM_THREADS=1 taskset -c 12 "$binary" "$dir/$script.lua" > "$dir/log"
      /usr/bin/time -f "$round $binary $script |: %U+%S s" env OMP_NUM_THREADS=1 taskset -c 12 "$binary" "$dir/$script.lua" | cat > /dev/null
    done
  done
done
uptime
