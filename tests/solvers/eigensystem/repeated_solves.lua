-- The same solve, called again in one process from the same start functions, takes the same path:
-- the same products and the same bits, at one thread and at three. Nothing an earlier call kept
-- (a matrix, a ranked basis, a numbering) and no sum that follows the threads' timing may change
-- the next call's rounding. A free ring of 14 sites with 7 fermions, three states (the single
-- ground state and the twofold level above it), real and with a flux (complex functions); each
-- call starts from fresh functions made by the script's own generator. The random start from a
-- restriction is left out: its draws go on from call to call.
local testing = require "testing"
local check = testing.check
local korvan = testing.programPath()

local scriptPath = os.tmpname() .. ".lua"
testing.writeFile(scriptPath, [==[
Verbosity(0x100)
local L, N, states = 14, 7, 3
for _, flux in ipairs({0.0, 0.3}) do
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    if flux == 0.0 then
      terms[#terms + 1] = {j, -i, -1.0}
      terms[#terms + 1] = {i, -j, -1.0}
    else
      terms[#terms + 1] = {j, -i, Complex.New(-math.cos(flux), -math.sin(flux))}
      terms[#terms + 1] = {i, -j, Complex.New(-math.cos(flux), math.sin(flux))}
    end
  end
  local H = NewOperator(L, 0, terms)
  for call = 1, 4 do
    local seed = 12345
    local function draw(n) seed = (seed * 1103515245 + 12345) % 2147483648 return math.floor(seed / 65536) % n end
    local psi = {}
    for s = 1, states do
      local t = {}
      for k = 1, 200 do
        local bits, free = {}, {}
        for m = 1, L do bits[m], free[m] = "0", m end
        for _ = 1, N do local q = draw(#free) + 1 bits[free[q]] = "1" table.remove(free, q) end
        t[k] = {table.concat(bits), (draw(2000) - 1000) / 1000 + 1e-3}
      end
      psi[s] = NewWavefunction(L, 0, t)
    end
    Eigensystem(H, psi, {})
    for i = 1, states do
      local e = psi[i] * (H * psi[i])
      print(string.format("result flux %g call %d state %d E %a", flux, call, i,
                          type(e) == "number" and e or Complex.Re(e)))
    end
  end
end
]==])

-- The three lowest sums of 7 of the levels -2 cos(2 pi k / 14 + flux).
local function exact(flux)
  local sums = {}
  local function pick(k, left, sum)
    if left == 0 then sums[#sums + 1] = sum return end
    if k > 13 or 14 - k < left then return end
    pick(k + 1, left - 1, sum - 2 * math.cos(2 * math.pi * k / 14 + flux))
    pick(k + 1, left, sum)
  end
  pick(0, 7, 0.0)
  table.sort(sums)
  return {sums[1], sums[2], sums[3]}
end

local processors = tonumber(testing.shell("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"):match("%d+")) or 1
for _, threads in ipairs({1, 3}) do
  if threads <= processors then
    local out = testing.shell(string.format("OMP_NUM_THREADS=%d '%s' '%s' 2>/dev/null; echo \"exit $?\"", threads,
                                            korvan, scriptPath))
    check(out:match("exit 0\n$") ~= nil, "%d threads: %s", threads, out:sub(-300))
    -- By flux and call: the product counts of the call's solves, then its energies.
    local calls, current = {}, nil
    for line in out:gmatch("[^\n]+") do
      local products = line:match("^%s*(%d+) products with H")
      local flux, call, state, e = line:match("^result flux (%S+) call (%d+) state (%d+) E (%S+)$")
      if products then
        if current == nil or current.done then
          current = {products = {}, energies = {}}
          calls[#calls + 1] = current
        end
        current.products[#current.products + 1] = products
      elseif flux then
        check(current ~= nil, "%d threads: energies before any products", threads)
        current.done = true
        current.name = "flux " .. flux
        current.energies[tonumber(state)] = e
      end
    end
    check(#calls == 8, "%d threads: %d calls seen, 8 expected:\n%s", threads, #calls, out:sub(-600))
    for k, c in ipairs(calls) do
      local first = calls[k <= 4 and 1 or 5]
      check(#c.energies == 3, "%d threads, %s, call %d: %d energies", threads, c.name or "?", k, #c.energies)
      check(table.concat(c.products, ",") == table.concat(first.products, ","),
            "%d threads, %s, call %d: products %s, first call %s", threads, c.name, k, table.concat(c.products, ","),
            table.concat(first.products, ","))
      local levels = exact(k <= 4 and 0.0 or 0.3)
      for i = 1, 3 do
        testing.near(tonumber(c.energies[i]), levels[i], 1e-10, string.format("%d threads, %s, call %d, state %d", threads, c.name, k, i))
        check(c.energies[i] == first.energies[i], "%d threads, %s, call %d, state %d: E %s, first call %s", threads,
              c.name, k, i, tostring(c.energies[i]), tostring(first.energies[i]))
      end
    end
  end
end
os.remove(scriptPath)
