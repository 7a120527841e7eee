// The response-function handle: release, copy, queries, evaluation, chop, scaling, sums,
// differences and approximate equality.
#include "greens/response/response_function.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"
#include "greens/block/block_pole_lists.h"
#include "greens/chains/green_evaluation.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/pole_list_algebra.h"
#include "greens/chains/pole_list_subtraction.h"

using greens::Say;

namespace {

void ResponseSay(const char* format, char tag) {
  std::printf(format, tag);
  std::fflush(stdout);
}

bool ResponseKnownKind(char tag) {
  const char k = ResponseKind(tag);
  return k == 'T' || k == 'A' || k == 'L' || k == 'N';
}

// Swapping with an empty vector gives the memory back, which clear() would not. Pointer and count
// are reset too, since SuggestedGrid may point into that vector.
void ResponseReleaseGrid(ResponsefunctionType* G) {
  if (G->storage) std::vector<double>().swap(G->storage->grid);
  G->SuggestedGrid = nullptr;
  G->NSuggestedGrid = 0;
}

// M may point into the stored record, so it is cleared in the same step that destroys the record.
// A handle without storage loses only its pointer.
void ResponseReleaseRecord(ResponsefunctionType* G) {
  if (G->storage) G->storage->record.emplace<std::monostate>();
  G->M = nullptr;
}

// Square B x B matrix of the given kind, zero elements.
int ResponseInitBlock(CompactMatrixType* M, unsigned B, bool complex) {
  *M = CompactMatrixType{};
  // The initialiser receives only the matrix, so shape and element type must be set before it is
  // called.
  M->Ni = M->Nj = B;
  M->QComplex = complex ? 1 : 0;
  return InitCompactMatrix(M);
}

// Copies B*B elements (real, or complex pairs) into M's storage.
void ResponseFillBlock(CompactMatrixType* M, const double* values, bool complex) {
  // Adds to the elements instead of overwriting them. The target therefore has to come zeroed from
  // ResponseInitBlock, and several blocks can be summed by repeated calls, as
  // BlockResponseFunctionGetA0 does for the natural orbital form. The source must hold as many
  // doubles as M, so both must agree in being real or complex.
  const size_t n = M->ElementCount() * (complex ? 2 : 1);
  for (size_t k = 0; k < n; ++k) M->data[k] += values[k];
}

// Block 0 lies at the front of the array, so the array's start is also the block's. Complex
// elements are handed out as re, im pairs of doubles, the layout ResponseFillBlock expects.
const double* ResponseChainA0(const BlockTriDiagonalMatrixType& c) {
  return c.QComplex ? reinterpret_cast<const double*>(c.A.data()) : c.ARe.data();
}
const double* ResponseChainB0(const BlockTriDiagonalMatrixType& c) {
  return c.QComplex ? reinterpret_cast<const double*>(c.B.data()) : c.BRe.data();
}

}  // namespace

// Copies the values into storage owned by G, creating that storage if needed. SuggestedGrid points
// into the vector, so it has to be set anew after the assign, which may move the data. A null
// values pointer or n = 0 gives an empty grid with a null pointer.
void ResponsefunctionSetGrid(ResponsefunctionType* G, const double* values, uint32_t n) {
  if (!G->storage) G->storage = std::make_unique<ResponseStorage>();
  G->storage->grid.assign(values, values + (values ? n : 0));
  G->NSuggestedGrid = values ? n : 0;
  G->SuggestedGrid = G->NSuggestedGrid ? G->storage->grid.data() : nullptr;
}

// Borrows the owner's record and grid. The view has no storage of its own and a lower-case tag
// ('T' is 84, 't' is 116), so FreeResponsefunction on it releases nothing. It is usable only as
// long as the owner keeps its record and grid in place.
ResponsefunctionType ResponsefunctionView(const ResponsefunctionType& owner) {
  ResponsefunctionType view;
  view.type = ResponseOwnsByTag(owner.type) ? char(owner.type + 32) : owner.type;
  view.QBlock = owner.QBlock;
  view.M = owner.M;
  view.SuggestedGrid = owner.SuggestedGrid;
  view.NSuggestedGrid = owner.NSuggestedGrid;
  return view;
}

ResponsefunctionType* NewResponsefunction() { return new ResponsefunctionType; }

