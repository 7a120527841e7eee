// Spectra of retarded functions: the Kramers-Kronig transform, moments, causality repair, G0 from
// G and a self-energy, and the Fermi energy.
#include "numeric/spectrum_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/parallel_work.h"
#include "numeric/line_shapes.h"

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

// ---- moments, causality repair, G0 and the Fermi energy ----------------------------------------

namespace {

constexpr double kAnalysisPi = 3.141592653589793;
constexpr double kAnalysisFwhmToSigma = 2.3548200450309493;
constexpr double kAnalysisSqrtTwoPi = 2.5066282746310002;

bool AnalysisUsable(const SpectraType* S) {
  if (S == nullptr || S->NE < 0) return false;
  const size_t n = size_t(S->NE) + 1;
  return S->Re.size() >= n && S->Im.size() >= n;
}

// Width of the smoothing Gaussian: ten pole ranges as FWHM, one grid step for an empty range.
double AnalysisSmoothingSigma(const SpectraType& S) {
  const double sigma = 10.0 * (S.EmaxPole - S.EminPole) / kAnalysisFwhmToSigma;
  return sigma > 0.0 ? sigma : std::fabs(S.dE);
}

// s[i] = dE/(sigma sqrt(2 pi)) sum_j exp(-(dE (i-j))^2 / (2 sigma^2)) Im[j]. The Gaussian factor
// depends on |i - j| only, so it is tabulated once.
std::vector<double> AnalysisSmoothedIm(const SpectraType& S, double sigma) {
  const int64_t n = int64_t(S.NE) + 1;
  std::vector<double> kernel(static_cast<size_t>(n)), s(static_cast<size_t>(n));
  const double twoSigma2 = 2.0 * sigma * sigma;
  for (int64_t k = 0; k < n; ++k) {
    const double x = S.dE * double(k);
    kernel[size_t(k)] = std::exp(-(x * x) / twoSigma2);
  }
  const double prefactor = S.dE / (sigma * kAnalysisSqrtTwoPi);
  const double* Im = S.Im.data();
  const double* K = kernel.data();
  const bool parallel = korvan::WorthParallel(double(n) * double(n));
#pragma omp parallel for schedule(static) if (parallel)
  for (int64_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int64_t j = 0; j < i; ++j) sum += K[i - j] * Im[j];
    for (int64_t j = i; j < n; ++j) sum += K[j - i] * Im[j];
    s[size_t(i)] = prefactor * sum;
  }
  return s;
}

// The energy of the smallest value of s: the vertex of the parabola through it and its two
// neighbours, or the point itself at an end of the grid or where the parabola is flat.
double AnalysisMinimumEnergy(const SpectraType& S, const std::vector<double>& s) {
  size_t m = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] < s[m]) m = i;
  double offset = 0.0;
  if (m > 0 && m + 1 < s.size()) {
    const double denominator = 2.0 * (s[m - 1] + s[m + 1]) - 4.0 * s[m];
    if (denominator != 0.0) offset = (s[m - 1] - s[m + 1]) / denominator;
  }
  return S.Emin + S.dE * (double(m) + offset);
}

double AnalysisEndCorrectedSum(const SpectraType& S) {
  const double* Im = S.Im.data();
  const int NE = S.NE;
  double Z = (Im[0] + Im[NE]) / 2.0;
  for (int i = 1; i < NE; ++i) Z += Im[i] + (Im[i - 1] - 2.0 * Im[i] + Im[i + 1]) * 0.041666666666666664;
  return Z;
}

// The Lorentzian model of the spectrum's moments, with the sign of ZerothMoment.
double AnalysisModel(const SpectraType& S, double E) {
  const double g = S.Gamma / 2.0, x = E - S.FirstMoment;
  return (S.ZerothMoment / kAnalysisPi) * g / (x * x + g * g);
}

