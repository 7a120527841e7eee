// Deflation inside the restarted block Lanczos of the fixed-basis ground-state solver: start
// blocks that hold exact eigenstates, whose images vanish after the band step and deflate one after
// another, leave a block of one vector with a list of deflated vectors that the later images must
// stay orthogonal to, through thick restarts. Fourteen independent dimers with four particles: free
// fermions with the single-particle levels +-t_k, so every energy is a sum of four of them.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "../lanczos/lanczos_fixtures.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/eigensystem/eigensystem.h"

namespace {

using lanczos_test::Cplx;
using lanczos_test::VerbosityMask;

constexpr unsigned kDimers = 14;
constexpr unsigned kModes = 2 * kDimers;
// C(28, 4) = 20475 determinants: every sweep of the solver, also the short ones of a block of one
// vector with one deflated vector, runs on several threads.
constexpr unsigned kParticles = 4;

// Distinct hoppings with unequal steps: the low four-particle levels are not degenerate.
double Hopping(unsigned k) { return 0.35 + 0.11 * k + 0.013 * k * k; }
double Phase(unsigned k, bool complexKind) { return complexKind ? 0.3 + 0.2 * k : 0.0; }

// -t_k (e^(i phi_k) c+_2k c_2k+1 + h.c.) on every dimer.
void Dimers(lanczos_test::Op& H, bool complexKind) {
  for (unsigned k = 0; k < kDimers; ++k) {
    const Cplx g = -Hopping(k) * std::polar(1.0, Phase(k, complexKind));
    H.Hop(2 * k, 2 * k + 1, g);
    H.Hop(2 * k + 1, 2 * k, std::conj(g));
  }
  SetQComplexOperator(&H.O);
}

// The n lowest sums of four distinct single-particle levels.
std::vector<double> ClosedFormLowest(unsigned n) {
  std::vector<double> levels;
  for (unsigned k = 0; k < kDimers; ++k) {
    levels.push_back(-Hopping(k));
    levels.push_back(Hopping(k));
  }
  std::vector<double> sums;
  const unsigned m = unsigned(levels.size());
  for (unsigned a = 0; a < m; ++a)
    for (unsigned b = a + 1; b < m; ++b)
      for (unsigned c = b + 1; c < m; ++c)
        for (unsigned d = c + 1; d < m; ++d) sums.push_back(levels[a] + levels[b] + levels[c] + levels[d]);
  std::sort(sums.begin(), sums.end());
  sums.resize(n);
  return sums;
}

// A product eigenstate: one particle in each listed dimer, bonding (+1, energy -t) or antibonding
// (-1, energy +t): (e^(i phi) c+_2k +- c+_2k+1) / sqrt(2) on each.
struct Product {
  std::vector<std::pair<unsigned, int>> orbitals;
};

void WriteProduct(WaveFunctionType& psi, const Product& p, bool complexKind) {
  // The sign of each dimer's orbital, 0 for an empty dimer.
  int sign[kDimers] = {};
  for (const std::pair<unsigned, int>& o : p.orbitals) sign[o.first] = o.second;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const uint8_t* d = WaveFunctionDet(psi, e);
    auto occupied = [d](unsigned m) { return (d[m / 8] & (0x80u >> (m % 8))) != 0; };
    Cplx c = 0.0;
    unsigned hits = 0;
    for (unsigned m = 0; m < kModes; ++m) hits += occupied(m);
    if (hits == kParticles) {
      c = 1.0;
      for (unsigned k = 0; k < kDimers; ++k) {
        const bool a = occupied(2 * k), b = occupied(2 * k + 1);
        if (sign[k] == 0) {
          if (a || b) c = 0.0;
        } else if (a == b) {
          c = 0.0;
        } else {
          c *= a ? std::polar(1.0, Phase(k, complexKind)) / std::sqrt(2.0) : double(sign[k]) / std::sqrt(2.0);
        }
        if (c == 0.0) break;
      }
    }
    WaveFunctionRe(psi, e) = c.real();
    if (psi.QComplex) WaveFunctionIm(psi, e) = c.imag();
  }
}


