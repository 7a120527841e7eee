// Parts of operators and their mode counts.
#include "manybody/operator/operator_partial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "manybody/operator/ladder.h"

namespace {

// Changes an operator's mode counts, filters its terms by occupation or by a selector, and strips
// terms that hold given codes. Removal works in two steps: values are first set to zero, which
// leaves slots and hash chains intact, and OperatorRemoveSmallValues then cleans up. The
// extraction functions do only the first step on their source and leave the clean-up to the
// caller. Changing the fermion count also renumbers boson codes, after which RebuildIndex must run
// because the chains are keyed by the code bytes.
constexpr double kZero = 2.2250738585072014e-307;
// The limit is inclusive: a sum of 65536 passes and 65537 is refused.
constexpr uint64_t kMaxModeCountChange = 65536;
// Below this many terms (codes) a loop runs on the calling thread: forking costs more than it saves.
constexpr long kParallelMinimum = 4096;

// Zeroes the value of every term of block L that holds a code whose mode satisfies `removed`.
template <class Removed>
void ZeroTermsOnModes(OperatorFixedLengthType& B, unsigned L, Removed removed) {
  const long n = static_cast<long>(B.N);
  if (B.QComplex == 1) {
#pragma omp parallel for schedule(static) if (n >= kParallelMinimum)
    // Each iteration writes only the value of its own term, so the threads need no locking.
    for (long t = 0; t < n; ++t) {
      const uint16_t* s = B.o + static_cast<size_t>(t) * L;
      for (unsigned k = 0; k < L; ++k)
        if (removed(s[k] & kModeMask)) {
          B.V[t] = Complex16{0.0, 0.0};
          // One removed mode is enough to drop the term, so the remaining codes need no test.
          break;
        }
    }
  } else {
#pragma omp parallel for schedule(static) if (n >= kParallelMinimum)
    for (long t = 0; t < n; ++t) {
      const uint16_t* s = B.o + static_cast<size_t>(t) * L;
      for (unsigned k = 0; k < L; ++k)
        if (removed(s[k] & kModeMask)) {
          B.VRe[t] = 0.0;
          break;
        }
    }
  }
}

// Chains of block L rebuilt from its codes, each term appended at its chain's end in storage
// order; `tail` is scratch of at least 2^NBitsKey entries.
void RebuildIndex(OperatorFixedLengthType& B, unsigned L, std::vector<uint32_t>& tail) {
  if (B.KeyList == nullptr) return;
  const size_t slots = size_t(1) << B.NBitsKey;
  std::memset(B.KeyList, 0, sizeof(uint32_t) * slots);
  std::fill(tail.begin(), tail.begin() + static_cast<long>(slots), 0u);
  // Heads and links store index + 1, with 0 as the end of a chain. If terms 0 and 2 share slot h,
  // KeyList[h] becomes 1, Next[0] becomes 3 and Next[2] stays 0.
  for (uint32_t i = 0; i < B.N; ++i) {
    B.Next[i] = 0;
    const uint32_t h = hash(B.o + static_cast<size_t>(i) * L, 2ul * L, B.NBitsKey);
    if (tail[h] == 0)
      B.KeyList[h] = i + 1;
    else
      B.Next[tail[h] - 1] = i + 1;
    tail[h] = i + 1;
  }
}

bool Listed(unsigned mode, const std::vector<unsigned short>& modes) {
  return std::find(modes.begin(), modes.end(), static_cast<unsigned short>(mode)) != modes.end();
}

int InsertPlain(OperatorType* O, const OperatorFixedLengthType& B, uint32_t t, const uint16_t* s, unsigned L) {
  return B.QComplex == 1 ? ComplexOperatorAddLader(O, s, L, B.V[t].re, B.V[t].im)
                         : RealOperatorAddLader(O, s, L, B.VRe[t]);
}

// Leaves the codes and the chain links alone, so a loop over the block can call it without
// shifting the terms still to be visited.
void ZeroValue(OperatorFixedLengthType& B, uint32_t t) {
  if (B.QComplex == 1)
    B.V[t] = Complex16{0.0, 0.0};
  else
    B.VRe[t] = 0.0;
}

// 1 after the first term (or block) that could not be stored.
int ExtractLength(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                  PartialOperatorSelector selector, unsigned L, bool remove) {
  OperatorFixedLengthType& B = in->l[L];
  // The target block gets the same number of hash bits as the source block.
  if (InitOperatorFixedLength(out, L, B.NBitsKey) != 0) return 1;
  for (uint32_t t = 0; t < B.N; ++t) {
    const uint16_t* s = B.o + static_cast<size_t>(t) * L;
    if (!selector(s, L, groups)) continue;
    // The value must be copied before ZeroValue clears it, and a failed insert returns with this
    // source value still in place.
    if (InsertPlain(out, B, t, s, L) != 0) return 1;
    if (remove) ZeroValue(B, t);
  }
  return 0;
}

}  // namespace

