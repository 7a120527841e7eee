// Sums, scaling and chopping of operators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "operator_test_support.h"

using namespace optest;

// The sum matches terms by their string, so O - O leaves each term in place with the value zero.
// The term count stays at its old value until the later removal step.
TEST(OperatorSum, SubtractingACopyLeavesZerosThatChopRemoves) {
  Op op(5, 1, 4);
  std::mt19937 rng(1);
  FillRandom(op.ptr(), rng, 40, 4, true);
  Add(op.ptr(), {}, 2.0, 0.5);
  OperatorType copy;
  ASSERT_EQ(OperatorCopy(&copy, op.O), 0);
  const size_t terms = TermCount(op.O);
  ASSERT_EQ(OperatorAdd(op.ptr(), copy, -1.0, 0.0), 0);
  EXPECT_EQ(TermCount(op.O), terms);
  // Multiplying by -1 and adding is exact in floating point, so the leftovers are true zeros and
  // even an eps of 1e-300 is enough to drop them.
  ASSERT_EQ(OperatorRemoveSmallValues(op.ptr(), 1e-300), 0);
  EXPECT_EQ(TermCount(op.O), 0u);
  // An emptied block also gives up its allocation, while MaxLength stays 4, so the blocks
  // themselves remain in place for later additions.
  for (unsigned L = 0; L <= 4; ++L) EXPECT_EQ(op->l[L].NAloc, 0u);
  EXPECT_EQ(op->QComplex, 0u);
  EXPECT_EQ(op->MaxLength, 4u);
  // The copy is a bare OperatorType that the test owns, so it is freed by hand.
  FreeOperator(&copy);
}

TEST(OperatorSum, KindsOfTheResult) {
  Op o(4, 0, 2), b(4, 0, 2);
  Add(o.ptr(), {An(0), Cr(0)}, 1.0);
  Add(b.ptr(), {An(1), Cr(1)}, 2.0);
  ASSERT_EQ(OperatorAdd(o.ptr(), b.O, 0.0, 1e-308), 0);  // imaginary factor below the threshold
  EXPECT_EQ(o->l[2].QComplex, 0u);
  ASSERT_EQ(OperatorAdd(o.ptr(), b.O, 0.0, 1e-6), 0);
  EXPECT_EQ(o->l[2].QComplex, 1u);
  // The factor 1e-6 i times b's real 2.0 gives 2e-6 i. The promotion of the block to complex must
  // also leave the term at mode 0 at its old value 1.0.
  EXPECT_NEAR(Prefactor(o.ptr(), {An(1), Cr(1)}).im, 2e-6, 1e-20);
  EXPECT_EQ(Prefactor(o.ptr(), {An(0), Cr(0)}).re, 1.0);
  // A complex B makes complex only the blocks where it is complex.
  Op r(4, 0, 2), c(4, 0, 2);
  Add(r.ptr(), {An(0)}, 1.0);
  Add(r.ptr(), {An(0), Cr(1)}, 1.0);
  Add(c.ptr(), {An(2), Cr(3)}, 0.0, 1.0);
  ASSERT_EQ(OperatorAdd(r.ptr(), c.O), 0);
  EXPECT_EQ(r->l[1].QComplex, 0u);
  EXPECT_EQ(r->l[2].QComplex, 1u);
  // The operator-level kind summarises the filled blocks: 0 when none is complex, 1 when they all
  // are, and 2 for a mix, as here with a real length-1 block beside a complex length-2 block.
  EXPECT_EQ(r->QComplex, 2u);
  // Into an operator with fewer blocks: the missing ones are created with B's table sizes.
  Op small(4, 0, 0), longer(4, 0, 3, 5);
  Add(longer.ptr(), {An(0), An(1), An(2)}, 3.0);
  ASSERT_EQ(OperatorAdd(small.ptr(), longer.O, 2.0, 0.0), 0);
  EXPECT_EQ(small->MaxLength, 3u);
  EXPECT_EQ(small->l[3].NBitsKey, 5u);
  EXPECT_EQ(Prefactor(small.ptr(), {An(0), An(1), An(2)}).re, 6.0);
}

TEST(OperatorSum, AddingAnOperatorToItselfDoubles) {
  Op op(4, 0, 2);
  Add(op.ptr(), {An(0), Cr(1)}, 1.5);
  Add(op.ptr(), {An(1)}, 0.5);
  // Source and destination are the same blocks, so values are read from storage that is being
  // promoted at the same time. Each term must end as (1 + i) times its old value: 1.5 becomes 1.5
  // + 1.5i, not a multiple built from a partly updated value.
  ASSERT_EQ(OperatorAdd(op.ptr(), op.O, 0.0, 1.0), 0);  // O += i O, promoting O's own blocks
  EXPECT_EQ(Prefactor(op.ptr(), {An(0), Cr(1)}).re, 1.5);
  EXPECT_EQ(Prefactor(op.ptr(), {An(0), Cr(1)}).im, 1.5);
  EXPECT_EQ(Prefactor(op.ptr(), {An(1)}).im, 0.5);
}

