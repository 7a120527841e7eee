// Sparse matrix arithmetic: sums, scaling, products, the basis transform, the inverse through a
// dense copy, transposes, traces, insertion of dense blocks and the matrix-vector kernels.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "numeric/sparse_matrix.h"
#include "numeric/sparse_matrix_index.h"

using sparse_detail::Bucket;
using sparse_detail::FindEntry;

namespace {

// Combines sparse matrices entry by entry, going through indices 0 to nnz-1 of one operand and
// handing each contribution to the element add, which sums contributions that meet at one
// position. Operations that build or refill S must fix its shape and its real or complex kind
// before the first add, since the kind decides how a value is stored. Sums, products and
// transforms given S itself as an operand first take a deep copy, because S is changed while the
// operand is read. Changes of value alone keep the hash index; moving entries to other positions
// means rebuilding it.
inline Complex16 Value(const SparseMatrixType& S, uint32_t e) {
  return Complex16{S.re[e], S.complex ? S.im[e] : 0.0};
}

// The add of S's kind.
inline int AddOfKind(SparseMatrixType* S, unsigned row, unsigned col, Complex16 z) {
  // The real branch drops z.im. The products, the transform and the inverse set S->complex
  // beforehand whenever an operand is complex, so the dropped part is zero there.
  return S->complex ? ComplexSparseMatrixAddElement(S, row, col, z.re, z.im)
                    : RealSparseMatrixAddElement(S, row, col, z.re);
}

bool RefuseComplex(const SparseMatrixType& S) {
  if (!S.complex) return false;
  std::puts("tried to use the function RealMatrixVector on a complex Matrix");
  std::printf("Name of the matrix %s\n", S.name);
  return true;
}

// Shared by the two block inserts: element (i, j) of the block, A(i, j) or A(j, i).
template <bool Transposed>
int AddDense(SparseMatrixType* S, unsigned rowOffset, unsigned colOffset, const MatrixType& A, double threshold,
             const char* function) {
  // With Transposed, a 2 x 3 block A covers 3 rows and 2 columns of S, so the bounds test and the
  // loops use the swapped extents.
  const int64_t rows = Transposed ? A.Nj : A.Ni, cols = Transposed ? A.Ni : A.Nj;
  // Bounds in 64 bits: 32-bit sums wrap and would let entries outside S through, which the
  // matrix-vector kernels then write outside their outputs.
  if (!(int64_t(rowOffset) + rows <= int64_t(S->Ni) && int64_t(colOffset) + cols <= int64_t(S->Nj))) {
    std::printf("Trid to add elements outside boundary of SparseMatrix in %s\n", function);
    return 1;
  }
  // S must become complex before the first add, or the imaginary parts of A would have nowhere to
  // go. This comes after the bounds test, so a refused block leaves S unchanged.
  if (A.complex && !S->complex && MakeRealSparseMatrixComplex(S)) return 1;
  const double t2 = threshold * threshold;
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      const int64_t ai = Transposed ? j : i, aj = Transposed ? i : j;
      const double re = A.re[ai][aj];
      const double im = A.complex ? A.im[ai][aj] : 0.0;
      // The strict comparison also skips exact zeros at threshold 0, and the negated form skips
      // NaN elements. The test looks at the block's element alone, not at the sum it would form
      // with an entry already in S.
      if (!(re * re + im * im > t2)) continue;
      const unsigned r = static_cast<unsigned>(rowOffset + i), c = static_cast<unsigned>(colOffset + j);
      if (S->complex) {
        // A failed add stops the insertion, and the elements added up to then stay in S.
        if (ComplexSparseMatrixAddElement(S, r, c, re, im)) {
          std::printf("ComplexSparseMatrixAddElement failed in %s\n", function);
          return 1;
        }
      } else if (RealSparseMatrixAddElement(S, r, c, re)) {
        std::printf("RealSparseMatrixAddElement failed in %s\n", function);
        return 1;
      }
    }
  return 0;
}

