// The partitioned growing application keeps its exact result: element order, hash chains and
// every coefficient bit for bit, and the same at every thread count and round size. The spectra
// built on it move at 1e-6 on any change of the order in which contributions are summed, so the
// result of each case is held as a digest of its bytes.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/apply/partitioned_merge.h"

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
  uint64_t digest;      // at every thread count and round size
  unsigned keyBits = 0;  // the functions' hash keys (0: as made, 2^6)
};

constexpr GrowCase kGrowCases[] = {
    {"real 5 bytes", 40, false, false, false, 1, 0x29e2819f5949f415ull},
    {"real on complex 9 bytes", 72, false, false, true, 1, 0x750d7e3d453aa28bull},
    {"mixed 5 bytes", 40, true, false, false, 1, 0x687501a29dc98762ull},
    {"complex 9 bytes", 72, true, true, true, 1, 0x1676ac9e59af3873ull},
    {"block of 3 real 5 bytes", 40, false, false, false, 3, 0x02c84edfd2f7264eull},
    {"block of 3 complex 9 bytes", 72, true, true, true, 3, 0x40bf4327aab9a64aull},
    // Results of a thousand times more elements than the keys: the merge's chains run under
    // more slots than the result's keys, the result's chains as under the keys alone.
    {"real 5 bytes, 2 key bits", 40, false, false, false, 1, 0x51a242408b0a308full, 2},
    {"complex 9 bytes, 3 key bits", 72, true, true, true, 1, 0xc4d7d2b3a429b635ull, 3},
    {"block of 2 real 5 bytes, 3 key bits", 40, false, false, false, 2, 0x39e935943648bc32ull, 3},
    // Keys enough for more partitions than a thread's 64: the partitions cut the element order,
    // so their number must not follow the threads.
    {"real 5 bytes, 12 key bits", 40, false, false, false, 1, 0x63e4eda8a3787f93ull, 12},
    {"block of 2 complex 9 bytes, 12 key bits", 72, true, true, true, 2, 0x49e108b403667ee8ull, 12},
};

uint64_t GrowDigest(const GrowCase& c, int threads, double roundBytes) {
  std::mt19937 rng(2024);
  OperatorType O = RandomOperator(rng, c.nf, c.complexPair, c.complexQuad, 60, 40);
  if (c.complexPair && c.complexQuad) AddTerm(O, {}, Cplx(0.0, 0.5));
  std::vector<WaveFunctionType> psi;
  for (unsigned m = 0; m < c.members; ++m) {
    psi.push_back(RandomWave(rng, c.nf, c.complexPsi, 150));
    if (c.keyBits != 0) {
      EXPECT_EQ(WaveFunctionResetKeylist(&psi.back(), c.keyBits), 0);
    }
  }
  std::vector<WaveFunctionType> out(c.members);
  SetGrowthMerge(GrowthMerge::Partitioned);
  SetGrowthRoundBytes(roundBytes);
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

// One result whichever threads emit and fold, wherever the rounds end (the default round, or
// rounds of 3000 bytes: a few dozen contributions, so that elements are first met and summed
// across many rounds), and whether a round is emitted beside the merge of the one before or after
// it. Where the partitions or the rounds followed the thread count, the order of the elements and
// the order of the sums of one coefficient differed between 1, 2, 3 and 4 threads.
TEST(GrowingApplication, PartitionedResultIsTheSameAtEveryThreadCount) {
  for (const GrowCase& c : kGrowCases) {
    for (const bool overlapped : {true, false}) {
      const bool saved = SetGrowthRoundsOverlapped(overlapped);
      for (const double roundBytes : {0.0, 3000.0}) {
        for (const int threads : {1, 2, 3, 4}) {
          SCOPED_TRACE(std::string(c.name) + (overlapped ? ", rounds overlapped" : ", rounds one after the other") +
                       (roundBytes > 0.0 ? ", short rounds, " : ", default rounds, ") + std::to_string(threads) +
                       " threads");
          const uint64_t digest = GrowDigest(c, threads, roundBytes);
          EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
        }
      }
      SetGrowthRoundsOverlapped(saved);
    }
  }
}

// A function whose elements with contributions come in one run after many without any (a hopping
// among modes 0-7, empty in the first 120000 elements, half filled in the last 8000): a round
// planned from the average of the whole function held sixteen times its bytes where it met the
// run. The pieces stop at twice their share, and the round ends there: at most about twice its
// bytes, and the same result bit for bit as one round.
TEST(GrowingApplication, RoundsKeepToTheirBytesWhereContributionsCrowdLate) {
  constexpr unsigned nf = 40;
  OperatorType O = NewOperator(nf, 0, 2);
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned j = 0; j < 8; ++j)
      if (i != j) AddTerm(O, {Cr(i), An(j)}, 1.0 + 0.01 * i - 0.003 * j);
  WaveFunctionType psi = NewWave(nf, 0, false);
  const auto add = [&](const char* low, uint32_t high, double value) {
    std::string bits(low);
    for (unsigned m = 0; m < 32; ++m) bits += (high >> m & 1u) ? '1' : '0';
    AddDet(psi, MakeDet(bits), value);
  };
  for (uint32_t k = 1; k <= 120000; ++k) add("00000000", k * 2654435761u, 1.0 / k);
  for (uint32_t k = 1; k <= 8000; ++k) add("10110100", k * 2246822519u, 1.0 + 1.0 / k);
  ASSERT_EQ(psi.N, 128000u);
  constexpr double kRoundBytes = 30000.0;
  const double perContribution = 4.0 + double(psi.NWord) + sizeof(double);
  const auto digest = [&](int threads, double roundBytes) {
    SetGrowthMerge(GrowthMerge::Partitioned);
    SetGrowthRoundBytes(roundBytes);
    omp_set_num_threads(threads);
    WaveFunctionType out;
    const int rc = OperatorPsi(O, psi, &out);
    omp_set_num_threads(kDefaultThreads);
    SetGrowthRoundBytes(0.0);
    SetGrowthMerge(GrowthMerge::Automatic);
    EXPECT_EQ(rc, 0);
    GrowBytes d;
    if (rc == 0) {
      AddWaveBytes(d, out);
      WaveFunctionFree(&out);
    }
    return d.h;
  };
  const uint64_t whole = digest(1, 0.0);
  for (const bool overlapped : {true, false}) {
    const bool saved = SetGrowthRoundsOverlapped(overlapped);
    for (const int threads : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::to_string(threads) + (overlapped ? " threads, rounds overlapped" : " threads"));
      EXPECT_EQ(digest(threads, kRoundBytes), whole);
      EXPECT_LE(double(LargestGrowthRound()) * perContribution, 3.0 * kRoundBytes);
    }
    SetGrowthRoundsOverlapped(saved);
  }
  WaveFunctionFree(&psi);
  FreeOperator(&O);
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

