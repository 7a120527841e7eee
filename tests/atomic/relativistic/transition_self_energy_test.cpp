// The energy loops of the transition-amplitude self-energy: closed forms, symmetry, and results
// that do not depend on the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "atomic/relativistic/transition_self_energy.h"

namespace {

// Runs the full-matrix and the diagonal-only energy loop on the same random input and checks both
// against a double sum over poles written out in the tests. The fixture supplies amplitudes, their
// squares and the two energy lists whose sums are the pole positions. The comparison tests keep a
// one-thread result as reference, then change the thread count or the kernel and expect exactly
// equal numbers. Those settings outlive a call, so they are set back afterwards.
struct CnseFixtureData {
  size_t nB = 3, nP = 5, nA = 7;
  long NE = 301;  // more than one block of grid energies
  std::vector<double> N, a, eps, E;
  CnseFixtureData() { Fill(); }
  CnseFixtureData(size_t b, size_t p, size_t k, long e) : nB(b), nP(p), nA(k), NE(e) { Fill(); }
  void Fill() {
    // The seed is constant, so two fixtures of one shape hold the same numbers. N, eps and E come
    // from one stream in that order; an extra draw shifts everything after it.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (size_t k = 0; k < nB * nP * nA; ++k) N.push_back(u(rng));
    // Element (b, i, k) sits at (b * nP + i) * nA + k in both arrays. The square equals the
    // product N_b N_t of the full loop at t = b, so both loops sum the same diagonal weights.
    for (double x : N) a.push_back(x * x);
    for (size_t i = 0; i < nP; ++i) eps.push_back(u(rng));
    for (size_t k = 0; k < nA; ++k) E.push_back(u(rng));
  }
};

TEST(TransitionSelfEnergy, GridSize) {
  // An end point counts when a step lands on it: 0 to 1 by 0.25 gives five points, while 0.99
  // stops at 0.75 with four. A reversed range gives none, a range of zero width one.
  EXPECT_EQ(CNSEGridSize(0.0, 1.0, 0.25), 5);
  EXPECT_EQ(CNSEGridSize(0.0, 0.99, 0.25), 4);
  EXPECT_EQ(CNSEGridSize(1.0, 0.0, 0.25), 0);
  EXPECT_EQ(CNSEGridSize(0.0, 0.0, 0.25), 1);
}

TEST(TransitionSelfEnergy, FullAndDiagonalAgreeWithSumsAndThreads) {
  const CnseFixtureData d;
  const double Emin = -3.0, dE = 0.02, Gamma = 0.1;
  std::vector<CompactMatrixType> f1, f4;
  // The results are indexed in opposite order: f[j] is the matrix at grid energy j, g[b] the list
  // over energies for element b.
  std::vector<std::vector<Complex16>> g1, g4;
  omp_set_num_threads(1);
  ASSERT_EQ(CNSEFullEnergyLoop(d.N.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &f1), 0);
  ASSERT_EQ(CNSEDiagonalEnergyLoop(d.a.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &g1), 0);
  omp_set_num_threads(4);
  ASSERT_EQ(CNSEFullEnergyLoop(d.N.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &f4), 0);
  ASSERT_EQ(CNSEDiagonalEnergyLoop(d.a.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &g4), 0);
  omp_set_num_threads(omp_get_num_procs());
  ASSERT_EQ(f1.size(), size_t(d.NE));
  ASSERT_EQ(g1.size(), d.nB);
  for (long j = 0; j < d.NE; j += 7) {
    const double w = Emin + double(j) * dE;
    for (size_t b = 0; b < d.nB; ++b)
      for (size_t t = 0; t < d.nB; ++t) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < d.nP; ++i)
          for (size_t k = 0; k < d.nA; ++k) {
            const double c = d.N[(b * d.nP + i) * d.nA + k] * d.N[(t * d.nP + i) * d.nA + k];
            const double x = w - d.eps[i] - d.E[k];
            // One pole adds c / (x + i Gamma / 2) = c (x - i Gamma / 2) / den. At x = 0 with Gamma
            // = 0.1, den is 0.0025 and the term is -20 c i, finite even on the pole.
            const double den = x * x + 0.25 * Gamma * Gamma;
            re += c * x / den;
            im -= c * 0.5 * Gamma / den;
          }
        // The 1 leaves an absolute floor of 1e-12 where signed terms cancel and the sums come out
        // near zero.
        const double scale = 1e-12 * (1.0 + std::fabs(re) + std::fabs(im));
        EXPECT_NEAR(f1[j].C(b, t).re, re, scale);
        EXPECT_NEAR(f1[j].C(b, t).im, im, scale);
        // Symmetric, the same on 1 and 4 threads, diagonal equal to the diagonal form.
        EXPECT_EQ(f1[j].C(b, t).re, f1[j].C(t, b).re);
        EXPECT_EQ(f1[j].C(b, t).im, f1[j].C(t, b).im);
        EXPECT_EQ(f1[j].C(b, t).re, f4[j].C(b, t).re);
        EXPECT_EQ(f1[j].C(b, t).im, f4[j].C(b, t).im);
      }
    for (size_t b = 0; b < d.nB; ++b) {
      EXPECT_EQ(g1[b][j].re, f1[j].C(b, b).re);
      EXPECT_EQ(g1[b][j].im, f1[j].C(b, b).im);
      EXPECT_EQ(g1[b][j].re, g4[b][j].re);
      EXPECT_EQ(g1[b][j].im, g4[b][j].im);
    }
  }
  // Imaginary part of a diagonal element: -pi times the pole weight, smeared with width Gamma,
  // is never positive.
  for (size_t b = 0; b < d.nB; ++b)
    for (long j = 0; j < d.NE; ++j) EXPECT_LE(g1[b][j].im, 0.0);
}

