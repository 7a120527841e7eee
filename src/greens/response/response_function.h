// The response-function handle: one tagged record over every scalar and block representation of
// a Green's function (chain T, star A, list of poles L, natural impurity orbitals N), with an
// optional energy grid that travels with it, and the operations behind the script values:
// release, copy, queries, evaluation, chop, scaling, sums, differences, approximate equality and
// conversion between representations.
//
// Ownership follows the case of the tag. Uppercase: the handle owns what it points to and a
// release frees it. Lowercase: a script value owns it and a release through the handle frees
// nothing. The storage itself sits in `storage`, a unique owner: a result handle (of a conversion,
// a copy, a sum) holds its record there whatever its case, and giving a lowercase result to a
// script moves the handle into the script value. A handle that merely looks at a script value's
// record (ResponsefunctionView) has no storage. So every record is released exactly once, by the
// owner that holds it, and never through a view.
//
// Statuses: 0 success, 1 failure after a line on standard output; nothing here raises script
// errors.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "greens/block/block_green_records.h"
#include "greens/chains/green_records.h"
#include "greens/chains/two_chain_bath.h"
#include "host/complex16.h"
#include "numeric/compact_matrix.h"

using ResponseRecord = std::variant<std::monostate, TriDiagonalMatrixType, AndersonMatrixType, ListOfPoles,
                                    BADoubleTriDiagonalMatrixType, BlockTriDiagonalMatrixType, BlockAndersonMatrixType,
                                    BlockListOfPoles, BlockNaturalImpurityOrbitalMatrixType>;

// What an owning handle holds: the record of its representation and its grid.
struct ResponseStorage {
  ResponseRecord record;
  std::vector<double> grid;
};

struct ResponsefunctionType {
  char type = ' ';          // T, A, L, N in either case
  uint8_t QBlock = 0;       // 1: a block record
  void* M = nullptr;        // the record, of the kind that type and QBlock name
  double* SuggestedGrid = nullptr;
  uint32_t NSuggestedGrid = 0;
  std::unique_ptr<ResponseStorage> storage;  // set when this handle holds the record itself

  // The record as R when type and QBlock name R, else nullptr.
  template <class R>
  R* Record() const;
};

// Tag letter and block flag of every record type.
template <class R>
struct ResponseRecordKind;
template <> struct ResponseRecordKind<TriDiagonalMatrixType> { static constexpr char letter = 'T'; static constexpr uint8_t block = 0; };
template <> struct ResponseRecordKind<AndersonMatrixType> { static constexpr char letter = 'A'; static constexpr uint8_t block = 0; };
template <> struct ResponseRecordKind<ListOfPoles> { static constexpr char letter = 'L'; static constexpr uint8_t block = 0; };
template <> struct ResponseRecordKind<BADoubleTriDiagonalMatrixType> { static constexpr char letter = 'N'; static constexpr uint8_t block = 0; };
template <> struct ResponseRecordKind<BlockTriDiagonalMatrixType> { static constexpr char letter = 'T'; static constexpr uint8_t block = 1; };
template <> struct ResponseRecordKind<BlockAndersonMatrixType> { static constexpr char letter = 'A'; static constexpr uint8_t block = 1; };
template <> struct ResponseRecordKind<BlockListOfPoles> { static constexpr char letter = 'L'; static constexpr uint8_t block = 1; };
template <> struct ResponseRecordKind<BlockNaturalImpurityOrbitalMatrixType> { static constexpr char letter = 'N'; static constexpr uint8_t block = 1; };

// The representation letter in upper case (the tag with bit 5 cleared), for tests on the kind.
inline char ResponseKind(char tag) { return (tag >= 'a' && tag <= 'z') ? char(tag - 32) : tag; }
inline bool ResponseOwnsByTag(char tag) { return tag >= 'A' && tag <= 'Z'; }

template <class R>
R* ResponsefunctionType::Record() const {
  if (M == nullptr || QBlock != ResponseRecordKind<R>::block || ResponseKind(type) != ResponseRecordKind<R>::letter)
    return nullptr;
  return static_cast<R*>(M);
}

