// The counted space of random operators (terms of any length, repeated modes, terms that change
// the number of electrons, complex values) holds every determinant one application of H takes
// any of its determinants to, with and without restrictions of one or two groups: a space missing
// one would put the chain on a subset of what it reaches.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace kept_closure_test {

// Byte b of the determinant lands in bits 8b to 8b + 7 of the word, so nw may be at most 8. Mode 0
// is the top bit of byte 0: mode 9 sits in byte 1 as 0x40 and becomes 0x4000.
uint64_t WordOfDet(const uint8_t* d, unsigned nw) {
  uint64_t w = 0;
  for (unsigned b = 0; b < nw; ++b) w |= uint64_t(d[b]) << (8 * b);
  return w;
}

// Undoes WordOfDet for the first nf modes; the shift binds before the &, so the mode's byte is
// brought down first and then masked.
std::string BitsOfWord(uint64_t w, unsigned nf) {
  std::string s;
  for (unsigned m = 0; m < nf; ++m) s += (w >> (8 * (m / 8)) & (0x80u >> (m % 8))) ? '1' : '0';
  return s;
}

TEST(KeptSpaceClosure, RandomOperatorsAndRestrictions) {
  std::mt19937 rng(20261219);
  // Both bounds are inclusive.
  const auto uniform = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
  unsigned counted = 0;
  for (unsigned trial = 0; trial < 400; ++trial) {
    const unsigned nf = uniform(3, 11);
    Op H(nf);
    const bool complex = uniform(0, 2) == 0;
    const unsigned terms = uniform(0, 6);
    for (unsigned k = 0; k < terms; ++k) {
      const unsigned length = uniform(1, 4);
      std::vector<uint16_t> codes(length);
      // Each code is drawn on its own, so a term may name a mode twice and need not balance
      // creators with annihilators.
      for (uint16_t& c : codes) c = uniform(0, 1) ? Cr(uniform(0, nf - 1)) : An(uniform(0, nf - 1));
      // Sizes run from 0.3 to 0.8, no two alike within a trial, so two terms equal up to sign
      // cannot cancel each other.
      OperatorAddLader(&H.O, codes.data(), length, 0.3 + 0.1 * k, complex ? 0.2 : 0.0);
    }
    SetQComplexOperator(&H.O);
    DeterminantRestrictionType R;
    const unsigned groups = uniform(0, 2);
    if (groups > 0) {
      R.N = groups;
      R.NFermion = nf;
      R.NWord = DeterminantBytes(nf, 0);
      for (unsigned g = 0; g < groups; ++g) {
        std::vector<uint8_t> mask(R.NWord, 0);
        unsigned size = 0;
        for (unsigned m = 0; m < nf; ++m)
          if (uniform(0, 1)) {
            mask[m / 8] |= uint8_t(0x80u >> (m % 8));
            ++size;
          }
        // 0 <= lo <= hi <= size, so each group can be met alone. Two overlapping groups may still
        // contradict each other, which leaves dets empty.
        const unsigned lo = uniform(0, size), hi = uniform(lo, size);
        R.MinOcc.push_back(lo);
        R.MaxOcc.push_back(hi);
        R.Mask.push_back(mask);
      }
    }
    // A start of one to three determinants within R.
    std::vector<std::pair<std::string, Cplx>> dets;
    // The target is drawn again before every pass: with one determinant held the loop stops one
    // time in three, with two held two times in three, with three always. The 200 tries bound the
    // search when R admits few determinants or none.
    for (unsigned tries = 0; tries < 200 && dets.size() < uniform(1, 3); ++tries) {
      std::string bits;
      for (unsigned m = 0; m < nf; ++m) bits += uniform(0, 1) ? '1' : '0';
      if (R.N == 0 || Allowed(Det(bits), R)) dets.push_back({bits, Cplx(0.5 + 0.1 * double(dets.size()), 0.0)});
    }
    if (dets.empty()) continue;
    WaveFunctionType v = Wave(nf, dets);
    std::vector<uint64_t> words;
    // At most 11 modes give 2048 determinants, far below the limit of 1 << 20, so the limit cannot
    // be what ends a trial here.
    const int status = korvan::lanczos::KeptSpaceWithin(H.O, v, R, 1u << 20, &words);
    WaveFunctionFree(&v);
    if (status != 0) continue;
    ++counted;
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(nf) + " modes, " +
                 std::to_string(groups) + " groups, start " + dets[0].first);
    const std::set<uint64_t> space(words.begin(), words.end());
    const unsigned nw = DeterminantBytes(nf, 0);
    for (const auto& d : dets) EXPECT_TRUE(space.count(WordOfDet(Det(d.first).data(), nw))) << d.first;
    // One application to each member is enough: if no single step leaves the space, no number of
    // steps does. Members are taken one at a time so that amplitudes from different determinants
    // cannot cancel and hide a target.
    for (const uint64_t w : words) {
      const std::string bits = BitsOfWord(w, nf);
      WaveFunctionType x = Wave(nf, {{bits, Cplx(1.0, 0.0)}}, complex);
      WaveFunctionType y;
      ASSERT_EQ(R.N == 0 ? OperatorPsi(H.O, x, &y) : OperatorPsiRestricted(H.O, x, &y, R), 0);
      // Entries of a wave function count from 1 to N inclusive.
      for (uint32_t e = 1; e <= y.N; ++e) {
        const double re = WaveFunctionRe(y, e), im = y.QComplex ? WaveFunctionIm(y, e) : 0.0;
        // An entry whose amplitude is exactly zero is not a determinant H reaches.
        if (re == 0.0 && im == 0.0) continue;
        const uint64_t to = WordOfDet(WaveFunctionDet(y, e), nw);
        EXPECT_TRUE(space.count(to)) << bits << " -> " << BitsOfWord(to, nf) << " outside the counted space";
      }
      WaveFunctionFree(&x);
      WaveFunctionFree(&y);
    }
  }
  // Trials without a start or with a nonzero status are skipped, so more than half of the 400 must
  // get through for the test to mean anything.
  EXPECT_GT(counted, 200u);
}

