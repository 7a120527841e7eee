// The matrix-free product on a space of computed slots.
#include "manybody/matrices/slot_product.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "host/parallel_work.h"
#include "manybody/apply/kernel_support.h"

using korvan::terms::ApplyWordSteps;

// On success the slots are moved out of the caller's object into P. On a return of 1, P is empty
// and the caller still has its slots.
int BuildSlotProduct(const OperatorType& O, const WaveFunctionType& basis, FixedBasisSlotsType* slots,
                     SlotProductType* P) {
  *P = SlotProductType();
  // A determinant must fit one 64-bit word, hence 1 to 8 bytes and at most 64 modes.
  const unsigned nw = basis.NWord;
  if (basis.N == 0 || !basis.Determinant || basis.NBoson != 0 || O.NBoson != 0 || nw == 0 || nw > 8 ||
      O.NFermion > 64 || slots->Bytes != nw)
    return 1;
  // The slots must number the basis element by element: the product writes row e from slot e.
  long wrong = 0;
#pragma omp parallel for if (korvan::WorthParallel(double(basis.N))) schedule(static) reduction(+ : wrong)
  // An OpenMP loop cannot return early, so mismatches are counted across the threads and judged
  // afterwards.
  for (long e = 1; e <= long(basis.N); ++e) {
    if (FixedBasisSlotOf(*slots, korvan::terms::DeterminantWord(WaveFunctionDet(basis, uint32_t(e)), nw)) !=
        uint32_t(e))
      ++wrong;
  }
  if (wrong != 0) return 1;
  // A row of O is what the adjoint's terms reach from the row's determinant, conjugated: the
  // matrix's build walks the same terms.
  OperatorType adjoint;
  // The adjoint is freed on failure as well, since the call may stop part way.
  if (OperatorConjugateTranspose(O, &adjoint) != 0) {
    FreeOperator(&adjoint);
    return 1;
  }
  int status = 0;
  try {
    korvan::apply::ForEachTerm<korvan::apply::OpKind::M>(adjoint, [&](const korvan::apply::Term& t) {
      // Constant terms are left out here, because SlotProductApply reads their sum from O at every
      // call.
      if (t.length == 0) return true;
      // The low 15 bits of a code give the mode; a mode of 64 or more has no bit in the word, so
      // the whole build is refused.
      for (unsigned i = 0; i < t.length; ++i)
        if ((t.codes[i] & 0x7FFFu) >= 64u) {
          status = 1;
          return false;
        }
      // Taken before the steps are appended, so the term's own steps are [first, first + length).
      const uint32_t first = uint32_t(P->Steps.size());
      const korvan::terms::WordMasks m = korvan::terms::AppendWordSteps(t, P->Steps);
      // Conjugates the adjoint's value: 2 + 3i is stored as 2 - 3i. Only a nonzero imaginary part
      // makes the product complex, so complex prefactors that are all real still allow real
      // functions.
      const double im = t.complexPrefactor ? -t.im : 0.0;
      if (im != 0.0) P->QComplex = 1;
      P->Terms.push_back({m.occupied, m.empty, first, t.length, t.re, im});
      return true;
    });
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  FreeOperator(&adjoint);
  if (status != 0) {
    *P = SlotProductType();
    return 1;
  }
  P->N = basis.N;
  P->NWord = nw;
  P->Slots = std::move(*slots);
  *slots = FixedBasisSlotsType();
  return 0;
}

size_t SlotProductBytes(const SlotProductType& P) {
  return P.Terms.size() * sizeof(SlotProductType::Term) + P.Steps.size() * sizeof(korvan::terms::WordStep) +
         P.Slots.Steps.size() * sizeof(FixedBasisSlotsType::Step) +
         (P.Slots.Offset.size() + P.Slots.Shift.size()) * sizeof(uint32_t);
}

namespace {

// Cx: complex functions; Tc: complex values (terms or constant).
template <bool Cx, bool Tc>
void SlotRows(const SlotProductType& P, Complex16 c, const WaveFunctionType& basis, const WaveFunctionType& in,
              WaveFunctionType* out) {
  const uint32_t N = P.N;
  const unsigned nw = P.NWord;
  const SlotProductType::Term* terms = P.Terms.data();
  const size_t nt = P.Terms.size();
  const korvan::terms::WordStep* steps = P.Steps.data();
  const FixedBasisSlotsType& slots = P.Slots;
  const korvan::apply::CoefView inPages(in), outPages(*out);
  double* const* inRe = inPages.re.data();
  double* const* inIm = Cx ? inPages.im.data() : nullptr;
  double* const* outRe = outPages.re.data();
  double* const* outIm = Cx ? outPages.im.data() : nullptr;
  // Slots run from 0 to N, so when N is an exact multiple of the page size slot N opens one more
  // page.
  const uint32_t pages = (N >> kWaveFunctionPageBits) + 1;
  const bool parallel = korvan::WorthParallel(double(N) * double(nt + 8));
#pragma omp parallel for if (parallel) schedule(dynamic, 1)
  // Each output page is written by one thread, while rows gather from any page of in; in and out
  // therefore need separate storage.
  for (long p = 0; p < long(pages); ++p) {
    // Page 0 starts at slot 1, as slot 0 holds no determinant.
    const uint32_t first = std::max<uint32_t>(1, uint32_t(p) << kWaveFunctionPageBits);
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(N) + 1, uint64_t(p + 1) << kWaveFunctionPageBits));
    for (uint32_t s = first; s < last; ++s) {
      const uint64_t w = korvan::terms::DeterminantWord(WaveFunctionDet(basis, s), nw);
      double re = 0.0, im = 0.0, dr = 0.0, di = 0.0;
      for (size_t t = 0; t < nt; ++t) {
        const SlotProductType::Term& m = terms[t];
        // For example, with occupied 0001 and empty 0010 the word 0101 passes, but 0111 fails
        // because the second mode is filled.
        if ((w & m.occupied) != m.occupied || (w & m.empty) != 0) continue;
        uint64_t x = w;
        unsigned neg;
        if (!ApplyWordSteps(steps + m.first, m.length, x, neg)) continue;
        const double vr = neg ? -m.re : m.re;
        const double vi = Tc ? (neg ? -m.im : m.im) : 0.0;
        // Terms that lead back to the row's own determinant need no slot look-up; their values are
        // summed and multiplied by the row's coefficient once, after the loop.
        if (x == w) {
          dr += vr;
          if constexpr (Tc) di += vi;
          continue;
        }
        const uint32_t j = FixedBasisSlotOf(slots, x);
        // Slot 0 marks a determinant the basis lacks, so its contribution is dropped and the slot
        // is never read as a coefficient.
        if (j == 0) continue;  // outside the space
        const double xr = inRe[j >> kWaveFunctionPageBits][j & kWaveFunctionSlotMask];
        if constexpr (Cx) {
          const double xi = inIm[j >> kWaveFunctionPageBits][j & kWaveFunctionSlotMask];
          re += Tc ? vr * xr - vi * xi : vr * xr;
          im += Tc ? vr * xi + vi * xr : vr * xi;
        } else {
          re += vr * xr;
        }
      }
      const double xr = inRe[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask];
      const double xi = Cx ? inIm[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask] : 0.0;
      // The row's diagonal, then the constant term, as the matrix's products add them.
      re += dr * xr - di * xi;
      if constexpr (Cx) im += dr * xi + di * xr;
      re += c.re * xr - c.im * xi;
      if constexpr (Cx) im += c.re * xi + c.im * xr;
      outRe[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask] = re;
      if constexpr (Cx) outIm[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask] = im;
    }
  }
}

}  // namespace

