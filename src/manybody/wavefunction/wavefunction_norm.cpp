// Squared norms, norms, one-norms and normalisation of wave functions.
#include <cfloat>
#include <cmath>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

using wavefunction_detail::CompensatedSweepSum;
using wavefunction_detail::PlainSweepSum;
using wavefunction_detail::SweepUpdate;

double RealWaveFunctionCalculateNormSqr(WaveFunctionType psi) {
  return CompensatedSweepSum(psi, [&psi](uint32_t p) {
    const double* re = psi.ValueRe[p];
    return [re](uint32_t s) { return re[s] * re[s]; };
  });
}

double RealWaveFunctionCalculateNorm(WaveFunctionType psi) { return std::sqrt(RealWaveFunctionCalculateNormSqr(psi)); }

double ComplexWaveFunctionCalculateNormSqr(WaveFunctionType psi) {
  double sum = 0.0;
  PlainSweepSum(
      psi,
      [&psi](uint32_t p) {
        const double* re = psi.ValueRe[p];
        const double* im = psi.ValueIm[p];
        return [re, im](uint32_t s, double& x, double&, double&) { x += re[s] * re[s] + im[s] * im[s]; };
      },
      &sum, nullptr, nullptr);
  return sum;
}

double ComplexWaveFunctionCalculateNorm(WaveFunctionType psi) {
  return std::sqrt(ComplexWaveFunctionCalculateNormSqr(psi));
}

void WaveFunctionCalculateNormSqr(WaveFunctionType psi, double* normsqr) {
  *normsqr = psi.QComplex ? ComplexWaveFunctionCalculateNormSqr(psi) : RealWaveFunctionCalculateNormSqr(psi);
}

void WaveFunctionCalculateNorm(WaveFunctionType psi, double* norm) {
  *norm = psi.QComplex ? ComplexWaveFunctionCalculateNorm(psi) : RealWaveFunctionCalculateNorm(psi);
}

void ComplexWaveFunctionCalculateNormReandImseperate(const WaveFunctionType* psi, double* rere, double* imim,
                                                     double* reim) {
  PlainSweepSum(
      *psi,
      [psi](uint32_t p) {
        const double* re = psi->ValueRe[p];
        const double* im = psi->ValueIm[p];
        return [re, im](uint32_t s, double& x, double& y, double& z) {
          x += re[s] * re[s];
          y += im[s] * im[s];
          z += re[s] * im[s];
        };
      },
      rere, imim, reim);
}

double CalcOneNorm(const WaveFunctionType& psi) {
  double sum = 0.0;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const double re = WaveFunctionRe(psi, e);
    if (psi.QComplex) {
      const double im = WaveFunctionIm(psi, e);
      sum += std::sqrt(re * re + im * im);
    } else {
      sum += std::sqrt(re * re);
    }
  }
  return sum;
}

bool WaveFunctionCoefficientsFinite(const WaveFunctionType& psi) {
  for (uint32_t e = 1; e <= psi.N; ++e) {
    if (!std::isfinite(WaveFunctionRe(psi, e))) return false;
    if (psi.QComplex && !std::isfinite(WaveFunctionIm(psi, e))) return false;
  }
  return true;
}

namespace {
// The norm of a function as its largest coefficient times the root of the squares of the
// coefficients divided by it: both factors are finite for every function of finite coefficients,
// also when the norm itself leaves the double range (the plain sum of squares underflows to 0 or
// overflows to inf).
struct ScaledNormParts {
  double largest = 0.0;
  double root = 0.0;
  double Norm() const { return largest * root; }
};

ScaledNormParts ScaledNorm(const WaveFunctionType& psi) {
  ScaledNormParts parts;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    parts.largest = std::fmax(parts.largest, std::fabs(WaveFunctionRe(psi, e)));
    if (psi.QComplex) parts.largest = std::fmax(parts.largest, std::fabs(WaveFunctionIm(psi, e)));
  }
  if (!(parts.largest > 0.0) || !std::isfinite(parts.largest)) {
    parts.root = 1.0;
    return parts;
  }
  double sum = 0.0;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const double re = WaveFunctionRe(psi, e) / parts.largest;
    sum += re * re;
    if (psi.QComplex) {
      const double im = WaveFunctionIm(psi, e) / parts.largest;
      sum += im * im;
    }
  }
  parts.root = std::sqrt(sum);
  return parts;
}

