-- The L2,3 XAS of an impurity model for the benchmark of the spectrum chains (not a test): a d shell
-- with a bath (modes 0-19) and a 2p core (modes 20-25), 1,007,760 intermediate determinants,
-- chains of 500 levels, Gamma 0.6 full width. args[1] (optional): the polarisations, "x" (the
-- default: the ground state and one chain), "y" (one chain of Ty, i times a real operator), "xyz" (all
-- three); args[2] (optional): a file to write
-- the spectra to (one column per spectrum: the energy, then -Im). Prints the ground-state energy, the
-- integral of each spectrum inside the window (a check of the run). Run by load_bench.sh.
args = args or {}  -- run without arguments: every one at its default
local which = args[1] or "x"
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local model = dofile(here .. "impurity_model.lua")
local Hi, Hf, Tx, Ty, Tz, R = model.Hi, model.Hf, model.Tx, model.Ty, model.Tz, model.R
local psi = Eigensystem(Hi, R, 1)
local E0 = psi * (Hi * psi)
local T = which == "xyz" and {Tx, Ty, Tz} or which == "y" and {Ty} or {Tx}
local S = CreateSpectra(Hf, T, psi, {{"E0", E0}, {"Emin", -25}, {"Emax", 15},
  {"NE", 2000}, {"Gamma", 0.6}, {"NTri", 500}})
local t = Spectra.ToTable(S)
local line = string.format("result xas %s E0 %.10f integral", which, E0)
for k = 1, #t do
  local sum = 0
  for j = 1, #t[k] do sum = sum - t[k][j][2].Im end
  line = line .. string.format(" %.8f", sum * S.dE[k] / math.pi)
end
print(line)
if args[2] then
  local f = io.open(args[2], "w")
  for j = 1, #t[1] do
    local row = string.format("%.6f", t[1][j][1])
    for k = 1, #t do row = row .. string.format(" %.12e", -t[k][j][2].Im) end
    f:write(row, "\n")
  end
  f:close()
end
