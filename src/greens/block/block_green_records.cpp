// Life cycle, element kind and ordering of the block Green's-function records.
#include "greens/block/block_green_records.h"

#include "greens/chains/green_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "greens/chains/green_records.h"

namespace {

// The limit applies to elements, not to doubles or bytes: a complex record at the limit needs
// twice as many doubles.
constexpr uint64_t kMaxElements = std::numeric_limits<uint32_t>::max();

using greens::Say;

// a * b + c in 64 bits; false when the result passes the element limit of a record.
bool CountFits(uint64_t a, uint64_t b, uint64_t c, uint64_t* out) {
  // Dividing the limit avoids forming a product that could overflow. For a = b = 65536 and c = 0
  // the quotient is 65535, so the count is refused, while 65535 * 65535 passes. The subtraction
  // needs c <= kMaxElements, and on refusal *out is not written.
  if (a != 0 && b > (kMaxElements - c) / a) return false;
  *out = a * b + c;
  return true;
}

// B*B, or false when it passes the limit.
bool BlockElements(uint32_t B, uint64_t* out) { return CountFits(B, B, 0, out); }

// (B*B + 1)(N + 1) - 1 elements of a pole list.
bool PoleListElements(uint32_t N, uint32_t B, uint64_t* out) {
  // N records of B*B + 1 elements plus one bare block for A0: with N = 2 and B = 2 that is 5 * 3 -
  // 1 = 14, two records of 5 and a block of 4.
  uint64_t bb;
  if (!BlockElements(B, &bb) || bb + 1 > kMaxElements) return false;
  uint64_t total;
  if (!CountFits(bb + 1, uint64_t(N) + 1, 0, &total)) return false;
  *out = total - 1;
  return true;
}

// Replaces v by n value-initialised elements; callers rely on the zeros and write only what
// differs. The old contents are gone either way: on failure v is left empty and false is returned,
// so no exception leaves here.
template <class V>
bool Allocate(V& v, size_t n) {
  try {
    V(n).swap(v);
    return true;
  } catch (const std::bad_alloc&) {
    V().swap(v);
    return false;
  } catch (const std::length_error&) {
    V().swap(v);
    return false;
  }
}

// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
template <class V>
void Release(V& v) {
  V().swap(v);
}

// Writes the diagonal only, so the block must already be zero, as it is straight after Allocate.
void IdentityBlock(double* block, uint32_t B) {
  for (uint32_t i = 0; i < B; ++i) block[size_t(i) * B + i] = 1.0;
}
void IdentityBlock(Complex16* block, uint32_t B) {
  for (uint32_t i = 0; i < B; ++i) block[size_t(i) * B + i] = {1.0, 0.0};
}

// Diagonal and coupling element counts of a chain or star: (N+1)*B*B and N*B*B.
bool ChainElements(uint32_t N, uint32_t B, uint64_t* diag, uint64_t* coupling) {
  // For N = 3 and B = 2 this gives 16 diagonal and 12 coupling elements. For N = 0 the coupling
  // count is 0 and still counts as fitting.
  uint64_t bb;
  if (!BlockElements(B, &bb)) return false;
  return CountFits(bb, uint64_t(N) + 1, 0, diag) && CountFits(bb, N, 0, coupling);
}

// Compares instead of subtracting: a difference of 0.3 turned into an int would be 0 and make two
// distinct energies equal.
int CompareEnergies(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

// qsort hands over the start of each record, which is its energy, so the typed comparison can read
// it directly.
int QsortCompareReal(const void* a, const void* b) {
  return OrderBlockListOfPolesCompareReal(static_cast<const double*>(a), static_cast<const double*>(b));
}
int QsortCompareComplex(const void* a, const void* b) {
  return OrderBlockListOfPolesCompareComplex(static_cast<const Complex16*>(a), static_cast<const Complex16*>(b));
}

}  // namespace

// ---------------------------------------------------------------- initialise

int InitBlockListOfPoles(BlockListOfPoles* L) {
  // N, BlockSize and QComplex must be set by the caller, as they decide the storage. Earlier poles
  // are discarded. The name is set even when allocation fails, mu only on success.
  SetGreensName(L->name, "Block List Of Poles");
  uint64_t count;
  if (!PoleListElements(L->N, L->BlockSize, &count) ||
      !Allocate(L->Poles, size_t(count) * (L->QComplex ? 2 : 1))) {
    Release(L->Poles);
    Say("malloc failed in InitBlockListOfPoles");
    return 1;
  }
  L->mu = 0.0;
  return 0;
}

int InitBlockTridiagonalMatrix(BlockTriDiagonalMatrixType* chain) {
  uint64_t nd, nc;
  // The && chain stops at the first failure, so nd and nc are used only after ChainElements has
  // filled them.
  bool ok = ChainElements(chain->N, chain->BlockSize, &nd, &nc) && uint64_t(chain->N) + 1 <= kMaxElements &&
            Allocate(chain->BlockSizes, size_t(chain->N) + 1);
  if (ok) {
    // Only the pair of arrays belonging to the element kind is allocated; the other pair is left
    // as it was.
    if (chain->QComplex)
      ok = Allocate(chain->A, nd) && Allocate(chain->B, nc);
    else
      ok = Allocate(chain->ARe, nd) && Allocate(chain->BRe, nc);
  }
  // All five arrays are dropped together, so a failed chain never keeps some blocks without the
  // others. N and BlockSize keep the requested values.
  if (!ok) {
    Release(chain->BlockSizes);
    Release(chain->A);
    Release(chain->B);
    Release(chain->ARe);
    Release(chain->BRe);
    Say("malloc failed in InitBlockTridiagonalMatrix");
    return 1;
  }
  SetGreensName(chain->name, "Block Tridiagonal Matrix");
  // Every level, entry 0 included, starts at the full block size, meaning no deflation.
  for (auto& s : chain->BlockSizes) s = chain->BlockSize;
  // B[0] couples the start vectors to level 1; as the identity it makes G equal to A[0] + X_1.
  // With N = 0 there is no coupling block to write to.
  if (chain->N > 0) {
    if (chain->QComplex)
      IdentityBlock(chain->B.data(), chain->BlockSize);
    else
      IdentityBlock(chain->BRe.data(), chain->BlockSize);
  }
  chain->mu = 0.0;
  return 0;
}

int InitBlockAndersonMatrix(BlockAndersonMatrixType* star) {
  uint64_t nd, nc;
  const size_t width = star->QComplex ? 2 : 1;
  // The counts are in elements and width makes them doubles. If B cannot be had after A was
  // allocated, A is released too.
  if (!ChainElements(star->N, star->BlockSize, &nd, &nc) || !Allocate(star->A, size_t(nd) * width) ||
      !Allocate(star->B, size_t(nc) * width)) {
    Release(star->A);
    Release(star->B);
    Say("malloc failed in InitBlockAndersonMatrix");
    return 1;
  }
  SetGreensName(star->name, "Block Anderson Matrix");
  if (star->N > 0) {
    if (star->QComplex)
      IdentityBlock(star->ComplexB(), star->BlockSize);
    else
      IdentityBlock(star->B.data(), star->BlockSize);
  }
  star->mu = 0.0;
  return 0;
}

// The caller sets BlockSize and QComplex here and N in val and con beforehand. A failing part does
// not stop the others: each is still attempted and the status collects any failure. The record's
// own name and mu are not touched.
int InitBlockNaturalImpurityOrbitalMatrix(BlockNaturalImpurityOrbitalMatrixType* M) {
  M->val.BlockSize = M->con.BlockSize = M->BlockSize;
  M->val.QComplex = M->con.QComplex = M->QComplex;
  int status = 0;
  if (InitBlockTridiagonalMatrix(&M->val)) status = 1;
  if (InitBlockTridiagonalMatrix(&M->con)) status = 1;
  M->A0.Ni = M->A0.Nj = M->BlockSize;
  M->A0.QComplex = M->QComplex ? 1 : 0;
  if (InitCompactMatrix(&M->A0)) status = 1;
  uint64_t side4;
  // TMT has side 4B, which must fit its 32-bit dimensions: B = 2^30 gives 2^32 and is refused,
  // leaving TMT as it was.
  if (!CountFits(4, M->BlockSize, 0, &side4) || side4 > std::numeric_limits<uint32_t>::max()) {
    Say("Calloc failed in InitCompactMatrix for real allocation");
    status = 1;
  } else {
    M->TMT.Ni = M->TMT.Nj = uint32_t(side4);
    M->TMT.QComplex = M->QComplex ? 1 : 0;
    if (InitCompactIdentityMatrix(&M->TMT)) status = 1;
  }
  M->epsilon = 0.0;
  return status;
}

// ---------------------------------------------------------------- free

int FreeBlockListOfPoles(BlockListOfPoles* L) {
  // Only the storage goes; N, BlockSize and QComplex stay. A freed record thus still announces
  // poles it no longer holds, and code reading it must check the size of Poles first, as the
  // printer does.
  Release(L->Poles);
  return 0;
}

int FreeBlockTridiagonalMatrix(BlockTriDiagonalMatrixType* chain) {
  Release(chain->A);
  Release(chain->B);
  Release(chain->ARe);
  Release(chain->BRe);
  Release(chain->BlockSizes);
  return 0;
}

int FreeBlockAndersonMatrix(BlockAndersonMatrixType* star) {
  Release(star->A);
  Release(star->B);
  return 0;
}

int FreeBlockNaturalImpurityOrbitalMatrix(BlockNaturalImpurityOrbitalMatrixType* M) {
  FreeBlockTridiagonalMatrix(&M->val);
  FreeBlockTridiagonalMatrix(&M->con);
  FreeCompactMatrix(&M->A0);
  FreeCompactMatrix(&M->TMT);
  return 0;
}

// ---------------------------------------------------------------- copies

int CopyBlockListOfPoles(const BlockListOfPoles& source, BlockListOfPoles* destination) {
  // The copy is built in a local record and moved over at the end. When allocation fails, the
  // destination does not keep its old poles: it takes the source's shape with empty storage.
  BlockListOfPoles copy;
  copy.N = source.N;
  copy.BlockSize = source.BlockSize;
  copy.QComplex = source.QComplex;
  if (InitBlockListOfPoles(&copy)) {
    Say("InitBlockListOfPoles failed in CopyBlockListOfPoles");
    Release(destination->Poles);
    destination->N = source.N;
    destination->BlockSize = source.BlockSize;
    destination->QComplex = source.QComplex;
    return 1;
  }
  // Name and mu are set after InitBlockListOfPoles because that call writes defaults into both.
  SetGreensName(copy.name, source.name);
  const size_t n = copy.Poles.size();
  // n already counts doubles, two per complex element. A source with too little storage is not
  // read, and the copy then holds zeros.
  if (source.Poles.size() >= n && n > 0) std::memcpy(copy.Poles.data(), source.Poles.data(), n * sizeof(double));
  copy.mu = source.mu;
  *destination = std::move(copy);
  return 0;
}

int CopyBlockListOfPoles(const BlockListOfPoles& source, void* destination) {
  return CopyBlockListOfPoles(source, static_cast<BlockListOfPoles*>(destination));
}

// Arrays are copied at whatever size they have, without InitBlockTridiagonalMatrix, and only for
// the active kind; the destination's other pair ends up empty. A failed allocation is caught
// before the move, so here the destination stays unchanged, unlike in CopyBlockListOfPoles.
int CopyBlockTridiagonalMatrix(const BlockTriDiagonalMatrixType& source, BlockTriDiagonalMatrixType* destination) {
  try {
    BlockTriDiagonalMatrixType copy;
    std::memcpy(copy.name, source.name, sizeof copy.name);
    copy.N = source.N;
    copy.BlockSize = source.BlockSize;
    copy.QComplex = source.QComplex;
    copy.mu = source.mu;
    copy.BlockSizes = source.BlockSizes;
    if (source.QComplex) {
      copy.A = source.A;
      copy.B = source.B;
    } else {
      copy.ARe = source.ARe;
      copy.BRe = source.BRe;
    }
    *destination = std::move(copy);
  } catch (const std::bad_alloc&) {
    Say("malloc failed in CopyBlockTridiagonalMatrix");
    return 1;
  }
  return 0;
}

int CopyBlockNaturalImpurityOrbitalMatrix(const BlockNaturalImpurityOrbitalMatrixType& source,
                                          BlockNaturalImpurityOrbitalMatrixType* destination) {
  std::memcpy(destination->name, source.name, sizeof destination->name);
  destination->BlockSize = source.BlockSize;
  destination->QComplex = source.QComplex;
  destination->mu = source.mu;
  destination->epsilon = source.epsilon;
  // The parts are copied independently and all four are attempted. After status 1 the destination
  // can therefore mix new parts with old ones, and its header fields are already those of the
  // source.
  int status = 0;
  if (CopyBlockTridiagonalMatrix(source.val, &destination->val)) status = 1;
  if (CopyBlockTridiagonalMatrix(source.con, &destination->con)) status = 1;
  if (CompactMatrixCopy(source.TMT, &destination->TMT)) status = 1;
  if (CompactMatrixCopy(source.A0, &destination->A0)) status = 1;
  return status;
}

// ---------------------------------------------------------------- element kind

int MakeRealBlockListOfPolesComplex(BlockListOfPoles* L) {
  // A list that is already complex is a success without work. Otherwise the new storage is
  // obtained first, so on failure the list is unchanged and still real.
  if (L->QComplex) return 0;
  const size_t n = L->ElementCount();
  std::vector<double> store;
  if (!Allocate(store, 2 * n)) {
    Say("malloc failed in MakeRealBlockListOfPolesComplex");
    return 1;
  }
  // Element k moves to double 2k, and 2k + 1 keeps the zero from Allocate as its imaginary part:
  // element 3 lands in slot 6, with slot 7 zero. Poles must hold ElementCount doubles, which is
  // not checked here.
  for (size_t k = 0; k < n; ++k) store[2 * k] = L->Poles[k];
  L->Poles.swap(store);
  L->QComplex = 1;
  return 0;
}

int MakeComplexBlockListOfPolesReal(BlockListOfPoles* L) {
  if (!L->QComplex) return 0;
  const size_t n = L->ElementCount();
  std::vector<double> store;
  if (!Allocate(store, n)) {
    Say("malloc failed in MakeComplexBlockListOfPolesReal");
    return 1;
  }
  // Keeps the real parts and drops the imaginary ones without looking at them, so the result
  // equals the input only if those were zero.
  for (size_t k = 0; k < n; ++k) store[k] = L->Poles[2 * k];
  L->Poles.swap(store);
  L->QComplex = 0;
  return 0;
}

int RealBlockTridiagonalMatrixToComplex(BlockTriDiagonalMatrixType* chain) {
  if (chain->QComplex) return 0;
  std::vector<Complex16> A, B;
  // Sizes come from the arrays themselves, not from N and BlockSize. Both new arrays exist before
  // the chain is touched, so a failure of the second changes nothing.
  if (!Allocate(A, chain->ARe.size()) || !Allocate(B, chain->BRe.size())) {
    Say("calloc failed in RealBlockTridiagonalMatrixToComplex");
    return 1;
  }
  for (size_t k = 0; k < A.size(); ++k) A[k].re = chain->ARe[k];
  for (size_t k = 0; k < B.size(); ++k) B[k].re = chain->BRe[k];
  chain->A.swap(A);
  chain->B.swap(B);
  // The real pair is emptied because QComplex decides which pair is read; leaving it would keep
  // stale values and memory.
  Release(chain->ARe);
  Release(chain->BRe);
  chain->QComplex = 1;
  return 0;
}

int ComplexBlockTridiagonalMatrixToReal(BlockTriDiagonalMatrixType* chain) {
  if (!chain->QComplex) return 0;
  std::vector<double> A, B;
  if (!Allocate(A, chain->A.size()) || !Allocate(B, chain->B.size())) {
    Say("malloc failed in ComplexBlockTridiagonalMatrixToReal");
    return 1;
  }
  // Imaginary parts are discarded here as well, with no test of their size.
  for (size_t k = 0; k < A.size(); ++k) A[k] = chain->A[k].re;
  for (size_t k = 0; k < B.size(); ++k) B[k] = chain->B[k].re;
  chain->ARe.swap(A);
  chain->BRe.swap(B);
  Release(chain->A);
  Release(chain->B);
  chain->QComplex = 0;
  return 0;
}

int RealBlockAndersonMatrixToComplex(BlockAndersonMatrixType* star) {
  if (star->QComplex) return 0;
  std::vector<double> A, B;
  if (!Allocate(A, 2 * star->A.size()) || !Allocate(B, 2 * star->B.size())) {
    Say("calloc failed in RealBlockAndersonMatrixToComplex");
    return 1;
  }
  // A and B must change width together, since the single QComplex flag describes both; it is
  // switched only after both swaps.
  for (size_t k = 0; k < star->A.size(); ++k) A[2 * k] = star->A[k];
  for (size_t k = 0; k < star->B.size(); ++k) B[2 * k] = star->B[k];
  star->A.swap(A);
  star->B.swap(B);
  star->QComplex = 1;
  return 0;
}

int ComplexBlockAndersonMatrixToReal(BlockAndersonMatrixType* star) {
  if (!star->QComplex) return 0;
  // In place: element k takes the real part of complex element k, then the arrays shrink.
  for (size_t k = 0; k < star->A.size() / 2; ++k) star->A[k] = star->A[2 * k];
  // Going upward is what makes this work: the read at 2k is never behind the write at k, so no
  // element is overwritten before it has been read. No allocation is needed, so there is no
  // failure path.
  for (size_t k = 0; k < star->B.size() / 2; ++k) star->B[k] = star->B[2 * k];
  star->A.resize(star->A.size() / 2);
  star->B.resize(star->B.size() / 2);
  star->A.shrink_to_fit();
  star->B.shrink_to_fit();
  star->QComplex = 0;
  return 0;
}

// ---------------------------------------------------------------- ordering

int OrderBlockListOfPolesCompareReal(const double* a, const double* b) { return CompareEnergies(*a, *b); }

// The energy sits in the real part of the record's first element; its imaginary part plays no role
// in the order.
int OrderBlockListOfPolesCompareComplex(const Complex16* a, const Complex16* b) {
  return CompareEnergies(a->re, b->re);
}

// Sorts the N records by ascending energy, each weight block moving with its energy; A0 lies
// behind the records and stays in place. The record size is in bytes, for B = 2 five elements or
// 40 bytes real and 80 complex. qsort is not stable, so poles of equal energy may come out in any
// order. Fewer than two poles need no sorting.
int OrderBlockListOfPoles(BlockListOfPoles* L) {
  if (L->N < 2) return 0;
  if (L->QComplex)
    std::qsort(L->Poles.data(), L->N, L->RecordLength() * sizeof(Complex16), QsortCompareComplex);
  else
    std::qsort(L->Poles.data(), L->N, L->RecordLength() * sizeof(double), QsortCompareReal);
  return 0;
}

CompactMatrixType BlockAndersonMatrixBlock(const std::vector<double>& array, size_t i, uint32_t B, bool complex) {
  CompactMatrixType M;
  M.Ni = M.Nj = B;
  M.QComplex = complex ? 1 : 0;
  const size_t w = complex ? 2 : 1, bb = size_t(B) * B;
  // Copies the doubles of block i, so changing the result does not affect the star. For i = 2, B =
  // 2 and complex elements the range is 16 up to, but excluding, 24. The caller must keep i within
  // the array, as no bound is tested.
  M.data.assign(array.begin() + i * bb * w, array.begin() + (i + 1) * bb * w);
  return M;
}
