-- The one-electron ring of the tests of spectra in any unit of energy: local R = require "phase_ring".
local R = {}

-- A ring of NF sites, hops -e^{i phase} from each site to the next (-1 for phase 0) and their
-- conjugates back, plus the one-electron terms `extra` (site energies {{i, -i, e}, ...}) when given.
function R.ring(NF, phase, extra)
  local t = Complex.New(math.cos(phase), math.sin(phase))
  local tc = Complex.New(math.cos(phase), -math.sin(phase))
  local H = NewOperator(NF, 0, {})
  for i = 0, NF - 1 do
    local j = (i + 1) % NF
    H = H + NewOperator(NF, 0, {{i, -j, phase == 0 and -1 or -t}, {j, -i, phase == 0 and -1 or -tc}})
  end
  if extra ~= nil then H = H + NewOperator(NF, 0, extra) end
  return H
end

-- One electron in the ring's k = 0 state.
function R.uniform(NF)
  local dets = {}
  for i = 0, NF - 1 do dets[#dets + 1] = {string.rep("0", i) .. "1" .. string.rep("0", NF - 1 - i), 1 / math.sqrt(NF)} end
  return NewWavefunction(NF, 0, dets)
end

return R
