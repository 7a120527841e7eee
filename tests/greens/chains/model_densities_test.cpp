// Chains of model densities of states: hyper-cubic and triangular lattice bands and densities
// given as functions.
#include "greens/chains/model_densities.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "green_fixtures.h"
#include "two_chain_fixtures.h"
#include "greens/chains/green_conversions.h"

TEST(ModelDensities, OneDimensionalBandIsTheArcsineChain) {
  // e = cos(k)/2 on 64 points: the moments are exact, so is the chain of the arcsine density.
  TriDiagonalMatrixType R;
  testing::internal::CaptureStdout();
  ASSERT_EQ(NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(1, 5, &R, 64), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // 64 poles need no reduction
  ASSERT_EQ(R.N, 5u);
  EXPECT_EQ(R.a[0], 0.0);
  for (unsigned k = 1; k <= 5; ++k) EXPECT_NEAR(R.a[k], 0.0, 1e-14) << k;
  const double b[5] = {1.0, std::sqrt(0.125), 0.25, 0.25, 0.25};
  for (unsigned k = 0; k < 5; ++k) EXPECT_NEAR(R.b[k], b[k], 1e-13) << k;

  // Two points: levels at -1/2 and 1/2.
  ASSERT_EQ(NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(1, 2, &R, 2), 0);
  ASSERT_EQ(R.N, 2u);
  EXPECT_NEAR(R.b[0], 1.0, 1e-15);
  EXPECT_NEAR(R.a[1], 0.0, 1e-15);
  EXPECT_NEAR(R.b[1], 0.5, 1e-15);
  EXPECT_NEAR(R.a[2], 0.0, 1e-15);

  // Without re-orthogonalisation and offsets: poles 1/2, 0, -1/2, 0 of weight 1/4.
  ASSERT_EQ(NearestNeighborHyperCubicTBToGTriDiagonalRepresentationNonOrthogonal(1, 3, &R, 4), 0);
  for (const Complex16 z : {Complex16{0.3, 0.1}, Complex16{-0.7, 0.2}}) {
    const Complex16 poles = 0.25 / (z - 0.5) + 0.5 / z + 0.25 / (z + 0.5);
    EXPECT_LT(Cabs(ChainGreensFunction(R, z) - poles), 1e-14);
  }
}

TEST(ModelDensities, HigherDimensionsAndReduction) {
  // The variance of the band: each direction j adds cos^2(s_j)/2 / (2d)^2, s_j = (2 pi/L) j/(2d).
  for (unsigned d : {2u, 3u}) {
    const unsigned L = 12;
    TriDiagonalMatrixType R;
    ASSERT_EQ(NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(d, 4, &R, L), 0);
    double variance = 0.0;
    for (unsigned j = 0; j < d; ++j) {
      const double c = std::cos(6.283185307179586 / L * j / (2.0 * d));
      variance += 0.5 * c * c / (4.0 * d * d);
    }
    EXPECT_NEAR(R.b[0], 1.0, 1e-12) << d;  // a sum of L^d weights 1/L^d
    EXPECT_NEAR(R.a[1], 0.0, 1e-14) << d;
    EXPECT_NEAR(R.b[1] * R.b[1], variance, 1e-14) << d;
  }
  // 4096 poles for a chain of 4 sites are binned (weight and first moment kept).
  TriDiagonalMatrixType R;
  testing::internal::CaptureStdout();
  ASSERT_EQ(NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(2, 4, &R, 64), 0);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text.rfind("Need to reduce the number of poles from         4096\n"
                       "                                   to   ",
                       0),
            0u)
      << text;
  EXPECT_NEAR(R.b[0], 1.0, 1e-13);
  EXPECT_NEAR(R.a[1], 0.0, 1e-13);
}

TEST(ModelDensities, TriangularBand) {
  // On the whole mesh the three cosines average to 0 and their sum has variance 3/2.
  TriDiagonalMatrixType R;
  ASSERT_EQ(NearestNeighborTriangularTBToGTriDiagonalRepresentation(4, &R, 6), 0);
  EXPECT_NEAR(R.b[0], 1.0, 1e-14);
  EXPECT_NEAR(R.a[1], 1.0 / 6.0, 1e-14);
  EXPECT_NEAR(R.b[1] * R.b[1], 2.0 / 27.0, 1e-14);
  // The band runs from -1/2 (at k = 0) to 1/2 (at t1 = -t2 = 2 pi/3, on this mesh).
  ASSERT_EQ(NearestNeighborTriangularTBToGTriDiagonalRepresentation(60, &R, 6), 0);
  ListOfPoles P;
  ASSERT_EQ(TriDiagonalMatrixToListOfPoles(R, &P), 0);
  double lowest = 1.0, highest = -1.0;
  for (unsigned k = 0; k < P.N; ++k)
    if (P.b[k] > 1e-12) {
      lowest = std::min(lowest, P.a[k]);
      highest = std::max(highest, P.a[k]);
    }
  EXPECT_NEAR(lowest, -0.5, 1e-12);
  EXPECT_NEAR(highest, 0.5, 1e-12);
}

