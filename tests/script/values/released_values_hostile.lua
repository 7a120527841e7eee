-- Values whose __gc a script has called: every function and metamethod that takes one refuses it
-- with "Error: the <type> has been released", and a second __gc is harmless.
local T = require "testing"
local IF = InterpolatingFunction

local r, y = {}, {}
for i = 0, 40 do
  r[#r + 1] = 0.1 * i
  y[#r] = 2 * r[#r] * math.exp(-r[#r])
end
local chain = setmetatable({{0, 0}, {1}, type = "Tri", mu = 0}, ResponseFunctionMeta)
local H = NewOperator("Number", 2, {0, 1}, {0, 1}, {1, 2}) + NewOperator(2, 0, {{0, -1, 0.5}, {1, -0, 0.5}})
local psi = NewWavefunction(2, 0, {{"10", 1}})

local cases = {
  {type = "interpolating function", make = function() return IF.Spline(r, y) end,
    uses = {
      function(f) return f(0.5) end,
      function(f) return f({0.5, 1}) end,
      function(f) return f.x end,
      function(f) return f + IF.Spline(r, y) end,
      function(f) return IF.Spline(r, y) * f end,
      function(f) return -f end,
      function(f) return f ^ 2 end,
      function(f) return f == IF.Spline(r, y) end,
      function(f) return tostring(f) end,
      function(f) return IF.Integrate(f) end,
      function(f) return GetSlaterIntegrals({"1s"}, {f}) end,
      function(f) return Tobrek.NewCoulomb(2, {kappas = {-1}, {0, 1}}, {f}, {IF.Spline(r, y)}) end,
    }},
  {type = "Gaussian radial function", make = function() return GaussianRadialFunction.NewGaussianRadialFunction(0, 1, 2) end,
    uses = {
      function(g) return g(0.5) end,
      function(g) return g.l end,
      function(g) return tostring(g) end,
      function(g) return GaussianRadialFunction.ToInterpolationTimesR(g, r) end,
    }},
  {type = "response function", make = function() return ResponseFunction.New(chain) end,
    uses = {
      function(G) return G(0, 0.1) end,
      function(G) return G.mu end,
      function(G) return G + ResponseFunction.New(chain) end,
      function(G) return 2 * G end,
      function(G) return tostring(G) end,
      function(G) return ResponseFunction.ToTable(G) end,
      function(G) return Copy(G) end,
    }},
  {type = "matrix", make = function() return Matrix.New({{1, 2}, {3, 4}}) end,
    uses = {
      function(M) return M * M end,
      function(M) return M + Matrix.New({{1, 0}, {0, 1}}) end,
      function(M) return M[1][1] end,
      function(M) return tostring(M) end,
      function(M) return Copy(M) end,
      function(M) return Matrix.Transpose(M) end,
      function(M) return Matrix.Eigensystem(M) end,
    }},
  {type = "spectra", make = function()
      return CreateSpectra(H, NewOperator("An", 2, 0), psi, {{"Emin", -3}, {"Emax", 3}, {"NE", 20}, {"Gamma", 0.1}})
    end,
    uses = {
      function(S) return S + S end,
      function(S) return S * 2 end,
      function(S) return S.Print end,
      function(S) return Spectra.Copy(S) end,
      function(S) return Spectra.ToTable(S) end,
      function(S) return tostring(S) end,
    }},
  {type = "CSR matrix", make = function() return Tobrek.OperatorToCSRMatrix(H, NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})) end,
    uses = {
      function(A) return Tobrek.CSRTridiagonalize(A, {psi}, NewOperator("Number", 2, 0, 0), 2, psi) end,
      function(A) return Tobrek.WriteData("CSRMatrix_Type", "/nonexistent/never-written", A) end,
    }},
  {type = "tight-binding model", make = function()
      local I2 = {{1, 0}, {0, 1}}
      return ResponseFunction.ToTightBinding(ResponseFunction.New({{I2, {{0, 0.2}, {0.2, 1}}}, {{{0.5, 0}, {0, 0.5}}},
        type = "Tri", mu = 0}))
    end,
    uses = {
      function(M) return Copy(M) end,
      function(M) return TightBinding.Copy(M) end,
      function(M) return Chop(M, 0.1) end,
      function(M) return tostring(M) end,
      function(M) M.Name = "other" end,
      function(M) return Rotate(M, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {}) end,
    }},
  -- Operators and wave functions through the shared record reader of the spectrum functions.
  {type = "operator value", already = true, make = function() return H * 1 end,
    uses = {
      function(O) return CreateSpectra(O, NewOperator("An", 2, 0), psi, {{"Emin", -3}, {"Emax", 3}, {"NE", 20}}) end,
      function(O) return CreateSpectra(H, O, psi, {{"Emin", -3}, {"Emax", 3}, {"NE", 20}}) end,
    }},
  {type = "wave function value", already = true, make = function() return psi * 1 end,
    uses = {
      function(v) return CreateSpectra(H, NewOperator("An", 2, 0), v, {{"Emin", -3}, {"Emax", 3}, {"NE", 20}}) end,
      function(v) return CreateSpectra(H, NewOperator("An", 2, 0), {v}, {{"Emin", -3}, {"Emax", 3}, {"NE", 20}}) end,
    }},
}

for _, c in ipairs(cases) do
  local v = c.make()
  local gc = getmetatable(v).__gc
  gc(v)
  gc(v)  -- a second release does nothing
  for k, use in ipairs(c.uses) do
    local ok, message = pcall(use, v)
    local expected = "Error: the " .. c.type .. (c.already and " has already" or " has") .. " been released\n"
    T.check(not ok and T.strip(message) == expected, "%s, use %d: %s",
      c.type, k, ok and "no error" or tostring(message))
  end
end
print("released_values_hostile ok")