// Rebuilds S's index over its non-zero entries, each at (col, row); imaginary parts times imSign.
void TransposeEntries(SparseMatrixType* S, double imSign) {
  // The old chains are useless after the exchange because the key is not symmetric in row and
  // column: (1, 2) has key 0x20001, while (2, 1) has 0x10002. All heads are cleared and each kept
  // entry is linked anew.
  std::fill(S->buckets.begin(), S->buckets.end(), 0);
  std::swap(S->Ni, S->Nj);
  const uint32_t old = S->nnz;
  S->nnz = 0;
  for (uint32_t e = 0; e < old; ++e) {
    const double re = S->re[e];
    const double im = S->complex ? S->im[e] : 0.0;
    // Dropping zero entries makes the write index k fall behind e but never pass it, so compacting
    // within the same arrays overwrites only entries already read.
    if (!(re != 0.0 || im != 0.0)) continue;
    const unsigned r = static_cast<unsigned>(S->col[e]), c = static_cast<unsigned>(S->row[e]);
    const uint32_t b = Bucket(*S, r, c);
    const uint32_t k = S->nnz;
    S->row[k] = static_cast<int32_t>(r);
    S->col[k] = static_cast<int32_t>(c);
    S->re[k] = re;
    if (S->complex) S->im[k] = imSign * im;
    // The new entry points to the former chain head before it becomes the head itself; the other
    // order would lose the rest of the chain. Links are 1-based, hence k + 1.
    S->next[k] = S->buckets[b];
    S->buckets[b] = static_cast<int32_t>(k + 1);
    S->nnz = k + 1;
  }
  if (S->capacity != 0) MinimalAlocSpareseMatrix(S);
}

}  // namespace

// Forms S = S + (re + i im) B. Entries of B at positions S already holds are summed there, the
// others become new entries.
int SparseMatrixAdd(SparseMatrixType* S, const SparseMatrixType& Bin, double re, double im) {
  if (S->Ni != Bin.Ni || S->Nj != Bin.Nj) {
    std::puts("Can only add matrices of the same dimension M+B failed");
    std::printf("M.Ni= %i M.Nj= %i B.Ni= %i B.Nj= %i\n", int(S->Ni), int(S->Nj), int(Bin.Ni), int(Bin.Nj));
    std::fflush(stdout);
    return 1;
  }
  // S += z S reads entries while they change: work from a copy.
  const SparseMatrixType Bcopy = (S == &Bin) ? Bin : SparseMatrixType();
  const SparseMatrixType& B = (S == &Bin) ? Bcopy : Bin;
  // The real path needs S, B and the factor all to be real. Otherwise S is made complex first,
  // even if B turns out to have no entries.
  if (!S->complex && !B.complex && im == 0.0) {
    // If an add fails, the contributions summed before it remain in S; there is no rollback.
    for (uint32_t e = 0; e < B.nnz; ++e)
      if (RealSparseMatrixAddElement(S, B.row[e], B.col[e], re * B.re[e])) return 1;
    return 0;
  }
  if (MakeRealSparseMatrixComplex(S)) return 1;
  for (uint32_t e = 0; e < B.nnz; ++e) {
    const double b = B.re[e], d = B.complex ? B.im[e] : 0.0;
    // Complex product of factor and entry: for 2 + i times 3 + 4i the parts are 6 - 4 = 2 and 3 +
    // 8 = 11.
    if (ComplexSparseMatrixAddElement(S, B.row[e], B.col[e], re * b - im * d, im * b + re * d)) return 1;
  }
  return 0;
}

// Positions do not change, so the index stays valid. Scaling by 0 leaves nnz as it was, with
// entries that hold zero.
int SparseMatrixScalarMultiply(SparseMatrixType* S, double re, double im) {
  if (!S->complex && im == 0.0) {
    for (uint32_t e = 0; e < S->nnz; ++e) S->re[e] *= re;
    return 0;
  }
  if (MakeRealSparseMatrixComplex(S)) return 1;
  for (uint32_t e = 0; e < S->nnz; ++e) {
    // Both old parts are saved because the imaginary result still needs the real part that the
    // next line overwrites.
    const double x = S->re[e], y = S->im[e];
    S->re[e] = re * x - im * y;
    S->im[e] = im * x + re * y;
  }
  return 0;
}

