// Real-space densities: spin densities and the spin-free matrices against closed forms, the basis
// values near a centre, equal grids at one and at all threads, the enclosing value of an
// isosurface, the point file and the Hermitian warning of the script entry.
#include "molecular/realspace_density.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "../host/allocation_failures.h"
#include "../host/script_fixture.h"
#include "molecular/isosurface.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr double kPi = 3.14159265358979323846;

// u(r) = r on [0, 10].
Interpolation::CubicSpline LinearRadial() { return Interpolation::CubicSpline({0, 5, 10}, {0, 5, 10}); }

CompactMatrixType ComplexSquare(unsigned n) {
  CompactMatrixType M;
  M.Ni = M.Nj = n;
  M.QComplex = 1;
  InitCompactMatrix(&M);
  return M;
}

TEST(RealspaceSpinDensity, SpinComponentsOfSAndPShells) {
  Interpolation::CubicSpline u = LinearRadial();
  const RealspaceFunctions f = {&u};
  const double s = 1.0 / (8 * kPi);  // |Y00|^2 / 2
  struct Case {
    const char* what;
    Complex16 r01, r10;
    double sx, sy;
  } cases[] = {{"rho = 1/2 everywhere", {0.5, 0}, {0.5, 0}, s, 0.0},
               {"rho(0,1) = -i/2, rho(1,0) = i/2", {0, -0.5}, {0, 0.5}, 0.0, s}};
  for (const Case& c : cases) {
    CompactMatrixType rho = ComplexSquare(2);
    rho.C(0, 0) = rho.C(1, 1) = Complex16{0.5, 0};
    rho.C(0, 1) = c.r01;
    rho.C(1, 0) = c.r10;
    const auto spin = realspaceSpinDensityValues(rho, f, {"1s"}, {{0, 0, 0}}, {{1, 2, 3}, {-4, 0.5, 0}});
    ASSERT_EQ(spin.size(), 2u);
    for (const auto& v : spin) {
      EXPECT_NEAR(v[0], c.sx, 1e-16) << c.what;
      EXPECT_NEAR(v[1], c.sy, 1e-16) << c.what;
      EXPECT_NEAR(v[2], 0.0, 1e-16) << c.what;
    }
  }
  // Spin-orbital 4 of a p shell: m = +1, spin down.
  CompactMatrixType p;
  p.Ni = p.Nj = 6;
  InitCompactMatrix(&p);
  p.Re(4, 4) = 1.0;
  const auto spin = realspaceSpinDensityValues(p, f, {"2p"}, {{0, 0, 0}}, {{2, 0, 0}, {0, 0, 2}});
  EXPECT_NEAR(spin[0][2], -0.05968310365946075, 1e-16);
  EXPECT_NEAR(spin[0][0], 0.0, 1e-17);
  EXPECT_NEAR(spin[1][2], 0.0, 1e-17);
}

TEST(RealspaceSpinDensity, SpinFreeAndSpinMatricesOfAComplexRho) {
  CompactMatrixType rho = ComplexSquare(4);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) rho.C(i, j) = Complex16{1.0 + i + 4.0 * j, 0.5 * i - j};
  const CompactMatrixType N = densityMatrixNoSpin(rho), X = densityMatrixSx(rho), Y = densityMatrixSy(rho),
                          Z = densityMatrixSz(rho);
  for (const CompactMatrixType* M : {&N, &X, &Y, &Z}) {
    EXPECT_EQ(M->Ni, 2u);
    EXPECT_EQ(M->QComplex, 1);
  }
  auto r = [&](unsigned i, unsigned j) { return rho.C(i, j); };
  for (unsigned a = 0; a < 2; ++a)
    for (unsigned b = 0; b < 2; ++b) {
      const Complex16 n = r(2 * a, 2 * b) + r(2 * a + 1, 2 * b + 1);
      const Complex16 d = r(2 * a, 2 * b + 1) - r(2 * a + 1, 2 * b);
      EXPECT_EQ(N.C(a, b).re, n.re);
      EXPECT_EQ(N.C(a, b).im, n.im);
      EXPECT_EQ(X.C(a, b).re, 0.5 * (r(2 * a, 2 * b + 1) + r(2 * a + 1, 2 * b)).re);
      EXPECT_EQ(Y.C(a, b).re, -0.5 * d.im);
      EXPECT_EQ(Y.C(a, b).im, 0.5 * d.re);
      EXPECT_EQ(Z.C(a, b).im, 0.5 * (r(2 * a + 1, 2 * b + 1) - r(2 * a, 2 * b)).im);
    }
}