// Single creators and annihilators on every mode keep nothing: one class, every determinant (within
// the restriction, when there is one).
TEST(KeptSpaceClosure, OperatorThatKeepsNothing) {
  Op H(5);
  // Each term changes one occupation by one, so a conserved weighted sum could give that mode no
  // weight, and no invariant is left.
  for (unsigned m = 0; m < 5; ++m) {
    const uint16_t up[1] = {Cr(m)}, down[1] = {An(m)};
    OperatorAddLader(&H.O, up, 1, 0.5, 0.0);
    OperatorAddLader(&H.O, down, 1, 0.5, 0.0);
  }
  SetQComplexOperator(&H.O);
  std::vector<std::vector<int64_t>> weights;
  std::vector<int64_t> moduli;
  ASSERT_TRUE(korvan::lanczos::OperatorInvariants(H.O, &weights, &moduli));
  EXPECT_TRUE(weights.empty());
  struct Case {
    DeterminantRestrictionType R;
    uint64_t count;
  };
  // 2^5 = 32 determinants without a restriction, and 5 choose 2 = 10 with two electrons. Every
  // term leaves the two-electron determinants, so the ten come from counting the class, not from
  // following H.
  const Case cases[] = {{DeterminantRestrictionType(), 32}, {Occupation(5, 2), 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.R.N) + " groups");
    WaveFunctionType v = Wave(5, {{"11000", Cplx(1.0, 0.0)}, {"01100", Cplx(0.5, 0.0)}});
    std::vector<uint64_t> words;
    uint64_t count = 0;
    EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, c.R, 1u << 20, &words, &count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(words.size(), c.count);
    WaveFunctionFree(&v);
  }
}

// Odd operators on the widest word: no terms, only diagonal terms, a ring of 64 modes.
TEST(KeptSpaceClosure, OddOperatorsOnSixtyFourModes) {
  // Modes 0 and 63 are the two ends of the eight bytes (bits 7 and 56 of the word). Both starts
  // hold two electrons.
  std::string one(64, '0'), two(64, '0');
  one[0] = one[63] = '1';
  two[5] = two[40] = '1';
  struct Case {
    const char* name;
    std::function<void(Op&)> build;
    uint64_t count;
  };
  // Without terms, or with diagonal ones, each start is alone in its class, which gives 2. The
  // ring keeps only the number, so both starts share one class of 64 * 63 / 2 = 2016.
  const Case cases[] = {
      {"no terms", [](Op&) {}, 2},
      {"densities", [](Op& H) { for (unsigned m = 0; m + 1 < 64; ++m) H.Density(m, m + 1, 0.1); }, 2},
      {"ring", [](Op& H) { for (unsigned m = 0; m < 64; ++m) H.Hop((m + 1) % 64, m, 1.0); }, 64 * 63 / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op H(64);
    c.build(H);
    SetQComplexOperator(&H.O);
    WaveFunctionType v = Wave(64, {{one, Cplx(1.0, 0.0)}, {two, Cplx(0.5, 0.0)}});
    std::vector<uint64_t> words;
    uint64_t count = 0;
    EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, DeterminantRestrictionType(), 1u << 20, &words, &count), 0);
    EXPECT_EQ(count, c.count);
    const std::set<uint64_t> space(words.begin(), words.end());
    for (const std::string& d : {one, two}) EXPECT_TRUE(space.count(WordOfDet(Det(d).data(), 8))) << d;
    WaveFunctionFree(&v);
  }
}

}  // namespace kept_closure_test
