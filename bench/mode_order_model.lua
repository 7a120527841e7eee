-- Models beside B2 with their modes laid out in several orders (not a test): sets the globals H,
-- NF and NE for product_order_bench (KORVAN_TURN_LAYOUTS, with ":own" after a name for the modes'
-- own order in the numbering). args[1] is "model/layout":
--   b3/...    a d shell and three bath shells (levels -1, 0, 1), 6 electrons in 40 modes
--             (3,838,380 determinants); shells d, b1, b2, b3;
--   dd/...    two correlated d shells (U 4 and 3) joined by hopping, the second with a bath shell,
--             8 electrons in 30 modes (5,852,925 determinants); shells d1, d2, b;
--   ring/...  the Hubbard ring of 12 sites (t = 1, U = 4), 12 electrons in 24 modes, every Sz
--             (2,704,156 determinants); shells up and down (the modes 2i and 2i + 1 of site i).
-- The layout: "own" (the shells in the order above), a list of the shells' names joined by
-- commas ("b1,d,b2,b3": those shells one after the other), or "interleaved" (orbital i of every
-- shell together, in the shells' order).
args = args or {}  -- run without arguments: every one at its default
local model, layout = (args[1] or "b3/own"):match("^([^/]+)/(.+)$")
local shells, size
if model == "b3" then
  shells, size, NE = {"d", "b1", "b2", "b3"}, 10, 6
elseif model == "dd" then
  shells, size, NE = {"d1", "d2", "b"}, 10, 8
elseif model == "ring" then
  shells, size, NE = {"up", "down"}, 12, 12
else
  error("unknown model " .. tostring(model))
end
NF = #shells * size
-- The order of the shells, or nil for interleaved.
local order
if layout == "own" then
  order = shells
elseif layout ~= "interleaved" then
  order = {}
  for name in layout:gmatch("[^,]+") do order[#order + 1] = name end
  assert(#order == #shells, "layout " .. layout .. " names " .. #order .. " shells")
end
local first = {}  -- first[name]: the shell's own index
for k, name in ipairs(shells) do first[name] = k end
-- place(name, i): the mode of orbital i (0-based) of a shell.
local function place(name, i)
  if order == nil then return i * #shells + first[name] - 1 end
  for k, other in ipairs(order) do
    if other == name then return (k - 1) * size + i end
  end
  error("layout " .. layout .. " lacks shell " .. name)
end
local function modes(name, list)
  local out = {}
  for k, i in ipairs(list) do out[k] = place(name, i) end
  return out
end
local dn, up, all = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
local ones = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}
local c40, c44 = 2.1, 1.2549900398011133
local V = {{0, 0, 0.96}, {4, 0, 0.4 * c40}, {4, -4, 0.4 * c44}, {4, 4, 0.4 * c44}}
local function shell(name, U)
  local u, d = modes(name, up), modes(name, dn)
  return NewOperator("U", NF, u, d, {U, 9.7872, 6.0784})
    + NewOperator("CF", NF, u, d, {{4, 0, c40 * 1.1}, {4, -4, c44 * 1.1}, {4, 4, c44 * 1.1}})
    + 0.083 * NewOperator("ldots", NF, u, d) - 15 * NewOperator("Number", NF, modes(name, all), modes(name, all), ones)
end
local function hop(a, b)
  local au, ad, bu, bd = modes(a, up), modes(a, dn), modes(b, up), modes(b, dn)
  return NewOperator("CF", NF, au, ad, bu, bd, V) + NewOperator("CF", NF, bu, bd, au, ad, V)
end
local function level(name, e) return e * NewOperator("Number", NF, modes(name, all), modes(name, all), ones) end
if model == "b3" then
  H = shell("d", 4.0)
  for k, e in ipairs({-1.0, 0.0, 1.0}) do
    H = H + hop("d", "b" .. k)
    if e ~= 0 then H = H + level("b" .. k, e) end
  end
elseif model == "dd" then
  H = shell("d1", 4.0) + shell("d2", 3.0) + hop("d1", "d2") + hop("d2", "b") + level("b", -1.0)
else
  local terms = {}
  for i = 0, size - 1 do
    local j = (i + 1) % size
    for _, s in ipairs({"up", "down"}) do
      terms[#terms + 1] = {place(s, i), -place(s, j), -1.0}
      terms[#terms + 1] = {place(s, j), -place(s, i), -1.0}
    end
  end
  H = NewOperator(NF, 0, terms)
  for i = 0, size - 1 do
    H = H + 4.0 * NewOperator("n", NF, place("up", i), place("up", i)) * NewOperator("n", NF, place("down", i), place("down", i))
  end
end
