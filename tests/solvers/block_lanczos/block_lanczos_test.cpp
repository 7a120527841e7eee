// Block Lanczos: the block Green's function against closed forms and a dense resolvent for the four
// families, deflation, orthonormal Krylov levels, the start block left to its caller, the
// restricted application, kinds, refusals and the out-of-memory recovery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>

#include "block_lanczos_fixtures.h"
#include "host/verbosity.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

using namespace lanczos_test;
using namespace block_lanczos_test;

namespace {

struct BlockVerbosity {
  uint32_t saved = GlobalVerbosity;
  explicit BlockVerbosity(uint32_t mask) { GlobalVerbosity = mask; }
  ~BlockVerbosity() { GlobalVerbosity = saved; }
};

// One family reached through its dispatcher; the Krylov families hand their basis to *basis.
struct BlockFamily {
  const char* name;
  std::function<int(const OperatorType&, std::vector<WaveFunctionType>&, double, BlockTriDiagonalMatrixType*,
                    BlockKrylovBasis*)>
      run;
};

std::vector<BlockFamily> BlockFamilies(const DeterminantRestrictionType& R) {
  return {
      {"plain",
       [](const OperatorType& H, std::vector<WaveFunctionType>& s, double eps, BlockTriDiagonalMatrixType* c,
          BlockKrylovBasis*) { return LanczosBlockTriDiagonalize(H, s.data(), eps, c, eps); }},
      {"restricted",
       [R](const OperatorType& H, std::vector<WaveFunctionType>& s, double eps, BlockTriDiagonalMatrixType* c,
           BlockKrylovBasis*) { return LanczosBlockTriDiagonalizeRestricted(H, s.data(), R, eps, c, eps); }},
      {"Krylov",
       [](const OperatorType& H, std::vector<WaveFunctionType>& s, double eps, BlockTriDiagonalMatrixType* c,
          BlockKrylovBasis* b) { return LanczosBlockTriDiagonalizeKrylov(H, s.data(), eps, c, b); }},
      {"restricted Krylov",
       [R](const OperatorType& H, std::vector<WaveFunctionType>& s, double eps, BlockTriDiagonalMatrixType* c,
           BlockKrylovBasis* b) { return LanczosBlockTriDiagonalizeKrylovRestricted(H, s.data(), R, eps, c, b); }},
  };
}

void ExpectBlockGreenNear(const std::vector<Cplx>& got, const std::vector<Cplx>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  double scale = 1.0;
  for (const Cplx& w : want) scale = std::max(scale, std::abs(w));
  for (size_t e = 0; e < got.size(); ++e) EXPECT_NEAR(std::abs(got[e] - want[e]), 0.0, tol * scale) << what << " " << e;
}

// H = n0 + 2 n1 + 0.5 (c0^dag c1 + c1^dag c0) seen from c0^dag|00> and c1^dag|00>: the one-particle
// space is exhausted by level 1, G = (z - h)^-1 with h = [[1, 0.5], [0.5, 2]].
TEST(BlockLanczos, TwoModesGiveTheResolventAndDeflateCompletely) {
  const FewThreads threads;
  Op H(2);
  H.Hop(0, 0, 1.0);
  H.Hop(1, 1, 2.0);
  H.Hop(0, 1, 0.5);
  H.Hop(1, 0, 0.5);
  SetQComplexOperator(&H.O);
  const DeterminantRestrictionType R = AllowEverything(2);
  for (const BlockFamily& f : BlockFamilies(R)) {
    SCOPED_TRACE(f.name);
    std::vector<WaveFunctionType> s = SharedBlock(2, {{{"10", 1.0}}, {{"01", 1.0}}});
    BlockTriDiagonalMatrixType chain = BlockChain(4, 2, false);
    BlockKrylovBasis basis;
    std::string out;
    {
      const BlockVerbosity verbose(0x1);
      testing::internal::CaptureStdout();
      ASSERT_EQ(f.run(H.O, s, 1e-12, &chain, &basis), 0);
      out = testing::internal::GetCapturedStdout();
    }
    EXPECT_NE(out.find("Reduce dimension from 2 to 0 in block 1\n"), std::string::npos) << out;
    EXPECT_EQ(chain.BlockSizes, std::vector<uint32_t>({2, 2, 0, 0, 0}));
    for (Cplx z : {Cplx(0.3, 0.2), Cplx(1.5, 0.05), Cplx(2.6, 1.0)}) {
      const Cplx d = (z - 1.0) * (z - 2.0) - 0.25;
      ExpectBlockGreenNear(ChainGreen(chain, z), {(z - 2.0) / d, 0.5 / d, 0.5 / d, (z - 1.0) / d}, 1e-13, "G");
    }
    for (size_t e = 0; e < chain.ARe.size(); ++e) {
      if (e < 4 || e >= 8) {
        EXPECT_EQ(chain.ARe[e], 0.0) << e;  // A[0] and the empty levels
      }
    }
    for (size_t e = 4; e < chain.BRe.size(); ++e) EXPECT_EQ(chain.BRe[e], 0.0) << e;
    if (std::string(f.name).find("Krylov") != std::string::npos) {
      ASSERT_EQ(basis.size(), 4u);
      EXPECT_EQ(basis[0].size(), 2u);
      EXPECT_TRUE(basis[1].empty());
    }
  }
}

// Two start vectors in sectors that H does not connect: the off-diagonal elements vanish and the
// diagonal ones are the scalar chains of the same vectors.
TEST(BlockLanczos, DecoupledSectorsGiveTheScalarChains) {
  const FewThreads threads;
  Op H(8);
  for (unsigned half : {0u, 4u}) {
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned j = (i + 1) % 4;
      H.Hop(half + i, half + j, -1.0 + 0.2 * i + 0.1 * half);
      H.Hop(half + j, half + i, -1.0 + 0.2 * i + 0.1 * half);
      H.Hop(half + i, half + i, 0.3 * i - 0.4 + 0.05 * half);
      H.Density(half + i, half + j, 1.25);
    }
  }
  SetQComplexOperator(&H.O);
  const StartTerms a = {{"11001000", 1.0}, {"01101000", -0.5}}, b = {{"10001100", 0.8}, {"10000110", 0.3}};
  const DeterminantRestrictionType R = AllowEverything(8);
  for (const BlockFamily& f : BlockFamilies(R)) {
    SCOPED_TRACE(f.name);
    std::vector<WaveFunctionType> s = SharedBlock(8, {a, b});
    BlockTriDiagonalMatrixType chain = BlockChain(20, 2, false);
    BlockKrylovBasis basis;
    ASSERT_EQ(f.run(H.O, s, 1e-14, &chain, &basis), 0);
    TriDiagonalMatrixType ca = Chain(20), cb = Chain(20);
    ASSERT_EQ(LanczosTriDiagonalize(H.O, Wave(8, a), 0.0, &ca, 0.0), 0);
    ASSERT_EQ(LanczosTriDiagonalize(H.O, Wave(8, b), 0.0, &cb, 0.0), 0);
    for (Cplx z : ProbeEnergies()) {
      const std::vector<Cplx> g = ChainGreen(chain, z);
      EXPECT_NEAR(std::abs(g[1]), 0.0, 1e-14);
      EXPECT_NEAR(std::abs(g[2]), 0.0, 1e-14);
      EXPECT_NEAR(std::abs(g[0] - lanczos_test::ChainGreen(ca, z)), 0.0, 1e-10);
      EXPECT_NEAR(std::abs(g[3] - lanczos_test::ChainGreen(cb, z)), 0.0, 1e-10);
    }
  }
}

