// Elementary special functions (Bessel, Gamma, binomials, factorials, line shapes, polynomials).
#include "numeric/special/special_functions.h"

#include <cerf.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace {

constexpr std::array<long double, korvan::special::FactorialTableSize> kFactorialsLong = [] {
  std::array<long double, korvan::special::FactorialTableSize> f{};
  f[0] = 1.0L;
  for (int n = 1; n < korvan::special::FactorialTableSize; ++n) f[n] = f[n - 1] * n;
  return f;
}();

constexpr std::array<long double, korvan::special::FactorialTableSize> kInverseFactorialsLong = [] {
  std::array<long double, korvan::special::FactorialTableSize> f{};
  for (int n = 0; n < korvan::special::FactorialTableSize; ++n) f[n] = 1.0L / kFactorialsLong[n];
  return f;
}();

// The same products in double, so Factorial gives exactly the product n(n-1)...1.
constexpr int kDoubleFactorials = korvan::special::DoubleFactorialTableSize;
constexpr std::array<double, kDoubleFactorials> kFactorials = [] {
  std::array<double, kDoubleFactorials> f{};
  f[0] = 1.0;
  for (int n = 1; n < kDoubleFactorials; ++n) f[n] = f[n - 1] * n;
  return f;
}();

constexpr std::array<double, kDoubleFactorials> kInverseFactorials = [] {
  std::array<double, kDoubleFactorials> f{};
  for (int n = 0; n < kDoubleFactorials; ++n) f[n] = 1.0 / kFactorials[n];
  return f;
}();

// Lanczos approximation, g = 7, n = 9.
constexpr double kLanczos[9] = {0.99999999999980993,  676.5203681218851,     -1259.1392167224028,
                                771.32342877765313,   -176.61502916214059,   12.507343278686905,
                                -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7};
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kPi = 3.14159265358979323846;

// j_l(x) by its power series, terms formed by ratio so that neither x^l nor (2l+1)!! overflows.
double BesselSeries(double x, unsigned l) {
  double term = 1.0;
  for (unsigned j = 1; j <= l && term != 0.0; ++j) term *= x / (2.0 * j + 1.0);
  if (term == 0.0) return 0.0;  // below the double range
  double sum = term;
  const double x2 = x * x;
  for (unsigned i = 1; i < 1000; ++i) {
    term *= -x2 / (2.0 * i * (2.0 * l + 2.0 * i + 1.0));
    sum += term;
    if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
  }
  return sum;
}

// j_l(x) for 0 < x <= l by Miller's downward recurrence, normalised on j_0 or j_1, whichever is
// larger there (j_0 alone vanishes at multiples of pi).
double BesselDownward(double x, unsigned l) {
  const unsigned start = l + 20 + static_cast<unsigned>(2.0 * std::sqrt(40.0 * (l + 1.0)));
  double above = 0.0, current = 1e-30, atL = 0.0, f1 = 0.0;
  for (unsigned k = start; k > 0; --k) {
    const double below = (2.0 * k + 1.0) / x * current - above;
    above = current;
    current = below;  // f_{k-1}
    if (k - 1 == l) atL = current;
    if (k - 1 == 1) f1 = current;
    if (std::fabs(current) > 1e250) {
      current *= 1e-250;
      above *= 1e-250;
      atL *= 1e-250;
      f1 *= 1e-250;
    }
  }
  if (l == 1) f1 = atL;
  const double f0 = current;
  const double j0 = std::sin(x) / x;
  const double j1 = std::sin(x) / (x * x) - std::cos(x) / x;
  if (std::fabs(j0) >= std::fabs(j1)) return atL * (j0 / f0);
  return atL * (j1 / f1);
}

}  // namespace

namespace korvan::special {
const long double* FactorialTable() { return kFactorialsLong.data(); }
const long double* InverseFactorialTable() { return kInverseFactorialsLong.data(); }
const double* DoubleFactorialTable() { return kFactorials.data(); }
const double* DoubleInverseFactorialTable() { return kInverseFactorials.data(); }
}  // namespace korvan::special

