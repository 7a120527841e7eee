// The Breit operator of relativistic shells from radial functions: the running kernel sums against
// the plain double sum, the lists of one quadruple, every ordered quadruple built once (against the
// sum of every order with its own lists), Hermiticity, thread-count independence and no shells.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "atomic/operators/breit_four_shells.h"
#include "atomic/operators/breit_interaction.h"
#include "manybody/operator/operator.h"
#include "../../host/allocation_failures.h"

namespace {

using Interpolation::CubicSpline;
using Interpolation::InterpolatingFunction;

struct BreitFixture {
  std::vector<double> grid;
  std::vector<std::unique_ptr<CubicSpline>> owned;
  std::vector<InterpolatingFunction*> large, small;
  std::vector<int> kappas;
  std::vector<std::vector<unsigned short>> lists;
  unsigned NF = 0;
};

// Shells of the given kappas with smooth radial functions that differ from shell to shell; the small
// components have nodes of their own, so that u, s, v and t all matter.
BreitFixture MakeBreitFixture(const std::vector<int>& kappas, unsigned points, double step = 0.25) {
  BreitFixture f;
  f.kappas = kappas;
  for (unsigned i = 0; i < points; ++i) f.grid.push_back(step * i);
  for (size_t s = 0; s < kappas.size(); ++s) {
    const int l = kappas[s] > 0 ? kappas[s] : -kappas[s] - 1;
    std::vector<double> P(points), Q(points);
    for (unsigned i = 0; i < points; ++i) {
      const double x = f.grid[i];
      P[i] = std::pow(x, l + 1) * std::exp(-(0.7 + 0.25 * s) * x) * (1.0 + 0.3 * s * x);
      Q[i] = 0.08 * (s + 1) * std::pow(x, l + 1) * std::exp(-0.9 * x) * (1.0 - 0.4 * x + 0.05 * s * x * x);
    }
    f.owned.push_back(std::make_unique<CubicSpline>(f.grid, P));
    f.large.push_back(f.owned.back().get());
    f.owned.push_back(std::make_unique<CubicSpline>(f.grid, Q));
    f.small.push_back(f.owned.back().get());
    std::vector<unsigned short> list;
    for (int m = 0; m < 2 * std::abs(kappas[s]); ++m) list.push_back(static_cast<unsigned short>(f.NF++));
    f.lists.push_back(list);
  }
  return f;
}

// The plain kernel tables of the fixture's nodes, K_1 .. K_L (entry 0 unused).
struct BreitPlainKernels {
  std::vector<double> nodes, weights;
  std::vector<std::vector<double>> K;
  BreitPlainKernels(const std::vector<double>& grid, int L) {
    BreitQuadratureNodes(grid, 4, nodes, weights);
    K.resize(L + 1);
    for (int i = 1; i <= L; ++i) CreateKernel(nodes, weights, i, K[i]);
  }
  double operator()(int i, const std::vector<double>& f, const std::vector<double>& g) const {
    return GeneralizedSlaterIntegral(K[i], f, g);
  }
};

int BreitLargestOrder(const std::vector<int>& kappas) {
  int K = 0;
  for (int k : kappas) K = std::max(K, std::abs(k));
  return 2 * K + 2;
}

// Every ordered quadruple (s1, s2, s3, s4) with the lists of its own radial values (plain kernels),
// built by the four-shell builder and summed.
void BreitEveryOrder(const BreitFixture& f, OperatorType* out) {
  const size_t N = f.kappas.size();
  const BreitPlainKernels G(f.grid, BreitLargestOrder(f.kappas));
  std::vector<std::vector<double>> P(N), Q(N);
  for (size_t s = 0; s < N; ++s) {
    P[s] = (*f.large[s])(G.nodes);
    Q[s] = (*f.small[s])(G.nodes);
  }
  CalcBreitInteraction({}, {}, 4, {}, f.NF, {}, out);
  BreitIntegrandScratch scratch;
  std::vector<double> even, odd;
  for (size_t a = 0; a < N; ++a)
    for (size_t b = 0; b < N; ++b)
      for (size_t c = 0; c < N; ++c)
        for (size_t d = 0; d < N; ++d) {
          const BreitQuadrupleValues q{{f.kappas[a], f.kappas[b], f.kappas[c], f.kappas[d]},
                                       {&P[a], &P[b], &P[c], &P[d]},
                                       {&Q[a], &Q[b], &Q[c], &Q[d]}};
          BreitQuadrupleLists(q, G, scratch, even, odd);
          even.push_back(0.0);  // keeps data() valid for an empty list
          odd.push_back(0.0);
          OperatorType T;
          CreateOperatorBreitFourShells(f.NF, f.kappas[a], f.kappas[b], f.kappas[c], f.kappas[d], f.lists[a].data(),
                                        f.lists[b].data(), f.lists[c].data(), f.lists[d].data(), even.data(),
                                        odd.data(), &T);
          OperatorAdd(out, T, 1.0, 0.0);
          FreeOperator(&T);
        }
}

size_t BreitTermCount(const OperatorType& O) {
  size_t n = 0;
  for (unsigned len = 0; len <= O.MaxLength; ++len) n += O.l[len].N;
  return n;
}

double BreitLargestValue(const OperatorType& O) {
  double m = 0.0;
  for (unsigned len = 0; len <= O.MaxLength; ++len)
    for (uint32_t t = 0; t < O.l[len].N; ++t)
      m = std::max(m, O.l[len].QComplex ? std::hypot(O.l[len].V[t].re, O.l[len].V[t].im) : std::fabs(O.l[len].VRe[t]));
  return m;
}

TEST(BreitInteraction, RunningSumsEqualThePlainDoubleSum) {
  // Sign-changing f and g on a grid starting at 0; every kernel order a d5/2 shell needs.
  const std::vector<double> grid = {0.0, 0.1, 0.3, 0.35, 0.8, 1.5, 2.6, 4.0, 6.5, 9.0};
  const int L = 8;
  const BreitPlainKernels plain(grid, L);
  BreitKernelSums sums;
  sums.Build(plain.nodes, plain.weights, L);
  const size_t n = plain.nodes.size();
  std::vector<double> f(n), g(n);
  for (size_t a = 0; a < n; ++a) {
    const double x = plain.nodes[a];
    f[a] = x * std::exp(-0.5 * x) * (1.0 - 0.6 * x);
    g[a] = x * x * std::exp(-0.8 * x) * std::cos(1.3 * x);
  }
  for (int i = 1; i <= L; ++i) {
    const double expected = plain(i, f, g);
    EXPECT_NEAR(sums.Integral(i, f, g), expected, 1e-12 * std::fabs(expected)) << "K_" << i;
    EXPECT_NEAR(sums.Integral(i, g, f), expected, 1e-12 * std::fabs(expected)) << "K_" << i << " symmetric";
    for (size_t a = 0; a < n; ++a) EXPECT_EQ(plain.K[i][a * n + a], 0.0);
  }
  EXPECT_EQ(sums.Integral(1, std::vector<double>{}, std::vector<double>{}), 0.0);
  // One node or none: all-zero tables.
  std::vector<double> one;
  CreateKernel({0.5}, {1.0}, 1, one);
  EXPECT_EQ(one, std::vector<double>{0.0});
}

TEST(BreitInteraction, QuadrupleListsFromRunningSumsEqualThePlainKernels) {
  // s1/2 with itself (k = 0 in the even list, V_0 = -4/3 G(U^1; O1, O3)), s1/2 with p1/2
  // (kappa1 + kappa3 = 0: odd list of zeros), and p3/2, d5/2 quadruples.
  const std::vector<std::vector<int>> cases = {{-1, -1, -1, -1}, {-1, 1, 1, -1}, {-1, -1, 1, 1},
                                               {-2, -1, -2, -1}, {-3, 2, -2, -3}, {2, -3, -2, 3}};
  for (const auto& kappas : cases) {
    const BreitFixture f = MakeBreitFixture(kappas, 30);
    const int L = BreitLargestOrder(kappas);
    const BreitPlainKernels plain(f.grid, L);
    BreitKernelSums sums;
    sums.Build(plain.nodes, plain.weights, L);
    std::vector<std::vector<double>> P(4), Q(4);
    for (size_t s = 0; s < 4; ++s) {
      P[s] = (*f.large[s])(plain.nodes);
      Q[s] = (*f.small[s])(plain.nodes);
    }
    const BreitQuadrupleValues q{{kappas[0], kappas[1], kappas[2], kappas[3]},
                                 {&P[0], &P[1], &P[2], &P[3]},
                                 {&Q[0], &Q[1], &Q[2], &Q[3]}};
    BreitIntegrandScratch scratch;
    std::vector<double> even, odd, evenPlain, oddPlain;
    BreitQuadrupleLists(q, [&](int i, const std::vector<double>& a, const std::vector<double>& b) {
      return sums.Integral(i, a, b);
    }, scratch, even, odd);
    BreitQuadrupleLists(q, plain, scratch, evenPlain, oddPlain);
    unsigned nEven = 0, nOdd = 0;
    BreitOrderCounts(kappas[0], kappas[1], kappas[2], kappas[3], nEven, nOdd);
    ASSERT_EQ(even.size(), nEven);
    ASSERT_EQ(odd.size(), nOdd);
    for (size_t i = 0; i < even.size(); ++i)
      EXPECT_NEAR(even[i], evenPlain[i], 1e-12 * std::fabs(evenPlain[i]) + 1e-300) << kappas[0] << kappas[2];
    for (size_t i = 0; i < odd.size(); ++i)
      EXPECT_NEAR(odd[i], oddPlain[i], 1e-12 * std::fabs(oddPlain[i]) + 1e-300) << kappas[0] << kappas[2];
    bool anyEven = false;
    for (double v : even) anyEven = anyEven || v != 0.0;
    EXPECT_TRUE(anyEven);
    if (kappas[0] + kappas[2] == 0 || kappas[1] + kappas[3] == 0) {
      for (double v : odd) EXPECT_EQ(v, 0.0);
    }
  }
}

TEST(BreitInteraction, EveryOrderedQuadrupleOnceWithItsOwnLists) {
  // One shell (the quadruple (0, 0, 0, 0) without images), two shells of one kappa (the classes
  // (0, 0, Y, Z) with Y != Z), mixed parities and four distinct shells.
  const std::vector<std::vector<int>> cases = {{-1}, {-2}, {2}, {-1, -1}, {-1, 1}, {-1, 1, -2}, {-2, 2, -1, -3}};
  for (const auto& kappas : cases) {
    const BreitFixture f = MakeBreitFixture(kappas, 24);
    OperatorType expected, got;
    BreitEveryOrder(f, &expected);
    CalcBreitInteraction(f.large, f.small, 4, f.lists, f.NF, f.kappas, &got);
    EXPECT_STREQ(got.name, "Coulomb Operator");
    EXPECT_EQ(got.NFermion, f.NF);
    EXPECT_GT(BreitTermCount(got), 0u);
    const double scale = BreitLargestValue(expected);
    EXPECT_EQ(QOperatorEqual(&got, &expected, 1e-12 * scale), 1) << kappas.size() << " shells, kappa " << kappas[0];
    EXPECT_TRUE(isOperatorAlmostHermitian(got, 1e-12 * scale)) << kappas.size() << " shells";
    FreeOperator(&expected);
    FreeOperator(&got);
  }
}

TEST(BreitInteraction, SameForAnyThreadCount) {
  const BreitFixture f = MakeBreitFixture({-1, 1, -2, 2, -3}, 40);
  const int saved = omp_get_max_threads();
  OperatorType one, many;
  omp_set_num_threads(1);
  CalcBreitInteraction(f.large, f.small, 4, f.lists, f.NF, f.kappas, &one);
  omp_set_num_threads(4);
  CalcBreitInteraction(f.large, f.small, 4, f.lists, f.NF, f.kappas, &many);
  omp_set_num_threads(saved);
  EXPECT_EQ(QOperatorEqual(&one, &many, 1e-12 * BreitLargestValue(one)), 1);
  FreeOperator(&one);
  FreeOperator(&many);
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// Short of memory in the team's threads other than the first: bad_alloc on the caller's thread,
// not the end of the program; then the same operator as a build with memory to spare.
TEST(BreitInteraction, ShortOfMemoryInTheTeamRaisesOnTheCaller) {
  const BreitFixture f = MakeBreitFixture({-1, 1, -2, 2, -3}, 40);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  OperatorType fed;
  CalcBreitInteraction(f.large, f.small, 4, f.lists, f.NF, f.kappas, &fed);
  korvan_test::SetTeamAllocations(4, 0);
  bool threw = false;
  try {
    OperatorType starved;
    CalcBreitInteraction(f.large, f.small, 4, f.lists, f.NF, f.kappas, &starved);
    FreeOperator(&starved);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  korvan_test::SetTeamAllocations(4, -1);
  EXPECT_TRUE(threw);
  OperatorType again;
  CalcBreitInteraction(f.large, f.small, 4, f.lists, f.NF, f.kappas, &again);
  omp_set_num_threads(saved);
  EXPECT_EQ(QOperatorEqual(&fed, &again, 0.0), 1);
  FreeOperator(&fed);
  FreeOperator(&again);
}
#endif

TEST(BreitInteraction, NoShellsGiveTheEmptyNamedOperator) {
  OperatorType empty;
  CalcBreitInteraction({}, {}, 4, {}, 6, {}, &empty);
  EXPECT_STREQ(empty.name, "Coulomb Operator");
  EXPECT_EQ(empty.NFermion, 6u);
  EXPECT_EQ(BreitTermCount(empty), 0u);
  FreeOperator(&empty);
}

}  // namespace
