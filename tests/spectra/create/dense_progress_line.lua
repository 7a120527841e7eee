-- The progress line during a dense solve: one library call of seconds to minutes on a few thousand
-- determinants, in which the line can count nothing, still names the step and its size, for
-- CreateSpectra and the dense path of CreateResonantSpectra. Drawn at every hook (no delay, no
-- interval) on a file, so that each step's line is written whatever the speed of the machine.
local T = require "testing"
local script = os.tmpname()
local f = assert(io.open(script, "w"))
f:write([[
Verbosity(0)
-- A core level (mode 0, at -5) and two valence levels coupled by 0.3.
local H = NewOperator(3, 0, {{0, -0, -5}, {2, -2, 1}, {1, -2, 0.3}, {2, -1, 0.3}})
local psi = NewWavefunction(3, 0, {{"100", 1}})
local Tz = NewOperator(3, 0, {{1, -0, 1}})
local S = CreateSpectra(H, Tz, psi, {{"NE", 20}})
local R = CreateResonantSpectra(H, H, Tz, ConjugateTranspose(Tz), psi, {{"Emin1", 4}, {"Emax1", 7}, {"NE1", 2},
                                {"Gamma1", 0.6}, {"Emin2", -1}, {"Emax2", 2}, {"NE2", 20}, {"Gamma2", 0.15}})
print(S.Integral[1], R.N)
]])
f:close()
local err = os.tmpname()
local printed = T.shell(string.format("KORVAN_PROGRESS=1 KORVAN_PROGRESS_DELAY=0 KORVAN_PROGRESS_INTERVAL=0 " ..
                                      "OMP_NUM_THREADS=1 '%s' '%s' 2>'%s'", T.programPath(), script, err))
local text = T.readFile(err):gsub("\r", "\n")
os.remove(script)
os.remove(err)
T.check(printed:find("\n1\t3\n", 1, true) ~= nil, "the script did not run through: %q", printed:sub(-200))
for _, shown in ipairs({"CreateSpectra > dense matrix of H | basis 2 |", "CreateSpectra > dense eigenstates of H | basis 2 |",
                        "CreateResonantSpectra > dense intermediate states | basis 2 |",
                        "CreateResonantSpectra > dense final states | basis 1 |"}) do
  T.check(text:find(shown, 1, true) ~= nil, "no line %q in %q", shown, text:sub(1, 2000))
end
print("the dense steps are named on the progress line")