int OperatorChangeNFandNB(OperatorType* O, unsigned NFnew, unsigned NBnew) {
  // The sum is formed in 64 bits, because two large unsigned counts could wrap to a small number
  // and slip under the limit.
  const uint64_t total = uint64_t(NFnew) + NBnew;
  if (total > kMaxModeCountChange) {
    std::printf("Error in ChangeNFandNB NFnew (%i) + NBnew (%i) larger than 65536 (%i)\n", int(NFnew), int(NBnew),
                int(total));
    return 1;
  }
  const unsigned NF = O->NFermion;
  const auto removedFermion = [NF, NFnew](unsigned m) { return m >= NFnew && m < NF; };
  // Both tests use the old numbering, where bosons start at NF. With NF = 6, NFnew = 4, three
  // bosons and NBnew = 2, the removed modes are 4, 5 and 8.
  const auto removedBoson = [NF, NBnew](unsigned m) { return m >= uint64_t(NF) + NBnew; };
  const bool dropFermions = NFnew < NF, dropBosons = NBnew < O->NBoson;
  // A boson code that stays moves by NFnew - NF; one that would leave the 15 mode bits is refused
  // before anything changes, as it would otherwise wrap into the creation bit.
  if (NFnew > NF) {
    for (unsigned L = 1; L <= O->MaxLength; ++L) {
      const OperatorFixedLengthType& B = O->l[L];
      for (size_t c = 0; c < size_t(B.N) * L; ++c) {
        const unsigned m = B.o[c] & kModeMask;
        if (m < NF || (dropBosons && removedBoson(m))) continue;
        // With NF = 4 and NFnew = 10, boson mode 32765 would become 32771, above the largest mode
        // 32767, so the call is refused unless its term is being dropped.
        if (uint64_t(m) + (NFnew - NF) > kModeMask) {
          // The term may still be dropped for another of its codes.
          const size_t t = c / L;
          bool dropped = false;
          for (unsigned k = 0; k < L && !dropped; ++k) {
            const unsigned mk = B.o[t * L + k] & kModeMask;
            dropped = (dropFermions && removedFermion(mk)) || (dropBosons && removedBoson(mk));
          }
          if (dropped) continue;
          std::printf("Error in ChangeNFandNB: boson mode %u would become mode %u, beyond the %u modes a ladder code "
                      "can name\n",
                      m, unsigned(m + (NFnew - NF)), kMaxOperatorModes);
          return 1;
        }
      }
    }
  }
  // The zeroing and the clean-up have to come before the shift: afterwards a moved boson code
  // could carry the number of a removed fermion mode.
  if (dropFermions)
    for (unsigned L = 1; L <= O->MaxLength; ++L) ZeroTermsOnModes(O->l[L], L, removedFermion);
  if (dropBosons)
    for (unsigned L = 1; L <= O->MaxLength; ++L) ZeroTermsOnModes(O->l[L], L, removedBoson);
  OperatorRemoveSmallValues(O, kZero);
  if (NFnew != NF) {
    // Going from 6 to 4 fermions gives a shift of 65534, and code 0x8007 becomes 0x8005: mode 7
    // moves to 5 and the creation bit survives.
    const uint16_t shift = static_cast<uint16_t>(NFnew - NF);  // modulo 2^16: a lowering subtracts
    const long maxLength = static_cast<long>(O->MaxLength);
    OperatorFixedLengthType* blocks = O->l;
    long codes = 0;
    // Counts codes rather than terms, since the work of the loop below grows with string length.
    for (long L = 1; L <= maxLength; ++L) codes += long(blocks[L].N) * L;
#pragma omp parallel for schedule(static) if (codes >= kParallelMinimum)
    for (long L = 1; L <= maxLength; ++L) {
      OperatorFixedLengthType& B = blocks[L];
      for (size_t c = 0; c < size_t(B.N) * size_t(L); ++c)
        if ((B.o[c] & kModeMask) >= NF) B.o[c] = static_cast<uint16_t>(B.o[c] + shift);
    }
    // The chains still hash the old codes: rebuilt so that look-ups find every term.
    size_t slots = 1;
    // One scratch vector serves every block in turn, so it is sized for the largest hash table
    // present.
    for (unsigned L = 1; L <= O->MaxLength; ++L)
      if (O->l[L].KeyList != nullptr) slots = std::max(slots, size_t(1) << O->l[L].NBitsKey);
    std::vector<uint32_t> tail(slots);
    for (unsigned L = 1; L <= O->MaxLength; ++L) RebuildIndex(O->l[L], L, tail);
  }
  O->NFermion = NFnew;
  O->NBoson = NBnew;
  // Each boson mode takes one word and every eight fermion modes share one, rounded up. Ten
  // fermions and two bosons give 2 + 2 = 4. For NFnew = 0 the subtraction wraps, and the min
  // brings the fermion part back to 0.
  O->NWord = NBnew + std::min(((NFnew - 1) >> 3) + 1, NFnew);
  return 0;
}

