-- Ground states for the benchmark of the fixed-basis solvers (not a test): run by
-- ground_state_bench.sh. args[1] selects the model (hubbard12, hubbard14, dshell, small),
-- args[2] (optional) the sparse-matrix budget in bytes (0: term by term, "-" the default), args[3]
-- (optional) the variance test Zero (these models start from every allowed determinant, so the
-- default test settles the energies to about 1e-12 as well; a search that grows its basis needs
-- about 1e-14 for that).
Verbosity(0x100)
local model = args[1] or "hubbard12"
local options = {}
if args[2] and args[2] ~= "-" then options[#options + 1] = {"SparseMatrixMemory", tonumber(args[2])} end
if args[3] then options[#options + 1] = {"Zero", tonumber(args[3])} end
local H, R
if model == "hubbard12" or model == "hubbard14" or model == "small" then
  -- Periodic Hubbard ring, t = 1, U = 4, half filling, Sz = 0. Mode 2i site i up, 2i + 1 down.
  local L = model == "hubbard12" and 12 or (model == "hubbard14" and 14 or 6)
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    for s = 0, 1 do
      terms[#terms + 1] = {2 * i + s, -(2 * j + s), -1.0}
      terms[#terms + 1] = {2 * j + s, -(2 * i + s), -1.0}
    end
  end
  H = NewOperator(2 * L, 0, terms)
  for i = 0, L - 1 do
    H = H + 4.0 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
  end
  local up, dn = "", ""
  for i = 0, L - 1 do up = up .. "10"; dn = dn .. "01" end
  R = {2 * L, 0, {up, L / 2, L / 2}, {dn, L / 2, L / 2}}
  -- The small ring (400 determinants) on the Krylov path: the cost of threads on small problems.
  if model == "small" then options[#options + 1] = {"DenseBorder", 20} end
else
  -- d shell with full Coulomb, crystal field and spin-orbit coupling, and 10 bath spin-orbitals:
  -- 20 modes, 10 electrons (184,756 determinants).
  local NF, up, dn = 20, {1,3,5,7,9}, {0,2,4,6,8}
  local bup, bdn = {11,13,15,17,19}, {10,12,14,16,18}
  local c40, c44 = 2.1, 1.2549900398011133
  local d = {0,1,2,3,4,5,6,7,8,9}
  local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
  H = NewOperator("U", NF, up, dn, {4.0, 9.7872, 6.0784})
    + NewOperator("CF", NF, up, dn, {{4,0,1.1*c40},{4,-4,1.1*c44},{4,4,1.1*c44}})
    + 0.083 * NewOperator("ldots", NF, up, dn) - 15 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
    + NewOperator("CF", NF, up, dn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, up, dn, V)
  R = {NF, 0, {string.rep("1", NF), 10, 10}}
end
local started = os.time()
local psi = Eigensystem(H, R, 1, options)
local solve = os.difftime(os.time(), started)
print(string.format("result %s determinants %d energy %.12f Eigensystem %.0f s", model, psi.N, psi * (H * psi), solve))
