-- GetMultipoleIntegral and GetMultipoleBesselIntegral on hydrogenic radial functions.
local T = require "testing"
local IF = InterpolatingFunction

local r, s1, s2, p2 = {}, {}, {}, {}
for i = 0, 300 do
  local x = 0.1 * i
  r[#r + 1] = x
  s1[#s1 + 1] = 2 * x * math.exp(-x)
  s2[#s2 + 1] = x * (1 - x / 2) * math.exp(-x / 2) / math.sqrt(2)
  p2[#p2 + 1] = x * x * math.exp(-x / 2) / (2 * math.sqrt(6))
end
local P1s, P2s, P2p = IF.Spline(r, s1), IF.Spline(r, s2), IF.Spline(r, p2)

-- <2s| r |2p> = -3 sqrt(3); norms; 1/r by the power -1
T.near(GetMultipoleIntegral(1, P2s, P2p), -3 * math.sqrt(3), 1e-5, "dipole 2s 2p")
T.near(GetMultipoleIntegral(0, P2p, P2p), 1, 1e-6, "norm of 2p")
T.near(GetMultipoleIntegral(-1, P1s, P1s), 1, 5e-4, "<1/r> of 1s")
T.near(GetMultipoleIntegral(2, P1s, P1s, 7), 3, 1e-5, "<r^2> of 1s, seven points")
T.check(GetMultipoleIntegral(1, P2s, P2p, 3, "ignored") == GetMultipoleIntegral(1, P2s, P2p), "a fifth argument is ignored")
T.check(GetMultipoleIntegral(1, P2s, P2p, 5, 7) == GetMultipoleIntegral(1, P2s, P2p), "n is read only from four arguments")

-- j_0(0) = 1, and <1s| j_0(q r) |1s> = 16 / (4 + q^2)^2
T.check(GetMultipoleBesselIntegral(0, 0, P2s, P2p) == GetMultipoleIntegral(0, P2s, P2p), "Bessel at q = 0")
T.near(GetMultipoleBesselIntegral(1.5, 0, P1s, P1s, 5), 16 / (4 + 2.25) ^ 2, 2e-5, "form factor of 1s")

-- The first function's grid is used.
local short = IF.Spline({0, 1, 2}, {1, 1, 1})
T.check(GetMultipoleIntegral(0, short, P1s) ~= GetMultipoleIntegral(0, P1s, short), "grid of the first function")

-- Errors
T.fails(function() return GetMultipoleIntegral(1) end, "Error in GetMultipoleIntegral: expected 2 to 4 arguments, got 1\n")
T.fails(function() return GetMultipoleBesselIntegral(1, 0) end,
        "Error in GetMultipoleBesselIntegral: expected 3 to 5 arguments, got 2\n")
T.fails(function() return GetMultipoleIntegral(1, {}, P1s) end, "GetMutlipoleIntegral not yet implemented for tables\n")
T.fails(function() return GetMultipoleBesselIntegral(1, 0, {}, P1s) end,
        "GetMutlipoleBesselIntegral not yet implemented for tables\n")
T.failsWith(function() return GetMultipoleIntegral(1, P1s) end, "InterpolatingFunction_Type expected")
T.failsWith(function() return GetMultipoleBesselIntegral(1, 0, P1s) end, "bad argument #4")
T.failsWith(function() return GetMultipoleIntegral("x", P1s, P1s) end, "number expected")
for _, n in ipairs({0, 8}) do
  T.fails(function() return GetMultipoleIntegral(1, P1s, P1s, n) end,
          "Error in GetMultipoleIntegral: the number of points per interval n must be from 1 to 7, got " .. n)
  T.fails(function() return GetMultipoleBesselIntegral(1, 0, P1s, P1s, n) end,
          "Error in GetMultipoleBesselIntegral: the number of points per interval n must be from 1 to 7, got " .. n)
end
print("multipole integrals fine")
