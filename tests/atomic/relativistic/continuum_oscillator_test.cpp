// Continuum bases with Dirac-oscillator trial functions: the oscillator Hamiltonian, the container
// member and its plain-array form, and the array helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "atomic/relativistic/continuum_basis.h"
#include "atomic/relativistic/continuum_basis_arrays.h"
#include "atomic/relativistic/dirac_oscillator.h"
#include "atomic/radial/dual_functions.h"
#include "numeric/lapack_wrappers.h"

namespace {

// Points run from rmax / n to rmax, so r = 0 does not occur; n = 120 and rmax = 15 give 0.125,
// 0.25, ..., 15.
std::vector<double> OscillatorGrid(size_t n, double rmax) {
  std::vector<double> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = rmax * double(i + 1) / double(n);
  return r;
}

// The sum runs over a.size(), which is 2n for a two-component row, so b and w must be at least
// that long and w has to carry weights for the small half too.
double OscillatorDualOverlap(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& w) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += w[i] * a[i] * b[i];
  return s;
}

// Modified Gram-Schmidt in place, in row order: row 0 keeps its direction and a later row loses
// its components along the rows before it. The rows must be linearly independent, because the norm
// that remains is a divisor.
void OscillatorOrthonormalize(ContinuumTable& F, const std::vector<double>& w) {
  for (size_t k = 0; k < F.size(); ++k) {
    // The second pass removes the overlaps that rounding leaves after the first; the spectrum test
    // holds them to 1e-12.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t m = 0; m < k; ++m) {
        // Rows m < k are already normalised, so the overlap itself is the coefficient; it is taken
        // from the partly reduced row k.
        const double s = OscillatorDualOverlap(F[m], F[k], w);
        for (size_t i = 0; i < F[k].size(); ++i) F[k][i] -= s * F[m][i];
      }
    const double norm = std::sqrt(OscillatorDualOverlap(F[k], F[k], w));
    for (double& v : F[k]) v /= norm;
  }
}

// Smooth two-component rows and derivative rows.
void OscillatorShapes(const std::vector<double>& r, int count, double scale, ContinuumTable& F, ContinuumTable& dF) {
  const size_t n = r.size();
  F.assign(count, std::vector<double>(2 * n));
  dF.assign(count, std::vector<double>(2 * n));
  for (int k = 0; k < count; ++k)
    for (size_t i = 0; i < n; ++i) {
      // The decay a grows with k (scale, 1.5 scale, 2 scale), which keeps the rows linearly
      // independent.
      const double x = r[i], a = scale * (1.0 + 0.5 * k), e = std::exp(-a * x);
      F[k][i] = x * e * (1.0 + 0.2 * k * x);
      // With c = 0.2 k, the derivative of x (1 + c x) e^(-a x) is e^(-a x) ((1 - a x)(1 + c x) + c
      // x); a change to the shape above needs the matching change here.
      dF[k][i] = e * ((1.0 - a * x) * (1.0 + 0.2 * k * x) + 0.2 * k * x);
      F[k][n + i] = 0.005 * x * x * e;
      dF[k][n + i] = 0.005 * (2.0 * x - a * x * x) * e;
    }
}

SKappaGroup OscillatorGroup(int kappa, std::vector<unsigned> positions) {
  SKappaGroup g;
  g.kappa = kappa;
  g.indices = std::move(positions);
  // Counted from g.indices, since positions has already been moved from.
  g.count = unsigned(g.indices.size());
  return g;
}

// The pointers alias the rows of T, so T must outlive them and its rows must not be resized; a
// write through a pointer changes T.
std::vector<double*> RowPointers(ContinuumTable& T) {
  std::vector<double*> p;
  for (std::vector<double>& row : T) p.push_back(row.data());
  return p;
}

TEST(ContinuumOscillator, KineticEnergyCBIsTheGivenBlockOfEKinDO) {
  const std::vector<double> r = OscillatorGrid(120, 15.0);
  const unsigned n = unsigned(r.size());
  ContinuumTable A, B, X, dX;
  OscillatorShapes(r, 2, 1.0, A, B);
  OscillatorShapes(r, 3, 0.2, X, dX);
  ContinuumTable dualA, dualX;
  CreateDualFunctions(A, r, dualA, true);
  CreateDualFunctions(X, r, dualX, true);
  // The group lists the two bound functions in swapped order, so a member that ignored the list
  // and took them as 0, 1 would not match.
  const unsigned group[2] = {1, 0};
  for (const int kappa : {-1, 2}) {
    const double omega = 0.05;
    const std::vector<double> H = KineticEnergyCB(A, B, dualA, dualX, 3, group, 2, r, n, kappa, omega);
    const std::vector<double> given =
        CreateEKinCB(A, B, dualA, dualX, group, 2, r, kappa, CreateTmatrixHDO(3, kappa, omega));
    // Exact equality: the member has to do the same arithmetic as the explicit call with the
    // oscillator matrix, not merely agree within rounding.
    EXPECT_EQ(H, given) << kappa;
    const int l = kappa > 0 ? kappa : -kappa - 1;
    // H is 5 x 5, two bound functions followed by three trial functions, so row 2, column 2 is the
    // diagonal element of the first oscillator function, numbered from 1 in EKinDO.
    EXPECT_EQ(H[2 * 5 + 2], EKinDO(1, 1, kappa, l, omega));
    EXPECT_EQ(H[2 * 5 + 4], 0.0);  // |na - nb| = 2
  }
}

