// The eigenvalues and start-vector weights of a chain from the first row of its eigenvectors alone,
// against closed forms and against the whole eigensystem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "greens/chains/chain_eigensystem.h"
#include "spectra/resonant/resonant_intermediate.h"

namespace {

TriDiagonalMatrixType MakeChain(const std::vector<double>& diagonal, const std::vector<double>& beside) {
  TriDiagonalMatrixType T;
  T.N = uint32_t(diagonal.size());
  T.a.assign(T.N + 1, 0.0);
  T.b.assign(T.N, 0.0);
  T.b[0] = 1.0;
  for (uint32_t i = 0; i < T.N; ++i) T.a[i + 1] = diagonal[i];
  for (uint32_t i = 0; i + 1 < T.N; ++i) T.b[i + 1] = beside[i];
  return T;
}

// A fixed sequence in [0, 1), the same on every machine.
struct Sequence {
  uint64_t x = 88172645463325252ull;
  double Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return double(x >> 11) * 0x1.0p-53;
  }
};

// A plain Lanczos chain (no re-orthogonalisation) of `levels` levels on diag(energies) from the
// normalised all-ones vector: past convergence it holds copies of the converged eigenvalues, the
// near-degenerate clusters the resonant final chains have.
TriDiagonalMatrixType LanczosChain(const std::vector<double>& energies, unsigned levels) {
  const size_t n = energies.size();
  std::vector<double> q(n, 1.0 / std::sqrt(double(n))), previous(n, 0.0), r(n);
  std::vector<double> a, b;
  double beta = 0.0;
  for (unsigned i = 0; i < levels; ++i) {
    double alpha = 0.0;
    for (size_t k = 0; k < n; ++k) alpha += q[k] * energies[k] * q[k];
    a.push_back(alpha);
    if (i + 1 == levels) break;
    double norm = 0.0;
    for (size_t k = 0; k < n; ++k) {
      r[k] = energies[k] * q[k] - alpha * q[k] - beta * previous[k];
      norm += r[k] * r[k];
    }
    beta = std::sqrt(norm);
    b.push_back(beta);
    previous = q;
    for (size_t k = 0; k < n; ++k) q[k] = r[k] / beta;
  }
  return MakeChain(a, b);
}

// The reference: every eigenvector in full, its first component squared.
void FullWeights(const TriDiagonalMatrixType& T, std::vector<double>* values, std::vector<double>* weights) {
  values->assign(T.N, 0.0);
  std::vector<double> vectors;
  ASSERT_EQ(TriDiagonalMatrixToEigensystemVectors(T, values->data(), vectors, "test"), 0);
  weights->resize(T.N);
  for (uint32_t j = 0; j < T.N; ++j) (*weights)[j] = vectors[size_t(j) * T.N] * vectors[size_t(j) * T.N];
}

double Scale(const TriDiagonalMatrixType& T) {
  double s = 0.0;
  for (uint32_t i = 1; i <= T.N; ++i) s = std::max(s, std::fabs(T.a[i]) + (i < T.N ? 2.0 * std::fabs(T.b[i]) : 0.0));
  return std::max(s, 1e-300);
}