// The second start vector twice the first: one direction, G12 = 2 G11 and G22 = 4 G11.
TEST(BlockLanczos, ParallelStartVectorsDeflateTheStartBlock) {
  const FewThreads threads;
  Op H(6);
  InteractingRing(H, 6);
  const StartTerms a = {{"111000", 0.7}, {"101010", -1.3}, {"010101", 0.4}};
  StartTerms b = a;
  for (auto& t : b) t.second *= 2.0;
  const DeterminantRestrictionType R = AllowEverything(6);
  for (const BlockFamily& f : BlockFamilies(R)) {
    SCOPED_TRACE(f.name);
    std::vector<WaveFunctionType> s = SharedBlock(6, {a, b});
    BlockTriDiagonalMatrixType chain = BlockChain(8, 2, false);
    BlockKrylovBasis basis;
    std::string out;
    {
      const BlockVerbosity verbose(0x1);
      testing::internal::CaptureStdout();
      ASSERT_EQ(f.run(H.O, s, 1e-12, &chain, &basis), 0);
      out = testing::internal::GetCapturedStdout();
    }
    EXPECT_NE(out.find("Reduce dimension from 2 to 1 in block 0\n"), std::string::npos) << out;
    EXPECT_EQ(chain.BlockSizes[1], 1u);
    EXPECT_EQ(chain.BRe[1], 0.0);  // column 1 of B[0]
    EXPECT_EQ(chain.BRe[3], 0.0);
    for (Cplx z : ProbeEnergies()) {
      const std::vector<Cplx> g = ChainGreen(chain, z);
      EXPECT_NEAR(std::abs(g[1] - 2.0 * g[0]), 0.0, 1e-12 * std::abs(g[0]) + 1e-14);
      EXPECT_NEAR(std::abs(g[2] - 2.0 * g[0]), 0.0, 1e-12 * std::abs(g[0]) + 1e-14);
      EXPECT_NEAR(std::abs(g[3] - 4.0 * g[0]), 0.0, 1e-12 * std::abs(g[0]) + 1e-14);
    }
  }
}

