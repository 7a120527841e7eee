// Trapezoid Slater integrals, average Coulomb energies and the radial Hartree-Fock potential.
#include "atomic/radial/radial_coulomb_energies.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "numeric/special/wigner.h"

namespace {

// I_k(f, g) over the interior points with the trapezoid weights.
double TrapezoidSlater(unsigned N, const double* x, const double* xpow, const double* f, const double* g, int k) {
  // Without an interior point the integral is zero, and a negative order has no row in the power
  // table.
  if (N < 3 || k < 0) return 0.0;
  const double* inner = xpow + static_cast<size_t>(k) * N;
  // Inner is x^k and outer x^(k+1), so inner[p] / outer[q] is the Coulomb kernel as long as p lies
  // below q.
  const double* outer = xpow + static_cast<size_t>(k + 1) * N;
  double sum = 0.0;
  for (unsigned p = 1; p + 1 < N; ++p) {
    const double wp = 0.5 * (x[p + 1] - x[p - 1]);
    // At equal radii the kernel x^k / x^(k+1) is 1/x at any order. The endpoints are skipped, so
    // x[0] = 0 divides nothing.
    sum += wp * wp * f[p] * g[p] / x[p];
    for (unsigned q = p + 1; q + 1 < N; ++q) {
      const double wq = 0.5 * (x[q + 1] - x[q - 1]);
      // Only q > p is visited; the two products cover both orders of the radii.
      sum += wp * wq * (inner[p] / outer[q]) * (f[p] * g[q] + g[p] * f[q]);
    }
  }
  return sum;
}

inline int OrbitalL(int kappa) { return kappa > 0 ? kappa : -kappa - 1; }

// The smallest order >= |2j1 - 2j2|/2 with l1 + l2 + k even.
inline int FirstExchangeOrder(int twoj1, int twoj2, int l1, int l2) {
  int k = std::abs(twoj1 - twoj2) / 2;
  // Orbitals with 2j = 1, l = 0 and 2j = 3, l = 2 start at k = 1, an odd sum, and move to k = 2.
  if ((l1 + l2 + k) % 2 != 0) ++k;
  return k;
}

}  // namespace

double Calculate_slater_integrals_with_reduced_prefactor(unsigned N, const double* x, const double* xpow,
                                                         const double* rhoAC, const double* rhoBD, int twojA, int twojB,
                                                         int twojC, int twojD, int kmin, int kmax, double* out) {
  const double prefactor = std::sqrt((twojC + 1.0) * (twojA + 1.0)) * std::sqrt((twojD + 1.0) * (twojB + 1.0));
  double last = 0.0;
  for (int k = kmin; k <= kmax; k += 2) {
    const double angular =
        ThreeJSymbolHalf(twojA, -1, twojC, 1, 2 * k, 0) * ThreeJSymbolHalf(twojB, -1, twojD, 1, 2 * k, 0);
    last = N < 3 ? 0.0 : prefactor * angular * TrapezoidSlater(N, x, xpow, rhoAC, rhoBD, k);
    // With kmin = 1 the orders 1, 3, 5 land in slots 0, 1, 2. A grid without interior points still
    // fills them, with zeros.
    out[(k - kmin) / 2] = last;
  }
  return last;
}

double Average_Coulomb_energy_one_shell(unsigned N, const double* x, const double* xpow, const double* rho, int twoj) {
  if (N < 3) return 0.0;
  double exchange = 0.0;
  // The k = 0 exchange is already inside the F^0 term: for twoj = 3 the 16 direct terms less 4
  // exchange terms leave 12 F^0 over 12 allowed pairs. For twoj = 1 no order remains.
  for (int k = 2; k <= twoj; k += 2) {
    const double w = ThreeJSymbolHalf(twoj, -1, twoj, 1, 2 * k, 0);
    exchange += w * w * TrapezoidSlater(N, x, xpow, rho, rho, k);
  }
  // Of the (2j+1)^2 ordered m pairs the 2j+1 with m1 = m2 are excluded by the Pauli principle.
  return TrapezoidSlater(N, x, xpow, rho, rho, 0) - (twoj + 1.0) / twoj * exchange;
}

double Average_Coulomb_energy_two_shells(unsigned N, const double* x, const double* xpow, const double* rho1,
                                         const double* rho2, const double* rho12, int twoj1, int twoj2, int kappa1,
                                         int kappa2) {
  if (N < 3) return 0.0;
  double exchange = 0.0;
  // No Pauli rescaling is needed here because the electrons sit in different shells. Kappas -1 and
  // -2 (2j = 1 and 3) give k = 1 alone.
  for (int k = FirstExchangeOrder(twoj1, twoj2, OrbitalL(kappa1), OrbitalL(kappa2)); k <= (twoj1 + twoj2) / 2; k += 2) {
    const double w = ThreeJSymbolHalf(twoj1, -1, twoj2, 1, 2 * k, 0);
    exchange += w * w * TrapezoidSlater(N, x, xpow, rho12, rho12, k);
  }
  return TrapezoidSlater(N, x, xpow, rho1, rho2, 0) - exchange;
}

