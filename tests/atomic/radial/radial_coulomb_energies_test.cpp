// Trapezoid Slater integrals, average Coulomb energies of shells and the radial Hartree-Fock
// potential, on hydrogen 1s densities with closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "atomic/radial/radial_coulomb_energies.h"
#include "numeric/special/wigner.h"

namespace {

struct RadialTestGrid {
  std::vector<double> x, xpow;
  unsigned K;
};

RadialTestGrid MakeGrid(unsigned N, double h, unsigned K) {
  RadialTestGrid g;
  g.K = K;
  for (unsigned p = 0; p < N; ++p) g.x.push_back(h * p);
  g.xpow.assign(static_cast<size_t>(K + 2) * N, 0.0);
  for (unsigned k = 0; k < K + 2; ++k)
    for (unsigned p = 0; p < N; ++p) g.xpow[k * N + p] = std::pow(g.x[p], k);
  return g;
}

// P(r)^2 of hydrogen 1s.
std::vector<double> Density1s(const std::vector<double>& x) {
  std::vector<double> rho;
  for (double r : x) rho.push_back(4 * r * r * std::exp(-2 * r));
  return rho;
}

// The Slater integral of order k of the density with itself, from the four-shell form with four
// s1/2 (k = 0) or p3/2 (k = 2) shells, prefactor divided out.
double PlainIntegral(const RadialTestGrid& g, const std::vector<double>& rho, int k) {
  const int twoj = k == 0 ? 1 : 3;
  double out[2] = {0, 0};
  Calculate_slater_integrals_with_reduced_prefactor(static_cast<unsigned>(g.x.size()), g.x.data(), g.xpow.data(),
                                                     rho.data(), rho.data(), twoj, twoj, twoj, twoj, k, k, out);
  const double w = ThreeJSymbolHalf(twoj, -1, twoj, 1, 2 * k, 0);
  return out[0] / ((twoj + 1.0) * (twoj + 1.0) * w * w);
}

}  // namespace

TEST(RadialCoulombEnergies, SlaterIntegralsOfHydrogen) {
  const RadialTestGrid g = MakeGrid(2001, 0.01, 4);
  const std::vector<double> rho = Density1s(g.x);
  // F^0(1s, 1s) = 5/8 (trapezoid accuracy on h = 0.01).
  EXPECT_NEAR(PlainIntegral(g, rho, 0), 0.625, 1e-4);
  double out[3] = {0, 0, 0};
  const double last = Calculate_slater_integrals_with_reduced_prefactor(2001, g.x.data(), g.xpow.data(), rho.data(),
                                                                        rho.data(), 3, 3, 3, 3, 0, 4, out);
  EXPECT_EQ(last, out[2]);
  // Prefactor 4 * 4 times (3/2 3/2 0; -1/2 1/2 0)^2 = 1/4.
  EXPECT_NEAR(out[0], 4 * PlainIntegral(g, rho, 0), 1e-12);
  EXPECT_EQ(Calculate_slater_integrals_with_reduced_prefactor(2001, g.x.data(), g.xpow.data(), rho.data(), rho.data(),
                                                              1, 1, 1, 1, 2, 0, out),
            0.0);
  // Fewer than three points: nothing is integrated.
  EXPECT_EQ(Calculate_slater_integrals_with_reduced_prefactor(2, g.x.data(), g.xpow.data(), rho.data(), rho.data(), 1,
                                                              1, 1, 1, 0, 0, out),
            0.0);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(Average_Coulomb_energy_one_shell(2, g.x.data(), g.xpow.data(), rho.data(), 3), 0.0);
  EXPECT_EQ(Average_Coulomb_energy_two_shells(2, g.x.data(), g.xpow.data(), rho.data(), rho.data(), rho.data(), 1, 1,
                                              -1, 1),
            0.0);
}

TEST(RadialCoulombEnergies, AverageEnergiesOfShells) {
  const RadialTestGrid g = MakeGrid(1201, 0.02, 4);
  const std::vector<double> rho = Density1s(g.x);
  const double F0 = PlainIntegral(g, rho, 0), F2 = PlainIntegral(g, rho, 2);
  const unsigned N = static_cast<unsigned>(g.x.size());
  // j = 1/2: F^0 alone.
  EXPECT_NEAR(Average_Coulomb_energy_one_shell(N, g.x.data(), g.xpow.data(), rho.data(), 1), F0, 1e-14);
  // p3/2: the six pair states of two electrons average F^0 - F^2/15 ((2j+1)/(2j) = 4/3 times
  // (3/2 3/2 2; -1/2 1/2 0)^2 = 1/20).
  EXPECT_NEAR(Average_Coulomb_energy_one_shell(N, g.x.data(), g.xpow.data(), rho.data(), 3), F0 - F2 / 15, 1e-13);
  // s1/2 with p1/2 exchanges through k = 1 only; two s1/2 shells through k = 0 only.
  const double G1 = [&] {
    double out[1];
    Calculate_slater_integrals_with_reduced_prefactor(N, g.x.data(), g.xpow.data(), rho.data(), rho.data(), 1, 1, 1, 1,
                                                       1, 1, out);
    return out[0] / (4 * std::pow(ThreeJSymbolHalf(1, -1, 1, 1, 2, 0), 2));
  }();
  const double w1 = ThreeJSymbolHalf(1, -1, 1, 1, 2, 0);
  EXPECT_NEAR(Average_Coulomb_energy_two_shells(N, g.x.data(), g.xpow.data(), rho.data(), rho.data(), rho.data(), 1, 1,
                                                -1, 1),
              F0 - w1 * w1 * G1, 1e-13);
  EXPECT_NEAR(Average_Coulomb_energy_two_shells(N, g.x.data(), g.xpow.data(), rho.data(), rho.data(), rho.data(), 1, 1,
                                                -1, -1),
              F0 - 0.5 * F0, 1e-13);
}