// |H psi - <H> psi|^2 and <H>.
double Residual2(const OperatorType& H, const WaveFunctionType& psi, double* energy) {
  *energy = PsiHermitianOperatorPsi(H, psi);
  WaveFunctionType h;
  EXPECT_EQ(OperatorPsi(H, psi, &h), 0);
  EXPECT_EQ(WaveFunctionAddMultipliedUnionBasis(&h, psi, -*energy), 0);
  double re = 0.0, im = 0.0;
  WaveFunctionDotProduct(h, h, &re, &im);
  WaveFunctionFree(&h);
  return re;
}

// The n states are eigenstates of H with the exact energies (to 1e-10 of the scale, residuals below
// 1e-20 of its square) and orthonormal to 1e-10.
void ExpectExactOrthonormalStates(const OperatorType& H, const WaveFunctionType* psi, unsigned n,
                                  const std::vector<double>& exact, double scale) {
  for (unsigned i = 0; i < n; ++i) {
    double e = 0.0;
    const double r2 = Residual2(H, psi[i], &e);
    EXPECT_NEAR(e, exact[i], 1e-10 * scale) << i;
    EXPECT_LT(r2, 1e-20 * scale * scale) << i;
    for (unsigned k = 0; k < n; ++k) {
      double re = 0.0, im = 0.0;
      WaveFunctionDotProduct(psi[i], psi[k], &re, &im);
      EXPECT_NEAR(re, i == k ? 1.0 : 0.0, 1e-10) << i << " " << k;
      EXPECT_NEAR(im, 0.0, 1e-10) << i << " " << k;
    }
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class KrylovDeflation : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(KrylovDeflation, ExactEigenstatesInTheStartBlockDeflateTheirImages) {
  const lanczos_test::FewThreads threads(GetParam());
  // Low product states (by energy: 0, 1, 3 of the spectrum) and one far above the states asked.
  const Product lowest{{{10, 1}, {11, 1}, {12, 1}, {13, 1}}};
  const Product second{{{9, 1}, {11, 1}, {12, 1}, {13, 1}}};
  const Product fourth{{{9, 1}, {10, 1}, {12, 1}, {13, 1}}};
  const Product high{{{0, -1}, {11, 1}, {12, 1}, {13, 1}}};
  struct Case {
    unsigned n;
    std::vector<Product> exact;  // the first start functions; a random one after them
    std::vector<std::string> lines;
  };
  // n exact start functions make the block deflate completely at once; n - 1 leave one vector
  // whose later images must stay orthogonal to the n - 1 deflated ones.
  const std::vector<Case> cases = {
      {1, {lowest}, {"Deflating from 1 to 0 at level 1"}},
      {2, {high}, {"Deflating from 2 to 1 at level 2"}},
      {3,
       {second, high},
       {"Deflating from 3 to 2 at level 3", "Deflating from 2 to 1 at level 3"}},
      {4,
       {second, high, fourth},
       {"Deflating from 4 to 3 at level 4", "Deflating from 3 to 2 at level 4",
        "Deflating from 2 to 1 at level 4"}},
  };
  for (const bool complexKind : {false, true}) {
    lanczos_test::Op H(kModes);
    Dimers(H, complexKind);
    const double scale = Hopping(kDimers - 1) * kParticles;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(complexKind ? "complex" : "real") + ", n = " + std::to_string(c.n));
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.DenseBorder = 1;
      s.NKrylovStart = 14;  // restarts (thick ones while unconverged) long before the basis is spanned
      s.NKrylovMax = 60;
      s.Zero = 1e-12;
      std::vector<WaveFunctionType> psi(c.n);
      ASSERT_EQ(CreateStartingFunctions(H.O, c.n, lanczos_test::Occupation(kModes, kParticles), psi.data(), s.NBitsKey), 0);
      ASSERT_EQ(psi[0].N, 20475u);
      for (WaveFunctionType& f : psi)
        if (complexKind && !f.QComplex) {
          ASSERT_EQ(MakeComplexWaveFunctionFromReal(&f, f), 0);
        }
      for (size_t i = 0; i < c.exact.size(); ++i) {
        WriteProduct(psi[i], c.exact[i], complexKind);
        double e = 0.0;
        ASSERT_LT(Residual2(H.O, psi[i], &e), 1e-26 * scale * scale) << "start function " << i << " is no eigenstate";
      }
      std::string out;
      {
        const VerbosityMask verbose(0x100);
        testing::internal::CaptureStdout();
        const int status = BlockLanczosGroundStateConserveBasis(&H.O, psi.data(), c.n, &s);
        out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0) << out;
      }
      // The complex twin's line does not name the restart.
      for (const std::string& line : c.lines) {
        const std::string full = "      " + line + (complexKind ? "\n" : " in innerloop 1\n");
        EXPECT_NE(out.find(full), std::string::npos) << full << out;
      }
      // More than one restart: the first (unconverged, room for the kept Ritz vectors) was thick.
      if (c.n > 1) {
        EXPECT_GE(Count(out, "The eigen-values of the current lowest"), 2u) << out;
      }

      const std::vector<double> exact = ClosedFormLowest(c.n);
      for (unsigned i = 0; i < c.n; ++i) {
        double e = 0.0;
        const double r2 = Residual2(H.O, psi[i], &e);
        EXPECT_NEAR(e, exact[i], 1e-10 * scale) << i;
        EXPECT_LT(r2, 1e-22 * scale * scale) << i;
        double hr = 0.0, hi = 0.0;
        WaveFunctionType h;
        ASSERT_EQ(OperatorPsi(H.O, psi[i], &h), 0);
        WaveFunctionDotProduct(h, h, &hr, &hi);
        WaveFunctionFree(&h);
        EXPECT_NEAR(hr - e * e, 0.0, 1e-13 * scale * scale) << i;
        for (unsigned k = 0; k < c.n; ++k) {
          double re = 0.0, im = 0.0;
          WaveFunctionDotProduct(psi[i], psi[k], &re, &im);
          EXPECT_NEAR(re, i == k ? 1.0 : 0.0, 1e-10) << i << " " << k;
          EXPECT_NEAR(im, 0.0, 1e-10) << i << " " << k;
        }
      }
      for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, KrylovDeflation, testing::Values(1, 3));

// A start block of rank n - 1: the dependent function is dropped in the first restart, and the n
// lowest states still come back. The function may be a copy, with a basis of its own whose
// determinants stand in another order, or a function on the block's own basis.
TEST_P(KrylovDeflation, DependentStartFunctionsDeflateAndTheLowestStatesComeBack) {
  const lanczos_test::FewThreads threads(GetParam());
  enum class Made { Copy, SameBasis, CopiedCombination };
  struct Case {
    const char* name;
    unsigned n;
    unsigned dependent;  // the index of the dependent start function
    Made made;
  };
  const std::vector<Case> cases = {
      {"a copy of the first", 2, 1, Made::Copy},
      {"the first again on its basis", 2, 1, Made::SameBasis},
      {"a copy of the second", 3, 2, Made::Copy},
      {"a copied combination of the first two", 3, 2, Made::CopiedCombination},
  };
  for (const bool complexKind : {false, true}) {
    lanczos_test::Op H(kModes);
    Dimers(H, complexKind);
    const double scale = Hopping(kDimers - 1) * kParticles;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(complexKind ? "complex" : "real") + ", " + c.name);
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.DenseBorder = 1;
      s.NKrylovStart = 14;
      s.NKrylovMax = 40;
      s.Zero = 1e-12;
      std::vector<WaveFunctionType> psi(c.n);
      ASSERT_EQ(CreateStartingFunctions(H.O, c.n, lanczos_test::Occupation(kModes, kParticles), psi.data(), s.NBitsKey), 0);
      for (WaveFunctionType& f : psi)
        if (complexKind && !f.QComplex) {
          ASSERT_EQ(MakeComplexWaveFunctionFromReal(&f, f), 0);
        }
      WaveFunctionType& d = psi[c.dependent];
      WaveFunctionFree(&d);
      if (c.made == Made::SameBasis) {
        ASSERT_EQ(WaveFunctionInitCopyBasis(&d, psi[0]), 0);
        for (uint32_t e = 1; e <= psi[0].N; ++e) {
          WaveFunctionRe(d, e) = WaveFunctionRe(psi[0], e);
          if (d.QComplex) WaveFunctionIm(d, e) = WaveFunctionIm(psi[0], e);
        }
      } else {
        ASSERT_EQ(WaveFunctionCopy(psi[c.dependent - 1], &d), 0);
        if (c.made == Made::CopiedCombination) {
          ASSERT_EQ(WaveFunctionAddMultipliedUnionBasis(&d, psi[0], 0.5), 0);
        }
      }
      std::string out;
      {
        const VerbosityMask verbose(0x100);
        testing::internal::CaptureStdout();
        const int status = BlockLanczosGroundStateConserveBasis(&H.O, psi.data(), c.n, &s);
        out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0) << out;
      }
      const std::string line = "      Deflating from " + std::to_string(c.n) + " to " + std::to_string(c.n - 1) +
                               " at level " + std::to_string(c.dependent);
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
      for (unsigned i = 0; i < c.n; ++i) ASSERT_EQ(psi[i].N, psi[0].N) << i;
      ExpectExactOrthonormalStates(H.O, psi.data(), c.n, ClosedFormLowest(c.n), scale);
      for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
    }
  }
}

