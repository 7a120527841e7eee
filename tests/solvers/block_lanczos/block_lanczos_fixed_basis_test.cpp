// Block Lanczos chains whose basis stops growing: the levels on the fixed basis with the sparse
// matrix of H give the term-by-term chain (real and complex, with truncation, deflation and a
// level that leaves the basis again), a budget of 0 keeps the term-by-term steps, the restricted
// chain settles there too (the products within the restriction), and the Krylov family stays
// term by term.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "block_lanczos_fixtures.h"
#include "host/verbosity.h"
#include "manybody/ortho/orthonormalize.h"
#include "solvers/block_lanczos/block_lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

using namespace lanczos_test;
using namespace block_lanczos_test;

namespace {

using BlockRun = std::function<int(std::vector<WaveFunctionType>&, BlockTriDiagonalMatrixType*)>;

// A block chain, the text of its report lines (mask 0x200 and the deflation lines of 0x1).
struct BlockChainRun {
  BlockTriDiagonalMatrixType chain;
  std::string text;
  bool Fixed() const { return text.find("on a fixed basis") != std::string::npos; }
};

BlockChainRun RunBlockChain(unsigned N, unsigned B, bool complex, double budget,
                            const std::function<std::vector<WaveFunctionType>()>& start, const BlockRun& run) {
  BlockChainRun out;
  out.chain = BlockChain(N, B, complex);
  std::vector<WaveFunctionType> s = start();
  const uint32_t saved = GlobalVerbosity;
  GlobalVerbosity = 0x201;
  testing::internal::CaptureStdout();
  {
    const LanczosSparseMatrixBudgetScope scope(budget);
    EXPECT_EQ(run(s, &out.chain), 0);
  }
  out.text = testing::internal::GetCapturedStdout();
  GlobalVerbosity = saved;
  return out;
}

// Same block sizes, and every element of the used blocks within 1e-12 of the largest.
void ExpectSameBlockChain(const BlockTriDiagonalMatrixType& x, const BlockTriDiagonalMatrixType& y, const char* what) {
  ASSERT_EQ(x.BlockSizes, y.BlockSizes) << what;
  const bool complex = x.QComplex != 0;
  const size_t na = complex ? x.A.size() : x.ARe.size(), nb = complex ? x.B.size() : x.BRe.size();
  auto a = [&](const BlockTriDiagonalMatrixType& c, size_t e) {
    return complex ? Cplx(c.A[e].re, c.A[e].im) : Cplx(c.ARe[e]);
  };
  auto b = [&](const BlockTriDiagonalMatrixType& c, size_t e) {
    return complex ? Cplx(c.B[e].re, c.B[e].im) : Cplx(c.BRe[e]);
  };
  double scale = 0.0;
  for (size_t e = 0; e < na; ++e) scale = std::max(scale, std::abs(a(x, e)));
  for (size_t e = 0; e < nb; ++e) scale = std::max(scale, std::abs(b(x, e)));
  for (size_t e = 0; e < na; ++e) EXPECT_NEAR(std::abs(a(x, e) - a(y, e)), 0.0, 1e-12 * scale) << what << " A " << e;
  for (size_t e = 0; e < nb; ++e) EXPECT_NEAR(std::abs(b(x, e) - b(y, e)), 0.0, 1e-12 * scale) << what << " B " << e;
}

BlockRun Plain(const OperatorType& H, double eps) {
  return [&H, eps](std::vector<WaveFunctionType>& s, BlockTriDiagonalMatrixType* c) {
    return LanczosBlockTriDiagonalize(H, s.data(), eps, c, 0.1);
  };
}

// Three particles on a ring of 8 sites (56 determinants) seen from three start functions: the
// union of the levels' bases grows for a few levels, then is the sector.
std::vector<StartTerms> RingMembers(bool complex) {
  return {{{"11100000", Cplx(0.8, complex ? 0.3 : 0.0)}, {"10010100", -0.5}},
          {{"10101000", 0.6}, {"01010001", -0.9}},
          {{"11000010", 0.5}, {"00011100", 0.5}, {"11100000", 0.1}}};
}

// The interacting ring of 8 sites threaded by a flux, with site energies: a mixed operator whose
// chains have complex levels.
void FluxRing(Op& flux) {
  const Cplx phase = std::polar(1.0, 0.37);
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned j = (i + 1) % 8;
    flux.Hop(i, j, -phase);
    flux.Hop(j, i, -std::conj(phase));
    flux.Hop(i, i, 0.2 * i - 0.5);
    flux.Density(i, j, 0.9);
  }
  SetQComplexOperator(&flux.O);
}