TEST(RadialCoulombEnergies, IntervalIntegrals) {
  // y = 2 + 3 r on [1, 2].
  EXPECT_NEAR(Coulomb_integral(0, 1, 2, 5, 8), 6.5, 1e-14);
  EXPECT_NEAR(Coulomb_integral(1, 1, 2, 5, 8), 2 * 1.5 + 3 * 7.0 / 3, 1e-14);
  EXPECT_NEAR(Coulomb_integral(-1, 1, 2, 5, 8), 3 + 2 * std::log(2.0), 1e-14);
  EXPECT_NEAR(Coulomb_integral(-2, 1, 2, 5, 8), 3 * std::log(2.0) + 2 * 0.5, 1e-14);
  EXPECT_NEAR(Coulomb_integral(-3, 1, 2, 5, 8), 3 * 0.5 + 2 * 3.0 / 8, 1e-14);
}

TEST(RadialHartreeFockPotential, OneAndTwoElectronsOfHydrogenicOrbitals) {
  const int N = 1501;
  std::vector<double> x(N);
  for (int p = 0; p < N; ++p) x[p] = 0.01 * p;
  std::vector<double> P(2 * N), Q(2 * N, 0.0);
  for (int p = 0; p < N; ++p) P[p] = P[N + p] = 2 * x[p] * std::exp(-x[p]);
  const double eps = 1e-10;
  // The potential of one 1s electron: 1/r - e^(-2r) (1 + 1/r).
  auto v0 = [](double r) { return 1 / r - std::exp(-2 * r) * (1 + 1 / r); };
  auto v1 = [](double r) {
    const double inner = 4 * (0.375 - std::exp(-2 * r) * (r * r * r / 2 + 0.75 * r * r + 0.75 * r + 0.375));
    return inner / (r * r) + r * 2 * std::exp(-2 * r);
  };
  std::vector<double> V(N);
  int kappa[2] = {-1, 1};
  int cut[2];
  int imax = -1;
  std::vector<double> rho(N);

  double one[1] = {1.0};
  Calc_HF_Potential(x.data(), N, P.data(), Q.data(), one, kappa, 1, V.data(), eps);
  for (int p = 0; p < N; ++p) EXPECT_EQ(V[p], 0.0) << p;

  double two[1] = {2.0};
  Calc_HF_Potential(x.data(), N, P.data(), Q.data(), two, kappa, 1, V.data(), eps);
  Calc_total_Density(P.data(), Q.data(), two, 1, rho.data(), N, cut, eps, imax);
  ASSERT_GT(cut[0], 1000);
  EXPECT_EQ(imax, 0);
  EXPECT_EQ(V[0], 0.0);
  for (int p : {10, 50, 100, 300, 800}) EXPECT_NEAR(V[p], v0(x[p]), 2e-4) << p;
  for (int p = cut[0]; p < N; p += 50) EXPECT_NEAR(V[p], 1 / x[p], 2e-4) << p;

  // The same radial function as s1/2 and p1/2, one electron each: Hartree v_0 and the exchange of
  // order k = 1 = j_1 + j_2 with weight (1/2 1 1/2; -1/2 0 1/2)^2.
  double pair[2] = {1.0, 1.0};
  Calc_HF_Potential(x.data(), N, P.data(), Q.data(), pair, kappa, 2, V.data(), eps);
  const double w = ThreeJSymbolHalf(1, -1, 2, 0, 1, 1);
  ASSERT_GT(w * w, 0.1);
  for (int p : {10, 50, 100, 300, 800}) EXPECT_NEAR(V[p], v0(x[p]) - w * w * v1(x[p]), 2e-4) << p;

  // N < 2: cut-offs of 1 and no potential.
  Calc_total_Density(P.data(), Q.data(), pair, 2, rho.data(), 1, cut, eps, imax);
  EXPECT_EQ(cut[0], 1);
  EXPECT_EQ(cut[1], 1);
  V[0] = 5;
  Calc_HF_Potential(x.data(), 1, P.data(), Q.data(), pair, kappa, 2, V.data(), eps);
  EXPECT_EQ(V[0], 0.0);
}
