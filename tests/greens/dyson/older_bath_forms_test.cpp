// Bath Green's functions from a chain self-energy: each form against its continued fraction.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <vector>

#include "greens/chains/green_evaluation.h"
#include "greens/dyson/older_bath_forms.h"

namespace {

using cplx = std::complex<double>;

// Compares bath Green's functions, returned as chains or stars, with reference values worked out
// directly at a few complex energies. Small chains and stars built by hand go through the builder
// under test, and the result R goes through EvaluateTriDiagonalMatrix or EvaluateAndersonMatrix.
// Those take an energy and a full width, so every reference uses z = E + i Gamma/2. The parallel
// builder is instead held against the serial one, and inputs without the required sites must
// return 1.
TriDiagonalMatrixType OldBathChain(std::vector<double> a, std::vector<double> b) {
  TriDiagonalMatrixType c;
  // The size is read before b is moved from. N counts couplings, so a holds N + 1 entries: a[0] is
  // the constant and a[1..N] are the site levels.
  c.N = uint32_t(b.size());
  c.a = std::move(a);
  c.b = std::move(b);
  return c;
}

// Y(z) = a[0] + b[0]^2 / (z - a[1] - b[1]^2 / (z - ...)).
cplx OldBathFraction(const TriDiagonalMatrixType& c, cplx z) {
  cplx tail = 0;
  // Runs from the far end inwards, since each step needs the tail behind it. For kOldBathS this
  // gives 0.16/(z + 0.2), then 0.09/(z - 0.3 - tail). With N = 0 the loop is skipped and a[0]
  // alone is returned.
  for (uint32_t i = c.N; i >= 1; --i) tail = c.b[i - 1] * c.b[i - 1] / (z - c.a[i] - tail);
  return c.a[0] + tail;
}

cplx OldBathValue(Complex16 g) { return {g.re, g.im}; }

const TriDiagonalMatrixType kOldBathG = OldBathChain({0, 0.1, -0.3, 0.4, 0.2}, {1, 0.5, 0.35, 0.25});
const TriDiagonalMatrixType kOldBathS = OldBathChain({0.05, 0.3, -0.2}, {0.3, 0.4});

const double kOldBathPoints[][2] = {{0.1, 0.2}, {-0.6, 0.1}, {0.9, 0.4}};

}  // namespace

// G = 1/(z - T(z)) with T(z) = t0 + w1/(z - e1) + w2/(z - e2) as a chain.
TriDiagonalMatrixType OldBathTwoPoleChain(double t0, double e1, double w1, double e2, double w2) {
  // The chain keeps the total weight, first moment and both poles: a2 is the weighted mean, the
  // trace e1 + e2 gives a3, and the determinant gives the squared coupling. For poles -0.3 and 0.4
  // with weights 0.2 and 0.15, a2 = 0, a3 = 0.1 and the squared coupling is 0.12.
  const double a2 = (w1 * e1 + w2 * e2) / (w1 + w2), a3 = e1 + e2 - a2;
  return OldBathChain({0, t0, a2, a3}, {1, std::sqrt(w1 + w2), std::sqrt(a2 * a3 - e1 * e2)});
}

