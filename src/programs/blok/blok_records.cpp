// Construction and release of the Blok chain, star and pair records.
#include "programs/blok/blok_records.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Sets up and tears down the block arrays of chains, stars and pairs through templates shared by
// chain and star, with the pair built from two chains. The caller sets N first; an Init routine
// then names the record, sizes the arrays and, unless only a frame is wanted, builds the blocks.
// Status 2 means N is 0, status 1 a failure after which the blocks built so far are released
// again. Names are cut to fit 256 bytes, terminator included.
void BlokSetName(char* name, const char* text) { std::snprintf(name, 256, "%s", text); }

// Releases every block and both arrays of a chain or star.
template <class Rec>
void BlokReleaseAll(Rec* M) {
  // After a failed build some headers were never initialised, so FreeMatrix has to accept a
  // default one.
  for (MatrixType& m : M->a) FreeMatrix(&m);
  for (MatrixType& m : M->b) FreeMatrix(&m);
  // Swapping with an empty vector gives the storage back, which clear() would not do.
  std::vector<MatrixType>().swap(M->a);
  std::vector<MatrixType>().swap(M->b);
}

// Room for N diagonal and N-1 off-diagonal block headers; false (nothing kept) when memory runs out.
template <class Rec>
bool BlokAllocateFrame(Rec* M) {
  try {
    std::vector<MatrixType> a(M->N);
    // Needs N of at least 1, as N - 1 would wrap to a huge count; the callers return 2 for N = 0
    // before they get here.
    std::vector<MatrixType> b(M->N - 1);
    // Swapped in only when both arrays exist. Headers the record held before are dropped without
    // FreeMatrix, so release a record before initialising it again.
    M->a.swap(a);
    M->b.swap(b);
  } catch (const std::bad_alloc&) {
    std::vector<MatrixType>().swap(M->a);
    std::vector<MatrixType>().swap(M->b);
    return false;
  }
  return true;
}

int BlokInitBlock(MatrixType* m, unsigned n, unsigned complex, bool identity) {
  m->Ni = static_cast<int>(n);
  m->Nj = static_cast<int>(n);
  // Any nonzero flag is stored as 1.
  m->complex = complex ? 1 : 0;
  return identity ? InitIdentityMatrix(m) : InitMatrix(m);
}

// Blocks in the order a[0], b[0], a[1], b[1], ..., a[N-1].
template <class Rec>
int BlokInitRecord(Rec* M, unsigned n, unsigned complex, bool identity) {
  BlokSetName(M->name, identity ? "I_Matrix" : "Matrix");
  // Leaves with the name set but the arrays untouched.
  if (M->N == 0) return 2;
  if (!BlokAllocateFrame(M)) return 1;
  for (uint32_t k = 0; k < M->N; ++k) {
    bool failed = BlokInitBlock(&M->a[k], n, complex, identity) != 0;
    // Couplings are never identities, even in an identity record; the last diagonal block has none
    // after it.
    if (!failed && k + 1 < M->N) failed = BlokInitBlock(&M->b[k], n, complex, false) != 0;
    if (failed) {
      BlokReleaseAll(M);
      return 1;
    }
  }
  return 0;
}

// Sizes the header arrays only; shaping and filling the blocks is left to the caller.
template <class Rec>
int BlokInitFrame(Rec* M) {
  BlokSetName(M->name, "Matrix");
  if (M->N == 0) return 2;
  return BlokAllocateFrame(M) ? 0 : 1;
}

template <class Rec>
bool BlokHolds(const Rec& M) {
  // Longer arrays are accepted. The + 1 on the left avoids N - 1, and a single block needs no
  // coupling.
  return M.N > 0 && M.a.size() >= M.N && M.b.size() + 1 >= M.N;
}

enum class BlokPairKind { kPlain, kFrame, kIdentity };