TEST(ContinuumOscillator, EmptyGroupGivesTheOscillatorSpectrum) {
  // Orthonormal trial functions without bound functions: F = 1, the energies are the eigenvalues
  // of the oscillator kinetic matrix, and the six-argument script form keeps the upper half.
  const std::vector<double> r = OscillatorGrid(200, 20.0);
  const std::vector<double> w = CreateWeights(unsigned(r.size()), r);
  ContinuumTable X, dX;
  OscillatorShapes(r, 5, 0.3, X, dX);
  OscillatorOrthonormalize(X, w);
  const double omega = 0.02;
  const int kappa = -1;
  std::vector<double> energies;
  std::string failure;
  ASSERT_EQ(CreateBaseForContinuum({}, {}, r, unsigned(r.size()), OscillatorGroup(kappa, {}), 5, X, omega, energies,
                                   &failure),
            0)
      << failure;
  const ContinuumTable T = CreateTmatrixHDO(5, kappa, omega);
  std::vector<double> a(25), eigen(5), work(200);
  // Dsyev reads the matrix column by column, hence i + 5 * j; with 'N' and 'U' it returns
  // eigenvalues only, in ascending order, from the upper triangle.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) a[i + 5 * j] = T[i][j];
  ASSERT_EQ(lapack::Dsyev('N', 'U', 5, a.data(), 5, eigen.data(), work.data(), 200), 0);
  ASSERT_EQ(energies.size(), 5u);
  // The comparison is index by index, so the energies must come out ascending as well; 1e-15 is
  // the floor for an eigenvalue close to zero.
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(energies[k], eigen[k], 1e-12 * std::fabs(eigen[k]) + 1e-15) << k;
  // X is examined after the call: orthogonal combinations of orthonormal rows are orthonormal
  // again, so the overlaps must still form the unit matrix.
  for (int k = 0; k < 5; ++k)
    for (int m = 0; m < 5; ++m) EXPECT_NEAR(OscillatorDualOverlap(X[k], X[m], w), k == m ? 1.0 : 0.0, 1e-12);
}

TEST(ContinuumOscillator, RefusalsOfTheOscillatorMember) {
  const std::vector<double> r = OscillatorGrid(20, 5.0);
  ContinuumTable X, dX;
  OscillatorShapes(r, 2, 0.3, X, dX);
  std::vector<double> energies;
  std::string failure;
  // Each of the three calls spoils one argument and keeps the others valid: a zero frequency, 19
  // points for a grid of 20, then 3 functions for a table of 2 rows.
  EXPECT_EQ(CreateBaseForContinuum({}, {}, r, 20, OscillatorGroup(-1, {}), 2, X, 0.0, energies, &failure), 1);
  EXPECT_EQ(failure, "Error in CreateBaseForContinuum: the oscillator frequency must be positive, got 0");
  EXPECT_EQ(CreateBaseForContinuum({}, {}, r, 19, OscillatorGroup(-1, {}), 2, X, 0.1, energies, &failure), 1);
  EXPECT_EQ(failure, "Error in CreateBaseForContinuum: 19 points for a grid of 20");
  EXPECT_EQ(CreateBaseForContinuum({}, {}, r, 20, OscillatorGroup(-1, {}), 3, X, 0.1, energies, &failure), 1);
  EXPECT_EQ(failure, "Error in CreateBaseForContinuum: 3 oscillator functions for a table of 2");
}

