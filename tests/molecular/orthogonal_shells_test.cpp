// Orthogonal shells: windows, the shell and complement rows, and the window Hamiltonian.
#include "molecular/orthogonal_shells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numeric/compact_matrix.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Builds small molecule and atom records by hand and checks the window Hamiltonian H and the
// transformation T that CorthogonalShells makes from them. A record passes from ShellRecord into
// CorthogonalShells with an energy window and a list of atomic orbital indices; H is returned and
// T comes back through the last argument. ExpectUnitaryAndSpectrum then ties the two to the window
// energies. ShellRecord takes the basis size from S and copies E without comparing lengths, which
// lets a test build an inconsistent record.
OrcaObject ShellRecord(const std::vector<std::vector<double>>& S, const std::vector<std::vector<double>>& C,
                       const std::vector<double>& E) {
  OrcaObject r;
  r.NBasis = static_cast<uint32_t>(S.size());
  r.OverlapMatrix = CompactzeroMatrix(r.NBasis, r.NBasis);
  r.MolecularOrbitalMatrix = CompactzeroMatrix(r.NBasis, r.NBasis);
  for (size_t i = 0; i < S.size(); ++i)
    for (size_t j = 0; j < S.size(); ++j) {
      r.OverlapMatrix.Re(i, j) = S[i][j];
      r.MolecularOrbitalMatrix.Re(i, j) = C[i][j];
    }
  r.EigenEnergies = E;
  return r;
}

std::vector<std::vector<double>> Identity(size_t n) {
  std::vector<std::vector<double>> I(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i) I[i][i] = 1.0;
  return I;
}

// T T^T = 1 and the eigenvalues of H are the window energies (trace and trace of H^2 for w = 2).
void ExpectUnitaryAndSpectrum(const CompactMatrixType& T, const CompactMatrixType& H, const std::vector<double>& E) {
  const size_t w = T.Ni;
  // The fatal assertion leaves this helper before E is indexed with a size that does not match the
  // window.
  ASSERT_EQ(w, E.size());
  for (size_t p = 0; p < w; ++p)
    for (size_t q = 0; q < w; ++q) {
      double sum = 0;
      // T is stored row by row, so this is the scalar product of rows p and q.
      for (size_t u = 0; u < w; ++u) sum += T.data[p * w + u] * T.data[q * w + u];
      EXPECT_NEAR(sum, p == q ? 1.0 : 0.0, 1e-12);
    }
  double trace = 0, trace2 = 0, e1 = 0, e2 = 0;
  for (size_t p = 0; p < w; ++p) {
    trace += H.data[p * w + p];
    e1 += E[p];
    e2 += E[p] * E[p];
    for (size_t q = 0; q < w; ++q) trace2 += H.data[p * w + q] * H.data[q * w + p];
  }
  // For two states the sum and the sum of squares fix the pair: energies -4 and 2 must give -2 and
  // 20.
  EXPECT_NEAR(trace, e1, 1e-12);
  EXPECT_NEAR(trace2, e2, 1e-11);
}

TEST(OrthogonalShells, WorkedExample) {
  const OrcaObject molecule = ShellRecord({{1, .1, .2}, {.1, 1, .3}, {.2, .3, 1}},
                                          {{.9, .1, .1}, {.3, -.5, .7}, {.2, .8, -.4}}, {-12, -4, 2});
  const OrcaObject atom = ShellRecord(Identity(2), {{.8, .6}, {-.6, .8}}, {-1, 1});
  CompactMatrixType T;
  // The window -6 to 6 drops the level at -12 and keeps -4 and 2, so w = 2. One listed orbital
  // gives one shell row, and the other row of T is the complement.
  const CompactMatrixType H = CorthogonalShells(molecule, atom, -6, 6, {1}, T);
  ASSERT_EQ(H.Ni, 2u);
  EXPECT_NEAR(H.data[0], -1.013605372219536, 1e-12);
  EXPECT_NEAR(H.data[3], -0.986394627780464, 1e-12);
  // Flipping the sign of one row of T flips this element, so its magnitude is compared.
  EXPECT_NEAR(std::fabs(H.data[1]), 2.999969148815829, 1e-12);
  EXPECT_NEAR(H.data[1], H.data[2], 1e-15);
  EXPECT_EQ(H.QUserdata, 0);
  ExpectUnitaryAndSpectrum(T, H, {-4, 2});
  // k = 1: H(0, 0) = sum_u T(0, u)^2 E_u.
  EXPECT_NEAR(H.data[0], T.data[0] * T.data[0] * -4 + T.data[1] * T.data[1] * 2, 1e-12);
}

