// The Fock operators from full super matrices against the contracted P, Q and R of the loop,
// TestGSEnergy on one-electron eigenstates, and the TestHF report on hydrogen orbitals against the
// closed forms of the hydrogenic Slater integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/hf_test_report.h"
#include "atomic/hartree_fock/scf_loop.h"
#include "atomic/hartree_fock/slater_tables.h"
#include "atomic/hartree_fock/super_matrices.h"
#include "atomic/radial/bspline_toolkit.h"
#include "numeric/lapack_wrappers.h"

namespace {

// Checks separately coded routes to the same Hartree-Fock quantities against each other and
// against closed forms. Random coefficients and one-electron matrices on a small knot grid feed
// both the super-matrix operators and the contracted P, Q and R, which must agree for each l. The
// energy and report tests instead start from hydrogen orbitals, solved densely in a box of given
// radius, for which the expected sums and Slater integrals are known. Ill-fitting sizes must raise
// invalid_argument throughout.
double HfFormsMaxAbs(const std::vector<double>& v) {
  double m = 0.0;
  // A NaN element is passed over, since std::max keeps m when the comparison is false; an empty
  // vector gives 0.
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Hydrogen (Z = 1) eigenvectors of l = 0 and 1 on a Fisher grid of outer radius R, by a dense
// generalised solve; rows of coefs[l] are the orbitals, ascending.
struct HfHydrogen {
  std::vector<double> knots, S;
  unsigned N = 0;
  // Each set is indexed by l, and every matrix in it is a full N x N one.
  HartreeFock::MatrixSet energies, coefs, h;
};

HfHydrogen HfSolveHydrogen(double R) {
  HfHydrogen H;
  const unsigned d = 7;
  BSpline::GenerateFisherGrid(3, 0.375, R, 1, d, H.knots);
  // Of the size - d - 1 B-splines the first and the last are left out, so that orbitals vanish at
  // both ends; this leaves size - d - 3.
  H.N = static_cast<unsigned>(H.knots.size()) - d - 3;
  const unsigned N = H.N;
  std::vector<double> band, lap, pot;
  HartreeFock::CreateOverlapMatrix(H.knots, d, band);
  H.S = HartreeFock::HfDenseFromBand(band, N, d);
  HartreeFock::CreateLaplacian(H.knots, d, lap);
  for (int l = 0; l < 2; ++l) {
    HartreeFock::CreatePotentialMatrix(H.knots, d, pot, 1.0, l);
    std::vector<double> hb(lap.size());
    for (size_t i = 0; i < hb.size(); ++i) hb[i] = 0.5 * lap[i] + pot[i];
    H.h.push_back(HartreeFock::HfDenseFromBand(hb, N, d));
    // Dsygv destroys both matrices it is given, so it works on copies and H.h and H.S stay usable
    // for the tests.
    std::vector<double> A = H.h.back(), B = H.S, w(N), work(64 * N);
    EXPECT_EQ(lapack::Dsygv(1, 'V', 'U', N, A.data(), N, B.data(), N, w.data(), work.data(), work.size()), 0);
    H.energies.push_back(w);
    // LAPACK leaves the eigenvectors in the columns of a column-major matrix; read row by row, the
    // same memory holds orbital k at k * N.
    H.coefs.push_back(A);
  }
  return H;
}

}  // namespace

TEST(HfOperatorForms, SuperMatrixFormsEqualTheContractedMatrices) {
  const unsigned d = 3, L = 1;
  const std::vector<double> knots{0, 0, 0, 0, 0.4, 1.0, 1.8, 3.0, 4.5, 6.5, 6.5, 6.5, 6.5};
  // 13 knots and d = 3 give N = 7, small enough to build the super matrices in full.
  const unsigned N = static_cast<unsigned>(knots.size()) - d - 3;
  const unsigned n = d + 4;
  std::vector<double> grid;
  HartreeFock::PutBSplinesOnQuadGrid(knots, d, n, grid);
  // Two orbitals with l up to L couple to multipoles up to 2L, so L = 1 needs tables for k = 0, 1
  // and 2.
  HartreeFock::SlaterTableSet A(2 * L + 1), B(2 * L + 1), T(2 * L + 1);
  for (unsigned k = 0; k <= 2 * L; ++k) {
    HartreeFock::CalcOffDiagSlaterInts(knots, grid, n, A[k], B[k], static_cast<int>(k), d);
    HartreeFock::CalcDiagSlaterInts(knots, grid, n, T[k], static_cast<int>(k), d);
  }
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The compared identities are algebraic in the densities, so the coefficients need not be
  // eigenvectors or orthonormal; random ones leave fewer accidental zeros.
  HartreeFock::MatrixSet coefs(L + 1, std::vector<double>(N * N)), h(L + 1, std::vector<double>(N * N));
  for (auto& c : coefs)
    for (double& x : c) x = u(gen);
  // The matrix is filled symmetrically because the exact symmetry check on F2 below would fail
  // with any other h.
  for (auto& m : h)
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = i; j < N; ++j) m[i * N + j] = m[j * N + i] = u(gen);
  std::vector<double> band;
  HartreeFock::CreateOverlapMatrix(knots, d, band);
  const std::vector<double> S = HartreeFock::HfDenseFromBand(band, N, d);
  const double alpha = 0.6, beta = -0.3;
  std::vector<double> Dc, Do, Dt;
  HartreeFock::CreateSuperDensity(coefs, {{0, 0}, {1, 1}}, {{1, 0}}, L, N, Dc, Do, 0.4);
  // The operator without h, S and S2 takes one density only, the sum of the closed and open parts.
  for (size_t x = 0; x < Dc.size(); ++x) Dt.push_back(Dc[x] + Do[x]);
  std::vector<double> S1, S2;
  ASSERT_TRUE(HartreeFock::CreateSuperMatrix(A, B, T, d, N, L, alpha, beta, S1, S2));