// For each entry A(i, b), row b of B is probed at every column through the hash index, and each
// hit adds A(i, b) B(b, j) to S(i, j). With A(0, 1) = 2, A(0, 3) = 5, B(1, 4) = 3 and B(3, 4) = 1,
// S(0, 4) receives 6 and then 5, giving 11. The cost is A.nnz times B.Nj look-ups, whatever the
// filling of B.
int SparseMatrixMultiply(SparseMatrixType* S, const SparseMatrixType& Ain, const SparseMatrixType& Bin) {
  if (Ain.Nj != Bin.Ni) {
    std::puts("Invallid dimensions for matrix multiplication A.Nj should be B.Ni");
    std::printf("A.Ni=%i A.Nj=%i B.Ni=%i B.Nj=%i \n", int(Ain.Ni), int(Ain.Nj), int(Bin.Ni), int(Bin.Nj));
    return 1;
  }
  // The copies must come before S's bits, kind and shape are set, as those writes would otherwise
  // alter an operand that is S itself.
  const SparseMatrixType Acopy = (S == &Ain) ? Ain : SparseMatrixType();
  const SparseMatrixType Bcopy = (S == &Bin) ? Bin : SparseMatrixType();
  const SparseMatrixType& A = (S == &Ain) ? Acopy : Ain;
  const SparseMatrixType& B = (S == &Bin) ? Bcopy : Bin;
  // The bucket table gets the mean size of the operands' tables, rounded down: 8 and 11 bits give
  // 9.
  S->bits = (A.bits + B.bits) / 2;
  S->complex = (A.complex || B.complex) ? 1 : 0;
  S->Ni = A.Ni;
  S->Nj = B.Nj;
  if (InitSparseMatrix(S)) return 1;
  // FindEntry reads a chain head without checking that the table exists. A B without buckets gives
  // an empty product.
  if (B.buckets.empty()) return 0;
  for (uint32_t e = 0; e < A.nnz; ++e) {
    const Complex16 x = Value(A, e);
    const uint32_t b = static_cast<uint32_t>(A.col[e]);
    for (uint32_t j = 0; j < B.Nj; ++j) {
      const int64_t f = FindEntry(B, b, j, Bucket(B, b, j));
      if (f < 0) continue;
      if (AddOfKind(S, A.row[e], j, x * Value(B, uint32_t(f)))) {
        FreeSparseMatrix(S);
        return 1;
      }
    }
  }
  return 0;
}

// Each entry A(a, b) is paired with the entries of T in column b and then with those in column a,
// adding conj(T(p, a)) A(a, b) T(q, b) to S(p, q). The index finds positions, not columns, so T is
// scanned in full for each of the two searches.
int SparseMatrixTransform(SparseMatrixType* S, const SparseMatrixType& Ain, const SparseMatrixType& Tin,
                          double threshold) {
  if (Ain.Ni != Ain.Nj || Ain.Ni != Tin.Nj) {
    std::puts("Invallid dimensions for matrix transformation A.Ni should be T.Nj and A should be square");
    std::printf("A.Ni=%i A.Nj=%i T.Ni=%i T.Nj=%i \n", int(Ain.Ni), int(Ain.Nj), int(Tin.Ni), int(Tin.Nj));
    return 1;
  }
  const SparseMatrixType Acopy = (S == &Ain) ? Ain : SparseMatrixType();
  const SparseMatrixType Tcopy = (S == &Tin) ? Tin : SparseMatrixType();
  const SparseMatrixType& A = (S == &Ain) ? Acopy : Ain;
  const SparseMatrixType& T = (S == &Tin) ? Tcopy : Tin;
  S->Ni = S->Nj = T.Ni;
  S->complex = (A.complex || T.complex) ? 1 : 0;
  if (InitSparseMatrix(S)) return 1;
  // Each name is cut to 116 characters: with the 19 fixed ones the text has at most 251, which
  // fits the 256 of the field.
  std::snprintf(S->name, sizeof S->name, "U^* A U^T U=(%.116s) A=(%.116s)", T.name, A.name);
  const double t2 = threshold * threshold;
  for (uint32_t e = 0; e < A.nnz; ++e) {
    const int32_t a = A.row[e], b = A.col[e];
    const Complex16 v = Value(A, e);
    for (uint32_t u = 0; u < T.nnz; ++u) {
      if (T.col[u] != b) continue;
      const Complex16 vq = v * Value(T, u);  // v T[q][b]
      for (uint32_t w = 0; w < T.nnz; ++w) {
        if (T.col[w] != a) continue;
        const Complex16 c = Conjugate(Value(T, w)) * vq;
        // The test applies to a single contribution: at threshold 1, two contributions of 0.6 to
        // one position are both dropped, although their sum is 1.2.
        const bool keep = S->complex ? (c.re * c.re + c.im * c.im > t2) : (std::fabs(c.re) > threshold);
        if (!keep) continue;
        if (AddOfKind(S, T.row[w], T.row[u], c)) {
          FreeSparseMatrix(S);
          return 1;
        }
      }
    }
  }
  return 0;
}