int SlotProductApply(const SlotProductType& P, const OperatorType& O, const WaveFunctionType& basis,
                     const WaveFunctionType& in, WaveFunctionType* out) {
  // P.N is 0 after a failed build. Only sizes are compared, so the caller must pass the same
  // basis, in the same element order, that P was built on.
  if (P.N == 0 || basis.N != P.N || basis.NWord != P.NWord || in.N != P.N || out->N != P.N ||
      in.QComplex != out->QComplex)
    return 1;
  const uint32_t pages = (P.N >> kWaveFunctionPageBits) + 1;
  if (in.NBlok < pages || out->NBlok < pages || !in.ValueRe || !out->ValueRe) return 1;
  const bool cx = in.QComplex != 0;
  if (cx && (!in.ValueIm || !out->ValueIm)) return 1;
  const Complex16 c = korvan::apply::ConstantTermSum(O);
  // A complex constant needs complex arithmetic even when all the stored terms are real.
  const bool tc = P.QComplex != 0 || c.im != 0.0;
  // Real functions have no imaginary part to receive the result, so this combination is refused
  // before out is touched.
  if (!cx && tc) return 1;
  if (cx) {
    if (tc) SlotRows<true, true>(P, c, basis, in, out);
    else SlotRows<true, false>(P, c, basis, in, out);
  } else {
    SlotRows<false, false>(P, c, basis, in, out);
  }
  // The rows start at slot 1, so the unused slot 0 is cleared here.
  WaveFunctionRe(*out, 0) = 0.0;
  if (cx) WaveFunctionIm(*out, 0) = 0.0;
  return 0;
}
