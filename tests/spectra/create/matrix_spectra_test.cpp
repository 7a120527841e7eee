// Spectra of dense matrices and of lattices: the Green's function of a Hermitian matrix on a grid
// (sticks and principal values), the resolvent element with self-energies, the site Fourier
// transform and the triangular lattice.
#include "spectra/create/matrix_spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace {

constexpr double kMatrixPi = 3.141592653589793;

// The elements are given row by row. For a complex matrix each takes two neighbouring values, real
// then imaginary, so values needs 2 * rows * cols entries.
CompactMatrixType MatrixSpectraMatrix(unsigned rows, unsigned cols, std::vector<double> values, bool complex = false) {
  CompactMatrixType H;
  H.Ni = rows;
  H.Nj = cols;
  H.QComplex = complex;
  H.data = std::move(values);
  return H;
}

TEST(MatrixSpectra, OneByOneMatrixOnAGridPoint) {
  // The eigenvalue 0.5 falls on grid point (0.5 + 1) / 0.1 = 15. The whole weight 1 sits in that
  // stick, whose height -pi / 0.1 makes -Im dE / pi equal to 1.
  const CompactMatrixType H = MatrixSpectraMatrix(1, 1, {0.5});
  SpectraType out[1];
  ASSERT_EQ(CompactMatrixToSpectra(&H, out, 1, -1.0, 1.0, 20), 0);
  const SpectraType& S = out[0];
  ASSERT_EQ(S.NE, 20);
  EXPECT_EQ(S.dE, 0.1);
  // EminPole carries the start of the window, not the eigenvalue 0.5.
  EXPECT_EQ(S.EminPole, -1.0);
  EXPECT_EQ(S.Gamma, 0.0);
  for (int j = 0; j <= 20; ++j) {
    const double E = -1.0 + 0.1 * j;
    if (j == 15) {
      EXPECT_NEAR(S.Im[j], -kMatrixPi / 0.1, 1e-12);
      // The principal value leaves out the pole's own point, where 1 / (E - 0.5) would diverge.
      EXPECT_EQ(S.Re[j], 0.0);
    } else {
      EXPECT_EQ(S.Im[j], 0.0);
      EXPECT_NEAR(S.Re[j], 1.0 / (E - 0.5), 1e-12) << j;
    }
  }
  // Eigenvalues at or beyond the ends put their weight on the end points.
  for (double lambda : {-1.0, -3.0, 1.0, 7.0}) {
    const CompactMatrixType L = MatrixSpectraMatrix(1, 1, {lambda});
    SpectraType o[1];
    ASSERT_EQ(CompactMatrixToSpectra(&L, o, 1, -1.0, 1.0, 20), 0);
    // -1 and -3 both land on point 0, 1 and 7 both on point 20. The opposite end, 20 - p, has to
    // stay empty.
    const int p = lambda <= -1.0 ? 0 : 20;
    EXPECT_NEAR(o[0].Im[p], -kMatrixPi / 0.1, 1e-12) << lambda;
    EXPECT_EQ(o[0].Im[20 - p], 0.0);
  }
}

