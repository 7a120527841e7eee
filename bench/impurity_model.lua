-- The impurity model of the XAS and RIXS benchmarks (not a test): a d shell with a bath (modes 0-19)
-- and a 2p core (modes 20-25). Returns the initial Hamiltonian Hi, the core-hole one Hf, the dipole
-- operators Tx, Ty, Tz and the restriction R of the ground state (ten valence electrons, full core).
local NF = 26
local ddn, dup = {0,2,4,6,8}, {1,3,5,7,9}
local bdn, bup = {10,12,14,16,18}, {11,13,15,17,19}
local pdn, pup = {20,22,24}, {21,23,25}
local c40, c44 = 2.1, 1.2549900398011133
local all = {0,1,2,3,4,5,6,7,8,9}
local Hi = NewOperator("U", NF, dup, ddn, {4.0, 9.7872, 6.0784})
  + NewOperator("CF", NF, dup, ddn, {{4,0,c40*1.1},{4,-4,c44*1.1},{4,4,c44*1.1}})
  + 0.083 * NewOperator("ldots", NF, dup, ddn) - 15 * NewOperator("Number", NF, all, all, {1,1,1,1,1,1,1,1,1,1})
local V = {{0,0,0.96},{4,0,0.4*c40},{4,-4,0.4*c44},{4,4,0.4*c44}}
Hi = Hi + NewOperator("CF", NF, dup, ddn, bup, bdn, V) + NewOperator("CF", NF, bup, bdn, dup, ddn, V)
local Hf = Hi + 11.507 * NewOperator("ldots", NF, pup, pdn)
  + NewOperator("U", NF, pup, pdn, dup, ddn, {0, 6.1768}, {4.6296, 2.6328})
local r = 1/math.sqrt(2)
local Tx = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,-1,r},{1,1,-r}})
local Ty = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,-1,r*I},{1,1,r*I}})
local Tz = NewOperator("CF", NF, dup, ddn, pup, pdn, {{1,0,1}})
local R = {NF, 0, {string.rep("1", 20) .. "000000", 10, 10}, {string.rep("0", 20) .. "111111", 6, 6}}
return {NF = NF, Hi = Hi, Hf = Hf, Tx = Tx, Ty = Ty, Tz = Tz, R = R}