// Releases by tag: an owning tag drops grid and record, a non-owning one returns 0 with nothing
// changed, and an unknown letter returns 1. The tag itself is kept, so it can still be read after
// the release.
int FreeResponsefunction(ResponsefunctionType* G) {
  if (G->QBlock == 1) return FreeBlockMatrixFromLua(G);
  if (!ResponseKnownKind(G->type)) {
    ResponseSay("Error in FreeResponsefunction unrecognized type %c\n", G->type);
    return 1;
  }
  if (ResponseOwnsByTag(G->type)) {
    ResponseReleaseGrid(G);
    ResponseReleaseRecord(G);
  }
  return 0;
}

int FreeBlockMatrixFromLua(ResponsefunctionType* G) {
  if (!ResponseKnownKind(G->type)) {
    ResponseSay("Error in FreeBlockMatrixFromLua unrecognized type %c\n", G->type);
    return 1;
  }
  if (ResponseOwnsByTag(G->type)) {
    ResponseReleaseGrid(G);
    ResponseReleaseRecord(G);
  }
  return 0;
}

int FreeBlockMatrix(ResponsefunctionType* G) {
  if (!ResponseKnownKind(G->type)) {
    ResponseSay("Error in FreeBlockMatrix unrecognized type %c\n", G->type);
    return 1;
  }
  // Whatever the case: only what this handle holds itself can be released through it.
  ResponseReleaseGrid(G);
  // A view has no storage, so its M stays; its borrowed grid pointer was already cleared above.
  if (G->storage) ResponseReleaseRecord(G);
  return 0;
}

int FreeResponsefunctionIncludingOriginalPointer(ResponsefunctionType* G) {
  const int status = FreeResponsefunction(G);
  // The tag survives the release, so it can be tested here. Only an owning handle is deleted, and
  // it must have come from new, as NewResponsefunction makes it; a non-owning one stays with the
  // caller.
  if (ResponseOwnsByTag(G->type)) delete G;
  return status;
}

int ResponsefunctionCopy(const ResponsefunctionType* src, ResponsefunctionType* dst) {
  // Converting to the source's own kind selects the copy routines, for which the two zero
  // arguments have no role.
  ConvertResponsefunction(src, dst, src->type, 0.0, 0.0);
  return 0;
}

// ---------------------------------------------------------------- queries

unsigned BlockResponseFunctionGetBlockSize(const ResponsefunctionType* G) {
  // A scalar handle counts as block size 1, so callers can treat both forms alike; 0 stands for an
  // unknown letter or a block handle without a block record.
  if (G->QBlock != 1) return ResponseKnownKind(G->type) ? 1 : 0;
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) return c->BlockSize;
  if (auto* s = G->Record<BlockAndersonMatrixType>()) return s->BlockSize;
  if (auto* p = G->Record<BlockListOfPoles>()) return p->BlockSize;
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) return n->BlockSize;
  return 0;
}

unsigned ResponseFunctionGetBlockSize(const ResponsefunctionType* G) {
  // The record pointer is tested for block handles only, as the scalar answer of 1 does not depend
  // on a record.
  if (!ResponseKnownKind(G->type) || (G->QBlock == 1 && G->M == nullptr)) {
    ResponseSay("Error in ResponseFunctionGetBlockSize: unrecognized type %c\n", G->type);
    return 0;
  }
  return BlockResponseFunctionGetBlockSize(G);
}

int ResponseFunctionGetQComplex(const ResponsefunctionType* G) {
  if (!ResponseKnownKind(G->type)) {
    ResponseSay("Error in ResponseFunctionGetQComplex: unrecognized type %c\n", G->type);
    return 0;
  }
  if (G->QBlock != 1) return 0;
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) return c->QComplex ? 1 : 0;
  if (auto* s = G->Record<BlockAndersonMatrixType>()) return s->QComplex ? 1 : 0;
  if (auto* p = G->Record<BlockListOfPoles>()) return p->QComplex ? 1 : 0;
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) return n->QComplex ? 1 : 0;
  return 0;
}

// Returns 1 with A0 unwritten for a block handle; the matrix overload serves both forms.
int ResponseFunctionGetA0(const ResponsefunctionType* G, double* A0) {
  if (G->QBlock == 1) return 1;
  if (auto* c = G->Record<TriDiagonalMatrixType>()) *A0 = TwoChainSiteEnergy(*c, 0);
  else if (auto* s = G->Record<AndersonMatrixType>()) *A0 = s->a.empty() ? 0.0 : s->a[0];
  else if (auto* p = G->Record<ListOfPoles>()) *A0 = p->A0;
  else if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) *A0 = n->a0;
  else {
    ResponseSay("Error in ResponseFunctionGetA0: unrecognized type %c\n", G->type);
    return 1;
  }
  return 0;
}