TEST(MatrixSpectra, SumRulesAndPhases) {
  // A real 3 x 3 matrix: -sum Im dE/pi is 1 on the diagonal and 0 off it (orthonormal
  // eigenvectors), and G_ab = G_ba.
  const CompactMatrixType H = MatrixSpectraMatrix(3, 3, {0.1, 0.3, -0.2, 0.3, -0.4, 0.25, -0.2, 0.25, 0.6});
  // Element (a, b) is stored at a * 3 + b, so the output needs n * n spectra.
  std::vector<SpectraType> out(9);
  ASSERT_EQ(CompactMatrixToSpectra(&H, out.data(), 3, -2.0, 2.0, 400), 0);
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double weight = 0.0;
      // A plain sum and no trapezoid: a stick on an end point carries its full weight. The factor
      // 0.01 is the step 4 / 400.
      for (int j = 0; j <= 400; ++j) weight -= out[a * 3 + b].Im[j] * 0.01 / kMatrixPi;
      EXPECT_NEAR(weight, a == b ? 1.0 : 0.0, 1e-12) << a << b;
      EXPECT_EQ(out[a * 3 + b].Re.size(), 401u);
      for (int j = 0; j <= 400; ++j) EXPECT_NEAR(out[a * 3 + b].Re[j], out[b * 3 + a].Re[j], 1e-12);
    }
  }
  // Only the first n x n elements when n is smaller than the matrix.
  std::vector<SpectraType> two(4);
  ASSERT_EQ(CompactMatrixToSpectra(&H, two.data(), 2, -2.0, 2.0, 400), 0);
  // Index 3 is element (1, 1) of the 2 x 2 output and index 4 the same element of the 3 x 3
  // output. They agree only if the whole matrix is diagonalised, since a matrix cut down to 2 x 2
  // would have other eigenvalues.
  for (int j = 0; j <= 400; ++j) EXPECT_NEAR(two[3].Im[j], out[4].Im[j], 1e-12);

  // A complex matrix that is the real one in a rotated phase, H' = D H D* with D = diag(1, e^{i
  // phi}): G'_ab = D_a G_ab conj(D_b), so G'_01 = e^{-i phi} G_01 and G'_00 = G_00.
  const double phi = 0.7;
  const std::complex<double> d(std::cos(phi), std::sin(phi));
  const CompactMatrixType R = MatrixSpectraMatrix(2, 2, {0.2, 0.4, 0.4, -0.3});
  std::vector<double> c(8);
  const std::complex<double> D[2] = {1.0, d};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      // Conjugating the second factor keeps the matrix Hermitian: the elements become 0.4 e^{-i
      // phi} and 0.4 e^{i phi}, and the diagonal does not change.
      const std::complex<double> h = D[i] * R.data[i * 2 + j] * std::conj(D[j]);
      c[2 * (i * 2 + j)] = h.real();
      c[2 * (i * 2 + j) + 1] = h.imag();
    }
  const CompactMatrixType C = MatrixSpectraMatrix(2, 2, c, true);
  std::vector<SpectraType> gr(4), gc(4);
  ASSERT_EQ(CompactMatrixToSpectra(&R, gr.data(), 2, -1.0, 1.0, 200), 0);
  ASSERT_EQ(CompactMatrixToSpectra(&C, gc.data(), 2, -1.0, 1.0, 200), 0);
  for (int j = 0; j <= 200; ++j) {
    EXPECT_NEAR(gc[0].Re[j], gr[0].Re[j], 1e-10);
    EXPECT_NEAR(gc[0].Im[j], gr[0].Im[j], 1e-10);
    // The phase mixes the sticks with the principal values, so Im of this element is nonzero
    // between the sticks as well. Comparing only Im at the poles would miss half of it.
    const std::complex<double> expected = std::conj(d) * std::complex<double>(gr[1].Re[j], gr[1].Im[j]);
    EXPECT_NEAR(gc[1].Re[j], expected.real(), 1e-10) << j;
    EXPECT_NEAR(gc[1].Im[j], expected.imag(), 1e-10) << j;
  }
}

TEST(MatrixSpectra, RefusedMatricesAndGrids) {
  // The table below keeps pointers to these two matrices, so they have to outlive the loop.
  const CompactMatrixType H = MatrixSpectraMatrix(2, 2, {1, 0, 0, 2});
  const CompactMatrixType rect = MatrixSpectraMatrix(2, 3, {1, 0, 0, 0, 2, 0});
  const struct {
    const CompactMatrixType* H;
    unsigned n;
    double Emin, Emax;
    unsigned NE;
    const char* message;
  } cases[] = {
      {&rect, 1, 0, 1, 10, "CompactMatrixToSpectra expects square matrix as imput Ni=2 Nj=3\n"},
      {&H, 3, 0, 1, 10, "CompactMatrixToSpectra want more spectra (3) then elements in matrix Ni=Nj=2\n"},
      {&H, 1, 0, 1, 0, "CompactMatrixToSpectra needs NE > 0 and Emin < Emax, got NE=0 Emin=0 Emax=1\n"},
      {&H, 1, 1, 1, 10, "CompactMatrixToSpectra needs NE > 0 and Emin < Emax, got NE=10 Emin=1 Emax=1\n"},
      {&H, 1, 2, 1, 10, "CompactMatrixToSpectra needs NE > 0 and Emin < Emax, got NE=10 Emin=2 Emax=1\n"},
  };
  for (const auto& c : cases) {
    // Nine spectra are enough for the largest n in the table, 3. They start empty, and the last
    // check shows that a refused call has not allocated any of them.
    std::vector<SpectraType> out(9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CompactMatrixToSpectra(c.H, out.data(), c.n, c.Emin, c.Emax, c.NE), 1);
    // The complete output is compared, so the text must match letter for letter, and nothing else
    // may be printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    for (const SpectraType& s : out) EXPECT_TRUE(s.Re.empty());
  }
}