TEST(OperatorSum, NormalOrderedSumContracts) {
  Op o(4, 0, 2), b(4, 0, 2);
  Add(b.ptr(), {Cr(1), An(1)}, 1.0);  // written a1 a1+
  // Element 0 acts first, so the stored string is a1 a1+ = 1 - a1+ a1. Ordering it yields two
  // terms from one: -1 on {An(1), Cr(1)} and the contraction +1 on the empty string.
  ASSERT_EQ(OperatorAddNormalOrder(o.ptr(), b.O, 1.0, 0.0, QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(Prefactor(o.ptr(), {An(1), Cr(1)}).re, -1.0);
  EXPECT_EQ(Prefactor(o.ptr(), {}).re, 1.0);
  EXPECT_EQ(TermCount(o.O), 2u);
}

TEST(OperatorScale, FactorsAndKinds) {
  Op op(4, 0, 2);
  Add(op.ptr(), {An(0), Cr(0)}, 2.0);
  Add(op.ptr(), {}, 3.0);
  // Scaling by zero sets values to zero but removes no term, so both strings are still counted.
  ASSERT_EQ(OperatorScale(op.ptr(), 0.0, 0.0), 0);
  EXPECT_EQ(TermCount(op.O), 2u);
  // The string is already stored with value 0, so this adds into that slot and V[0] below still
  // refers to it.
  Add(op.ptr(), {An(0), Cr(0)}, 2.0);
  ASSERT_EQ(OperatorScale(op.ptr(), 0.0, 1.0), 0);
  EXPECT_EQ(op->l[2].QComplex, 1u);
  EXPECT_EQ(op->l[2].V[0].re, 0.0);
  EXPECT_EQ(op->l[2].V[0].im, 2.0);
  EXPECT_EQ(op->l[1].QComplex, 0u);  // a block without storage stays real
  // A second factor i turns 2i into -2. The block stays complex even though its value is real
  // again, because scaling does not demote.
  ASSERT_EQ(OperatorScale(op.ptr(), 0.0, 1.0), 0);
  EXPECT_EQ(op->l[2].V[0].re, -2.0);
  // The empty real length-1 block is ignored here; otherwise the kind would be the mixed value 2.
  EXPECT_EQ(op->QComplex, 1u);
}

TEST(OperatorChop, CompactsInPlaceAndKeepsOrder) {
  Op op(4, 0, 2);
  Add(op.ptr(), {An(0), Cr(1)}, 1.0);
  Add(op.ptr(), {An(1), Cr(2)}, 0.2);
  Add(op.ptr(), {An(2), Cr(3)}, -3.0);
  // The test is on magnitude, so -3.0 stays and 0.2 goes. The third term moves down into the
  // second slot, and the allocation shrinks to the two survivors.
  ASSERT_EQ(OperatorChop(op.ptr(), 0.5), 0);
  const OperatorFixedLengthType& B = op->l[2];
  EXPECT_EQ(B.N, 2u);
  EXPECT_EQ(B.NAloc, 2u);
  EXPECT_EQ(B.o[0], An(0));
  // Strings are packed with a stride of L = 2 codes, so o[2] is the first code of term 1.
  EXPECT_EQ(B.o[2], An(2));
  EXPECT_EQ(Prefactor(op.ptr(), {An(0), Cr(1)}).re, 1.0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(2), Cr(3)}).re, -3.0);
  // A string that is not stored reads back as zero.
  EXPECT_EQ(Prefactor(op.ptr(), {An(1), Cr(2)}).re, 0.0);
  // A value equal to eps goes for a string, stays for the constant term.
  Add(op.ptr(), {}, 0.5);
  Add(op.ptr(), {An(3), Cr(3)}, 0.5);
  ASSERT_EQ(OperatorChop(op.ptr(), 0.5), 0);
  EXPECT_EQ(op->l[2].N, 2u);
  EXPECT_EQ(op->l[0].N, 1u);
}

