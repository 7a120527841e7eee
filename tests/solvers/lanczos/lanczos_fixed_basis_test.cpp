// Plain Lanczos chains whose basis stops growing: the steps on the fixed basis with the sparse
// matrix of H give the term-by-term chain, a budget of 0 keeps the term-by-term steps, and the
// closure test of a basis under an operator. Every chain test runs twice: with the unions of these
// small models in the order they grew in, and renumbered in determinant order as large unions are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/piece_pool.h"
#include "host/verbosity.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

// The parameter: the smallest union renumbered in determinant order (SetChainBasisSortFrom). The
// chains grow their unions term by term (GrowingChains), which is what these tests watch.
class LanczosFixedBasis : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    saved_ = korvan::lanczos::SetChainBasisSortFrom(GetParam());
    savedStart_ = korvan::lanczos::SetUnrestrictedChainsSpaceFrom(UINT32_MAX);
  }
  void TearDown() override {
    korvan::lanczos::SetChainBasisSortFrom(saved_);
    korvan::lanczos::SetUnrestrictedChainsSpaceFrom(savedStart_);
  }

 private:
  uint32_t saved_ = 0;
  uint32_t savedStart_ = 0;
};

INSTANTIATE_TEST_SUITE_P(UnionOrder, LanczosFixedBasis, testing::Values(uint32_t(1) << 30, 1u));

void ExpectSameChain(const TriDiagonalMatrixType& x, const TriDiagonalMatrixType& y, const char* what) {
  double scale = 0.0;
  for (uint32_t k = 0; k <= x.N; ++k) scale = std::max(scale, std::fabs(x.a[k]));
  for (uint32_t k = 0; k < x.N; ++k) scale = std::max(scale, std::fabs(x.b[k]));
  for (uint32_t k = 0; k <= x.N; ++k) EXPECT_NEAR(x.a[k], y.a[k], 1e-12 * scale) << what << " a[" << k << "]";
  for (uint32_t k = 0; k < x.N; ++k) EXPECT_NEAR(x.b[k], y.b[k], 1e-12 * scale) << what << " b[" << k << "]";
}

// Spinless fermions on a ring of 8 sites with 3 particles (56 determinants), from a
// superposition of two determinants: the chain's basis grows for a few steps, then is the sector.
WaveFunctionType RingStart(bool complex) {
  return Wave(8, {{"11100000", Cplx(0.8, complex ? 0.3 : 0.0)}, {"10010100", Cplx(-0.5, 0.0)}}, complex);
}

TEST_P(LanczosFixedBasis, SparseStepsGiveTheTermByTermChain) {
  const FewThreads threads;
  Op H(8);
  InteractingRing(H, 8);
  // The levels before the chain loses orthogonality: the two paths round differently.
  const unsigned N = 9;
  auto real = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(H.O, RingStart(false), 0.0, M, 0.1); };
  const ChainRun sparse = RunChain(N, -1.0, real);
  const ChainRun term = RunChain(N, 0.0, real);
  EXPECT_TRUE(sparse.fixed);
  EXPECT_FALSE(term.fixed);
  ExpectSameChain(sparse.M, term.M, "RR");
  // The chain is the resolvent of the sector either way.
  const WaveFunctionType start = RingStart(false);
  const DenseReference ref(H.O, start, [](const std::vector<uint8_t>&) { return true; });
  EXPECT_EQ(ref.basis.size(), 56u);

  // A complex start function on the real operator, and through the dispatcher.
  auto rc = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRC(H.O, RingStart(true), 0.0, M, 0.1); };
  const ChainRun sparseRC = RunChain(N, -1.0, rc), termRC = RunChain(N, 0.0, rc);
  EXPECT_TRUE(sparseRC.fixed);
  // The real operator's matrix stays real, its values packed, for the complex vectors too.
  EXPECT_NE(sparseRC.text.find("values packed"), std::string::npos) << sparseRC.text;
  ExpectSameChain(sparseRC.M, termRC.M, "RC");
  auto dispatched = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalize(H.O, RingStart(false), 0.0, M, 0.1); };
  ExpectSameChain(RunChain(N, -1.0, dispatched).M, term.M, "dispatcher");
}

// A shell of four modes, every pair of them hopping and interacting, each hopping to a bath mode
// of its own after them (an operator whose terms reach less far with the last modes most
// significant): its sparse chain is the term-by-term one, real and complex, whether the union is
// renumbered or not.
TEST_P(LanczosFixedBasis, ShellWithBathChainInEitherOrder) {
  const FewThreads threads;
  Op H(8);
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = i + 1; j < 4; ++j) {
      H.Hop(i, j, -0.6 + 0.1 * (i + j));
      H.Hop(j, i, -0.6 + 0.1 * (i + j));
      H.Density(i, j, 1.1 + 0.2 * i);
    }
    H.Hop(i, i, -1.0 + 0.25 * i);
    H.Hop(i, i + 4, 0.45);
    H.Hop(i + 4, i, 0.45);
    H.Hop(i + 4, i + 4, 0.8 - 0.1 * i);
  }
  SetQComplexOperator(&H.O);
  ASSERT_TRUE(FixedBasisLastModesFirstNearer(H.O));
  const unsigned N = 9;
  for (const bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex start" : "real start");
    auto run = [&](TriDiagonalMatrixType* M) {
      const WaveFunctionType start = RingStart(complex);
      return complex ? LanczosTriDiagonalizeRC(H.O, start, 0.0, M, 0.1)
                     : LanczosTriDiagonalizeRR(H.O, start, 0.0, M, 0.1);
    };
    const ChainRun sparse = RunChain(N, -1.0, run), term = RunChain(N, 0.0, run);
    EXPECT_TRUE(sparse.fixed);
    EXPECT_FALSE(term.fixed);
    ExpectSameChain(sparse.M, term.M, complex ? "RC" : "RR");
  }
}

// A ring threaded by a flux: complex hopping, complex chain vectors.
TEST_P(LanczosFixedBasis, FluxRingSparseAndTermAgree) {
  const FewThreads threads;
  Op H(8);
  const Cplx phase = std::polar(1.0, 0.37);
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned j = (i + 1) % 8;
    H.Hop(i, j, -phase);
    H.Hop(j, i, -std::conj(phase));
    H.Hop(i, i, 0.2 * i - 0.5);
    H.Density(i, j, 0.9);
  }
  SetQComplexOperator(&H.O);
  ASSERT_NE(H.O.QComplex, 0u);
  const unsigned N = 9;
  // Complex hopping and real density terms: a mixed operator, chosen by the dispatcher.
  auto cc = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalize(H.O, RingStart(true), 0.0, M, 0.05); };
  const ChainRun sparse = RunChain(N, -1.0, cc), term = RunChain(N, 0.0, cc);
  EXPECT_TRUE(sparse.fixed);
  EXPECT_FALSE(term.fixed);
  // The complex matrix packed into a table of complex values.
  EXPECT_NE(sparse.text.find("values packed"), std::string::npos) << sparse.text;
  ExpectSameChain(sparse.M, term.M, "complex");
  // The real start function through the dispatcher's complex copy.
  auto real = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalize(H.O, RingStart(false), 0.0, M, 0.05); };
  const ChainRun sparseR = RunChain(N, -1.0, real), termR = RunChain(N, 0.0, real);
  EXPECT_TRUE(sparseR.fixed);
  ExpectSameChain(sparseR.M, termR.M, "real start");
  // The resolvent of the sector: the continued fraction of a longer sparse chain matches the
  // dense reference away from the real axis.
  const WaveFunctionType start = RingStart(true);
  const DenseReference ref(H.O, start, [](const std::vector<uint8_t>&) { return true; });
  const ChainRun longer = RunChain(20, -1.0, cc);
  EXPECT_TRUE(longer.fixed);
  for (Cplx z : {Cplx(-4.0, 3.0), Cplx(1.0, 4.0), Cplx(6.0, 3.5)})
    EXPECT_LT(std::abs(ChainGreen(longer.M, z) - ref.Green(z)), 1e-6) << z;
}

