// Operator application against a plain reference on maps of determinants: every kind of the
// growing, restricted, conserve-basis, pre-allocated and one-determinant kernels, both merge
// schemes of the growing kernels and several thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "../host/allocation_failures.h"
#include "apply_test_support.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"

using namespace apply_test;

namespace {

OperatorType KernelKindOperator(std::mt19937& rng, const KindCase& k) {
  OperatorType O = RandomOperator(rng, 7, k.complexPair, k.complexQuad);
  if (k.complexPair && k.complexQuad) AddTerm(O, {}, Cplx(0.0, 0.25));  // constant block complex too
  return O;
}

char ExpectedLetter(const KindCase& k) {
  if (!k.complexPair && !k.complexQuad) return 'R';
  return k.complexPair && k.complexQuad ? 'C' : 'M';
}

class GrowingKinds : public ::testing::TestWithParam<int> {};

TEST_P(GrowingKinds, MatchesReferenceForEveryKindSchemeAndThreadCount) {
  const int threads = GetParam();
  for (const KindCase& k : kKinds) {
    // The last run: the partitioned merge in rounds of a few contributions a piece, each piece
    // taking up its share of the elements where the round before stopped.
    for (int run = 0; run < 5; ++run) {
      const GrowthMerge scheme = run < 4 ? std::array<GrowthMerge, 4>{GrowthMerge::Automatic, GrowthMerge::CriticalSection,
                                                                      GrowthMerge::StripedLocks, GrowthMerge::Partitioned}[run]
                                         : GrowthMerge::Partitioned;
      SCOPED_TRACE(std::string(k.name) + " scheme " + std::to_string(int(scheme)) + " run " + std::to_string(run));
      SetGrowthRoundBytes(run == 4 ? 200.0 : 0.0);
      std::mt19937 rng(17);
      OperatorType O = KernelKindOperator(rng, k);
      ASSERT_EQ(O.QComplex == 0 ? 'R' : (O.QComplex == 1 ? 'C' : 'M'), ExpectedLetter(k));
      WaveFunctionType psi = RandomWave(rng, 7, k.complexPsi, 60);
      SetGrowthMerge(scheme);
      omp_set_num_threads(threads);
      WaveFunctionType Opsi;
      ASSERT_EQ(OperatorPsi(O, psi, &Opsi), 0);
      omp_set_num_threads(kDefaultThreads);
      SetGrowthMerge(GrowthMerge::Automatic);
      SetGrowthRoundBytes(0.0);
      EXPECT_EQ(Opsi.QComplex, (k.name == std::string("RR")) ? 0u : 1u);
      const Amplitudes expected = Apply(O, ToState(psi));
      const Amplitudes got = ToState(Opsi);
      EXPECT_EQ(got.size(), expected.size());  // zero images are elements too
      EXPECT_EQ(got.size(), Opsi.N);           // every determinant once
      EXPECT_LT(MaxDiff(got, expected), 1e-12);
      WaveFunctionFree(&Opsi);
      WaveFunctionFree(&psi);
      FreeOperator(&O);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Threads, GrowingKinds, ::testing::Values(1, 2, 4, 7));

TEST(OperatorPsi, OneThreadKeepsOrderOfFirstAppearanceInBothSchemes) {
  std::mt19937 rng(5);
  OperatorType O = RandomOperator(rng, 8, false, false, 30, 10);
  WaveFunctionType psi = RandomWave(rng, 8, false, 120);  // well over 128 contributions
  std::vector<Det> reference;
  std::set<Det> seen;
  for (unsigned j = 1; j <= psi.N; ++j)
    for (const RefTerm& t : Terms(O)) {
      Det d(WaveFunctionDet(psi, j), WaveFunctionDet(psi, j) + psi.NWord);
      if (OperatorLader(d.data(), t.codes.data(), unsigned(t.codes.size()), O.NFermion) == 0.0) continue;
      if (seen.insert(d).second) reference.push_back(d);
    }
  for (GrowthMerge scheme : {GrowthMerge::CriticalSection, GrowthMerge::StripedLocks}) {
    SetGrowthMerge(scheme);
    omp_set_num_threads(1);
    WaveFunctionType Opsi;
    ASSERT_EQ(OperatorPsiRR(O, psi, &Opsi), 0);
    ASSERT_EQ(Opsi.N, reference.size());
    for (unsigned e = 1; e <= Opsi.N; ++e)
      EXPECT_EQ(Det(WaveFunctionDet(Opsi, e), WaveFunctionDet(Opsi, e) + Opsi.NWord), reference[e - 1]) << e;
    WaveFunctionFree(&Opsi);
  }
  omp_set_num_threads(kDefaultThreads);
  SetGrowthMerge(GrowthMerge::Automatic);
  WaveFunctionFree(&psi);
  FreeOperator(&O);
}

TEST(OperatorPsi, EdgeCases) {
  OperatorType O = NewOperator(4, 0, 2);
  AddTerm(O, {An(0), Cr(1)}, 0.0);  // zero prefactor: its image is still an element
  AddTerm(O, {An(2), Cr(3)}, 2.0);
  AddTerm(O, {An(3), Cr(2)}, 2.0);  // reaches the same determinant as the constant below
  WaveFunctionType empty = NewWave(4, 0, false);
  WaveFunctionType Opsi;
  ASSERT_EQ(OperatorPsi(O, empty, &Opsi), 0);
  EXPECT_EQ(Opsi.N, 0u);
  WaveFunctionFree(&Opsi);

  WaveFunctionType psi = NewWave(4, 0, false);
  AddDet(psi, MakeDet("1010"), 1.0);  // 0,2 occupied
  AddDet(psi, MakeDet("1001"), 1.0);  // 0,3 occupied
  ASSERT_EQ(OperatorPsi(O, psi, &Opsi), 0);
  const Amplitudes got = ToState(Opsi);
  // a+_1 a_0 on both determinants with value 0; a+_3 a_2 |1010> = -|1001>? sign: mode 2 removed
  // (one lower mode occupied, -1), mode 3 created (one lower occupied, -1): +1 times 2.
  EXPECT_EQ(got.count(MakeDet("0110")), 1u);
  EXPECT_EQ(got.at(MakeDet("0110")), Cplx(0.0));
  EXPECT_EQ(got.at(MakeDet("1001")), Cplx(2.0));
  EXPECT_EQ(got.at(MakeDet("1010")), Cplx(2.0));
  WaveFunctionFree(&Opsi);
  WaveFunctionFree(&psi);
  WaveFunctionFree(&empty);
  FreeOperator(&O);
}

// ---- restriction --------------------------------------------------------------------------

struct Restriction {
  std::vector<uint32_t> minOcc, maxOcc;
  std::vector<Det> masks;
  DeterminantRestrictionType Record(unsigned nf, unsigned nb) const {
    DeterminantRestrictionType R;
    R.N = unsigned(masks.size());
    R.NFermion = nf;
    R.NBoson = nb;
    R.NWord = NWordOf(nf, nb);
    R.MinOcc = minOcc;
    R.MaxOcc = maxOcc;
    R.Mask = masks;
    return R;
  }
};

bool Allowed(const Det& d, const DeterminantRestrictionType& R, unsigned nb) {
  for (unsigned g = 0; g < R.N; ++g) {
    unsigned count = 0;
    for (unsigned i = 0; i < d.size(); ++i) {
      const unsigned m = R.Mask[g][i] & d[i];
      count += i < d.size() - nb ? __builtin_popcount(m) : m;
    }
    if (count < R.MinOcc[g] || count > R.MaxOcc[g]) return false;
  }
  return true;
}

TEST(OperatorPsiRestricted, KeepsOnlyAllowedImagesForEveryKind) {
  Restriction r;
  r.masks = {MakeDet("1111100")};
  r.minOcc = {1};
  r.maxOcc = {2};
  const DeterminantRestrictionType R = r.Record(7, 0);
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(3);
    OperatorType O = KernelKindOperator(rng, k);
    WaveFunctionType psi = RandomWave(rng, 7, k.complexPsi, 40);
    Amplitudes expected;
    for (const auto& [d, c] : Apply(O, ToState(psi)))
      if (Allowed(d, R, 0)) expected[d] = c;
    WaveFunctionType Opsi;
    ASSERT_EQ(OperatorPsiRestricted(O, psi, &Opsi, R), 0);
    Amplitudes got = ToState(Opsi);
    EXPECT_EQ(got.size(), Opsi.N);
    for (const auto& [d, c] : got) EXPECT_TRUE(Allowed(d, R, 0));
    // The reference keeps images whose amplitudes cancel; so does the kernel.
    EXPECT_LT(MaxDiff(got, expected), 1e-12);
    EXPECT_EQ(got.size(), expected.size());
    WaveFunctionFree(&Opsi);
    // The operator's own restriction routes OperatorPsi here.
    O.Restrictions = R;
    ASSERT_EQ(OperatorPsi(O, psi, &Opsi), 0);
    EXPECT_LT(MaxDiff(ToState(Opsi), expected), 1e-12);
    O.Restrictions.N = 0;
    WaveFunctionFree(&Opsi);
    WaveFunctionFree(&psi);
    FreeOperator(&O);
  }
}

TEST(OperatorPsiRestricted, BosonGroupsCountMaskedOccupations) {
  // one fermion mode and one boson mode; the group counts (occupation AND mask).
  OperatorType O = NewOperator(1, 1, 1);
  AddTerm(O, {Cr(1)}, 1.0);  // boson creation: 2 -> 3 with factor sqrt 3
  WaveFunctionType psi = NewWave(1, 1, false);
  AddDet(psi, MakeDet("0", 1, {2}), 1.0);
  for (auto [maskByte, lo, hi, kept] : std::vector<std::tuple<uint8_t, uint32_t, uint32_t, bool>>{
           {0xFF, 3, 3, true}, {0xFF, 0, 2, false}, {0x01, 1, 1, true}, {0x01, 3, 3, false}}) {
    Restriction r;
    r.masks = {Det{0x00, maskByte}};
    r.minOcc = {lo};
    r.maxOcc = {hi};
    WaveFunctionType Opsi;
    ASSERT_EQ(OperatorPsiRestricted(O, psi, &Opsi, r.Record(1, 1)), 0);
    ASSERT_EQ(Opsi.N, kept ? 1u : 0u) << int(maskByte) << " " << lo;
    if (kept) {
      EXPECT_NEAR(WaveFunctionRe(Opsi, 1), std::sqrt(3.0), 1e-15);
    }
    WaveFunctionFree(&Opsi);
  }
  WaveFunctionFree(&psi);
  FreeOperator(&O);
}

// ---- fixed bases --------------------------------------------------------------------------

Amplitudes Project(const Amplitudes& s, const Amplitudes& onto) {
  Amplitudes out;
  for (const auto& [d, c] : onto) {
    auto it = s.find(d);
    out[d] = it == s.end() ? Cplx(0.0) : it->second;
  }
  return out;
}

TEST(OperatorPsiConserveBasis, EveryKindEqualsProjectedReference) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(11);
    OperatorType O = KernelKindOperator(rng, k);
    WaveFunctionType psi = RandomWave(rng, 7, k.complexPsi, 70);
    WaveFunctionType Opsi;
    ASSERT_EQ(OperatorPsiConserveBasis(O, psi, &Opsi), 0);
    EXPECT_EQ(Opsi.N, psi.N);
    EXPECT_EQ(QWaveFunctionSameBasis(&Opsi, &psi), 1);
    EXPECT_EQ(Opsi.QComplex, k.name == std::string("RR") ? 0u : 1u);
    const Amplitudes psiState = ToState(psi);
    EXPECT_LT(MaxDiff(ToState(Opsi), Project(Apply(O, psiState), psiState)), 1e-12);
    WaveFunctionFreeValues(&Opsi);
    WaveFunctionFree(&psi);
    FreeOperator(&O);
  }
}

