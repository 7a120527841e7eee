// The check of a converged set against the start functions' reach outside it, on one fermion in a
// ring of four sites (levels -2, 0, 0, 2): from the start |1000>, a set holding the level 0 has the
// ground state -2 outside it; the set holding the ground state has nothing lower outside. A budget
// of determinants stops the layers after the first: the start's part outside level 0 alone,
// (|1000> + |0010>)/sqrt 2, has the Ritz value 0 (sites 0 and 2 are not neighbours).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../lanczos/lanczos_fixtures.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/eigensystem/eigensystem.h"

namespace {

using lanczos_test::FreeRing;
using lanczos_test::Op;
using lanczos_test::Wave;

struct Owned {
  std::vector<WaveFunctionType> f;
  ~Owned() {
    for (WaveFunctionType& x : f) WaveFunctionFree(&x);
  }
};

TEST(LowerStatesOutside, FindsTheGroundStateOutsideAHigherLevel) {
  Op H(4);
  FreeRing(H, 4);
  Owned start, held;
  start.f.push_back(Wave(4, {{"1000", 1.0}}));
  const double h = std::sqrt(0.5);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, lanczos_test::Cplx>> state;
    double top;      // energy of the state held
    int count;       // Ritz values below it
    double lowest;   // the lowest Ritz value outside
    double most;     // the layers' budget of determinants
  };
  const std::vector<Case> cases = {
      {"level 0 held", {{"1000", h}, {"0010", -h}}, 0.0, 1, -2.0, 1e300},
      {"ground state held", {{"1000", 0.5}, {"0100", 0.5}, {"0010", 0.5}, {"0001", 0.5}}, -2.0, 0, 0.0, 1e300},
      {"level 0 held, one layer", {{"1000", h}, {"0010", -h}}, 0.0, 0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    held.f.push_back(Wave(4, c.state));
    const DeterminantRestrictionType none;
    std::vector<WaveFunctionType> found;
    double lowest = 0.0;
    const int m = LowerStatesOutside(H.O, start.f.data(), 1, &held.f.back(), 1, none, 3, c.top - 1e-8, c.most, &found,
                                     &lowest);
    Owned keep;
    keep.f = found;
    EXPECT_EQ(m, c.count);
    EXPECT_NEAR(lowest, c.lowest, 1e-12);
    ASSERT_EQ(found.size(), size_t(c.count));
    for (WaveFunctionType& y : keep.f) {
      // A normalised eigenvector at -2, orthogonal to the state held.
      double n2 = 0.0, re = 0.0, im = 0.0;
      WaveFunctionCalculateNormSqr(y, &n2);
      EXPECT_NEAR(n2, 1.0, 1e-12);
      WaveFunctionDotProduct(held.f.back(), y, &re, &im);
      EXPECT_NEAR(re, 0.0, 1e-12);
      WaveFunctionType Hy;
      ASSERT_EQ(OperatorPsi(H.O, y, &Hy), 0);
      double e = 0.0, hh = 0.0;
      WaveFunctionDotProduct(y, Hy, &e, &im);
      WaveFunctionCalculateNormSqr(Hy, &hh);
      WaveFunctionFree(&Hy);
      EXPECT_NEAR(e, -2.0, 1e-12);
      EXPECT_NEAR(hh - e * e, 0.0, 1e-12);
    }
  }
}

}  // namespace
