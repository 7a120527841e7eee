-- The states Eigensystem returns are orthonormal to rounding, also where the search's truncation
-- after its last solve dropped coefficients below Epsilon state by state: a state keeps its small
-- coefficients where a partner's are large and loses them where its own are, and the two overlapped
-- by the dropped products (7e-11 for the chains beside each other below, 2.3e-10 at 15 threads).
-- Degenerate levels among them: a d^2 ion with spin-orbit coupling beside a bath (its J = 2 ground
-- level, five states) and a Hubbard ring with a flux (a level of three).
local testing = require "testing"
local near, check = testing.near, testing.check
Verbosity(0)

local M = require "eigensystem_models"
local chains = M.chains
local function ionWithBath() return M.ionWithBath(0.9, -2) end

-- A Hubbard ring of 9 sites, U = 3, 8 electrons, a flux of 0.2 per bond (complex hops).
local function ring()
  local L, NF, terms = 9, 18, {}
  for s = 0, 1 do
    for i = 0, L - 1 do
      local a, b = 2 * i + s, 2 * ((i + 1) % L) + s
      terms[#terms + 1] = {a, -b, Complex.New(-math.cos(0.2), -math.sin(0.2))}
      terms[#terms + 1] = {b, -a, Complex.New(-math.cos(0.2), math.sin(0.2))}
    end
  end
  local H = NewOperator(NF, 0, terms)
  for i = 0, L - 1 do
    H = H + 3 * NewOperator("Number", NF, {2 * i}, {2 * i}, {1}) * NewOperator("Number", NF, {2 * i + 1}, {2 * i + 1}, {1})
  end
  return H, {NF, 0, {string.rep("11", L), 8, 8}}
end

-- {name, model, states, the levels: first state and size of each degenerate one}
local cases = {
  {"chains of 62 and 8 sites", function() return chains(0) end, 3, {}},
  {"chains of 62 and 8 sites, complex hops", function() return chains(0.3) end, 3, {}},
  {"d2 with spin-orbit beside a bath", ionWithBath, 5, {{1, 5}}},
  {"Hubbard ring with a flux", ring, 4, {{2, 3}}},
}

for _, case in ipairs(cases) do
  local what, model, count, levels = table.unpack(case)
  local H, R = model()
  local psi = Eigensystem(H, R, count)
  local E = {}
  for i = 1, count do
    E[i] = Complex.Re(psi[i] * (H * psi[i]))
    for j = 1, i do near(psi[i] * psi[j], i == j and 1 or 0, 1e-13, what .. string.format(", <%d|%d>", i, j)) end
  end
  for _, level in ipairs(levels) do
    local first, size = level[1], level[2]
    for i = first + 1, first + size - 1 do near(E[i], E[first], 1e-9, what .. ", state " .. i .. " of the level") end
    if first + size <= count then
      check(E[first + size] - E[first] > 1e-3, "%s: the level holds %d states", what, size)
    end
  end
end
