// The matrix-free product on a ranked basis against the term-by-term application onto the same
// basis: Hubbard rings (two groups, with and without flux), a non-Hermitian operator on one group,
// modes no term touches, every thread count; the numbering as a permutation; and the bases and
// operators that are not of the ranked kind.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "../host/allocation_failures.h"
#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/ranked_basis_product.h"
#include "manybody/matrices/sorted_basis_rank.h"
#include "manybody/matrices/term_walk.h"

namespace ranked_basis_test {
namespace {

using namespace apply_test;

OperatorType Ring(unsigned L, unsigned nf, double U, double phi, double constant) {
  return HubbardRingOperator(L, U, phi, constant, nf);
}

struct Case {
  const char* name;
  std::function<OperatorType(std::mt19937&)> op;
  unsigned nf;
  std::function<bool(const std::string&)> keep;
  bool complexKind;
  size_t groups;  // groups of more than one pattern
  bool keyed;     // the rows scan their key's list of terms
};

// The ranked product of x (in ranked order) at each thread count against H applied term by term
// (termwise, in the basis's own order): equal to rounding, and the same bits at every count.
void ExpectRankedProductAtThreadCounts(const RankedBasisType& R, OperatorType& H, const WaveFunctionType& x,
                                       const FixedBasisOrderType& order, const WaveFunctionType& termwise,
                                       std::vector<double>& scratch, std::initializer_list<int> counts) {
  std::vector<Cplx> first;
  for (int threads : counts) {
    omp_set_num_threads(threads);
    WaveFunctionType out;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&out, x), 0);
    ASSERT_EQ(RankedBasisApply(R, H, x, &out), 0);
    ASSERT_EQ(FixedBasisReorder(&out, order, false, scratch), 0);
    double diff = 0.0, scale = 0.0;
    std::vector<Cplx> got(x.N + 1);
    for (unsigned e = 0; e <= x.N; ++e) {
      got[e] = apply_test::Coefficient(out, e);
      diff = std::max(diff, std::abs(got[e] - apply_test::Coefficient(termwise, e)));
      scale = std::max(scale, std::abs(apply_test::Coefficient(termwise, e)));
    }
    EXPECT_LE(diff, 1e-12 * scale) << threads << " threads";
    if (first.empty()) first = got;
    else EXPECT_EQ(std::memcmp(first.data(), got.data(), got.size() * sizeof(Cplx)), 0) << threads << " threads";
    WaveFunctionFree(&out);
  }
  omp_set_num_threads(kDefaultThreads);
}

TEST(RankedBasisProduct, EqualsTermWiseApplication) {
  const auto halfFilled = [](unsigned L) {
    return [L](const std::string& b) {
      return ElectronsOf(b, 0, 2 * L, 2) == L / 2 && ElectronsOf(b, 1, 2 * L, 2) == (L + 1) / 2;
    };
  };
  const Case cases[] = {
      {"Hubbard ring of 6 sites", [](std::mt19937&) { return Ring(6, 12, 4.0, 0.0, 0.7); }, 12, halfFilled(6), false,
       2, false},
      {"Hubbard ring of 5 sites with flux", [](std::mt19937&) { return Ring(5, 10, 4.0, 1.3, 0.7); }, 10,
       halfFilled(5), true, 2, false},
      {"real ring on complex functions", [](std::mt19937&) { return Ring(5, 10, 2.0, 0.0, -0.3); }, 10, halfFilled(5),
       true, 2, false},
      {"ring with a filled and an empty mode no term touches",
       [](std::mt19937&) { return Ring(5, 12, 4.0, 0.0, 0.0); }, 12,
       [&](const std::string& b) { return halfFilled(5)(b) && b[10] == '1' && b[11] == '0'; }, false, 2, false},
      {"ring with its interaction in normal order and a term of 1 - n",
       [](std::mt19937&) {
         OperatorType H = Ring(5, 10, 0.0, 0.0, 0.2);
         for (unsigned i = 0; i < 5; ++i) AddTerm(H, {An(2 * i + 1), An(2 * i), Cr(2 * i + 1), Cr(2 * i)}, 3.0);
         AddTerm(H, {Cr(4), An(4)}, 0.6);
         AddTerm(H, {An(7), Cr(3), An(3), Cr(7)}, -0.8);
         return H;
       },
       10, halfFilled(5), false, 2, false},
      {"ring with hopping of up electrons next to a down electron",
       [](std::mt19937&) {
         OperatorType H = Ring(5, 10, 4.0, 0.0, 0.0);
         for (unsigned i = 0; i < 5; ++i) {
           const unsigned j = (i + 1) % 5;
           AddTerm(H, {An(2 * j), Cr(2 * i), An(2 * i + 1), Cr(2 * i + 1)}, 0.3);
           AddTerm(H, {An(2 * i + 1), Cr(2 * i + 1), An(2 * i), Cr(2 * j)}, 0.3);
         }
         return H;
       },
       10, halfFilled(5), false, 2, false},
      {"non-Hermitian operator on one group of 10 modes",
       [](std::mt19937& rng) {
         OperatorType O = RandomOperator(rng, 10, true, true, 30, 20);
         SetQComplexOperator(&O);
         return O;
       },
       10, [](const std::string& b) { return ElectronsOf(b, 0, 10, 1) == 4; }, true, 1, false},
      // One group of 8008 patterns, too many for a matrix of its own: every term is walked, and the
      // rows scan the lists of their keys (the modes most terms test), real and complex.
      {"200 real terms on one group of 16 modes",
       [](std::mt19937& rng) { return RandomOperator(rng, 16, false, false, 120, 80); }, 16,
       [](const std::string& b) { return ElectronsOf(b, 0, 16, 1) == 6; }, false, 1, true},
      {"200 complex terms on one group of 16 modes",
       [](std::mt19937& rng) {
         OperatorType O = RandomOperator(rng, 16, true, true, 120, 80);
         SetQComplexOperator(&O);
         return O;
       },
       16, [](const std::string& b) { return ElectronsOf(b, 0, 16, 1) == 6; }, true, 1, true},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorType H = c.op(rng);
    WaveFunctionType x = EveryDeterminant(c.nf, c.keep, c.complexKind, rng);
    ASSERT_GE(x.N, 100u);
    RankedBasisType R;
    ASSERT_EQ(BuildRankedBasis(H, x, &R), 0);
    EXPECT_EQ(R.Groups.size(), c.groups);
    EXPECT_EQ(!R.KeyStart.empty(), c.keyed);
    FixedBasisOrderType order;
    ASSERT_EQ(RankedBasisOrder(R, x, &order), 0);
    // The numbering is a permutation, and the index of each determinant its slot less one.
    for (uint32_t s = 1; s <= x.N; ++s) {
      ASSERT_EQ(order.Position[order.Element[s]], s);
      uint64_t w = 0;
      std::memcpy(&w, WaveFunctionDet(x, order.Element[s]), x.NWord);
      ASSERT_EQ(RankedBasisIndex(R, w), s - 1);
    }
    WaveFunctionType termwise;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
    ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
    std::vector<double> scratch;
    for (int threads : {1, 3, kDefaultThreads}) {
      omp_set_num_threads(threads);
      WaveFunctionType in, out;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&in, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&out, x), 0);
      ASSERT_EQ(WaveFunctionAddConserveBasis(&in, x), 0);
      ASSERT_EQ(FixedBasisReorder(&in, order, true, scratch), 0);
      ASSERT_EQ(RankedBasisApply(R, H, in, &out), 0);
      ASSERT_EQ(FixedBasisReorder(&out, order, false, scratch), 0);
      double diff = 0.0, scale = 0.0;
      for (unsigned e = 0; e <= x.N; ++e) {
        diff = std::max(diff, std::abs(apply_test::Coefficient(out, e) - apply_test::Coefficient(termwise, e)));
        scale = std::max(scale, std::abs(apply_test::Coefficient(termwise, e)));
      }
      EXPECT_LE(diff, 1e-12 * scale) << threads << " threads";
      WaveFunctionFree(&in);
      WaveFunctionFree(&out);
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&termwise);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