TEST(OperatorPsiConserveBasis, ZeroTestsOfRealAndComplexKinds) {
  OperatorType O = NewOperator(2, 0, 0);
  AddTerm(O, {}, 1e-200);
  for (bool complexPsi : {false, true}) {
    WaveFunctionType psi = NewWave(2, 0, complexPsi);
    AddDet(psi, MakeDet("10"), 1.0);
    WaveFunctionType Opsi;
    ASSERT_EQ(OperatorPsiConserveBasis(O, psi, &Opsi), 0);
    EXPECT_EQ(WaveFunctionRe(Opsi, 1), complexPsi ? 0.0 : 1e-200);  // squared test drops it
    WaveFunctionFreeValues(&Opsi);
    WaveFunctionFree(&psi);
  }
  FreeOperator(&O);
}

TEST(OperatorPsiConserveBasisPreAllocated, EveryKindOverwritesAndFitsTheKind) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(23);
    OperatorType O = KernelKindOperator(rng, k);
    WaveFunctionType psi = RandomWave(rng, 7, k.complexPsi, 50);
    WaveFunctionType basis = RandomWave(rng, 7, !k.complexPsi, 90);  // the other kind on purpose
    WaveFunctionType Opsi;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&Opsi, basis), 0);
    for (int call = 0; call < 2; ++call) {  // a second call gives the same, not twice it
      ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&O, &psi, &Opsi), 0);
      EXPECT_EQ(Opsi.QComplex, k.name == std::string("RR") ? 0u : 1u);
      EXPECT_LT(MaxDiff(ToState(Opsi), Project(Apply(O, ToState(psi)), ToState(basis))), 1e-12);
    }
    WaveFunctionFreeValues(&Opsi);
    WaveFunctionFree(&basis);
    WaveFunctionFree(&psi);
    FreeOperator(&O);
  }
}

