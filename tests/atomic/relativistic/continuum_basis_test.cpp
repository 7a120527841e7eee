// Continuum basis orthogonal to a kappa group.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "atomic/relativistic/continuum_basis.h"
#include "atomic/radial/dual_functions.h"
#include "atomic/radial/eigen_differentials.h"

namespace {

// Checks the construction of continuum functions that are orthonormal among themselves and
// orthogonal to the bound functions of one kappa group. The helpers build grids, trial functions
// and group descriptions, and orthonormalise rows with the same grid weights that the checks use
// for overlaps. CreateBaseForContinuum then replaces the trial functions in place and returns
// their energies, with 0 for success and 1 plus a message for failure. Trial functions are
// orthonormalised before the numerical tests call it, and results are compared with closed
// formulas or with the defining overlaps.
std::vector<double> ContinuumBasisGrid(size_t n, double rmax) {
  std::vector<double> r(n);
  // The points run from rmax / n to rmax. Leaving out r = 0 keeps divisions by r finite.
  for (size_t i = 0; i < n; ++i) r[i] = rmax * double(i + 1) / double(n);
  return r;
}

// Overlap of two functions in the dual overlap (weights of the grid, one or two components).
double DualOverlap(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& w) {
  // The length comes from a, so b and w must be at least as long: 2n values for two-component
  // rows, n for one-component rows.
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += w[i] * a[i] * b[i];
  return s;
}

// Gram-Schmidt in the dual overlap, in place.
void DualOrthonormalize(ContinuumTable& F, const std::vector<double>& w) {
  for (size_t k = 0; k < F.size(); ++k) {
    // The second pass removes the overlaps that rounding leaves after the first; the tests later
    // ask for 1e-12.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t m = 0; m < k; ++m) {
        const double s = DualOverlap(F[m], F[k], w);
        for (size_t i = 0; i < F[k].size(); ++i) F[k][i] -= s * F[m][i];
      }
    // Rows must be linearly independent. A row that depends on earlier ones would be reduced to
    // rounding noise and then divided by a norm near zero.
    const double norm = std::sqrt(DualOverlap(F[k], F[k], w));
    for (double& v : F[k]) v /= norm;
  }
}

// Smooth two-component functions (and derivatives) of a few shapes.
void TwoComponentShapes(const std::vector<double>& r, int count, double scale, ContinuumTable& F, ContinuumTable& dF) {
  const size_t n = r.size();
  // The first n values of a row hold the upper component, the next n the lower one, both on the
  // same grid.
  F.assign(count, std::vector<double>(2 * n));
  dF.assign(count, std::vector<double>(2 * n));
  for (int k = 0; k < count; ++k)
    for (size_t i = 0; i < n; ++i) {
      // The decay rate changes with k, as does the polynomial factor below, which keeps the rows
      // linearly independent. With scale 1.2 the rates are 1.2, 1.68 and 2.16.
      const double x = r[i], a = scale * (1.0 + 0.4 * k);
      F[k][i] = x * std::exp(-a * x) * (1.0 + 0.3 * k * x);
      dF[k][i] = std::exp(-a * x) * ((1.0 - a * x) * (1.0 + 0.3 * k * x) + 0.3 * k * x);
      F[k][n + i] = -0.004 * x * x * std::exp(-a * x);
      dF[k][n + i] = -0.004 * (2.0 * x - a * x * x) * std::exp(-a * x);
    }
}

SKappaGroup ContinuumGroup(int kappa, std::vector<unsigned> positions) {
  SKappaGroup g;
  g.kappa = kappa;
  g.indices = std::move(positions);
  // The count repeats the length of the index list, so the two must be set together; it is read
  // after the move, from the new owner.
  g.count = unsigned(g.indices.size());
  return g;
}

