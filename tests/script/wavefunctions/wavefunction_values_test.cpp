// Wave-function values in scripts: fields, settable keys, printed form, bound methods and
// arithmetic, checked against closed forms (norms, inner products, conjugation symmetry).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../host/script_fixture.h"
#include "../../manybody/wavefunction_test_util.h"
#include "script/values/script_values.h"

namespace {

using wftest::Det;

// Each test starts with fresh globals a, b, c and d in the Lua state, runs script text against
// them, and compares either the error text or a value read back through Get. Run gives an empty
// string when the script raised nothing, so a failed Lua assert shows up as its message in the C++
// expectation.
class WavefunctionValues : public ScriptTest {
 public:
  void Global(const char* name, const WaveFunctionType& psi) {
    lua_push(L, psi);
    lua_setglobal(L, name);
  }
  // The pointer is used after the pop, which works because the global still keeps the value alive.
  // It must not be held across a script that reassigns the name. Callers dereference it unchecked,
  // so the name has to hold a wave function.
  WaveFunctionType* Get(const char* name) {
    lua_getglobal(L, name);
    WaveFunctionType* psi = korvan::TestWavefunction(L, -1);
    lua_pop(L, 1);
    return psi;
  }
  void SetUp() override {
    // The base fixture comes first because Global below already needs L.
    ScriptTest::SetUp();
    // a = |0011> + 2 |0101>, b = 3 |0101> - |1001> (real); c = i |0011> + |1010> (complex).
    WaveFunctionType a = wftest::MakeWith(4, false, {{Det(4, {2, 3}), 1.0, 0}, {Det(4, {1, 3}), 2.0, 0}}, 8);
    // Only a is named: the error texts and "a.Det(1)" below quote that name, while PrintedForm
    // expects b to show the default "Wave Function".
    std::snprintf(a.name, sizeof a.name, "a");
    // b shares just |0101> with a, so a * b = 2 * 3 = 6, while a * a = 1 + 4 = 5 and b * b = 9 + 1
    // = 10.
    WaveFunctionType b = wftest::MakeWith(4, false, {{Det(4, {1, 3}), 3.0, 0}, {Det(4, {0, 3}), -1.0, 0}}, 8);
    WaveFunctionType c = wftest::MakeWith(4, true, {{Det(4, {2, 3}), 0.0, 1.0}, {Det(4, {0, 2}), 1.0, 0.0}}, 8);
    // d has 6 modes instead of 4, which makes it the mismatched operand for the sums, differences
    // and products that must be refused.
    WaveFunctionType d = wftest::MakeWith(6, false, {{Det(6, {0}), 1.0, 0}}, 8);
    Global("a", a);
    Global("b", b);
    Global("c", c);
    Global("d", d);
  }
};

TEST_F(WavefunctionValues, FieldsAndSettableKeys) {
  // A name of 300 characters is cut to 255 instead of refused. Changing NBitsKey must leave the
  // coefficients alone, hence a * a is still 5 afterwards. 65535 is the largest accepted number of
  // modes.
  EXPECT_EQ(Run(R"lua(
    assert(a.N == 2 and a.NF == 4 and a.NB == 0 and a.NBitsKey == 8 and a.Complex == false and c.Complex == true)
    assert(a.Name == "a")
    a.Name = string.rep("y", 300)
    assert(#a.Name == 255)
    a.Name = "a"
    assert(type(a.C) == "function" and type(a.Conjugate) == "function" and type(a.Normalize) == "function")
    a.NBitsKey = 12
    assert(a.NBitsKey == 12 and a * a == 5)
    d.NF = 65535
    assert(d.NF == 65535)
  )lua"),
            "");
  // These run in the same Lua state as the script above, so d already has 65535 modes and one more
  // is the first refused value. The order of the two parts therefore matters for the expected
  // text.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"local x = a.c", "Error operation \".c()\" not defined on wavefunction"},
      {"a.N = 3", "you can not change the value representing the number of determinants in a"},
      {"a.Foo = 1", "Error index Foo not found in Wavefunction Object"},
      {"a.Complex = 1", "you can not change the value Complex of a wavefunction a."},
      {"a.Det = 1", "you can not change the value of a determiant via indexing for wavefunction a"},
      {"d.NF = 65536", "Trying to change the number of fermions from 65535 to 65536 with 0 bosons"},
      {"a.NF = -1", "Maximum number of fermions + bosons allowed is 2^16 = 65535"},
      {"a.NBitsKey = 32", "NBitsKey of a wavefunction must lie between 0 and 31"},
      {"a.Name = {}", "must be a string"},
  };
  for (const auto& [code, message] : errors) EXPECT_NE(Run(code).find(message), std::string::npos) << code;
  EXPECT_NE(Run("a.NB = 2").find("Current version does not suport Bosons"), std::string::npos);
  // The refused assignment leaves the function as it was.
  EXPECT_EQ(Get("a")->NBoson, 0u);
  // This also covers the refused a.N = 3 from the list above.
  EXPECT_EQ(Get("a")->N, 2u);
}

TEST_F(WavefunctionValues, PrintedForm) {
  Push("tostring(b)");
  // The comparison is exact, so column widths, the sign position and the closing blank line are
  // all fixed here. Determinants print with mode 0 leftmost: modes 1 and 3 give 0101.
  EXPECT_EQ(std::string(lua_tostring(L, -1)),
            "\nWaveFunction: Wave Function\n"
            "QComplex         =          0 (Real==0 or Complex==1)\n"
            "N                =          2 (Number of basis functions used to discribe psi)\n"
            "NFermionic modes =          4 (Number of fermions in the one particle basis)\n"
            "NBosonic modes   =          0 (Number of bosons in the one particle basis)\n"
            "\n#   pre-factor          Determinant\n"
            "1   3.000000000000E+00  0101\n"
            "2  -1.000000000000E+00  1001\n"
            "\n");
  lua_pop(L, 1);
}

TEST_F(WavefunctionValues, Methods) {
  // Methods are called with a dot, being bound to their value already. Normalize, Conjugate and
  // Chop change the value in place, so each works on a result of arithmetic and a and c stay as
  // they were. In the Chop case |0011> has only weight 1e-20 and goes, leaving the two
  // determinants of b.
  EXPECT_EQ(Run(R"lua(
    assert(a.PrefactorDet(2) == 2)
    local z = c.PrefactorDet(2)
    assert(type(z) == "userdata" and Complex.Re(z) == 1 and Complex.Im(z) == 0)
    local e = a.Det(1)
    assert(e.Name == "a.Det(1)" and e.N == 1 and e.PrefactorDet(1) == 1)
    local n = a * 1
    n.Normalize()
    assert(math.abs(n * n - 1) < 1e-15)
    local k = c * 1
    k.Conjugate()
    -- <conj c|c> = sum of c_i^2 = i^2 + 1
    assert(k * c == 0 and c * c == 2)
    local s = a * 1e-20 + b
    s.Chop()
    assert(s.N == 2)
  )lua"),
            "");
  // The indices 0 and 3 lie just outside 1 .. 2, and 2.9 must be refused, not rounded to a valid
  // index. With a colon, a:Chop() passes a itself as the argument, where a number is expected.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"a.PrefactorDet(0)", "Error in .PrefactorDet(arg = 0) arg should be an integer between 1 and .N (2)"},
      {"a.PrefactorDet(2.9)", "the element number should be an integer from 1 to 2, got 2.9"},
      {"a.PrefactorDet(0/0)", "the element number should be an integer from 1 to 2, got nan"},
      {"a.PrefactorDet(3)", "Error in .PrefactorDet(arg = 3) arg should be an integer between 1 and .N (2)"},
      {"a.PrefactorDet()", "Error in .PrefactorDet(arg) arg should be an integer between 1 and .N (2)"},
      {"a.Det(3)", "Error in .Det(arg = 3) arg should be an integer between 1 and .N (2)"},
      {"a.Randomize(1)", "Error in .Randomize(arg) unrecognized arguments in Randomize()"},
      {"a.Normalize(1)", "Error in .Norm(arg) unrecognized arguments in Norm()"},
      {"a.C(1)", "Error in .Conjugate(arg) unrecognized arguments in Conjugate()"},
      {"a:Chop()", "number expected"},
      {"a.Chop(1, 2)", "Errorr, call to chop with 2 arguments, expected 0 or 1"},
      {"a.Print({{'Binary', true}})", "Error in .Print(arg) Binary mode only allowed for printing to file"},
      {"a.Print({{'Binary', true}, {'Full', true}})", "Binary and full text format are exclusive"},
      {"a.Print(1, 2)", "Error in .Print(arg) unrecognized arguments in Print()"},
  };
  for (const auto& [code, message] : errors) EXPECT_NE(Run(code).find(message), std::string::npos) << code;
  // The conjugated copy of c: every imaginary part negated.
  EXPECT_EQ(Run("k = c * 1 k.C()"), "");
  // k is a global in this script, unlike the local above, so that Get can find it.
  WaveFunctionType* k = Get("k");
  EXPECT_DOUBLE_EQ(wftest::Im(*k, Det(4, {2, 3})), -1.0);
}