// Truncation on the fixed basis zeroes the coefficients the term-by-term steps remove: with a
// threshold that cuts, both paths keep the same determinants and give one chain.
TEST_P(LanczosFixedBasis, TruncationIsTheSameOnBothPaths) {
  const FewThreads threads;
  Op H(8);
  InteractingRing(H, 8);
  auto run = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(H.O, RingStart(false), 1e-4, M, 0.5); };
  const ChainRun sparse = RunChain(8, -1.0, run), term = RunChain(8, 0.0, run);
  EXPECT_TRUE(sparse.fixed);
  ExpectSameChain(sparse.M, term.M, "truncated");
}

// The determinants kept at each level (the progress table's count after truncation, bit 0x100):
// the fixed-basis steps truncate by a mask two coefficients at a time, with a last single one on a
// piece of odd length, and must keep exactly the determinants the term-by-term steps keep. Rings of
// odd sectors (35 and 5005 determinants: pieces of odd length, one piece and several), thresholds
// that cut most of the start's levels, at one and three threads.
TEST_P(LanczosFixedBasis, TruncationKeepsTheTermStepsDeterminantsAtEveryLevel) {
  struct Case {
    unsigned L;
    std::string a, b;
    double eps;
    int threads;
    unsigned N;
  };
  const std::vector<Case> cases = {{7, "1110000", "1001010", 1e-3, 1, 12},
                                   {7, "1110000", "1001010", 1e-2, 3, 12},
                                   {11, "11100000000", "10010100000", 1e-3, 3, 30},
                                   {11, "11100000000", "10010100000", 1e-4, 1, 30}};
  const std::regex line(R"(BasisSetSize:\s+\d+\s+(\d+) \| M\.a\[\s*(\d+)\])");
  for (const Case& c : cases) {
    const FewThreads threads(c.threads);
    Op H(c.L);
    InteractingRing(H, c.L);
    // The count kept at each level that has its line (a level where the steps change paths has
    // none).
    const auto kept = [&](double budget, bool* fixed) {
      TriDiagonalMatrixType M = Chain(c.N);
      const uint32_t saved = GlobalVerbosity;
      GlobalVerbosity = 0x300;
      testing::internal::CaptureStdout();
      {
        const LanczosSparseMatrixBudgetScope scope(budget);
        EXPECT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(c.L, {{c.a, 0.8}, {c.b, -0.5}}), c.eps, &M, 0.5), 0);
      }
      const std::string text = testing::internal::GetCapturedStdout();
      GlobalVerbosity = saved;
      *fixed = text.find("on a fixed basis") != std::string::npos;
      std::map<uint32_t, uint32_t> counts;
      for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m)
        counts[uint32_t(std::stoul((*m)[2].str()))] = uint32_t(std::stoul((*m)[1].str()));
      return counts;
    };
    bool sparseFixed = false, termFixed = true;
    const std::map<uint32_t, uint32_t> sparse = kept(-1.0, &sparseFixed), term = kept(0.0, &termFixed);
    const std::string what = std::to_string(c.L) + " sites, eps " + std::to_string(c.eps);
    EXPECT_TRUE(sparseFixed) << what;
    EXPECT_FALSE(termFixed) << what;
    unsigned compared = 0, cut = 0;
    uint32_t largest = 0;
    for (const auto& [level, count] : sparse) {
      const auto other = term.find(level);
      if (other == term.end()) continue;
      ++compared;
      EXPECT_EQ(count, other->second) << what << " level " << level;
      // The threshold removes determinants at levels after the basis is fixed.
      if (level > c.N / 2 && count < largest) ++cut;
      largest = std::max(largest, count);
    }
    EXPECT_GE(compared, c.N - 4) << what;
    EXPECT_GT(cut, 0u) << what;
  }
}

// One particle on a graph where two paths from site 0 meet at site 3 with opposite signs: the
// first image of site 3 is an exact zero, the union of the bases stops growing at sites 0 .. 3
// with site 3 open (H leads on to site 4), and the next vector has weight there. The chain then
// leaves the fixed basis and goes on term by term: one chain either way.
TEST_P(LanczosFixedBasis, VectorLeavingTheBasisGoesBackToTheTermSteps) {
  const FewThreads threads;
  Op H(6);
  CancellingPathsGraph(H);
  std::string text;
  auto run = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(H.O, Wave(6, {{"100000", 1.0}}), 0.0, M, 0.0); };
  TriDiagonalMatrixType sparse = Chain(6);
  {
    const uint32_t saved = GlobalVerbosity;
    GlobalVerbosity = 0x200;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(&sparse), 0);
    text = testing::internal::GetCapturedStdout();
    GlobalVerbosity = saved;
  }
  EXPECT_NE(text.find("on a fixed basis of 4 determinants"), std::string::npos) << text;
  EXPECT_NE(text.find("leaves the fixed basis"), std::string::npos) << text;
  const ChainRun term = RunChain(6, 0.0, run);
  ExpectSameChain(sparse, term.M, "left the basis");
  // The whole graph: the chain is the resolvent of its six sites.
  const WaveFunctionType start = Wave(6, {{"100000", 1.0}});
  const DenseReference ref(H.O, start, [](const std::vector<uint8_t>&) { return true; });
  for (Cplx z : {Cplx(-4.0, 3.0), Cplx(1.0, 4.0), Cplx(6.0, 3.5)})
    EXPECT_LT(std::abs(ChainGreen(sparse, z) - ref.Green(z)), 1e-10) << z;
}