TEST(ContinuumBasis, EmptyGroupKeepsEigenDifferentials) {
  const std::vector<double> r = ContinuumBasisGrid(300, 60.0);
  const double step = 0.03676470588235294;
  const ContinuumTable X0 = CreateEigenDiffsOnGrid(r, -1, step, step, 4);
  const ContinuumTable E = CreateEigenDifferentialEnergies(4, step, step);
  // The call overwrites X, so X0 stays behind as the reference.
  ContinuumTable X = X0;
  std::vector<double> energies;
  std::string failure;
  ASSERT_EQ(CreateBaseForContinuum({}, {}, r, ContinuumGroup(-1, {}), X, E, energies, &failure), 0) << failure;
  ASSERT_EQ(energies.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(energies[k], E[k][k]);
  EXPECT_NEAR(energies[0], 0.054095754441, 1e-12);
  EXPECT_NEAR(energies[1], 0.091292766456, 1e-12);
  EXPECT_NEAR(energies[2], 0.128236539401, 1e-12);
  // With no bound functions and energies already ascending, neither the order nor the sign of the
  // functions may change.
  for (int k = 0; k < 4; ++k)
    for (size_t i = 0; i < X[k].size(); ++i) ASSERT_NEAR(X[k][i], X0[k][i], 1e-15) << k << " " << i;
}

TEST(ContinuumBasis, NewFunctionsOrthonormalAndOrthogonalToTheGroup) {
  const std::vector<double> r = ContinuumBasisGrid(400, 40.0);
  const std::vector<double> w = CreateWeights(unsigned(r.size()), r);
  ContinuumTable A, B, X, dX;
  TwoComponentShapes(r, 3, 1.2, A, B);
  TwoComponentShapes(r, 5, 0.15, X, dX);
  // Rows 0 and 2 form the group; row 1 is another kappa and not touched.
  ContinuumTable group{A[0], A[2]};
  // The two group rows are orthonormalised as a pair and written back. Including row 1 would mix a
  // function of another kappa into row 2.
  DualOrthonormalize(group, w);
  A[0] = group[0];
  A[2] = group[1];
  DualOrthonormalize(X, w);
  ContinuumTable E(5, std::vector<double>(5, 0.0));
  for (int k = 0; k < 5; ++k)
    for (int m = 0; m < 5; ++m) E[k][m] = k == m ? 0.1 * (k + 1) : 0.01 / (1 + k + m);
  std::vector<double> energies;
  std::string failure;
  // The positions are passed as 2, 0 on purpose: the relativistic group may list its rows in any
  // order.
  ASSERT_EQ(CreateBaseForContinuum(A, B, r, ContinuumGroup(-1, {2, 0}), X, E, energies, &failure), 0) << failure;
  ASSERT_EQ(X.size(), 5u);
  ASSERT_EQ(energies.size(), 5u);
  for (int k = 1; k < 5; ++k) EXPECT_LE(energies[k - 1], energies[k]);
  for (int k = 0; k < 5; ++k) {
    for (int m = 0; m < 5; ++m) EXPECT_NEAR(DualOverlap(X[k], X[m], w), k == m ? 1.0 : 0.0, 1e-12) << k << m;
    EXPECT_NEAR(DualOverlap(X[k], A[0], w), 0.0, 1e-12);
    EXPECT_NEAR(DualOverlap(X[k], A[2], w), 0.0, 1e-12);
  }
}

TEST(ContinuumBasis, TrialFunctionsOrthogonalToTheGroupDiagonaliseTheirBlock) {
  // Bound function inside r < 5, trial functions outside: F is the unit matrix, the mixed block of
  // H has no influence, and the energies are the eigenvalues of E.
  const std::vector<double> r = ContinuumBasisGrid(200, 20.0);
  const size_t n = r.size();
  const std::vector<double> w = CreateWeights(unsigned(n), r);
  ContinuumTable A(1, std::vector<double>(2 * n, 0.0)), B(1, std::vector<double>(2 * n, 0.0));
  ContinuumTable X(2, std::vector<double>(2 * n, 0.0));
  for (size_t i = 0; i < n; ++i) {
    // The supports do not overlap, so every bound-trial overlap is exactly zero. The two trial
    // functions also occupy different components, which makes them orthogonal to each other, and
    // the orthonormalisation below merely scales them.
    if (r[i] < 5.0) {
      A[0][i] = std::sin(M_PI * r[i] / 5.0);
      B[0][i] = M_PI / 5.0 * std::cos(M_PI * r[i] / 5.0);
    } else {
      X[0][i] = std::sin(M_PI * (r[i] - 5.0) / 15.0);
      X[1][n + i] = std::sin(2.0 * M_PI * (r[i] - 5.0) / 15.0);
    }
  }
  DualOrthonormalize(A, w);
  DualOrthonormalize(X, w);
  const ContinuumTable E{{0.5, 0.2}, {0.2, 0.1}};
  std::vector<double> energies;
  std::string failure;
  ContinuumTable Y = X;
  ASSERT_EQ(CreateBaseForContinuum(A, B, r, ContinuumGroup(2, {0}), Y, E, energies, &failure), 0) << failure;
  // Half the trace is (0.5 + 0.1) / 2 = 0.3, and the half-width combines half the diagonal
  // difference, 0.2, with the coupling 0.2. That gives 0.3 -+ 0.2828, or about 0.0172 and 0.5828.
  const double mean = 0.3, half = std::sqrt(0.2 * 0.2 + 0.2 * 0.2);
  EXPECT_NEAR(energies[0], mean - half, 1e-14);
  EXPECT_NEAR(energies[1], mean + half, 1e-14);
  // The lower state is (sin t, -cos t) with tan 2t = 2 * 0.2 / (0.5 - 0.1), up to its sign.
  const double angle = 0.5 * std::atan2(0.4, 0.4);
  // Since X is orthonormal, these overlaps are the expansion coefficients of the lower state. The
  // angle is pi / 8, so their sizes are about 0.383 and 0.924: the state is mostly X[1], the one
  // with the lower diagonal energy.
  const double c0 = DualOverlap(Y[0], X[0], w), c1 = DualOverlap(Y[0], X[1], w);
  EXPECT_NEAR(std::fabs(c0), std::sin(angle), 1e-12);
  EXPECT_NEAR(std::fabs(c1), std::cos(angle), 1e-12);
  // An eigenvector's overall sign is arbitrary, but the product of its coefficients is not
  // affected by it and must be negative.
  EXPECT_LT(c0 * c1, 0.0);
}

TEST(ContinuumBasis, OneTrialFunctionIsSolvedDirectly) {
  const std::vector<double> r = ContinuumBasisGrid(300, 30.0);
  const std::vector<double> w = CreateWeights(unsigned(r.size()), r);
  ContinuumTable A, B, X, dX;
  TwoComponentShapes(r, 1, 1.0, A, B);
  TwoComponentShapes(r, 1, 0.3, X, dX);
  DualOrthonormalize(A, w);
  DualOrthonormalize(X, w);
  const ContinuumTable E{{0.3}};
  // Without bound functions the energy is E itself and the function stays.
  {
    ContinuumTable Y = X;
    std::vector<double> energies;
    std::string failure;
    ASSERT_EQ(CreateBaseForContinuum({}, {}, r, ContinuumGroup(-1, {}), Y, E, energies, &failure), 0) << failure;
    ASSERT_EQ(energies.size(), 1u);
    EXPECT_EQ(energies[0], 0.3);
    // Exact equality is meant: a single function without a group must come back bit for bit.
    EXPECT_EQ(Y, X);
  }
  // With one bound function a of overlap s: y = (x - s a) / sqrt(1 - s^2), energy
  // (H_xx - 2 s H_ax + s^2 H_aa) / (1 - s^2).
  ContinuumTable dualA, dualX;
  CreateDualFunctions(A, r, dualA, true);
  CreateDualFunctions(X, r, dualX, true);
  const unsigned group[1] = {0};
  // H is a 2 x 2 matrix stored by rows with the bound function first: H[0] is H_aa, H[1] is H_ax
  // and H[3] is H_xx, which is the 0.3 from E.
  const std::vector<double> H = CreateEKinCB(A, B, dualA, dualX, group, 1, r, -1, E);
  const double s = DualOverlap(X[0], A[0], w);
  // With s near zero the formula would shrink to H_xx and y to x, and the comparison would no
  // longer test the projection.
  ASSERT_GT(std::fabs(s), 0.05);
  ContinuumTable Y = X;
  std::vector<double> energies;
  std::string failure;
  ASSERT_EQ(CreateBaseForContinuum(A, B, r, ContinuumGroup(-1, {0}), Y, E, energies, &failure), 0) << failure;
  const double expected = (H[3] - 2.0 * s * H[1] + s * s * H[0]) / (1.0 - s * s);
  EXPECT_NEAR(energies[0], expected, 1e-12 * std::fabs(expected));
  // The comparison is signed: the result must carry the trial function with a positive
  // coefficient.
  for (size_t i = 0; i < Y[0].size(); ++i)
    ASSERT_NEAR(Y[0][i], (X[0][i] - s * A[0][i]) / std::sqrt(1.0 - s * s), 1e-12);
}

TEST(ContinuumBasis, MetricNotPositiveDefiniteFails) {
  const std::vector<double> r = ContinuumBasisGrid(100, 10.0);
  const std::vector<double> w = CreateWeights(unsigned(r.size()), r);
  ContinuumTable A, B, X, dX;
  TwoComponentShapes(r, 1, 1.0, A, B);
  DualOrthonormalize(A, w);
  TwoComponentShapes(r, 2, 0.5, X, dX);
  // The first trial function becomes the bound function itself, so after orthonormalising their
  // overlap is 1 before the stretch by 1.5. With unit diagonal entries the 2 x 2 metric then has
  // determinant 1 - 1.5 * 1.5 = -1.25.
  X[0] = A[0];
  DualOrthonormalize(X, w);
  for (double& v : X[0]) v *= 1.5;  // overlap 1.5 with the bound function: S is indefinite
  const ContinuumTable before = X;
  // The 7.0 is a marker: after a failure both the energies and X must hold what the caller passed
  // in.
  std::vector<double> energies{7.0};
  std::string failure;
  EXPECT_EQ(CreateBaseForContinuum(A, B, r, ContinuumGroup(-1, {0}), X, {{0.1, 0.0}, {0.0, 0.2}}, energies, &failure),
            1);
  EXPECT_NE(failure.find("Error in CreateBaseForContinuum: the metric of the bound and trial functions is not "
                         "positive definite"),
            std::string::npos)
      << failure;
  EXPECT_EQ(X, before);
  EXPECT_EQ(energies, std::vector<double>{7.0});
}

TEST(ContinuumBasis, InputChecks) {
  const std::vector<double> r = ContinuumBasisGrid(10, 5.0);
  ContinuumTable A, B, X, dX;
  TwoComponentShapes(r, 2, 1.0, A, B);
  TwoComponentShapes(r, 2, 0.3, X, dX);
  const ContinuumTable E{{0.1, 0.0}, {0.0, 0.2}};
  struct Case {
    const char* what;
    ContinuumTable A, B, X, E;
    std::vector<double> r;
    SKappaGroup group;
    std::string message;
  };
  ContinuumTable shortRow = X;
  // Ten grid points require 2 * 10 = 20 values per row, so removing one leaves the 19 named in the
  // message.
  shortRow[1].pop_back();
  ContinuumTable shortBound = A;
  shortBound[0].resize(10);
  // Messages number functions from 1 but quote group positions from 0. So shortBound[0] is
  // reported as bound function 1, and it is rejected although the group holds just position 1:
  // rows outside the group are checked too.
  const std::vector<Case> cases{
      {"position", A, B, X, E, r, ContinuumGroup(-1, {0, 2}), "group position 2 is not below the 2 bound functions"},
      {"kappa 0", A, B, X, E, r, ContinuumGroup(0, {0}), "kappa must not be 0"},
      {"trial row", A, B, shortRow, E, r, ContinuumGroup(-1, {0}), "trial function 2 has 19 values, 20 needed"},
      {"bound row", shortBound, B, X, E, r, ContinuumGroup(-1, {1}),
       "bound function 1 has 10 values and 20 derivative values, 20 needed"},
      {"derivatives", A, {B[0]}, X, E, r, ContinuumGroup(-1, {0}), "1 derivative rows for 2 bound functions"},
      {"block", A, B, X, {{0.1}}, r, ContinuumGroup(-1, {0}), "the continuum block must be 2 x 2"},
      {"no trial", A, B, {}, {}, r, ContinuumGroup(-1, {0}), "no trial functions"},
      {"grid", A, B, X, E, {1.0}, ContinuumGroup(-1, {0}), "the grid has 1 points, at least 2 needed"},
  };
  for (const Case& c : cases) {
    // The trial functions are an in-out argument, so each case works on a copy that must still
    // equal its input after the rejection.
    ContinuumTable Y = c.X;
    std::vector<double> energies;
    std::string failure;
    EXPECT_EQ(CreateBaseForContinuum(c.A, c.B, c.r, c.group, Y, c.E, energies, &failure), 1) << c.what;
    EXPECT_EQ(failure, "Error in CreateBaseForContinuum: " + c.message) << c.what;
    EXPECT_EQ(Y, c.X) << c.what;
  }
  // The non-relativistic member needs every bound row in order.
  ContinuumTable a1(2, std::vector<double>(10, 1.0)), x1(2, std::vector<double>(10, 0.5));
  std::vector<double> energies;
  std::string failure;
  // Positions 1, 0 cover both rows but in the wrong order, which this overload rejects, whereas
  // the relativistic one accepts 2, 0 above.
  EXPECT_EQ(CreateBaseForContinuum(a1, a1, r, ContinuumGroup(-1, {1, 0}), x1, x1, E, 0, energies, &failure), 1);
  EXPECT_EQ(failure,
            "Error in CreateBaseForContinuum: the non-relativistic group must hold every bound function in order");
}

TEST(ContinuumBasis, NonRelativisticMemberAgainstHydrogen) {
  // Hydrogen 1s as the bound function (Z = 1, l = 0) and four trial functions: the new functions
  // are orthonormal and orthogonal to 1s in the one-component dual overlap.
  const std::vector<double> r = ContinuumBasisGrid(2000, 40.0);
  const size_t n = r.size();
  // This overload serves one-component rows of n values; the one taking the point count is used
  // for rows of 2n.
  const std::vector<double> w = CreateWeights(r);
  ContinuumTable A(1, std::vector<double>(n)), B(1, std::vector<double>(n));
  for (size_t i = 0; i < n; ++i) {
    A[0][i] = 2.0 * r[i] * std::exp(-r[i]);
    B[0][i] = 2.0 * (1.0 - r[i]) * std::exp(-r[i]);
  }
  const double norm1s = std::sqrt(DualOverlap(A[0], A[0], w));
  // The grid sum of the squared function is not exactly 1, so it is normalised numerically. The
  // derivative takes the same factor, otherwise it would belong to a different function.
  for (size_t i = 0; i < n; ++i) A[0][i] /= norm1s, B[0][i] /= norm1s;
  ContinuumTable X(4, std::vector<double>(n)), Xp(4, std::vector<double>(n));
  for (int k = 0; k < 4; ++k)
    for (size_t i = 0; i < n; ++i) {
      const double a = 0.2 + 0.15 * k;
      X[k][i] = r[i] * std::exp(-a * r[i]);
      Xp[k][i] = (1.0 - a * r[i]) * std::exp(-a * r[i]);
    }
  // Orthonormalise the trial functions together with their derivatives (same linear combinations).
  for (size_t k = 0; k < 4; ++k) {
    // DualOrthonormalize cannot be used here because it changes functions alone; Xp has to follow
    // each subtraction and scaling of X.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t m = 0; m < k; ++m) {
        const double s = DualOverlap(X[m], X[k], w);
        for (size_t i = 0; i < n; ++i) X[k][i] -= s * X[m][i], Xp[k][i] -= s * Xp[m][i];
      }
    const double norm = std::sqrt(DualOverlap(X[k], X[k], w));
    for (size_t i = 0; i < n; ++i) X[k][i] /= norm, Xp[k][i] /= norm;
  }
  ContinuumTable E(4, std::vector<double>(4, 0.0));
  for (int k = 0; k < 4; ++k) E[k][k] = 0.05 * (k + 1);
  // Standard output is captured around the call to show that a successful run prints nothing.
  testing::internal::CaptureStdout();
  std::vector<double> energies;
  std::string failure;
  ASSERT_EQ(CreateBaseForContinuum(A, B, r, ContinuumGroup(-1, {0}), X, Xp, E, 1, energies, &failure), 0) << failure;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(energies.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      EXPECT_LE(energies[k - 1], energies[k]);
    }
    EXPECT_NEAR(DualOverlap(X[k], A[0], w), 0.0, 1e-12);
    for (int m = 0; m < 4; ++m) EXPECT_NEAR(DualOverlap(X[k], X[m], w), k == m ? 1.0 : 0.0, 1e-12);
  }
}

}  // namespace
