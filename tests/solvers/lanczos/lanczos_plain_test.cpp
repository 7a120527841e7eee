// Plain and restricted Lanczos tridiagonalisation: closed forms of the open chain, the first
// moments, agreement of the kind variants and the dense resolvent, and where restrictions act.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "greens/chains/chain_eigensystem.h"
#include "greens/chains/green_conversions.h"
#include "manybody/apply/basis_restriction.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

// One particle at the end of an open chain of L sites: the chain is the lattice itself.
WaveFunctionType EndSite(unsigned L, bool complex_kind = false) {
  return Wave(L, {{std::string(1, '1') + std::string(L - 1, '0'), 1.0}}, complex_kind);
}

void ExpectOpenChain(const TriDiagonalMatrixType& M, unsigned L, double t) {
  EXPECT_EQ(M.a[0], 0.0);
  EXPECT_NEAR(M.b[0], 1.0, 1e-15);
  for (unsigned k = 1; k <= L; ++k) EXPECT_NEAR(M.a[k], 0.0, 1e-13) << "a[" << k << "]";
  for (unsigned k = 1; k < L; ++k) EXPECT_NEAR(M.b[k], t, 1e-13) << "b[" << k << "]";
  // Poles 2t cos(pi k/(L+1)) with weights 2/(L+1) sin^2(pi k/(L+1)).
  ListOfPoles P;
  TriDiagonalMatrixType head = M;
  head.N = L;
  ASSERT_EQ(TriDiagonalMatrixToListOfPoles(head, &P), 0);
  ASSERT_EQ(P.N, L);
  std::vector<std::pair<double, double>> poles;
  for (unsigned k = 0; k < L; ++k) poles.push_back({P.a[k], P.b[k]});
  std::sort(poles.begin(), poles.end());
  for (unsigned k = 1; k <= L; ++k) {
    const double x = M_PI * k / (L + 1);
    const auto& pole = poles[L - k];  // ascending energies, cos falls with k
    EXPECT_NEAR(pole.first, 2.0 * t * std::cos(x), 1e-12) << k;
    EXPECT_NEAR(pole.second, 2.0 / (L + 1) * std::sin(x) * std::sin(x), 1e-12) << k;
  }
}

TEST(LanczosPlain, OpenChainFromItsEnd) {
  const FewThreads threads;
  const unsigned L = 7;
  const double t = 0.8;
  struct Case {
    const char* name;
    std::complex<double> hop;  // a phase on every bond is a gauge: same chain
    bool complex_psi;
    int (*member)(const OperatorType&, WaveFunctionType, double, TriDiagonalMatrixType*, double);
  };
  const Case cases[] = {
      {"RR", t, false, LanczosTriDiagonalizeRR},
      {"RC", t, true, LanczosTriDiagonalizeRC},
      {"CC", std::polar(t, 0.7), true, LanczosTriDiagonalizeCC},
      {"CR", std::polar(t, -1.1), false, LanczosTriDiagonalizeCR},
      {"dispatch real", t, false, LanczosTriDiagonalize},
      {"dispatch complex", std::polar(t, 2.0), false, LanczosTriDiagonalize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op H(L);
    OpenChain(H, L, c.hop);
    TriDiagonalMatrixType M = Chain(L);
    ASSERT_EQ(c.member(H.O, EndSite(L, c.complex_psi), 0.0, &M, 0.0), 0);
    ExpectOpenChain(M, L, t);
  }
}

// b0^2 = <psi|psi>, a1 = <H>, b1^2 = <H^2> - <H>^2 for an unnormalised many-body start function.
TEST(LanczosPlain, FirstMomentsOfAnInteractingRing) {
  const FewThreads threads;
  const unsigned L = 6;
  Op H(L);
  InteractingRing(H, L);
  const std::vector<std::pair<std::string, Cplx>> terms = {
      {"111000", 0.7}, {"101010", -1.3}, {"010101", 0.4}, {"001110", 2.0}};
  WaveFunctionType psi = Wave(L, terms);
  WaveFunctionType hpsi;
  ASSERT_EQ(OperatorPsiRR(H.O, psi, &hpsi), 0);
  const double norm2 = RealWaveFunctionCalculateNormSqr(psi);
  const double h1 = RealWaveFunctionDotProduct(&psi, &hpsi) / norm2;
  const double h2 = RealWaveFunctionCalculateNormSqr(hpsi) / norm2;
  WaveFunctionFree(&hpsi);
  WaveFunctionFree(&psi);
  TriDiagonalMatrixType M = Chain(3);
  ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(L, terms), 0.0, &M, 0.1), 0);
  EXPECT_NEAR(M.b[0] * M.b[0], norm2, 1e-12 * norm2);
  EXPECT_NEAR(M.a[1], h1, 1e-12);
  EXPECT_NEAR(M.b[1] * M.b[1], h2 - h1 * h1, 1e-11);
}

