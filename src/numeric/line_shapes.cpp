// Lorentzian line shapes, their exchange for Gaussians and the redistribution of negative values.
#include "numeric/line_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/parallel_work.h"

namespace {
constexpr double kLineShapePi = 3.141592653589793;

// cos and sin of base + j*step for j = 0..count-1 by rotation, seeded afresh every few steps so
// that the error stays at the level of one direct evaluation.
constexpr int64_t kLineShapeReseed = 32;
}  // namespace

// Uses 1/(x + i g) = (x - i g)/(x^2 + g^2). The imaginary part is negative for positive
// ZerothMoment and Gamma.
void Lorentzian(SpectraType* S) {
  // A null record, a negative NE or buffers shorter than NE + 1 points end the call silently, with
  // nothing written.
  if (S == nullptr || S->NE < 0) return;
  const size_t n = size_t(S->NE) + 1;
  if (S->Re.size() < n || S->Im.size() < n) return;
  const double g = S->Gamma / 2.0;
  for (size_t i = 0; i < n; ++i) {
    const double x = S->Emin - S->FirstMoment + double(i) * S->dE;
    const double D = (kLineShapePi / S->ZerothMoment) * (x * x + g * g);
    S->Re[i] = x / D;
    S->Im[i] = -g / D;
  }
}

void ReplaceLorentzianByGaussian(double Emin, double Emax, unsigned N, double fwhm, const double* in, double* out) {
  // The times span 6/fwhm, so dt is about a third of 1/(Emax - Emin) and the periodic images lie
  // about three windows apart. With a window of 10 and fwhm = 0.5, M = 360, dt = 1/30 and the
  // period is 30.
  const double Mreal = N > 0 && fwhm > 0.0 ? 18.0 * (Emax - Emin) / fwhm : 0.0;
  // The comparisons are negated so that a NaN in fwhm or in the window also lands here.
  if (!(fwhm > 0.0) || !std::isfinite(fwhm) || N == 0 || !(Mreal >= 1.0) || !(Mreal < 2147483647.0)) {
    std::printf("error in ReplaceLorentzianByGaussian: fwhm = %g, N = %u and the window [%g, %g] give no time "
                "grid; the values are copied unchanged\n",
                fwhm, N, Emin, Emax);
    std::fflush(stdout);
    if (in != out)
      for (unsigned j = 0; j <= N; ++j) out[j] = in[j];
    return;
  }
  const int64_t M = static_cast<int64_t>(Mreal);
  const double dE = (Emax - Emin) / double(N);
  const double tmin = -3.0 / fwhm;
  const double dt = (3.0 / fwhm - tmin) / double(M);
  const int64_t points = int64_t(N) + 1, samples = M + 1;
  std::vector<double> Fre(static_cast<size_t>(samples)), Fim(static_cast<size_t>(samples));
  const bool parallel = korvan::WorthParallel(double(points) * double(samples));
  // The phase 2 pi t_k E_j advances by 2 pi t_k dE from one grid point to the next.
#pragma omp parallel for schedule(static) if (parallel)
  for (int64_t k = 0; k < samples; ++k) {
    // Each k writes only its own elements of Fre and Fim, so the threads share nothing but
    // read-only data.
    const double t = tmin + double(k) * dt;
    const double step = 2.0 * kLineShapePi * t * dE;
    const double cs = std::cos(step), ss = std::sin(step);
    double re = 0.0, im = 0.0;
    for (int64_t j0 = 0; j0 < points; j0 += kLineShapeReseed) {
      const double phase = 2.0 * kLineShapePi * t * (Emin + double(j0) * dE);
      double c = std::cos(phase), s = std::sin(phase);
      const int64_t j1 = std::min(points, j0 + kLineShapeReseed);
      for (int64_t j = j0; j < j1; ++j) {
        re += in[j] * c;
        im += in[j] * s;
        // The new cosine waits in cn because the sine update still needs the old one.
        const double cn = c * cs - s * ss;
        s = s * cs + c * ss;
        c = cn;
      }
    }
    const double pt = kLineShapePi * fwhm * t;
    // The growing exponential divides out the Lorentzian's decay and the quadratic term puts in
    // the Gaussian's. Their product peaks at 2 and has dropped to about 1.5e-10 at t = +-3/fwhm,
    // which is why the time range can end there.
    const double factor = dE * std::exp(kLineShapePi * fwhm * std::fabs(t) - pt * pt / 2.772588722239781);
    Fre[size_t(k)] = re * factor;
    // The minus sign makes this the transform with exp(-i phase); the back transform below uses
    // exp(+i phase).
    Fim[size_t(k)] = -im * factor;
  }
#pragma omp parallel for schedule(static) if (parallel)
  // in has been read completely by now, so out may be the same array.
  for (int64_t j = 0; j < points; ++j) {
    const double E = Emin + double(j) * dE;
    const double step = 2.0 * kLineShapePi * E * dt;
    const double cs = std::cos(step), ss = std::sin(step);
    double sum = 0.0;
    for (int64_t k0 = 0; k0 < samples; k0 += kLineShapeReseed) {
      const double phase = 2.0 * kLineShapePi * E * (tmin + double(k0) * dt);
      double c = std::cos(phase), s = std::sin(phase);
      const int64_t k1 = std::min(samples, k0 + kLineShapeReseed);
      for (int64_t k = k0; k < k1; ++k) {
        // Only the real part of the back transform is summed.
        sum += Fre[size_t(k)] * c - Fim[size_t(k)] * s;
        const double cn = c * cs - s * ss;
        s = s * cs + c * ss;
        c = cn;
      }
    }
    out[j] = dt * sum;
  }
}

