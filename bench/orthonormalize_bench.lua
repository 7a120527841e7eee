-- Loewdin orthonormalisation of large wave functions by the script function (not a test):
--   OMP_NUM_THREADS=1 build/korvan bench/orthonormalize_bench.lua [members=8] [determinants=20000] [repeats=5]
-- Each member holds its own random determinants of 24 modes, so the results live on the union of
-- all of them; the line "time" gives the seconds for the repeats. The check of the results'
-- orthonormality once cost four times the orthonormalisation itself when it ran on those bases.
args = args or {}
local members = tonumber(args[1] or 8)
local size = tonumber(args[2] or 20000)
local repeats = tonumber(args[3] or 5)
local seed = 5
local function random()
  seed = (seed * 16807) % 2147483647
  return seed / 2147483647
end
local list = {}
for k = 1, members do
  local dets = {}
  for d = 1, size do
    local bits = {}
    for i = 1, 24 do bits[i] = random() < 0.5 and "1" or "0" end
    dets[d] = {table.concat(bits), random() - 0.5}
  end
  list[k] = NewWavefunction(24, 0, dets)
end
local start = os.clock()
for _ = 1, repeats do Orthonormalize(list) end
print(string.format("time %.3f", os.clock() - start))
