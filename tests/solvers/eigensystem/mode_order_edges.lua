-- The solver's numbering of the modes (the modes of the two-particle terms first, each other mode
-- after the one of them it hops to most strongly) changes nothing of the states it returns, also at
-- its edges: bath modes listed before the shell, a mode that hops to two shell modes equally (its
-- terms listed either way), a mode that hops to none, complex hops, hops that flip the spin, a
-- two-particle term between bath modes, a constant. The lowest state of the sparse solve on the
-- whole space (a computed numbering) has the energy, the occupation of every mode and the overlap
-- with the state of the dense solve (which numbers nothing).
local T = require "testing"

Verbosity(0)

local NF = 12
local I = Complex.New(0, 1)

local function re(x) return (T.parts(x)) end

-- Shell modes 6 .. 9 (its two-particle terms), bath 0 .. 5 each hybridised with one shell mode;
-- mode 10 hops to 6 and 8 alike, mode 11 to nothing.
local function model(case)
  local H = NewOperator(NF, 0, {{6, 7, -7, -6, 2.0}, {8, 9, -9, -8, 1.5}, {6, 9, -9, -6, 0.7},
                                {7, 8, -8, -7, 0.4}})
  for b = 0, 5 do
    local c, v = 6 + b % 4, 0.3 + 0.05 * b
    if case.complex then
      H = H + NewOperator(NF, 0, {{b, -c, v * (0.6 + 0.8 * I)}, {c, -b, v * (0.6 - 0.8 * I)}})
    else
      H = H + NewOperator(NF, 0, {{b, -c, v}, {c, -b, v}})
    end
    H = H + NewOperator(NF, 0, {{b, -b, 0.1 * b - 0.35}})
  end
  local tie = {{10, -6, 0.25}, {6, -10, 0.25}, {10, -8, 0.25}, {8, -10, 0.25}}
  if case.tieReversed then tie = {tie[4], tie[3], tie[2], tie[1]} end
  H = H + NewOperator(NF, 0, tie) + NewOperator(NF, 0, {{10, -10, 0.05}, {11, -11, -0.3}})
  if case.spinflip then H = H + NewOperator(NF, 0, {{0, -7, 0.2}, {7, -0, 0.2}, {3, -6, 0.15}, {6, -3, 0.15}}) end
  if case.bathU then H = H + NewOperator(NF, 0, {{0, 1, -1, -0, 0.9}}) end
  if case.constant then H = H + NewOperator(NF, 0, {{3.5}}) end
  return H
end

local cases = {
  {"real hops"},
  {"the tie's terms listed the other way", tieReversed = true},
  {"complex hops", complex = true},
  {"spin flips", spinflip = true},
  {"a two-particle term between bath modes", bathU = true},
  {"complex hops, spin flips, a bath term and a constant", complex = true, spinflip = true, bathU = true,
   constant = true},
}
local R = {NF, 0, {string.rep("1", NF), 5, 5}}
for _, case in ipairs(cases) do
  local what = case[1]
  local H = model(case)
  local sparse = Eigensystem(H, R, 2, {{"DenseBorder", 0}, {"Zero", 1e-13}})
  local dense = Eigensystem(H, R, 2, {{"DenseBorder", 100000}})
  local E = {re(Braket(sparse[1], H, sparse[1])), re(Braket(dense[1], H, dense[1])), re(Braket(dense[2], H, dense[2]))}
  if not (math.abs(E[1] - E[2]) <= 1e-10 * math.max(1, math.abs(E[2]))) then
    error(string.format("%s: lowest energy %.15g, the dense solve's %.15g", what, E[1], E[2]))
  end
  if not (E[3] - E[2] > 1e-3) then error(string.format("%s: the lowest level is not single (gap %g)", what, E[3] - E[2])) end
  for m = 0, NF - 1 do
    local n = NewOperator(NF, 0, {{m, -m, 1}})
    local x, y = re(Braket(sparse[1], n, sparse[1])), re(Braket(dense[1], n, dense[1]))
    if not (math.abs(x - y) <= 1e-7) then error(string.format("%s: mode %d holds %.12f, not %.12f", what, m, x, y)) end
  end
  local o = sparse[1] * dense[1]
  local ore, oim = T.parts(o)
  local overlap = math.sqrt(ore * ore + oim * oim)
  if not (math.abs(overlap - 1) <= 1e-8) then error(string.format("%s: overlap with the dense state %.12f", what, overlap)) end
end
print("mode order edges: the same lowest state in every case")
