-- Sorting by kappa and pairing relativistic shells on lists with names that are no orbitals, and on
-- long lists. A name that is no orbital is reported once (the sort compared it many times and
-- printed its warning at every comparison: minutes of output for long lists), and the pairing of
-- j partners looked through the rest of the list for every name.
local T = require "testing"

local function joined(list) return table.concat(list, " ") end

-- Each name that is no orbital says so once, in list order, and sorts with kappa 0 (first).
print(joined(Dovan.SortByKappa({"3d5/2", "x7", "2p1/2", "q2", "4s1/2", "2p3/2", "3d3/2"})))
print(joined(Dovan.SortByKappa({"2p", "3d", "4s", "zz"})))
-- Pairing: the partner of a shell is its next j partner, wherever it stands; names without one stay.
print(joined(RelToNonRelOrbitals({"3d5/2", "4s1/2", "2p1/2", "3d3/2", "2p3/2", "4f"})))
print(joined(RelToNonRelOrbitals({"a7", "3d3/2", "b2", "3d5/2"})))

-- Long lists: equal kappas keep the order that a sort by kappa gives, and j partners far apart pair.
local pool = {"2p1/2", "3d5/2", "4s1/2", "2p3/2", "4f7/2", "3d3/2", "4f5/2", "1s1/2"}
local many = {}
for i = 1, 200000 do many[i] = pool[(i * 7) % #pool + 1] end
local start = os.clock()
local sorted = Dovan.SortByKappa(many)
T.check(#sorted == #many, "%d names sorted, %d given", #sorted, #many)
local function key(k) return math.abs(k) * 2 + (k > 0 and 1 or 0) end
local kappaOf = {["1s1/2"] = -1, ["4s1/2"] = -1, ["2p1/2"] = 1, ["2p3/2"] = -2, ["3d3/2"] = 2,
                 ["3d5/2"] = -3, ["4f5/2"] = 3, ["4f7/2"] = -4}
for i = 2, #sorted do
  if key(kappaOf[sorted[i - 1]]) > key(kappaOf[sorted[i]]) then
    T.check(false, "%s before %s at %d", sorted[i - 1], sorted[i], i)
    break
  end
end
-- Partners 100000 names apart: the first half holds the j = l - 1/2 shells, the second the others.
local split = {}
for i = 1, 100000 do split[i] = "a" .. i .. "_3d3/2"; split[100000 + i] = "a" .. i .. "_3d5/2" end
local shells = RelToNonRelOrbitals(split)
T.check(#shells == 100000 and shells[1] == "a1_3d" and shells[100000] == "a100000_3d",
        "%d shells from 100000 pairs (%s ... %s)", #shells, tostring(shells[1]), tostring(shells[#shells]))
-- Both took minutes of CPU before.
T.check(os.clock() - start < 30, "the long lists took %.1f s of CPU", os.clock() - start)
