// Sparse coordinate matrix: storage, hash index, element access, chopping, copies, conversions
// with the dense records and the two text forms.
#include "numeric/sparse_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "host/hash.h"
#include "host/written_files.h"
#include "numeric/sparse_matrix_index.h"

using sparse_detail::Bucket;
using sparse_detail::FindEntry;

namespace {

// The entry arrays never hold more entries than a 1-based 32-bit signed link can name.
constexpr uint64_t kMaxEntries = INT32_MAX;

// Resizes one entry array; false when the storage cannot grow (the array is then unchanged).
template <class T>
bool ResizeArray(std::vector<T>* a, size_t n) {
  // Only bad_alloc is turned into a false return, which lets Grow undo its earlier resizes. The
  // new slots hold zeros until Link writes them.
  try {
    a->resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Callers pass an n no larger than the present size, so the resize itself needs no memory.
// shrink_to_fit is only a request, hence the array may keep its larger block.
template <class T>
void ShrinkArray(std::vector<T>* a, size_t n) {
  a->resize(n);
  a->shrink_to_fit();
}

// Grows the entry arrays by Ni + Nj slots (at least one). On failure the line of the
// array that could not grow is printed, the arrays already grown are shrunk back and S is as
// before.
bool Grow(SparseMatrixType* S, bool occupied) {
  // A linear step: a 3 x 4 matrix starting with one slot goes to 8, then 15. The sum is formed in
  // 64 bits so that two large dimensions cannot wrap, and a 0 x 0 shape still steps by one.
  const uint64_t step = std::max<uint64_t>(uint64_t(S->Ni) + S->Nj, 1);
  const uint64_t wanted = std::min<uint64_t>(uint64_t(S->capacity) + step, kMaxEntries);
  const size_t old = S->capacity;
  // `grown` counts the arrays already enlarged, in the order row, col, re, im, next, so exactly
  // those are cut back. `next` comes last and needs no undoing. `occupied` selects the message
  // text and nothing else.
  auto fail = [&](const char* line, int grown) {
    std::puts(line);
    std::fflush(stdout);
    if (grown > 0) ShrinkArray(&S->row, old);
    if (grown > 1) ShrinkArray(&S->col, old);
    if (grown > 2) ShrinkArray(&S->re, old);
    if (grown > 3 && S->complex) ShrinkArray(&S->im, old);
    return false;
  };
  // True only at the kMaxEntries cap, where the minimum leaves no room to add even one slot.
  if (wanted <= S->capacity) return fail(occupied ? "alloc failed OperatorAdd 13" : "alloc failed OperatorAdd 03", 0);
  const size_t n = static_cast<size_t>(wanted);
  if (!ResizeArray(&S->row, n)) return fail(occupied ? "alloc failed OperatorAdd 11i" : "alloc failed OperatorAdd 01i", 0);
  if (!ResizeArray(&S->col, n)) return fail(occupied ? "alloc failed OperatorAdd 11j" : "alloc failed OperatorAdd 01j", 1);
  if (!ResizeArray(&S->re, n)) return fail(occupied ? "alloc failed OperatorAdd 12" : "alloc failed OperatorAdd 02", 2);
  if (S->complex && !ResizeArray(&S->im, n))
    return fail(occupied ? "alloc failed OperatorAdd 12" : "alloc failed OperatorAdd 02", 3);
  if (!ResizeArray(&S->next, n)) return fail(occupied ? "alloc failed OperatorAdd 13" : "alloc failed OperatorAdd 03", 4);
  // The capacity is raised only after all arrays have the new length, because AddAt relies on it
  // before Link writes without bounds checks.
  S->capacity = static_cast<uint32_t>(wanted);
  return true;
}

// Writes a new entry at index nnz, heading the chain of bucket b.
inline void Link(SparseMatrixType* S, unsigned row, unsigned col, double re, double im, uint32_t b) {
  // The caller must have made sure that slot nnz exists and that the position is not stored yet.
  // Links are the entry index plus one, so 0 can mean the end of a chain: entry 4 is named by link
  // 5.
  const uint32_t e = S->nnz;
  S->row[e] = static_cast<int32_t>(row);
  S->col[e] = static_cast<int32_t>(col);
  S->re[e] = re;
  if (S->complex) S->im[e] = im;
  // The old head must be saved in `next` before the bucket is overwritten, or the rest of the
  // chain would be lost.
  S->next[e] = S->buckets[b];
  S->buckets[b] = static_cast<int32_t>(e + 1);
  S->nnz = e + 1;
}

// The matrix-vector kernels write y[row] and read x[col] unchecked: an element outside the shape is
// refused where every element enters, before anything of S changes.
bool OutsideShape(const SparseMatrixType& S, unsigned row, unsigned col) {
  // The arguments are unsigned, so a negative index from a caller arrives as a huge value (-1 as
  // 4294967295) and is refused by the same test.
  if (row < S.Ni && col < S.Nj) return false;
  std::printf("Error in SparseMatrixAddElement: element (%u, %u) lies outside the %u x %u matrix\n", row, col, S.Ni,
              S.Nj);
  std::fflush(stdout);
  return true;
}

// The add behind the real and complex element adds: accumulate at a present position, or append.
inline int AddAt(SparseMatrixType* S, unsigned row, unsigned col, double re, double im) {
  if (S->buckets.empty()) {  // never initialised, or freed: no index to enter the element in
    std::puts("Error in SparseMatrixAddElement: the matrix has no storage (not initialised or freed)");
    return 1;
  }
  if (OutsideShape(*S, row, col)) return 1;
  // The bucket stays valid across a later Grow, which enlarges the entry arrays but leaves the
  // bucket table alone. The table keeps its initial size, so more entries mean longer chains.
  const uint32_t b = Bucket(*S, row, col);
  const bool occupied = S->buckets[b] != 0;
  if (occupied) {
    // The search comes before the capacity test: adding to a position already stored works even in
    // a full matrix and allocates nothing.
    const int64_t e = FindEntry(*S, row, col, b);
    if (e >= 0) {
      S->re[e] += re;
      if (S->complex) S->im[e] += im;
      return 0;
    }
  }
  if (S->nnz >= S->capacity && !Grow(S, occupied)) return 1;
  Link(S, row, col, re, im, b);
  return 0;
}

// Rebuilds the index over the entries kept by `keep`, compacting them in their old order; the
// positions may be remapped by `place` (row, col) -> (row', col') and the imaginary parts scaled.
template <class Keep>
void Rebuild(SparseMatrixType* S, Keep keep, bool transpose, double imSign) {
  // Every link is made anew, so the old chains can be dropped at once. Compaction works in place
  // because nnz never passes e: entry e is still intact when `keep` and the reads below look at
  // it, and Link overwrites only slots up to e.
  std::fill(S->buckets.begin(), S->buckets.end(), 0);
  const uint32_t old = S->nnz;
  S->nnz = 0;
  for (uint32_t e = 0; e < old; ++e) {
    if (!keep(e)) continue;
    unsigned r = static_cast<unsigned>(S->row[e]), c = static_cast<unsigned>(S->col[e]);
    if (transpose) std::swap(r, c);
    const double re = S->re[e];
    const double im = S->complex ? imSign * S->im[e] : 0.0;
    Link(S, r, c, re, im, Bucket(*S, r, c));
  }
}

// Allocates empty entry arrays of n slots and a zeroed bucket table; false when that fails.
bool AllocateArrays(SparseMatrixType* S, size_t n, const char* function) {
  // Tested before the shift below, which sets the table size from this number: 3 bits give 8
  // buckets.
  if (S->bits > SparseMatrixMaxBits) {
    std::printf("Error in %s: %u bits for the hash table, at most %u allowed\n", function, S->bits,
                SparseMatrixMaxBits);
    return false;
  }
  // The arrays are assigned one by one, so a failure can leave some of them already replaced. The
  // callers therefore reset the capacity or free S afterwards.
  try {
    S->re.assign(n, 0.0);
    if (S->complex)
      S->im.assign(n, 0.0);
    else
      std::vector<double>().swap(S->im);
    S->row.assign(n, 0);
    S->col.assign(n, 0);
    S->next.assign(n, 0);
    S->buckets.assign(size_t(1) << S->bits, 0);
  } catch (const std::bad_alloc&) {
    std::printf("Error in %s: the storage cannot be allocated\n", function);
    return false;
  }
  S->capacity = static_cast<uint32_t>(n);
  return true;
}

// A text longer than the name field is cut to fit and still ends in a null character.
void CopyName(SparseMatrixType* S, const char* text) { std::snprintf(S->name, sizeof S->name, "%s", text); }

int CheckMode(const char* mode) {
  if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "a") == 0) return 0;
  std::printf("ERROR in FilePrintSparseMatrix.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input "
              "is not excepted\n",
              mode);
  return 1;
}

template <class Writer>
int FilePrint(const SparseMatrixType& S, const char* path, const char* mode, Writer write) {
  // The mode is checked before the file object exists, so a wrong mode does not touch the path.
  // Success is reported only if the final Commit succeeds.
  if (CheckMode(mode)) return 1;
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* f = written.Stream();
  write(S, f);
  return written.Commit() ? 0 : 1;
}

}  // namespace

