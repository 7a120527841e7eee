-- Script functions on orbital names: results, messages and errors.
local T = require "testing"

local function show(t)
  if type(t) ~= "table" then return tostring(t) end
  local parts = {}
  for i = 1, #t do parts[#parts + 1] = show(t[i]) end
  return "{" .. table.concat(parts, " ") .. "}"
end

local function showDict(d)
  local keys = {}
  for k in pairs(d) do keys[#keys + 1] = k end
  table.sort(keys)
  for _, k in ipairs(keys) do print("  " .. k, show(d[k])) end
end

print("-- counts")
for _, name in ipairs({"Fe_3d", "Fe_3d5/2", "Lig_7a", "5j", "5k", "Fe_-3a", "5A", ""}) do
  print(string.format("%q", name), OrbToMultiplicity(name))
end
print(OrbToMultiplicity(12))
T.failure(function() return OrbToMultiplicity() end)
T.failure(function() return OrbToMultiplicity("a", "b") end)
T.failure(function() return OrbToMultiplicity({}) end)

print("-- index lists")
local names = {"Fe_3d", "O_2p"}
local d, nf = CreateAtomicIndicesDict(names)
showDict(d)
print("NF", nf, show(names))
d, nf = CreateAtomicIndicesDict({"Fe_3d", "Fe_3x", "O_2p"})
showDict(d)
print("NF", nf)
d, nf = CreateAtomicIndicesDict({"Fe_3d", "O_2p"}, {{"d", {"Fe_3d_Up", "Fe_3d"}}, {"Fe_3d", {"O_2p"}}, {"all", {"O_2p"}}})
showDict(d)
d, nf = CreateAtomicIndicesDict("Lig_4a", {"g", {"Lig_4a_Up", "nothing"}})
showDict(d)
local l
l, nf = CreateAtomicIndicesList({"Fe_3d5/2", "Fe_3d3/2"}, {{"kappas", true}})
print(show(l), show(l.kappas), nf)
l, nf = CreateAtomicIndicesList({"Fe_3d", "Fe_3x", "O_2p"})
print(show(l), nf)
l, nf = CreateAtomicIndicesList({"Fe_3d"}, {{"kappas", true}})
print(show(l), show(l.kappas), nf)
T.failure(function() return CreateAtomicIndicesDict({"Fe_3d", "Fe_3d"}) end)
T.failure(function() return CreateAtomicIndicesDict() end)
T.failure(function() return CreateAtomicIndicesList({"3d"}, {}, {}) end)
T.failure(function() return CreateAtomicIndicesList({"3d"}, 5) end)
T.failure(function() return CreateAtomicIndicesDict({"3d"}, {{"a", "b", "c"}}) end)
T.failure(function() return CreateAtomicIndicesDict({"Lig_70000a"}) end)
T.failure(function() return CreateAtomicIndicesList({"Lig_65535a", "s"}) end)

print("-- list conversions")
local list = {"Ni_3d", "Ni_4s", "Ni_2p3/2"}
print(show(NonRelToRelOrbitals(list)), show(list))
print(show(RelToNonRelOrbitals({"3d5/2", "4s1/2", "3d3/2"})))
print(show(RelToNonRelOrbitals({"2p3/2", "3p1/2"})))
print(show(RelToNonRelOrbitals(NonRelToRelOrbitals({"Fe_3d", "O_2p", "Fe_4s", "Fe_4f"}))))
print(show(NonRelToRelOrbitals({})), show(RelToNonRelOrbitals({})))
print(show(Dovan.SortByKappa({"d5/2", "s1/2", "d3/2", "p3/2", "p1/2"})))
print(show(Dovan.SortByKappa({"3d", "2p1/2"})))
T.failure(function() return NonRelToRelOrbitals() end)
T.failure(function() return RelToNonRelOrbitals({}, {}) end)
T.failure(function() return Dovan.SortByKappa() end)

print("-- rotation matrices")
local function size(M) return #M .. "x" .. (#M > 0 and #M[1] or 0) end
print(size(OrbitalRotationMatrix({"3d"}, {"3d3/2", "3d5/2", "4s"})), size(OrbitalRotationMatrix({"3d", "4s"}, {"3d3/2", "3d5/2"})))
T.failure(function() return OrbitalRotationMatrix({"3d"}, {"4d"}) end)
T.failure(function() return OrbitalRotationMatrix({}, {}) end)
T.failure(function() return OrbitalRotationMatrix({}, {"3d"}) end)
T.failure(function() return OrbitalRotationMatrix({"3d5/2"}, {"3d"}) end)
T.failure(function() return OrbitalRotationMatrix({"3d"}) end)
print(size(YtoKMatrix(2)), size(YtoKMatrix(2, {{"addSpin", false}})), size(YtoZMatrix({1, 2})), size(YtoZMatrix({"2"})))
print(size(YtoKMatrix(5)), size(YtoKMatrix({2, 5})), size(YtoZMatrix({"Xx"})), size(YtoKMatrix({})))
print(size(ZtoKMatrix("Fe_10a")), size(ZtoKMatrix({"Fe_12a"})), size(YtojjzMatrix({"Ni_3d", "4s"})), size(YtoZMatrix(-1)))
print(getmetatable(YtoKMatrix({})) == MatrixMeta)
local z = YtoZMatrix({1, 2})
print(Complex.Re(z[1][7]), Complex.Im(z[1][7]), type(ZtoKMatrix(2)[1][1]))
T.failure(function() return YtojjzMatrix(2, {}) end)
T.failure(function() return YtoKMatrix() end)
T.failure(function() return YtoZMatrix(1, 2, 3) end)
T.failure(function() return ZtoKMatrix(1, 2) end)
T.failure(function() return YtoKMatrix(1, {{"nothing", 1}}) end)

print("-- spin-orbit coupling constants")
for _, case in ipairs({{"Ni", 8}, {"Fe", 6}, {"K", 1}, {"K", 0}, {"Ni", 10}, {"ni", 8}, {"Ar", 1}, {"Ga", 9}}) do
  print(case[1], case[2], Dovan.lsCouplingConstants(case[1], case[2]))
end
T.failure(function() return Dovan.lsCouplingConstants("Ni", 8, 1) end)
T.failure(function() return Dovan.lsCouplingConstants({}, 8) end)
T.failure(function() return Dovan.lsCouplingConstants("Ni", "x") end)