// The Hubbard ring of 7 sites (3 up, 4 down electrons) with its modes in pairs (site i up at 2i,
// down at 2i + 1) and with every down mode last (up at i, down at 7 + i), real and with flux. In
// pairs each spin's hops pass modes of the other, so the signs of both groups' entries vary from
// row to row (the first group's table has a row for each site's down mode); with the down modes
// last they never do. Against the term-by-term product, and the same bits at every thread count.
TEST(RankedBasisProduct, RingInBothModeLayouts) {
  const unsigned L = 7, nf = 2 * L;
  struct Layout {
    const char* name;
    bool downLast;
    double phi;
    size_t signRows;  // the first group's sign rows (the two-group product), 0 for complex terms
  };
  const Layout layouts[] = {
      {"pairs", false, 0.0, L},
      {"down modes last", true, 0.0, 1},
      {"pairs with flux", false, 1.1, 0},
      {"down modes last with flux", true, 1.1, 0},
  };
  for (const Layout& y : layouts) {
    SCOPED_TRACE(y.name);
    const auto at = [&](unsigned i, unsigned s) { return y.downLast ? i + s * L : 2 * i + s; };
    OperatorType H = NewOperator(nf, 0, 4);
    const Cplx hop = -std::polar(1.0, y.phi / L);
    for (unsigned i = 0; i < L; ++i) {
      const unsigned j = (i + 1) % L;
      for (unsigned s = 0; s < 2; ++s) {
        AddTerm(H, {An(at(j, s)), Cr(at(i, s))}, hop);
        AddTerm(H, {An(at(i, s)), Cr(at(j, s))}, std::conj(hop));
      }
      AddTerm(H, {An(at(i, 1)), Cr(at(i, 1)), An(at(i, 0)), Cr(at(i, 0))}, 4.0);
    }
    AddTerm(H, {}, 0.3);
    SetQComplexOperator(&H);
    const auto keep = [&](const std::string& b) {
      unsigned up = 0, down = 0;
      for (unsigned i = 0; i < L; ++i) {
        up += b[at(i, 0)] == '1';
        down += b[at(i, 1)] == '1';
      }
      return up == 3 && down == 4;
    };
    std::mt19937 rng(21);
    const bool cx = y.phi != 0.0;
    WaveFunctionType x = EveryDeterminant(nf, keep, cx, rng);
    ASSERT_EQ(x.N, 35u * 35u);
    RankedBasisType R;
    ASSERT_EQ(BuildRankedBasis(H, x, &R), 0);
    ASSERT_EQ(R.Groups.size(), 2u);
    EXPECT_EQ(R.SignRow.empty() ? 0 : R.Signs.size() / R.Groups[1].pattern.size(), y.signRows);
    FixedBasisOrderType order;
    ASSERT_EQ(RankedBasisOrder(R, x, &order), 0);
    WaveFunctionType termwise;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
    ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
    std::vector<double> scratch;
    ASSERT_EQ(FixedBasisReorder(&x, order, true, scratch), 0);
    ExpectRankedProductAtThreadCounts(R, H, x, order, termwise, scratch, {1, 3, kDefaultThreads});
    WaveFunctionFree(&termwise);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

// Paired rings (site i up at 2i, down at 2i + 1) of odd length with few electrons of one spin:
// an empty or a full group (a single pattern), one electron, and a group whose hops pass up to
// six modes of the other spin. Whichever product the basis takes, it is the term-by-term one, with
// the same bits at every thread count.
TEST(RankedBasisProduct, PairedRingsOfOddLengthAndFewElectrons) {
  struct Filling {
    unsigned L, up, down;
  };
  const Filling fillings[] = {{5, 0, 3}, {5, 1, 2}, {5, 1, 1}, {5, 5, 2}, {7, 1, 6}, {7, 0, 1}, {7, 2, 5}};
  for (const Filling& f : fillings) {
    SCOPED_TRACE(std::to_string(f.L) + " sites, " + std::to_string(f.up) + " up, " + std::to_string(f.down) + " down");
    const unsigned nf = 2 * f.L;
    OperatorType H = NewOperator(nf, 0, 4);
    for (unsigned i = 0; i < f.L; ++i) {
      const unsigned j = (i + 1) % f.L;
      for (unsigned s = 0; s < 2; ++s) {
        const double t = -1.0 - 0.1 * i - 0.03 * s;  // every hop its own value
        AddTerm(H, {An(2 * j + s), Cr(2 * i + s)}, Cplx(t, 0.0));
        AddTerm(H, {An(2 * i + s), Cr(2 * j + s)}, Cplx(t, 0.0));
      }
      AddTerm(H, {An(2 * i + 1), Cr(2 * i + 1), An(2 * i), Cr(2 * i)}, Cplx(3.0 + 0.2 * i, 0.0));
      AddTerm(H, {An(2 * i), Cr(2 * i)}, Cplx(0.05 * i, 0.0));
    }
    SetQComplexOperator(&H);
    const auto keep = [&](const std::string& b) {
      unsigned up = 0, down = 0;
      for (unsigned i = 0; i < f.L; ++i) {
        up += b[2 * i] == '1';
        down += b[2 * i + 1] == '1';
      }
      return up == f.up && down == f.down;
    };
    std::mt19937 rng(5 + f.L + f.up);
    WaveFunctionType x = EveryDeterminant(nf, keep, false, rng);
    ASSERT_GT(x.N, 0u);
    RankedBasisType R;
    if (BuildRankedBasis(H, x, &R) != 0) {  // not of the ranked kind: nothing to compare
      WaveFunctionFree(&x);
      FreeOperator(&H);
      continue;
    }
    FixedBasisOrderType order;
    ASSERT_EQ(RankedBasisOrder(R, x, &order), 0);
    WaveFunctionType termwise;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
    ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
    std::vector<double> scratch;
    ASSERT_EQ(FixedBasisReorder(&x, order, true, scratch), 0);
    ExpectRankedProductAtThreadCounts(R, H, x, order, termwise, scratch, {1, 3, 7});
    WaveFunctionFree(&termwise);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

// A ring of 17 sites with two electrons in the even modes and eight in the odd ones: the second
// group has 24,310 patterns, more than a page of coefficients holds, so that the two-group
// product's blocks of the first group's patterns span up to three pages.
TEST(RankedBasisProduct, TwoGroupsWithBlocksOverSeveralPages) {
  const unsigned L = 17, nf = 2 * L;
  OperatorType H = Ring(L, nf, 4.0, 0.0, 0.7);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The patterns of k electrons in L sites, as bit masks.
  const auto patterns = [L](unsigned k) {
    std::vector<uint32_t> all;
    for (uint32_t m = 0; m < (1u << L); ++m)
      if (unsigned(__builtin_popcount(m)) == k) all.push_back(m);
    return all;
  };
  WaveFunctionType x = NewWave(nf, 0, false, 22);
  for (const uint32_t even : patterns(2))
    for (const uint32_t odd : patterns(8)) {
      std::string bits(nf, '0');
      for (unsigned k = 0; k < L; ++k) {
        if ((even >> k) & 1) bits[2 * k] = '1';
        if ((odd >> k) & 1) bits[2 * k + 1] = '1';
      }
      AddDet(x, MakeDet(bits), Cplx(u(rng), 0.0));
    }
  ASSERT_EQ(x.N, 136u * 24310u);
  RankedBasisType R;
  ASSERT_EQ(BuildRankedBasis(H, x, &R), 0);
  ASSERT_EQ(R.Groups.size(), 2u);
  ASSERT_GT(R.Groups[1].pattern.size(), size_t(kWaveFunctionPageSize));
  ASSERT_FALSE(R.Signs.empty());  // the two-group product
  FixedBasisOrderType order;
  ASSERT_EQ(RankedBasisOrder(R, x, &order), 0);
  WaveFunctionType termwise;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
  ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
  // x itself in the ranked numbering: its pages, made one by one as it grew, lie apart in memory.
  std::vector<double> scratch;
  ASSERT_EQ(FixedBasisReorder(&x, order, true, scratch), 0);
  // Also at 4 threads of which all but the first cannot allocate (their rows come from the caller;
  // a thread that made its own would end the program).
  for (int threads : {1, kDefaultThreads, -4}) {
#if !defined(KORVAN_ALLOCATION_FAILURES)
    if (threads < 0) continue;
#endif
    omp_set_num_threads(std::abs(threads));
    WaveFunctionType out;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&out, x), 0);
#if defined(KORVAN_ALLOCATION_FAILURES)
    if (threads < 0) korvan_test::SetTeamAllocations(4, 0);
#endif
    const int applied = RankedBasisApply(R, H, x, &out);
#if defined(KORVAN_ALLOCATION_FAILURES)
    if (threads < 0) korvan_test::SetTeamAllocations(4, -1);
#endif
    ASSERT_EQ(applied, 0);
    ASSERT_EQ(FixedBasisReorder(&out, order, false, scratch), 0);
    double diff = 0.0, scale = 0.0;
    for (unsigned e = 0; e <= x.N; ++e) {
      diff = std::max(diff, std::abs(apply_test::Coefficient(out, e) - apply_test::Coefficient(termwise, e)));
      scale = std::max(scale, std::abs(apply_test::Coefficient(termwise, e)));
    }
    EXPECT_LE(diff, 1e-12 * scale) << threads << " threads";
    WaveFunctionFree(&out);
  }
  omp_set_num_threads(kDefaultThreads);
  WaveFunctionFree(&termwise);
  WaveFunctionFree(&x);
  FreeOperator(&H);
}

// A spinless ring of 20 sites with 8 fermions from one determinant and the size of its space: the
// one group's C(20, 8) = 125,970 patterns are made in shares by the threads, each share from the
// subset of its first rank. At every thread count they are the 8-subsets of the ring's modes in
// colex order (ascending as numbers of the group's positions, with 8 bits each, as many as there
// are), which the indices of the ranked numbering count.
TEST(RankedBasisProduct, PatternsOfALargeGroupInColexOrder) {
  const unsigned L = 20, k = 8;
  const uint64_t count = 125970;
  OperatorType H = NewOperator(L, 0, 4);
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    AddTerm(H, {An(j), Cr(i)}, -1.0);
    AddTerm(H, {An(i), Cr(j)}, -1.0);
  }
  WaveFunctionType x = NewWave(L, 0, false, 4);
  AddDet(x, MakeDet("10101010101010100000"), 1.0);
  std::vector<uint64_t> first;
  for (int threads : {1, 3, kDefaultThreads}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    RankedBasisType R;
    ASSERT_EQ(BuildRankedBasis(H, x, &R, uint32_t(count)), 0);
    ASSERT_EQ(R.Groups.size(), 1u);
    const std::vector<uint64_t>& p = R.Groups[0].pattern;
    ASSERT_EQ(p.size(), count);
    uint64_t before = 0;
    for (size_t r = 0; r < p.size(); ++r) {
      uint64_t v = 0;
      for (unsigned m = 0; m < L; ++m)
        if (p[r] & korvan::terms::ModeBit(m)) v |= uint64_t(1) << m;
      ASSERT_EQ(__builtin_popcountll(v), int(k)) << r;
      if (r > 0) {
        ASSERT_GT(v, before) << r;
      }
      before = v;
      ASSERT_EQ(RankedBasisIndex(R, p[r]), r);
    }
    if (first.empty()) first = p;
    EXPECT_EQ(p, first);
  }
  omp_set_num_threads(kDefaultThreads);
  WaveFunctionFree(&x);
  FreeOperator(&H);
}

TEST(RankedBasisProduct, OnlyWholeSpacesOfKeptGroups) {
  std::mt19937 rng(9);
  const auto halfFilled = [](const std::string& b) {
    return ElectronsOf(b, 0, 12, 2) == 3 && ElectronsOf(b, 1, 12, 2) == 3;
  };
  OperatorType H = Ring(6, 12, 4.0, 0.0, 0.0);
  RankedBasisType R;
  {
    SCOPED_TRACE("one determinant missing");
    WaveFunctionType x = EveryDeterminant(12, halfFilled, false, rng, 17);
    EXPECT_EQ(BuildRankedBasis(H, x, &R), 1);
    EXPECT_EQ(R.N, 0u);
    WaveFunctionFree(&x);
  }
  {
    SCOPED_TRACE("occupations of the groups mixed");
    // As many determinants as the half-filled space, one of them with other occupations; the
    // ranked basis of the whole space holds the part of it but not this basis.
    WaveFunctionType x = EveryDeterminant(12, halfFilled, false, rng, 0);
    WaveFunctionType whole = EveryDeterminant(12, halfFilled, false, rng);
    RankedBasisType W;
    ASSERT_EQ(BuildRankedBasis(H, whole, &W), 0);
    EXPECT_TRUE(RankedBasisHolds(W, whole));
    EXPECT_TRUE(RankedBasisHolds(W, x));
    AddDet(x, MakeDet("101010100100"), 1.0);
    ASSERT_EQ(x.N, 400u);
    EXPECT_EQ(BuildRankedBasis(H, x, &R), 1);
    EXPECT_FALSE(RankedBasisHolds(W, x));
    WaveFunctionFree(&whole);
    WaveFunctionFree(&x);
  }
  {
    SCOPED_TRACE("a term that changes the number of electrons");
    WaveFunctionType x = EveryDeterminant(12, halfFilled, false, rng);
    AddTerm(H, {Cr(3)}, 0.5);
    EXPECT_EQ(BuildRankedBasis(H, x, &R), 1);
    WaveFunctionFree(&x);
  }
  FreeOperator(&H);
}

// The sorted numbering computed from the determinants' bytes: for one group (a shell with its
// bath, over two bytes), two interleaved groups (a Hubbard ring), two groups one after the other,
// three groups and modes no term touches, it is the numbering FixedBasisSortedOrder sorts out,
// slot for slot, and the one it gives for the operator; a basis short of one determinant of the
// space has none (the operator's numbering is then sorted out).
TEST(SortedBasisRank, EqualsTheSortedNumbering) {
  const auto chains = [](std::vector<std::pair<unsigned, unsigned>> runs, unsigned nf) {
    OperatorType H = NewOperator(nf, 0, 4);
    for (const auto& [first, last] : runs)
      for (unsigned m = first; m + 1 < last; ++m) {
        AddTerm(H, {An(m + 1), Cr(m)}, -1.0);
        AddTerm(H, {An(m), Cr(m + 1)}, -1.0);
        AddTerm(H, {An(m + 1), Cr(m + 1), An(m), Cr(m)}, 0.5);
      }
    return H;
  };
  const Case cases[] = {
      {"shell of 10 modes with a bath of 5", [](std::mt19937& rng) { return ShellWithBathOperator(rng, 10, 5, false); },
       15, [](const std::string& b) { return ElectronsOf(b, 0, 15) == 6; }, false, 1, false},
      {"Hubbard ring of 7 sites", [](std::mt19937&) { return Ring(7, 14, 4.0, 0.0, 0.0); }, 14,
       [](const std::string& b) { return ElectronsOf(b, 0, 14, 2) == 3 && ElectronsOf(b, 1, 14, 2) == 4; }, false, 2, false},
      {"two chains one after the other", [&](std::mt19937&) { return chains({{0, 7}, {7, 14}}, 14); }, 14,
       [](const std::string& b) { return ElectronsOf(b, 0, 7) == 3 && ElectronsOf(b, 7, 14) == 2; }, false, 2, false},
      {"three chains, a filled and an empty mode no term touches",
       [&](std::mt19937&) { return chains({{0, 5}, {6, 11}, {11, 15}}, 16); }, 16,
       [](const std::string& b) {
         return ElectronsOf(b, 0, 5) == 2 && b[5] == '1' && ElectronsOf(b, 6, 11) == 3 && ElectronsOf(b, 11, 15) == 1 &&
                b[15] == '0';
       },
       false, 3, false},
  };
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorType H = c.op(rng);
    WaveFunctionType x = EveryDeterminant(c.nf, c.keep, false, rng);
    RankedBasisType R;
    ASSERT_EQ(BuildRankedBasis(H, x, &R), 0);
    EXPECT_EQ(R.Groups.size(), c.groups);
    const auto same = [](const FixedBasisOrderType& a, const FixedBasisOrderType& b) {
      return std::equal(a.Element.begin(), a.Element.end(), b.Element.begin(), b.Element.end()) &&
             std::equal(a.Position.begin(), a.Position.end(), b.Position.begin(), b.Position.end());
    };
    // Both orders of the modes: the rank of each numbers the sort of its own form of the
    // determinants, and so does the numbering for a solver of H in that order.
    SortedBasisRankType S;
    for (const bool lastModesFirst : {false, true}) {
      SCOPED_TRACE(lastModesFirst ? "last modes first" : "first modes first");
      ASSERT_EQ(BuildSortedBasisRank(H, x, &S, lastModesFirst), 0);
      EXPECT_EQ(S.N, x.N);
      EXPECT_EQ(S.Reverse, lastModesFirst ? c.nf : 0u);
      FixedBasisOrderType sorted, direct;
      ASSERT_EQ(FixedBasisSortedOrder(x, &sorted, lastModesFirst), 0);
      EXPECT_EQ(sorted.Reversed, lastModesFirst ? c.nf : 0u);
      EXPECT_TRUE(SortedBasisRankNumbers(S, x, sorted));
      ASSERT_EQ(SortedBasisRankOrder(S, x, &direct), 0);
      EXPECT_TRUE(same(direct, sorted));
      ASSERT_EQ(FixedBasisSortedOrder(H, x, &direct, lastModesFirst), 0);
      EXPECT_TRUE(same(direct, sorted));
      EXPECT_EQ(direct.Reversed, sorted.Reversed);
      EXPECT_EQ(direct.Rank.Reverse, sorted.Reversed);
      // The other order is told apart, and so is another numbering of the basis, the ranked one
      // (which on one group lists the last modes most significant too).
      FixedBasisOrderType other, ranked;
      ASSERT_EQ(FixedBasisSortedOrder(x, &other, !lastModesFirst), 0);
      EXPECT_FALSE(SortedBasisRankNumbers(S, x, other));
      if (!lastModesFirst) {
        ASSERT_EQ(RankedBasisOrder(R, x, &ranked), 0);
        EXPECT_FALSE(SortedBasisRankNumbers(S, x, ranked));
      }
    }
    WaveFunctionFree(&x);
    // The same space short of one determinant: sorted out, in either order.
    WaveFunctionType part = EveryDeterminant(c.nf, c.keep, false, rng, 5);
    EXPECT_EQ(BuildSortedBasisRank(H, part, &S), 1);
    EXPECT_TRUE(S.Pieces.empty());
    for (const bool lastModesFirst : {false, true}) {
      FixedBasisOrderType sorted, direct;
      ASSERT_EQ(FixedBasisSortedOrder(part, &sorted, lastModesFirst), 0);
      ASSERT_EQ(FixedBasisSortedOrder(H, part, &direct, lastModesFirst), 0);
      EXPECT_TRUE(same(direct, sorted));
      EXPECT_EQ(direct.Reversed, lastModesFirst ? c.nf : 0u);
      EXPECT_EQ(direct.Rank.N, 0u);
    }
    WaveFunctionFree(&part);
    FreeOperator(&H);
  }
}