int ResponseFunctionGetB0(const ResponsefunctionType* G, double* B0) {
  if (G->QBlock == 1) return 1;
  if (auto* c = G->Record<TriDiagonalMatrixType>()) *B0 = TwoChainHopping(*c, 0);
  else if (auto* s = G->Record<AndersonMatrixType>()) *B0 = (s->N >= 1 && !s->b.empty()) ? s->b[0] : 0.0;
  else if (auto* p = G->Record<ListOfPoles>()) {
    // The list stores weights, not couplings, so the matching coupling is the root of their sum:
    // weights 0.09 and 0.16 give 0.5. The sum must not be negative.
    double sum = 0.0;
    for (uint32_t i = 0; i < p->N; ++i) sum += p->b[i];
    *B0 = std::sqrt(sum);
  } else if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) *B0 = n->b0;
  else {
    ResponseSay("Error in ResponseFunctionGetB0: unrecognized type %c\n", G->type);
    return 1;
  }
  return 0;
}

// A scalar constant comes back as a real 1 x 1 matrix, which lets ResponseFunctionEq compare both
// forms with the same code.
int ResponseFunctionGetA0(const ResponsefunctionType* G, CompactMatrixType* M) {
  if (G->QBlock != 1) {
    double a0 = 0.0;
    if (ResponseFunctionGetA0(G, &a0) != 0) return 1;
    if (ResponseInitBlock(M, 1, false) != 0) return 1;
    M->data[0] = a0;
    return 0;
  }
  const unsigned B = BlockResponseFunctionGetBlockSize(G);
  const bool cx = ResponseFunctionGetQComplex(G) != 0;
  if (B == 0 || G->M == nullptr) {
    ResponseSay("Error in ResponseFunctionGetA0: unrecognized type %c\n", G->type);
    return 0;
  }
  if (ResponseInitBlock(M, B, cx) != 0) return 1;
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) ResponseFillBlock(M, ResponseChainA0(*c), cx);
  if (auto* s = G->Record<BlockAndersonMatrixType>()) ResponseFillBlock(M, s->A.data(), cx);
  if (auto* p = G->Record<BlockListOfPoles>())
    ResponseFillBlock(M, cx ? reinterpret_cast<const double*>(p->ComplexA0()) : p->RealA0(), cx);
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) ResponseFillBlock(M, n->A0.data.data(), cx);
  return 0;
}

int BlockResponseFunctionGetA0(const ResponsefunctionType* G, CompactMatrixType* M) {
  if (G->QBlock != 1) return 1;
  const unsigned B = BlockResponseFunctionGetBlockSize(G);
  if (B == 0 || G->M == nullptr) return 0;
  const bool cx = ResponseFunctionGetQComplex(G) != 0;
  if (ResponseInitBlock(M, B, cx) != 0) return 1;
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) {
    ResponseFillBlock(M, ResponseChainA0(*c), cx);
    M->mu = c->mu;
  }
  if (auto* s = G->Record<BlockAndersonMatrixType>()) {
    ResponseFillBlock(M, s->A.data(), cx);
    M->mu = s->mu;
  }
  if (auto* p = G->Record<BlockListOfPoles>()) {
    ResponseFillBlock(M, cx ? reinterpret_cast<const double*>(p->ComplexA0()) : p->RealA0(), cx);
    M->mu = p->mu;
  }
  // The constant of this form is collected from three blocks, its own A0 and block 0 of each part;
  // this works because ResponseFillBlock adds.
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) {
    ResponseFillBlock(M, n->A0.data.data(), cx);
    ResponseFillBlock(M, ResponseChainA0(n->val), cx);
    ResponseFillBlock(M, ResponseChainA0(n->con), cx);
  }
  return 0;
}

