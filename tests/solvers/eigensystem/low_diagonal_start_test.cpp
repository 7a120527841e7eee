// The diagonal energies of the random start against the operator's own product, determinant by
// determinant (number operators in every order of their ladder strings, holes c c+, a three-body
// density, complex storage, hopping that adds nothing), and the walk to low diagonal energies
// against a listing of every allowed determinant: on levels with groups of fixed and of ranging
// counts it lists the lowest sums in order; the share of a class is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../lanczos/lanczos_fixtures.h"
#include "manybody/apply/operator_apply.h"
#include "solvers/eigensystem/low_diagonal_start.h"

namespace {

using lanczos_test::Op;

std::vector<std::string> LowDiagAllDeterminants(unsigned nf) {
  std::vector<std::string> out;
  for (unsigned bits = 0; bits < (1u << nf); ++bits) {
    std::string s(nf, '0');
    for (unsigned k = 0; k < nf; ++k)
      if ((bits >> k) & 1) s[k] = '1';
    out.push_back(s);
  }
  return out;
}

// <d|H|d> through the operator's product.
double LowDiagProductDiagonal(const OperatorType& H, const std::string& d) {
  WaveFunctionType psi = lanczos_test::Wave(unsigned(d.size()), {{d, 1.0}});
  WaveFunctionType image;
  EXPECT_EQ(OperatorPsi(H, psi, &image), 0);
  const auto c = lanczos_test::Coefficients(image);
  const auto it = c.find(lanczos_test::Det(d));
  const double value = it == c.end() ? 0.0 : it->second.real();
  WaveFunctionFree(&psi);
  WaveFunctionFree(&image);
  return value;
}

void LowDiagAddString(Op& H, std::vector<uint16_t> codes, double value) {
  OperatorAddLader(&H.O, codes.data(), unsigned(codes.size()), value, 0.0);
}

TEST(DiagonalEnergies, EqualTheProductsDiagonalOnEveryDeterminant) {
  for (const bool complexStorage : {false, true}) {
    const unsigned nf = 7;
    Op H(nf);
    InitOperatorFixedLength(&H.O, 6, 8);
    H.Hop(0, 0, 0.7);
    H.Hop(3, 3, -1.1);
    H.Hop(0, 1, 0.4);  // hopping: no diagonal
    H.Hop(1, 0, 0.4);
    H.Density(1, 2, 1.3);
    // n_4 n_2 written as c+_4 c+_2 c_4 c_2 (-n_4 n_2 as a product of its codes in this order) and
    // as c+_2 c_2 c+_4 c_4 in the other order.
    LowDiagAddString(H, {lanczos_test::An(2), lanczos_test::An(4), lanczos_test::Cr(2), lanczos_test::Cr(4)}, 0.9);
    LowDiagAddString(H, {lanczos_test::An(4), lanczos_test::Cr(4), lanczos_test::An(2), lanczos_test::Cr(2)}, -0.35);
    // A hole, c_5 c+_5 = 1 - n_5, and a three-body density n_0 n_3 n_6.
    LowDiagAddString(H, {lanczos_test::Cr(5), lanczos_test::An(5)}, 0.6);
    LowDiagAddString(H, {lanczos_test::An(6), lanczos_test::Cr(6), lanczos_test::An(3), lanczos_test::Cr(3), lanczos_test::An(0), lanczos_test::Cr(0)}, 2.1);
    // A pair hop: no diagonal.
    LowDiagAddString(H, {lanczos_test::An(1), lanczos_test::An(2), lanczos_test::Cr(5), lanczos_test::Cr(6)}, 0.25);
    LowDiagAddString(H, {lanczos_test::An(6), lanczos_test::An(5), lanczos_test::Cr(2), lanczos_test::Cr(1)}, 0.25);
    if (complexStorage) H.MakeComplex({2, 4, 6});
    DiagonalEnergies E;
    ASSERT_TRUE(E.Build(H.O, nf));
    // The constant is left out: add one and nothing changes.
    const std::vector<std::string> dets = LowDiagAllDeterminants(nf);
    for (const std::string& d : dets) {
      const std::vector<uint8_t> bytes = lanczos_test::Det(d);
      EXPECT_NEAR(E.Of(bytes.data()), LowDiagProductDiagonal(H.O, d), 1e-13) << d << (complexStorage ? " complex" : "");
      // The change of a move of one electron, and of one mode in or out.
      for (unsigned i = 0; i < nf; ++i)
        for (unsigned j = i; j < nf; ++j) {
          std::string after = d;
          after[i] = after[i] == '1' ? '0' : '1';
          const unsigned flips[2] = {i, j};
          unsigned count = 1;
          if (j != i) {
            after[j] = after[j] == '1' ? '0' : '1';
            count = 2;
          }
          const std::vector<uint8_t> moved = lanczos_test::Det(after);
          EXPECT_NEAR(E.Change(bytes.data(), flips, count), E.Of(moved.data()) - E.Of(bytes.data()), 1e-13)
              << d << " -> " << after;
        }
    }
  }
}

TEST(DiagonalEnergies, NoneWithoutDiagonalTerms) {
  Op H(4);
  H.Hop(0, 1, -1.0);
  H.Hop(1, 0, -1.0);
  DiagonalEnergies E;
  EXPECT_FALSE(E.Build(H.O, 4));
}

// Levels on 12 modes: the walk's determinants carry the lowest sums in order, within the groups.
TEST(LowDiagonalDeterminants, ListTheLowestSumsOfLevelsInOrder) {
  const unsigned nf = 12;
  const std::vector<double> levels = {5, 1, 9, 3, 3, 7, 2, 11, 6, 4, 8, 10};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>> groups;
  };
  const std::vector<Case> cases = {
      {"4 of all", {{"111111111111", {4, 4}}}},
      {"2 even and 2 odd", {{"101010101010", {2, 2}}, {"010101010101", {2, 2}}}},
      {"1 or 2 even, 0 to 3 odd", {{"101010101010", {1, 2}}, {"010101010101", {0, 3}}}},
  };
  Op H(nf);
  for (unsigned k = 0; k < nf; ++k) H.Hop(k, k, levels[k]);
  DiagonalEnergies E;
  ASSERT_TRUE(E.Build(H.O, nf));
  for (const Case& c : cases) {
    const DeterminantRestrictionType R = lanczos_test::RestrictionOfGroups(c.groups, nf);
    std::vector<double> all;
    std::vector<std::vector<uint8_t>> allowed;
    for (const std::string& d : LowDiagAllDeterminants(nf)) {
      bool ok = true;
      for (const auto& [mask, bounds] : c.groups) {
        unsigned n = 0;
        for (unsigned k = 0; k < nf; ++k) n += mask[k] == '1' && d[k] == '1';
        ok = ok && n >= bounds.first && n <= bounds.second;
      }
      if (!ok) continue;
      double sum = 0.0;
      for (unsigned k = 0; k < nf; ++k) sum += d[k] == '1' ? levels[k] : 0.0;
      all.push_back(sum);
      allowed.push_back(lanczos_test::Det(d));
    }
    std::sort(all.begin(), all.end());
    // Seeds far from the lowest: the highest allowed determinants.
    std::vector<const uint8_t*> seeds = {allowed.back().data(), allowed[allowed.size() / 2].data()};
    const size_t most = 20;
    const auto low = LowDiagonalDeterminants(E, R, nf, seeds, most, 1, 1u << 16, {});
    ASSERT_EQ(low.size(), most) << c.name;
    for (size_t i = 0; i < most; ++i) {
      EXPECT_DOUBLE_EQ(E.Of(low[i].data()), all[i]) << c.name << ", determinant " << i;
      EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), low[i]) != allowed.end()) << c.name << " " << i;
      for (size_t j = 0; j < i; ++j) EXPECT_NE(low[i], low[j]) << c.name;
    }
  }
}

