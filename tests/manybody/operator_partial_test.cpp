// Mode counts, partial operators, particle-hole exchange and operators from matrices: term tables
// of small operators, look-ups after renumbering, refusals at the mode limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "builders/ladder_filters.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator_from_matrix.h"
#include "manybody/operator/operator_holes.h"
#include "manybody/operator/operator_partial.h"
#include "operator_algebra_support.h"

using namespace optest;

namespace {

struct Owned {
  OperatorType O{};
  ~Owned() { FreeOperator(&O); }
};

// Every stored term is found again through the hash index.
void ExpectIndexed(const OperatorType& O) {
  for (unsigned L = 1; L <= O.MaxLength; ++L)
    for (uint32_t t = 0; t < O.l[L].N; ++t)
      EXPECT_EQ(OperatorFindTerm(O.l[L], O.l[L].o + size_t(t) * L, L), long(t)) << "length " << L;
}

bool All(const unsigned short*, unsigned, const OperatorModeGroups&) { return true; }

}  // namespace

TEST(OperatorModeCounts, RaisingAndLoweringTheFermionCount) {
  // 4 fermions, 2 bosons (modes 4, 5). Raising NF to 6 moves the bosons to 6, 7.
  Op o(4, 2, 2);
  Add(o.ptr(), {An(4), Cr(5)}, 1.0);       // b+_5 b_4
  Add(o.ptr(), {An(0), Cr(3)}, 2.0);       // fermion hop
  Add(o.ptr(), {Cr(4)}, 3.0, 1.0);         // b+_4
  Add(o.ptr(), {}, 0.5);
  ASSERT_EQ(OperatorChangeNFandNB(o.ptr(), 6, 2), 0);
  EXPECT_EQ(o->NFermion, 6u);
  EXPECT_EQ(o->NBoson, 2u);
  EXPECT_EQ(o->NWord, 3u);
  ExpectTerms(o.O, {R({}, 0.5), C({Cr(6)}, 3, 1), R({An(0), Cr(3)}, 2), R({An(6), Cr(7)}, 1)});
  ExpectIndexed(o.O);
  EXPECT_EQ(Prefactor(o.ptr(), {An(6), Cr(7)}).re, 1.0);

  // Lowering 6 -> 4 drops the terms on modes 4, 5 and moves the bosons back.
  Add(o.ptr(), {An(4), Cr(0)}, 9.0);
  Add(o.ptr(), {Cr(5)}, 9.0);
  ASSERT_EQ(OperatorChangeNFandNB(o.ptr(), 4, 2), 0);
  ExpectTerms(o.O, {R({}, 0.5), C({Cr(4)}, 3, 1), R({An(0), Cr(3)}, 2), R({An(4), Cr(5)}, 1)});
  ExpectIndexed(o.O);
  EXPECT_EQ(o->NWord, 3u);

  // Lowering NB drops the terms on the removed boson, keeps the rest.
  ASSERT_EQ(OperatorChangeNFandNB(o.ptr(), 4, 1), 0);
  ExpectTerms(o.O, {R({}, 0.5), C({Cr(4)}, 3, 1), R({An(0), Cr(3)}, 2)});
  EXPECT_EQ(o->NWord, 2u);
  ASSERT_EQ(OperatorChangeNFandNB(o.ptr(), 0, 0), 0);
  ExpectTerms(o.O, {R({}, 0.5)});
  EXPECT_EQ(o->NWord, 0u);
}

