// Slater-integral drivers: hydrogenic closed forms, the record loop in its three forms and at
// several thread counts, the tabulated relativistic driver, multipole integrals and the value lists.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "atomic/radial/multipole_integrals.h"
#include "atomic/radial/slater_drivers.h"
#include "atomic/radial/slater_integral_lists.h"
#include "atomic/radial/slater_kernels.h"
#include "host/verbosity.h"

namespace {

// Exercises the Slater-integral drivers from end to end: functions and kappas go in, records with
// allowed orders and values come out, and these are compared with hydrogenic closed forms, direct
// sums or another driver. SlaterValueOf looks a value up by its four positions and order, so most
// comparisons do not depend on where a record stands. SlaterIntegralArray owns the raw arrays the
// drivers return. Thread count and timer bits are process-wide, so the tests that change them put
// them back. SlaterDriversCaptured collects stdout and flushes it before reading, for the calls
// whose messages are checked.
std::string SlaterDriversCaptured(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Hydrogenic P = r R (Hartree units) sampled on r = 0, 0.1, ..., 30 as natural cubic splines.
struct HydrogenSplines {
  std::vector<double> r;
  // Normalised 1s, 2s, 2p and 3d functions, each with its factor r, so the integral of P^2 is 1.
  // The 2s function starts positive and turns negative beyond r = 2, which fixes the sign of the
  // dipole integral further down.
  Interpolation::CubicSpline s1, s2, p2, d3;
  HydrogenSplines() {
    std::vector<double> y1, y2, y3, y4;
    for (int i = 0; i <= 300; ++i) {
      const double x = 0.1 * i;
      r.push_back(x);
      y1.push_back(2.0 * x * std::exp(-x));
      y2.push_back(x * (1.0 - 0.5 * x) * std::exp(-0.5 * x) / std::sqrt(2.0));
      y3.push_back(x * x * std::exp(-0.5 * x) / (2.0 * std::sqrt(6.0)));
      y4.push_back(4.0 / (81.0 * std::sqrt(30.0)) * x * x * x * std::exp(-x / 3.0));
    }
    s1.Create(r, y1);
    s2.Create(r, y2);
    p2.Create(r, y3);
    d3.Create(r, y4);
  }
};

const HydrogenSplines& Hydrogen() {
  // Built once, at the first call, and shared as const. The drivers take pointers to non-const
  // functions, so the tests work on their own copies.
  static const HydrogenSplines h;
  return h;
}

// The value of order k in the record with these positions.
double SlaterValueOf(const SSlaterIntegral* records, unsigned count, std::vector<unsigned> index, int k) {
  for (unsigned s = 0; s < count; ++s) {
    if (!std::equal(index.begin(), index.end(), records[s].Index)) continue;
    for (int m = 0; m < records[s].NK; ++m)
      if (records[s].K[m] == k) return records[s].Values[m];
  }
  // A missing record or order fails the test here, and the NaN makes the caller's comparison fail
  // as well instead of passing on a plausible number.
  ADD_FAILURE() << "no record " << index[0] << index[1] << index[2] << index[3] << " k " << k;
  return std::nan("");
}

}  // namespace

TEST(SlaterDrivers, InterpolatingRouteHydrogenClosedForms) {
  HydrogenSplines h = Hydrogen();
  const std::vector<Interpolation::InterpolatingFunction*> f = {&h.s1, &h.p2};
  unsigned count = 0;
  SlaterIntegralArray records(GetSlaterIntegrals(f, {-1, -2}, count, false), count);
  ASSERT_NE(records.get(), nullptr);
  ASSERT_GT(count, 0u);
  const double f0 = SlaterValueOf(records.get(), count, {0, 0, 0, 0}, 0);
  const double f2 = SlaterValueOf(records.get(), count, {1, 1, 1, 1}, 2);
  EXPECT_NEAR(f0, 5.0 / 8.0, 1e-4 * 5.0 / 8.0);
  EXPECT_NEAR(f2, 45.0 / 512.0, 1e-4 * 45.0 / 512.0);
  // What the composite 3-point rule on this grid gives.
  EXPECT_NEAR(f0, 0.6250154086, 1e-9);
  // The closed form 45/512 = 0.0878906 differs from this value by 5.6e-6, just inside the
  // tolerance of 8.8e-6 above. Pinning the number to 1e-9 therefore catches a change of quadrature
  // rule or grid handling that the closed-form check would let through.
  EXPECT_NEAR(f2, 0.0878962132, 1e-9);
  EXPECT_NEAR(SlaterValueOf(records.get(), count, {1, 1, 1, 1}, 0), 93.0 / 512.0, 1e-4);
}

TEST(SlaterDrivers, RecordLoopFormsAndThreadCountsAgree) {
  HydrogenSplines h = Hydrogen();
  const std::vector<Interpolation::InterpolatingFunction*> f = {&h.s1, &h.s2, &h.p2, &h.d3};
  const std::vector<int> kappas = {-1, -1, -2, -3};
  const int saved = omp_get_max_threads();
  std::vector<std::vector<double>> results;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    unsigned count = 0;
    SlaterIntegralArray records(GetSlaterIntegrals(f, kappas, count, false), count);
    ASSERT_NE(records.get(), nullptr);
    std::vector<double> flat;
    SlaterIntegralsToList(records.get(), count, flat);
    results.push_back(flat);
  }
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would inherit four threads.
  omp_set_num_threads(saved);
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i)
    EXPECT_NEAR(results[0][i], results[1][i], 1e-13 * std::fabs(results[0][i])) << i;

  // The three container forms of the loop on the same data.
  const std::vector<double> r = {0.0, 0.4, 1.0, 1.7, 2.5, 4.0};
  const unsigned n = static_cast<unsigned>(r.size());
  std::vector<std::vector<double>> F = {{0, 1, 2, 1.5, 0.5, 0.1}, {0, 0.2, 0.9, 1.2, 0.8, 0.3}};
  // D is F times one weight per point. The weights only have to be the same for the three forms,
  // as the expected value is built from the same D.
  std::vector<std::vector<double>> D = {F[0] * std::vector<double>{0.2, 0.5, 0.6, 0.75, 1.15, 0.75},
                                        F[1] * std::vector<double>{0.2, 0.5, 0.6, 0.75, 1.15, 0.75}};
  std::vector<std::vector<double>> kernels;
  CreateAllKernels(2, r, kernels);
  unsigned count = 0, largest = 0;
  SlaterIntegralArray a(InitializeIntegrals(std::vector<int>{-1, -2}, count, &largest, false), count);
  SlaterIntegralArray b(InitializeIntegrals(std::vector<int>{-1, -2}, count, &largest, false), count);
  SlaterIntegralArray c(InitializeIntegrals(std::vector<int>{-1, -2}, count, &largest, false), count);
  // The largest order is what sizes the kernel list: p3/2 with itself reaches k = 2, so kernels 0,
  // 1 and 2 are enough, and the order serves as the index.
  ASSERT_EQ(largest, 2u);
  std::vector<double*> kp = {kernels[0].data(), kernels[1].data(), kernels[2].data()};
  std::vector<double*> fp = {F[0].data(), F[1].data()}, dp = {D[0].data(), D[1].data()};
  EXPECT_EQ(CalculateSlaterIntegrals(static_cast<int>(count), a.get(), n, kernels, F, D), 0);
  // The casts only add const, to select the overload that takes raw kernel pointers with const
  // tables.
  EXPECT_EQ(CalculateSlaterIntegrals(static_cast<int>(count), b.get(), static_cast<int>(n), kp.data(),
                                     const_cast<const std::vector<std::vector<double>>&>(F),
                                     const_cast<const std::vector<std::vector<double>>&>(D)),
            0);
  EXPECT_EQ(CalculateSlaterIntegrals(static_cast<int>(count), c.get(), static_cast<int>(n), kp.data(), fp.data(),
                                     dp.data()),
            0);
  for (unsigned s = 0; s < count; ++s)
    for (int m = 0; m < a[s].NK; ++m) {
      const SSlaterIntegral& r0 = a[s];
      const std::vector<double>& k = kernels[r0.K[m]];
      // Positions 0 and 2 share one coordinate, positions 1 and 3 the other. Taking D for 0 and 1
      // and F for 2 and 3 puts the weight into each coordinate exactly once; D in all four places
      // would count it twice.
      const double expected = SlaterIntegral(static_cast<int>(n), D[r0.Index[0]].data(), D[r0.Index[1]].data(),
                                             F[r0.Index[2]].data(), F[r0.Index[3]].data(), k.data());
      EXPECT_EQ(a[s].Values[m], expected);
      EXPECT_EQ(b[s].Values[m], expected);
      EXPECT_EQ(c[s].Values[m], expected);
    }
  // No records: nothing happens.
  EXPECT_EQ(CalculateSlaterIntegrals(0, nullptr, n, kernels, F, D), 0);
}

