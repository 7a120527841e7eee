// Expectation values, squared and restricted squared values and transition elements against
// the products <psi|O psi>, |O psi|^2 and their restricted forms, for every kind.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <vector>

#include "../host/allocation_failures.h"
#include "apply_test_support.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"

using namespace apply_test;

namespace {

OperatorType ExpectationKindOperator(std::mt19937& rng, const KindCase& k) {
  OperatorType O = RandomOperator(rng, 6, k.complexPair, k.complexQuad, 12, 6);
  if (k.complexPair && k.complexQuad) AddTerm(O, {}, Cplx(0.0, 0.25));
  return O;
}

// O + O^dagger, normal ordered: Hermitian, of the same kind letters.
OperatorType Hermitian(const OperatorType& O) {
  OperatorType D, H;
  OperatorConjugateTransposeNormalOrder(O, &D, QDetNotOrderedFcFaBcBa);
  OperatorCopy(&H, O);
  OperatorAddNormalOrder(&H, D, 1.0, 0.0, QDetNotOrderedFcFaBcBa);
  FreeOperator(&D);
  return H;
}

TEST(PsiOperatorPsi, EqualsBraketOfOPsiForEveryKind) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(41);
    OperatorType O = ExpectationKindOperator(rng, k);
    WaveFunctionType psi = RandomWave(rng, 6, k.complexPsi, 40);
    const Amplitudes s = ToState(psi);
    const Cplx expected = Dot(s, Apply(O, s));
    double re = 7.0, im = 7.0;
    PsiOperatorPsi(O, psi, &re, &im);
    EXPECT_NEAR(re, expected.real(), 1e-12);
    EXPECT_NEAR(im, expected.imag(), 1e-12);  // written as 0 for RR
    EXPECT_NEAR(PsiHermitianOperatorPsi(O, psi), expected.real(), 1e-12);
    // squared: <psi|O O psi>
    const Cplx sqr = Dot(s, Apply(O, Apply(O, s)));
    re = im = 7.0;
    PsiOperatorSqrPsi(O, psi, &re, &im);
    EXPECT_NEAR(re, sqr.real(), 1e-11);
    EXPECT_NEAR(im, sqr.imag(), 1e-11);
    double h = 0.0;
    PsiHermitianOperatorSqrPsi(O, psi, &h);
    EXPECT_NEAR(h, sqr.real(), 1e-11);
    // transition elements between two different functions, both kinds of bra
    for (bool braComplex : {false, true}) {
      WaveFunctionType bra = RandomWave(rng, 6, braComplex, 35);
      const Cplx tr = Dot(ToState(bra), Apply(O, s));
      re = im = 7.0;
      PsiPrimeOperatorPsi(O, bra, psi, &re, &im);
      EXPECT_NEAR(re, tr.real(), 1e-12) << braComplex;
      EXPECT_NEAR(im, tr.imag(), 1e-12) << braComplex;
      WaveFunctionFree(&bra);
    }
    WaveFunctionFree(&psi);
    FreeOperator(&O);
  }
}

TEST(PsiOperatorSqrPsi, HermitianSquareIsNormOfOPsiAlsoRestricted) {
  DeterminantRestrictionType R;
  R.N = 1;
  R.NFermion = 6;
  R.NWord = 1;
  R.MinOcc = {1};
  R.MaxOcc = {2};
  R.Mask = {MakeDet("111000")};
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(43);
    OperatorType O0 = ExpectationKindOperator(rng, k);
    OperatorType O = Hermitian(O0);
    WaveFunctionType psi = RandomWave(rng, 6, k.complexPsi, 40);
    WaveFunctionType Opsi;
    ASSERT_EQ(OperatorPsi(O, psi, &Opsi), 0);
    const Amplitudes os = ToState(Opsi);
    const double norm = Dot(os, os).real();
    EXPECT_NEAR(PsiHermitianOperatorSqrPsi(O, psi), norm, 1e-11 * (1 + norm));
    double re, im = 7.0;
    PsiOperatorSqrPsi(O, psi, &re, &im);
    EXPECT_NEAR(re, norm, 1e-11 * (1 + norm));
    EXPECT_NEAR(im, 0.0, 1e-11 * (1 + norm));
    WaveFunctionType restricted;
    ASSERT_EQ(OperatorPsiRestricted(O, psi, &restricted, R), 0);
    const Amplitudes rs = ToState(restricted);
    const double rnorm = Dot(rs, rs).real();
    EXPECT_NEAR(PsiHermitianOperatorSqrPsiRestricted(O, psi, R), rnorm, 1e-11 * (1 + rnorm));
    re = 7.0, im = 7.0;
    PsiOperatorSqrPsiRestricted(O, psi, &re, &im, R);
    EXPECT_NEAR(re, rnorm, 1e-11 * (1 + rnorm));
    EXPECT_NEAR(im, 0.0, 1e-11 * (1 + rnorm));  // 0 written also for RR
    // no groups: the unrestricted value
    DeterminantRestrictionType none;
    EXPECT_NEAR(PsiHermitianOperatorSqrPsiRestricted(O, psi, none), norm, 1e-11 * (1 + norm));
    // Hermitian: real expectation value
    double ere, eim;
    PsiOperatorPsi(O, psi, &ere, &eim);
    EXPECT_NEAR(eim, 0.0, 1e-12);
    EXPECT_NEAR(PsiHermitianOperatorPsi(O, psi), ere, 1e-12);
    WaveFunctionFree(&restricted);
    WaveFunctionFree(&Opsi);
    WaveFunctionFree(&psi);
    FreeOperator(&O);
    FreeOperator(&O0);
  }
}

