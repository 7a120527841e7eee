// Continuum Slater integrals: every value against a direct double sum over the grid, the nested
// and flat forms, the non-relativistic form against the relativistic one with zero small
// components, the kappa list after each call, the refusals, and the spline interpolation over the
// continuum energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atomic/relativistic/continuum_kernels.h"
#include "atomic/relativistic/continuum_slater_integrals.h"
#include "atomic/radial/dual_functions.h"
#include "atomic/radial/slater_tuples.h"

namespace {

using Interpolation::CubicSpline;
using Interpolation::InterpolatingFunction;

// Bound s, p and d shapes and three continuum waves on a midpoint grid r_j = (j + 1/2) h.
struct ContinuumSlaterFixture {
  std::vector<double> r;
  CubicSpline s, p, d, zero, sSmall, pSmall, dSmall;
  // Waves() and WavesSmall() hand out addresses of these elements, so neither vector may grow
  // after the constructor and the fixture must outlive the pointers.
  std::vector<CubicSpline> waves, wavesSmall;
  explicit ContinuumSlaterFixture(int n = 300, double h = 0.05) {
    std::vector<double> ys, yp, yd, y0, yss, yps, yds;
    for (int j = 0; j < n; ++j) {
      // The defaults give 0.025 to 14.975; the half step keeps x = 0 off the grid.
      const double x = (j + 0.5) * h;
      r.push_back(x);
      // The shapes need no exact normalisation, because the tests compare two evaluations that use
      // the same functions.
      ys.push_back(2.0 * x * std::exp(-x));
      yp.push_back(x * x * std::exp(-0.5 * x) / (2.0 * std::sqrt(6.0)));
      yd.push_back(x * x * x * std::exp(-x / 3.0) / 50.0);
      y0.push_back(0.0);
      yss.push_back(0.01 * x * std::exp(-x));
      yps.push_back(-0.02 * x * x * std::exp(-0.5 * x));
      yds.push_back(0.005 * x * x * std::exp(-x / 3.0));
    }
    s = CubicSpline(r, ys);
    p = CubicSpline(r, yp);
    d = CubicSpline(r, yd);
    zero = CubicSpline(r, y0);
    sSmall = CubicSpline(r, yss);
    pSmall = CubicSpline(r, yps);
    dSmall = CubicSpline(r, yds);
    // The damping is weak: at x = 15 the factor e^(-0.75) is still about 0.47, so the waves do not
    // die out before the end of the grid.
    for (double k : {0.8, 1.1, 1.5}) {
      std::vector<double> yl, ysm;
      for (double x : r) {
        yl.push_back(std::sin(k * x) * std::exp(-0.05 * x));
        ysm.push_back(0.01 * std::cos(k * x) * std::exp(-0.05 * x));
      }
      waves.emplace_back(r, yl);
      wavesSmall.emplace_back(r, ysm);
    }
  }
  std::vector<InterpolatingFunction*> Waves() {
    std::vector<InterpolatingFunction*> out;
    for (auto& w : waves) out.push_back(&w);
    return out;
  }
  std::vector<InterpolatingFunction*> WavesSmall() {
    std::vector<InterpolatingFunction*> out;
    for (auto& w : wavesSmall) out.push_back(&w);
    return out;
  }
};

// sum over i, j >= 1 of w_i w_j rho1(r_i) r<^k / r>^(k+1) rho2(r_j), rho the pair densities of the
// tabulated large (and small) components.
double ContinuumDirectSum(const std::vector<double>& r, int k, const std::vector<double>& rho1,
                          const std::vector<double>& rho2) {
  // Brute-force reference that shares only the weights with the integrals under test. It costs (n
  // - 1)^2 terms per value, 89401 for 300 points, so the grid has to stay small.
  const std::vector<double> w = CreateWeights(r);
  double sum = 0.0;
  // The first grid point is left out for both electrons; this belongs to the definition the
  // integrals are held to, and starting at 0 would add terms they do not contain.
  for (size_t i = 1; i < r.size(); ++i)
    for (size_t j = 1; j < r.size(); ++j) {
      // For k = 2 and radii 1 and 2 the factor is 1^2 / 2^3 = 0.125; on the diagonal it becomes 1
      // / r, with no special weight.
      const double lo = std::min(r[i], r[j]), hi = std::max(r[i], r[j]);
      sum += w[i] * w[j] * rho1[i] * rho2[j] * std::pow(lo, k) / std::pow(hi, k + 1);
    }
  return sum;
}

std::vector<double> ContinuumPairDensity(const std::vector<double>& r, const InterpolatingFunction& P1,
                                         const InterpolatingFunction& Q1, const InterpolatingFunction& P2,
                                         const InterpolatingFunction& Q2) {
  std::vector<double> rho;
  for (double x : r) rho.push_back(P1(x) * P2(x) + Q1(x) * Q2(x));
  return rho;
}

TEST(ContinuumSlaterIntegrals, RelativisticValuesAreTheDoubleSumsOfTheirTuples) {
  ContinuumSlaterFixture f;
  // The order s, p, d has to match the kappas below: -1 is l = 0, -2 is l = 1 and 2 is l = 2. The
  // continuum kappa -3 is l = 2 as well.
  std::vector<InterpolatingFunction*> L1{&f.s, &f.p, &f.d}, S1{&f.sSmall, &f.pSmall, &f.dSmall};
  std::vector<int> kappas{-1, -2, 2};
  const std::vector<int> before = kappas;
  const int kappaC = -3;
  ContinuumSlaterNested nested;
  ContinuumSlaterFlat flat;
  std::string failure;
  ASSERT_EQ(CreateContinuumSlaterIntegrals(L1, S1, f.Waves(), f.WavesSmall(), kappas, kappaC, nested, &failure), 0)
      << failure;
  // The same list goes into the next call, where a continuum kappa left at its end would make four
  // kappas for three bound functions.
  EXPECT_EQ(kappas, before);
  ASSERT_EQ(CreateContinuumSlaterIntegrals(L1, S1, f.Waves(), f.WavesSmall(), kappas, kappaC, flat, &failure), 0)
      << failure;
  EXPECT_EQ(kappas, before);

  std::vector<int> all = before;
  // The continuum takes the last place, so index 3 in a tuple means the continuum wave and 0 to 2
  // mean the bound shells.
  all.push_back(kappaC);
  const TupleMap tuples = CreateContinuumTuple(all);
  // An empty map would let the loops below pass without comparing a single value.
  ASSERT_FALSE(tuples.empty());
  ASSERT_EQ(nested.size(), 3u);
  ASSERT_EQ(flat.size(), 3u);
  std::vector<InterpolatingFunction*> P = L1, Q = S1;
  // Slot 3 is a placeholder that must be filled with wave o before a tuple is evaluated, since the
  // densities dereference it.
  P.push_back(nullptr);
  Q.push_back(nullptr);
  for (size_t o = 0; o < 3; ++o) {
    P[3] = &f.waves[o];
    Q[3] = &f.wavesSmall[o];
    ASSERT_EQ(nested[o].size(), tuples.size());
    // record counts tuples in map order, and position runs on across the records: if the first
    // record has two multipoles, the first value of the second record is flat[o][2].
    size_t record = 0, position = 0;
    for (const auto& [index, kappa] : tuples) {
      const std::vector<int> ks = AllowedMultipoles(kappa);
      ASSERT_EQ(nested[o][record].size(), ks.size());
      // Continuum and bound m on electron 1, the bound pair i, j on electron 2.
      const auto rho1 = ContinuumPairDensity(f.r, *P[index[0]], *Q[index[0]], *P[index[2]], *Q[index[2]]);
      const auto rho2 = ContinuumPairDensity(f.r, *P[index[1]], *Q[index[1]], *P[index[3]], *Q[index[3]]);
      for (size_t m = 0; m < ks.size(); ++m) {
        const double want = ContinuumDirectSum(f.r, ks[m], rho1, rho2);
        // The added 1e-3 turns into an absolute floor of 1e-15, so integrals that nearly cancel
        // are not held to a purely relative bound.
        EXPECT_NEAR(nested[o][record][m], want, 1e-12 * (std::fabs(want) + 1e-3)) << o << " " << record << " " << m;
        ASSERT_LT(position, flat[o].size());
        // Exact equality: the flat form must hold the very values of the nested form, only laid
        // end to end.
        EXPECT_EQ(flat[o][position++], nested[o][record][m]);
      }
      ++record;
    }
    // Catches surplus values at the end of the flat list, which the loop would not reach.
    EXPECT_EQ(position, flat[o].size());
  }
}

TEST(ContinuumSlaterIntegrals, NonRelativisticEqualsRelativisticWithZeroSmallComponents) {
  ContinuumSlaterFixture f;
  std::vector<InterpolatingFunction*> F{&f.s, &f.p, &f.d}, Z{&f.zero, &f.zero, &f.zero};
  // Three pointers to one zero spline, because the number of small components must equal the
  // number of waves.
  std::vector<InterpolatingFunction*> ZW(3, &f.zero);
  // l = 0, 1, 2 and an l = 1 continuum.
  std::vector<int> kappas{-1, -2, -3};
  ContinuumSlaterNested nonrel, rel;
  std::string failure;
  ASSERT_EQ(CreateContinuumSlaterIntegrals(F, f.Waves(), kappas, -2, nonrel, &failure), 0) << failure;
  ASSERT_EQ(CreateContinuumSlaterIntegrals(F, Z, f.Waves(), ZW, kappas, -2, rel, &failure), 0) << failure;
  EXPECT_EQ(kappas, (std::vector<int>{-1, -2, -3}));
  ASSERT_EQ(nonrel.size(), rel.size());
  size_t values = 0;
  for (size_t o = 0; o < rel.size(); ++o) {
    ASSERT_EQ(nonrel[o].size(), rel[o].size());
    for (size_t r = 0; r < rel[o].size(); ++r) {
      ASSERT_EQ(nonrel[o][r].size(), rel[o][r].size());
      for (size_t m = 0; m < rel[o][r].size(); ++m, ++values)
        EXPECT_NEAR(nonrel[o][r][m], rel[o][r][m], 1e-13 * (std::fabs(rel[o][r][m]) + 1e-3));
    }
  }
  // Shows that the nested loops compared something and did not pass on empty records.
  EXPECT_GT(values, 0u);
}

TEST(ContinuumSlaterIntegrals, OneBoundShellGivesEmptyEntriesAndRefusalsKeepTheKappas) {
  ContinuumSlaterFixture f;
  std::string failure;
  {
    std::vector<InterpolatingFunction*> F{&f.s};
    std::vector<int> kappas{-1};
    ContinuumSlaterNested out;
    ASSERT_EQ(CreateContinuumSlaterIntegrals(F, f.Waves(), kappas, -1, out, &failure), 0) << failure;
    // A single bound shell is a success and not a refusal: there is one entry for each of the
    // three waves, and those entries are empty.
    ASSERT_EQ(out.size(), 3u);
    for (const auto& entry : out) EXPECT_TRUE(entry.empty());
  }
  // Grid that the continuum functions do not cover.
  std::vector<double> wide, ywide;
  for (int j = 0; j < 400; ++j) {
    // This grid reaches 19.975, while the fixture's functions stop at 14.975.
    wide.push_back((j + 0.5) * 0.05);
    ywide.push_back(std::exp(-wide.back()));
  }
  CubicSpline longer(wide, ywide);
  std::vector<InterpolatingFunction*> L1{&f.s, &f.p}, S1{&f.zero, &f.zero};
  struct Case {
    const char* what;
    std::vector<InterpolatingFunction*> L1, S1, L2, S2;
    std::vector<int> kappas;
    int kappaC;
    const char* message;
  };
  // Each row spoils one input and keeps the other counts consistent; "no bound", for instance,
  // also has an empty kappa list, so the count check cannot answer first. Positions in the
  // messages count from 1: the zero at kappas[1] is reported as shell 2. In the last row the
  // longer function stands first and the message names function 2, so the first bound function
  // sets the grid.
  const std::vector<Case> cases = {
      {"kappas", L1, S1, f.Waves(), f.WavesSmall(), {-1}, -1, "1 kappas for 2 bound functions"},
      {"small bound", L1, {&f.zero}, f.Waves(), f.WavesSmall(), {-1, -2}, -1,
       "1 small components for 2 large components of the bound shells"},
      {"small continuum", L1, S1, f.Waves(), {&f.zero}, {-1, -2}, -1,
       "1 small components for 3 large components of the continuum functions"},
      {"kappa 0", L1, S1, f.Waves(), f.WavesSmall(), {-1, 0}, -1, "the kappa of bound shell 2 is 0"},
      {"continuum kappa 0", L1, S1, f.Waves(), f.WavesSmall(), {-1, -2}, 0, "the continuum kappa is 0"},
      {"no bound", {}, {}, f.Waves(), f.WavesSmall(), {}, -1, "no bound functions"},
      {"cover", {&longer, &f.p}, S1, f.Waves(), f.WavesSmall(), {-1, -2}, -1,
       "bound large-component function 2 does not cover the grid"},
  };
  for (const Case& c : cases) {
    std::vector<int> kappas = c.kappas;
    // Starts with one entry, whereas a successful call on three waves would leave three, so the
    // size shows whether a refused call touched the result.
    ContinuumSlaterNested out{{{1.0}}};
    // Without this a message from the previous case could satisfy the search below.
    failure.clear();
    EXPECT_EQ(CreateContinuumSlaterIntegrals(c.L1, c.S1, c.L2, c.S2, kappas, c.kappaC, out, &failure), 1) << c.what;
    EXPECT_NE(failure.find(c.message), std::string::npos) << c.what << ": " << failure;
    EXPECT_EQ(failure.rfind("Error in CreateContinuumSlaterIntegrals: ", 0), 0u) << failure;
    EXPECT_EQ(kappas, c.kappas) << c.what;
    EXPECT_EQ(out.size(), 1u) << c.what << ": a refused call leaves the result alone";
  }
}

TEST(ContinuumSlaterIntegrals, SplinesInterpolateEveryValueOverTheEnergies) {
  ContinuumSlaterFixture f;
  std::vector<InterpolatingFunction*> L1{&f.s, &f.p}, S1{&f.sSmall, &f.pSmall};
  std::vector<int> kappas{-1, -2};
  ContinuumSlaterFlat flat;
  std::string failure;
  // The flat result serves as reference: flat[e][s] is value s for wave e, and spline s must run
  // through the three values with that s.
  ASSERT_EQ(CreateContinuumSlaterIntegrals(L1, S1, f.Waves(), f.WavesSmall(), kappas, -2, flat, &failure), 0);

  // The same records, tables and kernels by hand.
  std::vector<int> all{-1, -2, -2};
  unsigned count = 0, K = 0;
  SlaterIntegralArray records(InitializeIntegrals(all, count, &K, true), count);
  ASSERT_GT(records.size(), 0u);
  std::vector<std::vector<double>> B, Bd, U, Ud;
  const size_t n = f.r.size();
  auto tab = [&](const InterpolatingFunction& P, const InterpolatingFunction& Q) {
    // One row holds both components, large in the first n places and small in the next n, which is
    // why 2 * n is passed as the row length below.
    std::vector<double> v(2 * n);
    for (size_t j = 0; j < n; ++j) {
      v[j] = P(f.r[j]);
      v[n + j] = Q(f.r[j]);
    }
    return v;
  };
  B = {tab(f.s, f.sSmall), tab(f.p, f.pSmall)};
  for (size_t o = 0; o < 3; ++o) U.push_back(tab(f.waves[o], f.wavesSmall[o]));
  CreateDualFunctions(B, f.r, Bd, true);
  CreateDualFunctions(U, f.r, Ud, true);
  std::vector<std::vector<double>> table = CreateAllKernels(K, unsigned(n), f.r, true);
  std::vector<double*> kernels;
  // The pointers borrow from table, which must stay alive and unchanged until the last
  // interpolation call.
  for (auto& k : table) kernels.push_back(k.data());
  const std::vector<double> energies{10.0, 20.0, 30.0};
  std::vector<CubicSpline> splines;
  ASSERT_EQ(InterpolateSlaterIntegrals(count, records.get(), unsigned(2 * n), kernels.data(), K + 1, B, Bd, U, Ud,
                                       energies, splines, &failure),
            0)
      << failure;
  EXPECT_EQ(B.size(), 3u) << "the continuum slot stays appended";
  ASSERT_EQ(splines.size(), flat[0].size());
  for (size_t s = 0; s < splines.size(); ++s) {
    EXPECT_EQ(splines[s].typeName, "CubicSpline");
    for (size_t e = 0; e < 3; ++e)
      EXPECT_NEAR(splines[s](energies[e]), flat[e][s], 1e-12 * (std::fabs(flat[e][s]) + 1e-3));
    // Natural spline through three points h = 10 apart: second derivative 3 (y0 - 2 y1 + y2) / (2 h^2)
    // at the middle one, and at the midpoint of the first interval the mean of its ends less
    // h^2/16 times that.
    const double y0 = flat[0][s], y1 = flat[1][s], y2 = flat[2][s];
    // With h = 10 the divisor 2 h^2 is 200. For y = 0, 1, 0 this gives m1 = -0.03, and the
    // midpoint value is 0.5 + 100 * 0.03 / 16 = 0.6875.
    const double m1 = 3.0 * (y0 - 2.0 * y1 + y2) / 200.0;
    EXPECT_NEAR(splines[s](15.0), 0.5 * (y0 + y1) - 100.0 * m1 / 16.0, 1e-12 * (std::fabs(y0) + std::fabs(y1) + 1e-3));
  }

  // Energies that do not fit.
  struct Bad {
    std::vector<double> energies;
    const char* message;
  };
  // The second list has the right length, so it passes the count check and is refused for its
  // order alone.
  for (const Bad& b : {Bad{{10.0, 20.0}, "2 energies for 3 continuum functions"},
                       Bad{{10.0, 30.0, 20.0}, "not strictly ascending"}}) {
    // Fresh tables with the two bound rows only, because the successful call above left a third
    // slot in B.
    std::vector<std::vector<double>> B2 = {B[0], B[1]}, Bd2 = {Bd[0], Bd[1]};
    EXPECT_EQ(InterpolateSlaterIntegrals(count, records.get(), unsigned(2 * n), kernels.data(), K + 1, B2, Bd2, U, Ud,
                                         b.energies, splines, &failure),
              1);
    EXPECT_NE(failure.find(b.message), std::string::npos) << failure;
  }
}

}  // namespace