// The levels before the chain loses orthogonality: the two paths round differently. Thresholds 0
// (nothing truncated) and 1e-3 (truncation removes coefficients on both paths), each on the real
// ring, a complex start block on it and a ring threaded by a flux (a mixed operator, complex
// levels); the flux ring also from a real start block through the dispatcher's complex copy.
TEST(BlockLanczosFixedBasis, SparseLevelsGiveTheTermByTermChain) {
  const FewThreads threads;
  Op ring(8), flux(8);
  InteractingRing(ring, 8);
  FluxRing(flux);
  ASSERT_NE(flux.O.QComplex, 0u);
  struct Case {
    const char* name;
    const OperatorType& H;
    bool complexStart, complexChain;
  };
  const Case cases[] = {{"real", ring.O, false, false},
                        {"complex start", ring.O, true, true},
                        {"flux ring", flux.O, true, true},
                        {"flux ring, real start", flux.O, false, true}};
  const unsigned N = 8;
  for (const Case& c : cases)
    for (double eps : {0.0, 1e-3}) {
      SCOPED_TRACE(std::string(c.name) + (eps > 0.0 ? ", truncated" : ""));
      auto start = [&] { return SharedBlock(8, RingMembers(c.complexStart), c.complexStart); };
      const BlockChainRun sparse = RunBlockChain(N, 3, c.complexChain, -1.0, start, Plain(c.H, eps));
      const BlockChainRun term = RunBlockChain(N, 3, c.complexChain, 0.0, start, Plain(c.H, eps));
      EXPECT_TRUE(sparse.Fixed()) << sparse.text;
      EXPECT_FALSE(term.Fixed()) << term.text;
      ExpectSameBlockChain(sparse.chain, term.chain, c.name);
    }
  // A longer chain on the fixed basis is the resolvent of the sector away from the real axis.
  auto start = [&] { return SharedBlock(8, RingMembers(false)); };
  const BlockChainRun longer = RunBlockChain(30, 3, false, -1.0, start, Plain(ring.O, 0.0));
  EXPECT_TRUE(longer.Fixed());
  const std::vector<WaveFunctionType> s = start();
  const BlockDenseReference dense(ring.O, s, [](const std::vector<uint8_t>&) { return true; });
  EXPECT_EQ(dense.space.basis.size(), 56u);
  for (Cplx z : {Cplx(-4.0, 3.0), Cplx(1.0, 4.0), Cplx(6.0, 3.5)}) {
    const std::vector<Cplx> got = ChainGreen(longer.chain, z), want = dense.Green(z);
    for (size_t e = 0; e < want.size(); ++e) EXPECT_LT(std::abs(got[e] - want[e]), 1e-6) << z << " " << e;
  }
}

// Two start functions (on sites 0 and 2) on two copies of a one-particle chain of six sites whose
// bond 3-4 is weak: with a threshold above its share, every level loses site 4, the union of the
// bases stops growing at sites 0 .. 3 of each copy with site 3 open, the next level has weight there and the chain goes
// back to the term-by-term steps (which truncate site 4 away again). One chain either way.
TEST(BlockLanczosFixedBasis, LevelLeavingTheBasisGoesBackToTheTermSteps) {
  const FewThreads threads;
  Op H(12);
  const double bonds[5][3] = {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {3, 4, 1e-6}, {4, 5, 1.0}};
  for (unsigned copy : {0u, 6u}) {
    for (const auto& bond : bonds) {
      H.Hop(copy + unsigned(bond[0]), copy + unsigned(bond[1]), bond[2]);
      H.Hop(copy + unsigned(bond[1]), copy + unsigned(bond[0]), bond[2]);
    }
    H.Hop(copy + 1, copy + 1, copy == 0 ? 0.7 : -0.4);
  }
  SetQComplexOperator(&H.O);
  auto start = [] {
    return SharedBlock(12, {{{"100000000000", 1.0}, {"001000000000", 0.5}},
                            {{"000000100000", 1.0}, {"000000001000", -0.7}}});
  };
  const BlockChainRun sparse = RunBlockChain(7, 2, false, -1.0, start, Plain(H.O, 1e-4));
  EXPECT_NE(sparse.text.find("on a fixed basis of 8 determinants"), std::string::npos) << sparse.text;
  EXPECT_NE(sparse.text.find("leaves the fixed basis"), std::string::npos) << sparse.text;
  const BlockChainRun term = RunBlockChain(7, 2, false, 0.0, start, Plain(H.O, 1e-4));
  EXPECT_FALSE(term.Fixed());
  ExpectSameBlockChain(sparse.chain, term.chain, "left the basis");
}

