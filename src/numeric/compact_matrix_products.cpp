// Products of compact matrices on BLAS, basis transforms, diagonal transforms and small products.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <omp.h>

#include "numeric/compact_matrix.h"
#include "numeric/lapack_wrappers.h"

namespace {

// Only 'N' and '*' (conjugate without transposing) keep the shape. Every other letter counts as
// transposing and reaches BLAS unchanged, so callers must pass 'N', '*', 'T' or 'C'.
inline bool Transposed(char op) { return op != 'N' && op != '*'; }
inline uint32_t OpRows(char op, const CompactMatrixType& X) { return Transposed(op) ? X.Nj : X.Ni; }
inline uint32_t OpCols(char op, const CompactMatrixType& X) { return Transposed(op) ? X.Ni : X.Nj; }
// BLAS demands a leading dimension of at least 1, even for a matrix with no columns.
inline int Lead(uint32_t n) { return n == 0 ? 1 : static_cast<int>(n); }

// Makes a complex copy (imaginary parts 0, or conjugated with `conjugate`) of X into `copy`.
bool ComplexCopy(const CompactMatrixType& X, bool conjugate, std::vector<double>* copy) {
  const size_t n = X.ElementCount();
  try {
    // The zero fill supplies the imaginary parts of a real source, whose branch writes only the
    // even slots: {3, 5} becomes {3, 0, 5, 0}.
    copy->assign(2 * n, 0.0);
  } catch (const std::exception&) {
    return false;
  }
  double* d = copy->data();
  if (X.QComplex) {
    const double* s = X.RealData();
    for (size_t k = 0; k < n; k++) {
      d[2 * k] = s[2 * k];
      d[2 * k + 1] = conjugate ? -s[2 * k + 1] : s[2 * k + 1];
    }
  } else {
    const double* s = X.RealData();
    for (size_t k = 0; k < n; k++) d[2 * k] = s[k];
  }
  return true;
}

// Negation is its own inverse, so a second call restores the elements exactly. X must be complex,
// because two doubles per element are addressed. The const is cast away, so the caller has to pair
// the calls on every path that returns.
void ConjugateInPlace(const CompactMatrixType& X) {
  // Undone before the product returns; see the header on concurrency.
  double* d = const_cast<double*>(X.RealData());
  const size_t n = X.ElementCount();
  for (size_t k = 0; k < n; k++) d[2 * k + 1] = -d[2 * k + 1];
}

// Serves two refusals: shapes that do not match, and matching shapes with a size that does not fit
// the int of BLAS.
void PrintDimensionError(char opA, char opB, const CompactMatrixType& A, const CompactMatrixType& B,
                         const CompactMatrixType& P) {
  std::printf(
      "Trying to multiply matrix (%s)^%c with dimension %i %i with matrix (%s)^%c with dimension %i %i and add it "
      "to matrix (%s) with dimension %i %i\n",
      A.name, opA, static_cast<int>(A.Ni), static_cast<int>(A.Nj), B.name, opB, static_cast<int>(B.Ni),
      static_cast<int>(B.Nj), P.name, static_cast<int>(P.Ni), static_cast<int>(P.Nj));
  std::puts("Error in dimensions");
}

}  // namespace

