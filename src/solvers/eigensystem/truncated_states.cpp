/*
 * Removes from each state its components along the states before it, then rescales it, all in
 * place. The entry point picks a real or complex pass by the first state; that pass reaches
 * elements, numbered from 1, through Value and Store, and takes inner products from Overlap's
 * compensated sums. List order matters, since a state is finished before later ones are projected
 * against it.
 */
#include "solvers/eigensystem/truncated_states.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace korvan::eigensystem {
namespace {

using Complex = std::complex<double>;

inline double Conj(double x) { return x; }
inline Complex Conj(const Complex& x) { return std::conj(x); }
inline double Modulus2(double x) { return x * x; }
inline double Modulus2(const Complex& x) { return std::norm(x); }

template <class T>
T Value(const WaveFunctionType& f, uint32_t e);
template <>
double Value<double>(const WaveFunctionType& f, uint32_t e) {
  return WaveFunctionRe(f, e);
}
template <>
Complex Value<Complex>(const WaveFunctionType& f, uint32_t e) {
  return Complex(WaveFunctionRe(f, e), WaveFunctionIm(f, e));
}
inline void Store(const WaveFunctionType& f, uint32_t e, double v) { WaveFunctionRe(f, e) = v; }
inline void Store(const WaveFunctionType& f, uint32_t e, const Complex& v) {
  WaveFunctionRe(f, e) = v.real();
  WaveFunctionIm(f, e) = v.imag();
}

// Compensated sums: the overlaps to be removed are a few 1e-10, and a plain sum over millions of
// elements leaves a rounding of that order of 1e-14.
struct Compensated {
  double s = 0.0, c = 0.0;
  void Add(double p) {
    const double u = p - c;
    const double t = s + u;
    // Holds what rounding added in excess, taken off the next term: with s = 1, adding 1e-16 twice
    // gives c = -1e-16, then u = 2e-16, which does move s. Reassociating floating-point arithmetic
    // would cancel this to zero.
    c = (t - s) - u;
    s = t;
  }
};
template <class T>
struct Accumulator;
template <>
struct Accumulator<double> {
  Compensated re;
  void Add(double p) { re.Add(p); }
  double Value() const { return re.s; }
};
template <>
struct Accumulator<Complex> {
  Compensated re, im;
  void Add(const Complex& p) {
    re.Add(p.real());
    im.Add(p.imag());
  }
  Complex Value() const { return Complex(re.s, im.s); }
};

// <a|b> on the shared basis, in element order.
template <class T>
T Overlap(const WaveFunctionType& a, const WaveFunctionType& b) {
  Accumulator<T> s;
  for (uint32_t e = 1; e <= a.N; ++e) s.Add(Conj(Value<T>(a, e)) * Value<T>(b, e));
  return s.Value();
}

template <class T>
double Mend(WaveFunctionType* psi, unsigned n) {
  double worst = 0.0;
  for (unsigned j = 0; j < n; ++j) {
    const WaveFunctionType& f = psi[j];
    for (unsigned i = 0; i < j; ++i) {
      // Taken from f as already changed by the earlier i. No division by g's squared length
      // follows, so psi[i] must have length 1.
      const T o = Overlap<T>(psi[i], f);
      const double size = std::sqrt(Modulus2(o));
      worst = std::max(worst, size);
      // Rounding, or no overlap at all (states of classes apart share no determinant).
      if (!(size > kTruncatedOverlapTolerance)) continue;
      const WaveFunctionType& g = psi[i];
      for (uint32_t e = 1; e <= f.N; ++e) {
        const T x = Value<T>(g, e);
        if (x != T(0)) Store(f, e, Value<T>(f, e) - o * x);
      }
    }
    const double square = std::real(Overlap<T>(f, f));
    worst = std::max(worst, std::fabs(square - 1.0));
    // Written so that a zero or NaN square also skips the division. Removing an overlap of 1e-10
    // takes about 1e-20 off the square, too little to cause a rescale by itself.
    if (!(square > 0.0) || !(std::fabs(square - 1.0) > kTruncatedOverlapTolerance)) continue;
    const double length = std::sqrt(square);
    for (uint32_t e = 1; e <= f.N; ++e) Store(f, e, Value<T>(f, e) / length);
  }
  return worst;
}

}  // namespace

double OrthonormaliseTruncatedStates(WaveFunctionType* psi, unsigned n) {
  if (n == 0 || psi[0].N == 0) return 0.0;
  // The first state's kind is applied to the whole list.
  return psi[0].QComplex ? Mend<Complex>(psi, n) : Mend<double>(psi, n);
}

}  // namespace korvan::eigensystem