// Goes through a dense copy, then refills S in its existing storage with the elements above the
// threshold. A negative result of the inversion is returned before S is touched, whereas a failed
// refill frees S and returns -2.
double SparseMatrixInverse(SparseMatrixType* S, double threshold) {
  MatrixType D;
  D.Ni = static_cast<int>(S->Ni);
  D.Nj = static_cast<int>(S->Nj);
  D.complex = S->complex ? 1 : 0;
  if (S->Ni > INT32_MAX || S->Nj > INT32_MAX || InitMatrix(&D)) return -1.0;
  for (uint32_t e = 0; e < S->nnz; ++e) {
    const uint32_t r = static_cast<uint32_t>(S->row[e]), c = static_cast<uint32_t>(S->col[e]);
    if (r >= S->Ni || c >= S->Nj) continue;  // outside the shape: no place in the dense copy
    // Plain assignment is enough because adds accumulate at a held position, so a position has one
    // entry.
    D.re[r][c] = S->re[e];
    if (S->complex) D.im[r][c] = S->im[e];
  }
  const double r = MatrixInverse(&D);
  if (r < 0) return r;
  // Clearing the heads and nnz empties the matrix. Old values in the entry arrays are no longer
  // reachable, and the adds below start again at index 0.
  std::fill(S->buckets.begin(), S->buckets.end(), 0);
  S->nnz = 0;
  const double t2 = threshold * threshold;
  for (int i = 0; i < D.Ni; ++i)
    for (int j = 0; j < D.Nj; ++j) {
      const double re = D.re[i][j];
      const double im = S->complex ? D.im[i][j] : 0.0;
      const bool keep = S->complex ? (t2 < re * re + im * im) : (threshold < std::fabs(re));
      if (!keep) continue;
      if (AddOfKind(S, i, j, Complex16{re, im})) {
        FreeMatrix(&D);
        FreeSparseMatrix(S);
        return -2.0;
      }
    }
  return r;
}

void SparseMatrixTranspose(SparseMatrixType* S) { TransposeEntries(S, 1.0); }
void SparseMatrixConjugateTranspose(SparseMatrixType* S) { TransposeEntries(S, -1.0); }

// Only signs change, so positions and index remain valid; a real S is its own conjugate.
void SparseMatrixComplexConjugate(SparseMatrixType* S) {
  if (!S->complex) return;
  for (uint32_t e = 0; e < S->nnz; ++e) S->im[e] = -S->im[e];
}

// Sums the real parts only, also for a complex S. A matrix that is not square contributes the
// entries with equal row and column.
double RealSparseMatrixTrace(const SparseMatrixType* S) {
  double t = 0.0;
  for (uint32_t e = 0; e < S->nnz; ++e)
    if (S->row[e] == S->col[e]) t += S->re[e];
  return t;
}

Complex16 ComplexSparseMatrixTrace(const SparseMatrixType* S) {
  Complex16 t{0.0, 0.0};
  for (uint32_t e = 0; e < S->nnz; ++e)
    if (S->row[e] == S->col[e]) t += Value(*S, e);
  return t;
}

int SparseMatrixAddMatrix(SparseMatrixType* S, unsigned rowOffset, unsigned colOffset, const MatrixType& A,
                          double threshold) {
  return AddDense<false>(S, rowOffset, colOffset, A, threshold, "SparseMatrixAddMatrix");
}

// The block inserted is the plain transpose of A; its imaginary parts keep their sign.
int SparseMatrixAddMatrixTransposed(SparseMatrixType* S, unsigned rowOffset, unsigned colOffset, const MatrixType& A,
                                    double threshold) {
  return AddDense<true>(S, rowOffset, colOffset, A, threshold, "SparseMatrixAddMatrixTransposed");
}

// x needs S.Nj elements and y S.Ni. They must not overlap, since y is cleared before x is read.
int RealSparseMatrixVector(const SparseMatrixType& S, const double* x, double* y) {
  if (RefuseComplex(S)) return 1;
  std::fill(y, y + S.Ni, 0.0);
  for (uint32_t e = 0; e < S.nnz; ++e) y[S.row[e]] += S.re[e] * x[S.col[e]];
  return 0;
}

// The lengths are exchanged here: x has S.Ni elements and y S.Nj.
int RealTransposeSparseMatrixVector(const SparseMatrixType& S, const double* x, double* y) {
  if (RefuseComplex(S)) return 1;
  std::fill(y, y + S.Nj, 0.0);
  for (uint32_t e = 0; e < S.nnz; ++e) y[S.col[e]] += S.re[e] * x[S.row[e]];
  return 0;
}

