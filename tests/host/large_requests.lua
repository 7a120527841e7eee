-- Requests whose sizes cannot fit in any machine's memory are refused before anything of them is
-- allocated: each raises at once (well within a second, also in the sanitizer build, whose
-- allocator would abort the process) with a message that names the function and the size asked
-- for. Every request here needs a terabyte or more, so the outcome does not depend on the machine.
local testing = require "testing"
local check, strip = testing.check, testing.strip

Verbosity(0)

-- Three levels and a hop out of the lowest one.
local H = NewOperator("Number", 3, {0, 1, 2}, {0, 1, 2}, {1, 2, 0.5})
local T = NewOperator(3, 0, {{1, -0, 1}, {0, -1, 1}, {2, -0, 0.5}, {0, -2, 0.5}})
local psi = NewWavefunction(3, 0, {{"100", 1}})
local block = {psi, NewWavefunction(3, 0, {{"010", 1}}), NewWavefunction(3, 0, {{"001", 1}}),
               NewWavefunction(3, 0, {{"110", 1}})}
local fifty = {}
for k = 1, 50 do fifty[k] = T end

-- 40 modes: the space is far larger than the number of states asked for.
local modes, ones = {}, {}
for i = 1, 40 do modes[i], ones[i] = i - 1, 1 end
local H40 = NewOperator("Number", 40, modes, modes, ones)
local anywhere = {40, 0, {string.rep("1", 40), 0, 40}}

-- A block response function of block size 8.
local G8 = Matrix.Tridiagonalize(Matrix.Identity(16), {{"BlockSize", 8}, {"ReturnU", false}})

local diagonal = {}
for k = 1, 400000 do diagonal[k] = 1 end

-- {function as named in the message, size as the message gives it, call}
local cases = {
  {"Matrix.Zero", "a 1000000 x 1000000 real matrix", function() return Matrix.Zero(1000000) end},
  {"Matrix.Identity", "a 1000000 x 1000000 real matrix", function() return Matrix.Identity(1000000) end},
  {"Matrix.Random", "a 1000000 x 2000000 complex matrix",
   function() return Matrix.Random({0, 1 + 2 * I}, {1000000, 2000000}) end},
  {"Matrix.Diagonal", "a 400000 x 400000 real matrix", function() return Matrix.Diagonal(diagonal) end},
  {"Matrix.TriDiagonalize", "a start block of 4294967294 x 100",
   function() return Matrix.Tridiagonalize(Matrix.Zero(100), {{"BlockSize", 2^32 - 2}}) end},
  {"OrbitalRotationMatrix", "a change of basis of 200000 spin-orbitals",
   function() return OrbitalRotationMatrix({"200000a"}, {"200000a"}) end},
  {"CreateFluorescenceYield", "a chain of 4294967295 levels",
   function() return CreateFluorescenceYield(H, T, T, psi, {{"NTri", 2^32 - 1}, {"NE", 10}}) end},
  {"CreateSpectra", "a chain of 4294967295 levels",
   function() return CreateSpectra(H, T, psi, {{"NTri", 2^32 - 1}, {"KrylovBasis", true}}) end},
  {"CreateSpectra", "50 spectra of 2147483648 points",
   function() return CreateSpectra(H, fifty, psi, {{"NE", 2^31 - 1}}) end},
  {"CreateResonantSpectra", "a chain of 4294967295 levels",
   function() return CreateResonantSpectra(H, H, T, T, psi, {{"NTri1", 2^32 - 1}}) end},
  {"CreateResonantSpectra", "1000001 spectra of 1000001 points",
   function() return CreateResonantSpectra(H, H, T, T, psi, {{"NE1", 10^6}, {"NE2", 10^6}}) end},
  {"ToSpectra", "64 spectra of 2147483647 points",
   function() return ResponseFunction.ToSpectra(G8, {{"NE", 2^31 - 2}}) end},
  {"Eigensystem", "1000000 eigenstates", function() return Eigensystem(H40, anywhere, 10^6) end},
}

for _, case in ipairs(cases) do
  local name, size, call = case[1], case[2], case[3]
  local start = os.clock()
  local ok, message = pcall(call)
  local seconds = os.clock() - start
  check(not ok, "%s with %s succeeded", name, size)
  message = strip(message)
  local head = "Error " .. name .. ": " .. size
  check(message:sub(1, #head) == head, "%s: '%s' does not begin with '%s'", name, message, head)
  check(message:find(" would need %d+ GB, more than ") ~= nil, "%s: '%s' gives no size in GB", name, message)
  check(seconds < 1, "%s took %.2f s to refuse %s", name, seconds, size)
end

-- Functions that have their own message for a result without storage keep it.
local own = {
  {"Error in BlockBandDiagonalize: no storage for a block chain of 4294967295 levels of block size 4\n",
   function() return BlockBandDiagonalize(H, block, {{"NTri", 2^32 - 1}}) end},
  {"Error in MatrixEnlarge: out of memory for a result of 1073741824 rows and 1073741824 columns\n",
   function() return Matrix.Enlarge({{1, 0}, {0, 1}}, 2^29) end},
  {"Error in MatrixExpand: out of memory for a result of 2000000 rows and 2000000 columns\n",
   function() return Matrix.Expand({{1, 0}, {0, 1}}, 2000000) end},
}
for _, case in ipairs(own) do
  local start = os.clock()
  testing.fails(case[2], case[1])
  check(os.clock() - start < 1, "slow refusal: %s", case[1])
end

-- The same functions still make what fits.
check(Matrix.Zero(3)[2][2] == 0 and Matrix.Identity(3)[3][3] == 1, "small matrices")
check(#OrbitalRotationMatrix({"p"}, {"p"}) == 6, "the rotation of a p shell")
check(CreateSpectra(H, T, psi, {{"NTri", 10}, {"NE", 10}}) ~= nil, "a small spectrum")
