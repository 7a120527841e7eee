// Vector kernels: single contiguous loops, no per-element calls.
#include "numeric/vector_kernels.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "numeric/lapack_wrappers.h"

// In the grid kernels N is the index of the last point, not a count: N = 4 touches five values and
// N = 0 still touches one. The size_t counter lets i <= N end even for the largest uint32_t, where
// a 32-bit counter would wrap.
void VectorAdd(double* v, const double* w, uint32_t N) {
  for (size_t i = 0; i <= N; i++) v[i] += w[i];
}

void VectorAddMultiplied(double* v, const double* w, uint32_t N, double x) {
  for (size_t i = 0; i <= N; i++) v[i] += x * w[i];
}

// Adds w mirrored: for N = 2, v[0] gains w[2], v[1] gains w[1] and v[2] gains w[0]. The arrays
// must be distinct, since in place the upper half would read values already changed.
void VectorAddReverse(double* v, const double* w, uint32_t N) {
  for (size_t i = 0; i <= N; i++) v[i] += w[N - i];
}

void VectorSubtractReverse(double* v, const double* w, uint32_t N) {
  for (size_t i = 0; i <= N; i++) v[i] -= w[N - i];
}

void VectorMultiply(double* v, uint32_t N, double x) {
  for (size_t i = 0; i <= N; i++) v[i] *= x;
}

double VectorCalculateIntegral(const double* v, double h, uint32_t N) {
  if (N == 0) return h * v[0];
  double s = (v[0] + v[N]) / 2.0;
  const double c = 0.041666666666666664;  // 1/24
  // Interior points only, because the second difference needs a neighbour on both sides; N = 1
  // leaves just the mean of the two ends times h.
  for (size_t i = 1; i < N; i++) s += v[i] + (v[i - 1] - 2.0 * v[i] + v[i + 1]) * c;
  return h * s;
}

// A plain root of the sum of squares, with no grid step in it: the two values 3 and 4 (N = 1) give
// 5.
double VectorCalculateNorm(const double* v, uint32_t N) {
  double s = 0.0;
  for (size_t i = 0; i <= N; i++) s += v[i] * v[i];
  return std::sqrt(s);
}

// From here on n is a count and the loops stop before it, so n = 0 changes nothing.
void RealVectorAdd(double* x, const double* y, uint32_t n, double a) {
  for (size_t i = 0; i < n; i++) x[i] += a * y[i];
}

void RealVectorMultiply(double* x, uint32_t n, double a) {
  for (size_t i = 0; i < n; i++) x[i] *= a;
}

void RealVectorCopy(double* dst, const double* src, uint32_t n) {
  // memmove allows the two ranges to overlap; the test on n keeps the pointers of empty arrays
  // away from it.
  if (n) std::memmove(dst, src, static_cast<size_t>(n) * sizeof(double));
}

void RealVectorDotVector(const double* x, const double* y, uint32_t n, double* out) {
  if (n == 0) {
    *out = 0.0;
    return;
  }
  // BLAS takes a signed count: longer arrays go in pieces.
  double s = 0.0;
  size_t done = 0;
  while (done < n) {
    // At most 2^30 values a piece, which fits an int: n = 3000000000 runs as 1073741824,
    // 1073741824 and 852516352.
    const size_t piece = std::min<size_t>(n - done, 0x40000000u);
    s += lapack::Ddot(static_cast<int>(piece), x + done, 1, y + done, 1);
    done += piece;
  }
  *out = s;
}

// The compensation term vanishes if the compiler fuses or reassociates these operations.
__attribute__((optimize("fp-contract=off", "no-associative-math"))) void RealVectorDotVectorMahan(
    const double* x, const double* y, uint32_t n, double* out) {
  double sum = 0.0, e = 0.0;
  for (size_t i = 0; i < n; i++) {
    const double p = x[i] * y[i];
    const double t = p - e;
    const double s = sum + t;
    // e is what the rounded addition added beyond t, and the next term is reduced by it. With sum
    // = 1e16 and two products of 1, the first leaves sum unchanged and e = -1; the second then
    // adds t = 2 and reaches 1e16 + 2.
    e = (s - sum) - t;
    sum = s;
  }
  *out = sum;
}

// The source must not be the target itself: the imaginary line reads re2[i] after re[i] has been
// written.
void ComplexVectorAdd(double* re, double* im, const double* re2, const double* im2, uint32_t n, double a, double b) {
  for (size_t i = 0; i < n; i++) {
    re[i] += a * re2[i] - b * im2[i];
    im[i] += a * im2[i] + b * re2[i];
  }
}

void ComplexVectorMultiply(double* re, double* im, uint32_t n, double a, double b) {
  for (size_t i = 0; i < n; i++) {
    // Both old parts are kept because the imaginary line still needs the old real part: 1 + 2i
    // times i (a = 0, b = 1) gives -2 + 1i.
    const double x = re[i], y = im[i];
    re[i] = a * x - b * y;
    im[i] = b * x + a * y;
  }
}

void ComplexVectorCopy(double* dstRe, double* dstIm, const double* srcRe, const double* srcIm, uint32_t n) {
  RealVectorCopy(dstRe, srcRe, n);
  RealVectorCopy(dstIm, srcIm, n);
}

void ComplexVectorDotVector(const double* re1, const double* im1, const double* re2, const double* im2, uint32_t n,
                            double* outRe, double* outIm) {
  double sr = 0.0, si = 0.0;
  for (size_t i = 0; i < n; i++) {
    sr += re1[i] * re2[i] + im1[i] * im2[i];
    si += re1[i] * im2[i] - im1[i] * re2[i];
  }
  *outRe = sr;
  *outIm = si;
}