TEST(OperatorModeCounts, LimitsOfTheModeNumbers) {
  Op fermions(2, 0, 2);
  Add(fermions.ptr(), {An(1), Cr(0)}, 1.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(OperatorChangeNFandNB(fermions.ptr(), 65536, 0), 0);  // no boson terms to move
  EXPECT_EQ(OperatorChangeNFandNB(fermions.ptr(), 65537, 0), 1);
  EXPECT_EQ(OperatorChangeNFandNB(fermions.ptr(), 60000, 5537), 1);
  // A boson code that would pass mode 32767 is refused and the operator kept.
  Op bosons(2, 1, 1);
  Add(bosons.ptr(), {Cr(2)}, 1.0);
  EXPECT_EQ(OperatorChangeNFandNB(bosons.ptr(), 32768, 1), 1);
  EXPECT_EQ(OperatorChangeNFandNB(bosons.ptr(), 40000, 1), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in ChangeNFandNB NFnew (65537) + NBnew (0) larger than 65536 (65537)\n"), std::string::npos);
  EXPECT_NE(out.find("Error in ChangeNFandNB: boson mode 2 would become mode 32768, beyond the 32768 modes a ladder "
                     "code can name\n"),
            std::string::npos);
  EXPECT_EQ(fermions->NFermion, 65536u);
  ExpectTerms(fermions.O, {R({An(1), Cr(0)}, 1)});
  EXPECT_EQ(bosons->NFermion, 2u);
  ExpectTerms(bosons.O, {R({Cr(2)}, 1)});
  // The last mode a code names is still reached; a boson that is dropped needs no room.
  ASSERT_EQ(OperatorChangeNFandNB(bosons.ptr(), 32767, 1), 0);
  ExpectTerms(bosons.O, {R({Cr(32767)}, 1)});
  ExpectIndexed(bosons.O);
  ASSERT_EQ(OperatorChangeNFandNB(bosons.ptr(), 40000, 0), 0);
  EXPECT_EQ(TermCount(bosons.O), 0u);
}

TEST(OperatorModeCounts, LargeBlocksTakeTheParallelLoops) {
  // Every hop (A j, C i) over 100 fermions and 2 bosons, value 1000 i + j + 1: lowering NF to 40
  // keeps the hops among modes 0..39 and the bosons (now 40, 41); raising back to 100 moves the
  // bosons to 100, 101 again. Values are found through the index after each step.
  const unsigned nf = 100, nb = 2, n = nf + nb;
  Op o(nf, nb, 2, 12);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) Add(o.ptr(), {An(j), Cr(i)}, 1000.0 * i + j + 1);
  auto expect = [&](unsigned newNF) {
    const auto map = [&](unsigned m) { return m < nf ? m : newNF + (m - nf); };
    size_t kept = 0;
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) {
        if ((i >= newNF && i < nf) || (j >= newNF && j < nf)) continue;
        ++kept;
        ASSERT_EQ(Prefactor(o.ptr(), {An(map(j)), Cr(map(i))}).re, 1000.0 * i + j + 1) << i << " " << j;
      }
    EXPECT_EQ(TermCount(o.O), kept);
  };
  ASSERT_EQ(OperatorChangeNFandNB(o.ptr(), 40, nb), 0);
  expect(40);
  ExpectIndexed(o.O);
  ASSERT_EQ(OperatorChangeNFandNB(o.ptr(), nf, nb), 0);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      const bool kept = (i < 40 || i >= nf) && (j < 40 || j >= nf);
      EXPECT_EQ(Prefactor(o.ptr(), {An(j), Cr(i)}).re, kept ? 1000.0 * i + j + 1 : 0.0);
    }
  ExpectIndexed(o.O);
}

TEST(OperatorPartial, ReduceKeepsOccupationConservingTerms) {
  Op o(4, 0, 4);
  Add(o.ptr(), {An(1), Cr(1)}, 1.0);                  // a+_1 a_1: kept
  Add(o.ptr(), {An(1), An(2), Cr(2), Cr(1)}, 2.0);    // a+_1 a+_2 a_2 a_1: kept (normal-ordered)
  Add(o.ptr(), {An(2), Cr(1)}, 3.0);                  // a+_1 a_2: dropped
  Add(o.ptr(), {Cr(1)}, 4.0);                         // a+_1: dropped
  Add(o.ptr(), {An(3), Cr(2)}, 5.0, 1.0);             // no listed mode: kept
  Add(o.ptr(), {}, 6.0);
  Owned r;
  ReduceOperator(o.O, &r.O, {1});
  EXPECT_EQ(r.O.NFermion, 4u);
  // a+_1 a+_2 a_2 a_1 = -a+_2 a+_1 a_2 a_1 in the standard order; the length-2 block is complex.
  ExpectTerms(r.O, {R({}, 6), C({An(1), Cr(1)}, 1, 0), C({An(3), Cr(2)}, 5, 1), R({An(1), An(2), Cr(1), Cr(2)}, -2)});
  const std::vector<unsigned short> listed = {1};
  const uint16_t hop[] = {An(2), Cr(1)}, number[] = {An(1), Cr(1)};
  EXPECT_EQ(OppFixedLengthContributes(nullptr, 0, listed), 1);
  EXPECT_EQ(OppFixedLengthContributes(number, 2, listed), 1);
  EXPECT_EQ(OppFixedLengthContributes(hop, 2, listed), 0);
  EXPECT_EQ(OppFixedLengthContributes(hop, 2, {3}), 1);
}