// P = alpha opA(A) opB(B) + beta P. The storage is row-major while BLAS reads column-major, so
// BLAS sees each matrix as its transpose. The call therefore computes P^T = opB(B)^T opA(A)^T: the
// factors change places and the letters 'N', 'T' and 'C' stay valid. BLAS has no letter for '*',
// which is handled by conjugating the elements and passing 'N'. P may change between real and
// complex storage here, so callers must not keep an element pointer or assume its kind across the
// call.
int CompactMatrixAddMultiply(char opA, char opB, const CompactMatrixType& A, const CompactMatrixType& B,
                             CompactMatrixType* P, double alphaRe, double alphaIm, double betaRe, double betaIm) {
  // An empty result counts as success before any shape is compared.
  if (P->Ni == 0 || P->Nj == 0) return 0;
  const double tiny = CompactMatrixTiny;

  // Shapes first, so that a refused product leaves P as it was.
  const uint32_t k = OpCols(opA, A);
  if (k != OpRows(opB, B) || P->Ni != OpRows(opA, A) || P->Nj != OpCols(opB, B)) {
    PrintDimensionError(opA, opB, A, B, *P);
    return 1;
  }
  // The column counts of A and B are tested as well, because they become leading dimensions even
  // where they are not a size of the product.
  if (!lapack::FitsInt(P->Ni) || !lapack::FitsInt(P->Nj) || !lapack::FitsInt(k) || !lapack::FitsInt(A.Nj) ||
      !lapack::FitsInt(B.Nj)) {
    PrintDimensionError(opA, opB, A, B, *P);
    return 1;
  }

  const bool betaZero = std::fabs(betaRe) < tiny && std::fabs(betaIm) < tiny;
  const bool complexScalars = std::fabs(alphaIm) > tiny || std::fabs(betaIm) > tiny;
  // With beta counted as zero the old elements of P are not needed, so two real operands can use
  // the cheaper real product. A complex P handed in by the caller is real afterwards.
  if (P->QComplex && !A.QComplex && !B.QComplex && betaZero && !complexScalars) {
    MakeCompactComplexMatrixReal(P);  // on failure P stays complex and the product goes complex
  }
  // The reverse case: a real P is widened as soon as an operand or a scalar brings in an imaginary
  // part. Imaginary parts of alpha and beta not above the tiny limit do not count and are dropped
  // by the real product.
  if (!P->QComplex && (A.QComplex || B.QComplex || complexScalars)) {
    if (MakeCompactRealMatrixComplex(P)) {
      std::puts("Failed to allocate memory in CompactMatrixAddMultiply");
      return 1;
    }
  }

  // Sizes as BLAS sees them, with rows and columns exchanged. For A 2 x 3 times B 3 x 4 with both
  // letters 'N', P is 2 x 4 and the call gets m = 4, n = 2, kk = 3, lda = 3, ldb = 4, ldp = 4.
  const int m = static_cast<int>(P->Nj), n = static_cast<int>(P->Ni), kk = static_cast<int>(k);
  const int lda = Lead(A.Nj), ldb = Lead(B.Nj), ldp = Lead(P->Nj);
  auto blasLetter = [](char op) { return op == '*' ? 'N' : op; };
  // The same bits at every thread count up to the border of the scope.
  const lapack::DenseProductScope scope(double(m) * double(n) * double(kk));

  // A and B are both real here, since a complex one would have widened P above. Conjugation then
  // has no effect, and '*' can pass as plain 'N'.
  if (!P->QComplex) {
    // BLAS may not write into an operand: a product into one of its own factors goes via a copy.
    std::vector<double> copyA, copyB;
    const double* a = A.RealData();
    const double* b = B.RealData();
    if (a == P->RealData()) {
      copyA = A.data;
      a = copyA.data();
    }
    if (b == P->RealData()) {
      copyB = B.data;
      b = copyB.data();
    }
    lapack::Dgemm(blasLetter(opB), blasLetter(opA), m, n, kk, alphaRe, b, ldb, a, lda, betaRe, P->RealData(), ldp);
    return 0;
  }

  // Complex product. Real operands enter as complex copies; a complex operand with '*' is
  // conjugated in place unless it is also the other operand or the result, which get a copy.
  const bool sameOperands = A.data.data() == B.data.data();
  // Inside a parallel region another thread may be reading the operand: conjugate a copy instead.
  const bool shared = omp_in_parallel() != 0;
  // Evaluated after the conversions of P, because A or B may be the same object as P and have
  // changed kind with it.
  const bool conjA = opA == '*' && A.QComplex, conjB = opB == '*' && B.QComplex;
  const double* pData = P->RealData();
  std::vector<double> copyA, copyB;
  const Complex16* a = A.ComplexData();
  const Complex16* b = B.ComplexData();
  bool inPlaceA = false, inPlaceB = false, ok = true;
  // When A and B share storage and only A is conjugated, flipping in place would alter B too,
  // hence the copy. When both are conjugated, one flip serves both. The cast of the copy relies on
  // Complex16 being two adjacent doubles, real part first.
  if (!A.QComplex || A.RealData() == pData || (conjA && (shared || (sameOperands && !conjB)))) {
    ok = ComplexCopy(A, conjA, &copyA);
    a = reinterpret_cast<const Complex16*>(copyA.data());
  } else if (conjA) {
    ConjugateInPlace(A);
    inPlaceA = true;
  }
  if (ok && (!B.QComplex || B.RealData() == pData || (conjB && (shared || (sameOperands && !conjA))))) {
    ok = ComplexCopy(B, conjB, &copyB);
    // The last condition skips a second flip of shared storage, which would undo the one just made
    // through A.
    b = reinterpret_cast<const Complex16*>(copyB.data());
  } else if (ok && conjB && !(sameOperands && inPlaceA)) {
    ConjugateInPlace(B);
    inPlaceB = true;
  }
  // A may already be flipped when the copy of B fails; it has to be restored before leaving.
  if (!ok) {
    if (inPlaceA) ConjugateInPlace(A);
    std::puts("Failed to allocate memory in CompactMatrixAddMultiply");
    return 1;
  }
  lapack::Zgemm(blasLetter(opB), blasLetter(opA), m, n, kk, Complex16{alphaRe, alphaIm}, b, ldb, a, lda,
                Complex16{betaRe, betaIm}, P->ComplexData(), ldp);
  if (inPlaceA) ConjugateInPlace(A);
  if (inPlaceB) ConjugateInPlace(B);
  return 0;
}

