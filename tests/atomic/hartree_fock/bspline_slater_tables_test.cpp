// B-spline one-particle matrices of the Hartree-Fock basis, the quadrature-grid table and the
// Slater-integral tables: hydrogen on the solvers' knot grid, partition of unity, degree 0, small
// bases, F^0(1s, 1s) = 5/8, the symmetries of R^k and the agreement of the table forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/slater_tables.h"
#include "atomic/radial/bspline_toolkit.h"
#include "numeric/lapack_wrappers.h"

namespace {

constexpr unsigned kHfDegree = 7;

std::vector<double> HydrogenKnots() {
  std::vector<double> knots;
  BSpline::GenerateFisherGrid(3, 0.375, 20, 1, kHfDegree, knots);
  return knots;
}

std::vector<double> DenseFromBand(const std::vector<double>& band, unsigned N, unsigned d) {
  std::vector<double> dense(static_cast<size_t>(N) * N, 0.0);
  for (unsigned a = 0; a < N; ++a)
    for (unsigned s = 0; s <= d && a + s < N; ++s) {
      dense[a * N + a + s] = band[a * N + s];
      dense[(a + s) * N + a] = band[a * N + s];
    }
  return dense;
}

struct HydrogenSolution {
  std::vector<double> energies;
  std::vector<double> vectors;  // column-major, S-normalised
};

HydrogenSolution SolveHydrogen(const std::vector<double>& knots, int l) {
  const unsigned N = static_cast<unsigned>(knots.size() - kHfDegree - 3);
  std::vector<double> S, L, V;
  HartreeFock::CreateOverlapMatrix(knots, kHfDegree, S);
  HartreeFock::CreateLaplacian(knots, kHfDegree, L);
  HartreeFock::CreatePotentialMatrix(knots, kHfDegree, V, 1.0, l);
  std::vector<double> H(L.size());
  for (size_t i = 0; i < H.size(); ++i) H[i] = 0.5 * L[i] + V[i];
  HydrogenSolution out;
  out.vectors = DenseFromBand(H, N, kHfDegree);
  std::vector<double> B = DenseFromBand(S, N, kHfDegree);
  out.energies.assign(N, 0.0);
  std::vector<double> work(64 * N);
  const int info = lapack::Dsygv(1, 'V', 'L', static_cast<int>(N), out.vectors.data(), static_cast<int>(N), B.data(),
                                 static_cast<int>(N), out.energies.data(), work.data(), static_cast<int>(work.size()));
  EXPECT_EQ(info, 0);
  return out;
}

// Coefficients over all nb B-splines of eigenvector `column` (0 for the first and the last).
std::vector<double> Coefficients(const HydrogenSolution& h, unsigned N, unsigned column) {
  std::vector<double> c(N + 2, 0.0);
  for (unsigned a = 0; a < N; ++a) c[a + 1] = h.vectors[column * N + a];
  return c;
}

std::vector<double> Absolute(std::vector<double> v) {
  for (double& x : v) x = std::fabs(x);
  return v;
}

}  // namespace

TEST(BSplineMatrices, HydrogenSpectrumInATwentyBohrBox) {
  const std::vector<double> knots = HydrogenKnots();
  ASSERT_EQ(knots.size(), 80u);
  const unsigned N = 70;
  const HydrogenSolution s = SolveHydrogen(knots, 0);
  EXPECT_NEAR(s.energies[0], -0.5, 1e-11);
  EXPECT_GT(s.energies[1] + 0.125, 0.4e-5);
  EXPECT_LT(s.energies[1] + 0.125, 1.2e-5);
  const HydrogenSolution p = SolveHydrogen(knots, 1);
  EXPECT_GT(p.energies[0] + 0.125, 0.4e-5);
  EXPECT_LT(p.energies[0] + 0.125, 1.2e-5);

  // Band layout: row a holds min(d, N-1-a)+1 elements and zeros after them.
  std::vector<double> S;
  HartreeFock::CreateOverlapMatrix(knots, kHfDegree, S);
  ASSERT_EQ(S.size(), static_cast<size_t>(N) * N);
  for (unsigned a = N - kHfDegree; a < N; ++a)
    for (unsigned s2 = N - a; s2 < N; ++s2) EXPECT_EQ(S[a * N + s2], 0.0);
  EXPECT_GT(S[(N - 1) * N], 0.0);
  EXPECT_EQ(HartreeFock::OverlapMatrix(3, 12, kHfDegree, knots), 0.0);
  EXPECT_DOUBLE_EQ(HartreeFock::LaplaceMatrix(5, 9, kHfDegree, knots), HartreeFock::LaplaceMatrix(9, 5, kHfDegree, knots));

  std::vector<double> V;
  HartreeFock::CreatePotentialMatrix(knots, kHfDegree, V, 0.0, 0);
  for (double v : V) EXPECT_EQ(v, 0.0);
}