int BlockResponseFunctionGetB0(const ResponsefunctionType* G, CompactMatrixType* M) {
  if (G->QBlock != 1) return 1;
  const unsigned B = BlockResponseFunctionGetBlockSize(G);
  if (B == 0 || G->M == nullptr) return 0;
  const bool cx = ResponseFunctionGetQComplex(G) != 0;
  if (ResponseInitBlock(M, B, cx) != 0) return 1;
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) {
    // A chain without levels has no first coupling, so the zeroed block is the answer.
    if (c->N >= 1) ResponseFillBlock(M, ResponseChainB0(*c), cx);
    M->mu = c->mu;
  }
  if (auto* s = G->Record<BlockAndersonMatrixType>()) {
    if (s->N >= 1) ResponseFillBlock(M, s->B.data(), cx);
    M->mu = s->mu;
  }
  if (auto* p = G->Record<BlockListOfPoles>()) M->mu = p->mu;
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) M->mu = n->mu;
  return 0;
}

// ---------------------------------------------------------------- evaluation

namespace {

// A denominator that vanishes on the real axis makes the level before it infinite and its
// reciprocal 0 (an uncoupled level is not seen); only a pole of G itself stays 0/0.
Complex16 ChainValueThroughVanishingLevels(const TriDiagonalMatrixType& c, Complex16 z) {
  // N must be at least 1, as N - 1 is unsigned; the caller answers N = 0 itself. The recursion
  // runs from the last level to the first, and g is the reciprocal of the denominator just
  // finished.
  const unsigned N = c.N;
  Complex16 d = z - c.a[N];
  bool infinite = d.re == 0.0 && d.im == 0.0;
  Complex16 g = infinite ? Complex16{0.0, 0.0} : 1.0 / d;
  for (unsigned i = N - 1; i >= 1; --i) {
    const double b2 = c.b[i] * c.b[i];
    // The level after this one has an infinite reciprocal, so this level's denominator is infinite
    // and its own reciprocal 0, which g already holds. With N = 2, z = 1, a[2] = 1 and b[1] = 0.5,
    // level 1 drops out and the value is a[0]. If b[i] is 0 instead, the level is computed as
    // though the chain ended here.
    if (infinite && b2 != 0.0) {
      infinite = false;
      continue;
    }
    d = z - c.a[i] - b2 * g;
    infinite = d.re == 0.0 && d.im == 0.0;
    g = infinite ? Complex16{0.0, 0.0} : 1.0 / d;
  }
  // A zero denominator at level 1 with a nonzero b[0] is a pole of the function itself, so the
  // division is let through and gives a non-finite value. With b[0] = 0 the answer is a[0].
  if (infinite && c.b[0] != 0.0) g = 1.0 / d;
  return c.a[0] + c.b[0] * c.b[0] * g;
}

// 1 / d for d != 0 with d taken to about 1 by a power of two first: |d|^2 neither overflows
// (|d| beyond 1e154) nor falls below the smallest normal number (|d| below 1e-154).
Complex16 ScaledReciprocal(Complex16 d) {
  int exponent = 0;
  std::frexp(std::max(std::fabs(d.re), std::fabs(d.im)), &exponent);
  // The clamp keeps the factor a normal number: 2^-1024 would be subnormal and 2^1073 infinite.
  // For d = 4 the exponent is 3, s = 1/8 and q = 0.25, so the result is (0.5 / 0.25) / 8 = 0.25.
  const double s = std::ldexp(1.0, -std::clamp(exponent, -1021, 1021));
  const double re = d.re * s, im = d.im * s;
  const double q = re * re + im * im;
  return {(re / q) * s, (-im / q) * s};
}

// The chain's value for levels out of range of the plain recursion: every reciprocal scaled, and
// b (b g) in place of b^2 g (b^2 below the smallest normal number for couplings below 1e-154).
// Vanishing denominators as above.
Complex16 ChainValueAtAnyScale(const TriDiagonalMatrixType& c, Complex16 z) {
  const unsigned N = c.N;
  Complex16 d = z - c.a[N];
  bool infinite = d.re == 0.0 && d.im == 0.0;
  Complex16 g = infinite ? Complex16{0.0, 0.0} : ScaledReciprocal(d);
  for (unsigned i = N - 1; i >= 1; --i) {
    const double b = c.b[i];
    // The coupling itself is tested, not its square, which can be 0 for a coupling that is not.
    if (infinite && b != 0.0) {
      infinite = false;
      continue;
    }
    // With b = 1e-170 and g = 1e200 the inner product is 1e30 and the term 1e-140, while b * b
    // would already have been 0.
    d = z - c.a[i] - b * (b * g);
    infinite = d.re == 0.0 && d.im == 0.0;
    g = infinite ? Complex16{0.0, 0.0} : ScaledReciprocal(d);
  }
  if (infinite && c.b[0] != 0.0) g = 1.0 / d;
  return c.a[0] + c.b[0] * (c.b[0] * g);
}

}  // namespace

