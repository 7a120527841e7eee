-- Block lists of poles whose weight blocks have lower rank than the block: every form made from
-- them holds as many states as the ranks add up to, its eigenvalues are the poles (each as often as
-- the rank of its weight), and it is the same function as the list.
local T = require "testing"
local RF = ResponseFunction

local function outer(u, v)
  local w = {}
  for i = 1, #u do
    w[i] = {}
    for j = 1, #u do w[i][j] = u[i] * Conjugate(u[j]) + (v and v[i] * Conjugate(v[j]) or 0) end
  end
  return w
end
local function zeros(B)
  local z = {}
  for i = 1, B do z[i] = {} for j = 1, B do z[i][j] = 0 end end
  return z
end
local c = Complex.New

-- {name, block size, poles {energy, weight, rank}}
local cases = {
  {"real rank 1", 2, {{-1, outer({0.6, 0.8}), 1}, {0.5, outer({1, 0}), 1}, {2, outer({0.3, -0.4}), 1}}},
  {"real one direction", 2, {{-0.7, outer({0.6, 0.8}), 1}, {1.3, outer({-0.3, -0.4}), 1}}},
  {"complex rank 1", 2, {{-1, outer({c(0.6, 0.1), c(0, 0.8)}), 1}, {0.25, outer({c(0.2, -0.5), 0.7}), 1},
                         {1.5, outer({c(0.3, 0.3), c(-0.4, 0.1)}), 1}}},
  {"mixed ranks", 3, {{-1.2, outer({0.5, 0.5, 0.7071}), 1},
                      {0.1, outer({0.3, -0.2, 0.1}, {0.1, 0.6, -0.3}), 2},
                      {0.9, {{0.5, 0.1, 0}, {0.1, 0.4, 0.05}, {0, 0.05, 0.3}}, 3},
                      {2.4, outer({c(0, 0.4), 0.2, c(0.1, -0.3)}), 1}}},
}

-- G(w + i gamma/2) of the table of poles, element (i, j).
local function poleSum(poles, B, w, gamma)
  local z = c(w, gamma / 2)
  local g = zeros(B)
  for _, p in ipairs(poles) do
    for i = 1, B do for j = 1, B do g[i][j] = g[i][j] + p[2][i][j] / (z - p[1]) end end
  end
  return g
end

local points = {{0.3, 0.1}, {-2, 0.5}, {1.7, 0.01}, {5, 3}, {-1.05, 0.02}, {0.51, 0.004}, {0, 1e-3}}

