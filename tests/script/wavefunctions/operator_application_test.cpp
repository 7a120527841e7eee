// Operators applied to wave functions from scripts (O * psi, psi * O, brakets through *) and the
// expectation-value table, checked against the application kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../host/script_fixture.h"
#include "../../manybody/operator_test_support.h"
#include "../../manybody/wavefunction_test_util.h"
#include "manybody/expectation/expectation_values.h"
#include "script/values/script_values.h"

namespace {

using optest::An;
using optest::Cr;
using wftest::Det;

// Sets up a few operators and two wave functions on three modes as script globals, so that
// products written in Lua can be compared with the C++ kernels and with values worked out by hand.
class OperatorApplication : public ScriptTest {
 public:
  void SetUp() override {
    ScriptTest::SetUp();
    // H = n0 + 2 n1 + (0.5 + 0.25i) a+_1 a_0 + h.c. on three modes; X = a+_2 a_0 (not Hermitian).
    optest::Op h(3, 0, 2);
    optest::Add(h.ptr(), {An(0), Cr(0)}, 1.0);
    optest::Add(h.ptr(), {An(1), Cr(1)}, 2.0);
    // The string lists the annihilator first, so this is the part that moves a particle from mode
    // 0 to mode 1. The next line adds its conjugate, which makes H Hermitian.
    optest::Add(h.ptr(), {An(0), Cr(1)}, 0.5, 0.25);
    optest::Add(h.ptr(), {An(1), Cr(0)}, 0.5, -0.25);
    std::snprintf(h.O.name, sizeof h.O.name, "H");
    Take("H", &h.O);
    optest::Op x(3, 0, 2);
    optest::Add(x.ptr(), {An(0), Cr(2)}, 1.0);
    Take("X", &x.O);
    optest::Op n(3, 0, 2);
    // The sum over all modes counts particles, so its expectation value is 1 for any normalised
    // one-particle state.
    for (unsigned m = 0; m < 3; ++m) optest::Add(n.ptr(), {An(m), Cr(m)}, 1.0);
    std::snprintf(n.O.name, sizeof n.O.name, "N");
    Take("N", &n.O);
    // W lives on four modes and serves only to provoke the errors about different mode counts.
    optest::Op w(4, 0, 2);
    optest::Add(w.ptr(), {An(0), Cr(0)}, 1.0);
    Take("W", &w.O);
    // psi = 0.6 |100> + 0.8 |010> (real), phi = |100> + i |001> (complex).
    Global("psi", wftest::MakeWith(3, false, {{Det(3, {0}), 0.6, 0}, {Det(3, {1}), 0.8, 0}}, 8));
    Global("phi", wftest::MakeWith(3, true, {{Det(3, {0}), 1.0, 0}, {Det(3, {2}), 0.0, 1.0}}, 8));
  }
  // Moves the terms into a script value and leaves *O empty, so the caller's object can go out of
  // scope without touching them.
  void Take(const char* name, OperatorType* O) {
    lua_push(L, *O);
    lua_setglobal(L, name);
    *O = OperatorType{};
    InitOperator(O);
  }
  void Global(const char* name, const WaveFunctionType& psi) {
    lua_push(L, psi);
    lua_setglobal(L, name);
  }
  template <class T>
  T* Get(const char* name) {
    lua_getglobal(L, name);
    // The cast is not checked, so T has to be the type that the global really holds. The pointer
    // remains valid after the pop as long as the global keeps the value.
    T* p = static_cast<T*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return p;
  }
  double Number(const std::string& expression) {
    Push(expression);
    // lua_tonumber gives 0 for anything that is not a number, so this helper suits only
    // expressions with a real result.
    const double x = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return x;
  }
};

TEST_F(OperatorApplication, BraketsAgreeWithTheKernels) {
  double re = 0.0, im = 0.0;
  // The kernel's value serves as the reference for both script forms below. The imaginary parts of
  // the two hoppings cancel because psi is real, which leaves 0.36 + 1.28 + 0.48.
  PsiOperatorPsi(*Get<OperatorType>("H"), *Get<WaveFunctionType>("psi"), &re, &im);
  // <psi|H|psi> = 0.36 + 2 * 0.64 + 2 * 0.6 * 0.8 * 0.5 = 2.12.
  EXPECT_NEAR(re, 2.12, 1e-14);
  EXPECT_NEAR(Number("psi * (H * psi)"), re, 1e-14);
  EXPECT_NEAR(Number("(psi * H) * psi"), re, 1e-14);
  // (psi * O) is the ket whose bra is <psi|O: (psi * X) * phi = <psi|X|phi>.
  EXPECT_EQ(Run(R"lua(
    local a, b = (psi * X) * phi, psi * (X * phi)
    local function parts(z) if type(z) == "number" then return z, 0 end return Complex.Re(z), Complex.Im(z) end
    local ar, ai = parts(a)
    local br, bi = parts(b)
    assert(math.abs(ar - br) < 1e-15 and math.abs(ai - bi) < 1e-15, tostring(a) .. " " .. tostring(b))
    -- the number operator counts one particle in every determinant
    assert(math.abs(psi * (N * psi) - 1) < 1e-15)
    local t = H * {psi, phi}
    assert(math.abs(psi * t[1] - 2.12) < 1e-14)
    local u = getmetatable(psi).__mul(H, psi)
    assert(u == H * psi)
  )lua"),
            "");
  // The mode counts are compared whichever side the operator stands on, and the message names the
  // operator's count first in both cases.
  EXPECT_NE(Run("local x = W * psi").find("different number of Fermions (4 and 3)"), std::string::npos);
  EXPECT_NE(Run("local x = psi * W").find("different number of Fermions (4 and 3)"), std::string::npos);
}

TEST_F(OperatorApplication, ExpectationTable) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run("PrintExpectationValues({psi, psi}, {N, H})"), "");
  const std::string two = testing::internal::GetCapturedStdout();
  // One header and two rows.
  size_t lines = 0;
  // The comparison adds 1 for every line break, so a header and two rows need at least three.
  for (char c : two) lines += c == '\n';
  EXPECT_GE(lines, 3u) << two;
  EXPECT_NE(two.find("N"), std::string::npos);

  testing::internal::CaptureStdout();
  EXPECT_EQ(Run("PrintExpectationValues({psi, psi, psi, psi, psi}, N, {{'printHeaderEvery', 2}})"), "");
  const std::string five = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run("PrintExpectationValues(psi, N)"), "");
  // With a single function, the last line is the only row and all text before it is the header.
  // The search skips the final line break and cuts after the one before it.
  const std::string one = testing::internal::GetCapturedStdout();
  // The header of the single-function table (everything before its one row) appears three times.
  const std::string header = one.substr(0, one.rfind('\n', one.size() - 2) + 1);
  size_t count = 0;
  // A header before every second row means one ahead of rows 1, 3 and 5, so five functions give
  // three.
  for (size_t at = five.find(header); at != std::string::npos; at = five.find(header, at + 1)) ++count;
  EXPECT_EQ(count, 3u) << five;

  // Operators may be given as a list, singly or both, and the options come last. Extra holds one
  // value for the one function here, whereas three values for two functions are refused in the
  // next check.
  EXPECT_EQ(Run("PrintExpectationValues({psi}, {N}, H, {{'Extra', {1.5}}})"), "");
  EXPECT_NE(Run("PrintExpectationValues({psi, psi}, {N}, {{'Extra', {1, 2, 3}}})").find("Unrecognized option"),
            std::string::npos);
  EXPECT_NE(Run("PrintExpectationValues(psi)").find("PrintExpectationValues called with 1 arguments."),
            std::string::npos);
  EXPECT_NE(Run("PrintExpectationValues(psi, W)").find("different number of Fermions (4 and 3)"), std::string::npos);
  EXPECT_NE(Run("PrintExpectationValues(psi, 3)").find("Operator_Type expected"), std::string::npos);
  // Each cell is padded to colWidth: 10^9 wrote gigabytes of blanks, -2^31 (read as unsigned) too.
  for (const char* width : {"-1", "-2147483648", "1001", "1000000000"}) {
    // -1 and 1001 lie just outside the accepted range, and the message must repeat the width as
    // written, sign included.
    EXPECT_NE(Run(std::string("PrintExpectationValues(psi, N, {{'colWidth', ") + width + "}})")
                  .find(std::string("colWidth should be a width from 0 to 1000, got ") + width),
              std::string::npos)
        << width;
  }
  // The upper limit itself is accepted. At least one header cell and one value cell are padded to
  // 1000 characters, which explains the minimum of 2000.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run("PrintExpectationValues(psi, N, {{'colWidth', 1000}})"), "");
  EXPECT_GE(testing::internal::GetCapturedStdout().size(), 2000u);
}

}  // namespace
