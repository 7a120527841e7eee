-- GetSlaterIntegrals on tabulated hydrogenic functions against the closed forms of hydrogen
-- (F0(1s,1s) = 5/8, F2(2p,2p) = 45/512): both kernel routes converge as the table is refined, the
-- B-spline route takes its Nweights Gauss points, and a table whose kernels cannot fit is refused
-- before anything of their size is allocated.
local T = require "testing"
local H = require "hydrogenic"
local IF = InterpolatingFunction

-- The kernel r<^k / r>^(k+1) has a kink at r1 = r2, so on a grid of step h both kernel routes err
-- by about h^2: the error of the spline route (3 Gauss points per interval) falls by more than half
-- with every halving of the step, that of the tabulated route (the dual weights of the grid
-- points) by more than three.
local previous
for _, n in ipairs({100, 200, 400, 800}) do
  local _, _, S1s, _, S2p, Szero = H.grid(n, 30 / n)
  local F = GetSlaterIntegrals({"1s", "2p"}, {S1s, S2p})
  local R = GetSlaterIntegrals({"1s"}, {S1s}, {Szero})
  local e = {s = math.abs(F["1s 1s 1s 1s"][0] / (5 / 8) - 1), p = math.abs(F["2p 2p 2p 2p"][2] / (45 / 512) - 1),
             t = math.abs(R["1s 1s 1s 1s"][0] / (5 / 8) - 1)}
  if previous then
    T.check(e.s < previous.s / 1.8, "F0(1s,1s) of splines at %d points: %g after %g", n, e.s, previous.s)
    T.check(e.p < previous.p / 3, "F2(2p,2p) of splines at %d points: %g after %g", n, e.p, previous.p)
    T.check(e.t < previous.t / 3, "F0(1s,1s) tabulated at %d points: %g after %g", n, e.t, previous.t)
  end
  previous = e
end
T.check(previous.s < 2e-5 and previous.p < 2e-5 and previous.t < 5e-4, "800 points: %g %g %g", previous.s,
  previous.p, previous.t)

-- B-splines: the pair tables integrate the polynomial products exactly from a few Gauss points
-- on, so Nweights changes the integral below that and no digit above it.
local r, y = H.grid(300, 0.1)
local B = IF.BSpline(r, y.s1, 3)
local function F0(nweights) return GetSlaterIntegrals({"1s"}, {B}, {{"Nweights", nweights}})["1s 1s 1s 1s"][0] end
local F20 = F0(20)
T.near(F20, 5 / 8, 2e-6, "F0(1s,1s) of cubic B-splines")
T.check(math.abs(F0(3) - F20) > 1e-8, "3 Gauss points are too few")
T.near(F0(6), F20, 1e-13, "6 Gauss points are enough")

-- 200001 points: the one-list route would hold a kernel of 600000 Gauss points, the two-list
-- route three kernels of 400002 stacked points.
local _, _, Big, _, _, BigZero = H.grid(200000, 1e-4)
local function refused(pattern, ...)
  local ok, msg = pcall(GetSlaterIntegrals, ...)
  T.check(not ok, "no refusal for %s", pattern)
  T.check(string.find(msg, pattern, 1, true) ~= nil, "message: %s", msg)
end
refused("Error in LuaGetSlaterIntegrals: the Slater kernels of 600000 points (orders 0 to 0) would need 2880 GB, " ..
  "more than the ", {"1s"}, {Big})
refused("Error in LuaGetSlaterIntegrals: the Slater kernels of 400002 points (orders 0 to 2) would need 3840 GB, " ..
  "more than the ", {"1s", "2p"}, {Big, Big}, {BigZero, BigZero})
