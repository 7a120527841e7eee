-- Ground states for the benchmark of the fixed-basis solvers (not a test): run by
-- ground_state_bench.sh. args[1] selects the model (hubbard12, hubbard14, dshell (B1), b2, b2core,
-- b3 (one bath shell more than b2), b3gap (b3's two lowest states, for the gap), spinless14 (the 5
-- lowest states of the spinless 14-site ring, against the free-fermion sums), small),
-- args[2] (optional) the sparse-matrix budget in bytes (0: term by term, "-" the default), args[3]
-- (optional) the variance test Zero. The line "result" gives the energies and, where it is known, the
-- largest deviation from the exact value (free-fermion sums, or the reference energy of b2).
Verbosity(0x102)
args = args or {}  -- run without arguments: every one at its default
local model = args[1] or "hubbard12"
local options = {}
if args[2] and args[2] ~= "-" then options[#options + 1] = {"SparseMatrixMemory", tonumber(args[2])} end
if args[3] then options[#options + 1] = {"Zero", tonumber(args[3])} end
local H, R
local states, exact = 1, nil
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
elseif model == "spinless14" then
  -- Spinless ring of 14 sites, t = 1, 7 fermions (3432 determinants), its 5 lowest states: closely
  -- spaced levels with degenerate pairs. Exact: the sums of 7 of the single-particle levels.
  local L, N = 14, 7
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    terms[#terms + 1] = {i, -j, -1.0}
    terms[#terms + 1] = {j, -i, -1.0}
  end
  H = NewOperator(L, 0, terms)
  R = {L, 0, {string.rep("1", L), N, N}}
  states = 5
  local eps = {}
  for k = 0, L - 1 do eps[k + 1] = -2 * math.cos(2 * math.pi * k / L) end
  local sums = {}
  local function pick(k, left, s)
    if left == 0 then sums[#sums + 1] = s return end
    if k > L then return end
    pick(k + 1, left - 1, s + eps[k])
    pick(k + 1, left, s)
  end
  pick(1, N, 0.0)
  table.sort(sums)
  exact = {table.unpack(sums, 1, states)}
elseif model == "b2" or model == "b2core" or model == "b3" or model == "b3gap" then
  -- d shell with two bath shells (levels -1 and +1, each coupled like the bath of dshell), 8
  -- electrons in 30 modes (5,852,925 determinants); the lowest gap is 9.1 meV. b2core: the same with
  -- a full 2p shell of six modes after them that no term touches (36 modes, the same space and
  -- ground state; the start of the L2,3 spectra of b2). b3: a third bath shell at level 0, 8
  -- electrons in 40 modes (76,904,685 determinants), its energy checked by the residual below.
  local levels = model:sub(1, 2) == "b3" and {-1.0, 0.0, 1.0} or {-1.0, 1.0}
  local shellAndBaths = 10 * (#levels + 1)
  local NF = model == "b2core" and 36 or shellAndBaths
  local idn, iup = {0,2,4,6,8}, {1,3,5,7,9}
  local c40, c44 = 2.1, 1.2549900398011133
  local all = {0,1,2,3,4,5,6,7,8,9}
  H = NewOperator("U", NF, iup, idn, {4.0, 9.7872, 6.0784})
    + NewOperator("CF", NF, iup, idn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
    + 0.083 * NewOperator("ldots", NF, iup, idn) - 15 * NewOperator("Number", NF, all, all, {1,1,1,1,1,1,1,1,1,1})
  local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
  for s, eb in ipairs(levels) do
    local o = 10 * s
    local bdn, bup = {o,o+2,o+4,o+6,o+8}, {o+1,o+3,o+5,o+7,o+9}
    local ball = {o,o+1,o+2,o+3,o+4,o+5,o+6,o+7,o+8,o+9}
    H = H + NewOperator("CF", NF, iup, idn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, iup, idn, V)
    if eb ~= 0 then H = H + eb * NewOperator("Number", NF, ball, ball, {1,1,1,1,1,1,1,1,1,1}) end
  end
  if model == "b3gap" then states = 2 end
  R = {NF, 0, {string.rep("1", shellAndBaths) .. string.rep("0", NF - shellAndBaths), 8, 8}}
  if NF > shellAndBaths then
    R[4] = {string.rep("0", shellAndBaths) .. string.rep("1", NF - shellAndBaths), NF - shellAndBaths, NF - shellAndBaths}
  end
  -- The reference energy of b2, to the digits it is known.
  if model:sub(1, 2) == "b2" then exact = {-53.0737922346} end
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
-- The small ring is solved 50 times in the run, so that the run measures its solves rather than
-- the start of the program (some 20 ms, and three times that on a loaded machine).
local solves = model == "small" and 50 or 1
local started = os.time()
local psi
for _ = 1, solves do psi = Eigensystem(H, R, states, options) end
local solve = os.difftime(os.time(), started)
if states == 1 then psi = {psi} end
local energies, worst = {}, 0.0
local checksImage = model:sub(1, 2) == "b3"
local image
for i, f in ipairs(psi) do
  if checksImage and i == 1 then
    -- b3 grows H f for its residual below anyway: <f|H f> from that image (<f|H|f> term by term
    -- over its 19.2 M determinants takes minutes more).
    image = H * f
    energies[i] = f * image
  else
    -- <f|H|f> term by term on f's determinants: the check does not grow H f beside f, so that the
    -- peak memory of the run is the solver's.
    energies[i] = Braket(f, H, f)
  end
  if exact then worst = math.max(worst, math.abs(energies[i] - exact[i])) end
end
print(string.format("result %s determinants %d energy %.12f%s Eigensystem %.0f s%s", model, psi[1].N, energies[1],
  exact and string.format(" error %.2e", worst) or "", solve, solves > 1 and string.format(" (%d solves)", solves) or ""))
-- An independent check of b3's energy: r = |H psi - E psi| by operator application on the growing
-- path (not the solver's matrix) bounds the error of E by r^2 / gap, the gap to the next state from
-- b3gap's two states or args[4] in eV. (It grows H psi beside psi, so the other models leave it out:
-- their peak memory is the solver's.)
if model:sub(1, 2) == "b3" then
  local E = energies[1]
  local r = image - E * psi[1]
  local residual = math.sqrt(math.max(r * r, 0))
  local gap = tonumber(args[4]) or (#psi > 1 and energies[2] - energies[1]) or nil
  print(string.format("residual %s |H psi - E psi| %.3e%s", model, residual,
    gap and string.format(" gap %.4g bound on the error of E %.2e", gap, residual * residual / gap) or " (no gap known)"))
end
