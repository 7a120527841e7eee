// Exponential of Hermitian one-particle operators: closed forms on one and two modes, the dense
// matrix of exp(i t h) on all determinants, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "manybody/operator/ladder.h"
#include "manybody/operator/operator_exponential.h"
#include "operator_test_support.h"

using namespace optest;

namespace {

// Dense matrix (column per basis determinant) of O on every determinant of nf fermion modes.
std::vector<std::vector<Complex16>> Dense(const OperatorType& O, unsigned nf) {
  const std::vector<Det> basis = Basis(nf, 0, 0);
  // Pairs that O does not connect are missing from the result of Apply and keep this zero.
  std::vector<std::vector<Complex16>> m(basis.size(), std::vector<Complex16>(basis.size(), Complex16{0.0, 0.0}));
  for (size_t c = 0; c < basis.size(); ++c) {
    // Applying O to one determinant with amplitude 1 gives column c, so m[r][c] is <r|O|c>.
    const State out = Apply(O, State{{basis[c], Complex16{1.0, 0.0}}});
    for (size_t r = 0; r < basis.size(); ++r) {
      auto it = out.find(basis[r]);
      if (it != out.end()) m[r][c] = it->second;
    }
  }
  return m;
}

// Finds the position of the determinant whose listed modes are filled and the rest empty. When
// there is no match it returns basis.size(), which is not a valid index, so callers must name
// modes below nf.
size_t Index(const std::vector<Det>& basis, std::initializer_list<unsigned> occupied, unsigned nf) {
  Det d(DeterminantBytes(nf, 0), 0);
  // Mode 0 is the highest bit of byte 0. Mode 2, for example, sets 0x20, and mode 9 sets 0x40 in
  // byte 1.
  for (unsigned m : occupied) d[m / 8] |= static_cast<uint8_t>(0x80u >> (m % 8));
  for (size_t i = 0; i < basis.size(); ++i)
    if (basis[i] == d) return i;
  return basis.size();
}

void ExpectNear(Complex16 a, Complex16 b, double tol = 1e-12) {
  EXPECT_NEAR(a.re, b.re, tol);
  EXPECT_NEAR(a.im, b.im, tol);
}

// Uses e^(x+iy) = e^x (cos y + i sin y).
Complex16 ExpC(Complex16 z) { return {std::exp(z.re) * std::cos(z.im), std::exp(z.re) * std::sin(z.im)}; }

}  // namespace

// Since n is 0 or 1, n*n = n and the series collapses to exp(z n) = 1 + (e^z - 1) n with z = alpha
// v. That is why exactly two terms are expected for real, imaginary and mixed alpha.
TEST(OperatorExponential, NumberOperatorOfOneMode) {
  struct Case {
    double v;
    Complex16 alpha;
  };
  for (const Case c : {Case{0.7, {1.0, 0.0}}, Case{-1.3, {1.0, 0.0}}, Case{0.5, {0.0, 2.0}}, Case{2.0, {0.3, -0.4}}}) {
    Op O(1, 0, 2);
    Add(O.ptr(), {An(0), Cr(0)}, c.v);
    OperatorType R;
    ASSERT_EQ(HermitianOperatorNormalOrderExponent(O.O, c.alpha, &R, QDetNotOrderedFcFaBcBa), 0);
    // For v = 2 and alpha = 0.3 - 0.4i this is z = 0.6 - 0.8i.
    const Complex16 z{c.alpha.re * c.v, c.alpha.im * c.v};
    ExpectNear(Prefactor(&R, {}), Complex16{1.0, 0.0});
    ExpectNear(Prefactor(&R, {An(0), Cr(0)}), ExpC(z) - Complex16{1.0, 0.0});
    EXPECT_EQ(TermCount(R), 2u);
    FreeOperator(&R);
  }
}