// A rank numbers only its own space. Given a basis of as many elements whose words are not its
// own, both numberings are refused (1, order empty) instead of writing at the slots the foreign
// words rank to: a basis of another space (5 of 8 modes against the rank's 3 of 8, 56 each), whose
// slots lie beyond the numbering, and the rank's own basis with one determinant given twice (two
// elements on one slot inside the range, one slot left unwritten).
TEST(SortedBasisRank, BasisOfAnotherSpaceOfTheSameSizeIsRefused) {
  constexpr unsigned nf = 8;
  OperatorType H = NewOperator(nf, 0, 2);
  for (unsigned m = 0; m + 1 < nf; ++m) {
    AddTerm(H, {An(m + 1), Cr(m)}, -1.0);
    AddTerm(H, {An(m), Cr(m + 1)}, -1.0);
  }
  const auto withElectrons = [](unsigned n) {
    std::mt19937 rng(7);
    return EveryDeterminant(nf, [n](const std::string& b) { return ElectronsOf(b, 0, nf) == n; }, false, rng);
  };
  WaveFunctionType own = withElectrons(3), other = withElectrons(5), twice = withElectrons(3);
  ASSERT_EQ(own.N, 56u);
  ASSERT_EQ(other.N, 56u);
  WaveFunctionDetCopy(WaveFunctionDet(twice, 40), WaveFunctionDet(twice, 7), twice.NWord);
  RankedBasisType R;
  SortedBasisRankType S;
  ASSERT_EQ(BuildRankedBasis(H, own, &R), 0);
  ASSERT_EQ(BuildSortedBasisRank(H, own, &S), 0);
  FixedBasisOrderType order;
  ASSERT_EQ(RankedBasisOrder(R, own, &order), 0);
  ASSERT_EQ(SortedBasisRankOrder(S, own, &order), 0);
  for (const auto& [foreign, what] : {std::pair{&other, "five electrons"}, std::pair{&twice, "a determinant twice"}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(SortedBasisRankOrder(S, *foreign, &order), 1);
    EXPECT_TRUE(order.Element.empty());
  }
  // The ranked numbering reads the holes of five electrons as three electrons, one slot each: no
  // slot tells them from its own (its callers ask RankedBasisHolds first). A slot taken twice does.
  EXPECT_EQ(RankedBasisOrder(R, twice, &order), 1);
  EXPECT_TRUE(order.Element.empty());
  WaveFunctionFree(&own);
  WaveFunctionFree(&other);
  WaveFunctionFree(&twice);
  FreeOperator(&H);
}

// The mode-reversed word: mode m moves to nf - 1 - m, on determinants of one to eight bytes, and
// reversing twice gives the word back.
TEST(SortedBasisRank, ReversedWordMirrorsTheModes) {
  std::mt19937 rng(31);
  for (const unsigned nf : {1u, 7u, 8u, 9u, 30u, 40u, 63u, 64u}) {
    SCOPED_TRACE(nf);
    const unsigned nw = (nf + 7) / 8;
    std::bernoulli_distribution occupied(0.4);
    for (int k = 0; k < 50; ++k) {
      std::vector<uint8_t> det(8, 0), mirrored(8, 0);
      for (unsigned m = 0; m < nf; ++m) {
        if (!occupied(rng)) continue;
        det[m / 8] |= uint8_t(0x80u >> (m % 8));
        const unsigned r = nf - 1 - m;
        mirrored[r / 8] |= uint8_t(0x80u >> (r % 8));
      }
      const uint64_t w = korvan::terms::DeterminantWord(det.data(), nw);
      const uint64_t reversed = SortedBasisReversedWord(w, nf);
      EXPECT_EQ(reversed, korvan::terms::DeterminantWord(mirrored.data(), nw));
      EXPECT_EQ(SortedBasisReversedWord(reversed, nf), w);
    }
  }
}

// Determinants of five bytes: a chain on the modes 28 .. 39 (across the last two bytes) with 5
// electrons, modes 0, 9 and 27 filled and the others empty, none of them touched by a term; the
// elements added in a scattered order. The computed numbering is the sorted one.
TEST(SortedBasisRank, LongDeterminants) {
  constexpr unsigned nf = 40, first = 28;
  OperatorType H = NewOperator(nf, 0, 2);
  for (unsigned m = first; m + 1 < nf; ++m) {
    AddTerm(H, {An(m + 1), Cr(m)}, -1.0);
    AddTerm(H, {An(m), Cr(m + 1)}, -1.0);
  }
  std::mt19937 rng(31);
  WaveFunctionType x = TailDeterminants(nf, first, 5, {0, 9, 27}, false, rng);
  ASSERT_EQ(x.N, 792u);
  SortedBasisRankType S;
  ASSERT_EQ(BuildSortedBasisRank(H, x, &S), 0);
  FixedBasisOrderType sorted, direct;
  ASSERT_EQ(FixedBasisSortedOrder(x, &sorted), 0);
  ASSERT_EQ(FixedBasisSortedOrder(H, x, &direct), 0);
  EXPECT_TRUE(SortedBasisRankNumbers(S, x, sorted));
  EXPECT_TRUE(std::equal(direct.Element.begin(), direct.Element.end(), sorted.Element.begin(), sorted.Element.end()));
  WaveFunctionFree(&x);
  FreeOperator(&H);
}

// Determinants filling the whole word (57, 63 and 64 modes, eight bytes): two chains of 7 modes
// each spread from the first byte to the last (3 and 2 electrons), a filled mode no term touches.
// In either order of the modes the rank has a piece in seven or eight bytes; its numbering is the
// sorted one, and the matrix whose columns it computes is the one whose columns are looked up.
TEST(SortedBasisRank, WholeWords) {
  // The modes in their own order (the density terms would put the a and b modes first).
  const bool placed = SolverModePlacesOn();
  SolverModePlacesOn() = false;
  struct Restore {
    bool on;
    ~Restore() { SolverModePlacesOn() = on; }
  } restore{placed};
  for (const unsigned nf : {57u, 63u, 64u}) {
    SCOPED_TRACE(std::to_string(nf) + " modes");
    std::vector<unsigned> a(7), b(7);
    for (unsigned k = 0; k < 7; ++k) {
      a[k] = (k * (nf - 2) + 3) / 6;
      b[k] = a[k] + 1;
    }
    constexpr unsigned kFilled = 30;
    OperatorType H = NewOperator(nf, 0, 4);
    for (unsigned k = 0; k + 1 < 7; ++k)
      for (const auto* c : {&a, &b}) {
        AddTerm(H, {An((*c)[k + 1]), Cr((*c)[k])}, -1.0 - 0.1 * k);
        AddTerm(H, {An((*c)[k]), Cr((*c)[k + 1])}, -1.0 - 0.1 * k);
      }
    for (unsigned k = 0; k < 7; ++k) AddTerm(H, {An(b[k]), Cr(b[k]), An(a[k]), Cr(a[k])}, 0.7 + 0.05 * k);
    std::mt19937 rng(nf);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    WaveFunctionType x = NewWave(nf, 0, false, 10);
    for (unsigned i = 0; i < (1u << 14); ++i) {
      const unsigned m = (i * 1597u) & ((1u << 14) - 1);
      if (__builtin_popcount(m & 0x7Fu) != 3 || __builtin_popcount(m >> 7) != 2) continue;
      std::string bits(nf, '0');
      bits[kFilled] = '1';
      for (unsigned k = 0; k < 7; ++k) {
        if ((m >> k) & 1) bits[a[k]] = '1';
        if ((m >> (7 + k)) & 1) bits[b[k]] = '1';
      }
      AddDet(x, MakeDet(bits), Cplx(u(rng), 0.0));
    }
    ASSERT_EQ(x.N, 35u * 21u);
    for (const bool lastModesFirst : {false, true}) {
      SCOPED_TRACE(lastModesFirst ? "last modes first" : "first modes first");
      SortedBasisRankType S;
      ASSERT_EQ(BuildSortedBasisRank(H, x, &S, lastModesFirst), 0);
      EXPECT_GE(S.Pieces.size(), 7u);
      FixedBasisOrderType sorted, direct;
      ASSERT_EQ(FixedBasisSortedOrder(x, &sorted, lastModesFirst), 0);
      EXPECT_TRUE(SortedBasisRankNumbers(S, x, sorted));
      ASSERT_EQ(FixedBasisSortedOrder(H, x, &direct, lastModesFirst), 0);
      ASSERT_NE(direct.Rank.N, 0u);
      EXPECT_TRUE(std::equal(direct.Element.begin(), direct.Element.end(), sorted.Element.begin(), sorted.Element.end()));
      FixedBasisMatrixType computed, looked;
      ASSERT_EQ(BuildFixedBasisMatrixInOrder(H, x, false, 1e9, direct, &computed), 0);
      ASSERT_EQ(BuildFixedBasisMatrixInOrder(H, x, false, 1e9, sorted, &looked), 0);
      ASSERT_EQ(computed.Blocks.size(), looked.Blocks.size());
      for (size_t k = 0; k < looked.Blocks.size(); ++k) {
        EXPECT_EQ(computed.Blocks[k].RowStart, looked.Blocks[k].RowStart);
        EXPECT_EQ(computed.Blocks[k].Column, looked.Blocks[k].Column);
        EXPECT_EQ(computed.Blocks[k].ValueRe, looked.Blocks[k].ValueRe);
      }
      FreeFixedBasisMatrix(&computed);
      FreeFixedBasisMatrix(&looked);
    }
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

// The rank's reader in straight lines against the rank's own loops, on made-up ranks of every
// shape it reads straight (one to eight pieces, each summing the rows of the pieces before it, or
// up to seven parts each in any number, pieces of one row among them) and of shapes beyond it
// (nine pieces, a piece of eight parts: read by the loops), with the modes in either order: the
// same number for random words and for words of a few bytes set, whose rows the pieces clamp or
// not.
TEST(SortedBasisRank, ReaderGivesTheNumberOfTheLoops) {
  struct Shape {
    std::vector<unsigned> counts;  // row parts of each piece
    unsigned reverse;
  };
  const Shape shapes[] = {
      {{0}, 0},
      {{0, 1}, 0},
      {{0, 1, 2, 3}, 0},
      {{0, 1, 2, 3}, 30},
      {{0, 1, 2, 3, 4, 5, 6, 7}, 0},
      {{0, 0, 0}, 0},
      {{0, 2, 1, 3}, 0},
      {{3, 0, 7, 1, 1}, 0},
      {{1, 1}, 64},
      {{7, 7, 7, 7, 7, 7, 7, 7}, 0},
      {{0, 1, 2, 3, 4, 5, 6, 7, 0}, 0},
      {{8, 0}, 0},
  };
  std::mt19937 rng(41);
  std::uniform_int_distribution<uint32_t> small(0, 3), rowsOf(1, 9), any(0, 1u << 30), shiftOf(0, 56);
  for (const Shape& shape : shapes) {
    std::string name;
    for (const unsigned c : shape.counts) name += std::to_string(c) + " ";
    SCOPED_TRACE("parts " + name + "reverse " + std::to_string(shape.reverse));
    SortedBasisRankType S;
    S.Reverse = shape.reverse;
    for (size_t i = 0; i < shape.counts.size(); ++i) {
      SortedBasisRankType::Piece p;
      p.rows = i % 3 == 1 ? 1 : rowsOf(rng);
      p.first = uint32_t(S.RowParts.size());
      p.count = shape.counts[i];
      for (unsigned j = 0; j < p.count; ++j) {
        S.RowParts.push_back({shiftOf(rng), uint32_t(S.Table.size())});
        for (int v = 0; v < 256; ++v) S.Table.push_back(small(rng));
      }
      p.share = {shiftOf(rng), uint32_t(S.Table.size())};
      for (uint32_t v = 0; v < 256 * p.rows; ++v) S.Table.push_back(any(rng));
      S.Pieces.push_back(p);
    }
    const SortedBasisRankReader reader(S);
    std::vector<uint64_t> words;
    for (int k = 0; k < 3000; ++k) words.push_back(uint64_t(rng()) << 32 | rng());
    for (int k = 0; k < 3000; ++k) words.push_back(uint64_t(rng() & 0xFFu) << (8 * (rng() % 8)));
    size_t wrong = 0;
    for (const uint64_t w : words) wrong += reader(w) != SortedBasisRankIndex(S, w);
    EXPECT_EQ(wrong, 0u);
  }
}

// O with mode m moved to pos[m] (the same terms in every layout of a model).
OperatorType LaidOut(const OperatorType& O, const std::vector<unsigned>& pos) {
  OperatorType H = NewOperator(O.NFermion, 0, O.MaxLength);
  for (const RefTerm& t : apply_test::Terms(O)) {
    std::vector<uint16_t> codes = t.codes;
    for (uint16_t& c : codes) c = uint16_t((c & 0x8000u) | pos[c & 0x7FFFu]);
    AddTerm(H, codes, t.value);
  }
  SetQComplexOperator(&H);
  return H;
}

// The solver's order of the modes puts those of the two-particle terms most significant in their
// own order, then each other mode by the place of the correlated mode it hops to most strongly,
// and its numbering is that of the determinants' placed form: for a correlated shell of 6 modes
// with a bath of 4 laid out shell first, bath first, interleaved, reversed and shell first with
// the bath in the order of its hops (nothing placed), two correlated shells with the bath between
// them, and a Hubbard ring (every mode correlated: nothing placed). On the whole space (the rank) and on the space short of one
// determinant (sorted out) the numbering lists the determinants in the order of their placed bit
// strings, the sort keys ascend along it, and H's matrix in it gives H's term-by-term image; with
// the order switched off the numbering is the modes' own.
TEST(SortedBasisRank, SolverOrderPutsTheCorrelatedModesMostSignificant) {
  std::mt19937 rng(43);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // A shell of 6 modes (two-electron terms) and a bath of 4 (modes 6-9), bath modes 6-9 hopping
  // most strongly to the shell's modes 3, 1, 3 and 0: after the shell the bath as 9, 7, 6, 8.
  OperatorType shellAndBath = NewOperator(10, 0, 4);
  for (unsigned k = 0; k < 18; ++k) {
    const unsigned a = k % 6, b = (k + 1 + k / 6) % 6, c = (k + 2) % 6, d = (k + 4) % 6;
    const double v = u(rng);
    AddTerm(shellAndBath, {An(a), An(b), Cr(c), Cr(d)}, v);
    AddTerm(shellAndBath, {An(d), An(c), Cr(b), Cr(a)}, v);
  }
  for (unsigned m = 0; m < 10; ++m) AddTerm(shellAndBath, {An(m), Cr(m)}, u(rng));
  const struct {
    unsigned bath, shell;
    double v;
  } hops[] = {{6, 3, 0.8}, {7, 1, -0.8}, {8, 3, 0.5}, {8, 0, 0.3}, {9, 0, 0.7}, {9, 5, -0.2}};
  for (const auto& h : hops) {
    AddTerm(shellAndBath, {An(h.bath), Cr(h.shell)}, h.v);
    AddTerm(shellAndBath, {An(h.shell), Cr(h.bath)}, h.v);
  }
  SetQComplexOperator(&shellAndBath);
  // Shells of 3 modes at 0-2 and 7-9 (two-electron terms each), the bath 3-6 between them, its
  // modes hopping most strongly to 8, 9, 2 and 7: after the shells the bath as 5, 6, 3, 4.
  OperatorType twoShells = NewOperator(10, 0, 4);
  {
    for (const unsigned first : {0u, 7u})
      for (unsigned k = 0; k < 6; ++k) {
        const unsigned a = first + k % 3, b = first + (k + 1) % 3, c = first + (k / 3 + 1) % 3, d = first + k % 3;
        if (a == b || c == d) continue;
        const double v = u(rng);
        AddTerm(twoShells, {An(a), An(b), Cr(c), Cr(d)}, v);
        AddTerm(twoShells, {An(d), An(c), Cr(b), Cr(a)}, v);
      }
    for (unsigned m = 0; m < 10; ++m) AddTerm(twoShells, {An(m), Cr(m)}, u(rng));
    for (unsigned m : {0u, 1u, 2u, 7u, 8u, 9u}) {
      const unsigned bath = 3 + m % 4;
      const double v = 0.3 + 0.1 * m;
      AddTerm(twoShells, {An(bath), Cr(m)}, v);
      AddTerm(twoShells, {An(m), Cr(bath)}, v);
    }
    SetQComplexOperator(&twoShells);
  }
  const std::vector<unsigned> own = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto fourElectrons = [](const std::string& b) { return ElectronsOf(b, 0, 10) == 4; };
  struct Layout {
    const char* name;
    const OperatorType* model;
    std::vector<unsigned> pos;       // mode m of the model at pos[m]
    std::vector<unsigned> expected;  // the solver's place of each laid-out mode (empty: its own)
    std::function<bool(const std::string&)> keep;
  };
  OperatorType ring = Ring(5, 10, 4.0, 0.0, 0.3);
  const Layout layouts[] = {
      {"shell first", &shellAndBath, own, {0, 1, 2, 3, 4, 5, 8, 7, 9, 6}, fourElectrons},
      {"bath first", &shellAndBath, {4, 5, 6, 7, 8, 9, 0, 1, 2, 3}, {8, 7, 9, 6, 0, 1, 2, 3, 4, 5}, fourElectrons},
      {"interleaved", &shellAndBath, {0, 2, 4, 6, 8, 9, 1, 3, 5, 7}, {0, 8, 1, 7, 2, 9, 3, 6, 4, 5}, fourElectrons},
      {"reversed", &shellAndBath, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {9, 6, 8, 7, 0, 1, 2, 3, 4, 5}, fourElectrons},
      {"shell first, the bath in the order of the hops", &shellAndBath, {0, 1, 2, 3, 4, 5, 8, 7, 9, 6}, {},
       fourElectrons},
      {"two shells, the bath between", &twoShells, own, {0, 1, 2, 8, 9, 6, 7, 3, 4, 5}, fourElectrons},
      {"Hubbard ring", &ring, own, {},
       [](const std::string& b) { return ElectronsOf(b, 0, 10, 2) == 2 && ElectronsOf(b, 1, 10, 2) == 3; }},
  };
  const auto placedBits = [](const WaveFunctionType& x, uint32_t e, const std::vector<unsigned>& place) {
    std::string bits(x.NFermion, '0');
    const uint8_t* d = WaveFunctionDet(x, e);
    for (unsigned m = 0; m < x.NFermion; ++m)
      if (d[m / 8] & (0x80u >> (m % 8))) bits[place.empty() ? m : place[m]] = '1';
    return bits;
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    OperatorType H = LaidOut(*l.model, l.pos);
    EXPECT_EQ(SolverModePlaces(H), l.expected);
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "whole space" : "short of one determinant");
      WaveFunctionType x = EveryDeterminant(10, l.keep, false, rng, whole ? ~0u : 5);
      for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "solver's order" : "own order");
        SolverModePlacesOn() = on;
        FixedBasisOrderType order;
        ASSERT_EQ(FixedBasisSortedOrder(H, x, &order), 0);
        SolverModePlacesOn() = true;
        EXPECT_EQ(order.Rank.N != 0, whole);
        EXPECT_EQ(order.Places.empty(), l.expected.empty() || !on);
        const std::vector<unsigned> place = on ? l.expected : std::vector<unsigned>();
        for (uint32_t s = 1; s < x.N; ++s)
          ASSERT_LT(placedBits(x, order.Element[s], place), placedBits(x, order.Element[s + 1], place)) << s;
        std::vector<uint64_t> keys;
        ASSERT_EQ(FixedBasisSortKeys(x, order, &keys), 0);
        EXPECT_TRUE(std::is_sorted(keys.begin() + 1, keys.end()) &&
                    std::adjacent_find(keys.begin() + 1, keys.end()) == keys.end());
        FixedBasisMatrixType M;
        ASSERT_EQ(BuildFixedBasisMatrixInOrder(H, x, false, 1e9, order, &M, true), 0);
        WaveFunctionType termwise, in, out;
        ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
        ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
        ASSERT_EQ(WaveFunctionInitCopyBasis(&in, x), 0);
        ASSERT_EQ(WaveFunctionInitCopyBasis(&out, x), 0);
        ASSERT_EQ(WaveFunctionAddConserveBasis(&in, x), 0);
        std::vector<double> scratch;
        ASSERT_EQ(FixedBasisReorder(&in, order, true, scratch), 0);
        ASSERT_EQ(FixedBasisMatrixApply(M, H, in, &out), 0);
        ASSERT_EQ(FixedBasisReorder(&out, order, false, scratch), 0);
        double diff = 0.0, scale = 0.0;
        for (unsigned e = 1; e <= x.N; ++e) {
          diff = std::max(diff, std::abs(apply_test::Coefficient(out, e) - apply_test::Coefficient(termwise, e)));
          scale = std::max(scale, std::abs(apply_test::Coefficient(termwise, e)));
        }
        EXPECT_LE(diff, 1e-12 * scale);
        FreeFixedBasisMatrix(&M);
        WaveFunctionFree(&termwise);
        WaveFunctionFree(&in);
        WaveFunctionFree(&out);
      }
      WaveFunctionFree(&x);
    }
    FreeOperator(&H);
  }
  FreeOperator(&shellAndBath);
  FreeOperator(&twoShells);
  FreeOperator(&ring);
}

}  // namespace
}  // namespace ranked_basis_test
