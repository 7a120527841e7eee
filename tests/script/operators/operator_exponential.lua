-- exp of operator values: closed forms on one and two modes, unitarity of exp(i t h), the argument
-- forms and the refusals.
local testing = require "testing"
local fails = testing.fails
local function vanishes(O)
  O.Chop(1e-12)
  return O.N[1] == nil and O.N[2] == nil and O.N[0] == 0
end

-- exp(t n0) = 1 + (e^t - 1) n0, for a real and a complex t, and a constant c gives e^c.
local n0 = NewOperator("Cr", 1, 0) * NewOperator("An", 1, 0)
for _, t in ipairs({0.7, -1.1}) do
  assert(vanishes(exp(n0, t) - (1 + (math.exp(t) - 1) * n0)))
  assert(vanishes(exp(t * n0) - (1 + (math.exp(t) - 1) * n0)))
end
local z = Complex.New(0.2, 1.3)
assert(vanishes(exp(n0, z) - (1 + (exp(z) - 1) * n0)))
assert(vanishes(exp(0 * n0 + 1.5) - math.exp(1.5) * (0 * n0 + 1)))
assert(vanishes(exp(n0) - exp(n0, 1)))
assert(vanishes(exp(n0, "2") - exp(n0, 2)))
assert(vanishes(math.exp(n0) - exp(n0)))

-- h = c0+ c1 + c1+ c0: exp(i t h) is unitary and equals cos(t) + i sin(t) h on one particle.
local function c(kind, m) return NewOperator(kind, 2, m) end
local h = c("Cr", 0) * c("An", 1) + c("Cr", 1) * c("An", 0)
local t = 0.9
local U = exp(h, Complex.New(0, t))
local Ud = U * 1
Ud.Dag()
assert(vanishes(U * Ud - (0 * h + 1)))
assert(vanishes(exp(h, Complex.New(0, -t)) - Ud))
-- on the one-particle states: 1 + (cos t - 1) (n0 + n1 - 2 n0 n1) + i sin t h
local n = c("Cr", 0) * c("An", 0) + c("Cr", 1) * c("An", 1)
local nn = c("Cr", 0) * c("An", 0) * c("Cr", 1) * c("An", 1)
assert(vanishes(U - (1 + (math.cos(t) - 1) * (n - 2 * nn) + Complex.New(0, math.sin(t)) * h)))

-- numbers keep their meaning
assert(math.abs(math.exp(2) - 7.38905609893065) < 1e-12)
assert(math.abs(exp(Complex.New(0, math.pi)).real + 1) < 1e-12)

-- argument forms and refusals; the exponential's own reason goes to the output
fails(exp, "Error, call to OperatorExp with 2 arguments, first should be an operator, second is an optional real or complex number. Type found at position two is table\n", n0, {})
fails(exp, "Error, call to OperatorExp with 2 arguments, first should be an operator, second is an optional real or complex number. Type found at position two is nil\n", n0, nil)
fails(exp, "Error, call to OperatorExp with 3 arguments, expected 1 or 2\n", n0, 1, 2)
fails(exp, "Error, call to OperatorExp failed\n", c("Cr", 0) * c("Cr", 1))
fails(exp, "Error, call to OperatorExp failed\n", c("Cr", 0))
fails(exp, "Error, call to OperatorExp failed\n", c("Cr", 0) * c("An", 1))
fails(exp, "Error, call to OperatorExp failed\n", h * h)
print("operator exponential ok")
