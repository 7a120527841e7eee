// Block application (joint, serial, restricted) and the restriction filters and basis
// extensions, against per-member references.
#include <gtest/gtest.h>

#include "apply_test_support.h"
#include "manybody/apply/basis_restriction.h"
#include "manybody/apply/operator_apply.h"

using namespace apply_test;

namespace {

// n members sharing one basis: member 0 random, the others random coefficients on its basis.
std::vector<WaveFunctionType> RandomBlock(std::mt19937& rng, unsigned nf, bool complexKind, unsigned count, unsigned n) {
  std::vector<WaveFunctionType> block(n);
  block[0] = RandomWave(rng, nf, complexKind, count);
  std::uniform_real_distribution<double> u(-1, 1);
  for (unsigned k = 1; k < n; ++k) {
    WaveFunctionInitCopyBasis(&block[k], block[0]);
    for (unsigned e = 1; e <= block[0].N; ++e) {
      WaveFunctionRe(block[k], e) = u(rng);
      if (complexKind) WaveFunctionIm(block[k], e) = u(rng);
    }
  }
  return block;
}

void FreeBlock(std::vector<WaveFunctionType>& block) {
  for (size_t k = 1; k < block.size(); ++k) WaveFunctionFreeValues(&block[k]);
  if (!block.empty()) WaveFunctionFree(&block[0]);
}

TEST(BlockOperatorPsi, EveryMemberIsOPsiOnTheUnionBasis) {
  for (GrowthMerge scheme : {GrowthMerge::CriticalSection, GrowthMerge::Partitioned})
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(std::string(k.name) + " scheme " + std::to_string(int(scheme)));
    SetGrowthMerge(scheme);
    std::mt19937 rng(61);
    OperatorType O = RandomOperator(rng, 7, k.complexPair, k.complexQuad);
    if (k.complexPair && k.complexQuad) AddTerm(O, {}, Cplx(0.0, 0.3));
    std::vector<WaveFunctionType> psi = RandomBlock(rng, 7, k.complexPsi, 50, 3);
    std::vector<WaveFunctionType> Opsi(3);
    ASSERT_EQ(BlockOperatorPsi(O, psi.data(), Opsi.data(), 3), 0);
    for (unsigned m = 0; m < 3; ++m) {
      EXPECT_EQ(Opsi[m].N, Opsi[0].N);
      EXPECT_EQ(QWaveFunctionSameBasis(&Opsi[m], &Opsi[0]), 1);
      EXPECT_EQ(Opsi[m].QComplex, k.name == std::string("RR") ? 0u : 1u);
      const Amplitudes expected = Apply(O, ToState(psi[m]));
      EXPECT_LT(MaxDiff(ToState(Opsi[m]), expected), 1e-12) << m;
    }
    FreeBlock(Opsi);
    FreeBlock(psi);
    FreeOperator(&O);
    SetGrowthMerge(GrowthMerge::Automatic);
  }
  std::vector<WaveFunctionType> none(1);
  OperatorType O = NewOperator(2, 0, 0);
  EXPECT_EQ(BlockOperatorPsi(O, none.data(), none.data(), 0), 0);
  FreeOperator(&O);
}

TEST(BlockOperatorPsiSerial, FirstMemberFixesTheBasisOthersAreProjected) {
  std::mt19937 rng(67);
  OperatorType O = RandomOperator(rng, 7, false, false, 6, 2);
  std::vector<WaveFunctionType> psi = RandomBlock(rng, 7, false, 20, 3);
  // member 2 complex: the result block must still be of one kind
  ASSERT_EQ(MakeComplexWaveFunctionFromReal(&psi[2], psi[2]), 0);
  for (unsigned e = 1; e <= psi[2].N; ++e) WaveFunctionIm(psi[2], e) = 0.5;
  std::vector<WaveFunctionType> Opsi(3);
  ASSERT_EQ(BlockOperatorPsiSerial(O, psi.data(), Opsi.data(), 3), 0);
  Amplitudes basis = Apply(O, ToState(psi[0]));
  for (const auto& [d, c] : ToState(psi[0])) basis[d] += 0.0;
  EXPECT_EQ(Opsi[0].N, basis.size());
  for (unsigned m = 0; m < 3; ++m) {
    EXPECT_EQ(Opsi[m].QComplex, 1u) << m;  // promoted to the kind of the complex member
    Amplitudes expected;
    const Amplitudes full = Apply(O, ToState(psi[m]));
    for (const auto& [d, c] : basis) expected[d] = full.count(d) ? full.at(d) : Cplx(0.0);
    EXPECT_LT(MaxDiff(ToState(Opsi[m]), expected), 1e-12) << m;
  }
  FreeBlock(Opsi);
  FreeBlock(psi);
  FreeOperator(&O);
}

