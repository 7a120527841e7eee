// Exact completion counts of occupation restrictions: against the plain count over every pattern,
// from every prefix, with caps, against closed forms beyond 30 modes, and given up on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "manybody/apply/basis_restriction.h"
#include "manybody/wavefunction/restriction_completions.h"

namespace {

struct CompletionGroup {
  std::string mask;  // '1' for the modes of the group
  uint32_t lo, hi;
};

DeterminantRestrictionType CompletionRestriction(const std::vector<CompletionGroup>& groups, unsigned nf) {
  DeterminantRestrictionType R;
  R.N = uint32_t(groups.size());
  R.NFermion = nf;
  R.NWord = (nf + 7) / 8;
  for (const CompletionGroup& g : groups) {
    std::vector<uint8_t> mask(R.NWord, 0);
    for (unsigned k = 0; k < nf && k < g.mask.size(); ++k)
      if (g.mask[k] == '1') mask[k / 8] |= uint8_t(0x80u >> (k % 8));
    R.Mask.push_back(mask);
    R.MinOcc.push_back(g.lo);
    R.MaxOcc.push_back(g.hi);
  }
  return R;
}

// Patterns (bit k = mode k) that satisfy every group, with the first `prefix` modes as in `fixed`.
uint64_t PlainCompletions(const std::vector<CompletionGroup>& groups, unsigned nf, unsigned prefix, uint32_t fixed) {
  uint64_t count = 0;
  for (uint32_t w = 0; w < (uint32_t(1) << nf); ++w) {
    if (((w ^ fixed) & ((uint32_t(1) << prefix) - 1)) != 0) continue;
    bool ok = true;
    for (const CompletionGroup& g : groups) {
      uint32_t c = 0;
      for (unsigned k = 0; k < nf; ++k) c += (g.mask[k] == '1' && ((w >> k) & 1)) ? 1 : 0;
      ok = ok && c >= g.lo && c <= g.hi;
    }
    count += ok ? 1 : 0;
  }
  return count;
}

// One electron on each of `sites` sites (modes 2i and 2i + 1), `up` of them on the odd modes.
std::vector<CompletionGroup> SpinChainGroups(unsigned sites, unsigned up) {
  const unsigned nf = 2 * sites;
  std::vector<CompletionGroup> groups;
  for (unsigned i = 0; i < sites; ++i) {
    std::string m(nf, '0');
    m[2 * i] = m[2 * i + 1] = '1';
    groups.push_back({m, 1, 1});
  }
  std::string odd(nf, '0');
  for (unsigned k = 1; k < nf; k += 2) odd[k] = '1';
  groups.push_back({odd, up, up});
  return groups;
}

}  // namespace

TEST(RestrictionCompletions, CountsFromEveryPrefixMatchThePlainCount) {
  struct Case {
    const char* name;
    unsigned nf;
    std::vector<CompletionGroup> groups;
  };
  const std::vector<Case> cases = {
      {"no group", 6, {}},
      {"one group", 8, {{"11111111", 3, 3}}},
      {"overlapping pairs that need the first mode empty",
       7,
       {{"1100000", 1, 1}, {"1010000", 1, 1}, {"0110000", 1, 2}, {"1111111", 2, 3}}},
      {"spin chain of five sites", 10, SpinChainGroups(5, 2)},
      {"a group without modes but a minimum", 6, {{"000000", 1, 1}, {"111111", 0, 6}}},
      {"maximum below minimum", 6, {{"111000", 2, 1}}},
      {"interleaved windows", 12, {{"111100001111", 2, 3}, {"001111110000", 1, 2}, {"100110011001", 2, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeterminantRestrictionType R = CompletionRestriction(c.groups, c.nf);
    RestrictionCompletions completions(R, c.nf, uint64_t(1) << 40);
    const uint64_t total = PlainCompletions(c.groups, c.nf, 0, 0);
    EXPECT_EQ(completions.Total(), int64_t(total));
    if (c.nf <= 30) {
      EXPECT_EQ(CountAllowedFermionPatterns(R, c.nf, 0, 1u << 20), int64_t(total));
    }
    // Every prefix of every length, its particles per group counted by hand.
    for (unsigned k = 0; k <= c.nf; ++k) {
      for (uint32_t fixed = 0; fixed < (uint32_t(1) << k); ++fixed) {
        std::vector<uint32_t> have(c.groups.size(), 0);
        for (unsigned g = 0; g < c.groups.size(); ++g)
          for (unsigned m = 0; m < k; ++m) have[g] += (c.groups[g].mask[m] == '1' && ((fixed >> m) & 1)) ? 1 : 0;
        ASSERT_EQ(completions.From(k, have.data()), int64_t(PlainCompletions(c.groups, c.nf, k, fixed)))
            << k << " " << fixed;
      }
    }
    // Capped counts saturate.
    RestrictionCompletions capped(R, c.nf, 3);
    EXPECT_EQ(capped.Total(), int64_t(std::min<uint64_t>(total, 3)));
  }
}

TEST(RestrictionCompletions, RandomRestrictionsMatchThePlainCount) {
  std::mt19937 draw(12345);
  for (int trial = 0; trial < 200; ++trial) {
    const unsigned nf = 4 + draw() % 9;
    const unsigned ngroups = 1 + draw() % 5;
    std::vector<CompletionGroup> groups;
    for (unsigned g = 0; g < ngroups; ++g) {
      std::string m(nf, '0');
      unsigned size = 0;
      for (unsigned k = 0; k < nf; ++k)
        if (draw() % 3 == 0) m[k] = '1', ++size;
      const uint32_t lo = draw() % (size + 2);
      groups.push_back({m, lo, lo + uint32_t(draw() % 3)});
    }
    RestrictionCompletions completions(CompletionRestriction(groups, nf), nf, uint64_t(1) << 40);
    ASSERT_EQ(completions.Total(), int64_t(PlainCompletions(groups, nf, 0, 0))) << trial;
  }
}

TEST(RestrictionCompletions, SpinRingsBeyondThirtyModesAndGivingUp) {
  // C(16, 8) = 12870 on 32 modes, C(20, 10) = 184756 on 40 modes; with the first site's even mode
  // occupied C(15, 8) = 6435 and C(19, 10) = 92378 remain, with both its modes occupied none.
  struct Ring {
    unsigned sites;
    int64_t all, firstEven;
  };
  for (const Ring& r : {Ring{16, 12870, 6435}, Ring{20, 184756, 92378}}) {
    const unsigned nf = 2 * r.sites;
    RestrictionCompletions completions(CompletionRestriction(SpinChainGroups(r.sites, r.sites / 2), nf), nf, 1u << 30);
    EXPECT_EQ(completions.Total(), r.all) << r.sites;
    std::vector<uint32_t> have(completions.Groups(), 0);
    have[0] = 1;
    EXPECT_EQ(completions.From(1, have.data()), r.firstEven) << r.sites;
    have[0] = 2;
    have[r.sites] = 1;
    EXPECT_EQ(completions.From(2, have.data()), 0) << r.sites;
  }
  // Twelve groups over every mode with wide bounds: far more sub-counts than a tiny table holds.
  std::vector<CompletionGroup> wide;
  for (unsigned g = 0; g < 12; ++g) {
    std::string m(40, '0');
    for (unsigned k = g % 3; k < 40; k += 1 + g % 4) m[k] = '1';
    wide.push_back({m, 0, 20});
  }
  RestrictionCompletions small(CompletionRestriction(wide, 40), 40, 1, 1000);
  EXPECT_EQ(small.Total(), -1);
}
