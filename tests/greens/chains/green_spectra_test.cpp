// Lorentzian, zero-width and Gaussian spectra of chains, stars and pole lists.
#include "greens/chains/green_spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "green_fixtures.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_evaluation.h"

namespace {

SpectraType Grid(double Emin, double Emax, int NE, double Gamma) {
  SpectraType t;
  t.NE = NE;
  t.Emin = Emin;
  t.Emax = Emax;
  t.dE = (Emax - Emin) / NE;
  t.Gamma = Gamma;
  SpectraType S;
  SpectrumAllocate(t, &S);
  return S;
}

double Energy(const SpectraType& S, int i) { return S.Emin + i * S.dE; }

}  // namespace

TEST(SpectrumRecord, AllocateAndFree) {
  SpectraType t;
  SetGreensName(t.Name, "template");
  t.NE = 4;
  t.Gamma = 0.3;
  t.ResonantEnergy = 2.0;
  t.ChainB[0] = 5;
  SpectraType S;
  ASSERT_EQ(SpectrumAllocate(t, &S), 0);
  EXPECT_STREQ(S.Name, "template");
  EXPECT_EQ(S.Re.size(), 5u);
  EXPECT_EQ(S.Im[4], 0.0);
  EXPECT_EQ(S.ChainB[0], 0.0);
  EXPECT_EQ(S.ResonantEnergy, 2.0);
  // A record may be its own template.
  S.NE = 2;
  ASSERT_EQ(SpectrumAllocate(S, &S), 0);
  EXPECT_EQ(S.Re.size(), 3u);
  SpectrumFree(&S);
  EXPECT_EQ(S.NE, 0);
  EXPECT_TRUE(S.Re.empty());
  EXPECT_TRUE(std::isnan(S.ResonantEnergy));
  EXPECT_EQ(S.Gamma, 0.3);
}

TEST(ChainSpectrum, OneSiteLorentzianWithShift) {
  const double eps = 0.8, gamma = 0.4;
  TriDiagonalMatrixType site = MakeChain({0, eps}, {1});
  for (double shift : {0.0, 0.5}) {
    SpectraType S = Grid(-2, 2, 400, gamma);
    TriDiagonalMatrixToSpectrum(shift, site, &S);
    for (int i = 0; i <= S.NE; i += 7) {
      // The peak lies at eps - shift on the axis.
      const double d = Energy(S, i) - (eps - shift);
      const double q = d * d + gamma * gamma / 4;
      EXPECT_NEAR(S.Re[i], d / q, 1e-12);
      EXPECT_NEAR(S.Im[i], -(gamma / 2) / q, 1e-12);
    }
    EXPECT_EQ(S.ZerothMoment, -1.0);
    EXPECT_EQ(S.FirstMoment, -shift);
    EXPECT_EQ(S.ChainA[1], eps - shift);
    EXPECT_EQ(S.ChainA[4], eps - shift);  // padded with the last level
    EXPECT_EQ(S.ChainB[0], 1.0);
    EXPECT_EQ(S.ChainB[1], 0.0);
  }
}

TEST(ChainSpectrum, TailWordsAndCoarseGridNotice) {
  TriDiagonalMatrixType chain = MakeChain({0.1, 1, 2, 3}, {1.5, 0.5, 0.25});
  SpectraType coarse = Grid(-1, 1, 16, 0.5);  // dE = 0.125 > Gamma/5
  testing::internal::CaptureStdout();
  TriDiagonalMatrixToSpectrum(0.5, chain, &coarse);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\nNeed more then five points per lorenzian FWHM in order to represent a spectrum accurately\n\n");
  EXPECT_EQ(coarse.ZerothMoment, -2.25);
  EXPECT_EQ(coarse.FirstMoment, 0.1 - 0.5);
  EXPECT_EQ(coarse.ChainA[2], 1.5);
  EXPECT_EQ(coarse.ChainA[3], 2.5);
  EXPECT_EQ(coarse.ChainA[4], 2.5);
  EXPECT_EQ(coarse.ChainB[2], 0.25);
  EXPECT_EQ(coarse.ChainB[3], 0.0);
  EXPECT_EQ(coarse.ChainB[4], 0.0);
  EXPECT_NE(coarse.Im[8], 0.0);  // filled all the same

  SpectraType fine = Grid(-1, 1, 20, 0.5);  // dE = 0.1: not strictly coarser
  testing::internal::CaptureStdout();
  TriDiagonalMatrixToSpectrum(0.0, chain, &fine);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int i = 0; i <= fine.NE; ++i) {
    Complex16 g = EvaluateTriDiagonalMatrix(&chain, Energy(fine, i), 0.5);
    EXPECT_NEAR(fine.Re[i], g.re, 1e-14);
    EXPECT_NEAR(fine.Im[i], g.im, 1e-14);
  }
}

