// Ladder operators on packed determinants (signs, boson factors, number operators,
// anticommutators) and the ordering predicates.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "manybody/operator/ladder.h"
#include "operator_test_support.h"

// With constant fermion counts and determinants without boson bytes the compiler flags the
// (unreached) boson branch of the inline kernel.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

using namespace optest;

namespace {

Det Fermions(unsigned nf, std::initializer_list<unsigned> occupied, unsigned nb = 0) {
  Det d(DeterminantBytes(nf, nb), 0);
  for (unsigned m : occupied) d[m / 8] |= static_cast<uint8_t>(0x80u >> (m % 8));
  return d;
}

bool Occupied(const Det& d, unsigned m) { return d[m / 8] & (0x80u >> (m % 8)); }

// Bit-by-bit reference of the fermion sign: (-1)^(occupied modes below m).
double ReferenceSign(const Det& d, unsigned m) {
  unsigned n = 0;
  for (unsigned k = 0; k < m; ++k) n += Occupied(d, k);
  return n % 2 ? -1.0 : 1.0;
}

}  // namespace

TEST(Ladder, EdgeCasesOfSingleSteps) {
  Det d = Fermions(12, {});
  EXPECT_EQ(OperatorLader(d.data(), nullptr, 0, 12), 1.0);
  EXPECT_EQ(d, Fermions(12, {}));
  EXPECT_EQ(OperatorCr(d.data(), 0, 12), 1.0);
  EXPECT_EQ(d, Fermions(12, {0}));
  struct Case {
    std::initializer_list<unsigned> occupied;
    double factor;
  };
  for (const Case c : {Case{{0, 3}, 1.0}, Case{{3}, -1.0}, Case{{9}, 0.0}}) {
    Det e = Fermions(12, c.occupied);
    EXPECT_EQ(OperatorCr(e.data(), 9, 12), c.factor);
  }
  Det empty = Fermions(12, {5});
  const uint16_t annihilate4 = An(4);
  EXPECT_EQ(OperatorLader(empty.data(), &annihilate4, 1, 12), 0.0);
  // Annihilate mode 2, then create it: the square of one sign.
  Det e = Fermions(12, {0, 2, 7});
  const uint16_t s[2] = {An(2), Cr(2)};
  EXPECT_EQ(OperatorLader(e.data(), s, 2, 12), 1.0);
  EXPECT_EQ(e, Fermions(12, {0, 2, 7}));
}

TEST(Ladder, BosonFactorsAndBounds) {
  const unsigned nf = 3;
  Det d(DeterminantBytes(nf, 2), 0);
  ASSERT_EQ(d.size(), 3u);
  d[1] = 3;
  EXPECT_EQ(OperatorCr(d.data(), 3, nf), 2.0);
  EXPECT_EQ(d[1], 4);
  d[2] = 255;
  EXPECT_EQ(OperatorCr(d.data(), 4, nf), 0.0);
  EXPECT_EQ(d[2], 255);
  const uint16_t an = An(3);
  EXPECT_DOUBLE_EQ(OperatorLader(d.data(), &an, 1, nf), 2.0);
  EXPECT_EQ(d[1], 3);
  d[1] = 0;
  EXPECT_EQ(OperatorLader(d.data(), &an, 1, nf), 0.0);
  // b^+ b on occupation n gives n; b b^+ gives n+1; bosons carry no fermion sign.
  for (uint8_t n = 0; n < 20; ++n) {
    Det e = Fermions(nf, {0, 1, 2}, 2);
    e[1] = n;
    const uint16_t number[2] = {An(3), Cr(3)}, reverse[2] = {Cr(3), An(3)};
    Det f = e;
    EXPECT_NEAR(OperatorLader(f.data(), number, 2, nf), n, 1e-12);
    f = e;
    EXPECT_NEAR(OperatorLader(f.data(), reverse, 2, nf), n + 1.0, 1e-12);
  }
}

TEST(Ladder, SignsMatchTheBitByBitCountOnLongDeterminants) {
  // 150 fermion modes: the parity folds whole 8-byte words and a tail of bytes.
  const unsigned nf = 150;
  std::mt19937 rng(11);
  std::bernoulli_distribution occupied(0.5);
  std::uniform_int_distribution<unsigned> mode(0, nf - 1);
  for (int trial = 0; trial < 400; ++trial) {
    Det d(DeterminantBytes(nf, 0), 0);
    for (unsigned m = 0; m < nf; ++m)
      if (occupied(rng)) d[m / 8] |= static_cast<uint8_t>(0x80u >> (m % 8));
    const unsigned m = mode(rng);
    const double expected = ReferenceSign(d, m);
    Det e = d;
    const uint16_t code = Occupied(d, m) ? An(m) : Cr(m);
    EXPECT_EQ(OperatorLader(e.data(), &code, 1, nf), expected) << "mode " << m;
    EXPECT_NE(Occupied(e, m), Occupied(d, m));
  }
}