// A start block of three many-body vectors of an interacting ring, real and complex (a gauge phase
// on the hopping, complex start vectors): every family's chain is the dense resolvent.
TEST(BlockLanczos, InteractingRingMatchesTheDenseResolvent) {
  const FewThreads threads;
  for (bool complex_kind : {false, true}) {
    SCOPED_TRACE(complex_kind ? "complex" : "real");
    Op H(7);
    for (unsigned i = 0; i < 7; ++i) {
      const unsigned j = (i + 1) % 7;
      const Cplx t = complex_kind ? std::polar(-1.0 + 0.1 * i, 0.3) : Cplx(-1.0 + 0.1 * i);
      H.Hop(i, j, t);
      H.Hop(j, i, std::conj(t));
      H.Hop(i, i, 0.25 * i - 0.5);
      H.Density(i, j, 0.8);
    }
    if (complex_kind) H.MakeComplex({2, 4});
    SetQComplexOperator(&H.O);
    const std::vector<StartTerms> members = {{{"1110000", 1.0}, {"0011100", Cplx(0.2, complex_kind ? 0.4 : 0.0)}},
                                        {{"1010100", 0.6}, {"0101010", -0.9}},
                                        {{"1100001", 0.5}, {"0001110", 0.5}, {"1110000", 0.1}}};
    const DeterminantRestrictionType R = AllowEverything(7);
    for (const BlockFamily& f : BlockFamilies(R)) {
      SCOPED_TRACE(f.name);
      std::vector<WaveFunctionType> s = SharedBlock(7, members, complex_kind);
      const BlockDenseReference dense(H.O, s, [](const std::vector<uint8_t>&) { return true; });
      BlockTriDiagonalMatrixType chain = BlockChain(20, 3, complex_kind);
      BlockKrylovBasis basis;
      ASSERT_EQ(f.run(H.O, s, 1e-14, &chain, &basis), 0);
      for (Cplx z : ProbeEnergies()) ExpectBlockGreenNear(ChainGreen(chain, z), dense.Green(z), 1e-9, "G");
    }
  }
}

