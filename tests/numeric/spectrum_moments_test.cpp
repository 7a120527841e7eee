// Green's-function spectra: the moments of Lorentzian lines cut by the window, the wing blend,
// the causality repair in one call, G0 from G and a self-energy, and the Fermi energy.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "numeric/line_shapes.h"
#include "numeric/spectrum_analysis.h"

namespace {

constexpr double kMomentsPi = 3.141592653589793;

SpectraType MomentsWindow(double Emin, double Emax, int NE) {
  SpectraType t;
  t.NE = NE;
  t.Emin = Emin;
  t.Emax = Emax;
  t.dE = (Emax - Emin) / NE;
  SpectraType s;
  EXPECT_EQ(SpectrumAllocate(t, &s), 0);
  return s;
}

double MomentsEnergy(const SpectraType& S, int i) { return S.Emin + i * S.dE; }

// Im of a retarded Lorentzian of weight W and FWHM Gamma at E0.
void MomentsLorentzian(SpectraType* S, double W, double E0, double Gamma) {
  const double g = Gamma / 2;
  for (int i = 0; i <= S->NE; ++i) {
    const double x = MomentsEnergy(*S, i) - E0;
    S->Im[i] = -(W / kMomentsPi) * g / (x * x + g * g);
  }
}

std::string MomentsCapture(void (*f)(SpectraType*), SpectraType* S) {
  testing::internal::CaptureStdout();
  f(S);
  return testing::internal::GetCapturedStdout();
}

TEST(SpectrumMoments, ZerothMomentIsTheEndCorrectedSum) {
  SpectraType S = MomentsWindow(0, 2, 8);
  for (int i = 0; i <= 8; ++i) S.Im[i] = 0.5 - 0.3 * i;
  CalculateZerothMoment(&S);
  double trapezoid = (S.Im[0] + S.Im[8]) / 2;
  for (int i = 1; i < 8; ++i) trapezoid += S.Im[i];
  EXPECT_NEAR(S.ZerothMoment, S.dE * trapezoid, 1e-15);
  SpectraType T = MomentsWindow(0, 1, 1);
  T.Im = {-1.0, -3.0};
  CalculateZerothMoment(&T);
  EXPECT_EQ(T.ZerothMoment, -2.0);
}

TEST(SpectrumMoments, MomentsOfACutLorentzian) {
  // Weight W, width Gamma, 20 points per width, centre off the middle of the window: the atan
  // fraction adds back the cut tails.
  const double W = 1.3, Gamma = 0.5, E0 = 0.8;
  SpectraType S = MomentsWindow(-4, 4, 320);
  MomentsLorentzian(&S, W, E0, Gamma);
  S.Gamma = Gamma;
  S.EminPole = 0.6;
  S.EmaxPole = 1.0;
  EXPECT_EQ(MomentsCapture(CalculateMoment, &S), "");
  EXPECT_NEAR(S.ZerothMoment, -W, 1e-3);
  EXPECT_NEAR(S.FirstMoment, E0, 0.02);
  // The plain sums see the cut line only.
  SpectraType T = S;
  CalculateZerothMoment(&T);
  EXPECT_LT(-T.ZerothMoment, W * 0.97);
}

TEST(SpectrumMoments, FirstMomentAndItsWarnings) {
  // Symmetric about the middle point: the smoothed minimum and the parabola are symmetric.
  SpectraType S = MomentsWindow(-2, 2, 40);
  MomentsLorentzian(&S, 1.0, 0.0, 0.3);
  S.EminPole = -0.5;
  S.EmaxPole = 0.5;
  CalculateFirstMoment(&S);
  EXPECT_NEAR(S.FirstMoment, 0.0, 1e-12);
  // A pole range below the peak: a warning and the middle of the range.
  S.EminPole = -1.5;
  S.EmaxPole = -1.0;
  EXPECT_EQ(MomentsCapture(CalculateFirstMoment, &S),
            "WARNING\nFirst moment could not be determined; placed it inbetween EmaxPole and EminPole\n");
  EXPECT_EQ(S.FirstMoment, -1.25);
  // A pole range of no width smooths over one grid step: no NaN.
  S.EminPole = S.EmaxPole = 0.0;
  CalculateFirstMoment(&S);
  EXPECT_EQ(S.FirstMoment, 0.0);
  S.EminPole = S.EmaxPole = 0.3;
  CalculateMoment(&S);
  S.Gamma = 0.3;
  CalculateMoment(&S);
  EXPECT_EQ(S.FirstMoment, 0.3);
  EXPECT_TRUE(std::isfinite(S.ZerothMoment));
  // The smallest value at an end of the grid: that point's energy.
  SpectraType E = MomentsWindow(0, 1, 10);
  for (int i = 0; i <= 10; ++i) E.Im[i] = -1.0 + 0.5 * i;
  E.EminPole = 0;
  E.EmaxPole = 0.01;  // a narrow smoothing
  E.Gamma = 0.1;
  CalculateFirstMoment(&E);
  EXPECT_EQ(E.FirstMoment, 0.0);
  for (int i = 0; i <= 10; ++i) E.Im[i] = 4.0 - 0.5 * i;
  E.EminPole = 0.99;
  E.EmaxPole = 1.0;
  CalculateFirstMoment(&E);
  EXPECT_EQ(E.FirstMoment, 1.0);
  // CalculateMoment reports the old and the new first moment when the peak lies outside.
  SpectraType M = MomentsWindow(-2, 2, 40);
  MomentsLorentzian(&M, 1.0, 1.0, 0.3);
  M.Gamma = 0.3;
  M.EminPole = -1.0;
  M.EmaxPole = -0.5;
  const std::string text = MomentsCapture(CalculateMoment, &M);
  EXPECT_EQ(text.substr(0, 57), "WARNING\nFirst moment outside range EmaxPole and EminPole\n");
  EXPECT_NE(text.find("FirstMoment new=-7.500000000000000E-01\n"), std::string::npos);
  EXPECT_EQ(M.FirstMoment, -0.75);
}

TEST(SpectrumMoments, WingsAndCausalityInOneCall) {
  SpectraType S = MomentsWindow(-3, 3, 60);
  MomentsLorentzian(&S, 1.0, 0.2, 0.4);
  S.Im[30] += 0.05;  // a positive blip to repair
  S.Im[31] = std::fabs(S.Im[31]);
  for (int i = 0; i <= S.NE; ++i) S.Re[i] = 0.1 * i;
  S.EminPole = -1.0;
  S.EmaxPole = 1.5;
  S.ZerothMoment = -1.0;
  S.FirstMoment = 0.2;
  S.Gamma = 0.4;
  // The wing blend: model at the ends, data inside the pole range.
  SpectraType W = S;
  ReplaceImWings(&W);
  const double g = 0.2;
  auto model = [&](double E) { return (-1.0 / kMomentsPi) * g / ((E - 0.2) * (E - 0.2) + g * g); };
  EXPECT_NEAR(W.Im[0], model(-3.0), 1e-15);
  EXPECT_NEAR(W.Im[60], model(3.0), 1e-15);
  for (int i = 20; i <= 45; ++i) EXPECT_EQ(W.Im[i], S.Im[i]) << i;
  EXPECT_EQ(W.Re, S.Re);

  const std::vector<double> oldRe = S.Re;
  double before = 0.0;
  for (double x : oldRe) before += x;
  testing::internal::CaptureStdout();
  MakeSigmaPhysical(&S);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text.substr(0, 26), "Constant Re ofset of Sigma");
  double after = 0.0, total = 0.0, lowest = 0.0;
  for (int i = 0; i <= S.NE; ++i) {
    after += S.Re[i];
    total += S.Im[i];
    lowest = std::min(lowest, S.Im[i]);
  }
  EXPECT_NEAR(after, before, 1e-12 * std::fabs(before));
  for (double x : S.Im) EXPECT_LE(x, -1e-10 * lowest);
  // The real part is the transform of the repaired Im plus the constant.
  SpectraType K = S;
  KramersKronigImToRe(&K);
  const double offset = (before - [&] {
    double s = 0;
    for (double x : K.Re) s += x;
    return s;
  }()) / 61;
  for (int i = 0; i <= S.NE; ++i) EXPECT_NEAR(S.Re[i], K.Re[i] + offset, 1e-12);
  (void)total;
}

