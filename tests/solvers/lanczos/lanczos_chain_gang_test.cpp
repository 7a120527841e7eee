// Chains handed to a gang (LanczosChainGang): every chain is bit for bit the chain of its own run,
// at several thread counts and with pieces of stopped threads run again, with the report lines of
// its own run in the same order; a chain that
// a basis handed over would serve starts on it as it would have; chains beyond what the gang holds
// and chains that cannot be handed over run as before.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/piece_pool.h"
#include "host/verbosity.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

std::string GangTextWithoutTimes(const std::string& text) {
  static const std::regex seconds("[0-9.]+(e[-+][0-9]+)? s");
  return std::regex_replace(text, seconds, "_ s");
}

// One chain of a sequence: its start, and the scope it runs in (chains of one scope run one after
// the other inside one LanczosChainBasisScope, as the runs of a resonant spectrum do).
struct GangChainCase {
  std::function<WaveFunctionType()> start;
  int scope;
};

struct GangRun {
  std::vector<TriDiagonalMatrixType> chains;
  std::string text;
};

// The chains of the sequence, with a gang open or not, with their report lines.
GangRun RunGangSequence(bool gang, const OperatorType& H, unsigned N, double eps, double broadening,
                    const std::vector<GangChainCase>& sequence) {
  const bool saved = korvan::lanczos::SetChainGangs(gang);
  GangRun out;
  for (size_t k = 0; k < sequence.size(); ++k) out.chains.push_back(Chain(N));
  const uint32_t verbosity = GlobalVerbosity;
  GlobalVerbosity = 0x200;
  testing::internal::CaptureStdout();
  {
    LanczosChainGang together;
    size_t k = 0;
    while (k < sequence.size()) {
      const LanczosChainBasisScope kept;
      const int scope = sequence[k].scope;
      for (; k < sequence.size() && sequence[k].scope == scope; ++k)
        EXPECT_EQ(LanczosTriDiagonalize(H, sequence[k].start(), eps, &out.chains[k], broadening), 0);
    }
    EXPECT_EQ(together.Flush(), 0);
  }
  out.text = GangTextWithoutTimes(testing::internal::GetCapturedStdout());
  GlobalVerbosity = verbosity;
  korvan::lanczos::SetChainGangs(saved);
  return out;
}

}  // namespace

