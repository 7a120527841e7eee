// Conjugate transpose, transpose, complex conjugate, equality and hermiticity of operators.
#include <gtest/gtest.h>

#include <random>

#include "operator_test_support.h"

using namespace optest;

namespace {

// <d'|O|d> for every pair of a basis, as a dense complex matrix indexed by basis position.
std::vector<std::vector<Complex16>> Matrix(const OperatorType& O, const std::vector<Det>& basis) {
  std::map<Det, size_t> index;
  for (size_t i = 0; i < basis.size(); ++i) index[basis[i]] = i;
  std::vector<std::vector<Complex16>> M(basis.size(), std::vector<Complex16>(basis.size(), Complex16{0, 0}));
  for (size_t j = 0; j < basis.size(); ++j) {
    for (const auto& [d, c] : Apply(O, State{{basis[j], Complex16{1.0, 0.0}}})) {
      auto it = index.find(d);
      if (it != index.end()) M[it->second][j] = c;
    }
  }
  return M;
}

}  // namespace

TEST(OperatorAdjoint, DaggerAndTransposeOfSingleTerms) {
  Op op(4, 0, 2);
  Add(op.ptr(), {An(1), Cr(3)}, 2.0);  // 2 a3+ a1
  Add(op.ptr(), {}, 1.0, 2.0);
  OperatorType dag, tr;
  ASSERT_EQ(OperatorConjugateTranspose(op.O, &dag), 0);
  ASSERT_EQ(OperatorTranspose(op.O, &tr), 0);
  EXPECT_EQ(Prefactor(&dag, {An(3), Cr(1)}).re, 2.0);  // 2 a1+ a3
  EXPECT_EQ(Prefactor(&dag, {}).im, -2.0);
  EXPECT_EQ(Prefactor(&tr, {}).im, 2.0);
  EXPECT_EQ(dag.l[2].N, 1u);
  FreeOperator(&dag);
  FreeOperator(&tr);
  Op z(4, 0, 2);
  Add(z.ptr(), {An(1), Cr(3)}, 1.0, 2.0);
  ASSERT_EQ(OperatorConjugateTranspose(z.O, &dag), 0);
  ASSERT_EQ(OperatorTranspose(z.O, &tr), 0);
  EXPECT_EQ(Prefactor(&dag, {An(3), Cr(1)}).im, -2.0);
  EXPECT_EQ(Prefactor(&tr, {An(3), Cr(1)}).im, 2.0);
  FreeOperator(&dag);
  FreeOperator(&tr);
}

TEST(OperatorAdjoint, DaggerTwiceRestoresAndMatchesTheConjugateTransposeMatrix) {
  Op op(3, 1, 4);
  std::mt19937 rng(4);
  FillRandom(op.ptr(), rng, 25, 4, true);
  OperatorType dag, back;
  ASSERT_EQ(OperatorConjugateTranspose(op.O, &dag), 0);
  ASSERT_EQ(OperatorConjugateTranspose(dag, &back), 0);
  for (unsigned L = 0; L <= 4; ++L) {
    ASSERT_EQ(back.l[L].N, op->l[L].N);
    for (uint32_t t = 0; t < back.l[L].N * L; ++t) EXPECT_EQ(back.l[L].o[t], op->l[L].o[t]);
    for (uint32_t t = 0; t < back.l[L].N; ++t) {
      EXPECT_EQ(back.l[L].V[t].re, op->l[L].V[t].re);
      EXPECT_EQ(back.l[L].V[t].im, op->l[L].V[t].im);
    }
  }
  // On a basis closed under the operator's action up to the cut, <a|O+|b> = conj <b|O|a>.
  const std::vector<Det> basis = Basis(3, 1, 12);
  const auto M = Matrix(op.O, basis), D = Matrix(dag, basis);
  double worst = 0.0;
  for (size_t i = 0; i < basis.size(); ++i)
    for (size_t j = 0; j < basis.size(); ++j) {
      if (basis[i][1] > 8 || basis[j][1] > 8) continue;  // away from the boson cut
      worst = std::fmax(worst, Cabs(D[i][j] - Conjugate(M[j][i])));
    }
  EXPECT_LT(worst, 1e-12);
  FreeOperator(&dag);
  FreeOperator(&back);
}

TEST(OperatorAdjoint, NormalOrderedDaggerOfBosonsUnderTheTestOrder) {
  // b2 b2+ written (string {b2+, b2}): its adjoint string is the same and is in order under
  // FcFaBaBc, so it is stored unchanged.
  Op op(2, 1, 2);
  Add(op.ptr(), {Cr(2), An(2)}, 1.0);
  OperatorType dag;
  ASSERT_EQ(OperatorConjugateTransposeNormalOrder(op.O, &dag, QDetNotOrderedFcFaBaBc), 0);
  EXPECT_EQ(TermCount(dag), 1u);
  EXPECT_EQ(Prefactor(&dag, {Cr(2), An(2)}).re, 1.0);
  FreeOperator(&dag);
}

