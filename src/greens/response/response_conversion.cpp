// Conversion of response-function handles between representations: which routine serves each
// pair of representations, and what the result handle holds.
#include <cstdio>

#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"
#include "greens/block/block_pole_lists.h"
#include "greens/chains/chain_operations.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/pole_list_algebra.h"
#include "greens/response/response_function.h"
#include "greens/chains/star_lanczos.h"
#include "greens/chains/two_chain_bath.h"

using greens::Say;

namespace {

// A record without poles or levels of the target kind: a constant 0 that every reader accepts.
template <class R>
void ResponseEmptyRecord(R* r, unsigned blockSize);
// The record is overwritten with a fresh value before the initialiser runs, so nothing that a
// failed conversion half wrote survives in it. The scalar kinds ignore the block size.
template <>
void ResponseEmptyRecord(TriDiagonalMatrixType* r, unsigned) {
  *r = TriDiagonalMatrixType{};
  InitTriDiagonalMatrix(r);
}
template <>
void ResponseEmptyRecord(AndersonMatrixType* r, unsigned) {
  *r = AndersonMatrixType{};
  InitAndersonMatrix(r);
}
template <>
void ResponseEmptyRecord(ListOfPoles* r, unsigned) {
  *r = ListOfPoles{};
  InitListOfPoles(r);
}
// The outer record gets its name and zero b0 directly, while its two chains are initialised one by
// one, so both can be read as chains without levels.
template <>
void ResponseEmptyRecord(BADoubleTriDiagonalMatrixType* r, unsigned) {
  *r = BADoubleTriDiagonalMatrixType{};
  SetGreensName(r->name, "Matrix");
  InitTriDiagonalMatrix(&r->val);
  InitTriDiagonalMatrix(&r->con);
  r->b0 = 0.0;
}
// For the block kinds the order is fixed: the reset would wipe BlockSize, so it is stored
// afterwards, and the initialiser receives only the record, so the size has to be in place before
// the call.
template <>
void ResponseEmptyRecord(BlockTriDiagonalMatrixType* r, unsigned B) {
  *r = BlockTriDiagonalMatrixType{};
  r->BlockSize = B;
  InitBlockTridiagonalMatrix(r);
}
template <>
void ResponseEmptyRecord(BlockAndersonMatrixType* r, unsigned B) {
  *r = BlockAndersonMatrixType{};
  r->BlockSize = B;
  InitBlockAndersonMatrix(r);
}
template <>
void ResponseEmptyRecord(BlockListOfPoles* r, unsigned B) {
  *r = BlockListOfPoles{};
  r->BlockSize = B;
  InitBlockListOfPoles(r);
}
template <>
void ResponseEmptyRecord(BlockNaturalImpurityOrbitalMatrixType* r, unsigned B) {
  *r = BlockNaturalImpurityOrbitalMatrixType{};
  r->BlockSize = B;
  InitBlockNaturalImpurityOrbitalMatrix(r);
}

// Runs the conversion into a fresh record of kind R in dst; on failure dst keeps an empty record.
// Every result carries the source's name and mu.
template <class R, class F>
int ResponseConvertInto(ResponsefunctionType* dst, char target, const char* name, double mu, unsigned B, F convert) {
  R* record = ResponsefunctionHold<R>(dst, target);
  // A failed routine may have filled part of the record, so it is rebuilt as empty; the source's
  // name and mu are then not applied.
  if (convert(record) != 0) {
    ResponseEmptyRecord(record, B);
    return 1;
  }
  // Written after the conversion, so whatever name or mu the routine put into the record is
  // replaced by the source's.
  SetGreensName(record->name, name);
  record->mu = mu;
  return 0;
}

// The format must contain exactly one %c for the target letter. The old record is destroyed and M
// cleared together, so M cannot keep pointing to it; a handle that never held anything has no
// storage to clear.
int ResponseUnknownTarget(ResponsefunctionType* dst, const char* format, char target) {
  // No record of an unknown kind: the handle is left without one.
  if (dst->storage) dst->storage->record.emplace<std::monostate>();
  dst->M = nullptr;
  dst->type = target;
  std::printf(format, target);
  std::fflush(stdout);
  return 1;
}

// Used when a block source with a suggested grid is asked for a pole list. The caller gets status
// 1, yet dst holds a typed, empty list of block size B under the requested tag, so later readers
// find a record.
int ResponseRefuse(ResponsefunctionType* dst, char target, unsigned B, const char* text) {
  Say(text);
  ResponseEmptyRecord(ResponsefunctionHold<BlockListOfPoles>(dst, target), B);
  return 1;
}

}  // namespace