// Ni, Nj, complex and bits must be set by the caller beforehand; earlier entries are discarded.
// One slot is made, so the first element goes in without Grow. On failure the shape is kept but
// the capacity is 0.
int InitSparseMatrix(SparseMatrixType* S) {
  CopyName(S, "Matrix");
  S->nnz = 0;
  if (!AllocateArrays(S, 1, "InitSparseMatrix")) {
    S->capacity = 0;
    return 1;
  }
  return 0;
}

// Needs the same fields set as InitSparseMatrix. A 3 x 5 shape gets three ones and exactly three
// slots, so the next new position calls Grow. Unlike InitSparseMatrix, a failure also clears the
// shape.
int InitSparseIdentityMatrix(SparseMatrixType* S) {
  CopyName(S, "I_Matrix");
  const uint32_t n = std::min(S->Ni, S->Nj);
  S->nnz = 0;
  if (n > kMaxEntries || !AllocateArrays(S, n, "InitSparseIdentityMatrix")) {
    FreeSparseMatrix(S);
    return 1;
  }
  // Each diagonal position occurs once and its slot exists, so Link can be used directly, without
  // the search in AddAt.
  for (uint32_t k = 0; k < n; ++k) Link(S, k, k, 1.0, 0.0, Bucket(*S, k, k));
  return 0;
}

