// Block-by-block algebra of the Blok chain, star and pair records.
#include "programs/blok/blok_algebra.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Visits the blocks a record holds, in the order a[0], b[0], a[1], ..., a[N-1]; diag tells the
// visitor which kind it has.
template <class Rec, class F>
void BlokVisit(Rec* M, F&& f) {
  // Bounded by the array as well as by N, so a record whose N exceeds its blocks is walked only as
  // far as they go. For N = 3 the order is a[0], b[0], a[1], b[1], a[2]; an entry of b behind the
  // last diagonal block is not visited.
  const size_t na = std::min<size_t>(M->N, M->a.size());
  for (size_t k = 0; k < na; ++k) {
    f(M->a[k], true);
    if (k + 1 < na && k < M->b.size()) f(M->b[k], false);
  }
}

// A failing block does not stop the walk: the later diagonal blocks are still transposed, so
// status 1 can leave a record with only some of its blocks changed.
template <class Rec>
int BlokConjugateTranspose(Rec* M) {
  int status = 0;
  BlokVisit(M, [&](MatrixType& m, bool diag) {
    if (diag && MatrixConjugateTranspose(&m) != 0) status = 1;
  });
  return status;
}

template <class Rec>
void BlokComplexConjugate(Rec* M) {
  BlokVisit(M, [](MatrixType& m, bool) { MatrixComplexConjugate(&m); });
}

// Only the coupling B above the diagonal is stored, with B^+ implied below it. Transposing the
// whole matrix brings (B^+)^T = B^* above the diagonal, which is why couplings are conjugated in
// place and keep their shape, while diagonal blocks are really transposed.
template <class Rec>
int BlokTranspose(Rec* M) {
  int status = 0;
  BlokVisit(M, [&](MatrixType& m, bool diag) {
    if (!diag)
      MatrixComplexConjugate(&m);
    else if (MatrixTranspose(&m) != 0)
      status = 1;
  });
  return status;
}

// Diagonal blocks and couplings take the same factor, so the record stands for x times the whole
// matrix. The factor is real: a complex one on a stored coupling would appear conjugated in the
// implied block below the diagonal.
template <class Rec>
void BlokScalarMultiply(Rec* M, double x) {
  BlokVisit(M, [x](MatrixType& m, bool) { MatrixScalarMultiply(&m, x, 0.0); });
}

template <class Rec>
void BlokChop(Rec* M, double x) {
  BlokVisit(M, [x](MatrixType& m, bool) { MatrixChop(&m, x); });
}

template <class Rec>
int BlokAdd(Rec* M, const Rec& B, double x, const char* who) {
  // An M with N = 0 has nothing to add to and counts as success; an M that claims blocks but does
  // not hold them gives 1 without a message.
  if (!BlokRecordHoldsBlocks(*M)) return M->N == 0 ? 0 : 1;
  // Checked before the first addition, so a refusal leaves M whole. B may be longer: with M->N = 3
  // and B.N = 5 only a[0..2] and b[0..1] of B are used.
  if (B.N < M->N || !BlokRecordHoldsBlocks(B)) {
    std::printf("Error in %s: B holds %u blocks, fewer than the %u of M\n", who,
                BlokRecordHoldsBlocks(B) ? B.N : 0u, M->N);
    return 1;
  }
  int status = 0;
  for (uint32_t k = 0; k < M->N; ++k) {
    if (MatrixAdd(&M->a[k], B.a[k], x, 0.0) != 0) status = 1;
    if (k + 1 < M->N && MatrixAdd(&M->b[k], B.b[k], x, 0.0) != 0) status = 1;
  }
  return status;
}

// These overloads let the templates below build and release a chain or a star by the type of the
// record alone.
int BlokFrame(BlokTriDiagonalMatrixType* M) { return InitFrameBlokTriDiagonalMatrix(M); }
int BlokFrame(BlokAndersonMatrixType* M) { return InitFrameBlokAndersonMatrix(M); }
void BlokRelease(BlokTriDiagonalMatrixType* M) { FreeBlokTriDiagonalMatrix(M); }
void BlokRelease(BlokAndersonMatrixType* M) { FreeBlokAndersonMatrix(M); }

// Out (N set, frame built) gets deep copies: a[k] = In.a[aFrom(k)], b[k] = In.b[bFrom(k)].
// On failure everything built in Out is released.
template <class Rec, class FA, class FB>
int BlokFillCopies(Rec* Out, const Rec& In, FA aFrom, FB bFrom) {
  for (uint32_t k = 0; k < Out->N; ++k) {
    // Each coupling follows its diagonal block, and the last block has none. After a failure
    // BlokRelease also meets blocks that were never filled, so the frame has to leave them in a
    // state that can be released.
    bool failed = MatrixCopy(&Out->a[k], In.a[aFrom(k)]) != 0;
    if (!failed && k + 1 < Out->N) failed = MatrixCopy(&Out->b[k], In.b[bFrom(k)]) != 0;
    if (failed) {
      BlokRelease(Out);
      return 1;
    }
  }
  return 0;
}

