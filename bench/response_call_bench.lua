-- G(w, gamma) of a long chain, star and pole list called point by point: the per-level loops of
-- the scalar evaluators. Prints the seconds of each and a check sum to compare binaries with
-- (instruction counts under valgrind --tool=cachegrind are the load-free figure).
-- Run: OMP_NUM_THREADS=1 taskset -c N korvan bench/response_call_bench.lua [levels] [points]
local RF = ResponseFunction
math.randomseed(7)
local n = tonumber(args and args[1]) or 3000
local points = tonumber(args and args[2]) or 20000
local a, b, weights = {0}, {1}, {}
for i = 1, n do
  a[#a + 1] = 2 * math.random() - 1
  if i < n then b[#b + 1] = 0.3 + 0.4 * math.random() end
end
for i = 1, n do weights[i] = b[math.min(i, #b)] ^ 2 end
local forms = {
  {"chain", RF.New({a, b, type = "Tri", mu = 0})},
  {"star", RF.New({a, b, type = "And", mu = 0})},
  {"poles", RF.New({a, weights, type = "ListOfPoles", mu = 0})},
}
for _, form in ipairs(forms) do
  local G = form[2]
  local t0 = os.clock()
  local sum = 0
  for k = 0, points - 1 do sum = sum + G(-3 + 6 * k / points, 0.05).Im end
  print(string.format("%-6s %d levels, %d points: %.3f s, check %.17g", form[1], n, points, os.clock() - t0, sum))
end