TEST(OperatorExponential, ConstantsAndZero) {
  {
    Op O(3, 0, 0);
    // The constant may be complex: the hermiticity requirement is applied to the length-2 terms,
    // as the refusals below show.
    Add(O.ptr(), {}, 0.4, -0.9);
    OperatorType R;
    ASSERT_EQ(HermitianOperatorNormalOrderExponent(O.O, Complex16{1.0, 0.0}, &R, QDetNotOrderedFcFaBcBa), 0);
    ExpectNear(Prefactor(&R, {}), ExpC(Complex16{0.4, -0.9}));
    // The mode count is carried over to the result even though only a constant is left in it.
    EXPECT_EQ(R.NFermion, 3u);
    FreeOperator(&R);
  }
  for (unsigned maxLength : {0u, 2u}) {  // no terms at all, and an empty one-particle block
    Op O(2, 0, maxLength);
    OperatorType R;
    ASSERT_EQ(HermitianOperatorNormalOrderExponent(O.O, Complex16{1.0, 0.0}, &R, QDetNotOrderedFcFaBcBa), 0);
    // The exponential of zero is the identity, so an operator without terms still yields one
    // stored term with value 1.
    ExpectNear(Prefactor(&R, {}), Complex16{1.0, 0.0});
    EXPECT_EQ(TermCount(R), 1u);
    EXPECT_EQ(R.NFermion, 2u);
    FreeOperator(&R);
  }
  {  // the constant is part of the exponent: exp(t c) for exp(O, t)
    Op O(1, 0, 2);
    Add(O.ptr(), {}, 1.5);
    Add(O.ptr(), {An(0), Cr(0)}, 0.25);
    OperatorType R;
    ASSERT_EQ(HermitianOperatorNormalOrderExponent(O.O, Complex16{2.0, 0.0}, &R, QDetNotOrderedFcFaBcBa), 0);
    ExpectNear(Prefactor(&R, {}), Complex16{std::exp(3.0), 0.0});
    // With t = 2 the exponent is 3 + 0.5 n, so the constant contributes the factor e^3 to both
    // terms. That factor is about 20 and scales up the rounding error, hence the wider tolerance.
    ExpectNear(Prefactor(&R, {An(0), Cr(0)}), Complex16{std::exp(3.0) * (std::exp(0.5) - 1.0), 0.0}, 1e-11);
    FreeOperator(&R);
  }
}

// a_0 a+_0 = 1 - n_0, so exp(v a_0 a+_0) = e^v + (1 - e^v) n_0.
TEST(OperatorExponential, AnnihilatorFirstTermCarriesItsConstant) {
  const double v = 0.8;
  Op O(1, 0, 2);
  // Element 0 acts first, so this string creates and then annihilates, the reverse of the number
  // operator.
  Add(O.ptr(), {Cr(0), An(0)}, v);
  OperatorType R;
  ASSERT_EQ(HermitianOperatorNormalOrderExponent(O.O, Complex16{1.0, 0.0}, &R, QDetNotOrderedFcFaBcBa), 0);
  ExpectNear(Prefactor(&R, {}), Complex16{std::exp(v), 0.0});
  // For v = 0.8 the coefficient is about 1 - 2.2255 = -1.2255. Adding it to the constant gives 1
  // on the filled state, where a_0 a+_0 is zero.
  ExpectNear(Prefactor(&R, {An(0), Cr(0)}), Complex16{1.0 - std::exp(v), 0.0});
  FreeOperator(&R);
}