// The graph of VectorLeavingTheBasisGoesBackToTheTermSteps with two dead ends 6 and 7 on site 0
// (so that six levels do not exhaust the basis) and the bond from site 3 on to site 4 of strength
// w: the union stops at sites 0 .. 3, 6, 7, site 3 open, and a later vector has weight on site 3,
// whose image on site 4 is of order w. Where the truncation removes that image (w small, a
// threshold), the term-by-term chain never holds site 4: the fixed-basis steps stay on the six
// sites (the image's weight added to the norm as the term-by-term steps have it) and give that
// chain. Where the image survives, they leave the basis at that level, and give the chain too.
TEST_P(LanczosFixedBasis, WeightLeavingTheBasisBelowTheTruncationKeepsTheSteps) {
  const FewThreads threads;
  struct Case {
    double w, eps;
    bool complex, leaves;
  };
  for (const Case c : {Case{1e-7, 1e-4, false, false}, Case{1e-7, 1e-4, true, false}, Case{1e-7, 0.0, false, true},
                       Case{1.0, 1e-4, false, true}, Case{1.0, 1e-4, true, true}}) {
    Op H(8);
    const struct {
      unsigned i, j;
      double t;
    } bonds[] = {{0, 1, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}, {3, 4, c.w}, {4, 5, 1.0}, {0, 2, -1.0}, {0, 6, 0.8}, {0, 7, 0.6}};
    for (const auto& bond : bonds) {
      H.Hop(bond.i, bond.j, bond.t);
      H.Hop(bond.j, bond.i, bond.t);
    }
    H.Hop(1, 1, 0.7);
    H.Hop(6, 6, 0.3);
    H.Hop(7, 7, -0.5);
    SetQComplexOperator(&H.O);
    auto run = [&](TriDiagonalMatrixType* M) {
      const WaveFunctionType start = Wave(8, {{"10000000", Cplx(0.8, c.complex ? 0.6 : 0.0)}}, c.complex);
      return c.complex ? LanczosTriDiagonalizeRC(H.O, start, c.eps, M, 0.0)
                       : LanczosTriDiagonalizeRR(H.O, start, c.eps, M, 0.0);
    };
    const std::string what = "w " + std::to_string(c.w) + " eps " + std::to_string(c.eps) +
                             (c.complex ? " complex" : " real");
    const ChainRun sparse = RunChain(6, -1.0, run), term = RunChain(6, 0.0, run);
    EXPECT_NE(sparse.text.find("on a fixed basis of 6 determinants"), std::string::npos) << what << sparse.text;
    EXPECT_EQ(sparse.text.find("leaves the fixed basis") != std::string::npos, c.leaves) << what << sparse.text;
    ExpectSameChain(sparse.M, term.M, what.c_str());
  }
}

// The restricted chains go on on the fixed basis within their restriction (the same chain);
// chains too short to have steps left stay term by term.
TEST_P(LanczosFixedBasis, RestrictedAndShortChains) {
  const FewThreads threads;
  Op H(8);
  InteractingRing(H, 8);
  const DeterminantRestrictionType R = FirstThreeModes(8);
  auto restrictedRun = [&](TriDiagonalMatrixType* M) {
    return LanczosTriDiagonalizeRestrictedRR(H.O, RingStart(false), R, 0.0, M, 0.1);
  };
  const ChainRun restricted = RunChain(8, -1.0, restrictedRun);
  EXPECT_TRUE(restricted.fixed);
  ExpectSameChain(restricted.M, RunChain(8, 0.0, restrictedRun).M, "restricted");
  const ChainRun shortChain = RunChain(2, -1.0, [&](TriDiagonalMatrixType* M) {
    return LanczosTriDiagonalizeRR(H.O, RingStart(false), 0.0, M, 0.1);
  });
  EXPECT_FALSE(shortChain.fixed);
  // A budget too small for the union of the bases: term by term, same chain.
  auto run = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(H.O, RingStart(false), 0.0, M, 0.1); };
  const ChainRun tiny = RunChain(8, 64.0, run), term = RunChain(8, 0.0, run);
  EXPECT_FALSE(tiny.fixed);
  ExpectSameChain(tiny.M, term.M, "tiny budget");
}

// A basis large enough for a thread team: 6 spinless fermions on a ring of 16 sites (8,008
// determinants). The team's steps give the term-by-term chain (its continued fraction, as the
// two paths round differently over many levels), plain, complex and restricted, and the same
// chain at every team size: their sums are made piece by piece in one order.
TEST_P(LanczosFixedBasis, TeamStepsOnALargeBasis) {
  const unsigned L = 16;
  Op H(L);
  InteractingRing(H, L);
  const DeterminantRestrictionType R = FirstThreeModes(L);
  const std::string a = "1111110000000000", b = "1010101001000000";
  auto start = [&](bool complex) { return Wave(L, {{a, Cplx(0.8, complex ? 0.3 : 0.0)}, {b, Cplx(-0.5, 0.0)}}, complex); };
  const unsigned N = 40;
  struct Case {
    const char* name;
    std::function<int(TriDiagonalMatrixType*)> run;
  };
  const std::vector<Case> cases = {
      {"RR", [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(H.O, start(false), 0.0, M, 0.1); }},
      {"RC", [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRC(H.O, start(true), 0.0, M, 0.1); }},
      {"restricted",
       [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRestrictedRR(H.O, start(false), R, 0.0, M, 0.1); }},
  };
  for (const Case& c : cases) {
    std::vector<ChainRun> sparse;
    // At 8 threads also with every piece not done when the caller's ended run again at once, as
    // after threads stopped by the system: pieces then run twice at the same time; and with some
    // pieces of the pool threads run late, beside the loop four after their own (the last one that
    // may run beside them), one in 5 and one in 3.
    struct Team {
      int threads;
      bool atOnce;
      long lateEvery;
    };
    for (const Team t : {Team{1, false, 0}, Team{3, false, 0}, Team{8, false, 0}, Team{8, true, 0}, Team{8, true, 5},
                       Team{8, true, 3}}) {
      const FewThreads team(t.threads);
      korvan::pool_detail::RepeatAtOnce(t.atOnce);
      korvan::pool_detail::DelayPieces(t.lateEvery, 4);
      sparse.push_back(RunChain(N, -1.0, c.run));
      korvan::pool_detail::DelayPieces(0, 0);
      korvan::pool_detail::RepeatAtOnce(false);
      EXPECT_TRUE(sparse.back().fixed) << c.name << " at " << t.threads << " threads, late " << t.lateEvery;
    }
    for (size_t k = 1; k < sparse.size(); ++k) ExpectSameChain(sparse[0].M, sparse[k].M, c.name);
    const FewThreads team(3);
    const ChainRun term = RunChain(N, 0.0, c.run);
    EXPECT_FALSE(term.fixed);
    for (Cplx z : {Cplx(-4.0, 2.0), Cplx(0.5, 3.0), Cplx(5.0, 2.5)}) {
      const Cplx g = ChainGreen(term.M, z);
      EXPECT_LT(std::abs(ChainGreen(sparse[0].M, z) - g), 1e-9 * std::abs(g)) << c.name << " " << z;
    }
  }
}

// A chain that runs on the basis the chain before it kept (scope open): its steps went on on a
// fixed basis from level 1.
bool FromFirstStep(const ChainRun& run) {
  return run.text.find("Lanczos steps from 1 on a fixed basis") != std::string::npos;
}

