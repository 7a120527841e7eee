// Lorentzian and Gaussian spectra of chains, stars and pole lists.
#include "greens/chains/green_spectra.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "greens/chains/green_conversions.h"
#include "numeric/spectrum_analysis.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The default widths of the resonant grids are five steps, 5 (Emax - Emin) / NE, and the step is
// (Emax - Emin) / NE: both rounded, so Gamma / 5 lands an ulp below the step for about one grid in
// five. Such a grid has five points per width; only a step coarser beyond rounding is noticed
// (otherwise every final spectrum of a default map printed the notice).
void CoarseGridNotice(const SpectraType* S, const char* text) {
  if (std::fabs(S->dE) > S->Gamma / 5.0 * (1.0 + 8.0 * DBL_EPSILON)) std::printf("%s\n", text);
}

// Pole weights binned on the grid (times -pi, per unit energy) and the real part from them by a
// discrete Kramers-Kronig sum.
void ZeroWidthPoles(double shift, const ListOfPoles& P, SpectraType* S) {
  const int NE = S->NE;
  double* Im = S->Im.data();
  double* Re = S->Re.data();
  for (unsigned j = 0; j < P.N; ++j) {
    const double e = P.a[j] - shift;
    if (e <= S->Emin) {
      Im[0] -= kPi * P.b[j] / S->dE;
    } else if (e >= S->Emax) {
      Im[NE] -= kPi * P.b[j] / S->dE;
    } else {
      const double x = (e - S->Emin) / S->dE;
      const int k = int(x);
      if (k >= NE) {  // rounding at the upper end
        Im[NE] -= kPi * P.b[j] / S->dE;
        continue;
      }
      const double f = x - k;
      Im[k] -= kPi * P.b[j] * (1.0 - f) / S->dE;
      Im[k + 1] -= kPi * P.b[j] * f / S->dE;
    }
  }
  // Only the binned points carry weight: the sum runs over them alone (in ascending order, as
  // over the whole grid: a zero point adds nothing to a sum), so a grid of NE points costs NE times
  // the binned points, not NE^2.
  std::vector<int> at;
  for (int j = 0; j <= NE; ++j)
    if (Im[j] != 0.0) at.push_back(j);
  const int* J = at.data();
  const int n = int(at.size());
#pragma omp parallel for schedule(static)
  for (int k = 0; k <= NE; ++k) {
    double s = 0.0;
    for (int t = 0; t < n; ++t)
      if (J[t] != k) s += Im[J[t]] / double(k - J[t]);
    Re[k] += P.A0 - s / kPi;
  }
}

void GaussianLines(double shift, const ListOfPoles& P, SpectraType* S, double W) {
  const double c1 = 2.951329253271212 / W;
  const double sigma = W / 2.3548200450309493;
  const double c2 = 2.0 * sigma * sigma;
  const long NE = S->NE;
  double* Re = S->Re.data();
  double* Im = S->Im.data();
  const double* a = P.a.data();
  const double* b = P.b.data();
  const unsigned n = P.N;
  const double Emin = S->Emin, dE = S->dE;
#pragma omp parallel for schedule(static)
  for (long i = 0; i <= NE; ++i) {
    const double E = shift + Emin + double(i) * dE;
    double s = 0.0;
    for (unsigned j = 0; j < n; ++j) {
      const double d = E - a[j];
      s -= c1 * b[j] * std::exp(-d * d / c2);
    }
    Re[i] = 0.0;
    Im[i] = s;
  }
  KramersKronigImToRe(S);
}

}  // namespace

int ListOfPolesToSpectrum(double shift, const ListOfPoles& P, SpectraType* S) {
  double total = 0.0;
  for (unsigned j = 0; j < P.N; ++j) total += P.b[j];
  // Kept as a square: a list whose weights sum below 0 reads the size of its weight, not NaN.
  S->ChainB[0] = std::sqrt(std::fabs(total));
  if (S->Gamma != 0.0) {
    const double g = 0.5 * S->Gamma;
    const double g2 = g * g;
    const long NE = S->NE;
    double* Re = S->Re.data();
    double* Im = S->Im.data();
    const double* a = P.a.data();
    const double* b = P.b.data();
    const unsigned n = P.N;
    const double Emin = S->Emin, dE = S->dE, A0 = P.A0;
#pragma omp parallel for schedule(static)
    for (long i = 0; i <= NE; ++i) {
      const double E = shift + Emin + double(i) * dE;
      double re = A0, im = 0.0;
      for (unsigned j = 0; j < n; ++j) {
        const double d = E - a[j];
        const double q = g2 + d * d;
        re += b[j] * d / q;
        im += -g * b[j] / q;
      }
      Re[i] = re;
      Im[i] = im;
    }
  } else if (S->NE > 0 && S->dE != 0.0) {
    ZeroWidthPoles(shift, P, S);
  } else {
    // Weight per unit energy needs a step.
    std::printf("Error in ListOfPolesToSpectrum: a spectrum of zero width needs a grid of at least two points\n");
  }
  return 0;
}