// h = c0+ c1 + c1+ c0 is sigma_x on the one-particle states, zero on the empty and the full state:
// exp(i t h) rotates the one-particle pair by t and leaves the others alone; it is unitary.
TEST(OperatorExponential, HoppingGivesRotationOnTwoModes) {
  const double t = 0.9;
  Op H(2, 0, 2);
  Add(H.ptr(), {An(1), Cr(0)}, 1.0);
  Add(H.ptr(), {An(0), Cr(1)}, 1.0);
  const std::vector<Det> basis = Basis(2, 0, 0);
  // The indices stand for the empty state, mode 0 filled, mode 1 filled, and both filled.
  const size_t e = Index(basis, {}, 2), a = Index(basis, {0}, 2), b = Index(basis, {1}, 2),
               f = Index(basis, {0, 1}, 2);
  // The normal-ordered and the plain variant may store different terms, so both are compared
  // through their matrices, which must agree.
  for (int plain = 0; plain < 2; ++plain) {
    OperatorType R;
    const int status = plain ? HermitianOperatorExponent(H.O, Complex16{0.0, t}, &R)
                             : HermitianOperatorNormalOrderExponent(H.O, Complex16{0.0, t}, &R, QDetNotOrderedFcFaBcBa);
    ASSERT_EQ(status, 0);
    const auto U = Dense(R, 2);
    ExpectNear(U[e][e], Complex16{1.0, 0.0});
    ExpectNear(U[f][f], Complex16{1.0, 0.0});
    ExpectNear(U[a][a], Complex16{std::cos(t), 0.0});
    ExpectNear(U[b][b], Complex16{std::cos(t), 0.0});
    // sigma_x squares to one, so exp(i t sigma_x) = cos t + i t's sine times sigma_x: the diagonal
    // is cos t and the off-diagonal entries are i sin t.
    ExpectNear(U[a][b], Complex16{0.0, std::sin(t)});
    ExpectNear(U[b][a], Complex16{0.0, std::sin(t)});
    for (size_t r = 0; r < 4; ++r)
      for (size_t c = 0; c < 4; ++c) {
        Complex16 s{0.0, 0.0};
        // Sums conj(U[k][r]) U[k][c] over k, which is element (r, c) of U+ U and must be the
        // identity.
        for (size_t k = 0; k < 4; ++k) s = s + Complex16{U[k][r].re, -U[k][r].im} * U[k][c];
        ExpectNear(s, Complex16{r == c ? 1.0 : 0.0, 0.0});
      }
    FreeOperator(&R);
  }
}

// exp(A) exp(-A) = 1 for a complex Hermitian one-particle operator on three modes.
TEST(OperatorExponential, InverseOfComplexHermitian) {
  Op H(3, 0, 2);
  Add(H.ptr(), {An(0), Cr(0)}, 0.3);
  Add(H.ptr(), {An(2), Cr(2)}, -0.7);
  // Each off-diagonal term comes with its partner: {An(1), Cr(0)} has 0.2 + 0.5i and {An(0),
  // Cr(1)} its conjugate 0.2 - 0.5i. Changing one without the other makes H non-Hermitian and the
  // call is refused.
  Add(H.ptr(), {An(1), Cr(0)}, 0.2, 0.5);
  Add(H.ptr(), {An(0), Cr(1)}, 0.2, -0.5);
  Add(H.ptr(), {An(2), Cr(1)}, -0.4, 0.1);
  Add(H.ptr(), {An(1), Cr(2)}, -0.4, -0.1);
  OperatorType P, M;
  ASSERT_EQ(HermitianOperatorNormalOrderExponent(H.O, Complex16{1.0, 0.0}, &P, QDetNotOrderedFcFaBcBa), 0);
  // The sign goes into alpha, so the same H serves for both factors.
  ASSERT_EQ(HermitianOperatorNormalOrderExponent(H.O, Complex16{-1.0, 0.0}, &M, QDetNotOrderedFcFaBcBa), 0);
  const auto A = Dense(P, 3), B = Dense(M, 3);
  for (size_t r = 0; r < 8; ++r)
    for (size_t c = 0; c < 8; ++c) {
      Complex16 s{0.0, 0.0};
      // The product is formed on all 2^3 = 8 determinants, so the states with zero, two and three
      // particles are tested along with the one-particle ones.
      for (size_t k = 0; k < 8; ++k) s = s + A[r][k] * B[k][c];
      ExpectNear(s, Complex16{r == c ? 1.0 : 0.0, 0.0}, 1e-12);
    }
  FreeOperator(&P);
  FreeOperator(&M);
}

