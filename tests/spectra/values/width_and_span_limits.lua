-- The narrowest line and the widest grid the spectrum functions evaluate. A single pole of weight w
-- at a grid point has the value -2 i w / Gamma there, down to Gamma = 1e-150, in every method;
-- below that (Gamma/2)^2 underflows and the point would be 0/0, so a narrower positive width is
-- refused, as is a grid whose ends are finite but whose distance is not (it has no step).
local testing = require "testing"
local check, near, failsWith = testing.check, testing.near, testing.failsWith

Verbosity(0)

-- One particle added to the vacuum of two uncoupled modes of energies 1 and 2: poles at 1 and 2 of
-- weights 1 and 4 (T2 = 2 c_1^+).
local H = NewOperator("n", 2, 0, 0) + 2 * NewOperator("n", 2, 1, 1)
local vacuum = NewWavefunction(2, 0, {{"00", 1}})
local T = {NewOperator("Cr", 2, 0), 2 * NewOperator("Cr", 2, 1)}
local weights = {1, 4}

for _, gamma in ipairs({1e-150, 1e-100, 1e-12}) do
  local grid = {{"Emin", 0}, {"Emax", 2}, {"NE", 2}, {"Gamma", gamma}}
  local peak = function(k) return Complex.New(0, -2 * weights[k] / gamma) end
  for _, m in ipairs({{name = "dense", opts = {}}, {name = "Lanczos", opts = {{"DenseBorder", 0}}},
                      {name = "Tensor", opts = {{"Tensor", true}}},
                      {name = "Tensor Lanczos", opts = {{"Tensor", true}, {"DenseBorder", 0}}}}) do
    local opts = {table.unpack(grid)}
    for _, o in ipairs(m.opts) do opts[#opts + 1] = o end
    local t = Spectra.ToTable((CreateSpectra(H, T, vacuum, opts)))
    -- Grid points 2 and 3 lie on the poles 1 and 2; plain spectra k, Tensor elements (k, k).
    local diagonal = #t == 4 and {1, 4} or {1, 2}
    for k = 1, 2 do
      local z = t[diagonal[k]][k + 1][2]
      near(z, peak(k), 1e-12 * math.abs(2 * weights[k] / gamma), string.format("%s, Gamma %g, pole %d", m.name, gamma, k))
    end
  end
  -- The same pole list evaluated by ToSpectra.
  local G = ResponseFunction.New({{0, 1, 2}, {1, 4}, type = "ListOfPoles", mu = 0})
  local s = Spectra.ToTable(ResponseFunction.ToSpectra(G, {{"Emin", 0}, {"Emax", 2}, {"NE", 2}, {"GammaL", gamma}}))[1]
  -- There each point also has the real part w / (E - e) of the other pole.
  local other = {4 / (1 - 2), 1 / (2 - 1)}
  for k = 1, 2 do
    near(s[k + 1][2], peak(k) + other[k], 1e-12 * math.abs(2 * weights[k] / gamma), "ToSpectra pole " .. k)
  end
end

-- Narrower widths and grids of no finite span, function by function, with the option named.
local T1, T2 = T[1], NewOperator("An", 2, 0)
local limits = {
  {"Error CreateSpectra called with Gamma = 1e-151, Gamma should be 0 (chosen from the grid) or at least 1e-150",
   function() return CreateSpectra(H, T1, vacuum, {{"Gamma", 1e-151}}) end},
  {"Error CreateSpectra called with Gamma = 1e-300",
   function() return CreateSpectra(H, T, vacuum, {{"Gamma", 1e-300}, {"Tensor", true}, {"DenseBorder", 0}}) end},
  {"Error CreateSpectra called with Emin = -1e+308 and Emax = 1e+308, the distance Emax - Emin should be a finite number",
   function() return CreateSpectra(H, T1, vacuum, {{"Emin", -1e308}, {"Emax", 1e308}}) end},
  {"Error CreateResonantSpectra called with Gamma1 = 1e-200, it should be 0 (chosen from the grid) or at least 1e-150",
   function() return CreateResonantSpectra(H, H, T1, T2, vacuum, {{"Gamma1", 1e-200}, {"NE1", 2}, {"NE2", 4}}) end},
  {"Error CreateResonantSpectra called with Gamma2 = 1e-200",
   function() return CreateResonantSpectra(H, H, T1, T2, vacuum, {{"Gamma2", 1e-200}, {"NE1", 2}, {"NE2", 4}}) end},
  {"Error CreateResonantSpectra called with Emin1 = -1e+308 and Emax1 = 1e+308, the distance between them should be a finite number",
   function()
     return CreateResonantSpectra(H, H, T1, T2, vacuum, {{"Emin1", -1e308}, {"Emax1", 1e308}, {"NE1", 2}, {"NE2", 4}})
   end},
  {"Error CreateResonantSpectra called with Emin2 = -1.7e+308 and Emax2 = 1e+308",
   function()
     return CreateResonantSpectra(H, H, T1, T2, vacuum, {{"Emin2", -1.7e308}, {"Emax2", 1e308}, {"NE1", 2}, {"NE2", 4}})
   end},
  {"Error CreateFluorescenceYield called with Gamma = 1e-160, Gamma should be 0 (chosen from the grid) or at least 1e-150",
   function() return CreateFluorescenceYield(H, T1, T2, vacuum, {{"Gamma", 1e-160}, {"NE", 4}}) end},
  {"Error CreateFluorescenceYield called with Emin = -1e+308 and Emax = 1e+308, the distance Emax - Emin should be a finite number",
   function() return CreateFluorescenceYield(H, T1, T2, vacuum, {{"Emin", -1e308}, {"Emax", 1e308}, {"NE", 4}}) end},
  {"Error in ToSpectra: GammaL should be 0 (no width) or at least 1e-150, not 1e-200",
   function() return ResponseFunction.ToSpectra(ResponseFunction.New({{0, 1}, {1}, type = "ListOfPoles", mu = 0}),
                                                {{"GammaL", 1e-200}}) end},
  {"Error in ToSpectra: the distance Emax - Emin should be a finite number, not 1e+308 - (-1e+308)",
   function() return ResponseFunction.ToSpectra(ResponseFunction.New({{0, 1}, {1}, type = "ListOfPoles", mu = 0}),
                                                {{"Emin", -1e308}, {"Emax", 1e308}, {"GammaL", 0.1}}) end},
  -- A Gaussian far wider than the grid: the count of the widened grid as a number, not 300 digits.
  {"Error in ToSpectra: the grid widened for GammaG = 1e+300 has 2.4e+303 points, more than 2147483647",
   function() return ResponseFunction.ToSpectra(ResponseFunction.New({{0, 1}, {1}, type = "ListOfPoles", mu = 0}),
                                                {{"Emin", -1}, {"Emax", 1}, {"GammaG", 1e300}}) end},
  -- NE1 or NE2 0 with a narrow width chooses five steps per width: 2^31 incident energies or final
  -- points face the memory test before anything is made, in both methods.
  {"Error CreateResonantSpectra: 2147483648 spectra of 11 points would need",
   function() return CreateResonantSpectra(H, H, T1, T2, vacuum, {{"NE1", 0}, {"Gamma1", 1e-10}, {"NE2", 10}}) end},
  {"Error CreateResonantSpectra: a chain of 100 levels with 2147483648 further chain records would need",
   function()
     return CreateResonantSpectra(H, H, T1, T2, vacuum, {{"NE1", 0}, {"Gamma1", 1e-10}, {"NE2", 10}, {"DenseBorder", 0}})
   end},
  -- Enough incident energies that the final points exceed any machine (3 spectra of 2^31 points,
  -- 103 GB, fit a large one, which would then go on to make them).
  {"Error CreateResonantSpectra: 1001 spectra of 2147483648 points would need",
   function() return CreateResonantSpectra(H, H, T1, T2, vacuum, {{"NE1", 1000}, {"NE2", 0}, {"Gamma2", 1e-10}}) end},
  {"Error CreateResonantSpectra: 1001 spectra of 2147483648 points would need",
   function()
     return CreateResonantSpectra(H, H, T1, T2, vacuum, {{"NE1", 1000}, {"NE2", 0}, {"Gamma2", 1e-10}, {"DenseBorder", 0}})
   end},
}
for _, c in ipairs(limits) do failsWith(c[2], c[1]) end

-- A wide grid whose span is still a number is computed: a line of width 1e300 has no weight left
-- at any point (its peak is 2 / 1e300), and no point is NaN.
local wide = Spectra.ToTable((CreateSpectra(H, T1, vacuum, {{"Emin", -1e300}, {"Emax", 1e300}, {"NE", 4}, {"Gamma", 1e300}})))[1]
for k = 1, #wide do
  local re, im = testing.parts(wide[k][2])
  check(re == re and im == im and math.abs(im) <= 2.0000001e-300, "wide grid point %d: %s", k, tostring(wide[k][2]))
end
print("width_and_span_limits done")
