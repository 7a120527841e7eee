-- X2 with the final states truncated to at most nb electrons in the 20 bath modes (the usual
-- charge-transfer truncation), for the benchmark of restricted spectrum chains (not a test): the
-- model of bench/xas_large_bench.lua (a d shell with two bath shells, modes 0-29, 8 electrons, and
-- a full 2p core, modes 30-35), Tz, 500 levels, Gamma 0.6 on -25 .. 15 eV in 2000 steps, with the
-- option Restrictions {bath 0 .. nb}. The restricted intermediate space holds 142,260 (nb 2),
-- 1,578,660 (nb 3) or 8,904,300 (nb 4) determinants. Prints the ground-state energy, the chain's
-- report lines, the integral over all energies (b_0^2) against the norm of the restricted
-- projection of T psi, and the wall time of the chain.
-- args[1]: nb (default 3). args[2] (optional): "compare": the chain of args[3] levels (default
-- 60) on the fixed basis (the default budget) against the same chain on the growing path
-- (SparseMatrixMemory 0), level by level. args[2] "growing": the whole chain on the growing path.
-- args[2] "level": after the restricted chain, the unrestricted chain of the same Hamiltonians with
-- 5 electrons in the shell and baths instead of 8 (its fixed basis of 1,787,399 determinants and
-- 34.3 M elements is about nb 3's restricted space of 1,578,660 and 31.8 M), for the time per
-- level of both (the report lines give the products on the sparse matrix, each), args[3] levels
-- each (default 500; the unrestricted chain's union has open elements, from which its chain goes
-- back to term-by-term products of some seconds each). args[2] "budget": the chain with
-- SparseMatrixMemory args[3] bytes and args[4] levels (default 500): with a budget below the
-- space's matrix but above its arrays the products go without a stored matrix.
local arguments = args or {}
local nb = tonumber(arguments[1] or "3")
-- (the word nb of the usage line taken as it stands would run the ground state first and fail after it)
if nb == nil or nb < 0 or nb ~= math.floor(nb) then
  error(string.format("the first argument is nb, the largest number of electrons in the baths (2, 3 or 4), got %q",
                      tostring(arguments[1])), 0)
end
local NF = 36
local c40, c44 = 2.1, 1.2549900398011133
local d = {0,1,2,3,4,5,6,7,8,9}
local ddn, dup = {0,2,4,6,8}, {1,3,5,7,9}
local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
local o = 30
local pdn, pup = {o, o + 2, o + 4}, {o + 1, o + 3, o + 5}
local Hi = NewOperator("U", NF, dup, ddn, {4.0, 9.7872, 6.0784})
  + NewOperator("CF", NF, dup, ddn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
  + 0.083 * NewOperator("ldots", NF, dup, ddn) - 15 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
for s = 1, 2 do
  local b = 10 * s
  local bdn, bup = {b, b + 2, b + 4, b + 6, b + 8}, {b + 1, b + 3, b + 5, b + 7, b + 9}
  local ball = {b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9}
  Hi = Hi + NewOperator("CF", NF, dup, ddn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, dup, ddn, V)
  Hi = Hi + (s == 1 and -1.0 or 1.0) * NewOperator("Number", NF, ball, ball, {1,1,1,1,1,1,1,1,1,1})
end
local Hf = Hi + 11.507 * NewOperator("ldots", NF, pup, pdn)
  + NewOperator("U", NF, pup, pdn, dup, ddn, {0, 6.1768}, {4.6296, 2.6328})
local Tz = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}})
local R0 = {NF, 0, {string.rep("1", o) .. "000000", 8, 8}, {string.rep("0", o) .. "111111", 6, 6}}
local t0 = os.time()
local psi = Eigensystem(Hi, R0, 1)
local E0 = psi * (Hi * psi)
local bath = {NF, 0, {string.rep("0", 10) .. string.rep("1", 20) .. "000000", 0, nb}}
-- The restricted projection of T psi: T psi without the determinants of more than nb bath
-- electrons, by an operator that carries the restriction.
local Tr = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}})
Tr.Restrictions = bath
local projected = Tr * psi
local weight = projected * projected
print(string.format("ground state %d determinants, E0 %.10f, restricted T psi %d determinants, |P T psi|^2 %.12f, "
  .. "%d s", psi.N, E0, projected.N, weight, os.time() - t0))
