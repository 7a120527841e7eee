// Blocks of wave functions on one basis, and random wave functions.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "manybody/wavefunction/wavefunction_random.h"
#include "../host/allocation_failures.h"
#include "wavefunction_test_util.h"

using namespace wftest;

namespace {

// A block of n members on one basis made from member 0.
std::vector<WaveFunctionType> MakeBlock(unsigned nf, unsigned n, bool complex, unsigned nbits = 16) {
  // Members 1 to n-1 attach to the basis of member 0, so block[0] has to be made first. The ASSERT
  // macros of gtest need a void function, so a failed copy is reported here and the loop goes on.
  std::vector<WaveFunctionType> block(n);
  block[0] = Make(nf, complex, nbits);
  for (unsigned k = 1; k < n; ++k) EXPECT_EQ(WaveFunctionInitCopyBasis(&block[k], block[0]), 0);
  return block;
}

// Compares pointers, not contents: the members must share one key list, one set of links and one
// set of determinants, because an element number found through one member is used to read values
// of another. The value pages belong to each member, so their number is checked against NBlok one
// by one.
void ExpectConsistentBlock(const std::vector<WaveFunctionType>& b) {
  for (const WaveFunctionType& m : b) {
    EXPECT_EQ(m.N, b[0].N);
    EXPECT_EQ(m.NBlok, b[0].NBlok);
    EXPECT_EQ(m.QComplex, b[0].QComplex);
    EXPECT_EQ(m.KeyList.get(), b[0].KeyList.get());
    EXPECT_EQ(m.Next.get(), b[0].Next.get());
    EXPECT_EQ(m.Determinant.get(), b[0].Determinant.get());
    EXPECT_EQ(m.ValueRe->size(), m.NBlok);
  }
}

}  // namespace

// Slot 0 holds no element, so the first page of 16384 slots takes elements 1 to 16383 and element
// 16384 is the first on page two. The last add of the loop therefore grows the block.
TEST(WaveFunctionBlock, AddAcrossPageBoundaryKeepsMembersInStep) {
  auto block = MakeBlock(20, 3, false);
  for (uint64_t i = 1; i <= 16384; ++i) {
    const double v[] = {double(i), -double(i), 0.0};
    ASSERT_EQ(RealBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, i).data(), v, 3), 0);
  }
  ExpectConsistentBlock(block);
  EXPECT_EQ(block[0].NBlok, 2u);
  EXPECT_EQ(block[2].N, 16384u);
  const double more[] = {1, 1, 1};
  ASSERT_EQ(RealBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, 5).data(), more, 3), 0);
  EXPECT_EQ(block[1].N, 16384u);
  EXPECT_EQ(Re(block[0], DetFromIndex(20, 5)), 6.0);
  EXPECT_EQ(Re(block[1], DetFromIndex(20, 5)), -4.0);
  EXPECT_EQ(Re(block[2], DetFromIndex(20, 16384)), 0.0);
  BlockWaveFunctionFree(block.data(), 3);
}

// The first page is filled to its last slot with 16383 elements, so the next add has to allocate.
// Wherever that add fails, the members must still agree on pages and count, or a later lookup
// could go past the end of one of them.
TEST(WaveFunctionBlock, FailedGrowthLeavesBlockAsBefore) {
  auto block = MakeBlock(20, 2, true);
  for (uint64_t i = 1; i <= 16383; ++i) {
    const double re[] = {1, 2}, im[] = {3, 4};
    ComplexBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, i).data(), re, im, 2);
  }
  const double re[] = {1, 2}, im[] = {3, 4};
  // Each pass lets one more allocation succeed before the failure. A complex block of two grows by
  // a page of determinants, one of links, and a real and an imaginary page per member, 1 + 1 + 2 +
  // 2 = 6, so 0 to 5 stops it at each of them in turn.
  for (long ok : {0L, 1L, 2L, 3L, 4L, 5L}) {
    AllocationFailureGuard guard(ok);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ComplexBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, 16384).data(), re, im, 2), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("alloc failed ComplexBlockWaveFunctionAddElement ", 0), 0u) << out;
    ExpectConsistentBlock(block);
    EXPECT_EQ(block[0].N, 16383u);
    EXPECT_EQ(block[1].Next->size(), 1u);
  }
  ASSERT_EQ(ComplexBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, 16384).data(), re, im, 2), 0);
  EXPECT_EQ(Im(block[1], DetFromIndex(20, 16384)), 4.0);
  BlockWaveFunctionFree(block.data(), 2);
}