// Functions of hundreds of determinants walk the operator's terms through the index of candidates
// by byte: the same values as <psi|O psi>, |O psi|^2 and <bra|O psi> by the products, for every
// kind, at one and at three threads (the terms of each determinant in the same order, so the two
// agree to the bit).
TEST(PsiOperatorPsi, LargeFunctionsTakeTheIndexOfTheTerms) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(47);
    OperatorType O = RandomOperator(rng, 12, k.complexPair, k.complexQuad, 40, 24);
    WaveFunctionType psi = RandomWave(rng, 12, k.complexPsi, 1500);
    WaveFunctionType bra = RandomWave(rng, 12, true, 1200);
    if (O.QComplex == 0) {
      EXPECT_TRUE(korvan::apply::TermTable<korvan::apply::OpKind::R>(O, psi.N).Indexed());
    }
    const Amplitudes s = ToState(psi);
    const Amplitudes Os = Apply(O, s);
    const Cplx expected = Dot(s, Os), sqr = Dot(s, Apply(O, Os)), tr = Dot(ToState(bra), Os);
    const double scale = 1.0 + std::abs(expected) + std::abs(sqr) + std::abs(tr);
    double first[6] = {};
    for (int threads : {1, 3}) {
      omp_set_num_threads(threads);
      double v[6] = {7, 7, 7, 7, 7, 7};
      PsiOperatorPsi(O, psi, &v[0], &v[1]);
      PsiOperatorSqrPsi(O, psi, &v[2], &v[3]);
      PsiPrimeOperatorPsi(O, bra, psi, &v[4], &v[5]);
      EXPECT_NEAR(v[0], expected.real(), 1e-12 * scale) << threads;
      EXPECT_NEAR(v[1], expected.imag(), 1e-12 * scale) << threads;
      EXPECT_NEAR(v[2], sqr.real(), 1e-11 * scale) << threads;
      EXPECT_NEAR(v[3], sqr.imag(), 1e-11 * scale) << threads;
      EXPECT_NEAR(v[4], tr.real(), 1e-12 * scale) << threads;
      EXPECT_NEAR(v[5], tr.imag(), 1e-12 * scale) << threads;
      if (threads == 1) std::copy(v, v + 6, first);
      // Sums split among threads differ from one thread's by rounding only.
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], first[i], 1e-13 * scale) << threads << " " << i;
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&bra);
    WaveFunctionFree(&psi);
    FreeOperator(&O);
  }
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// The scratch determinants come from the caller: when the threads other than the caller (the
// OpenMP team's and the piece pool's) cannot allocate, the expectation values, squares and
// transition elements are those with memory to spare, to the bit, where a thread that failed to
// make its own would end the program inside the region or piece.
TEST(PsiOperatorPsi, SameWhenTheTeamsThreadsCannotAllocate) {
  std::mt19937 rng(47);
  OperatorType O = RandomOperator(rng, 12, true, false, 40, 24);
  WaveFunctionType psi = RandomWave(rng, 12, true, 1500);
  WaveFunctionType bra = RandomWave(rng, 12, true, 1200);
  omp_set_num_threads(4);
  double fed[6] = {}, starved[6] = {};
  for (double* v : {fed, starved}) {
    if (v == starved) {
      korvan_test::SetTeamAllocations(4, 0);
      EXPECT_GT(korvan_test::StarvePoolThreads(), 0u);
    }
    PsiOperatorPsi(O, psi, &v[0], &v[1]);
    PsiOperatorSqrPsi(O, psi, &v[2], &v[3]);
    PsiPrimeOperatorPsi(O, bra, psi, &v[4], &v[5]);
  }
  korvan_test::FeedPoolThreads();
  korvan_test::SetTeamAllocations(4, -1);
  omp_set_num_threads(kDefaultThreads);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(starved[i], fed[i]) << i;
  EXPECT_NE(fed[2], 0.0);
  WaveFunctionFree(&bra);
  WaveFunctionFree(&psi);
  FreeOperator(&O);
}
#endif

