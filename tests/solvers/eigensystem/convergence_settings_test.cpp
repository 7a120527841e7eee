// Defaults of the solver settings, bit for bit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "solvers/eigensystem/convergence_settings.h"

// Takes one settings object from InitConvergenceSettings and holds its fields to literal values;
// the doubles are compared with exact equality, not a tolerance, so a default computed another way
// fails even if only its last bit moves.
TEST(ConvergenceSettings, DefaultsOfEveryField) {
  const ConvergenceSettingsType s = InitConvergenceSettings();
  EXPECT_EQ(s.DenseBorder, 1513u);
  EXPECT_EQ(s.NKrylovStart, 100u);
  EXPECT_EQ(s.NKrylovMax, 500u);
  EXPECT_EQ(s.NKrylovStep, 10u);
  EXPECT_EQ(s.NKrylovMin, 50u);
  EXPECT_EQ(s.NTri, 200u);
  EXPECT_EQ(s.NTri1, 100u);
  EXPECT_EQ(s.NTri2, 100u);
  // Exact bit patterns: 100 * 2^-26 and 2^-26 / 100.
  EXPECT_EQ(s.Zero, 1.4901161193847656e-06);
  EXPECT_EQ(s.Epsilon, 1.4901161193847657e-10);
  EXPECT_EQ(s.Reserved, 8.621738e-05);
  EXPECT_EQ(s.NBitsKey, 16u);
  EXPECT_EQ(s.Restrictions.N, 0u);
  EXPECT_EQ(s.Restrictions1.N, 0u);
  EXPECT_EQ(s.Restrictions2.N, 0u);
  // The unsuffixed, 1 and 2 variants of each window field share an array, so one loop holds all
  // three to the same defaults; w = 0 is the unsuffixed one.
  const double emin[] = {s.Emin, s.Emin1, s.Emin2};
  const double emax[] = {s.Emax, s.Emax1, s.Emax2};
  const unsigned ne[] = {s.NE, s.NE1, s.NE2};
  const double gamma[] = {s.Gamma, s.Gamma1, s.Gamma2};
  for (int w = 0; w < 3; ++w) {
    EXPECT_EQ(emin[w], DBL_MAX);
    EXPECT_EQ(emax[w], -DBL_MAX);
    EXPECT_GT(emin[w], emax[w]);  // an empty default window
    EXPECT_EQ(ne[w], 1000u);
    EXPECT_EQ(gamma[w], 0.0);
  }
  // A null pointer ends the test here; the next check compares characters, not addresses.
  ASSERT_NE(s.ShiftScheme, nullptr);
  EXPECT_STREQ(s.ShiftScheme, "Variance");
}
