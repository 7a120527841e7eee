-- Modes that no term of H touches and that the restriction (or the start determinant) holds full or
-- empty change nothing: a d shell with a bath, a Hubbard ring and a spin ring, each with inert shells
-- before, between and after the active modes, give the energy of the model without them to 1e-10
-- on every route of the search: the complete start (dense and with the kept matrix beyond the dense
-- border), the basis grown from part of the space, and the fixed basis of ExpandBasis false.
Verbosity(0)

local function near(a, b, tol, what)
  if not (math.abs(a - b) <= tol) then error(string.format("%s: %.17g is not %.17g", what, a, b), 2) end
end

-- Active models on NA modes: H built on NF modes through pos (active index -> mode), the groups of
-- the restriction as active masks, and one determinant of the sector (active occupations).
local models = {}

-- d shell (modes 0-9, up odd) with one bath shell (10-19) coupled through the crystal field, full
-- Coulomb and spin-orbit coupling; 2 electrons (190 determinants, below the dense border) or 4
-- (4,845).
local function dshell(electrons)
  return {
    name = "d shell with a bath, " .. electrons .. " electrons",
    NA = 20,
    build = function(NF, pos)
      local function map(t) local r = {} for i, a in ipairs(t) do r[i] = pos(a) end return r end
      local up, dn, bup, bdn = map{1,3,5,7,9}, map{0,2,4,6,8}, map{11,13,15,17,19}, map{10,12,14,16,18}
      local c40, c44 = 2.1, 1.2549900398011133
      local d = map{0,1,2,3,4,5,6,7,8,9}
      local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
      return NewOperator("U", NF, up, dn, {4.0, 9.7872, 6.0784})
        + NewOperator("CF", NF, up, dn, {{4,0,1.1*c40},{4,-4,1.1*c44},{4,4,1.1*c44}})
        + 0.083 * NewOperator("ldots", NF, up, dn) - 3 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
        + NewOperator("CF", NF, up, dn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, up, dn, V)
    end,
    groups = {{string.rep("1", 20), electrons, electrons}},
    occupied = function(a) return a < electrons end,
  }
