/*
 * Modified Gram-Schmidt on a private copy of V: a row's coefficient against an earlier row is
 * taken after the previous projections have been subtracted. The copy moves into Q only after the
 * last row succeeds. Q must be a separate object from V and S, since it is cleared before they are
 * read.
 */
#include "numeric/compact_matrix_metric_gram_schmidt.h"

#include <cmath>
#include <utility>
#include <vector>

int GSOrthogonalizeWithNonOrthoBasis(const CompactMatrixType& V, const CompactMatrixType& S, CompactMatrixType* Q,
                                     uint32_t* failedRow) {
  const size_t n = V.Ni, d = V.Nj;
  if (failedRow != nullptr) *failedRow = V.Ni;
  *Q = CompactMatrixType{};
  if (V.QComplex || S.QComplex || S.Ni != d || S.Nj != d) return 1;
  CompactMatrixType R;
  if (CompactMatrixCopy(V, &R) != 0) return 1;
  double* q = R.RealData();
  const double* s = S.RealData();
  // SQ holds S q_b of every finished row, so that a projection costs one dot product: after
  // q_a -= o q_b, S q_a changes by -o S q_b.
  std::vector<double> SQ(n * d);
  for (size_t a = 0; a < n; ++a) {
    double* qa = q + a * d;
    double* wa = SQ.data() + a * d;
    for (size_t i = 0; i < d; ++i) {
      double sum = 0.0;
      for (size_t j = 0; j < d; ++j) sum += s[i * d + j] * qa[j];
      wa[i] = sum;
    }
    for (size_t b = 0; b < a; ++b) {
      const double* qb = q + b * d;
      const double* wb = SQ.data() + b * d;
      double o = 0.0;
      for (size_t i = 0; i < d; ++i) o += qb[i] * wa[i];
      if (o == 0.0) continue;
      for (size_t i = 0; i < d; ++i) {
        qa[i] -= o * qb[i];
        wa[i] -= o * wb[i];
      }
    }
    double c = 0.0;
    for (size_t i = 0; i < d; ++i) c += qa[i] * wa[i];
    // Written as a negated comparison so that a NaN fails too. With S the identity, row (3, 4)
    // gives c = 25 and f = 0.2, hence (0.6, 0.8).
    if (!(c > 0.0) || !std::isfinite(c)) {
      if (failedRow != nullptr) *failedRow = static_cast<uint32_t>(a);
      return 1;
    }
    if (c != 1.0) {
      const double f = 1.0 / std::sqrt(c);
      for (size_t i = 0; i < d; ++i) {
        qa[i] *= f;
        wa[i] *= f;
      }
    }
  }
  *Q = std::move(R);
  return 0;
}
