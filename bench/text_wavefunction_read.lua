-- Reading a plain-text wave function back (Zu.ReadWavefunction): the time per determinant of the
-- text reader, whose coefficients are read whole, one token at a time.
--   korvan bench/text_wavefunction_read.lua [determinants=300000] [rounds=3] [folder=/tmp]
Verbosity(0)
args = args or {}
local n = tonumber(args[1]) or 300000
local rounds = tonumber(args[2]) or 3
local folder = args[3] or "/tmp"
local modes = 40
-- n distinct determinants of 40 modes from a fixed sequence, complex coefficients of all digits.
local dets, state = {}, 12345
for k = 1, n do
  local bits = {}
  local x = k * 2654435761 % 1099511627776
  for m = 1, modes do bits[m] = (x % 2 == 1) and "1" or "0"; x = math.floor(x / 2) end
  state = (state * 1103515245 + 12345) % 2147483648
  dets[k] = {table.concat(bits), Complex.New(state / 2147483648 - 0.5, 1 / (k + 0.5))}
end
local psi = NewWavefunction(modes, 0, dets)
local file = folder .. "/korvan_text_wavefunction_read_" .. n .. ".txt"
psi.Print({{"file", file}, {"Plain", true}})
local best = math.huge
for r = 1, rounds do
  local t0 = os.clock()
  local back = Zu.ReadWavefunction(file)
  local t = os.clock() - t0
  best = math.min(best, t)
  assert(back.N == psi.N)
end
os.remove(file)
io.stderr:write(string.format("text wave function of %d determinants read back: best of %d %.3f s (%.0f ns each)\n",
  psi.N, rounds, best, 1e9 * best / psi.N))