DeterminantRestrictionType OneGroup(const std::vector<uint8_t>& mask, uint32_t lo, uint32_t hi, unsigned nf) {
  DeterminantRestrictionType R;
  R.N = 1;
  R.NFermion = nf;
  R.NWord = NWordOf(nf, 0);
  R.MinOcc = {lo};
  R.MaxOcc = {hi};
  R.Mask = {mask};
  return R;
}

TEST(WaveFunctionRestrict, DropsForbiddenAndRenumbersInOrder) {
  const DeterminantRestrictionType R = OneGroup(MakeDet("1100"), 1, 1, 4);
  for (bool complexKind : {false, true}) {
    WaveFunctionType psi = NewWave(4, 0, complexKind, 4);
    AddDet(psi, MakeDet("1100"), Cplx(1.0, 1.0));  // forbidden (2 in the group), first element
    AddDet(psi, MakeDet("1000"), Cplx(2.0, 0.5));
    AddDet(psi, MakeDet("0011"), Cplx(3.0, 0.0));  // forbidden (0)
    AddDet(psi, MakeDet("0110"), Cplx(0.0, 0.0));  // allowed, zero value kept
    WaveFunctionRestrict(&psi, R);
    ASSERT_EQ(psi.N, 2u);
    EXPECT_EQ(Det(WaveFunctionDet(psi, 1), WaveFunctionDet(psi, 1) + 1), MakeDet("1000"));
    EXPECT_EQ(Det(WaveFunctionDet(psi, 2), WaveFunctionDet(psi, 2) + 1), MakeDet("0110"));
    EXPECT_EQ(Coefficient(psi, 1), complexKind ? Cplx(2.0, 0.5) : Cplx(2.0));
    EXPECT_EQ(GetDeterminantIndex(psi, MakeDet("0110").data()), 2u);
    EXPECT_EQ(GetDeterminantIndex(psi, MakeDet("1100").data()), 0u);
    WaveFunctionFree(&psi);
  }
  // a block keeps its members on the one filtered basis
  std::mt19937 rng(71);
  std::vector<WaveFunctionType> block = RandomBlock(rng, 4, true, 12, 2);
  const Amplitudes before1 = ToState(block[1]);
  BlockWaveFunctionRestrict(block.data(), 2, R);
  EXPECT_EQ(block[1].N, block[0].N);
  for (const auto& [d, c] : ToState(block[1])) {
    EXPECT_EQ(__builtin_popcount(d[0] & 0xC0), 1);
    EXPECT_EQ(c, before1.at(d));
  }
  FreeBlock(block);
}