// With a scope open, a chain that ends on a fixed basis keeps it for the next chain: a start
// function inside the kept union runs on it from its first step and gives the term-by-term chain;
// a start function outside it, another operator (or the same one with other terms), another
// restriction and a chain after the scope run as without the scope, and give their own chains.
TEST_P(LanczosFixedBasis, NextChainStartsOnTheKeptBasis) {
  const FewThreads threads;
  Op H(8);
  InteractingRing(H, 8);
  const unsigned N = 9;
  // Three particles: the first chain's union is the sector, which holds the second start function.
  auto first = [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(H.O, RingStart(false), 0.0, M, 0.1); };
  auto inside = [&](const OperatorType& O) {
    return [&O](TriDiagonalMatrixType* M) {
      return LanczosTriDiagonalizeRR(O, Wave(8, {{"11010000", 0.6}, {"00101001", -0.7}, {"01000110", 0.2}}), 0.0, M,
                                     0.1);
    };
  };
  // Four particles: outside the kept union.
  auto outside = [&](TriDiagonalMatrixType* M) {
    return LanczosTriDiagonalizeRR(H.O, Wave(8, {{"11110000", 0.9}, {"10101010", 0.4}}), 0.0, M, 0.1);
  };
  const ChainRun insideAlone = RunChain(N, -1.0, inside(H.O)), insideTerm = RunChain(N, 0.0, inside(H.O));
  const ChainRun outsideAlone = RunChain(N, -1.0, outside);
  EXPECT_TRUE(insideAlone.fixed);
  EXPECT_FALSE(FromFirstStep(insideAlone));
  {
    const LanczosChainBasisScope kept;
    EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, first)));
    const ChainRun second = RunChain(N, -1.0, inside(H.O));
    EXPECT_TRUE(FromFirstStep(second)) << second.text;
    ExpectSameChain(second.M, insideTerm.M, "kept basis");
    ExpectSameChain(second.M, insideAlone.M, "kept basis");
    // Again, from the basis (and on the arrays) the second chain kept.
    const ChainRun third = RunChain(N, -1.0, inside(H.O));
    EXPECT_TRUE(FromFirstStep(third));
    ExpectSameChain(third.M, insideTerm.M, "kept arrays");
    const ChainRun other = RunChain(N, -1.0, outside);
    EXPECT_FALSE(FromFirstStep(other));
    ExpectSameChain(other.M, outsideAlone.M, "outside the kept union");
  }
  {
    // The real basis of a real H serves chains of complex vectors too, and their basis real ones
    // again (the x and y chains of a spectrum, Tx real and Ty complex, share their sector).
    const LanczosChainBasisScope kept;
    auto insideComplex = [&](TriDiagonalMatrixType* M) {
      return LanczosTriDiagonalizeRC(
          H.O, Wave(8, {{"11010000", Cplx(0.6, 0.3)}, {"00101001", Cplx(-0.7, 0.0)}, {"01000110", Cplx(0.0, 0.2)}}, true),
          0.0, M, 0.1);
    };
    const ChainRun complexTerm = RunChain(N, 0.0, insideComplex);
    EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, first)));
    const ChainRun complexKept = RunChain(N, -1.0, insideComplex);
    EXPECT_TRUE(FromFirstStep(complexKept)) << complexKept.text;
    ExpectSameChain(complexKept.M, complexTerm.M, "complex chain on a real kept basis");
    const ChainRun realAgain = RunChain(N, -1.0, inside(H.O));
    EXPECT_TRUE(FromFirstStep(realAgain)) << realAgain.text;
    ExpectSameChain(realAgain.M, insideTerm.M, "real chain after the complex one");
  }
  {
    // Another operator with the same terms, and the same operator with a term more.
    const LanczosChainBasisScope kept;
    Op G(8);
    InteractingRing(G, 8);
    EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, first)));
    EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, inside(G.O))));
    EXPECT_TRUE(FromFirstStep(RunChain(N, -1.0, inside(G.O))));
    G.Hop(2, 5, 0.3);
    const ChainRun changed = RunChain(N, -1.0, inside(G.O));
    EXPECT_FALSE(FromFirstStep(changed));
    ExpectSameChain(changed.M, RunChain(N, 0.0, inside(G.O)).M, "changed operator");
  }
  {
    // Restricted chains: a plain chain's basis does not serve them, nor does a basis kept within
    // another restriction (or within the same one changed since).
    const LanczosChainBasisScope kept;
    const DeterminantRestrictionType R = FirstThreeModes(8);
    DeterminantRestrictionType copy = R;
    auto restricted = [&](const DeterminantRestrictionType& within) {
      return [&](TriDiagonalMatrixType* M) {
        return LanczosTriDiagonalizeRestrictedRR(H.O, RingStart(false), within, 0.0, M, 0.1);
      };
    };
    const ChainRun restrictedAlone = RunChain(N, 0.0, restricted(R));
    EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, first)));
    EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, restricted(R))));
    const ChainRun again = RunChain(N, -1.0, restricted(R));
    EXPECT_TRUE(FromFirstStep(again)) << again.text;
    ExpectSameChain(again.M, restrictedAlone.M, "restricted");
    EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, restricted(copy))));
    EXPECT_TRUE(FromFirstStep(RunChain(N, -1.0, restricted(copy))));
    // The kept restriction is compared by content, not only by address: widened, it holds the
    // whole start function, so the chain runs on the space it allows, not on the kept basis.
    copy.MaxOcc[0] += 1;
    const ChainRun widened = RunChain(N, -1.0, restricted(copy));
    EXPECT_NE(widened.text.find("on the space its restriction allows, where its start reaches"), std::string::npos) << widened.text;
    ExpectSameChain(widened.M, RunChain(N, 0.0, restricted(copy)).M, "widened restriction");
    // And a plain chain does not take a basis kept within a restriction.
    EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, inside(H.O))));
  }
  // The scope ended: nothing is kept.
  EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, first)));
  EXPECT_FALSE(FromFirstStep(RunChain(N, -1.0, inside(H.O))));
}

// One particle on sites 0 .. 4: site 0 leads to 1 and 2 with opposite signs, both lead to 3, and
// 3 to 4. From site 0 the chain never reaches site 3 (its two paths cancel, the first image of
// site 3 is an exact zero), so the chain ends on the basis of sites 0 .. 3 with site 3 open. A later
// chain from site 1 starts on that kept basis and leaves it at its first level (H takes site 1 to
// site 3), going on term by term: the chain is the one without the kept basis.
TEST_P(LanczosFixedBasis, ChainOnAKeptBasisLeavesItAtItsOpenElement) {
  const FewThreads threads;
  Op H(5);
  const struct {
    unsigned i, j;
    double t;
  } bonds[] = {{0, 1, 1.0}, {0, 2, -1.0}, {1, 3, 1.0}, {2, 3, 1.0}, {3, 4, 1.0}};
  for (const auto& bond : bonds) {
    H.Hop(bond.i, bond.j, bond.t);
    H.Hop(bond.j, bond.i, bond.t);
  }
  H.Hop(4, 4, 0.3);
  SetQComplexOperator(&H.O);
  auto from = [&](const char* site) {
    return [&H, site](TriDiagonalMatrixType* M) {
      return LanczosTriDiagonalizeRR(H.O, Wave(5, {{site, 1.0}}), 0.0, M, 0.0);
    };
  };
  const ChainRun alone = RunChain(5, 0.0, from("01000"));
  const LanczosChainBasisScope kept;
  const ChainRun first = RunChain(5, -1.0, from("10000"));
  EXPECT_NE(first.text.find("on a fixed basis of 4 determinants"), std::string::npos) << first.text;
  EXPECT_EQ(first.text.find("leaves"), std::string::npos) << first.text;
  const ChainRun later = RunChain(5, -1.0, from("01000"));
  EXPECT_TRUE(FromFirstStep(later)) << later.text;
  EXPECT_NE(later.text.find("Lanczos step 1 leaves the fixed basis"), std::string::npos) << later.text;
  ExpectSameChain(later.M, alone.M, "left the kept basis");
}