TEST(OperatorChop, FoundTermsStayFindableInLargeBlocks) {
  // Many terms in a small table: chains are rebuilt while the block is compacted.
  Op op(8, 0, 4, 3);
  std::mt19937 rng(2);
  // The block must be real, since the loops below read VRe directly.
  FillRandom(op.ptr(), rng, 3000, 4, false);
  // The expected survivors are copied out before the chop, because compaction moves the strings
  // and values. The loops start at L = 1 since the constant follows a different rule at equality.
  std::map<std::vector<uint16_t>, double> kept;
  for (unsigned L = 1; L <= 4; ++L)
    for (uint32_t t = 0; t < op->l[L].N; ++t)
      if (std::fabs(op->l[L].VRe[t]) > 0.4)
        kept[std::vector<uint16_t>(op->l[L].o + size_t(t) * L, op->l[L].o + size_t(t) * L + L)] = op->l[L].VRe[t];
  std::vector<std::vector<uint16_t>> removed;
  for (unsigned L = 1; L <= 4; ++L)
    for (uint32_t t = 0; t < op->l[L].N; ++t)
      if (!(std::fabs(op->l[L].VRe[t]) > 0.4))
        removed.emplace_back(op->l[L].o + size_t(t) * L, op->l[L].o + size_t(t) * L + L);
  ASSERT_EQ(OperatorChop(op.ptr(), 0.4), 0);
  size_t n = 0;
  for (unsigned L = 1; L <= 4; ++L) n += op->l[L].N;
  EXPECT_EQ(n, kept.size());
  for (const auto& [s, v] : kept)
    EXPECT_EQ(RealOperatorPrefactorLader(op.ptr(), s.data(), unsigned(s.size())), v);
  // Values are moved and not recomputed, so exact equality is required.
  for (const auto& s : removed) {
    const unsigned L = unsigned(s.size());
    // A prefactor of zero could also mean a stored zero, so absence is checked through the lookup
    // itself, which returns a negative index.
    EXPECT_LT(OperatorFindTerm(op->l[L], s.data(), L), 0);
  }
  // The compacted block grows again normally.
  Add(op.ptr(), {An(7), An(7), An(7), An(7)}, 1.0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(7), An(7), An(7), An(7)}).re, 1.0);
}

TEST(OperatorChop, ComplexBlocksAndConstantsBecomeRealWhenTheirImaginaryPartsVanish) {
  struct Case {
    double eps;
    unsigned kind;
  };
  // The imaginary part 1e-9 lies between the two eps values: it is dropped at 1e-6, which makes
  // the block real, and survives at 1e-12. The real parts keep both terms in either case.
  for (const Case c : {Case{1e-6, 0}, Case{1e-12, 1}}) {
    Op op(4, 0, 2);
    Add(op.ptr(), {An(0), Cr(0)}, 1.0, 1e-9);
    Add(op.ptr(), {An(1), Cr(1)}, 2.0, 0.0);
    ASSERT_EQ(OperatorChop(op.ptr(), c.eps), 0);
    EXPECT_EQ(op->l[2].QComplex, c.kind);
    EXPECT_EQ(op->l[2].N, 2u);
    EXPECT_EQ(Prefactor(op.ptr(), {An(1), Cr(1)}).re, 2.0);
    EXPECT_EQ(op->QComplex, c.kind);
  }
  Op gone(4, 0, 0), real(4, 0, 0);
  Add(gone.ptr(), {}, 1e-9, 1e-9);
  // Only the imaginary part is below eps here, so the constant stays and turns real, whereas both
  // parts of the other constant are below it and that term goes.
  Add(real.ptr(), {}, 1.0, 1e-9);
  ASSERT_EQ(OperatorChop(gone.ptr(), 1e-6), 0);
  ASSERT_EQ(OperatorChop(real.ptr(), 1e-6), 0);
  EXPECT_EQ(gone->l[0].N, 0u);
  EXPECT_EQ(real->l[0].N, 1u);
  EXPECT_EQ(real->l[0].QComplex, 0u);
  EXPECT_EQ(real->l[0].VRe[0], 1.0);
  EXPECT_EQ(real->QComplex, 0u);
}

TEST(OperatorChop, NaNTermsGoButANaNConstantStays) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Op op(4, 0, 2);
  Add(op.ptr(), {An(0), Cr(0)}, nan);
  Add(op.ptr(), {An(1), Cr(1)}, 1.0);
  Add(op.ptr(), {}, nan);
  // Comparisons with NaN are false. A string must exceed eps to stay, so it goes; a constant must
  // be below eps to go, so it stays.
  ASSERT_EQ(OperatorChop(op.ptr(), 1e-10), 0);
  EXPECT_EQ(op->l[2].N, 1u);
  EXPECT_EQ(op->l[0].N, 1u);
}

// A negative eps removes nothing: every term of a complex block is kept as well as every real
// one, and the block keeps its imaginary parts.
TEST(OperatorChop, NegativeEpsKeepsEveryTerm) {
  for (const double eps : {-1.0, -1e-300, -HUGE_VAL}) {
    SCOPED_TRACE(eps);
    Op op(4, 0, 2);
    Add(op.ptr(), {An(0), Cr(1)}, 1.0, 0.5);
    // Even an exact zero exceeds a negative eps, so this term has to survive as well.
    Add(op.ptr(), {An(1), Cr(2)}, 0.0, 0.0);
    Add(op.ptr(), {An(2)}, -2.0);
    Add(op.ptr(), {}, 0.25);
    ASSERT_EQ(OperatorChop(op.ptr(), eps), 0);
    EXPECT_EQ(op->l[2].N, 2u);
    EXPECT_EQ(op->l[2].QComplex, 1u);
    EXPECT_EQ(Prefactor(op.ptr(), {An(0), Cr(1)}).im, 0.5);
    EXPECT_EQ(op->l[1].N, 1u);
    EXPECT_EQ(op->l[0].N, 1u);
  }
}