// A start function with determinants outside the first one's basis has no meaning in that basis:
// the solve refuses it at once, naming it, and leaves the functions as they were.
TEST(KrylovDeflationStart, StartFunctionOutsideTheFirstBasisIsRefused) {
  lanczos_test::Op H(kModes);
  Dimers(H, false);
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.DenseBorder = 1;
  WaveFunctionType psi[2];
  ASSERT_EQ(CreateStartingFunctions(H.O, 1, lanczos_test::Occupation(kModes, kParticles), &psi[0], s.NBitsKey), 0);
  ASSERT_EQ(CreateStartingFunctions(H.O, 1, lanczos_test::Occupation(kModes, kParticles - 1), &psi[1], s.NBitsKey), 0);
  const uint32_t n0 = psi[0].N, n1 = psi[1].N;
  testing::internal::CaptureStdout();
  const int status = BlockLanczosGroundStateConserveBasis(&H.O, psi, 2, &s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("BlockLanczosGroundStateConserveBasis called with start function 2 not on the basis of the first\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(psi[0].N, n0);
  EXPECT_EQ(psi[1].N, n1);
  for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
}

// Whether a start function depends on those before it is a question of its direction, not of its
// size: the search hands the solver its images (H + shift) psi, and the shift leaves the images of
// the states at the top of the block far shorter than the others. The first function is a
// combination of two states of one invariant space of H (one particle in each of the dimers 10 to
// 13); the second, the second lowest state, lies in another and comes scaled down. Dropped as
// dependent, nothing brings its space back: the solve would return a set of exact eigenstates
// that is not the lowest. A short function that does depend on the first is still dropped.
TEST_P(KrylovDeflation, ShortStartFunctionsAreDirectionsLikeTheOthers) {
  const lanczos_test::FewThreads threads(GetParam());
  const Product lowest{{{10, 1}, {11, 1}, {12, 1}, {13, 1}}};
  const Product second{{{9, 1}, {11, 1}, {12, 1}, {13, 1}}};
  const Product sameSpace{{{10, -1}, {11, 1}, {12, 1}, {13, 1}}};
  // -t10 - t11 - t12 - t13 and the same with dimer 10 antibonding.
  const double eLowest = -(Hopping(10) + Hopping(11) + Hopping(12) + Hopping(13));
  const double eSameSpace = eLowest + 2.0 * Hopping(10);
  const std::vector<double> twoLowest = ClosedFormLowest(2);
  struct Case {
    const char* name;
    double scale;    // of the second start function
    bool dependent;  // the second start function is the first scaled, not the second lowest state
  };
  const std::vector<Case> cases = {
      {"the second lowest state scaled by 1e-4", 1e-4, false},
      {"the second lowest state scaled by 1e-9", 1e-9, false},
      {"the second lowest state at unit norm", 1.0, false},
      {"the first scaled by 1e-4", 1e-4, true},
  };
  for (const bool complexKind : {false, true}) {
    lanczos_test::Op H(kModes);
    Dimers(H, complexKind);
    const double scale = Hopping(kDimers - 1) * kParticles;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(complexKind ? "complex" : "real") + ", " + c.name);
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.DenseBorder = 1;
      s.NKrylovStart = 0;  // the first restart is the Rayleigh-Ritz problem of the start block
      std::vector<WaveFunctionType> psi(2);
      ASSERT_EQ(CreateStartingFunctions(H.O, 2, lanczos_test::Occupation(kModes, kParticles), psi.data(), s.NBitsKey), 0);
      for (WaveFunctionType& f : psi)
        if (complexKind && !f.QComplex) {
          ASSERT_EQ(MakeComplexWaveFunctionFromReal(&f, f), 0);
        }
      // psi0 = lowest + 0.6 sameSpace; psi1 = scale second (or scale psi0).
      WriteProduct(psi[0], sameSpace, complexKind);
      WriteProduct(psi[1], lowest, complexKind);
      for (uint32_t e = 1; e <= psi[0].N; ++e) {
        WaveFunctionRe(psi[0], e) = WaveFunctionRe(psi[1], e) + 0.6 * WaveFunctionRe(psi[0], e);
        if (complexKind) WaveFunctionIm(psi[0], e) = WaveFunctionIm(psi[1], e) + 0.6 * WaveFunctionIm(psi[0], e);
      }
      if (!c.dependent) WriteProduct(psi[1], second, complexKind);
      for (uint32_t e = 1; e <= psi[0].N; ++e) {
        WaveFunctionRe(psi[1], e) = c.scale * (c.dependent ? WaveFunctionRe(psi[0], e) : WaveFunctionRe(psi[1], e));
        if (complexKind)
          WaveFunctionIm(psi[1], e) = c.scale * (c.dependent ? WaveFunctionIm(psi[0], e) : WaveFunctionIm(psi[1], e));
      }
      std::string out;
      {
        const VerbosityMask verbose(0x100);
        testing::internal::CaptureStdout();
        const int status = BlockLanczosGroundStateConserveBasis(&H.O, psi.data(), 2, &s);
        out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0) << out;
      }
      const std::string dropped = "      Deflating from 2 to 1 at level 1";
      EXPECT_EQ(out.find(dropped) != std::string::npos, c.dependent) << out;
      // The span of the start block with its images: the two lowest states, or (a block of one
      // function) the two states of the first function's space.
      const std::vector<double> exact =
          c.dependent ? std::vector<double>{eLowest, eSameSpace} : twoLowest;
      ExpectExactOrthonormalStates(H.O, psi.data(), 2, exact, scale);
      for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
    }
  }
}

