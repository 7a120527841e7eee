// The Complex_Type script value: constructors, mixed arithmetic, element-wise tables, text form,
// field access and the error texts of the metamethods.
#include <gtest/gtest.h>

#include <cmath>

#include "host/complex_script.h"
#include "script_fixture.h"

namespace {

using ComplexScript = ScriptTest;

// Run gives back the error text of a script, so an empty string means that each assert held. The
// helper near bounds each part by an absolute difference, 1e-15 unless a case passes its own.
TEST_F(ComplexScript, ArithmeticWithNumbersAndComplexValues) {
  // Worked quotient: (1 + 2i) / (3 + 4i) has the real part (1*3 + 2*4) / 25 = 0.44 and the
  // imaginary part (2*3 - 1*4) / 25 = 0.08. N(3, 0) + 0 must stay a userdata although its text is
  // a plain 3: arithmetic does not turn real results into Lua numbers.
  EXPECT_EQ(Run(R"lua(
    local N = Complex.New
    local function near(z, re, im, tol)
      tol = tol or 1e-15
      assert(math.abs(Complex.Re(z) - re) <= tol and math.abs(Complex.Im(z) - im) <= tol,
             tostring(z) .. " ~= " .. re .. " " .. im)
    end
    near(2 + N(1, 1), 3, 1); near(N(1, 1) + 2, 3, 1)
    assert(tostring(N(3, 0) + 0) == "3" and type(N(3, 0) + 0) == "userdata")
    near(5 - N(1, 2), 4, -2); near(N(1, 2) - 5, -4, 2)
    near(N(1, 2) * N(3, 4), -5, 10); near(N(1, 2) / N(3, 4), 0.44, 0.08)
    near(1 / N(0, 1), 0, -1)
    near(I ^ I, 0.20787957635076193, 0, 1e-16)
    near(Complex.I() ^ Complex.I(), 0.20787957635076193, 0, 1e-16)
    near(2 ^ N(2, 0), 4, 0)
    -- zero and negative bases: limits and principal values, never NaN
    near(N(0, 0) ^ N(2, 0), 0, 0); near(N(0, 0) ^ 2, 0, 0); near(0 ^ N(1, 0), 0, 0)
    near(0 ^ N(0, 0), 1, 0)
    near((-8) ^ N(1/3, 0), 1, math.sqrt(3), 1e-14)
    near(N(-8, 0) ^ (1/3), 1, math.sqrt(3), 1e-14)
    near(-N(1, 2), -1, -2)
    assert(tostring(-N(0, 0)) == "-0")
    near(Complex.Exp(N(0, math.pi)), -1, 0, 1e-15)
  )lua"), "");
}

// Quotients whose operands lie near the ends of the double range, where |w|^2 overflows or
// underflows although the quotient is an ordinary number; a zero divisor keeps IEEE results.
TEST_F(ComplexScript, DivisionAtTheEndsOfTheRange) {
  // near scales its tolerance with the expected part, so an expected 0 must be met exactly. For
  // 1e300 + 1e300i the squared modulus would be 2e600, past the largest double; for the divisor
  // 1e-160 it would be 1e-320, a denormal with few digits left. The last assert holds only if the
  // real part of q is NaN.
  EXPECT_EQ(Run(R"lua(
    local N = Complex.New
    local function near(z, re, im)
      local zr, zi = Complex.Re(z), Complex.Im(z)
      assert(math.abs(zr - re) <= 1e-15 * math.abs(re) and math.abs(zi - im) <= 1e-15 * math.abs(im),
             tostring(z) .. " ~= " .. re .. " " .. im)
    end
    local cases = {
      {N(1e300, 1e300), N(1e300, 1e300), 1, 0},
      {N(1e308, -1e308), N(1e308, 1e308), 0, -1},
      {N(1e-300, 1e-300), N(1e-300, 1e-300), 1, 0},
      {N(1, 1), N(1e-160, 0), 1e160, 1e160},
      {N(3e200, 4e200), N(0, 1e200), 4, -3},
      {1e300, N(1e300, 1e300), 0.5, -0.5},
      {2e-300, N(0, 1e-300), 0, -2},
    }
    for k, c in ipairs(cases) do near(c[1] / c[2], c[3], c[4]) end
    -- ordinary operands keep the plain formula bit for bit
    local z, w = N(0.3, -1.7), N(2.5, 0.7)
    local d = 2.5 * 2.5 + 0.7 * 0.7
    assert(Complex.Re(z / w) == (0.3 * 2.5 + -1.7 * 0.7) / d and Complex.Im(z / w) == (-1.7 * 2.5 - 0.3 * 0.7) / d)
    local q = N(1, 1) / N(0, 0)
    assert(Complex.Re(q) ~= Complex.Re(q))
  )lua"), "");
}

TEST_F(ComplexScript, TextFormAndFields) {
  // Assignment shares the userdata, so the 7 written through w is read through z. nan == nan holds
  // because Lua finds both operands identical before it looks for a metamethod, while N(1, 0) == 1
  // is false because Lua asks no equality metamethod for operands of different types. The names
  // rho and r give the real part, 1 here, not the modulus.
  EXPECT_EQ(Run(R"lua(
    local N = Complex.New
    assert(tostring(N(1.5, -2)) == "(1.5 - 2 I)")
    assert(tostring(N(1, 0.25)) == "(1 + 0.25 I)")
    assert(tostring(N(3, 0)) == "3")
    local z = N(1, 2)
    assert(z.re == 1 and z.Real == 1 and z.rho == 1 and z.r == 1)
    assert(z.im == 2 and z.imag == 2 and z.i == 2)
    local w = z
    w.re = 7
    assert(z.re == 7)
    z.im = "2.5"
    assert(z.im == 2.5)
    assert(Complex.Re(2) == 2 and Complex.Im(2) == 0 and Complex.Re("2.5") == 2.5)
    assert(N(1, 2) == N(1, 2))
    assert(not (N(1, 0) == 1))
    local nan = N(0/0, 0)
    assert(nan == nan and not (nan == N(0/0, 0)))
    assert(Complex.re == Complex.Re and Complex.im == Complex.Im)
  )lua"), "");
}

TEST_F(ComplexScript, ElementWiseOverTables) {
  // The left table has no arithmetic metamethod, so Lua takes the one of I. Nested tables and
  // string keys keep their places: the 3 in r[2][2] becomes 3i.
  EXPECT_EQ(Run(R"lua(
    local r = {1, {2, 3}, x = 4} * I
    assert(getmetatable(r) == nil)
    assert(r[1].im == 1 and r[2][1].im == 2 and r[2][2].im == 3 and r.x.im == 4)
    local s = {Complex.New(1, 1)} + Complex.New(1, 0)
    assert(s[1].re == 2 and s[1].im == 1)
  )lua"), "");
}

TEST_F(ComplexScript, ErrorTexts) {
  struct Case {
    const char* code;
    const char* message;
  };
  // Operands are named in script order. A string is refused even when it looks like a number,
  // although Complex.Re takes "2.5". For a table the text names the element inside it that failed.
  // The table that holds itself would recurse without end, and the limit of 200 levels turns that
  // into an error.
  const Case cases[] = {
      {"local x = I + '2'", "Error: complex number plus character string\n"},
      {"local x = '2' + I", "Error: character string plus complex number\n"},
      {"local x = nil * I", "Error: nil multiplied with complex number\n"},
      {"local x = I ^ 'a'", "Error: complex number to the power string\n"},
      {"local x = I / true", "Error: complex number divided by boolean\n"},
      {"local x = I - print", "Error: complex number minus unrecognized type\n"},
      {"local x = I + {1, 'a'}", "Error: complex number plus character string\n"},
      {"local x = I + io.stdout", "Error: complex number plus unrecognized userdata\n"},
      {"local x = I.x", "Error Complex variable not found"},
      {"I.q = 1", "Error index q not found in Complex Object\n"},
      {"Complex.Re({})", "Can only take complex part of (complex) numbers"},
      {"Complex.Exp(0)", "Complex_Type expected, got number"},
      {"local x = {io.stdout} + I", "Complex_Type expected, got userdata"},
      // A value that is no number is refused instead of silently storing 0.
      {"local z = Complex.New(1, 2); z.im = 'abc'", "number expected, got string"},
      {"local t = {}; t[1] = t; local x = t * I", "Error: table nested more than 200 levels deep in complex arithmetic\n"},
      {"Complex.New(1)", "number expected, got no value"},
  };
  for (const Case& c : cases) {
    std::string error = Run(c.code);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.code << " gave: " << error;
  }
  // Errors of the arithmetic carry the position of the script line.
  EXPECT_EQ(Run("local x = I + '2'").rfind("test:1: ", 0), 0u);
}

TEST_F(ComplexScript, ConvertersOfSingleValues) {
  Push("Complex.New(1, 2)");
  Complex16 z;
  lua_check(L, -1, z);
  EXPECT_EQ(z.re, 1);
  EXPECT_EQ(z.im, 2);
  // z still holds the imaginary part 2 here, so the check shows that reading a plain number also
  // writes im, as 0.
  lua_pushnumber(L, 5);
  lua_check(L, -1, z);
  EXPECT_EQ(z.re, 5);
  EXPECT_EQ(z.im, 0);
  EXPECT_TRUE(luaL_isType(L, -1, z));
  lua_pushstring(L, "x");
  EXPECT_FALSE(luaL_isType(L, -1, z));
  lua_settop(L, 0);
  // An imaginary part that compares equal to 0 is pushed as a plain Lua number, and -0.0 does so.
  // NaN compares unequal to 0, so that value stays a complex userdata.
  lua_push(L, Complex16{2, -0.0});
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
  lua_push(L, Complex16{2, std::nan("")});
  EXPECT_NE(LuaTestComplexType(L, -1), nullptr);
  lua_settop(L, 0);
}

}  // namespace