double Coulomb_integral(int n, double x1, double x2, double y1, double y2) {
  // The line is split as y = s r + a, so each part integrates as a pure power. For n = 0 from (1,
  // 1) to (2, 3), s = 2 and a = -1 give 3 - 1 = 2. Equal abscissae would divide by zero.
  const double s = (y2 - y1) / (x2 - x1);
  const double a = y2 - s * x2;
  // Orders -1 and -2 make one of the two powers 1/r, whose integral is a logarithm; the general
  // formula would divide by n + 1 = 0 or n + 2 = 0.
  if (n == -1) return s * (x2 - x1) + a * std::log(x2 / x1);
  if (n == -2) return s * std::log(x2 / x1) - a * (1.0 / x2 - 1.0 / x1);
  const double p1 = std::pow(x1, n + 1), p2 = std::pow(x2, n + 1);
  return s / (n + 2) * (x2 * p2 - x1 * p1) + a / (n + 1) * (p2 - p1);
}

namespace {

inline double OrbitalDensity(const double* P, const double* Q, int i, int N, int p) {
  const size_t at = static_cast<size_t>(i) * N + p;
  return P[at] * P[at] + Q[at] * Q[at];
}

// Inner and outer radial potentials of f for the orders 0 .. K on the points 1 .. m-1:
// inner[k][p] = A_k(p), outer[k][p] = B_k(p).
void RadialMultipolePotentials(const double* x, const std::vector<double>& f, int m, int K,
                               std::vector<std::vector<double>>& inner, std::vector<std::vector<double>>& outer,
                               int N) {
  inner.assign(static_cast<size_t>(K) + 1, std::vector<double>(N, 0.0));
  outer.assign(static_cast<size_t>(K) + 1, std::vector<double>(N, 0.0));
  if (m < 2) return;
  for (int k = 0; k <= K; ++k) {
    std::vector<double>& A = inner[k];
    std::vector<double>& B = outer[k];
    A[1] = std::pow(x[1], -k - 1) * Coulomb_integral(k, x[0], x[1], f[0], f[1]);
    // Multiplying by x[p-1]^(k+1) recovers the bare integral up to the previous point; the new
    // segment is added and the sum scaled to x[p], so one pass serves all points.
    for (int p = 2; p < m; ++p)
      A[p] = (std::pow(x[p - 1], k + 1) * A[p - 1] + Coulomb_integral(k, x[p - 1], x[p], f[p - 1], f[p])) /
             std::pow(x[p], k + 1);
    double tail = 0.0;
    for (int q = 1; q + 1 < m; ++q) tail += Coulomb_integral(-k - 1, x[q], x[q + 1], f[q], f[q + 1]);
    B[1] = std::pow(x[1], k) * tail;
    // B starts from the whole integral out to point m-1 and loses one segment per step, reaching
    // zero at m-1 up to rounding. Starting at point 1 keeps x[0] out of the negative powers.
    for (int p = 2; p < m; ++p)
      B[p] = (B[p - 1] / std::pow(x[p - 1], k) - Coulomb_integral(-k - 1, x[p - 1], x[p], f[p - 1], f[p])) *
             std::pow(x[p], k);
  }
}

}  // namespace

void Calc_total_Density(double* P, double* Q, double* occ, int n, double* rho, int N, int* cut, double eps, int& imax) {
  for (int p = 0; p < N; ++p) rho[p] = 0.0;
  imax = 0;
  for (int i = 0; i < n; ++i) {
    if (N < 2) {
      cut[i] = 1;
      continue;
    }
    int p = 1;
    // The first loop climbs through the small density near the origin, which the eps test alone
    // would take for the tail. Densities of 2, 5, 12, 8, 3, 1 eps at points 1 to 6 give cut = 6,
    // the first point not counted.
    while (p < N && OrbitalDensity(P, Q, i, N, p) < 10.0 * eps) {
      rho[p] += occ[i] * OrbitalDensity(P, Q, i, N, p);
      ++p;
    }
    while (p < N && OrbitalDensity(P, Q, i, N, p) > eps) {
      rho[p] += occ[i] * OrbitalDensity(P, Q, i, N, p);
      ++p;
    }
    cut[i] = p;
  }
  for (int i = 1; i < n; ++i)
    if (cut[i] > cut[imax]) imax = i;
}

