// Modified Gram-Schmidt on lists of wave functions, each member on its own basis or all on one
// shared basis, with removal or zeroing of the members found dependent.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

namespace {

// Coefficients of a kept member that lie this far below its norm (2^-104 of it) are noise of
// earlier subtractions; dropping them keeps the union bases from filling with zeros.
constexpr double kRelativeDropBound = 4.930380657631324e-32;

template <bool Complex>
double Norm(const WaveFunctionType& psi) {
  return Complex ? ComplexWaveFunctionCalculateNorm(psi) : RealWaveFunctionCalculateNorm(psi);
}

template <bool Complex>
void Truncate(WaveFunctionType* psi, double t) {
  if constexpr (Complex) {
    ComplexWaveFunctionTruncateBasis(psi, t);
  } else {
    RealWaveFunctionTruncateBasis(psi, t);
  }
}

template <bool Complex>
void Scale(const WaveFunctionType& psi, double x) {
  if constexpr (Complex) {
    ComplexWaveFunctionMultiply(psi, x);
  } else {
    RealWaveFunctionMultiply(psi, x);
  }
}

// psi[j] -= <psi[i]|psi[j]> psi[i]; 1 when a union-basis insertion ran out of storage.
template <bool Complex, bool SameBasis>
int Project(const WaveFunctionType& phi, WaveFunctionType* psi) {
  if constexpr (Complex) {
    double re, im;
    if constexpr (SameBasis) {
      ComplexWaveFunctionDotProductSameBasis(phi, *psi, &re, &im);
      ComplexWaveFunctionAddComplexMultipliedSameBasis(*psi, phi, -re, -im);
      return 0;
    } else {
      ComplexWaveFunctionDotProduct(&phi, psi, &re, &im);
      return ComplexWaveFunctionAddComplexMultipliedUnionBasis(psi, phi, -re, -im);
    }
  } else {
    if constexpr (SameBasis) {
      RealWaveFunctionAddMultipliedSameBasis(*psi, phi, -RealWaveFunctionDotProductSameBasis(phi, *psi));
      return 0;
    } else {
      return RealWaveFunctionAddMultipliedUnionBasis(psi, phi, -RealWaveFunctionDotProduct(&phi, psi));
    }
  }
}

// The kernels work on one kind of storage: a real member has no imaginary pages to read, and
// compacting only the real pages of a complex member would tear it apart.
template <bool Complex>
bool KindsMatch(const WaveFunctionType* psi, unsigned int n, const char* routine) {
  for (unsigned int k = 0; k < n; ++k) {
    if ((psi[k].QComplex != 0) == Complex) continue;
    std::printf("Error in %s: member %u is %s, all members must be %s\n", routine, k, Complex ? "real" : "complex",
                Complex ? "complex" : "real");
    std::fflush(stdout);
    return false;
  }
  return true;
}

// Members of other mode counts have other determinant layouts: combining them would compare
// bytes that mean other modes.
bool ModeCountsMatch(const WaveFunctionType* psi, unsigned int n, const char* routine) {
  for (unsigned int k = 1; k < n; ++k) {
    if (psi[k].NFermion == psi[0].NFermion && psi[k].NBoson == psi[0].NBoson) continue;
    std::printf("Error in %s: function %u has %u fermion and %u boson modes, function 1 has %u and %u\n", routine,
                k + 1, psi[k].NFermion, psi[k].NBoson, psi[0].NFermion, psi[0].NBoson);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// A member that kept less than this share of its norm through the projections is projected
// again: one pass leaves it with rounding of its old size, which is a large share of what is
// left (a member 1e-11 from the span of the others came out 3e-6 from orthogonal to them).
constexpr double kReprojectShare = 0.7071067811865476;

template <bool Complex, bool SameBasis>
int ListOrthogonalize(WaveFunctionType* psi, unsigned int* count, double threshold, bool reduce,
                      const char* routine) {
  if (!KindsMatch<Complex>(psi, *count, routine) || !ModeCountsMatch(psi, *count, routine)) return 1;
  // The norms the members came with, in step with the list as dependent members leave it.
  std::vector<double> before(*count);
  for (unsigned int k = 0; k < *count; ++k) before[k] = Norm<Complex>(psi[k]);
  unsigned int i = 0;
  while (i < *count) {
    double r = Norm<Complex>(psi[i]);
    // A zero member is dependent whatever the threshold (a negative one included): it has no
    // direction to normalise.
    if (!(r > threshold) || !(r > 0.0)) {
      if (reduce) {
        if constexpr (SameBasis) {
          WaveFunctionFreeValues(&psi[i]);
        } else {
          WaveFunctionFree(&psi[i]);
        }
        for (unsigned int k = i; k + 1 < *count; ++k) psi[k] = psi[k + 1];
        before.erase(before.begin() + i);
        --*count;
        continue;
      }
      if constexpr (SameBasis) {
        Scale<Complex>(psi[i], 0.0);
      } else {
        // Every coefficient is at most r <= threshold in modulus, so this bound empties the
        // member for any threshold.
        Truncate<Complex>(&psi[i], std::max(std::sqrt(threshold) + 1.0, threshold));
      }
      ++i;
      continue;
    }
    if (r < kReprojectShare * before[i] && i > 0) {
      for (unsigned int k = 0; k < i; ++k)
        if (Project<Complex, SameBasis>(psi[k], &psi[i]) != 0) return 1;
      r = Norm<Complex>(psi[i]);
      if (!(r > 0.0)) r = 1.0;  // nothing left: the member stays zero
    }
    if constexpr (!SameBasis) Truncate<Complex>(&psi[i], r * kRelativeDropBound);
    Scale<Complex>(psi[i], 1.0 / r);
    for (unsigned int j = i + 1; j < *count; ++j) {
      if (Project<Complex, SameBasis>(psi[i], &psi[j]) != 0) return 1;
    }
    ++i;
  }
  return 0;
}

bool AnyComplex(const WaveFunctionType* psi, unsigned int n) {
  for (unsigned int k = 0; k < n; ++k)
    if (psi[k].QComplex) return true;
  return false;
}

// Makes every real member complex in place, in list order.
int MakeListComplex(WaveFunctionType* psi, unsigned int n) {
  for (unsigned int k = 0; k < n; ++k) {
    if (psi[k].QComplex) continue;
    if (MakeComplexWaveFunctionFromReal(&psi[k], psi[k]) != 0) {
      std::puts("MakeComplexWaveFunctionFromReal failed in WaveFunctionListOrthogonalize");
      std::fflush(stdout);
      return 1;
    }
  }
  return 0;
}

// Members whose imaginary parts have all but vanished get their real form back.
void DropVanishedImaginaryParts(WaveFunctionType* psi, unsigned int n) {
  for (unsigned int k = 0; k < n; ++k) {
    if (!psi[k].QComplex) continue;
    double s = 0.0;
    const WaveFunctionType& f = psi[k];
    wavefunction_detail::PlainSweepSum(
        f,
        [&f](uint32_t p) {
          const double* im = f.ValueIm[p];
          return [im](uint32_t slot, double& x, double&, double&) { x += im[slot] * im[slot]; };
        },
        &s, nullptr, nullptr);
    if (std::sqrt(s) < 2.220446049250313e-16) {
      psi[k].ValueIm.reset();
      psi[k].QComplex = 0;
    }
  }
}

int ComplexDifferentBasisAndRealBack(WaveFunctionType* psi, unsigned int* count, double threshold, bool reduce) {
  if (ComplexWaveFunctionListOrthogonalize(psi, count, threshold, reduce) != 0) return 1;
  DropVanishedImaginaryParts(psi, *count);
  return 0;
}

}  // namespace

int RealWaveFunctionListOrthogonalize(WaveFunctionType* psi, unsigned int* count, double threshold, bool reduce) {
  return ListOrthogonalize<false, false>(psi, count, threshold, reduce, "RealWaveFunctionListOrthogonalize");
}
int ComplexWaveFunctionListOrthogonalize(WaveFunctionType* psi, unsigned int* count, double threshold, bool reduce) {
  return ListOrthogonalize<true, false>(psi, count, threshold, reduce, "ComplexWaveFunctionListOrthogonalize");
}
int RealWaveFunctionListOrthogonalizeSameBasis(WaveFunctionType* psi, unsigned int* count, double threshold,
                                               bool reduce) {
  return ListOrthogonalize<false, true>(psi, count, threshold, reduce, "RealWaveFunctionListOrthogonalizeSameBasis");
}
int ComplexWaveFunctionListOrthogonalizeSameBasis(WaveFunctionType* psi, unsigned int* count, double threshold,
                                                  bool reduce) {
  return ListOrthogonalize<true, true>(psi, count, threshold, reduce, "ComplexWaveFunctionListOrthogonalizeSameBasis");
}

int WaveFunctionListOrthogonalizeDifferentBasis(WaveFunctionType* psi, unsigned int* count, double threshold,
                                                bool reduce) {
  if (!AnyComplex(psi, *count)) return RealWaveFunctionListOrthogonalize(psi, count, threshold, reduce);
  if (MakeListComplex(psi, *count) != 0) return 1;
  return ComplexDifferentBasisAndRealBack(psi, count, threshold, reduce);
}

int WaveFunctionListOrthogonalizeSameBasis(WaveFunctionType* psi, unsigned int* count, double threshold,
                                           bool reduce) {
  if (!AnyComplex(psi, *count)) return RealWaveFunctionListOrthogonalizeSameBasis(psi, count, threshold, reduce);
  if (MakeListComplex(psi, *count) != 0) return 1;
  return ComplexWaveFunctionListOrthogonalizeSameBasis(psi, count, threshold, reduce);
}

int WaveFunctionListOrthogonalize(WaveFunctionType* psi, unsigned int* count, double threshold, bool reduce) {
  const unsigned int n = *count;
  if (n == 0) return 0;
  unsigned long shared = 0;
  for (unsigned int a = 0; a < n; ++a)
    for (unsigned int b = a + 1; b < n; ++b)
      if (psi[a].Determinant.get() == psi[b].Determinant.get()) ++shared;
  const bool complex = AnyComplex(psi, n);
  if (complex && MakeListComplex(psi, n) != 0) return 1;
  if (shared == 0) {
    if (complex) return ComplexDifferentBasisAndRealBack(psi, count, threshold, reduce);
    return RealWaveFunctionListOrthogonalize(psi, count, threshold, reduce);
  }
  if (2 * shared == static_cast<unsigned long>(n) * (n - 1)) {
    if (complex) return ComplexWaveFunctionListOrthogonalizeSameBasis(psi, count, threshold, reduce);
    return RealWaveFunctionListOrthogonalizeSameBasis(psi, count, threshold, reduce);
  }
  std::printf(
      "WaveFunctionListOrthogonalize called with %u functions that are partly on the same basis and partly on a "
      "different basis\nThat's not yet implemented\n",
      n);
  std::fflush(stdout);
  return 1;
}
