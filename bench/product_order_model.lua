-- The model of B2 (ground_state_bench.lua: a d shell and two bath shells, 8 electrons in 30 modes)
-- with its modes laid out in another order (not a test): sets the globals H, NF and NE for
-- product_order_bench. args[1] names the layout, the place of d-shell orbital i (modes 0-9 of B2)
-- and of its partners in bath 1 and bath 2 (B2's modes 10 + i and 20 + i):
--   shells       B2's own: the shell, bath 1, bath 2;
--   small        B2's own with 7 electrons instead of 8 (2.04 M determinants: a source of 16 MB,
--                which the last-level cache holds, beside B2's 45 MB);
--   nine         B2's own with 9 electrons (14.3 M determinants: a source of 114 MB, some four
--                times the last-level cache, as the spectra chains' large fixed bases have;
--                8 threads, load 25: the product 63.5 ms, with every column next to its row
--                46.9 ms, the cache model's misses in 32 MB 1094 MB against 1151 MB of matrix:
--                there the gathers' misses cost a quarter of the time, on B2 itself almost
--                nothing; 2 or 4 stripes of columns and the blocks in other visiting orders were
--                slower);
--   baths-first  bath 2, bath 1, the shell (B2's modes in reverse blocks: the shell least significant);
--   interleaved  d_i, b1_i, b2_i for i = 0..9 (a hop changes neighbouring modes);
--   pairs        bath 1 and bath 2 interleaved (b1_i, b2_i), then the shell;
--   reversed     B2's modes in reverse order (mode m at 29 - m);
--   p0,p1,...    mode m of B2 at place p_m.
args = args or {}  -- run without arguments: every one at its default
local layout = args[1] or "shells"
NF, NE = 30, 8
if layout == "small" then NE = 7 end
if layout == "nine" then NE = 9 end
local place = {}
for i = 0, 9 do
  local d, b1, b2 = i, 10 + i, 20 + i
  if layout == "shells" or layout == "small" or layout == "nine" then place[d], place[b1], place[b2] = d, b1, b2
  elseif layout == "baths-first" then place[d], place[b1], place[b2] = 20 + i, 10 + i, i
  elseif layout == "interleaved" then place[d], place[b1], place[b2] = 3 * i, 3 * i + 1, 3 * i + 2
  elseif layout == "pairs" then place[d], place[b1], place[b2] = 20 + i, 2 * i, 2 * i + 1
  elseif layout == "reversed" then place[d], place[b1], place[b2] = 29 - d, 29 - b1, 29 - b2
  elseif layout:find(",") then
    local list = {}
    for m in layout:gmatch("%d+") do list[#list + 1] = tonumber(m) end
    place[d], place[b1], place[b2] = list[d + 1], list[b1 + 1], list[b2 + 1]
  else error("unknown layout " .. layout) end
end
local function at(list)
  local out = {}
  for k, m in ipairs(list) do out[k] = place[m] end
  return out
end
local idn, iup = at({0,2,4,6,8}), at({1,3,5,7,9})
local c40, c44 = 2.1, 1.2549900398011133
local all = at({0,1,2,3,4,5,6,7,8,9})
H = NewOperator("U", NF, iup, idn, {4.0, 9.7872, 6.0784})
  + NewOperator("CF", NF, iup, idn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
  + 0.083 * NewOperator("ldots", NF, iup, idn) - 15 * NewOperator("Number", NF, all, all, {1,1,1,1,1,1,1,1,1,1})
local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
for s, eb in ipairs({-1.0, 1.0}) do
  local o = 10 * s
  local bdn, bup = at({o,o+2,o+4,o+6,o+8}), at({o+1,o+3,o+5,o+7,o+9})
  local ball = at({o,o+1,o+2,o+3,o+4,o+5,o+6,o+7,o+8,o+9})
  H = H + NewOperator("CF", NF, iup, idn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, iup, idn, V)
  H = H + eb * NewOperator("Number", NF, ball, ball, {1,1,1,1,1,1,1,1,1,1})
end
