// Model densities of states of unit bandwidth: values that fix them and their unit weight.
#include <gtest/gtest.h>

#include <cmath>

#include "greens/dyson/self_energy_tobrek.h"

TEST(ModelDensitiesOfStates, ValuesEdgesAndUnitWeight) {
  const double pi = 3.141592653589793;
  EXPECT_NEAR(DOSFunctionChain(0), 2 / pi, 1e-15);
  EXPECT_NEAR(DOSFunctionBethe(0), 4 / pi, 1e-15);
  EXPECT_EQ(DOSFunctionBlock(0.5), 0.5);
  EXPECT_EQ(DOSFunctionChain(-0.5), 0.5);
  EXPECT_EQ(DOSFunctionBlock(0.2), 1.0);
  EXPECT_EQ(DOSFunctionBethe(0.5), 0.0);
  for (double (*f)(double) : {DOSFunctionChain, DOSFunctionBlock, DOSFunctionBethe}) {
    EXPECT_EQ(f(0.75), 0.0);
    EXPECT_EQ(f(-0.75), 0.0);
  }
  // Unit weight; x = sin(t)/2 takes the edge singularity of the chain away.
  const int n = 20000;
  double chain = 0, block = 0, bethe = 0;
  for (int i = 0; i < n; ++i) {
    const double t = -pi / 2 + (i + 0.5) * pi / n, x = (i + 0.5) / n - 0.5;
    chain += DOSFunctionChain(std::sin(t) / 2) * std::cos(t) / 2 * pi / n;
    block += DOSFunctionBlock(x) / n;
    bethe += DOSFunctionBethe(x) / n;
  }
  EXPECT_NEAR(chain, 1, 1e-8);
  EXPECT_NEAR(block, 1, 1e-12);
  EXPECT_NEAR(bethe, 1, 1e-6);
}
