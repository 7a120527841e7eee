-- A table of edge cases of the spectrum functions (not a test): for each case one line, either
-- "ERROR <message>" or the count of spectra, their grid, width, Integral and the number of points
-- that are NaN or infinite. Run it with two binaries and compare the lines:
--   korvan bench/spectra_edges.lua > new.txt
-- Cases that would ask the machine for more memory than it has are left out on purpose.
Verbosity(0)
local nan, inf = 0 / 0, 1 / 0

local function bad(S)
  local count = 0
  for _, s in ipairs(Spectra.ToTable(S)) do
    for _, p in ipairs(s) do
      local re, im = Complex.Re(p[2]), Complex.Im(p[2])
      if re ~= re or im ~= im or math.abs(re) == inf or math.abs(im) == inf then count = count + 1 end
    end
  end
  return count
end
local function report(name, f)
  local ok, S = pcall(f)
  local line
  if not ok then
    line = "ERROR " .. tostring(S):gsub("^[^:]*:%d+: ", ""):gsub("\n", " ")
  elseif type(S) == "userdata" and pcall(function() return S.N end) and S.N then
    local ints = {}
    for k = 1, math.min(S.N, 4) do ints[#ints + 1] = string.format("%.6g", S.Integral[k]) end
    line = string.format("N %d NE %s Emin %.6g Emax %.6g Gamma %.6g Integral %s nonfinite %d", S.N,
                         tostring(S.NE[1]), S.Emin[1] or 0, S.Emax[1] or 0, S.Gamma[1] or 0,
                         table.concat(ints, ","), bad(S))
  elseif type(S) == "table" and S[1] and S[1][2] then
    local n = 0
    for _, p in ipairs(S) do
      local z = p[2]
      if type(z) ~= "number" then z = Complex.Re(z) + Complex.Im(z) end
      if z ~= z or math.abs(z) == inf then n = n + 1 end
    end
    line = string.format("table of %d points, nonfinite %d", #S, n)
  else
    line = "OK " .. tostring(S)
  end
  print(string.format("%-40s %s", name, line))
end

-- Four modes in a chain with a repulsion; one particle, one added on mode 2.
local NF = 4
local H = NewOperator(NF, 0, {{0, -1, -1}, {1, -0, -1}, {1, -2, -1}, {2, -1, -1}, {2, -3, -1}, {3, -2, -1}})
          + 2 * NewOperator("n", NF, 0, 0) * NewOperator("n", NF, 1, 1)
local psi = NewWavefunction(NF, 0, {{"1000", 1}})
local T, A = NewOperator("Cr", NF, 2), NewOperator("An", NF, 2)
local lanczos = {"DenseBorder", 0}
local function CS(op, o) return (CreateSpectra(H, op, psi, o)) end
local nothing = {NF, 0, {"1111", 0, 0}}
local cases = {
  {"plain", function() return CS(T, {}) end},
  {"T annihilates psi", function() return CS(A, {}) end},
  {"T annihilates psi, Lanczos", function() return CS(A, {lanczos}) end},
  {"T annihilates psi, Tensor", function() return CS({A, T}, {{"Tensor", true}}) end},
  {"restriction holds nothing", function() return CS(T, {{"Restrictions", nothing}}) end},
  {"restriction holds nothing, Lanczos", function() return CS(T, {{"Restrictions", nothing}, lanczos}) end},
  {"NTri 1", function() return CS(T, {{"NTri", 1}, lanczos}) end},
  {"NTri beyond the space", function() return CS(T, {{"NTri", 1000}, lanczos}) end},
  {"Gamma 0", function() return CS(T, {{"Gamma", 0}}) end},
  {"Gamma -1", function() return CS(T, {{"Gamma", -1}}) end},
  {"Gamma 1e-300, grid on a pole", function() return CS(T, {{"Gamma", 1e-300}, {"Emin", -3}, {"Emax", 3}, {"NE", 600}}) end},
  {"Gamma 1e-300, Lanczos", function() return CS(T, {{"Gamma", 1e-300}, {"Emin", -3}, {"Emax", 3}, {"NE", 600}, lanczos}) end},
  {"Gamma 1e300", function() return CS(T, {{"Gamma", 1e300}}) end},
  {"Emin = Emax", function() return CS(T, {{"Emin", 1}, {"Emax", 1}}) end},
  {"Emin > Emax", function() return CS(T, {{"Emin", 2}, {"Emax", 1}}) end},
  {"Emin above every pole", function() return CS(T, {{"Emin", 100}}) end},
  {"NE 1", function() return CS(T, {{"NE", 1}}) end},
  {"NE 0", function() return CS(T, {{"NE", 0}}) end},
  {"Emin -1e308, Emax 1e308", function() return CS(T, {{"Emin", -1e308}, {"Emax", 1e308}}) end},
  {"E0 nan", function() return CS(T, {{"E0", nan}}) end},
  {"empty operator list", function() return CS({}, {}) end},
  {"operator of 6 modes", function() return CS(NewOperator("Cr", 6, 2), {}) end},
  {"complex operator", function() return CS(Complex.New(0, 1) * T + NewOperator("Cr", NF, 3), {}) end},
  {"CreateResonantSpectra Gamma1 1e-200", function()
     return CreateResonantSpectra(H, H, T, NewOperator("An", NF, 0), psi,
                                  {{"NE1", 4}, {"NE2", 10}, {"Emin1", -2}, {"Emax1", 2}, {"Gamma1", 1e-200}})
   end},
  {"CreateResonantSpectra Emin1 -1e308", function()
     return CreateResonantSpectra(H, H, T, NewOperator("An", NF, 0), psi,
                                  {{"NE1", 2}, {"NE2", 10}, {"Emin1", -1e308}, {"Emax1", 1e308}})
   end},
  {"CreateFluorescenceYield Emin -1e308", function()
     return CreateFluorescenceYield(H, T, NewOperator("An", NF, 0), psi, {{"NE", 10}, {"Emin", -1e308}, {"Emax", 1e308}})
   end},
}
for _, c in ipairs(cases) do report(c[1], c[2]) end

-- Values of spectra and response functions.
local S1 = CS(T, {{"Emin", -3}, {"Emax", 3}, {"NE", 60}, {"Gamma", 0.2}})
local S2 = CS(T, {{"Emin", -3}, {"Emax", 4}, {"NE", 60}, {"Gamma", 0.2}})
local G = ResponseFunction.New({{0, 1, 2}, {1, 4}, type = "ListOfPoles", mu = 0})
local rising = Spectra.FromTable({{{0, 3}, {1, 2}, {2, 1}}})
local falling = Spectra.FromTable({{{2, 1}, {1, 2}, {0, 3}}})
local values = {
  {"S1 + S2 (other grid)", function() return S1 + S2 end},
  {"S1 / nan", function() return S1 / nan end},
  {"S1 * inf", function() return S1 * inf end},
  {"Spectra.Sum weight nan", function() return Spectra.Sum(Spectra.FromTable({Spectra.ToTable(S1)[1]}), {nan}) end},
  {"Spectra.Element inf", function() return Spectra.Element(S1, inf) end},
  {"Spectra.Shift 1e300", function() return Spectra.Shift(S1, 1e300) end},
  {"FromTable at one energy", function() return Spectra.FromTable({{{1, 1}, {1, 2}, {1, 3}}}) end},
  {"FromTable ends -1e308 .. 1e308", function() return Spectra.FromTable({{{-1e308, 1}, {1e308, 2}}}) end},
  {"Broaden rising 0.5, 0", function() return Spectra.Broaden(rising, 0.5, 0) end},
  {"Broaden falling 0.5, 0", function() return Spectra.Broaden(falling, 0.5, 0) end},
  {"Broaden falling 0, 0.5", function() return Spectra.Broaden(falling, 0, 0.5) end},
  {"ToSpectra GammaL 1e-200 on a pole", function()
     return ResponseFunction.ToSpectra(G, {{"Emin", 0}, {"Emax", 2}, {"NE", 2}, {"GammaL", 1e-200}})
   end},
  {"ToSpectra Emin -1e308", function() return ResponseFunction.ToSpectra(G, {{"Emin", -1e308}, {"Emax", 1e308}}) end},
  {"G(1, 1e-300) on a pole", function() return G(1, 1e-300) end},
  {"PlotSpectrum Gamma nan", function() return Tobrek.PlotSpectrum(-2, 2, 0.5, 0, nan, {0}, {1}, {{1}}, 0) end},
  {"PlotSpectrum Gamma -0.1", function() return Tobrek.PlotSpectrum(-2, 2, 0.5, 0, -0.1, {0}, {1}, {{1}}, 0) end},
}
for _, c in ipairs(values) do report(c[1], c[2]) end
