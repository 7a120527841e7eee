// Normal-ordered insertion: canonical (anti)commutators, vanishing terms, and equality of every
// normal-ordered string with the string it came from on a complete determinant basis.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "operator_test_support.h"

using namespace optest;

namespace {

int InsertOrdered(OperatorType* O, std::initializer_list<uint16_t> codes, double re, double im = 0.0,
                  OrderingPredicate pred = QDetNotOrderedFcFaBcBa) {
  std::vector<uint16_t> s(codes);
  return OperatorAddLaderNormalOrder(O, s.data(), static_cast<unsigned>(s.size()), re, im, pred);
}

}  // namespace

TEST(NormalOrder, FermionPairsFollowTheAnticommutator) {
  // Written a_1 a_1^+ (string {a_1^+, a_1}) is 1 - n_1.
  Op op(4, 0, 2);
  ASSERT_EQ(InsertOrdered(op.ptr(), {Cr(1), An(1)}, 2.0), 0);
  EXPECT_EQ(TermCount(op.O), 2u);
  EXPECT_EQ(Prefactor(op.ptr(), {}).re, 2.0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(1), Cr(1)}).re, -2.0);
  // Different modes: only the sign.
  Op mixed(4, 0, 2);
  ASSERT_EQ(InsertOrdered(mixed.ptr(), {Cr(1), An(2)}, 1.0), 0);
  EXPECT_EQ(TermCount(mixed.O), 1u);
  EXPECT_EQ(Prefactor(mixed.ptr(), {An(2), Cr(1)}).re, -1.0);
}

TEST(NormalOrder, EqualFermionOperatorsVanishAndCreatorsSort) {
  Op op(4, 0, 3);
  ASSERT_EQ(InsertOrdered(op.ptr(), {Cr(1), Cr(1)}, 1.0), 0);
  ASSERT_EQ(InsertOrdered(op.ptr(), {An(2), An(2)}, 1.0), 0);
  EXPECT_EQ(TermCount(op.O), 0u);
  // Written a1+ a3+ a2+ (string {a2+, a3+, a1+}) becomes a3+ a2+ a1+ with two swaps: + sign.
  ASSERT_EQ(InsertOrdered(op.ptr(), {Cr(2), Cr(3), Cr(1)}, 1.0), 0);
  EXPECT_EQ(Prefactor(op.ptr(), {Cr(1), Cr(2), Cr(3)}).re, 1.0);
  // Written a1+ a2+ becomes -a2+ a1+.
  ASSERT_EQ(InsertOrdered(op.ptr(), {Cr(2), Cr(1)}, 1.0), 0);
  EXPECT_EQ(Prefactor(op.ptr(), {Cr(1), Cr(2)}).re, -1.0);
  EXPECT_EQ(TermCount(op.O), 2u);
  // An ordered string is stored as it stands.
  ASSERT_EQ(InsertOrdered(op.ptr(), {An(0), Cr(2), Cr(3)}, 4.0), 0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(0), Cr(2), Cr(3)}).re, 4.0);
}

TEST(NormalOrder, BosonsFollowTheCommutator) {
  // Modes 0-1 fermions, 2-5 bosons.
  Op op(2, 4, 2);
  ASSERT_EQ(InsertOrdered(op.ptr(), {Cr(5), An(5)}, 1.0), 0);  // b5 b5+ = b5+ b5 + 1
  EXPECT_EQ(Prefactor(op.ptr(), {An(5), Cr(5)}).re, 1.0);
  EXPECT_EQ(Prefactor(op.ptr(), {}).re, 1.0);
  ASSERT_EQ(InsertOrdered(op.ptr(), {Cr(5), Cr(5)}, 1.0), 0);
  EXPECT_EQ(Prefactor(op.ptr(), {Cr(5), Cr(5)}).re, 1.0);
  // A boson written left of a fermion moves right of it without a sign.
  ASSERT_EQ(InsertOrdered(op.ptr(), {Cr(0), Cr(3)}, 1.0), 0);
  EXPECT_EQ(Prefactor(op.ptr(), {Cr(3), Cr(0)}).re, 1.0);
  // Under FcFaBaBc the number operator b5+ b5 becomes b5 b5+ - 1.
  Op other(2, 4, 2);
  ASSERT_EQ(InsertOrdered(other.ptr(), {An(5), Cr(5)}, 1.0, 0.0, QDetNotOrderedFcFaBaBc), 0);
  EXPECT_EQ(Prefactor(other.ptr(), {Cr(5), An(5)}).re, 1.0);
  EXPECT_EQ(Prefactor(other.ptr(), {}).re, -1.0);
}