// An emitter's contributions to one determinant one after the other share a record of the merge;
// the result must be that of a record each: every value added one by one in the order emitted
// (the values below lose bits in any other order), the elements numbered partition by partition
// in the order first met, and the chains of the hash slots as the one-by-one merge links them.
// The cases cover runs longer than a record counts (4095 further contributions at 20 slot bits,
// 63 under the most slots of a result announced far larger than its keys), runs through a
// buffer's growth, a round that starts with the determinant the last one ended with (its record
// merged and, with a small keep, its buffer freed), complex values and blocks.
uint64_t MergeBits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

struct MergeCase {
  const char* name;
  unsigned nbits;
  bool complexValues;
  unsigned values;  // the members of a block
  size_t keep;      // KeepAtMost (0: the default)
  unsigned longRun;  // one run of this many contributions in every round (0: none)
  uint64_t expected = 0;  // the elements announced to the merge (0: none)
};

constexpr MergeCase kMergeCases[] = {
    {"real, crowded slots", 8, false, 1, 0, 0},
    {"real, a run longer than a record counts", 20, false, 1, 0, 5000},
    {"complex, buffers freed between rounds", 12, true, 1, 4, 300},
    {"block of 3 complex", 10, true, 3, 0, 70},
    {"real, a run longer than a record counts under the most slots", 8, false, 1, 0, 5000, uint64_t(1) << 40},
    {"block of 2 complex under a few more slots than keys", 9, true, 2, 4, 300, 5000},
};