TEST_F(WavefunctionValues, ArithmeticClosedForms) {
  // For h = a / 2i = -(i/2) a, the bra is conjugated, so h * a = (i/2) * 5 = 2.5i. A table operand
  // gives a table of results under the same keys, nested tables included. Two plain tables have no
  // metatable of their own, so the list-by-list product is reached through that of a and gives the
  // overlap matrix.
  EXPECT_EQ(Run(R"lua(
    assert(a * a == 5 and b * b == 10)
    assert(a * b == 6 and b * a == 6)
    local s = a + a
    assert(s * s == 20 and s * a == 10 and s.Name == "a")
    assert((a - a) * (a - a) == 0 and a == a and not (a == d))
    assert(a * 2 == 2 * a and "2" * a == a * 2 and not (a * 2).Complex)
    -- <c|a> = -i * 1 (c conjugated) and <a|c> = +i
    local ca, ac = c * a, a * c
    assert(type(ca) == "userdata" and Complex.Im(ca) == -1 and Complex.Im(ac) == 1 and Complex.Re(ac) == 0)
    local h = a / Complex.New(0, 2)
    local ha = h * a
    assert(h.Complex and Complex.Re(ha) == 0 and math.abs(Complex.Im(ha) - 2.5) < 1e-15)
    assert(-(-c) == c and (-c).Complex and (-a).Name == "a")
    local t = {a, b} * a
    assert(t[1] == 5 and t[2] == 6)
    local u = a * {a, {b}}
    assert(u[1] == 5 and u[2][1] == 6)
    local m = getmetatable(a).__mul({a, b}, {a, b})
    assert(m[1][1] == 5 and m[1][2] == 6 and m[2][1] == 6 and m[2][2] == 10)
    local p = a + {b, x = a}
    assert(p[1] == a + b and p.x == a + a)
    local q = {b} + a
    assert(q[1] == a + b)
    local r = {b} - a
    assert(r[1] == b - a)
    local z = I * a
    assert(z.Complex and z == a * I)
    assert(((a - b) * 3 - 3 * a + 3 * b) * ((a - b) * 3 - 3 * a + 3 * b) < 1e-28)
  )lua"),
            "");
  // SetUp builds d anew for each test, so it has 6 modes here. The last two cases use a table that
  // contains itself: a depth limit has to end the descent with an error.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"local x = a + d", "Adding two wave-funcitons with different number of Fermions in the basis (4) and (6)"},
      {"local x = a - d", "Subtracting two wave-funcitons with different number of Fermions in the basis (4) and (6)"},
      {"local x = a * d", "different numbers of modes"},
      {"local x = 2 / a", "Error, number devided by an operator"},
      {"local x = {a} / b", "Error, table devided by an operator"},
      {"local x = a / {2}", "Error, wavefunction devided by an object of unrecognized type"},
      {"local x = getmetatable(a).__add({a}, {b})", "Error in __add found 3 arguments"},
      {"local x = getmetatable(a).__sub({a}, {b})", "Error in __sub found 3 arguments"},
      {"local x = a + 1", "Wavefunction_Type expected"},
      {"local t = {} t[1] = t local x = a * t", "nested more than"},
      {"local t = {} t[1] = t local x = a + t", "nested more than"},
  };
  // The second Run is evaluated only when the expectation fails, to show the message that came
  // instead.
  for (const auto& [code, message] : errors) EXPECT_NE(Run(code).find(message), std::string::npos) << code << ": " << Run(code);
}