// A start block that spans the whole sector deflates on the fixed basis: the same lines and block
// sizes as term by term (BlockSizes 0 from the empty level on).
TEST(BlockLanczosFixedBasis, DeflationOnTheFixedBasis) {
  const FewThreads threads;
  Op H(6);
  InteractingRing(H, 6);
  // One particle on six sites: two start functions, the six-dimensional space exhausted after
  // three levels.
  auto start = [] {
    return SharedBlock(6, {{{"100000", 1.0}, {"000100", 0.3}}, {{"010000", 0.8}, {"001000", -0.6}}});
  };
  const BlockChainRun sparse = RunBlockChain(8, 2, false, -1.0, start, Plain(H.O, 1e-10));
  const BlockChainRun term = RunBlockChain(8, 2, false, 0.0, start, Plain(H.O, 1e-10));
  EXPECT_TRUE(sparse.Fixed()) << sparse.text;
  ExpectSameBlockChain(sparse.chain, term.chain, "deflated");
  EXPECT_EQ(sparse.chain.BlockSizes.back(), 0u);
  auto deflations = [](const std::string& t) {
    std::string lines;
    for (size_t at = t.find("Reduce dimension"); at != std::string::npos; at = t.find("Reduce dimension", at + 1))
      lines += t.substr(at, t.find('\n', at) - at + 1);
    return lines;
  };
  EXPECT_FALSE(deflations(term.text).empty()) << term.text;
  EXPECT_EQ(deflations(sparse.text), deflations(term.text));
}