// The Krylov levels: orthonormal within and between neighbouring levels, A[l] their matrix
// elements, and the chain that of the plain family.
TEST(BlockLanczos, KrylovLevelsAreOrthonormalAndGiveThePlainChain) {
  const FewThreads threads;
  Op H(7);
  InteractingRing(H, 7);
  const std::vector<StartTerms> members = {{{"1110000", 1.0}, {"0011100", 0.2}}, {{"1010100", 0.6}, {"0101010", -0.9}}};
  std::vector<WaveFunctionType> s = SharedBlock(7, members);
  const unsigned N = 6;
  BlockTriDiagonalMatrixType krylov = BlockChain(N, 2, false), plain = BlockChain(N, 2, false);
  BlockKrylovBasis basis;
  ASSERT_EQ(LanczosBlockTriDiagonalizeKrylov(H.O, s.data(), 1e-14, &krylov, &basis), 0);
  std::vector<WaveFunctionType> s2 = SharedBlock(7, members);
  ASSERT_EQ(LanczosBlockTriDiagonalize(H.O, s2.data(), 1e-14, &plain, 0.0), 0);
  ASSERT_EQ(basis.size(), N);
  for (unsigned l = 0; l < N; ++l) {
    ASSERT_EQ(basis[l].size(), krylov.BlockSizes[l + 1]) << l;
    for (unsigned m = l; m < N && m <= l + 2; ++m)
      for (size_t a = 0; a < basis[l].size(); ++a)
        for (size_t b = 0; b < basis[m].size(); ++b) {
          double re, im;
          WaveFunctionDotProduct(basis[l][a], basis[m][b], &re, &im);
          EXPECT_NEAR(re, l == m && a == b ? 1.0 : 0.0, 1e-10) << l << " " << m << " " << a << " " << b;
        }
    for (size_t a = 0; a < basis[l].size(); ++a)
      for (size_t b = 0; b < basis[l].size(); ++b) {
        double re, im;
        PsiPrimeOperatorPsi(H.O, basis[l][a], basis[l][b], &re, &im);
        EXPECT_NEAR(krylov.ARe[(l + 1) * 4 + a * 2 + b], re, 1e-10) << l;
      }
  }
  EXPECT_EQ(krylov.BlockSizes, plain.BlockSizes);
  for (size_t e = 0; e < plain.ARe.size(); ++e) EXPECT_NEAR(krylov.ARe[e], plain.ARe[e], 1e-10) << e;
  for (size_t e = 0; e < plain.BRe.size(); ++e) EXPECT_NEAR(krylov.BRe[e], plain.BRe[e], 1e-10) << e;
}

// The start array still holds the caller's start functions after a long chain (the plain family
// keeps its ring of levels apart from it), so the caller may use and release them.
TEST(BlockLanczos, StartArrayStillHoldsTheStartFunctions) {
  const FewThreads threads;
  Op H(6);
  InteractingRing(H, 6);
  const std::vector<StartTerms> members = {{{"111000", 0.7}, {"101010", -1.3}}, {{"010101", 0.4}, {"001110", 2.0}}};
  std::vector<WaveFunctionType> s = SharedBlock(6, members);
  const auto before0 = Coefficients(s[0]), before1 = Coefficients(s[1]);
  BlockTriDiagonalMatrixType chain = BlockChain(6, 2, false);
  ASSERT_EQ(LanczosBlockTriDiagonalize(H.O, s.data(), 1e-14, &chain, 0.0), 0);
  EXPECT_EQ(Coefficients(s[0]), before0);
  EXPECT_EQ(Coefficients(s[1]), before1);
  EXPECT_EQ(s[0].Determinant.get(), s[1].Determinant.get());
}

