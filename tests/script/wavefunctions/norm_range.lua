-- Norms and overlaps of wave functions whose squares leave the double range, and normalisation of
-- functions that have no norm. The compensated sum of the real overlaps turned an overflow into
-- inf - inf = NaN in its compensation, so two coefficients of 1e155 gave <psi|psi> = NaN (and
-- <psi|1|psi> the same) where the sum is beyond the range (inf). Normalize leaves a function of norm 0 as it is; it now says so.
local T = require "testing"

-- {coefficient, number of determinants}; the same-basis and the different-basis products of the real
-- kind, the products of the complex kind, and the elements of the identity operator.
for _, c in ipairs({{1e150, 2}, {1e154, 1}, {1e155, 2}, {1e200, 2}, {1e200, 3}, {1e300, 40}}) do
  local a, n = c[1], c[2]
  local dets, other = {}, {}
  for k = 1, n do
    local s = {}
    for m = 1, 8 do s[m] = (m == (k % 8) + 1 or m == math.floor(k / 8) + 1) and "1" or "0" end
    dets[k] = {table.concat(s), a}
  end
  local psi = NewWavefunction(8, 0, dets)
  local one = NewOperator("Identity", 8)
  for k = 1, psi.N do other[k] = {dets[k][1], a} end
  other[#other + 1] = {"11110000", 1}                 -- another basis, one more determinant
  local phi = NewWavefunction(8, 0, other)
  local want = psi.N * a * a
  local what = string.format("%d determinants of %g", psi.N, a)
  -- {bra, ket, <bra|ket> / want, what}
  for _, pair in ipairs({{psi, psi, 1, "same basis"}, {psi, phi, 1, "different bases"}, {phi, psi, 1, "different bases, reversed"},
                         {I * psi, psi, -I, "complex and real"}, {psi, I * phi, I, "real and complex"},
                         {I * psi, I * phi, 1, "complex"},
                         {psi, psi, 1, "<psi|1|psi>", function() return Braket(psi, one, psi) end},
                         {psi, phi, 1, "<psi|1|phi>", function() return Braket(psi, one, phi) end},
                         {psi, psi, 1, "<psi|(1 psi)>", function() return psi * (one * psi) end}}) do
    local x = pair[5] and pair[5]() or pair[1] * pair[2]
    local what = what .. ", " .. pair[4]
    if want < 1.7e308 then
      T.near(x / want, pair[3], 1e-14, what)
    else
      -- beyond the range: the part that carries the overlap is infinite (of its sign), the other 0
      local re, im = T.parts(x)
      local wr, wi = T.parts(pair[3])
      T.check(re * wr + im * wi == 1 / 0 and (wr == 0 and re == 0 or wi == 0 and im == 0),
              "%s: %s where the overlap is beyond the range", what, tostring(x))
    end
  end
end

-- Normalize: the functions it leaves as they are, with what standard error says.
local found, out = T.standardErrorByCase([[
local function run(name, psi)
  io.stderr:write("case " .. name .. "\n")
  local before = {}
  for k = 1, psi.N do before[k] = tostring(psi.PrefactorDet(k)) end
  psi.Normalize()
  local after = {}
  for k = 1, psi.N do after[k] = tostring(psi.PrefactorDet(k)) end
  print(name, table.concat(before, " "), "->", table.concat(after, " "))
end
run("empty", NewWavefunction(2, 0, {}))
run("zero", NewWavefunction(2, 0, {{"10", 0}, {"01", 0}}))
run("cancelled", NewWavefunction(2, 0, {{"10", 1}}) - NewWavefunction(2, 0, {{"10", 1}}))
run("complexzero", 0 * (Complex.New(0, 1) * NewWavefunction(2, 0, {{"10", 1}})))
run("tiny", NewWavefunction(2, 0, {{"10", 1e-307}}))
run("nan", NewWavefunction(2, 0, {{"10", 0 / 0}}))
run("nanwithothers", NewWavefunction(2, 0, {{"10", 0 / 0}, {"01", 2}}))
run("inf", NewWavefunction(2, 0, {{"10", 1 / 0}, {"01", 1}}))
run("complexinf", NewWavefunction(2, 0, {{"10", Complex.New(1, -1 / 0)}, {"01", 1}}))
run("huge", NewWavefunction(4, 0, {{"1000", 1.7e308}, {"0100", 1.7e308}, {"0010", -1.7e308}, {"0001", 1.7e308}}))
run("hugecomplex", NewWavefunction(2, 0, {{"10", Complex.New(1.7e308, -1.7e308)}, {"01", Complex.New(0, 1.7e308)}}))
run("hugeuneven", NewWavefunction(3, 0, {{"100", 1.5e308}, {"010", 1.5e308}, {"001", 1e-300}}))
run("small", NewWavefunction(2, 0, {{"10", 1e-200}, {"01", 1e-200}}))
run("large", NewWavefunction(2, 0, {{"10", 1e200}, {"01", 1e200}}))
run("plain", NewWavefunction(2, 0, {{"10", 3}, {"01", 4}}))
]])
local where = "warning: [^\n]*:%d+: Normalize: "
for name, text in pairs({
  empty = "the wave function holds no determinant %(norm 0%); it is left as it is",
  zero = "all coefficients of the wave function are 0 %(norm 0%); it is left as it is",
  cancelled = "all coefficients of the wave function are 0 %(norm 0%); it is left as it is",
  complexzero = "all coefficients of the wave function are 0 %(norm 0%); it is left as it is",
  tiny = "the wave function has a norm below 2.2e%-307; it is left as it is",
  nan = "the wave function has a coefficient that is not finite %(no norm%); it is left as it is",
  nanwithothers = "the wave function has a coefficient that is not finite %(no norm%); it is left as it is",
  inf = "the wave function has a coefficient that is not finite %(no norm%); it is left as it is",
  complexinf = "the wave function has a coefficient that is not finite %(no norm%); it is left as it is",
}) do
  T.check(found[name] and found[name]:match("^" .. where .. text .. "\n$"), "%s: standard error was %s", name,
          tostring(found[name]))
end
for _, name in ipairs({"small", "large", "plain", "huge", "hugecomplex", "hugeuneven"}) do
  T.check(found[name] == "", "%s: standard error was %s", name, tostring(found[name]))
end
-- The functions it warns about keep every coefficient (dividing by an infinite norm made them 0
-- and NaN), and the others reach norm 1.
local lines = {}
for line in out:gmatch("[^\n]+") do
  local name, before, after = line:match("^(%S+)\t(.-)\t%->\t(.*)$")
  if name then lines[name] = {before, after} end
end
for _, name in ipairs({"zero", "tiny", "nan", "nanwithothers", "inf", "complexinf"}) do
  T.check(lines[name] and lines[name][1] == lines[name][2], "%s: Normalize changed the coefficients: %s -> %s", name,
          lines[name] and lines[name][1], lines[name] and lines[name][2])
end
T.check(lines.plain and lines.plain[2] == "0.6 0.8", "plain: %s", lines.plain and lines.plain[2])
-- Finite coefficients whose norm overflows are normalised as their scaled copies are: the four
-- equal moduli give 1/2 each, the complex pair 1/sqrt 3 per part, two equal ones beside a faint
-- one 1/sqrt 2 (and the faint one keeps its ratio, which is below the range: 0); the printed
-- coefficients carry 14 digits.
local function near(text, expected)
  local values = {}
  for v in text:gmatch("%S+") do values[#values + 1] = v end
  if #values ~= #expected then return false end
  for k, v in ipairs(values) do
    local re, im = v:match("^%(?([^,%)]+),?%s*([^%)]*)%)?$")
    local x = tonumber(re) or tonumber(v)
    if x == nil or math.abs(x - expected[k]) > 1e-13 then return false end
  end
  return true
end
T.check(lines.huge and near(lines.huge[2], {0.5, 0.5, -0.5, 0.5}), "huge: %s", lines.huge and lines.huge[2])
T.check(lines.hugeuneven and near(lines.hugeuneven[2], {math.sqrt(0.5), math.sqrt(0.5), 0}), "hugeuneven: %s",
        lines.hugeuneven and lines.hugeuneven[2])
T.check(lines.hugecomplex ~= nil, "hugecomplex: no line")
do
  local psi = NewWavefunction(2, 0, {{"10", Complex.New(1.7e308, -1.7e308)}, {"01", Complex.New(0, 1.7e308)}})
  psi.Normalize()
  local a, b, r = psi.PrefactorDet(1), psi.PrefactorDet(2), 1 / math.sqrt(3)
  T.check(math.abs(Complex.Re(a) - r) < 1e-15 and math.abs(Complex.Im(a) + r) < 1e-15 and
          math.abs(Complex.Re(b)) < 1e-15 and math.abs(Complex.Im(b) - r) < 1e-15, "hugecomplex: %s %s",
          tostring(a), tostring(b))
end

-- <psi|phi> of two real functions is a number, also when a coefficient is NaN or infinite (the
-- NaN one came back as a complex value).
local nan, inf = 0 / 0, 1 / 0
for _, c in ipairs({
  {"NaN, same basis", {{"10", nan}, {"01", 1}}, nil, function(x) return x ~= x end},
  {"NaN, different bases", {{"10", nan}}, {{"10", 1}, {"11", 1}}, function(x) return x ~= x end},
  {"inf, same basis", {{"10", inf}}, nil, function(x) return x == inf end},
  {"inf, different bases", {{"10", inf}}, {{"10", 2}, {"11", 1}}, function(x) return x == inf end},
  {"inf against 0", {{"10", inf}}, {{"10", 0}, {"11", 1}}, function(x) return x ~= x end},
  {"finite", {{"10", 3}, {"01", 4}}, nil, function(x) return x == 25 end},
}) do
  local psi = NewWavefunction(2, 0, c[2])
  local phi = c[3] and NewWavefunction(2, 0, c[3]) or psi
  for _, x in ipairs({psi * phi, phi * psi}) do
    T.check(type(x) == "number" and c[4](x), "%s: <psi|phi> = %s (%s)", c[1], tostring(x), type(x))
  end
end