TEST(WaveFunctionBlock, KindDispatch) {
  auto d = Det(4, {0}), e = Det(4, {1}), f = Det(4, {2});
  auto block = MakeBlock(4, 2, false);
  const double re[] = {1, 2}, tiny[] = {1e-20, 0}, zero[] = {0, 0};
  // A null imaginary array means real input. On the next two lines an array of zeros, then one
  // with 1e-20 beside real values of 1 and 2, must leave the block real as well.
  ASSERT_EQ(BlockWaveFunctionAddElement(block.data(), d.data(), re, nullptr, 2), 0);
  ASSERT_EQ(BlockWaveFunctionAddElement(block.data(), e.data(), re, zero, 2), 0);
  ASSERT_EQ(BlockWaveFunctionAddElement(block.data(), e.data(), re, tiny, 2), 0);
  EXPECT_EQ(block[0].QComplex, 0u);
  EXPECT_EQ(Re(block[1], e), 4.0);
  // All values zero: S_im = S_re = 0 fails the test and the block turns complex.
  ASSERT_EQ(BlockWaveFunctionAddElement(block.data(), f.data(), zero, zero, 2), 0);
  EXPECT_EQ(block[1].QComplex, 1u);
  ExpectConsistentBlock(block);
  // The switch to complex has to give elements already present an imaginary part of zero. N is 3
  // since f joined the basis although its values are all zero.
  EXPECT_EQ(Im(block[1], d), 0.0);
  EXPECT_EQ(block[0].N, 3u);
  BlockWaveFunctionFree(block.data(), 2);
}

// Each of the 20000 determinants comes up three times, possibly in buffers of different threads,
// so concurrent flushes must find one another's insertions. The sums are 3 * 1 = 3 in member 0 and
// 3 * 2 = 6 in member 1; a double insertion would show in N.
TEST(WaveFunctionBlock, BufferedAndConservingAddsFromThreads) {
  auto block = MakeBlock(24, 2, false);
  const unsigned nword = block[0].NWord;
#pragma omp parallel
  {
    // Declared inside the parallel region, so each thread has its own buffers and count. An entry
    // is nword determinant bytes plus two neighbouring values: entry c has member k at values[2 *
    // c + k].
    std::vector<uint8_t> dets(128 * nword);
    std::vector<double> values(128 * 2);
    unsigned count = 0;
#pragma omp for
    for (int i = 0; i < 60000; ++i) {
      auto d = DetFromIndex(24, uint64_t(i % 20000));
      std::memcpy(&dets[count * nword], d.data(), nword);
      values[2 * count] = 1.0;
      values[2 * count + 1] = 2.0;
      // The flush sets count back to zero, which the next turn relies on; without that, entry 128
      // would be written past the end of the buffers.
      if (++count == 128) RealBlockWaveFunctionAddElementOMPMiniFlush(block.data(), &count, dets.data(), values.data(), 2);
    }
    // Still inside the region, because the buffers end with it. Each thread hands in what is left
    // of its own share, fewer than 128 entries.
    RealBlockWaveFunctionAddElementOMPMiniFlush(block.data(), &count, dets.data(), values.data(), 2);
  }
  ExpectConsistentBlock(block);
  EXPECT_EQ(block[0].N, 20000u);
  // Indices 20000 to 39999 are not in the basis and must be skipped rather than inserted, so N
  // stays. For those present, 3 + 0.5 = 3.5 and 6 + 0.25 = 6.25.
  const double add[] = {0.5, 0.25};
#pragma omp parallel for
  for (int i = 0; i < 40000; ++i)
    RealBlockWaveFunctionAddElementConserveBasis(block.data(), DetFromIndex(24, uint64_t(i)).data(), add, 2);
  EXPECT_EQ(block[0].N, 20000u);
  EXPECT_EQ(Re(block[0], DetFromIndex(24, 7)), 3.5);
  EXPECT_EQ(Re(block[1], DetFromIndex(24, 19999)), 6.25);
  unsigned none = 0;
  // With a count of zero the flush must return before it reads a buffer, as both are null here.
  EXPECT_EQ(RealBlockWaveFunctionAddElementOMPMiniFlush(block.data(), &none, nullptr, nullptr, 2), 0);
  BlockWaveFunctionFree(block.data(), 2);
}