// A restriction that forbids determinants one member's image reaches and the other's does not:
// the chain is the resolvent of the projected H. (Members of a level reach different determinants.)
TEST(BlockLanczos, RestrictedChainIsTheProjectedResolvent) {
  const FewThreads threads;
  Op H(6);
  InteractingRing(H, 6);
  // Modes 0..2 hold one or two particles.
  const DeterminantRestrictionType R = FirstThreeModes(6);
  const std::vector<StartTerms> members = {{{"100110", 1.0}}, {{"011001", 0.7}, {"010011", -0.2}}};
  for (bool krylov : {false, true}) {
    SCOPED_TRACE(krylov ? "Krylov" : "plain");
    std::vector<WaveFunctionType> s = SharedBlock(6, members);
    const BlockDenseReference dense(H.O, s, [&](const std::vector<uint8_t>& d) { return Allowed(d, R); });
    BlockTriDiagonalMatrixType chain = BlockChain(20, 2, false);
    BlockKrylovBasis basis;
    ASSERT_EQ(krylov ? LanczosBlockTriDiagonalizeKrylovRestricted(H.O, s.data(), R, 1e-14, &chain, &basis)
                     : LanczosBlockTriDiagonalizeRestricted(H.O, s.data(), R, 1e-14, &chain, 0.0),
              0);
    for (Cplx z : ProbeEnergies()) ExpectBlockGreenNear(ChainGreen(chain, z), dense.Green(z), 1e-9, "G");
    for (const auto& level : basis)
      for (const WaveFunctionType& q : level)
        for (const auto& [d, c] : Coefficients(q)) {
          if (!Allowed(d, R)) {
            EXPECT_EQ(std::abs(c), 0.0);
          }
        }
  }
}