void AnalysisWingBlend(SpectraType* S) {
  for (int i = 0; i <= S->NE; ++i) {
    const double E = S->Emin + double(i) * S->dE;
    if (E < S->EminPole)
      S->Im[i] = ((E - S->Emin) * S->Im[i] + (S->EminPole - E) * AnalysisModel(*S, E)) / (S->EminPole - S->Emin);
    else if (E > S->EmaxPole)
      S->Im[i] = ((S->Emax - E) * S->Im[i] + (E - S->EmaxPole) * AnalysisModel(*S, E)) / (S->Emax - S->EmaxPole);
  }
}

}  // namespace

void CalculateZerothMoment(SpectraType* S) {
  if (!AnalysisUsable(S)) return;
  S->ZerothMoment = S->dE * AnalysisEndCorrectedSum(*S);
}

void CalculateFirstMoment(SpectraType* S) {
  if (!AnalysisUsable(S)) return;
  const double E = AnalysisMinimumEnergy(*S, AnalysisSmoothedIm(*S, AnalysisSmoothingSigma(*S)));
  if (E > S->EmaxPole || E < S->EminPole) {
    S->FirstMoment = (S->EmaxPole + S->EminPole) / 2.0;
    std::printf("WARNING\nFirst moment could not be determined; placed it inbetween EmaxPole and EminPole\n");
  } else {
    S->FirstMoment = E;
  }
}

void CalculateMoment(SpectraType* S) {
  if (!AnalysisUsable(S)) return;
  const double sigma = AnalysisSmoothingSigma(*S);
  std::vector<double> s = AnalysisSmoothedIm(*S, sigma);
  double E1 = AnalysisMinimumEnergy(*S, s);
  if (E1 > S->EmaxPole || E1 < S->EminPole) {
    std::printf("WARNING\nFirst moment outside range EmaxPole and EminPole\n");
    std::printf("EminPole       =%22.15E\n", S->EminPole);
    std::printf("EmaxPole       =%22.15E\n", S->EmaxPole);
    std::printf("FirstMoment old=%22.15E\n", E1);
    E1 = (S->EmaxPole + S->EminPole) / 2.0;
    std::printf("FirstMoment new=%22.15E\n", E1);
  }
  S->FirstMoment = E1;
  const double a1 = std::atan(2.0 * (E1 - S->Emin) / S->Gamma);
  const double a2 = std::atan(2.0 * (S->Emax - E1) / S->Gamma);
  S->ZerothMoment = kAnalysisPi * AnalysisEndCorrectedSum(*S) * S->dE / (a1 + a2);

  // The window is extended by the model on its shorter side, so that the peak is searched on a
  // window symmetric about it. A grid without a positive step has no such extension.
  const double mid = (S->Emin + S->Emax) / 2.0;
  const double prefactor = S->dE / (sigma * kAnalysisSqrtTwoPi);
  const double twoSigma2 = 2.0 * sigma * sigma;
  auto addTail = [&](double E) {
    const double weight = prefactor * AnalysisModel(*S, E);
    for (int i = 0; i <= S->NE; ++i) {
      const double x = S->Emin + double(i) * S->dE - E;
      s[size_t(i)] += weight * std::exp(-(x * x) / twoSigma2);
    }
  };
  if (S->dE > 0.0 && std::isfinite(S->dE)) {
    if (E1 > mid) {
      for (double E = S->Emax + S->dE; E < 2.0 * E1 - S->Emin; E += S->dE) addTail(E);
    } else if (E1 < mid) {
      for (double E = S->Emin - S->dE; E > 2.0 * E1 - S->Emax; E -= S->dE) addTail(E);
    }
  }
  const double E = AnalysisMinimumEnergy(*S, s);
  if (E > S->EmaxPole || E < S->EminPole) {
    S->FirstMoment = (S->EmaxPole + S->EminPole) / 2.0;
    std::printf("WARNING\n");
  } else {
    S->FirstMoment = E;
  }
}

