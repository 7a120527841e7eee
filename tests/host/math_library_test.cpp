// The extended math library as scripts see it: complex paths, twins and globals, the Faddeeva
// function, the sign function and the random-number entries.
#include <gtest/gtest.h>

#include "script_fixture.h"

namespace {

using MathLibrary = ScriptTest;

// A passing script gives an empty text, while a failed assert returns its message and shows up in
// the comparison. The helper near insists on a userdata, so a real result where a complex one is
// due fails. The root of -4 turns complex but that of 4 stays real, and the sign of a zero
// imaginary part picks the side of the cut: -4 - 0i gives -2i. The real math.log(-1) stays NaN,
// which the script detects by its being unequal to itself.
TEST_F(MathLibrary, ComplexPathsAgainstClosedForms) {
  EXPECT_EQ(Run(R"lua(
    local N = Complex.New
    local function near(z, re, im, tol)
      tol = tol or 1e-15
      assert(type(z) == "userdata", "complex result expected")
      assert(math.abs(z.re - re) <= tol and math.abs(z.im - im) <= tol,
             tostring(z) .. " ~= " .. re .. " " .. im)
    end
    near(math.sqrt(-4), 0, 2); assert(math.sqrt(4) == 2)
    assert(1 / math.sqrt(-0.0) == -1 / 0)
    near(sqrt(N(-4, 0)), 0, 2); near(sqrt(N(-4, -0.0)), 0, -2)
    local z = N(0.3, -1.7)
    local r = sqrt(z); near(r * r, z.re, z.im, 1e-15)
    near(math.exp(N(0, 0)), 1, 0)
    assert(math.abs(N(3, 4)) == 5)
    near(math.sign(N(3, 4)), 0.6, 0.8); assert(math.sign(N(0, 0)) == 0)
    assert(math.sign(-0.0) == 0 and math.sign(0/0) == 0 and math.sign(-3) == -1)
    assert(math.log(-1) ~= math.log(-1))
    assert(math.log(8, 2) == 3 and math.log(100, 10) == 2)
    local a, b = math.log(N(3, 4), 10), math.log10(N(3, 4))
    near(a, b.re, b.im, 1e-15)
    near(math.log10(N(1, 1)), 0.5 * math.log10(2), math.pi / 4 / math.log(10))
    near(math.FaddeevaW(1), 0.36787944117144233, 0.6071577058413937)
    near(FaddeevaW(0), 1, 0)
    -- exp(log z) = z and sin^2 + cos^2 = 1 off the real axis
    near(exp(log(z)), z.re, z.im, 1e-15)
    local s, c = sin(z), cos(z); near(s * s + c * c, 1, 0, 1e-14)
    local sh, ch = sinh(z), cosh(z); near(ch * ch - sh * sh, 1, 0, 1e-14)
    near(tan(z), (s / c).re, (s / c).im, 1e-14)
    near(tanh(z), (sh / ch).re, (sh / ch).im, 1e-14)
    near(erf(z) + erfc(z), 1, 0, 1e-15)
    assert(math.abs(erf(0.5) - 0.5204998778130465) < 1e-16)
  )lua"), "");
}

// Far from the origin the hyperbolic terms of tan, tanh and the squared modulus overflow or
// underflow while the functions have ordinary values: the limits +-1 and +-i, the modulus and
// what is built on it.
TEST_F(MathLibrary, ComplexPathsFarFromTheOrigin) {
  // Doubles end near 1.8e308, about e^709.8, so at 1000 sinh and cosh both overflow and their
  // quotient would be NaN instead of 1. Likewise 3e300 squared overflows although the modulus
  // 5e300 does not. Here near is relative, since an absolute tolerance would accept anything
  // around 1e-150, and an expected 0 must be met exactly. The root of 1e308 + 1e308i has modulus
  // 2^0.25 * 1e154 and angle pi/8; in the left half the angle is 3pi/8, which swaps cosine and
  // sine.
  EXPECT_EQ(Run(R"lua(
    local N = Complex.New
    local cases = {
      {tanh, N(1000, 0), 1, 0}, {tanh, N(-1000, 1), -1, 0}, {tanh, N(400, -2), 1, 0},
      {tan, N(0, 1000), 0, 1}, {tan, N(1, -1000), 0, -1}, {tan, N(-2, 400), 0, 1},
    }
    for k, c in ipairs(cases) do
      local z = c[1](c[2])
      assert(z.re == c[3] and z.im == c[4], k .. ": " .. tostring(z))
    end
    for _, m in ipairs({{N(3e300, 4e300), 5e300}, {N(3e-300, -4e-300), 5e-300}, {N(-1e308, 1e308), math.sqrt(2) * 1e308}}) do
      assert(math.abs(math.abs(m[1]) - m[2]) <= 1e-15 * m[2], tostring(m[1]))
    end
    assert(math.abs(N(1/0, 1)) == 1/0)
    -- square roots, logarithms, signs and real powers built on the modulus
    local function near(z, re, im, what)
      assert(math.abs(z.re - re) <= 1e-14 * math.abs(re) and math.abs(z.im - im) <= 1e-14 * math.abs(im),
             what .. ": " .. tostring(z))
    end
    local c, s = math.cos(math.pi / 8), math.sin(math.pi / 8)
    local r = 2 ^ 0.25
    near(sqrt(N(1e308, 1e308)), r * 1e154 * c, r * 1e154 * s, "sqrt big")
    near(sqrt(N(-1e308, 1e308)), r * 1e154 * s, r * 1e154 * c, "sqrt big, left half")
    near(sqrt(N(1e-300, 1e-300)), r * 1e-150 * c, r * 1e-150 * s, "sqrt small")
    near(log(N(1e308, 1e308)), 308 * math.log(10) + 0.5 * math.log(2), math.pi / 4, "log big")
    near(log(N(1e-300, 1e-300)), -300 * math.log(10) + 0.5 * math.log(2), math.pi / 4, "log small")
    near(log10(N(3e300, 4e300)), 300 + math.log10(5), math.atan2(4, 3) / math.log(10), "log10 big")
    near(sign(N(1e300, -1e300)), math.sqrt(0.5), -math.sqrt(0.5), "sign big")
    near(sign(N(1e-300, 0)), 1, 0, "sign small")
    near(N(1e200, 0) ^ 0.5, 1e100, 0, "power big")
    near(N(0, 1e-200) ^ 0.5, math.sqrt(0.5) * 1e-100, math.sqrt(0.5) * 1e-100, "power small")
    -- on an axis an overflowed exponential factor meets an exact zero: that part is 0, not NaN
    local inf = 1/0
    for k, c in ipairs({{exp, N(710, 0), inf, 0}, {Complex.Exp, N(710, 0), inf, 0}, {cos, N(0, 1000), inf, 0},
                        {sin, N(0, 1000), 0, inf}, {cosh, N(1000, 0), inf, 0}, {sinh, N(-1000, 0), -inf, 0},
                        {cosh, N(0, 2), math.cos(2), 0}}) do
      local z = c[1](c[2])
      assert(Complex.Re(z) == c[3] and Complex.Im(z) == c[4], k .. ": " .. tostring(z))
    end
  )lua"), "");
}

// Both spellings and the global must be the same function object, not copies that merely behave
// alike. FaddeevaW is the exception, with no lower-case twin. Setting the global sqrt to nil must
// not reach the library table, which the call of math.sqrt(9) then shows.
TEST_F(MathLibrary, TwinsGlobalsAndConstants) {
  EXPECT_EQ(Run(R"lua(
    assert(math.sqrt == math.Sqrt and sqrt == math.sqrt and Sqrt == sqrt)
    assert(math.pi == math.Pi and math.huge == math.Huge and math.huge == 1 / 0)
    assert(math.faddeevaW == nil and math.FaddeevaW ~= nil)
    sqrt = nil
    assert(math.sqrt(9) == 3)
    assert(math.floor(-1.5) == -2 and math.max(1, 5, 3) == 5 and math.min(4, -1) == -1)
    local i, f = math.modf(3.25); assert(i == 3 and f == 0.25)
    assert(math.fmod(7, 3) == 1 and math.pow(2, 10) == 1024 and math.ldexp(1, 3) == 8)
    assert(math.abs(math.deg(math.pi) - 180) < 1e-13)
  )lua"), "");
  // A table is neither a number nor a complex value, and the message asks for a number.
  EXPECT_NE(Run("math.sqrt({})").find("number expected, got table"), std::string::npos);
}

// With 600 draws from six values, one given value is missed with probability (5/6)^600, about
// 3e-48, so the check that all six appear does not fail by chance. Fractional bounds are narrowed
// to the integers inside them: -2.5 to 2.5 gives -2 to 2. The three real generators differ in
// their ends: the first may return 0 and 1, the second 0 but not 1, the third neither.
TEST_F(MathLibrary, RandomEntries) {
  EXPECT_EQ(Run(R"lua(
    local seen = {}
    for i = 1, 600 do
      local k = mt_random_int(1, 6)
      assert(k >= 1 and k <= 6 and k == math.floor(k))
      seen[k] = true
    end
    for k = 1, 6 do assert(seen[k]) end
    assert(mt_random_int(3, 3) == 3)
    for i = 1, 100 do
      local k = MT_Random_Int(-2.5, 2.5); assert(k >= -2 and k <= 2)
      local r = mt_random_real1(); assert(r >= 0 and r <= 1)
      r = mt_random_real2(); assert(r >= 0 and r < 1)
      r = mt_random_real3(); assert(r > 0 and r < 1)
      local u = math.random(3, 5); assert(u >= 3 and u <= 5)
    end
    -- randomseed repeats the platform sequence
    math.randomseed(42); local a = math.random()
    math.randomseed(42); assert(math.random() == a)
  )lua"), "");
  struct Case {
    const char* code;
    const char* message;
  };
  // The bound -1e19 is finite but beyond the signed 64-bit range of about 9.2e18, and is refused
  // like infinity and NaN. A single argument to math.random is the upper end of an interval from
  // 1, so 0 leaves it empty. Some expected texts stop in the middle of the message and leave its
  // ending open.
  const Case cases[] = {
      {"mt_random_int(6, 1)", "bad argument #2 to 'mt_random_int' (interval is empty)"},
      {"mt_random_int(5)", "wrong number of arguments"},
      {"mt_random_real2(0)", "wrong number of arguments"},
      {"mt_random_int(1, 1/0)", "bad argument #2 to 'mt_random_int' (bound must be"},
      {"mt_random_int(0/0, 1)", "bad argument #1 to 'mt_random_int' (bound must be"},
      {"mt_random_int(-1e19, 1)", "bad argument #1 to 'mt_random_int' (bound must be"},
      {"math.random(0)", "interval is empty"},
      {"math.random(2, 1)", "interval is empty"},
      {"math.random(1, 2, 3)", "wrong number of arguments"},
      // infinite bounds drew inf or NaN
      {"math.random(1/0)", "bad argument #1 to 'random' (bound must be a finite number)"},
      {"math.random(1, 1/0)", "bad argument #2 to 'random' (bound must be a finite number)"},
      {"math.random(-1/0, 1)", "bad argument #1 to 'random' (bound must be a finite number)"},
  };
  for (const Case& c : cases) {
    std::string error = Run(c.code);
    // The expected text is searched for within the message, since the script position may stand in
    // front of it.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.code << " gave: " << error;
  }
}

}  // namespace