TEST(SpectrumMoments, G0FromGAndSigma) {
  SpectraType G = MomentsWindow(-2, 2, 40), Sigma = MomentsWindow(-2, 2, 40), G0 = MomentsWindow(-2, 2, 40);
  for (int i = 0; i <= 40; ++i) {
    const double E = MomentsEnergy(G, i);
    G.Re[i] = E / (E * E + 0.09);
    G.Im[i] = -0.3 / (E * E + 0.09);
  }
  G.EminPole = -0.5;
  G.EmaxPole = 0.5;
  G.Gamma = 0.6;
  Sigma.EminPole = -1.0;
  Sigma.EmaxPole = 0.2;
  CalculateG0fromSandGSpectralRepresentation(&G0, G, Sigma);
  for (int i = 0; i <= 40; ++i) {
    EXPECT_NEAR(G0.Re[i], G.Re[i], 1e-15);
    EXPECT_NEAR(G0.Im[i], G.Im[i], 1e-15);
  }
  EXPECT_EQ(G0.EminPole, -1.0);
  EXPECT_EQ(G0.EmaxPole, 0.5);
  EXPECT_EQ(G0.Gamma, 0.6);
  EXPECT_NEAR(G0.FirstMoment, 0.0, 1e-12);
  // With a self-energy: G0 = G/(1 + G Sigma), the bare function of the Dyson equation.
  for (int i = 0; i <= 40; ++i) {
    Sigma.Re[i] = 0.1 * std::cos(i);
    Sigma.Im[i] = -0.2 - 0.01 * i;
  }
  CalculateG0fromSandGSpectralRepresentation(&G0, G, Sigma);
  for (int i = 0; i <= 40; ++i) {
    const std::complex<double> g(G.Re[i], G.Im[i]), s(Sigma.Re[i], Sigma.Im[i]);
    const std::complex<double> g0 = g / (1.0 + g * s);
    EXPECT_NEAR(G0.Re[i], g0.real(), 1e-13);
    EXPECT_NEAR(G0.Im[i], g0.imag(), 1e-13);
    // and back: G = 1/(1/G0 - Sigma)
    const std::complex<double> back = 1.0 / (1.0 / std::complex<double>(G0.Re[i], G0.Im[i]) - s);
    EXPECT_NEAR(back.real(), G.Re[i], 1e-12);
  }
  // Sigma or G0 too short: G0 stays.
  SpectraType shortSigma = MomentsWindow(-2, 2, 20);
  const std::vector<double> kept = G0.Re;
  testing::internal::CaptureStdout();
  CalculateG0fromSandGSpectralRepresentation(&G0, G, shortSigma);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("G0 is left unchanged"), std::string::npos);
  EXPECT_EQ(G0.Re, kept);
  SpectraType shortG0 = MomentsWindow(-2, 2, 20);
  testing::internal::CaptureStdout();
  CalculateG0fromSandGSpectralRepresentation(&shortG0, G, Sigma);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("G0 is left unchanged"), std::string::npos);
  EXPECT_EQ(shortG0.NE, 20);
}

TEST(SpectrumMoments, FermiEnergy) {
  // A Lorentzian of weight 1 at 0.1 with its model tail below the window: half of the weight is
  // reached at the centre.
  SpectraType S = MomentsWindow(-3, 3, 600);
  MomentsLorentzian(&S, 1.0, 0.1, 0.2);
  S.ZerothMoment = -1.0;
  S.FirstMoment = 0.1;
  S.Gamma = 0.2;
  EXPECT_NEAR(SpectraCalculateFermiEnergy(S, 0.5), 0.1, S.dE);
  // A quarter of it lies below E0 - Gamma/2.
  EXPECT_NEAR(SpectraCalculateFermiEnergy(S, 0.25), 0.0, S.dE);
  // Counts below the tail weight stay at the first point.
  EXPECT_LE(SpectraCalculateFermiEnergy(S, 0.0), S.Emin + S.dE / 2);
  // More than the spectrum holds: Emax after a message.
  testing::internal::CaptureStdout();
  EXPECT_EQ(SpectraCalculateFermiEnergy(S, 2.0), 3.0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error in SpectraCalculateFermiEnergy"), std::string::npos);
}

}  // namespace
