// Matrix constructors, form converters and the generic conjugation functions, checked on the
// records behind the script values: names, kinds, the generator's draws, wave functions, and the
// in-place inverse of a userdata argument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../host/script_fixture.h"
#include "../../manybody/wavefunction_test_util.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

namespace {

using wftest::Det;

// The helper runs an expression as Lua and hands back the C++ record behind its value, so the
// tests can read and alter fields that a script does not see directly.
class MatrixConstructors : public ScriptTest {
 public:
  // The record of the userdata matrix an expression gives (kept alive as the global `kept`).
  CompactMatrixType* Record(const std::string& expression) {
    EXPECT_EQ(Run("kept = " + expression), "");
    lua_getglobal(L, "kept");
    // The result is null when the value is not a userdata matrix, so a table-form result fails the
    // check below.
    CompactMatrixType* M = korvan::TestMatrixValue(L, -1);
    // The pointer outlives the pop because the global still refers to the userdata.
    lua_pop(L, 1);
    // This check does not end the test, so callers assert on the returned pointer before they
    // dereference it.
    EXPECT_NE(M, nullptr) << expression;
    return M;
  }
};

TEST_F(MatrixConstructors, NamesKindsAndShapes) {
  struct Case {
    const char* expression;
    const char* name;
    unsigned ni, nj;
    bool complex;
  };
  // Size 0 separates two naming rules: Identity(0) is plain "Matrix", while an empty Diagonal
  // stays "I_Matrix". The 0/0 imaginary part is NaN, which must still select complex storage.
  const Case cases[] = {{"Matrix.Identity(3)", "I_Matrix", 3, 3, false},
                        {"Matrix.Identity(0)", "Matrix", 0, 0, false},
                        {"Matrix.Zero(2)", "Matrix", 2, 2, false},
                        {"Matrix.Diagonal({1, 2})", "I_Matrix", 2, 2, false},
                        {"Matrix.Diagonal({1, Complex.New(0, 2)})", "I_Matrix", 2, 2, true},
                        {"Matrix.Diagonal({1, Complex.New(0, 0/0)})", "I_Matrix", 2, 2, true},
                        {"Matrix.Diagonal({})", "I_Matrix", 0, 0, false},
                        {"Matrix.Random({0, 1}, {2, 3})", "Matrix", 2, 3, false},
                        {"Matrix.Random({0, Complex.New(0, 1)}, {1, 4})", "Matrix", 1, 4, true},
                        {"NewMatrix({{1, 2, 3}})", "Matrix", 1, 3, false},
                        {"Matrix.ToUserdata({{1}, {Complex.New(0, 1)}})", "Matrix", 2, 1, true},
                        {"Matrix.Transpose(Matrix.Random({0, 1}, {2, 5}))", "Matrix", 5, 2, false}};
  for (const Case& c : cases) {
    CompactMatrixType* M = Record(c.expression);
    ASSERT_NE(M, nullptr);
    EXPECT_STREQ(M->name, c.name) << c.expression;
    EXPECT_EQ(M->Ni, c.ni) << c.expression;
    EXPECT_EQ(M->Nj, c.nj) << c.expression;
    EXPECT_EQ(M->QComplex != 0, c.complex) << c.expression;
    EXPECT_EQ(M->QUserdata, 1) << c.expression;
    // Complex elements take two doubles: the 1 by 4 complex case holds 1 * 4 * 2 = 8, the 2 by 3
    // real one 6.
    EXPECT_EQ(M->data.size(), size_t(c.ni) * c.nj * (c.complex ? 2 : 1)) << c.expression;
  }
  // The diagonal overwrites the identity's ones; everything off the diagonal is zero.
  CompactMatrixType* D = Record("Matrix.Diagonal({3, Complex.New(1, -2), 0})");
  ASSERT_NE(D, nullptr);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      const Complex16 z = D->C(i, j);
      // The last diagonal entry is 0 on purpose: a one left over from the identity would show
      // there.
      const Complex16 want = i != j ? Complex16{0, 0} : i == 0 ? Complex16{3, 0} : i == 1 ? Complex16{1, -2} : Complex16{0, 0};
      EXPECT_EQ(z.re, want.re);
      EXPECT_EQ(z.im, want.im);
    }
}

TEST_F(MatrixConstructors, CopiesKeepTheNameAndOwnTheirStorage) {
  CompactMatrixType* I = Record("Matrix.Identity(2)");
  ASSERT_NE(I, nullptr);
  // A name that no constructor in these tests gives, so finding it on the copies shows it was
  // taken from the source.
  std::strcpy(I->name, "Spin rotation");
  EXPECT_EQ(Run("I2 = kept"), "");
  CompactMatrixType* C = Record("Matrix.ToUserdata(I2)");
  CompactMatrixType* T = Record("Matrix.Transpose(I2)");
  ASSERT_NE(C, nullptr);
  ASSERT_NE(T, nullptr);
  EXPECT_STREQ(C->name, "Spin rotation");
  EXPECT_STREQ(T->name, "Spin rotation");
  EXPECT_NE(C->data.data(), I->data.data());
  // Element 1 is row 0, column 1, which is 0 in the identity, so a shared buffer would show 5 in
  // I.
  C->data[1] = 5.0;
  EXPECT_EQ(I->data[1], 0.0);
}