// Within half a grid step of a centre (0.1 and exactly 0.25 with h = 0.5) a shell has its own
// values, Y_lm R (R = 1 for u = r): a d shell's sum over m is 5 / (4 pi), its m = 0 value
// Y20 = sqrt(5 / (16 pi)) (3 cos^2 theta - 1); a p shell along z has only Y10 = sqrt(3 / (4 pi)).
// They once all took u / h, halved at h / 2, with no angular factor.
TEST(RealspaceBasisValues, WithinHalfAStepTheShellKeepsItsAngularForm) {
  Interpolation::CubicSpline u = LinearRadial();
  const RealspaceFunctions f = {&u};
  const std::vector<double> extents = interpolationRanges(f);
  ASSERT_EQ(extents, std::vector<double>{10.0});
  const std::vector<unsigned short> d = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, p = {0, 1, 2, 3, 4, 5};
  const double h = 0.5;
  struct Case {
    std::vector<double> point;
    const char* shell;
    std::vector<unsigned short> list;
    double cosTheta;
  } cases[] = {
      {{0.1, 0, 0}, "3d", d, 0.0},
      {{0, 0.25, 0}, "3d", d, 0.0},
      {{0.06, -0.08, 0}, "3d", d, 0.0},
      {{0, 0.06, 0.08}, "3d", d, 0.8},
      {{0, 0, 0.1}, "2p", p, 1.0},
      {{0, 0, -1e-4}, "2p", p, -1.0},
  };
  for (const Case& c : cases) {
    const auto values = realspaceBasisValuesNoSpin(c.point, {c.shell}, {{0, 0, 0}}, extents, f, {c.list}, h);
    const size_t n = c.list.size() / 2, l = (n - 1) / 2;
    ASSERT_EQ(values.size(), n) << c.shell;
    double sum = 0.0;
    for (const Complex16& z : values) sum += z.re * z.re + z.im * z.im;
    EXPECT_NEAR(sum, double(n) / (4 * kPi), 1e-14) << c.shell << " at " << c.point[0] << ", " << c.point[1];
    const double x = c.cosTheta;
    const double y0 = l == 2 ? std::sqrt(5 / (16 * kPi)) * (3 * x * x - 1) : std::sqrt(3 / (4 * kPi)) * x;
    EXPECT_NEAR(values[l].re, y0, 1e-14) << c.shell;
    EXPECT_EQ(values[l].im, 0.0);
  }
  const auto outside = realspaceBasisValuesNoSpin({10.5, 0, 0}, {"3d"}, {{0, 0, 0}}, extents, f, {d}, h);
  for (const Complex16& z : outside) EXPECT_EQ(z.re, 0.0);
}

