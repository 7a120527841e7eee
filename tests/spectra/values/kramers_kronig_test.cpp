// The discrete Kramers-Kronig transform: symmetry, the real parts of Lorentzian and Gaussian
// lines, and the Gaussian spectra of pole lists that take their real part from it.
#include "numeric/spectrum_analysis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "greens/chains/green_spectra.h"
#include "host/complex16.h"

namespace {

SpectraType Window(double Emin, double Emax, int NE) {
  SpectraType t;
  t.NE = NE;
  t.Emin = Emin;
  t.Emax = Emax;
  t.dE = (Emax - Emin) / NE;
  SpectraType s;
  EXPECT_EQ(SpectrumAllocate(t, &s), 0);
  return s;
}

double Energy(const SpectraType& S, int i) { return S.Emin + i * S.dE; }

TEST(KramersKronig, ZeroAndSymmetricImaginaryParts) {
  SpectraType S = Window(-2, 2, 40);
  for (int i = 0; i <= S.NE; ++i) S.Re[i] = 5.0;
  S.Gamma = 0.3;
  S.EmaxPole = 1.5;
  KramersKronigImToRe(&S);
  for (int i = 0; i <= S.NE; ++i) EXPECT_NEAR(S.Re[i], 0.0, 1e-15) << i;
  EXPECT_EQ(S.Gamma, 0.3);
  EXPECT_EQ(S.EmaxPole, 1.5);

  // An imaginary part symmetric about the middle point gives an antisymmetric real part.
  for (int i = 0; i <= S.NE; ++i) {
    const double E = Energy(S, i);
    S.Im[i] = -std::exp(-E * E) - 0.3 * std::exp(-4 * (E - 1) * (E - 1)) - 0.3 * std::exp(-4 * (E + 1) * (E + 1));
  }
  const std::vector<double> im = S.Im;
  KramersKronigImToRe(&S);
  EXPECT_EQ(S.Im, im);
  EXPECT_NEAR(S.Re[S.NE / 2], 0.0, 1e-14);
  for (int i = 0; i <= S.NE; ++i) EXPECT_NEAR(S.Re[i], -S.Re[S.NE - i], 1e-13) << i;
  // Above the centre of a negative Im (a retarded function's weight) the real part is positive.
  EXPECT_GT(S.Re[S.NE / 2 + 5], 0.0);
}

TEST(KramersKronig, LorentzianAndGaussianLines) {
  // Im of 1/(E - E0 + i g) on a window wide against g: Re comes back as (E - E0)/((E - E0)^2 + g^2)
  // away from the ends (the tails beyond the window are missing there).
  const double E0 = 0.5, g = 0.4;
  SpectraType L = Window(-40, 40, 3200);
  for (int i = 0; i <= L.NE; ++i) {
    const double d = Energy(L, i) - E0;
    L.Im[i] = -g / (d * d + g * g);
  }
  KramersKronigImToRe(&L);
  double worst = 0;
  for (int i = 0; i <= L.NE; ++i) {
    const double d = Energy(L, i) - E0;
    if (std::fabs(d) > 8) continue;
    worst = std::fmax(worst, std::fabs(L.Re[i] - d / (d * d + g * g)));
  }
  EXPECT_LT(worst, 2e-3);

  // A Gaussian line of weight b decays fast, so nothing is cut off: Re = b sqrt2/sigma D(x/(sqrt2 sigma))
  // with Dawson's integral D, the transform of the normalised Gaussian. The padded array is
  // periodic (period three windows): its kernel is a cotangent, which bends away from 1/x
  // towards the window ends, so the comparison stays near the line.
  const double b = 0.7, sigma = 0.3;
  SpectraType G = Window(-20, 20, 4000);
  for (int i = 0; i <= G.NE; ++i) {
    const double x = Energy(G, i) - E0;
    G.Im[i] = -M_PI * b * std::exp(-x * x / (2 * sigma * sigma)) / (std::sqrt(2 * M_PI) * sigma);
  }
  KramersKronigImToRe(&G);
  for (int i = 0; i <= G.NE; i += 10) {
    const double x = Energy(G, i) - E0;
    if (std::fabs(x) > 4) continue;
    const double exact = b * std::sqrt(2.0) / sigma * Dawson(x / (std::sqrt(2.0) * sigma));
    // The cotangent kernel of period 3 x 40 costs (pi x / 120)^2 / 3 relatively, 0.4 % at x = 4.
    EXPECT_NEAR(G.Re[i], exact, 1e-2 * std::fabs(exact) + 2e-4) << x;
  }
}

TEST(KramersKronig, GaussianSpectrumOfPolesHasItsRealPart) {
  ListOfPoles P;
  P.N = 2;
  P.A0 = 0.0;
  P.a = {-1.0, 1.5};
  P.b = {0.25, 0.75};
  const double W = 0.4;  // full width at half maximum
  const double sigma = W / (2 * std::sqrt(2 * std::log(2.0)));
  SpectraType S = Window(-15, 15, 3000);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ListOfPolesToSpectrumGaussian(0.0, P, &S, W), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("not available"), std::string::npos) << out;
  for (int i = 0; i <= S.NE; i += 25) {
    const double E = Energy(S, i);
    if (E < -3 || E > 3.5) continue;
    double exact = 0;
    for (int p = 0; p < 2; ++p) {
      const double x = E - P.a[p];
      exact += P.b[p] * std::sqrt(2.0) / sigma * Dawson(x / (std::sqrt(2.0) * sigma));
    }
    EXPECT_NEAR(S.Re[i], exact, 5e-3) << E;
  }
}

}  // namespace
