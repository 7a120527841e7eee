-- Hydrogenic radial functions of the atomic script tests, loaded with
--   local H = require "hydrogenic"
-- H.grid(n, step): P = r R of 1s, 2s and 2p (and a zero function) on r = 0, step, ..., n step, as
-- the points r, the value lists y.s1, y.s2, y.p2, y.zero, and their cubic splines.
-- H.continuum(r, k, decay): the spline of the damped wave sin(k r) exp(-decay r) on the points r,
-- a stand-in continuum function.
local H = {}

function H.grid(n, step)
  local r, y = {}, {s1 = {}, s2 = {}, p2 = {}, zero = {}}
  for i = 0, n do
    local x = step * i
    r[#r + 1] = x
    y.s1[#r] = 2 * x * math.exp(-x)
    y.s2[#r] = x * (1 - x / 2) * math.exp(-x / 2) / math.sqrt(2)
    y.p2[#r] = x * x * math.exp(-x / 2) / (2 * math.sqrt(6))
    y.zero[#r] = 0
  end
  local IF = InterpolatingFunction
  return r, y, IF.Spline(r, y.s1), IF.Spline(r, y.s2), IF.Spline(r, y.p2), IF.Spline(r, y.zero)
end

function H.continuum(r, k, decay)
  local c = {}
  for i, x in ipairs(r) do c[i] = math.sin(k * x) * math.exp(-decay * x) end
  return InterpolatingFunction.Spline(r, c)
end

return H