namespace korvan {

void RedistributeSignedPart(double* A, unsigned N, double sign, const char* routine) {
  // Working on sign * A turns both removals into the removal of negative values.
  const size_t n = size_t(N) + 1;
  bool negative = false;
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double x = sign * A[i];
    if (!std::isfinite(x)) {
      std::printf("error in %s: point %zu is not a finite number; the values are left unchanged\n", routine, i);
      std::fflush(stdout);
      return;
    }
    if (x < 0.0) negative = true;
    total += x;
  }
  if (!negative) return;
  // Sweeps and pushes conserve the total, so without a positive one the loop below could not reach
  // a non-negative array.
  if (!(total > 0.0)) {
    std::printf("error in %s: the total %.15g has the wrong sign, there is nothing to absorb the %s values; the "
                "values are left unchanged\n",
                routine, sign * total, sign > 0 ? "negative" : "positive");
    std::fflush(stdout);
    return;
  }
  std::vector<double> X(n), Y(n);
  for (size_t i = 0; i < n; ++i) X[i] = sign * A[i];
  // Reads only the old values, so the result does not depend on the order of the points: (3, -2,
  // 3) becomes (2, 0, 2).
  auto sweep = [n](const std::vector<double>& from, std::vector<double>& to) {
    to = from;
    for (size_t i = 1; i + 1 < n; ++i) {
      if (from[i] < 0.0) {
        to[i - 1] += from[i] / 2.0;
        to[i + 1] += from[i] / 2.0;
        // Subtracting instead of zeroing keeps what a negative neighbour has just added: (3, -2,
        // -2, 3) becomes (2, -1, -1, 2).
        to[i] -= from[i];
      }
    }
  };
  // The pushes stop at the far end: with a positive total they never get there with a negative
  // value, and nothing may be carried past the last point.
  auto push = [n](std::vector<double>& B) {
    // Carries a leading run of negatives inward: (-1, -1, 5) becomes (0, -2, 5) and then (0, 0,
    // 3).
    for (size_t i = 0; i + 1 < n && B[i] < 0.0; ++i) {
      B[i + 1] += B[i];
      B[i] = 0.0;
    }
    for (size_t i = n - 1; i > 0 && B[i] < 0.0; --i) {
      B[i - 1] += B[i];
      B[i] = 0.0;
    }
  };
  for (;;) {
    sweep(X, Y);
    push(Y);
    sweep(Y, X);
    push(X);
    double lo = X[0], hi = X[0];
    for (size_t i = 1; i < n; ++i) {
      lo = std::min(lo, X[i]);
      hi = std::max(hi, X[i]);
    }
    // With hi = 5, lo = -1e-9 gives 10 and another pass, while lo = -1e-10 gives 1 and stops.
    if (lo * (-10000000000.0) <= hi) break;
  }
  for (size_t i = 0; i < n; ++i) A[i] = sign * X[i];
}

}  // namespace korvan

void RemoveNegativePart(double* values, unsigned N) {
  korvan::RedistributeSignedPart(values, N, 1.0, "RemoveNegativePart");
}
