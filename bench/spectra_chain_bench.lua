-- Lanczos chains of CreateSpectra for the benchmark of the chain steps (not a test): run by
-- spectra_chain_bench.sh. args[1] selects the model: hubbard10 (the one-electron addition
-- Green's function of a 10-site Hubbard ring, 52,920 determinants), hubbard12 (the same on 12
-- sites, 731,808 determinants) or dshell (an XAS-like chain of the d shell with a bath: one
-- d electron added to the ground state, 167,960 determinants). args[2] (optional): the
-- sparse-matrix budget in bytes (0: term by term; -1: the default budget). args[3] (optional):
-- the chain, "plain" (the default), "krylov" (KrylovBasis: every vector kept and orthogonalised
-- against all earlier ones, 40 levels) or "restricted" (the plain chain within a restriction that
-- bites: site 0 of the rings at most singly occupied, 5 to 7 electrons in the d shell). Prints
-- the chain's report lines and the wall time of the CreateSpectra call.
args = args or {}  -- run without arguments: every one at its default
local model = args[1] or "hubbard10"
local budget = args[2] and tonumber(args[2])
local kind = args[3] or "plain"
local H, R, T, NF, restriction
if model == "hubbard10" or model == "hubbard12" then
  -- Periodic Hubbard ring, t = 1, U = 4, half filling, Sz = 0. Mode 2i site i up, 2i + 1 down.
  local L = model == "hubbard10" and 10 or 12
  NF = 2 * L
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    for s = 0, 1 do
      terms[#terms + 1] = {2 * i + s, -(2 * j + s), -1.0}
      terms[#terms + 1] = {2 * j + s, -(2 * i + s), -1.0}
    end
  end
  H = NewOperator(NF, 0, terms)
  for i = 0, L - 1 do
    H = H + 4.0 * NewOperator("n", NF, 2 * i, 2 * i) * NewOperator("n", NF, 2 * i + 1, 2 * i + 1)
  end
  local up, dn = "", ""
  for i = 0, L - 1 do up = up .. "10"; dn = dn .. "01" end
  R = {NF, 0, {up, L / 2, L / 2}, {dn, L / 2, L / 2}}
  T = NewOperator("Cr", NF, 0)
  restriction = {NF, 0, {"11" .. string.rep("0", NF - 2), 0, 1}}
else
  NF = 20
  local up, dn = {1,3,5,7,9}, {0,2,4,6,8}
  local bup, bdn = {11,13,15,17,19}, {10,12,14,16,18}
  local c40, c44 = 2.1, 1.2549900398011133
  local d = {0,1,2,3,4,5,6,7,8,9}
  local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
  H = NewOperator("U", NF, up, dn, {4.0, 9.7872, 6.0784})
    + NewOperator("CF", NF, up, dn, {{4,0,1.1*c40},{4,-4,1.1*c44},{4,4,1.1*c44}})
    + 0.083 * NewOperator("ldots", NF, up, dn) - 15 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
    + NewOperator("CF", NF, up, dn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, up, dn, V)
  R = {NF, 0, {string.rep("1", NF), 10, 10}}
  T = NewOperator("Cr", NF, 0) + NewOperator("Cr", NF, 3)
  restriction = {NF, 0, {string.rep("1", 10) .. string.rep("0", 10), 5, 7}}
end
local psi = Eigensystem(H, R, 1)
local options = {{"NTri", kind == "krylov" and 40 or 200}, {"Emin", -20}, {"Emax", 20}, {"NE", 2000}, {"Gamma", 0.1},
  {"DenseBorder", 0}}
if budget and budget >= 0 then options[#options + 1] = {"SparseMatrixMemory", budget} end
if kind == "krylov" then options[#options + 1] = {"KrylovBasis", true} end
if kind == "restricted" then options[#options + 1] = {"Restrictions", restriction} end
Verbosity(0x200)
local G = CreateSpectra(H, T, psi, options)
Verbosity(0)
-- A check of the run: the integral of -Im G / pi on the grid (the weight inside the window).
local t, sum = Spectra.ToTable(G)[1], 0
for k = 1, #t do sum = sum - t[k][2].Im end
print(string.format("result %s %s determinants %d integral %.12f", model, kind, psi.N, sum * G.dE[1] / math.pi))
