// Normal-ordered products of two to five operators: against the composition of their actions on
// complete determinant bases, angular-momentum commutators, adjoint rules and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "operator_test_support.h"

using namespace optest;

namespace {

// Target of a product with every length up to the summed MaxLength.
struct Target {
  OperatorType O;
  template <class... F>
  explicit Target(const OperatorType& first, const F&... rest) {
    InitOperatorForMult(&O, 1 + int(sizeof...(F)), &first, &rest...);
  }
  ~Target() { FreeOperator(&O); }
};

State Unit(const Det& d) { return State{{d, Complex16{1.0, 0.0}}}; }

// op(X) under a letter: the operator itself or its conjugate transpose (as an owned copy).
struct Lettered {
  OperatorType O;
  Lettered(const OperatorType& X, char letter) {
    if (letter == 'D')
      OperatorConjugateTranspose(X, &O);
    else
      OperatorCopy(&O, X);
  }
  ~Lettered() { FreeOperator(&O); }
};

// One-particle operator sum_ij M_ij a_i^+ a_j (string {a_j, a_i^+}).
void AddOneParticle(OperatorType* O, const std::vector<std::vector<Complex16>>& M) {
  for (size_t i = 0; i < M.size(); ++i)
    for (size_t j = 0; j < M.size(); ++j)
      if (Cabs(M[i][j]) != 0.0) Add(O, {An(unsigned(j)), Cr(unsigned(i))}, M[i][j].re, M[i][j].im);
}

}  // namespace

TEST(OperatorProduct, TwoFactorsActAsTheirComposition) {
  // Random strings (not ordered, all kinds, complex and real) over 3 fermions and 2 bosons;
  // every letter pair; the product applied to each determinant equals op(A) applied after op(B).
  std::mt19937 rng(21);
  const std::vector<Det> basis = Basis(3, 2, 2);
  const char letters[][2] = {{'N', 'N'}, {'D', 'N'}, {'N', 'D'}, {'D', 'D'}};
  for (int trial = 0; trial < 24; ++trial) {
    Op a(3, 2, 3), b(3, 2, 2);
    FillRandom(a.ptr(), rng, 6, 3, trial % 3 == 0);
    FillRandom(b.ptr(), rng, 5, 2, trial % 4 == 1);
    for (const auto& ls : letters) {
      Target t(a.O, b.O);
      ASSERT_EQ(OperatorMultiply2NormalOrder(&t.O, a.O, b.O, ls[0], ls[1], QDetNotOrderedFcFaBcBa), 0);
      const Lettered la(a.O, ls[0]), lb(b.O, ls[1]);
      for (const Det& d : basis)
        ASSERT_LT(Distance(Apply(t.O, Unit(d)), Apply(la.O, Apply(lb.O, Unit(d)))), 1e-12)
            << "trial " << trial << " letters " << ls[0] << ls[1];
    }
  }
}

TEST(OperatorProduct, ThreeFourAndFiveFactorsActAsTheirComposition) {
  std::mt19937 rng(22);
  const std::vector<Det> basis = Basis(4, 1, 2);
  for (int trial = 0; trial < 6; ++trial) {
    Op a(4, 1, 2), b(4, 1, 2), c(4, 1, 2), d(4, 1, 1), e(4, 1, 2);
    for (Op* x : {&a, &b, &c, &d, &e}) FillRandom(x->ptr(), rng, 3, x->O.MaxLength, trial % 2 == 0);
    for (const char* ls : {"NNN", "DNN", "NND"}) {
      Target t(a.O, b.O, c.O);
      ASSERT_EQ(OperatorMultiply3NormalOrder(&t.O, a.O, b.O, c.O, ls[0], ls[1], ls[2], QDetNotOrderedFcFaBcBa), 0);
      const Lettered la(a.O, ls[0]), lc(c.O, ls[2]);
      for (const Det& det : basis)
        ASSERT_LT(Distance(Apply(t.O, Unit(det)), Apply(la.O, Apply(b.O, Apply(lc.O, Unit(det))))), 1e-12) << ls;
    }
    {
      Target t(a.O, b.O, c.O, d.O);
      ASSERT_EQ(OperatorMultiply4NormalOrder(&t.O, a.O, b.O, c.O, d.O, 'D', 'N', 'N', 'D', QDetNotOrderedFcFaBcBa), 0);
      const Lettered la(a.O, 'D'), ld(d.O, 'D');
      for (const Det& det : basis)
        ASSERT_LT(Distance(Apply(t.O, Unit(det)), Apply(la.O, Apply(b.O, Apply(c.O, Apply(ld.O, Unit(det)))))),
                  1e-12);
    }
    {
      Target t(a.O, b.O, c.O, d.O, e.O);
      ASSERT_EQ(OperatorMultiply5NormalOrder(&t.O, a.O, b.O, c.O, d.O, e.O, 'N', 'D', 'N', 'D', 'N',
                                             QDetNotOrderedFcFaBcBa),
                0);
      const Lettered lb(b.O, 'D'), ld(d.O, 'D');
      for (const Det& det : basis) {
        const State right = Apply(c.O, Apply(ld.O, Apply(e.O, Unit(det))));
        ASSERT_LT(Distance(Apply(t.O, Unit(det)), Apply(a.O, Apply(lb.O, right))), 1e-12);
      }
    }
  }
}