TEST_P(LanczosFixedBasis, ClosureOfABasisUnderAnOperator) {
  const FewThreads threads;
  Op H(4);
  OpenChain(H, 4, 1.0);
  // One particle: the four determinants of the sector are closed, three of them are not.
  WaveFunctionType sector = Wave(4, {{"1000", 1.0}, {"0100", 1.0}, {"0010", 1.0}, {"0001", 1.0}});
  WaveFunctionType part = Wave(4, {{"1000", 1.0}, {"0100", 1.0}, {"0010", 1.0}});
  WaveFunctionType empty = Wave(4, {});
  EXPECT_TRUE(FixedBasisIsClosed(H.O, sector));
  EXPECT_FALSE(FixedBasisIsClosed(H.O, part));
  EXPECT_TRUE(FixedBasisIsClosed(H.O, empty));
  // A term of zero coefficient still leads out of the basis: the closure is structural.
  Op K(4);
  K.Hop(3, 0, 0.0);
  SetQComplexOperator(&K.O);
  WaveFunctionType one = Wave(4, {{"1000", 1.0}});
  EXPECT_FALSE(FixedBasisIsClosed(K.O, one));
  for (WaveFunctionType* w : {&sector, &part, &empty, &one}) WaveFunctionFree(w);
}

}  // namespace

