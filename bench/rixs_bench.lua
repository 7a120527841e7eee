-- 2p3d RIXS of the Ni2+ ion of examples/NiO_L23_XAS.lua for the benchmark of small resonant
-- spectra (not a test): 45 ground-space and 60 intermediate determinants, three excitation and
-- three emission polarisations, NE1 = 200, NE2 = 2000. args[1] (optional): "lanczos" (the
-- default: DenseBorder 0, the Lanczos method) or "dense". Prints a sum over four of the spectra (a
-- check of the run) and the processor time of the call. args[2] (optional): the path of the example
-- (default examples/NiO_L23_XAS.lua, from the source directory). Run by load_bench.sh.
local method = args and args[1] or "lanczos"
local example = args and args[2] or "examples/NiO_L23_XAS.lua"
local out = io.output()
io.output("/dev/null")
args = {"/dev/null"}
dofile(example)
io.output(out)
Verbosity(0)
local H, psi, T1 = NiO.H, NiO.psi, NiO.T
local T2 = {ConjugateTranspose(T1[1]), ConjugateTranspose(T1[2]), ConjugateTranspose(T1[3])}
local options = {{"NE1", 200}, {"NE2", 2000}, {"Gamma1", 0.4}, {"Gamma2", 0.2}}
if method == "lanczos" then options[#options + 1] = {"DenseBorder", 0} end
local started = os.clock()
local S = CreateResonantSpectra(H, H, T1, T2, psi, options)
local cpu = os.clock() - started
-- A check of the run from a few spectra (the table of all of them costs more than the call).
local sum = 0
for _, k in ipairs({1, 100, 1000, S.N}) do
  local t = Spectra.ToTable(Spectra.Element(S, k))[1]
  for j = 1, #t do sum = sum + math.abs(t[j][2].Im) end
end
print(string.format("result rixs %s spectra %d sum %.6e cpu %.3f s", method, S.N, sum, cpu))
