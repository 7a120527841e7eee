// Poles placed on a fixed grid: weight and first moment kept, end points averaged or reset.
#include <gtest/gtest.h>

#include <vector>

#include "greens/chains/pole_grid_placement.h"

namespace {

// Tests adding the poles of one list to another whose energies form an ascending grid. A pole
// between two grid points is shared linearly between them, while one beyond the limits is gathered
// in the end point, whose energy moves to keep the first moment. The helper takes N from the
// energies, so the weights must have the same length. The target accumulates, its constant A0
// included, and the limits passed are the first and last grid energies.
ListOfPoles PoleGridList(std::vector<double> e, std::vector<double> w, double A0 = 0.0) {
  ListOfPoles L;
  L.N = uint32_t(e.size());
  L.a = std::move(e);
  L.b = std::move(w);
  L.A0 = A0;
  return L;
}

}  // namespace

TEST(AddToListOfPolesOnGridOrdered, PlacesPolesOnTheGrid) {
  struct Case {
    const char* what;
    std::vector<double> e, w;
    std::vector<double> energies, weights;
  };
  // A pole at 0.25 lies a quarter of the way from 0 to 1, so it leaves 0.75 at 0 and 0.25 at 1. An
  // end point with only 1e-17 of weight returns to its grid energy instead of keeping an average
  // over almost nothing.
  const std::vector<Case> cases = {
      {"on an interior point", {2.0}, {1.0}, {0, 1, 2, 3, 4}, {0, 0, 1, 0, 0}},
      {"halfway", {1.5}, {1.0}, {0, 1, 2, 3, 4}, {0, 0.5, 0.5, 0, 0}},
      {"below the first point", {-1.0}, {1.0}, {-1, 1, 2, 3, 4}, {1, 0, 0, 0, 0}},
      {"end weight 1e-17 reset", {-1.0}, {1e-17}, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}},
      {"above the last point", {5.0}, {2.0}, {0, 1, 2, 3, 5}, {0, 0, 0, 0, 2}},
      {"first interval", {0.25}, {1.0}, {0, 1, 2, 3, 4}, {0.75, 0.25, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ListOfPoles Q = PoleGridList({0, 1, 2, 3, 4}, {0, 0, 0, 0, 0});
    const ListOfPoles P = PoleGridList(c.e, c.w, 0.5);
    ASSERT_EQ(AddToListOfPolesOnGridOrdered(&Q, &P, 0.0, 4.0), 0) << c.what;
    EXPECT_EQ(Q.A0, 0.5) << c.what;
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_NEAR(Q.a[k], c.energies[k], 1e-15) << c.what << " energy " << k;
      EXPECT_NEAR(Q.b[k], c.weights[k], 1e-15) << c.what << " weight " << k;
    }
  }
}

TEST(AddToListOfPolesOnGridOrdered, KeepsWeightAndFirstMoment) {
  ListOfPoles Q = PoleGridList({-2, -1, 0, 1, 2}, {0, 0, 0, 0, 0});
  const ListOfPoles P = PoleGridList({-2.5, -1.3, -0.2, 0.0, 0.7, 1.9, 3.0}, {0.1, 0.2, 0.3, 0.15, 0.05, 0.12, 0.08});
  ASSERT_EQ(AddToListOfPolesOnGridOrdered(&Q, &P, -2.0, 2.0), 0);
  // The source has weight 1 and first moment -0.067, with poles outside the grid on both sides.
  double w0 = 0, m0 = 0, w = 0, m = 0;
  for (size_t k = 0; k < P.N; ++k) w0 += P.b[k], m0 += P.b[k] * P.a[k];
  for (size_t k = 0; k < Q.N; ++k) w += Q.b[k], m += Q.b[k] * Q.a[k];
  EXPECT_NEAR(w, w0, 1e-14);
  EXPECT_NEAR(m, m0, 1e-14);
  // Only interior energies must stay fixed; the end points are left out because they may move.
  for (size_t k = 1; k + 1 < Q.N; ++k) EXPECT_EQ(Q.a[k], double(k) - 2.0);
}

TEST(AddToListOfPolesOnGridOrdered, OnePointAndEmptyGrids) {
  ListOfPoles one = PoleGridList({2.0}, {0.0});
  // With a single grid point both poles end up there: weight 2 at the mean (1 + 3) / 2 = 2.
  const ListOfPoles P = PoleGridList({1.0, 3.0}, {1.0, 1.0}, 0.25);
  ASSERT_EQ(AddToListOfPolesOnGridOrdered(&one, &P, 2.0, 2.0), 0);
  EXPECT_EQ(one.a[0], 2.0);
  EXPECT_EQ(one.b[0], 2.0);
  ListOfPoles empty;
  // Poles have nowhere to go on an empty grid, hence status 1, yet A0 is added all the same. The
  // constant-only list then succeeds and raises A0 from 0.25 to 1.25.
  EXPECT_EQ(AddToListOfPolesOnGridOrdered(&empty, &P, 0.0, 1.0), 1);
  EXPECT_EQ(empty.A0, 0.25);
  const ListOfPoles constant = PoleGridList({}, {}, 1.0);
  EXPECT_EQ(AddToListOfPolesOnGridOrdered(&empty, &constant, 0.0, 1.0), 0);
  EXPECT_EQ(empty.A0, 1.25);
}