TEST(OperatorPartial, ExtractWithAndWithoutRemove) {
  Op o(3, 0, 2);
  Add(o.ptr(), {}, 1.0);
  Add(o.ptr(), {An(0), Cr(1)}, 2.0);
  Add(o.ptr(), {An(2), Cr(2)}, 3.0, -1.0);
  Add(o.ptr(), {Cr(0)}, 4.0);
  Owned all, touching, fixed;
  extractPartialOperator(o.ptr(), &all.O, {}, All);
  EXPECT_EQ(QOperatorEqual(&all.O, &o.O, 1e-15), 1);
  extractPartialOperator(o.ptr(), &touching.O, {{0}}, isCrAnIncluded, true);
  ExpectTerms(touching.O, {R({Cr(0)}, 4), C({An(0), Cr(1)}, 2, 0)});
  // The selected terms stay in the source with value 0 until a clean-up.
  ExpectTerms(o.O, {R({}, 1), R({Cr(0)}, 0), C({An(0), Cr(1)}, 0, 0), C({An(2), Cr(2)}, 3, -1)});
  OperatorRemoveSmallValues(o.ptr(), 0.0);
  ExpectTerms(o.O, {R({}, 1), C({An(2), Cr(2)}, 3, -1)});
  // One length into an initialised target; its other blocks are left alone.
  Op target(3, 0, 2);
  Add(target.ptr(), {Cr(1)}, 7.0);
  extractPartialOperatorFixedLength(o.ptr(), target.ptr(), {{2}}, isCrAnConservesSubspaceOccupation, 2);
  ExpectTerms(target.O, {R({Cr(1)}, 7), C({An(2), Cr(2)}, 3, -1)});
}

TEST(OperatorPartial, EmptyOrbitalsCompareWholeCodes) {
  Op o(2, 0, 2);
  Add(o.ptr(), {Cr(0)}, 1.0);
  Add(o.ptr(), {An(0)}, 2.0);
  Add(o.ptr(), {An(0), Cr(1)}, 3.0);
  Add(o.ptr(), {An(1), Cr(1)}, 4.0);
  ASSERT_EQ(PrepareOperatorForEmptyOrbitals(o.ptr(), {Cr(0)}, 0), 0);
  ExpectTerms(o.O, {R({An(0)}, 2), R({An(0), Cr(1)}, 3), R({An(1), Cr(1)}, 4)});
  ASSERT_EQ(PrepareOperatorForEmptyOrbitals(o.ptr(), {An(0)}, 2), 0);  // length 1 not searched
  ExpectTerms(o.O, {R({An(0)}, 2), R({An(1), Cr(1)}, 4)});
  ExpectIndexed(o.O);
  ASSERT_EQ(PrepareOperatorForEmptyOrbitals(o.ptr(), {An(0)}, 5), 0);
  EXPECT_EQ(TermCount(o.O), 2u);
}