// A width of five steps computed as the resonant grids compute it, 5 (Emax - Emin) / NE, has five
// points per width even where rounding puts Gamma / 5 an ulp below the step (the rows below are
// such grids); the notice is for steps coarser than that, as 1.0001 times the width's step.
TEST(ChainSpectrum, FiveStepWidthsGiveNoCoarseGridNotice) {
  TriDiagonalMatrixType chain = MakeChain({0.1, 1, 2, 3}, {1.5, 0.5, 0.25});
  const struct {
    double Emin, Emax;
    int NE;
  } grids[] = {{-0.0411, 1.033, 1000}, {-0.0411, 1.033, 300}, {-0.1096, 1.088, 1000},
               {-0.1781, 1.143, 300},  {-0.3562, 1.286, 1000}, {-0.411, 1.33, 300}};
  for (const auto& row : grids) {
    const double width = row.Emax - row.Emin;
    const double gamma = 5.0 * width / double(row.NE);
    SpectraType S = Grid(row.Emin, row.Emax, row.NE, gamma);
    ASSERT_GT(std::fabs(S.dE), S.Gamma / 5.0) << "the row no longer sits at the rounding border";
    testing::internal::CaptureStdout();
    TriDiagonalMatrixToSpectrum(0.0, chain, &S);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << row.Emin << " .. " << row.Emax << ", NE " << row.NE;
    SpectraType coarser = Grid(row.Emin, row.Emax, row.NE, gamma / 1.0001);
    testing::internal::CaptureStdout();
    TriDiagonalMatrixToSpectrum(0.0, chain, &coarser);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\nNeed more then five points per lorenzian FWHM in order to represent a spectrum accurately\n\n");
  }
}

// The weight of a Lorentzian of width Gamma inside +-X around its pole is
// (2/pi) atan(2X/Gamma) b0^2; integrated with Simpson's rule on a fine grid.
TEST(ChainSpectrum, LorentzianWeightInsideAWindow) {
  const double b0 = 1.3, gamma = 0.6, X = 1.5;
  TriDiagonalMatrixType site = MakeChain({0, 0.25}, {b0});
  const int NE = 6000;
  SpectraType S = Grid(0.25 - X, 0.25 + X, NE, gamma);
  TriDiagonalMatrixToSpectrum(0.0, site, &S);
  double sum = S.Im[0] + S.Im[NE];
  for (int i = 1; i < NE; ++i) sum += (i % 2 ? 4 : 2) * S.Im[i];
  const double weight = -sum * S.dE / 3 / M_PI;
  EXPECT_NEAR(weight, 2 / M_PI * std::atan(2 * X / gamma) * b0 * b0, 1e-11);
}