// The record held decides the route. Star, pole list and natural orbital form have their own
// evaluators; the chain is worked out here as a continued fraction, with the scaled and the
// careful recursion as fallbacks. A handle without a scalar record prints a message and gives 0.
Complex16 EvaluateResponsefunctionType(const ResponsefunctionType* G, double omega, double gamma) {
  if (auto* s = G->Record<AndersonMatrixType>()) return EvaluateAndersonMatrix(s, omega, gamma);
  if (auto* p = G->Record<ListOfPoles>()) return EvaluateListOfPoles(p, omega, gamma);
  if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) return EvaluateBADoubleTriDiagonalMatrix(n, omega, gamma);
  if (auto* c = G->Record<TriDiagonalMatrixType>()) {
    const unsigned N = c->N;
    // Without levels only the constant remains; this also keeps N - 1 below from wrapping round.
    if (N == 0) return {TwoChainSiteEnergy(*c, 0), 0.0};
    // The distance from the real axis is half of gamma: gamma = 0.2 evaluates at omega + 0.1 i.
    const Complex16 z{omega, gamma * 0.5};
    // 1 / d as conj(d) / |d|^2. |d|^2 beyond the largest number makes 1 / d 0 (a chain at 1e300
    // gave 0 where it is 1e-300), and a coupling below 1e-154 has b^2 = 0: the level is lost and the
    // value finite and wrong. Both are noted on the way (beside the recursion, which waits on each
    // division, they cost nothing) and send the chain to the scaled recursion.
    Complex16 d = z - c->a[N];
    double q = d.re * d.re + d.im * d.im;
    bool outOfRange = q > std::numeric_limits<double>::max();
    Complex16 g{d.re / q, -d.im / q};
    for (unsigned i = N - 1; i >= 1; --i) {
      const double b2 = c->b[i] * c->b[i];
      // A coupling of 1e-170 squares to 0 and sets the flag; a coupling that is exactly 0 is a
      // real cut in the chain and does not.
      outOfRange |= b2 == 0.0 && c->b[i] != 0.0;
      d = z - c->a[i] - b2 * g;
      q = d.re * d.re + d.im * d.im;
      outOfRange |= q > std::numeric_limits<double>::max();
      g = {d.re / q, -d.im / q};
    }
    const double b02 = c->b[0] * c->b[0];
    const Complex16 value = c->a[0] + b02 * g;
    outOfRange |= b02 == 0.0 && c->b[0] != 0.0;
    if (outOfRange) return ChainValueAtAnyScale(*c, z);
    // Otherwise only a vanishing denominator makes the value NaN or infinite; the careful loop
    // stays out of the per-level path of every other energy.
    if (std::isfinite(value.re) && std::isfinite(value.im)) return value;
    const Complex16 careful = ChainValueThroughVanishingLevels(*c, z);
    // |d|^2 below the smallest normal number (levels at 1e-160) makes 1 / d infinite as well.
    if (std::isfinite(careful.re) && std::isfinite(careful.im)) return careful;
    const Complex16 scaled = ChainValueAtAnyScale(*c, z);
    // If the scaled run is not finite either, the careful value is passed on, so the caller still
    // sees a non-finite number.
    return std::isfinite(scaled.re) && std::isfinite(scaled.im) ? scaled : careful;
  }
  ResponseSay("Error in LuaEvaluate_ResponseFunction: Type of Response function should be either T/t,A/a,L/l, or N/n "
              "and not %c\n",
              G->type);
  return {0.0, 0.0};
}

int EvaluateBlockResponsefunctionType(const ResponsefunctionType* G, CompactMatrixType* M, double omega, double gamma) {
  if (auto* s = G->Record<BlockAndersonMatrixType>()) return EvaluateBlockAndersonMatrix(s, M, omega, gamma);
  if (auto* p = G->Record<BlockListOfPoles>()) return EvaluateBlockListOfPoles(p, M, omega, gamma);
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) return EvaluateBlockTriDiagonalMatrix(c, M, omega, gamma);
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>())
    return EvaluateBlockNaturalImpurityOrbital(n, M, omega, gamma);
  ResponseSay("Error in EvaluateBlockResponsefunctionType: unrecognized type %c\n", G->type);
  return 1;
}