// The result takes its shape from the outer sizes of opA(A) and opB(B); the inner sizes are
// compared only in CompactMatrixAddMultiply. P is replaced even when that call refuses the
// product, so the status must be tested before P is used.
int CompactMatrixMultiply(char opA, char opB, const CompactMatrixType& A, const CompactMatrixType& B,
                          CompactMatrixType* P) {
  CompactMatrixType R;
  R.QComplex = (A.QComplex || B.QComplex) ? 1 : 0;
  R.Ni = OpRows(opA, A);
  R.Nj = OpCols(opB, B);
  if (InitCompactMatrix(&R)) {
    std::puts("Could not initialize matrix in CompactMatrixMultiply");
    return 1;
  }
  // Built aside, so that P may be one of the operands.
  int status = CompactMatrixAddMultiply(opA, opB, A, B, &R, 1.0, 0.0, 0.0, 0.0);
  *P = std::move(R);
  return status;
}

// P must already have the result's shape, otherwise the status is 1. Its old elements are
// overwritten because beta is 0, and it may be one of the operands, which the product then copies.
int CompactMatrixMultiplyPreAllocated(char opA, char opB, const CompactMatrixType& A, const CompactMatrixType& B,
                                      CompactMatrixType* P) {
  return CompactMatrixAddMultiply(opA, opB, A, B, P, 1.0, 0.0, 0.0, 0.0);
}

// A must be square: a 2 x 3 matrix has inner sizes 3 and 2 and is refused by the shape test.
int CompactMatrixSqr(const CompactMatrixType& A, CompactMatrixType* P) {
  CompactMatrixType R;
  R.Ni = A.Ni;
  R.Nj = A.Nj;
  R.QComplex = A.QComplex;
  if (InitCompactMatrix(&R)) {
    std::puts("Could not initialize matrix in CompactMatrixMultiply");
    return 1;
  }
  int status = CompactMatrixAddMultiply('N', 'N', A, A, &R, 1.0, 0.0, 0.0, 0.0);
  *P = std::move(R);
  return status;
}

int CompactMatrixSqrPreAllocated(const CompactMatrixType& A, CompactMatrixType* P) {
  return CompactMatrixAddMultiply('N', 'N', A, A, P, 1.0, 0.0, 0.0, 0.0);
}

// Multiplies from the right, opA(A) (opB(B) opG(G)), which pays off when the last factor is
// narrow. With A and B 100 x 100 and G 100 x 1 this takes 20,000 multiplications instead of
// 1,010,000. On failure P is unchanged, and it may be one of the factors.
int CompactMatrixMultiply3(char opA, char opB, char opG, const CompactMatrixType& A, const CompactMatrixType& B,
                           const CompactMatrixType& G, CompactMatrixType* P) {
  CompactMatrixType T;
  if (CompactMatrixMultiply(opB, opG, B, G, &T)) {
    std::puts("Error in CompactMatrixMultiply3");
    return 1;
  }
  CompactMatrixType R;
  R.QComplex = (A.QComplex || T.QComplex) ? 1 : 0;
  R.Ni = OpRows(opA, A);
  R.Nj = T.Nj;
  if (InitCompactMatrix(&R) || CompactMatrixAddMultiply(opA, 'N', A, T, &R, 1.0, 0.0, 0.0, 0.0)) {
    std::puts("Error in CompactMatrixMultiply3");
    return 1;
  }
  *P = std::move(R);
  return 0;
}

// Same grouping, but the second product goes straight into P, which must have the final shape
// beforehand.
int CompactMatrixMultiply3PreAllocated(char opA, char opB, char opG, const CompactMatrixType& A,
                                       const CompactMatrixType& B, const CompactMatrixType& G, CompactMatrixType* P) {
  CompactMatrixType T;
  if (CompactMatrixMultiply(opB, opG, B, G, &T) || CompactMatrixAddMultiply(opA, 'N', A, T, P, 1.0, 0.0, 0.0, 0.0)) {
    std::puts("Error in CompactMatrixMultiply3");
    return 1;
  }
  return 0;
}