TEST_F(MatrixConstructors, RandomDrawsThePlatformGenerator) {
  const double top = 2147483647.0;
  // Real: one draw per element, row by row.
  std::srand(12345);
  double want[6];
  // A draw of 0 gives the lower bound -2, a draw equal to top gives -2 + 5 = 3. The results are
  // compared exactly, so the order of the arithmetic matters.
  for (double& w : want) w = -2.0 + 5.0 * std::rand() / top;
  // The seventh draw is kept to show later that Matrix.Random consumed exactly six and did not
  // reseed.
  const int next = std::rand();
  std::srand(12345);
  CompactMatrixType* R = Record("Matrix.Random({-2, 3}, {2, 3})");
  ASSERT_NE(R, nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(R->data[k], want[k]) << k;
  EXPECT_EQ(std::rand(), next);
  // Complex: two draws per element, the real part's first.
  std::srand(99);
  Complex16 wantC[2];
  for (Complex16& w : wantC) {
    // Declarators are evaluated left to right, which fixes r1 as the earlier draw.
    const double r1 = std::rand(), r2 = std::rand();
    // The two parts have their own bounds: real from 1 to 2, imaginary from -1 to 4.
    w = Complex16{1.0 + (2.0 - 1.0) * r1 / top, -1.0 + (4.0 - -1.0) * r2 / top};
  }
  std::srand(99);
  CompactMatrixType* C = Record("Matrix.Random({Complex.New(1, -1), Complex.New(2, 4)}, {2, 1})");
  ASSERT_NE(C, nullptr);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(C->ComplexData()[k].re, wantC[k].re);
    EXPECT_EQ(C->ComplexData()[k].im, wantC[k].im);
  }
}

TEST_F(MatrixConstructors, InverseOfUserdataReplacesTheArgumentOnlyOnSuccess) {
  CompactMatrixType* P = Record("Matrix.New({{2, 1}, {1, 1}})");
  ASSERT_NE(P, nullptr);
  // Inverse returns a table with the matrix metatable, and also writes the result into the storage
  // of P, which is checked through the old pointer.
  EXPECT_EQ(Run("P = kept; Q = Inverse(P); assert(type(Q) == 'table' and getmetatable(Q) == MatrixMeta)"), "");
  ASSERT_EQ(P->data.size(), 4u);
  // The determinant is 2 * 1 - 1 * 1 = 1, so the inverse is {{1, -1}, {-1, 2}}, listed row by row.
  const double inverse[] = {1, -1, -1, 2};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(P->data[k], inverse[k], 1e-15);
  EXPECT_EQ(P->QUserdata, 1);
  EXPECT_STREQ(P->name, "Matrix");
  // A singular matrix keeps its elements (no factorisation is left behind).
  CompactMatrixType* S = Record("Matrix.New({{1, 2}, {2, 4}})");
  ASSERT_NE(S, nullptr);
  EXPECT_NE(Run("Inverse(kept)").find("Inverse failed"), std::string::npos);
  // The determinant is 1 * 4 - 2 * 2 = 0. Pivoting in place would bring the 2 to the front, so
  // exact equality shows that the elements were left alone.
  const double singular[] = {1, 2, 2, 4};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(S->data[k], singular[k]);
}

TEST_F(MatrixConstructors, WaveFunctionsConjugateAsCopies) {
  // c = i |0011> + |1010>: <c|c*> = (-i)(-i) + 1 = 0 and <c|c> = 2.
  WaveFunctionType c = wftest::MakeWith(4, true, {{Det(4, {2, 3}), 0.0, 1.0}, {Det(4, {0, 2}), 1.0, 0.0}}, 8);
  lua_push(L, c);
  lua_setglobal(L, "c");
  // The product conjugates its left factor. Had Conjugate changed c itself, c * cc would be 2
  // instead of 0. Transpose gives a new object with the same coefficients, ConjugateTranspose
  // matches Conjugate, and in a list the number 3 passes through unchanged.
  EXPECT_EQ(Run(R"lua(
    local cc = Conjugate(c)
    local ct = ConjugateTranspose(c)
    local t = Transpose(c)
    assert(not rawequal(cc, c) and not rawequal(t, c))
    local overlap = c * cc
    assert(math.abs(Complex.Re(overlap)) < 1e-15 and math.abs(Complex.Im(overlap)) < 1e-15)
    assert(math.abs(Complex.Re(c * c) - 2) < 1e-15)
    assert(math.abs(Complex.Re(c * t) - 2) < 1e-15)
    local back = Conjugate(cc)
    assert(math.abs(Complex.Re(back * c) - 2) < 1e-15 and math.abs(Complex.Im(back * c)) < 1e-15)
    assert(math.abs(Complex.Re(ct * cc) - 2) < 1e-15)
    local list = Conjugate({c, 3})
    assert(list[2] == 3 and math.abs(Complex.Re(list[1] * cc) - 2) < 1e-15)
  )lua"),
            "");
  // The comma expression pushes the global first and then yields -1, the index of the value just
  // pushed; the pop at the end balances it.
  WaveFunctionType* kept = korvan::TestWavefunction(L, (lua_getglobal(L, "c"), -1));
  ASSERT_NE(kept, nullptr);
  // The coefficient of |0011> is still +i, so the script's calls left the original as it was.
  EXPECT_EQ(wftest::Im(*kept, Det(4, {2, 3})), 1.0);
  lua_pop(L, 1);
}

}  // namespace
