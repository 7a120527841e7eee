// Filters and basis extensions under determinant restrictions. The filters rebuild in place:
// kept elements are re-inserted in order, each at a number not above the one being visited.
#include "manybody/apply/basis_restriction.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"

namespace korvan::apply {
namespace {

void ClearHeads(const WaveFunctionType& psi) {
  std::vector<uint32_t>* heads = psi.KeyList.get();
  std::fill(heads->begin(), heads->end(), 0u);
}

template <bool Complex>
void RestrictOne(WaveFunctionType* psi, const DeterminantRestrictionType& R) {
  const uint32_t oldN = psi->N;
  psi->N = 0;
  WaveFunctionRe(*psi, 0) = 0.0;
  if constexpr (Complex) WaveFunctionIm(*psi, 0) = 0.0;
  ClearHeads(*psi);
  for (uint32_t e = 1; e <= oldN; ++e) {
    WaveFunctionLink(*psi, e) = 0;
    const uint8_t* det = WaveFunctionDet(*psi, e);
    if (!PassesRestriction(det, R, psi->NBoson, psi->NWord)) continue;
    const double re = WaveFunctionRe(*psi, e);
    int status;
    if constexpr (Complex) status = ComplexWaveFunctionAddElement(psi, det, re, WaveFunctionIm(*psi, e));
    else status = RealWaveFunctionAddElement(psi, det, re);
    if (status != 0) AllocFailed();
  }
  WaveFunctionShrinkPages(psi);
}

template <bool Complex>
void RestrictBlock(WaveFunctionType* block, unsigned n, const DeterminantRestrictionType& R) {
  if (n == 0 || R.N == 0) return;
  const uint32_t oldN = block[0].N;
  for (unsigned k = 0; k < n; ++k) {
    block[k].N = 0;
    WaveFunctionRe(block[k], 0) = 0.0;
    if constexpr (Complex) WaveFunctionIm(block[k], 0) = 0.0;
  }
  ClearHeads(block[0]);
  std::vector<double> re(n), im(n);
  for (uint32_t e = 1; e <= oldN; ++e) {
    WaveFunctionLink(block[0], e) = 0;
    const uint8_t* det = WaveFunctionDet(block[0], e);
    if (!PassesRestriction(det, R, block[0].NBoson, block[0].NWord)) continue;
    for (unsigned k = 0; k < n; ++k) {
      re[k] = WaveFunctionRe(block[k], e);
      if constexpr (Complex) im[k] = WaveFunctionIm(block[k], e);
    }
    int status;
    if constexpr (Complex) status = ComplexBlockWaveFunctionAddElement(block, det, re.data(), im.data(), n);
    else status = RealBlockWaveFunctionAddElement(block, det, re.data(), n);
    if (status != 0) AllocFailed();
  }
  // Member 0 shrinks the shared tables with its own values; the others shrink their values.
  const uint32_t pages = block[0].N / kPageSize + 1;
  WaveFunctionShrinkPages(&block[0]);
  for (unsigned k = 1; k < n; ++k) {
    block[k].ValueRe->Shrink(pages);
    if (Complex && block[k].ValueIm) block[k].ValueIm->Shrink(pages);
    block[k].NBlok = pages;
    block[k].Next = block[0].Next;
    block[k].Determinant = block[0].Determinant;
  }
}

}  // namespace
}  // namespace korvan::apply

namespace ka = korvan::apply;

void RealWaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R) {
  ka::RestrictOne<false>(psi, R);
}
void ComplexWaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R) {
  ka::RestrictOne<true>(psi, R);
}
void WaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R) {
  if (psi->QComplex) ComplexWaveFunctionRestrict(psi, R);
  else RealWaveFunctionRestrict(psi, R);
}
void RealBlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R) {
  ka::RestrictBlock<false>(block, n, R);
}
void ComplexBlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R) {
  ka::RestrictBlock<true>(block, n, R);
}
void BlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R) {
  if (n == 0 || R.N == 0) return;
  if (block[0].QComplex) ComplexBlockWaveFunctionRestrict(block, n, R);
  else RealBlockWaveFunctionRestrict(block, n, R);
}

int ExtendBasisUsingRestrictions(DeterminantRestrictionType R, WaveFunctionType* psi) {
  const WaveFunctionType old = *psi;
  OperatorType E;
  InitOperator(&E);
  E.NFermion = psi->NFermion;
  E.NBoson = psi->NBoson;
  E.NWord = psi->NWord;
  InitOperatorFixedLength(&E, 2, 8);
  const uint16_t none = 0;
  RealOperatorAddLader(&E, &none, 0, 1.0);
  for (unsigned g = 0; g < R.N; ++g) {
    const uint8_t* mask = R.Mask[g].data();
    auto inGroup = [&](unsigned m) { return (mask[m >> 3] & (0x80u >> (m & 7))) != 0; };
    for (unsigned f = 0; f < psi->NFermion; ++f) {
      if (!inGroup(f)) continue;
      for (unsigned j = f + 1; j < psi->NFermion; ++j) {
        if (!inGroup(j)) continue;
        const uint16_t fj[2] = {uint16_t(0x8000u | f), uint16_t(j)};
        const uint16_t jf[2] = {uint16_t(0x8000u | j), uint16_t(f)};
        RealOperatorAddLader(&E, fj, 2, 1.0);
        RealOperatorAddLader(&E, jf, 2, 1.0);
      }
    }
  }
  WaveFunctionType grown;
  if (OperatorPsiRestricted(E, old, &grown, R) != 0) {
    std::puts("Warning: OperatorPsiRestricted failed in ExtendBasisUsingRestrictions");
    *psi = old;
    FreeOperator(&E);
    return 1;
  }
  WaveFunctionType released = old;
  WaveFunctionFree(&released);
  *psi = grown;
  FreeOperator(&E);
  return 0;
}

int ExtendBasisCompletenessSmallSystems(DeterminantRestrictionType R, WaveFunctionType* psi) {
  const unsigned nf = psi->NFermion;
  if (nf > 30) {
    std::puts("Error in ExtendBasisCompletenessSmallSystems max number of Fermions is 30");
    return 1;
  }
  std::vector<uint8_t> det(psi->NWord == 0 ? 1 : psi->NWord, 0);
  const unsigned fermionBytes = psi->NWord - psi->NBoson;
  auto add = [&](uint32_t w) -> int {
    for (unsigned b = 0; b < fermionBytes; ++b) det[b] = uint8_t(w >> (24 - 8 * b));
    if (!ka::PassesRestriction(det.data(), R, psi->NBoson, psi->NWord)) return 0;
    return psi->QComplex ? ComplexWaveFunctionAddElement(psi, det.data(), 1.0, 1.0)
                         : RealWaveFunctionAddElement(psi, det.data(), 1.0);
  };
  if (add(0) != 0) return 1;
  if (nf == 0) return 0;
  const uint64_t step = uint64_t(1) << (32 - nf);
  for (uint64_t w = ((uint64_t(1) << nf) - 1) * step; w >= step; w -= step)
    if (add(uint32_t(w)) != 0) return 1;
  return 0;
}