TEST(SlaterDrivers, TabulatedRelativisticDriver) {
  // One s function on 0, 1, 2, 3: weights 0, 2, 1, 0 for both components.
  const std::vector<double> r = {0.0, 1.0, 2.0, 3.0};
  // One row holds both components back to back: entries 0 to 3 are the large one on the four grid
  // points, entries 4 to 7 the small one.
  const std::vector<std::vector<double>> F = {{5, 1, 2, 7, 9, 3, 0.5, 4}};
  unsigned count = 9;
  SlaterIntegralArray records(GetSlaterIntegrals(F, r, {-1}, count, false), count);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(records[0].NK, 1);
  const double w[8] = {0, 2, 1, 0, 0, 2, 1, 0};
  std::vector<double> kernel(64);
  CreateKernel(4, r.data(), kernel.data(), 0);
  double expected = 0.0;
  // The plain double sum over all 8 x 8 entries. The kernel is the same in its four blocks, so
  // large and small components add up as P P + Q Q on each coordinate.
  for (int p = 0; p < 8; ++p)
    for (int q = 0; q < 8; ++q)
      expected += w[p] * F[0][p] * F[0][p] * kernel[p * 8 + q] * w[q] * F[0][q] * F[0][q];
  EXPECT_NEAR(records[0].Values[0], expected, 1e-13 * expected);
  // Points 0 and n carry no weight and no kernel: changing them changes nothing.
  std::vector<std::vector<double>> G = F;
  G[0][0] = -40;
  G[0][4] = 100;
  unsigned again = 0;
  SlaterIntegralArray other(GetSlaterIntegrals(G, r, {-1}, again, false), again);
  EXPECT_EQ(other[0].Values[0], records[0].Values[0]);

  // Two shells: the pair and exchange tuples, and the driver of two lists.
  const std::vector<std::vector<double>> two = {{0, 1, 2, 1, 0, 0.1, 0.2, 0.1}, {0, 2, 1, 0.5, 0, 0.3, 0.1, 0.0}};
  // (0 0 0 0) as direct and as exchange tuple is one record
  SlaterIntegralArray pairs(GetSlaterIntegralsTwoFilled(two, r, {-1, -1}, count), count);
  EXPECT_EQ(count, 4u);
  SlaterIntegralArray one(GetSlaterIntegralsOneFilled(two, r, {-1}, {-1}, count), count);
  EXPECT_EQ(count, 2u);
  SlaterIntegralArray all(GetSlaterIntegrals(two, r, {-1, -1}, count, false), count);
  // The literal 4 is the size of pairs; count has been overwritten by the later drivers and now
  // belongs to all.
  EXPECT_EQ(SlaterValueOf(all.get(), count, {0, 1, 0, 1}, 0), SlaterValueOf(pairs.get(), 4, {0, 1, 0, 1}, 0));

  // More kappas than functions: refused with a message, no records.
  unsigned none = 5;
  std::string said = SlaterDriversCaptured([&] { EXPECT_EQ(GetSlaterIntegrals(F, r, {-1, -1}, none, false), nullptr); });
  EXPECT_EQ(none, 0u);
  EXPECT_NE(said.find("Error in GetSlaterIntegrals"), std::string::npos);
}

