-- The transient memory of the growing application (not a test): H applied again and again to an
-- XAS start function T|psi> of an impurity model, the resident memory measured before and after
-- each product and its peak during it (the peak is reset through /proc/self/clear_refs). Prints per
-- product the determinants of the result and the growth of the peak over the resident memory before
-- the product, per determinant of the result: the result itself (some 25 bytes a determinant) and
-- the transient of the application (freed memory that the heap keeps counts as resident, so the
-- resident memory after a product says little). args[1]: the
-- model, "x1" (B1 + 2p core: 26 modes, 1.0 M intermediate determinants, the default), "x2" (B2 +
-- 2p core: 36 modes, some 22 M determinants in the sector reached; needs some 4 GB: run it under
-- the memory lock), "small" (a d shell with a bath of one shell less filled, for a quick look);
-- args[2] (optional): the products (default 3).
local model = args[1] or "x1"
local products = tonumber(args[2] or "3")
local function status(field)
  local f = io.open("/proc/self/status")
  local text = f:read("*a")
  f:close()
  return tonumber(text:match(field .. ":%s+(%d+)")) * 1024
end
local function resetPeak()
  local f = io.open("/proc/self/clear_refs", "w")
  if f then f:write("5") f:close() end
end
local c40, c44 = 2.1, 1.2549900398011133
local d = {0,1,2,3,4,5,6,7,8,9}
local ddn, dup = {0,2,4,6,8}, {1,3,5,7,9}
local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
local shells = model == "x2" and 2 or 1
local NF = 10 + 10 * shells + 6
local o = 10 + 10 * shells
local pdn, pup = {o, o + 2, o + 4}, {o + 1, o + 3, o + 5}
local Hi = NewOperator("U", NF, dup, ddn, {4.0, 9.7872, 6.0784})
  + NewOperator("CF", NF, dup, ddn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
  + 0.083 * NewOperator("ldots", NF, dup, ddn) - 15 * NewOperator("Number", NF, d, d, {1,1,1,1,1,1,1,1,1,1})
for s = 1, shells do
  local b = 10 * s
  local bdn, bup = {b, b + 2, b + 4, b + 6, b + 8}, {b + 1, b + 3, b + 5, b + 7, b + 9}
  local ball = {b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9}
  Hi = Hi + NewOperator("CF", NF, dup, ddn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, dup, ddn, V)
  if shells == 2 then Hi = Hi + (s == 1 and -1.0 or 1.0) * NewOperator("Number", NF, ball, ball, {1,1,1,1,1,1,1,1,1,1}) end
end
local Hf = Hi + 11.507 * NewOperator("ldots", NF, pup, pdn)
  + NewOperator("U", NF, pup, pdn, dup, ddn, {0, 6.1768}, {4.6296, 2.6328})
local Tz = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}})
local valence = 10 + 10 * shells
local electrons = shells == 2 and 8 or 10
if model == "small" then electrons = 8 end
local R = {NF, 0, {string.rep("1", valence) .. "000000", electrons, electrons},
  {string.rep("0", valence) .. "111111", 6, 6}}
local psi = Eigensystem(Hi, R, 1, {{"Epsilon", 0}})
collectgarbage()
local v = Tz * psi
print(string.format("model %s ground state %d determinants, T psi %d, hash key bits %d", model, psi.N, v.N, v.NBitsKey))
for k = 1, products do
  collectgarbage()
  local before = status("VmRSS")
  resetPeak()
  local t0 = os.clock()
  local w = Hf * v
  local peak = status("VmHWM")
  local after = status("VmRSS")
  print(string.format("product %d: %d determinants, peak over resident before %.1f B/det (peak %.0f MB, "
    .. "resident before %.0f MB, after %.0f MB), %.2f s cpu", k, w.N, (peak - before) / w.N,
    peak / 1e6, before / 1e6, after / 1e6, os.clock() - t0))
  w.Normalize()
  v = w
end
