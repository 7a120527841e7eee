-- Shared models of the Eigensystem script tests, loaded with
--   local M = require "eigensystem_models"
-- Each returns the operator and the restriction of its start.
local M = {}

-- The hop i <- j and back, -(1 + phase i) one way and its conjugate the other (phase nil or 0: -1).
function M.hop(terms, i, j, phase)
  if phase and phase ~= 0 then
    terms[#terms + 1] = {i, -j, Complex.New(-1, -phase)}
    terms[#terms + 1] = {j, -i, Complex.New(-1, phase)}
  else
    terms[#terms + 1] = {i, -j, -1}
    terms[#terms + 1] = {j, -i, -1}
  end
end

-- Open chains of 62 and 8 sites that H does not couple, the short one lowered by 1.5, 3 electrons:
-- 70 modes, past a word. The ground state holds them all in the short chain, the next ones one in
-- the long chain, whose small coefficients the truncation drops. phase: the long chain's hops
-- -(1 + phase i).
function M.chains(phase)
  local LA, NF, terms = 62, 70, {}
  for i = 0, LA - 2 do M.hop(terms, i, i + 1, phase) end
  for i = LA, NF - 2 do M.hop(terms, i, i + 1, 0) end
  for i = LA, NF - 1 do terms[#terms + 1] = {i, -i, -1.5} end
  return NewOperator(NF, 0, terms), {NF, 0, {string.rep("1", NF), 3, 3}}
end

-- d^2 (F2 8, F4 5, zeta 0.06) with a bath orbital at `level` below each d orbital, hybridised by
-- v: the start holds two d electrons and a full bath, the basis grows by the hybridisation.
function M.ionWithBath(v, level)
  local NF = 20
  local up, dn = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
  local H = NewOperator("U", NF, up, dn, {0, 8, 5}) + 0.06 * NewOperator("ldots", NF, up, dn)
  local terms = {}
  for i = 0, 9 do
    terms[#terms + 1] = {i, -(10 + i), v}
    terms[#terms + 1] = {10 + i, -i, v}
    terms[#terms + 1] = {10 + i, -(10 + i), level}
  end
  return H + NewOperator(NF, 0, terms),
         {NF, 0, {string.rep("1", 10) .. string.rep("0", 10), 2, 2}, {string.rep("0", 10) .. string.rep("1", 10), 10, 10}}
end

return M
