// The ground-state searches from G0 and Sigma: the level-shift search at a fixed chemical
// potential with its report, and the double loop, which has no search of the chemical potential.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dmft_fixtures.h"
#include "manybody/wavefunction/wavefunction_density.h"
#include "programs/dmft/dmft_ground_state.h"
#include "programs/dmft/dmft_start.h"

TEST(DmftSearchFromG0AndSigma, ShiftSearchAtFixedMuFillsOrbitalsBAndA) {
  DMFTSettings s = DmftTestSettings(2.0, 1);
  s.ChemPotOptions = 2;
  s.Teff = 0.01;
  s.NGBath = 10;
  AndersonMatrixType G0 = MakeStar({0.0, 0.0, -1.0, -0.3, 0.3, 1.0}, {1.0, 0.5, 0.3, 0.3, 0.5});
  ListOfPoles Sigma = MakePoles({0.0}, {0.0});
  WaveFunctionType psi;
  ASSERT_EQ(CreateWaveFunctionDMFTSecond(&psi, 1, 1, 10), 0);
  double mu = 0.0, occupation = 1.0, shift = 0.0;
  BADoubleTriDiagonalMatrixType bath;
  AndersonMatrixType GBath;
  TimeType timing;
  testing::internal::CaptureStdout();
  const int status =
      FindGroundStateFromG0andSigma(s, G0, Sigma, &mu, &occupation, &psi, &bath, &GBath, &timing, &shift);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << out;
  std::vector<double> occ(psi.NFermion);
  CalculateDensity(occ.data(), psi);
  EXPECT_NEAR(occ[0] + occ[1] + occ[2] + occ[3], 2.0, 1e-10);
  EXPECT_EQ(mu, 0.0);
  EXPECT_NE(out.find("                               G0v                    G0c                    GBathv"),
            std::string::npos);
  EXPECT_NE(out.find("Correlation function for 2 Fermions\n"), std::string::npos);
  EXPECT_NE(out.find("(2.000000)^(- 0) to (2.000000)^(- 1) | "), std::string::npos);
  EXPECT_GE(bath.val.N, 2u);
  EXPECT_GT(GBath.N, 1u);
  FreeBADoubleTriDiagonalMatrix(&bath);
  FreeAndersonMatrix(&GBath);

  // The double loop has no search of a free chemical potential: it stops after one search.
  s.ChemPotOptions = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FindGroundStateFromG0andSigmaDoubleLoop(s, G0, Sigma, &mu, &occupation, &psi, &bath, &GBath, &timing), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Not jet implemented\n"), std::string::npos);
  WaveFunctionFree(&psi);
}
