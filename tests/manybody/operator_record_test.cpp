// The operator record and its hashed term store: blocks, inserts, growth, kinds, copies.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "manybody/operator/operator.h"
#include "operator_test_support.h"

using namespace optest;

TEST(OperatorRecord, NewOperatorHasOnlyTheConstantBlock) {
  Op op;
  EXPECT_STREQ(op->name, "Operator");
  EXPECT_EQ(op->MaxLength, 0u);
  EXPECT_EQ(op->QComplex, 0u);
  EXPECT_EQ(op->l[0].N, 0u);
  EXPECT_EQ(op->Restrictions.N, 0u);
  ASSERT_EQ(RealOperatorAddLader(op.ptr(), nullptr, 0, 1.5), 0);
  ASSERT_EQ(RealOperatorAddLader(op.ptr(), nullptr, 0, 2.0), 0);
  EXPECT_EQ(op->l[0].N, 1u);
  EXPECT_DOUBLE_EQ(op->l[0].VRe[0], 3.5);
}

TEST(OperatorRecord, NamesAreCutTo255Characters) {
  OperatorType O;
  const std::string longName(300, 'x');
  ASSERT_EQ(InitNamedOperator(&O, longName.c_str()), 0);
  EXPECT_EQ(std::string(O.name), std::string(255, 'x'));
  OperatorSetName(&O, "H");
  EXPECT_STREQ(O.name, "H");
  FreeOperator(&O);
  EXPECT_STREQ(O.name, "Free Operator");
  EXPECT_EQ(O.MaxLength, 0u);
}

TEST(OperatorRecord, BlocksBelowANewLengthArePlaceholders) {
  Op op;
  op->NFermion = 4;
  ASSERT_EQ(InitOperatorFixedLength(op.ptr(), 3, 8), 0);
  EXPECT_EQ(op->MaxLength, 3u);
  for (unsigned k : {1u, 2u}) {
    EXPECT_EQ(op->l[k].NBitsKey, 0u);
    ASSERT_NE(op->l[k].KeyList, nullptr);
    EXPECT_EQ(op->l[k].KeyList[0], 0u);
  }
  EXPECT_EQ(op->l[3].NBitsKey, 8u);
  for (unsigned h = 0; h < 256; ++h) ASSERT_EQ(op->l[3].KeyList[h], 0u);
  // A placeholder has one slot: all strings share one chain and are all found.
  for (unsigned a = 0; a < 4; ++a)
    for (unsigned b = 0; b < 4; ++b) Add(op.ptr(), {An(a), Cr(b)}, 10.0 * a + b);
  EXPECT_EQ(op->l[2].N, 16u);
  for (unsigned a = 0; a < 4; ++a)
    for (unsigned b = 0; b < 4; ++b) EXPECT_DOUBLE_EQ(Prefactor(op.ptr(), {An(a), Cr(b)}).re, 10.0 * a + b);
  // Re-creating a length that holds terms empties it and leaves it real.
  Add(op.ptr(), {An(0), Cr(1)}, 0.0, 1.0);
  EXPECT_EQ(op->l[2].QComplex, 1u);
  ASSERT_EQ(InitOperatorFixedLength(op.ptr(), 2, 4), 0);
  EXPECT_EQ(op->l[2].N, 0u);
  EXPECT_EQ(op->l[2].NAloc, 0u);
  EXPECT_EQ(op->l[2].QComplex, 0u);
  EXPECT_EQ(op->l[2].NBitsKey, 4u);
  EXPECT_EQ(op->QComplex, 0u);
}

TEST(OperatorRecord, EqualStringsAccumulateDistinctOrdersDoNot) {
  Op op(4, 0, 2);
  Add(op.ptr(), {An(1), Cr(2)}, 1.0);
  const uint16_t* o = op->l[2].o;
  const uint32_t aloc = op->l[2].NAloc;
  Add(op.ptr(), {An(1), Cr(2)}, 2.0);
  EXPECT_EQ(op->l[2].N, 1u);
  EXPECT_EQ(op->l[2].o, o);
  EXPECT_EQ(op->l[2].NAloc, aloc);
  EXPECT_DOUBLE_EQ(Prefactor(op.ptr(), {An(1), Cr(2)}).re, 3.0);
  Add(op.ptr(), {An(1), Cr(2)}, -3.0);
  EXPECT_EQ(op->l[2].N, 1u);  // a cancelled term stays stored
  EXPECT_EQ(Prefactor(op.ptr(), {An(1), Cr(2)}).re, 0.0);
  Add(op.ptr(), {Cr(2), An(1)}, 5.0);
  EXPECT_EQ(op->l[2].N, 2u);
  EXPECT_EQ(Prefactor(op.ptr(), {An(2), Cr(1)}).re, 0.0);  // absent
}