// A start block on a basis H keeps to itself runs every level on the fixed basis, the start block
// as level 0 (one particle on a ring of six sites, start functions on all of them). On an open
// chain of five sites with the start block on sites 0 .. 3 (one open element of four), level 1 has
// weight on site 3 at once and the chain goes back to the term-by-term steps from level 1.
TEST(BlockLanczosFixedBasis, StartBlockOnAFixedBasis) {
  const FewThreads threads;
  Op ring(6), open(5);
  InteractingRing(ring, 6);
  for (unsigned i = 0; i + 1 < 5; ++i) {
    open.Hop(i, i + 1, -1.0);
    open.Hop(i + 1, i, -1.0);
    open.Hop(i, i, 0.3 * i);
  }
  SetQComplexOperator(&open.O);
  struct Case {
    const char* name;
    const OperatorType& H;
    unsigned nf;
    std::vector<StartTerms> members;
    const char* line;
  };
  const Case cases[] = {
      {"closed", ring.O, 6,
       {{{"100000", 1.0}, {"010000", 0.4}, {"001000", -0.3}}, {{"000100", 0.8}, {"000010", -0.6}, {"000001", 0.2}}},
       "levels from 1 on a fixed basis of 6 determinants"},
      {"open", open.O, 5, {{{"10000", 1.0}, {"01000", 0.5}}, {{"00100", 0.7}, {"00010", -0.6}}},
       "level 1 leaves the fixed basis"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = [&] { return SharedBlock(c.nf, c.members); };
    const BlockChainRun sparse = RunBlockChain(4, 2, false, -1.0, start, Plain(c.H, 1e-10));
    const BlockChainRun term = RunBlockChain(4, 2, false, 0.0, start, Plain(c.H, 1e-10));
    EXPECT_NE(sparse.text.find(c.line), std::string::npos) << sparse.text;
    EXPECT_FALSE(term.Fixed());
    ExpectSameBlockChain(sparse.chain, term.chain, c.name);
    // The start array still holds the caller's functions.
    std::vector<WaveFunctionType> s = start();
    const auto before = Coefficients(s[1]);
    BlockTriDiagonalMatrixType chain = BlockChain(4, 2, false);
    ASSERT_EQ(LanczosBlockTriDiagonalize(c.H, s.data(), 1e-10, &chain, 0.1), 0);
    EXPECT_EQ(Coefficients(s[1]), before);
  }
}

// The Krylov family, chains too short to have levels left, and a budget too
// small for the union stay term by term.
TEST(BlockLanczosFixedBasis, OtherFamiliesShortChainsAndSmallBudgetsStayTermByTerm) {
  const FewThreads threads;
  Op H(8);
  InteractingRing(H, 8);
  auto start = [] { return SharedBlock(8, RingMembers(false)); };
  const BlockChainRun krylov = RunBlockChain(6, 3, false, -1.0, start, [&](auto& s, auto* c) {
    BlockKrylovBasis basis;
    return LanczosBlockTriDiagonalizeKrylov(H.O, s.data(), 0.0, c, &basis);
  });
  EXPECT_FALSE(krylov.Fixed());
  EXPECT_FALSE(RunBlockChain(2, 3, false, -1.0, start, Plain(H.O, 0.0)).Fixed());
  const BlockChainRun tiny = RunBlockChain(6, 3, false, 4096.0, start, Plain(H.O, 0.0));
  const BlockChainRun term = RunBlockChain(6, 3, false, 0.0, start, Plain(H.O, 0.0));
  EXPECT_FALSE(tiny.Fixed());
  ExpectSameBlockChain(tiny.chain, term.chain, "tiny budget");
  ExpectSameBlockChain(krylov.chain, term.chain, "Krylov");
}

BlockRun Restricted(const OperatorType& H, const DeterminantRestrictionType& R, double eps) {
  return [&H, &R, eps](std::vector<WaveFunctionType>& s, BlockTriDiagonalMatrixType* c) {
    return LanczosBlockTriDiagonalizeRestricted(H, s.data(), R, eps, c, 0.1);
  };
}

// The restricted chain settles on its fixed basis as the plain one does: the union of the
// restricted images, the products P H there (P the restriction). A restriction that allows
// everything (the plain chain's levels) and one that bites (one or two particles on modes 0..2,
// the start block partly outside it: its rows there are dropped from every image), on the real
// ring and the flux ring (complex levels), untruncated and truncated, at 1 and 3 threads: the
// same chain as term by term.
TEST(BlockLanczosFixedBasis, RestrictedLevelsGiveTheTermByTermChain) {
  Op ring(8), flux(8);
  InteractingRing(ring, 8);
  FluxRing(flux);
  const DeterminantRestrictionType everything = AllowEverything(8), firstThree = FirstThreeModes(8);
  struct Case {
    const char* name;
    const OperatorType& H;
    const DeterminantRestrictionType& R;
    bool complexStart, complexChain;
  };
  const Case cases[] = {{"real, not biting", ring.O, everything, false, false},
                        {"real, biting", ring.O, firstThree, false, false},
                        {"complex start, biting", ring.O, firstThree, true, true},
                        {"flux ring, not biting", flux.O, everything, true, true},
                        {"flux ring, biting", flux.O, firstThree, false, true}};
  for (int threads : {1, 3}) {
    const FewThreads few(threads);
    for (const Case& c : cases)
      for (double eps : {0.0, 1e-3}) {
        SCOPED_TRACE(std::string(c.name) + (eps > 0.0 ? ", truncated" : "") + ", threads " + std::to_string(threads));
        auto start = [&] { return SharedBlock(8, RingMembers(c.complexStart), c.complexStart); };
        const BlockChainRun sparse = RunBlockChain(8, 3, c.complexChain, -1.0, start, Restricted(c.H, c.R, eps));
        const BlockChainRun term = RunBlockChain(8, 3, c.complexChain, 0.0, start, Restricted(c.H, c.R, eps));
        EXPECT_TRUE(sparse.Fixed()) << sparse.text;
        EXPECT_FALSE(term.Fixed()) << term.text;
        ExpectSameBlockChain(sparse.chain, term.chain, c.name);
      }
  }
}

// A long restricted chain on its fixed basis from a start within the restriction is the resolvent
// of P H P on the allowed determinants, and its weight (z G(z) far away) is the overlap matrix of
// the start, |P T psi|^2 of a spectrum: real and flux ring, 1 and 3 threads.
TEST(BlockLanczosFixedBasis, RestrictedChainOnAFixedBasisIsTheRestrictedResolvent) {
  Op ring(8), flux(8);
  InteractingRing(ring, 8);
  const Cplx phase = std::polar(1.0, 0.61);
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned j = (i + 1) % 8;
    flux.Hop(i, j, -phase);
    flux.Hop(j, i, -std::conj(phase));
    flux.Hop(i, i, 0.15 * i);
    flux.Density(i, j, 0.7);
  }
  SetQComplexOperator(&flux.O);
  const DeterminantRestrictionType R = FirstThreeModes(8);
  // The ring's members without their determinants outside R.
  const std::vector<StartTerms> members = {{{"10010100", 0.8}, {"01001010", -0.5}},
                                           {{"10101000", 0.6}, {"01010001", -0.9}},
                                           {{"11000010", 0.5}, {"00110100", 0.5}}};
  struct Case {
    const char* name;
    const OperatorType& H;
    bool complex;
  };
  const Case cases[] = {{"real", ring.O, false}, {"flux ring", flux.O, true}};
  for (int threads : {1, 3}) {
    const FewThreads few(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      auto start = [&] { return SharedBlock(8, members, c.complex); };
      const BlockChainRun chain = RunBlockChain(30, 3, c.complex, -1.0, start, Restricted(c.H, R, 0.0));
      EXPECT_TRUE(chain.Fixed()) << chain.text;
      const std::vector<WaveFunctionType> s = start();
      const BlockDenseReference dense(c.H, s, [&](const std::vector<uint8_t>& d) { return Allowed(d, R); });
      // 3 particles on 8 sites, one or two of them on sites 0..2: 3 * 10 + 3 * 5 determinants.
      EXPECT_EQ(dense.space.basis.size(), 45u);
      for (Cplx z : {Cplx(-4.0, 3.0), Cplx(1.0, 4.0), Cplx(6.0, 3.5)}) {
        const std::vector<Cplx> got = ChainGreen(chain.chain, z), want = dense.Green(z);
        for (size_t e = 0; e < want.size(); ++e) EXPECT_LT(std::abs(got[e] - want[e]), 1e-6) << z << " " << e;
      }
      const Cplx far(0.0, 1e7);
      const std::vector<Cplx> g = ChainGreen(chain.chain, far);
      for (size_t i = 0; i < 3; ++i)
        for (size_t k = 0; k < 3; ++k) {
          Cplx overlap = 0.0;
          for (size_t e = 0; e < dense.start[i].size(); ++e) overlap += std::conj(dense.start[i][e]) * dense.start[k][e];
          EXPECT_LT(std::abs(far * g[i * 3 + k] - overlap), 1e-5) << i << " " << k;
        }
    }
  }
}