int ComplexSparseMatrixVector(const SparseMatrixType& S, const double* xre, const double* xim, double* yre,
                              double* yim) {
  std::fill(yre, yre + S.Ni, 0.0);
  std::fill(yim, yim + S.Ni, 0.0);
  for (uint32_t e = 0; e < S.nnz; ++e) {
    const int32_t r = S.row[e], c = S.col[e];
    const double re = S.re[e];
    if (S.complex) {
      const double im = S.im[e];
      yre[r] += re * xre[c] - im * xim[c];
      yim[r] += re * xim[c] + im * xre[c];
    } else {
      // A real entry acts on the two parts of x separately, and S.im must not be read because it
      // is filled only while S is complex.
      yre[r] += re * xre[c];
      yim[r] += re * xim[c];
    }
  }
  return 0;
}

int ComplexConjugateTransposeSparseMatrixVector(const SparseMatrixType& S, const double* xre, const double* xim,
                                                double* yre, double* yim) {
  std::fill(yre, yre + S.Nj, 0.0);
  std::fill(yim, yim + S.Nj, 0.0);
  for (uint32_t e = 0; e < S.nnz; ++e) {
    const int32_t r = S.row[e], c = S.col[e];
    const double re = S.re[e];
    if (S.complex) {
      const double im = S.im[e];
      // Multiplies by the conjugate of the entry: for 1 + 2i and x = 3 + 4i the parts are 3 + 8 =
      // 11 and 4 - 6 = -2.
      yre[c] += re * xre[r] + im * xim[r];
      yim[c] += re * xim[r] - im * xre[r];
    } else {
      yre[c] += re * xre[r];
      yim[c] += re * xim[r];
    }
  }
  return 0;
}

// Compensated summation: each intermediate is its own statement so that nothing is reassociated
// or contracted.
int RealVectorSparseMatrixVector(const SparseMatrixType& S, const double* x, double* r) {
  if (RefuseComplex(S)) return 1;
  double sum = 0.0, carry = 0.0;
  for (uint32_t e = 0; e < S.nnz; ++e) {
    const double xr = x[S.row[e]] * S.re[e];
    const double t = xr * x[S.col[e]];
    // The carry returns what the previous addition lost. At sum 1e16, adding 1 leaves the sum
    // unchanged and sets carry to -1; the next 1 becomes y = 2, and the sum reaches 1e16 + 2.
    const double y = t - carry;
    const double s = sum + y;
    const double d = s - sum;
    carry = d - y;
    sum = s;
  }
  *r = sum;
  return 0;
}

// Computes conj(x)^T S x, so the row vector is conjugated, with plain summation. The results are
// cleared first and must not lie inside xre or xim.
int ComplexVectorSparseMatrixVector(const SparseMatrixType& S, const double* xre, const double* xim, double* rre,
                                    double* rim) {
  *rre = 0.0;
  *rim = 0.0;
  for (uint32_t e = 0; e < S.nnz; ++e) {
    const int32_t r = S.row[e], c = S.col[e];
    const double re = S.re[e];
    if (S.complex) {
      const double im = S.im[e];
      // u + iv is the entry times x[c]; the two sums below multiply it by the conjugate of x[r].
      const double u = re * xre[c] - im * xim[c], v = re * xim[c] + im * xre[c];
      *rre += u * xre[r] + v * xim[r];
      *rim += v * xre[r] - u * xim[r];
    } else {
      *rre += (xre[r] * xre[c] + xim[r] * xim[c]) * re;
      *rim += (xre[r] * xim[c] - xim[r] * xre[c]) * re;
    }
  }
  return 0;
}

int DenseMatrixSparseMultiply(SparseMatrixType*, const MatrixType&, const SparseMatrixType&) { return 0; }
int SparseMatrixDenseMultiply(SparseMatrixType*, const SparseMatrixType&, const MatrixType&) { return 0; }
int DenseMatrixSparseTransform(SparseMatrixType*, const MatrixType&, const SparseMatrixType&, double) { return 0; }
int SparseMatrixDenseTransform(SparseMatrixType*, const SparseMatrixType&, const MatrixType&, double) { return 0; }
int DenseMatrixSparseTransformPart(SparseMatrixType*, const MatrixType&, const SparseMatrixType&, double, unsigned,
                                   unsigned, unsigned, unsigned) {
  return 0;
}
int SparseMatrixDenseTransformPart(SparseMatrixType*, const SparseMatrixType&, const MatrixType&, double, unsigned,
                                   unsigned, unsigned, unsigned) {
  return 0;
}
int SparseMatrixTransformPart(SparseMatrixType*, const SparseMatrixType&, const SparseMatrixType&, double, unsigned,
                              unsigned, unsigned, unsigned) {
  return 0;
}