TEST(ResonantChainWeights, FreeChainsHaveTheirClosedForms) {
  // a_i = alpha, b_i = beta: eigenvalues alpha + 2 beta cos(k pi / (N + 1)), weights
  // 2 / (N + 1) sin^2(k pi / (N + 1)).
  struct Case {
    unsigned n;
    double alpha, beta;
  };
  const Case cases[] = {{1, 0.3, 1.0}, {2, -1.0, 0.5}, {7, 2.0, -1.25}, {60, 0.0, 1.0}, {301, -40.0, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("N " + std::to_string(c.n));
    const TriDiagonalMatrixType T =
        MakeChain(std::vector<double>(c.n, c.alpha), std::vector<double>(c.n > 0 ? c.n - 1 : 0, c.beta));
    std::vector<double> values, weights;
    ASSERT_TRUE(ChainValuesAndWeights(T, &values, &weights));
    ASSERT_EQ(values.size(), c.n);
    ASSERT_EQ(weights.size(), c.n);
    std::vector<std::pair<double, double>> exact;
    for (unsigned k = 1; k <= c.n; ++k) {
      const double x = k * M_PI / (c.n + 1.0);
      exact.push_back({c.alpha + 2.0 * c.beta * std::cos(x), 2.0 / (c.n + 1.0) * std::sin(x) * std::sin(x)});
    }
    std::sort(exact.begin(), exact.end());
    const double scale = std::fabs(c.alpha) + 2.0 * std::fabs(c.beta);
    double total = 0.0;
    for (unsigned j = 0; j < c.n; ++j) {
      EXPECT_NEAR(values[j], exact[j].first, 1e-14 * scale * std::sqrt(double(c.n))) << j;
      EXPECT_NEAR(weights[j], exact[j].second, 1e-14 * std::sqrt(double(c.n))) << j;
      if (j > 0) {
        EXPECT_LE(values[j - 1], values[j]);
      }
      total += weights[j];
    }
    EXPECT_NEAR(total, 1.0, 1e-14 * c.n);
  }
}

TEST(ResonantChainWeights, AsTheWholeEigensystemGivesThem) {
  // Random chains, a chain that splits (a zero and an underflowing b: the part after it carries no
  // weight), chains of tiny and huge scale, and Lanczos chains past convergence (clusters of nearly
  // equal eigenvalues, whose weights only sum to those of the whole eigensystem: within a cluster
  // the split between its members is rounding).
  Sequence random;
  std::vector<std::pair<std::string, TriDiagonalMatrixType>> cases;
  for (const unsigned n : {3u, 40u, 400u}) {
    std::vector<double> d(n), e(n - 1);
    for (double& x : d) x = 4.0 * random.Next() - 2.0;
    for (double& x : e) x = 0.1 + random.Next();
    cases.push_back({"random " + std::to_string(n), MakeChain(d, e)});
  }
  {
    std::vector<double> d(30), e(29);
    for (double& x : d) x = random.Next();
    for (double& x : e) x = 0.5 + random.Next();
    e[11] = 0.0;
    e[20] = 1e-310;
    cases.push_back({"split", MakeChain(d, e)});
    for (double& x : d) x *= 1e-150;
    for (double& x : e) x *= 1e-150;
    cases.push_back({"tiny", MakeChain(d, e)});
    for (double& x : d) x *= 1e295;
    for (double& x : e) x *= 1e295;
    cases.push_back({"huge", MakeChain(d, e)});
  }
  {
    std::vector<double> energies(60);
    for (size_t k = 0; k < energies.size(); ++k) energies[k] = -3.0 + 0.1 * double(k) + 0.01 * random.Next();
    cases.push_back({"Lanczos 300 on 60 levels", LanczosChain(energies, 300)});
    cases.push_back({"Lanczos 40 on 60 levels", LanczosChain(energies, 40)});
  }
  for (const auto& [name, T] : cases) {
    SCOPED_TRACE(name);
    std::vector<double> values, weights, fullValues, fullWeights;
    ASSERT_TRUE(ChainValuesAndWeights(T, &values, &weights));
    FullWeights(T, &fullValues, &fullWeights);
    ASSERT_EQ(values.size(), fullValues.size());
    const double scale = Scale(T);
    const double tolerance = 1e-13 * scale * std::sqrt(double(T.N));
    for (size_t j = 0; j < values.size(); ++j) EXPECT_NEAR(values[j], fullValues[j], tolerance) << j;
    // Weights summed over clusters of eigenvalues closer than 1e-8 of the scale.
    double total = 0.0;
    for (size_t j = 0; j < values.size();) {
      size_t k = j + 1;
      while (k < values.size() && values[k] - values[k - 1] < 1e-8 * scale) ++k;
      double mine = 0.0, theirs = 0.0;
      for (size_t i = j; i < k; ++i) {
        mine += weights[i];
        theirs += fullWeights[i];
      }
      EXPECT_NEAR(mine, theirs, 1e-13 * std::sqrt(double(T.N))) << "cluster from " << j;
      total += mine;
      j = k;
    }
    EXPECT_NEAR(total, 1.0, 1e-13 * T.N);
  }
}

TEST(ResonantChainWeights, WeightedRangeAndPolesFromTheFirstRow) {
  // A chain whose start vector has no weight on its upper end: the last sites hang on a b of 1e-9
  // (weights of order 1e-18 there, below the relative 1e-14 of the window), so the range ends well
  // inside the spectrum. The range and the poles are those of the whole eigensystem.
  std::vector<double> d = {0.0, 0.5, -0.3, 1.0, 0.2, 9.0, 9.5}, e = {1.0, 0.7, 0.9, 0.4, 1e-9, 0.8};
  const TriDiagonalMatrixType T = MakeChain(d, e);
  double lo = 0.0, hi = 0.0;
  int status = -1;
  std::vector<double> values, weights;
  ASSERT_TRUE(ChainWeightedRange(T, 1e-14, &lo, &hi, &status, "test", &values, &weights));
  EXPECT_EQ(status, 0);
  std::vector<double> fullValues, fullWeights;
  FullWeights(T, &fullValues, &fullWeights);
  double largest = 0.0;
  for (const double w : fullWeights) largest = std::max(largest, w);
  double flo = 1e300, fhi = -1e300;
  for (size_t j = 0; j < fullValues.size(); ++j) {
    if (!(fullWeights[j] > 1e-14 * largest)) continue;
    flo = std::min(flo, fullValues[j]);
    fhi = std::max(fhi, fullValues[j]);
  }
  EXPECT_NEAR(lo, flo, 1e-13);
  EXPECT_NEAR(hi, fhi, 1e-13);
  EXPECT_LT(hi, 8.0);
  ASSERT_EQ(values.size(), fullValues.size());
  for (size_t j = 0; j < values.size(); ++j) {
    EXPECT_NEAR(values[j], fullValues[j], 1e-13) << j;
    EXPECT_NEAR(weights[j], fullWeights[j], 1e-14) << j;
  }
  // A chain with a value that is not finite never converges: refused (the caller then takes the
  // whole eigensystem's path, which reports it), after a bounded number of iterations.
  for (const double bad : {std::nan(""), HUGE_VAL}) {
    std::vector<double> d2 = d, e2 = e;
    e2[2] = bad;
    EXPECT_FALSE(ChainValuesAndWeights(MakeChain(d2, e2), &values, &weights));
    d2[3] = bad;
    e2[2] = 0.9;
    EXPECT_FALSE(ChainValuesAndWeights(MakeChain(d2, e2), &values, &weights));
  }
  // Values near the end of the double range: the sum of two neighbouring diagonals overflows,
  // which must not pass every b beside them as negligible. [[a, a/10], [a/10, -a]] has the
  // eigenvalues +-a sqrt(1.01), the upper one with the weight (1 + 1/sqrt(1.01)) / 2; the window's
  // path gives them (from the first row or, where that refuses, the whole eigensystem).
  for (const double a : {1e308, 5e307, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "a " << a);
    const TriDiagonalMatrixType edge = MakeChain({a, -a}, {a / 10.0});
    ASSERT_TRUE(ChainWeightedRange(edge, 1e-14, &lo, &hi, &status, "test", &values, &weights));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(values.size(), 2u);
    const double root = std::sqrt(1.01), upper = 0.5 * (1.0 + 1.0 / root);
    EXPECT_NEAR(values[0] / a, -root, 1e-15);
    EXPECT_NEAR(values[1] / a, root, 1e-15);
    EXPECT_NEAR(weights[0], 1.0 - upper, 1e-15);
    EXPECT_NEAR(weights[1], upper, 1e-15);
    EXPECT_DOUBLE_EQ(lo, values[0]);
    EXPECT_DOUBLE_EQ(hi, values[1]);
    // What the first row gives is right or refused, never a wrong "eigenvalue".
    std::vector<double> rowValues, rowWeights;
    if (ChainValuesAndWeights(edge, &rowValues, &rowWeights)) {
      EXPECT_NEAR(rowValues[1] / a, root, 1e-15);
      EXPECT_NEAR(rowWeights[1], upper, 1e-15);
    }
  }
  // No weight on the chain at all: no range.
  TriDiagonalMatrixType empty = T;
  empty.b[0] = 0.0;
  EXPECT_FALSE(ChainWeightedRange(empty, 1e-14, &lo, &hi, &status, "test", &values, &weights));
  EXPECT_TRUE(values.empty());
}

}  // namespace