TEST(Ladder, NumberOperatorsCountOccupations) {
  const unsigned nf = 10;
  for (const Det& d : Basis(nf, 0, 0)) {
    double total = 0.0;
    for (unsigned m = 0; m < nf; ++m) {
      Det e = d;
      const uint16_t n[2] = {An(m), Cr(m)};
      const double f = OperatorLader(e.data(), n, 2, nf);
      ASSERT_EQ(f, Occupied(d, m) ? 1.0 : 0.0);
      if (f != 0.0) {
        ASSERT_EQ(e, d);
      }
      total += f;
    }
    unsigned bits = 0;
    for (uint8_t b : d) bits += __builtin_popcount(b);
    EXPECT_EQ(total, bits);
  }
}

TEST(Ladder, CanonicalAnticommutatorsOnEveryDeterminant) {
  // {c_i, c_j^+} = delta_ij and {c_i, c_j} = 0, applied as strings to all 2^6 determinants.
  const unsigned nf = 6;
  for (const Det& d : Basis(nf, 0, 0)) {
    for (unsigned i = 0; i < nf; ++i) {
      for (unsigned j = 0; j < nf; ++j) {
        for (bool bothAnnihilators : {false, true}) {
          const uint16_t y = bothAnnihilators ? An(j) : Cr(j);
          const uint16_t first[2] = {y, An(i)};   // c_i y
          const uint16_t second[2] = {An(i), y};  // y c_i
          State sum;
          Det e = d;
          double f = OperatorLader(e.data(), first, 2, nf);
          if (f != 0.0) sum[e] += Complex16{f, 0.0};
          e = d;
          f = OperatorLader(e.data(), second, 2, nf);
          if (f != 0.0) sum[e] += Complex16{f, 0.0};
          State expected;
          if (!bothAnnihilators && i == j) expected[d] = Complex16{1.0, 0.0};
          ASSERT_LT(Distance(sum, expected), 1e-15) << i << " " << j;
        }
      }
    }
  }
}

TEST(OrderingPredicate, StandardTable) {
  const unsigned nf = 4;
  struct Case {
    uint16_t x, y;
    unsigned code;
  };
  const Case cases[] = {
      {Cr(1), An(1), 0}, {An(1), Cr(1), 2}, {An(0), An(1), 3}, {Cr(0), Cr(2), 3}, {An(0), Cr(2), 2},
      {Cr(2), An(0), 0}, {An(2), An(2), 6}, {Cr(3), Cr(3), 6}, {An(4), An(0), 1}, {Cr(4), Cr(3), 1},
      {An(2), Cr(5), 0}, {An(5), An(5), 0}, {Cr(5), Cr(5), 0}, {An(4), Cr(4), 4}, {An(4), Cr(5), 4},
      {An(4), An(5), 1}, {Cr(5), An(4), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(QDetNotOrderedFcFaBcBa(c.x, c.y, nf), c.code) << c.x << " " << c.y;
}

TEST(OrderingPredicate, VariantsInvertTheirKeys) {
  const unsigned nf = 4;
  // Fermions under the inverted key: a creator left of an annihilator is out of order.
  EXPECT_EQ(QDetNotOrderedFaFcBcBa(Cr(1), An(2), nf), 2u);
  EXPECT_EQ(QDetNotOrderedFaFcBcBa(An(1), Cr(2), nf), 0u);
  EXPECT_EQ(QDetNotOrderedFaFcBcBa(An(1), An(2), nf), 3u);
  EXPECT_EQ(QDetNotOrderedFaFcBcBa(An(4), Cr(4), nf), 4u);
  // Bosons under the inverted key: a creator left of an annihilator swaps with -delta.
  EXPECT_EQ(QDetNotOrderedFcFaBaBc(Cr(5), An(5), nf), 5u);
  EXPECT_EQ(QDetNotOrderedFcFaBaBc(An(5), Cr(5), nf), 0u);
  EXPECT_EQ(QDetNotOrderedFcFaBaBc(An(1), Cr(1), nf), 2u);
  EXPECT_EQ(QDetNotOrderedFaFcBaBc(Cr(5), An(6), nf), 5u);
  EXPECT_EQ(QDetNotOrderedFaFcBaBc(Cr(1), An(1), nf), 2u);
  for (auto pred : {QDetNotOrderedFcFaBcBa, QDetNotOrderedFaFcBcBa, QDetNotOrderedFcFaBaBc, QDetNotOrderedFaFcBaBc}) {
    EXPECT_EQ(pred(An(1), Cr(5), nf), 0u);
    EXPECT_EQ(pred(Cr(5), An(1), nf), 1u);
    EXPECT_EQ(pred(Cr(2), Cr(2), nf), 6u);
  }
}