void RemovePositiveImPart(SpectraType* S) {
  if (!AnalysisUsable(S)) return;
  korvan::RedistributeSignedPart(S->Im.data(), unsigned(S->NE), -1.0, "RemovePositiveImPart");
}

void ReplaceImWings(SpectraType* S) {
  if (!AnalysisUsable(S)) return;
  AnalysisWingBlend(S);
}

void MakeGPhysical(SpectraType* S) {
  if (!AnalysisUsable(S)) return;
  RemovePositiveImPart(S);
  AnalysisWingBlend(S);
  KramersKronigImToRe(S);
}

void MakeSigmaPhysical(SpectraType* S) {
  if (!AnalysisUsable(S)) return;
  RemovePositiveImPart(S);
  AnalysisWingBlend(S);
  double before = 0.0;
  for (int i = 0; i <= S->NE; ++i) before += S->Re[i];
  KramersKronigImToRe(S);
  double after = 0.0;
  for (int i = 0; i <= S->NE; ++i) after += S->Re[i];
  const double offset = (before - after) / double(S->NE + 1);
  for (int i = 0; i <= S->NE; ++i) S->Re[i] += offset;
  std::printf("Constant Re ofset of Sigma %22.15lf\n", offset);
}

void CalculateG0fromSandGSpectralRepresentation(SpectraType* G0, const SpectraType& G, const SpectraType& Sigma) {
  if (G0 == nullptr || !AnalysisUsable(&G)) return;
  const size_t n = size_t(G.NE) + 1;
  if (G0->Re.size() < n || G0->Im.size() < n || Sigma.Re.size() < n || Sigma.Im.size() < n) {
    std::printf("error in CalculateG0fromSandGSpectralRepresentation: G has %u points, G0 holds %u and Sigma %u; "
                "G0 is left unchanged\n",
                unsigned(n), unsigned(std::min(G0->Re.size(), G0->Im.size())),
                unsigned(std::min(Sigma.Re.size(), Sigma.Im.size())));
    std::fflush(stdout);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const double gr = G.Re[i], gi = G.Im[i], sr = Sigma.Re[i], si = Sigma.Im[i];
    const double g2 = gr * gr + gi * gi, s2 = sr * sr + si * si;
    const double D = 1.0 + 2.0 * (gr * sr - gi * si) + g2 * s2;
    G0->Re[i] = (gr + sr * g2) / D;
    G0->Im[i] = (gi - si * g2) / D;
  }
  const double EminPole = std::min(Sigma.EminPole, G.EminPole), EmaxPole = std::max(G.EmaxPole, Sigma.EmaxPole);
  G0->NE = G.NE;
  G0->Emin = G.Emin;
  G0->Emax = G.Emax;
  G0->dE = G.dE;
  G0->Gamma = G.Gamma;
  G0->EminPole = EminPole;
  G0->EmaxPole = EmaxPole;
  G0->ZerothMoment = G0->dE * AnalysisEndCorrectedSum(*G0);
  CalculateFirstMoment(G0);
}

double SpectraCalculateFermiEnergy(const SpectraType& S, double count) {
  if (!AnalysisUsable(&S)) return S.Emax;
  const double a = std::atan(2.0 * (S.FirstMoment - S.Emin) / S.Gamma);
  double acc = -S.ZerothMoment * (0.5 - a / kAnalysisPi) - S.Im[0] * S.dE / 2.0;
  int i = 0;
  double step = S.dE * S.Im[0];
  while (count > acc) {
    if (i == S.NE) {
      std::printf("error in SpectraCalculateFermiEnergy: the spectrum holds a weight of %.15g, less than the count "
                  "%.15g; Emax is returned\n",
                  acc, count);
      std::fflush(stdout);
      return S.Emax;
    }
    ++i;
    step = S.dE * S.Im[i];
    acc -= step;
  }
  const double fraction = step != 0.0 ? (acc - count) / step : 0.0;
  return S.Emin + S.dE * (double(i) + 0.5 + fraction);
}