namespace {

// The union as it grows and once renumbered is the function that adding its determinants one by
// one makes (the elements in the order met, then ascending; every chain of the hash heads in
// ascending element order), though built on several threads: the 74,613 determinants of 6
// fermions on 22 modes, met as 5,000 of them scrambled, then all of them scrambled otherwise.
// The first function's heads decide whether the second growth keeps the heads (2^17 of them: the
// appended elements linked at the chains' ends) or takes more (2^13 grown to 2^17: all relinked).
TEST(ChainBasisWatchOrder, UnionIsItsDeterminantsAddedOneByOne) {
  const FewThreads threads(3);
  const unsigned L = 22;
  // One bond: the matrix built at the end (the watch's, which the test does not read) stays small.
  Op H(L);
  H.Hop(0, 1, 1.0);
  H.Hop(1, 0, 1.0);
  SetQComplexOperator(&H.O);
  std::vector<std::vector<uint8_t>> dets;
  for (uint32_t m = 0; m < (1u << L); ++m) {
    if (__builtin_popcount(m) != 6) continue;
    std::vector<uint8_t> d(3, 0);
    for (unsigned k = 0; k < L; ++k)
      if (m >> k & 1) d[k / 8] |= uint8_t(0x80u >> (k % 8));
    dets.push_back(d);
  }
  const size_t total = dets.size();
  ASSERT_EQ(total, 74613u);
  const auto scrambled = [&](size_t count, size_t step, unsigned bits, bool complex) {
    WaveFunctionType psi;
    psi.QComplex = complex ? 1 : 0;
    psi.NFermion = L;
    psi.NBitsKey = bits;
    WaveFunctionInit(&psi);
    for (size_t k = 0; k < count; ++k) {
      const uint8_t* d = dets[(k * step) % total].data();
      if (complex) ComplexWaveFunctionAddElement(&psi, d, 0.5, 0.25);
      else RealWaveFunctionAddElement(&psi, d, 0.5);
    }
    return psi;
  };
  // The function of the same determinants added one by one into 2^bits heads.
  const auto oneByOne = [&](const WaveFunctionType& u) {
    WaveFunctionType w;
    w.QComplex = u.QComplex;
    w.NFermion = L;
    w.NBitsKey = u.NBitsKey;
    WaveFunctionInit(&w);
    for (uint32_t e = 1; e <= u.N; ++e) {
      if (u.QComplex) ComplexWaveFunctionAddElement(&w, WaveFunctionDet(u, e), 1.0, 0.0);
      else RealWaveFunctionAddElement(&w, WaveFunctionDet(u, e), 1.0);
    }
    return w;
  };
  const auto expectSame = [&](const WaveFunctionType& u, const std::string& what) {
    WaveFunctionType w = oneByOne(u);
    ASSERT_EQ(u.N, w.N) << what;
    ASSERT_EQ(u.KeyList.size(), w.KeyList.size()) << what;
    size_t differ = 0;
    for (size_t h = 0; h < w.KeyList.size(); ++h) differ += u.KeyList[h] != w.KeyList[h];
    for (uint32_t e = 1; e <= u.N; ++e) {
      differ += WaveFunctionLink(u, e) != WaveFunctionLink(w, e);
      differ += WaveFunctionRe(u, e) != 1.0;
      if (u.QComplex) differ += WaveFunctionIm(u, e) != 0.0;
    }
    EXPECT_EQ(differ, 0u) << what;
    WaveFunctionFree(&w);
  };
  struct Case {
    bool complex;
    unsigned firstBits;
  };
  for (const Case c : {Case{false, 17}, Case{false, 10}, Case{true, 10}}) {
    {
      const bool complex = c.complex;
      const std::string what = std::string(complex ? "complex" : "real") + ", first heads 2^" + std::to_string(c.firstBits);
      const uint32_t saved = korvan::lanczos::SetChainBasisSortFrom(1);
      WaveFunctionType x = scrambled(5000, 13, c.firstBits, complex), y = scrambled(total, 23, 17, complex);
      korvan::lanczos::ChainBasisWatch watch(H.O, complex, -1.0);
      EXPECT_FALSE(watch.Observe(x)) << what;
      EXPECT_FALSE(watch.Observe(y)) << what;
      const WaveFunctionType& basis = watch.Basis();
      ASSERT_EQ(basis.N, total) << what;
      EXPECT_EQ(basis.NBitsKey, 17u) << what;
      // x's determinants in x's order, then y's others in y's order.
      std::vector<const uint8_t*> met;
      std::vector<uint8_t> seen(size_t(1) << 24, 0);
      for (const WaveFunctionType* f : {&x, &y})
        for (uint32_t e = 1; e <= f->N; ++e) {
          const uint8_t* d = WaveFunctionDet(*f, e);
          uint8_t& mark = seen[size_t(d[0]) << 16 | size_t(d[1]) << 8 | d[2]];
          if (mark == 0) met.push_back(d);
          mark = 1;
        }
      size_t misplaced = 0;
      for (uint32_t e = 1; e <= basis.N; ++e) misplaced += std::memcmp(WaveFunctionDet(basis, e), met[e - 1], 3) != 0;
      EXPECT_EQ(misplaced, 0u) << what;
      expectSame(basis, what + ", grown");
      // No growth: the matrix is built on the union renumbered in ascending order.
      ASSERT_TRUE(watch.Observe(y)) << what;
      misplaced = 0;
      for (uint32_t e = 1; e < basis.N; ++e)
        misplaced += std::memcmp(WaveFunctionDet(basis, e), WaveFunctionDet(basis, e + 1), 3) >= 0;
      EXPECT_EQ(misplaced, 0u) << what;
      expectSame(basis, what + ", renumbered");
      korvan::lanczos::SetChainBasisSortFrom(saved);
      WaveFunctionFree(&x);
      WaveFunctionFree(&y);
    }
  }
}

// The matrix of a real H on a watch of complex functions: complex as made, real and unpacked with
// RealValues (the block chains' levels read that form with either kind), real and packed with
// PackValues; its product the term-by-term application of H either way (a complex function on
// the 56 determinants of 3 spinless fermions on 8 sites).
TEST(ChainBasisWatchForms, RealHamiltonianMatrixForComplexFunctions) {
  const FewThreads threads;
  Op H(8);
  InteractingRing(H, 8);
  std::vector<std::pair<std::string, Cplx>> terms;
  for (unsigned m = 0; m < 256; ++m) {
    if (__builtin_popcount(m) != 3) continue;
    std::string bits(8, '0');
    for (unsigned k = 0; k < 8; ++k)
      if (m >> k & 1) bits[k] = '1';
    terms.push_back({bits, Cplx(0.1 + 0.01 * terms.size(), 0.3 - 0.02 * terms.size())});
  }
  struct Case {
    const char* name;
    bool real, pack, complexMatrix, packed;
  };
  for (const Case c : {Case{"as made", false, false, true, false}, Case{"real values", true, false, false, false},
                       Case{"packed values", false, true, false, true}}) {
    WaveFunctionType x = Wave(8, terms, true);
    korvan::lanczos::ChainBasisWatch watch(H.O, true, -1.0);
    if (c.real) watch.RealValues();
    if (c.pack) watch.PackValues();
    EXPECT_FALSE(watch.Observe(x)) << c.name;
    ASSERT_TRUE(watch.Observe(x)) << c.name;
    ASSERT_EQ(watch.Matrix().N, 56u) << c.name;
    EXPECT_EQ(watch.Matrix().QComplex != 0, c.complexMatrix) << c.name;
    EXPECT_EQ(FixedBasisMatrixPacked(watch.Matrix()), c.packed) << c.name;
    WaveFunctionType placed, product, reference;
    ASSERT_TRUE(watch.Place(x, &placed)) << c.name;
    ASSERT_TRUE(watch.Zero(&product)) << c.name;
    ASSERT_EQ(watch.Product(placed, &product), 0) << c.name;
    ASSERT_EQ(OperatorPsi(H.O, x, &reference), 0);
    const auto got = Coefficients(product);
    for (const auto& [det, value] : Coefficients(reference)) {
      const auto it = got.find(det);
      ASSERT_NE(it, got.end()) << c.name;
      EXPECT_LT(std::abs(it->second - value), 1e-13) << c.name;
    }
    for (WaveFunctionType* w : {&x, &placed, &product, &reference}) WaveFunctionFree(w);
  }
}

// The watch of a union large enough to be renumbered (the threshold lowered to the model): the
// 56 determinants of 3 spinless fermions on 8 sites, met in a scrambled order. Once the union
// stops growing it holds them in ascending order of their bytes, and a function placed on it,
// its product with the matrix and its release are those of the function by determinant: H x by
// the term-by-term application, the release the function itself.
TEST(ChainBasisWatchOrder, UnionInDeterminantOrderKeepsFunctionsByDeterminant) {
  const FewThreads threads;
  Op H(8);
  InteractingRing(H, 8);
  std::vector<std::string> dets;
  for (unsigned m = 0; m < 256; ++m) {
    if (__builtin_popcount(m) != 3) continue;
    std::string bits(8, '0');
    for (unsigned k = 0; k < 8; ++k)
      if (m >> k & 1) bits[k] = '1';
    dets.push_back(bits);
  }
  ASSERT_EQ(dets.size(), 56u);
  // Scrambled: every 23rd of them in turn (23 is prime to 56).
  std::vector<std::pair<std::string, Cplx>> terms;
  for (size_t k = 0; k < dets.size(); ++k) terms.push_back({dets[(k * 23) % dets.size()], Cplx(0.1 + 0.01 * k, 0.0)});
  for (const bool complex : {false, true}) {
    for (const uint32_t sortFrom : {uint32_t(1) << 30, 1u}) {
      const uint32_t saved = korvan::lanczos::SetChainBasisSortFrom(sortFrom);
      const std::string what = std::string(complex ? "complex" : "real") + (sortFrom == 1 ? ", renumbered" : "");
      WaveFunctionType x = Wave(8, terms, complex);
      korvan::lanczos::ChainBasisWatch watch(H.O, complex, -1.0);
      EXPECT_FALSE(watch.Observe(x)) << what;
      ASSERT_TRUE(watch.Observe(x)) << what;
      const WaveFunctionType& basis = watch.Basis();
      ASSERT_EQ(basis.N, 56u);
      bool ascending = true;
      for (uint32_t e = 1; e < basis.N; ++e)
        ascending = ascending && std::memcmp(WaveFunctionDet(basis, e), WaveFunctionDet(basis, e + 1), basis.NWord) < 0;
      EXPECT_EQ(ascending, sortFrom == 1) << what;
      bool scrambled = true;
      for (uint32_t e = 1; e <= basis.N; ++e)
        scrambled = scrambled && std::memcmp(WaveFunctionDet(basis, e), WaveFunctionDet(x, e), basis.NWord) == 0;
      EXPECT_EQ(scrambled, sortFrom != 1) << what;

      WaveFunctionType placed, product, released, reference;
      ASSERT_TRUE(watch.Place(x, &placed)) << what;
      ASSERT_TRUE(watch.Zero(&product)) << what;
      ASSERT_EQ(watch.Product(placed, &product), 0) << what;
      ASSERT_EQ(OperatorPsi(H.O, x, &reference), 0);
      const auto want = Coefficients(reference);
      const auto got = Coefficients(product);
      for (const auto& [det, value] : want) {
        const auto it = got.find(det);
        ASSERT_NE(it, got.end()) << what;
        EXPECT_LT(std::abs(it->second - value), 1e-13) << what;
      }
      ASSERT_TRUE(watch.Release(placed, &released)) << what;
      EXPECT_EQ(Coefficients(released), Coefficients(x)) << what;
      for (WaveFunctionType* w : {&x, &placed, &product, &released, &reference}) WaveFunctionFree(w);
      korvan::lanczos::SetChainBasisSortFrom(saved);
    }
  }
}

}  // namespace