// The whole sector (20 determinants) reached: the chain is the resolvent of psi.
TEST(LanczosPlain, ChainIsTheResolventAndTheVariantsAgree) {
  const FewThreads threads;
  const unsigned L = 6;
  const std::vector<std::pair<std::string, Cplx>> terms = {{"110100", 0.9}, {"011010", -0.5}, {"100011", 0.25}};
  Op Hr(L);
  InteractingRing(Hr, L);
  DenseReference ref(Hr.O, Wave(L, terms), [](const std::vector<uint8_t>&) { return true; });
  ASSERT_EQ(ref.basis.size(), 20u);
  // Twelve levels stay ahead of the loss of orthogonality; the tail beyond them is tiny at |Im z| >= 0.05.
  const unsigned N = 12;
  TriDiagonalMatrixType RR = Chain(N);
  ASSERT_EQ(LanczosTriDiagonalizeRR(Hr.O, Wave(L, terms), 0.0, &RR, 0.0), 0);
  for (Cplx z : {Cplx(-3.0, 2.0), Cplx(0.3, 3.0), Cplx(4.0, 2.5)})
    EXPECT_LT(std::abs(ChainGreen(RR, z) - ref.Green(z)), 1e-6) << z;

  struct Case {
    const char* name;
    std::vector<unsigned> complex_lengths;  // blocks stored as complex: {2, 4} complex, {2} mixed
    bool complex_psi;
    int (*member)(const OperatorType&, WaveFunctionType, double, TriDiagonalMatrixType*, double);
  };
  const Case cases[] = {
      {"RC", {}, true, LanczosTriDiagonalizeRC},         {"CC", {2, 4}, true, LanczosTriDiagonalizeCC},
      {"CR", {2, 4}, false, LanczosTriDiagonalizeCR},    {"MC", {2}, true, LanczosTriDiagonalizeMC},
      {"MR", {2}, false, LanczosTriDiagonalizeMR},       {"dispatch MR", {2}, false, LanczosTriDiagonalize},
      {"dispatch RC", {}, true, LanczosTriDiagonalize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op H(L);
    InteractingRing(H, L);
    H.MakeComplex(c.complex_lengths);
    EXPECT_EQ(H.O.QComplex, c.complex_lengths.empty() ? 0u : c.complex_lengths.size() == 2 ? 1u : 2u);
    TriDiagonalMatrixType M = Chain(N);
    ASSERT_EQ(c.member(H.O, Wave(L, terms, c.complex_psi), 0.0, &M, 0.0), 0);
    for (unsigned k = 0; k <= N; ++k) EXPECT_NEAR(M.a[k], RR.a[k], 1e-9) << "a[" << k << "]";
    for (unsigned k = 0; k < N; ++k) EXPECT_NEAR(M.b[k], RR.b[k], 1e-9) << "b[" << k << "]";
  }
}

// On a real operator a complex start of one phase throughout (all real, all imaginary) has the
// chain of its real form, which the dispatcher makes bit for bit; a start of mixed phases goes
// through the complex-vector chain.
TEST(LanczosPlain, StartOfOnePhaseGivesTheRealChain) {
  const FewThreads threads;
  const unsigned L = 6;
  Op H(L);
  InteractingRing(H, L);
  const std::vector<std::pair<std::string, Cplx>> terms = {{"110100", 0.9}, {"011010", -0.5}, {"100011", 0.25}};
  const unsigned N = 12;
  TriDiagonalMatrixType RR = Chain(N);
  ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(L, terms), 0.0, &RR, 0.0), 0);
  const auto times = [&](Cplx f, size_t only) {
    std::vector<std::pair<std::string, Cplx>> t = terms;
    for (size_t k = 0; k < t.size(); ++k)
      if (only >= t.size() || k == only) t[k].second *= f;
    return t;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Cplx>> start;
    bool onePhase;
  };
  const Case cases[] = {{"real", terms, true},
                        {"imaginary", times(Cplx(0.0, 1.0), 3), true},
                        {"minus imaginary", times(Cplx(0.0, -1.0), 3), true},
                        {"mixed", times(Cplx(0.0, 1.0), 1), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriDiagonalMatrixType M = Chain(N);
    ASSERT_EQ(LanczosTriDiagonalize(H.O, Wave(L, c.start, true), 0.0, &M, 0.0), 0);
    TriDiagonalMatrixType expected = Chain(N);
    if (c.onePhase) {
      expected = RR;
    } else {
      ASSERT_EQ(LanczosTriDiagonalizeRC(H.O, Wave(L, c.start, true), 0.0, &expected, 0.0), 0);
      // Its chain is not the real one: the phases mix what H couples.
      double apart = 0.0;
      for (unsigned k = 1; k < N; ++k) apart = std::max({apart, std::fabs(M.a[k] - RR.a[k]), std::fabs(M.b[k] - RR.b[k])});
      EXPECT_GT(apart, 1e-3);
    }
    for (unsigned k = 0; k <= N; ++k) EXPECT_EQ(M.a[k], expected.a[k]) << "a[" << k << "]";
    for (unsigned k = 0; k < N; ++k) EXPECT_EQ(M.b[k], expected.b[k]) << "b[" << k << "]";
  }
}

