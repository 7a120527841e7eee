// The classes of H's kept numbers among a restriction's determinants, against a listing of every
// determinant on small models: the classes' sizes add up to the restriction's count and match the
// listing class by class, each draw lies in its class and inside the restriction, and the draws
// reach every determinant of a class with about the same frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../lanczos/lanczos_fixtures.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "solvers/eigensystem/start_classes.h"

namespace {

using lanczos_test::Op;

DeterminantRestrictionType Groups(const std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>>& groups,
                                  unsigned nf) {
  DeterminantRestrictionType R;
  R.N = uint32_t(groups.size());
  R.NFermion = nf;
  R.NWord = DeterminantBytes(nf, 0);
  for (const auto& [mask, bounds] : groups) {
    std::vector<uint8_t> m(R.NWord, 0);
    for (unsigned k = 0; k < nf; ++k)
      if (mask[k] == '1') m[k / 8] |= uint8_t(0x80u >> (k % 8));
    R.Mask.push_back(m);
    R.MinOcc.push_back(bounds.first);
    R.MaxOcc.push_back(bounds.second);
  }
  return R;
}

struct Model {
  const char* name;
  unsigned nf;
  void (*build)(Op&);
  std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>> groups;
  size_t classes;  // expected
};

// Two chains that H does not couple (modes 0-5 and 6-9): the electrons of each are kept.
void TwoChains(Op& H) {
  for (unsigned i = 0; i + 1 < 6; ++i) {
    H.Hop(i, i + 1, -1.0);
    H.Hop(i + 1, i, -1.0);
  }
  for (unsigned i = 6; i + 1 < 10; ++i) {
    H.Hop(i, i + 1, -1.0);
    H.Hop(i + 1, i, -1.0);
  }
}

// A Hubbard chain of 5 sites (mode 2i up, 2i + 1 down): the electrons of each spin are kept.
void Hubbard(Op& H) {
  for (unsigned i = 0; i + 1 < 5; ++i)
    for (unsigned s = 0; s < 2; ++s) {
      H.Hop(2 * i + s, 2 * (i + 1) + s, -1.0);
      H.Hop(2 * (i + 1) + s, 2 * i + s, -1.0);
    }
  for (unsigned i = 0; i < 5; ++i) H.Density(2 * i, 2 * i + 1, 4.0);
}

// The d shell whose cubic field keeps Jz modulo 4, and two more modes that H only counts.
void DShell(Op& H) {
  lanczos_test::DShellKeepingJzModulo4(H, false);
  H.Hop(10, 10, 0.5);
  H.Hop(11, 11, 0.7);
}

TEST(StartClasses, SizesAndDrawsMatchTheListing) {
  const std::vector<Model> models = {
      // 0 .. 4 electrons in the first chain (with 4 in all): 5 classes.
      {"two chains, 4 electrons", 10, TwoChains, {{"1111111111", {4, 4}}}, 5},
      // Up spins 0 .. 5 with 5 electrons: 6 classes.
      {"Hubbard, 5 electrons", 10, Hubbard, {{"1111111111", {5, 5}}}, 6},
      // A group of 2 .. 3 electrons beside one of exactly 3: the first group's count and the
      // second chain's (1 .. 3 of 4 modes, both groups cross the chains) make the classes.
      {"two chains, two groups", 10, TwoChains, {{"1111100000", {2, 3}}, {"0000011111", {3, 3}}}, 4},
      // Jz modulo 4 (4 values) times the two counted modes' 4 patterns, 6 electrons in all.
      {"d shell and two counted modes", 12, DShell, {{"111111111111", {6, 6}}}, 16},
      // The same with the two counted modes held empty: only Jz modulo 4 is left.
      {"d shell, counted modes held", 12, DShell, {{"111111111100", {6, 6}}, {"000000000011", {0, 0}}}, 4},
  };
  for (const Model& model : models) {
    SCOPED_TRACE(model.name);
    Op H(model.nf);
    model.build(H);
    const DeterminantRestrictionType R = Groups(model.groups, model.nf);
    std::vector<int8_t> held(model.nf, -1);
    for (uint32_t g = 0; g < R.N; ++g)
      if (R.MaxOcc[g] == 0)
        for (unsigned k = 0; k < model.nf; ++k)
          if ((R.Mask[g][k / 8] >> (7 - k % 8)) & 1) held[k] = 0;
    StartClasses classes;
    ASSERT_TRUE(classes.Build(H.O, R, model.nf, held, size_t(1) << 20));
    EXPECT_EQ(classes.Count(), model.classes);
    // The listing: every allowed determinant by its class.
    std::map<std::vector<int64_t>, std::map<uint32_t, int>> listed;
    std::vector<uint8_t> det(R.NWord, 0);
    for (uint32_t bits = 0; bits < (1u << model.nf); ++bits) {
      std::fill(det.begin(), det.end(), 0);
      for (unsigned k = 0; k < model.nf; ++k)
        if ((bits >> k) & 1) det[k / 8] |= uint8_t(0x80u >> (k % 8));
      if (QDetNotRestricted(det.data(), model.nf, 0, R.NWord, R) != 0) listed[classes.ValuesOf(det.data())][bits] = 0;
    }
    ASSERT_EQ(listed.size(), classes.Count());
    WaveFunctionTwister draw;
    for (size_t c = 0; c < classes.Count(); ++c) {
      auto found = listed.find(classes.Values(c));
      ASSERT_NE(found, listed.end());
      std::map<uint32_t, int>& members = found->second;
      EXPECT_EQ(classes.Size(c), double(members.size()));
      const int perMember = 200;
      const int draws = perMember * int(members.size());
      for (int t = 0; t < draws; ++t) {
        classes.Draw(c, draw, det.data());
        ASSERT_NE(QDetNotRestricted(det.data(), model.nf, 0, R.NWord, R), 0);
        ASSERT_EQ(classes.ValuesOf(det.data()), classes.Values(c));
        uint32_t bits = 0;
        for (unsigned k = 0; k < model.nf; ++k)
          if ((det[k / 8] >> (7 - k % 8)) & 1) bits |= 1u << k;
        ++members.at(bits);
      }
      // Each member about perMember times (a binomial spread of sqrt(200) = 14; 6 of them).
      for (const auto& [bits, times] : members)
        EXPECT_NEAR(times, perMember, 6 * std::sqrt(double(perMember))) << "determinant " << bits;
    }
  }
}

TEST(StartClasses, GivesUpPastItsBudgetAndOnBosons) {
  // Without any term every mode is kept: 2^nf classes of one determinant each outgrow a small budget.
  Op H(40);
  const DeterminantRestrictionType R = Groups({{std::string(40, '1'), {20, 20}}}, 40);
  StartClasses classes;
  EXPECT_FALSE(classes.Build(H.O, R, 40, {}, size_t(1) << 16));
  EXPECT_EQ(classes.Count(), 0u);
  DeterminantRestrictionType none;
  EXPECT_FALSE(classes.Build(H.O, none, 40, {}, size_t(1) << 16));
}

}  // namespace
