// Slater-integral tuples: the multipole rule, the four builders and the symmetry classes.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "atomic/radial/slater_tuples.h"

namespace {
// Pins down which quadruples of shells give non-zero Slater integrals and which of them each
// builder lists. A builder returns an ordered map from shell positions to the kappas at those
// positions, filtered by the multipole rule. The tests flatten the keys with this helper and
// compare them with lists in ascending order, so the expected keys must be written in map order.
std::vector<myarray> TupleKeys(const TupleMap& map) {
  std::vector<myarray> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}
}  // namespace

TEST(SlaterTuples, DefaultAndOrder) {
  const myarray zero;
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(zero[i], 0);
  // The comparison is lexicographic: the second element already decides here (0 < 1), whatever
  // follows. Map order and the choice of class representative rest on it.
  EXPECT_TRUE(myarray(0, 0, 1, 2) < myarray(0, 1, 0, 0));
  EXPECT_FALSE(myarray(0, 1, 0, 0) < myarray(0, 0, 1, 2));
  EXPECT_FALSE(myarray(1, 2, 3, 4) < myarray(1, 2, 3, 4));
  EXPECT_TRUE(myarray(-3, 5, 5, 5) < myarray(-2, 0, 0, 0));
}

TEST(SlaterTuples, AllowedMultipoleOrders) {
  struct Case {
    myarray kappas;
    std::vector<int> ks;
  };
  // The expected orders couple elements 0 with 2 and 1 with 3, and k must suit both pairs. For
  // (-1, -1, -1, 1) the first pair (s, s) needs an even k and the second (s, p) an odd one, so no
  // order is left.
  const std::vector<Case> cases = {
      {{-1, -1, -1, -1}, {0}},      // four s1/2
      {{-1, -1, 1, 1}, {1}},        // s1/2 s1/2 with p1/2 p1/2 (exchange-type pair)
      {{-1, -1, -1, 1}, {}},        // odd total l
      {{-2, -2, -2, -2}, {0, 2}},   // p3/2
      {{-3, -3, -3, -3}, {0, 2, 4}},
      {{-1, -2, -2, -1}, {1}},      // s1/2 p3/2 exchange
      {{2, 2, 2, 2}, {0, 2}},       // d3/2
      {{-1, 1, 1, -1}, {1}},        // s1/2 p1/2 exchange: only k = 1 = j1 + j2
      {{-1, -3, -3, -1}, {2}},      // s1/2 d5/2 exchange
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllowedMultipoles(c.kappas), c.ks) << c.kappas[0] << c.kappas[1] << c.kappas[2] << c.kappas[3];
    EXPECT_EQ(TupleContributes(c.kappas), !c.ks.empty());
  }
}

TEST(SlaterTuples, RuleIsInvariantUnderTheEightSymmetries) {
  const std::vector<int> ks = {-1, 1, -2, 2, -3, 3};
  for (int a : ks)
    for (int b : ks)
      for (int c : ks)
        for (int d : ks) {
          const myarray t(a, b, c, d);
          for (const myarray& v : SymmetryVariants(t)) EXPECT_EQ(AllowedMultipoles(v), AllowedMultipoles(t));
        }
}

TEST(SlaterTuples, AllIntegralsOfAShellList) {
  const TupleMap map = CreateSlaterTuple({-1, 1});
  const std::vector<myarray> expected = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 1, 1}};
  EXPECT_EQ(TupleKeys(map), expected);
  // This quadruple does contribute, but exchanging its elements 1 and 3 gives (0, 0, 1, 1), which
  // is smaller and stands for the class.
  EXPECT_EQ(map.count(myarray(0, 1, 1, 0)), 0u);
  EXPECT_EQ(map.at(myarray(0, 0, 1, 1)), myarray(-1, -1, 1, 1));

  // Every contributing quadruple of a larger list has exactly one member of its class in the map.
  const std::vector<int> kappas = {-1, 1, -2, 2, -3};
  const TupleMap all = CreateSlaterTuple(kappas);
  const int n = static_cast<int>(kappas.size());
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          if (!TupleContributes(myarray(kappas[p], kappas[q], kappas[r], kappas[s]))) continue;
          // The set drops repeated variants. For p = q = r = s all eight coincide, and counting
          // them singly would find the same key eight times.
          std::set<myarray> members;
          for (const myarray& v : SymmetryVariants(myarray(p, q, r, s))) members.insert(v);
          int found = 0;
          for (const myarray& m : members) found += static_cast<int>(all.count(m));
          EXPECT_EQ(found, 1);
        }
  // The stored key is the smallest of its class, so a lookup has to reduce its quadruple to that
  // form first.
  for (const auto& [key, value] : all)
    for (const myarray& v : SymmetryVariants(key)) EXPECT_FALSE(v < key);
}