TEST(NormalOrder, TwoContractionsReproduceAProductOfHoles) {
  // Written a1 a1+ a2 a2+ = (1 - n1)(1 - n2) = 1 - n1 - n2 + n1 n2.
  Op op(4, 0, 4);
  ASSERT_EQ(InsertOrdered(op.ptr(), {Cr(2), An(2), Cr(1), An(1)}, 1.0), 0);
  EXPECT_EQ(Prefactor(op.ptr(), {}).re, 1.0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(1), Cr(1)}).re, -1.0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(2), Cr(2)}).re, -1.0);
  // n1 n2 in normal order a2+ a1+ a2 a1 (string {a1, a2, a1+, a2+}): sign of the reordering.
  State psi;
  for (const Det& d : Basis(4, 0, 0)) psi[d] = Complex16{1.0, 0.0};
  State expected;
  for (const auto& [d, c] : psi) {
    const bool n1 = d[0] & 0x40, n2 = d[0] & 0x20;
    expected[d] = Complex16{(n1 ? 0.0 : 1.0) * (n2 ? 0.0 : 1.0), 0.0};
  }
  State got = Apply(op.O, psi);
  EXPECT_LT(Distance(got, expected), 1e-14);
  EXPECT_EQ(TermCount(op.O), 4u);
}

TEST(NormalOrder, ComplexContractionsKeepRealBlocksRealBelowTheThreshold) {
  Op op(4, 0, 2);
  Add(op.ptr(), {}, 1.0);
  ASSERT_EQ(ComplexOperatorAddLaderNormalOrder(op.ptr(), std::vector<uint16_t>{Cr(1), An(1)}.data(), 2, 1.0, 1e-308,
                                               QDetNotOrderedFcFaBcBa),
            0);
  EXPECT_EQ(op->l[0].QComplex, 0u);
  EXPECT_EQ(op->l[0].VRe[0], 2.0);
  EXPECT_EQ(op->l[2].QComplex, 1u);
  ASSERT_EQ(ComplexOperatorAddLaderNormalOrder(op.ptr(), std::vector<uint16_t>{Cr(2), An(2)}.data(), 2, 0.0, 1.0,
                                               QDetNotOrderedFcFaBcBa),
            0);
  EXPECT_EQ(op->l[0].QComplex, 1u);
  EXPECT_EQ(op->l[0].V[0].re, 2.0);
  EXPECT_EQ(op->l[0].V[0].im, 1.0);
}

TEST(NormalOrder, OrderedStringsEqualTheirSourcesOnACompleteBasis) {
  // Random strings of up to six codes over 3 fermion and 2 boson modes, inserted normal-ordered
  // under each predicate, act on every determinant (bosons up to 3) exactly as the raw strings.
  const OrderingPredicate preds[] = {QDetNotOrderedFcFaBcBa, QDetNotOrderedFaFcBcBa, QDetNotOrderedFcFaBaBc,
                                     QDetNotOrderedFaFcBaBc};
  std::mt19937 rng(5);
  const std::vector<Det> basis = Basis(3, 2, 3);
  for (OrderingPredicate pred : preds) {
    for (int trial = 0; trial < 40; ++trial) {
      Op raw(3, 2, 6), ordered(3, 2, 6);
      FillRandom(raw.ptr(), rng, 4, 6, trial % 2 == 1);
      ASSERT_EQ(NormalOrderOperator(raw.O, ordered.ptr(), pred), 0);
      // Every stored string is in order: no adjacent pair asks for a swap.
      for (unsigned L = 2; L <= 6; ++L)
        for (uint32_t t = 0; t < ordered->l[L].N; ++t)
          for (unsigned j = 1; j < L; ++j) {
            const uint16_t* s = ordered->l[L].o + size_t(t) * L;
            EXPECT_EQ(pred(s[j], s[j - 1], 3), 0u);
          }
      for (const Det& d : basis) {
        const State psi{{d, Complex16{1.0, 0.0}}};
        ASSERT_LT(Distance(Apply(raw.O, psi), Apply(ordered.O, psi)), 1e-12) << "trial " << trial;
      }
    }
  }
}