TEST(OperatorAdjoint, ComplexConjugateInPlace) {
  Op op(4, 0, 2);
  Add(op.ptr(), {An(0), Cr(1)}, 1.0, 2.0);
  Add(op.ptr(), {An(1), Cr(1)}, 1.0, 0.0);
  ASSERT_EQ(OperatorComplexConjugate(op.ptr()), 0);
  EXPECT_EQ(op->l[2].V[0].im, -2.0);
  EXPECT_TRUE(std::signbit(op->l[2].V[1].im));  // a zero imaginary part becomes -0
  ASSERT_EQ(OperatorComplexConjugate(op.ptr()), 0);
  EXPECT_EQ(op->l[2].V[0].im, 2.0);
  Op real(4, 0, 2);
  Add(real.ptr(), {An(0), Cr(1)}, 1.0);
  ASSERT_EQ(OperatorComplexConjugate(real.ptr()), 0);
  EXPECT_EQ(real->l[2].VRe[0], 1.0);
}

TEST(OperatorEqual, CopiesTolerancesAndEmptyOperators) {
  Op op(4, 0, 4);
  std::mt19937 rng(8);
  FillRandom(op.ptr(), rng, 20, 4, false);
  OperatorType copy;
  ASSERT_EQ(OperatorCopy(&copy, op.O), 0);
  EXPECT_EQ(QOperatorEqual(op.ptr(), &copy, 2.2250738585072014e-308), 1);
  copy.l[2].VRe[0] += 1e-3;
  EXPECT_EQ(QOperatorEqual(op.ptr(), &copy, 1e-2), 1);
  EXPECT_EQ(QOperatorEqual(op.ptr(), &copy, 1e-4), 0);
  FreeOperator(&copy);
  Op e1(4, 0, 2), e2(2, 1, 3);
  EXPECT_EQ(QOperatorEqual(e1.ptr(), e2.ptr(), 1e-12), 1);
  EXPECT_EQ(QOperatorHermitian(e1.O, 1e-12), 1);
}

TEST(OperatorEqual, BosonOperatorsEqualThemselves) {
  // Stored in the standard order (b+ b), they must survive the comparison's own order (b b+).
  Op op(1, 2, 4);
  Add(op.ptr(), {An(1), Cr(1)}, 1.0);
  Add(op.ptr(), {An(1), An(2), Cr(2), Cr(1)}, 0.5);
  Add(op.ptr(), {An(2), Cr(1), Cr(0)}, 0.25, 1.0);
  EXPECT_EQ(QOperatorEqual(op.ptr(), op.ptr(), 2.2250738585072014e-308), 1);
  // The same operator written in the other order compares equal too.
  Op other(1, 2, 4);
  ASSERT_EQ(NormalOrderOperator(op.O, other.ptr(), QDetNotOrderedFcFaBaBc), 0);
  EXPECT_GT(TermCount(other.O), TermCount(op.O));
  EXPECT_EQ(QOperatorEqual(op.ptr(), other.ptr(), 1e-14), 1);
  EXPECT_EQ(QOperatorEqual(other.ptr(), op.ptr(), 1e-14), 1);
}

TEST(OperatorHermitian, CodesAtTwoTolerances) {
  Op n1(4, 0, 2), in1(4, 0, 2), mix(4, 0, 2);
  Add(n1.ptr(), {An(1), Cr(1)}, 1.0);
  Add(in1.ptr(), {An(1), Cr(1)}, 0.0, 1.0);
  Add(mix.ptr(), {An(1), Cr(1)}, 1.0);
  Add(mix.ptr(), {An(2), Cr(1)}, 1e-10);  // n1 + 1e-10 a1+ a2
  EXPECT_EQ(QOperatorHermitian(n1.O, 1e-12), 1);
  EXPECT_EQ(QOperatorHermitian(in1.O, 1e-12), 0);
  EXPECT_EQ(QOperatorHermitian(mix.O, 1e-8), 2);
  EXPECT_EQ(QOperatorHermitian(mix.O, 1e-12), 0);
  EXPECT_TRUE(isOperatorAlmostHermitian(mix.O, 1e-8));
  EXPECT_FALSE(isOperatorAlmostHermitian(in1.O, 1e-8));
  // Hermitian with bosons stored in the standard order: b+ b + (b + b+).
  Op boson(1, 1, 2);
  Add(boson.ptr(), {An(1), Cr(1)}, 1.0);
  Add(boson.ptr(), {An(1)}, 0.5);
  Add(boson.ptr(), {Cr(1)}, 0.5);
  EXPECT_EQ(QOperatorHermitian(boson.O, 1e-12), 1);
}