end
models[#models + 1] = dshell(2)
models[#models + 1] = dshell(4)

-- Hubbard ring of 6 sites (mode 2i site i up, 2i + 1 down), t = 1, U = 4, 3 up and 3 down (400).
models[#models + 1] = {
  name = "Hubbard ring of 6 sites",
  NA = 12,
  build = function(NF, pos)
    local terms = {}
    for i = 0, 5 do
      local j = (i + 1) % 6
      for s = 0, 1 do
        terms[#terms + 1] = {pos(2 * i + s), -pos(2 * j + s), -1.0}
        terms[#terms + 1] = {pos(2 * j + s), -pos(2 * i + s), -1.0}
      end
    end
    local H = NewOperator(NF, 0, terms)
    for i = 0, 5 do
      H = H + 4.0 * NewOperator("n", NF, pos(2 * i), pos(2 * i)) * NewOperator("n", NF, pos(2 * i + 1), pos(2 * i + 1))
    end
    return H
  end,
  groups = {{"101010101010", 3, 3}, {"010101010101", 3, 3}},
  occupied = function(a) return (a < 6 and a % 2 == 0) or (a >= 6 and a % 2 == 1) end,
}

-- Spin-1/2 Heisenberg ring of 10 sites in fermions (mode 2i down, 2i + 1 up), one electron per
-- site, five up (252 determinants).
local spinGroups = {}
for i = 0, 9 do
  local m = {}
  for k = 0, 19 do m[k + 1] = (k == 2 * i or k == 2 * i + 1) and "1" or "0" end
  spinGroups[#spinGroups + 1] = {table.concat(m), 1, 1}
end
spinGroups[#spinGroups + 1] = {string.rep("01", 10), 5, 5}
models[#models + 1] = {
  name = "Heisenberg ring of 10 sites",
  NA = 20,
  build = function(NF, pos)
    local function Sz(i) return NewOperator(NF, 0, {{pos(2 * i + 1), -pos(2 * i + 1), 0.5}, {pos(2 * i), -pos(2 * i), -0.5}}) end
    local function Sp(i) return NewOperator(NF, 0, {{pos(2 * i + 1), -pos(2 * i), 1}}) end
    local function Sm(i) return NewOperator(NF, 0, {{pos(2 * i), -pos(2 * i + 1), 1}}) end
    local H = NewOperator(NF, 0, {})
    for i = 0, 9 do
      local j = (i + 1) % 10
      H = H + Sz(i) * Sz(j) + 0.5 * (Sp(i) * Sm(j) + Sm(i) * Sp(j))
    end
    return H
  end,
  groups = spinGroups,
  -- Neel state: up on even sites, down on odd ones.
  occupied = function(a) local i = math.floor(a / 2) return (a % 2 == 1) == (i % 2 == 0) end,
}

-- Inert shells: count, where, full or empty. nil: the model alone.
local layouts = {
  false,
  {6, "before", true},
  {4, "between", false},
  {6, "after", true},
  {14, "between", true},
}

-- The model on its modes and the inert ones: H, the restriction (the active groups mapped, and one
-- group holding the inert modes full or empty) and the start determinant.
local function assemble(model, layout)
  local NA = model.NA
  local count, where, full = 0, "after", true
  if layout then count, where, full = table.unpack(layout) end
  local NF = NA + count
  local half = NA / 2
  local function pos(a)
    if where == "before" then return a + count end
    if where == "between" then return a < half and a or a + count end
    return a
  end
  local H = model.build(NF, pos)
  local function mask(active)
    local m = {}
    for k = 1, NF do m[k] = "0" end
    for a = 0, NA - 1 do m[pos(a) + 1] = active(a) and "1" or "0" end
    return table.concat(m)
  end
  local R = {NF, 0}
  for _, g in ipairs(model.groups) do
    R[#R + 1] = {mask(function(a) return g[1]:sub(a + 1, a + 1) == "1" end), g[2], g[3]}
  end
  local inert = {}
  local start = {}
  for k = 1, NF do inert[k] = "1"; start[k] = full and "1" or "0" end
  for a = 0, NA - 1 do
    inert[pos(a) + 1] = "0"
    start[pos(a) + 1] = model.occupied(a) and "1" or "0"
  end
  if count > 0 then R[#R + 1] = {table.concat(inert), full and count or 0, full and count or 0} end
  return H, R, table.concat(start)
end

local tight = {"Zero", 1e-12}
local routes = {
  {"complete start", function(H, R) return Eigensystem(H, R, 1, {tight}) end},
  {"complete start with the kept matrix", function(H, R) return Eigensystem(H, R, 1, {tight, {"DenseBorder", 40}}) end},
  -- From the ground state of the complete start with its coefficients below 1e-2 dropped: a start
  -- on a part of the space, which the search grows back (a determinant alone would keep the search
  -- in its symmetry sector).
  {"grown from a truncated ground state", function(H, R, start, ground)
    local psi = Chop(ground, 1e-2)
    psi = psi / math.sqrt(psi * psi)
    Eigensystem(H, psi, {tight, {"DenseBorder", 40}})
    return psi
  end},
  -- The basis two applications of H make from the start determinant, kept as it is.
  {"fixed basis (ExpandBasis false)", function(H, R, start)
    local psi = NewWavefunction(#start, 0, {{start, 1}})
    psi = H * (H * psi) + psi
    psi = psi / math.sqrt(psi * psi)
    Eigensystem(H, psi, {tight, {"ExpandBasis", false}, {"DenseBorder", 40}})
    return psi
  end},
}

for _, model in ipairs(models) do
  local reference = {}
  for _, layout in ipairs(layouts) do
    local H, R, start = assemble(model, layout)
    local what = model.name ..
      (layout and string.format(", %d %s modes %s", layout[1], layout[3] and "full" or "empty", layout[2]) or "")
    local ground
    for r, route in ipairs(routes) do
      local psi = route[2](H, R, start, ground)
      ground = ground or psi
      local e = psi * (H * psi)
      if not layout then reference[r] = e
      else near(e, reference[r], 1e-10, what .. ", " .. route[1]) end
    end
    -- The grown basis reaches the ground state of the sector.
    if not layout then near(reference[3], reference[1], 1e-10, model.name .. ", grown against the complete start") end
  end
end
