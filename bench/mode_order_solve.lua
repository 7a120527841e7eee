-- The ground state of a model of product_order_model.lua or mode_order_model.lua in one of its
-- layouts (not a test): args[1] the model's script, args[2] its argument (the layout). Prints the
-- energy and the solver's report of its products (Verbosity 0x102), to compare the layouts' solves:
--   OMP_NUM_THREADS=8 build/korvan bench/mode_order_solve.lua bench/product_order_model.lua baths-first
Verbosity(0x102)
args = args or {}
local script, layout = args[1] or "bench/product_order_model.lua", args[2] or "shells"
args = {layout}
dofile(script)
local R = {NF, 0, {string.rep("1", NF), NE, NE}}
local started = os.clock()
local psi = Eigensystem(H, R, 1)
print(string.format("result %s %s determinants %d energy %.12f", script, layout, psi.N, Braket(psi, H, psi)))