// Classes by the electrons on the first four modes: at most perClass of each.
TEST(LowDiagonalDeterminants, KeepTheShareOfAClass) {
  const unsigned nf = 10;
  Op H(nf);
  for (unsigned k = 0; k < nf; ++k) H.Hop(k, k, 1.0 + 0.01 * k);
  DiagonalEnergies E;
  ASSERT_TRUE(E.Build(H.O, nf));
  const DeterminantRestrictionType R = lanczos_test::RestrictionOfGroups({{"1111111111", {3, 3}}}, nf);
  const std::vector<uint8_t> seed = lanczos_test::Det("0000000111");
  const auto classOf = [](const uint8_t* d) {
    int64_t n = 0;
    for (unsigned k = 0; k < 4; ++k) n += (d[0] >> (7 - k)) & 1;
    return std::vector<int64_t>{n};
  };
  const auto low = LowDiagonalDeterminants(E, R, nf, {seed.data()}, 8, 2, 1u << 16, classOf);
  std::map<int64_t, int> per;
  for (const auto& d : low) ++per[classOf(d.data())[0]];
  EXPECT_EQ(low.size(), 8u);  // 4 classes (0 .. 3 electrons on the first four modes), 2 each
  for (const auto& [n, count] : per) EXPECT_EQ(count, 2) << n << " electrons on the first four modes";
}

}  // namespace
