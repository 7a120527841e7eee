-- Lists of orbital names far beyond any shell count: the test for a name given twice compared every
-- pair, so 300000 distinct names took minutes before the count of spin-orbitals refused them.
-- They are refused at once now, and a repeated name is still found wherever it stands.
local T = require "testing"

local many = {}
for i = 1, 300000 do many[i] = "a" .. i .. "_s" end
local tooLarge = "Error in CreateAtomicIndices: The orbitals hold 600000 spin-orbitals, more than the 65536 that the indices can number.\n"
local start = os.clock()
T.fails(CreateAtomicIndicesDict, tooLarge, many)
T.fails(CreateAtomicIndicesList, tooLarge, many)
-- The pairwise test took about three minutes of CPU for each call here.
T.check(os.clock() - start < 30, "the two refusals took %.1f s of CPU", os.clock() - start)

-- A repeated name: first and last, neighbours, and in the middle of a long list.
local redundant = "Error: CreateAtomicIndices called with redundant orbitals."
local cases = {
  {"first and last", {"3d", "2p", "4s", "3d"}},
  {"neighbours", {"2p", "3d", "3d"}},
  {"deep in a long list", (function()
    local t = {}
    for i = 1, 5000 do t[i] = "b" .. i .. "_s" end
    t[#t + 1] = "b2500_s"
    return t
  end)()},
}
for _, case in ipairs(cases) do
  T.fails(CreateAtomicIndicesDict, redundant, case[2])
  T.fails(CreateAtomicIndicesList, redundant, case[2])
end

-- Distinct names keep their modes in list order.
local dict, nf = CreateAtomicIndicesDict({"2p", "3d", "4s"})
T.check(nf == 18, "2p 3d 4s hold %s spin-orbitals, not 18", tostring(nf))
T.check(#dict["2p"] == 6 and dict["2p"][1] == 0 and #dict["3d"] == 10 and dict["3d"][1] == 6
        and #dict["4s"] == 2 and dict["4s"][1] == 16, "modes of 2p 3d 4s")