for _, case in ipairs(cases) do
  local name, B, poles = case[1], case[2], case[3]
  local t = {{zeros(B)}, {}, type = "ListOfPoles", mu = 0}
  local expected, states = {}, 0
  for k, p in ipairs(poles) do
    t[1][k + 1], t[2][k] = p[1], p[2]
    for _ = 1, p[3] do expected[#expected + 1] = p[1] end
    states = states + p[3]
  end
  table.sort(expected)
  local G = RF.New(t)
  -- The star goes through a chain built with the threshold 2.2e-16, below the rounding of the
  -- chain's vectors; a SingularValue of 1e-300 asks for the same of the chain itself.
  for _, form in ipairs({{"Tri"}, {"And"}, {"Nat"}, {"ListOfPoles"}, {"Tri", 1e-300}, {"Nat", 1e-300}}) do
    local word = form[1]
    local F = RF.ChangeType(G, word, form[2] and {{"SingularValue", form[2]}} or {})
    local what = name .. ", " .. word .. (form[2] and " with SingularValue " .. form[2] or "")
    -- The same function: values at points on and near the poles, relative to the largest element.
    for _, pt in ipairs(points) do
      local a, b = poleSum(poles, B, pt[1], pt[2]), F(pt[1], pt[2])
      local size = 0
      for i = 1, B do for j = 1, B do size = math.max(size, math.abs(a[i][j])) end end
      for i = 1, B do for j = 1, B do
        T.check(math.abs(a[i][j] - b[i][j]) <= 1e-12 * size, "%s: G(%g) element %d %d is %s, not %s", what, pt[1],
                i, j, tostring(b[i][j]), tostring(a[i][j]))
      end end
    end
    -- Back to a list of poles: the same poles and weights. The star's decoupled bath levels (see
    -- below) come back as poles of rounding-sized weight (1e-32), which are left out here.
    local back = RF.ToTable(RF.ChangeType(F, "ListOfPoles"))
    local E, W = {}, {}
    for k = 1, #back[2] do
      local size = 0
      for i = 1, B do for j = 1, B do size = math.max(size, math.abs(back[2][k][i][j])) end end
      if word ~= "And" or size > 1e-25 then E[#E + 1] = {back[1][k + 1], back[2][k]} end
    end
    -- (the natural orbitals give the filled bath's poles after the empty one's)
    table.sort(E, function(x, y) return x[1] < y[1] end)
    for k = 1, #E do E[k], W[k] = E[k][1], E[k][2] end
    T.check(#W == #poles, "%s: %d poles back, not %d", what, #W, #poles)
    for k, p in ipairs(poles) do
      T.near(E[k], p[1], 1e-12, what .. ": pole back")
      for i = 1, B do for j = 1, B do T.near(W[k][i][j], p[2][i][j], 1e-12, what .. ": weight back") end end
    end
    -- The eigenvalues of the forms that carry their level sizes are the poles; the star keeps one
    -- decoupled bath level per missing direction (its Hamiltonian's eigenvalue, no pole).
    if word ~= "And" then
      local values = Eigensystem(F)
      T.check(#values == states, "%s: %d eigenvalues, not %d", what, #values, states)
      for k = 1, states do T.near(values[k], expected[k], 1e-12, what .. ": eigenvalue " .. k) end
    end
  end
  -- The chain's Hamiltonian has one row per state: no level of rounding-sized coupling is kept.
  -- The list's own matrix (its chain built with the threshold 2.2e-308) has the same eigenvalues;
  -- it had twice the rows of the list's space, most of them rounding.
  for _, M in ipairs({RF.ToMatrix(RF.ChangeType(G, "Tri")), RF.ToMatrix(G)}) do
    T.check(#M == states, "%s: the matrix has %d rows, not %d", name, #M, states)
    local values = Eigensystem(M)
    for k = 1, states do T.near(values[k], expected[k], 1e-12, name .. ": eigenvalue of the matrix " .. k) end
  end
end

-- A block chain whose second level the deflation made smaller than the block (a weight of rank 1
-- on top of a full one): its eigenvalues are the poles, without a value 0 for the missing row.
local chain = RF.ChangeType(RF.New({{zeros(2), -1, 0.5}, {{{1, 0}, {0, 1}}, outer({0.6, 0.8})}, type = "ListOfPoles",
                                     mu = 0}), "Tri")
local values = Eigensystem(chain)
T.check(#values == 3, "%d eigenvalues of the deflated chain, not 3", #values)
for k, e in ipairs({-1, -1, 0.5}) do T.near(values[k], e, 1e-12, "eigenvalue of the deflated chain") end
-- The block chain of a matrix with twofold levels from two start vectors that reach three of its
-- six states: three states, the resolvent's block G_kl = sum_x s_k(x) s_l(x) / (z - h_x), for any
-- SingularValue. Below the rounding of the chain's vectors (1e-300) the chain went on with
-- normalised rounding: 12 eigenvalues for the 6 x 6 matrix and G wrong by 3.
local H, h = {}, {1, 1, 2, 2, 3, 3}
for i = 1, 6 do H[i] = {} for j = 1, 6 do H[i][j] = i == j and h[i] or 0 end end
local s = {{0.6, 0.8, 0.3, 0.4, 0.48, 0.64}, {0.3, 0.4, -0.6, -0.8, 0.12, 0.16}}
for _, threshold in ipairs({1e-13, 1e-300}) do
  local chain = BlockBandDiagonalize(Matrix.New(H), s, {{"SingularValue", threshold}})
  local what = "band reduction with SingularValue " .. threshold
  local values = Eigensystem(chain)
  T.check(#values == 3, "%s: %d eigenvalues, not 3", what, #values)
  for k = 1, 3 do T.near(values[k], k, 1e-12, what .. ": eigenvalue") end
  for _, pt in ipairs(points) do
    local g, z = chain(pt[1], pt[2]), c(pt[1], pt[2] / 2)
    for k = 1, 2 do for l = 1, 2 do
      local e = 0
      for x = 1, 6 do e = e + s[k][x] * s[l][x] / (z - h[x]) end
      T.check(math.abs(g[k][l] - e) <= 1e-12 * math.abs(e) + 1e-14, "%s: G(%g) element %d %d is %s, not %s", what,
              pt[1], k, l, tostring(g[k][l]), tostring(e))
    end end
  end
end
-- A block that would take the chain past the matrix's dimension keeps the directions of its largest
-- singular values, not its strongest rows: of three start sites, 1 and 2 couple alike to site 4 and
-- 3 more weakly to site 5. The two strong rows share one direction; keeping them (and dropping the
-- weak one) lost site 5, and G_33 was 1/z instead of z/(z^2 - 1/4).
local Hs = Matrix.New({{0, 0, 0, 1, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 0.5}, {1, 1, 0, 0, 0}, {0, 0, 0.5, 0, 0}})
local sites = {{"BlockBandDiagonalize", BlockBandDiagonalize(Hs, 3)},
               {"Matrix.Tridiagonalize", (Matrix.Tridiagonalize(Hs, {{"BlockSize", 3}, {"ReturnU", false}}))}}
for _, f in ipairs(sites) do
  local what, chain = f[1] .. " of three sites sharing a neighbour", f[2]
  local values = Eigensystem(chain)
  T.check(#values == 5, "%s: %d eigenvalues, not 5", what, #values)
  for k, e in ipairs({-math.sqrt(2), -0.5, 0, 0.5, math.sqrt(2)}) do T.near(values[k], e, 1e-12, what .. ": eigenvalue") end
  -- (away from the poles: at 0 the evaluation itself loses 1e-10)
  for _, pt in ipairs({{0.3, 0.1}, {-2, 0.5}, {1.7, 0.01}, {5, 3}, {-0.45, 0.02}}) do
    local g, z = chain(pt[1], pt[2]), c(pt[1], pt[2] / 2)
    -- sites 1 and 2: their sum couples to site 4 with sqrt(2), their difference to nothing
    local gs, ga = z / (z * z - 2), 1 / z
    local e = {{(gs + ga) / 2, (gs - ga) / 2, 0}, {(gs - ga) / 2, (gs + ga) / 2, 0}, {0, 0, z / (z * z - 0.25)}}
    for k = 1, 3 do for l = 1, 3 do
      T.check(math.abs(g[k][l] - e[k][l]) <= 1e-12 * math.abs(e[k][l]) + 1e-13, "%s: G(%g) element %d %d is %s, not %s",
              what, pt[1], k, l, tostring(g[k][l]), tostring(e[k][l]))
    end end
  end
end
-- Weights without a root: a chain, a star and natural orbitals cannot hold them, and the
-- conversions returned another function (1/(w - 0.3) - 0.5/(w - 1) as a chain of weight 1.5, a
-- negative block weight dropped, a non-Hermitian one read by its lower triangle). They are refused;
-- the list itself keeps them. A negative weight within rounding is taken (as 0).
local I = c(0, 1)
local refused = {
  {"a negative weight", {{0, 0.3, 1}, {1, -0.5}}, "pole 2 has the weight -0.5; a chain, a star and natural orbitals "
   .. "hold weights of at least 0 only (the list of poles itself takes it)\n"},
  {"a negative block weight", {{zeros(2), 0.3}, {{{-1, 0}, {0, 1}}}}, "the weight of pole 1 has the eigenvalue -1; a "
   .. "chain, a star and natural orbitals hold weights without negative eigenvalues only (the list of poles itself "
   .. "takes it)\n"},
  {"a real block weight that is not Hermitian", {{zeros(2), 0.3, 1}, {{{1, 0}, {0, 1}}, {{1, 0.5}, {0.2, 1}}}},
   "the weight of pole 2 is not Hermitian; a chain, a star and natural orbitals hold Hermitian weights only (the "
   .. "list of poles itself takes it)\n"},
  {"a complex block weight that is not Hermitian", {{zeros(2), 0.3}, {{{1, I}, {I, 1}}}}, "the weight of pole 1 is "
   .. "not Hermitian; a chain, a star and natural orbitals hold Hermitian weights only (the list of poles itself "
   .. "takes it)\n"},
}
for _, case in ipairs(refused) do
  local t = case[2]
  t.type, t.mu = "ListOfPoles", 0
  local G = RF.New(t)
  for _, word in ipairs({"Tri", "And", "Nat"}) do T.fails(RF.ChangeType, "Error in ChangeType: " .. case[3], G, word) end
  -- (a scalar list's eigen-system is its energies, of any weights)
  if type(t[1][1]) == "table" then
    T.fails(Eigensystem, "Error in Eigensystem: " .. case[3], G)
    T.fails(RF.ToMatrix, "Error in ToMatrix: " .. case[3], G)
    T.fails(RF.ChangeType, "Error in ChangeType: " .. case[3], G, "Dense")
  end
  T.check(RF.ChangeType(G, "ListOfPoles") == G, "%s: the list of poles keeps it", case[1])
end
local rounding = RF.New({{0, 0.3, 1}, {1, -1e-17}, type = "ListOfPoles", mu = 0})
T.near(RF.ChangeType(rounding, "Tri")(0.5, 0.1), 1 / c(0.2, 0.05), 1e-12, "a weight of -1e-17")
-- A block weight written with 8 digits: W = v v^T of v = (0.6, 0.8) typed as 0.36, 0.47999999, 0.64
-- has the eigenvalue -8e-9 (relative to 1). The root drops it, as ever: the chain is the function
-- of the weight's positive part, within the typing's own error of the list.
local typed = RF.New({{zeros(2), 0.3}, {{{0.36, 0.47999999}, {0.47999999, 0.64}}}, type = "ListOfPoles", mu = 0})
local chain = RF.ChangeType(typed, "Tri")
local gl, gc = typed(0.5, 0.1), chain(0.5, 0.1)
for i = 1, 2 do
  for k = 1, 2 do T.near(gc[i][k], gl[i][k], 1e-7, "a typed weight of eigenvalue -8e-9, element " .. i .. k) end
end
print("ok")
