-- H psi and the matrix of H on psi's determinants against a reference built here (each term
-- applied right to left on occupation tables, the sign counting the occupied modes below each
-- operator), on mode counts around one 64-bit word (63, 64, 65 and the top bits of the word),
-- with strings of up to 10 operators (a word holds at most 8 at once), repeated modes (number
-- operators, c+ c+, c c, c+_i c_j c+_i), real and complex prefactors.
local testing = require "testing"
local parts, check = testing.parts, testing.check

local seed = 12345
local function rnd(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed % n
end

local function isCreator(c) return not (c < 0 or (c == 0 and 1 / c < 0)) end

-- occ after the string of term (the prefactor last), and its sign; nil where it annihilates.
local function apply(occ, term)
  local o = {}
  for i = 1, #occ do o[i] = occ[i] end
  local sign = 1
  for k = #term - 1, 1, -1 do
    local c = term[k]
    local m = math.abs(c)
    if isCreator(c) == (o[m + 1] == 1) then return nil end
    for i = 1, m do
      if o[i] == 1 then sign = -sign end
    end
    o[m + 1] = isCreator(c) and 1 or 0
  end
  return o, sign
end

local function occupations(name)
  local key = name:match("(%S+)$")
  local o = {}
  for c = 1, #key do o[c] = tonumber(key:sub(c, c)) end
  return key, o
end

for _, NF in ipairs({5, 9, 62, 63, 64, 65, 70}) do
  for _, complex in ipairs({false, true}) do
    local what = string.format("NF %d%s", NF, complex and ", complex" or "")
    local hot = {}
    for _, m in ipairs({0, 1, 2, 7, 8, NF - 3, NF - 2, NF - 1}) do
      if m < NF then hot[#hot + 1] = m end
    end
    local function prefactor()
      if complex then return Complex.New(rnd(100) / 50 - 1, rnd(100) / 50 - 1) end
      return rnd(100) / 50 - 1
    end
    local terms = {{0.25}}
    for length = 1, 10 do
      for k = 1, 30 do
        local t = {}
        for i = 1, length do
          local m = (i % 2 == 0 and k % 3 == 0) and math.abs(t[i - 1]) or hot[rnd(#hot) + 1]
          t[i] = rnd(2) == 0 and m or -m
          if t[i] == 0 and rnd(2) == 0 then t[i] = -0.0 end
        end
        t[length + 1] = prefactor()
        terms[#terms + 1] = t
      end
    end
    local top, next = NF - 1, NF - 2
    for _, t in ipairs({
      {top, -top, next, -next, 0, -0.0, 1, -1, 0.5},       -- eight operators, number-only
      {top, -top, next, -next, 0, -0.0, 1, -1, NF - 3, 0.5}, -- nine
      {-top, top, -0.0, 0, 0.75},                           -- (1 - n) (1 - n)
      {top, -next, top, 1.0},                               -- c+ c c+ on one mode: zero
      {top, -0.0, -top, 1.0},
    }) do
      terms[#terms + 1] = t
    end
    local H = NewOperator(NF, 0, terms)

    local list = {}
    for d = 1, 6 do
      local o = {}
      for i = 1, NF do o[i] = rnd(2) end
      for _, m in ipairs(hot) do o[m + 1] = rnd(2) end
      list[d] = {table.concat(o), d * 0.1 + 0.05}
    end
    local psi = NewWavefunction(NF, 0, list)
    local basis = ExpandToBasis(psi)

    local want = {}
    for k, b in ipairs(basis) do
      local _, o = occupations(b.Name)
      local cr, ci = parts(psi.PrefactorDet(k))
      for _, t in ipairs(terms) do
        local r, s = apply(o, t)
        if r then
          local key = table.concat(r)
          local tr, ti = parts(t[#t])
          local a = want[key] or {0, 0}
          a[1] = a[1] + s * (tr * cr - ti * ci)
          a[2] = a[2] + s * (tr * ci + ti * cr)
          want[key] = a
        end
      end
    end
    local out = H * psi
    local got = {}
    for k, b in ipairs(ExpandToBasis(out)) do got[occupations(b.Name)] = {parts(out.PrefactorDet(k))} end
    for key, a in pairs(want) do
      local g = got[key] or {0, 0}
      check(math.abs(g[1] - a[1]) + math.abs(g[2] - a[2]) <= 1e-12, "%s: H psi at %s", what, key)
    end
    for key in pairs(got) do check(want[key] ~= nil, "%s: H psi holds %s", what, key) end

    local M = OperatorToMatrix(H, basis)
    for j, bj in ipairs(basis) do
      local _, oj = occupations(bj.Name)
      for i, bi in ipairs(basis) do
        local keyi = occupations(bi.Name)
        local e = {0, 0}
        for _, t in ipairs(terms) do
          local r, s = apply(oj, t)
          if r and table.concat(r) == keyi then
            local tr, ti = parts(t[#t])
            e[1], e[2] = e[1] + s * tr, e[2] + s * ti
          end
        end
        local re, im = parts(M[i][j])
        check(math.abs(re - e[1]) + math.abs(im - e[2]) <= 1e-12, "%s: matrix element %d %d", what, i, j)
      end
    end
  end
end