// The chain forms subtract through pole lists: T - X must keep positive weights, so T holds X's
// poles with larger weights.
TEST(OldGBathChainForms, AgainstTheirContinuedFractions) {
  TriDiagonalMatrixType R;
  const TriDiagonalMatrixType G = OldBathTwoPoleChain(0.1, -0.3, 0.2, 0.4, 0.15);
  const TriDiagonalMatrixType S = OldBathChain({0.05, 0.4}, {std::sqrt(0.05)});
  ASSERT_EQ(VeryOldGBathNewTriDiagonalRepresentation(G, S, &R), 0);
  for (const auto& p : kOldBathPoints) {
    const cplx z(p[0], p[1] / 2);
    // This is 1/(z - (T - S)). The constants leave 0.1 - 0.05 = 0.05, and the shared pole at 0.4
    // keeps 0.15 - 0.05 = 0.1.
    const cplx x = 1.0 / (z - 0.05 - 0.2 / (z + 0.3) - 0.1 / (z - 0.4));
    EXPECT_NEAR(std::abs(OldBathValue(EvaluateTriDiagonalMatrix(&R, p[0], p[1])) - x), 0, 1e-10);
  }
  // 1/(z - S) with S = 0.4 is 1/(z - 0.4).
  const TriDiagonalMatrixType G2 = OldBathTwoPoleChain(0.1, -0.3, 1.5, 0.4, 1.2);
  ASSERT_EQ(OldGBathNewTriDiagonalRepresentation(G2, OldBathChain({0.4}, {}), &R), 0);
  for (const auto& p : kOldBathPoints) {
    const cplx z(p[0], p[1] / 2);
    // Here the builder takes 1/(z - S) off T rather than S itself, so the pole at 0.4 loses weight
    // 1 and keeps 1.2 - 1 = 0.2.
    const cplx x = 1.0 / (z - 0.1 - 1.5 / (z + 0.3) - 0.2 / (z - 0.4));
    EXPECT_NEAR(std::abs(OldBathValue(EvaluateTriDiagonalMatrix(&R, p[0], p[1])) - x), 0, 1e-10);
  }
  // S = 0: the Green's function of G itself.
  ASSERT_EQ(VeryOldGBathNewTriDiagonalRepresentation(kOldBathG, OldBathChain({0}, {}), &R), 0);
  for (const auto& p : kOldBathPoints)
    EXPECT_NEAR(std::abs(OldBathValue(EvaluateTriDiagonalMatrix(&R, p[0], p[1])) -
                         OldBathFraction(kOldBathG, cplx(p[0], p[1] / 2))),
                0, 1e-10);
  const TriDiagonalMatrixType empty = OldBathChain({0}, {});
  EXPECT_EQ(VeryOldGBathNewTriDiagonalRepresentation(empty, kOldBathS, &R), 1);
  EXPECT_EQ(OldGBathNewTriDiagonalRepresentation(empty, kOldBathS, &R), 1);
}

TEST(OldGBathAndTriAndRepresentation, DressedStarLayoutAndValue) {
  AndersonMatrixType G0;
  G0.N = 3;
  G0.a = {0.02, 0.1, -0.5, 0.5};
  G0.b = {1.1, 0.4, 0.3};
  AndersonMatrixType R;
  ASSERT_EQ(OldGBathAndTriAndRepresentation(G0, kOldBathS, &R), 0);
  EXPECT_EQ(R.N, 7u);  // 2 (2 + 1) + 1
  EXPECT_STREQ(R.name, "Matrix");
  // Each of the two bath levels becomes S.N + 1 = 3 levels, in groups 2..4 and 5..7. Order is
  // required only inside a group.
  for (uint32_t base : {2u, 5u})
    for (uint32_t i = base; i + 1 < base + 3; ++i) EXPECT_LE(R.a[i], R.a[i + 1]);
  for (const auto& p : kOldBathPoints) {
    const cplx z(p[0], p[1] / 2), s = OldBathFraction(kOldBathS, z);
    // S enters at the bath levels -0.5 and 0.5 only; the impurity level 0.1 stays bare.
    const cplx x = 0.02 + 1.21 / (z - 0.1 - 0.16 / (z + 0.5 - s) - 0.09 / (z - 0.5 - s));
    EXPECT_NEAR(std::abs(OldBathValue(EvaluateAndersonMatrix(&R, p[0], p[1])) - x), 0, 1e-12);
  }
  AndersonMatrixType R2;
  ASSERT_EQ(GBathAndTriAndRepresentation(G0, 123.0, kOldBathS, &R2), 0);
  // Exact equality: the extra argument 123.0 must not change levels or couplings.
  EXPECT_EQ(R2.a, R.a);
  EXPECT_EQ(R2.b, R.b);
  // S of N = 0: every level shifted by S.a[0], couplings kept in absolute value, G0's order.
  AndersonMatrixType shifted;
  ASSERT_EQ(OldGBathAndTriAndRepresentation(G0, OldBathChain({0.25}, {}), &shifted), 0);
  ASSERT_EQ(shifted.N, 3u);
  EXPECT_NEAR(shifted.a[2], -0.25, 1e-15);
  EXPECT_NEAR(shifted.a[3], 0.75, 1e-15);
  EXPECT_NEAR(shifted.b[1], 0.4, 1e-15);
  EXPECT_NEAR(shifted.b[2], 0.3, 1e-15);
  AndersonMatrixType none;
  none.N = 0;
  none.a = {0};
  EXPECT_EQ(OldGBathAndTriAndRepresentation(none, kOldBathS, &R2), 1);
  EXPECT_EQ(GBathAndTriAndRepresentationParallel(none, kOldBathS, &R2), 1);
}

