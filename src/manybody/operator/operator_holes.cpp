// Particle-hole transformation: every block is rebuilt in place from index 0; each old term yields
// at most one term of its own length, so no term is overwritten before it is read.
#include "manybody/operator/operator_holes.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/verbosity.h"
#include "manybody/operator/operator_storage.h"

using namespace korvan::operator_storage;

namespace {

// Exchanges creators and annihilators on a set of listed modes, either inside an operator or into
// a new one. Both in-place entry points run ToHolesInline, where a null predicate selects the
// plain insert and any other the normal-ordered one. The plain copying route copies first and then
// transforms the copy in place. The normal-ordered copying route flips codes in a scratch copy and
// lets NormalOrderOperator fill the target.
template <class T>
void ShrinkOrDie(T*& p, size_t n, const char* field, unsigned L) {
  if (Resize(p, n)) return;
  std::printf("realloc failed for O->l[j=%i].%s in OperatorRemoveSmallValues\n This should not happen\n No clue how "
              "to recover\n",
              int(L), field);
  AllocFailed();
}

void ToHolesInline(OperatorType* O, const unsigned short* modes, unsigned count, OrderingPredicate pred) {
  if (O->MaxLength == 0) return;
  std::vector<bool> listed(kMaxOperatorModes, false);
  // The mask drops the creation bit, so a full ladder code lists its mode as well as a bare index
  // does, and repeated entries have no further effect.
  for (unsigned k = 0; k < count; ++k) listed[modes[k] & kModeMask] = true;
  for (unsigned L = 1; L <= O->MaxLength; ++L) {
    OperatorFixedLengthType& B = O->l[L];
    // The re-inserts look strings up through these heads, so they are emptied first; otherwise a
    // look-up could follow a chain to a term of the old numbering.
    if (B.KeyList != nullptr) std::memset(B.KeyList, 0, sizeof(uint32_t) << B.NBitsKey);
  }
  std::vector<uint16_t> s(O->MaxLength);
  for (unsigned L = 1; L <= O->MaxLength; ++L) {
    OperatorFixedLengthType& B = O->l[L];
    if (B.N == 0) continue;
    const uint32_t n = B.N;
    // With N at 0 the inserts fill the block from slot 0 while the loop still reads up to the
    // saved n. Three old terms of which two become equal end as slots 0 and 1.
    B.N = 0;
    for (uint32_t t = 0; t < n; ++t) {
      uint16_t* codes = B.o + static_cast<size_t>(t) * L;
      for (unsigned k = 0; k < L; ++k)
        if (listed[codes[k] & kModeMask]) codes[k] ^= kCreationBit;
      // The string and value are read before the insert may write the slot they came from.
      std::memcpy(s.data(), codes, 2ul * L);
      const bool complex = B.QComplex == 1;
      const Complex16 v = complex ? B.V[t] : Complex16{B.VRe[t], 0.0};
      int status;
      if (pred == nullptr)
        status = complex ? ComplexOperatorAddLader(O, s.data(), L, v.re, v.im) : RealOperatorAddLader(O, s.data(), L, v.re);
      else
        status = complex ? ComplexOperatorAddLaderNormalOrder(O, s.data(), L, v.re, v.im, pred)
                         : RealOperatorAddLaderNormalOrder(O, s.data(), L, v.re, pred);
      // The old block is already partly overwritten here, so there is no earlier state to return
      // to and no status is passed up.
      if (status != 0) {
        std::printf(complex ? "ComplexOperatorAddLader failed in OperatorRemoveSmallValues\n This should not happen\n "
                              "No clue how to recover\n"
                            : "RealOperatorAddLader failed in OperatorRemoveSmallValues\n This should not happen\n No "
                              "clue how to recover\n");
        AllocFailed();
      }
    }
    if (B.N == 0) {
      ReleaseTerms(B);
      B.NAloc = 0;
      SetQComplexOperator(O);
      continue;
    }
    if (B.QComplex == 1)
      ShrinkOrDie(B.V, B.N, "V", L);
    else
      ShrinkOrDie(B.VRe, B.N, "VRe", L);
    ShrinkOrDie(B.Next, B.N, "Next", L);
    // The code array holds L entries per term, unlike the other arrays with one entry each.
    ShrinkOrDie(B.o, static_cast<size_t>(B.N) * L, "o", L);
    B.NAloc = B.N;
  }
  SetQComplexOperator(O);
}

}  // namespace

void OperatorToHolesInline(OperatorType* O, const unsigned short* modes, unsigned count) {
  ToHolesInline(O, modes, count, nullptr);
}

void OperatorToHolesInlineNormalOrdered(OperatorType* O, const unsigned short* modes, unsigned count,
                                        OrderingPredicate pred) {
  // ToHolesInline would take a null predicate as a request for plain inserts, so it is refused
  // here and O stays unchanged.
  if (pred == nullptr) {
    std::printf("Error in OperatorToHolesInlineNormalOrdered: no ordering predicate given\n");
    return;
  }
  ToHolesInline(O, modes, count, pred);
}

int OperatorToHoles(const OperatorType* in, OperatorType* out, const unsigned short* modes, unsigned count) {
  if (OperatorCopy(out, *in) != 0) {
    // A partly made copy is released here, which is why the caller has nothing to free after
    // status 1.
    FreeOperator(out);
    return 1;
  }
  OperatorToHolesInline(out, modes, count);
  return 0;
}

int OperatorToHolesNormalOrdered(const OperatorType* in, OperatorType* out, const unsigned short* modes,
                                 unsigned count, OrderingPredicate pred) {
  std::vector<bool> listed(kMaxOperatorModes, false);
  for (unsigned k = 0; k < count; ++k) listed[modes[k] & kModeMask] = true;
  OperatorType flipped{};
  if (OperatorCopy(&flipped, *in) != 0) {
    FreeOperator(&flipped);
    return 1;
  }
  // Only the code arrays change; the copy's hash chains go stale, but it is only read term by term.
  for (unsigned length = 1; length <= flipped.MaxLength; ++length) {
    OperatorFixedLengthType& B = flipped.l[length];
    // Codes lie back to back, so one flat loop over N * length entries covers every term without
    // needing term boundaries.
    for (size_t c = 0; c < size_t(B.N) * length; ++c)
      if (listed[B.o[c] & kModeMask]) B.o[c] ^= kCreationBit;
  }
  int status = InitOperatorCopySettings(out, *in);
  if (status == 0) {
    status = NormalOrderOperator(flipped, out, pred);
    if (status != 0) FreeOperator(out);
  }
  FreeOperator(&flipped);
  if (status != 0) {
    std::printf("NormalOrderOperator failed in OperatorToHolesNormalOrdered\n");
    std::fflush(stdout);
  }
  return status;
}