TEST(MultipoleIntegrals, HydrogenAndExactSplineForm) {
  HydrogenSplines h = Hydrogen();
  // References to the base class select the quadrature overloads, which take the number of points
  // as last argument. Passing the CubicSpline members themselves, without that number, selects the
  // exact spline form used below.
  Interpolation::InterpolatingFunction& s2 = h.s2;
  Interpolation::InterpolatingFunction& p2 = h.p2;
  Interpolation::InterpolatingFunction& s1 = h.s1;
  EXPECT_NEAR(Quad::GetMultipoleIntegral(s2, p2, 1, 3u), -3.0 * std::sqrt(3.0), 1e-5);
  EXPECT_NEAR(Quad::GetMultipoleIntegral(s1, s1, 0, 3u), 1.0, 1e-5);
  // <1s| 1/r |1s> = 1
  // (the natural spline misses the curvature of P at r = 0, which 1/r weighs most)
  EXPECT_NEAR(Quad::GetMultipoleIntegral(s1, s1, -1, 3u), 1.0, 5e-4);
  // j_0(0) = 1
  EXPECT_DOUBLE_EQ(Quad::GetMultipoleIntegral(s2, p2, 0, 0.0, 3u), Quad::GetMultipoleIntegral(s2, p2, 0, 3u));
  // <1s| j_0(q r) |1s> = 16 / (4 + q^2)^2
  EXPECT_NEAR(Quad::GetMultipoleIntegral(s1, s1, 0, 1.5, 5u), 16.0 / std::pow(4.0 + 2.25, 2), 2e-5);
  // Bad numbers of points: the rule messages and 0.
  double bad = 1.0;
  // Eight is not an accepted number of points. The result is 0, not NaN, so a caller can notice
  // the refusal only by the message.
  const std::string said = SlaterDriversCaptured([&] { bad = Quad::GetMultipoleIntegral(s1, s1, 1, 8u); });
  EXPECT_EQ(bad, 0.0);
  EXPECT_FALSE(said.empty());

  // Exact form against the 7-point rule.
  for (int k = 0; k <= 7; ++k) {
    const double exact = Quad::GetMultipoleIntegral(h.s2, h.p2, k);
    const double rule = Quad::GetMultipoleIntegral(s2, p2, k, 7u);
    EXPECT_NEAR(exact, rule, 1e-6 * std::fabs(exact)) << k;
  }
  Interpolation::CubicSpline c1({0, 1, 2}, {3, 3, 3}), c2({0, 1, 2}, {0.5, 0.5, 0.5}), c3({0, 1}, {1, 1});
  // The integrand is the constant 3 * 0.5 = 1.5 over a length of 2.
  EXPECT_DOUBLE_EQ(Quad::GetMultipoleIntegral(c1, c2, 0), 3.0);
  // x^1 * 1.5 over [0, 2] = 3
  EXPECT_DOUBLE_EQ(Quad::GetMultipoleIntegral(c1, c2, 1), 3.0);
  double nan = 0.0;
  // Different grids give NaN, unlike a bad number of points, which gives 0.
  const std::string grids = SlaterDriversCaptured([&] { nan = Quad::GetMultipoleIntegral(c1, c3, 0); });
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_EQ(grids, "error in GetMultipoleIntegral: grids are not the same.\n");
}