TEST(OrthogonalShells, OneAtomMoleculeGivenAgainAsItsAtom) {
  const double c = std::cos(0.4), s = std::sin(0.4);
  const std::vector<std::vector<double>> C = {{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, c, -s}, {0, 0, s, c}};
  const OrcaObject molecule = ShellRecord(Identity(4), C, {-10, -3, 1, 5});
  const OrcaObject atom = ShellRecord(Identity(4), C, {-10, -3, 1, 5});
  CompactMatrixType T;
  // The window keeps -3 and 1, the levels with indices 1 and 2, and the list names the same two
  // orbitals of the identical atom. T is therefore the identity up to the sign of its rows, with
  // no complement row left to fill.
  const CompactMatrixType H = CorthogonalShells(molecule, atom, -4, 2, {1, 2}, T);
  ASSERT_EQ(T.Ni, 2u);
  const std::vector<double> expectedT = {1, 0, 0, 1}, expectedH = {-3, 0, 0, 1};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(std::fabs(T.data[k]), expectedT[k], 1e-12);
    EXPECT_NEAR(H.data[k], expectedH[k], 1e-12);
  }
}

TEST(OrthogonalShells, Windows) {
  const OrcaObject molecule = ShellRecord(Identity(4), Identity(4), {-5, -2, 1, 4});
  const OrcaObject atom = ShellRecord(Identity(2), Identity(2), {0, 1});
  CompactMatrixType T;
  CompactMatrixType H = CorthogonalShells(molecule, atom, -3, 2, {1}, T);
  EXPECT_EQ(H.Ni, 2u);
  ExpectUnitaryAndSpectrum(T, H, {-2, 1});
  const struct {
    double Emin, Emax;
    const char* message;
  } failures[] = {
      {-10, -6, "Error in CorthogonalShells: Upper energy bound -6 eV is below groundstate energy -5.\n"},
      {5, 6,
       "Error in CorthogonalShells: Lower index 4 is above upper index 3. Your energy window is probably too small. Did "
       "you use Hartree instead of eV?\n"},
  };
  for (const auto& f : failures) {
    CaptureStdout();
    EXPECT_THROW(CorthogonalShells(molecule, atom, f.Emin, f.Emax, {0}, T), std::runtime_error);
    EXPECT_EQ(GetCapturedStdout(), f.message);
  }
  // Records whose sizes differ from NBasis are refused before any element is read.
  OrcaObject shortEnergies = ShellRecord(Identity(4), Identity(4), {-5, -2});
  CaptureStdout();
  EXPECT_THROW(CorthogonalShells(shortEnergies, atom, -3, 2, {0}, T), std::runtime_error);
  EXPECT_NE(GetCapturedStdout().find("EigenEnergies holds 2 values"), std::string::npos);
  CaptureStdout();
  // With the arguments swapped, the atom has four basis functions and the molecule two.
  EXPECT_THROW(CorthogonalShells(atom, molecule, -3, 2, {0}, T), std::runtime_error);
  // The text is not compared, but the capture must be ended because GoogleTest allows one stdout
  // capture at a time.
  GetCapturedStdout();
}

}  // namespace