// Two lookups pick the routine: the source kind from the record held, the target kind from the
// letter folded by ResponseKind, while the letter as given, case included, goes to dst. Equal
// kinds end in a plain copy, which ResponsefunctionCopy and ResponseFunctionInvertEnergy build on.
// dst must not be src, because its flag, grid and record are overwritten while src is still being
// read. EffectivekBT matters only for target N, SingularValue only for block sources.
int ConvertResponsefunction(const ResponsefunctionType* src, ResponsefunctionType* dst, char target,
                            double EffectivekBT, double SingularValue) {
  // Handed over before dst is touched, since the block routine sets its own flag and grid.
  if (src->QBlock == 1) return ConvertBlockMatrix(src, dst, target, EffectivekBT, SingularValue);
  dst->QBlock = 0;
  ResponsefunctionSetGrid(dst, src->SuggestedGrid, src->NSuggestedGrid);
  const char to = ResponseKind(target);
  // Checked before any conversion, so the default branches below can stand for N alone.
  if (to != 'T' && to != 'A' && to != 'L' && to != 'N') {
    return ResponseUnknownTarget(dst, "Error in ConvertResponsefunction unrecognized type to convert to: %c\n", target);
  }
  // The source record and its name and mu, by its kind.
  const char from = ResponseKind(src->type);
  const char* name = nullptr;
  double mu = 0.0;
  // If none of the four lookups matches, name stays null; it is then not used, because the same
  // lookups guard the conversions below.
  if (auto* c = src->Record<TriDiagonalMatrixType>()) name = c->name, mu = c->mu;
  if (auto* s = src->Record<AndersonMatrixType>()) name = s->name, mu = s->mu;
  if (auto* p = src->Record<ListOfPoles>()) name = p->name, mu = p->mu;
  if (auto* n = src->Record<BADoubleTriDiagonalMatrixType>()) name = n->name, mu = n->mu;
  // Takes one callable for each target kind and runs only the chosen one, so each source kind
  // below lists its four routes in the order T, A, L, N.
  auto into = [&](auto convertToT, auto convertToA, auto convertToL, auto convertToN) {
    switch (to) {
      case 'T': return ResponseConvertInto<TriDiagonalMatrixType>(dst, target, name, mu, 1, convertToT);
      case 'A': return ResponseConvertInto<AndersonMatrixType>(dst, target, name, mu, 1, convertToA);
      case 'L': return ResponseConvertInto<ListOfPoles>(dst, target, name, mu, 1, convertToL);
      default: return ResponseConvertInto<BADoubleTriDiagonalMatrixType>(dst, target, name, mu, 1, convertToN);
    }
  };
  if (const TriDiagonalMatrixType* c = src->Record<TriDiagonalMatrixType>()) {
    return into([&](TriDiagonalMatrixType* r) { return TriDiagonalMatrixCopy(r, *c); },
                [&](AndersonMatrixType* r) { return TriDiagonalMatrixToAndersonMatrix(*c, r); },
                [&](ListOfPoles* r) { return TriDiagonalMatrixToListOfPoles(*c, r); },
                [&](BADoubleTriDiagonalMatrixType* r) {
                  // Both size arguments are the source's own N and the chemical potential is the
                  // source's mu: a chain with N = 8 passes 8 and 8.
                  return TriDiagonalMatrixToBADoubleTriDiagonalMatrix(*c, r, c->N, c->N, c->mu, EffectivekBT);
                });
  }
  if (const AndersonMatrixType* s = src->Record<AndersonMatrixType>()) {
    return into([&](TriDiagonalMatrixType* r) { return AndersonMatrixToTriDiagonalMatrix(*s, r, s->N); },
                [&](AndersonMatrixType* r) { return AndersonMatrixCopy(r, *s); },
                [&](ListOfPoles* r) { return AndersonMatrixToListOfPoles(*s, r); },
                [&](BADoubleTriDiagonalMatrixType* r) {
                  return AndersonMatrixToBADoubleTriDiagonalMatrix(*s, r, s->N, s->N, s->mu, EffectivekBT);
                });
  }
  if (const ListOfPoles* p = src->Record<ListOfPoles>()) {
    // The size argument is the number of poles, so a list of 5 poles asks for 5.
    return into([&](TriDiagonalMatrixType* r) { return ListOfPolesToTridiagonalMatrix(*p, r, p->N); },
                [&](AndersonMatrixType* r) { return ListOfPolesToAndersonMatrix(*p, r); },
                [&](ListOfPoles* r) { return ListOfPolesCopy(r, *p); },
                [&](BADoubleTriDiagonalMatrixType* r) {
                  return ListOfPolesToBADoubleTridiagonalMatrix(*p, r, p->N, p->N, p->mu, EffectivekBT);
                });
  }
  if (const BADoubleTriDiagonalMatrixType* n = src->Record<BADoubleTriDiagonalMatrixType>()) {
    return into([&](TriDiagonalMatrixType* r) { return BADoubleTriDiagonalMatrixToTriDiagonalMatrix(n, r); },
                [&](AndersonMatrixType* r) { return BADoubleTriDiagonalMatrixToAndersonMatrix(n, r); },
                [&](ListOfPoles* r) { return BADoubleTriDiagonalMatrixToListOfPoles(n, r); },
                [&](BADoubleTriDiagonalMatrixType* r) { return BADoubleTriDiagonalMatrixCopy(r, *n); });
  }
  (void)from;
  std::printf("Error in ConvertResponsefunction unrecognized type of M: %c\n", src->type);
  std::fflush(stdout);
  // A valid empty record of the target, so that nothing reads a missing one.
  switch (to) {
    case 'T': ResponseEmptyRecord(ResponsefunctionHold<TriDiagonalMatrixType>(dst, target), 1); break;
    case 'A': ResponseEmptyRecord(ResponsefunctionHold<AndersonMatrixType>(dst, target), 1); break;
    case 'L': ResponseEmptyRecord(ResponsefunctionHold<ListOfPoles>(dst, target), 1); break;
    default: ResponseEmptyRecord(ResponsefunctionHold<BADoubleTriDiagonalMatrixType>(dst, target), 1); break;
  }
  return 1;
}