TEST(ModelDensities, MeshesBeyondThirtyTwoBitsAreRefused) {
  TriDiagonalMatrixType R;
  testing::internal::CaptureStdout();
  EXPECT_EQ(NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(3, 4, &R, 2048), 1);
  EXPECT_EQ(NearestNeighborTriangularTBToGTriDiagonalRepresentation(4, &R, 65536), 1);
  EXPECT_EQ(NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(0, 4, &R, 8), 1);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("2048^3 k-points are more than 32 bits can count"), std::string::npos) << text;
  EXPECT_NE(text.find("65536^2 k-points"), std::string::npos) << text;
}

TEST(ModelDensities, DensityFunction) {
  std::vector<double> calls;
  auto rho = [&calls](double e) {
    calls.push_back(e);
    return 1.0 + e;
  };
  TriDiagonalMatrixType R;
  ASSERT_EQ(DOSFunctionToGTriDiagonalRepresentation(&R, 5, rho, 0.0, 1.0, 0.25), 0);
  EXPECT_EQ(calls, (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));
  // Weights (1 + e) dE: the chain keeps their total and their first moment.
  double w = 0.0, m1 = 0.0;
  for (double e : calls) {
    w += (1.0 + e) * 0.25;
    m1 += (1.0 + e) * 0.25 * e;
  }
  EXPECT_NEAR(R.b[0] * R.b[0], w, 1e-14);
  EXPECT_NEAR(R.a[1], m1 / w, 1e-14);
  TriDiagonalMatrixType plain;
  ASSERT_EQ(DOSFunctionToGTriDiagonalRepresentationNonOrthogonal(&plain, 5, rho, 0.0, 1.0, 0.25), 0);
  for (const Complex16 z : {Complex16{0.3, 0.1}, Complex16{1.7, 0.2}})
    EXPECT_LT(Cabs(ChainGreensFunction(plain, z) - ChainGreensFunction(R, z)), 1e-12);

  calls.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(DOSFunctionToGTriDiagonalRepresentation(&R, 5, rho, 0.0, 1.0, 0.0), 1);
  EXPECT_EQ(DOSFunctionToGTriDiagonalRepresentation(&R, 5, rho, 0.0, 1.0, -0.1), 1);
  EXPECT_EQ(DOSFunctionToGTriDiagonalRepresentationNonOrthogonal(&R, 5, rho, 1.0, 0.0, 0.1), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("the grid needs dE > 0 and Emax >= Emin"), std::string::npos);
  EXPECT_TRUE(calls.empty());
}

TEST(ModelDensities, LatticeBuildersShareTheCallersTeam) {
  TriDiagonalMatrixType serial;
  ASSERT_EQ(NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(3, 6, &serial, 10), 0);
  const int threads = 4;
  TriDiagonalMatrixType shared, own[threads];
  int sharedStatus[threads] = {-1, -1, -1, -1}, ownStatus[threads] = {-1, -1, -1, -1};
  int team = 0;
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
#pragma omp single
    team = omp_get_num_threads();
    // Every thread with the same record, then each with its own.
    sharedStatus[t] = NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(3, 6, &shared, 10);
    ownStatus[t] = NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(3, 6, &own[t], 10);
  }
  for (int t = 0; t < team; ++t) {
    EXPECT_EQ(sharedStatus[t], 0) << t;
    EXPECT_EQ(ownStatus[t], 0) << t;
    for (const TriDiagonalMatrixType* R : {&shared, &own[t]}) {
      ASSERT_EQ(R->N, serial.N) << t;
      for (unsigned k = 0; k <= serial.N; ++k) EXPECT_EQ(R->a[k], serial.a[k]) << t << " a " << k;
      for (unsigned k = 0; k < serial.N; ++k) EXPECT_EQ(R->b[k], serial.b[k]) << t << " b " << k;
    }
  }
}
