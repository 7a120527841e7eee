-- Eigensystem's states are the same bits at every thread count, and so are spectra started from
-- them. Where their sums followed the threads (the images of the states after the first summed by
-- whichever thread reached an element, in the order atomic additions came; the dense solves by a
-- threaded LAPACK), energies and coefficients differed in their last bits from one count to the
-- next, and from run to run. Each model prints, for every state, its size, energy and a digest of
-- its coefficients in element order, in hex: a d^2 ion with spin-orbit coupling beside a bath (the
-- growing basis, five states of one level), chains beside each other past 64 modes (the random
-- start, real and complex), a Hubbard ring with a flux (complex, the whole space, four states) and
-- without (real, three states), and two start functions confined by the option Restrictions.
local testing = require "testing"
local check = testing.check
local korvan = testing.programPath()

local scriptPath = os.tmpname() .. ".lua"
testing.writeFile(scriptPath, [==[
Verbosity(0)
local which = args and args[1] or "all"
local function digest(tag, H, psi)
  if type(psi) ~= "table" or psi.N then psi = {psi} end
  for i, f in ipairs(psi) do
    local s, w = 0, 0
    for k = 1, f.N do
      local c = f.PrefactorDet(k)
      local re, im = Complex.Re(c), Complex.Im(c)
      w = (k % 97) + 1
      s = s + w * re + 0.5 * w * im
    end
    print(string.format("%s %d N %d E %a digest %a", tag, i, f.N, Complex.Re(f * (H * f)), s))
  end
end
local M = require "eigensystem_models"
local chains = M.chains
local function ionWithBath() return M.ionWithBath(0.7, -6) end
local function ring(L, U, phi, ne)
  local NF, terms = 2 * L, {}
  for s = 0, 1 do for i = 0, L - 1 do
    local a, b = 2 * i + s, 2 * ((i + 1) % L) + s
    if phi ~= 0 then
      terms[#terms + 1] = {a, -b, Complex.New(-math.cos(phi), -math.sin(phi))}
      terms[#terms + 1] = {b, -a, Complex.New(-math.cos(phi), math.sin(phi))}
    else terms[#terms + 1] = {a, -b, -1}; terms[#terms + 1] = {b, -a, -1} end
  end end
  local H = NewOperator(NF, 0, terms)
  for i = 0, L - 1 do H = H + U * NewOperator("Number", NF, {2 * i}, {2 * i}, {1}) * NewOperator("Number", NF, {2 * i + 1}, {2 * i + 1}, {1}) end
  return H, {NF, 0, {string.rep("11", L), ne, ne}}
end
local function want(n)
  for w in which:gmatch("[^,]+") do if w == "all" or w == n then return true end end
  return false
end
if want("ion") then local H, R = ionWithBath(); digest("ion", H, Eigensystem(H, R, 5)) end
if want("chains") then local H, R = chains(0); digest("chains", H, Eigensystem(H, R, 3)) end
if want("cxchains") then local H, R = chains(0.3); digest("cxchains", H, Eigensystem(H, R, 3)) end
if want("ringcx") then local H, R = ring(9, 3, 0.2, 8); digest("ringcx", H, Eigensystem(H, R, 4)) end
if want("ringre") then local H, R = ring(9, 3, 0, 8); digest("ringre", H, Eigensystem(H, R, 3)) end
if want("confined") then
  local H, R = ionWithBath()
  local start = NewWavefunction(20, 0, {{"11000000001111111111", 1}})
  local start2 = NewWavefunction(20, 0, {{"10100000001111111111", 1}})
  local opt = {{"Restrictions", {20, 0, {string.rep("1", 10) .. string.rep("0", 10), 1, 3}}}}
  local s = {start, start2}
  Eigensystem(H, s, opt)
  digest("confined", H, s)
end
]==])

local processors = tonumber(testing.shell("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"):match("%d+")) or 1
local function run(models, threads)
  local out = testing.shell(string.format("OMP_NUM_THREADS=%d '%s' '%s' '%s' 2>/dev/null; echo \"exit $?\"", threads,
                                          korvan, scriptPath, models))
  check(out:match("exit 0\n$") ~= nil, "%d threads: %s", threads, out:sub(-300))
  local lines = {}
  for line in out:gmatch("[^\n]+") do
    if line:match("^%a+ %d+ N %d+ E ") then lines[#lines + 1] = line end
  end
  return lines
end

-- {models, thread counts besides one, lines}: the heavier models at an odd count, the light ones
-- at every count up to four.
local sets = {
  {"ion,cxchains,ringcx", {3}, 5 + 3 + 4},
  {"chains,ringre,confined", {2, 3, 4}, 3 + 3 + 2},
}
for _, set in ipairs(sets) do
  local models, counts, expected = table.unpack(set)
  local one = run(models, 1)
  check(#one == expected, "%s, one thread: %d lines", models, #one)
  for _, threads in ipairs(counts) do
    if threads <= processors then
      local lines = run(models, threads)
      check(#lines == #one, "%d threads: %d lines, %d at one thread", threads, #lines, #one)
      for i = 1, #one do
        check(lines[i] == one[i], "%d threads: %s, one thread: %s", threads, lines[i] or "nothing", one[i])
      end
    end
  end
end
os.remove(scriptPath)