TEST(OperatorHoles, ExchangeCreatorsAndAnnihilators) {
  // a+_1 a_1 with mode 1 listed: a_1 a+_1 plain, 1 - a+_1 a_1 normal-ordered.
  Op n(2, 0, 2);
  Add(n.ptr(), {An(1), Cr(1)}, 1.0);
  Add(n.ptr(), {An(0), Cr(0)}, 2.0);
  const unsigned short one[] = {1};
  Owned plain, ordered;
  ASSERT_EQ(OperatorToHoles(&n.O, &plain.O, one, 1), 0);
  ExpectTerms(plain.O, {R({Cr(1), An(1)}, 1), R({An(0), Cr(0)}, 2)});
  ExpectIndexed(plain.O);
  ASSERT_EQ(OperatorToHolesNormalOrdered(&n.O, &ordered.O, one, 1, QDetNotOrderedFcFaBcBa), 0);
  ExpectTerms(ordered.O, {R({}, 1), R({An(1), Cr(1)}, -1), R({An(0), Cr(0)}, 2)});
  Op inl(2, 0, 2);
  OperatorCopy(inl.ptr(), n.O);
  OperatorToHolesInlineNormalOrdered(inl.ptr(), one, 1, QDetNotOrderedFcFaBcBa);
  EXPECT_EQ(QOperatorEqual(&inl.O, &ordered.O, 1e-15), 1);

  // Strings that become equal merge; two exchanges give the input back; an empty list or a mode
  // that occurs nowhere changes nothing.
  std::mt19937 rng(108);
  Op r(3, 0, 3);
  FillRandom(r.ptr(), rng, 20, 3, true);
  Owned back;
  OperatorCopy(&back.O, r.O);
  const unsigned short modes[] = {0, 2};
  OperatorToHolesInline(&back.O, modes, 2);
  OperatorToHolesInline(&back.O, modes, 2);
  EXPECT_EQ(QOperatorEqual(&back.O, &r.O, 1e-15), 1);
  ExpectIndexed(back.O);
  OperatorToHolesInline(&back.O, nullptr, 0);
  const unsigned short absent[] = {7};
  OperatorToHolesInline(&back.O, absent, 1);
  EXPECT_EQ(QOperatorEqual(&back.O, &r.O, 1e-15), 1);
  Op merge(2, 0, 1);
  Add(merge.ptr(), {Cr(0)}, 1.0);
  Add(merge.ptr(), {An(0)}, 2.0);
  const unsigned short zero[] = {0};
  OperatorToHolesInline(merge.ptr(), zero, 1);
  ExpectTerms(merge.O, {R({An(0)}, 1), R({Cr(0)}, 2)});
}

TEST(OperatorHoles, AnnihilationOnDeterminants) {
  // Fermion: empty mode gives 0 and no change; mode 3 with modes 0, 1, 2 occupied gives -1.
  uint8_t det[2] = {0xE0, 0x00};  // modes 0, 1, 2 of 4 fermions; one boson byte after
  EXPECT_EQ(OperatorAn(det, 3, 4), 0.0);
  EXPECT_EQ(det[0], 0xE0);
  det[0] = 0xF0;
  EXPECT_EQ(OperatorAn(det, 3, 4), -1.0);
  EXPECT_EQ(det[0], 0xE0);
  EXPECT_EQ(OperatorAn(det, 2, 4), 1.0);  // two lower modes occupied
  // Boson of occupation 3: sqrt 3, leaving 2; empty boson 0.
  det[1] = 3;
  EXPECT_DOUBLE_EQ(OperatorAn(det, 4, 4), std::sqrt(3.0));
  EXPECT_EQ(det[1], 2);
  det[1] = 0;
  EXPECT_EQ(OperatorAn(det, 4, 4), 0.0);
  // OperatorCr undoes it with the same sign.
  uint8_t d[1] = {0xF0};
  const double an = OperatorAn(d, 3, 4);
  EXPECT_EQ(an * OperatorCr(d, 3, 4), 1.0);
  EXPECT_EQ(d[0], 0xF0);
}