// Shapes around the loops' internal tiles (8 grid energies, 256 poles per chunk, elements in
// groups of 2 or 5): every grid point against the plain double sum, the diagonal form equal to
// the full diagonal, 1 and 3 threads equal.
TEST(TransitionSelfEnergy, TileAndChunkEdges) {
  struct Shape {
    size_t nB, nP, nA;
    long NE;
  };
  // Pole counts nP * nA fall on and beside the chunk size: 300 is one chunk plus 44, 257 one plus
  // a single pole, 256 exactly one. NE = 19, 9 and 17 leave 3, 1 and 1 energies after full tiles,
  // 8 leaves none.
  const Shape shapes[] = {{1, 1, 1, 1}, {4, 3, 100, 19}, {6, 1, 257, 9}, {2, 2, 128, 8}, {7, 1, 1, 17}, {5, 4, 64, 33}};
  const double Emin = -1.5, dE = 0.11, Gamma = 0.3, half = 0.5 * Gamma;
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(testing::Message() << "nB " << sh.nB << " nP " << sh.nP << " nA " << sh.nA << " NE " << sh.NE);
    const CnseFixtureData d(sh.nB, sh.nP, sh.nA, sh.NE);
    std::vector<CompactMatrixType> f1, f3;
    std::vector<std::vector<Complex16>> g1, g3;
    omp_set_num_threads(1);
    ASSERT_EQ(CNSEFullEnergyLoop(d.N.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &f1), 0);
    ASSERT_EQ(CNSEDiagonalEnergyLoop(d.a.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &g1), 0);
    // Every kernel this processor has gives the same bits as the default one.
    for (int kernel = 1; kernel <= 3; ++kernel) {
      if (!CNSEChooseKernel(kernel)) continue;
      SCOPED_TRACE(testing::Message() << "kernel " << kernel);
      std::vector<CompactMatrixType> fk;
      std::vector<std::vector<Complex16>> gk;
      const int fs = CNSEFullEnergyLoop(d.N.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &fk);
      const int gs = CNSEDiagonalEnergyLoop(d.a.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &gk);
      // The default kernel returns before the status checks, because a failing ASSERT leaves the
      // test at once and would keep the chosen kernel for later tests. The 3-thread run below
      // needs the default too.
      CNSEChooseKernel(0);
      ASSERT_EQ(fs, 0);
      ASSERT_EQ(gs, 0);
      ASSERT_EQ(fk.size(), f1.size());
      ASSERT_EQ(gk.size(), g1.size());
      for (size_t j = 0; j < fk.size(); ++j)
        for (size_t b = 0; b < d.nB; ++b)
          for (size_t t = 0; t < d.nB; ++t) {
            EXPECT_EQ(fk[j].C(b, t).re, f1[j].C(b, t).re);
            EXPECT_EQ(fk[j].C(b, t).im, f1[j].C(b, t).im);
          }
      for (size_t b = 0; b < gk.size(); ++b) {
        ASSERT_EQ(gk[b].size(), g1[b].size());
        for (size_t j = 0; j < gk[b].size(); ++j) {
          EXPECT_EQ(gk[b][j].re, g1[b][j].re);
          EXPECT_EQ(gk[b][j].im, g1[b][j].im);
        }
      }
    }
    omp_set_num_threads(3);
    ASSERT_EQ(CNSEFullEnergyLoop(d.N.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &f3), 0);
    ASSERT_EQ(CNSEDiagonalEnergyLoop(d.a.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), Emin, dE, Gamma, d.NE, &g3), 0);
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(f1.size(), size_t(d.NE));
    ASSERT_EQ(f3.size(), size_t(d.NE));
    ASSERT_EQ(g1.size(), d.nB);
    for (long j = 0; j < d.NE; ++j) {
      const double w = Emin + double(j) * dE;
      for (size_t b = 0; b < d.nB; ++b)
        for (size_t t = 0; t < d.nB; ++t) {
          double re = 0.0, im = 0.0, size = 0.0;
          for (size_t i = 0; i < d.nP; ++i)
            for (size_t k = 0; k < d.nA; ++k) {
              const double c = d.N[(b * d.nP + i) * d.nA + k] * d.N[(t * d.nP + i) * d.nA + k];
              const double x = w - d.eps[i] - d.E[k];
              const double den = x * x + half * half;
              re += c * x / den;
              im -= c * half / den;
              // Sum of the moduli of the terms, which does not shrink when they cancel, so the
              // tolerance follows the size of the summands. For c = 0.5 at x = 0 the term is 0.5 /
              // 0.15 = 3.33, which allows 3.3e-14.
              size += std::fabs(c) / std::sqrt(den);
            }
          EXPECT_NEAR(f1[j].C(b, t).re, re, 1e-14 * size);
          EXPECT_NEAR(f1[j].C(b, t).im, im, 1e-14 * size);
          EXPECT_EQ(f1[j].C(b, t).re, f3[j].C(b, t).re);
          EXPECT_EQ(f1[j].C(b, t).im, f3[j].C(b, t).im);
          EXPECT_EQ(f1[j].C(b, t).re, f1[j].C(t, b).re);
          EXPECT_EQ(f1[j].C(b, t).im, f1[j].C(t, b).im);
        }
      for (size_t b = 0; b < d.nB; ++b) {
        ASSERT_EQ(g1[b].size(), size_t(d.NE));
        EXPECT_EQ(g1[b][j].re, f1[j].C(b, b).re);
        EXPECT_EQ(g1[b][j].im, f1[j].C(b, b).im);
        EXPECT_EQ(g1[b][j].re, g3[b][j].re);
        EXPECT_EQ(g1[b][j].im, g3[b][j].im);
      }
    }
  }
}

TEST(TransitionSelfEnergy, EmptyGrid) {
  const CnseFixtureData d;
  // The outputs start with sizes 3 and 5 to show that NE = 0 replaces old contents: f ends empty,
  // while g still gets one empty list for each of the nB = 3 elements.
  std::vector<CompactMatrixType> f(3);
  std::vector<std::vector<Complex16>> g(5);
  ASSERT_EQ(CNSEFullEnergyLoop(d.N.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), 0.0, 0.1, 0.1, 0, &f), 0);
  ASSERT_EQ(CNSEDiagonalEnergyLoop(d.a.data(), d.nB, d.nP, d.nA, d.eps.data(), d.E.data(), 0.0, 0.1, 0.1, 0, &g), 0);
  EXPECT_TRUE(f.empty());
  ASSERT_EQ(g.size(), d.nB);
  for (const auto& list : g) EXPECT_TRUE(list.empty());
}

}  // namespace