TEST(ChainSpectrum, ChainAndItsPolesGiveOneSpectrum) {
  TriDiagonalMatrixType chain = SampleChain();
  ListOfPoles P;
  ASSERT_EQ(TriDiagonalMatrixToListOfPoles(chain, &P), 0);
  SpectraType A = Grid(-4, 4, 800, 0.2), B = Grid(-4, 4, 800, 0.2);
  TriDiagonalMatrixToSpectrum(0.3, chain, &A);
  ASSERT_EQ(ListOfPolesToSpectrum(0.3, P, &B), 0);
  for (int i = 0; i <= A.NE; ++i) {
    EXPECT_NEAR(A.Re[i], B.Re[i], 1e-12);
    EXPECT_NEAR(A.Im[i], B.Im[i], 1e-12);
  }
  EXPECT_NEAR(B.ChainB[0], 1.7, 1e-13);  // sqrt of the total weight
  EXPECT_EQ(B.ZerothMoment, 0.0);        // the pole path writes the norm word only

  SpectraType C = Grid(-4, 4, 800, 0.2);
  ASSERT_EQ(ListOfPolesToSpectrumOld(0.3, P, &C), 0);
  for (int i = 0; i <= A.NE; ++i) EXPECT_NEAR(C.Im[i], A.Im[i], 1e-12);

  // The star of the chain gives the same spectrum; its tail words are its own.
  AndersonMatrixType star;
  TriDiagonalMatrixToAndersonMatrix(chain, &star);
  SpectraType D = Grid(-4, 4, 800, 0.2);
  AndersonImpurityMatrixToSpectrum(0.3, star, &D);
  for (int i = 0; i <= A.NE; ++i) {
    EXPECT_NEAR(D.Re[i], A.Re[i], 1e-12);
    EXPECT_NEAR(D.Im[i], A.Im[i], 1e-12);
  }
  EXPECT_EQ(D.ZerothMoment, -1.7 * 1.7);
  EXPECT_EQ(D.FirstMoment, star.a[1]);
  // The norm word carries the star's weight b0^2 as on its zero-width path (Integral 1.7^2, not 0).
  EXPECT_NEAR(D.ChainB[0], 1.7, 1e-13);
  SpectraType E = Grid(-4, 4, 800, 0.0);
  AndersonImpurityMatrixToSpectrum(0.3, star, &E);
  EXPECT_NEAR(E.ChainB[0], D.ChainB[0], 1e-12);
}

TEST(PoleSpectrum, EmptyListAndNegativeWeights) {
  ListOfPoles none = MakePoles({}, {}, 0.7);
  for (double gamma : {0.0, 0.2}) {
    SpectraType S = Grid(-1, 1, 10, gamma);
    ListOfPolesToSpectrum(0.0, none, &S);
    for (int i = 0; i <= 10; ++i) {
      EXPECT_NEAR(S.Re[i], 0.7, 1e-15);
      EXPECT_EQ(S.Im[i], 0.0);
    }
    EXPECT_EQ(S.ChainB[0], 0.0);
  }
  ListOfPoles neg = MakePoles({0.2}, {-0.5}), pos = MakePoles({0.2}, {0.5});
  SpectraType A = Grid(-1, 1, 50, 0.2), B = Grid(-1, 1, 50, 0.2);
  ListOfPolesToSpectrumOld(0.0, neg, &A);
  ListOfPolesToSpectrum(0.0, pos, &B);
  for (int i = 0; i <= 50; ++i) EXPECT_NEAR(A.Im[i], B.Im[i], 1e-13);
  // Weights that sum below 0 give the size of the total as the integral, not NaN.
  ListOfPoles mixed = MakePoles({0.2, 0.4}, {0.5, -0.8});
  SpectraType M = Grid(-1, 1, 50, 0.2);
  ListOfPolesToSpectrum(0.0, mixed, &M);
  EXPECT_NEAR(M.ChainB[0] * M.ChainB[0], 0.3, 1e-15);
}