// A genuinely complex operator (a flux through the ring) against its dense resolvent.
TEST(LanczosPlain, ComplexOperatorMatchesItsResolvent) {
  const FewThreads threads;
  const unsigned L = 5;
  Op H(L);
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    const Cplx t = std::polar(1.0 + 0.1 * i, 0.4);
    H.Hop(i, j, t);
    H.Hop(j, i, std::conj(t));
    H.Density(i, j, 0.8);
  }
  SetQComplexOperator(&H.O);
  ASSERT_EQ(H.O.QComplex, 2u);  // complex hopping, real interaction
  const std::vector<std::pair<std::string, Cplx>> terms = {{"11000", Cplx(0.6, 0.2)}, {"00101", -0.8}};
  DenseReference ref(H.O, Wave(L, terms), [](const std::vector<uint8_t>&) { return true; });
  TriDiagonalMatrixType M = Chain(6);
  ASSERT_EQ(LanczosTriDiagonalize(H.O, Wave(L, terms), 0.0, &M, 0.0), 0);
  EXPECT_NEAR(M.b[0] * M.b[0], 0.36 + 0.04 + 0.64, 1e-14);
  for (Cplx z : {Cplx(-4.0, 3.0), Cplx(1.0, 4.0), Cplx(6.0, 3.5)})
    EXPECT_LT(std::abs(ChainGreen(M, z) - ref.Green(z)), 1e-6) << z;
}

TEST(LanczosPlain, ShortZeroAndRefusedChains) {
  const FewThreads threads;
  const unsigned L = 6;
  Op H(L);
  InteractingRing(H, L);
  const std::vector<std::pair<std::string, Cplx>> terms = {{"111000", 0.7}, {"100110", -0.2}};
  // N = 1: only the norm and the expectation value.
  {
    WaveFunctionType psi = Wave(L, terms);
    WaveFunctionType hpsi;
    ASSERT_EQ(OperatorPsiRR(H.O, psi, &hpsi), 0);
    const double expect = RealWaveFunctionDotProduct(&psi, &hpsi) / RealWaveFunctionCalculateNormSqr(psi);
    TriDiagonalMatrixType M = Chain(1);
    ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, std::move(psi), 0.0, &M, 0.0), 0);
    EXPECT_NEAR(M.b[0], std::sqrt(0.49 + 0.04), 1e-15);
    EXPECT_NEAR(M.a[1], expect, 1e-13);
    WaveFunctionFree(&hpsi);
  }
  // A start function of norm 0 gives a chain of zeros, with and without broadening.
  for (double broadening : {0.0, 0.5}) {
    for (bool complex_psi : {false, true}) {
      TriDiagonalMatrixType M = Chain(4);
      ASSERT_EQ(LanczosTriDiagonalize(H.O, Wave(L, {}, complex_psi), 1e-10, &M, broadening), 0);
      for (double x : M.a) EXPECT_EQ(x, 0.0);
      for (double x : M.b) EXPECT_EQ(x, 0.0);
    }
  }
  // A chain without levels, or shorter than it claims, is refused.
  TriDiagonalMatrixType empty = Chain(0);
  EXPECT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(L, terms), 0.0, &empty, 0.0), 1);
  TriDiagonalMatrixType lying = Chain(2);
  lying.N = 5;
  EXPECT_EQ(LanczosTriDiagonalize(H.O, Wave(L, terms), 0.0, &lying, 0.0), 1);
}