// Grouped as (opA(A) opB(B)) (opG(G) opH(H)). The letters are used up in the two inner products,
// so the last one runs with 'N' on both sides. P is touched only after that product succeeded.
int CompactMatrixMultiply4(char opA, char opB, char opG, char opH, const CompactMatrixType& A,
                           const CompactMatrixType& B, const CompactMatrixType& G, const CompactMatrixType& H,
                           CompactMatrixType* P) {
  CompactMatrixType T1, T2, R;
  if (CompactMatrixMultiply(opA, opB, A, B, &T1) || CompactMatrixMultiply(opG, opH, G, H, &T2)) {
    std::puts("Error in CompactMatrixMultiply4");
    return 1;
  }
  R.Ni = T1.Ni;
  R.Nj = T2.Nj;
  R.QComplex = (T1.QComplex || T2.QComplex) ? 1 : 0;
  if (InitCompactMatrix(&R) || CompactMatrixAddMultiply('N', 'N', T1, T2, &R, 1.0, 0.0, 0.0, 0.0)) {
    std::puts("Error in CompactMatrixMultiply4");
    return 1;
  }
  *P = std::move(R);
  return 0;
}

namespace {

// The two products of one transform kind: tmp = A op1(T), result = op2(T) tmp.
struct TransformKind {
  char first;           // letter of T in A·op(T)
  char second;          // letter of T in op(T)·tmp
  bool rowsFromTRows;   // result rows: T.Ni (cT, NC) or T.Nj (Tc, CN)
  const char* inlineMessage;
};
// The four kinds in formulas: KindcT is conj(T) A T^T, KindTc is T^T A conj(T), KindNC is T A T^H
// and KindCN is T^H A T. For a 5 x 5 matrix A, the first and third take a 2 x 5 T to a 2 x 2
// result, the other two a 5 x 2 T. For real T, KindcT equals KindNC and KindTc equals KindCN.
constexpr TransformKind KindcT{'T', '*', true, "Error in TransformCompactMatrixInlineNNC"};
constexpr TransformKind KindTc{'*', 'T', false, "Error in TransformCompactMatrixInline"};
constexpr TransformKind KindNC{'C', 'N', true, "Error in TransformCompactMatrixInlineNNC"};
constexpr TransformKind KindCN{'N', 'C', false, "Error in TransformCompactMatrixInline"};

// Runs the two products in table order, with tmp = A op(T) finished before Out is written, so Out
// may be A. With preAllocated the second product writes into Out directly and needs the right
// shape there; without it the result is built in R and Out is replaced only on success.
int TransformPlain(const TransformKind& kind, const CompactMatrixType& A, const CompactMatrixType& T,
                   CompactMatrixType* Out, bool preAllocated) {
  CompactMatrixType tmp;
  if (CompactMatrixMultiply('N', kind.first, A, T, &tmp)) {
    std::puts("Error in CompactMatrixMultiply3");
    return 1;
  }
  if (preAllocated) {
    if (CompactMatrixAddMultiply(kind.second, 'N', T, tmp, Out, 1.0, 0.0, 0.0, 0.0)) {
      std::puts("Error in CompactMatrixMultiply3");
      return 1;
    }
    return 0;
  }
  CompactMatrixType R;
  R.QComplex = (T.QComplex || tmp.QComplex) ? 1 : 0;
  // Must agree with kind.second: an untransposed T contributes T.Ni rows, a transposed one T.Nj. A
  // disagreement would be refused by the shape test of the next product.
  R.Ni = kind.rowsFromTRows ? T.Ni : T.Nj;
  R.Nj = tmp.Nj;
  if (InitCompactMatrix(&R)) {
    std::puts("Could not initialize matrix in CompactMatrixMultiply");
    std::puts("Error in CompactMatrixMultiply3");
    return 1;
  }
  if (CompactMatrixAddMultiply(kind.second, 'N', T, tmp, &R, 1.0, 0.0, 0.0, 0.0)) {
    std::puts("Error in CompactMatrixMultiply3");
    return 1;
  }
  *Out = std::move(R);
  return 0;
}

// A is both input and result, which works because tmp holds the complete first product before A is
// overwritten. A keeps its shape, so for a non-empty A the shape tests pass only if A and T are
// square and of equal size. A refused shape leaves A as it was.
int TransformInline(const TransformKind& kind, CompactMatrixType* A, const CompactMatrixType& T) {
  CompactMatrixType tmp;
  tmp.Ni = A->Ni;
  tmp.Nj = kind.rowsFromTRows ? T.Ni : T.Nj;
  tmp.QComplex = (A->QComplex || T.QComplex) ? 1 : 0;
  if (InitCompactMatrix(&tmp) || CompactMatrixAddMultiply('N', kind.first, *A, T, &tmp, 1.0, 0.0, 0.0, 0.0) ||
      CompactMatrixAddMultiply(kind.second, 'N', T, tmp, A, 1.0, 0.0, 0.0, 0.0)) {
    std::puts(kind.inlineMessage);
    return 1;
  }
  return 0;
}

}  // namespace

