-- Hubbard rings shared by the eigensystem scripts: local R = require "hubbard_ring".
local R = {}

-- Ring of L sites (mode 2i site i up, 2i + 1 down), hopping -e^{i phi / L}, U n_up n_dn, and the
-- constant c when given.
function R.ring(L, U, phi, c)
  local hop = -(math.cos(phi / L) + I * math.sin(phi / L))
  local back = -(math.cos(phi / L) - I * math.sin(phi / L))
  local terms = c ~= nil and {{c}} or {}
  for i = 0, L - 1 do
    local j = (i + 1) % L
    for s = 0, 1 do
      terms[#terms + 1] = {2 * i + s, -(2 * j + s), phi == 0 and -1 or hop}
      terms[#terms + 1] = {2 * j + s, -(2 * i + s), phi == 0 and -1 or back}
    end
  end
  local H = NewOperator(2 * L, 0, terms)
  for i = 0, L - 1 do
    H = H + U * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
  end
  return H
end

-- The restriction to nUp up and nDn down electrons.
function R.sector(L, nUp, nDn)
  local up, dn = "", ""
  for i = 0, L - 1 do up = up .. "10"; dn = dn .. "01" end
  return {2 * L, 0, {up, nUp, nUp}, {dn, nDn, nDn}}
end

return R
