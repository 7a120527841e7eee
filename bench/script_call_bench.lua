-- A tight loop of cheap script calls (math.cos, a native function with a registered name): what
-- the progress line's bookkeeping costs every call. Prints the best of 7 rounds in ns a call; run
-- with the line on and off, and compare binaries (instruction counts under valgrind
-- --tool=callgrind are the load-free figure; use a count of 1000000 and 1 round there):
--   KORVAN_PROGRESS=1 OMP_NUM_THREADS=1 taskset -c N korvan bench/script_call_bench.lua [calls] [rounds]
local calls = tonumber(args and args[1]) or 3000000
local rounds = tonumber(args and args[2]) or 7
local c = math.cos
local best, sum = 1e300, 0
for _ = 1, rounds do
  local t = os.clock()
  local s = 0
  for i = 1, calls do s = s + c(i) end
  best = math.min(best, os.clock() - t)
  sum = s
end
print(string.format("math.cos: %.1f ns a call (best of %d rounds of %d), sum %.6f", best / calls * 1e9, rounds, calls, sum))