void TriDiagonalMatrixToSpectrum(double shift, const TriDiagonalMatrixType& M, SpectraType* S) {
  if (S->Gamma == 0.0) {
    ListOfPoles P;
    if (TriDiagonalMatrixToListOfPoles(M, &P) != 0) return;
    ListOfPolesToSpectrum(shift, P, S);
    FreeListOfPoles(&P);
    return;
  }
  CoarseGridNotice(S,
                   "\n\nNeed more then five points per lorenzian FWHM in order to represent a spectrum "
                   "accurately\n");
  const unsigned N = M.N;
  const double g = 0.5 * S->Gamma;
  const double b02 = N > 0 ? M.b[0] * M.b[0] : 0.0;
  // The continued fraction from the bottom up, for kLanes points at once: each level's divisions
  // wait for the level below, so one point at a time waits on every division, while independent
  // points fill the divider (and its vector lanes). Every point gets the same operations as alone.
  constexpr int kLanes = 8;
  const int NE = S->NE;
  for (int i0 = 0; i0 <= NE; i0 += kLanes) {
    const int lanes = std::min(kLanes, NE + 1 - i0);
    if (N == 0) {
      for (int l = 0; l < lanes; ++l) {
        S->Re[i0 + l] = M.a[0];
        S->Im[i0 + l] = 0.0;
      }
      continue;
    }
    double w[kLanes], re[kLanes], im[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      w[l] = shift + S->Emin + double(i0 + (l < lanes ? l : 0)) * S->dE;
      const double x = w[l] - M.a[N];
      const double d = x * x + g * g;
      re[l] = x / d;
      im[l] = -g / d;
    }
    for (unsigned k = N - 1; k >= 1; --k) {
      const double b2 = M.b[k] * M.b[k];
      const double ak = M.a[k];
#pragma omp simd
      for (int l = 0; l < kLanes; ++l) {
        const double x = w[l] - ak - b2 * re[l];
        const double y = g - b2 * im[l];
        const double d = x * x + y * y;
        re[l] = x / d;
        im[l] = -y / d;
      }
    }
    for (int l = 0; l < lanes; ++l) {
      S->Re[i0 + l] = M.a[0] + b02 * re[l];
      S->Im[i0 + l] = b02 * im[l];
    }
  }
  S->ZerothMoment = -b02;
  S->FirstMoment = M.a[0] - shift;
  for (unsigned k = 0; k < 5; ++k) {
    if (k < N) {
      S->ChainA[k] = M.a[k] - shift;
      S->ChainB[k] = M.b[k];
    } else {
      S->ChainA[k] = M.a[N] - shift;
      S->ChainB[k] = 0.0;
    }
  }
}

void AndersonImpurityMatrixToSpectrum(double shift, const AndersonMatrixType& M, SpectraType* S) {
  if (S->Gamma == 0.0) {
    ListOfPoles P;
    if (AndersonMatrixToListOfPoles(M, &P) != 0) return;
    ListOfPolesToSpectrum(shift, P, S);
    FreeListOfPoles(&P);
    return;
  }
  CoarseGridNotice(S,
                   "\n\nNeed more then five points per lorenzian FWHM in order to represent a spectrum "
                   "accurately \n");
  const unsigned N = M.N;
  const double g = 0.5 * S->Gamma;
  const double b02 = N > 0 ? M.b[0] * M.b[0] : 0.0;
  for (int i = 0; i <= S->NE; ++i) {
    const double w = shift + S->Emin + double(i) * S->dE;
    if (N == 0) {
      S->Re[i] = M.a[0];
      S->Im[i] = 0.0;
      continue;
    }
    double dre = 0.0, dim = 0.0;
    for (unsigned k = 1; k < N; ++k) {
      const double bk2 = M.b[k] * M.b[k];
      const double d = w - M.a[k + 1];
      const double q = g * g + d * d;
      dre += bk2 * d / q;
      dim += -g * bk2 / q;
    }
    const double x = w - M.a[1] - dre;
    const double y = g - dim;
    const double q = x * x + y * y;
    S->Re[i] = M.a[0] + b02 * x / q;
    S->Im[i] = b02 * (dim - g) / q;
  }
  S->ZerothMoment = -b02;
  S->FirstMoment = N > 0 ? M.a[1] : M.a[0];
  // The weight b0^2, as the zero-width path (through the star's poles) gives it.
  S->ChainB[0] = N > 0 ? std::fabs(M.b[0]) : 0.0;
}

int ListOfPolesToSpectrumOld(double shift, const ListOfPoles& P, SpectraType* S) {
  TriDiagonalMatrixType chain;
  if (ListOfPolesToTridiagonalMatrix(P, &chain, P.N) != 0) return 0;
  TriDiagonalMatrixToSpectrum(shift, chain, S);
  FreeTriDiagonalMatrix(&chain);
  return 0;
}

int ListOfPolesToSpectrumGaussian(double shift, const ListOfPoles& P, SpectraType* S, double W) {
  if (!(W > 0.0)) {
    std::printf("Error in ListOfPolesToSpectrumGaussian: the Gaussian width must be positive, not %g\n", W);
    return 1;
  }
  GaussianLines(shift, P, S, W);
  return 0;
}

int TriDiagonalMatrixToSpectrumGaussian(double shift, const TriDiagonalMatrixType& M, SpectraType* S, double W) {
  if (!(W > 0.0)) {
    std::printf("Error in TriDiagonalMatrixToSpectrumGaussian: the Gaussian width must be positive, not %g\n", W);
    return 1;
  }
  ListOfPoles P;
  if (TriDiagonalMatrixToListOfPoles(M, &P) != 0) return 1;
  GaussianLines(shift, P, S, W);
  FreeListOfPoles(&P);
  return 0;
}