// A key width of 4 gives 16 heads for 20000 elements, so chains average 1250 elements until the
// reset spreads them over 65536 heads. Element i must keep slot i and its values.
TEST(WaveFunctionBlock, ResetKeylistKeepsEveryElement) {
  auto block = MakeBlock(20, 2, true, 4);
  for (uint64_t i = 1; i <= 20000; ++i) {
    const double re[] = {double(i), 0}, im[] = {0, -double(i)};
    ComplexBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, i).data(), re, im, 2);
  }
  ASSERT_EQ(BlockWaveFunctionResetKeylist(block.data(), 16, 2), 0);
  ExpectConsistentBlock(block);
  EXPECT_EQ(block[1].NBitsKey, 16u);
  EXPECT_EQ(block[0].KeyList.size(), 65536u);
  for (uint64_t i = 1; i <= 20000; i += 333) {
    EXPECT_EQ(WaveFunctionIndexDet(&block[1], DetFromIndex(20, i).data()), i);
    EXPECT_EQ(Im(block[1], DetFromIndex(20, i)), -double(i));
    EXPECT_EQ(Re(block[0], DetFromIndex(20, i)), double(i));
  }
  BlockWaveFunctionFree(block.data(), 2);
}

// An element stays if one member exceeds the threshold. That holds for two of every four, so 40000
// become 20000, and with slot 0 they need 20001 slots: two pages instead of three.
TEST(WaveFunctionBlock, TruncationKeepsDeterminantsLargeInAnyMember) {
  auto block = MakeBlock(20, 2, false);
  for (uint64_t i = 1; i <= 40000; ++i) {
    // Kept when large in member 0 (i % 4 == 0) or in member 1 (i % 4 == 1).
    const double v[] = {i % 4 == 0 ? 1.0 : 1e-3, i % 4 == 1 ? -1.0 : 1e-3};
    RealBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, i).data(), v, 2);
  }
  BlockWaveFunctionTruncateBasis(block.data(), 2, 0.5);
  ExpectConsistentBlock(block);
  EXPECT_EQ(block[0].N, 20000u);
  EXPECT_EQ(block[0].NBlok, 2u);
  EXPECT_EQ(Re(block[0], DetFromIndex(20, 4)), 1.0);
  // Member 1 had 1e-3 here. The determinant stays because of member 0, but the small value of the
  // other member is set to zero.
  EXPECT_EQ(Re(block[1], DetFromIndex(20, 4)), 0.0);
  EXPECT_EQ(Re(block[1], DetFromIndex(20, 5)), -1.0);
  EXPECT_EQ(WaveFunctionIndexDet(&block[0], DetFromIndex(20, 2).data()), 0u);
  // Survivors close up in their old order: 1, 4, 5, 8 take slots 1, 2, 3, 4, so determinant 5 is
  // at 3, while a removed one such as 2 gives 0, the answer for not found.
  EXPECT_EQ(WaveFunctionIndexDet(&block[0], DetFromIndex(20, 5).data()), 3u);
  BlockWaveFunctionTruncateBasis(block.data(), 2, 0.0);  // removes nothing
  EXPECT_EQ(block[1].N, 20000u);
  BlockWaveFunctionTruncateBasis(block.data(), 2, 10.0);
  EXPECT_EQ(block[1].N, 0u);
  EXPECT_EQ(block[1].NBlok, 1u);
  BlockWaveFunctionFree(block.data(), 2);
}

