-- Wave functions written down by NewWavefunction: text and byte determinants, the
-- malformed determinants refused, accumulation, the real/complex choice, options and refused calls.
local testing = require "testing"
local failure = testing.failure
local function det(psi, k)
  -- the determinant text of element k, read back through ExpandToBasis (names end in the text)
  return (ExpandToBasis(psi.Det(k))[1].Name:match("(%S+)$"))
end
local function show(label, psi)
  local parts = {}
  for k = 1, psi.N do
    local c = psi.PrefactorDet(k)
    parts[#parts + 1] = det(psi, k) .. "=" .. tostring(c)
  end
  print(label, psi.Name, psi.NF, psi.N, psi.Complex, table.concat(parts, " "))
end

show("text", NewWavefunction(4, 0, {{"1100", 1}}))
show("blank", NewWavefunction(4, 0, {{"11 00", 1}}))
show("number", NewWavefunction(4, 0, {{1100, 1}}))
show("bytes", NewWavefunction(4, 0, {{{0xC0}, 1}}))
-- a text of too few or too many occupations, or a stray character, is refused: read as it stands
-- it would give another state than the one written (the empty determinant, an empty mode)
failure(function() return NewWavefunction(4, 0, {{"1 10", 1}}) end)
failure(function() return NewWavefunction(4, 0, {{"1100", 1}, {"11000", 1}}) end)
failure(function() return NewWavefunction(4, 0, {{"1x00", 1}}) end)
failure(function() return NewWavefunction(4, 0, {{"11 0O", 1}}) end)
failure(function() return NewWavefunction(4, 0, {{1e20, 1}}) end)
show("unused", NewWavefunction(4, 0, {{{0xC3}, 1}}))
show("twice", NewWavefunction(4, 0, {{"1100", 1}, {"0011", 0.5}, {"1100", 2}}))
show("complex", NewWavefunction(4, 0, {{"1100", 1}, {"0011", Complex.New(2, 0)}}))
show("empty", NewWavefunction(4, 0, {}))
show("named", NewWavefunction(10, 0, {{"1010101010", -1}, {{0xFF, 0xC0}, 0.25}}, {{"Name", "psi"}, {"NBitsKey", 4}}))
show("numeric", NewWavefunction(2, 0, {{"10", 1}}, 7))
local big = NewWavefunction(4, 0, {{"1100", 1}}, {{"Name", string.rep("x", 300)}})
print("long name", #big.Name, big.NBitsKey)

-- the norm of a hand-written state is the sum of the squared prefactors
local psi = NewWavefunction(6, 0, {{"110000", 0.6}, {"001100", Complex.New(0, 0.8)}, {"000011", 0.0}})
assert(math.abs(Braket(psi, psi) - 1) < 1e-15)
assert(psi.N == 3 and psi.Complex)

failure(function() return NewWavefunction(4, 1, {}) end)
failure(function() return NewWavefunction(4, 0) end)
failure(function() return NewWavefunction(4, 0, {}, {}, 5) end)
failure(function() return NewWavefunction(4, 0, {{"1100"}}) end)
failure(function() return NewWavefunction(4, 0, {{"110", 1}}) end)
failure(function() return NewWavefunction(12, 0, {{{0xFF}, 1}}) end)
failure(function() return NewWavefunction(4, 0, {{"1100", "one"}}) end)
failure(function() return NewWavefunction(4, 0, {{true, 1}}) end)
failure(function() return NewWavefunction(4, 0, {5}) end)
failure(function() return NewWavefunction(4, 0, 5) end)
failure(function() return NewWavefunction("x", 0, {}) end)
failure(function() return NewWavefunction(4, 0, {}, {{"Colour", 1}}) end)
failure(function() return NewWavefunction(4, 0, {}, {{"NBitsKey", 40}}) end)
failure(function() return NewWavefunction(70000, 0, {}) end)
collectgarbage()
