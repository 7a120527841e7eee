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
// The norm from coefficients scaled by the largest of them, for functions whose squares leave the
// double range (the plain sum of squares underflows to 0 or overflows to inf).
double ScaledNorm(const WaveFunctionType& psi) {
  double largest = 0.0;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    largest = std::fmax(largest, std::fabs(WaveFunctionRe(psi, e)));
    if (psi.QComplex) largest = std::fmax(largest, std::fabs(WaveFunctionIm(psi, e)));
  }
  if (!(largest > 0.0) || !std::isfinite(largest)) return largest;
  double sum = 0.0;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const double re = WaveFunctionRe(psi, e) / largest;
    sum += re * re;
    if (psi.QComplex) {
      const double im = WaveFunctionIm(psi, e) / largest;
      sum += im * im;
    }
  }
  return largest * std::sqrt(sum);
}

// The norm to divide by: the plain one, unless its square fell out of the range of normal doubles.
double NormForScaling(const WaveFunctionType& psi, double normSqr) {
  if (normSqr >= DBL_MIN && normSqr <= DBL_MAX) return std::sqrt(normSqr);
  return ScaledNorm(psi);
}
}  // namespace

namespace {
double RealNormalize(WaveFunctionType* psi) {
  psi->ValueRe[0][0] = 0.0;
  const double norm = NormForScaling(*psi, RealWaveFunctionCalculateNormSqr(*psi));
  // An infinite or NaN norm would turn every coefficient into 0 or NaN: such a function stays.
  if (!(norm >= 2.2250738585072014e-307) || !std::isfinite(norm)) return norm;
  SweepUpdate(*psi, [psi, norm](uint32_t p) {
    double* re = psi->ValueRe[p];
    return [re, norm](uint32_t s) { re[s] /= norm; };
  });
  return norm;
}

double ComplexNormalize(WaveFunctionType* psi) {
  psi->ValueRe[0][0] = 0.0;
  psi->ValueIm[0][0] = 0.0;
  const double norm = NormForScaling(*psi, ComplexWaveFunctionCalculateNormSqr(*psi));
  if (!(norm >= 2.2250738585072014e-307) || !std::isfinite(norm)) return norm;
  SweepUpdate(*psi, [psi, norm](uint32_t p) {
    double* re = psi->ValueRe[p];
    double* im = psi->ValueIm[p];
    return [re, im, norm](uint32_t s) {
      re[s] /= norm;
      im[s] /= norm;
    };
  });
  return norm;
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