TEST(NormalOrder, NormalOrderingAnOrderedOperatorChangesNothing) {
  Op raw(4, 1, 4), once(4, 1, 4), twice(4, 1, 4);
  std::mt19937 rng(9);
  FillRandom(raw.ptr(), rng, 30, 4, true);
  ASSERT_EQ(NormalOrderOperator(raw.O, once.ptr(), QDetNotOrderedFcFaBcBa), 0);
  ASSERT_EQ(NormalOrderOperator(once.O, twice.ptr(), QDetNotOrderedFcFaBcBa), 0);
  for (unsigned L = 0; L <= 4; ++L) {
    ASSERT_EQ(once->l[L].N, twice->l[L].N);
    for (uint32_t t = 0; t < once->l[L].N; ++t) {
      std::vector<uint16_t> s(once->l[L].o + size_t(t) * L, once->l[L].o + size_t(t) * L + L);
      const Complex16 a = once->l[L].QComplex ? once->l[L].V[t] : Complex16{once->l[L].VRe[t], 0.0};
      const Complex16 b = twice->l[L].QComplex ? ComplexOperatorPrefactorLader(twice.ptr(), s.data(), L)
                                               : Complex16{RealOperatorPrefactorLader(twice.ptr(), s.data(), L), 0.0};
      EXPECT_EQ(a.re, b.re);
      EXPECT_EQ(a.im, b.im);
    }
  }
}

TEST(NormalOrder, AnticommutatorsFromNormalOrderedProducts) {
  // {c_i, c_j^+} = delta_ij and {c_i^+, c_j^+} = 0 as operators: c_i c_j^+ + c_j^+ c_i
  // normal-ordered leaves only the constant delta_ij.
  const unsigned nf = 4;
  for (unsigned i = 0; i < nf; ++i) {
    for (unsigned j = 0; j < nf; ++j) {
      Op ci(nf, 0, 1), cj(nf, 0, 1), cic(nf, 0, 1);
      Add(ci.ptr(), {An(i)}, 1.0);
      Add(cj.ptr(), {Cr(j)}, 1.0);
      Add(cic.ptr(), {Cr(i)}, 1.0);
      OperatorType sum, sumCC;
      InitOperatorForMult(&sum, 2, &ci.O, &cj.O);
      InitOperatorForMult(&sumCC, 2, &cic.O, &cj.O);
      ASSERT_EQ(OperatorMultiplyNormalOrder(&sum, ci.O, cj.O, QDetNotOrderedFcFaBcBa), 0);
      ASSERT_EQ(OperatorMultiplyNormalOrder(&sum, cj.O, ci.O, QDetNotOrderedFcFaBcBa), 0);
      ASSERT_EQ(OperatorMultiplyNormalOrder(&sumCC, cic.O, cj.O, QDetNotOrderedFcFaBcBa), 0);
      ASSERT_EQ(OperatorMultiplyNormalOrder(&sumCC, cj.O, cic.O, QDetNotOrderedFcFaBcBa), 0);
      OperatorChop(&sum, 1e-14);
      OperatorChop(&sumCC, 1e-14);
      EXPECT_EQ(TermCount(sum), i == j ? 1u : 0u);
      EXPECT_EQ(Prefactor(&sum, {}).re, i == j ? 1.0 : 0.0);
      EXPECT_EQ(TermCount(sumCC), 0u);
      FreeOperator(&sum);
      FreeOperator(&sumCC);
    }
  }
}

TEST(NormalOrder, RefusesMissingBlocksAndBadPredicates) {
  Op op(4, 0, 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(InsertOrdered(op.ptr(), {An(0), An(1), An(2)}, 1.0), 1);
  auto broken = [](uint16_t, uint16_t, unsigned) -> unsigned { return 9; };
  EXPECT_EQ(InsertOrdered(op.ptr(), {An(0), An(1)}, 1.0, 0.0, broken), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(TermCount(op.O), 0u);
}
