// Broadening kernels: Gaussian and Lorentzian convolutions of spectra on their own grid.
#include "numeric/spectrum_broadening.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kFwhmPerSigma = 2.3548200450309493;
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kSevenPi = 21.991148575128552;

// The sample offset of a receiving point i from a source point j: dE*(i - j + m/7), m = -3..3.
inline double Offset(double dE, long d, int m) { return dE * (double(d) + double(m) / 7.0); }

double GaussianWeight(double dE, long d, double twoSigma2, double D) {
  double sum = 0.0;
  for (int m = -3; m <= 3; ++m) {
    const double x = Offset(dE, d, m);
    sum += std::exp(-(x * x) / twoSigma2);
  }
  return D / 7.0 * sum;
}

double LorentzianWeight(double dE, long d, double G) {
  double sum = 0.0;
  for (int m = -3; m <= 3; ++m) {
    const double x = Offset(dE, d, m);
    sum += 1.0 / (G * G + 4.0 * x * x);
  }
  return 2.0 * G * dE / kSevenPi * sum;
}

// The grid step as a length: a table read with falling energies has a negative dE, and its lines
// are as wide and as heavy as on the rising grid (a negative step would flip the weights' sign and
// let a width of 0 through to a Gaussian of no width, 0/0).
double StepLength(const SpectraType& S) { return std::fabs(S.dE); }

bool HasPoints(const SpectraType& S) {
  return S.NE >= 0 && S.Re.size() >= size_t(S.NE) + 1 && S.Im.size() >= size_t(S.NE) + 1;
}

// out_i = sum_j W(i - j) z_j for a weight that depends only on the distance of the points, for the
// receiving points first..last; the others keep their values (a caller about to cut them away
// need not pay n^2 for them).
void ConvolveConstant(SpectraType* S, const std::vector<double>& weight, long first, long last) {
  const long n = long(S->NE) + 1;
  std::vector<double> re(S->Re.begin(), S->Re.begin() + n), im(S->Im.begin(), S->Im.begin() + n);
  const double* Re = S->Re.data();
  const double* Im = S->Im.data();
  const double* W = weight.data() + (n - 1);  // W[d] for d = -(n-1)..n-1
#pragma omp parallel for schedule(static)
  for (long i = first; i <= last; ++i) {
    double sr = 0.0, si = 0.0;
    for (long j = 0; j < n; ++j) {
      const double w = W[i - j];
      sr += w * Re[j];
      si += w * Im[j];
    }
    re[size_t(i)] = sr;
    im[size_t(i)] = si;
  }
  std::copy(re.begin(), re.end(), S->Re.begin());
  std::copy(im.begin(), im.end(), S->Im.begin());
}

template <class Weight>
void ConvolveVariable(SpectraType* S, Weight weight) {
  const long n = long(S->NE) + 1;
  std::vector<double> re(size_t(n), 0.0), im(size_t(n), 0.0);
  const double* Re = S->Re.data();
  const double* Im = S->Im.data();
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) {
    double sr = 0.0, si = 0.0;
    for (long j = 0; j < n; ++j) {
      const double w = weight(i - j, j);
      sr += w * Re[j];
      si += w * Im[j];
    }
    re[size_t(i)] = sr;
    im[size_t(i)] = si;
  }
  std::copy(re.begin(), re.end(), S->Re.begin());
  std::copy(im.begin(), im.end(), S->Im.begin());
}

}  // namespace

void BroadenG(SpectraType* S, double fwhm) { BroadenGInside(S, fwhm, 0, 0); }

void BroadenGInside(SpectraType* S, double fwhm, int skipFirst, int skipLast) {
  if (!(2.0 * fwhm >= StepLength(*S)) || !HasPoints(*S)) return;
  const long n = long(S->NE) + 1;
  const long first = std::max(0L, long(skipFirst)), last = n - 1 - std::max(0L, long(skipLast));
  if (first > last) return;
  const double dE = StepLength(*S);
  const double sigma = fwhm / kFwhmPerSigma;
  const double twoSigma2 = sigma * 2.0 * sigma;
  const double D = 1.0 / ((sigma * kSqrtTwoPi) / dE);
  // Only the distances i - j of a receiving point i in first..last are ever read.
  std::vector<double> weight(size_t(2 * n - 1));
#pragma omp parallel for schedule(static)
  for (long d = first - (n - 1); d <= last; ++d) weight[size_t(d + n - 1)] = GaussianWeight(dE, d, twoSigma2, D);
  ConvolveConstant(S, weight, first, last);
}

void BroadenL(SpectraType* S, double fwhm) {
  if (!(2.0 * fwhm >= StepLength(*S)) || !HasPoints(*S)) return;
  const double dE = StepLength(*S);
  const long n = long(S->NE) + 1;
  std::vector<double> weight(size_t(2 * n - 1));
#pragma omp parallel for schedule(static)
  for (long d = -(n - 1); d <= n - 1; ++d) weight[size_t(d + n - 1)] = LorentzianWeight(dE, d, fwhm);
  ConvolveConstant(S, weight, 0, n - 1);
}

void BroadenGvar(SpectraType* S, const double* fwhm) {
  if (!HasPoints(*S)) return;
  const double dE = StepLength(*S);
  const size_t n = size_t(S->NE) + 1;
  std::vector<double> twoSigma2(n), D(n);
  for (size_t j = 0; j < n; ++j) {
    const double w = std::max(dE / 2.0, fwhm[j]);
    const double sigma = w / kFwhmPerSigma;
    twoSigma2[j] = sigma * 2.0 * sigma;
    D[j] = 1.0 / ((sigma * kSqrtTwoPi) / dE);
  }
  ConvolveVariable(S, [&](long d, long j) { return GaussianWeight(dE, d, twoSigma2[size_t(j)], D[size_t(j)]); });
}

void BroadenLvar(SpectraType* S, const double* fwhm) {
  if (!HasPoints(*S)) return;
  const double dE = StepLength(*S);
  const size_t n = size_t(S->NE) + 1;
  std::vector<double> G(n);
  for (size_t j = 0; j < n; ++j) G[j] = std::max(dE / 2.0, fwhm[j]);
  ConvolveVariable(S, [&](long d, long j) { return LorentzianWeight(dE, d, G[size_t(j)]); });
}