// Truncation: a large broadening lets the error estimate fall, and deep vectors lose their
// small coefficients; the leading levels stay those of the untruncated chain.
TEST(LanczosPlain, BroadeningTruncatesOnlyTheDeepLevels) {
  const FewThreads threads;
  const unsigned L = 8;
  Op H(L);
  InteractingRing(H, L);
  const std::vector<std::pair<std::string, Cplx>> terms = {{"11110000", 1.0}, {"10101010", 0.5}};
  TriDiagonalMatrixType exact = Chain(10), coarse = Chain(10);
  ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(L, terms), 0.0, &exact, 0.0), 0);
  ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(L, terms), 1e-8, &coarse, 0.01), 0);
  for (unsigned k = 0; k <= 3; ++k) EXPECT_NEAR(coarse.a[k], exact.a[k], 1e-6) << k;
  for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(coarse.b[k], exact.b[k], 1e-6) << k;
}

// ---- restrictions --------------------------------------------------------------------------

// The fixed basis a chain reports ("on a fixed basis of N determinants"), 0 for none.
unsigned FixedBasisSize(const std::string& text) {
  const std::string key = "on a fixed basis of ";
  const size_t at = text.find(key);
  return at == std::string::npos ? 0u : unsigned(std::stoul(text.substr(at + key.size())));
}