// The residual's orthonormalisation in large units: two members s v and s v (1 + 2^-40) span one
// direction as far as their overlap matrix can tell (its second eigenvalue, s^2 2^-81, lies far
// below the matrix's rounding of s^2 2^-52, so its computed value is that rounding, of either
// sign, and above the absolute threshold when positive, for s of 1e13 and more). With the noise
// fraction that direction goes, in the fixed-basis level and in the same-basis Loewdin of wave
// functions alike, real and complex; without it (every other caller) the rounding decides, as
// before. A true second direction of relative size 1e-3 stays either way, and the kept members are
// orthonormal.
TEST(BlockLanczosFixedBasis, ResidualDirectionsBelowTheOverlapRoundingAreDropped) {
  const double threshold = 1.4901161193847657e-10;
  const double noise = std::ldexp(2.0, -48);
  for (const double scale : {1e13, 1e20, 1e100}) {
    for (const bool complex : {false, true}) {
      for (const double second : {std::ldexp(1.0, -40), 1e-3}) {
        const bool dependent = second < 1e-6;
        const Cplx phase = complex ? Cplx(0.6, 0.8) : Cplx(1.0);
        const Cplx a0 = scale * 0.8 * phase, a1 = scale * 0.6 * phase;
        const Cplx b0 = a0 * (1.0 + second), b1 = a1 * (1.0 - (dependent ? 0.0 : 2.0 * second));
        char unit[32];
        std::snprintf(unit, sizeof unit, "scale %g", scale);
        const std::string what = std::string(unit) + (complex ? " complex" : " real") +
                                 (dependent ? " near copy" : " second direction");
        for (const double fraction : {noise, 0.0}) {
          // The fixed-basis level: members on two elements.
          korvan::block_lanczos::FixedBasisLevel W, scratch;
          ASSERT_TRUE(korvan::block_lanczos::InitFixedBasisLevel(&W, 2, 2, complex));
          ASSERT_TRUE(korvan::block_lanczos::InitFixedBasisLevel(&scratch, 2, 2, complex));
          const Cplx x[2][2] = {{a0, a1}, {b0, b1}};  // member, element
          for (unsigned m = 0; m < 2; ++m)
            for (unsigned e = 0; e < 2; ++e) {
              W.re[e * 2 + m] = x[m][e].real();
              if (complex) W.im[e * 2 + m] = x[m][e].imag();
            }
          unsigned kept = 2;
          ASSERT_EQ(korvan::block_lanczos::OrthonormalizeFixedBasisLevel(&W, &kept, threshold, &scratch, fraction), 0);
          const unsigned expected = dependent && fraction > 0.0 ? 1u : 2u;
          if (!dependent || fraction > 0.0) {
            EXPECT_EQ(kept, expected) << what << " fixed level, fraction " << fraction;
          }
          if (!dependent || fraction > 0.0) {
            for (unsigned m = 0; m < kept; ++m)
              for (unsigned l = 0; l < kept; ++l) {
                Cplx dot = 0.0;
                for (unsigned e = 0; e < 2; ++e) {
                  const Cplx u(W.re[e * 2 + m], complex ? W.im[e * 2 + m] : 0.0);
                  const Cplx v(W.re[e * 2 + l], complex ? W.im[e * 2 + l] : 0.0);
                  dot += std::conj(u) * v;
                }
                EXPECT_NEAR(std::abs(dot - Cplx(m == l ? 1.0 : 0.0)), 0.0, 1e-9) << what << " fixed level";
              }
          }
          // The same two members as wave functions on one basis.
          std::vector<WaveFunctionType> block = SharedBlock(4, {{{"1000", a0}, {"0100", a1}}, {{"1000", b0}, {"0100", b1}}},
                                                            complex);
          std::vector<WaveFunctionType> out(2);
          unsigned count = 2;
          const int status = complex ? ComplexWaveFunctionListSVDOrthogonalizeSameBasis(block.data(), out.data(), &count,
                                                                                        threshold, true, fraction)
                                     : RealWaveFunctionListSVDOrthogonalizeSameBasis(block.data(), out.data(), &count,
                                                                                     threshold, true, fraction);
          ASSERT_EQ(status, 0) << what;
          if (!dependent || fraction > 0.0) {
            EXPECT_EQ(count, expected) << what << " wave functions, fraction " << fraction;
          }
          for (unsigned m = 0; m < count; ++m) WaveFunctionFreeValues(&out[m]);
          for (unsigned m = 1; m < 2; ++m) WaveFunctionFreeValues(&block[m]);
          WaveFunctionFree(&block[0]);
        }
      }
    }
  }
}