// Gives both forms one interface: a scalar value is wrapped as a 1 x 1 matrix that is complex,
// even for gamma = 0.
int EvaluateResponsefunction(const ResponsefunctionType* G, CompactMatrixType* M, double omega, double gamma) {
  if (G->QBlock == 1) return EvaluateBlockResponsefunctionType(G, M, omega, gamma);
  const Complex16 v = EvaluateResponsefunctionType(G, omega, gamma);
  if (ResponseInitBlock(M, 1, true) != 0) return 1;
  M->ComplexData()[0] = v;
  return 0;
}

// ---------------------------------------------------------------- chop and scaling

int ResponsefunctionChop(ResponsefunctionType* G, double x, bool reduce) {
  // The comparison is strict, so x = 0 chops nothing, and a NaN is not small.
  auto small = [x](double v) { return std::fabs(v) < x; };
  if (auto* c = G->Record<TriDiagonalMatrixType>()) {
    if (reduce) {
      // The first small coupling ends the chain, because the levels behind it no longer reach
      // level 0. With N = 4, b = 1, 0.5, 1e-12, 0.3 and x = 1e-10 the cut falls at i = 2 and N
      // becomes 2. The vectors keep their length; entries past N are simply no longer part of the
      // chain.
      for (unsigned i = 0; i < c->N; ++i) {
        if (small(c->a[i])) c->a[i] = 0.0;
        if (small(c->b[i])) {
          c->N = i;
          break;
        }
      }
      // The loop stops before index N, so the last level of an uncut chain is treated here; for a
      // cut chain the repeated test changes nothing.
      if (small(c->a[c->N])) c->a[c->N] = 0.0;
    } else {
      // Without reduction N stays, and the two loops differ in range because N levels plus the
      // constant give N + 1 energies but N couplings.
      for (unsigned i = 0; i <= c->N; ++i)
        if (small(c->a[i])) c->a[i] = 0.0;
      for (unsigned i = 0; i < c->N; ++i)
        if (small(c->b[i])) c->b[i] = 0.0;
    }
  } else if (auto* s = G->Record<AndersonMatrixType>()) {
    if (reduce) {
      // b[0] couples the whole star, so once it is dropped no level can be seen and N goes to 0.
      if (s->N >= 1 && small(s->b[0])) {
        s->b[0] = 0.0;
        s->N = 0;
        return 0;
      }
      unsigned i = 1;
      while (i < s->N) {
        if (!small(s->b[i])) {
          ++i;
          continue;
        }
        // Entry i of b belongs to level i + 1 of a, so both arrays close up with that offset. With
        // N = 3, b = 1, 1e-12, 0.4 and a = 0, 1, 2, 3 the result is N = 2, b = 1, 0.4 and a = 0,
        // 1, 3. The index i is not advanced, since the entry moved into its place must be tested
        // too.
        for (unsigned k = i; k + 1 < s->N; ++k) {
          s->b[k] = s->b[k + 1];
          s->a[k + 1] = s->a[k + 2];
        }
        --s->N;
      }
    } else {
      // Here only couplings are set to zero; the energies stay as they are.
      for (unsigned i = 0; i < s->N; ++i)
        if (small(s->b[i])) s->b[i] = 0.0;
    }
  } else if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) {
    if (reduce)
      BADoubleTriDiagonalMatrixChopReduceDimension(n, x);
    else
      BADoubleTriDiagonalMatrixChop(n, x);
  } else if (auto* p = G->Record<ListOfPoles>()) {
    // Weights are compared signed: a negative weight is always small.
    if (reduce)
      ListOfPoleChopReduceDimension(p, x);
    else
      ListOfPoleChop(p, x);
  } else if (auto* bc = G->Record<BlockTriDiagonalMatrixType>()) {
    reduce ? BlockTridiagonalMatrixChopReduceDimension(bc, x) : BlockTridiagonalMatrixChop(bc, x);
  } else if (auto* bs = G->Record<BlockAndersonMatrixType>()) {
    reduce ? BlockAndersonMatrixChopReduceDimension(bs, x) : BlockAndersonMatrixChop(bs, x);
  } else if (auto* bp = G->Record<BlockListOfPoles>()) {
    reduce ? ChopBlockListOfPolesReduceDimension(bp, x) : ChopBlockListOfPoles(bp, x);
  } else if (auto* bn = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) {
    reduce ? BlockNaturalImpurityOrbitalMatrixChopReduceDimension(bn, x) : BlockNaturalImpurityOrbitalMatrixChop(bn, x);
  } else {
    ResponseSay("Error in ResponsefunctionChop unrecognized type to chop: %c\n", G->type);
  }
  return 0;
}

