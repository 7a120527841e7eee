// Inverse lists of stars: z - G(z)^-1 of a star with constant 0 and prefactor 1 equals its
// inverse list at every z; record order, merging and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "../block/block_form_fixtures.h"
#include "greens/dyson/self_energy.h"

namespace {

// A block star of block size 2 and N = 3 (two bath blocks), constant 0, prefactor the identity.
BlockAndersonMatrixType SelfEnergyComplexStar() {
  BlockAndersonMatrixType s;
  s.N = 3;
  s.BlockSize = 2;
  s.QComplex = 1;
  EXPECT_EQ(InitBlockAndersonMatrix(&s), 0);
  const Complex16 A[4][4] = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}},
                             {{0.3, 0}, {0.1, 0.2}, {0.1, -0.2}, {-0.4, 0}},
                             {{2, 0}, {0, 0}, {0, 0}, {3, 0}},
                             {{-0.5, 0}, {0.5, 0.5}, {0.5, -0.5}, {0, 0}}};
  const Complex16 B[3][4] = {{{1, 0}, {0, 0}, {0, 0}, {1, 0}},
                             {{0.5, 0.1}, {0.2, 0}, {0, -0.3}, {0.4, 0}},
                             {{0.3, 0}, {0.1, 0.1}, {0.2, 0}, {0.6, -0.2}}};
  for (int i = 0; i < 4; ++i)
    for (int e = 0; e < 4; ++e) s.ComplexA()[i * 4 + e] = A[i][e];
  for (int i = 0; i < 3; ++i)
    for (int e = 0; e < 4; ++e) s.ComplexB()[i * 4 + e] = B[i][e];
  s.mu = 0.2;
  SetGreensName(s.name, "star");
  return s;
}

Complex16 SeMul(Complex16 a, Complex16 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

}  // namespace

TEST(SelfEnergyInverseList, BlockListIsZMinusInverseOfG) {
  const BlockAndersonMatrixType s = SelfEnergyComplexStar();
  BlockListOfPoles L;
  ASSERT_EQ(BlockAndersonMatrixInverseToListOfPoles(&s, &L, 1e-10), 0);
  ASSERT_EQ(L.N, 4u);
  EXPECT_STREQ(L.name, "star");
  EXPECT_EQ(L.mu, 0.2);
  // Records follow the bath blocks: 2 and 3 of the first, then the two eigenvalues of the second.
  EXPECT_NEAR(L.Energy(0), 2.0, 1e-14);
  EXPECT_NEAR(L.Energy(1), 3.0, 1e-14);
  const double r = std::sqrt(0.0625 + 0.5);
  EXPECT_NEAR(L.Energy(2), -0.25 - r, 1e-14);
  EXPECT_NEAR(L.Energy(3), -0.25 + r, 1e-14);
  const FormG g = GOfStar(s), l = GOfPoles(L);
  for (const auto& z : {std::pair{0.3, 0.2}, std::pair{-1.0, 0.6}, std::pair{2.5, 0.04}}) {
    const CompactMatrixType G = g(z.first, z.second), Lz = l(z.first, z.second);
    // G * (z - L) = 1.
    const Complex16 zz{z.first, z.second / 2};
    Complex16 M[4];
    for (int e = 0; e < 4; ++e) {
      const Complex16 v = FormElement(Lz, e / 2, e % 2);
      M[e] = Complex16{((e == 0 || e == 3) ? zz.re : 0.0) - v.re, ((e == 0 || e == 3) ? zz.im : 0.0) - v.im};
    }
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        Complex16 p{0, 0};
        for (int k = 0; k < 2; ++k) {
          const Complex16 t = SeMul(FormElement(G, i, k), M[k * 2 + j]);
          p.re += t.re;
          p.im += t.im;
        }
        EXPECT_NEAR(p.re, i == j ? 1.0 : 0.0, 1e-11);
        EXPECT_NEAR(p.im, 0.0, 1e-11);
      }
  }
}

