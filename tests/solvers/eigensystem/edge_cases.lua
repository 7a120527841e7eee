-- Eigensystem at the edges: spaces of one determinant (a single occupation, the full shell, the
-- vacuum) and of two modes, start functions that repeat a state or are not orthogonal, every
-- solve path, against closed forms; the operator left exactly as it came after a successful and
-- after a refused call; ShiftScheme texts and NKrylovStart 0; a dense solve beyond memory.
local testing = require "testing"
local check, near, failsWith = testing.check, testing.near, testing.failsWith
Verbosity(0)

local function energy(H, psi) return psi * (H * psi) end
local function orthonormal(list, tol, what)
  for i = 1, #list do
    for j = 1, #list do
      near(list[i] * list[j], i == j and 1 or 0, tol, what .. ": overlap " .. i .. " " .. j)
    end
  end
end

-- ---- closed forms ---------------------------------------------------------------------------------
-- Four modes with levels 1, 2, 3, 4: every determinant is an eigenstate, its energy the sum of the
-- levels it occupies.
local H4 = NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3, 4})
local function det4(text, c) return NewWavefunction(4, 0, {{text, c or 1}}) end
-- Two modes, one electron: levels e0, e1 and hopping t give (e0 + e1)/2 -+ sqrt(((e0 - e1)/2)^2 + t^2).
local e0, e1, t = 0.3, 1.7, 0.45
local H2 = NewOperator("Number", 2, {0, 1}, {0, 1}, {e0, e1}) + NewOperator(2, 0, {{0, -1, t}, {1, -0, t}})
local mid, half = (e0 + e1) / 2, math.sqrt(((e0 - e1) / 2) ^ 2 + t ^ 2)
-- Four modes of one level (the number operator): a degenerate level of six two-electron states.
local N4 = NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 1, 1, 1})

-- The solve paths: the dense default, the iterative one (every basis above the dense border,
-- from a first Krylov space of 0 and of 1 functions), without the shift, and within the given basis.
local paths = {
  {"dense", {}},
  {"Krylov 0", {{"DenseBorder", 1}, {"NKrylovStart", 0}}},
  {"Krylov 1", {{"DenseBorder", 1}, {"NKrylovStart", 1}}},
  {"no shift", {{"ShiftScheme", "None"}}},
  {"fixed basis", {{"ExpandBasis", false}}},
}
local function only(n, held)
  return string.format("Error Eigensystem: %d eigenstates asked for, but the space reached from the start functions "
    .. "holds only %d; nothing is returned\n", n, held)
end
local function fixedOnly(n, held)
  return string.format("Error Eigensystem: %d eigenstates asked for, but with ExpandBasis false the start functions "
    .. "hold only %d determinant%s\n", n, held, held == 1 and "" or "s")
end

-- Each case: operator, start functions (made anew for every path), and either the energies of the
-- states or the number of states the reached space holds (the call is then refused; with
-- ExpandBasis false the start functions' own determinants are what it counts).
local cases = {
  {"one determinant twice", H4, function() return {det4("1100"), det4("1100", 2)} end, refused = 1},
  {"full shell twice", H4, function() return {det4("1111"), det4("1111")} end, refused = 1},
  {"vacuum twice", H4, function() return {det4("0000"), det4("0000", -3)} end, refused = 1},
  {"one determinant", H4, function() return {det4("1010")} end, energies = {4}},
  {"full shell", H4, function() return {det4("1111")} end, energies = {10}},
  {"vacuum", H4, function() return {det4("0000")} end, energies = {0}},
  -- Within the given basis |10> is all there is.
  {"two modes", H2, function() return {NewWavefunction(2, 0, {{"10", 1}})} end, energies = {mid - half},
   fixedEnergies = {e0}},
  {"two modes, both states", H2, function() return {NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}})} end,
   energies = {mid - half, mid + half}},
  -- |10> reaches |01> through the hopping: two states from one start determinant twice.
  {"two modes, one start twice", H2, function() return {NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"10", 2}})} end,
   energies = {mid - half, mid + half}, fixedRefused = 1},
  {"two modes, three states", H2, function()
     return {NewWavefunction(2, 0, {{"10", 1}}), NewWavefunction(2, 0, {{"01", 1}}), NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})}
   end, refused = 2},
  -- Two states of one degenerate level that overlap: both pass the variance test as they are.
  {"degenerate, not orthogonal", N4, function() return {det4("1100"), NewWavefunction(4, 0, {{"1100", 1}, {"1010", 1}})} end,
   energies = {2, 2}},
}