TEST(PartitionedMerge, RunsOfOneDeterminantSumLikeOneRecordEach) {
  namespace ka = korvan::apply;
  constexpr unsigned kWord = 3, kEmitters = 3, kRounds = 4;
  for (const MergeCase& c : kMergeCases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(11 + c.nbits);
    std::vector<Det> pool(300);
    for (Det& d : pool) {
      d.resize(kWord);
      for (uint8_t& b : d) b = uint8_t(rng());
    }
    const unsigned doubles = c.values * (c.complexValues ? 2 : 1);
    // Values of every scale: a sum in any other order, or of a run summed first, differs.
    const double scales[] = {1e16, 1.0, -1e16, 3e-3, 7.0};
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    ka::PartitionedMerge merge(kWord, c.nbits, c.complexValues, 2, c.values, kEmitters, c.expected);
    if (c.keep != 0) merge.KeepAtMost(c.keep);
    unsigned partitionBits = 0;
    while ((1u << partitionBits) < merge.Partitions()) ++partitionBits;
    // The reference: per determinant its values summed in emitted order, its partition and where
    // it was first met.
    struct Expected {
      std::vector<double> sum;
      unsigned partition;
      std::tuple<unsigned, unsigned, size_t> first;
    };
    std::map<Det, Expected> expected;
    std::vector<Det> last(kEmitters);
    for (unsigned round = 0; round < kRounds; ++round) {
      for (unsigned e = 0; e < kEmitters; ++e) {
        size_t made = 0;
        const auto emit = [&](const Det& d) {
          std::vector<double> v(doubles);
          for (double& x : v) x = scales[rng() % 5] * u(rng);
          // Re of the members, then their im.
          if (c.values == 1) merge.Emit(e, d.data(), v[0], c.complexValues ? v[1] : 0.0);
          else merge.EmitBlock(e, d.data(), v.data(), c.complexValues ? v.data() + c.values : nullptr);
          auto it = expected.find(d);
          if (it == expected.end()) {
            const unsigned h = ka::HashDet(d.data(), kWord, c.nbits);
            expected[d] = {v, h >> (c.nbits - partitionBits), {round, e, made}};
          } else {
            for (unsigned k = 0; k < doubles; ++k) it->second.sum[k] += v[k];
          }
          ++made;
          last[e] = d;
        };
        // The determinant the emitter's last round ended with comes first again.
        if (round > 0) emit(last[e]);
        for (unsigned k = 0; k < 200; ++k) {
          const Det& d = pool[pick(rng)];
          const unsigned run = k == 100 && c.longRun != 0 ? c.longRun : 1 + rng() % 4;
          for (unsigned r = 0; r < run; ++r) emit(d);
        }
      }
      for (unsigned p = 0; p < merge.Partitions(); ++p) merge.Merge(p);
    }
    ASSERT_EQ(merge.Held(), expected.size());
    const uint64_t total = merge.Number();
    ASSERT_EQ(total, expected.size());
    // Pages of the result as the growing product lays them out (element 0 unused).
    const unsigned pages = unsigned(total / ka::kPageSize) + 1;
    std::vector<std::vector<double>> re(c.values, std::vector<double>(size_t(pages) * ka::kPageSize));
    std::vector<std::vector<double>> im = c.complexValues ? re : std::vector<std::vector<double>>(c.values);
    std::vector<uint8_t> dets(size_t(pages) * ka::kPageSize * kWord);
    std::vector<uint32_t> next(size_t(pages) * ka::kPageSize), heads(size_t(1) << c.nbits);
    WaveFunctionType none;
    std::vector<ka::CoefView> coef(c.values, ka::CoefView(none));
    std::vector<uint8_t*> detPages(pages);
    std::vector<uint32_t*> nextPages(pages);
    for (unsigned g = 0; g < pages; ++g) {
      for (unsigned k = 0; k < c.values; ++k) {
        coef[k].re.push_back(re[k].data() + size_t(g) * ka::kPageSize);
        if (c.complexValues) coef[k].im.push_back(im[k].data() + size_t(g) * ka::kPageSize);
      }
      detPages[g] = dets.data() + size_t(g) * ka::kPageSize * kWord;
      nextPages[g] = next.data() + size_t(g) * ka::kPageSize;
    }
    // Every head is the write-out's to set (an empty partition's too), whatever the table held.
    std::fill(heads.begin(), heads.end(), 0xDEADBEEFu);
    for (unsigned p = 0; p < merge.Partitions(); ++p) merge.WriteOut(p, coef, detPages, nextPages, heads.data());
    // Elements partition by partition, each in the order first met, with the sums bit for bit.
    std::vector<std::pair<std::tuple<unsigned, std::tuple<unsigned, unsigned, size_t>>, Det>> order;
    for (const auto& [d, x] : expected) order.push_back({{x.partition, x.first}, d});
    std::sort(order.begin(), order.end());
    for (uint32_t el = 1; el <= total; ++el) {
      const Det d(dets.begin() + size_t(el) * kWord, dets.begin() + size_t(el + 1) * kWord);
      ASSERT_EQ(d, order[el - 1].second) << "element " << el;
      const Expected& x = expected.at(d);
      for (unsigned k = 0; k < c.values; ++k) {
        EXPECT_EQ(MergeBits(re[k][el]), MergeBits(x.sum[k])) << "element " << el << " member " << k;
        if (c.complexValues) {
          EXPECT_EQ(MergeBits(im[k][el]), MergeBits(x.sum[c.values + k])) << "element " << el;
        }
      }
    }
    // Every element is found through its slot's chain.
    for (const auto& [d, x] : expected) {
      uint32_t e = heads[ka::HashDet(d.data(), kWord, c.nbits)];
      while (e != 0 && !std::equal(d.begin(), d.end(), dets.begin() + size_t(e) * kWord)) e = next[e];
      EXPECT_NE(e, 0u);
    }
    // Each key's chain holds its own elements only, in ascending order, as the merge one by one
    // links them: together every element once.
    uint64_t chained = 0;
    for (uint32_t h = 0; h < heads.size(); ++h) {
      uint32_t before = 0;
      for (uint32_t e = heads[h]; e != 0 && chained <= total; e = next[e], ++chained) {
        ASSERT_LE(e, total) << "key " << h;
        ASSERT_GT(e, before) << "key " << h;
        ASSERT_EQ(ka::HashDet(dets.data() + size_t(e) * kWord, kWord, c.nbits), h);
        before = e;
      }
    }
    EXPECT_EQ(chained, total);
  }
}

}  // namespace

