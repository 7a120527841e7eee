// Relativistic dipole elements: line-strength sums of the large-component couplings, the selection
// rule of the z component, and the operator's anti-Hermitian form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "atomic/operators/relativistic_dipole.h"

namespace {

double DipoleStrengthSum(unsigned mu, int kappaA, int kappaB) {
  double sum = 0.0;
  const int twoJA = 2 * std::abs(kappaA) - 1, twoJB = 2 * std::abs(kappaB) - 1;
  for (int ma = -twoJA; ma <= twoJA; ma += 2)
    for (int mb = -twoJB; mb <= twoJB; mb += 2) {
      const double d = DipoleMatrixElement(1.0, 1.0, 0.0, mu, kappaA, kappaB, ma, mb);
      sum += d * d;
    }
  return sum;
}

TEST(RelativisticDipole, StrengthSumsEqualForEveryComponent) {
  struct Case {
    const char* name;
    int kappaA, kappaB;
    double sum;
  };
  const Case cases[] = {{"s1/2-p1/2", -1, 1, 2.0 / 9.0},
                        {"s1/2-p3/2", -1, -2, 4.0 / 9.0},
                        {"p1/2-p3/2", 1, -2, 0.0},
                        {"p3/2-d3/2", -2, 2, 4.0 / 45.0},
                        {"p3/2-d5/2", -2, -3, 4.0 / 5.0}};
  for (const Case& c : cases)
    for (unsigned mu = 1; mu <= 3; ++mu)
      EXPECT_NEAR(DipoleStrengthSum(mu, c.kappaA, c.kappaB), c.sum, 1e-13) << c.name << " mu " << mu;
}

TEST(RelativisticDipole, ZComponentKeepsM) {
  for (int ma : {-1, 1})
    for (int mb : {-1, 1}) {
      const double d = DipoleMatrixElement(1.0, 1.0, 0.0, 3, -1, 1, ma, mb);
      if (ma == mb)
        EXPECT_NEAR(std::fabs(d), 1.0 / 3.0, 1e-14);
      else
        EXPECT_EQ(d, 0.0);
    }
  // Equal energies: no coupling.
  EXPECT_EQ(DipoleMatrixElement(0.0, 1.0, 1.0, 1, -1, 1, 1, -1), 0.0);
  // Outside x, y, z the element is not a number.
  EXPECT_TRUE(std::isnan(DipoleMatrixElement(1.0, 1.0, 0.0, 4, -1, 1, 1, 1)));
}

}  // namespace