template <class Rec>
int BlokCopy(Rec* Out, const Rec& In) {
  // N has to be set before BlokFrame, which receives nothing but the record. Out and In must be
  // different records, since Out is rebuilt while In is being read.
  Out->N = In.N;
  if (!BlokRecordHoldsBlocks(In)) {
    std::snprintf(Out->name, sizeof Out->name, "Matrix");
    BlokRelease(Out);
    return 1;
  }
  if (BlokFrame(Out) != 0) return 1;
  return BlokFillCopies(Out, In, [](uint32_t k) { return k; }, [](uint32_t k) { return k; });
}

int BlokChainPart(BlokTriDiagonalMatrixType* Out, const BlokTriDiagonalMatrixType& In, unsigned first,
                  unsigned last) {
  // Testing last < first comes ahead of the unsigned subtraction below, which would wrap. For
  // first = 2, last = 4 the result has N = 3 with a[2..4] and the couplings b[2] and b[3]; the
  // coupling from block 1 to block 2 is dropped.
  if (last < first || last >= In.N || !BlokRecordHoldsBlocks(In)) return 1;
  Out->N = last - first + 1;
  if (BlokFrame(Out) != 0) return 1;
  return BlokFillCopies(Out, In, [first](uint32_t k) { return first + k; },
                        [first](uint32_t k) { return first + k; });
}

}  // namespace

int BlokTriDiagonalMatrixConjugateTranspose(BlokTriDiagonalMatrixType* M) { return BlokConjugateTranspose(M); }
int BlokAndersonMatrixConjugateTranspose(BlokAndersonMatrixType* M) { return BlokConjugateTranspose(M); }
int BlokDoubleTriDiagonalMatrixConjugateTranspose(BlokDoubleTriDiagonalMatrixType* M) {
  // Both chains are processed before the statuses are joined, so a failure in val does not keep
  // con from being transposed.
  const int v = BlokConjugateTranspose(&M->val);
  const int c = BlokConjugateTranspose(&M->con);
  return (v != 0 || c != 0) ? 1 : 0;
}

void BlokTriDiagonalMatrixComplexConjugate(BlokTriDiagonalMatrixType* M) { BlokComplexConjugate(M); }
void BlokAndersonMatrixComplexConjugate(BlokAndersonMatrixType* M) { BlokComplexConjugate(M); }
int BlokDoubleTriDiagonalMatrixComplexConjugate(BlokDoubleTriDiagonalMatrixType* M) {
  BlokComplexConjugate(&M->val);
  BlokComplexConjugate(&M->con);
  return 0;
}

int BlokTriDiagonalMatrixTranspose(BlokTriDiagonalMatrixType* M) { return BlokTranspose(M); }
int BlokAndersonMatrixTranspose(BlokAndersonMatrixType* M) { return BlokTranspose(M); }
int BlokDoubleTriDiagonalMatrixTranspose(BlokDoubleTriDiagonalMatrixType* M) {
  const int v = BlokTranspose(&M->val);
  const int c = BlokTranspose(&M->con);
  return (v != 0 || c != 0) ? 1 : 0;
}

int BlokTriDiagonalMatrixCopy(BlokTriDiagonalMatrixType* Out, const BlokTriDiagonalMatrixType& In) {
  return BlokCopy(Out, In);
}
int BlokAndersonMatrixCopy(BlokAndersonMatrixType* Out, const BlokAndersonMatrixType& In) {
  return BlokCopy(Out, In);
}
int BlokDoubleTriDiagonalMatrixCopy(BlokDoubleTriDiagonalMatrixType* Out, const BlokDoubleTriDiagonalMatrixType& In) {
  std::memcpy(Out->name, In.name, sizeof Out->name);
  // Ends the name even if the source array was filled to its last byte.
  Out->name[255] = '\0';
  Out->Ef = In.Ef;
  Out->Epsilon = In.Epsilon;
  if (BlokCopy(&Out->val, In.val) != 0) return 1;
  // BlokCopy leaves no blocks in con when it fails; val is complete by then and is released here,
  // so the caller never receives half a pair.
  if (BlokCopy(&Out->con, In.con) != 0) {
    FreeBlokTriDiagonalMatrix(&Out->val);
    return 1;
  }
  return 0;
}