TEST(OperatorFromMatrix, ElementsBecomeOneParticleTerms) {
  // M[i][j] becomes (A j, C i).
  CompactMatrixType M = CompactzeroMatrix(2, 2);
  M.Re(0, 1) = 2.0;
  M.Re(1, 1) = -1.0;
  M.Re(1, 0) = 1e-160;
  Owned a, b;
  a.O = CompactMatrixToOperator(M);
  EXPECT_EQ(a.O.NFermion, 2u);
  EXPECT_EQ(a.O.NWord, 1u);
  ExpectTerms(a.O, {R({An(1), Cr(0)}, 2), R({An(1), Cr(1)}, -1), R({An(0), Cr(1)}, 1e-160)}, 0.0);
  ASSERT_EQ(CompactMatrixToOneParticleOperator(&M, &b.O), 0);
  ExpectTerms(b.O, {R({An(1), Cr(0)}, 2), R({An(1), Cr(1)}, -1)}, 0.0);

  // diag(e) gives sum e_i n_i; a zero matrix an empty block.
  CompactMatrixType D = CompactzeroMatrix(3, 3);
  for (unsigned i = 0; i < 3; ++i) D.Re(i, i) = 1.0 + i;
  Owned d, z;
  d.O = CompactMatrixToOperator(D);
  ExpectTerms(d.O, {R({An(0), Cr(0)}, 1), R({An(1), Cr(1)}, 2), R({An(2), Cr(2)}, 3)}, 0.0);
  z.O = CompactMatrixToOperator(CompactzeroMatrix(3, 3));
  EXPECT_EQ(z.O.NFermion, 3u);
  EXPECT_EQ(z.O.MaxLength, 2u);
  EXPECT_EQ(TermCount(z.O), 0u);

  // Complex: real parts where the imaginary part is negligible, and QComplex from the blocks.
  CompactMatrixType C2 = CompactzeroMatrix(2, 2);
  MakeCompactRealMatrixComplex(&C2);
  C2.C(0, 0) = Complex16{1.0, 1e-310};
  C2.C(0, 1) = Complex16{0.0, 0.0};
  Owned c, cOne;
  c.O = CompactMatrixToOperator(C2);
  EXPECT_EQ(c.O.QComplex, 0u);
  ExpectTerms(c.O, {R({An(0), Cr(0)}, 1)}, 0.0);
  C2.C(1, 0) = Complex16{0.0, 2.0};
  ASSERT_EQ(CompactMatrixToOneParticleOperator(&C2, &cOne.O), 0);
  ExpectTerms(cOne.O, {C({An(0), Cr(0)}, 1, 1e-310), C({An(0), Cr(1)}, 0, 2)}, 0.0);
  EXPECT_EQ(cOne.O.QComplex, 1u);

  // The operator of the conjugate transpose is the conjugate transpose of the operator.
  CompactMatrixType H = CompactzeroMatrix(2, 2);
  MakeCompactRealMatrixComplex(&H);
  H.C(0, 1) = Complex16{0.5, 2.0};
  H.C(1, 1) = Complex16{1.0, -1.0};
  CompactMatrixType Hd = CompactzeroMatrix(2, 2);
  MakeCompactRealMatrixComplex(&Hd);
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned j = 0; j < 2; ++j) Hd.C(i, j) = Complex16{H.C(j, i).re, -H.C(j, i).im};
  Owned h, hd, hdag, hdagOrdered, hdOrdered;
  h.O = CompactMatrixToOperator(H);
  hd.O = CompactMatrixToOperator(Hd);
  ASSERT_EQ(OperatorConjugateTranspose(h.O, &hdag.O), 0);
  ExpectTerms(hdag.O, Terms(hd.O), 0.0);
}

TEST(OperatorFromMatrix, RefusesShapesThatGiveNoValidCodes) {
  testing::internal::CaptureStdout();
  Owned wide, big, one;
  wide.O = CompactMatrixToOperator(CompactzeroMatrix(2, 3));
  CompactMatrixType huge;  // the shape alone is refused, before any element is read
  huge.Ni = huge.Nj = 32769;
  big.O = CompactMatrixToOperator(huge);
  one.O = OperatorType{};
  const CompactMatrixType tall = CompactzeroMatrix(3, 2);
  EXPECT_EQ(CompactMatrixToOneParticleOperator(&tall, &one.O), 1);
  InitOperator(&one.O);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in CompactMatrixToOperator, expected a square matrix got dimensions 2 3\n"),
            std::string::npos);
  EXPECT_NE(out.find("Error in CompactMatrixToOneParticleOperator, expected a square matrix got dimensions 3 2\n"),
            std::string::npos);
  EXPECT_NE(out.find("Error in CompactMatrixToOperator, a matrix of dimension 32769 exceeds the 32768 modes a ladder "
                     "code can name\n"),
            std::string::npos);
  EXPECT_EQ(TermCount(wide.O) + TermCount(big.O), 0u);
}
