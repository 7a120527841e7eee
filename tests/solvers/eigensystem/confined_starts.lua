-- The option Restrictions confines the states, also when the start functions (or the states the
-- restriction form finds first) hold determinants outside it: the search goes on from their part
-- inside, and a start with nothing inside is refused. Model: a d level (modes 0, 1) with U = 6 and
-- a ligand level (modes 2, 3) at 2, hopping 1 between them. Within d^2 the only determinant is
-- |1100> (E = 6); with one d and one ligand electron H keeps the four determinants apart, all at 2.
Verbosity(0)

local nd = NewOperator("Number", 4, {0, 1}, {0, 1}, {1, 1})
local H = 6 * NewOperator("n", 4, 0, 0) * NewOperator("n", 4, 1, 1)
        + 2 * NewOperator("Number", 4, {2, 3}, {2, 3}, {1, 1})
        + NewOperator(4, 0, {{0, -2, 1}, {2, -0, 1}, {1, -3, 1}, {3, -1, 1}})
local d2 = {4, 0, {"1100", 2, 2}}
local d1 = {4, 0, {"1100", 1, 1}}
local all2 = {4, 0, {"1111", 2, 2}}
local function psi(dets)
  local t = {}
  for d, c in pairs(dets) do t[#t + 1] = {d, c} end
  table.sort(t, function(a, b) return a[1] < b[1] end)
  return NewWavefunction(4, 0, t)
end

-- Each state: energy, <n_d>, every determinant inside the confining restriction, orthonormal.
local function check(name, states, E, n)
  for i, p in ipairs(states) do
    local e, occ = p * (H * p), p * (nd * p)
    if math.abs(e - E) > 1e-10 then error(string.format("%s: state %d has E = %.12g, not %g", name, i, e, E)) end
    if math.abs(occ - n) > 1e-10 then error(string.format("%s: state %d has <n_d> = %.12g, not %g", name, i, occ, n)) end
    for k = 1, p.N do
      local det = p.Det(k)
      local m = det * (nd * det) / (det * det)
      if math.abs(m - n) > 1e-12 then error(string.format("%s: state %d holds a determinant with %g d electrons", name, i, m)) end
    end
    for j = 1, i do
      local o = states[j] * p
      if math.abs(o - (i == j and 1 or 0)) > 1e-10 then error(string.format("%s: overlap %d %d is %.3g", name, j, i, o)) end
    end
  end
end

local cases = {
  -- name, start functions (nil: the restriction form), its restriction, confining restriction, E, <n_d>
  {"half outside", {psi({["1100"] = 1, ["0011"] = 1})}, nil, d2, 6, 2},
  {"mostly outside", {psi({["1100"] = 0.01, ["1010"] = 1, ["0011"] = 1})}, nil, d2, 6, 2},
  {"two starts, one sector", {psi({["1010"] = 1, ["1100"] = 1}), psi({["0101"] = 1, ["0011"] = 2})}, nil, d1, 2, 1},
  {"restriction form, wider start", nil, all2, d2, 6, 2},
  {"restriction form, wider start, all 4 states", nil, all2, d1, 2, 1},
}
for _, c in ipairs(cases) do
  for _, db in ipairs({1513, 0}) do
    local name = c[1] .. (db == 0 and " (Lanczos)" or "")
    local opts = {{"Restrictions", c[4]}, {"DenseBorder", db}}
    local states
    if c[2] then
      states = {}
      for i, p in ipairs(c[2]) do states[i] = Copy(p) end
      Eigensystem(H, states, opts)
    else
      local n = name:find("4 states") and 4 or 1
      states = Eigensystem(H, c[3], n, opts)
      if n == 1 then states = {states} end
    end
    check(name, states, c[5], c[6])
  end
end

-- An operator that carries the restriction itself confines its images alike: the same states.
local Hd2 = Copy(H)
Hd2.Restrictions = d2
for _, db in ipairs({1513, 0}) do
  local p = psi({["1100"] = 1, ["0011"] = 1})
  Eigensystem(Hd2, p, {{"DenseBorder", db}})
  check("operator's restriction, start half outside", {p}, 6, 2)
  check("operator's restriction, restriction form", {Eigensystem(Hd2, all2, 1, {{"DenseBorder", db}})}, 6, 2)
end
do
  local ok, err = pcall(Eigensystem, Hd2, psi({["0011"] = 1}))
  if ok or not tostring(err):find("Error Eigensystem: no determinant of the start function meets the restrictions of "
                                  .. "the operator", 1, true) then
    error("operator's restriction, start outside: " .. tostring(err))
  end
end

-- Nothing inside: a clear refusal, the start function untouched.
local refused = {
  {function()
     local p = psi({["0011"] = 1})
     Eigensystem(H, p, {{"Restrictions", d2}})
   end, "Error Eigensystem: no determinant of the start function meets the option Restrictions"},
  {function()
     Eigensystem(H, {psi({["0011"] = 1}), psi({["1010"] = 1})}, {{"Restrictions", d2}})
   end, "Error Eigensystem: no determinant of the start functions meets the option Restrictions"},
  {function() Eigensystem(H, {4, 0, {"1111", 2, 2}, {"0011", 2, 2}}, 1, {{"Restrictions", d2}}) end,
   "Error Eigensystem: 1 eigenstate asked for, but no determinant satisfies both the restrictions and the option "
   .. "Restrictions"},
  -- Both allow |1111>, but the states found with both electrons on the ligand have nothing in d^2.
  {function() Eigensystem(H, {4, 0, {"0011", 2, 2}}, 1, {{"Restrictions", d2}}) end,
   "Error Eigensystem: the search failed"},
}
for i, r in ipairs(refused) do
  local ok, err = pcall(r[1])
  if ok then error("refusal " .. i .. ": the call returned") end
  if not tostring(err):find(r[2], 1, true) then error("refusal " .. i .. ": " .. tostring(err)) end
end
local p = psi({["0011"] = 1})
pcall(Eigensystem, H, p, {{"Restrictions", d2}})
if math.abs(p * p - 1) > 1e-15 or p.N ~= 1 then error("a refused start function changed") end

-- A start function inside the restriction is solved as before (the manual's example).
local start = psi({["1100"] = 1})
Eigensystem(H, start, {{"Restrictions", d2}})
check("inside", {start}, 6, 2)
print("confined starts: ok")