TEST(ContinuumOscillator, ArrayFormEqualsTheContainerForm) {
  const std::vector<double> r = OscillatorGrid(150, 20.0);
  const unsigned n = unsigned(r.size());
  const std::vector<double> w = CreateWeights(n, r);
  ContinuumTable A, B, X, dX;
  OscillatorShapes(r, 3, 1.1, A, B);
  // Only the rows named by the group {2, 0} are orthonormalised and written back to their
  // positions; row 1 stays as it was because it is not in the group.
  ContinuumTable group{A[0], A[2]};
  OscillatorOrthonormalize(group, w);
  A[0] = group[0];
  A[2] = group[1];
  OscillatorShapes(r, 4, 0.25, X, dX);
  OscillatorOrthonormalize(X, w);
  const SKappaGroup g = OscillatorGroup(1, {2, 0});
  const double omega = 0.04;
  // The container form works on a copy, so X remains the common starting table for the two array
  // calls below.
  ContinuumTable Xc = X;
  std::vector<double> energies;
  std::string failure;
  ASSERT_EQ(CreateBaseForContinuum(A, B, r, n, g, 4, Xc, omega, energies, &failure), 0) << failure;

  ContinuumTable Aa = A, Ba = B, Xa = X;
  std::vector<double*> pa = RowPointers(Aa), pb = RowPointers(Ba), px = RowPointers(Xa);
  // After the call the entries of px point into owned, so owned has to live as long as px is read.
  ContinuumArrayRows owned;
  testing::internal::CaptureStdout();
  const std::unique_ptr<double[]> d =
      CreateBaseForContinuum(3, pa.data(), pb.data(), r.data(), n, g, 4, px.data(), omega, owned);
  const std::string out = testing::internal::GetCapturedStdout();
  // The assertions wait until the capture has ended, since a fatal failure in between would leave
  // the test with stdout still redirected.
  ASSERT_TRUE(d);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("This code shouldn't run...\n", 0), 0u);
  const std::string last = "you should not see this message...\n";
  // Guards the substr below, whose start would wrap around and throw if the output were shorter
  // than the notice.
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
  ASSERT_EQ(owned.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(d[k], energies[k], 1e-12 * std::fabs(energies[k]));
    EXPECT_EQ(px[k], owned.pointers[k]);
    // Values are compared with their signs, so both forms must settle on the same sign for an
    // eigenfunction; ASSERT stops at the first of up to 1200 mismatches.
    for (size_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(px[k][i], Xc[k][i], 1e-12) << k << " " << i;
  }
  // The empty group prints both notices as well.
  ContinuumTable Xe = X;
  std::vector<double*> pe = RowPointers(Xe);
  ContinuumArrayRows ownedEmpty;
  testing::internal::CaptureStdout();
  const std::unique_ptr<double[]> de =
      CreateBaseForContinuum(0, nullptr, nullptr, r.data(), n, OscillatorGroup(-2, {}), 4, pe.data(), omega, ownedEmpty);
  const std::string outEmpty = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(de);
  EXPECT_EQ(outEmpty.rfind("This code shouldn't run...\n", 0), 0u);
  EXPECT_NE(outEmpty.find(last), std::string::npos);
}

TEST(ContinuumOscillator, ArrayHelpers) {
  const double M[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // The bounds are inclusive and M is read by rows: rows 1 to 2 and columns 0 to 1 give 3, 4 and
  // 6, 7.
  const std::unique_ptr<double[]> sub = SubMatrix(M, 3, 1, 2, 0, 1);
  EXPECT_EQ(std::vector<double>(sub.get(), sub.get() + 4), (std::vector<double>{3, 4, 6, 7}));
  const std::vector<double> Mv(M, M + 9);
  EXPECT_EQ(SubMatrix(Mv, 3, 1, 2, 0, 1), (std::vector<double>{3, 4, 6, 7}));
  EXPECT_TRUE(SubMatrix(Mv, 3, 1, 0, 0, 1).empty());
  // For the reversed range 1 to 0 the array form returns a non-null pointer where the vector form
  // returns an empty list.
  EXPECT_TRUE(SubMatrix(M, 3, 1, 0, 0, 1) != nullptr);
  EXPECT_TRUE(SubMatrix(Mv, 3, 1, 3, 0, 1).empty());  // row 3 lies outside M
  std::vector<double> b{1, 2, 3};
  vAdd({5, 6, 7}, 0.0, b);
  EXPECT_EQ(b, (std::vector<double>{1, 2, 3}));
  vAdd({1}, 2.0, b);  // a shorter list adds to the leading elements only
  EXPECT_EQ(b, (std::vector<double>{3, 2, 3}));
  svMul(1.0, b);
  EXPECT_EQ(b, (std::vector<double>{3, 2, 3}));
  double v[3] = {1, 2, 3};
  // Only the first two elements are doubled, giving {2, 4, 3}; subtracting {1, 2, 3} from M + 1
  // then leaves {1, 2, 0}.
  svMul(2.0, v, 2);
  vAdd(M + 1, -1.0, v, 3);
  EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{1, 2, 0}));
  VectorJoin(b, {});
  EXPECT_EQ(b, (std::vector<double>{3, 2, 3}));
  VectorJoin(b, {9});
  EXPECT_EQ(b.back(), 9.0);
  // Dual tables of the array form are the container's.
  const std::vector<double> r{0.5, 1.0, 2.0};
  ContinuumTable F{{1, 2, 3, 4, 5, 6}, {0, 1, 0, 1, 0, 1}}, expected;
  CreateDualFunctions(F, r, expected, true);
  std::vector<double*> pf = RowPointers(F);
  // Two functions on three points: the second argument counts grid points, while a row holds six
  // values.
  ContinuumArrayRows duals = CreateDualFunctions(2, 3, pf.data(), r.data());
  ASSERT_EQ(duals.size(), 2u);
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(std::vector<double>(duals.pointers[k], duals.pointers[k] + 6), expected[k]) << k;
}

}  // namespace
