// Gram-Schmidt in an overlap metric: Q S Q^T = 1 for a random positive-definite S, the inputs left
// unchanged, and the failures with the row they name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "numeric/compact_matrix_metric_gram_schmidt.h"

namespace {

CompactMatrixType Real(uint32_t rows, uint32_t cols) {
  CompactMatrixType M;
  M.Ni = rows;
  M.Nj = cols;
  M.data.assign(size_t(rows) * cols, 0.0);
  return M;
}

TEST(MetricGramSchmidt, RowsBecomeOrthonormalInTheMetric) {
  const uint32_t d = 12, n = 7;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CompactMatrixType B = Real(d, d), S = Real(d, d), V = Real(n, d);
  for (double& x : B.data) x = u(gen);
  for (double& x : V.data) x = u(gen);
  for (uint32_t i = 0; i < d; ++i)
    for (uint32_t j = 0; j < d; ++j) {
      double sum = i == j ? 0.1 : 0.0;
      for (uint32_t k = 0; k < d; ++k) sum += B.Re(i, k) * B.Re(j, k);
      S.Re(i, j) = sum;
    }
  const CompactMatrixType V0 = V, S0 = S;
  CompactMatrixType Q;
  uint32_t row = 99;
  ASSERT_EQ(GSOrthogonalizeWithNonOrthoBasis(V, S, &Q, &row), 0);
  EXPECT_EQ(V.data, V0.data);
  EXPECT_EQ(S.data, S0.data);
  ASSERT_EQ(Q.Ni, n);
  ASSERT_EQ(Q.Nj, d);
  double scale = 0.0;
  for (double x : S.data) scale = std::max(scale, std::fabs(x));
  for (uint32_t a = 0; a < n; ++a)
    for (uint32_t b = 0; b < n; ++b) {
      double o = 0.0;
      for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) o += Q.Re(a, i) * S.Re(i, j) * Q.Re(b, j);
      EXPECT_NEAR(o, a == b ? 1.0 : 0.0, 1e-11 * scale * d) << a << "," << b;
    }
  // Each row stays in the span of the rows up to it: row 0 is V's row 0 scaled.
  const double ratio = Q.Re(0, 0) / V.Re(0, 0);
  for (uint32_t i = 0; i < d; ++i) EXPECT_NEAR(Q.Re(0, i), ratio * V.Re(0, i), 1e-14);
}

TEST(MetricGramSchmidt, FailuresNameTheRowAndLeaveNoResult) {
  CompactMatrixType I2 = Real(2, 2);
  I2.Re(0, 0) = I2.Re(1, 1) = 1.0;
  struct Case {
    CompactMatrixType V, S;
    uint32_t row;
  };
  CompactMatrixType dependent = Real(3, 2);
  dependent.Re(0, 0) = 1.0;
  dependent.Re(1, 1) = 1.0;
  dependent.Re(2, 0) = 2.0;
  dependent.Re(2, 1) = -3.0;
  CompactMatrixType indefinite = I2;
  indefinite.Re(1, 1) = -1.0;
  CompactMatrixType second = Real(2, 2);
  second.Re(0, 0) = 1.0;
  second.Re(1, 1) = 1.0;
  CompactMatrixType complexV = Real(1, 2);
  complexV.QComplex = 1;
  complexV.data.assign(4, 0.0);
  const Case cases[] = {
      {dependent, I2, 2},           // the third row lies in the span of the first two
      {second, indefinite, 1},      // negative norm in an indefinite metric
      {Real(1, 2), I2, 0},          // a zero row
      {Real(1, 3), I2, 1},          // S is not d x d: no row named (n = 1)
      {complexV, I2, 1},            // complex input
  };
  for (const Case& c : cases) {
    CompactMatrixType Q = I2;
    uint32_t row = 99;
    EXPECT_EQ(GSOrthogonalizeWithNonOrthoBasis(c.V, c.S, &Q, &row), 1);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(Q.Ni, 0u);
    EXPECT_TRUE(Q.data.empty());
  }
}

}  // namespace