TEST(SelfEnergyInverseList, RefusedStars) {
  AndersonMatrixType empty;
  ListOfPoles p;
  EXPECT_EQ(AndersonMatrixInverseToListOfPoles(empty, &p), 1);
  BlockAndersonMatrixType none;
  none.BlockSize = 2;
  EXPECT_EQ(InitBlockAndersonMatrix(&none), 0);
  BlockListOfPoles L;
  EXPECT_EQ(BlockAndersonMatrixInverseToListOfPoles(&none, &L, 0.0), 1);
  EXPECT_EQ(L.N, 0u);
  // A star with the impurity only: no records, the constant block A[1].
  BlockAndersonMatrixType one = SelfEnergyComplexStar();
  one.N = 1;
  ASSERT_EQ(BlockAndersonMatrixInverseToListOfPoles(&one, &L, 0.0), 0);
  EXPECT_EQ(L.N, 0u);
  EXPECT_EQ(L.ComplexA0()[1].im, 0.2);
}

namespace {

// G = 1/(z - e0 - s(z)) on the grid, z = E + i Gamma/2; s = 0 gives G0.
SpectraType SpectralSelfEnergyTestSpectrum(double v2, double e) {
  SpectraType S;
  S.NE = 1000;
  S.Emin = -10;
  S.Emax = 10;
  S.dE = 0.02;
  S.Gamma = 0.2;
  S.EminPole = -10;
  S.EmaxPole = 10;
  S.Re.resize(S.NE + 1);
  S.Im.resize(S.NE + 1);
  for (int i = 0; i <= S.NE; ++i) {
    const std::complex<double> z(S.Emin + i * S.dE, S.Gamma / 2);
    const std::complex<double> g = 1.0 / (z - 0.1 - v2 / (z - e));
    S.Re[i] = g.real();
    S.Im[i] = g.imag();
  }
  return S;
}

}  // namespace

TEST(CalculateSelfEnergySpectralRepresentation, RecoversSigmaOfTwoSpectra) {
  const SpectraType G0 = SpectralSelfEnergyTestSpectrum(0, 0);
  SpectraType G = SpectralSelfEnergyTestSpectrum(0.09, 0.5);
  const std::vector<double> widths(G0.NE + 1, 0.0);
  SpectraType sigma;
  ASSERT_EQ(CalculateSelfEnergySpectralRepresentation(G0, G, &sigma, widths.data()), 0);
  ASSERT_EQ(sigma.NE, G0.NE);
  // Sigma(z) = 0.09/(z - 0.5): peak of |Im| 0.09/0.1 = 0.9. The smallest broadening (dE/2) and
  // the window cut of Kramers-Kronig leave well below one per cent.
  double worstIm = 0, worstRe = 0;
  for (int i = 0; i <= sigma.NE; ++i) {
    const double E = sigma.Emin + i * sigma.dE;
    const std::complex<double> s = 0.09 / (std::complex<double>(E, 0.1) - 0.5);
    worstIm = std::max(worstIm, std::fabs(sigma.Im[i] - s.imag()));
    if (std::fabs(E) < 5) worstRe = std::max(worstRe, std::fabs(sigma.Re[i] - s.real()));
  }
  EXPECT_LT(worstIm, 0.01 * 0.9);
  EXPECT_LT(worstRe, 0.01 * 0.9);
  // The constant shift is pi times the difference of the stored first moments.
  G.FirstMoment = 0.25;
  SpectraType shifted;
  ASSERT_EQ(CalculateSelfEnergySpectralRepresentation(G0, G, &shifted, widths.data()), 0);
  for (int i = 0; i <= sigma.NE; i += 100) EXPECT_NEAR(shifted.Re[i] - sigma.Re[i], 3.141592653589793 * 0.25, 1e-12);
  // Grids that differ are refused and sigma stays.
  SpectraType other = G;
  other.NE = 10;
  EXPECT_EQ(CalculateSelfEnergySpectralRepresentation(G0, other, &shifted, widths.data()), 1);
  EXPECT_EQ(shifted.NE, G0.NE);
}