// A first space of the states alone (NKrylovStart 0) that the settings never let grow (NKrylovMax
// at most 2n + NKrylovStep): every restart would solve the same Rayleigh-Ritz problem again. The
// solve stops after the first restart, saying why, unless that restart already converged (a start
// block that spans an invariant space); and the search stops with it instead of answering with
// the remedies of exhausted memory (a coarser truncation, the solve again).
TEST(KrylovDeflationStart, ASpaceThatCannotGrowFailsAtOnce) {
  lanczos_test::Op H(kModes);
  Dimers(H, false);
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.DenseBorder = 1;
  s.NKrylovStart = 0;
  s.NKrylovMax = 5;
  const DeterminantRestrictionType R = lanczos_test::Occupation(kModes, kParticles);
  for (const bool invariant : {false, true}) {
    SCOPED_TRACE(invariant ? "exact start functions" : "random start functions");
    WaveFunctionType psi[2];
    ASSERT_EQ(CreateStartingFunctions(H.O, 2, R, psi, s.NBitsKey), 0);
    if (invariant) {
      WriteProduct(psi[0], Product{{{10, 1}, {11, 1}, {12, 1}, {13, 1}}}, false);
      WriteProduct(psi[1], Product{{{9, 1}, {11, 1}, {12, 1}, {13, 1}}}, false);
    }
    testing::internal::CaptureStdout();
    const int status = BlockLanczosGroundStateConserveBasis(&H.O, psi, 2, &s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, invariant ? 0 : 1) << out;
    EXPECT_EQ(LatestNextLevel().unconverged, !invariant);
    const std::string line = "BlockLanczosGroundStateConserveBasisKrylovReal: a Krylov space of 2 functions for 2 "
                             "states cannot grow (NKrylovMax 5, NKrylovStep 10), the states are not converged\n";
    EXPECT_EQ(out.find(line) != std::string::npos, !invariant) << out;
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
  std::vector<WaveFunctionType> psi(2);
  testing::internal::CaptureStdout();
  const int status = BlockGroundState(&H.O, 2, &s, R, DeterminantRestrictionType{}, psi.data(), s.NBitsKey);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("BlockGroundState: the solve on 20475 determinants did not converge with these settings "
                     "(NKrylovStart 0, NKrylovMax 5, NKrylovStep 10 for 2 states)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Run outof memory"), std::string::npos) << out;
  for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
}