TEST(OperatorRecord, GrowthStepsByTheModeCountAndAllocatesNothingInBetween) {
  struct Case {
    unsigned nf, nb, step;
  };
  // An operator without modes still grows, by one term at a time.
  for (const Case c : {Case{3, 2, 5}, Case{0, 0, 1}, Case{1, 0, 1}}) {
    Op op(c.nf, c.nb, 1, 2);
    const unsigned modes = c.nf + c.nb;
    const unsigned distinct = 3 * c.step + 1;
    const uint16_t* o = nullptr;
    for (unsigned i = 0; i < distinct; ++i) {
      // Strings need not name existing modes for the store; the mode count only sets the step.
      const uint16_t s = static_cast<uint16_t>(i + modes);
      ASSERT_EQ(RealOperatorAddLader(op.ptr(), &s, 1, 1.0 + i), 0);
      const OperatorFixedLengthType& B = op->l[1];
      EXPECT_EQ(B.NAloc, ((i / c.step) + 1) * c.step) << "term " << i;
      if (i % c.step != 0) {
        EXPECT_EQ(B.o, o) << "no reallocation inside a step";
      }
      o = B.o;
    }
    for (unsigned i = 0; i < distinct; ++i) {
      const uint16_t s = static_cast<uint16_t>(i + modes);
      EXPECT_DOUBLE_EQ(RealOperatorPrefactorLader(op.ptr(), &s, 1), 1.0 + i);
    }
  }
}

TEST(OperatorRecord, LongChainsInASmallTableStayFindable) {
  Op op(16, 0, 3, 2);
  std::mt19937 rng(7);
  std::map<std::vector<uint16_t>, double> ref;
  std::uniform_int_distribution<unsigned> code(0, 0xFFFF);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint16_t> s = {uint16_t(code(rng) & 0x800F), uint16_t(code(rng) & 0x800F), uint16_t(code(rng) & 0x800F)};
    ref[s] += i;
    ASSERT_EQ(RealOperatorAddLader(op.ptr(), s.data(), 3, i), 0);
  }
  EXPECT_EQ(op->l[3].N, ref.size());
  for (const auto& [s, v] : ref) EXPECT_DOUBLE_EQ(RealOperatorPrefactorLader(op.ptr(), s.data(), 3), v);
  // Terms keep the order of their first insertion.
  std::set<std::vector<uint16_t>> seen;
  for (uint32_t t = 0; t < op->l[3].N; ++t)
    EXPECT_TRUE(seen.insert({op->l[3].o + 3 * t, op->l[3].o + 3 * t + 3}).second);
}

TEST(OperatorRecord, KindsFollowTheImaginaryThreshold) {
  Op op(4, 0, 2);
  Add(op.ptr(), {An(0)}, 1.0);
  Add(op.ptr(), {An(0), Cr(0)}, 2.0);
  Add(op.ptr(), {An(1), Cr(1)}, 3.0, 1e-308);  // below 2.2250738585072014e-307: stays real
  EXPECT_EQ(op->l[2].QComplex, 0u);
  EXPECT_EQ(op->QComplex, 0u);
  Add(op.ptr(), {An(2), Cr(2)}, 4.0, 1e-300);  // promotes, earlier values keep imaginary part 0
  EXPECT_EQ(op->l[2].QComplex, 1u);
  EXPECT_EQ(op->QComplex, 2u);
  EXPECT_EQ(op->l[2].V[0].re, 2.0);
  EXPECT_EQ(op->l[2].V[0].im, 0.0);
  EXPECT_EQ(op->l[2].V[1].re, 3.0);
  EXPECT_EQ(op->l[2].V[2].im, 1e-300);
  // A complex first term of an empty block makes it complex; the constant term counts too.
  ASSERT_EQ(ComplexOperatorAddLader(op.ptr(), nullptr, 0, 0.0, 1.0), 0);
  EXPECT_EQ(op->QComplex, 2u);
  ASSERT_EQ(MakeRealOperatorFixedLengthComplex(op.ptr(), 1), 0);
  EXPECT_EQ(op->QComplex, 1u);
  EXPECT_EQ(MakeRealOperatorFixedLengthComplex(op.ptr(), 3), 2);
  // Promoting a block that never held a term leaves it real until a complex term arrives.
  ASSERT_EQ(InitOperatorFixedLength(op.ptr(), 4, 8), 0);
  ASSERT_EQ(MakeRealOperatorFixedLengthComplex(op.ptr(), 4), 0);
  EXPECT_EQ(op->l[4].QComplex, 0u);
  Add(op.ptr(), {An(0), An(1), Cr(1), Cr(0)}, 1.0, 2.0);
  EXPECT_EQ(op->l[4].QComplex, 1u);
  EXPECT_EQ(Prefactor(op.ptr(), {An(0), An(1), Cr(1), Cr(0)}).im, 2.0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(3), An(1), Cr(1), Cr(0)}).im, 0.0);
}