TEST(OperatorDeterminantPreAllocated, ColumnsOfTheOperatorMatrix) {
  std::mt19937 rng(29);
  for (const KindCase& k : kKinds) {
    if (k.complexPsi) continue;  // the output kind is chosen below
    SCOPED_TRACE(k.name);
    OperatorType O = KernelKindOperator(rng, k);
    for (bool complexOut : {false, true}) {
      WaveFunctionType basis = RandomWave(rng, 7, complexOut, 40);
      WaveFunctionType out;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&out, basis), 0);
      for (unsigned j = 1; j <= basis.N; ++j) {
        Det d(WaveFunctionDet(basis, j), WaveFunctionDet(basis, j) + basis.NWord);
        const int status = OperatorDeterminantPreAllocated(&O, d.data(), &out);
        if (O.QComplex != 0 && !complexOut) {
          EXPECT_EQ(status, 1);  // refused: the output kind never changes
          break;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(out.QComplex, complexOut ? 1u : 0u);
        Amplitudes single{{d, 1.0}};
        EXPECT_LT(MaxDiff(ToState(out), Project(Apply(O, single), ToState(basis))), 1e-12);
      }
      WaveFunctionFreeValues(&out);
      WaveFunctionFree(&basis);
    }
    FreeOperator(&O);
  }
}

}  // namespace