// Large blocks are truncated and re-chained by all threads: the result must be the one of the
// single-threaded rebuild, element by element, with every chain in ascending element order.
// A negative threshold keeps every element, as it does for a single function, in both kinds.
TEST(WaveFunctionBlock, NegativeThresholdKeepsEveryElement) {
  for (const bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    auto block = MakeBlock(20, 2, complex);
    for (uint64_t i = 1; i <= 6; ++i) {
      // Determinants 2 and 4 are zero in both members, and so is 6 in the real case. A threshold
      // of 0 would drop them, which makes them the elements that tell -1 from 0.
      const double re[] = {i % 2 ? 1.0 : 0.0, 0.0}, im[] = {0.0, i % 3 ? 0.0 : -1.0};
      if (complex) ComplexBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, i).data(), re, im, 2);
      else RealBlockWaveFunctionAddElement(block.data(), DetFromIndex(20, i).data(), re, 2);
    }
    BlockWaveFunctionTruncateBasis(block.data(), 2, -1.0);
    ExpectConsistentBlock(block);
    ASSERT_EQ(block[0].N, 6u);
    for (uint64_t i = 1; i <= 6; ++i) {
      EXPECT_EQ(WaveFunctionIndexDet(&block[0], DetFromIndex(20, i).data()), i);
      EXPECT_EQ(Re(block[0], DetFromIndex(20, i)), i % 2 ? 1.0 : 0.0);
    }
    BlockWaveFunctionFree(block.data(), 2);
  }
}

TEST(WaveFunctionBlock, LargeTruncationAndRehashMatchOneThread) {
  for (const bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    const unsigned nf = 24, n = 2;
    const uint64_t count = 150000;
    // The generator is seeded anew in each call, so the blocks of the three thread counts start
    // out identical, and a difference afterwards comes from the rehash or the truncation.
    auto fill = [&](std::vector<WaveFunctionType>& block) {
      std::mt19937_64 rng(7);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      for (uint64_t i = 1; i <= count; ++i) {
        // About a third of the elements are small in both members.
        const double scale = i % 3 == 0 ? 1e-6 : 1.0;
        double re[n], im[n];
        for (unsigned k = 0; k < n; ++k) {
          re[k] = scale * u(rng);
          im[k] = complex ? scale * u(rng) : 0.0;
        }
        // The multiplier is odd and the modulus a power of two, so different i below 2^24 give
        // different determinants: 150000 elements without duplicates, in scattered order.
        const auto det = DetFromIndex(nf, i * 2654435761u % (uint64_t(1) << nf));
        if (complex) ComplexBlockWaveFunctionAddElement(block.data(), det.data(), re, im, n);
        else RealBlockWaveFunctionAddElement(block.data(), det.data(), re, n);
      }
    };
    std::vector<std::vector<WaveFunctionType>> blocks;
    const int saved = omp_get_max_threads();
    // Three threads share the heads unevenly; the chains of every count are those of one thread.
    for (const int threads : {1, 4, 3}) {
      auto block = MakeBlock(nf, n, complex, 12);
      fill(block);
      omp_set_num_threads(threads);
      ASSERT_EQ(BlockWaveFunctionResetKeylist(block.data(), 17, n), 0);
      BlockWaveFunctionTruncateBasis(block.data(), n, 1e-3);
      omp_set_num_threads(saved);
      ExpectConsistentBlock(block);
      blocks.push_back(block);
    }
    const auto& a = blocks[0];
    for (size_t other = 1; other < blocks.size(); ++other) {
      SCOPED_TRACE(other == 1 ? "4 threads" : "3 threads");
      const auto& b = blocks[other];
      ASSERT_EQ(a[0].N, b[0].N);
      EXPECT_GT(a[0].N, count / 2);
      EXPECT_LT(a[0].N, count);
      for (uint32_t e = 1; e <= a[0].N; ++e) {
        ASSERT_EQ(std::memcmp(WaveFunctionDet(a[0], e), WaveFunctionDet(b[0], e), a[0].NWord), 0) << e;
        for (unsigned k = 0; k < n; ++k) {
          ASSERT_EQ(WaveFunctionRe(a[k], e), WaveFunctionRe(b[k], e));
          if (complex) {
            ASSERT_EQ(WaveFunctionIm(a[k], e), WaveFunctionIm(b[k], e));
          }
        }
        ASSERT_EQ(WaveFunctionIndexDet(&b[1], WaveFunctionDet(b[0], e)), e);
      }
      for (size_t h = 0; h < b[0].KeyList.size(); ++h) {
        ASSERT_EQ(a[0].KeyList[h], b[0].KeyList[h]);
        for (uint32_t e = b[0].KeyList[h]; e != 0; e = WaveFunctionLink(b[0], e)) {
          const uint32_t next = WaveFunctionLink(b[0], e);
          ASSERT_TRUE(next == 0 || next > e);
          ASSERT_EQ(WaveFunctionLink(a[0], e), next);
        }
      }
    }
    for (auto& block : blocks) BlockWaveFunctionFree(block.data(), n);
  }
}