TEST(OperatorRecord, InsertsRefuseMissingBlocks) {
  Op op(4, 0, 1);
  const uint16_t s[2] = {An(0), Cr(1)};
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealOperatorAddLader(op.ptr(), s, 2, 1.0), 1);
  EXPECT_EQ(OperatorAddLader(op.ptr(), s, 2, 1.0, 1.0), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("MakeRealOperatorFixedLengthComplex at length=2 failed in OperatorAddLader"), std::string::npos);
  EXPECT_EQ(RealOperatorPrefactorLader(op.ptr(), s, 2), 0.0);
}

TEST(OperatorRecord, ModeCountsBeyondFifteenBitsAreRefused) {
  testing::internal::CaptureStdout();
  OperatorType big;
  InitOperator(&big);
  big.NFermion = 32760;
  big.NBoson = 9;
  EXPECT_EQ(InitOperatorFixedLength(&big, 2, 8), 1);
  EXPECT_EQ(big.MaxLength, 0u);
  OperatorType target, copy;
  EXPECT_EQ(InitOperatorForMult(&target, 2, &big, &big), 1);
  EXPECT_EQ(InitOperatorCopySettings(&copy, big), 1);
  big.NBoson = 8;  // exactly 32768 modes: the largest code is 0x7FFF
  EXPECT_EQ(InitOperatorFixedLength(&big, 2, 8), 0);
  testing::internal::GetCapturedStdout();
  FreeOperator(&target);
  FreeOperator(&copy);
  FreeOperator(&big);
}

TEST(OperatorRecord, ProductTargetsHaveEveryLengthWithFullTables) {
  Op a(4, 1, 2), b(4, 1, 1), c(4, 1, 4);
  Add(a.ptr(), {An(0), Cr(0)}, 0.0, 1.0);
  ASSERT_EQ(a->QComplex, 1u);
  OperatorType t;
  ASSERT_EQ(InitOperatorForMult(&t, 3, a.ptr(), b.ptr(), c.ptr()), 0);
  EXPECT_EQ(t.MaxLength, 7u);
  EXPECT_EQ(t.NFermion, 4u);
  EXPECT_EQ(t.NBoson, 1u);
  EXPECT_EQ(t.QComplex, 0u);
  for (unsigned k = 1; k <= 7; ++k) EXPECT_EQ(t.l[k].NBitsKey, 8u);
  FreeOperator(&t);
}

