// Hamiltonian matrices of the joint bound + continuum basis.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "../../host/allocation_failures.h"
#include "atomic/relativistic/continuum_hamiltonian.h"
#include "atomic/relativistic/dirac_operator.h"
#include "atomic/radial/dual_functions.h"

namespace {

// Points at the centres of cells of width h (x_j = h (j + 1/2)): the weights are h throughout.
std::vector<double> ContinuumMidpointGrid(size_t n, double h) {
  std::vector<double> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = h * (double(i) + 0.5);
  return r;
}

std::vector<double> ContinuumHamiltonianGrid(size_t n, double rmax, double r0) {
  std::vector<double> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = r0 + (rmax - r0) * double(i) / double(n - 1);
  return r;
}

// Hydrogen u(r) = r R(r) for 1s, 2s (l = 0) and 2p (l = 1), with derivatives.
struct HydrogenU {
  std::vector<double> u, du;
};
HydrogenU HydrogenRadial(int which, const std::vector<double>& r) {
  HydrogenU h;
  for (double x : r) {
    double u = 0, du = 0;
    if (which == 0) {
      u = 2.0 * x * std::exp(-x);
      du = 2.0 * (1.0 - x) * std::exp(-x);
    } else if (which == 1) {
      const double a = 1.0 / std::sqrt(2.0);
      u = a * x * (1.0 - 0.5 * x) * std::exp(-0.5 * x);
      du = a * (1.0 - x - 0.5 * x * (1.0 - 0.5 * x)) * std::exp(-0.5 * x);
    } else {
      const double a = 1.0 / std::sqrt(24.0);
      u = a * x * x * std::exp(-0.5 * x);
      du = a * (2.0 * x - 0.5 * x * x) * std::exp(-0.5 * x);
    }
    h.u.push_back(u);
    h.du.push_back(du);
  }
  return h;
}

TEST(ContinuumHamiltonian, H0OfHydrogenEigenfunctionsIsTheirEnergy) {
  // The once-integrated form on the midpoint weights of a fine grid: energies to O(h^2) (h^2/2 here).
  const std::vector<double> r = ContinuumMidpointGrid(6000, 0.01);
  const std::vector<double> w = CreateWeights(r);
  struct Case {
    int which, l;
    double energy;
  };
  for (const Case c : {Case{0, 0, -0.5}, Case{1, 0, -0.125}, Case{2, 1, -0.125}}) {
    const HydrogenU h = HydrogenRadial(c.which, r);
    const double e = H0nonRelativistic(Dual(h.u, w), Dual(h.du, w), h.u, h.du, r, c.l, 1);
    EXPECT_NEAR(e, c.energy, 1e-4) << "state " << c.which;
  }
}

TEST(ContinuumHamiltonian, H0ReducesToKineticTermAndSkipsPointZero) {
  const std::vector<double> r{0.0, 0.5, 1.0, 2.0};
  const std::vector<double> g{1, 2, 3, 4}, gp{0.5, -1, 2, 0.25}, f{7, 1, -2, 3}, fp{3, 1, 1, -2};
  EXPECT_DOUBLE_EQ(H0nonRelativistic(g, gp, f, fp, r, 0, 0), 0.5 * (-1 * 1 + 2 * 1 + 0.25 * -2));
  // l = 2, Z = 3: point 0 takes no part of either sum, the rest by hand.
  double expected = 0.0;
  for (int i = 1; i < 4; ++i) expected += g[i] * (3.0 / (r[i] * r[i]) - 3.0 / r[i]) * f[i] + 0.5 * gp[i] * fp[i];
  EXPECT_NEAR(H0nonRelativistic(g, gp, f, fp, r, 2, 3), expected, 1e-13 * std::fabs(expected));
}

TEST(ContinuumHamiltonian, NonRelativisticMatrixOfHydrogenStates) {
  // Two bound eigenstates of H0 (Z = 1, l = 0) and one trial function: the bound block is diagonal
  // with the energies, the mixed block symmetric, the continuum block the given E.
  const std::vector<double> r = ContinuumMidpointGrid(6000, 0.01);
  const HydrogenU s1 = HydrogenRadial(0, r), s2 = HydrogenRadial(1, r);
  ContinuumTable A{s1.u, s2.u}, B{s1.du, s2.du}, X(1), Xp(1);
  for (double x : r) {
    X[0].push_back(x * x * std::exp(-x / 3.0));
    Xp[0].push_back((2.0 * x - x * x / 3.0) * std::exp(-x / 3.0));
  }
  ContinuumTable dualA, dualB, dualX, dualXp;
  CreateDualFunctions(A, r, dualA, false);
  CreateDualFunctions(B, r, dualB, false);
  CreateDualFunctions(X, r, dualX, false);
  CreateDualFunctions(Xp, r, dualXp, false);
  std::vector<double> H;
  const std::vector<double> returned =
      CreateEKinCBNonRelativistic(dualX, dualXp, A, B, dualA, dualB, r, 0, {{0.75}}, H, 1);
  ASSERT_EQ(H.size(), 9u);
  EXPECT_EQ(returned, H);
  EXPECT_NEAR(H[0], -0.5, 1e-4);
  EXPECT_NEAR(H[4], -0.125, 1e-4);
  EXPECT_NEAR(H[1], 0.0, 1e-4);
  EXPECT_EQ(H[1], H[3]);
  EXPECT_EQ(H[8], 0.75);
  // <x|H0|u_1s> in both orders: the symmetric form makes the mixed block Hermitian.
  const double reversed = H0nonRelativistic(dualA[0], dualB[0], X[0], Xp[0], r, 0, 1);
  EXPECT_EQ(H[6], H[2]);
  EXPECT_NEAR(H[6], reversed, 1e-13 * std::fabs(reversed));
}

TEST(ContinuumHamiltonian, H0RowsAreBrasAndColumnsKets) {
  const std::vector<double> r = ContinuumHamiltonianGrid(50, 5.0, 0.1);
  ContinuumTable bras(3), dbras(3), kets(2), dkets(2);
  for (size_t i = 0; i < r.size(); ++i) {
    for (int b = 0; b < 3; ++b) {
      bras[b].push_back(std::sin((b + 1) * r[i]));
      dbras[b].push_back(std::cos((b + 2) * r[i]));
    }
    for (int k = 0; k < 2; ++k) {
      kets[k].push_back(std::exp(-(k + 1) * r[i]));
      dkets[k].push_back(r[i] * (k + 1));
    }
  }
  ContinuumTable out{{99.0}};
  CalculateH0MatrixElements(bras, dbras, kets, dkets, r, 1, 2, out);
  ASSERT_EQ(out.size(), 3u);
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(out[b].size(), 2u);
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(out[b][k], H0nonRelativistic(bras[b], dbras[b], kets[k], dkets[k], r, 1, 2));
  }
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// The rows of the result are made on the threads of the region: memory that ran out there ended
// the program. It is now bad_alloc on the caller's thread, and with memory again the rows.
TEST(ContinuumHamiltonian, H0RowsShortOfMemoryOnTheThreadsRaiseOnTheCaller) {
  const std::vector<double> r = ContinuumHamiltonianGrid(50, 5.0, 0.1);
  ContinuumTable bras(8), dbras(8), kets(3), dkets(3);
  for (size_t i = 0; i < r.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      bras[b].push_back(std::sin((b + 1) * r[i]));
      dbras[b].push_back(std::cos((b + 2) * r[i]));
    }
    for (int k = 0; k < 3; ++k) {
      kets[k].push_back(std::exp(-(k + 1) * r[i]));
      dkets[k].push_back(r[i] * (k + 1));
    }
  }
  const auto starve = [](long left) {
#pragma omp parallel num_threads(4)
    {
      if (omp_get_thread_num() != 0) korvan_test::gAllocationsLeft = left;
    }
  };
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  ContinuumTable out;
  starve(0);
  EXPECT_THROW(CalculateH0MatrixElements(bras, dbras, kets, dkets, r, 0, 3, out), std::bad_alloc);
  starve(-1);
  CalculateH0MatrixElements(bras, dbras, kets, dkets, r, 0, 3, out);
  omp_set_num_threads(saved);
  ASSERT_EQ(out.size(), 8u);
  for (int b = 0; b < 8; ++b) {
    ASSERT_EQ(out[b].size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[b][k], H0nonRelativistic(bras[b], dbras[b], kets[k], dkets[k], r, 0, 3));
  }
}
#endif