TEST(SlaterIntegralLists, ListsAndSelections) {
  double v0[2] = {0.5, 0.25}, v1[1] = {-2.0}, v2[1] = {1.0};
  int k0[2] = {0, 2}, k1[1] = {1}, k2[1] = {0};
  // The fields are values, number of orders, orders, positions and kappas. The arrays live on the
  // stack, so these records must not be handed to an owner that frees them.
  SSlaterIntegral records[3] = {{v0, 2, k0, {0, 0, 0, 0}, {-2, -2, -2, -2}},
                                {v1, 1, k1, {0, 1, 1, 0}, {-1, 1, 1, -1}},
                                {v2, 1, k2, {1, 1, 1, 1}, {1, 1, 1, 1}}};
  std::vector<std::vector<double>> nested = {{9}};
  // The nested form replaces its output: the 9 disappears and the second call adds nothing. The
  // flat form below appends to what is already there.
  SlaterIntegralsToList(records, 3, nested);
  SlaterIntegralsToList(records, 3, nested);
  EXPECT_EQ(nested, (std::vector<std::vector<double>>{{0.5, 0.25}, {-2.0}, {1.0}}));
  std::vector<double> flat = {7};
  SlaterIntegralsToList(records, 3, flat);
  SlaterIntegralsToList(records, 1, flat);
  EXPECT_EQ(flat, std::vector<double>({7, 0.5, 0.25, -2, 1, 0.5, 0.25}));
  std::vector<double> out(5, 3.0);
  EXPECT_EQ(FlattenSlaterIntegrals(records, 3, out), 0);
  // The four values fill the front and the fifth entry keeps its 3, so the output may be longer
  // than needed. A shorter one is refused with 1 before anything is written.
  EXPECT_EQ(out, std::vector<double>({0.5, 0.25, -2, 1, 3}));
  std::vector<double> tooShort(3, 3.0);
  const std::string refused = SlaterDriversCaptured([&] { EXPECT_EQ(FlattenSlaterIntegrals(records, 3, tooShort), 1); });
  EXPECT_EQ(tooShort, std::vector<double>(3, 3.0));
  EXPECT_NE(refused.find("FlattenSlaterIntegrals"), std::string::npos);

  // The limit applies to magnitudes and is inclusive: -2 passes and 1.0 meets it exactly, while
  // record 0 reaches only 0.5.
  EXPECT_EQ(GetMaxSlaterIntegrals(records, 3, 1.0), std::vector<int>({1, 2}));
  EXPECT_EQ(GetMaxSlaterIntegrals(records, 3, 0.0), std::vector<int>({0, 1, 2}));
  EXPECT_EQ(GetIndexMaxSlaterIntegral(records, 3), 1u);
  EXPECT_EQ(GetIndexMaxSlaterIntegral(records, 0), 0u);
  // Values are printed with their sign, but the last line gives the largest magnitude and its
  // position, counted from the pointer passed in: record 1 of the array is 0 here.
  EXPECT_EQ(SlaterDriversCaptured([&] { PrintMaxSlaterIntegral(records + 1, 2); }),
            "-2.000000e+00\n1.000000e+00\n2.000000e+00\t0\n");
  EXPECT_EQ(SlaterDriversCaptured([&] { PrintMaxSlaterIntegral(records, 0); }), "0.000000e+00\t0\n");

  // Ties keep the first position; NaN never wins; records without values are skipped.
  double t0[1] = {3.0}, t1[1] = {-5.0}, t2[1] = {5.0}, t3[1] = {std::nan("")};
  SSlaterIntegral ties[5] = {{t0, 1, k2, {}, {}}, {t1, 1, k2, {}, {}}, {t2, 1, k2, {}, {}}, {t3, 1, k2, {}, {}},
                             {nullptr, 0, nullptr, {}, {}}};
  // |-5| at position 1 and |5| at position 2 are equal, and the earlier one is kept.
  EXPECT_EQ(GetIndexMaxSlaterIntegral(ties, 5), 1u);
  // Even with limit 0 the NaN record and the record with null arrays stay out.
  EXPECT_EQ(GetMaxSlaterIntegrals(ties, 5, 0.0), std::vector<int>({0, 1, 2}));
}

