// Plain operator products: the concatenated strings as they stand, against term tables and
// against the composition of the factors' actions; the in-place and scaled forms.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "operator_algebra_support.h"

using namespace optest;

namespace {

struct Target {
  OperatorType O;
  template <class... F>
  explicit Target(const OperatorType& first, const F&... rest) {
    InitOperatorForMult(&O, 1 + int(sizeof...(F)), &first, &rest...);
  }
  ~Target() { FreeOperator(&O); }
};

// Blocks up to the longest row, then the rows as stored.
void Build(OperatorType* x, const std::vector<TermRow>& rows) {
  unsigned maxLength = 0;
  for (const TermRow& r : rows) maxLength = std::max<unsigned>(maxLength, unsigned(r.codes.size()));
  for (unsigned k = 1; k <= maxLength; ++k) InitOperatorFixedLength(x, k, 8);
  for (const TermRow& r : rows)
    ASSERT_EQ(OperatorAddLader(x, r.codes.data(), unsigned(r.codes.size()), r.value.re, r.value.im), 0);
}

State Unit(const Det& d) { return State{{d, Complex16{1.0, 0.0}}}; }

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

}  // namespace

TEST(OperatorPlainProduct, TermTables) {
  // Each case: A, B, letters, the expected terms of op(A) op(B).
  struct Case {
    const char* name;
    std::vector<TermRow> a, b;
    char la, lb;
    std::vector<TermRow> expected;
  };
  const std::vector<Case> cases = {
      {"2 a+_1 times 3 a_1", {R({Cr(1)}, 2)}, {R({An(1)}, 3)}, 'N', 'N', {R({An(1), Cr(1)}, 6)}},
      {"(2 a+_1)^+ times 3 a_1 keeps the vanishing string", {R({Cr(1)}, 2)}, {R({An(1)}, 3)}, 'D', 'N',
       {R({An(1), An(1)}, 6)}},
      {"dagger of a complex length-2 term", {C({An(2), Cr(1)}, 1, 2)}, {R({}, 1)}, 'D', 'N',
       {C({An(1), Cr(2)}, 1, -2)}},
      {"(1 + a+_1)^2", {R({}, 1), R({Cr(1)}, 1)}, {R({}, 1), R({Cr(1)}, 1)}, 'N', 'N',
       {R({}, 1), R({Cr(1)}, 2), R({Cr(1), Cr(1)}, 1)}},
      {"a constant scales the other factor", {R({}, 5)}, {R({An(1), Cr(0)}, 1), R({}, 2)}, 'N', 'N',
       {R({}, 10), R({An(1), Cr(0)}, 5)}},
      {"B's codes come first", {R({An(0)}, 1)}, {R({Cr(2), An(1)}, 1)}, 'N', 'N', {R({Cr(2), An(1), An(0)}, 1)}},
      {"complex times real, B daggered", {C({Cr(0)}, 0, 1)}, {R({An(1), Cr(2)}, 2)}, 'N', 'D',
       {C({An(2), Cr(1), Cr(0)}, 0, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op a(3, 0, 0), b(3, 0, 0);
    Build(a.ptr(), c.a);
    Build(b.ptr(), c.b);
    Target t(a.O, b.O);
    ASSERT_EQ(OperatorMultiply2(&t.O, a.O, b.O, c.la, c.lb), 0);
    ExpectTerms(t.O, c.expected);
  }
}

TEST(OperatorPlainProduct, ProductsActAsTheirComposition) {
  // Random strings over 3 fermions and 1 boson, real and complex: every letter pair of the
  // two-factor product, and the three- to five-factor products, act as their factors in turn.
  std::mt19937 rng(105);
  const std::vector<Det> basis = Basis(3, 1, 2);
  const char letters[][2] = {{'N', 'N'}, {'D', 'N'}, {'N', 'D'}, {'D', 'D'}};
  for (int trial = 0; trial < 8; ++trial) {
    Op a(3, 1, 2), b(3, 1, 2), c(3, 1, 1), d(3, 1, 1), e(3, 1, 1);
    for (Op* x : {&a, &b, &c, &d, &e}) FillRandom(x->ptr(), rng, 3, x->O.MaxLength, trial % 2 == 0);
    for (const auto& ls : letters) {
      Target t(a.O, b.O);
      ASSERT_EQ(OperatorMultiply2(&t.O, a.O, b.O, ls[0], ls[1]), 0);
      const Lettered la(a.O, ls[0]), lb(b.O, ls[1]);
      for (const Det& det : basis)
        ASSERT_LT(Distance(Apply(t.O, Unit(det)), Apply(la.O, Apply(lb.O, Unit(det)))), 1e-12) << ls[0] << ls[1];
    }
    for (const char* ls : {"NNN", "DNN", "NND"}) {
      Target t(a.O, b.O, c.O);
      ASSERT_EQ(OperatorMultiply3(&t.O, a.O, b.O, c.O, ls[0], ls[1], ls[2]), 0);
      const Lettered la(a.O, ls[0]), lc(c.O, ls[2]);
      for (const Det& det : basis)
        ASSERT_LT(Distance(Apply(t.O, Unit(det)), Apply(la.O, Apply(b.O, Apply(lc.O, Unit(det))))), 1e-12) << ls;
    }
    Target t4(a.O, b.O, c.O, d.O);
    ASSERT_EQ(OperatorMultiply4(&t4.O, a.O, b.O, c.O, d.O, 'N', 'D', 'N', 'D'), 0);
    const Lettered lb(b.O, 'D'), ld(d.O, 'D');
    Target t5(a.O, b.O, c.O, d.O, e.O);
    ASSERT_EQ(OperatorMultiply5(&t5.O, a.O, b.O, c.O, d.O, e.O, 'N', 'N', 'N', 'D', 'N'), 0);
    for (const Det& det : basis) {
      ASSERT_LT(Distance(Apply(t4.O, Unit(det)), Apply(a.O, Apply(lb.O, Apply(c.O, Apply(ld.O, Unit(det)))))), 1e-12);
      ASSERT_LT(Distance(Apply(t5.O, Unit(det)),
                         Apply(a.O, Apply(b.O, Apply(c.O, Apply(ld.O, Apply(e.O, Unit(det))))))),
                1e-12);
    }
  }
}

TEST(OperatorPlainProduct, RefusalsLeaveTheTargetAlone) {
  Op a(2, 0, 1), b(2, 0, 1);
  Add(a.ptr(), {Cr(1)}, 2.0);
  Add(b.ptr(), {An(1)}, 3.0);
  testing::internal::CaptureStdout();
  Op small(2, 0, 1);
  EXPECT_EQ(OperatorMultiply2(small.ptr(), a.O, b.O, 'N', 'N'), 1);
  Op big(2, 0, 3);
  EXPECT_EQ(OperatorMultiply2(big.ptr(), a.O, b.O, 'N', 'N'), 0);  // more blocks than needed is fine
  EXPECT_EQ(OperatorMultiply3(big.ptr(), a.O, b.O, a.O, 'N', 'N', 'N'), 0);  // 1+1+1 = 3 exactly
  Op four(2, 0, 4);
  EXPECT_EQ(OperatorMultiply3(four.ptr(), a.O, b.O, a.O, 'N', 'N', 'N'), 1);
  Target t(a.O, b.O);
  EXPECT_EQ(OperatorMultiply2(&t.O, a.O, b.O, 'X', 'N'), 1);
  EXPECT_EQ(OperatorMultiply2(&t.O, t.O, b.O, 'N', 'N'), 1);  // the target as a factor
  Target t3(a.O, b.O, a.O);
  EXPECT_EQ(OperatorMultiply3(&t3.O, a.O, b.O, a.O, 'N', 'D', 'N'), 1);
  EXPECT_EQ(OperatorMultiply3(&t3.O, a.O, b.O, a.O, 'N', 'N', 'Q'), 1);
  Target t5(a.O, b.O, a.O, b.O, a.O);
  EXPECT_EQ(OperatorMultiply5(&t5.O, a.O, b.O, a.O, b.O, a.O, 'N', 'N', 'D', 'N', 'N'), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* text : {"Length of output operator does not match in OperatorMultiply2\n",
                           "Length of output operator does not match in OperatorMultiply3\n",
                           "in OperatorMultiply2 unrecognized input for Aset and or Bset\n",
                           "in OperatorMultiply3 unrecognized input for Aset Bset and or Cset\n",
                           "in OperatorMultiply3 Still to do\nOperatorMultiply3 failed in OperatorMultiply5\n"})
    EXPECT_NE(out.find(text), std::string::npos) << text;
  EXPECT_EQ(TermCount(small.O) + TermCount(four.O) + TermCount(t.O) + TermCount(t3.O) + TermCount(t5.O), 0u);
  EXPECT_EQ(TermCount(big.O), 2u);  // 6 a+_1 a_1 twice over, and the length-3 string
}

TEST(OperatorPlainProduct, EmptyFactorAndPromotionByKind) {
  Op a(2, 0, 1), empty(2, 0, 1);
  Add(a.ptr(), {Cr(0)}, 1.0);
  Target e(a.O, empty.O);
  EXPECT_EQ(OperatorMultiply(&e.O, a.O, empty.O), 0);
  EXPECT_EQ(TermCount(e.O), 0u);
  EXPECT_EQ(e.O.MaxLength, 2u);
  // A complex block without terms promotes a real target block of its length that holds terms.
  Op target(2, 0, 2), c(2, 0, 1), r(2, 0, 1);
  Add(target.ptr(), {An(0), Cr(1)}, 4.0);
  Add(r.ptr(), {Cr(1)}, 1.0);
  c->l[1].QComplex = 1;  // complex kind, no storage
  ASSERT_EQ(OperatorMultiply2(target.ptr(), c.O, r.O, 'N', 'N'), 0);
  ExpectTerms(target.O, {C({An(0), Cr(1)}, 4, 0)});
}

TEST(OperatorPlainProduct, InPlaceForms) {
  // Squaring in place: O = a+_0 a_1 + 2 a+_1 a_0 named "hop" with a restriction; O^2 keeps the name
  // and drops the restriction, and acts as O applied twice.
  Op o(2, 0, 2);
  Add(o.ptr(), {An(1), Cr(0)}, 1.0);
  Add(o.ptr(), {An(0), Cr(1)}, 2.0);
  OperatorSetName(o.ptr(), "hop");
  o->Restrictions.N = 1;
  o->Restrictions.MinOcc = {0};
  o->Restrictions.MaxOcc = {1};
  o->Restrictions.Mask = {{0xC0}};
  Op ref(2, 0, 2);
  OperatorCopy(ref.ptr(), o.O);
  ASSERT_EQ(OperatorMultiplyInline(o.ptr(), o.O), 0);
  EXPECT_STREQ(o->name, "hop");
  EXPECT_EQ(o->Restrictions.N, 0u);
  EXPECT_EQ(o->MaxLength, 4u);
  for (const Det& d : Basis(2, 0, 0)) EXPECT_LT(Distance(Apply(o.O, Unit(d)), Apply(ref.O, Apply(ref.O, Unit(d)))), 1e-14);
  ExpectTerms(o.O, {R({An(1), Cr(0), An(1), Cr(0)}, 1), R({An(1), Cr(0), An(0), Cr(1)}, 2),
                    R({An(0), Cr(1), An(1), Cr(0)}, 2), R({An(0), Cr(1), An(0), Cr(1)}, 4)});

  // Normal-ordered in place equals the normal-ordered product into a fresh target.
  Op n(2, 0, 2);
  OperatorCopy(n.ptr(), ref.O);
  Target fresh(ref.O, ref.O);
  ASSERT_EQ(OperatorMultiply2NormalOrder(&fresh.O, ref.O, ref.O, 'N', 'N', QDetNotOrderedFcFaBcBa), 0);
  ASSERT_EQ(OperatorMultiplyNormalOrderInline(n.ptr(), ref.O, QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(QOperatorEqual(&n.O, &fresh.O, 1e-14), 1);

  // A product that cannot be prepared (more modes than a code names) leaves O as it was.
  Op bad(2, 0, 1);
  Add(bad.ptr(), {Cr(1)}, 3.0);
  bad->NFermion = 40000;
  OperatorSetName(bad.ptr(), "bad");
  testing::internal::CaptureStdout();
  EXPECT_EQ(OperatorMultiplyInline(bad.ptr(), ref.O), 1);
  EXPECT_EQ(OperatorMultiplyNormalOrderInline(bad.ptr(), ref.O, QDetNotOrderedFcFaBcBa), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("OperatorMultiply2 failed in OperatorMultiplyInline\n"), std::string::npos);
  bad->NFermion = 2;
  EXPECT_STREQ(bad->name, "bad");
  ExpectTerms(bad.O, {R({Cr(1)}, 3)});
}

TEST(OperatorPlainProduct, ScaledNormalOrderScalesWhatTheTargetHeld) {
  Op a(2, 0, 1), b(2, 0, 1);
  Add(a.ptr(), {Cr(0)}, 1.0);
  Add(b.ptr(), {An(0)}, 1.0);
  Target t(a.O, b.O);
  Add(&t.O, {}, 3.0);
  ASSERT_EQ(OperatorMultiplyScaledNormalOrder(&t.O, a.O, b.O, 0.0, 2.0, QDetNotOrderedFcFaBcBa), 0);
  ExpectTerms(t.O, {C({}, 0, 6), C({An(0), Cr(0)}, 0, 2)});
  // a_0 a+_0 normal-ordered is 1 - a+_0 a_0: the contraction lands in the constant too.
  Target u(b.O, a.O);
  ASSERT_EQ(OperatorMultiplyScaledNormalOrder(&u.O, b.O, a.O, 2.0, 0.0, QDetNotOrderedFcFaBcBa), 0);
  ExpectTerms(u.O, {R({}, 2), R({An(0), Cr(0)}, -2)});
  testing::internal::CaptureStdout();
  Op small(2, 0, 1);
  Add(small.ptr(), {Cr(1)}, 1.0);
  EXPECT_EQ(OperatorMultiplyScaledNormalOrder(small.ptr(), a.O, b.O, 5.0, 0.0, QDetNotOrderedFcFaBcBa), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "OperatorMultiply2NormalOrder failed in OperatorMultiplyScaledNormalOrder\n"),
            std::string::npos);
  ExpectTerms(small.O, {R({Cr(1)}, 1)});  // not scaled
}