// The norm to divide by: the plain one, unless its square fell out of the range of normal doubles.
ScaledNormParts NormForScaling(const WaveFunctionType& psi, double normSqr) {
  if (normSqr >= DBL_MIN && normSqr <= DBL_MAX) return {1.0, std::sqrt(normSqr)};
  return ScaledNorm(psi);
}

// Whether the division by the norm is sound: a norm below 2.2e-307 leaves the function as it is, and
// so does one with a coefficient that is not finite (it would turn every coefficient into 0 or NaN).
// A finite function whose norm overflows is divided in two steps, by its largest coefficient and
// then by the root, so its result is of norm 1 as for every other function.
bool Divisible(const ScaledNormParts& parts) {
  const double norm = parts.Norm();
  if (std::isinf(norm)) return std::isfinite(parts.largest) && std::isfinite(parts.root) && parts.root > 0.0;
  return norm >= 2.2250738585072014e-307;
}

}  // namespace

namespace {
double RealNormalize(WaveFunctionType* psi) {
  psi->ValueRe[0][0] = 0.0;
  const ScaledNormParts parts = NormForScaling(*psi, RealWaveFunctionCalculateNormSqr(*psi));
  if (!Divisible(parts)) return parts.Norm();
  if (std::isfinite(parts.Norm())) {
    const double norm = parts.Norm();
    SweepUpdate(*psi, [psi, norm](uint32_t p) {
      double* re = psi->ValueRe[p];
      return [re, norm](uint32_t s) { re[s] /= norm; };
    });
  } else {
    const double largest = parts.largest;
    const double root = parts.root;
    SweepUpdate(*psi, [psi, largest, root](uint32_t p) {
      double* re = psi->ValueRe[p];
      return [re, largest, root](uint32_t s) { re[s] = re[s] / largest / root; };
    });
  }
  return parts.Norm();
}

double ComplexNormalize(WaveFunctionType* psi) {
  psi->ValueRe[0][0] = 0.0;
  psi->ValueIm[0][0] = 0.0;
  const ScaledNormParts parts = NormForScaling(*psi, ComplexWaveFunctionCalculateNormSqr(*psi));
  if (!Divisible(parts)) return parts.Norm();
  if (std::isfinite(parts.Norm())) {
    const double norm = parts.Norm();
    SweepUpdate(*psi, [psi, norm](uint32_t p) {
      double* re = psi->ValueRe[p];
      double* im = psi->ValueIm[p];
      return [re, im, norm](uint32_t s) {
        re[s] /= norm;
        im[s] /= norm;
      };
    });
  } else {
    const double largest = parts.largest;
    const double root = parts.root;
    SweepUpdate(*psi, [psi, largest, root](uint32_t p) {
      double* re = psi->ValueRe[p];
      double* im = psi->ValueIm[p];
      return [re, im, largest, root](uint32_t s) {
        re[s] = re[s] / largest / root;
        im[s] = im[s] / largest / root;
      };
    });
  }
  return parts.Norm();
}
}  // namespace

void RealWaveFunctionNormalize(WaveFunctionType* psi) { RealNormalize(psi); }
void ComplexWaveFunctionNormalize(WaveFunctionType* psi) { ComplexNormalize(psi); }

double WaveFunctionNormalizeReportingNorm(WaveFunctionType* psi) {
  return psi->QComplex ? ComplexNormalize(psi) : RealNormalize(psi);
}

void WaveFunctionNormalize(WaveFunctionType* psi) {
  if (psi->QComplex) {
    ComplexWaveFunctionNormalize(psi);
  } else {
    RealWaveFunctionNormalize(psi);
  }
}
