// Tensor products of wave functions. Determinants are joined by bit concatenation: the first
// determinant's fermion bytes, then the second's modes shifted behind them; the unused low bits of
// the last byte stay 0, so the bytes equal those of reading back the two determinant texts one
// after the other.
#include "manybody/wavefunction/wavefunction_tensor_product.h"

#include <cstdio>
#include <new>
#include <vector>

namespace {

// det (nf fermion modes) with mode k moved to k + shift, OR-ed into out.
void OrShifted(const uint8_t* det, uint32_t nf, uint32_t shift, uint8_t* out) {
  for (uint32_t k = 0; k < nf; ++k)
    if (det[k >> 3] & (0x80u >> (k & 7))) {
      const uint32_t m = k + shift;
      out[m >> 3] |= uint8_t(0x80u >> (m & 7));
    }
}

template <bool FC, bool SC>
int JoinAll(const WaveFunctionType& a, const WaveFunctionType& b, WaveFunctionType* r) {
  const uint32_t nw = r->NWord;
  const uint32_t firstBytes = a.NWord;
  // The second function's determinants shifted into place once, so each pair costs one OR.
  std::vector<uint8_t> shifted;
  std::vector<uint8_t> joined;
  try {
    shifted.assign(size_t(b.N) * nw, 0);
    joined.assign(nw == 0 ? 1 : nw, 0);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  for (uint32_t j = 1; j <= b.N; ++j) OrShifted(WaveFunctionDet(b, j), b.NFermion, a.NFermion, &shifted[size_t(j - 1) * nw]);
  for (uint32_t i = 1; i <= a.N; ++i) {
    const uint8_t* da = WaveFunctionDet(a, i);
    const double ar = WaveFunctionRe(a, i);
    const double ai = FC ? WaveFunctionIm(a, i) : 0.0;
    for (uint32_t j = 1; j <= b.N; ++j) {
      const uint8_t* sb = &shifted[size_t(j - 1) * nw];
      for (uint32_t k = 0; k < firstBytes; ++k) joined[k] = uint8_t(da[k] | sb[k]);
      for (uint32_t k = firstBytes; k < nw; ++k) joined[k] = sb[k];
      const double br = WaveFunctionRe(b, j);
      const double bi = SC ? WaveFunctionIm(b, j) : 0.0;
      int status;
      if constexpr (!FC && !SC) {
        status = RealWaveFunctionAddElement(r, joined.data(), ar * br);
      } else if constexpr (!FC) {
        status = ComplexWaveFunctionAddElement(r, joined.data(), ar * br, ar * bi);
      } else if constexpr (!SC) {
        status = ComplexWaveFunctionAddElement(r, joined.data(), ar * br, ai * br);
      } else {
        status = ComplexWaveFunctionAddElement(r, joined.data(), ar * br - ai * bi, ai * br + ar * bi);
      }
      if (status != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

int WaveFunctionTensorProduct(const WaveFunctionType& first, const WaveFunctionType& second, WaveFunctionType* result) {
  if (first.NBoson != 0 || second.NBoson != 0) {
    std::printf("Error in WaveFunctionTensorProduct: the functions must not hold boson modes\n");
    return 1;
  }
  *result = WaveFunctionType{};
  result->NFermion = first.NFermion + second.NFermion;
  result->NBoson = 0;
  result->QComplex = (first.QComplex || second.QComplex) ? 1 : 0;
  // The inputs' index was sized for their own counts: a product of N1 N2 determinants kept on it
  // walks chains of N1 N2 / 2^bits entries per lookup (a different-basis overlap with a 4.3 M
  // product took 48 s on 2^12 heads, 1 s on 2^22). So it grows to about one head per determinant,
  // as the readers size theirs, but never shrinks below what the inputs had.
  result->NBitsKey = first.NBitsKey > second.NBitsKey ? first.NBitsKey : second.NBitsKey;
  const uint64_t count = uint64_t(first.N) * uint64_t(second.N);
  while (result->NBitsKey < kWaveFunctionLargestSizedNBitsKey && (uint64_t(1) << result->NBitsKey) < count)
    ++result->NBitsKey;
  if (WaveFunctionInit(result) != 0) return 1;
  // Element numbers are 32-bit: a product that cannot be numbered cannot be stored either.
  if (uint64_t(first.N) * uint64_t(second.N) >= uint64_t(UINT32_MAX) - kWaveFunctionPageSize) {
    WaveFunctionFree(result);
    return 1;
  }
  int status;
  if (first.QComplex)
    status = second.QComplex ? JoinAll<true, true>(first, second, result) : JoinAll<true, false>(first, second, result);
  else
    status = second.QComplex ? JoinAll<false, true>(first, second, result) : JoinAll<false, false>(first, second, result);
  if (status != 0) {
    WaveFunctionFree(result);
    return 1;
  }
  return 0;
}

long WaveFunctionTensorProducts(const WaveFunctionType* a, size_t p, const WaveFunctionType* b, size_t q,
                                WaveFunctionType* out) {
  const long total = long(p * q);
  long failed = 0;
#pragma omp parallel for schedule(static) reduction(+ : failed)
  for (long k = 0; k < total; ++k) {
    if (out[k].KeyList) continue;
    if (WaveFunctionTensorProduct(a[size_t(k) / q], b[size_t(k) % q], &out[k]) != 0) ++failed;
  }
  return failed;
}