TEST(SlaterDrivers, ArrayDriversMatchTheTabulatedDriver) {
  const std::vector<double> r = {0.0, 1.0, 2.0, 3.0};
  std::vector<std::vector<double>> F = {{0, 1, 2, 1, 0, 0.1, 0.2, 0.1}, {0, 2, 1, 0.5, 0, 0.3, 0.1, 0.0}};
  std::vector<double*> rows = {F[0].data(), F[1].data()};
  unsigned count = 0, arrayCount = 0;
  SlaterIntegralArray tabulated(GetSlaterIntegrals(F, r, {-1, -2}, count, false), count);
  SlaterIntegralArray arrays(GetSlaterIntegrals(rows.data(), 2, r.data(), 4, std::vector<int>{-1, -2}, arrayCount),
                             arrayCount);
  ASSERT_EQ(arrayCount, count);
  ASSERT_GT(count, 0u);
  for (unsigned s = 0; s < count; ++s) {
    ASSERT_EQ(arrays[s].NK, tabulated[s].NK);
    for (int m = 0; m < arrays[s].NK; ++m)
      EXPECT_NEAR(arrays[s].Values[m], tabulated[s].Values[m], 1e-14 * std::fabs(tabulated[s].Values[m]) + 1e-300);
  }

  // The tuple form keeps the given tuples and their order.
  const int t0[8] = {1, -2, 1, -2, 1, -2, 1, -2}, t1[8] = {0, -1, 1, -2, 1, -2, 0, -1};
  // A tuple is four pairs of position and kappa, so t0 names function 1 with kappa -2 four times.
  // The given order, (1 1 1 1) before (0 1 1 0), is not the ascending order of the list builders
  // and must be kept.
  const int* tuples[2] = {t0, t1};
  SSlaterIntegral* given = GetSlaterIntegrals(rows.data(), 2, r.data(), 4, tuples, 2);
  ASSERT_NE(given, nullptr);
  SlaterIntegralArray owner(given, 2u);
  EXPECT_EQ(given[0].Index[0], 1u);
  EXPECT_EQ(given[1].Index[3], 0u);
  EXPECT_EQ(given[0].NK, 2);  // p3/2 p3/2: k = 0, 2
  EXPECT_NEAR(given[0].Values[0], SlaterValueOf(tabulated.get(), count, {1, 1, 1, 1}, 0), 1e-14);

  // Refusals: a grid of one point, a tuple naming a missing function.
  std::string said = SlaterDriversCaptured([&] {
    unsigned c = 3;
    EXPECT_EQ(GetSlaterIntegrals(rows.data(), 2, r.data(), 1, std::vector<int>{-1}, c), nullptr);
    EXPECT_EQ(c, 0u);
  });
  EXPECT_EQ(said, "Error in GetSlaterIntegrals: the radial grid needs at least 2 points, got 1\n");
  // Positions count from 0, so with two rows the position 2 is the first invalid one; the message
  // reads "function 2 of 2".
  const int t2[8] = {0, -1, 2, -1, 0, -1, 2, -1};
  const int* missing[1] = {t2};
  said = SlaterDriversCaptured([&] { EXPECT_EQ(GetSlaterIntegrals(rows.data(), 2, r.data(), 4, missing, 1), nullptr); });
  EXPECT_NE(said.find("names function 2 of 2"), std::string::npos);
}