// At the centre itself an s shell takes Y00 R(0), R(0) = lim u/r extrapolated from the grid; a
// d shell's limit is 0; a u that does not vanish at 0 (R singular there) keeps u(0)/h.
TEST(RealspaceBasisValues, AtTheCentreAnSShellTakesItsLimit) {
  const double h = 0.5, y00 = 0.5 / std::sqrt(kPi);
  // u = r (2 - r) on an uneven grid: u/r = 2 - r, the quadratic extrapolation is exact.
  Interpolation::CubicSpline quadratic({0, 0.1, 0.3, 0.6, 1.0, 1.5}, {0, 0.19, 0.51, 0.84, 1.0, 0.75});
  Interpolation::CubicSpline linear = LinearRadial();
  Interpolation::CubicSpline lifted({0, 5, 10}, {1, 6, 11});
  struct Case {
    Interpolation::CubicSpline* u;
    const char* shell;
    std::vector<unsigned short> list;
    double expected;
  } cases[] = {
      {&quadratic, "1s", {0, 1}, 2 * y00},
      {&linear, "2s", {0, 1}, y00},
      {&linear, "3d", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.0},
      {&lifted, "1s", {0, 1}, 1 / h},
  };
  for (const Case& c : cases) {
    const RealspaceFunctions f = {c.u};
    const auto at = realspaceBasisValuesNoSpin({0.25, -1, 2}, {c.shell}, {{0.25, -1, 2}}, interpolationRanges(f), f,
                                               {c.list}, h);
    ASSERT_EQ(at.size(), c.list.size() / 2) << c.shell;
    for (const Complex16& z : at) {
      EXPECT_NEAR(z.re, c.expected, 1e-14) << c.shell;
      EXPECT_EQ(z.im, 0.0);
    }
  }
}