int TransformCompactMatrixcT(const CompactMatrixType& A, const CompactMatrixType& T, CompactMatrixType* Out) {
  return TransformPlain(KindcT, A, T, Out, false);
}
int TransformCompactMatrixTc(const CompactMatrixType& A, const CompactMatrixType& T, CompactMatrixType* Out) {
  return TransformPlain(KindTc, A, T, Out, false);
}
int TransformCompactMatrixNC(const CompactMatrixType& A, const CompactMatrixType& T, CompactMatrixType* Out) {
  return TransformPlain(KindNC, A, T, Out, false);
}
int TransformCompactMatrixCN(const CompactMatrixType& A, const CompactMatrixType& T, CompactMatrixType* Out) {
  return TransformPlain(KindCN, A, T, Out, false);
}
// The PreAllocated forms never give Out a new shape: it must be T.Ni x T.Ni for cT and NC, and
// T.Nj x T.Nj for Tc and CN.
int TransformCompactMatrixPreAllocatedcT(const CompactMatrixType& A, const CompactMatrixType& T,
                                         CompactMatrixType* Out) {
  return TransformPlain(KindcT, A, T, Out, true);
}
int TransformCompactMatrixPreAllocatedTc(const CompactMatrixType& A, const CompactMatrixType& T,
                                         CompactMatrixType* Out) {
  return TransformPlain(KindTc, A, T, Out, true);
}
int TransformCompactMatrixPreAllocatedNC(const CompactMatrixType& A, const CompactMatrixType& T,
                                         CompactMatrixType* Out) {
  return TransformPlain(KindNC, A, T, Out, true);
}
int TransformCompactMatrixPreAllocatedCN(const CompactMatrixType& A, const CompactMatrixType& T,
                                         CompactMatrixType* Out) {
  return TransformPlain(KindCN, A, T, Out, true);
}
int TransformCompactMatrixInlinecT(CompactMatrixType* A, const CompactMatrixType& T) {
  return TransformInline(KindcT, A, T);
}
int TransformCompactMatrixInlineTc(CompactMatrixType* A, const CompactMatrixType& T) {
  return TransformInline(KindTc, A, T);
}
int TransformCompactMatrixInlineNC(CompactMatrixType* A, const CompactMatrixType& T) {
  return TransformInline(KindNC, A, T);
}
int TransformCompactMatrixInlineCN(CompactMatrixType* A, const CompactMatrixType& T) {
  return TransformInline(KindCN, A, T);
}

namespace {

// Lets one complex formula read real and complex matrices alike. The indices are not checked.
inline Complex16 ElementOf(const CompactMatrixType& T, size_t i, size_t j) {
  if (T.QComplex) return T.ComplexData()[i * T.Nj + j];
  return Complex16{T.RealData()[i * T.Nj + j], 0.0};
}

// Out (n x n, kind of T) = sum over l of d[l] x(l, j) conj(x(l, k)) where x(l, j) is T(l, j)
// (rowsSummed) or T(j, l); `conjFirst` conjugates the first factor instead of the second.
int DiagonalTransform(const double* d, const CompactMatrixType& T, CompactMatrixType* Out, bool sumOverRows,
                      bool conjFirst) {
  // n is the size of the result and L the number of diagonal values read from d. The length of d
  // cannot be checked here, so the caller must supply at least L values.
  const size_t n = sumOverRows ? T.Nj : T.Ni;
  const size_t L = sumOverRows ? T.Ni : T.Nj;
  CompactMatrixType R;
  R.Ni = static_cast<uint32_t>(n);
  R.Nj = static_cast<uint32_t>(n);
  R.QComplex = T.QComplex ? 1 : 0;
  // The loops below only add to R, so they rely on its elements starting at zero.
  if (InitCompactMatrix(&R)) return 1;
  // For real T conjugation has no effect and conjFirst is ignored. Example with sumOverRows, d =
  // {2, 3} and T rows (1, 2) and (0, 1): l = 0 adds (2, 4; 4, 8), l = 1 adds 3 to the last
  // element, giving (2, 4; 4, 11).
  if (!T.QComplex) {
    double* o = R.RealData();
    const double* t = T.RealData();
    const size_t Nj = T.Nj;
    for (size_t l = 0; l < L; l++)
      for (size_t j = 0; j < n; j++) {
        const double x = d[l] * (sumOverRows ? t[l * Nj + j] : t[j * Nj + l]);
        for (size_t k = 0; k < n; k++) o[j * n + k] += x * (sumOverRows ? t[l * Nj + k] : t[k * Nj + l]);
      }
  } else {
    Complex16* o = R.ComplexData();
    for (size_t l = 0; l < L; l++)
      for (size_t j = 0; j < n; j++) {
        Complex16 x = sumOverRows ? ElementOf(T, l, j) : ElementOf(T, j, l);
        // Exactly one of the two factors is conjugated. As d is real, the result is Hermitian, and
        // choosing the other factor gives its complex conjugate.
        if (conjFirst) x = Conjugate(x);
        x = x * d[l];
        for (size_t k = 0; k < n; k++) {
          Complex16 y = sumOverRows ? ElementOf(T, l, k) : ElementOf(T, k, l);
          if (!conjFirst) y = Conjugate(y);
          o[j * n + k] += x * y;
        }
      }
  }
  *Out = std::move(R);
  return 0;
}

}  // namespace