int ResponsefunctionMul(ResponsefunctionType* G, double x) {
  // Written as a negation so that NaN is refused as well as negative factors; G is then unchanged.
  if (!(x >= 0.0)) {
    std::printf("Error in ResponsefunctionMul: the factor %g is not a non-negative number\n", x);
    std::fflush(stdout);
    return 1;
  }
  // The function grows with the square of the first coupling, so couplings take the root and pole
  // weights the factor itself. For x = 4 a coupling of 0.5 becomes 1, its square going from 0.25
  // to 1. The constant term is left alone in every branch.
  const double r = std::sqrt(x);
  auto scaleBlock = [](double* v, size_t n, double f) {
    for (size_t k = 0; k < n; ++k) v[k] *= f;
  };
  if (auto* c = G->Record<TriDiagonalMatrixType>()) {
    if (c->N >= 1) c->b[0] *= r;
  } else if (auto* s = G->Record<AndersonMatrixType>()) {
    if (s->N >= 1) s->b[0] *= r;
  } else if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) {
    // The common coupling b0 stands in front of both parts, so the two chains themselves need no
    // change.
    n->b0 *= r;
  } else if (auto* p = G->Record<ListOfPoles>()) {
    for (uint32_t i = 0; i < p->N; ++i) p->b[i] *= x;
  } else if (auto* bc = G->Record<BlockTriDiagonalMatrixType>()) {
    const size_t bb = size_t(bc->BlockSize) * bc->BlockSize * (bc->QComplex ? 2 : 1);
    if (bc->N >= 1) scaleBlock(const_cast<double*>(ResponseChainB0(*bc)), bb, r);
  } else if (auto* bs = G->Record<BlockAndersonMatrixType>()) {
    const size_t bb = size_t(bs->BlockSize) * bs->BlockSize * (bs->QComplex ? 2 : 1);
    if (bs->N >= 1) scaleBlock(bs->B.data(), bb, r);
  } else if (auto* bn = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) {
    // The block form is scaled through the first coupling of each part, so both chains have to be
    // treated.
    for (BlockTriDiagonalMatrixType* c : {&bn->val, &bn->con}) {
      const size_t bb = size_t(c->BlockSize) * c->BlockSize * (c->QComplex ? 2 : 1);
      if (c->N >= 1) scaleBlock(const_cast<double*>(ResponseChainB0(*c)), bb, r);
    }
  } else if (auto* bp = G->Record<BlockListOfPoles>()) {
    const size_t w = bp->QComplex ? 2 : 1, bb = bp->BlockElements() * w;
    // Each record starts with its energy, which the + 1 skips, so only the weight block is scaled.
    // For a complex list with B = 2 that means 8 doubles, starting 2 doubles into the record.
    for (uint32_t i = 0; i < bp->N; ++i) scaleBlock(bp->Poles.data() + (i * bp->RecordLength() + 1) * w, bb, x);
  } else {
    ResponseSay("Error in ResponsefunctionMul unrecognized type %c\n", G->type);
  }
  return 0;
}

// ---------------------------------------------------------------- arithmetic