// The products on a fixed basis gather q from a flat copy (both parts of a complex coefficient
// side by side) where the budget holds it, else from its pages: the two give the same chain bit
// for bit, at every thread count, with repeatable loops on a large basis and plain ones on a small
// one. Real and complex vectors on a real matrix, a complex matrix, a restriction, a truncation
// that cuts, a chain that exhausts its basis and one that leaves it at an open element. The large
// chains start on a counted space and the growing ones are small (their growing steps serial), so
// that the thread counts give one chain too.
TEST(LanczosFixedBasisGathers, FlatCopyGivesThePagedProducts) {
  const unsigned L = 16;
  Op ring(L);
  InteractingRing(ring, L);
  const std::string a = "1111110000000000", b = "1010101001000000";
  auto start = [&](bool complex) { return Wave(L, {{a, Cplx(0.8, complex ? 0.3 : 0.0)}, {b, Cplx(-0.5, 0.0)}}, complex); };
  Op small(8);
  InteractingRing(small, 8);
  const DeterminantRestrictionType R = FirstThreeModes(8);
  Op flux(8);
  const Cplx phase = std::polar(1.0, 0.37);
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned j = (i + 1) % 8;
    flux.Hop(i, j, -phase);
    flux.Hop(j, i, -std::conj(phase));
    flux.Hop(i, i, 0.2 * i - 0.5);
    flux.Density(i, j, 0.9);
  }
  SetQComplexOperator(&flux.O);
  Op graph(6);
  CancellingPathsGraph(graph);
  // The graph's two paths from site 0 to the open site 3 kept alike for some levels (the level
  // that tells them apart sits on a dead end of site 1): the chain leaves the fixed basis several
  // steps after it settled there.
  Op late(10);
  {
    const struct {
      unsigned i, j;
      double t;
    } bonds[] = {{0, 1, 1.0}, {0, 2, -1.0}, {1, 3, 1.0}, {2, 3, 1.0}, {3, 4, 1.0}, {4, 5, 1.0},
                 {1, 8, 0.5}, {2, 9, 0.5}, {8, 6, 0.4}, {9, 7, 0.4}};
    for (const auto& bond : bonds) {
      late.Hop(bond.i, bond.j, bond.t);
      late.Hop(bond.j, bond.i, bond.t);
    }
    late.Hop(6, 6, 0.7);
    SetQComplexOperator(&late.O);
  }
  struct Case {
    const char* name;
    unsigned N;
    const char* expected;  // a line the chain prints
    std::function<int(TriDiagonalMatrixType*)> run;
    bool grows = false;  // term by term until its union stops growing
  };
  const std::vector<Case> cases = {
      {"RR", 40, "on a fixed basis",
       [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(ring.O, start(false), 0.0, M, 0.1); }},
      {"RC", 40, "on a fixed basis",
       [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRC(ring.O, start(true), 0.0, M, 0.1); }},
      {"truncated RC", 40, "on a fixed basis",
       [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRC(ring.O, start(true), 1e-3, M, 0.1); }},
      {"restricted", 30, "on a fixed basis",
       [&](TriDiagonalMatrixType* M) {
         return LanczosTriDiagonalizeRestrictedRR(small.O, RingStart(false), R, 0.0, M, 0.1);
       }},
      {"complex matrix", 30, "on a fixed basis",
       [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalize(flux.O, RingStart(true), 0.0, M, 0.05); }},
      {"exhausted", 70, "on a fixed basis",
       [&](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(small.O, RingStart(false), 0.0, M, 0.1); }},
      {"leaves", 6, "leaves the fixed basis",
       [&](TriDiagonalMatrixType* M) {
         return LanczosTriDiagonalizeRR(graph.O, Wave(6, {{"100000", 1.0}}), 0.0, M, 0.0);
       },
       true},
      {"leaves late", 9, "leaves the fixed basis",
       [&](TriDiagonalMatrixType* M) {
         return LanczosTriDiagonalizeRC(late.O, Wave(10, {{"1000000000", Cplx(0.6, 0.8)}}, true), 0.0, M, 0.0);
       },
       true},
  };
  for (const Case& c : cases) {
    std::vector<ChainRun> runs;
    for (const int threads : {1, 3, 4}) {
      const FewThreads team(threads);
      for (const bool flat : {true, false}) {
        const uint32_t from = korvan::lanczos::SetUnrestrictedChainsSpaceFrom(c.grows ? UINT32_MAX : 0);
        const bool saved = korvan::lanczos::SetFixedChainFlatGathers(flat);
        runs.push_back(RunChain(c.N, -1.0, c.run));
        korvan::lanczos::SetFixedChainFlatGathers(saved);
        korvan::lanczos::SetUnrestrictedChainsSpaceFrom(from);
        EXPECT_NE(runs.back().text.find(c.expected), std::string::npos)
            << c.name << " at " << threads << " threads " << runs.back().text;
      }
    }
    for (size_t k = 1; k < runs.size(); ++k) {
      for (uint32_t n = 0; n <= c.N; ++n) EXPECT_EQ(runs[0].M.a[n], runs[k].M.a[n]) << c.name << " run " << k << " a" << n;
      for (uint32_t n = 0; n < c.N; ++n) EXPECT_EQ(runs[0].M.b[n], runs[k].M.b[n]) << c.name << " run " << k << " b" << n;
    }
  }
}

namespace {

// A chain and the next one of its spectrum (LanczosMethod's order), with the next one offered as
// a companion of the first or not: the chains, whether the companion was made, and what the
// second chain printed (its timings taken out).
struct PairOfChains {
  ChainRun first;
  TriDiagonalMatrixType second;
  bool made = false;
  std::string text;
};

std::string WithoutTimes(const std::string& text) {
  static const std::regex seconds("[0-9.]+(e[-+][0-9]+)? s");
  return std::regex_replace(text, seconds, "_ s");
}

PairOfChains RunPairOfChains(bool paired, const OperatorType& H, unsigned N, double eps, double broadening,
                             const std::function<int(TriDiagonalMatrixType*)>& first,
                             const std::function<WaveFunctionType()>& second) {
  const bool saved = korvan::lanczos::SetPairedChains(paired);
  PairOfChains out;
  out.second = Chain(N);
  {
    const LanczosChainBasisScope kept;
    const WaveFunctionType start = second();
    LanczosChainCompanion companion(H, start, eps, &out.second, broadening);
    out.first = RunChain(N, -1.0, first);
    companion.Close();
    const uint32_t verbosity = GlobalVerbosity;
    GlobalVerbosity = 0x201;
    testing::internal::CaptureStdout();
    out.made = companion.Take();
    if (!out.made) {
      EXPECT_EQ(LanczosTriDiagonalize(H, second(), eps, &out.second, broadening), 0);
    }
    out.text = WithoutTimes(testing::internal::GetCapturedStdout());
    GlobalVerbosity = verbosity;
  }
  korvan::lanczos::SetPairedChains(saved);
  return out;
}

}  // namespace