  HartreeFock::MatrixSet F1, F2;
  HartreeFock::CreateHartreeFockOperator(S1, Dt, N, L, F1);
  HartreeFock::CreateHartreeFockOperator(S1, S2, S, h, Dc, Do, N, L, F2);
  ASSERT_EQ(F1.size(), L + 1);
  ASSERT_EQ(F2.size(), L + 1);
  for (unsigned l = 0; l <= L; ++l) {
    std::vector<double> P, Q, R, F3;
    HartreeFock::CreatePQSuperMatrix(l, A, B, T, d, alpha, beta, Dc, Do, N, L, P, Q);
    // R is built from Q, so this call has to follow the one that fills P and Q.
    HartreeFock::CreateRSuperMatrix(l, Q, S, Dc, Do, N, L, R);
    HartreeFock::CreateHartreeFockOperator(l, S1, S2, S, h[l], Dc, Do, N, L, F3);
    // The added 1 covers the size of h, whose elements lie within [-1, 1], and keeps the margin
    // above zero.
    const double scale = HfFormsMaxAbs(P) + HfFormsMaxAbs(Q) + HfFormsMaxAbs(R) + 1.0;
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < N; ++j) {
        const size_t ij = i * N + j;
        EXPECT_NEAR(F1[l][ij], P[ij], 1e-12 * scale) << "l=" << l << " (" << i << ", " << j << ")";
        EXPECT_NEAR(F2[l][ij], h[l][ij] + P[ij] - Q[ij] + R[ij], 1e-12 * scale) << "l=" << l;
        // Symmetry and the match with the single-l form are asked for bit by bit, without a
        // rounding margin.
        EXPECT_EQ(F2[l][ij], F2[l][j * N + i]);
        EXPECT_EQ(F3[ij], F2[l][ij]);
      }
  }
  // Sizes that do not fit N and lMax are refused.
  EXPECT_THROW(HartreeFock::CreateHartreeFockOperator(S1, Dt, N + 1, L, F1), std::invalid_argument);
  EXPECT_THROW(HartreeFock::CreateHartreeFockOperator(S1, Dt, N, 0, F1), std::invalid_argument);
  // One h matrix is given where L = 1 needs two; the next call asks for l = 2, which is above L.
  EXPECT_THROW(HartreeFock::CreateHartreeFockOperator(S1, S2, S, {h[0]}, Dc, Do, N, L, F2), std::invalid_argument);
  EXPECT_THROW(HartreeFock::CreateHartreeFockOperator(2, S1, S2, S, h[0], Dc, Do, N, L, F2[0]), std::invalid_argument);
}