// Computes T^T diag(d) conj(T), summed over the rows of T, so d needs T.Ni values.
int TransformDiagonalMatrixByCompactMatrixTtranATcon(const double* d, const CompactMatrixType& T,
                                                     CompactMatrixType* Out) {
  DiagonalTransform(d, T, Out, true, false);
  return 0;
}
// T^H diag(d) T, the complex conjugate of the form above, again with T.Ni values in d.
int TransformDiagonalMatrixByCompactMatrixTdagAT(const double* d, const CompactMatrixType& T, CompactMatrixType* Out) {
  DiagonalTransform(d, T, Out, true, true);
  return 0;
}
// Computes conj(T) diag(d) T^T. The sum runs over the columns of T, so d needs T.Nj values.
int TransformDiagonalMatrixByCompactMatrixTconATtran(const double* d, const CompactMatrixType& T,
                                                     CompactMatrixType* Out) {
  DiagonalTransform(d, T, Out, false, true);
  return 0;
}
// T diag(d) T^H, also with T.Nj values in d.
int TransformDiagonalMatrixByCompactMatrixTATdag(const double* d, const CompactMatrixType& T, CompactMatrixType* Out) {
  DiagonalTransform(d, T, Out, false, false);
  return 0;
}

namespace {

// Out(j, k) = sum over l of conj?(X(j or l...)) d[l] Y(...): the three complex-diagonal forms.
// byColumns: sum over the column index l of conj(TL(j, l)) d[l] TR(k, l);
// otherwise: sum over the row index l of TR(l, j) d[l] conj(TL(l, k)).
int ComplexDiagonalTransform(const Complex16* d, const CompactMatrixType& TL, const CompactMatrixType& TR,
                             CompactMatrixType* Out, bool byColumns) {
  CompactMatrixType R;
  R.Ni = byColumns ? TL.Ni : TR.Nj;
  R.Nj = byColumns ? TR.Ni : TL.Nj;
  // Complex even for real TL and TR, because d itself is complex.
  R.QComplex = 1;
  if (InitCompactMatrix(&R)) return 1;
  Complex16* o = R.ComplexData();
  // The summed length comes from TL alone. TR must have the same length in that direction, which
  // the callers with two matrices test first and the caller with one matrix meets by passing T
  // twice.
  const size_t L = byColumns ? TL.Nj : TL.Ni;
  const size_t Ni = R.Ni, Nj = R.Nj;
  for (size_t l = 0; l < L; l++)
    for (size_t j = 0; j < Ni; j++) {
      // Only the TL factor is conjugated, neither d nor TR. A 1 x 1 case by columns with TL = i, d
      // = 2 and TR = i gives (-i)(2)(i) = 2.
      const Complex16 x = byColumns ? Conjugate(ElementOf(TL, j, l)) * d[l] : ElementOf(TR, l, j) * d[l];
      for (size_t k = 0; k < Nj; k++)
        o[j * Nj + k] += x * (byColumns ? ElementOf(TR, k, l) : Conjugate(ElementOf(TL, l, k)));
    }
  *Out = std::move(R);
  return 0;
}

}  // namespace