namespace {

// A is converted straight into R and B into the temporary T; T is then merged into R, so A and B
// stay unchanged. R must be a different handle from both. R is tagged 'l' and carries A's grid. If
// the status is 1, R may hold A's poles alone or an empty list.
int ResponseCombine(const ResponsefunctionType* A, const ResponsefunctionType* B, ResponsefunctionType* R,
                    bool subtract) {
  // A conversion that fails (or gives no list of poles) leaves no sum to form: the status says so.
  int status = ConvertResponsefunction(A, R, 'l', 0.0, 0.0) != 0 ? 1 : 0;
  ResponsefunctionType T;
  // T takes the owning tag 'L', which is what makes FreeResponsefunction at the end drop its
  // record.
  if (ConvertResponsefunction(B, &T, 'L', 0.0, 0.0) != 0) status = 1;
  if (A->QBlock == 1) {
    BlockListOfPoles* r = R->Record<BlockListOfPoles>();
    const BlockListOfPoles* t = T.Record<BlockListOfPoles>();
    // Each operand is converted by its own block flag, so a block operand paired with a scalar one
    // leaves t null here and gives status 1.
    if (!r || !t || status != 0) {
      status = 1;
    } else if (subtract) {
      status = SubtractBlockListOfPoles(r, t);
    } else {
      status = AddBlockListOfPoles(r, *t) != 0 ? 1 : 0;
    }
  } else {
    ListOfPoles* r = R->Record<ListOfPoles>();
    const ListOfPoles* t = T.Record<ListOfPoles>();
    if (!r || !t || status != 0) {
      status = 1;
    } else {
      status = (subtract ? SubtractListOfPoles(r, *t) : AddListOfPoles(r, *t)) != 0 ? 1 : 0;
    }
  }
  FreeResponsefunction(&T);
  return status;
}

}  // namespace

int ResponseFunctionAdd(const ResponsefunctionType* A, const ResponsefunctionType* B, ResponsefunctionType* R) {
  return ResponseCombine(A, B, R, false);
}

int ResponseFunctionSubtract(const ResponsefunctionType* A, const ResponsefunctionType* B, ResponsefunctionType* R) {
  return ResponseCombine(A, B, R, true);
}

// Returns 1 for equal and 0 for different, the reverse of the status codes around it, and any
// failing step counts as different. Constants are compared first; then both functions are sampled
// at 24 energies, so a match is approximate and says nothing about the representations, which may
// differ.
int ResponseFunctionEq(const ResponsefunctionType* A, const ResponsefunctionType* B, double tolerance) {
  const unsigned n = ResponseFunctionGetBlockSize(A);
  if (n != ResponseFunctionGetBlockSize(B)) return 0;
  CompactMatrixType D, A0B;
  if (ResponseFunctionGetA0(A, &D) != 0 || ResponseFunctionGetA0(B, &A0B) != 0) return 0;
  // D becomes the difference of the constants, while A0B keeps B's constant for the loop below.
  if (CompactMatrixSub(&D, &A0B) != 0) return 0;
  auto beyond = [](const CompactMatrixType& M, double t) {
    const size_t count = M.ElementCount() * (M.QComplex ? 2 : 1);
    for (size_t k = 0; k < count; ++k)
      if (!(std::fabs(M.data[k]) <= t)) return true;  // a NaN difference is a difference
    return false;
  };
  if (beyond(D, tolerance)) return 0;
  // The evaluated matrices get a wider limit than the constants, growing with the number of
  // elements: block size 2 allows 4 times the tolerance, a scalar exactly the tolerance.
  const double t2 = double(D.ElementCount()) * tolerance;
  // The loop reads A0B through the complex accessor, so a real constant has to be converted first.
  if (MakeCompactRealMatrixComplex(&A0B) != 0) return 0;
  // The scale falls by 10 in each step, from 1e10 to 0.1, with gamma a tenth of it, from 1e9 to
  // 0.01. Wide steps see the overall weight and position, narrow ones the detail near the centre.
  double centre = 0.0, scale = 1e10;
  for (int step = 0; step < 12; ++step) {
    const double gamma = scale / 10.0;
    double S = 0.0;
    for (double omega : {centre - scale, centre + scale}) {
      CompactMatrixType GA, GB;
      if (EvaluateResponsefunction(A, &GA, omega, gamma) != 0 || EvaluateResponsefunction(B, &GB, omega, gamma) != 0)
        return 0;
      for (unsigned i = 0; i < n; ++i) {
        // A diagonal element without weight makes this term infinite; it does not move the centre.
        const double term = 1.0 / (GA.C(i, i).re - A0B.C(i, i).re);
        if (std::isfinite(term)) S += term;
      }
      // The subtraction overwrites GA, so the centre terms above have to be read from it first.
      if (CompactMatrixSub(&GA, &GB) != 0) return 0;
      if (beyond(GA, t2)) return 0;
    }
    // Moves the centre to the mean level position for the next, narrower step: a sum of -6 with n
    // = 1 shifts it by +3, onto the level at 3. For unit weights this is the mean energy of the
    // diagonal elements, as seen in A.
    centre -= (0.5 / n) * S;
    scale *= 0.1;
  }
  return 1;
}
