-- The order in which a model numbers its modes changes nothing but the solver's internal order: a
-- d shell with a bath written with the shell first, with the shell last, with its modes reversed and
-- with shell and bath interleaved gives the same lowest energies to 1e-10 and the same shell
-- occupation of each state; on the whole space (a computed numbering) each returned state is an
-- eigenstate of its own operator (|H psi - E psi| by term-wise application, so its coefficients
-- stand at their own determinants), and on a fixed basis made from one determinant (a sorted
-- numbering) the lowest energy of that basis is the same.
Verbosity(0)

local function near(a, b, tol, what)
  if not (math.abs(a - b) <= tol) then error(string.format("%s: %.17g is not %.17g", what, a, b), 2) end
end

-- Active mode a (0-9 the shell, up odd; 10-19 the bath) at mode pos(a) of 20.
local NF, electrons = 20, 4
local layouts = {
  {"shell first", function(a) return a end},
  {"shell last", function(a) return (a + 10) % 20 end},
  {"reversed", function(a) return 19 - a end},
  {"interleaved", function(a) return a < 10 and 2 * a or 2 * (a - 10) + 1 end},
}

local function model(pos)
  local function map(t) local r = {} for i, a in ipairs(t) do r[i] = pos(a) end return r end
  local up, dn, bup, bdn = map{1,3,5,7,9}, map{0,2,4,6,8}, map{11,13,15,17,19}, map{10,12,14,16,18}
  local c40, c44 = 2.1, 1.2549900398011133
  local d = map{0,1,2,3,4,5,6,7,8,9}
  local b = map{10,11,12,13,14,15,16,17,18,19}
  local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
  local H = NewOperator("U", NF, up, dn, {4.0, 9.7872, 6.0784})
    + NewOperator("CF", NF, up, dn, {{4,0,1.1*c40},{4,-4,1.1*c44},{4,4,1.1*c44}})
    + 0.083 * NewOperator("ldots", NF, up, dn) - 3 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
    + 0.7 * NewOperator("Number", NF, b, b, {1,1,1,1,1,1,1,1,1,1})
    + NewOperator("CF", NF, up, dn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, up, dn, V)
  local Nd = NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
  -- One determinant of the sector: the lowest four shell modes filled.
  local bits = {}
  for m = 1, NF do bits[m] = "0" end
  for a = 0, electrons - 1 do bits[pos(a) + 1] = "1" end
  return H, Nd, NewWavefunction(NF, 0, {{table.concat(bits), 1}})
end

local R = {NF, 0, {string.rep("1", NF), electrons, electrons}}
local routes = {
  -- The whole space, its four lowest states (a single one and a level of three).
  {"whole space", 4, function(H, start) return Eigensystem(H, R, 4, {{"Zero", 1e-12}, {"DenseBorder", 40}}) end},
  -- The basis two applications of H make from the start determinant, kept as it is: not a whole
  -- space, so its numbering is sorted out.
  {"fixed basis", 1, function(H, start)
    local psi = H * (H * start) + start
    psi = psi / math.sqrt(psi * psi)
    Eigensystem(H, psi, {{"Zero", 1e-12}, {"ExpandBasis", false}, {"DenseBorder", 40}})
    return {psi}
  end},
}
for _, route in ipairs(routes) do
  local what, states, solve = route[1], route[2], route[3]
  local reference
  for _, layout in ipairs(layouts) do
    local name, pos = layout[1], layout[2]
    local H, Nd, start = model(pos)
    local psi = solve(H, start)
    local E, occupation = {}, {}
    for i = 1, states do
      E[i] = Braket(psi[i], H, psi[i])
      occupation[i] = Braket(psi[i], Nd, psi[i])
      if what == "whole space" then
        local r = H * psi[i] - E[i] * psi[i]
        local residual = math.sqrt(math.max(r * r, 0))
        if residual > 1e-5 then error(string.format("%s, %s: state %d residual %.3e", what, name, i, residual)) end
      end
    end
    if reference == nil then
      reference = {E = E, occupation = occupation, N = psi[1].N}
    else
      for i = 1, states do
        near(E[i], reference.E[i], 1e-10, string.format("%s, %s: energy %d", what, name, i))
      end
      -- The shell's occupation of the single state and summed over the level of three.
      near(occupation[1], reference.occupation[1], 1e-6, string.format("%s, %s: shell occupation", what, name))
      if states == 4 then
        near(occupation[2] + occupation[3] + occupation[4], reference.occupation[2] + reference.occupation[3] +
          reference.occupation[4], 1e-6, string.format("%s, %s: shell occupation of the level", what, name))
      end
      if what == "fixed basis" and psi[1].N ~= reference.N then
        error(string.format("%s, %s: %d determinants, not %d", what, name, psi[1].N, reference.N))
      end
    end
  end
end
print("mode order: same energies and states in every layout")