int BlokTriDiagonalMatrixPart(BlokTriDiagonalMatrixType* Out, const BlokTriDiagonalMatrixType& In, unsigned first,
                              unsigned last) {
  return BlokChainPart(Out, In, first, last);
}

int BlokAndersonMatrixPart(BlokAndersonMatrixType* Out, const BlokAndersonMatrixType& In, unsigned first,
                           unsigned last) {
  // Block 0 is the impurity, which is taken in any case, so the bath range starts at 1; first = 0
  // would also make the index first - 1 of the first coupling wrap.
  if (last < first || last >= In.N || first == 0 || !BlokRecordHoldsBlocks(In)) return 1;
  // The bath blocks plus the impurity. For first = 2, last = 3 this is 3: diagonal blocks a[0],
  // a[2], a[3] and couplings b[1], b[2].
  Out->N = last - first + 2;
  if (BlokFrame(Out) != 0) return 1;
  // Copied after BlokFrame, so In's name is the one that remains whatever the frame has set.
  std::memcpy(Out->name, In.name, sizeof Out->name);
  Out->name[255] = '\0';
  // Out.a[0] the impurity; Out.a[k] = bath block first+k-1 with its coupling b[first+k-2].
  return BlokFillCopies(Out, In, [first](uint32_t k) { return k == 0 ? 0u : first + k - 1; },
                        [first](uint32_t k) { return first + k - 1; });
}

int BlokDoubleTriDiagonalMatrixPart(BlokDoubleTriDiagonalMatrixType* Out, const BlokDoubleTriDiagonalMatrixType& In,
                                    unsigned lastval, unsigned lastcon) {
  std::memcpy(Out->name, In.name, sizeof Out->name);
  Out->name[255] = '\0';
  Out->Ef = In.Ef;
  Out->Epsilon = In.Epsilon;
  // Both ranges are tested before either chain is built, so a bad lastcon costs no copy of val. A
  // limit of 0 keeps one diagonal block and no coupling.
  if (lastval >= In.val.N || lastcon >= In.con.N) return 1;
  if (BlokChainPart(&Out->val, In.val, 0, lastval) != 0) return 1;
  if (BlokChainPart(&Out->con, In.con, 0, lastcon) != 0) {
    FreeBlokTriDiagonalMatrix(&Out->val);
    return 1;
  }
  return 0;
}

void BlokTriDiagonalMatrixScalarMultiply(BlokTriDiagonalMatrixType* M, double x) { BlokScalarMultiply(M, x); }
void BlokAndersonMatrixScalarMultiply(BlokAndersonMatrixType* M, double x) { BlokScalarMultiply(M, x); }
// The result is 0 in every case, since scaling a chain yields no status.
int BlokDoubleTriDiagonalMatrixScalarMultiply(BlokDoubleTriDiagonalMatrixType* M, double x) {
  BlokScalarMultiply(&M->val, x);
  BlokScalarMultiply(&M->con, x);
  return 0;
}

int BlokTriDiagonalMatrixAdd(BlokTriDiagonalMatrixType* M, const BlokTriDiagonalMatrixType& B, double x) {
  return BlokAdd(M, B, x, "BlokTriDiagonalMatrixAdd");
}
int BlokAndersonMatrixAdd(BlokAndersonMatrixType* M, const BlokAndersonMatrixType& B, double x) {
  return BlokAdd(M, B, x, "BlokAndersonMatrixAdd");
}
int BlokDoubleTriDiagonalMatrixAdd(BlokDoubleTriDiagonalMatrixType* M, const BlokDoubleTriDiagonalMatrixType& B,
                                   double x) {
  // The two chains are checked separately: if B.val is too short, val stays unchanged but con is
  // still added, and the result is 1.
  const int v = BlokAdd(&M->val, B.val, x, "BlokDoubleTriDiagonalMatrixAdd");
  const int c = BlokAdd(&M->con, B.con, x, "BlokDoubleTriDiagonalMatrixAdd");
  return (v != 0 || c != 0) ? 1 : 0;
}

void BlokTriDiagonalMatrixChop(BlokTriDiagonalMatrixType* M, double x) { BlokChop(M, x); }
void BlokAndersonMatrixChop(BlokAndersonMatrixType* M, double x) { BlokChop(M, x); }
// The same threshold applies to both chains, couplings included, and the result is 0 in every
// case.
int BlokDoubleTriDiagonalMatrixChop(BlokDoubleTriDiagonalMatrixType* M, double x) {
  BlokChop(&M->val, x);
  BlokChop(&M->con, x);
  return 0;
}