// A faint but true second direction of the residual: members s (0.8, 0.6, 0) and s (0.8, 0.6, r)
// have overlap eigenvalues of about 2 s^2 and s^2 r^2 / 2, the second above the noise fraction and
// the absolute threshold, so both stay. One Loewdin pass normalises it only to about the overlap's
// rounding over that ratio (1e-3 at r = 1e-6); in large units the block Lanczos chain went on with
// such a member and moved the spectra of the other starts by 0.1 %. With the noise fraction (the
// residual's orthonormalisation) the kept members are orthonormal, in the fixed-basis level and in
// the same-basis Loewdin of wave functions alike, real and complex.
TEST(BlockLanczosFixedBasis, AFaintResidualDirectionComesOutOrthonormal) {
  const double threshold = 1.4901161193847657e-10;
  const double noise = std::ldexp(2.0, -48);
  for (const double scale : {1e6, 1e13}) {
    for (const bool complex : {false, true}) {
      for (const double r : {1e-6, 1e-5}) {
        const Cplx phase = complex ? Cplx(0.6, 0.8) : Cplx(1.0);
        const Cplx x[2][3] = {{scale * 0.8 * phase, scale * 0.6 * phase, 0.0},
                              {scale * 0.8 * phase, scale * 0.6 * phase, scale * r * phase}};  // member, element
        char name[64];
        std::snprintf(name, sizeof name, "scale %g %s r %g", scale, complex ? "complex" : "real", r);
        korvan::block_lanczos::FixedBasisLevel W, scratch;
        ASSERT_TRUE(korvan::block_lanczos::InitFixedBasisLevel(&W, 2, 3, complex));
        ASSERT_TRUE(korvan::block_lanczos::InitFixedBasisLevel(&scratch, 2, 3, complex));
        for (unsigned m = 0; m < 2; ++m)
          for (unsigned e = 0; e < 3; ++e) {
            W.re[e * 2 + m] = x[m][e].real();
            if (complex) W.im[e * 2 + m] = x[m][e].imag();
          }
        unsigned kept = 2;
        ASSERT_EQ(korvan::block_lanczos::OrthonormalizeFixedBasisLevel(&W, &kept, threshold, &scratch, noise), 0);
        ASSERT_EQ(kept, 2u) << name;
        for (unsigned m = 0; m < 2; ++m)
          for (unsigned l = 0; l < 2; ++l) {
            Cplx dot = 0.0;
            for (unsigned e = 0; e < 3; ++e)
              dot += std::conj(Cplx(W.re[e * 2 + m], complex ? W.im[e * 2 + m] : 0.0)) *
                     Cplx(W.re[e * 2 + l], complex ? W.im[e * 2 + l] : 0.0);
            EXPECT_NEAR(std::abs(dot - Cplx(m == l ? 1.0 : 0.0)), 0.0, 1e-9) << name << " fixed level " << m << l;
          }

        std::vector<WaveFunctionType> block =
            SharedBlock(4, {{{"1000", x[0][0]}, {"0100", x[0][1]}}, {{"1000", x[1][0]}, {"0100", x[1][1]}, {"0010", x[1][2]}}},
                        complex);
        std::vector<WaveFunctionType> out(2);
        unsigned count = 2;
        const int status =
            complex ? ComplexWaveFunctionListSVDOrthogonalizeSameBasis(block.data(), out.data(), &count, threshold, true, noise)
                    : RealWaveFunctionListSVDOrthogonalizeSameBasis(block.data(), out.data(), &count, threshold, true, noise);
        ASSERT_EQ(status, 0) << name;
        ASSERT_EQ(count, 2u) << name;
        const std::map<std::vector<uint8_t>, Cplx> c[2] = {lanczos_test::Coefficients(out[0]),
                                                            lanczos_test::Coefficients(out[1])};
        for (unsigned m = 0; m < 2; ++m)
          for (unsigned l = 0; l < 2; ++l) {
            Cplx dot = 0.0;
            for (const auto& [d, u] : c[m])
              if (const auto v = c[l].find(d); v != c[l].end()) dot += std::conj(u) * v->second;
            EXPECT_NEAR(std::abs(dot - Cplx(m == l ? 1.0 : 0.0)), 0.0, 1e-9) << name << " wave functions " << m << l;
          }
        for (unsigned m = 0; m < count; ++m) WaveFunctionFreeValues(&out[m]);
        for (unsigned m = 1; m < 2; ++m) WaveFunctionFreeValues(&block[m]);
        WaveFunctionFree(&block[0]);
      }
    }
  }
}

}  // namespace