int OppFixedLengthContributes(const unsigned short* codes, unsigned length, const std::vector<unsigned short>& modes) {
  for (unsigned k = 0; k < length; ++k) {
    const unsigned m = codes[k] & kModeMask;
    if (!Listed(m, modes)) continue;
    // Creators count +1 and annihilators -1 on this mode. A string with one of each on mode 3 and
    // a lone annihilator on mode 5 passes for the list {3} but fails for {3, 5}.
    int net = 0;
    for (unsigned j = 0; j < length; ++j)
      if ((codes[j] & kModeMask) == m) net += (codes[j] & kCreationBit) ? 1 : -1;
    if (net != 0) return 0;
  }
  return 1;
}

void ReduceOperator(const OperatorType& in, OperatorType* out, std::vector<unsigned short> modes) {
  InitOperator(out);
  out->NFermion = in.NFermion;
  out->NBoson = in.NBoson;
  out->NWord = in.NWord;
  for (unsigned L = 0; L <= in.MaxLength; ++L) {
    const OperatorFixedLengthType& B = in.l[L];
    // Blocks are set up in ascending length, so the shorter blocks that contractions may add to
    // already exist, and none is initialised again after receiving terms.
    InitOperatorFixedLength(out, L, B.NBitsKey);
    for (uint32_t t = 0; t < B.N; ++t) {
      const uint16_t* s = L == 0 ? nullptr : B.o + static_cast<size_t>(t) * L;
      if (!OppFixedLengthContributes(s, L, modes)) continue;
      if (B.QComplex == 1)
        ComplexOperatorAddLaderNormalOrder(out, s, L, B.V[t].re, B.V[t].im, QDetNotOrderedFcFaBcBa);
      else
        RealOperatorAddLaderNormalOrder(out, s, L, B.VRe[t], QDetNotOrderedFcFaBcBa);
    }
  }
}

int extractPartialOperator(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                           PartialOperatorSelector selector, bool remove) {
  if (InitOperator(out) != 0) return 1;
  out->NFermion = in->NFermion;
  out->NBoson = in->NBoson;
  out->NWord = in->NWord;
  const OperatorFixedLengthType& C = in->l[0];
  // The constant is a single term at index 0 and is copied without being zeroed, even when
  // `remove` is set.
  if (C.N != 0 && selector(nullptr, 0, groups) && InsertPlain(out, C, 0, nullptr, 0) != 0) return 1;
  for (unsigned L = 1; L <= in->MaxLength; ++L)
    if (ExtractLength(in, out, groups, selector, L, remove) != 0) return 1;
  SetQComplexOperator(out);
  return 0;
}

int extractPartialOperator(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                           PartialOperatorSelector selector) {
  return extractPartialOperator(in, out, groups, selector, false);
}

int extractPartialOperatorFixedLength(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                                      PartialOperatorSelector selector, unsigned length, bool remove) {
  // Length 0 or a length beyond the source returns success without touching out, so the constant
  // term cannot be extracted through this call.
  if (length == 0 || length > in->MaxLength) return 0;
  const int status = ExtractLength(in, out, groups, selector, length, remove);
  // Runs after a failure too, because some terms may already have been stored in out.
  SetQComplexOperator(out);
  return status;
}

int extractPartialOperatorFixedLength(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                                      PartialOperatorSelector selector, unsigned length) {
  return extractPartialOperatorFixedLength(in, out, groups, selector, length, false);
}

int PrepareOperatorForEmptyOrbitals(OperatorType* O, const std::vector<unsigned short>& codes, int start) {
  // The constant has no codes to match, so a start of 0 or below is raised to 1; the signed
  // counter lets negative values through to that comparison.
  for (long L = std::max(1, start); L <= long(O->MaxLength); ++L) {
    OperatorFixedLengthType& B = O->l[L];
    for (uint32_t t = 0; t < B.N; ++t) {
      const uint16_t* s = B.o + static_cast<size_t>(t) * L;
      for (long k = 0; k < L; ++k)
        if (std::find(codes.begin(), codes.end(), s[k]) != codes.end()) {
          ZeroValue(B, t);
          break;
        }
    }
  }
  return OperatorRemoveSmallValues(O, 0.0);
}