// Zero width: every pole is binned at its energy minus the shift, like the broadened paths.
TEST(PoleSpectrum, ZeroWidthBinsWithShift) {
  const double dE = 0.25;
  ListOfPoles P = MakePoles({1.5, 0.6, -9, 9}, {2.0, 1.0, 0.5, 0.25}, 0.1);
  SpectraType S = Grid(-2, 2, 16, 0.0);
  ASSERT_EQ(ListOfPolesToSpectrum(1.0, P, &S), 0);
  // 1.5 - 1 = 0.5 is grid point 10; -0.4 lies between points 6 and 7 (f = 0.4).
  EXPECT_NEAR(S.Im[10], -M_PI * 2.0 / dE, 1e-12);
  EXPECT_NEAR(S.Im[6], -M_PI * 1.0 * 0.6 / dE, 1e-12);
  EXPECT_NEAR(S.Im[7], -M_PI * 1.0 * 0.4 / dE, 1e-12);
  EXPECT_NEAR(S.Im[0], -M_PI * 0.5 / dE, 1e-12);   // below the grid: point 0
  EXPECT_NEAR(S.Im[16], -M_PI * 0.25 / dE, 1e-12);  // above: the last point
  EXPECT_EQ(S.Im[9], 0.0);
  EXPECT_EQ(S.Im[11], 0.0);
  // The real part is the discrete Kramers-Kronig sum of the bins, plus A0.
  for (int k = 0; k <= 16; ++k) {
    double s = 0;
    for (int j = 0; j <= 16; ++j)
      if (j != k) s += S.Im[j] / (k - j);
    EXPECT_NEAR(S.Re[k], 0.1 - s / M_PI, 1e-12);
  }

  // A chain takes the same path through its poles.
  TriDiagonalMatrixType site = MakeChain({0, 1.5}, {std::sqrt(2.0)});
  SpectraType C = Grid(-2, 2, 16, 0.0);
  TriDiagonalMatrixToSpectrum(1.0, site, &C);
  EXPECT_NEAR(C.Im[10], -M_PI * 2.0 / dE, 1e-12);
  AndersonMatrixType star = MakeStar({0, 1.5}, {std::sqrt(2.0)});
  SpectraType D = Grid(-2, 2, 16, 0.0);
  AndersonImpurityMatrixToSpectrum(1.0, star, &D);
  EXPECT_NEAR(D.Im[10], -M_PI * 2.0 / dE, 1e-12);

  // A single point has no step to spread a weight over: refused, nothing written.
  SpectraType point = Grid(0.5, 0.5, 1, 0.0);
  point.NE = 0;
  point.dE = 0.0;
  testing::internal::CaptureStdout();
  ListOfPolesToSpectrum(0.0, P, &point);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in ListOfPolesToSpectrum"), std::string::npos);
  EXPECT_EQ(point.Im[0], 0.0);
  EXPECT_EQ(point.Re[0], 0.0);
}

TEST(GaussianSpectrum, LineHeightWidthAndShift) {
  const double W = 0.5, eps = 0.75;
  ListOfPoles P = MakePoles({eps}, {1.0}, 3.0);  // A0 does not enter
  for (double shift : {0.0, 0.25}) {
    SpectraType S = Grid(-3, 3, 240, 99.0);  // the spectrum's own Gamma is not read
    S.ChainB[0] = 7;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ListOfPolesToSpectrumGaussian(shift, P, &S, W), 0);
    testing::internal::GetCapturedStdout();
    const int peak = int(std::lround((eps - shift - S.Emin) / S.dE));
    const int half = int(std::lround(W / 2 / S.dE));
    EXPECT_NEAR(S.Im[peak], -2.951329253271212 / W, 1e-12);
    EXPECT_NEAR(S.Im[peak + half], -2.951329253271212 / W / 2, 1e-12);
    EXPECT_NEAR(S.Im[peak - half], -2.951329253271212 / W / 2, 1e-12);
    EXPECT_EQ(S.ChainB[0], 7.0);
    // The weight is pi b: -1/pi times the integral of Im is 1.
    double sum = 0;
    for (int i = 0; i <= S.NE; ++i) sum += S.Im[i];
    EXPECT_NEAR(-sum * S.dE / M_PI, 1.0, 1e-10);
  }
  SpectraType S = Grid(-2, 2, 16, 0.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ListOfPolesToSpectrumGaussian(0.0, P, &S, 0.0), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in ListOfPolesToSpectrumGaussian"), std::string::npos);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(S.Im[i], 0.0);

  // A chain goes through its pole list.
  TriDiagonalMatrixType chain = SampleChain();
  ListOfPoles Q;
  TriDiagonalMatrixToListOfPoles(chain, &Q);
  SpectraType A = Grid(-4, 4, 200, 0), B = Grid(-4, 4, 200, 0);
  testing::internal::CaptureStdout();
  TriDiagonalMatrixToSpectrumGaussian(0.2, chain, &A, 0.3);
  ListOfPolesToSpectrumGaussian(0.2, Q, &B, 0.3);
  testing::internal::GetCapturedStdout();
  for (int i = 0; i <= 200; ++i) EXPECT_NEAR(A.Im[i], B.Im[i], 1e-12);
}
