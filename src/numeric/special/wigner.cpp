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

// Up to this momentum sum every factorial product of the Racah sum stays inside the double range
// ((3J)! bounds the numerator of D), so the common small symbols take the fast double path.
constexpr int kDoubleMomentumSum = 56;

// The Racah sum on whole, already checked arguments (doubled values with matching parities).
template <class T>
double RacahSum(const T* f, const T* inv, int tj1, int tm1, int tj2, int tm2, int tj3, int tm3) {
  const int sum = (tj1 + tj2 + tj3) / 2;
  const int a = (tj1 + tj2 - tj3) / 2;  // j1 + j2 - j3
  const int b = (tj1 - tm1) / 2;        // j1 - m1
  const int c = (tj2 + tm2) / 2;        // j2 + m2
  const int d = (tj3 - tj2 + tm1) / 2;  // j3 - j2 + m1
  const int e = (tj3 - tj1 - tm2) / 2;  // j3 - j1 - m2
  const int kmin = Max3(0, -d, -e);
  const int kmax = Min3(a, b, c);
  if (kmax < kmin) return 0.0;
  T s = 0;
  for (int k = kmin; k <= kmax; ++k) {
    const T term = inv[k] * inv[a - k] * inv[b - k] * inv[c - k] * inv[d + k] * inv[e + k];
    s += Odd(k) ? -term : term;
  }
  const T D = f[a] * f[(tj1 + tj3 - tj2) / 2] * f[(tj2 + tj3 - tj1) / 2] * f[(tj1 + tm1) / 2] * f[b] * f[c] *
              f[(tj2 - tm2) / 2] * f[(tj3 + tm3) / 2] * f[(tj3 - tm3) / 2] * inv[sum + 1];
  const T r = s * std::sqrt(D);
  return static_cast<double>(Odd((tj1 - tj2 - tm3) / 2) ? -r : r);
}

// The 3j symbol on doubled arguments. The parity tests make every halved quantity whole, so the
// Racah sum below sees only true factorial arguments (a half-integer projection on an integer
// momentum, or an odd doubled sum, is no symbol at all and gives 0).
// The selection rules run in 64 bits, so no argument can overflow them; past them every quantity
// is bounded by the momentum sum and fits an int.
double ThreeJDoubled(long long Tj1, long long Tm1, long long Tj2, long long Tm2, long long Tj3, long long Tm3) {
  if (Tm1 + Tm2 + Tm3 != 0) return 0.0;
  if (Tj1 + Tj2 < Tj3 || Tj2 + Tj3 < Tj1 || Tj1 + Tj3 < Tj2) return 0.0;
  if (std::llabs(Tm1) > Tj1 || std::llabs(Tm2) > Tj2 || std::llabs(Tm3) > Tj3) return 0.0;
  if (((Tj1 + Tm1) & 1) || ((Tj2 + Tm2) & 1) || ((Tj3 + Tm3) & 1) || ((Tj1 + Tj2 + Tj3) & 1)) return 0.0;
  if ((Tj1 + Tj2 + Tj3) / 2 > ThreeJMaxMomentumSum) return std::numeric_limits<double>::quiet_NaN();
  const int tj1 = static_cast<int>(Tj1), tm1 = static_cast<int>(Tm1), tj2 = static_cast<int>(Tj2);
  const int tm2 = static_cast<int>(Tm2), tj3 = static_cast<int>(Tj3), tm3 = static_cast<int>(Tm3);
  if (tj1 + tj2 + tj3 <= 2 * kDoubleMomentumSum)
    return RacahSum<double>(korvan::special::DoubleFactorialTable(), korvan::special::DoubleInverseFactorialTable(),
                            tj1, tm1, tj2, tm2, tj3, tm3);
  return RacahSum<long double>(korvan::special::FactorialTable(), korvan::special::InverseFactorialTable(), tj1,
                               tm1, tj2, tm2, tj3, tm3);
}

}  // namespace

double ThreeJSymbol(int j1, int m1, int j2, int m2, int j3, int m3) {
  return ThreeJDoubled(2LL * j1, 2LL * m1, 2LL * j2, 2LL * m2, 2LL * j3, 2LL * m3);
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