double Factorial(int n) {
  if (n < 0) {
    std::puts("Error Factorial called with a negative number");
    return 0.0;
  }
  if (n < kDoubleFactorials) return kFactorials[n];
  return HUGE_VAL;
}

double Factorial2(int n) {
  if (n < 0) {
    std::puts("Error Factorial2 called with a negative number");
    return 0.0;
  }
  double r = 1.0;
  for (int j = n; j > 1; j -= 2) r *= j;
  return r;
}

uint32_t PowerInt(uint32_t a, uint32_t b) {
  if (b == 0) return 1;
  uint32_t p = 1;
  for (uint32_t i = 0; i < b / 2; ++i) p = a * p * a;
  if (b % 2) p *= a;
  return p;
}

double PowerDoubleInt(double x, unsigned n) {
  double r = 1.0;
  for (unsigned i = 0; i < n; ++i) r *= x;
  return r;
}

// The series below (l+4)/2; above it the recurrences (upward is stable once x exceeds l,
// downward below), which stay accurate where the finite closed form cancels for large l.
double SphericalBesselJ(double x, unsigned l) {
  if (std::isnan(x)) return x;
  if (x < 0.0) return (l % 2 ? -1.0 : 1.0) * SphericalBesselJ(-x, l);
  if (x < (l + 4.0) / 2.0) return BesselSeries(x, l);
  const double j0 = std::sin(x) / x;
  if (l == 0) return j0;
  const double j1 = std::sin(x) / (x * x) - std::cos(x) / x;
  if (l == 1) return j1;
  if (x > l) {
    double previous = j0, current = j1;
    for (unsigned k = 1; k < l; ++k) {
      const double next = (2.0 * k + 1.0) / x * current - previous;
      previous = current;
      current = next;
    }
    return current;
  }
  return BesselDownward(x, l);
}

// The power t^(x-0.5) is taken in two halves around e^-t, so the result stays finite up to the
// end of the double range (x about 171.6) instead of overflowing from x about 143 on.
double Gamma(double x) {
  if (x < 0.5) return kPi / (std::sin(kPi * x) * Gamma(1.0 - x));
  double a = kLanczos[0];
  for (int i = 1; i < 9; ++i) a += kLanczos[i] / (x + i - 1);
  const double t = x + 6.5;
  const double half = std::pow(t, 0.5 * (x - 0.5));
  return kSqrtTwoPi * half * std::exp(-t) * half * a;
}

namespace {
// prod_{j=1..count} (base + j) / j, the binomial coefficient (base + count) over count.
double BinomialProduct(double base, long count) {
  long double r = 1.0L;
  for (long j = 1; j <= count; ++j) r = r * (base + j) / j;
  return static_cast<double>(r);
}

bool WholeNonNegative(double v, double limit) { return v >= 0.0 && v <= limit && v == std::floor(v); }
}  // namespace

// When k or n-k is a whole number the coefficient is the finite product (exact for integer
// arguments, and the generalised coefficient for real n); otherwise the Gamma quotient, through
// log Gamma once Gamma itself leaves the double range.
double Binomial(double n, double k) {
  constexpr double kProductLimit = 100000.0;
  const double m = n - k;
  const bool kWhole = WholeNonNegative(k, kProductLimit);
  const bool mWhole = WholeNonNegative(m, kProductLimit);
  if (kWhole && (!mWhole || k <= m)) return BinomialProduct(m, static_cast<long>(k));
  if (mWhole) return BinomialProduct(k, static_cast<long>(m));
  if (n + 1.0 < 171.0 && k + 1.0 < 171.0 && m + 1.0 < 171.0)
    return Gamma(n + 1.0) / Gamma(k + 1.0) / Gamma(m + 1.0);
  int sn = 1, sk = 1, sm = 1;
  const double ln = lgamma_r(n + 1.0, &sn);
  const double lk = lgamma_r(k + 1.0, &sk);
  const double lm = lgamma_r(m + 1.0, &sm);
  return sn * sk * sm * std::exp(ln - lk - lm);
}

double Phi(double K, double n, double k) {
  const double m = n - k;
  const double g = n + k - 1.0;
  const double c2 = Binomial(m, 2.0);
  return ((K + m * g / 2.0) * K + c2 * (3.0 * g * g - 1.0 - m) / 12.0) * std::pow(K, m - 2.0);
}