TEST(RealspaceElectronDensity, SameGridAtOneAndAtAllThreads) {
  Interpolation::CubicSpline u1({0, 1, 2, 4, 6}, {0, 0.8, 0.9, 0.3, 0.0});
  Interpolation::CubicSpline u2({0, 2, 5}, {0, 1.2, 0.1});
  const RealspaceFunctions f = {&u1, &u2};
  CompactMatrixType rho = ComplexSquare(12);
  for (unsigned i = 0; i < 12; ++i)
    for (unsigned j = 0; j <= i; ++j) {
      const Complex16 z{std::cos(1.0 + i * j), i == j ? 0.0 : std::sin(0.3 * i + j)};
      rho.C(i, j) = z;
      rho.C(j, i) = Complex16{z.re, -z.im};
    }
  const RealspacePositions positions = {{0.5, 0, 0}, {-0.5, 0.2, 0.1}};
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const auto one = realspaceElectronDensity(rho, f, {"3d", "2s"}, positions, 17);
  omp_set_num_threads(saved);
  const auto all = realspaceElectronDensity(rho, f, {"3d", "2s"}, positions, 17);
  ASSERT_EQ(one.size(), 17u * 17u * 17u);
  ASSERT_EQ(all.size(), one.size());
  double largest = 0.0;
  for (size_t q = 0; q < one.size(); ++q) {
    ASSERT_EQ(all[q].vec, one[q].vec);
    // Every point is computed alone, in the same order of terms, whatever the thread.
    EXPECT_EQ(all[q].val, one[q].val) << q;
    largest = std::max(largest, std::fabs(one[q].val));
  }
  EXPECT_GT(largest, 0.01);
  // Automatic edge: 2 (|(-0.5, 0.2, 0.1)| + 6).
  const double D = 2 * (std::sqrt(0.25 + 0.04 + 0.01) + 6);
  EXPECT_NEAR(one.front().vec[0], -D / 2, 1e-14);
  EXPECT_NEAR(one.back().vec[2], D / 2, 1e-14);
#if defined(KORVAN_ALLOCATION_FAILURES)
  // The team's threads other than the first cannot allocate (their values, a point's position):
  // bad_alloc on the caller's thread, where the program ended; with memory back, the same grid.
  omp_set_num_threads(4);
  korvan_test::SetTeamAllocations(4, 0);
  bool threw = false;
  try {
    realspaceElectronDensity(rho, f, {"3d", "2s"}, positions, 17);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  try {
    realspaceSpinDensityValues(rho, f, {"3d", "2s"}, positions, std::vector<std::vector<double>>(64, {0.1, 0.2, 0.3}));
    threw = false;
  } catch (const std::bad_alloc&) {
  }
  korvan_test::SetTeamAllocations(4, -1);
  EXPECT_TRUE(threw);
  const auto again = realspaceElectronDensity(rho, f, {"3d", "2s"}, positions, 17);
  omp_set_num_threads(saved);
  ASSERT_EQ(again.size(), one.size());
  for (size_t q = 0; q < one.size(); ++q) EXPECT_EQ(again[q].val, one[q].val) << q;
#endif
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// Memory that runs out on the other threads of the grid (every point's coordinates are a vector
// made on the thread of its slab) ended the program in std::terminate; the call now raises
// bad_alloc, which the script function turns into its refusal of the grid, and the next call with
// memory gives the grid. The spin densities at points alike.
TEST(RealspaceElectronDensity, MemoryRunningOutOnAThreadIsAnExceptionOfTheCall) {
  const auto starve = [](long left) {
#pragma omp parallel num_threads(4)
    {
      if (omp_get_thread_num() != 0) korvan_test::gAllocationsLeft = left;
    }
  };
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  Interpolation::CubicSpline u = LinearRadial();
  const RealspaceFunctions f = {&u};
  CompactMatrixType rho = ComplexSquare(2);
  rho.C(0, 0) = rho.C(1, 1) = Complex16{1.0, 0.0};
  const RealspacePositions origin = {{0, 0, 0}};
  const std::vector<std::vector<double>> points(64, std::vector<double>{1.0, 2.0, 3.0});
  starve(0);
  EXPECT_THROW(realspaceElectronDensity(rho, f, {"1s"}, origin, 16), std::bad_alloc);
  EXPECT_THROW(realspaceSpinDensityValues(rho, f, {"1s"}, origin, points), std::bad_alloc);
  starve(-1);
  const auto grid = realspaceElectronDensity(rho, f, {"1s"}, origin, 16);
  const auto spins = realspaceSpinDensityValues(rho, f, {"1s"}, origin, points);
  omp_set_num_threads(saved);
  ASSERT_EQ(grid.size(), 16u * 16u * 16u);
  // An s shell of u(r) = r holding both spins: 2 / (4 pi) inside r = 10, no spin.
  EXPECT_NEAR(grid[(5 * 16 + 6) * 16 + 7].val, 2 / (4 * kPi), 1e-14);
  ASSERT_EQ(spins.size(), points.size());
  for (const auto& s : spins) EXPECT_EQ(s, (std::vector<double>{0.0, 0.0, 0.0}));
}
#endif

TEST(IsosurfaceValue, TheScanStopsAtTheThirtiethStep) {
  std::vector<doubleVecValPair> points;
  for (double v : {0.05, 0.15, 0.3, 0.5}) points.push_back({{0, 0, 0}, v});
  EXPECT_EQ(findIsosurfaceVal(points, 0.5), 0.3000000000000001);
  EXPECT_EQ(findIsosurfaceVal(points, 0.5, 0.01), 0.3000000000000001);
  EXPECT_EQ(findIsosurfaceVal({}, 0.5), 0.0);
  EXPECT_EQ(findIsosurfaceVal(points, 1.0), 0.0);
  EXPECT_THROW(findIsosurfaceVal(points, 0.5, 0.0), std::invalid_argument);
  EXPECT_THROW(findIsosurfaceVal(points, -0.1), std::invalid_argument);
  std::vector<doubleVecValPair> huge = {{{0, 0, 0}, 1e18}};
  EXPECT_THROW(findIsosurfaceVal(huge, 0.5, 0.01), std::invalid_argument);
  EXPECT_EQ(isosurfaceGridSize(8), 2u);
  EXPECT_EQ(isosurfaceGridSize(27), 3u);
  EXPECT_EQ(isosurfaceGridSize(8000000), 200u);
  EXPECT_EQ(isosurfaceGridSize(26), 3u);  // the cube root of L + 1
}

TEST(IsosurfaceValue, InterpolationAndNorm) {
  EXPECT_EQ(vecAverage({0, 0, 0}, {2, 4, -2}, 1.0, 3.0, 2.5), (std::vector<double>{1.5, 3, -1.5}));
  EXPECT_EQ(vecAverage({0, 0, 0}, {2, 4, -2}, 1.0, 1.0, 2.5), (std::vector<double>{1, 2, -1}));
  EXPECT_EQ(vecAverage({1, 2}, {3, 4}), (std::vector<double>{2, 3}));
  EXPECT_EQ(vecNorm({3, 4}), 5.0);
  EXPECT_EQ(vecNorm({}), 0.0);
}

std::string IsosurfaceFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IsosurfaceFile, TabSeparatedTextWithAndWithoutSpins) {
  const std::string path = testing::TempDir() + "isosurface_points_" + std::to_string(getpid()) + ".txt";
  const std::vector<std::vector<double>> points = {{0.5, -1.25, 3}, {1e-7, 123456789, 2.0 / 3}};
  ASSERT_EQ(saveIsosurface(points, {}, path), 0);
  EXPECT_EQ(IsosurfaceFileText(path),
            "# x\t\t\ty\t\t\tz\t\t\t\n0.5\t-1.25\t3\t\n1e-07\t1.23457e+08\t0.666667\t\n");
  ASSERT_EQ(saveIsosurface(points, {{0, 0, -0.5}, {0.25, 1, 0}}, path), 0);
  EXPECT_EQ(IsosurfaceFileText(path),
            "# x\t\t\ty\t\t\tz\t\t\t Sx\t\t\tSy\t\t\tSz\t\t\t\n0.5\t-1.25\t3\t0\t0\t-0.5\t\n"
            "1e-07\t1.23457e+08\t0.666667\t0.25\t1\t0\t\n");
  std::remove(path.c_str());
  EXPECT_EQ(saveIsosurface(points, {}, "/nonexistent-directory/points.txt"), 1);
}

class RealspaceScript : public ScriptTest {};

TEST_F(RealspaceScript, NonHermitianRhoWarnsAndStillGivesTheDensity) {
  CaptureStdout();
  const std::string error = Run(
      "local u = InterpolatingFunction.Spline({0, 5, 10}, {0, 5, 10})\n"
      "local g = Dovan.RealspaceDensity({{1, 1 + 1e-10}, {1, 1}}, u, {'1s'}, {{'gridpoints', 2}})\n"
      "assert(#g == 8)\n"
      "Dovan.RealspaceDensity({{1, 1 + 1e-16}, {1, 1}}, u, {'1s'}, {{'gridpoints', 2}})\n");
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(error, "");
  const std::string warning =
      "Warning: density matrix for calculating RealspaceDensity is not fully hermitian. The code will assume it to be.\n";
  ASSERT_NE(out.find(warning), std::string::npos) << out;
  EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << "the second rho is Hermitian";
}

TEST_F(RealspaceScript, UnreadableNamesPrintTheCountMessages) {
  CaptureStdout();
  const std::string error = Run(
      "local u = InterpolatingFunction.Spline({0, 5, 10}, {0, 5, 10})\n"
      "Dovan.RealspaceDensity({{1, 0}, {0, 1}}, u, {'xyz'}, {{'gridpoints', 2}})\n");
  const std::string out = GetCapturedStdout();
  EXPECT_NE(error.find("Number of fermionic states obtained from orbitals (-1)"), std::string::npos) << error;
  EXPECT_NE(out.find("\nCould not interpret orbital \"xyz\" as either relativistic or non-relativistic atomic orbital, "
                     "returning -1\nError during calculation of NF: Orbital xyz could not be interpreted as an atomic "
                     "orbital.\n"),
            std::string::npos)
      << out;
}

}  // namespace
