-- Without a stored matrix the solver applies H term by term, every thread adding into the vector:
-- the sums must come out the same from run to run at one thread count (the threads added in the
-- order they came, and the energies of separate runs differed in the last digits). Each run is a
-- process of its own, so that every run draws the same start functions.
local T = require "testing"

local child = [[
Verbosity(0)
local Rings = require "hubbard_ring"
local ring, sector = Rings.ring, Rings.sector
local options = {{"DenseBorder", 20}, {"Zero", 1e-14}, {"SparseMatrixMemory", 0}}
-- A real ring (two states) and a ring with flux (complex).
for _, case in ipairs({{8, 4.0, 0.0, 4, 4, 2}, {8, 3.0, 0.7, 4, 3, 1}}) do
  local L, U, phi, nUp, nDn, count = table.unpack(case)
  local H = ring(L, U, phi, 0.0)
  local psis = Eigensystem(H, sector(L, nUp, nDn), count, options)
  if count == 1 then psis = {psis} end
  for i = 1, count do
    local e = psis[i] * (H * psis[i])
    print(string.format("%a", type(e) == "number" and e or e.real))
  end
end
]]

local first = T.runScript(child)
T.check(select(2, first:gsub("\n", "")) == 3, "the first run printed %q", first)
for run = 2, 4 do
  local again, errors, status = T.runScript(child)
  T.check(status == 0, "run %d failed: %s", run, errors)
  T.check(again == first, "run %d gave\n%sthe first\n%s", run, again, first)
end
