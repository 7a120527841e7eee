// The banded generalised eigen solver against a dense solve on the hydrogen grid, diagonal
// matrices, and the size message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atomic/hartree_fock/banded_eigen.h"
#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/scf_loop.h"
#include "atomic/radial/bspline_toolkit.h"
#include "numeric/lapack_wrappers.h"

// Solves the hydrogen problem for l = 1 twice, once with the banded solver and once with a dense
// LAPACK call, and requires the same eigenvalues and S-orthonormal vectors from both. Small
// hand-written bands of degree 0 then give ratios that can be checked by eye. The last cases cover
// the two ways of failing: mismatched sizes print a message and return 1, while a failed
// factorisation prints its info line and throws.
TEST(HfBandedEigen, MatchesDenseSolveOnTheHydrogenGrid) {
  const unsigned d = 7;
  std::vector<double> knots, S, Lap, V;
  BSpline::GenerateFisherGrid(3, 0.375, 20.0, 1.0, d, knots);
  // The 10 is d + 3 for d = 7, the same count of basis functions that the matrix builders use, so
  // n has to change with d.
  const unsigned n = static_cast<unsigned>(knots.size()) - 10;
  HartreeFock::CreateOverlapMatrix(knots, d, S);
  HartreeFock::CreateLaplacian(knots, d, Lap);
  HartreeFock::CreatePotentialMatrix(knots, d, V, 1.0, 1);
  std::vector<double> H(S.size());
  for (size_t i = 0; i < H.size(); ++i) H[i] = 0.5 * Lap[i] + V[i];
  std::vector<double> Hd = HartreeFock::HfDenseFromBand(H, n, d), Sd = HartreeFock::HfDenseFromBand(S, n, d);
  // Dsygv overwrites its second matrix with the Cholesky factor, so the orthonormality check below
  // needs this untouched copy.
  const std::vector<double> S0 = Sd;
  std::vector<double> w(n), work(64 * n);
  ASSERT_EQ(lapack::Dsygv(1, 'V', 'L', n, Hd.data(), n, Sd.data(), n, w.data(), work.data(), work.size()), 0);
  std::vector<double> e, u;
  ASSERT_EQ(HartreeFock::SolveCatOwnerEquation(H, S, n, d, e, u), 0);
  ASSERT_EQ(e.size(), n);
  double scale = 0.0;
  for (double x : w) scale = std::max(scale, std::fabs(x));
  // The margin follows the largest eigenvalue, because rounding in the solve scales with the whole
  // spectrum and not with the small bound energies.
  for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(e[k], w[k], 1e-12 * scale) << k;
  EXPECT_NEAR(e[0], -0.125, 2e-5);
  // S-orthonormal eigenvectors in rows.
  for (unsigned a = 0; a < 4; ++a)
    for (unsigned b = 0; b < 4; ++b) {
      double s = 0.0;
      for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) s += u[a * n + i] * S0[i * n + j] * u[b * n + j];
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-10);
    }
}

TEST(HfBandedEigen, DiagonalMatricesAndSizeMessage) {
  // Row a of a band starts with its diagonal element, so with stride 3 the diagonals are 3, -2, 8
  // and 1, 4, 2.
  std::vector<double> H{3, 0, 0, -2, 0, 0, 8, 0, 0}, S{1, 0, 0, 4, 0, 0, 2, 0, 0}, e, u;
  ASSERT_EQ(HartreeFock::SolveCatOwnerEquation(H, S, 3, 0, e, u), 0);
  // Ratios 3/1, -2/4, 8/2, sorted.
  EXPECT_NEAR(e[0], -0.5, 1e-15);
  EXPECT_NEAR(e[1], 3.0, 1e-15);
  EXPECT_NEAR(e[2], 4.0, 1e-15);
  std::vector<double> H9(9, 1.0), S9(9, 1.0);
  testing::internal::CaptureStdout();
  // Dimension 4 needs 16 elements in each band but 9 are given.
  EXPECT_EQ(HartreeFock::SolveCatOwnerEquation(H9, S9, 4, 1, e, u), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in SolveCatOwnerEquation: dimensions do not match: #H = 9, #S = 9, dim = 4u");
  // S not positive definite: the failed factorisation is an error naming the step.
  std::vector<double> Hn{1, 0, 0, 1}, Sn{-1, 0, 0, 1};
  testing::internal::CaptureStdout();
  EXPECT_THROW(HartreeFock::SolveCatOwnerEquation(Hn, Sn, 2, 0, e, u), std::runtime_error);
  // Only the start of the output is compared; the info value after it is left open.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("info @ dpbstf = ", 0), 0u);
}
