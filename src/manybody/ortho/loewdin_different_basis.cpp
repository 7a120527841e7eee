// Loewdin orthonormalisation across different bases by way of one union basis: the shared-basis
// kernel does the linear algebra, so both paths drop and keep directions by the same rule.
#include "manybody/ortho/loewdin_different_basis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/verbosity.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"

namespace {

int FailIn(const char* what, const char* routine) {
  std::printf("%s failed in %s\n", what, routine);
  std::fflush(stdout);
  return 1;
}

// Loewdin's S^-1/2 loses the rounding times the overlap's condition: members within 1e-3 of the
// span of the others came out orthonormal only to 4e-10. A second step on its results (an overlap
// within that of the identity) repairs it and moves them by no more than the defect.
constexpr double kLoewdinSecondPassDefect = 1e-13;

// The largest |<phi_i|phi_j> - delta_ij| over the members on one basis.
double OrthonormalityDefect(const std::vector<WaveFunctionType>& phi) {
  double defect = 0.0;
  for (size_t i = 0; i < phi.size(); ++i)
    for (size_t j = 0; j <= i; ++j) {
      double re = 0.0, im = 0.0;
      WaveFunctionDotProductSameBasis(phi[i], phi[j], &re, &im);
      if (i == j) re -= 1.0;
      defect = std::max(defect, std::hypot(re, im));
    }
  return defect;
}

// The common path of every form. `kind` < 0: the kinds of the inputs decide, and results whose
// imaginary parts vanish come back real; 0: real inputs only, real results; 1: complex results.
// zeroDependent: dependent members stay in their places as empty functions (reduce is not read).
int UnionBasisLoewdin(const WaveFunctionType* in, WaveFunctionType* out, unsigned int* count, double threshold,
                      bool reduce, int kind, const char* routine, bool zeroDependent = false) {
  auto Fail = [routine](const char* what) { return FailIn(what, routine); };
  const unsigned n = *count;
  if (n == 0) return 0;
  bool complex = kind == 1;
  uint32_t nbits = 0;
  for (unsigned k = 0; k < n; ++k) {
    if (in[k].NFermion != in[0].NFermion || in[k].NBoson != in[0].NBoson) {
      std::printf("Error in %s: function %u has %u fermion and %u boson modes, function 1 has %u and %u\n", routine,
                  k + 1, in[k].NFermion, in[k].NBoson, in[0].NFermion, in[0].NBoson);
      std::fflush(stdout);
      return 1;
    }
    if (in[k].QComplex) {
      if (kind == 0) {
        std::printf("Error in %s: function %u is complex\n", routine, k + 1);
        std::fflush(stdout);
        return 1;
      }
      complex = true;
    }
    nbits = std::max(nbits, in[k].NBitsKey);
  }

  // The union basis: every determinant of every input, values zero.
  WaveFunctionType basis;
  basis.NFermion = in[0].NFermion;
  basis.NBoson = in[0].NBoson;
  basis.QComplex = complex ? 1 : 0;
  basis.NBitsKey = nbits;
  if (WaveFunctionInit(&basis) != 0) return Fail("WaveFunctionInit");
  for (unsigned k = 0; k < n; ++k)
    if (WaveFunctionAddMultipliedUnionBasis(&basis, in[k], 0.0) != 0) return Fail("WaveFunctionAddMultipliedUnionBasis");

  // The inputs on that basis (the callers' records are never touched).
  std::vector<WaveFunctionType> shared(n), result(n);
  for (unsigned k = 0; k < n; ++k) {
    if (WaveFunctionInitCopyBasis(&shared[k], basis) != 0) return Fail("WaveFunctionInitCopyBasis");
    if (WaveFunctionAddConserveBasis(&shared[k], in[k]) != 0) return Fail("WaveFunctionAddConserveBasis");
    WavefunctionSetName(&shared[k], in[k].name);
  }
  unsigned kept = n;
  std::vector<char> independent(n, 1);
  if (zeroDependent) {
    if (WaveFunctionListSVDOrthogonalizeSameBasisZeroDependent(shared.data(), result.data(), n, threshold,
                                                               &independent) != 0)
      return Fail("WaveFunctionListSVDOrthogonalizeSameBasisZeroDependent");
  } else if (WaveFunctionListSVDOrthogonalizeSameBasis(shared.data(), result.data(), &kept, threshold, reduce) != 0) {
    return Fail("WaveFunctionListSVDOrthogonalizeSameBasis");
  }
  // The script's forms take the second step where the first left the independent members off
  // orthonormal. It is measured here, on the shared basis: on the results' own bases, which hold
  // every determinant of every input, the overlaps cost four times the whole orthonormalisation.
  // The step is taken only when it keeps every member.
  if (kind < 0) {
    std::vector<unsigned> live;
    std::vector<WaveFunctionType> first;
    for (unsigned k = 0; k < kept; ++k)
      if (independent[k]) {
        live.push_back(k);
        first.push_back(result[k]);
      }
    if (live.size() > 1 && OrthonormalityDefect(first) > kLoewdinSecondPassDefect) {
      std::vector<WaveFunctionType> again(live.size());
      unsigned m = static_cast<unsigned>(live.size());
      if (WaveFunctionListSVDOrthogonalizeSameBasis(first.data(), again.data(), &m, threshold, true) != 0)
        return Fail("WaveFunctionListSVDOrthogonalizeSameBasis");
      if (m == live.size())
        for (size_t i = 0; i < live.size(); ++i) result[live[i]] = again[i];
    }
  }

  // Storage of their own for the results; a dependent member holds no determinants.
  for (unsigned k = 0; k < kept; ++k) {
    int status;
    if (independent[k]) {
      status = WaveFunctionCopy(result[k], &out[k]);
    } else {
      out[k] = WaveFunctionType{};
      out[k].NFermion = in[k].NFermion;
      out[k].NBoson = in[k].NBoson;
      out[k].NBitsKey = in[k].NBitsKey;
      status = WaveFunctionInit(&out[k]);
      if (status == 0) WavefunctionSetName(&out[k], in[k].name);
    }
    if (status != 0) {
      for (unsigned j = 0; j < k; ++j) WaveFunctionFree(&out[j]);
      return Fail(independent[k] ? "WaveFunctionCopy" : "WaveFunctionInit");
    }
    if (kind < 0 && out[k].QComplex) MakeComplexFunctionRealWhenNormSmall(&out[k], 2.220446049250313e-16);
  }
  *count = kept;
  return 0;
}

}  // namespace

