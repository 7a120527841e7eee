// The partitioned growing application keeps its exact result: element order, hash chains and
// every coefficient bit for bit, at a fixed thread count. The spectra built on it move at 1e-6 on
// any change of the order in which contributions are summed, so the result of each case is held
// as a digest of its bytes, taken from the merge as first written.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <string>

#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"

using namespace apply_test;

namespace {

struct GrowBytes {
  uint64_t h = 1469598103934665603ull;
  void Add(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void Value(T v) { Add(&v, sizeof v); }
};

void AddWaveBytes(GrowBytes& d, const WaveFunctionType& w) {
  d.Value(w.N);
  d.Value(w.QComplex);
  for (uint32_t e = 1; e <= w.N; ++e) {
    d.Add(WaveFunctionDet(w, e), w.NWord);
    d.Value(WaveFunctionRe(w, e));
    if (w.QComplex) d.Value(WaveFunctionIm(w, e));
    d.Value(WaveFunctionLink(w, e));
  }
  const std::vector<uint32_t>& heads = *w.KeyList.get();
  d.Add(heads.data(), heads.size() * sizeof(uint32_t));
}

struct GrowCase {
  const char* name;
  unsigned nf;  // 40: 5-byte, 72: 9-byte determinants
  bool complexPair, complexQuad, complexPsi;
  unsigned members;     // 1: OperatorPsi, more: a block of functions
  double roundBytes;    // 0: the default rounds; small: many short rounds
  uint64_t digest1, digest3;  // at 1 and at 3 threads
};

constexpr GrowCase kGrowCases[] = {
    {"real 5 bytes", 40, false, false, false, 1, 0.0, 0x29e2819f5949f415ull, 0x29e2819f5949f415ull},
    {"real 5 bytes short rounds", 40, false, false, false, 1, 3000.0, 0x1127635c60c2deb7ull, 0xcba63624b980c345ull},
    {"real on complex 9 bytes", 72, false, false, true, 1, 0.0, 0x750d7e3d453aa28bull, 0x750d7e3d453aa28bull},
    {"mixed 5 bytes", 40, true, false, false, 1, 0.0, 0x687501a29dc98762ull, 0x687501a29dc98762ull},
    {"complex 9 bytes short rounds", 72, true, true, true, 1, 3000.0, 0x28130cafab42f711ull, 0xa01e0d58153afd39ull},
    {"block of 3 real 5 bytes", 40, false, false, false, 3, 0.0, 0x02c84edfd2f7264eull, 0x02c84edfd2f7264eull},
    {"block of 3 complex 9 bytes", 72, true, true, true, 3, 0.0, 0x40bf4327aab9a64aull, 0x40bf4327aab9a64aull},
};

uint64_t GrowDigest(const GrowCase& c, int threads) {
  std::mt19937 rng(2024);
  OperatorType O = RandomOperator(rng, c.nf, c.complexPair, c.complexQuad, 60, 40);
  if (c.complexPair && c.complexQuad) AddTerm(O, {}, Cplx(0.0, 0.5));
  std::vector<WaveFunctionType> psi;
  for (unsigned m = 0; m < c.members; ++m) psi.push_back(RandomWave(rng, c.nf, c.complexPsi, 150));
  std::vector<WaveFunctionType> out(c.members);
  SetGrowthMerge(GrowthMerge::Partitioned);
  SetGrowthRoundBytes(c.roundBytes);
  omp_set_num_threads(threads);
  int rc;
  if (c.members == 1) rc = OperatorPsi(O, psi[0], &out[0]);
  else rc = BlockOperatorPsi(O, psi.data(), out.data(), c.members);
  omp_set_num_threads(kDefaultThreads);
  SetGrowthRoundBytes(0.0);
  SetGrowthMerge(GrowthMerge::Automatic);
  EXPECT_EQ(rc, 0);
  GrowBytes d;
  for (unsigned m = 0; m < c.members && rc == 0; ++m) AddWaveBytes(d, out[m]);
  for (unsigned m = 0; m < c.members; ++m) {
    if (rc == 0) WaveFunctionFree(&out[m]);
    WaveFunctionFree(&psi[m]);
  }
  FreeOperator(&O);
  return d.h;
}

// Rounds emitted beside the merge of the round before (small rounds) or after it (the large
// rounds' form) fold the same buffers in the same order: the same digests.
TEST(GrowingApplication, PartitionedResultIsUnchangedBitForBit) {
  for (const bool overlapped : {true, false}) {
    const bool saved = SetGrowthRoundsOverlapped(overlapped);
    for (const GrowCase& c : kGrowCases) {
      SCOPED_TRACE(std::string(c.name) + (overlapped ? ", rounds overlapped" : ", rounds one after the other"));
      const uint64_t one = GrowDigest(c, 1), three = GrowDigest(c, 3);
      EXPECT_EQ(one, c.digest1);
      EXPECT_EQ(three, c.digest3);
    }
    SetGrowthRoundsOverlapped(saved);
  }
}

// Below the size from which the partitioned merge is taken, a product on several threads must be
// the same from one call to the next, and the product of one thread: a locked shared result that
// takes the contributions in the order the threads happen to arrive changes the sums in their last
// bits, and the chains of a spectrum after them.
TEST(GrowingApplication, SmallProductsRepeatAtSeveralThreads) {
  struct Small {
    const char* name;
    bool complexPair, complexPsi;
    unsigned members;
  };
  constexpr Small kSmall[] = {
      {"real", false, false, 1}, {"complex", true, true, 1}, {"block of 2 real", false, false, 2}};
  for (const Small& c : kSmall) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    OperatorType O = RandomOperator(rng, 40, c.complexPair, false, 60, 40);
    std::vector<WaveFunctionType> psi;
    for (unsigned m = 0; m < c.members; ++m) psi.push_back(RandomWave(rng, 40, c.complexPsi, 800));
    ASSERT_LT(psi[0].N, 2048u);
    uint64_t alone = 0;
    for (int run = 0; run < 6; ++run) {
      omp_set_num_threads(run == 0 ? 1 : 3);
      std::vector<WaveFunctionType> out(c.members);
      const int rc = c.members == 1 ? OperatorPsi(O, psi[0], &out[0])
                                    : BlockOperatorPsi(O, psi.data(), out.data(), c.members);
      ASSERT_EQ(rc, 0);
      GrowBytes d;
      for (WaveFunctionType& w : out) {
        AddWaveBytes(d, w);
        WaveFunctionFree(&w);
      }
      if (run == 0) alone = d.h;
      EXPECT_EQ(d.h, alone) << "run " << run << " at 3 threads";
    }
    omp_set_num_threads(kDefaultThreads);
    for (WaveFunctionType& w : psi) WaveFunctionFree(&w);
    FreeOperator(&O);
  }
}

}  // namespace