uint32_t BinomialCoefficient(uint32_t n, uint32_t k) {
  if (n < k) return 0;
  const uint32_t mx = k > n - k ? k : n - k;
  const uint32_t mn = n - mx;
  uint32_t product = 1;
  for (uint32_t q = mx + 1; q <= n && q > mx; ++q) product *= q;
  for (uint32_t d = 1; d <= mn; ++d) product /= d;
  return product;
}

double BinomialCoefficientDouble(uint32_t n, uint32_t k) {
  if (n < k) return 0.0;
  const uint32_t mx = k > n - k ? k : n - k;
  double r = 1.0;
  double j = 1.0;
  // Once infinite the value stays so; stopping there spares huge loops.
  for (double q = mx + 1.0; q < n + 0.5 && r != HUGE_VAL; q += 1.0, j += 1.0) r = r * q / j;
  return r;
}

double FermiFunction(double E, double mu, double kT) {
  const double x = E - mu;
  if (x == 0.0) return 0.5;
  if (x <= -37.0 * kT) return 1.0;
  if (x >= 37.0 * kT) return 0.0;
  return 1.0 / (1.0 + std::exp(x / kT));
}

double Gaussian(double x, double F) {
  const double u = x / F;
  return (0.9394372786996513 / F) * std::exp(-2.772588722239781 * u * u);
}

double Voight(double x, double G, double L) {
  // Without a Gaussian part the profile is the Lorentzian; the scaled argument below would be 0 / 0.
  if (G == 0.0) return (0.5 * L / 3.141592653589793) / (x * x + 0.25 * L * L);
  const double re = x / (0.6005612043932249 * G);
  const double im = L / (1.2011224087864498 * G);
  return re_w_of_z(re, im) / (1.0644670194312262 * G);
}

double ChebyshevT(double x, int n) { return std::cos(n * std::acos(x)); }

double ChebyshevU(double x, int n) {
  const double t = std::acos(x);
  return std::sin((n + 1) * t) / std::sin(t);
}

double sinc(double x) {
  if (std::fabs(x) < 1e-4) return 1.0 - (x / 6.0) * x;
  return std::sin(x) / x;
}

double sincsin(double x, double s) {
  if (std::fabs(x) < 1e-4) return 1.0 - (x / 6.0) * x;
  return s / x;
}

// L_n^(a)(x) by the three-term recurrence in n. The explicit alternating sum loses digits to
// cancellation once x^k/k! terms grow (about 1e-9 at n = 14, x = 7.5) and needs factorials of
// negative numbers for a < 0; the recurrence stays accurate and gives the generalised polynomial.
double LaguerrePolynomial(int n, int a, double x) {
  if (n < 0) return 0.0;
  double previous = 1.0;
  if (n == 0) return previous;
  double current = 1.0 + a - x;
  for (int k = 1; k < n; ++k) {
    const double next = ((2.0 * k + 1.0 + a - x) * current - (double(k) + a) * previous) / (k + 1.0);
    previous = current;
    current = next;
  }
  return current;
}

double LaguerreHo(int n, int l, double x) {
  int p;
  double alpha, N;
  if (n == 19 && l == 1) {
    p = 9, alpha = 1.5, N = 24.667587280273438;
  } else if (n == 19 && l == 3) {
    p = 8, alpha = 3.5, N = 291.7823181152344;
  } else if (n == 20 && l == 0) {
    p = 10, alpha = 0.5, N = 3.7001380920410156;
  } else if (n == 20 && l == 2) {
    p = 9, alpha = 2.5, N = 113.47090148925781;
  } else {
    std::printf("Warning: LaguerreHO[n,l,x]=Laguerre[(n-l)/2,l+1/2,x] for n=%i and l=%i not implemented numerically stable", n, l);
    return 0.0;
  }
  auto f = [&](int j) { return (p - j + 1.0) / (j * (alpha + j)); };
  double t = 1.0 - x * f(p);
  for (int j = p - 1; j >= 1; --j) t = 1.0 - x * f(j) * t;
  return N * t;
}
