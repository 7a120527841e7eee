-- Eigensystem of operators far from unit scale: H times 1e300 and 1e-300 have the eigenstates of
-- H, on the iterative and on the dense path, in the restriction form and from start functions;
-- a coefficient that is not finite is refused.
Verbosity(0)

local function near(a, b, tol, what)
  if not (math.abs(a - b) <= tol) then error(string.format("%s: %.17g is not %.17g", what or "value", a, b), 2) end
end

local L = 6
local terms = {}
for i = 0, L - 1 do
  local j = (i + 1) % L
  for s = 0, 1 do
    terms[#terms + 1] = {2 * i + s, -(2 * j + s), -1.0}
    terms[#terms + 1] = {2 * j + s, -(2 * i + s), -1.0}
  end
end
local H = NewOperator(2 * L, 0, terms)
for i = 0, L - 1 do H = H + 4.0 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1) end
local up, dn = "", ""
for i = 0, L - 1 do up = up .. "10"; dn = dn .. "01" end
local R = {2 * L, 0, {up, 3, 3}, {dn, 3, 3}}

local paths = {
  -- A tight variance test, so that energies of different scales agree far below the default's reach.
  {"iterative", {{"DenseBorder", 20}, {"NKrylovStart", 30}, {"NKrylovMax", 60}, {"Zero", 1e-13}}},
  {"dense", {}},
}
local reference = {}
for _, path in ipairs(paths) do
  local psi = Eigensystem(H, R, 1, path[2])
  reference[path[1]] = psi * (H * psi)
  near(reference[path[1]], reference.iterative, 1e-9, "unit scale, " .. path[1])
  for _, scale in ipairs({1e300, 1e-300}) do
    local Hs = scale * H
    local what = string.format("%s path, H x %g", path[1], scale)
    local phi = Eigensystem(Hs, R, 1, path[2])
    near(phi * phi, 1, 1e-12, what .. ", norm")
    near((phi * (Hs * phi)) / scale, reference[path[1]], 1e-9, what .. ", energy")
  end
end

-- From a start function: the state is replaced by the ground state of the scaled operator.
local start = Eigensystem(H + NewOperator("n", 2 * L, 0, 0), R, 1, paths[1][2])
for _, scale in ipairs({1e300, 1e-300}) do
  local phi = start * 1
  local Hs = scale * H
  Eigensystem(Hs, phi, paths[1][2])
  near((phi * (Hs * phi)) / scale, reference.iterative, 1e-9, string.format("start function, H x %g", scale))
end

-- No finite eigenstates: refused with the function's name (or by the operator's constructor).
local ok, message = pcall(function() return Eigensystem(H + NewOperator(2 * L, 0, {{0, -0, 1 / 0}}), R, 1) end)
if ok or not string.find(message, "not finite", 1, true) and not string.find(message, "finite", 1, true) then
  error("an infinite coefficient was accepted: " .. tostring(message))
end