TEST(PsiOperatorPsi, ClosedForms) {
  // O = a+_2 + a_2: O O = 1 for every psi; the number operator counts.
  OperatorType X = NewOperator(4, 0, 1);
  AddTerm(X, {Cr(2)}, 1.0);
  AddTerm(X, {An(2)}, 1.0);
  OperatorType Nk = NewOperator(4, 0, 2);
  AddTerm(Nk, {An(1), Cr(1)}, 1.0);
  WaveFunctionType psi = NewWave(4, 0, false);
  AddDet(psi, MakeDet("1100"), 0.6);
  AddDet(psi, MakeDet("1010"), 0.8);
  EXPECT_NEAR(PsiHermitianOperatorSqrPsi(X, psi), 1.0, 1e-15);
  EXPECT_NEAR(PsiHermitianOperatorPsi(X, psi), 0.0, 1e-15);  // leaves the particle number
  EXPECT_NEAR(PsiHermitianOperatorPsi(Nk, psi), 0.36, 1e-15);
  WaveFunctionType empty = NewWave(4, 0, true);
  double re = 1, im = 1;
  PsiOperatorPsi(Nk, empty, &re, &im);
  EXPECT_EQ(re, 0.0);
  EXPECT_EQ(im, 0.0);
  // compensated sum: one large value and many far below its last digit
  OperatorType one = NewOperator(4, 0, 0);
  AddTerm(one, {}, 1.0);
  WaveFunctionType wide = NewWave(4, 0, false, 4);
  AddDet(wide, MakeDet("0000"), 1.0);
  for (unsigned m = 1; m < 16; ++m) {
    std::string bits;
    for (unsigned k = 0; k < 4; ++k) bits += char('0' + ((m >> k) & 1));
    AddDet(wide, MakeDet(bits), 1e-8);  // squares 1e-16: lost by a plain sum after the 1
  }
  omp_set_num_threads(1);
  double v = 0.0;
  PsiOperatorPsiRR(one, wide, &v);
  omp_set_num_threads(kDefaultThreads);
  EXPECT_EQ(v, 1.0 + 15e-16);
  for (WaveFunctionType* w : {&psi, &empty, &wide}) WaveFunctionFree(w);
  for (OperatorType* O : {&X, &Nk, &one}) FreeOperator(O);
}

// Expectation values are the same bits at every thread count: the spectra take their energy origin
// from <psi|H|psi>, and a shift in its last bits moved every later truncation of their chains (a
// resonant spectrum apart by 4e-4 of its maximum between 1 and 2 threads). Sums over shares that
// followed the thread count grouped the elements otherwise at each count.
TEST(PsiOperatorPsi, ValuesAreTheSameBitsAtEveryThreadCount) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(53);
    OperatorType O = RandomOperator(rng, 14, k.complexPair, k.complexQuad, 40, 20);
    if (k.complexPair && k.complexQuad) AddTerm(O, {}, Cplx(0.0, 0.25));
    WaveFunctionType psi = RandomWave(rng, 14, k.complexPsi, 3000);  // several pieces, worth the threads
    ASSERT_GT(psi.N, 2048u);
    std::vector<std::array<double, 4>> values;
    for (int threads : {1, 2, 3, 4}) {
      omp_set_num_threads(threads);
      std::array<double, 4> v{};
      PsiOperatorPsi(O, psi, &v[0], &v[1]);
      PsiOperatorSqrPsi(O, psi, &v[2], &v[3]);
      values.push_back(v);
    }
    omp_set_num_threads(kDefaultThreads);
    for (size_t i = 1; i < values.size(); ++i)
      for (size_t j = 0; j < 4; ++j)
        EXPECT_EQ(values[i][j], values[0][j]) << "value " << j << " at " << i + 1 << " threads";
    WaveFunctionFree(&psi);
    FreeOperator(&O);
  }
}

TEST(OperatorPsi, DeterminantSetDoesNotDependOnThreads) {
  std::mt19937 rng(47);
  OperatorType O = RandomOperator(rng, 14, true, false, 40, 20);
  WaveFunctionType psi = RandomWave(rng, 14, true, 3000);  // large enough for the partitioned merge
  ASSERT_GT(psi.N, 2048u);
  std::vector<Amplitudes> results;
  for (GrowthMerge scheme : {GrowthMerge::Automatic, GrowthMerge::Partitioned, GrowthMerge::CriticalSection})
    for (int threads : {1, 4, 3}) {
      SetGrowthMerge(scheme);
      omp_set_num_threads(threads);
      WaveFunctionType Opsi;
      ASSERT_EQ(OperatorPsi(O, psi, &Opsi), 0);
      results.push_back(ToState(Opsi));
      EXPECT_EQ(results.back().size(), Opsi.N);
      WaveFunctionFree(&Opsi);
    }
  SetGrowthMerge(GrowthMerge::Automatic);
  omp_set_num_threads(kDefaultThreads);
  for (size_t i = 1; i < results.size(); ++i) {
    ASSERT_EQ(results[i].size(), results[0].size());
    auto a = results[0].begin();
    for (auto b = results[i].begin(); b != results[i].end(); ++a, ++b) {
      EXPECT_EQ(a->first, b->first);
      EXPECT_NEAR(std::abs(a->second - b->second), 0.0, 1e-12);
    }
  }
  WaveFunctionFree(&psi);
  FreeOperator(&O);
}

}  // namespace