TEST(OperatorRecord, CopyIsDeepAndKeepsNumberingChainsAndKinds) {
  Op op(6, 1, 3, 3);
  std::mt19937 rng(3);
  FillRandom(op.ptr(), rng, 60, 3, false);
  Add(op.ptr(), {Cr(6), An(2), Cr(1)}, 0.5, 0.25);
  ASSERT_EQ(InitOperatorFixedLength(op.ptr(), 5, 6), 0);  // an empty top block and a placeholder
  OperatorType copy;
  ASSERT_EQ(OperatorCopy(&copy, op.O), 0);
  EXPECT_EQ(copy.MaxLength, 5u);
  EXPECT_EQ(copy.QComplex, op->QComplex);
  EXPECT_EQ(copy.l[4].NBitsKey, 0u);
  EXPECT_EQ(copy.l[5].NBitsKey, 6u);
  for (unsigned k = 0; k <= 3; ++k) {
    const OperatorFixedLengthType &s = op->l[k], &d = copy.l[k];
    ASSERT_EQ(d.N, s.N);
    EXPECT_EQ(d.QComplex, s.QComplex);
    for (uint32_t t = 0; t < s.N; ++t) {
      for (unsigned j = 0; j < k; ++j) EXPECT_EQ(d.o[t * k + j], s.o[t * k + j]);
      if (k > 0) {
        EXPECT_EQ(d.Next[t], s.Next[t]);
      }
      const double sv = s.QComplex ? s.V[t].re : s.VRe[t];
      const double dv = d.QComplex ? d.V[t].re : d.VRe[t];
      EXPECT_EQ(sv, dv);
    }
    if (k > 0 && s.N > 0) {
      EXPECT_NE(d.o, s.o);
      for (unsigned h = 0; h < (1u << s.NBitsKey); ++h) EXPECT_EQ(d.KeyList[h], s.KeyList[h]);
    }
  }
  // The copy grows on its own.
  const uint32_t before = op->l[3].N;
  const Complex16 old = Prefactor(op.ptr(), {An(0), An(1), An(2)});
  Add(&copy, {An(0), An(1), An(2)}, 9.0);
  Add(&copy, {Cr(6), Cr(6), Cr(6)}, 9.0);
  EXPECT_EQ(op->l[3].N, before);
  EXPECT_EQ(Prefactor(op.ptr(), {An(0), An(1), An(2)}).re, old.re);
  EXPECT_EQ(Prefactor(op.ptr(), {Cr(6), Cr(6), Cr(6)}).re, 0.0);
  EXPECT_EQ(Prefactor(&copy, {Cr(6), Cr(6), Cr(6)}).re, 9.0);
  FreeOperator(&copy);
}

TEST(OperatorRecord, RestrictionsAreCopiedIndependently) {
  Op op(10, 0, 2);
  DeterminantRestrictionType& R = op->Restrictions;
  R.N = 2;
  R.NFermion = 10;
  R.NWord = 2;
  for (int g = 0; g < 2; ++g) {
    R.MinOcc.push_back(g);
    R.MaxOcc.push_back(3 + g);
    R.Mask.push_back({static_cast<uint8_t>(0xF0 >> g), 0xC0});
  }
  OperatorType copy;
  ASSERT_EQ(InitOperatorCopySettings(&copy, op.O), 0);
  ASSERT_EQ(copy.Restrictions.N, 2u);
  R.Mask[1][0] = 0;  // the copy is independent
  EXPECT_EQ(copy.Restrictions.MaxOcc[1], 4u);
  EXPECT_EQ(copy.Restrictions.Mask[1][0], 0x78);
  FreeOperator(&copy);
}

TEST(OperatorRecord, TrimmingDropsOnlyEmptyTopBlocks) {
  Op op(4, 0, 4);
  Add(op.ptr(), {An(0), Cr(1)}, 1.0);
  ASSERT_EQ(OperatorSetMaxLength(op.ptr()), 0);
  EXPECT_EQ(op->MaxLength, 2u);
  ASSERT_EQ(OperatorSetMaxLength(op.ptr()), 0);
  EXPECT_EQ(op->MaxLength, 2u);
  Op constant(4, 0, 3);
  Add(constant.ptr(), {}, 2.0);
  OperatorSetMaxLength(constant.ptr());
  EXPECT_EQ(constant->MaxLength, 0u);
  // The trimmed operator can grow again.
  ASSERT_EQ(InitOperatorFixedLength(constant.ptr(), 2, 8), 0);
  Add(constant.ptr(), {An(3), Cr(3)}, 1.0);
  EXPECT_EQ(Prefactor(constant.ptr(), {An(3), Cr(3)}).re, 1.0);
}

TEST(OperatorRecord, DiagonalOffsetAddsNumberOperators) {
  Op op(4, 0, 0);
  unsigned short modes[3] = {0, 2, 2};
  ASSERT_EQ(RealOperatorAddDiagonalOffset(op.ptr(), modes, 3, 0.5), 0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(0), Cr(0)}).re, 0.5);
  EXPECT_EQ(Prefactor(op.ptr(), {An(2), Cr(2)}).re, 1.0);
  ASSERT_EQ(ComplexOperatorAddDiagonalOffset(op.ptr(), modes, 1, Complex16{0.0, 1.0}), 0);
  EXPECT_EQ(Prefactor(op.ptr(), {An(0), Cr(0)}).im, 1.0);
  EXPECT_EQ(RealOperatorAddDiagonalOffset(op.ptr(), modes, 0, 1.0), 0);
}