// Chains rebuilt by all threads on head tables smaller than the team (threads that own no head, a
// single chain of every element) and on a basis just past the parallel size that no share ends on a
// cache line of: the heads and links of the serial pushes, the elements rising in every chain.
TEST(WaveFunctionBlock, RebuiltChainsOfFewHeadsMatchSerialPushes) {
  const int saved = omp_get_max_threads();
  const uint32_t N = 65537;
  for (const unsigned nbits : {0u, 1u, 17u}) {
    WaveFunctionType psi = Make(30, false, nbits);
    ASSERT_EQ(WaveFunctionGrowPagesFor(&psi, N, false), 0);
    // Writes the determinants straight into their slots, bypassing the add, so the chains are left
    // to the rebuild. The 32-bit product may wrap, but 2^30 divides 2^32, so the remainder is
    // still right.
    for (uint32_t e = 1; e <= N; ++e)
      std::memcpy(WaveFunctionDet(psi, e), DetFromIndex(30, e * 2654435761u % (1u << 30)).data(), psi.NWord);
    psi.N = N;
    std::vector<uint32_t> heads(psi.KeyList.size(), 0), links(size_t(N) + 1, 0);
    // The expected chains: each element is pushed to the front, so going from N down to 1 leaves
    // the smallest first. With one head this gives heads[0] = 1, links[1] = 2 and so on up to
    // links[65537] = 0.
    for (uint32_t e = N; e >= 1; --e) {
      const uint32_t b = hash(WaveFunctionDet(psi, e), psi.NWord, psi.NBitsKey);
      links[e] = heads[b];
      heads[b] = e;
    }
    // -4: four threads, all but the first unable to allocate (the counts and cursors come from the
    // caller; a thread that made its own would end the program).
    for (const int threads : {2, 7, -4}) {
#if !defined(KORVAN_ALLOCATION_FAILURES)
      if (threads < 0) continue;
#endif
      SCOPED_TRACE(testing::Message() << (1u << nbits) << " heads, " << threads << " threads");
      // Fills heads and links with a number that is neither an element nor the end mark 0, so that
      // an entry the rebuild leaves out, such as the head of an empty chain, is caught.
      for (size_t h = 0; h < heads.size(); ++h) psi.KeyList[h] = ~0u;
      for (uint32_t e = 1; e <= N; ++e) WaveFunctionLink(psi, e) = ~0u;
      omp_set_num_threads(std::abs(threads));
#if defined(KORVAN_ALLOCATION_FAILURES)
      if (threads < 0) korvan_test::SetTeamAllocations(4, 0);
#endif
      WaveFunctionRebuildChains(psi);
#if defined(KORVAN_ALLOCATION_FAILURES)
      if (threads < 0) korvan_test::SetTeamAllocations(4, -1);
#endif
      omp_set_num_threads(saved);
      size_t wrong = 0;
      for (size_t h = 0; h < heads.size(); ++h) wrong += psi.KeyList[h] != heads[h];
      for (uint32_t e = 1; e <= N; ++e) wrong += WaveFunctionLink(psi, e) != links[e];
      EXPECT_EQ(wrong, 0u);
    }
    WaveFunctionFree(&psi);
  }
}