TEST(GBathAndTriAndRepresentationParallel, EqualsTheSerialFormAtEveryThreadCount) {
  AndersonMatrixType G0;
  G0.N = 41;
  G0.a.assign(G0.N + 1, 0.0);
  G0.b.assign(G0.N, 0.0);
  G0.b[0] = 1;
  for (uint32_t k = 1; k < G0.N; ++k) {
    // Gives 40 distinct bath levels from about -0.95 to 0.95, with couplings rising from 0.11 to
    // 0.5, so a result stored in the wrong place shows.
    G0.a[k + 1] = -1 + 2.0 * k / G0.N;
    G0.b[k] = 0.1 + 0.01 * k;
  }
  AndersonMatrixType serial;
  ASSERT_EQ(OldGBathAndTriAndRepresentation(G0, kOldBathS, &serial), 0);
  const int all = omp_get_max_threads();
  for (int threads : {1, 2, all}) {
    omp_set_num_threads(threads);
    AndersonMatrixType parallel;
    ASSERT_EQ(GBathAndTriAndRepresentationParallel(G0, kOldBathS, &parallel), 0);
    // No tolerance: the split over threads may not change even the rounding.
    EXPECT_EQ(parallel.a, serial.a) << threads << " threads";
    EXPECT_EQ(parallel.b, serial.b) << threads << " threads";
  }
  // omp_set_num_threads stays in force for later parallel regions, so the saved count is put back
  // for the tests that follow.
  omp_set_num_threads(all);
}

TEST(GBathTriDiagonalRepresentation, DressedChainByLanczos) {
  TriDiagonalMatrixType R;
  // dim = 3 (2 + 1) + 1 = 10: n = 10 sites hold the whole Krylov space.
  ASSERT_EQ(GBathTriDiagonalRepresentation(kOldBathG, kOldBathS, &R, 10), 0);
  for (const auto& p : kOldBathPoints) {
    const cplx z(p[0], p[1] / 2), s = OldBathFraction(kOldBathS, z);
    // Sites 2.. of G carry S: levels a[i] + S(z) there.
    cplx tail = 0;
    // Stops at site 2 because site 1 carries no S; its bare level is added in the next step.
    for (uint32_t i = kOldBathG.N; i >= 2; --i)
      tail = kOldBathG.b[i - 1] * kOldBathG.b[i - 1] / (z - kOldBathG.a[i] - s - tail);
    const cplx x = kOldBathG.a[0] + kOldBathG.b[0] * kOldBathG.b[0] / (z - kOldBathG.a[1] - tail);
    EXPECT_NEAR(std::abs(OldBathValue(EvaluateTriDiagonalMatrix(&R, p[0], p[1])) - x), 0, 1e-10);
  }
  // S of N = 0: G's chain with S.a[0] on its sites from the second on.
  ASSERT_EQ(GBathTriDiagonalRepresentation(kOldBathG, OldBathChain({0.3}, {}), &R, 4), 0);
  ASSERT_EQ(R.N, 4u);
  EXPECT_NEAR(R.a[1], 0.1, 1e-14);
  for (uint32_t i = 2; i <= 4; ++i) EXPECT_NEAR(R.a[i], kOldBathG.a[i] + 0.3, 1e-12);
  // Only squared couplings enter the continued fraction, so the sign Lanczos gives them is free.
  for (uint32_t i = 1; i < 4; ++i) EXPECT_NEAR(std::fabs(R.b[i]), kOldBathG.b[i], 1e-12);
  // With N = 1 there is no second site to carry S, which is refused.
  EXPECT_EQ(GBathTriDiagonalRepresentation(OldBathChain({0, 0.1}, {1}), kOldBathS, &R, 4), 1);
}