TEST_F(WavefunctionValues, ExhaustedMemoryRaisesAfterOneRetry) {
  struct Case {
    const char* code;
    const char* message;
  };
  // Each operator has its own out-of-memory text, so a case also shows which path raised the
  // error.
  const Case cases[] = {
      {"local x = a + b", "out of memory when adding two wavefunctions"},
      {"local x = a - b", "out of memory when subtracting two wavefunctions"},
      {"local x = 2 * a", "out of memory when multipling a number with a wavefunction"},
      {"local x = a * I", "out of memory when multipling a wavefunction with a complex number"},
      {"local x = a / 2", "out of memory when deviding a wavefunction by a number"},
      {"local x = -a", "Negation of wave-function failed, not enough memory"},
      {"local x = a.Det(1)", "Error in .Det(1) WaveFunctionInit failed out of memory?"},
  };
  for (const Case& c : cases) {
    // With 0 the next page allocation already fails; -1 switches the failures off again. That must
    // happen before the expectation and the next case, since the setting outlasts the script.
    WaveFunctionFailPageAllocationsAfter(0);
    const std::string error = Run(c.code);
    WaveFunctionFailPageAllocationsAfter(-1);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.code << ": " << error;
  }
  // The half-made values are released safely and the operands are intact.
  EXPECT_EQ(Run("collectgarbage() collectgarbage() assert(a * a == 5 and a.N == 2)"), "");
}

TEST_F(WavefunctionValues, TemporariesAreReleased) {
  // Collecting twice matters: the first pass runs the finalizers, the second frees the finalized
  // userdata. The loop makes four values per turn, 12000 in all, and may leave less than 64 KB
  // behind. Calling __gc by hand twice must be harmless, as the collector finalizes v once more
  // later, and a released value must raise an error on access.
  EXPECT_EQ(Run(R"lua(
    collectgarbage() collectgarbage()
    local before = collectgarbage("count")
    for i = 1, 3000 do local x = (a + b) * i - a local y = x / 2 end
    collectgarbage() collectgarbage()
    assert(collectgarbage("count") < before + 64)
    local v = a * 1
    getmetatable(v).__gc(v)
    getmetatable(v).__gc(v)
    assert(not pcall(function() return v.N end))
  )lua"),
            "");
}

}  // namespace
