// Fermi filling of one-electron levels.
#include "manybody/meanfield/fermi_occupation.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "host/interpolation.h"

namespace {

constexpr double kElectronTolerance = 2.220446049250313e-14;
// The share of a missed electron count from which the levels at the Fermi energy share it.
constexpr double kShareMiss = 1e-10;

double Occupation(const double* eps, unsigned n, double T, double mu) {
  double N = 0.0;
  for (unsigned i = 0; i < n; ++i) N += FermiOccupation(eps[i] - mu, T);
  return N;
}

double Energy(const double* eps, unsigned n, double T, double mu) {
  double E = 0.0;
  for (unsigned i = 0; i < n; ++i) E += eps[i] * FermiOccupation(eps[i] - mu, T);
  return E;
}

// The bisection of the first search pushes its bracket outwards by the missing number of
// electrons, an energy of a few units per step: where mu lies further from the levels than 64 such
// pushes (a temperature far above the levels' spread, mu near -T ln((n - N)/N)), it never brackets
// mu, and the caller then shared the electrons equally over every level: at T = 100 on the levels
// of 10Dq = 1 the e_g and t_2g occupations came out equal and the band energy 0 instead of -0.0038.
// This search widens the bracket by doubling from the spread and T, then bisects it. It writes mu
// and E only when it converges.
bool BracketedChemicalPotential(const double* eps, unsigned n, double T, double N, double lo, double hi, double* mu,
                                double* E) {
  // A count a few roundings outside [0, n] (the trace of an empty or a full density matrix) is
  // looked for at its end: no mu holds more than n electrons or fewer than 0, and the doubling
  // then ran off to infinity, leaving the first search's mu and 2.16 of 3 electrons at T = 100.
  // The rounding allowed is that of MeanFieldGroundstate's trace, 1e-12 per level.
  const double slack = 1e-12 * std::fmax(1.0, double(n));
  if (N < 0.0 && N >= -slack) N = 0.0;
  if (N > double(n) && N <= double(n) + slack) N = double(n);
  const double start = std::fmax(std::fmax(hi - lo, T), 1.0);
  double width = start;
  while (Occupation(eps, n, T, lo) > N) {
    lo -= width;
    width *= 2.0;
    if (!std::isfinite(lo)) return false;
  }
  width = start;
  while (Occupation(eps, n, T, hi) < N) {
    hi += width;
    width *= 2.0;
    if (!std::isfinite(hi)) return false;
  }
  for (int step = 0; step < 4096; ++step) {
    const double m = lo + (hi - lo) / 2.0;
    const double Nm = Occupation(eps, n, T, m);
    if (std::fabs(Nm - N) < kElectronTolerance) {
      *mu = m;
      *E = Energy(eps, n, T, m);
      return true;
    }
    if (m <= lo || m >= hi) return false;  // the bracket is down to neighbouring doubles
    if (Nm > N)
      hi = m;
    else
      lo = m;
  }
  return false;
}

}  // namespace

double FermiOccupation(double x, double T) {
  if (x == 0.0) return 0.5;
  if (x <= -37.0 * T) return 1.0;
  if (x >= 37.0 * T) return 0.0;
  return 1.0 / (1.0 + std::exp(x / T));
}

int CalculateChemicalPotentialFromListOfEigenvalues(const double* eps, unsigned n, double T, double N, double* mu,
                                                    double* E) {
  if (n == 0) {
    std::printf("Warning: CalculateChemicalPotentialFromListOfEigenvalues called without levels\n");
    std::fflush(stdout);
    *E = 0.0;
    return 1;
  }
  double lo = eps[0], hi = eps[0];
  for (unsigned i = 1; i < n; ++i) {
    lo = std::fmin(lo, eps[i]);
    hi = std::fmax(hi, eps[i]);
  }
  const double first = lo, last = hi;
  double Nlo = Occupation(eps, n, T, lo), Nhi = Occupation(eps, n, T, hi);
  for (int step = 1;; ++step) {
    // The bracket is pushed outwards by the missing electrons when N lies outside [Nlo, Nhi].
    const double a = Nlo > N ? lo + (N - Nlo) : lo;
    const double b = N > Nhi ? hi + (N - Nhi) : hi;
    const double m = (a + b) / 2.0;
    *mu = m;
    const double Nm = Occupation(eps, n, T, m);
    if (std::fabs(Nm - N) < kElectronTolerance) {
      *E = Energy(eps, n, T, m);
      return 0;
    }
    if (step == 64) {
      if (BracketedChemicalPotential(eps, n, T, N, first, last, mu, E)) return 0;
      std::printf("Warning: CalculateChemicalPotentialFromListOfEigenvalues did not converge in %i steps "
                  "musmaller=%22.15E mularger=%22.15E\nOccupation is %22.15E wheras it should be %22.15E\n",
                  64, a, b, Nm, N);
      std::fflush(stdout);
      *E = Energy(eps, n, T, m);
      return 1;
    }
    if (Nm > N) {
      hi = m;
      Nhi = Nm;
      lo = a;
    } else {
      lo = m;
      Nlo = Nm;
      hi = b;
    }
  }
}

std::vector<double> FermiOccupations(const double* eps, unsigned n, double T, double N, double mu) {
  std::vector<double> f(n);
  double total = 0.0, largest = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    f[i] = FermiOccupation(eps[i] - mu, T);
    total += f[i];
    largest = std::fmax(largest, std::fabs(eps[i]));
  }
  // A miss of rounding size (a search at a moderate T that ended a few ulps short) is left alone.
  if (!(std::fabs(total - N) > kShareMiss * std::fmax(1.0, N)) || !(N >= 0.0 && N <= double(n))) return f;
  // The tolerance of a share: a few roundings of N.
  const double slack = 64.0 * 2.220446049250313e-16 * (1.0 + N);
  for (double w = std::fmax(37.0 * T, 1e-10 * (1.0 + largest)); std::isfinite(w); w *= 10.0) {
    double outside = 0.0;
    unsigned count = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (std::fabs(eps[i] - mu) <= w) ++count;
      else outside += f[i];
    }
    if (count == 0) continue;
    const double share = (N - outside) / double(count);
    if (!(share >= -slack && share <= 1.0 + slack)) continue;
    for (unsigned i = 0; i < n; ++i)
      if (std::fabs(eps[i] - mu) <= w) f[i] = std::fmin(1.0, std::fmax(0.0, share));
    return f;
  }
  return f;
}

int CalculateTotalEnergyFromListOfEigenvalues(const double* eps, unsigned n, double T, double mu, double* E) {
  *E = Energy(eps, n, T, mu);
  return 0;
}

int DetermineMuFromEigensystem(const MatrixType& V, const double* eps, double filling, double T, double* mu) {
  if (!(filling > 0.0 && filling < 1.0)) return 0;
  auto orbital = [&](double m) {
    double O = 0.0;
    for (int i = 0; i < V.Ni; ++i) {
      const double c = V.re[i][0];
      O += FermiOccupation(eps[i] - m, T) * c * c;
    }
    return O;
  };
  std::vector<double> x, y;
  double m = *mu;
  for (int k = 0;; ++k) {
    const double residual = orbital(m) - filling;
    x.push_back(m);
    y.push_back(residual);
    const bool converged = std::fabs(residual) < kElectronTolerance;
    if (k == 30) {
      std::printf("in DetermineMuFromEigensystem reached maximum itterations\n");
      std::fflush(stdout);
      break;
    }
    if (converged) break;
    m = k == 0 ? m + 0.1 : InterpolateRoot(x.data(), y.data(), unsigned(x.size()));
  }
  *mu = x.back();
  return 0;
}
