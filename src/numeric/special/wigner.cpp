// Wigner 3j symbols (Racah sum on factorials from one extended-precision table) and the coupling
// coefficients of the Coulomb, Breit and dipole builders.
#include "numeric/special/wigner.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "numeric/special/special_functions.h"

static_assert(ThreeJMaxMomentumSum + 1 < korvan::special::FactorialTableSize);

namespace {

inline bool Odd(int v) { return v & 1; }
inline int Max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
inline int Min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// The 3j symbol on doubled arguments. The parity tests make every halved quantity whole, so the
// Racah sum below sees only true factorial arguments (a half-integer projection on an integer
// momentum, or an odd doubled sum, is no symbol at all and gives 0).
double ThreeJDoubled(int tj1, int tm1, int tj2, int tm2, int tj3, int tm3) {
  if (tm1 + tm2 + tm3 != 0) return 0.0;
  if (tj1 + tj2 < tj3 || tj2 + tj3 < tj1 || tj1 + tj3 < tj2) return 0.0;
  if (std::abs(tm1) > tj1 || std::abs(tm2) > tj2 || std::abs(tm3) > tj3) return 0.0;
  if (Odd(tj1 + tm1) || Odd(tj2 + tm2) || Odd(tj3 + tm3) || Odd(tj1 + tj2 + tj3)) return 0.0;
  const int sum = (tj1 + tj2 + tj3) / 2;
  if (sum > ThreeJMaxMomentumSum) return std::numeric_limits<double>::quiet_NaN();

  const long double* f = korvan::special::FactorialTable();
  const int a = (tj1 + tj2 - tj3) / 2;  // j1 + j2 - j3
  const int b = (tj1 - tm1) / 2;        // j1 - m1
  const int c = (tj2 + tm2) / 2;        // j2 + m2
  const int d = (tj3 - tj2 + tm1) / 2;  // j3 - j2 + m1
  const int e = (tj3 - tj1 - tm2) / 2;  // j3 - j1 - m2
  const int kmin = Max3(0, -d, -e);
  const int kmax = Min3(a, b, c);
  if (kmax < kmin) return 0.0;

  long double s = 0.0L;
  for (int k = kmin; k <= kmax; ++k) {
    const long double term = 1.0L / (f[k] * f[a - k] * f[b - k] * f[c - k] * f[d + k] * f[e + k]);
    s += Odd(k) ? -term : term;
  }
  const long double D = f[a] * f[(tj1 + tj3 - tj2) / 2] * f[(tj2 + tj3 - tj1) / 2] *
                        f[(tj1 + tm1) / 2] * f[b] * f[c] * f[(tj2 - tm2) / 2] *
                        f[(tj3 + tm3) / 2] * f[(tj3 - tm3) / 2] / f[sum + 1];
  const long double r = s * std::sqrt(D);
  return static_cast<double>(Odd((tj1 - tj2 - tm3) / 2) ? -r : r);
}

}  // namespace

double ThreeJSymbol(int j1, int m1, int j2, int m2, int j3, int m3) {
  return ThreeJDoubled(2 * j1, 2 * m1, 2 * j2, 2 * m2, 2 * j3, 2 * m3);
}

double ThreeJSymbolHalf(int j1x2, int m1x2, int j2x2, int m2x2, int j3x2, int m3x2) {
  return ThreeJDoubled(j1x2, m1x2, j2x2, m2x2, j3x2, m3x2);
}

double SlaterCoefficientC(int k, int l1, int m1, int l2, int m2) {
  if (k < std::abs(m1 - m2)) return 0.0;
  const double w = ThreeJSymbol(l1, 0, k, 0, l2, 0);
  if (w == 0.0) return 0.0;
  const double r = std::sqrt(static_cast<double>((2 * l1 + 1) * (2 * l2 + 1))) * w *
                   ThreeJSymbol(l1, -m1, k, m1 - m2, l2, m2);
  return Odd(m1) ? -r : r;
}

double SlaterCoefficientCjcoupling(int k, int l1, int j1x2, int m1x2, int l2, int j2x2, int m2x2) {
  if (!Odd(j1x2) || !Odd(m1x2) || !Odd(j2x2) || !Odd(m2x2)) return 0.0;
  const double down = ThreeJSymbolHalf(2 * l1, m1x2 + 1, 1, -1, j1x2, -m1x2) *
                      ThreeJSymbolHalf(2 * l2, m2x2 + 1, 1, -1, j2x2, -m2x2) *
                      SlaterCoefficientC(k, l1, (m1x2 + 1) / 2, l2, (m2x2 + 1) / 2);
  const double up = ThreeJSymbolHalf(2 * l1, m1x2 - 1, 1, 1, j1x2, -m1x2) *
                    ThreeJSymbolHalf(2 * l2, m2x2 - 1, 1, 1, j2x2, -m2x2) *
                    SlaterCoefficientC(k, l1, (m1x2 - 1) / 2, l2, (m2x2 - 1) / 2);
  const double r = std::sqrt(static_cast<double>((j1x2 + 1) * (j2x2 + 1))) * (down + up);
  return Odd(l1 + l2 + (m1x2 + m2x2) / 2 + 1) ? -r : r;
}

double CReducedJBasis(int kappaA, int kappaB, int k) {
  const int la = kappaA > 0 ? kappaA : -kappaA - 1;
  const int lb = kappaB > 0 ? kappaB : -kappaB - 1;
  if (Odd(la + lb + k)) return 0.0;
  const int ja2 = kappaA > 0 ? 2 * la - 1 : 2 * la + 1;
  const int jb2 = kappaB > 0 ? 2 * lb - 1 : 2 * lb + 1;
  const double r = std::sqrt(static_cast<double>((ja2 + 1) * (jb2 + 1))) *
                   ThreeJSymbolHalf(ja2, -1, jb2, 1, 2 * k, 0);
  return Odd(std::abs(kappaA)) ? -r : r;
}

double ClebschHalf(int j1x2, int m1x2, int j2x2, int m2x2, int Jx2, int Mx2) {
  const double r = std::sqrt(Jx2 + 1.0) * ThreeJSymbolHalf(j1x2, m1x2, j2x2, m2x2, Jx2, -Mx2);
  return ((j2x2 - j1x2 - Mx2) % 4 != 0) ? -r : r;
}

double YYYintegral(int l1, int m1, int l2, int m2, int l3, int m3) {
  const double r = std::sqrt(static_cast<double>((2 * l1 + 1) * (2 * l2 + 1) * (2 * l3 + 1)) /
                             12.566370614359172) *
                   ThreeJSymbol(l1, 0, l2, 0, l3, 0) * ThreeJSymbol(l1, -m1, l2, m2, l3, m3);
  return Odd(m1) ? -r : r;
}