TEST(SlaterDrivers, TabulatedDriverTimerOnlyWithBit0x100) {
  const auto runsOf = [](const char* name) {
    for (uint32_t i = 0; i < GlobalTime.N; ++i)
      if (GlobalTime.names[i] == name) return GlobalTime.runs[i];
    // -1 tells a timer that has no entry yet from one with zero runs. The last check needs this:
    // without an entry the first timed call must give 1, otherwise the count grows by one.
    return -1;
  };
  const std::vector<double> r = {0.0, 1.0, 2.0};
  const std::vector<std::vector<double>> F = {{0, 1, 0.5, 0, 0.1, 0.2}};
  const uint32_t saved = GlobalTimeOn;
  const int before = runsOf("Slater Integrals");
  unsigned count = 0;
  // Only bit 0x100 is changed in each direction; the other timing bits keep the state they had on
  // entry.
  GlobalTimeOn = saved & ~0x100u;
  SlaterIntegralArray a(GetSlaterIntegrals(F, r, {-1}, count, false), count);
  EXPECT_EQ(runsOf("Slater Integrals"), before);
  GlobalTimeOn = saved | 0x100u;
  SlaterIntegralArray b(GetSlaterIntegrals(F, r, {-1}, count, false), count);
  GlobalTimeOn = saved;
  EXPECT_EQ(runsOf("Slater Integrals"), before < 0 ? 1 : before + 1);
}