namespace {

// Many modes: the occupation pre-test of the terms spans several words (or is switched off).
TEST(OperatorPsi, ManyModesMatchReference) {
  for (unsigned nf : {63u, 64u, 65u, 130u, 300u}) {
    SCOPED_TRACE(nf);
    std::mt19937 rng(nf);
    OperatorType O = RandomOperator(rng, nf, true, false, 200, 100);
    // dense enough determinants that many terms act
    WaveFunctionType psi = NewWave(nf, 0, true, 6);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (unsigned i = 0; i < 30; ++i) {
      std::string bits;
      for (unsigned k = 0; k < nf; ++k) bits += (rng() % 3 != 0) ? '1' : '0';
      AddDet(psi, MakeDet(bits), Cplx(u(rng), u(rng)));
    }
    WaveFunctionType Opsi;
    ASSERT_EQ(OperatorPsi(O, psi, &Opsi), 0);
    const Amplitudes expected = Apply(O, ToState(psi));
    EXPECT_GT(expected.size(), 30u);
    EXPECT_EQ(ToState(Opsi).size(), expected.size());
    EXPECT_LT(MaxDiff(ToState(Opsi), expected), 1e-12);
    double re, im;
    PsiOperatorPsi(O, psi, &re, &im);
    const Cplx e = Dot(ToState(psi), expected);
    EXPECT_NEAR(re, e.real(), 1e-12);
    EXPECT_NEAR(im, e.imag(), 1e-12);
    WaveFunctionFree(&Opsi);
    WaveFunctionFree(&psi);
    FreeOperator(&O);
  }
}

}  // namespace

