-- The growing products of the X1 XAS chains without the chains (not a test): Hf of the impurity
-- model (impurity_model.lua) applied args[1] times (default 3) to Tx psi, each product into a basis
-- that grows term by term, untruncated. Prints the processor time of the products and the size of
-- each result; the growing steps of `xas_bench.lua` are products of this kind on 139-504 k
-- determinants. Compare binaries by alternating runs, e.g.
--   OMP_NUM_THREADS=3 taskset -c 8-10 /usr/bin/time build/korvan bench/growing_product_bench.lua 3
-- and the run with 0 products (the ground state alone) subtracted.
args = args or {}  -- run without arguments: every one at its default
local n = tonumber(args[1] or "3")
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local model = dofile(here .. "impurity_model.lua")
local psi = Eigensystem(model.Hi, model.R, 1)
local v = model.Tx * psi
local clock = os.clock()
local sizes = {}
for k = 1, n do
  v = model.Hf * v
  sizes[#sizes + 1] = tostring(v.N)
end
print(string.format("result growing products %d cpu %.2f s sizes %s", n, os.clock() - clock, table.concat(sizes, " ")))
