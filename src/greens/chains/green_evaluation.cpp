// Evaluation of chains, stars and pole lists; every reciprocal is the conjugate of the
// denominator over its squared modulus.
#include "greens/chains/green_evaluation.h"

#include <cmath>

#include "host/parallel_work.h"

Complex16 EvaluateTriDiagonalMatrix(TriDiagonalMatrixType const* M, double w, double gamma) {
  const unsigned N = M->N;
  if (N == 0) return {M->a[0], 0.0};
  const double g = 0.5 * gamma;
  double x = w - M->a[N];
  double d = x * x + g * g;
  // On the real axis a denominator can vanish: its level then makes the one before it infinite,
  // whose reciprocal is 0 (unless the coupling between them is 0 and the level is not seen).
  bool infinite = d == 0.0;
  double re = infinite ? 0.0 : x / d, im = infinite ? 0.0 : -g / d;
  for (unsigned i = N - 1; i >= 1; --i) {
    const double b2 = M->b[i] * M->b[i];
    if (infinite && b2 != 0.0) {
      infinite = false;
      re = 0.0;
      im = 0.0;
      continue;
    }
    const double fr = infinite ? 0.0 : re, fi = infinite ? 0.0 : im;
    x = w - M->a[i] - b2 * fr;
    const double y = g - b2 * fi;
    d = x * x + y * y;
    infinite = d == 0.0;
    re = infinite ? 0.0 : x / d;
    im = infinite ? 0.0 : -y / d;
  }
  const double b02 = M->b[0] * M->b[0];
  // At a pole of G itself the value is infinite, and 0/0 says so as NaN.
  if (infinite && b02 != 0.0) return {M->a[0] + b02 * (x / d), b02 * (x / d)};
  return {M->a[0] + b02 * re, b02 * im};
}

Complex16 EvaluateTriDiagonalMatrix(void const* M, double w, double gamma) {
  return EvaluateTriDiagonalMatrix(static_cast<TriDiagonalMatrixType const*>(M), w, gamma);
}

namespace {

// The star's value. With onBathLevel, for w on a bath level (real axis): a coupled level makes the
// impurity's denominator infinite (the value is the constant), an uncoupled one adds nothing; the
// plain form keeps that test out of the per-level loop of every other energy.
template <bool onBathLevel>
Complex16 StarValue(AndersonMatrixType const* M, double w, double g) {
  const unsigned N = M->N;
  double dre = 0.0, dim = 0.0;
  for (unsigned i = N; i >= 2; --i) {
    const double b2 = M->b[i - 1] * M->b[i - 1];
    const double x = w - M->a[i];
    const double d = x * x + g * g;
    if constexpr (onBathLevel) {
      if (d == 0.0) {
        if (b2 != 0.0) return {M->a[0], 0.0};
        continue;
      }
    }
    dre += b2 * x / d;
    dim -= b2 * g / d;
  }
  const double x = w - M->a[1] - dre;
  const double y = g - dim;
  const double d = x * x + y * y;
  const double b02 = M->b[0] * M->b[0];
  return {M->a[0] + b02 * x / d, -b02 * y / d};
}

}  // namespace

Complex16 EvaluateAndersonMatrix(AndersonMatrixType const* M, double w, double gamma) {
  // Without an impurity level there is nothing but the constant.
  if (M->N == 0) return {M->a[0], 0.0};
  const double g = 0.5 * gamma;
  const Complex16 value = StarValue<false>(M, w, g);
  // Only a vanishing denominator makes the value NaN or infinite.
  if (std::isfinite(value.re) && std::isfinite(value.im)) return value;
  return StarValue<true>(M, w, g);
}

Complex16 EvaluateAndersonMatrix(void const* M, double w, double gamma) {
  return EvaluateAndersonMatrix(static_cast<AndersonMatrixType const*>(M), w, gamma);
}

namespace {

// Sum of the poles; with skipEmpty a pole without weight on the point itself (0/0) adds nothing.
Complex16 SumOfPoles(ListOfPoles const* M, double w, double g, bool skipEmpty) {
  const double* a = M->a.data();
  const double* b = M->b.data();
  const long n = long(M->N);
  double re = 0.0, im = 0.0;
  if (skipEmpty) {
    for (long i = 0; i < n; ++i) {
      const double d = w - a[i];
      const double q = d * d + g * g;
      if (q == 0.0 && b[i] == 0.0) continue;
      re += b[i] * d / q;
      im -= b[i] * g / q;
    }
    return {M->A0 + re, im};
  }
// Short lists are summed by the caller's thread: a team costs more than they do.
  korvan::ThreadOrderedSums<2> threadSums;
#pragma omp parallel if (n >= 256)
  {
    double sumRe = 0.0, sumIm = 0.0;
#pragma omp for schedule(static) nowait
    for (long i = 0; i < n; ++i) {
      const double d = w - a[i];
      const double q = d * d + g * g;
      sumRe += b[i] * d / q;
      sumIm -= b[i] * g / q;
    }
    threadSums.Set({sumRe, sumIm});
  }
  return {M->A0 + threadSums.Sum(0), threadSums.Sum(1)};
}

}  // namespace

Complex16 EvaluateListOfPoles(ListOfPoles const* M, double w, double gamma) {
  const double g = 0.5 * gamma;
  const Complex16 value = SumOfPoles(M, w, g, false);
  // Only a vanishing denominator makes the sum NaN or infinite; the careful loop (in one thread:
  // this is the rare case) stays out of the per-pole path of every other energy.
  if (std::isfinite(value.re) && std::isfinite(value.im)) return value;
  return SumOfPoles(M, w, g, true);
}

Complex16 EvaluateListOfPoles(void const* M, double w, double gamma) {
  return EvaluateListOfPoles(static_cast<ListOfPoles const*>(M), w, gamma);
}