// The chain after one that settles on a fixed basis (the y chain after the x chain of a
// spectrum) is made beside it, both chains reading the sparse matrix in one pass: the two chains
// are bit for bit those of the chains run one after the other (the second on the kept basis), at
// 1 and 3 threads, and the second prints what its own run prints. Real, imaginary and truncated
// second starts (one with an element beyond the basis that its truncation removes) on a ring's
// counted space and on a grown union; a second start outside the basis and one of mixed phases
// (not made: they run as before); a second start with noise in another class, which both leave
// out; a graph where the chains reach an open element whose exits the
// truncation removes (the pair hands both chains to their own steps there), and a ring and a
// graph where the first chain leaves its basis (not made).
TEST(LanczosPairedChains, CompanionIsTheChainRunAfterward) {
  // A ring of 14 sites with 6 and 5 particles (5005 determinants, steps on all threads) on its
  // counted space, and one of 12 sites grown into (its growing steps serial: a growing step on
  // several threads need not give the same rounding twice).
  Op ring(14), small(12);
  InteractingRing(ring, 14);
  InteractingRing(small, 12);
  const auto ringFirst = [](const Op& H, const char* a, const char* b, double eps) {
    return [&H, a, b, eps](TriDiagonalMatrixType* M) {
      return LanczosTriDiagonalizeRR(H.O, Wave(unsigned(H.O.NFermion), {{a, 0.8}, {b, -0.5}}), eps, M, 0.1);
    };
  };
  const auto ringSecond = [](unsigned nf, std::vector<std::pair<std::string, Cplx>> terms) {
    bool complex = false;
    for (const auto& t : terms) complex = complex || t.second.imag() != 0.0;
    return [nf, terms, complex] { return Wave(nf, terms, complex); };
  };
  const char *a14 = "11111100000000", *b14 = "10101010010000", *a12 = "111110000000", *b12 = "101010100000";
  const std::vector<std::pair<std::string, Cplx>> real14 = {
      {"11111010000000", 0.6}, {"01101101000100", -0.7}, {"11000011000011", 0.3}};
  const std::vector<std::pair<std::string, Cplx>> imaginary14 = {
      {"11111010000000", Cplx(0, 0.6)}, {"01101101000100", Cplx(0, -0.7)}, {"11000011000011", Cplx(0, 0.3)}};
  const std::vector<std::pair<std::string, Cplx>> real12 = {{"111101000000", 0.6}, {"011011010000", -0.7}};
  const std::vector<std::pair<std::string, Cplx>> mixed12 = {{"111101000000", Cplx(0.6, 0.2)}, {"011011010000", -0.7}};
  const auto graph = [](double w) {
    auto H = std::make_unique<Op>(8);
    const struct {
      unsigned i, j;
      double t;
    } bonds[] = {{0, 1, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}, {3, 4, w}, {4, 5, 1.0}, {0, 2, -1.0}, {0, 6, 0.8}, {0, 7, 0.6}};
    for (const auto& bond : bonds) {
      H->Hop(bond.i, bond.j, bond.t);
      H->Hop(bond.j, bond.i, bond.t);
    }
    H->Hop(1, 1, 0.7);
    H->Hop(6, 6, 0.3);
    H->Hop(7, 7, -0.5);
    SetQComplexOperator(&H->O);
    return H;
  };
  const std::unique_ptr<Op> below = graph(1e-7), through = graph(1.0);
  const auto graphFirst = [](const Op& H) {
    return [&H](TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeRR(H.O, Wave(8, {{"10000000", 1.0}}), 1e-4, M, 0.0); };
  };
  const auto graphSecond = [] { return Wave(8, {{"00000010", 0.6}, {"00000001", -0.8}}); };
  struct Case {
    const char* name;
    const OperatorType& H;
    unsigned N;
    double eps, broadening;
    bool grows;
    std::function<int(TriDiagonalMatrixType*)> first;
    std::function<WaveFunctionType()> second;
    bool made;
  };
  const std::vector<Case> cases = {
      {"real", ring.O, 40, 0.0, 0.1, false, ringFirst(ring, a14, b14, 0.0), ringSecond(14, real14), true},
      {"imaginary", ring.O, 40, 0.0, 0.1, false, ringFirst(ring, a14, b14, 0.0), ringSecond(14, imaginary14), true},
      {"truncated", ring.O, 40, 1e-3, 0.1, false, ringFirst(ring, a14, b14, 1e-3), ringSecond(14, real14), true},
      {"truncated beyond the basis", ring.O, 40, 1e-3, 0.1, false, ringFirst(ring, a14, b14, 1e-3),
       ringSecond(14, {{"11111010000000", 0.6}, {"01101101000100", -0.7}, {"11110000000000", 1e-5}}), true},
      {"outside", ring.O, 40, 0.0, 0.1, false, ringFirst(ring, a14, b14, 0.0),
       ringSecond(14, {{"11110000000000", 1.0}}), false},
      {"grown", small.O, 40, 0.0, 0.1, true, ringFirst(small, a12, b12, 0.0), ringSecond(12, real12), true},
      {"grown, first leaves", small.O, 40, 1e-4, 0.1, true, ringFirst(small, a12, b12, 1e-4),
       ringSecond(12, real12), false},
      {"mixed phases", small.O, 40, 0.0, 0.1, true, ringFirst(small, a12, b12, 0.0), ringSecond(12, mixed12), false},
      // Five-particle noise of weight 1e-14 beside the six-particle start, in the basis (the first
      // chain holds both numbers) but left out by the second chain's own run: the pair leaves it
      // out as well.
      {"noise in another class", ring.O, 40, 1e-12, 0.1, false, ringFirst(ring, a14, b14, 1e-12),
       ringSecond(14, {{"11111010000000", 0.6}, {"01101101000100", -0.7}, {"11111000000000", 1e-7}}), true},
      {"open element", below->O, 6, 1e-4, 0.0, true, graphFirst(*below), graphSecond, true},
      {"first leaves", through->O, 6, 1e-4, 0.0, true, graphFirst(*through), graphSecond, false},
  };
  const uint32_t classesFrom = korvan::lanczos::SetPlainNegligibleClassesFrom(0);
  for (const Case& c : cases) {
    for (const int threads : {1, 3}) {
      if (c.grows && threads > 1) continue;
      const FewThreads team(threads);
      const uint32_t from = korvan::lanczos::SetUnrestrictedChainsSpaceFrom(c.grows ? UINT32_MAX : 0);
      const PairOfChains alone = RunPairOfChains(false, c.H, c.N, c.eps, c.broadening, c.first, c.second);
      // The product of a large basis, which asks for the rows ahead, on this small one.
      const bool ahead = threads > 1;
      const bool saved = korvan::lanczos::SetPairedChainsAskAhead(ahead);
      const PairOfChains paired = RunPairOfChains(true, c.H, c.N, c.eps, c.broadening, c.first, c.second);
      korvan::lanczos::SetPairedChainsAskAhead(saved);
      korvan::lanczos::SetUnrestrictedChainsSpaceFrom(from);
      const std::string what = std::string(c.name) + " at " + std::to_string(threads) + " threads" +
                               (ahead ? ", asking ahead" : "");
      EXPECT_FALSE(alone.made) << what;
      EXPECT_EQ(paired.made, c.made) << what << "\n" << paired.first.text << paired.text;
      EXPECT_EQ(paired.text, alone.text) << what;
      for (uint32_t n = 0; n <= c.N; ++n) {
        EXPECT_EQ(paired.first.M.a[n], alone.first.M.a[n]) << what << " first a" << n;
        EXPECT_EQ(paired.second.a[n], alone.second.a[n]) << what << " second a" << n;
      }
      for (uint32_t n = 0; n < c.N; ++n) {
        EXPECT_EQ(paired.first.M.b[n], alone.first.M.b[n]) << what << " first b" << n;
        EXPECT_EQ(paired.second.b[n], alone.second.b[n]) << what << " second b" << n;
      }
    }
  }
  korvan::lanczos::SetPlainNegligibleClassesFrom(classesFrom);
}