// Rings of 14 sites (5005 determinants with 6 particles, 3003 with 5: steps on all threads) on
// their counted spaces, and one of 12 sites that the chains grow into (serial: a growing step on
// several threads need not round the same twice). Complex starts on one sector (run in pairs on
// one matrix), real ones, a sector of another matrix beside them, a scope whose second chain the
// first one's basis serves (made after the first one ended, from level 1), more chains than the
// gang holds, and a graph whose chains reach an open element (not handed over). On several
// threads the gang's loops on the larger rings are repeatable; at 4 threads also with every piece
// not done when the caller's ended run again at once (pieces then run twice at the same time),
// and with one in 3 of the pool threads' pieces held back as if their thread were stopped, half of
// them run late beside the loop four after their own (the last one that may run beside them),
// half once its pieces were all done.
TEST(LanczosChainGangs, EveryChainIsItsOwnRun) {
  Op ring(14), small(12), eight(8), phased(14);
  InteractingRing(ring, 14);
  InteractingRing(small, 12);
  InteractingRing(eight, 8);
  // A flux through the ring: a complex matrix.
  InteractingRing(phased, 14);
  phased.Hop(0, 1, Cplx(0.0, 0.35));
  phased.Hop(1, 0, Cplx(0.0, -0.35));
  SetQComplexOperator(&phased.O);
  using Terms = std::vector<std::pair<std::string, Cplx>>;
  const auto start = [](unsigned nf, Terms terms) { return [nf, terms] { return Wave(nf, terms); }; };
  const auto six = [&](double phase) {
    return start(14, {{"11111100000000", Cplx(0.8, phase)}, {"10101010010000", Cplx(-0.5, 0.2)},
                      {"01101101000100", Cplx(0.1, -0.7 * phase)}});
  };
  const auto five = start(14, {{"11111000000000", Cplx(0.3, 0.6)}, {"10101010000000", Cplx(-0.5, 0.1)}});
  const auto realSix = start(14, {{"11111010000000", 0.6}, {"01101101000100", -0.7}});
  const auto grown = [&](double phase) {
    return start(12, {{"111110000000", Cplx(0.8, phase)}, {"101010100000", Cplx(-0.5, 0.0)}});
  };
  Op graph(8);
  {
    const struct {
      unsigned i, j;
      double t;
    } bonds[] = {{0, 1, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}, {3, 4, 1e-7}, {4, 5, 1.0}, {0, 2, -1.0}, {0, 6, 0.8}};
    for (const auto& bond : bonds) {
      graph.Hop(bond.i, bond.j, bond.t);
      graph.Hop(bond.j, bond.i, bond.t);
    }
    graph.Hop(1, 1, 0.7);
    graph.Hop(6, 6, 0.3);
    SetQComplexOperator(&graph.O);
  }
  // The graph beside a triangle of its own (sites 7, 8, 9: three determinants, fewer than the
  // chain's levels): a chain on the triangle is handed over, the graph's chain after it in the same
  // scope reaches an open element and is not, and a third chain the triangle's basis would serve
  // comes after both.
  Op apart(10);
  {
    const struct {
      unsigned i, j;
      double t;
    } bonds[] = {{0, 1, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}, {3, 4, 1e-7}, {4, 5, 1.0}, {0, 2, -1.0},
                 {0, 6, 0.8}, {7, 8, 0.9}, {8, 9, -0.6}, {9, 7, 0.4}};
    for (const auto& bond : bonds) {
      apart.Hop(bond.i, bond.j, bond.t);
      apart.Hop(bond.j, bond.i, bond.t);
    }
    apart.Hop(1, 1, 0.7);
    apart.Hop(6, 6, 0.3);
    apart.Hop(8, 8, -0.45);
    SetQComplexOperator(&apart.O);
  }
  struct Case {
    const char* name;
    const OperatorType& H;
    unsigned N;
    double eps;
    bool grows;
    std::vector<GangChainCase> sequence;
    uint64_t handed, paired;  // the chains the gang takes, and those it makes in pairs
    uint64_t repeatable;      // on several threads: those whose steps run on repeatable loops
  };
  const std::vector<Case> cases = {
      {"pairs on one sector", ring.O, 60, 0.0, false, {{six(0.3), 0}, {six(-0.2), 1}, {six(0.7), 2}, {six(0.1), 3}}, 4, 4, 4},
      {"two sectors, truncated", ring.O, 60, 1e-4, false, {{six(0.3), 0}, {five, 0}, {six(-0.2), 1}, {five, 1}}, 4, 4, 4},
      {"real and served", ring.O, 60, 0.0, false, {{realSix, 0}, {realSix, 0}, {six(0.2), 1}}, 3, 0, 2},
      {"more than the gang holds", ring.O, 40, 1e-5, false,
       {{six(0.3), 0}, {five, 1}, {six(0.5), 2}, {five, 3}, {six(0.9), 4}, {six(-0.4), 5}, {realSix, 6}}, 7, 6, 7},
      {"grown", small.O, 40, 0.0, true, {{grown(0.4), 0}, {grown(-0.3), 1}, {grown(0.0), 2}}, 3, 2, 0},
      {"open element", graph.O, 6, 1e-4, true,
       {{start(8, {{"10000000", 1.0}}), 0}, {start(8, {{"10000000", Cplx(0.6, 0.8)}}), 1}}, 0, 0, 0},
      {"longer than the space", eight.O, 80, 0.0, false,
       {{start(8, {{"11100000", Cplx(0.8, 0.3)}, {"10101000", Cplx(-0.5, 0.1)}}), 0},
        {start(8, {{"11100000", Cplx(0.2, -0.6)}, {"01010100", Cplx(0.4, 0.0)}}), 1},
        {start(8, {{"11110000", 0.7}, {"10011001", -0.2}}), 2}},
       3, 2, 0},
      {"complex matrix", phased.O, 50, 1e-6, false, {{six(0.3), 0}, {six(-0.2), 1}, {five, 2}}, 3, 0, 3},
      {"open element after one handed over", apart.O, 6, 1e-4, true,
       {{start(10, {{"0000000100", 0.8}, {"0000000010", 0.6}}), 0},
        {start(10, {{"1000000000", 1.0}}), 0},
        {start(10, {{"0000000001", 1.0}}), 0}},
       2, 0, 0},
  };
  struct Team {
    int threads;
    bool atOnce;
    long lateEvery;
  };
  for (const Case& c : cases) {
    for (const Team t : {Team{1, false, 0}, Team{3, false, 0}, Team{4, false, 0}, Team{4, true, 3}}) {
      if (c.grows && t.threads > 1) continue;
      const FewThreads team(t.threads);
      const uint32_t from = korvan::lanczos::SetUnrestrictedChainsSpaceFrom(c.grows ? UINT32_MAX : 0);
      const GangRun alone = RunGangSequence(false, c.H, c.N, c.eps, 0.1, c.sequence);
      const korvan::lanczos::ChainGangTally before = korvan::lanczos::ChainGangTallies();
      korvan::pool_detail::RepeatAtOnce(t.atOnce);
      korvan::pool_detail::DelayPieces(t.lateEvery, 4);
      const GangRun gang = RunGangSequence(true, c.H, c.N, c.eps, 0.1, c.sequence);
      korvan::pool_detail::DelayPieces(0, 0);
      korvan::pool_detail::RepeatAtOnce(false);
      const korvan::lanczos::ChainGangTally after = korvan::lanczos::ChainGangTallies();

      korvan::lanczos::SetUnrestrictedChainsSpaceFrom(from);
      const std::string what = std::string(c.name) + " at " + std::to_string(t.threads) + " threads" +
                               (t.atOnce ? ", pieces run again at once" : "") +
                               (t.lateEvery > 0 ? ", pieces held back" : "");
      EXPECT_NE(alone.text.find("on a fixed basis"), std::string::npos) << what;
      EXPECT_EQ(gang.text, alone.text) << what;
      EXPECT_EQ(after.chains - before.chains, c.handed) << what;
      EXPECT_EQ(after.paired - before.paired, c.paired) << what;
      EXPECT_EQ(after.repeatable - before.repeatable, t.threads > 1 ? c.repeatable : 0) << what;
      for (size_t k = 0; k < c.sequence.size(); ++k) {
        const TriDiagonalMatrixType &x = gang.chains[k], &y = alone.chains[k];
        for (uint32_t n = 0; n <= c.N; ++n) EXPECT_EQ(x.a[n], y.a[n]) << what << " chain " << k << " a" << n;
        for (uint32_t n = 0; n < c.N; ++n) EXPECT_EQ(x.b[n], y.b[n]) << what << " chain " << k << " b" << n;
      }
    }
  }
}