// A Hermitian operator from rotated or summed terms carries rounding-level imaginary parts on its
// diagonal: it is accepted, and exp(A) exp(-A) = 1 still holds.
TEST(OperatorExponential, RoundingLevelImaginaryDiagonalIsHermitian) {
  Op H(2, 0, 2);
  // An exactly Hermitian diagonal is real. These imaginary parts are far below the 1e-12 tolerance
  // of the final comparison, unlike the 0.5 that the refusals below use.
  Add(H.ptr(), {An(0), Cr(0)}, 0.9, 1e-17);
  Add(H.ptr(), {An(1), Cr(1)}, -0.4, -2e-17);
  Add(H.ptr(), {An(1), Cr(0)}, 0.25, 0.5);
  Add(H.ptr(), {An(0), Cr(1)}, 0.25, -0.5);
  OperatorType P, M;
  ASSERT_EQ(HermitianOperatorNormalOrderExponent(H.O, Complex16{1.0, 0.0}, &P, QDetNotOrderedFcFaBcBa), 0);
  ASSERT_EQ(HermitianOperatorNormalOrderExponent(H.O, Complex16{-1.0, 0.0}, &M, QDetNotOrderedFcFaBcBa), 0);
  const auto A = Dense(P, 2), B = Dense(M, 2);
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) {
      Complex16 s{0.0, 0.0};
      for (size_t k = 0; k < 4; ++k) s = s + A[r][k] * B[k][c];
      ExpectNear(s, Complex16{r == c ? 1.0 : 0.0, 0.0}, 1e-12);
    }
  FreeOperator(&P);
  FreeOperator(&M);
}

TEST(OperatorExponential, Refusals) {
  struct Case {
    const char* what;
    // Number of boson modes given to the operator. In the boson case the only term is fermionic,
    // so the mode count alone causes the refusal.
    unsigned nb;
    std::vector<std::vector<uint16_t>> terms;
    // Runs parallel to terms: values[i] is the coefficient of terms[i], so both lists need the
    // same length.
    std::vector<Complex16> values;
    // Expected start of the printed text, not necessarily all of it.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"boson", 1, {{An(0), Cr(0)}}, {{1, 0}},
       "OperatorExponent failed, tried to take the exponent of an operator with bosons Nboson=1\n"},
      {"length 3", 0, {{An(0), Cr(1), Cr(0)}}, {{1, 0}},
       "OperatorExponent failed, tried to take the exponent of an operator with max Length 3\n"},
      {"single ladder", 0, {{Cr(1)}, {An(0), Cr(0)}}, {{1, 0}, {1, 0}},
       "OperatorExponent failed, tried to take the exponent of an operator with single creation or annihilation "
       "operators MaxLength=2 and there are 1 elements of length 1\n"},
      {"two creators", 0, {{An(0), Cr(0)}, {Cr(0), Cr(1)}}, {{1, 0}, {1, 0}},
       "OperatorExponent failed, operator of length 2 at index 1 consists of two creation or two annihilation "
       "operators\n"},
      {"non-Hermitian", 0, {{An(1), Cr(0)}}, {{1, 0}}, "OperatorExponent failed, operator of length 2 should be Hermitian"},
      {"non-Hermitian complex", 0, {{An(0), Cr(0)}}, {{1, 0.5}},
       "OperatorExponent failed, operator of length 2 should be Hermitian"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t longest = 0;
    // The operator is created with exactly the longest string as its maximum length, which the
    // messages then report, such as 3 for the length 3 case.
    for (const auto& t : c.terms) longest = std::max(longest, t.size());
    Op O(2, c.nb, static_cast<unsigned>(longest));
    for (size_t i = 0; i < c.terms.size(); ++i) {
      ASSERT_EQ(OperatorAddLader(O.ptr(), c.terms[i].data(), c.terms[i].size(), c.values[i].re, c.values[i].im), 0);
    }
    OperatorType R;
    // The reason for a refusal is printed to stdout, so the capture has to start before the call
    // and end after the flush.
    testing::internal::CaptureStdout();
    const int status = HermitianOperatorNormalOrderExponent(O.O, Complex16{1.0, 0.0}, &R, QDetNotOrderedFcFaBcBa);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // A refusal returns 1, and R is neither read nor freed afterwards; the other tests free it
    // only after a status of 0.
    EXPECT_EQ(status, 1);
    // Comparing only the prefix lets further text follow, as the hermiticity messages are given
    // here without a closing newline.
    EXPECT_EQ(out.substr(0, c.message.size()), c.message);
  }
}