namespace {

// Out-of-memory paths through the storage's test hook: statuses, texts, and no storage left.
TEST(OperatorPsi, FailuresReportAndReleaseTheOutput) {
  OperatorType one = NewOperator(16, 0, 0);
  AddTerm(one, {}, 1.0);
  WaveFunctionType psi = NewWave(16, 0, false, 10);
  for (unsigned m = 0; m < 17000; ++m) {  // more than one page of elements
    std::string bits;
    for (unsigned k = 0; k < 16; ++k) bits += char('0' + ((m >> k) & 1));
    AddDet(psi, MakeDet(bits), 1.0);
  }
  WaveFunctionType Opsi;
  WaveFunctionFailPageAllocationsAfter(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(OperatorPsi(one, psi, &Opsi), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Could not initialize Opsi in OperatorPsiRR\n"), std::string::npos) << out;

  for (GrowthMerge scheme : {GrowthMerge::CriticalSection, GrowthMerge::Partitioned, GrowthMerge::StripedLocks}) {
    SetGrowthMerge(scheme);
    omp_set_num_threads(1);
    WaveFunctionFailPageAllocationsAfter(4);  // the first page of each table, then nothing
    testing::internal::CaptureStdout();
    EXPECT_EQ(OperatorPsi(one, psi, &Opsi), 1) << int(scheme);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RealWaveFunctionAddElement failed in RealWaveFunctionAddElementOMPMiniFlush\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("failed in OperatorPsiRR"), std::string::npos) << out;
    WaveFunctionFailPageAllocationsAfter(-1);
  }
  omp_set_num_threads(kDefaultThreads);
  SetGrowthMerge(GrowthMerge::Automatic);
  // the same call succeeds again afterwards
  ASSERT_EQ(OperatorPsi(one, psi, &Opsi), 0);
  EXPECT_EQ(Opsi.N, psi.N);
  WaveFunctionFree(&Opsi);
  WaveFunctionFree(&psi);
  FreeOperator(&one);
}

}  // namespace

namespace {

TEST(OperatorPsiRestricted, MasksShorterThanTheDeterminantsAreRefused) {
  OperatorType O = NewOperator(12, 0, 2);  // two bytes per determinant
  AddTerm(O, {An(0), Cr(9)}, 1.0);
  WaveFunctionType psi = NewWave(12, 0, false);
  AddDet(psi, MakeDet("100000000000"), 1.0);
  DeterminantRestrictionType R;
  R.N = 1;
  R.MinOcc = {0};
  R.MaxOcc = {1};
  R.Mask = {{0xFF}};  // one byte only
  WaveFunctionType Opsi;
  testing::internal::CaptureStdout();
  EXPECT_EQ(OperatorPsiRestricted(O, psi, &Opsi, R), 1);
  double v = 5.0;
  EXPECT_EQ(PsiHermitianOperatorSqrPsiRestricted(O, psi, &v, R), 1);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in OperatorPsiRestricted: the restriction's masks do not fit the determinants\n"
            "Error in PsiOperatorSqrPsiRestricted: the restriction's masks do not fit the determinants\n");
  WaveFunctionFree(&psi);
  FreeOperator(&O);
}

}  // namespace

