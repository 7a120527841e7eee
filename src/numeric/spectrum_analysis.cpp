// Kramers-Kronig transform of spectra.
#include "numeric/spectrum_analysis.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/parallel_work.h"

void KramersKronigImToRe(SpectraType* S) {
  if (S == nullptr || S->NE < 0) return;
  const int64_t n = int64_t(S->NE) + 1;
  if (int64_t(S->Im.size()) < n || int64_t(S->Re.size()) < n) return;
  // Im sits in the middle third of a periodic array of P points, the outer thirds are zero.
  const int64_t P = 3 * n;
  // Every phase 2 pi k m / P is one of the P roots of unity: a table indexed by k m mod P keeps
  // the transform exact to rounding and free of trigonometric calls in the loops.
  std::vector<double> c(static_cast<size_t>(P)), s(static_cast<size_t>(P));
  const double step = 2.0 * 3.14159265358979323846 / double(P);
  for (int64_t m = 0; m < P; ++m) {
    c[size_t(m)] = std::cos(step * double(m));
    s[size_t(m)] = std::sin(step * double(m));
  }
  std::vector<double> A(static_cast<size_t>(P)), B(static_cast<size_t>(P));
  const double* Im = S->Im.data();
  const bool parallel = korvan::WorthParallel(double(P) * double(n));
#pragma omp parallel for schedule(static) if (parallel)
  for (int64_t k = 0; k < P; ++k) {
    double a = 0.0, b = 0.0;
    int64_t m = (k * n) % P;  // phase index of position n + j for j = 0
    for (int64_t j = 0; j < n; ++j) {
      a += Im[j] * c[size_t(m)];
      b += Im[j] * s[size_t(m)];
      m += k;
      if (m >= P) m -= P;
    }
    A[size_t(k)] = a;
    B[size_t(k)] = b;
  }
  // Negative frequencies change sign.
  const int64_t h = (3 * int64_t(S->NE) + 2) / 2;
  for (int64_t k = h + 1; k < P; ++k) {
    A[size_t(k)] = -A[size_t(k)];
    B[size_t(k)] = -B[size_t(k)];
  }
  double* Re = S->Re.data();
  const double norm = 1.0 / double(P);
#pragma omp parallel for schedule(static) if (parallel)
  for (int64_t j = 0; j < n; ++j) {
    const int64_t q = n + j;  // position of point j in the periodic array
    double r = 0.0;
    int64_t m = 0;
    for (int64_t k = 0; k < P; ++k) {
      r += B[size_t(k)] * c[size_t(m)] - A[size_t(k)] * s[size_t(m)];
      m += q;
      if (m >= P) m -= P;
    }
    Re[j] = r * norm;
  }
}