// Kinds: a mixed block with a real H turns only its real member complex (the RC kernel runs); a
// real block with a mixed H goes through the MR entry; verbosity 0 prints nothing.
TEST(BlockLanczos, KindsOfTheStartBlockAndOperator) {
  const FewThreads threads;
  {
    Op H(4);
    OpenChain(H, 4, 1.0);
    std::vector<WaveFunctionType> s = SharedBlock(4, {{{"1100", 1.0}}, {{"0110", Cplx(0.5, 0.5)}}});
    ASSERT_EQ(s[0].QComplex, 0u);
    ASSERT_EQ(s[1].QComplex, 1u);
    BlockTriDiagonalMatrixType chain = BlockChain(3, 2, true);
    const BlockVerbosity verbose(0x1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(LanczosBlockTriDiagonalize(H.O, s.data(), 1e-12, &chain, 0.0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Start of LanczosBlockTriDiagonalizeRC\n"), std::string::npos) << out;
    EXPECT_EQ(s[0].QComplex, 1u);
    EXPECT_EQ(Coefficients(s[0]).at(Det("1100")), Cplx(1.0, 0.0));
    EXPECT_EQ(Coefficients(s[1]).at(Det("0110")), Cplx(0.5, 0.5));
  }
  {
    Op H(4);
    OpenChain(H, 4, 1.0);
    H.MakeComplex({2});
    H.Density(0, 1, 0.5);  // a real block beside the complex one: mixed
    SetQComplexOperator(&H.O);
    ASSERT_EQ(H.O.QComplex, 2u);
    std::vector<WaveFunctionType> s = SharedBlock(4, {{{"1100", 1.0}}, {{"0110", 1.0}}});
    BlockTriDiagonalMatrixType chain = BlockChain(3, 2, true);
    const BlockVerbosity verbose(0x1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(LanczosBlockTriDiagonalize(H.O, s.data(), 1e-12, &chain, 0.0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Start of LanczosBlockTriDiagonalize\nStart of LanczosBlockTriDiagonalizeMR\nStart of "
              "LanczosBlockTriDiagonalizeMC\n");
    EXPECT_EQ(s[0].QComplex, 1u);
    EXPECT_EQ(s[1].QComplex, 1u);
  }
  {
    Op H(6);
    InteractingRing(H, 6);
    const DeterminantRestrictionType R = FirstThreeModes(6);
    for (const BlockFamily& f : BlockFamilies(R)) {
      std::vector<WaveFunctionType> s = SharedBlock(6, {{{"100110", 1.0}}, {{"011001", 0.7}}});
      BlockTriDiagonalMatrixType chain = BlockChain(5, 2, false);
      BlockKrylovBasis basis;
      const BlockVerbosity quiet(0);
      testing::internal::CaptureStdout();
      ASSERT_EQ(f.run(H.O, s, 1e-12, &chain, &basis), 0);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << f.name;
    }
  }
}

// Turning start functions complex fails: the line names the function, those turned by the call are
// turned back, the chain is untouched.
TEST(BlockLanczos, FailedTurnToComplexIsUndone) {
  const FewThreads threads;
  Op H(4);
  OpenChain(H, 4, 1.0);
  struct Case {
    const char* what;
    bool complexOperator;
    const char* line;
  };
  const Case cases[] = {
      {"mixed block",
       false,
       "LanczosBlockTriDiagonalize called with a set of wave-functions that are mixed real and complex.\nTurned the "
       "wave-function complex in step 1.\nBut failed at function 1.\n"},
      {"complex operator",
       true,
       "LanczosBlockTriDiagonalizeCR called with a real wave-function and a complex Hamiltonian.\nTurned the "
       "wave-function complex in step 1.\nBut failed at function 1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Op Hc(4);
    OpenChain(Hc, 4, std::polar(1.0, 0.4));
    const OperatorType& op = c.complexOperator ? Hc.O : H.O;
    std::vector<StartTerms> members = {{{"1100", 1.0}}, {{"0110", 1.0}}};
    if (!c.complexOperator) members.push_back({{"0011", Cplx(0.0, 1.0)}});
    std::vector<WaveFunctionType> s = SharedBlock(4, members);
    BlockTriDiagonalMatrixType chain = BlockChain(3, unsigned(members.size()), true);
    const BlockTriDiagonalMatrixType before = chain;
    testing::internal::CaptureStdout();
    WaveFunctionFailPageAllocationsAfter(1);  // the first function gets its imaginary page
    const int status = LanczosBlockTriDiagonalize(op, s.data(), 1e-12, &chain, 0.0);
    WaveFunctionFailPageAllocationsAfter(-1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(s[0].QComplex, 0u);
    EXPECT_EQ(s[1].QComplex, 0u);
    EXPECT_EQ(chain.A.size(), before.A.size());
    for (size_t e = 0; e < chain.B.size(); ++e) EXPECT_EQ(chain.B[e].re, before.B[e].re);
  }
}

// A start block without weight: every level empty; the plain family says so, the Krylov family
// hands back an empty basis.
TEST(BlockLanczos, StartBlockWithoutWeight) {
  const FewThreads threads;
  Op H(4);
  OpenChain(H, 4, 1.0);
  const DeterminantRestrictionType R = AllowEverything(4);
  for (const BlockFamily& f : BlockFamilies(R)) {
    SCOPED_TRACE(f.name);
    std::vector<WaveFunctionType> s = SharedBlock(4, {{{"1100", 0.0}}, {{"0110", 0.0}}});
    BlockTriDiagonalMatrixType chain = BlockChain(3, 2, false);
    BlockKrylovBasis basis;
    const BlockVerbosity verbose(0x1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.run(H.O, s, 1e-12, &chain, &basis), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const bool krylov = std::string(f.name).find("Krylov") != std::string::npos;
    EXPECT_EQ(out.find("Reduce dimension from 2 to 0 in block 0\n") != std::string::npos, !krylov) << out;
    EXPECT_EQ(chain.BlockSizes, std::vector<uint32_t>({2, 0, 0, 0}));
    for (double x : chain.ARe) EXPECT_EQ(x, 0.0);
    for (double x : chain.BRe) EXPECT_EQ(x, 0.0);
    for (const auto& level : basis) EXPECT_TRUE(level.empty());
  }
}

// H = s (0.3 n0 + n1 + 0.5 n2 + 2 n3) from c0^dag + c1^dag and c2^dag + c3^dag: each start
// function meets two levels, so the chain has two levels of two functions in every unit s of
// energy (a residual of size s is no rounding, however small s is), and G(s z) = G(z) / s with
// G_00 = 1 / (z - 0.3) + 1 / (z - 1), G_11 = 1 / (z - 0.5) + 1 / (z - 2), G_01 = 0.
TEST(BlockLanczos, ChainInAnyUnitOfEnergy) {
  const FewThreads threads;
  const DeterminantRestrictionType R = AllowEverything(4);
  for (double unit : {1e-12, 1e-6, 1.0, 1e6}) {
    Op H(4);
    H.Hop(0, 0, 0.3 * unit);
    H.Hop(1, 1, unit);
    H.Hop(2, 2, 0.5 * unit);
    H.Hop(3, 3, 2.0 * unit);
    for (const BlockFamily& f : BlockFamilies(R)) {
      SCOPED_TRACE(std::string(f.name) + " in units of " + std::to_string(unit));
      std::vector<WaveFunctionType> s =
          SharedBlock(4, {{{"1000", 1.0}, {"0100", 1.0}}, {{"0010", 1.0}, {"0001", 1.0}}});
      BlockTriDiagonalMatrixType chain = BlockChain(4, 2, false);
      BlockKrylovBasis basis;
      const BlockVerbosity quiet(0);
      ASSERT_EQ(f.run(H.O, s, 1.4901161193847657e-10, &chain, &basis), 0);
      EXPECT_EQ(chain.BlockSizes, std::vector<uint32_t>({2, 2, 2, 0, 0}));
      for (Cplx z : {Cplx(0.5, 0.1), Cplx(0.2, 0.05), Cplx(1.7, 0.3)}) {
        std::vector<Cplx> got = ChainGreen(chain, unit * z);
        for (Cplx& g : got) g *= unit;
        const Cplx g0 = 1.0 / (z - 0.3) + 1.0 / (z - 1.0), g1 = 1.0 / (z - 0.5) + 1.0 / (z - 2.0);
        ExpectBlockGreenNear(got, {g0, 0.0, 0.0, g1}, 1e-12, "G");
      }
    }
  }
}

// Calls that do not fit are refused with a line and status 1, the chain and the start block as given.
TEST(BlockLanczos, RefusedCalls) {
  const FewThreads threads;
  Op H(4);
  OpenChain(H, 4, 1.0);
  struct Case {
    const char* what;
    std::function<void(BlockTriDiagonalMatrixType&, std::vector<WaveFunctionType>&)> spoil;
    const char* line;
  };
  const Case cases[] = {
      {"no level",
       [](BlockTriDiagonalMatrixType& c, std::vector<WaveFunctionType>&) {
         c = BlockTriDiagonalMatrixType();
         c.N = 0;
         c.BlockSize = 2;
         InitBlockTridiagonalMatrix(&c);
       },
       "Error in LanczosBlockTriDiagonalize: the chain must have at least one level (N = 0); nothing computed\n"},
      {"complex storage for a real problem",
       [](BlockTriDiagonalMatrixType& c, std::vector<WaveFunctionType>&) { c = BlockChain(3, 2, true); },
       "Error in LanczosBlockTriDiagonalize: the chain must hold real elements (QComplex 0) for a real operator and "
       "real start functions\n"},
      {"chain shorter than its N",
       [](BlockTriDiagonalMatrixType& c, std::vector<WaveFunctionType>&) { c.N = 7; },
       "Error in LanczosBlockTriDiagonalize: the chain is not initialised for its N and BlockSize\n"},
      {"start functions on two bases",
       [](BlockTriDiagonalMatrixType&, std::vector<WaveFunctionType>& s) { s[1] = Wave(4, {{"0110", 1.0}}); },
       "Error in LanczosBlockTriDiagonalize: the start functions must share one determinant basis\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<WaveFunctionType> s = SharedBlock(4, {{{"1100", 1.0}}, {{"0110", 1.0}}});
    BlockTriDiagonalMatrixType chain = BlockChain(3, 2, false);
    c.spoil(chain, s);
    const BlockTriDiagonalMatrixType before = chain;
    testing::internal::CaptureStdout();
    EXPECT_EQ(LanczosBlockTriDiagonalize(H.O, s.data(), 1e-12, &chain, 0.0), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(chain.ARe, before.ARe);
    EXPECT_EQ(chain.BRe, before.BRe);
    EXPECT_EQ(chain.BlockSizes, before.BlockSizes);
    EXPECT_EQ(s[0].QComplex, 0u);
  }
}

// All determinants of 7 particles in 17 modes: 19448, two pages per level. A failed application
// of H to level 1 doubles the threshold, truncates and repeats; the chain comes out right.
TEST(BlockLanczos, FailedApplicationOnSeveralPagesIsRecovered) {
  const FewThreads threads(4);
  const unsigned L = 17;
  Op H(L);
  InteractingRing(H, L);
  // Two start functions over every determinant with 7 of 17 modes occupied.
  StartTerms a, b;
  for (uint32_t bits = 0; bits < (1u << L); ++bits) {
    if (__builtin_popcount(bits) != 7) continue;
    std::string d(L, '0');
    for (unsigned m = 0; m < L; ++m)
      if (bits & (1u << m)) d[m] = '1';
    // Every seventh determinant carries weight below the doubled threshold: the truncation of the
    // recovery takes it out of the basis that level 1 shares with the start block.
    const bool tiny = a.size() % 7 == 3;
    a.push_back({d, tiny ? 1e-12 : std::sin(0.37 * bits)});
    b.push_back({d, tiny ? -2e-12 : std::cos(0.11 * bits)});
  }
  std::vector<WaveFunctionType> s = SharedBlock(L, {a, b});
  ASSERT_GT(s[0].NBlok, 1u);
  std::vector<WaveFunctionType> reference_start = SharedBlock(L, {a, b});
  // A hash table that fits the size (the fixture's is made for a few determinants).
  ASSERT_EQ(BlockWaveFunctionResetKeylist(s.data(), 16, 2), 0);
  ASSERT_EQ(BlockWaveFunctionResetKeylist(reference_start.data(), 16, 2), 0);
  BlockTriDiagonalMatrixType reference = BlockChain(2, 2, false), chain = BlockChain(2, 2, false);
  ASSERT_EQ(LanczosBlockTriDiagonalize(H.O, reference_start.data(), 1e-10, &reference, 0.0), 0);
  BlockLanczosFailApplication(1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LanczosBlockTriDiagonalize(H.O, s.data(), 1e-10, &chain, 0.0), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Start of LanczosBlockTriDiagonalize\nStart of LanczosBlockTriDiagonalizeRR\n"
            "Allocation of new memory failed in LanczosBlockTriDiagonalizeRR for the function BlockOperatorPsiRR\n"
            "reduce accuracy of the wave-function by a factor of two from  1.000000000000000E-10 to  "
            "2.000000000000000E-10\n\n");
  EXPECT_EQ(chain.BlockSizes, reference.BlockSizes);
  for (size_t e = 0; e < chain.ARe.size(); ++e) EXPECT_NEAR(chain.ARe[e], reference.ARe[e], 1e-8) << e;
  for (size_t e = 0; e < chain.BRe.size(); ++e) EXPECT_NEAR(chain.BRe[e], reference.BRe[e], 1e-8) << e;
  // The start functions lost the tiny determinants, and kept every other one at its value.
  const auto full = Coefficients(SharedBlock(L, {a})[0]);
  const auto kept = Coefficients(s[0]);
  EXPECT_EQ(kept.size(), a.size() - (a.size() + 3) / 7);
  for (const auto& [d, c] : kept) EXPECT_EQ(c, full.at(d));
  EXPECT_EQ(s[0].N, s[1].N);
}

TEST(BlockLanczosDeathTest, FailedApplicationOnOnePageEndsTheProgram) {
  const FewThreads threads;
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  Op H(4);
  OpenChain(H, 4, 1.0);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::vector<WaveFunctionType> s = SharedBlock(4, {{{"1100", 1.0}}, {{"0110", 1.0}}});
        BlockTriDiagonalMatrixType chain = BlockChain(3, 2, false);
        BlockKrylovBasis basis;
        BlockLanczosFailApplication(1);
        LanczosBlockTriDiagonalizeKrylov(H.O, s.data(), 1e-10, &chain, &basis);
      },
      testing::ExitedWithCode(1),
      "Allocation of new memory failed in LanczosBlockTriDiagonalizeKrylovRR for the function BlockOperatorPsiRR\n"
      "reduce accuracy of the wave-function by a factor of two from  1.000000000000000E-10 to  "
      "2.000000000000000E-10\n\n"
      "Allocation failed");
}

}  // namespace
