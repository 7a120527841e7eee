-- Matrix.Exp of matrices whose row sums exceed the double range (elements near 1e308), in the
-- program's own floating-point mode. A Jordan block at -1e308: e^(-1e308) [[1, 1e308], [0, 1]] is
-- zero to the last bit; the series came out the identity (its count of squarings was no number,
-- then its scale no normal number).
local E = Matrix.Exp({{-1e308, 1e308}, {0, -1e308}})
for i = 1, 2 do
  for j = 1, 2 do
    assert(E[i][j] == 0, string.format("exp of the Jordan block at -1e308: element %d %d is %s", i, j, tostring(E[i][j])))
  end
end
-- A nilpotent block of the same size keeps its closed form 1 + A.
E = Matrix.Exp({{0, 1.7e308}, {0, 0}})
assert(E[1][1] == 1 and E[1][2] == 1.7e308 and E[2][1] == 0 and E[2][2] == 1, "exp of the nilpotent block")