TEST(WaveFunctionBlock, JoinAndSeparate) {
  auto d1 = Det(6, {1}), d2 = Det(6, {2}), d3 = Det(6, {3});
  std::vector<WaveFunctionType> fs = {MakeWith(6, false, {{d1, 1, 0}}), MakeWith(6, true, {{d2, 0, 2}}),
                                      MakeWith(6, false, {{d3, 3, 0}, {d1, 4, 0}})};
  // The union of the three bases has d1, d2 and d3; d1 occurs twice and is merged. One complex
  // function makes all of them complex, and a determinant that a function did not have reads as
  // zero in it.
  ASSERT_EQ(WaveFunctionArrayToSameBasis(fs.data(), 3), 0);
  ExpectConsistentBlock(fs);
  EXPECT_EQ(fs[0].N, 3u);
  EXPECT_EQ(fs[0].QComplex, 1u);
  EXPECT_EQ(Re(fs[0], d1), 1.0);
  EXPECT_EQ(Im(fs[1], d2), 2.0);
  EXPECT_EQ(Re(fs[1], d1), 0.0);
  EXPECT_EQ(Re(fs[2], d1), 4.0);
  EXPECT_EQ(Re(fs[2], d2), 0.0);
  ASSERT_EQ(WaveFunctionArraySeperateBasis(fs.data(), 3), 0);
  EXPECT_NE(fs[1].KeyList.get(), fs[0].KeyList.get());
  EXPECT_NE(fs[2].KeyList.get(), fs[1].KeyList.get());
  EXPECT_EQ(Re(fs[2], d3), 3.0);
  EXPECT_EQ(Im(fs[1], d2), 2.0);
  for (auto& f : fs) WaveFunctionFree(&f);
}

// ---- random wave functions --------------------------------------------------------------------

TEST(WaveFunctionRandom, DrawsFillElementsAndNormalise) {
  // A draw becomes its distance from 1073741823, so the list gives 3, -4 and 0 for elements 1 to
  // 3. The norm is 5, hence 0.6, -0.8 and 0. The leading 5 goes to slot 0, which uses up a draw
  // but ends as zero.
  std::vector<uint32_t> draws = {5, 1073741823 + 3, 1073741823 - 4, 1073741823, 99};
  size_t next = 0;
  // The source refers to the local draws and next, so it must be replaced before the test returns;
  // the last statement does that.
  SetWaveFunctionRandomSource([&] { return draws[next++ % draws.size()]; });
  WaveFunctionType psi = MakeWith(4, false, {{Det(4, {0}), 0, 0}, {Det(4, {1}), 0, 0}, {Det(4, {2}), 0, 0}});
  WaveFunctionRandomize(&psi);
  EXPECT_EQ(next, 4u);  // elements 0..3
  EXPECT_EQ(psi.ValueRe[0][0], 0.0);
  EXPECT_NEAR(Re(psi, Det(4, {0})), 0.6, 1e-15);
  EXPECT_NEAR(Re(psi, Det(4, {1})), -0.8, 1e-15);
  EXPECT_EQ(Re(psi, Det(4, {2})), 0.0);
  next = 0;
  WaveFunctionType c = MakeWith(4, true, {{Det(4, {0}), 0, 0}, {Det(4, {1}), 0, 0}, {Det(4, {2}), 0, 0}});
  WaveFunctionRandomize(&c);
  EXPECT_EQ(next, 8u);
  EXPECT_NEAR(ComplexWaveFunctionCalculateNormSqr(c), 1.0, 1e-15);
  WaveFunctionFree(&psi);
  WaveFunctionFree(&c);
  SetWaveFunctionRandomSource([] {
    static std::mt19937 g(7);
    return uint32_t(g() >> 1);
  });
}

// The default source's generator is std::mt19937 with its default seed, word for word, through
// many regenerations of its state.
TEST(WaveFunctionRandom, TwisterIsTheStandardOne) {
  WaveFunctionTwister twister;
  std::mt19937 standard;
  size_t wrong = 0;
  for (size_t i = 0; i < 3000000; ++i) wrong += twister() != uint32_t(standard());
  EXPECT_EQ(wrong, 0u);
  // 10000th output of the default-seeded generator, as the C++ standard states it.
  WaveFunctionTwister fresh;
  uint32_t x = 0;
  for (int i = 0; i < 10000; ++i) x = fresh();
  EXPECT_EQ(x, 4123659995u);
}