projected = nil
collectgarbage()
local function options(levels, budget)
  local o = {{"E0", E0}, {"Emin", -25}, {"Emax", 15}, {"NE", 2000}, {"Gamma", 0.6}, {"NTri", levels},
    {"Restrictions", bath}}
  if budget then o[#o + 1] = {"SparseMatrixMemory", budget} end
  return o
end
if arguments[2] == "compare" then
  local levels = tonumber(arguments[3] or "60")
  local chains = {}
  for k, budget in ipairs({-1, 0}) do
    Verbosity(0x200)
    local t1 = os.time()
    local _, G = CreateSpectra(Hf, Tz, psi, options(levels, budget >= 0 and budget or nil))
    Verbosity(0)
    chains[k] = G[1]
    print(string.format("%s: %d s", budget == 0 and "growing path" or "fixed basis", os.time() - t1))
  end
  -- Without re-orthogonalisation the rounding differences of two chains grow with the levels once
  -- the chain has lost orthogonality: the largest difference of every tenth of the levels shows
  -- how.
  local worst, at = 0, 0
  local tenth, tenths = 0, {}
  local n = #chains[1][1]
  for j = 1, n do
    for part = 1, 2 do
      local x, y = chains[1][part][j], chains[2][part][j]
      if x and y then
        local dd = math.abs(x - y) / math.max(1, math.abs(y))
        if dd > worst then worst, at = dd, j end
        if dd > tenth then tenth = dd end
      end
    end
    if j % math.max(1, math.floor(n / 10)) == 0 or j == n then
      tenths[#tenths + 1] = string.format("%d: %.1e", j, tenth)
      tenth = 0
    end
  end
  print("largest difference of a or b up to level " .. table.concat(tenths, ", "))
  print(string.format("result compare nb %d, %d levels: largest difference of a or b %.3e (level %d)", nb, levels,
    worst, at))
  return
end
Verbosity(arguments[2] == "level" and 0x200 or 0x300)
local t1 = os.time()
local levels = arguments[2] == "level" and tonumber(arguments[3] or "500") or 500
local budget = arguments[2] == "growing" and 0 or nil
if arguments[2] == "budget" then
  budget = tonumber(arguments[3])
  levels = tonumber(arguments[4] or "500")
end
local S, G = CreateSpectra(Hf, Tz, psi, options(levels, budget))
local seconds = os.time() - t1
Verbosity(0)
local b0 = G[1][2][1]
print(string.format("result restricted nb %d E0 %.10f integral %.12f, |P T psi|^2 %.12f, difference %.2e, chain %d s",
  nb, E0, b0 * b0, weight, math.abs(b0 * b0 - weight), seconds))
if arguments[2] == "level" then
  S, G, psi = nil, nil, nil
  collectgarbage()
  local R5 = {NF, 0, {string.rep("1", o) .. "000000", 5, 5}, {string.rep("0", o) .. "111111", 6, 6}}
  local phi = Eigensystem(Hi, R5, 1)
  local E5 = phi * (Hi * phi)
  Verbosity(0x200)
  local t2 = os.time()
  local _, G5 = CreateSpectra(Hf, Tz, phi, {{"E0", E5}, {"Emin", -25}, {"Emax", 15}, {"NE", 2000}, {"Gamma", 0.6},
    {"NTri", levels}})
  local unrestricted = os.time() - t2
  Verbosity(0)
  print(string.format("result levels: restricted nb %d chain %d s (%.1f ms a level), unrestricted (5 electrons) "
    .. "chain %d s (%.1f ms a level, its growing levels included)", nb, seconds, 1000 * seconds / levels, unrestricted,
    1000 * unrestricted / levels))
end
