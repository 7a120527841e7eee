-- The readers of table forms (tensors, spectra, Orca records) read the fields raw, as every
-- table of a script is read: an __index of the script that raised or yielded jumped out of the
-- reader over what it had built (a tensor's elements, a spectrum, the record's matrices), which
-- was lost at every such call. The __index is not consulted now: the fields the table holds are
-- read, those it lacks are missing.
local T = require "testing"

local consulted = 0
local raising = {__index = function(_, k)
  consulted = consulted + 1
  error("__index consulted for " .. tostring(k))
end}
local yielding = {__index = function(_, k)
  consulted = consulted + 1
  coroutine.yield(k)
end}

local function tensorTable() return {{1, 2}, {3, 4}, rank = 2, dimensions = {2, 2}, variant = {false, true}} end
local spectrumPoints = {{-1, 0, -0.5}, {0, 0.25, -1}, {1, 0, -0.5}}
local function spectrumTable()
  local s = {}
  for i, p in ipairs(spectrumPoints) do s[i] = {p[1], p[2], p[3]} end
  return s
end
local plainTensor = tostring(Tensor.ToUserdata(tensorTable()))
local plainSpectrum = Spectra.ToTable(Spectra.FromTable({spectrumTable()}))[1]

local cases = {
  {"tensor", function(meta) return Tensor.ToUserdata(setmetatable(tensorTable(), meta)) end,
    function(U) T.check(tostring(U) == plainTensor, "tensor: the elements read: %s", tostring(U)) end},
  {"spectrum", function(meta) return Spectra.FromTable({setmetatable(spectrumTable(), meta)}) end,
    function(S)
      local s = Spectra.ToTable(S)[1]
      for i, p in ipairs(plainSpectrum) do
        T.check(s[i][1] == p[1] and s[i][2] == p[2] and s[i][3] == p[3], "spectrum: point %d", i)
      end
      T.check(s.Name == nil, "spectrum: no name")
    end},
}
for _, c in ipairs(cases) do
  local what, read, check = c[1], c[2], c[3]
  local ok, value = pcall(read, raising)
  T.check(ok, "%s, __index raising: %s", what, tostring(value))
  check(value)
  -- Inside a coroutine a yield from the __index could not pass the reader and ended it with an
  -- error.
  local co = coroutine.create(function() return read(yielding) end)
  local resumed, result = coroutine.resume(co)
  T.check(resumed and coroutine.status(co) == "dead", "%s, __index yielding: %s", what, tostring(result))
  check(result)
end

-- An Orca record without its fields is refused for the field it lacks, not for the __index.
local ok, message = pcall(Dovan.CorthogonalShells, setmetatable({}, raising), setmetatable({}, raising), -1, 1, {1})
T.check(not ok and not tostring(message):find("consulted", 1, true) and tostring(message):find("number expected, got nil", 1, true),
  "Orca record: %s", tostring(message))
T.check(consulted == 0, "no __index consulted (%d times)", consulted)
print("tables_read_raw ok")