// Serial draws: the same seed gives the same function for any thread count.
TEST(WaveFunctionRandom, ReproducibleForAnyThreadCount) {
  auto run = [](int threads) {
    omp_set_num_threads(threads);
    // Each run gets a fresh generator with seed 11, held in the lambda itself, so both runs see
    // the same draws.
    SetWaveFunctionRandomSource([g = std::mt19937(11)]() mutable { return uint32_t(g() >> 1); });
    WaveFunctionType psi = Make(20, true);
    for (uint64_t i = 1; i <= 40000; ++i) ComplexWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), 0, 0);
    WaveFunctionRandomize(&psi);
    std::vector<double> v;
    for (uint64_t i = 1; i <= 40000; i += 999) v.push_back(Im(psi, DetFromIndex(20, i)));
    WaveFunctionFree(&psi);
    return v;
  };
  const int threads = omp_get_max_threads();
  auto one = run(1), many = run(8);
  omp_set_num_threads(threads);
  ASSERT_EQ(one.size(), many.size());
  // A tolerance and not equality, because eight threads may add up the sum for the norm in a
  // different order and round differently.
  for (size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(one[i], many[i], 1e-15);
}

TEST(WaveFunctionRandom, RandomRealFunctionOfGivenFilling) {
  for (unsigned electrons : {0u, 3u, 8u}) {
    WaveFunctionType psi;
    ASSERT_EQ(CreateRealRandomWaveFunction(&psi, 8, electrons), 0);
    EXPECT_STREQ(psi.name, "WaveFunction");
    EXPECT_GE(psi.N, 1u);
    EXPECT_LE(psi.N, 50u);
    for (uint32_t e = 1; e <= psi.N; ++e) EXPECT_EQ(unsigned(__builtin_popcount(WaveFunctionDet(psi, e)[0])), electrons);
    EXPECT_NEAR(RealWaveFunctionCalculateNormSqr(psi), 1.0, 1e-14);
    // No electrons or all modes filled allow a single determinant, and normalising one real number
    // leaves exactly 1 or -1.
    if (electrons == 0 || electrons == 8) {
      EXPECT_EQ(psi.N, 1u);
      EXPECT_EQ(std::fabs(WaveFunctionRe(psi, 1)), 1.0);
    }
    WaveFunctionFree(&psi);
  }
  WaveFunctionType untouched;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateRealRandomWaveFunction(&untouched, 3, 4), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in CreateRealRandomWaveFunction\nYou tried to make a funciton with 4 electrons in 3 places\n");
  EXPECT_EQ(untouched.NBlok, 0u);
}

// A flush longer than the internal chunk of 128 entries, with repeats, into a function and a block.
TEST(WaveFunctionBlock, LongFlushesInsertEveryEntryInOrder) {
  WaveFunctionType psi = Make(20, true);
  auto block = MakeBlock(20, 2, false);
  const unsigned count = 300;
  std::vector<uint8_t> dets;
  std::vector<double> re, im, values;
  for (unsigned i = 0; i < count; ++i) {
    auto d = DetFromIndex(20, i % 200 + 1);
    dets.insert(dets.end(), d.begin(), d.end());
    re.push_back(1.0);
    im.push_back(-double(i));
    values.push_back(2.0);
    values.push_back(double(i));
  }
  unsigned c = count;
  ASSERT_EQ(ComplexWaveFunctionAddElementOMPMiniFlush(&psi, &c, dets.data(), re.data(), im.data()), 0);
  EXPECT_EQ(c, 0u);
  c = count;
  ASSERT_EQ(RealBlockWaveFunctionAddElementOMPMiniFlush(block.data(), &c, dets.data(), values.data(), 2), 0);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(psi.N, 200u);
  EXPECT_EQ(block[1].N, 200u);
  for (unsigned j = 1; j <= 200; ++j) {
    auto d = DetFromIndex(20, j);
    ASSERT_EQ(WaveFunctionIndexDet(&psi, d.data()), j);  // first-insertion order
    const bool twice = j <= 100;                          // entries 200..299 repeat 1..100
    EXPECT_EQ(Re(psi, d), twice ? 2.0 : 1.0);
    // Determinant j comes from entry j - 1 and, up to 100, from entry j + 199 as well, which sum
    // to 2j + 198: for j = 1, entries 0 and 200 give 200.
    EXPECT_EQ(Im(psi, d), twice ? -double(2 * j + 198) : -double(j - 1));
    EXPECT_EQ(Re(block[1], d), twice ? double(2 * j + 198) : double(j - 1));
  }
  WaveFunctionFree(&psi);
  BlockWaveFunctionFree(block.data(), 2);
}