TEST(HfOperatorForms, TestGSEnergySumsEigenvaluesOfEigenstates) {
  // The 2s and 2p tails reach far out: a 20-bohr box raises these levels by about 1e-5, too much
  // for the 1e-9 margin below.
  const HfHydrogen H = HfSolveHydrogen(60.0);
  // u^T h u = e for S-normalised eigenvectors: 1s + 2s + 3 x 2p = -0.5 - 0.125 - 3 x 0.125.
  const HartreeFock::ShellList occupations{{0, 0}, {0}};
  // The outer index of the occupations is l and the position within a list picks the orbital, so
  // {0, 0} covers 1s and 2s.
  EXPECT_NEAR(HartreeFock::TestGSEnergy(occupations, H.energies, H.coefs, H.h), -1.0, 1e-9);
  EXPECT_EQ(HartreeFock::TestGSEnergy({}, H.energies, H.coefs, H.h), 0.0);
  EXPECT_EQ(HartreeFock::TestGSEnergy({{}, {}}, H.energies, H.coefs, H.h), 0.0);
  EXPECT_THROW(HartreeFock::TestGSEnergy(occupations, H.energies, {H.coefs[0]}, H.h), std::invalid_argument);
  // The basis yields N orbitals for each l, so a list of N + 1 shells asks for one that does not
  // exist.
  const HartreeFock::ShellList tooMany{std::vector<unsigned>(H.N + 1, 0)};
  EXPECT_THROW(HartreeFock::TestGSEnergy(tooMany, H.energies, H.coefs, H.h), std::invalid_argument);
}

TEST(HfOperatorForms, TestHFReportOnHydrogenOrbitals) {
  // N > 181 here: the report forms its matrices without the super matrices, whose 32-bit
  // indices would overflow and which would need tens of GB.
  const HfHydrogen H = HfSolveHydrogen(64.0);
  // With two l values a super matrix has (2 N^2)^2 elements: N = 181 gives 4293132484, just under
  // 2^32 = 4294967296, and N = 182 gives 4388797504.
  ASSERT_GT(H.N, 181u);
  const unsigned N = H.N;
  // Eigenvalues ascend, so the first N coefficients of each l are its lowest orbital, 1s here and
  // 2p on the next line.
  const std::vector<double> c1s(H.coefs[0].begin(), H.coefs[0].begin() + N);
  const std::vector<double> c2p(H.coefs[1].begin(), H.coefs[1].begin() + N);
  testing::internal::CaptureStdout();
  const double E0 = HartreeFock::TestHFReport(H.knots, 7, c1s, c2p);
  const std::string out = testing::internal::GetCapturedStdout();
  // 1s^2 with 2p at occupation 1/4 (1.5 electrons), hydrogenic Slater integrals:
  // F0(1s,1s) = 5/8, F0(1s,2p) = 59/243, G1(1s,2p) = 112/2187, F0(2p,2p) = 93/512, F2 = 45/512.
  const double F0ss = 0.625, F0sp = 59.0 / 243.0, G1 = 112.0 / 2187.0, F0pp = 93.0 / 512.0, F2pp = 45.0 / 512.0;
  // Only electron-electron terms enter. The 2 x 1.5 pairs between 1s and 2p give the factor 3 of
  // F0sp, and the sum comes to about 1.36871.
  const double expected = F0ss + 3.0 * F0sp - 0.5 * G1 + 0.25 * 0.1875 * (5.0 * F0pp - 0.4 * F2pp);
  EXPECT_NEAR(E0, expected, 1e-7);
  char line[64];
  std::snprintf(line, sizeof line, "E0 = %f\n", E0);
  // Without this check a shorter output would make the unsigned subtraction below wrap around and
  // substr throw.
  ASSERT_GE(out.size(), std::string(line).size());
  EXPECT_EQ(out.substr(out.size() - std::string(line).size()), line);
  std::snprintf(line, sizeof line, "%f\t%f\t", c1s[0], c1s[1]);
  EXPECT_EQ(out.rfind(line, 0), 0u);
  // Densities of l = 0, then l = 1, each followed by its traces with S.
  const size_t dc0 = out.find("\nDc\n{\n{"), tr0 = out.find("traces:\ntr = 1.000000\ntr = 0.000000\n");
  const size_t dc1 = out.find("\nDc\n{\n{", tr0), tr1 = out.find("traces:\ntr = 0.000000\ntr = 0.250000\n", tr0);
  // A failed find returns npos, the largest value, which breaks the chain of comparisons except at
  // its end, so tr1 is tested on its own.
  EXPECT_TRUE(dc0 < tr0 && tr0 < dc1 && dc1 < tr1 && tr1 != std::string::npos) << out.substr(0, 200);
  // The backspaces are real characters in the captured text and have to match along with the
  // braces and commas.
  EXPECT_NE(out.find("\b\b},\b}\n\nDo\n{\n{"), std::string::npos);
  EXPECT_THROW(HartreeFock::TestHFReport(H.knots, 7, c1s, std::vector<double>(N - 1, 0.0)), std::invalid_argument);
}