// A start whose classes of H's kept numbers hold a part of weight at most Epsilon (a ground state's
// solver noise) runs as the start without that part: its levels are those of the chain from the
// rest alone, bit for bit, on the rest's fixed basis (the union does not grow into the noise's
// classes), while b_0 keeps the whole start's norm (the spectrum's integral); a larger part, or a
// chain without truncation, keeps every class. The d shell keeps Jz modulo 4; determinants A and
// A2, B (Jz one above A's) and C (two above) lie in three classes.
TEST(LanczosPlain, StartWithoutClassesOfWeightBelowEpsilon) {
  const FewThreads threads;
  const uint32_t savedFrom = korvan::lanczos::SetPlainNegligibleClassesFrom(0);
  struct Case {
    const char* name;
    Cplx b, c;      // the amplitudes of B and C beside A's
    double eps;     // the chain's Epsilon
    bool dropped;   // B and C left out
  };
  const Case cases[] = {
      {"noise of weight 1e-20", 1e-10, 0.0, 1e-12, true},
      {"noise in two classes, complex", 1e-8, Cplx(0.0, -1e-8), 1e-12, true},
      {"weight 1e-14 below Epsilon 1e-12", 1e-7, 0.0, 1e-12, true},
      {"weight 1e-10 above Epsilon 1e-12", 1e-5, 0.0, 1e-12, false},
      {"Epsilon 0 keeps every class", 1e-10, 0.0, 0.0, false},
      {"two classes of equal weight", 1.0, 0.0, 1e-12, false},
  };
  Op H(10);
  DShellKeepingJzModulo4(H, false);
  const std::string A = "1101000000", A2 = "1010100000", B = "1110000000", C = "1100100000";
  const uint32_t N = 80;  // beyond the span of two classes
  // The start of the kind of the whole start, so that both chains do the same arithmetic.
  const auto run = [&](const std::vector<std::pair<std::string, Cplx>>& terms, bool complex, double eps, bool drop) {
    korvan::lanczos::SetPlainNegligibleClassesFrom(drop ? 0 : UINT32_MAX);
    return RunChain(N, -1.0, [&](TriDiagonalMatrixType* M) {
      return LanczosTriDiagonalize(H.O, Wave(10, terms, complex), eps, M, 0.0);
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A's class holds A2 as well, of another phase where the noise has one (a complex chain
    // either way).
    const bool complex = c.c.imag() != 0.0;
    const Cplx a(0.8, 0.0), a2(0.3, complex ? 0.2 : 0.0);
    const std::vector<std::pair<std::string, Cplx>> main = {{A, a}, {A2, a2}};
    std::vector<std::pair<std::string, Cplx>> whole = main;
    if (c.b != 0.0) whole.push_back({B, c.b});
    if (c.c != 0.0) whole.push_back({C, c.c});
    const ChainRun on = run(whole, complex, c.eps, true), off = run(whole, complex, c.eps, false);
    ASSERT_TRUE(on.fixed && off.fixed);
    // b_0 is the whole start's norm either way.
    EXPECT_EQ(on.M.b[0], off.M.b[0]);
    EXPECT_NEAR(on.M.b[0] * on.M.b[0], std::norm(a) + std::norm(a2) + std::norm(c.b) + std::norm(c.c), 1e-15);
    const ChainRun& same = c.dropped ? run(main, complex, c.eps, true) : off;
    if (c.dropped) {
      EXPECT_LT(FixedBasisSize(on.text), FixedBasisSize(off.text));
    }
    EXPECT_EQ(FixedBasisSize(on.text), FixedBasisSize(same.text));
    for (uint32_t i = 1; i <= N; ++i) EXPECT_EQ(on.M.a[i], same.M.a[i]) << i;
    for (uint32_t i = 1; i < N; ++i) EXPECT_EQ(on.M.b[i], same.M.b[i]) << i;
    // The resolvent is the whole start's to far below its lines' accuracy.
    const DenseReference dense(H.O, Wave(10, whole), [](const std::vector<uint8_t>&) { return true; });
    double largest = 0.0, worst = 0.0;
    for (int k = 0; k <= 120; ++k) {
      const Cplx z(-6.0 + 0.1 * k, 0.3);
      const Cplx exact = dense.Green(z);
      largest = std::max(largest, std::abs(exact));
      worst = std::max(worst, std::abs(ChainGreen(on.M, z) - exact));
    }
    EXPECT_LT(worst, 1e-9 * largest);
  }
  korvan::lanczos::SetPlainNegligibleClassesFrom(savedFrom);
}

TEST(LanczosRestricted, ChainOfTheProjectedOperator) {
  const FewThreads threads;
  const unsigned L = 6;
  const DeterminantRestrictionType R = FirstThreeModes(L);
  const std::vector<std::pair<std::string, Cplx>> inside = {{"110100", 0.9}, {"011010", -0.5}, {"100011", 0.25}};
  Op H(L);
  InteractingRing(H, L);
  DenseReference ref(H.O, Wave(L, inside), [&R](const std::vector<uint8_t>& d) { return Allowed(d, R); });
  ASSERT_LT(ref.basis.size(), 20u);
  const unsigned N = 8;
  TriDiagonalMatrixType RR = Chain(N);
  ASSERT_EQ(LanczosTriDiagonalizeRestrictedRR(H.O, Wave(L, inside), R, 0.0, &RR, 0.0), 0);
  for (Cplx z : {Cplx(-3.0, 2.0), Cplx(0.3, 3.0), Cplx(4.0, 2.5)})
    EXPECT_LT(std::abs(ChainGreen(RR, z) - ref.Green(z)), 1e-6) << z;

  struct Case {
    const char* name;
    std::vector<unsigned> complex_lengths;
    bool complex_psi;
    int (*member)(const OperatorType&, WaveFunctionType, const DeterminantRestrictionType&, double,
                  TriDiagonalMatrixType*, double);
  };
  const Case cases[] = {
      {"RC", {}, true, LanczosTriDiagonalizeRestrictedRC},      {"CC", {2, 4}, true, LanczosTriDiagonalizeRestrictedCC},
      {"CR", {2, 4}, false, LanczosTriDiagonalizeRestrictedCR}, {"MC", {2}, true, LanczosTriDiagonalizeRestrictedMC},
      {"MR", {2}, false, LanczosTriDiagonalizeRestrictedMR},    {"dispatch", {2}, false, LanczosTriDiagonalizeRestricted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op Hc(L);
    InteractingRing(Hc, L);
    Hc.MakeComplex(c.complex_lengths);
    TriDiagonalMatrixType M = Chain(N);
    ASSERT_EQ(c.member(Hc.O, Wave(L, inside, c.complex_psi), R, 0.0, &M, 0.0), 0);
    for (unsigned k = 0; k <= N; ++k) EXPECT_NEAR(M.a[k], RR.a[k], 1e-9) << "a[" << k << "]";
    for (unsigned k = 0; k < N; ++k) EXPECT_NEAR(M.b[k], RR.b[k], 1e-9) << "b[" << k << "]";
  }
}

TEST(LanczosRestricted, EmptyRestrictionIsThePlainChain) {
  const FewThreads threads;
  const unsigned L = 6;
  const std::vector<std::pair<std::string, Cplx>> terms = {{"110100", 0.9}, {"011010", -0.5}};
  Op H(L);
  InteractingRing(H, L);
  TriDiagonalMatrixType plain = Chain(6), restricted = Chain(6);
  ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(L, terms), 0.0, &plain, 0.0), 0);
  ASSERT_EQ(LanczosTriDiagonalizeRestrictedRR(H.O, Wave(L, terms), DeterminantRestrictionType{}, 0.0, &restricted, 0.0),
            0);
  for (unsigned k = 0; k <= 6; ++k) EXPECT_NEAR(restricted.a[k], plain.a[k], 1e-12);
  for (unsigned k = 0; k < 6; ++k) EXPECT_NEAR(restricted.b[k], plain.b[k], 1e-12);
}

// An operator carrying a restriction: the dispatcher first drops the forbidden determinants of
// the start function, then runs the restricted family with the operator's own restriction.
TEST(LanczosRestricted, DispatcherRestrictsTheStartFunction) {
  const FewThreads threads;
  const unsigned L = 6;
  Op H(L);
  InteractingRing(H, L);
  const DeterminantRestrictionType R = FirstThreeModes(L);
  const std::vector<std::pair<std::string, Cplx>> inside = {{"110100", 0.9}, {"011010", -0.5}};
  std::vector<std::pair<std::string, Cplx>> with_forbidden = inside;
  with_forbidden.push_back({"111000", 0.7});  // three particles on modes 0..2
  TriDiagonalMatrixType expected = Chain(5);
  ASSERT_EQ(LanczosTriDiagonalizeRestrictedRR(H.O, Wave(L, inside), R, 0.0, &expected, 0.0), 0);
  H.O.Restrictions = R;
  for (bool complex_psi : {false, true}) {
    TriDiagonalMatrixType M = Chain(5);
    ASSERT_EQ(LanczosTriDiagonalize(H.O, Wave(L, with_forbidden, complex_psi), 0.0, &M, 0.0), 0);
    EXPECT_NEAR(M.b[0], std::sqrt(0.81 + 0.25), 1e-14);
    for (unsigned k = 0; k <= 5; ++k) EXPECT_NEAR(M.a[k], expected.a[k], 1e-12);
    for (unsigned k = 0; k < 5; ++k) EXPECT_NEAR(M.b[k], expected.b[k], 1e-12);
  }
  H.O.Restrictions = DeterminantRestrictionType{};
}

TEST(LanczosRestricted, RestrictionTooShortForTheOperatorIsRefused) {
  const FewThreads threads;
  const unsigned L = 10;  // two bytes per determinant
  Op H(L);
  OpenChain(H, L, 1.0);
  DeterminantRestrictionType R = FirstThreeModes(6);  // one-byte masks
  TriDiagonalMatrixType M = Chain(3);
  EXPECT_EQ(LanczosTriDiagonalizeRestrictedRR(H.O, Wave(L, {{"1000000000", 1.0}}), R, 0.0, &M, 0.0), 1);
}

}  // namespace