void Calc_HF_Potential(double* x, int N, double* P, double* Q, double* occ, int* kappa, int n, double* V, double eps) {
  for (int p = 0; p < N; ++p) V[p] = 0.0;
  if (N < 2 || n <= 0) return;
  std::vector<double> rho(N, 0.0);
  std::vector<int> cut(n, 1);
  int imax = 0;
  Calc_total_Density(P, Q, occ, n, rho.data(), N, cut.data(), eps, imax);
  // Density fraction of an orbital term; 0 where no density is left (an empty orbital).
  auto fraction = [&](double part, int p) { return rho[p] > 0.0 ? part / rho[p] : 0.0; };

  std::vector<std::vector<double>> inner, outer;
  std::vector<double> f(N);
  for (int i = 0; i < n; ++i) {
    const int twoj = 2 * std::abs(kappa[i]) - 1;
    const int li = OrbitalL(kappa[i]);
    // The own-shell sum uses even k below twoj, so twoj - 1 is the highest order read; order 0 is
    // needed even for twoj = 1.
    const int K = std::max(0, twoj - 1);
    for (int p = 0; p < N; ++p) f[p] = OrbitalDensity(P, Q, i, N, p);
    RadialMultipolePotentials(x, f, cut[i], K, inner, outer, N);
    const double shellWeight = twoj >= 3 ? (twoj + 1.0) / twoj : 0.0;
    // Own terms inside the cut-off.
    for (int p = 1; p < cut[i]; ++p) {
      // The factor removes the electron's own share: a lone orbital with occ = 2 has f / rho =
      // 1/2, leaving the potential of one other electron.
      V[p] += occ[i] * (1.0 - fraction(f[p], p)) * (inner[0][p] + outer[0][p]);
      double X = 0.0;
      for (int k = 2; k < twoj; k += 2) {
        const double w = ThreeJSymbolHalf(twoj, -1, 2 * k, 0, twoj, 1);
        X += w * w * (inner[k][p] + outer[k][p]);
      }
      V[p] += occ[i] * (occ[i] - 1.0) * fraction(f[p], p) * (-shellWeight * X);
    }
    // Tails of the inner potentials beyond the cut-off.
    std::vector<double> A(static_cast<size_t>(K) + 1);
    for (int k = 0; k <= K; ++k) A[k] = cut[i] >= 2 ? inner[k][cut[i] - 1] : 0.0;
    for (int p = std::max(cut[i], 1); p < N; ++p) {
      // Past the cut-off the enclosed integral stays fixed and only the factor 1 / x^(k+1)
      // changes: doubling the radius halves A[0] and divides A[2] by 8.
      for (int k = 0; k <= K; ++k) A[k] *= std::pow(x[p - 1] / x[p], k + 1);
      if (i == imax) {
        double X = 0.0;
        for (int k = 2; k < twoj; k += 2) {
          const double w = ThreeJSymbolHalf(twoj, -1, 2 * k, 0, twoj, 1);
          X += w * w * A[k];
        }
        // Here rho is zero, as no orbital counts beyond the farthest cut-off, so the fraction
        // takes its limit for this orbital alone, 1 / occ. That turns occ (1 - 1/occ) and occ (occ
        // - 1) / occ into occ - 1.
        V[p] += (occ[i] - 1.0) * A[0] + (occ[i] - 1.0) * (-shellWeight * X);
      } else {
        V[p] += occ[i] * A[0];
      }
    }
    // Exchange with the later orbitals, every allowed order up to j_i + j_j.
    for (int j = i + 1; j < n; ++j) {
      const int twojj = 2 * std::abs(kappa[j]) - 1;
      const int kFirst = FirstExchangeOrder(twoj, twojj, li, OrbitalL(kappa[j]));
      const int kLast = (twoj + twojj) / 2;
      if (kFirst > kLast) continue;
      const int m = std::min(cut[i], cut[j]);
      for (int p = 0; p < N; ++p) {
        const size_t a = static_cast<size_t>(i) * N + p, b = static_cast<size_t>(j) * N + p;
        // This overwrites the orbital density in f, so the own terms of orbital i must be finished
        // first.
        f[p] = P[a] * P[b] + Q[a] * Q[b];
      }
      std::vector<std::vector<double>> pairInner, pairOuter;
      RadialMultipolePotentials(x, f, m, kLast, pairInner, pairOuter, N);
      for (int p = 1; p < m; ++p) {
        double X = 0.0;
        for (int k = kFirst; k <= kLast; k += 2) {
          const double w = ThreeJSymbolHalf(twoj, -1, 2 * k, 0, twojj, 1);
          X -= w * w * (pairInner[k][p] + pairOuter[k][p]);
        }
        // Each pair is visited once, and the factor 2 stands for both (i, j) and (j, i).
        V[p] += 2.0 * occ[i] * occ[j] * fraction(f[p], p) * X;
      }
    }
  }
}
