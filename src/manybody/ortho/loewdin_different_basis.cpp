// Loewdin orthonormalisation across different bases by way of one union basis: the shared-basis
// kernel does the linear algebra, so both paths drop and keep directions by the same rule.
#include "manybody/ortho/loewdin_different_basis.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"

namespace {

constexpr const char* kRoutine = "WaveFunctionListSVDOrthogonalizeDifferentBasis";

int Fail(const char* what) {
  std::printf("%s failed in %s\n", what, kRoutine);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int WaveFunctionListSVDOrthogonalizeDifferentBasis(const WaveFunctionType* in, WaveFunctionType* out,
                                                   unsigned int* count, double threshold, bool reduce) {
  const unsigned n = *count;
  if (n == 0) return 0;
  bool complex = false;
  uint32_t nbits = 0;
  for (unsigned k = 0; k < n; ++k) {
    if (in[k].NFermion != in[0].NFermion || in[k].NBoson != in[0].NBoson) {
      std::printf("Error in %s: function %u has %u fermion and %u boson modes, function 1 has %u and %u\n", kRoutine,
                  k + 1, in[k].NFermion, in[k].NBoson, in[0].NFermion, in[0].NBoson);
      std::fflush(stdout);
      return 1;
    }
    if (in[k].QComplex) complex = true;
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
  if (WaveFunctionListSVDOrthogonalizeSameBasis(shared.data(), result.data(), &kept, threshold, reduce) != 0)
    return Fail("WaveFunctionListSVDOrthogonalizeSameBasis");

  // Storage of their own for the results.
  for (unsigned k = 0; k < kept; ++k) {
    if (WaveFunctionCopy(result[k], &out[k]) != 0) {
      for (unsigned j = 0; j < k; ++j) WaveFunctionFree(&out[j]);
      return Fail("WaveFunctionCopy");
    }
    if (out[k].QComplex) MakeComplexFunctionRealWhenNormSmall(&out[k], 2.220446049250313e-16);
  }
  *count = kept;
  return 0;
}