TEST(BSplineMatrices, PartitionOfUnityOnTheQuadratureGrid) {
  const std::vector<double> knots = HydrogenKnots();
  const unsigned n = kHfDegree + 4, width = kHfDegree + 1;
  std::vector<double> Q;
  HartreeFock::PutBSplinesOnQuadGrid(knots, kHfDegree, n, Q);
  ASSERT_EQ(Q.size(), static_cast<size_t>(width) * n * (knots.size() - 1));
  for (size_t m = 0; m + 1 < knots.size(); ++m) {
    const bool counts = m >= kHfDegree && knots[m] != knots[m + 1];
    for (unsigned q = 0; q < n; ++q) {
      double sum = 0.0;
      for (unsigned i = 0; i < width; ++i) sum += Q[(m * width + i) * n + q];
      if (counts) {
        EXPECT_NEAR(sum, 1.0, 1e-13) << m;
      } else if (m < kHfDegree) {
        EXPECT_EQ(sum, 0.0);
      }
    }
  }
}

TEST(BSplineMatrices, DegreeZeroAndSmallBases) {
  const std::vector<double> knots = {0, 0.5, 1.5, 3.0, 3.25, 4.0};
  std::vector<double> S, L;
  HartreeFock::CreateOverlapMatrix(knots, 0, S);
  HartreeFock::CreateLaplacian(knots, 0, L);
  const unsigned N = 3;  // B-splines 1 .. 3 of the five
  ASSERT_EQ(S.size(), N * N);
  for (unsigned a = 0; a < N; ++a) {
    EXPECT_DOUBLE_EQ(S[a * N], knots[a + 2] - knots[a + 1]);
    for (unsigned s = 1; s < N; ++s) EXPECT_EQ(S[a * N + s], 0.0);
  }
  for (double v : L) EXPECT_EQ(v, 0.0);
  // Degree 0 closes the last interval at the last knot.
  EXPECT_EQ(HartreeFock::BSplineOneStep(4, 0, knots, 4.0), 1.0);
  EXPECT_EQ(HartreeFock::BSplineOneStep(3, 0, knots, 3.25), 0.0);

  // d+3 knots: no basis; d+4 knots: one element at position 0.
  const std::vector<double> three = {0, 0, 0, 1, 1, 1};  // d = 3 needs 6 knots for N = 0
  HartreeFock::CreateOverlapMatrix(three, 3, S);
  EXPECT_TRUE(S.empty());
  const std::vector<double> four = {0, 0, 0, 1, 1, 1};
  HartreeFock::CreateOverlapMatrix(four, 2, S);
  ASSERT_EQ(S.size(), 1u);
  EXPECT_NEAR(S[0], HartreeFock::OverlapMatrix(1, 1, 2, four), 1e-15);
  EXPECT_GT(S[0], 0.0);
  HartreeFock::CreateLaplacian({0, 1}, 3, L);
  EXPECT_TRUE(L.empty());

  // Repeated knots leave no NaN in any element.
  const std::vector<double> repeated = {0, 0, 0, 0, 1, 1, 2, 3, 3, 3, 3};
  std::vector<double> K, V;
  HartreeFock::CreateLaplacian(repeated, 3, K);
  HartreeFock::CreatePotentialMatrix(repeated, 3, V, 2.0, 1);
  HartreeFock::CreateOverlapMatrix(repeated, 3, S);
  for (size_t i = 0; i < K.size(); ++i) EXPECT_TRUE(std::isfinite(K[i]) && std::isfinite(V[i]) && std::isfinite(S[i]));
}