TEST(OperatorProduct, AngularMomentumCommutatorForLEqualsTwo) {
  // [Lx, Ly] = i Lz on the five orbitals m = -2..2 (mode m+2), built from matrices.
  const int l = 2, n = 2 * l + 1;
  std::vector<std::vector<Complex16>> Lx(n, std::vector<Complex16>(n, Complex16{0, 0})), Ly = Lx, Lz = Lx;
  for (int m = -l; m <= l; ++m) {
    Lz[m + l][m + l] = Complex16{double(m), 0.0};
    if (m < l) {
      const double up = std::sqrt(double(l * (l + 1) - m * (m + 1)));  // <m+1|L+|m>
      Lx[m + l + 1][m + l] += Complex16{up / 2, 0.0};
      Lx[m + l][m + l + 1] += Complex16{up / 2, 0.0};
      Ly[m + l + 1][m + l] += Complex16{0.0, -up / 2};
      Ly[m + l][m + l + 1] += Complex16{0.0, up / 2};
    }
  }
  Op x(n, 0, 2), y(n, 0, 2), z(n, 0, 2);
  AddOneParticle(x.ptr(), Lx);
  AddOneParticle(y.ptr(), Ly);
  AddOneParticle(z.ptr(), Lz);
  Target xy(x.O, y.O), yx(y.O, x.O);
  ASSERT_EQ(OperatorMultiplyNormalOrder(&xy.O, x.O, y.O, QDetNotOrderedFcFaBcBa), 0);
  ASSERT_EQ(OperatorMultiplyNormalOrder(&yx.O, y.O, x.O, QDetNotOrderedFcFaBcBa), 0);
  ASSERT_EQ(OperatorAdd(&xy.O, yx.O, -1.0, 0.0), 0);
  ASSERT_EQ(OperatorChop(&xy.O, 1e-12), 0);
  EXPECT_EQ(xy.O.l[4].N, 0u);  // the two-particle parts cancel
  Op iz(n, 0, 2);
  ASSERT_EQ(OperatorAdd(iz.ptr(), z.O, 0.0, 1.0), 0);
  EXPECT_EQ(QOperatorEqual(&xy.O, iz.ptr(), 1e-12), 1);
  // Lx and Ly are Hermitian; their product is not.
  EXPECT_EQ(QOperatorHermitian(x.O, 1e-12), 1);
  EXPECT_EQ(QOperatorHermitian(y.O, 1e-14), 1);
  Target xy2(x.O, y.O);
  ASSERT_EQ(OperatorMultiplyNormalOrder(&xy2.O, x.O, y.O, QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(QOperatorHermitian(xy2.O, 1e-8), 0);
}

TEST(OperatorProduct, AdjointOfAProductIsTheReversedProductOfAdjoints) {
  std::mt19937 rng(23);
  Op a(3, 1, 3), b(3, 1, 2);
  FillRandom(a.ptr(), rng, 8, 3, true);
  FillRandom(b.ptr(), rng, 8, 2, false);
  Target ab(a.O, b.O);
  ASSERT_EQ(OperatorMultiplyNormalOrder(&ab.O, a.O, b.O, QDetNotOrderedFcFaBcBa), 0);
  OperatorType abDag;
  ASSERT_EQ(OperatorConjugateTransposeNormalOrder(ab.O, &abDag, QDetNotOrderedFcFaBcBa), 0);
  Target bdad(b.O, a.O);
  ASSERT_EQ(OperatorMultiply2NormalOrder(&bdad.O, b.O, a.O, 'D', 'D', QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(QOperatorEqual(&abDag, &bdad.O, 1e-12), 1);
  // ('D', 'D') on (A, B) is term for term ('N', 'N') on the adjoints.
  OperatorType ad, bd;
  ASSERT_EQ(OperatorConjugateTranspose(a.O, &ad), 0);
  ASSERT_EQ(OperatorConjugateTranspose(b.O, &bd), 0);
  Target dd(a.O, b.O), nn(ad, bd);
  ASSERT_EQ(OperatorMultiply2NormalOrder(&dd.O, a.O, b.O, 'D', 'D', QDetNotOrderedFcFaBcBa), 0);
  ASSERT_EQ(OperatorMultiplyNormalOrder(&nn.O, ad, bd, QDetNotOrderedFcFaBcBa), 0);
  for (unsigned L = 0; L <= 5; ++L) {
    ASSERT_EQ(dd.O.l[L].N, nn.O.l[L].N);
    for (uint32_t t = 0; t < dd.O.l[L].N * L; ++t) EXPECT_EQ(dd.O.l[L].o[t], nn.O.l[L].o[t]);
  }
  EXPECT_EQ(QOperatorEqual(&dd.O, &nn.O, 1e-14), 1);
  FreeOperator(&abDag);
  FreeOperator(&ad);
  FreeOperator(&bd);
}

TEST(OperatorProduct, ConstantsLettersAndKinds) {
  Op c1(2, 0, 0), c2(2, 0, 0);
  Add(c1.ptr(), {}, 1.0, 2.0);
  Add(c2.ptr(), {}, 3.0, 1.0);
  Target t(c1.O, c2.O);
  ASSERT_EQ(OperatorMultiply2NormalOrder(&t.O, c1.O, c2.O, 'D', 'N', QDetNotOrderedFcFaBcBa), 0);
  // (1 - 2i)(3 + i) = 5 - 5i
  EXPECT_EQ(Prefactor(&t.O, {}).re, 5.0);
  EXPECT_EQ(Prefactor(&t.O, {}).im, -5.0);
  // A creator under 'D' is the annihilator with the conjugate value.
  Op cr(2, 0, 1), one(2, 0, 0);
  Add(cr.ptr(), {Cr(1)}, 2.0, 3.0);
  Add(one.ptr(), {}, 1.0);
  Target u(cr.O, one.O);
  ASSERT_EQ(OperatorMultiply2NormalOrder(&u.O, cr.O, one.O, 'D', 'N', QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(Prefactor(&u.O, {An(1)}).im, -3.0);
  EXPECT_EQ(u.O.QComplex, 1u);
  // A complex block of A times a real block of B into a real target block already holding real
  // terms: the block becomes complex, earlier values keep imaginary part 0.
  Op za(2, 0, 1), xb(2, 0, 1);
  Add(za.ptr(), {An(0)}, 0.0, 1.0);
  Add(xb.ptr(), {An(1)}, 2.0);
  Target w(za.O, xb.O);
  Add(&w.O, {Cr(0), Cr(1)}, 7.0);
  ASSERT_EQ(w.O.l[2].QComplex, 0u);
  ASSERT_EQ(OperatorMultiplyNormalOrder(&w.O, za.O, xb.O, QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(w.O.l[2].QComplex, 1u);
  EXPECT_EQ(Prefactor(&w.O, {Cr(0), Cr(1)}).re, 7.0);
  EXPECT_EQ(Prefactor(&w.O, {Cr(0), Cr(1)}).im, 0.0);
  // a0 a1 (string {a1, a0}) is stored as -a1 a0 (string {a0, a1}) with value -(2i).
  EXPECT_EQ(Prefactor(&w.O, {An(0), An(1)}).im, -2.0);
  // A zero product is still inserted.
  Op zero(2, 0, 1);
  Add(zero.ptr(), {An(0)}, 0.0);
  Target v(zero.O, xb.O);
  ASSERT_EQ(OperatorMultiplyNormalOrder(&v.O, zero.O, xb.O, QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(v.O.l[2].N, 1u);
}

TEST(OperatorProduct, RefusalsLeaveTheTargetUnchanged) {
  Op a(2, 0, 1), b(2, 0, 1), empty(2, 0, 1);
  Add(a.ptr(), {An(0)}, 1.0);
  Add(b.ptr(), {Cr(1)}, 1.0);
  testing::internal::CaptureStdout();
  for (unsigned extra : {1u, 3u}) {
    Op t(2, 0, extra);
    EXPECT_EQ(OperatorMultiplyNormalOrder(t.ptr(), a.O, b.O, QDetNotOrderedFcFaBcBa), 1);
    EXPECT_EQ(TermCount(t.O), 0u);
  }
  Target t(a.O, b.O);
  EXPECT_EQ(OperatorMultiply2NormalOrder(&t.O, a.O, b.O, 'n', 'N', QDetNotOrderedFcFaBcBa), 1);
  EXPECT_EQ(OperatorMultiply2NormalOrder(&t.O, a.O, b.O, 'N', 'd', QDetNotOrderedFcFaBcBa), 1);
  EXPECT_EQ(OperatorMultiply2NormalOrder(&t.O, t.O, b.O, 'N', 'N', QDetNotOrderedFcFaBcBa), 1);  // aliasing
  Target t3(a.O, b.O, a.O);
  EXPECT_EQ(OperatorMultiply3NormalOrder(&t3.O, a.O, b.O, a.O, 'N', 'D', 'N', QDetNotOrderedFcFaBcBa), 1);
  Target t5(a.O, b.O, a.O, b.O, a.O);
  EXPECT_EQ(OperatorMultiply5NormalOrder(&t5.O, a.O, b.O, a.O, b.O, a.O, 'N', 'N', 'D', 'N', 'N',
                                         QDetNotOrderedFcFaBcBa),
            1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Length of output operator does not match in OperatorMultiply2NormalOrder\n"), std::string::npos);
  EXPECT_NE(out.find("in OperatorMultiply2 unrecognized input for Aset and or Bset\n"), std::string::npos);
  EXPECT_NE(out.find("in OperatorMultiply3 Still to do\nOperatorMultiply3 failed in OperatorMultiply5\n"),
            std::string::npos);
  EXPECT_EQ(TermCount(t.O) + TermCount(t3.O) + TermCount(t5.O), 0u);
  // A factor without terms adds nothing and succeeds.
  Target e(a.O, empty.O);
  EXPECT_EQ(OperatorMultiplyNormalOrder(&e.O, a.O, empty.O, QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(TermCount(e.O), 0u);
}

TEST(OperatorProduct, ConcurrentProductsOnSharedFactors) {
  // Products into separate targets may run at once while reading the same factors, as the
  // matrix of expectation values of an operator list does with A^+ B.
  std::mt19937 rng(31);
  std::vector<Op*> ops;
  for (int i = 0; i < 6; ++i) {
    ops.push_back(new Op(6, 1, 2));
    FillRandom(ops.back()->ptr(), rng, 30, 2, i % 2 == 0);
  }
  const int n = int(ops.size());
  std::vector<size_t> serial(n * n), parallel(n * n);
  std::vector<int> status(n * n, 0);
  for (int pass = 0; pass < 2; ++pass) {
#pragma omp parallel for schedule(static) if (pass == 1)
    for (int k = 0; k < n * n; ++k) {
      const OperatorType& a = ops[k / n]->O;
      const OperatorType& b = ops[k % n]->O;
      OperatorType t;
      InitOperatorForMult(&t, 2, &a, &b);
      status[k] |= OperatorMultiply2NormalOrder(&t, a, b, 'D', 'N', QDetNotOrderedFcFaBcBa);
      (pass == 0 ? serial : parallel)[k] = TermCount(t);
      FreeOperator(&t);
    }
  }
  for (int k = 0; k < n * n; ++k) {
    EXPECT_EQ(status[k], 0);
    EXPECT_EQ(serial[k], parallel[k]);
  }
  for (Op* op : ops) delete op;
}