int WaveFunctionListSVDOrthogonalizeDifferentBasis(const WaveFunctionType* in, WaveFunctionType* out,
                                                   unsigned int* count, double threshold, bool reduce) {
  return UnionBasisLoewdin(in, out, count, threshold, reduce, -1, "WaveFunctionListSVDOrthogonalizeDifferentBasis");
}

int WaveFunctionListSVDOrthogonalizeDifferentBasisZeroDependent(const WaveFunctionType* in, WaveFunctionType* out,
                                                                unsigned int n, double threshold) {
  return UnionBasisLoewdin(in, out, &n, threshold, false, -1, "WaveFunctionListSVDOrthogonalizeDifferentBasis",
                           true);
}

int RealWaveFunctionListSVDOrthogonalize(const WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                         double threshold, bool reduce) {
  return UnionBasisLoewdin(in, out, count, threshold, reduce, 0, "RealWaveFunctionListSVDOrthogonalize");
}

int ComplexWaveFunctionListSVDOrthogonalize(const WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                            double threshold, bool reduce) {
  VerbosityPrintf(0x100, "Call ComplexWaveFunctionListSVDOrthogonalize with Npsi = %i\n", int(*count));
  return UnionBasisLoewdin(in, out, count, threshold, reduce, 1, "ComplexWaveFunctionListSVDOrthogonalize");
}

int WaveFunctionListSVDOrthogonalize(WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                     double threshold, bool reduce) {
  const unsigned n = *count;
  if (n == 0) return 0;
  // One function counts as on a basis of its own.
  bool shared = n >= 2;
  for (unsigned k = 1; k < n && shared; ++k) shared = in[k].Determinant.get() == in[0].Determinant.get();
  if (shared) return WaveFunctionListSVDOrthogonalizeSameBasis(in, out, count, threshold, reduce);
  return WaveFunctionListSVDOrthogonalizeDifferentBasis(in, out, count, threshold, reduce);
}