for _, c in ipairs(cases) do
  local name, H = c[1], c[2]
  for _, p in ipairs(paths) do
    local what = name .. " (" .. p[1] .. ")"
    local list = c[3]()
    local kept = {}
    for i = 1, #list do kept[i] = list[i] * 1 end
    local fixed = p[1] == "fixed basis"
    local refused = c.refused
    if fixed and (c.fixedRefused or refused) then
      -- Within the given basis the start functions' determinants are what is counted.
      testing.fails(Eigensystem, fixedOnly(#list, c.fixedRefused or refused), H, list, p[2])
    elseif refused then
      testing.fails(Eigensystem, only(#list, refused), H, list, p[2])
    else
      check(select("#", Eigensystem(H, list, p[2])) == 0, "%s: results returned", what)
      local energies = fixed and c.fixedEnergies or c.energies
      for i = 1, #list do near(energy(H, list[i]), energies[i], 1e-10, what .. ": energy of state " .. i) end
      orthonormal(list, 1e-10, what)
    end
    if refused or (fixed and c.fixedRefused) then
      -- A refused call leaves the start functions as they were.
      for i = 1, #list do near(list[i] * kept[i], kept[i] * kept[i], 1e-14, what .. ": start function " .. i .. " kept") end
    end
  end
end

-- The restriction form on spaces of one determinant: a value, or the refusal of the count.
near(energy(H4, Eigensystem(H4, {4, 0, {"1111", 4, 4}}, 1)), 10, 1e-12, "full shell by restriction")
near(energy(H4, Eigensystem(H4, {4, 0, {"1111", 0, 0}}, 1)), 0, 1e-12, "vacuum by restriction")
near(energy(H4, Eigensystem(H4, {4, 0, {"1000", 1, 1}, {"0111", 0, 0}}, 1)), 1, 1e-12, "one determinant by restriction")
failsWith(Eigensystem, "2 eigenstates asked for, but the restrictions allow only 1 determinant", H4, {4, 0, {"1111", 4, 4}}, 2)
-- The two-mode pair by restriction, on every path but the fixed basis.
for _, p in ipairs(paths) do
  if p[1] ~= "fixed basis" then
    local s = Eigensystem(H2, {2, 0, {"11", 1, 1}}, 2, p[2])
    near(energy(H2, s[1]), mid - half, 1e-10, "two modes by restriction (" .. p[1] .. ")")
    near(energy(H2, s[2]), mid + half, 1e-10, "two modes by restriction (" .. p[1] .. ")")
    orthonormal(s, 1e-10, "two modes by restriction (" .. p[1] .. ")")
  end
end

-- ---- the operator after the call ------------------------------------------------------------------
-- Operators without a constant term, with one, complex ones, and one whose constant is 0 itself:
-- the text after the call, successful or refused, is the text before it; a saved copy reads back
-- as the operator it was.
local dir = os.tmpname()
os.remove(dir)
-- (Made here, so that no call before has touched them.)
local function levels4() return NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3, 4}) end
local function levels2() return NewOperator("Number", 2, {0, 1}, {0, 1}, {e0, e1}) end
local function realPair() return levels2() + NewOperator(2, 0, {{0, -1, t}, {1, -0, t}}) end
local function complexPair() return levels2() + NewOperator(2, 0, {{0, -1, I * t}, {1, -0, -I * t}}) end
local operators = {
  {"no constant", levels4()},
  {"two modes", realPair()},
  {"constant 2.5", realPair() + 2.5},
  {"complex", complexPair()},
  {"complex with constant", complexPair() - 1.25},
  -- (A sum drops a zero constant; the term list keeps it.)
  {"constant 0 itself", NewOperator(2, 0, {{0.0}, {0, -0, e0}, {1, -1, e1}, {0, -1, t}, {1, -0, t}})},
}
check(tostring(operators[#operators][2]):find("Operator of Length   0", 1, true) ~= nil, "the zero constant is not held")
local calls = {
  {"start function", function(H) Eigensystem(H, NewWavefunction(H.NF, 0, {{string.rep("1", H.NF / 2) .. string.rep("0", H.NF / 2), 1}})) end},
  {"restriction, two states", function(H) Eigensystem(H, {H.NF, 0, {string.rep("1", H.NF), 1, 1}}, 2) end},
  {"Krylov, automatic shift", function(H)
     Eigensystem(H, {H.NF, 0, {string.rep("1", H.NF), 1, 1}}, 1, {{"DenseBorder", 1}, {"NKrylovStart", 0}, {"ShiftScheme", "Automatic"}})
   end},
  {"fixed basis", function(H)
     Eigensystem(H, {NewWavefunction(H.NF, 0, {{"1" .. string.rep("0", H.NF - 1), 1}, {"0" .. string.rep("1", 1) .. string.rep("0", H.NF - 2), 0}})},
                 {{"ExpandBasis", false}, {"DenseBorder", 1}, {"NKrylovStart", 0}})
   end},
  {"refused: one state twice", function(H)
     local d = string.rep("1", H.NF / 2) .. string.rep("0", H.NF / 2)
     Eigensystem(H, {NewWavefunction(H.NF, 0, {{d, 1}}), NewWavefunction(H.NF, 0, {{d, 1}})}, {{"ExpandBasis", false}})
   end},
  {"refused: bad option", function(H) Eigensystem(H, {H.NF, 0, {string.rep("1", H.NF), 1, 1}}, 1, {{"Zero", -1}}) end},
  {"refused: too many states", function(H) Eigensystem(H, {H.NF, 0, {string.rep("1", H.NF), 1, 1}}, 9) end},
}
for _, o in ipairs(operators) do
  local before = tostring(o[2])
  for _, c in ipairs(calls) do
    pcall(c[2], o[2])
    check(tostring(o[2]) == before, "%s after %s: the operator changed to\n%s", o[1], c[1], tostring(o[2]))
  end
  SavedOperator = o[2]
  io.put(dir, "SavedOperator")
  SavedOperator = nil
  io.get(dir, "SavedOperator")
  check(tostring(SavedOperator) == before, "%s: the saved operator reads back as\n%s", o[1], tostring(SavedOperator))
  check(testing.sameOperator(SavedOperator, o[2], 1e-300), "%s: the saved operator differs", o[1])
end
os.execute("rm -rf '" .. dir .. "'")

-- A nearly Hermitian operator: a refused call leaves it as it came; a successful one leaves its
-- repair, 0.5 (H + H^dagger).
do
  local skew = 1e-9 * NewOperator(4, 0, {{0, -1, 1}})
  local H = H4 + skew
  local before = tostring(H)
  testing.fails(Eigensystem, only(2, 1), H, {det4("1100"), det4("1100", 2)})
  check(tostring(H) == before, "nearly Hermitian operator changed by a refused call")
  failsWith(Eigensystem, "Zero must be a finite number", H, {det4("1100")}, {{"Zero", -1}})
  check(tostring(H) == before, "nearly Hermitian operator changed by a refused option")
  local psi = det4("1100")
  Eigensystem(H, psi)
  check(testing.sameOperator(H, H4 + 0.5 * (skew + ConjugateTranspose(skew)), 1e-20), "the repair is not 0.5 (H + H^dagger)")
  near(energy(H, psi), 3, 1e-12, "nearly Hermitian operator: energy")
end

-- ---- options --------------------------------------------------------------------------------------
-- Every text but "None" keeps the shift on ("none" and "bogus" are taken as "Variance"); the states
-- are the same.
local R2 = {4, 0, {"1111", 2, 2}}
for _, scheme in ipairs({"Variance", "None", "Automatic", "none", "bogus"}) do
  local s = Eigensystem(H4, R2, 3, {{"ShiftScheme", scheme}, {"DenseBorder", 1}})
  for i, e in ipairs({3, 4, 5}) do near(energy(H4, s[i]), e, 1e-10, "ShiftScheme " .. scheme .. " state " .. i) end
end

-- A text outside the three is told on standard error, with the option's name, in a run of its own.
do
  local script = os.tmpname() .. ".lua"
  local f = assert(io.open(script, "w"))
  f:write([[
Verbosity(0)
local H = NewOperator("Number", 4, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3, 4})
for _, scheme in ipairs({"bogus", "Variance"}) do
  local s = Eigensystem(H, {4, 0, {"1111", 2, 2}}, 1, {{"ShiftScheme", scheme}})
  print(string.format("%.6f", s * (H * s)))
end
]])
  f:close()
  local err = os.tmpname()
  local out = testing.shell(string.format("'%s' '%s' 2>'%s'", testing.programPath(), script, err))
  local text = testing.readFile(err)
  os.remove(script)
  os.remove(err)
  check(out:match("\n\n(.*)$") == "3.000000\n3.000000\n", "ShiftScheme run: %q", out)
  -- Worded as every other warning: the script's file and line, then the function.
  local head, rest = text:match('^warning: (.-):4: (.*)$')
  check(head ~= nil and rest == 'Eigensystem: ShiftScheme "bogus" is none of "None", "Variance" and "Automatic"; '
    .. 'the energy shift stays on, as with "Variance"\n', "ShiftScheme warning: %q", text)
end

-- ---- a dense solve beyond memory ------------------------------------------------------------------
-- 184,756 determinants (ten electrons in twenty modes) need about 1.1 TB densely: refused at once,
-- before anything is allocated, with the operator unchanged.
do
  local NF = 20
  local hop = {}
  for i = 0, NF - 2 do hop[#hop + 1] = {i, -(i + 1), -1}; hop[#hop + 1] = {i + 1, -i, -1} end
  local H = NewOperator(NF, 0, hop)
  local before = tostring(H)
  failsWith(Eigensystem, "Error Eigensystem: a dense solve of 184756 determinants would need 1092 GB, more than the ",
            H, {NF, 0, {string.rep("1", NF), 10, 10}}, 1, {{"DenseBorder", 1000000}})
  check(tostring(H) == before, "operator changed by the refused dense solve")
end


-- One start function twice on a basis beyond the dense border: the copy is dropped from the start
-- block and the two lowest states still come back. A ring of six modes with hopping -1 has the
-- levels -2, -1, -1, 1, 1, 2; with three electrons on all 20 determinants the lowest states are
-- -4 and -2 (four times).
do
  local terms = {}
  for i = 0, 5 do
    local j = (i + 1) % 6
    terms[#terms + 1] = {i, -j, -1}
    terms[#terms + 1] = {j, -i, -1}
  end
  local ring = NewOperator(6, 0, terms)
  local dets, k = {}, 0
  for mask = 0, 63 do
    local text, count = "", 0
    for m = 0, 5 do
      local on = math.floor(mask / 2 ^ m) % 2 == 1
      text = text .. (on and "1" or "0")
      if on then count = count + 1 end
    end
    if count == 3 then
      k = k + 1
      dets[#dets + 1] = {text, 1 + 0.1 * k + 0.01 * k * k}
    end
  end
  for _, opts in ipairs({{{"DenseBorder", 1}}, {{"DenseBorder", 1}, {"ExpandBasis", false}}, {{"ExpandBasis", false}}}) do
    local what = "one start twice on the ring (" .. #opts .. " options)"
    local psi = NewWavefunction(6, 0, dets)
    local list = {psi, psi * 1}
    check(select("#", Eigensystem(ring, list, opts)) == 0, "%s: results returned", what)
    near(energy(ring, list[1]), -4, 1e-10, what .. ": energy of state 1")
    near(energy(ring, list[2]), -2, 1e-10, what .. ": energy of state 2")
    orthonormal(list, 1e-10, what)
  end
end

-- ---- free electrons on two sites --------------------------------------------------------------------
-- One electron of each spin hopping between two sites (the Hubbard dimer at U = 0): 4 determinants,
-- the ground state -2|t| and a null space of two states. The scale of the variance test is the
-- spread of H on a function of random signs, and on so few determinants such a function can be an
-- eigenvector (the null space): a spread of 0 left the test at nothing, and the search ran to its
-- loop limit and warned that the state did not converge. Run in a program of its own so that its
-- messages can be read.
do
  local out, err = testing.runScript([[
Verbosity(0)
for _, t in ipairs({1, -1, 0.5, 0.3}) do
  local H = NewOperator(4, 0, {{0, -2, -t}, {2, -0, -t}, {1, -3, -t}, {3, -1, -t}})
  for _, R in ipairs({{4, 0, {"1010", 1, 1}, {"0101", 1, 1}}, {4, 0, {"1111", 2, 2}}}) do
    local psi = Eigensystem(H, R, 1)
    print(string.format("%.12f", psi * (H * psi) + 2 * math.abs(t)))
  end
  local states = Eigensystem(H, {4, 0, {"1111", 2, 2}}, 6)
  for k, E in ipairs({-2, 0, 0, 0, 0, 2}) do print(string.format("%.12f", states[k] * (H * states[k]) - E * math.abs(t))) end
end
]])
  check(not out:find("Reached maximum") and not err:find("did not converge"), "free dimer: the search did not end: %s %s",
        out, err)
  local lines = 0
  for line in out:gmatch("[^\n]+") do
    lines = lines + 1
    check(math.abs(tonumber(line)) < 1e-10, "free dimer: energy off by %s", line)
  end
  check(lines == 32, "free dimer: %d energies printed", lines)
end

print("Eigensystem edge cases checked")