// Two-component functions on a grid for the relativistic blocks.
ContinuumTable RelativisticRows(const std::vector<double>& r, int count, double phase) {
  const size_t n = r.size();
  ContinuumTable rows(count, std::vector<double>(2 * n));
  for (int k = 0; k < count; ++k)
    for (size_t i = 0; i < n; ++i) {
      rows[k][i] = r[i] * std::exp(-(0.5 + 0.3 * k) * r[i]) * std::cos(phase * k * r[i]);
      rows[k][n + i] = 0.01 * r[i] * r[i] * std::exp(-(0.7 + 0.2 * k) * r[i]);
    }
  return rows;
}

TEST(ContinuumHamiltonian, RelativisticMatrixLayout) {
  const std::vector<double> r = ContinuumHamiltonianGrid(80, 12.0, 0.05);
  const unsigned n = unsigned(r.size());
  // Three bound functions of which the group uses rows 2 and 0 (in that order), two trial functions.
  const ContinuumTable A = RelativisticRows(r, 3, 0.4), B = RelativisticRows(r, 3, 0.9);
  const ContinuumTable X = RelativisticRows(r, 2, 1.7);
  ContinuumTable dualA, dualX;
  CreateDualFunctions(A, r, dualA, true);
  CreateDualFunctions(X, r, dualX, true);
  const unsigned group[2] = {2, 0};
  const int kappa = -2;
  const ContinuumTable E{{1.0, 0.25}, {0.25, 2.0}};
  const std::vector<double> H = CreateEKinCB(A, B, dualA, dualX, group, 2, r, kappa, E);
  ASSERT_EQ(H.size(), 16u);
  auto at = [&](int a, int b) { return H[size_t(a) * 4 + b]; };
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(at(a, b), at(b, a));
  // Bound block from the upper triangle: bra of the first position, ket of the second.
  EXPECT_EQ(at(0, 0), DiracH(A[2], dualA[2], B[2], r, kappa, 0));
  EXPECT_EQ(at(0, 1), DiracH(A[0], dualA[2], B[0], r, kappa, 0));
  EXPECT_EQ(at(1, 1), DiracH(A[0], dualA[0], B[0], r, kappa, 0));
  // Mixed block: trial function as the bra.
  const ContinuumTable hxb = CalculateContinuumBoundDiracElements(A, B, dualX, 2, group, 2, r, n, kappa, 0);
  ASSERT_EQ(hxb.size(), 2u);
  EXPECT_EQ(hxb[1][0], DiracH(A[2], dualX[1], B[2], r, kappa, 0));
  for (int k = 0; k < 2; ++k)
    for (int q = 0; q < 2; ++q) EXPECT_EQ(at(2 + k, q), hxb[k][q]);
  for (int k = 0; k < 2; ++k)
    for (int m = 0; m < 2; ++m) EXPECT_EQ(at(2 + k, 2 + m), E[k][m]);
  // An empty group: H is the continuum block alone.
  const std::vector<double> alone = CreateEKinCB(A, B, dualA, dualX, nullptr, 0, r, kappa, E);
  EXPECT_EQ(alone, (std::vector<double>{1.0, 0.25, 0.25, 2.0}));
}

