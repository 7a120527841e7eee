-- Ground states for the benchmark of Eigensystem (not a test): run by eigensystem_bench.sh, which
-- times each model at one thread and at all threads. args[1] selects the model.
Verbosity(0)
args = args or {}  -- run without arguments: every one at its default
local model = args[1] or "hubbard"
local H, R
if model == "hubbard" then
  -- Periodic Hubbard chain of 12 sites with spin, t = 1, U = 4, half filling, Sz = 0: 853776
  -- determinants. Mode 2i is site i spin up, 2i + 1 spin down.
  local L, t, U = 12, 1.0, 4.0
  local terms = {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    for s = 0, 1 do
      terms[#terms + 1] = {2 * i + s, -(2 * j + s), -t}
      terms[#terms + 1] = {2 * j + s, -(2 * i + s), -t}
    end
  end
  H = NewOperator(2 * L, 0, terms)
  for i = 0, L - 1 do
    H = H + U * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
  end
  local up, dn = "", ""
  for i = 0, L - 1 do
    up = up .. "10"
    dn = dn .. "01"
  end
  R = {2 * L, 0, {up, L / 2, L / 2}, {dn, L / 2, L / 2}}
else
  -- A d shell (modes 0-9, F0 = 6, F2 = 8, F4 = 5, crystal field 10Dq = 1) coupled to a bath of
  -- 10 spin-orbitals (modes 10-19, one per d spin-orbital, energy -3, hopping 1.5), 14 electrons.
  local d_up, d_dn = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
  H = NewOperator("U", 20, d_up, d_dn, {6.0, 8.0, 5.0})
  local terms = {}
  local cf = {-0.4, -0.4, 0.6, -0.4, 0.6}  -- eg / t2g splitting in a real basis, mean zero
  for m = 0, 4 do
    for s = 0, 1 do
      local d, b = 2 * m + s, 10 + 2 * m + s
      terms[#terms + 1] = {d, -d, cf[m + 1]}
      terms[#terms + 1] = {b, -b, -3.0}
      terms[#terms + 1] = {d, -b, 1.5}
      terms[#terms + 1] = {b, -d, 1.5}
    end
  end
  H = H + NewOperator(20, 0, terms)
  R = {20, 0, {"11111111111111111111", 14, 14}}
end
local psi = Eigensystem(H, R, 1)
print(string.format("%s determinants %d energy %.12f", model, psi.N, psi * (H * psi)))