TEST(SlaterTuples, PairAndContinuumBuilders) {
  // A pair p < q gives a direct key (p, q, p, q) and an exchange key (p, q, q, p); for p = q both
  // collapse into one. Unlike in CreateSlaterTuple, the exchange key is not reduced to (0, 0, 1,
  // 1).
  const std::vector<myarray> two = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}, {1, 1, 1, 1}};
  EXPECT_EQ(TupleKeys(CreateSlaterTupleTwoFilled({-1, 1})), two);

  const TupleMap c1 = CreateContinuumTuple({-1, -1, -1});
  EXPECT_EQ(TupleKeys(c1), (std::vector<myarray>{{2, 0, 0, 1}, {2, 0, 1, 1}}));
  for (const auto& [key, value] : c1) EXPECT_EQ(value, myarray(-1, -1, -1, -1));
  const TupleMap c2 = CreateContinuumTuple({-1, 1, -2});
  // The last list entry takes the first place of the key. Here (2, 0, 1, 1) drops out: its kappas
  // (-2, -1, 1, 1) pair p with p, needing an even k, and s with p, needing an odd one.
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_EQ(c2.begin()->first, myarray(2, 0, 0, 1));
  EXPECT_EQ(c2.begin()->second, myarray(-2, -1, -1, 1));

  EXPECT_TRUE(CreateContinuumTuple({-1}).empty());
  EXPECT_TRUE(CreateContinuumTuple({}).empty());
  EXPECT_TRUE(CreateSlaterTuple({}).empty());
  EXPECT_TRUE(CreateSlaterTupleTwoFilled({}).empty());
  EXPECT_TRUE(CreateSlaterTupleOneFilled({}, {-1}).empty());

  // One s shell (position 0) with two s shells of the second list (positions 1 and 2).
  const TupleMap one = CreateSlaterTupleOneFilled({-1}, {-1, 1});
  // Only pairs across the two lists appear: there is no (0, 0, 0, 0) and no key joining positions
  // 1 and 2.
  const std::vector<myarray> oneKeys = {{0, 1, 0, 1}, {0, 1, 1, 0}, {0, 2, 0, 2}, {0, 2, 2, 0}};
  EXPECT_EQ(TupleKeys(one), oneKeys);
  EXPECT_EQ(one.at(myarray(0, 2, 2, 0)), myarray(-1, 1, 1, -1));
}

TEST(SlaterTuples, KappaTuplesAndContainment) {
  const std::vector<myarray> k = CreateKappaTuple({-1, 1});
  // Of the 16 quadruples of (s1/2, p1/2) those with an even total l contribute: 8 of them.
  EXPECT_EQ(k.size(), 8u);
  EXPECT_EQ(k.front(), myarray(-1, -1, -1, -1));
  const TupleMap map = CreateSlaterTuple({-1, 1});
  EXPECT_TRUE(NotContains({}, map));
  EXPECT_TRUE(NotContains({myarray(0, 1, 1, 0)}, map));
  // One listed key in the map is enough for false. The search is for the exact key: (0, 1, 1, 0)
  // counts as absent although its symmetry partner (0, 0, 1, 1) is stored.
  EXPECT_FALSE(NotContains({myarray(0, 1, 1, 0), myarray(1, 1, 1, 1)}, map));
}