TEST(ExtendBasis, CompletenessOrderAndLimit) {
  DeterminantRestrictionType none;
  WaveFunctionType psi = NewWave(4, 0, false, 4);
  ASSERT_EQ(ExtendBasisCompletenessSmallSystems(none, &psi), 0);
  ASSERT_EQ(psi.N, 16u);
  const char* order[] = {"0000", "1111", "1110", "1101", "1100", "1011"};
  for (unsigned e = 1; e <= 6; ++e) EXPECT_EQ(Det(WaveFunctionDet(psi, e), WaveFunctionDet(psi, e) + 1), MakeDet(order[e - 1]));
  EXPECT_EQ(Det(WaveFunctionDet(psi, 16), WaveFunctionDet(psi, 16) + 1), MakeDet("0001"));
  WaveFunctionFree(&psi);
  WaveFunctionType big = NewWave(31, 0, false, 4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ExtendBasisCompletenessSmallSystems(none, &big), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in ExtendBasisCompletenessSmallSystems max number of Fermions is 30\n");
  EXPECT_EQ(big.N, 0u);
  WaveFunctionFree(&big);
  // one hopping step inside the group {0, 1, 2} with one electron: all three positions
  const DeterminantRestrictionType R = OneGroup(MakeDet("11100"), 1, 1, 5);
  WaveFunctionType one = NewWave(5, 0, false, 4);
  AddDet(one, MakeDet("10001"), 1.0);
  ASSERT_EQ(ExtendBasisUsingRestrictions(R, &one), 0);
  EXPECT_EQ(one.N, 3u);
  for (const char* d : {"10001", "01001", "00101"}) EXPECT_NE(GetDeterminantIndex(one, MakeDet(d).data()), 0u) << d;
  WaveFunctionFree(&one);
}


// Groups given as mode strings ('1' in the group) with their bounds.
struct GroupCase {
  std::string mask;
  uint32_t lo, hi;
};

DeterminantRestrictionType Groups(const std::vector<GroupCase>& groups, unsigned nf, unsigned nb) {
  DeterminantRestrictionType R;
  R.N = uint32_t(groups.size());
  R.NFermion = nf;
  R.NBoson = nb;
  R.NWord = NWordOf(nf, nb);
  for (const GroupCase& g : groups) {
    R.Mask.push_back(MakeDet(g.mask, nb));
    R.MinOcc.push_back(g.lo);
    R.MaxOcc.push_back(g.hi);
  }
  return R;
}

// Every allowed pattern, empty first and then descending (mode 0 the most significant), counted
// the plain way over all 2^nf patterns.
std::vector<uint32_t> AllowedByCounting(const std::vector<GroupCase>& groups, unsigned nf) {
  std::vector<uint32_t> masks;
  for (const GroupCase& g : groups) {
    uint32_t m = 0;
    for (unsigned k = 0; k < nf; ++k) m |= g.mask[k] == '1' ? uint32_t(1) << (nf - 1 - k) : 0;
    masks.push_back(m);
  }
  auto allowed = [&](uint32_t w) {
    for (size_t g = 0; g < groups.size(); ++g) {
      const unsigned c = unsigned(__builtin_popcount(w & masks[g]));
      if (c < groups[g].lo || c > groups[g].hi) return false;
    }
    return true;
  };
  std::vector<uint32_t> out;
  if (allowed(0)) out.push_back(0);
  for (uint32_t w = (uint32_t(1) << nf) - 1; w >= 1; --w)
    if (allowed(w)) out.push_back(w);
  return out;
}

std::string Pattern(uint32_t w, unsigned nf) {
  std::string s(nf, '0');
  for (unsigned k = 0; k < nf; ++k) s[k] = ((w >> (nf - 1 - k)) & 1) ? '1' : '0';
  return s;
}

// The complete basis of an empty function is filled in one pass: the same determinants in the same
// order as the plain count, every one found by its hash chain, coefficient 1 (1 + i when complex);
// the count without filling agrees; at one thread and at three (where large spaces are walked by
// the threads).
TEST(ExtendBasis, CompletenessOfGroupsMatchesPlainCount) {
  struct Case {
    const char* name;
    unsigned nf, nb;
    bool complexKind;
    std::vector<GroupCase> groups;
  };
  const Case cases[] = {
      {"disjoint groups over two bytes", 9, 0, true, {{"111110000", 2, 2}, {"000001111", 1, 2}}},
      {"overlapping groups", 12, 0, false, {{"111111110000", 3, 4}, {"000011111111", 2, 3}}},
      {"group without the empty pattern, with a boson", 10, 1, false, {{"1010101010", 1, 5}}},
      {"empty group allowed", 7, 0, false, {{"1111111", 0, 1}}},
      {"17 modes, two spins", 17, 0, false, {{"10101010101010101", 2, 2}, {"01010101010101010", 1, 1}}},
      {"bounds that exclude everything", 6, 0, false, {{"111000", 4, 5}}},
      // A space large enough to be walked by the threads, in subtrees joined in order.
      {"17 modes, overlapping groups with ranges", 17, 0, true,
       {{"11111111111000000", 3, 7}, {"00000011111111111", 3, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeterminantRestrictionType R = Groups(c.groups, c.nf, c.nb);
    const std::vector<uint32_t> expected = AllowedByCounting(c.groups, c.nf);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      // Long chains on the small cases; the large ones with chains of a few elements.
      WaveFunctionType psi = NewWave(c.nf, c.nb, c.complexKind, expected.size() > 65536 ? 17 : 5);
      ASSERT_EQ(ExtendBasisCompletenessSmallSystems(R, &psi), 0);
      ASSERT_EQ(psi.N, expected.size());
      for (unsigned e = 1; e <= psi.N; ++e) {
        const Det want = MakeDet(Pattern(expected[e - 1], c.nf), c.nb);
        ASSERT_EQ(Det(WaveFunctionDet(psi, e), WaveFunctionDet(psi, e) + psi.NWord), want) << e;
        ASSERT_EQ(GetDeterminantIndex(psi, want.data()), e);
        ASSERT_EQ(Coefficient(psi, e), c.complexKind ? Cplx(1.0, 1.0) : Cplx(1.0));
      }
      EXPECT_EQ(CountAllowedFermionPatterns(R, c.nf, c.nb, 1u << 20), int64_t(expected.size()));
      if (!expected.empty()) {
        EXPECT_EQ(CountAllowedFermionPatterns(R, c.nf, c.nb, expected.size() - 1), -1);
      }
      WaveFunctionFree(&psi);
    }
  }
  omp_set_num_threads(kDefaultThreads);
  // Closed forms: C(30, 15) patterns stop at a limit below them; 13 + 13 modes with 6 and 7.
  DeterminantRestrictionType none;
  EXPECT_EQ(CountAllowedFermionPatterns(none, 20, 0, 1u << 24), int64_t(1) << 20);
  EXPECT_EQ(CountAllowedFermionPatterns(Groups({{std::string(30, '1'), 15, 15}}, 30, 0), 30, 0, 1u << 24), -1);
  EXPECT_EQ(CountAllowedFermionPatterns(Groups({{"10101010101010101010101010", 6, 6},
                                                {"01010101010101010101010101", 7, 7}}, 26, 0), 26, 0, 1u << 24),
            int64_t(1716) * 1716);
  EXPECT_EQ(CountAllowedFermionPatterns(none, 31, 0, 1u << 24), -1);
  // Four bytes of modes: C(13, 2) * 13 determinants, strictly descending, each found.
  const DeterminantRestrictionType spins =
      Groups({{"10101010101010101010101010", 2, 2}, {"01010101010101010101010101", 1, 1}}, 26, 0);
  WaveFunctionType wide = NewWave(26, 0, false, 5);
  ASSERT_EQ(ExtendBasisCompletenessSmallSystems(spins, &wide), 0);
  ASSERT_EQ(wide.N, 78u * 13u);
  for (unsigned e = 1; e <= wide.N; ++e) {
    const Det d(WaveFunctionDet(wide, e), WaveFunctionDet(wide, e) + 4);
    if (e > 1) {
      ASSERT_LT(d, Det(WaveFunctionDet(wide, e - 1), WaveFunctionDet(wide, e - 1) + 4));
    }
    ASSERT_EQ(__builtin_popcount(d[0] & 0xAA) + __builtin_popcount(d[1] & 0xAA) + __builtin_popcount(d[2] & 0xAA) +
                  __builtin_popcount(d[3] & 0x80),
              2);
    ASSERT_EQ(GetDeterminantIndex(wide, d.data()), e);
  }
  WaveFunctionFree(&wide);
}

}  // namespace
