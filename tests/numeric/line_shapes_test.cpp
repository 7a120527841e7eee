// Line shapes: the complex Lorentzian of a spectrum's moments, the exchange of a Lorentzian line
// for a Gaussian of the same width, and the redistribution of negative (or positive) values.
#include "numeric/line_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "numeric/spectrum_analysis.h"

namespace {

constexpr double kShapesPi = 3.141592653589793;

SpectraType ShapesWindow(double Emin, double Emax, int NE) {
  SpectraType t;
  t.NE = NE;
  t.Emin = Emin;
  t.Emax = Emax;
  t.dE = (Emax - Emin) / NE;
  SpectraType s;
  EXPECT_EQ(SpectrumAllocate(t, &s), 0);
  return s;
}

TEST(LineShapes, LorentzianFromMoments) {
  SpectraType S = ShapesWindow(-50, 50, 20000);
  S.ZerothMoment = 1.7;
  S.FirstMoment = 0.25;  // on grid point 10050
  S.Gamma = 0.4;
  Lorentzian(&S);
  EXPECT_EQ(S.Re[10050], 0.0);
  EXPECT_NEAR(S.Im[10050], -2 * 1.7 / (kShapesPi * 0.4), 1e-14);
  // (Z/pi)/(E - E1 + i Gamma/2) pointwise, and the integral of Im is -Z up to the tails.
  double integral = 0.0;
  for (int i = 0; i <= S.NE; ++i) {
    const double x = S.Emin + i * S.dE - 0.25;
    const double d = x * x + 0.04;
    EXPECT_NEAR(S.Re[i], 1.7 / kShapesPi * x / d, 1e-14);
    integral += S.Im[i] * S.dE;
  }
  EXPECT_NEAR(integral, -1.7, 1.7 * 2 * 0.2 / 50 / kShapesPi * 1.01);  // tails beyond the window
  EXPECT_LT(integral, -1.7 * (1 - 2 * 0.2 / 50 / kShapesPi * 1.1));
}

TEST(LineShapes, LorentzianReplacedByGaussian) {
  // A unit Lorentzian of FWHM 1 on [-5, 5]; the window holds only 0.937 of it, the Gaussian of
  // the same width nearly all.
  const unsigned N = 1000;
  std::vector<double> in(N + 1), out(N + 1);
  for (unsigned j = 0; j <= N; ++j) {
    const double E = -5 + j * 0.01;
    in[j] = (1 / kShapesPi) * 0.5 / (E * E + 0.25);
  }
  ReplaceLorentzianByGaussian(-5, 5, N, 1.0, in.data(), out.data());
  const double inArea = std::accumulate(in.begin(), in.end(), 0.0) * 0.01;
  const double outArea = std::accumulate(out.begin(), out.end(), 0.0) * 0.01;
  EXPECT_NEAR(inArea, 0.937, 1e-3);
  EXPECT_NEAR(outArea, 0.998, 1e-3);
  EXPECT_NEAR(out[500], 0.9390, 2e-4);  // the unit Gaussian of FWHM 1 peaks at 0.93944
  EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 500);
  for (unsigned j = 0; j <= N; ++j) EXPECT_NEAR(out[j], out[N - j], 1e-12);
  // Half maximum at +-0.5: interpolate the crossing above the peak.
  unsigned j = 500;
  while (out[j] > out[500] / 2) ++j;
  const double E = -5 + 0.01 * (j - 1 + (out[j - 1] - out[500] / 2) / (out[j - 1] - out[j]));
  EXPECT_NEAR(E, 0.5, 5e-3);
  // The Gaussian of FWHM 1 itself beyond the flanks.
  const double sigma = 1 / 2.3548200450309493;
  const double x = 1.5;
  EXPECT_NEAR(out[650], std::exp(-x * x / (2 * sigma * sigma)) / (sigma * 2.5066282746310002), 5e-3);

  // No time grid: a message and a plain copy.
  const struct {
    double Emin, Emax;
    unsigned N;
    double fwhm;
  } refused[] = {{-5, 5, 10, 0.0}, {-5, 5, 10, -1.0}, {-5, 5, 0, 1.0}, {0, 0.01, 10, 1.0}, {-5, 5, 10, NAN}};
  for (const auto& r : refused) {
    std::vector<double> a(11), b(11, -1.0);
    std::iota(a.begin(), a.end(), 1.0);
    testing::internal::CaptureStdout();
    ReplaceLorentzianByGaussian(r.Emin, r.Emax, r.N, r.fwhm, a.data(), b.data());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error in ReplaceLorentzianByGaussian"), std::string::npos);
    for (unsigned k = 0; k <= r.N; ++k) EXPECT_EQ(b[k], a[k]);
  }
}

double ShapesTotal(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(LineShapes, NegativeValuesRedistributed) {
  const struct {
    std::vector<double> values;
    std::vector<double> near;  // empty: not checked point by point
  } cases[] = {
      {{1, -1, 0, 0, 1}, {0.25, 0, 0, 0, 0.75}},
      {{-1, 0.5, 2}, {}},          // a negative end carried upward
      {{3, 0, -0.5, -0.5}, {}},    // and downward
      {{0.2, -0.1, 0.3, -0.2, 0.4, 0.0, -0.1, 1.0}, {}},
      {{-1, 2}, {0, 1}},           // no interior point
  };
  for (const auto& c : cases) {
    std::vector<double> v = c.values;
    RemoveNegativePart(v.data(), unsigned(v.size() - 1));
    EXPECT_NEAR(ShapesTotal(v), ShapesTotal(c.values), 1e-14);
    const double hi = *std::max_element(v.begin(), v.end());
    for (double x : v) EXPECT_GE(x, -1e-10 * hi);
    for (size_t i = 0; i < c.near.size(); ++i) EXPECT_NEAR(v[i], c.near[i], 1e-9) << i;
    // The mirror image on Im: the same values with the other sign.
    SpectraType S = ShapesWindow(0, 1, int(c.values.size()) - 1);
    for (size_t i = 0; i < c.values.size(); ++i) S.Im[i] = -c.values[i];
    S.Re.assign(S.Re.size(), 3.0);
    RemovePositiveImPart(&S);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(S.Im[i], -v[i]);
    EXPECT_EQ(S.Re, std::vector<double>(S.Re.size(), 3.0));
  }
  // Nothing negative: unchanged, bit for bit.
  std::vector<double> v = {0.0, 1.5, 0.0, 2.0};
  RemoveNegativePart(v.data(), 3);
  EXPECT_EQ(v, (std::vector<double>{0.0, 1.5, 0.0, 2.0}));
  // A total that is not positive has nothing to absorb the negative weight: unchanged.
  for (std::vector<double> bad : {std::vector<double>{1, -2, 0, 0, 0.5}, std::vector<double>{-1},
                                  std::vector<double>{1, -1}, std::vector<double>{1, NAN, -1, 3}}) {
    const std::vector<double> before = bad;
    testing::internal::CaptureStdout();
    RemoveNegativePart(bad.data(), unsigned(bad.size() - 1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error in RemoveNegativePart"), std::string::npos);
    for (size_t i = 0; i < bad.size(); ++i)
      EXPECT_TRUE(bad[i] == before[i] || (std::isnan(bad[i]) && std::isnan(before[i])));
  }
  SpectraType S = ShapesWindow(0, 1, 2);
  S.Im = {-1, 2, 0};
  testing::internal::CaptureStdout();
  RemovePositiveImPart(&S);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error in RemovePositiveImPart"), std::string::npos);
  EXPECT_EQ(S.Im, (std::vector<double>{-1, 2, 0}));
}

}  // namespace