int TransformComplexDiagonalMatrixByCompactMatrixTconATtran(const Complex16* d, const CompactMatrixType& T,
                                                            CompactMatrixType* Out) {
  ComplexDiagonalTransform(d, T, T, Out, true);
  return 0;
}

int TransformComplexDiagonalMatrixByCompactMatrixTLconATRtran(const Complex16* d, const CompactMatrixType& TL,
                                                              const CompactMatrixType& TR, CompactMatrixType* Out) {
  // The sum pairs column l of TL with column l of TR. The row counts may differ and give a TL.Ni x
  // TR.Ni result.
  if (TL.Nj != TR.Nj) {
    std::puts(
        "Error in input of TransformComplexDiagonalMatrixByCompactMatrixTLconATRtran, dimension of left and right "
        "matrix not compatible");
    return 1;
  }
  return ComplexDiagonalTransform(d, TL, TR, Out, true);
}

int TransformComplexDiagonalMatrixByCompactMatrixTRtranATLcon(const Complex16* d, const CompactMatrixType& TL,
                                                              const CompactMatrixType& TR, CompactMatrixType* Out) {
  // Here the rows are paired, so the column counts are free and the result is TR.Nj x TL.Nj.
  if (TL.Ni != TR.Ni) {
    std::puts(
        "Error in input of TransformComplexDiagonalMatrixByCompactMatrixTRtranATLcon, dimension of left and right "
        "matrix not compatible");
    return 1;
  }
  return ComplexDiagonalTransform(d, TL, TR, Out, false);
}

// Scales row i by d[i], that is diag(d) M in place; d needs M->Ni values. Because d is real, both
// parts of a complex element take the same factor, and a row can be treated as a run of doubles: 3
// complex columns make per = 6.
int MultiplyDiagonalMatrixCompactMatrix(const double* d, CompactMatrixType* M) {
  const size_t per = static_cast<size_t>(M->Nj) * (M->QComplex ? 2 : 1);
  double* x = M->RealData();
  for (size_t i = 0; i < M->Ni; i++)
    for (size_t k = 0; k < per; k++) x[i * per + k] *= d[i];
  return 0;
}

// Computes M diag(d) in place, with M->Nj values in d. The factor changes from column to column,
// so the two doubles of a complex element have to be addressed as a pair.
int MultiplyCompactMatrixDiagonalMatrix(CompactMatrixType* M, const double* d) {
  const size_t Nj = M->Nj;
  double* x = M->RealData();
  if (M->QComplex) {
    for (size_t i = 0; i < M->Ni; i++)
      for (size_t j = 0; j < Nj; j++) {
        x[2 * (i * Nj + j)] *= d[j];
        x[2 * (i * Nj + j) + 1] *= d[j];
      }
  } else {
    for (size_t i = 0; i < M->Ni; i++)
      for (size_t j = 0; j < Nj; j++) x[i * Nj + j] *= d[j];
  }
  return 0;
}

// Computes diag(d) M on a copy, so Out may be M itself. Surplus values in d are ignored; too few
// leave Out unchanged, and the printed message is the only sign of it.
void CompactMatrixMultiplyDiagonal(const std::vector<double>& d, const CompactMatrixType& M, CompactMatrixType& Out) {
  if (d.size() < M.Ni) {
    std::printf("Error in CompactMatrixMultiplyDiagonal: %zu diagonal values for a matrix with %u rows\n", d.size(),
                M.Ni);
    return;
  }
  CompactMatrixType R;
  R.Ni = M.Ni;
  R.Nj = M.Nj;
  R.QComplex = M.QComplex;
  if (InitCompactMatrix(&R)) return;
  R.data = M.data;
  MultiplyDiagonalMatrixCompactMatrix(d.data(), &R);
  Out = std::move(R);
}

// Adds the outer product of one row f of F to Out: Out(i, j) += f(i) conj(f(j)). Old elements are
// kept, so calls for several rows accumulate, and the caller must clear Out for a fresh start. A
// real F may go into a complex Out, but not the reverse. For f = (1, 2) the elements added are (1,
// 2; 2, 4).
int FunTrDotFunCCPreAllocated(const CompactMatrixType& F, int row, CompactMatrixType* Out) {
  if (row < 0 || static_cast<uint32_t>(row) >= F.Ni || Out->Ni != F.Nj || Out->Nj != F.Nj ||
      (F.QComplex && !Out->QComplex)) {
    std::printf("Error in FunTrDotFunCC: row %i of a %u x %u matrix into a %u x %u matrix\n", row, F.Ni, F.Nj,
                Out->Ni, Out->Nj);
    return 1;
  }
  const size_t n = F.Nj;
  if (!Out->QComplex) {
    const double* f = F.RealData() + static_cast<size_t>(row) * n;
    double* o = Out->RealData();
    for (size_t i = 0; i < n; i++)
      for (size_t j = 0; j < n; j++) o[i * n + j] += f[i] * f[j];
    return 0;
  }
  Complex16* o = Out->ComplexData();
  for (size_t i = 0; i < n; i++) {
    const Complex16 fi = ElementOf(F, row, i);
    for (size_t j = 0; j < n; j++) o[i * n + j] += fi * Conjugate(ElementOf(F, row, j));
  }
  return 0;
}

