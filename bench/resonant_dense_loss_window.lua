-- Benchmark (not a test): the dense resonant map of the seven-site Hubbard ring with a flux (3 up
-- and 3 down electrons, one added up electron, three added down electrons: 1225 intermediate and
-- 1225 final determinants), the incident grid fixed and the loss grid left to the call, which then
-- weighs the final levels at every incident energy before the spectra are made. With "set" the loss
-- grid is given (the window the call would choose), so the difference of the two times is the cost
-- of that weighing.
-- Usage: OMP_NUM_THREADS=4 build/korvan bench/resonant_dense_loss_window.lua [NE1=300] [set]
package.path = "tests/lua/?.lua;" .. package.path
Verbosity(0)
local R = require "hubbard_ring"
local L = 7
local H = R.ring(L, 4, 0.3)
local psi = Eigensystem(H, R.sector(L, 3, 3), 1)
local NF = 2 * L
local T1 = NewOperator("Cr", NF, 0)
local T2 = {NewOperator("Cr", NF, 1), NewOperator("Cr", NF, 3), NewOperator("Cr", NF, 5)}
local options = {{"NE1", tonumber(args and args[1] or 300)}, {"NE2", 1000}, {"Emin1", 1.5}, {"Emax1", 12}}
if args and args[2] == "set" then
  options[#options + 1] = {"Emin2", 2.40754669352212}
  options[#options + 1] = {"Emax2", 27.5801264777458}
end
local t0 = os.time()
local S = CreateResonantSpectra(H, H, T1, T2, psi, options)
local t = Spectra.ToTable(S)
local sum = 0
for k = 1, #t, 7 do
  for i = 1, #t[k], 13 do sum = sum + Complex.Im(t[k][i][2]) end
end
print(string.format("spectra %d loss grid %.15g .. %.15g checksum %.15g (%d s)", S.N, t[1][1][1], t[1][#t[1]][1], sum,
                    os.time() - t0))