namespace {

TEST(OperatorPsiConserveBasisPreAllocated, RealRuleKeepsTinyValuesSquaredRuleDropsThem) {
  OperatorType O = NewOperator(2, 0, 0);
  AddTerm(O, {}, 1e-160);
  OperatorType M = NewOperator(2, 0, 2);  // mixed: complex hopping, real constant
  AddTerm(M, {}, 1e-160);
  AddTerm(M, {An(0), Cr(1)}, Cplx(0.0, 1.0));
  for (bool complexPsi : {false, true}) {
    WaveFunctionType psi = NewWave(2, 0, complexPsi);
    AddDet(psi, MakeDet("10"), 1.0);
    WaveFunctionType out;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&out, psi), 0);
    ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&O, &psi, &out), 0);
    EXPECT_EQ(WaveFunctionRe(out, 1), complexPsi ? 0.0 : 1e-160) << complexPsi;
    ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&M, &psi, &out), 0);
    EXPECT_EQ(out.QComplex, 1u);
    EXPECT_EQ(WaveFunctionRe(out, 1), 0.0);
    EXPECT_EQ(WaveFunctionIm(out, 1), 0.0);
    WaveFunctionFreeValues(&out);
    WaveFunctionFree(&psi);
  }
  FreeOperator(&O);
  FreeOperator(&M);
}

}  // namespace