// Gives G a new, empty record of kind R held in its own storage, with the tag; the grid is kept.
template <class R>
R* ResponsefunctionHold(ResponsefunctionType* G, char tag) {
  if (!G->storage) G->storage = std::make_unique<ResponseStorage>();
  R* record = &G->storage->record.emplace<R>();
  G->type = tag;
  G->QBlock = ResponseRecordKind<R>::block;
  G->M = record;
  return record;
}

// G's grid becomes a copy of the n values (none: no grid).
void ResponsefunctionSetGrid(ResponsefunctionType* G, const double* values, uint32_t n);
// A handle that looks at owner's record and grid without holding them (tag in lower case).
ResponsefunctionType ResponsefunctionView(const ResponsefunctionType& owner);
// A handle on the heap, for readers of script values; released with
// FreeResponsefunctionIncludingOriginalPointer.
ResponsefunctionType* NewResponsefunction();

// ---- release and copy
int FreeResponsefunction(ResponsefunctionType* G);
int FreeBlockMatrixFromLua(ResponsefunctionType* G);
int FreeBlockMatrix(ResponsefunctionType* G);
int FreeResponsefunctionIncludingOriginalPointer(ResponsefunctionType* G);
// A deep copy in src's representation and tag case.
int ResponsefunctionCopy(const ResponsefunctionType* src, ResponsefunctionType* dst);

// ---- queries
unsigned ResponseFunctionGetBlockSize(const ResponsefunctionType* G);
unsigned BlockResponseFunctionGetBlockSize(const ResponsefunctionType* G);
int ResponseFunctionGetQComplex(const ResponsefunctionType* G);
int ResponseFunctionGetA0(const ResponsefunctionType* G, double* A0);
int ResponseFunctionGetB0(const ResponsefunctionType* G, double* B0);
int ResponseFunctionGetA0(const ResponsefunctionType* G, CompactMatrixType* M);
int BlockResponseFunctionGetA0(const ResponsefunctionType* G, CompactMatrixType* M);
int BlockResponseFunctionGetB0(const ResponsefunctionType* G, CompactMatrixType* M);

// ---- evaluation at omega + i gamma/2
Complex16 EvaluateResponsefunctionType(const ResponsefunctionType* G, double omega, double gamma);
int EvaluateBlockResponsefunctionType(const ResponsefunctionType* G, CompactMatrixType* M, double omega, double gamma);
int EvaluateResponsefunction(const ResponsefunctionType* G, CompactMatrixType* M, double omega, double gamma);

// ---- editing in place
int ResponsefunctionChop(ResponsefunctionType* G, double threshold, bool reduce);
// The dynamic part times x >= 0 (a negative x is refused: status 1, G unchanged).
int ResponsefunctionMul(ResponsefunctionType* G, double x);

// ---- arithmetic into R (tag 'l'): A + B and A - B as lists of poles; 1 when a conversion or the
// combination fails (R then holds no sum and is released by the caller)
int ResponseFunctionAdd(const ResponsefunctionType* A, const ResponsefunctionType* B, ResponsefunctionType* R);
int ResponseFunctionSubtract(const ResponsefunctionType* A, const ResponsefunctionType* B, ResponsefunctionType* R);
// 1 when A and B agree within the tolerance, else 0.
int ResponseFunctionEq(const ResponsefunctionType* A, const ResponsefunctionType* B, double tolerance);

// ---- conversion: dst gets src in the target representation (its letter), the target letter as
// tag, a fresh record and a copy of the grid, src's name and mu. 0; 1 for a refused conversion,
// an unknown tag or target, or a failing routine, dst then holding an empty record of the target
// (or nothing for an unknown target).
int ConvertResponsefunction(const ResponsefunctionType* src, ResponsefunctionType* dst, char target,
                            double EffectivekBT, double SingularValue);
int ConvertBlockMatrix(const ResponsefunctionType* src, ResponsefunctionType* dst, char target, double EffectivekBT,
                       double SingularValue);
