-- Copy, Clone and Chop on every value type: copies share nothing with their source, the source is
-- never changed, tables keep keys and metatables at every depth, and each type keeps its own
-- comparison with the threshold.
local function fails(f, pattern)
  local ok, message = pcall(f)
  assert(not ok, "expected an error matching " .. pattern)
  assert(tostring(message):find(pattern, 1, true), tostring(message))
end
local NF = 4

-- Plain values.
assert(Copy(1, 2) == 2)
assert(Copy(nil) == nil and Copy(true) == true and Copy(false) == false)
local s = "a\0b"
assert(Copy(s) == s and #Copy(s) == 3)
assert(Clone == Copy)
fails(function() return Copy(print) end, "Error: copying or cloning an object of unrecognised type")
fails(function() return Copy(coroutine.create(print)) end, "unrecognised type")
fails(function() return Copy() end, "bad argument #1 to 'Copy'")
fails(function() return Chop(print) end, "Error: Chop an object of unrecognised type")
fails(function() return Chop() end, "bad argument #1 to 'Chop'")
fails(function() return Chop({{"Deflate", false}}) end, "bad argument #1 to 'Chop'")
fails(function() return Chop(1, "x") end, "number expected")

-- Wave functions, operators and matrices: an in-place change of the copy leaves the source.
local psi = NewWavefunction(NF, 0, {{"1100", 3}, {"0011", 4}})
local b = Copy(psi)
assert(b == psi)
b.Normalize()
assert(psi.PrefactorDet(1) == 3 and psi.PrefactorDet(2) == 4)
assert(math.abs(b.PrefactorDet(1)^2 + b.PrefactorDet(2)^2 - 1) < 1e-15 and b ~= psi)

local O = NewOperator("Number", NF, 0, 0) * 0.25 + NewOperator("Number", NF, 1, 1) * 2
local Oc = Copy(O)
assert(Oc == O)
Oc.Chop(0.5)
assert(Oc ~= O and O.N[2] == 2 and Oc.N[2] == 1)

local M = Matrix.ToUserdata({{1, 2}, {3, 4}})
local Mc = Copy(M)
Mc[1][2] = 7
assert(M[1][2] == 2 and Mc[1][2] == 7)
local z = Complex.New(1, 2)
local zc = Copy(z)
assert(Complex.Re(zc) == 1 and Complex.Im(zc) == 2 and rawequal(zc, z) == false)

-- Tables: new tables at every depth, same keys, the same metatable, userdata copied by type.
local meta = {__index = {tag = "m"}}
local t = setmetatable({psi, x = {1, 2}}, meta)
local t2 = Copy(t)
assert(getmetatable(t2) == meta and t2.tag == "m")
assert(t2[1] == psi and not rawequal(t2[1], psi))
assert(t2.x ~= t.x and t2.x[1] == 1 and t2.x[2] == 2 and #t2.x == 2)
t2[1].Normalize()
assert(psi.PrefactorDet(1) == 3)
-- A table reached twice without a cycle is copied twice; one that holds itself is refused.
local shared = {5}
local twice = Copy({shared, shared})
assert(twice[1][1] == 5 and twice[2][1] == 5)
local cyclic = {1, {2}}
cyclic[2][2] = cyclic
fails(function() return Copy(cyclic) end, "contains itself")
fails(function() return Chop(cyclic) end, "contains itself")
local selfish = {}
selfish.me = selfish
fails(function() return Copy(selfish) end, "contains itself")
-- Very deep nesting is refused with an error, not a crash.
local deep = {}
for _ = 1, 1000 do deep = {deep} end
fails(function() return Copy(deep) end, "nested deeper")
fails(function() return Chop(deep) end, "nested deeper")

-- Chop: the per-type comparisons with t.
local eps = 2.220446049250313e-15
local cases = {
  {1e-16, nil, 0}, {1e-14, nil, 1e-14}, {0.5, 0.5, 0.5}, {-0.4, 0.5, 0}, {eps, nil, eps},
  {Complex.New(0.5, 0.5), 0.5, 0}, {Complex.New(1, 1e-20), nil, 1}, {Complex.New(0.1, 1), 0.5, "0+1i"},
  {"abc", 1, "abc"}, {true, 1, true},
}
for k, c in ipairs(cases) do
  local r = c[2] and Chop(c[1], c[2]) or Chop(c[1])
  if c[3] == "0+1i" then
    assert(type(r) == "userdata" and Complex.Re(r) == 0 and Complex.Im(r) == 1, "case " .. k)
  else
    assert(type(r) == type(c[3]) and r == c[3], "case " .. k .. ": " .. tostring(r))
  end
end
local nan = Chop(0 / 0)
assert(nan ~= nan)

-- Wave-function elements of modulus t are removed; matrix elements equal to t stay.
local phi = NewWavefunction(NF, 0, {{"1100", 0.5}, {"0011", 0.75}, {"1010", 0.25}})
local pc = Chop(phi, 0.5)
assert(pc.N == 1 and pc.PrefactorDet(1) == 0.75 and phi.N == 3)
assert(Chop(phi, {{"Deflate", false}}).N == 3)
assert(Chop(NewWavefunction(NF, 0, {{"1100", 1}, {"0011", 1e-15}}), {{"Deflate", false}}).N == 1)
assert(Chop(NewWavefunction(NF, 0, {{"1100", 1}, {"0011", 1e-15}})).N == 1)
local A = Matrix.ToUserdata({{0.5, 0.25}, {1e-16, 2}})
local Ac = Chop(A, 0.5)
assert(Ac[1][1] == 0.5 and Ac[1][2] == 0 and Ac[2][1] == 0 and Ac[2][2] == 2)
assert(A[1][2] == 0.25)
-- Chop(a, b, t) chops b and ignores a.
assert(Chop(5, 0.01, 1e-3) == 0.01 and Chop(5, 0.0001, 1e-3) == 0)

-- Tables keep keys and metatables at every depth.
local inner = setmetatable({3e-20}, meta)
local outer = setmetatable({1e-20, 2, x = inner}, MatrixMeta)
local r = Chop(outer)
assert(r[1] == 0 and r[2] == 2 and r.x[1] == 0 and #r == 2)
assert(getmetatable(r) == MatrixMeta and getmetatable(r.x) == meta)
assert(outer[1] == 1e-20 and inner[1] == 3e-20)
local withValues = Chop({phi, {Complex.New(1, 1e-20)}}, 0.3)
assert(withValues[1].N == 2 and withValues[2][1] == 1)

-- Operators: the small terms go, and so do the lengths left without terms, never the constant.
local H = NewOperator("Number", NF, 0, 0) + 1e-20 * NewOperator("Cr", NF, 3) * NewOperator("Cr", NF, 2)
          * NewOperator("An", NF, 1) * NewOperator("An", NF, 0) + 7
assert(#H.N == 4)
local Hc = Chop(H)
assert(#Hc.N == 2 and Hc.N[2] == 1 and #H.N == 4)
assert(Hc == NewOperator("Number", NF, 0, 0) + 7)
local K = Chop(H, 2)
assert(#K.N == 0 and K.N[0] == 1 and K.Offset == 7)
assert(#Chop(H, 10).N == 0 and Chop(H, 10).N[0] == 0)

-- Spectra: Copy is a separate set; Chop zeroes the points whose two parts are both below t.
local pts = {}
for k = 0, 4 do pts[#pts + 1] = {-1 + 0.5 * k, Complex.New(0.1 * k, k == 1 and 0.05 or 0)} end
local S = Spectra.FromTable({pts})
local Sc = Copy(S)
assert(getmetatable(Sc) == getmetatable(S) and not rawequal(Sc, S))
assert(Spectra.Copy(S) ~= nil and Spectra.Clone ~= nil)
fails(function() return Spectra.Copy(S, S) end, "Error Spectra.Copy called with 2 arguments, 1 expected")
local Sx = Spectra.ToTable(Chop(S, 0.15))[1]
local St = Spectra.ToTable(S)[1]
assert(Complex.Re(Sx[2][2]) == 0 and Complex.Im(Sx[2][2]) == 0)  -- 0.1 and 0.05, both below 0.15
assert(Complex.Re(Sx[3][2]) == 0.2 and Complex.Re(St[2][2]) == 0.1 and Complex.Im(St[2][2]) == 0.05)

-- Thresholds at the edges, on complex functions and operators (squared-modulus tests) as well as
-- real ones: a negative threshold keeps everything (exact zeros too) and the kind; a huge one
-- leaves nothing; NaN, which no comparison passes, is refused rather than emptying the value.
local I = Complex.New(0, 1)
local function zpsi() return NewWavefunction(NF, 0, {{"1100", 1}, {"0011", 0.5 * I}, {"1010", 0}}) end
local function zop() return NewOperator(NF, 0, {{0, -1, 1}, {1, -0, 0.5 * I}, {2, -2, 0}, {3, 0.25}, {0.125}}) end
for _, t in ipairs({-1, -math.huge}) do
  local p, O = zpsi(), zop()
  p.Chop(t)
  O.Chop(t)
  assert(p.N == 3 and p.Complex and p == zpsi() and Chop(zpsi(), t) == zpsi(), "function, threshold " .. t)
  assert(O == zop() and O.Complex and O.N[2] == 3 and Chop(zop(), t) == zop(), "operator, threshold " .. t)
end
local p, O = zpsi(), zop()
p.Chop(math.huge)
O.Chop(math.huge)
assert(p.N == 0 and O.N[0] == 0 and #O.N == 0)
-- The response functions' .Chop (of a value and of the table form) refuse it too.
local function zrf() return ResponseFunction.New({{0, 0.5, 1}, {1, 1e-20}, type = "ListOfPoles", mu = 0}) end
for _, value in ipairs({zpsi(), zop(), zrf(), ResponseFunction.ToTable(zrf())}) do
  fails(function() value.Chop(0 / 0) end, "Error in .Chop(threshold): the threshold should be a number, got nan")
  fails(function() return Chop(value, 0 / 0) end, "Error in Chop: the threshold should be a number, got nan")
end
assert(zpsi().N == 3 and zop().N[2] == 3)
