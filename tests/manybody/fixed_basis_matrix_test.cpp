// The sparse matrix of an operator on a fixed basis against the term-by-term application onto the
// same basis: Hubbard rings with and without flux, a non-Hermitian operator, the constant term read
// at product time, every thread count, and the memory budget.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <random>

#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"

namespace {

using namespace apply_test;

// Ring of L sites (mode 2i site i spin up, 2i + 1 spin down), hopping -t e^{i phi / L}, U n_up n_dn,
// and a constant term.
OperatorType HubbardRing(unsigned L, double U, double phi, double constant) {
  OperatorType H = NewOperator(2 * L, 0, 4);
  const Cplx hop = -std::polar(1.0, phi / L);
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    for (unsigned s = 0; s < 2; ++s) {
      AddTerm(H, {An(2 * j + s), Cr(2 * i + s)}, hop);
      AddTerm(H, {An(2 * i + s), Cr(2 * j + s)}, std::conj(hop));
    }
    AddTerm(H, {An(2 * i + 1), Cr(2 * i + 1), An(2 * i), Cr(2 * i)}, U);
  }
  AddTerm(H, {}, constant);
  SetQComplexOperator(&H);
  return H;
}

// Every determinant with nUp and nDn electrons, random coefficients.
WaveFunctionType HalfFilledBasis(unsigned L, unsigned nUp, unsigned nDn, bool complexKind, std::mt19937& rng) {
  WaveFunctionType psi = NewWave(2 * L, 0, complexKind, 12);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (unsigned m = 0; m < (1u << (2 * L)); ++m) {
    unsigned up = 0, dn = 0;
    std::string bits(2 * L, '0');
    for (unsigned k = 0; k < 2 * L; ++k) {
      if (!((m >> k) & 1)) continue;
      bits[k] = '1';
      (k % 2 == 0 ? up : dn) += 1;
    }
    if (up == nUp && dn == nDn) AddDet(psi, MakeDet(bits), Cplx(u(rng), complexKind ? u(rng) : 0.0));
  }
  return psi;
}

double MaxDifference(const WaveFunctionType& a, const WaveFunctionType& b, double* scale) {
  double m = 0.0, s = 0.0;
  for (unsigned e = 0; e <= a.N; ++e) {
    m = std::max(m, std::abs(Coefficient(a, e) - Coefficient(b, e)));
    s = std::max(s, std::abs(Coefficient(a, e)));
  }
  *scale = s;
  return m;
}

struct Case {
  const char* name;
  unsigned L;
  double U, phi;
  bool complexKind;
};

TEST(FixedBasisMatrix, ProductEqualsTermWiseApplication) {
  const Case cases[] = {
      {"Hubbard ring 6 sites", 6, 4.0, 0.0, false},
      {"Hubbard ring 6 sites with flux", 6, 4.0, 1.3, true},
      {"free ring 5 sites with flux", 5, 0.0, 0.4, true},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorType H = HubbardRing(c.L, c.U, c.phi, 0.7);
    WaveFunctionType x = HalfFilledBasis(c.L, c.L / 2, (c.L + 1) / 2, c.complexKind, rng);
    ASSERT_GE(x.N, 100u);
    for (int threads : {1, 3, kDefaultThreads}) {
      omp_set_num_threads(threads);
      FixedBasisMatrixType M;
      ASSERT_EQ(BuildFixedBasisMatrix(H, x, c.complexKind, 1e9, &M), 0);
      WaveFunctionType termwise, sparse;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&sparse, x), 0);
      ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
      ASSERT_EQ(FixedBasisMatrixApply(M, H, x, &sparse), 0);
      double scale = 0.0;
      double diff = MaxDifference(termwise, sparse, &scale);
      EXPECT_LE(diff, 1e-12 * scale) << threads << " threads";
      // Hermitian: <x|H x> is real.
      double re = 0.0, im = 0.0;
      WaveFunctionDotProductSameBasis(x, sparse, &re, &im);
      EXPECT_NEAR(im, 0.0, 1e-12 * std::fabs(re));
      // The constant term is read at product time: a shift moves the product by shift * x.
      H.l[0].QComplex ? (H.l[0].V[0].re += 2.0) : (H.l[0].VRe[0] += 2.0);
      ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
      ASSERT_EQ(FixedBasisMatrixApply(M, H, x, &sparse), 0);
      diff = MaxDifference(termwise, sparse, &scale);
      EXPECT_LE(diff, 1e-12 * scale);
      H.l[0].QComplex ? (H.l[0].V[0].re -= 2.0) : (H.l[0].VRe[0] -= 2.0);
      WaveFunctionFree(&termwise);
      WaveFunctionFree(&sparse);
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

TEST(FixedBasisMatrix, NonHermitianOperatorNeedsNoTranspose) {
  std::mt19937 rng(11);
  OperatorType O = RandomOperator(rng, 10, true, true, 30, 20);
  SetQComplexOperator(&O);
  WaveFunctionType x = HalfFilledBasis(5, 2, 3, true, rng);
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrix(O, x, true, 1e9, &M), 0);
  WaveFunctionType termwise, sparse;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
  ASSERT_EQ(WaveFunctionInitCopyBasis(&sparse, x), 0);
  ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&O, &x, &termwise), 0);
  ASSERT_EQ(FixedBasisMatrixApply(M, O, x, &sparse), 0);
  double scale = 0.0;
  const double diff = MaxDifference(termwise, sparse, &scale);
  EXPECT_LE(diff, 1e-12 * scale);
  WaveFunctionFree(&termwise);
  WaveFunctionFree(&sparse);
  WaveFunctionFree(&x);
  FreeOperator(&O);
}

TEST(FixedBasisMatrix, BudgetAndRefusals) {
  std::mt19937 rng(3);
  OperatorType H = HubbardRing(4, 2.0, 0.0, 0.0);
  OperatorType Hc = HubbardRing(4, 2.0, 0.5, 0.0);
  WaveFunctionType x = HalfFilledBasis(4, 2, 2, false, rng);
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrix(H, x, false, 1e9, &M), 0);
  const size_t bytes = FixedBasisMatrixBytes(M);
  EXPECT_GT(M.NNonZero, 0u);
  // One byte short of the need: not built, nothing kept.
  EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, double(bytes) - 1.0, &M), 1);
  EXPECT_EQ(M.NNonZero, 0u);
  EXPECT_TRUE(M.Blocks.empty());
  EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, double(bytes), &M), 0);
  EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, 0.0, &M), 1);
  EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, 100.0, &M), 1);
  // A complex operator has no real matrix; a complex matrix needs complex functions.
  EXPECT_EQ(BuildFixedBasisMatrix(Hc, x, false, 1e9, &M), 1);
  ASSERT_EQ(BuildFixedBasisMatrix(Hc, x, true, 1e9, &M), 0);
  WaveFunctionType y;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&y, x), 0);
  EXPECT_EQ(FixedBasisMatrixApply(M, Hc, x, &y), 1);
  EXPECT_GT(DefaultFixedBasisMatrixBudget(), 0.0);
  WaveFunctionFree(&y);
  WaveFunctionFree(&x);
  FreeOperator(&H);
  FreeOperator(&Hc);
}

}  // namespace