// One state from a first space of the state alone (NKrylovStart 0): the first restart has one Ritz
// value, so the spread of H that sets the residual target is not known yet when the space grows.
// From a start function inside a small invariant space of H (an exact eigenstate, at unit norm or
// short, or a combination of the two states of one space) the grown space's images leave only
// rounding once they span it: that rounding must deflate, not be normalised into Krylov functions
// (which lost their orthogonality and returned a state that was no eigenstate, its Ritz value
// below the spectrum, as converged).
TEST_P(KrylovDeflation, OneStateFromAFirstSpaceOfOneFunctionInAnInvariantSpace) {
  const lanczos_test::FewThreads threads(GetParam());
  const Product lowest{{{10, 1}, {11, 1}, {12, 1}, {13, 1}}};
  const Product sameSpace{{{10, -1}, {11, 1}, {12, 1}, {13, 1}}};
  const double eLowest = -(Hopping(10) + Hopping(11) + Hopping(12) + Hopping(13));
  struct Case {
    const char* name;
    double scale;  // of the start function
    double mixed;  // its share of the other state of the lowest state's space
  };
  const std::vector<Case> cases = {
      {"the lowest state", 1.0, 0.0},
      {"the lowest state scaled by 1e-9", 1e-9, 0.0},
      {"the lowest state and the other of its space", 1.0, 0.6},
      {"the same scaled by 1e-6", 1e-6, 0.6},
  };
  for (const bool complexKind : {false, true}) {
    lanczos_test::Op H(kModes);
    Dimers(H, complexKind);
    const double scale = Hopping(kDimers - 1) * kParticles;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(complexKind ? "complex" : "real") + ", " + c.name);
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.DenseBorder = 1;
      s.NKrylovStart = 0;
      // Two functions on one basis: the second is scratch for the first's second state.
      std::vector<WaveFunctionType> psi(2);
      ASSERT_EQ(CreateStartingFunctions(H.O, 2, lanczos_test::Occupation(kModes, kParticles), psi.data(), s.NBitsKey), 0);
      for (WaveFunctionType& f : psi)
        if (complexKind && !f.QComplex) {
          ASSERT_EQ(MakeComplexWaveFunctionFromReal(&f, f), 0);
        }
      WriteProduct(psi[0], lowest, complexKind);
      WriteProduct(psi[1], sameSpace, complexKind);
      for (uint32_t e = 1; e <= psi[0].N; ++e) {
        WaveFunctionRe(psi[0], e) = c.scale * (WaveFunctionRe(psi[0], e) + c.mixed * WaveFunctionRe(psi[1], e));
        if (complexKind)
          WaveFunctionIm(psi[0], e) = c.scale * (WaveFunctionIm(psi[0], e) + c.mixed * WaveFunctionIm(psi[1], e));
      }
      std::string out;
      {
        const VerbosityMask verbose(0x100);
        testing::internal::CaptureStdout();
        const int status = BlockLanczosGroundStateConserveBasis(&H.O, psi.data(), 1, &s);
        out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0) << out;
      }
      double e = 0.0;
      const double r2 = Residual2(H.O, psi[0], &e);
      EXPECT_NEAR(e, eLowest, 1e-10 * scale) << out;
      EXPECT_LT(r2, 1e-20 * scale * scale);
      double re = 0.0, im = 0.0;
      WaveFunctionDotProduct(psi[0], psi[0], &re, &im);
      EXPECT_NEAR(re, 1.0, 1e-10);
      for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
    }
  }
}