TEST(BSplineSlaterTables, HydrogenDirectIntegralAndSymmetries) {
  const std::vector<double> knots = HydrogenKnots();
  const unsigned N = 70, n = kHfDegree + 4;
  const HydrogenSolution s = SolveHydrogen(knots, 0);
  const HydrogenSolution p = SolveHydrogen(knots, 1);
  const std::vector<double> c1s = Coefficients(s, N, 0), c2s = Coefficients(s, N, 1), c2p = Coefficients(p, N, 0);

  std::vector<double> Q;
  HartreeFock::PutBSplinesOnQuadGrid(knots, kHfDegree, n, Q);
  for (int k : {0, 1, 2}) {
    std::vector<double> A, B, T, As, Bs, Ts;
    HartreeFock::CalcOffDiagSlaterInts(knots, Q, n, A, B, k, kHfDegree);
    HartreeFock::CalcDiagSlaterInts(knots, Q, n, T, k, kHfDegree);
    HartreeFock::CalcOffDiagSlaterInts(knots, As, Bs, k, kHfDegree);
    HartreeFock::CalcDiagSlaterInts(knots, Ts, k, kHfDegree);
    ASSERT_EQ(A.size(), 79u * 64u);
    ASSERT_EQ(T.size(), 79u * 4096u);
    double largest = 0.0, worst = 0.0;
    for (size_t i = 0; i < T.size(); ++i) {
      largest = std::max(largest, std::fabs(T[i]));
      worst = std::max(worst, std::fabs(T[i] - Ts[i]));
    }
    EXPECT_LE(worst, 1e-13 * largest);
    for (size_t i = 0; i < A.size(); ++i) {
      EXPECT_NEAR(A[i], As[i], 1e-14 * (1 + std::fabs(A[i])));
      EXPECT_NEAR(B[i], Bs[i], 1e-13 * (1 + std::fabs(B[i])));
    }
    for (size_t i = 0; i < kHfDegree * 64; ++i) EXPECT_EQ(A[i], 0.0);

    const double r = HartreeFock::AssembleSlaterInts2(c1s, c2s, c2p, c2p, A, B, T, kHfDegree);
    // Rounding scale: the same contraction over the absolute values of every factor. The
    // B-spline-by-B-spline form adds about 10^6 signed terms one by one, hence its wider margin.
    const double scale = HartreeFock::AssembleSlaterInts2(Absolute(c1s), Absolute(c2s), Absolute(c2p),
                                                                Absolute(c2p), Absolute(A), Absolute(B),
                                                                Absolute(T), kHfDegree);
    if (k == 1) {
      EXPECT_NEAR(HartreeFock::AssembleSlaterInts(c1s, c2s, c2p, c2p, A, B, T, kHfDegree), r, 2e-11 * scale);
    }
    EXPECT_NEAR(HartreeFock::AssembleSlaterInts2(c2p, c2s, c1s, c2p, A, B, T, kHfDegree), r, 1e-14 * scale);
    EXPECT_NEAR(HartreeFock::AssembleSlaterInts2(c1s, c2p, c2p, c2s, A, B, T, kHfDegree), r, 1e-14 * scale);
    EXPECT_NEAR(HartreeFock::AssembleSlaterInts2(c2s, c1s, c2p, c2p, A, B, T, kHfDegree), r, 1e-14 * scale);
    if (k == 0) {
      EXPECT_NEAR(HartreeFock::AssembleSlaterInts2(c1s, c1s, c1s, c1s, A, B, T, kHfDegree), 0.625, 1e-10);
      EXPECT_NEAR(HartreeFock::AssembleSlaterInts(c1s, c1s, c1s, c1s, As, Bs, Ts, kHfDegree), 0.625, 1e-10);
    }
    if (k == 1) {
      // G^1(1s, 2p) of free hydrogen is 112/2187; the 2p density still reaches the wall of the
      // 20-bohr box (r^4 e^-r there is 3e-4), which moves the boxed value by about 2e-5.
      const double g1 = HartreeFock::AssembleSlaterInts2(c1s, c2p, c2p, c1s, A, B, T, kHfDegree);
      EXPECT_NEAR(g1, 112.0 / 2187.0, 5e-5);
    }
  }
}

TEST(BSplineSlaterTables, EmptyInputsGiveZero) {
  const std::vector<double> knots = HydrogenKnots();
  std::vector<double> A, B, T;
  HartreeFock::CalcOffDiagSlaterInts(knots, A, B, 0, kHfDegree);
  HartreeFock::CalcDiagSlaterInts(knots, T, 0, kHfDegree);
  const std::vector<double> none, one = {1.0};
  EXPECT_EQ(HartreeFock::AssembleSlaterInts(none, one, one, one, A, B, T, kHfDegree), 0.0);
  EXPECT_EQ(HartreeFock::AssembleSlaterInts2(one, one, one, one, none, none, none, kHfDegree), 0.0);
  // Tables of inconsistent sizes are refused.
  EXPECT_TRUE(std::isnan(HartreeFock::AssembleSlaterInts2(one, one, one, one, A, B, none, kHfDegree)));
  EXPECT_TRUE(std::isnan(HartreeFock::AssembleSlaterInts(one, one, one, one, A, none, T, kHfDegree)));
  // Degree 0: interval indicators; F^0 of the indicator of [1, 2] against itself is 2 ln 2 - ...
  const std::vector<double> step = {0, 1, 2, 3};
  std::vector<double> A0, B0, T0;
  HartreeFock::CalcOffDiagSlaterInts(step, A0, B0, 0, 0);
  HartreeFock::CalcDiagSlaterInts(step, T0, 0, 0);
  EXPECT_NEAR(A0[1], 1.0, 1e-15);                 // integral of 1 over [1, 2]
  EXPECT_NEAR(B0[1], std::log(2.0), 1e-6);        // integral of 1/r over [1, 2], four Gauss points
  // The full square [1, 2]^2 of 1/max(r1, r2): 2 (1 - ln 2).
  EXPECT_NEAR(T0[1] + T0[1], 2.0 * (1.0 - std::log(2.0)), 1e-5);
  // Coefficients beyond the B-splines of the tables contribute nothing.
  const std::vector<double> ones = {1, 1, 1}, longer = {1, 1, 1, 7, 7};
  EXPECT_EQ(HartreeFock::AssembleSlaterInts2(ones, ones, ones, ones, A0, B0, T0, 0),
            HartreeFock::AssembleSlaterInts2(longer, longer, longer, longer, A0, B0, T0, 0));
  EXPECT_NEAR(HartreeFock::AssembleSlaterInts(longer, longer, ones, ones, A0, B0, T0, 0),
              HartreeFock::AssembleSlaterInts2(ones, ones, ones, ones, A0, B0, T0, 0), 1e-15);
}
