// Terms as operations on a determinant's word: the steps against the ladder on the bytes, and the
// index of the terms whose masks pass against the test term by term.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "manybody/apply/kernel_support.h"
#include "manybody/matrices/term_walk.h"

namespace term_walk_test {
namespace {

using korvan::terms::WordMasks;

// A random string of creations (0x8000) and annihilations on modes below nf, modes repeated often.
std::vector<uint16_t> RandomString(std::mt19937& rng, unsigned nf, unsigned length) {
  std::vector<uint16_t> codes(length);
  for (uint16_t& c : codes) c = uint16_t(rng() % nf) | (rng() % 2 ? 0x8000u : 0u);
  return codes;
}

uint64_t RandomWord(std::mt19937& rng, unsigned nf) {
  uint64_t w = (uint64_t(rng()) << 32) | rng();
  // Mode m is bit 7 - m % 8 of byte m / 8: keep the modes below nf.
  uint64_t keep = 0;
  for (unsigned m = 0; m < nf; ++m) keep |= korvan::terms::ModeBit(m);
  return w & keep;
}

// The reached determinant and the sign of every string on every word are the ladder's on the
// bytes, for strings of one to six operators on up to 64 modes (a sign from the modes of every
// byte below the step's).
TEST(TermWalk, StepsReachTheLaddersDeterminantWithItsSign) {
  std::mt19937 rng(17);
  unsigned acted = 0, annihilated = 0;
  for (unsigned nf : {5u, 12u, 30u, 41u, 64u}) {
    const unsigned nw = (nf + 7) / 8;
    for (unsigned trial = 0; trial < 4000; ++trial) {
      const std::vector<uint16_t> codes = RandomString(rng, nf, 1 + trial % 6);
      korvan::apply::Term t{codes.data(), unsigned(codes.size()), false, 1.0, 0.0};
      std::vector<korvan::terms::WordStep> steps;
      const WordMasks masks = korvan::terms::AppendWordSteps(t, steps);
      const uint64_t w = RandomWord(rng, nf);
      uint8_t det[8] = {};
      std::memcpy(det, &w, nw);
      const double f = korvan::apply::Ladder(det, codes.data(), unsigned(codes.size()), nf);
      uint64_t x = w;
      unsigned neg = 7;
      const bool acts = korvan::terms::ApplyWordSteps(steps.data(), unsigned(steps.size()), x, neg);
      ASSERT_EQ(acts, f != 0.0) << "nf " << nf << " trial " << trial;
      // The masks only name what the first operators on each mode need: passing them is necessary.
      if (acts) {
        EXPECT_TRUE((w & masks.occupied) == masks.occupied && (w & masks.empty) == 0);
      }
      if (!acts) {
        ++annihilated;
        continue;
      }
      ++acted;
      EXPECT_EQ(x, korvan::terms::DeterminantWord(det, nw)) << "nf " << nf << " trial " << trial;
      EXPECT_EQ(neg ? -1.0 : 1.0, f) << "nf " << nf << " trial " << trial;
    }
  }
  // Both outcomes were taken often.
  EXPECT_GT(acted, 2000u);
  EXPECT_GT(annihilated, 2000u);
}

// The index visits exactly the terms whose masks pass on the word, in rising order, on every word
// of two bytes and on random words of up to eight; below 16 terms, or for fewer determinants than
// its 256 rows a byte, it is not made.
TEST(TermWalk, MaskIndexVisitsThePassingTermsInOrder) {
  std::mt19937 rng(5);
  struct Case {
    unsigned nf, terms;
  };
  const Case cases[] = {{12, 16}, {16, 70}, {30, 200}, {30, 1000}, {41, 130}, {64, 64}};
  for (const Case& c : cases) {
    const unsigned bytes = (c.nf + 7) / 8;
    std::vector<WordMasks> masks(c.terms);
    for (WordMasks& m : masks) {
      // Up to four modes each, as two-body terms have: occupied and empty ones apart.
      for (unsigned i = 0, n = rng() % 5; i < n; ++i) {
        const uint64_t bit = korvan::terms::ModeBit(rng() % c.nf);
        if ((m.occupied | m.empty) & bit) continue;
        (rng() % 3 ? m.occupied : m.empty) |= bit;
      }
    }
    korvan::terms::WordMaskIndex index;
    index.Build(masks, bytes, 256 * bytes);
    ASSERT_TRUE(index.Usable()) << c.nf << " modes, " << c.terms << " terms";
    // Fewer rows than the index has a byte: the walk term by term costs less than its build.
    korvan::terms::WordMaskIndex fewRows;
    fewRows.Build(masks, bytes, 256 * bytes - 1);
    EXPECT_FALSE(fewRows.Usable()) << c.nf << " modes, " << c.terms << " terms";
    const auto check = [&](uint64_t w) {
      std::vector<unsigned> expected, visited;
      for (unsigned k = 0; k < c.terms; ++k)
        if ((w & masks[k].occupied) == masks[k].occupied && (w & masks[k].empty) == 0) expected.push_back(k);
      index.ForEach(w, [&](unsigned k) { visited.push_back(k); });
      ASSERT_EQ(visited, expected) << c.nf << " modes, " << c.terms << " terms, word " << w;
    };
    if (bytes <= 2) {
      for (uint64_t w = 0; w < (uint64_t(1) << (8 * bytes)); ++w) check(w);
    }
    for (unsigned trial = 0; trial < 3000; ++trial) check(RandomWord(rng, c.nf));
    // Words of few electrons, where most terms fail.
    for (unsigned trial = 0; trial < 1000; ++trial) check(RandomWord(rng, c.nf) & RandomWord(rng, c.nf));
  }
  std::vector<WordMasks> few(15);
  korvan::terms::WordMaskIndex small;
  small.Build(few, 2, 1u << 20);
  EXPECT_FALSE(small.Usable());
}

}  // namespace
}  // namespace term_walk_test
