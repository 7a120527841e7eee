// Slater-integral drivers on B-splines: the tuple nesting, appending, and the relativistic form
// against the non-relativistic one.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "atomic/radial/slater_drivers.h"
#include "host/verbosity.h"

namespace {

// Cubic B-splines through samples of two s-like functions on 0 .. 20.
struct TwoBSplines {
  BSpline::TBSpline a, b, zero;
  TwoBSplines() {
    std::vector<double> x, ya, yb, y0;
    for (int i = 0; i <= 100; ++i) {
      const double r = 0.2 * i;
      x.push_back(r);
      ya.push_back(2.0 * r * std::exp(-r));
      yb.push_back(r * (1.0 - 0.5 * r) * std::exp(-0.5 * r) / std::sqrt(2.0));
      y0.push_back(0.0);
    }
    EXPECT_EQ(a.Create(x, ya, 3), 0);
    EXPECT_EQ(b.Create(x, yb, 3), 0);
    EXPECT_EQ(zero.Create(x, y0, 3), 0);
  }
};

std::vector<std::vector<unsigned>> BSplineRecordIndices(const std::vector<SSlaterIntegral>& records) {
  std::vector<std::vector<unsigned>> out;
  for (const SSlaterIntegral& r : records) out.push_back({r.Index[0], r.Index[1], r.Index[2], r.Index[3]});
  return out;
}

}  // namespace

TEST(SlaterBSplineDrivers, NestingAppendingAndTheTwoListForm) {
  const auto runsOf = [](const char* name) {
    for (uint32_t i = 0; i < GlobalTime.N; ++i)
      if (GlobalTime.names[i] == name) return GlobalTime.runs[i];
    return 0;
  };
  const int init = runsOf("Slater Init"), calculate = runsOf("Slater Calculate");
  TwoBSplines f;
  const std::vector<BSpline::TBSpline*> P = {&f.a, &f.b}, Q = {&f.zero, &f.zero};
  SlaterIntegralVector one;
  ASSERT_EQ(GetSlaterIntegrals(P, {-1, -1}, 10, one.records), 0);
  const std::vector<std::vector<unsigned>> nesting = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 1},
                                                      {0, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
  EXPECT_EQ(BSplineRecordIndices(one.records), nesting);
  for (const SSlaterIntegral& r : one.records) {
    ASSERT_EQ(r.NK, 1);
    EXPECT_EQ(r.K[0], 0);
  }
  EXPECT_NEAR(one.records[0].Values[0], 5.0 / 8.0, 1e-4);
  // (0 0 0 1) and (0 0 1 0) are the same integral.
  EXPECT_NEAR(one.records[1].Values[0], one.records[2].Values[0], 1e-12);

  // Both timers run on every call, whatever the timing bits.
  EXPECT_EQ(runsOf("Slater Init"), init + 1);
  EXPECT_EQ(runsOf("Slater Calculate"), calculate + 1);

  // A second call appends a second set.
  ASSERT_EQ(GetSlaterIntegrals(P, {-1, -1}, 10, one.records), 0);
  ASSERT_EQ(one.records.size(), 14u);
  for (size_t s = 0; s < 7; ++s) EXPECT_EQ(one.records[s + 7].Values[0], one.records[s].Values[0]);

  // Relativistic form with zero small components: the same records in some order, equal values;
  // at one and at four threads.
  const int saved = omp_get_max_threads();
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    SlaterIntegralVector two;
    ASSERT_EQ(GetSlaterIntegrals(P, Q, {-1, -1}, 10, two.records), 0);
    ASSERT_EQ(two.records.size(), 7u);
    std::map<std::vector<unsigned>, double> byIndex;
    for (const SSlaterIntegral& r : two.records) byIndex[{r.Index[0], r.Index[1], r.Index[2], r.Index[3]}] = r.Values[0];
    for (size_t s = 0; s < 7; ++s) EXPECT_NEAR(byIndex.at(nesting[s]), one.records[s].Values[0], 1e-12) << s;
  }
  omp_set_num_threads(saved);

  // Small components count: the pair densities P P + Q Q, so P and Q exchanged give the same.
  SlaterIntegralVector swapped;
  const std::vector<BSpline::TBSpline*> P0 = {&f.zero, &f.zero};
  ASSERT_EQ(GetSlaterIntegrals(P0, P, {-1, -1}, 10, swapped.records), 0);
  for (const SSlaterIntegral& r : swapped.records) {
    if (r.Index[0] == 0 && r.Index[1] == 0 && r.Index[2] == 0 && r.Index[3] == 0) {
      EXPECT_NEAR(r.Values[0], one.records[0].Values[0], 1e-12);
    }
  }

  // Fewer kappas than functions: only the functions with kappas take part; no kappas, no records.
  SlaterIntegralVector fewer;
  ASSERT_EQ(GetSlaterIntegrals(P, {-1}, 10, fewer.records), 0);
  EXPECT_EQ(fewer.records.size(), 1u);
  ASSERT_EQ(GetSlaterIntegrals(P, {}, 10, fewer.records), 0);
  EXPECT_EQ(fewer.records.size(), 1u);
}