int BlokInitPair(BlokDoubleTriDiagonalMatrixType* M, unsigned n, unsigned complex, BlokPairKind kind) {
  BlokSetName(M->name, kind == BlokPairKind::kIdentity ? "I_Matrix" : "Matrix");
  // Both counts are tested before anything is built, so a zero in either leaves both chains
  // untouched.
  if (M->val.N == 0 || M->con.N == 0) return 2;
  auto build = [&](BlokTriDiagonalMatrixType* c) {
    switch (kind) {
      case BlokPairKind::kPlain:
        return InitBlokTriDiagonalMatrix(c, n, complex);
      case BlokPairKind::kFrame:
        return InitFrameBlokTriDiagonalMatrix(c);
      case BlokPairKind::kIdentity:
        return InitIdentityBlokTriDiagonalMatrix(c, n, complex);
    }
    // Reached only by a value outside the enumerators, which then counts as a failed build.
    return 1;
  };
  if (build(&M->val) != 0) return 1;
  // The conduction chain has already cleaned up after itself, so only the finished valence chain
  // is released.
  if (build(&M->con) != 0) {
    if (kind == BlokPairKind::kFrame)
      FreeFrameBlokTriDiagonalMatrix(&M->val);
    else
      FreeBlokTriDiagonalMatrix(&M->val);
    return 1;
  }
  return 0;
}

}  // namespace

int InitBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M, unsigned n, unsigned complex) {
  return BlokInitRecord(M, n, complex, false);
}
int InitFrameBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M) { return BlokInitFrame(M); }
int InitIdentityBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M, unsigned n, unsigned complex) {
  return BlokInitRecord(M, n, complex, true);
}
void FreeBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M) { BlokReleaseAll(M); }
// Also calls FreeMatrix on each block the caller placed in the frame, so those blocks must not be
// released elsewhere as well.
void FreeFrameBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M) { BlokReleaseAll(M); }

int InitBlokAndersonMatrix(BlokAndersonMatrixType* M, unsigned n, unsigned complex) {
  return BlokInitRecord(M, n, complex, false);
}
int InitFrameBlokAndersonMatrix(BlokAndersonMatrixType* M) { return BlokInitFrame(M); }
int InitIdentityBlokAndersonMatrix(BlokAndersonMatrixType* M, unsigned n, unsigned complex) {
  return BlokInitRecord(M, n, complex, true);
}
void FreeBlokAndersonMatrix(BlokAndersonMatrixType* M) { BlokReleaseAll(M); }
void FreeFrameBlokAndersonMatrix(BlokAndersonMatrixType* M) { BlokReleaseAll(M); }

int InitBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M, unsigned n, unsigned complex) {
  return BlokInitPair(M, n, complex, BlokPairKind::kPlain);
}
int InitFrameBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M) {
  // The size and complex flag are not used for a frame.
  return BlokInitPair(M, 0, 0, BlokPairKind::kFrame);
}
int InitIdentityBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M, unsigned n, unsigned complex) {
  return BlokInitPair(M, n, complex, BlokPairKind::kIdentity);
}

// Leaves a0 and b0 to the caller. The chains keep their N while their arrays are empty, so
// BlokRecordHoldsBlocks is false for a released chain.
int FreeBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M) {
  FreeBlokTriDiagonalMatrix(&M->val);
  FreeBlokTriDiagonalMatrix(&M->con);
  M->Ef = 0.0;
  M->Epsilon = 0.0;
  BlokSetName(M->name, "free");
  return 0;
}

int FreeFrameBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M) {
  FreeFrameBlokTriDiagonalMatrix(&M->val);
  FreeFrameBlokTriDiagonalMatrix(&M->con);
  M->Ef = 0.0;
  M->Epsilon = 0.0;
  BlokSetName(M->name, "free");
  return 0;
}

bool BlokRecordHoldsBlocks(const BlokTriDiagonalMatrixType& M) { return BlokHolds(M); }
bool BlokRecordHoldsBlocks(const BlokAndersonMatrixType& M) { return BlokHolds(M); }
