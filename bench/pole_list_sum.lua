-- Benchmark (not a test): a list of many poles summed on a long grid, once by
-- ResponseFunction.ToSpectra (its own loop) and once point by point through G(w, gamma) (the sum
-- every evaluation of a list of poles takes, with its watch for terms out of range).
-- Prints the seconds and a check sum to compare binaries with.
-- Usage: OMP_NUM_THREADS=1 taskset -c N build/korvan bench/pole_list_sum.lua [poles=200] [points=200000]
local RF = ResponseFunction
math.randomseed(11)
local n = tonumber(args and args[1]) or 200
local points = tonumber(args and args[2]) or 200000
local a, w = {0}, {}
for i = 1, n do
  a[#a + 1] = 6 * math.random() - 3
  w[i] = math.random() / n
end
local G = RF.New({a, w, type = "ListOfPoles", mu = 0})
local t0 = os.clock()
local S = RF.ToSpectra(G, {{"Emin", -4}, {"Emax", 4}, {"NE", points}, {"GammaL", 0.1}})
local seconds = os.clock() - t0
local t = Spectra.ToTable(S)
local sum = 0
for i = 1, #t[1], 97 do sum = sum + Complex.Im(t[1][i][2]) end
print(string.format("%d poles, %d points: %.3f s, check %.17g", n, points, seconds, sum))

-- The same list point by point: a tenth of the points, each a whole sum over the poles.
local calls = math.max(1, math.floor(points / 10))
t0 = os.clock()
sum = 0
for k = 1, calls do sum = sum + Complex.Im(G(-4 + 8 * k / calls, 0.1)) end
print(string.format("%d poles, %d points by G(w, gamma): %.3f s, check %.17g", n, calls, os.clock() - t0, sum))