// The term table's applied walk gives, term by term, what the filtered walk followed by the
// ladder string on a copy gives: the same terms in the same order, the same determinants byte
// for byte and the same factors bit for bit. The growing products and the matrix builds take
// it instead of the ladder, so any difference would move every spectrum built on them. A table
// made for many determinants finds the terms that pass its occupation test by its index of
// bytes: the same terms in the same order as the test term by term.
namespace {

namespace ka = korvan::apply;

struct Seen {
  const uint16_t* codes;
  std::vector<uint8_t> det;
  uint64_t factorBits;
};

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

struct TableCase {
  const char* name;
  unsigned nf, nb;
  unsigned longest;  // longest random fermion string (above 8: applied byte by byte)
};

// One word of modes (1 to 8 bytes, a last byte partly used), two words, bosons beside fermions,
// strings longer than a word term holds.
constexpr TableCase kTableCases[] = {
    {"one mode", 1, 0, 4},        {"seven modes", 7, 0, 4},   {"26 modes", 26, 0, 6},
    {"40 modes", 40, 0, 10},      {"64 modes", 64, 0, 10},    {"65 modes", 65, 0, 6},
    {"26 modes, 2 bosons", 26, 2, 6}, {"64 modes, 1 boson", 64, 1, 4}, {"bosons only", 0, 2, 0},
};

TEST(TermTable, AppliedWalkIsTheLadderOnACopy) {
  for (const TableCase& c : kTableCases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7 + c.nf + 100 * c.nb);
    const unsigned maxLength = std::max(4u, c.longest);
    OperatorType O = NewOperator(c.nf, c.nb, maxLength);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    AddTerm(O, {}, u(rng));
    const unsigned modes = c.nf + c.nb;
    std::uniform_int_distribution<unsigned> mode(0, modes - 1);
    std::uniform_int_distribution<unsigned> kind(0, 1);
    // Random strings of every length, repeated modes included (number operators, a creator
    // after a creator), so that many act and many annihilate.
    for (unsigned length = 1; length <= maxLength; ++length)
      for (unsigned k = 0; k < 40; ++k) {
        std::vector<uint16_t> codes;
        for (unsigned i = 0; i < length; ++i) {
          const unsigned m = c.nf > 0 && i % 2 == 1 && k % 3 == 0 ? codes.back() & 0x7FFFu : mode(rng);
          codes.push_back(kind(rng) ? Cr(m) : An(m));
        }
        AddTerm(O, codes, u(rng));
      }
    if (c.nf >= 2) {
      // c+_0 c_0 c+_1 c_1 and hopping between the first and the last mode.
      AddTerm(O, {Cr(0), An(0), Cr(1), An(1)}, 0.5);
      AddTerm(O, {An(c.nf - 1), Cr(0)}, 1.0);
      AddTerm(O, {An(0), Cr(c.nf - 1)}, 1.0);
    }
    const ka::TermTable<ka::OpKind::R> terms(O);
    const ka::TermTable<ka::OpKind::R> indexed(O, uint64_t(1) << 20);
    const unsigned fermionWords = (c.nf + 63) / 64;
    EXPECT_FALSE(terms.Indexed());
    EXPECT_EQ(indexed.Indexed(), c.nf > 0 && fermionWords <= 1);
    const unsigned nw = O.NWord;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::uniform_int_distribution<unsigned> occupation(0, 3);
    unsigned acting = 0;
    for (unsigned trial = 0; trial < 200; ++trial) {
      std::vector<uint8_t> det(nw + 8, 0);
      const unsigned fermionBytes = (c.nf + 7) / 8;
      for (unsigned b = 0; b < fermionBytes; ++b) det[b] = uint8_t(byte(rng));
      // Padding bits past the last mode stay as they are in both walks.
      for (unsigned b = 0; b < c.nb; ++b) det[fermionBytes + b] = uint8_t(trial % 7 == 0 ? 255 : occupation(rng));
      std::vector<Seen> expected, got;
      std::vector<uint8_t> scratch(nw + 8, 0xA5);
      terms.ForEach(det.data(), [&](const ka::Term& t) {
        ka::DetCopy(scratch.data(), det.data(), nw);
        const double f = ka::Ladder(scratch.data(), t.codes, t.length, c.nf);
        if (std::fabs(f) > ka::kFactorZero)
          expected.push_back({t.codes, std::vector<uint8_t>(scratch.begin(), scratch.begin() + nw), Bits(f)});
        return true;
      });
      // The terms the filter passes, in order, from the index as from the test term by term.
      std::vector<const uint16_t*> passed, passedIndexed;
      terms.ForEach(det.data(), [&](const ka::Term& t) {
        passed.push_back(t.codes);
        return true;
      });
      indexed.ForEach(det.data(), [&](const ka::Term& t) {
        passedIndexed.push_back(t.codes);
        return true;
      });
      EXPECT_EQ(passedIndexed, passed) << "trial " << trial;
      for (const ka::TermTable<ka::OpKind::R>* table : {&terms, &indexed}) {
        SCOPED_TRACE(table == &terms ? "term by term" : "indexed");
        std::vector<uint8_t> applied(nw + 8, 0x5A);
        got.clear();
        table->ForEachApplied(det.data(), applied.data(), nw, [&](const ka::Term& t, double f) {
          got.push_back({t.codes, std::vector<uint8_t>(applied.begin(), applied.begin() + nw), Bits(f)});
          return true;
        });
        ASSERT_EQ(got.size(), expected.size()) << "trial " << trial;
        for (size_t k = 0; k < got.size(); ++k) {
          EXPECT_EQ(got[k].codes, expected[k].codes) << "trial " << trial << " term " << k;
          EXPECT_EQ(got[k].det, expected[k].det) << "trial " << trial << " term " << k;
          EXPECT_EQ(got[k].factorBits, expected[k].factorBits) << "trial " << trial << " term " << k;
        }
        // Nothing past the determinant is written.
        for (unsigned b = nw; b < nw + 8; ++b) EXPECT_EQ(applied[b], 0x5A);
        // A body that stops ends the walk there.
        if (!expected.empty()) {
          unsigned calls = 0;
          EXPECT_FALSE(table->ForEachApplied(det.data(), applied.data(), nw, [&](const ka::Term&, double) {
            ++calls;
            return false;
          }));
          EXPECT_EQ(calls, 1u);
        }
      }
      acting += unsigned(got.size());
    }
    // The cases must exercise acting terms beyond the constant one.
    EXPECT_GT(acting, 400u);
    FreeOperator(&O);
  }
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// H|psi> on psi's basis when the team's threads other than the first cannot allocate: the same
// function as with memory to spare (a thread that failed inside the team would end the program).
TEST(OperatorPsiConserveBasis, SameWhenTheTeamsThreadsCannotAllocate) {
  std::mt19937 rng(5);
  OperatorType H = HubbardRingOperator(7, 4.0, 0.3, 0.0);
  WaveFunctionType psi =
      EveryDeterminant(14, [](const std::string& b) { return ElectronsOf(b, 0, 14) == 7; }, true, rng);
  omp_set_num_threads(4);
  WaveFunctionType fed, starved;
  ASSERT_EQ(OperatorPsiConserveBasis(H, psi, &fed), 0);
  const auto starve = [](long left) {
#pragma omp parallel num_threads(4)
    {
      if (omp_get_thread_num() != 0) korvan_test::gAllocationsLeft = left;
    }
  };
  starve(0);
  const int status = OperatorPsiConserveBasis(H, psi, &starved);
  starve(-1);
  omp_set_num_threads(kDefaultThreads);
  ASSERT_EQ(status, 0);
  // The images add atomically, in any order: the same function to rounding.
  EXPECT_LT(MaxDiff(ToState(starved), ToState(fed)), 1e-12);
  WaveFunctionFreeValues(&starved);
  WaveFunctionFreeValues(&fed);
  WaveFunctionFree(&psi);
  FreeOperator(&H);
}

// O psi onto a growing basis, of one function and of a block of three, in the merges that run as
// a team, while the team's threads other than the first run short at each of their first
// allocations in turn: each product is the one with memory to spare, or refused (the threads'
// buffers come from the caller; a thread that made its own ended the program).
TEST(OperatorPsi, GrowingProductsOfATeamShortOfMemory) {
  std::mt19937 rng(47);
  OperatorType O = RandomOperator(rng, 12, true, false, 40, 24);
  std::vector<WaveFunctionType> block(3);
  block[0] = RandomWave(rng, 12, true, 1500);
  std::uniform_real_distribution<double> u(-1, 1);
  for (unsigned k = 1; k < 3; ++k) {
    ASSERT_EQ(WaveFunctionInitCopyBasis(&block[k], block[0]), 0);
    for (unsigned e = 1; e <= block[0].N; ++e) {
      WaveFunctionRe(block[k], e) = u(rng);
      WaveFunctionIm(block[k], e) = u(rng);
    }
  }
  const Amplitudes expected = Apply(O, ToState(block[0]));
  omp_set_num_threads(4);
  int refused = 0, done = 0;
  for (const GrowthMerge scheme : {GrowthMerge::CriticalSection, GrowthMerge::StripedLocks, GrowthMerge::Partitioned})
    for (const long left : {0L, 1L, 2L, 4L, 8L, 16L, 64L}) {
      SCOPED_TRACE(testing::Message() << "scheme " << int(scheme) << ", " << left << " allocations left");
      SetGrowthMerge(scheme);
      WaveFunctionType one;
      std::vector<WaveFunctionType> Oblock(3);
      korvan_test::SetTeamAllocations(4, left);
      const int oneStatus = OperatorPsi(O, block[0], &one);
      const int blockStatus = scheme == GrowthMerge::StripedLocks ? 1 : BlockOperatorPsi(O, block.data(), Oblock.data(), 3);
      korvan_test::SetTeamAllocations(4, -1);
      SetGrowthMerge(GrowthMerge::Automatic);
      if (oneStatus == 0) {
        EXPECT_LT(MaxDiff(ToState(one), expected), 1e-12);
        WaveFunctionFree(&one);
      }
      if (scheme != GrowthMerge::StripedLocks && blockStatus == 0) {
        EXPECT_LT(MaxDiff(ToState(Oblock[0]), expected), 1e-12);
        for (size_t k = 1; k < Oblock.size(); ++k) WaveFunctionFreeValues(&Oblock[k]);
        WaveFunctionFree(&Oblock[0]);
      }
      (oneStatus == 0 ? done : refused) += 1;
    }
  omp_set_num_threads(kDefaultThreads);
  EXPECT_GT(done, 0);
  for (size_t k = 1; k < block.size(); ++k) WaveFunctionFreeValues(&block[k]);
  WaveFunctionFree(&block[0]);
  FreeOperator(&O);
}
#endif

}  // namespace