// Block counterpart of ConvertResponsefunction, which forwards here. The target letter is checked
// separately for each source kind, in the default branches, not up front. Where a route needs two
// steps, the list of poles between them is a local of the callable.
int ConvertBlockMatrix(const ResponsefunctionType* src, ResponsefunctionType* dst, char target, double EffectivekBT,
                       double SingularValue) {
  (void)EffectivekBT;
  // A scalar handle is turned away before dst is changed, so dst keeps what it held.
  if (src->QBlock != 1) {
    Say("ERROR: called ConvertBlockMatrix on a ResponsefunctionType that is not in Block Form.");
    return 1;
  }
  dst->QBlock = 1;
  ResponsefunctionSetGrid(dst, src->SuggestedGrid, src->NSuggestedGrid);
  const char to = ResponseKind(target);
  // A non-empty suggested grid bars the routes to a pole list from the chain, star and natural
  // orbital forms. A list-to-list copy and the other targets do not look at it.
  const bool gridded = src->NSuggestedGrid != 0;
  // Needed for the empty records, which have to match the source's block size even when the
  // conversion fails. It is 0 if src holds no block record.
  const unsigned B = BlockResponseFunctionGetBlockSize(src);
  if (const BlockListOfPoles* p = src->Record<BlockListOfPoles>()) {
    const int N = int(p->N);
    switch (to) {
      case 'T':
        return ResponseConvertInto<BlockTriDiagonalMatrixType>(dst, target, p->name, p->mu, B, [&](auto* r) {
          return BlockListOfPolesToBlockTridiagonalMatrix(*p, r, N, SingularValue);
        });
      case 'A':
        return ResponseConvertInto<BlockAndersonMatrixType>(dst, target, p->name, p->mu, B, [&](auto* r) {
          // The size argument is the number of poles plus one: 4 poles give 5.
          return BlockListOfPolesToBlockAndersonMatrix(*p, r, N + 1);
        });
      case 'L':
        return ResponseConvertInto<BlockListOfPoles>(dst, target, p->name, p->mu, B,
                                                     [&](auto* r) { return CopyBlockListOfPoles(*p, r); });
      case 'N':
        return ResponseConvertInto<BlockNaturalImpurityOrbitalMatrixType>(
            dst, target, p->name, p->mu, B, [&](auto* r) {
              return BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(p, r, EffectivekBT, unsigned(N + 1),
                                                                         unsigned(N + 1));
            });
      default:
        return ResponseUnknownTarget(dst, "Error in ConvertBlockMatrix unrecognized type to convert to: %c\n", target);
    }
  }
  if (const BlockTriDiagonalMatrixType* c = src->Record<BlockTriDiagonalMatrixType>()) {
    switch (to) {
      case 'T':
        return ResponseConvertInto<BlockTriDiagonalMatrixType>(dst, target, c->name, c->mu, B,
                                                               [&](auto* r) { return CopyBlockTridiagonalMatrix(*c, r); });
      case 'A':
        return ResponseConvertInto<BlockAndersonMatrixType>(dst, target, c->name, c->mu, B, [&](auto* r) {
          return BlockTriDiagonalMatrixToBlockAndersonMatrix(*c, r);
        });
      case 'L':
        // Refused only after the grid was copied into dst, so the empty result still carries the
        // grid.
        if (gridded) return ResponseRefuse(dst, target, B, "not yet implemented BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid");
        return ResponseConvertInto<BlockListOfPoles>(dst, target, c->name, c->mu, B, [&](auto* r) {
          return BlockTriDiagonalMatrixToBlockListOfPoles(c, r);
        });
      case 'N':
        return ResponseConvertInto<BlockNaturalImpurityOrbitalMatrixType>(
            dst, target, c->name, c->mu, B, [&](auto* r) {
              BlockListOfPoles P;
              // The intermediate list lives only for this call. A return of 1 from here makes
              // ResponseConvertInto replace the record by an empty one, so a failing first step
              // needs no clean-up of its own.
              if (BlockTriDiagonalMatrixToBlockListOfPoles(c, &P) != 0) return 1;
              // On this route both sizes are the pole count itself, taken from P and not from the
              // chain, because the first step fixes the number of poles.
              return BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(&P, r, EffectivekBT, P.N, P.N);
            });
      default:
        return ResponseUnknownTarget(dst, "Error in ConvertBlockMatrix unrecognized type to convert to: %c\n", target);
    }
  }
  if (const BlockAndersonMatrixType* s = src->Record<BlockAndersonMatrixType>()) {
    switch (to) {
      case 'T':
        return ResponseConvertInto<BlockTriDiagonalMatrixType>(dst, target, s->name, s->mu, B, [&](auto* r) {
          BlockListOfPoles P;
          if (BlockAndersonMatrixToBlockListOfPoles(s, &P) != 0) return 1;
          // The size comes from the star, not from P: a star with N = 6 asks for 7, whatever
          // number of poles P has.
          return BlockListOfPolesToBlockTridiagonalMatrix(P, r, int(s->N) + 1, SingularValue);
        });
      case 'A':
        return ResponseConvertInto<BlockAndersonMatrixType>(dst, target, s->name, s->mu, B,
                                                            [&](auto* r) { return CopyBlockAndersonMatrix(*s, r); });
      case 'L':
        if (gridded) return ResponseRefuse(dst, target, B, "Not implemented BlockAndersonMatrixToBlockListOfPoles");
        return ResponseConvertInto<BlockListOfPoles>(dst, target, s->name, s->mu, B, [&](auto* r) {
          return BlockAndersonMatrixToBlockListOfPoles(s, r);
        });
      case 'N':
        return ResponseConvertInto<BlockNaturalImpurityOrbitalMatrixType>(
            dst, target, s->name, s->mu, B, [&](auto* r) {
              BlockListOfPoles P;
              if (BlockAndersonMatrixToBlockListOfPoles(s, &P) != 0) return 1;
              return BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(&P, r, EffectivekBT, unsigned(s->N + 1),
                                                                         unsigned(s->N + 1));
            });
      default:
        return ResponseUnknownTarget(dst, "Error in ConvertBlockMatrix unrecognized type: %c\n", target);
    }
  }
  if (const BlockNaturalImpurityOrbitalMatrixType* n = src->Record<BlockNaturalImpurityOrbitalMatrixType>()) {
    switch (to) {
      case 'T':
        return ResponseConvertInto<BlockTriDiagonalMatrixType>(dst, target, n->name, n->mu, B, [&](auto* r) {
          BlockListOfPoles P;
          if (BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(n, &P) != 0) return 1;
          return BlockListOfPolesToBlockTridiagonalMatrix(P, r, int(P.N) + 1, SingularValue);
        });
      case 'A':
        return ResponseConvertInto<BlockAndersonMatrixType>(dst, target, n->name, n->mu, B, [&](auto* r) {
          BlockListOfPoles P;
          if (BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(n, &P) != 0) return 1;
          return BlockListOfPolesToBlockAndersonMatrix(P, r, int(P.N) + 1);
        });
      case 'L':
        if (gridded)
          return ResponseRefuse(dst, target, B,
                                "Not implemented BlockNaturalImpurityOrbitalMatrixToBlockListOfPolesVariableGrid");
        return ResponseConvertInto<BlockListOfPoles>(dst, target, n->name, n->mu, B, [&](auto* r) {
          return BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(n, r);
        });
      case 'N':
        return ResponseConvertInto<BlockNaturalImpurityOrbitalMatrixType>(
            dst, target, n->name, n->mu, B, [&](auto* r) { return CopyBlockNaturalImpurityOrbitalMatrix(*n, r); });
      default:
        return ResponseUnknownTarget(dst, "Error in ConvertBlockMatrix unrecognized type to convert to: %c\n", target);
    }
  }
  // Reached when src is flagged as block but holds none of the four block records. The status is 1
  // in each case; for a known target dst still gets an empty record of block size B.
  std::printf("Error in ConvertBlockMatrix unrecognized type of M: %c\n", src->type);
  std::fflush(stdout);
  switch (to) {
    case 'T': ResponseEmptyRecord(ResponsefunctionHold<BlockTriDiagonalMatrixType>(dst, target), B); break;
    case 'A': ResponseEmptyRecord(ResponsefunctionHold<BlockAndersonMatrixType>(dst, target), B); break;
    case 'L': ResponseEmptyRecord(ResponsefunctionHold<BlockListOfPoles>(dst, target), B); break;
    case 'N': ResponseEmptyRecord(ResponsefunctionHold<BlockNaturalImpurityOrbitalMatrixType>(dst, target), B); break;
    default: dst->type = target; break;
  }
  return 1;
}