// The single-row form: R is new, so nothing earlier is added in, and Out is replaced only on
// success.
int FunTrDotFunCC(const CompactMatrixType& F, int row, CompactMatrixType* Out) {
  CompactMatrixType R;
  R.Ni = F.Nj;
  R.Nj = F.Nj;
  R.QComplex = F.QComplex;
  if (InitCompactMatrix(&R)) return 1;
  if (FunTrDotFunCCPreAllocated(F, row, &R)) return 1;
  *Out = std::move(R);
  return 0;
}

// Returns v^T Im(M) v for real v. A v shorter than M uses the leading n x n block. An oversized v
// gives 0.0 after the message, the same value as a real M, so the result alone does not show the
// error. With Im(M) = (0, 2; 1, 3) and v = (1, 1) the value is 6.
double ImExpectationValue(const CompactMatrixType& M, const std::vector<double>& v) {
  const size_t n = v.size();
  if (n > M.Ni || n > M.Nj) {
    std::printf("Error in ImExpectationValue: vector of length %zu for a %u x %u matrix\n", n, M.Ni, M.Nj);
    return 0.0;
  }
  if (!M.QComplex) return 0.0;
  const Complex16* d = M.ComplexData();
  double s = 0.0;
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j < n; j++) s += v[i] * d[i * M.Nj + j].im * v[j];
  return s;
}

// M must not be null, as it is dereferenced at once.
double ImExpectationValue(const CompactMatrixType* M, const std::vector<double>& v) {
  return ImExpectationValue(*M, v);
}

// y = M x. The row-major M looks transposed to BLAS, so 'T' with exchanged sizes gives the plain
// product. The result is built aside, which lets y be the same vector as x.
int CompactMatrixVector(const CompactMatrixType& M, const CompactVectorType* x, CompactVectorType* y) {
  if (x->N != M.Nj) {
    std::printf("CompactMatrixVector incompatible matrix (%i by %i) vector (%i) dimensions", static_cast<int>(M.Ni),
                static_cast<int>(M.Nj), static_cast<int>(x->N));
    return 1;
  }
  if (!lapack::FitsInt(M.Ni) || !lapack::FitsInt(M.Nj)) {
    std::printf("CompactMatrixVector matrix (%u by %u) too large\n", M.Ni, M.Nj);
    return 1;
  }
  const bool complex = M.QComplex || x->QComplex;
  // Zeros from the start, so a matrix without columns yields a zero vector even if BLAS returns at
  // once for an empty size.
  std::vector<double> result(static_cast<size_t>(M.Ni) * (complex ? 2 : 1), 0.0);
  const int m = static_cast<int>(M.Nj), n = static_cast<int>(M.Ni), lda = Lead(M.Nj);
  if (!complex) {
    lapack::Dgemv('T', m, n, 1.0, M.RealData(), lda, x->RealData(), 1, 0.0, result.data(), 1);
  } else {
    std::vector<double> mc, xc;
    const Complex16* a = M.ComplexData();
    if (!M.QComplex) {
      ComplexCopy(M, false, &mc);
      a = reinterpret_cast<const Complex16*>(mc.data());
    }
    const Complex16* xv = x->ComplexData();
    // A real x is widened when M is complex, since Zgemv takes complex operands only.
    if (!x->QComplex) {
      xc.assign(2 * static_cast<size_t>(x->N), 0.0);
      for (size_t k = 0; k < x->N; k++) xc[2 * k] = x->data[k];
      xv = reinterpret_cast<const Complex16*>(xc.data());
    }
    lapack::Zgemv('T', m, n, Complex16{1.0, 0.0}, a, lda, xv, 1, Complex16{0.0, 0.0},
                  reinterpret_cast<Complex16*>(result.data()), 1);
  }
  // y takes its length and kind from the result, whatever it held before.
  y->N = M.Ni;
  y->QComplex = complex ? 1 : 0;
  y->data.swap(result);
  return 0;
}
