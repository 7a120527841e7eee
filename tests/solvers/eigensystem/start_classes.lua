-- Past 64 modes Eigensystem starts from determinants drawn at random. H may keep numbers that the
-- restriction leaves open (the electrons of each spin, of a chain H does not couple to another):
-- each class of them is a space of its own, and a search never reaches a class its start lacks.
-- Free fermions give the levels in closed form (sums of the lowest one-particle levels), and the
-- start must reach every class, also one of a tiny share of the determinants (three electrons in a
-- chain of 8 sites beside one of 62: 56 of 54740), and all partners of a spin multiplet. The
-- draws are the program's own: a script's math.randomseed or math.random changes nothing.
local testing = require "testing"
local near, check = testing.near, testing.check
Verbosity(0)

-- The `count` lowest sums of `ne` different levels.
local function lowestSums(levels, ne, count)
  table.sort(levels)
  local K, sums = math.min(#levels, ne + 12), {}
  local function pick(from, left, sum)
    if left == 0 then sums[#sums + 1] = sum return end
    for i = from, K - left + 1 do pick(i + 1, left - 1, sum + levels[i]) end
  end
  pick(1, ne, 0)
  table.sort(sums)
  return {table.unpack(sums, 1, count)}
end

local function openChainLevels(L, offset, out, scale)
  for k = 1, L do out[#out + 1] = -2 * (scale or 1) * math.cos(k * math.pi / (L + 1)) + offset end
end

-- t (c+_i c_j + h.c.) with t = -(1 + phase i): on an open chain the phase only scales the levels
-- by |t|, and makes H complex.
local hop = require("eigensystem_models").hop

-- The lowest states and their energies; the states are orthonormal to rounding.
local function lowest(H, R, count, what)
  local psi = Eigensystem(H, R, count)
  if count == 1 then psi = {psi} end
  local E = {}
  for i = 1, count do
    E[i] = psi[i] * (H * psi[i])
    for j = 1, i do near(psi[i] * psi[j], i == j and 1 or 0, 1e-12, what .. string.format(", <%d|%d>", i, j)) end
  end
  return E, psi
end

-- Two open chains of LA and LB sites that H does not couple, the second lowered by `down`; one
-- group of all modes with ne electrons. {LA, LB, ne, down, states, phase of the first chain's hops}
local chains = {
  {62, 8, 3, 1.5, 3, 0},  -- the three lowest states hold all three electrons in the short chain
  {62, 8, 3, 1.5, 3, 0.3},  -- the same with a complex H (the second state one electron in the long chain)
  {40, 30, 2, 0.5, 4, 0},
  {66, 4, 2, 0.8, 3, 0},
}
-- A spinful open chain of 33 sites (66 modes), ne electrons, a field on the spins, the up modes
-- first or each site's two modes side by side, two electrons. Without a field the closed-shell
-- singlet lies below the four states of the two lowest levels (a singlet and the triplet, whose
-- partners have 0, 1 and 2 up spins); a small field splits those four by their up spins.
-- {field, order, states}
local spinful = {
  {0, "blocked", 5},
  {0, "paired", 5},
  {0.01, "blocked", 5},
}

local first = {}
for _, seed in ipairs({1, 2, 12345}) do
  math.randomseed(seed)
  for _ = 1, seed % 7 do math.random() end
  for c, case in ipairs(chains) do
    local LA, LB, ne, down, count, phase = table.unpack(case)
    local what = string.format("chains of %d and %d sites, %d electrons, phase %g, seed %d", LA, LB, ne, phase, seed)
    local NF, terms, levels = LA + LB, {}, {}
    for i = 0, LA - 2 do hop(terms, i, i + 1, phase) end
    for i = LA, NF - 2 do hop(terms, i, i + 1) end
    for i = LA, NF - 1 do terms[#terms + 1] = {i, -i, -down} end
    openChainLevels(LA, 0, levels, math.sqrt(1 + phase * phase))
    openChainLevels(LB, -down, levels)
    local exact = lowestSums(levels, ne, count)
    local E, psi = lowest(NewOperator(NF, 0, terms), {NF, 0, {string.rep("1", NF), ne, ne}}, count, what)
    for i = 1, count do near(E[i], exact[i], 1e-10, what .. ", energy " .. i) end
    -- The same ground state whatever the script's own draws did.
    if seed == 1 then first[c] = psi[1]
    else near(math.abs(first[c] * psi[1]), 1, 1e-9, what .. ", overlap with the ground state of seed 1") end
  end
  for _, case in ipairs(spinful) do
    local field, order, count = table.unpack(case)
    local L, ne = 33, 2
    local NF = 2 * L
    local what = string.format("spinful chain of %d sites, %d electrons, field %g, spins %s, seed %d", L, ne, field,
      order, seed)
    local function mode(i, s) return order == "blocked" and i + s * L or 2 * i + s end
    local terms, levels = {}, {}
    for s = 0, 1 do
      for i = 0, L - 2 do hop(terms, mode(i, s), mode(i + 1, s)) end
      if field ~= 0 then
        for i = 0, L - 1 do terms[#terms + 1] = {mode(i, s), -mode(i, s), s == 0 and -field or field} end
      end
      openChainLevels(L, s == 0 and -field or field, levels)
    end
    local exact = lowestSums(levels, ne, count)
    local E = lowest(NewOperator(NF, 0, terms), {NF, 0, {string.rep("1", NF), ne, ne}}, count, what)
    for i = 1, count do near(E[i], exact[i], 1e-10, what .. ", energy " .. i) end
    if field == 0 then
      check(E[2] - E[1] > 0.01, "%s: the closed shell below the open one (%.10f, %.10f)", what, E[1], E[2])
      near(E[5], E[2], 1e-10, what .. ", the open shell's fourth state")
    end
  end
end