TEST(MatrixSpectra, ResolventElementWithSelfEnergies) {
  // With one state and V = 1 the result reduces to g = 1 / (z - H - sigma), where z = E + 0.2 + i
  // 0.3 / 2.
  MatrixType H = zeroMatrix(1, 1);
  H.re[0][0] = 0.4;
  MatrixType V = zeroMatrix(1, 1);
  V.re[0][0] = 1.0;
  // t only describes the grid that SpectrumAllocate uses for the others. NE counts steps, so NE =
  // 4 means 5 points.
  SpectraType t;
  t.NE = 4;
  t.Emin = -1;
  t.Emax = 1;
  t.dE = 0.5;
  SpectraType out, sigma;
  ASSERT_EQ(SpectrumAllocate(t, &out), 0);
  ASSERT_EQ(SpectrumAllocate(t, &sigma), 0);
  for (int i = 0; i <= 4; ++i) {
    // The real part grows with the point, so a self-energy taken from the wrong point would be
    // noticed.
    sigma.Re[i] = 0.1 * i;
    sigma.Im[i] = -0.05;
  }
  testing::internal::CaptureStdout();
  ASSERT_EQ(MatrixToSpectrum(H, 0.2, 0.3, &V, &sigma, 1, &out), 0);
  const std::string text = testing::internal::GetCapturedStdout();
  for (int i = 0; i <= 4; ++i) {
    const std::complex<double> z(-1 + 0.5 * i + 0.2, 0.15), s(sigma.Re[i], sigma.Im[i]);
    const std::complex<double> g = 1.0 / (z - 0.4 - s);
    EXPECT_NEAR(out.Re[i], g.real(), 1e-14);
    EXPECT_NEAR(out.Im[i], g.imag(), 1e-14);
  }
  EXPECT_EQ(text.substr(0, 26), "Start of MatrixToSpectrum\n");
  // At the first point z - H = -1 + 0.2 - 0.4 = -1.2, and the imaginary part is 0.15 + 0.05 = 0.2
  // once sigma = -0.05 i is subtracted. The last two numbers are sigma itself.
  EXPECT_NE(text.find("\n-1.000000 -1.200000 0.200000 0.000000 -0.050000 | "), std::string::npos) << text;
  // No self-energy: the line shows z - H only.
  testing::internal::CaptureStdout();
  // A count of 0 means sigma is not used even though it is passed, so the imaginary part stays at
  // 0.15 and the two sigma columns vanish.
  ASSERT_EQ(MatrixToSpectrum(H, 0.2, 0.3, &V, &sigma, 0, &out), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\n-1.000000 -1.200000 0.150000 | "), std::string::npos);
  EXPECT_NEAR(out.Re[0], (1.0 / std::complex<double>(-1.2, 0.15)).real(), 1e-14);
  // A self-energy spectrum shorter than the output, and a singular matrix, are failures.
  SpectraType shortSigma;
  // Two steps give 3 points where the output has 5.
  t.NE = 2;
  ASSERT_EQ(SpectrumAllocate(t, &shortSigma), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(MatrixToSpectrum(H, 0.2, 0.3, &V, &shortSigma, 1, &out), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("self-energy spectrum 0 holds fewer"), std::string::npos);
  testing::internal::CaptureStdout();
  // z = -1 + 1.5 = 0.5 is exact in binary, so z - H is exactly 0. The width must be 0 too, or its
  // imaginary part would keep the matrix invertible.
  H.re[0][0] = 0.5;
  EXPECT_EQ(MatrixToSpectrum(H, 1.5, 0.0, &V, &sigma, 0, &out), 1);  // z = H at the first point
  EXPECT_NE(testing::internal::GetCapturedStdout().find("could not be inverted"), std::string::npos);
}

TEST(MatrixSpectra, SiteFourierTransform) {
  SpectraType t;
  t.NE = 3;
  t.Emin = 0;
  t.Emax = 3;
  t.dE = 1;
  SpectraType G[3];
  for (int p = 0; p < 3; ++p) {
    ASSERT_EQ(SpectrumAllocate(t, &G[p]), 0);
    for (int i = 0; i <= 3; ++i) {
      // Each site and each point gets its own value, so a mixed-up index cannot cancel out.
      G[p].Re[i] = 1.0 + p + 0.1 * i;
      G[p].Im[i] = -0.5 * (p + 1) - 0.01 * i;
    }
  }
  // The transform overwrites G, so the inputs are copied for the expected values.
  const SpectraType G0 = G[0], G1 = G[1], G2 = G[2];
  const int R[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Each nonzero k touches one site only: k[1] gives site 1 the phase e^{-i pi} = -1, and k[2]
  // gives site 2 the phase e^{-i pi/2} = -i.
  const double k[3][3] = {{0, 0, 0}, {kMatrixPi, 0, 0}, {0, kMatrixPi / 2, 0}};
  ASSERT_EQ(SiteFourierTransform(3, R, R, k, G), 0);
  for (int i = 0; i <= 3; ++i) {
    const std::complex<double> g0(G0.Re[i], G0.Im[i]), g1(G1.Re[i], G1.Im[i]), g2(G2.Re[i], G2.Im[i]);
    // At i = 0 the inputs are 1 - 0.5i, 2 - i and 3 - 1.5i. The results are 4 - 2i for k[0], 2 - i
    // for k[1] and 1 - 3i for k[2].
    const std::complex<double> expected[3] = {g0 + (g1 - g0) + (g2 - g0),
                                              g0 + std::exp(std::complex<double>(0, -kMatrixPi)) * (g1 - g0) + (g2 - g0),
                                              g0 + (g1 - g0) + std::exp(std::complex<double>(0, -kMatrixPi / 2)) * (g2 - g0)};
    for (int q = 0; q < 3; ++q) {
      EXPECT_NEAR(G[q].Re[i], expected[q].real(), 1e-14) << q << i;
      EXPECT_NEAR(G[q].Im[i], expected[q].imag(), 1e-14) << q << i;
    }
  }
  // One site: unchanged.
  SpectraType one[1] = {G0};
  ASSERT_EQ(SiteFourierTransform(1, R, R, k, one), 0);
  EXPECT_EQ(one[0].Re, G0.Re);
  EXPECT_EQ(one[0].Im, G0.Im);
  // Spectra on different grids are refused before anything changes.
  SpectraType mixed[2] = {G0, G0};
  t.NE = 2;
  // The second spectrum now has 3 points against 4 in the first.
  ASSERT_EQ(SpectrumAllocate(t, &mixed[1]), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(SiteFourierTransform(2, R, R, k, mixed), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("not on the grid of spectrum 0"), std::string::npos);
  EXPECT_EQ(mixed[0].Re, G0.Re);
}

TEST(MatrixSpectra, TriangularLattice) {
  SpectraType t;
  t.NE = 800;
  t.Emin = -2;
  t.Emax = 2;
  t.dE = 4.0 / 800;
  t.Gamma = 0.05;
  SpectraType S;
  ASSERT_EQ(SpectrumAllocate(t, &S), 0);
  // The width is an input read from S itself, so it has to be set before the call; the loop at the
  // end shows that zero and negative values are refused.
  S.Gamma = 0.05;
  ASSERT_EQ(NearestNeighborTriangularTBToGSpectraRepresentation(&S, 40), 0);
  double weight = 0.0, outside = 0.0;
  // 2.3548 is 2 sqrt(2 ln 2), the ratio of the full width at half maximum of a Gaussian to its
  // sigma. Here sigma is about 0.0212.
  const double sigma = 0.05 / 2.3548200450309493;
  for (int i = 0; i <= S.NE; ++i) {
    EXPECT_LE(S.Im[i], 0.0);
    weight -= S.Im[i] * S.dE / kMatrixPi;
    const double E = S.Emin + i * S.dE;
    // Six sigma are about 0.127, so only weight beyond |E| = 0.627 counts as outside, where a
    // Gaussian has almost vanished.
    if (std::fabs(E) > 0.5 + 6 * sigma) outside -= S.Im[i] * S.dE / kMatrixPi;
  }
  EXPECT_NEAR(weight, 1.0, 1e-9);
  EXPECT_LT(outside, 1e-7);  // the poles lie in [-1/2, 1/2]
  EXPECT_EQ(S.Gamma, 0.05);
  EXPECT_EQ(S.NE, 800);
  // Re is the Kramers-Kronig transform of Im: positive above the band, negative below.
  EXPECT_GT(S.Re[S.NE - 10], 0.0);
  // Point 10 lies at E = -1.95, below every pole, so each term 1 / (E - e) is negative. Point NE -
  // 10 lies at 1.95, where each is positive.
  EXPECT_LT(S.Re[10], 0.0);
  // The first case has a good width and a second argument of 0, the other two a good second
  // argument and a bad width, so each condition is tested by itself.
  for (const auto& [n, Gamma] : {std::pair{0u, 0.05}, std::pair{10u, 0.0}, std::pair{10u, -0.1}}) {
    S.Gamma = Gamma;
    testing::internal::CaptureStdout();
    EXPECT_EQ(NearestNeighborTriangularTBToGSpectraRepresentation(&S, n), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error in NearestNeighborTriangular"), std::string::npos);
  }
}

}  // namespace
