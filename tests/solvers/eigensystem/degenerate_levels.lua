-- Eigensystem on degenerate levels, against closed forms: the 28 states of the 4F ground term of
-- d^3 asked for in part (the count cutting the term), in full and past it, on the dense path and
-- the Krylov paths from first spaces of 0, 1 and the default size; and an H that is zero on the
-- whole space (every state of every sector degenerate at 0). The states must be orthonormal and
-- their energies psi * (H * psi) the term energies.
local testing = require "testing"
local check, near = testing.check, testing.near
Verbosity(0)

local function list(x) if type(x) == "table" then return x end return {x} end
local function orthonormal(states, tol, what)
  for i = 1, #states do
    for j = 1, i do
      near(states[i] * states[j], i == j and 1 or 0, tol, what .. ": overlap " .. i .. " " .. j)
    end
  end
end

local paths = {
  {"dense", {}},
  {"Krylov", {{"DenseBorder", 1}}},
  {"Krylov from 0", {{"DenseBorder", 1}, {"NKrylovStart", 0}}},
  {"Krylov from 1", {{"DenseBorder", 1}, {"NKrylovStart", 1}}},
}

-- d^3 with the Coulomb interaction alone: 4F (28 states), then 4P (12).
local D = require "d3_coulomb"
local NF, U, L2, S2, E4F, E4P = D.NF, D.U, D.L2, D.S2, D.E4F, D.E4P
check(E4F < E4P, "4F lies below 4P")
local R = {NF, 0, {"1111111111", 3, 3}}
-- The truncation of the states at the default Epsilon (1.49e-10), after their last solve, leaves
-- overlaps of about that size (up to 7e-11 seen); with Epsilon 0 nothing is dropped and the states
-- are orthonormal to rounding.
local truncations = {{"", nil, 2e-9}, {", Epsilon 0", 0, 1e-13}}
for _, count in ipairs({1, 14, 27, 28, 29}) do
  for _, p in ipairs(paths) do
    for _, cut in ipairs(truncations) do
      local what = string.format("d3, %d states (%s%s)", count, p[1], cut[1])
      local options = {}
      for _, o in ipairs(p[2]) do options[#options + 1] = o end
      if cut[2] then options[#options + 1] = {"Epsilon", cut[2]} end
      local states = list(Eigensystem(U, R, count, options))
      check(#states == count, "%s: %d states returned", what, #states)
      orthonormal(states, cut[3], what)
      for i, s in ipairs(states) do
        local E = s * (U * s)
        if i <= 28 then
          near(E, E4F, 1e-10, what .. ": energy of state " .. i)
          near(s * (L2 * s), 12, 1e-8, what .. ": L^2 of state " .. i)
          near(s * (S2 * s), 3.75, 1e-8, what .. ": S^2 of state " .. i)
        else
          near(E, E4P, 1e-10, what .. ": energy of state " .. i)
        end
      end
    end
  end
end

-- H zero on the whole space of four modes (16 determinants from 0 to 4 electrons): every state is
-- an eigenstate at 0. Its images vanish, and a vanishing image is deflated, never normalised.
local zeroH = {
  {"zero levels", NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0, 0, 0})},
  {"no terms", NewOperator(4, 0, {})},
}
for _, h in ipairs(zeroH) do
  for _, count in ipairs({1, 2, 6, 16}) do
    for _, p in ipairs({{"dense", {}}, {"Krylov from 1", {{"DenseBorder", 1}, {"NKrylovStart", 1}}},
                        {"Krylov from 5", {{"DenseBorder", 1}, {"NKrylovStart", 5}}}}) do
      local what = string.format("%s, %d states (%s)", h[1], count, p[1])
      local states = list(Eigensystem(h[2], {4, 0, {"1111", 0, 4}}, count, p[2]))
      check(#states == count, "%s: %d states returned", what, #states)
      orthonormal(states, 1e-12, what)
      for i, s in ipairs(states) do near(s * (h[2] * s), 0, 1e-14, what .. ": energy of state " .. i) end
    end
  end
end