// Swapping with empty temporaries gives the memory back, which clear() would not. The empty bucket
// table is the sign by which AddAt and SparseMatrixExtractElement recognise a matrix without
// storage. Shape and bits are reset too and must be set again before a new initialisation.
int FreeSparseMatrix(SparseMatrixType* S) {
  std::vector<double>().swap(S->re);
  std::vector<double>().swap(S->im);
  std::vector<int32_t>().swap(S->row);
  std::vector<int32_t>().swap(S->col);
  std::vector<int32_t>().swap(S->next);
  std::vector<int32_t>().swap(S->buckets);
  S->Ni = S->Nj = S->nnz = S->capacity = S->bits = 0;
  S->complex = 0;
  return 0;
}

int MakeRealSparseMatrixComplex(SparseMatrixType* S) {
  if (S->complex) return 0;
  try {
    // Sized by capacity, not nnz, because Link writes im[e] for any free slot. The complex flag is
    // set only afterwards, so a failed allocation leaves S real and usable.
    S->im.assign(S->capacity, 0.0);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  S->complex = 1;
  return 0;
}

// Drops the unused slots behind the last entry. The index needs no rebuilding, since links are
// positions and not pointers. An empty matrix keeps one slot.
void MinimalAlocSpareseMatrix(SparseMatrixType* S) {
  if (S->capacity == 0 || S->capacity == S->nnz) return;
  const size_t n = std::max<uint32_t>(S->nnz, 1);
  ShrinkArray(&S->next, n);
  ShrinkArray(&S->re, n);
  if (S->complex) ShrinkArray(&S->im, n);
  ShrinkArray(&S->row, n);
  ShrinkArray(&S->col, n);
  S->capacity = static_cast<uint32_t>(n);
}

// On a complex S this changes only the real part of the element.
int RealSparseMatrixAddElement(SparseMatrixType* S, unsigned row, unsigned col, double value) {
  return AddAt(S, row, col, value, 0.0);
}

// A real S is given a zero imaginary part first: the complex add writes both parts.
int ComplexSparseMatrixAddElement(SparseMatrixType* S, unsigned row, unsigned col, double re, double im) {
  // Checked here as well as in AddAt, so that a refused element does not first turn a real S
  // complex.
  if (OutsideShape(*S, row, col)) return 1;
  if (!S->complex && MakeRealSparseMatrixComplex(S)) return 1;
  return AddAt(S, row, col, re, im);
}

int SparseMatrixAddElement(SparseMatrixType* S, unsigned row, unsigned col, double re, double im) {
  if (S->complex) return AddAt(S, row, col, re, im);
  // A real matrix stays real as long as the imaginary parts are zero; the first nonzero one
  // converts the whole matrix.
  if (im == 0.0) return AddAt(S, row, col, re, 0.0);
  if (OutsideShape(*S, row, col)) return 1;
  if (MakeRealSparseMatrixComplex(S)) return 1;
  return AddAt(S, row, col, re, im);
}

// A position without an entry reads as 0, so the result cannot tell it from a stored zero.
void SparseMatrixExtractElement(const SparseMatrixType& S, unsigned row, unsigned col, double* re, double* im) {
  *re = *im = 0.0;
  if (S.buckets.empty()) return;
  const int64_t e = FindEntry(S, row, col, Bucket(S, row, col));
  if (e < 0) return;
  *re = S.re[e];
  if (S.complex) *im = S.im[e];
}

// The comparison is strict, so an entry of exactly the threshold's size goes: with threshold 5, 3
// + 4i gives 25 < 25 and is removed. Threshold 0 removes exact zeros, and NaN entries go at any
// threshold. A complex entry is judged by its modulus and kept or dropped whole.
void SparseMatrixChop(SparseMatrixType* S, double threshold) {
  if (S->complex)
    Rebuild(S, [&](uint32_t e) { return threshold * threshold < S->re[e] * S->re[e] + S->im[e] * S->im[e]; }, false,
            1.0);
  else
    Rebuild(S, [&](uint32_t e) { return threshold < std::fabs(S->re[e]); }, false, 1.0);
  if (S->capacity != 0) MinimalAlocSpareseMatrix(S);
}

// Removes everything up to the threshold, not just zeros.
void RemoveZeroSpareseMatrix(SparseMatrixType* S, double threshold) { SparseMatrixChop(S, threshold); }

// The target keeps its own name, a0, b0 and mu; shape, entries and index come from A. All is built
// in C and moved at the end, so running out of memory leaves S unchanged.
int SparseMatrixCopy(SparseMatrixType* S, const SparseMatrixType& A) {
  if (S == &A) return 0;
  SparseMatrixType C;
  std::memcpy(C.name, S->name, sizeof C.name);
  C.a0 = S->a0;
  C.b0 = S->b0;
  C.mu = S->mu;
  C.Ni = A.Ni;
  C.Nj = A.Nj;
  C.nnz = A.nnz;
  C.complex = A.complex;
  C.bits = A.bits;
  // The copy has no spare slots; its first new position goes through Grow.
  C.capacity = A.nnz;
  try {
    const size_t n = A.nnz;
    C.re.assign(A.re.begin(), A.re.begin() + n);
    if (A.complex) C.im.assign(A.im.begin(), A.im.begin() + n);
    C.row.assign(A.row.begin(), A.row.begin() + n);
    C.col.assign(A.col.begin(), A.col.begin() + n);
    // Entries keep their indices, so the links and bucket heads can be copied as they are, without
    // hashing again.
    C.next.assign(A.next.begin(), A.next.begin() + n);
    C.buckets.assign(size_t(1) << std::min(A.bits, SparseMatrixMaxBits), 0);
    std::copy_n(A.buckets.begin(), std::min(A.buckets.size(), C.buckets.size()), C.buckets.begin());
  } catch (const std::bad_alloc&) {
    return 1;
  }
  *S = std::move(C);
  return 0;
}

// Both bounds are inclusive: rows 2 to 4 give three rows, and source row 3 becomes row 1. The hash
// size is taken from S->bits, not from the source, so the caller must set it.
int SparseMatrixPart(SparseMatrixType* S, const SparseMatrixType& Ain, unsigned rowFirst, unsigned rowLast,
                     unsigned colFirst, unsigned colLast) {
  if (!(rowFirst <= rowLast && rowLast < Ain.Ni && colFirst <= colLast && colLast < Ain.Nj)) return 1;
  // When source and target are the same object, the source is copied before the lines below
  // overwrite its shape and entries. Otherwise this is just an empty placeholder.
  const SparseMatrixType Acopy = (S == &Ain) ? Ain : SparseMatrixType();
  const SparseMatrixType& A = (S == &Ain) ? Acopy : Ain;
  S->Ni = rowLast - rowFirst + 1;
  S->Nj = colLast - colFirst + 1;
  S->complex = A.complex;
  if (InitSparseMatrix(S)) return 1;
  // Must follow InitSparseMatrix, which sets the name to "Matrix".
  std::snprintf(S->name, sizeof S->name, "Part of %.246s", A.name);
  for (uint32_t e = 0; e < A.nnz; ++e) {
    const unsigned r = static_cast<unsigned>(A.row[e]), c = static_cast<unsigned>(A.col[e]);
    if (r < rowFirst || r > rowLast || c < colFirst || c > colLast) continue;
    if (AddAt(S, r - rowFirst, c - colFirst, A.re[e], A.complex ? A.im[e] : 0.0)) {
      FreeSparseMatrix(S);
      return 1;
    }
  }
  return 0;
}

// S->bits must be set by the caller. Elements are kept if their modulus exceeds the threshold;
// with 0, every nonzero one is stored.
int MatrixToSparseMatrix(const MatrixType& A, SparseMatrixType* S, double threshold) {
  S->complex = A.complex;
  S->Ni = static_cast<uint32_t>(std::max(A.Ni, 0));
  S->Nj = static_cast<uint32_t>(std::max(A.Nj, 0));
  if (InitSparseMatrix(S)) return 1;
  const double t2 = threshold * threshold;
  for (int i = 0; i < A.Ni; ++i)
    for (int j = 0; j < A.Nj; ++j) {
      const double re = A.re[i][j];
      const double im = A.complex ? A.im[i][j] : 0.0;
      // Written as a negated comparison so that a NaN element, for which the comparison is false,
      // is skipped.
      if (!(t2 < re * re + im * im)) continue;
      if (AddAt(S, i, j, re, im)) {
        FreeSparseMatrix(S);
        return 1;
      }
    }
  return 0;
}

SparseMatrixType CompactMatrixToSparseMatrix(const CompactMatrixType& K) {
  SparseMatrixType S;
  S.Ni = K.Ni;
  S.Nj = K.Nj;
  S.complex = K.QComplex ? 1 : 0;
  S.a0 = K.a0;
  S.b0 = K.b0;
  S.mu = K.mu;
  // About log2 of the element count; the count is formed in 64 bits, and 0 or 1 element (where
  // the logarithm gives no bit or none at all) takes one bit.
  const uint64_t count = uint64_t(K.Ni) * K.Nj;
  uint32_t bits = 1;
  if (count > 1) {
    // The logarithm is cut to a whole number before the division by ln 2, so the result can lie
    // below the true log2. For 100 x 100, ln 10000 = 9.21 becomes 9, and 9 / 0.693 = 12.98 gives
    // 12 bits, or 4096 buckets. For 2 elements it gives 0, which the clamp raises to 1.
    const double lnCount = std::trunc(std::log(static_cast<double>(count)));
    bits = static_cast<uint32_t>(lnCount / 0.6931471805599453);
    bits = std::clamp<uint32_t>(bits, 1, SparseMatrixMaxBits);
  }
  S.bits = bits;
  if (InitSparseMatrix(&S)) return S;
  constexpr double tiny = 2.220446049250313e-15;
  for (uint32_t i = 0; i < K.Ni; ++i)
    for (uint32_t j = 0; j < K.Nj; ++j) {
      if (K.QComplex) {
        const Complex16 z = K.C(i, j);
        // One part above the limit is enough to store the element, and the other part is then
        // stored unchanged, however small.
        if (std::fabs(z.re) > tiny || std::fabs(z.im) > tiny) AddAt(&S, i, j, z.re, z.im);
      } else {
        const double v = K.data[size_t(i) * K.Nj + j];
        if (std::fabs(v) > tiny) AddAt(&S, i, j, v, 0.0);
      }
    }
  return S;
}

CompactMatrixType SparseMatrixToCompactMatrix(const SparseMatrixType& S) {
  CompactMatrixType K;
  K.Ni = S.Ni;
  K.Nj = S.Nj;
  K.QComplex = S.complex ? 1 : 0;
  InitCompactMatrix(&K);
  K.a0 = S.a0;
  K.b0 = S.b0;
  K.mu = S.mu;
  // A complex element takes two doubles, so a 3 x 4 complex matrix needs 24. Any other size means
  // the dense block was not set up, and K is returned without writing to it.
  if (K.data.size() != (K.QComplex ? 2 : 1) * K.ElementCount()) return K;
  // Adds are not checked against the shape: entries outside it have no place in the dense block.
  for (uint32_t e = 0; e < S.nnz; ++e) {
    const uint32_t r = static_cast<uint32_t>(S.row[e]), c = static_cast<uint32_t>(S.col[e]);
    if (r >= K.Ni || c >= K.Nj) continue;
    if (K.QComplex)
      K.C(r, c) = Complex16{S.re[e], S.im[e]};
    else
      K.Re(r, c) = S.re[e];
  }
  return K;
}

// Entries appear in storage order, not sorted by row or column, with indices counted from 0.
int StreamPrintSparseMatrix(const SparseMatrixType& S, FILE* stream) {
  std::fprintf(stream, "%.255s =\n", S.name);
  if (S.complex) {
    std::fprintf(stream, "   [i]    [j]          Re(M[i][j])          Im(M[i][j])\n");
    for (uint32_t e = 0; e < S.nnz; ++e)
      std::fprintf(stream, "%6i %6i %22.15E %22.15E\n", S.row[e], S.col[e], S.re[e], S.im[e]);
  } else {
    std::fprintf(stream, "   [i]    [j]          Re(M[i][j])\n");
    for (uint32_t e = 0; e < S.nnz; ++e) std::fprintf(stream, "%6i %6i %22.15E\n", S.row[e], S.col[e], S.re[e]);
  }
  std::fprintf(stream, "\n");
  return 0;
}

int PrintSparseMatrix(const SparseMatrixType& S) { return StreamPrintSparseMatrix(S, stdout); }

int FilePrintSparseMatrix(const SparseMatrixType& S, const char* path, const char* mode) {
  return FilePrint(S, path, mode, StreamPrintSparseMatrix);
}

// Indices are shifted by one because Mathematica counts from 1. Numbers are written in fixed
// notation, since Mathematica does not read E as an exponent mark.
int StreamPrintSparseMatrixMathematica(const SparseMatrixType& S, FILE* stream) {
  std::fprintf(stream, "SparseArray[{");
  for (uint32_t e = 0; e < S.nnz; ++e) {
    if (S.complex)
      std::fprintf(stream, "{%i, %i} -> %24.15lf + I %24.15lf,", S.row[e] + 1, S.col[e] + 1, S.re[e], S.im[e]);
    else
      std::fprintf(stream, "{%i, %i} -> %24.15lf,", S.row[e] + 1, S.col[e] + 1, S.re[e]);
  }
  // The closing default rule also takes up the comma left by the last entry. An empty 2 x 3 matrix
  // gives SparseArray[{{_,_}->0},{2,3}].
  std::fprintf(stream, "{_,_}->0},{%i,%i}]\n", int(S.Ni), int(S.Nj));
  return 0;
}

int PrintSparseMatrixMathematica(const SparseMatrixType& S) { return StreamPrintSparseMatrixMathematica(S, stdout); }

int FilePrintSparseMatrixMathematica(const SparseMatrixType& S, const char* path, const char* mode) {
  return FilePrint(S, path, mode, StreamPrintSparseMatrixMathematica);
}