TEST(ContinuumHamiltonian, RelativisticBoundBlockIsFreeKineticEnergy) {
  // The hydrogen-like 1s function of charge Z solves the Dirac equation pointwise, so on any weights
  // the free element (nuclear charge 0) is E_1s <f|f> + Z <f|1/r|f>.
  const int Z = 20;
  const std::vector<double> r = ContinuumHamiltonianGrid(3000, 3.0, 1e-6);
  const size_t n = r.size();
  const double c = 137.0, g = std::sqrt(1.0 - double(Z * Z) / (c * c)), a = -double(Z) / (c * (1.0 + g));
  ContinuumTable A(1, std::vector<double>(2 * n)), B(1, std::vector<double>(2 * n));
  for (size_t i = 0; i < n; ++i) {
    const double G = std::pow(r[i], g) * std::exp(-Z * r[i]), dG = (g / r[i] - Z) * G;
    A[0][i] = G;
    A[0][n + i] = a * G;
    B[0][i] = dG;
    B[0][n + i] = a * dG;
  }
  ContinuumTable dualA, dualX;
  CreateDualFunctions(A, r, dualA, true);
  double norm = 0.0, inverseR = 0.0;
  for (size_t i = 0; i < 2 * n; ++i) {
    norm += dualA[0][i] * A[0][i];
    inverseR += dualA[0][i] * A[0][i] / r[i % n];
  }
  const unsigned group[1] = {0};
  const std::vector<double> H = CreateEKinCB(A, B, dualA, dualX, group, 1, r, -1, {});
  ASSERT_EQ(H.size(), 1u);
  const double energy = c * c * (g - 1.0);
  EXPECT_NEAR(H[0] / norm, energy + Z * inverseR / norm, 1e-8 * std::fabs(energy));
}

}  // namespace
