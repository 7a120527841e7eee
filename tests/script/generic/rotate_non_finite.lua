-- Rotate with a rotation matrix that holds a NaN or an infinity: the chop after the rotation drops
-- NaN coefficients (they are not above its threshold), so such a matrix gave an empty wave
-- function or an operator without terms that looked like a clean result. It is refused, naming the
-- element; a finite rotation gives its closed form.
local T = require "testing"

local nan, inf = 0 / 0, 1 / 0
local H = NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}})    -- hopping: one-particle matrix {{0, 1}, {1, 0}}
local psi = NewWavefunction(2, 0, {{"10", 1}})
local s = 1 / math.sqrt(2)

-- {what is rotated, the matrix, the element named}
local refused = {}
for _, x in ipairs({nan, inf, -inf}) do
  refused[#refused + 1] = {H, {{x, 0}, {0, 1}}, "(1, 1)"}
  refused[#refused + 1] = {H, {{1, 0}, {x * I, 1}}, "(2, 1)"}
  refused[#refused + 1] = {psi, {{1, 0}, {0, x}}, "(2, 2)"}
  refused[#refused + 1] = {psi, {{s, x}, {s, -s}}, "(1, 2)"}
end
for _, c in ipairs(refused) do
  T.fails(Rotate, "Error in Rotate: element " .. c[3] .. " of the rotation matrix is not a finite number", c[1], c[2])
end

-- The hopping turned by the Hadamard matrix is diagonal, n_0 - n_1; |10> goes to (|10> + |01>)/sqrt 2
-- (up to the sign convention of the columns), a function of norm 1.
local R = Rotate(H, {{s, s}, {s, -s}})
T.matricesNear(OperatorToMatrix(R), {{1, 0}, {0, -1}}, 1e-15, "rotated hopping")
local phi = Rotate(psi, {{s, s}, {s, -s}})
T.near(phi * phi, 1, 1e-15, "norm of the rotated function")
T.near(math.abs(phi * NewWavefunction(2, 0, {{"10", s}, {"01", s}})), 1, 1e-15, "overlap with (|10> + |01>)/sqrt 2")
-- A complex phase: the hopping picks up i and -i, and its one-particle matrix is {{0, i}, {-i, 0}} or its conjugate.
local P = OperatorToMatrix(Rotate(H, {{I, 0}, {0, 1}}))
T.near(math.abs(P[1][2]), 1, 1e-15, "phase-rotated hopping")
T.near(P[1][1], 0, 0, "phase-rotated diagonal")
T.near(P[1][2] + P[2][1], 0, 1e-15, "phase-rotated hopping is i times a real antisymmetric matrix")
