// Row-pointer matrix record: storage, copies, arithmetic, conversions and matrix-vector kernels.
#include "numeric/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Allocates a zeroed part of rows x cols doubles. Negative or oversized counts are refused.
bool AllocatePart(MatrixPartBlock* part, int rows, int cols) {
  if (rows < 0 || cols < 0) {
    std::printf("MatrixCalloc Failed for matrix of size %i by %i\n", rows, cols);
    std::fflush(stdout);
    return false;
  }
  // Widening before the product keeps it from overflowing int: 50000 x 50000 is 2.5e9 elements.
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  try {
    // Sends an impossible count through the same handler as a failed allocation.
    if (n > std::vector<double>().max_size()) throw std::bad_alloc();
    std::vector<double> fresh(n, 0.0);
    // The part is touched only once the new block exists, so after a failure it still holds its
    // old contents.
    part->block.swap(fresh);
    part->stride = static_cast<size_t>(cols);
  } catch (const std::exception&) {
    std::printf("MatrixCalloc Failed for matrix of size %i by %i\n", rows, cols);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// name must be a 256-byte buffer. The suffix is cut silently to what fits: "^+" after 254
// characters adds only "^".
void AppendToName(char* name, const char* suffix) {
  size_t len = strnlen(name, 255);
  size_t room = 255 - len;
  size_t add = std::min(room, std::strlen(suffix));
  std::memcpy(name + len, suffix, add);
  name[len + add] = '\0';
}

inline bool HasElements(const MatrixType& M) { return M.Ni > 0 && M.Nj > 0; }

}  // namespace

// Ni, Nj and complex are inputs the caller sets first; name, a0, b0 and mu are reset and old
// elements are replaced by zeros. Callers that want another name must therefore write it after
// this call. Returns 0 on success and 1 on failure.
int InitMatrix(MatrixType* M) {
  std::snprintf(M->name, sizeof M->name, "Matrix");
  M->a0 = 0.0;
  M->b0 = 1.0;
  M->mu = 0.0;
  if (M->Ni < 0 || M->Nj < 0) {
    std::printf("MatrixCalloc Failed for matrix of size %i by %i\n", M->Ni, M->Nj);
    std::puts("MatrixCalloc failed in InitMatrix");
    std::fflush(stdout);
    M->Ni = M->Nj = 0;
    return 1;
  }
  // A shape without elements is valid here: it succeeds and holds no storage.
  if (!HasElements(*M)) {
    M->re.release();
    M->im.release();
    // This has to follow release(), which sets the stride to 0.
    M->re.stride = M->im.stride = static_cast<size_t>(M->Nj);
    return 0;
  }
  if (!AllocatePart(&M->re, M->Ni, M->Nj)) {
    std::puts("MatrixCalloc failed in InitMatrix");
    std::fflush(stdout);
    return 1;
  }
  if (M->complex) {
    if (!AllocatePart(&M->im, M->Ni, M->Nj)) {
      std::puts("MatrixCalloc failed in InitMatrix for complex allocation");
      std::fflush(stdout);
      // Gives the real part back as well, so that a failure here leaves an empty 0 x 0 record
      // instead of half a complex matrix.
      M->re.release();
      M->Ni = M->Nj = 0;
      return 1;
    }
  } else {
    // A reused record may still own an imaginary block from an earlier complex use.
    M->im.release();
  }
  return 0;
}

// Takes its shape and kind from the record like InitMatrix, but an empty or negative shape returns
// 1 here, without a message.
int InitIdentityMatrix(MatrixType* M) {
  std::snprintf(M->name, sizeof M->name, "I_Matrix");
  M->a0 = 0.0;
  M->b0 = 1.0;
  M->mu = 0.0;
  if (!HasElements(*M)) {
    M->re.release();
    M->im.release();
    return 1;
  }
  if (!AllocatePart(&M->re, M->Ni, M->Nj)) return 1;
  if (M->complex) {
    if (!AllocatePart(&M->im, M->Ni, M->Nj)) {
      M->re.release();
      M->Ni = M->Nj = 0;
      return 1;
    }
  } else {
    M->im.release();
  }
  // A rectangular matrix gets ones as far as the shorter side reaches: 2 x 3 has them at (0,0) and
  // (1,1).
  const int n = std::min(M->Ni, M->Nj);
  for (int k = 0; k < n; k++) M->re[k][k] = 1.0;
  return 0;
}

void FreeMatrix(MatrixType* M) {
  M->re.release();
  M->im.release();
  M->Ni = 0;
  M->Nj = 0;
}

MatrixType identityMatrix(int n) { return identityMatrix(n, n); }

MatrixType identityMatrix(int rows, int cols) {
  MatrixType M;
  M.Ni = rows;
  M.Nj = cols;
  M.complex = 0;
  InitIdentityMatrix(&M);
  return M;
}

MatrixType zeroMatrix(unsigned rows, unsigned cols) { return zeroMatrix(rows, cols, false); }

MatrixType zeroMatrix(unsigned rows, unsigned cols, bool complex) {
  MatrixType M;
  M.Ni = static_cast<int>(rows);
  M.Nj = static_cast<int>(cols);
  M.complex = complex ? 1 : 0;
  // An empty shape skips the allocation and keeps the requested counts, so isNullMatrix recognises
  // the result.
  if (rows != 0 && cols != 0) InitMatrix(&M);
  return M;
}

// The 1 x 0 shape marks an absent matrix; isNullMatrix sees it through Nj == 0.
MatrixType nullMatrix() {
  MatrixType M;
  M.Ni = 1;
  M.Nj = 0;
  M.complex = 0;
  return M;
}

// One zero dimension is enough, so default-constructed and freed records count as null too.
bool isNullMatrix(const MatrixType& A) { return A.Ni == 0 || A.Nj == 0; }

std::vector<std::vector<MatrixType>> nullMatrixMatrix(unsigned rows, unsigned cols) {
  return std::vector<std::vector<MatrixType>>(rows, std::vector<MatrixType>(cols, nullMatrix()));
}

// Releases the elements only. The grid keeps its rows and columns, and each entry becomes a 0 x 0
// record that still tests as null.
void FreeMatrixMatrix(std::vector<std::vector<MatrixType>>& grid) {
  for (auto& row : grid)
    for (auto& M : row) FreeMatrix(&M);
}

// Adds a zero imaginary part and leaves the real one alone; a matrix that is already complex is
// left as it is. An empty real matrix stays real and returns 1, which callers pass on as a
// failure.
int MakeRealMatrixComplex(MatrixType* M) {
  if (M->complex) return 0;
  if (HasElements(*M) && AllocatePart(&M->im, M->Ni, M->Nj)) {
    M->complex = 1;
    return 0;
  }
  M->im.release();
  return 1;
}

// Discards the imaginary values whatever their size; MatrixChop is the variant that looks at them
// first.
int MakeComplexMatrixReal(MatrixType* M) {
  if (M->complex) {
    M->im.release();
    M->complex = 0;
  }
  return 0;
}

// Deep copy of shape, kind, name and elements. a0, b0 and mu are not taken from A but stay at
// InitMatrix's defaults.
int MatrixCopy(MatrixType* M, const MatrixType& A) {
  // Without this exit InitMatrix would zero the source of a self-copy before it is read.
  if (M == &A) return 0;
  M->Ni = A.Ni;
  M->Nj = A.Nj;
  M->complex = A.complex;
  if (InitMatrix(M)) return 1;
  // The name is copied after InitMatrix because that call overwrites it.
  std::memcpy(M->name, A.name, sizeof M->name);
  M->name[255] = '\0';
  const size_t n = M->ElementCount();
  if (n) {
    std::memcpy(M->re.data(), A.re.data(), n * sizeof(double));
    if (A.complex) std::memcpy(M->im.data(), A.im.data(), n * sizeof(double));
  }
  return 0;
}

// Both index ranges include their last element: rows 2 to 4 give Ni = 3, with row 2 of A as row 0
// of M. M must be a different record from A, since InitMatrix clears it before the elements are
// read.
int MatrixPart(MatrixType* M, const MatrixType& A, unsigned rowFirst, unsigned rowLast, unsigned colFirst,
               unsigned colLast) {
  // A bad range returns 1 without a message and before M is changed. Clamping at 0 keeps a
  // negative count from turning into a huge unsigned limit.
  if (!(rowFirst <= rowLast && rowLast < static_cast<unsigned>(std::max(A.Ni, 0)) && colFirst <= colLast &&
        colLast < static_cast<unsigned>(std::max(A.Nj, 0))))
    return 1;
  M->Ni = static_cast<int>(rowLast - rowFirst + 1);
  M->Nj = static_cast<int>(colLast - colFirst + 1);
  M->complex = A.complex;
  if (InitMatrix(M)) return 1;
  // The 8 characters of the prefix and at most 246 of A's name fit the buffer with its terminator.
  std::snprintf(M->name, sizeof M->name, "Part of %.246s", A.name);
  for (int i = 0; i < M->Ni; i++)
    for (int j = 0; j < M->Nj; j++) {
      M->re[i][j] = A.re[rowFirst + i][colFirst + j];
      if (A.complex) M->im[i][j] = A.im[rowFirst + i][colFirst + j];
    }
  return 0;
}

// Each element becomes a 2 x 2 block with the value on its diagonal, so even and odd indices form
// two uncoupled copies of A. A[1][0] lands in M[2][0] and M[3][1]; the mixed places keep the zeros
// from InitMatrix. M must not be A.
int MatrixCopyAddSpin(MatrixType* M, const MatrixType& A) {
  M->Ni = 2 * A.Ni;
  M->Nj = 2 * A.Nj;
  M->complex = A.complex;
  if (InitMatrix(M)) return 1;
  std::memcpy(M->name, A.name, sizeof M->name);
  M->name[255] = '\0';
  for (int i = 0; i < A.Ni; i++)
    for (int j = 0; j < A.Nj; j++) {
      M->re[2 * i][2 * j] = M->re[2 * i + 1][2 * j + 1] = A.re[i][j];
      if (A.complex) M->im[2 * i][2 * j] = M->im[2 * i + 1][2 * j + 1] = A.im[i][j];
    }
  return 0;
}

namespace {

// M[ishift + i][jshift + j] += z B[i][j] for the whole of B (shape already checked).
int AddBlock(MatrixType* M, const MatrixType& B, double re, double im, int ishift, int jshift) {
  // M stays real only when both B and the factor are real. Otherwise it gets a zero imaginary part
  // first, and a failure there returns before any element is changed.
  if (!M->complex) {
    if (!B.complex && im == 0.0) {
      for (int i = 0; i < B.Ni; i++) {
        double* m = M->re[ishift + i] + jshift;
        const double* b = B.re[i];
        for (int j = 0; j < B.Nj; j++) m[j] += re * b[j];
      }
      return 0;
    }
    if (MakeRealMatrixComplex(M)) return 1;
  }
  for (int i = 0; i < B.Ni; i++) {
    double* mr = M->re[ishift + i] + jshift;
    double* mi = M->im[ishift + i] + jshift;
    const double* br = B.re[i];
    if (B.complex) {
      const double* bi = B.im[i];
      for (int j = 0; j < B.Nj; j++) {
        // The real part is written before the next line reads br[j], so in this branch B must not
        // share its storage with M.
        mr[j] += re * br[j] - im * bi[j];
        mi[j] += im * br[j] + re * bi[j];
      }
    } else {
      for (int j = 0; j < B.Nj; j++) {
        mr[j] += re * br[j];
        mi[j] += im * br[j];
      }
    }
  }
  return 0;
}

}  // namespace

// Requires equal shapes; a mismatch prints both shapes and leaves M unchanged.
int MatrixAdd(MatrixType* M, const MatrixType& B, double re, double im) {
  if (M->Ni != B.Ni || M->Nj != B.Nj) {
    std::puts("Can only add matrices of the same dimension M+B failed");
    std::printf("M.Ni= %i M.Nj= %i B.Ni= %i B.Nj= %i\n", M->Ni, M->Nj, B.Ni, B.Nj);
    std::fflush(stdout);
    return 1;
  }
  return AddBlock(M, B, re, im, 0, 0);
}

int MatrixAddShifted(MatrixType* M, const MatrixType& B, double re, double im, int ishift, int jshift) {
  // The block has to lie entirely inside M; otherwise nothing is added. The shifts are tested for
  // negative values before the unsigned comparisons.
  if (ishift < 0 || jshift < 0 || static_cast<unsigned>(ishift + B.Ni) > static_cast<unsigned>(M->Ni) ||
      static_cast<unsigned>(jshift + B.Nj) > static_cast<unsigned>(M->Nj)) {
    std::puts("Matrix B shifted does not fit in matrix M");
    std::printf("M.Ni= %i M.Nj= %i B.Ni= %i B.Nj= %i ishift= %i jshift= %i\n", M->Ni, M->Nj, B.Ni, B.Nj, ishift,
                jshift);
    return 1;
  }
  // Returning here also keeps a real M real when B is complex but has no elements.
  if (!HasElements(B)) return 0;
  return AddBlock(M, B, re, im, ishift, jshift);
}

int MatrixAddShiftedConjugateTranspose(MatrixType* M, const MatrixType& B, double re, double im, int ishift,
                                       int jshift) {
  // B enters transposed, so its Nj is compared with the rows of M and its Ni with the columns.
  if (ishift < 0 || jshift < 0 || static_cast<unsigned>(ishift + B.Nj) > static_cast<unsigned>(M->Ni) ||
      static_cast<unsigned>(jshift + B.Ni) > static_cast<unsigned>(M->Nj)) {
    std::puts("Matrix B^{\\dag} shifted does not fit in matrix M");
    std::printf("M.Ni= %i M.Nj= %i B.Ni= %i B.Nj= %i ishift= %i jshift= %i\n", M->Ni, M->Nj, B.Ni, B.Nj, ishift,
                jshift);
    return 1;
  }
  if (!HasElements(B)) return 0;
  const bool realOnly = !M->complex && !B.complex && im == 0.0;
  if (!realOnly && !M->complex && MakeRealMatrixComplex(M)) return 1;
  for (int i = 0; i < B.Nj; i++)
    for (int j = 0; j < B.Ni; j++) {
      const double p = B.re[j][i];
      const double q = B.complex ? B.im[j][i] : 0.0;
      // With z = re + i im and B[j][i] = p + i q, this adds z (p - i q). For z = i and an element
      // i it adds 1 to the real part and 0 to the imaginary one.
      M->re[ishift + i][jshift + j] += re * p + im * q;
      if (!realOnly) M->im[ishift + i][jshift + j] += im * p - re * q;
    }
  return 0;
}

int MatrixScalarMultiply(MatrixType* M, double re, double im) {
  // A real factor on a real matrix needs no imaginary part; any other pair goes through the
  // complex product.
  if (!M->complex && im == 0.0) {
    for (double& v : M->re.block) v *= re;
    return 0;
  }
  if (MakeRealMatrixComplex(M)) return 1;
  const size_t n = M->ElementCount();
  double* r = M->re.data();
  double* m = M->im.data();
  for (size_t k = 0; k < n; k++) {
    // Both old parts are saved because each new part depends on both: 2i times 3 + 4i gives -8 +
    // 6i.
    const double x = r[k], y = m[k];
    r[k] = re * x - im * y;
    m[k] = im * x + re * y;
  }
  return 0;
}

int MatrixMultiply(MatrixType* M, const MatrixType& A, const MatrixType& B) {
  // Wrong inner dimensions are refused before M is touched.
  if (A.Nj != B.Ni) {
    std::puts("Invallid dimensions for matrix multiplication A.Nj should be B.Ni");
    std::printf("A.Ni=%i A.Nj=%i B.Ni=%i B.Nj=%i \n", A.Ni, A.Nj, B.Ni, B.Nj);
    return 1;
  }
  // The operands may be M itself: build into a scratch record.
  MatrixType P;
  P.Ni = A.Ni;
  P.Nj = B.Nj;
  P.complex = (A.complex || B.complex) ? 1 : 0;
  // An inner dimension of 0 still gives a result of shape A.Ni x B.Nj, whose elements are all
  // zero.
  if (InitMatrix(&P)) return 1;
  std::snprintf(P.name, sizeof P.name, "%.255s", A.name);
  AppendToName(P.name, " * ");
  AppendToName(P.name, B.name);
  // i, j, k order with one accumulator per element; the kind combination is chosen outside the
  // loops.
  const int K = A.Nj;
  const bool ca = A.complex != 0, cb = B.complex != 0;
  for (int i = 0; i < P.Ni; i++) {
    const double* ar = A.re[i];
    const double* ai = ca ? A.im[i] : nullptr;
    for (int j = 0; j < P.Nj; j++) {
      double sr = 0.0, si = 0.0;
      // The branches also make sure that the imaginary part of a real operand, which has no
      // storage, is never read.
      if (!ca && !cb) {
        for (int k = 0; k < K; k++) sr += ar[k] * B.re[k][j];
      } else if (!ca) {
        for (int k = 0; k < K; k++) {
          sr += ar[k] * B.re[k][j];
          si += ar[k] * B.im[k][j];
        }
      } else if (!cb) {
        for (int k = 0; k < K; k++) {
          sr += ar[k] * B.re[k][j];
          si += ai[k] * B.re[k][j];
        }
      } else {
        for (int k = 0; k < K; k++) {
          const double br = B.re[k][j], bi = B.im[k][j];
          sr += ar[k] * br - ai[k] * bi;
          si += ar[k] * bi + ai[k] * br;
        }
      }
      P.re[i][j] = sr;
      if (P.complex) P.im[i][j] = si;
    }
  }
  *M = std::move(P);
  return 0;
}

namespace {

// Square matrices are transposed in place, others through a scratch record whose blocks are moved
// into M. Either way M keeps its a0, b0 and mu, and its name gains the suffix.
int TransposeImpl(MatrixType* M, bool conjugate) {
  AppendToName(M->name, conjugate ? "^+" : "^T");
  const int Ni = M->Ni, Nj = M->Nj;
  const bool cx = M->complex != 0;
  if (Ni == Nj) {
    for (int i = 0; i < Ni; i++)
      for (int j = 0; j < i; j++) {
        std::swap(M->re[i][j], M->re[j][i]);
        if (cx) {
          std::swap(M->im[i][j], M->im[j][i]);
          if (conjugate) {
            M->im[i][j] = -M->im[i][j];
            M->im[j][i] = -M->im[j][i];
          }
        }
      }
    // The pair loop never reaches the diagonal, so its imaginary parts are negated here.
    if (cx && conjugate)
      for (int i = 0; i < Ni; i++) M->im[i][i] = -M->im[i][i];
    return 0;
  }
  MatrixType S;
  S.Ni = Nj;
  S.Nj = Ni;
  S.complex = M->complex;
  if (InitMatrix(&S)) return 1;
  for (int i = 0; i < Ni; i++)
    for (int j = 0; j < Nj; j++) {
      S.re[j][i] = M->re[i][j];
      if (cx) S.im[j][i] = conjugate ? -M->im[i][j] : M->im[i][j];
    }
  // The stride moves along with each block, so row access matches the new shape.
  M->re = std::move(S.re);
  M->im = std::move(S.im);
  M->Ni = S.Ni;
  M->Nj = S.Nj;
  return 0;
}

}  // namespace

int MatrixTranspose(MatrixType* M) { return TransposeImpl(M, false); }
int MatrixConjugateTranspose(MatrixType* M) { return TransposeImpl(M, true); }

// On a real matrix only the name changes.
void MatrixComplexConjugate(MatrixType* M) {
  AppendToName(M->name, "^*");
  if (M->complex)
    for (double& v : M->im.block) v = -v;
}

// Zeroes elements strictly smaller in modulus than the threshold, so a value equal to it survives.
// The real and imaginary parts are tested separately.
void MatrixChop(MatrixType* M, double threshold) {
  for (double& v : M->re.block)
    if (std::fabs(v) < threshold) v = 0.0;
  if (!M->complex) return;
  bool imaginaryLeft = false;
  for (double& v : M->im.block) {
    if (std::fabs(v) < threshold)
      v = 0.0;
    else
      imaginaryLeft = true;
  }
  // When nothing imaginary is left the matrix becomes real, which lets later calls take the
  // real-only paths.
  if (!imaginaryLeft) {
    M->im.release();
    M->complex = 0;
  }
}

namespace {

// Fills K's block (already initialised with M's shape and kind) from M's parts.
void FillCompactFromMatrix(CompactMatrixType* K, const MatrixType& M) {
  const size_t n = M.ElementCount();
  if (n == 0) return;
  if (K->QComplex) {
    Complex16* d = K->ComplexData();
    const double* r = M.re.data();
    const double* m = M.im.data();
    // The two separate blocks are interleaved into one array of complex pairs.
    for (size_t k = 0; k < n; k++) d[k] = Complex16{r[k], M.complex ? m[k] : 0.0};
  } else {
    std::memcpy(K->RealData(), M.re.data(), n * sizeof(double));
  }
}

void SetCompactShapeFrom(CompactMatrixType* K, const MatrixType& M) {
  // The compact counts are unsigned, so a negative dimension becomes 0 instead of wrapping around.
  K->Ni = M.Ni > 0 ? static_cast<uint32_t>(M.Ni) : 0u;
  K->Nj = M.Nj > 0 ? static_cast<uint32_t>(M.Nj) : 0u;
  K->QComplex = M.complex ? 1 : 0;
}

}  // namespace

// M is emptied on success and on failure alike, so callers must not use its elements afterwards.
int MatrixToCompactMatrix(MatrixType* M, CompactMatrixType* K) {
  SetCompactShapeFrom(K, *M);
  if (!M->complex) {
    // The real block changes hands without a copy.
    K->data = std::move(M->re.block);
    // Brings the vector to the length the shape calls for, even if the record held no block.
    K->data.resize(K->ElementCount());
  } else {
    if (InitCompactMatrix(K)) {
      FreeMatrix(M);
      return 1;
    }
    FillCompactFromMatrix(K, *M);
  }
  std::memcpy(K->name, M->name, sizeof K->name);
  K->name[255] = '\0';
  K->a0 = M->a0;
  K->b0 = M->b0;
  K->mu = M->mu;
  // Set here for both kinds, since the real path does not go through InitCompactMatrix.
  K->QUserdata = 0;
  FreeMatrix(M);
  return 0;
}

// Leaves M intact, unlike MatrixToCompactMatrix, at the price of a copy of the elements.
CompactMatrixType MatrixTypeToCompactMatrixType(const MatrixType& M) {
  CompactMatrixType K;
  SetCompactShapeFrom(&K, M);
  // Elements are filled in only after a successful allocation; the name and the scalars below are
  // copied either way.
  if (InitCompactMatrix(&K) == 0) FillCompactFromMatrix(&K, M);
  std::memcpy(K.name, M.name, sizeof K.name);
  K.name[255] = '\0';
  K.a0 = M.a0;
  K.b0 = M.b0;
  K.mu = M.mu;
  return K;
}

// Copies shape, kind, name and elements and leaves M as it is. It does not transfer a0, b0 and mu,
// and it reports a failed allocation by returning 1.
int MatrixCopyToCompact(CompactMatrixType* K, const MatrixType& M) {
  SetCompactShapeFrom(K, M);
  if (InitCompactMatrix(K)) return 1;
  std::memcpy(K->name, M.name, sizeof K->name);
  K->name[255] = '\0';
  FillCompactFromMatrix(K, M);
  return 0;
}

int CompactMatrixCopyToMatrix(MatrixType* M, const CompactMatrixType& K) {
  M->Ni = static_cast<int>(K.Ni);
  M->Nj = static_cast<int>(K.Nj);
  // The compact counts are unsigned, and anything above 0x7fffffff does not fit the int fields of
  // M. Such a record is refused and M is left with a 0 x 0 shape.
  if (K.Ni > 0x7fffffffu || K.Nj > 0x7fffffffu) {
    std::printf("MatrixCalloc Failed for matrix of size %u by %u\n", K.Ni, K.Nj);
    M->Ni = M->Nj = 0;
    return 1;
  }
  M->complex = K.QComplex ? 1 : 0;
  if (InitMatrix(M)) return 1;
  std::memcpy(M->name, K.name, sizeof M->name);
  M->name[255] = '\0';
  const size_t n = M->ElementCount();
  // An empty matrix is done at this point, before any data pointer is used.
  if (!n) return 0;
  if (K.QComplex) {
    const Complex16* d = K.ComplexData();
    double* r = M->re.data();
    double* m = M->im.data();
    for (size_t k = 0; k < n; k++) {
      // Splits each complex pair into the two separate blocks.
      r[k] = d[k].re;
      m[k] = d[k].im;
    }
  } else {
    std::memcpy(M->re.data(), K.RealData(), n * sizeof(double));
  }
  return 0;
}

namespace {

// Returns true when the matrix is complex, and the caller then stops with 1 before writing any
// output.
bool RefuseComplex(const MatrixType& A, const char* function) {
  if (!A.complex) return false;
  std::printf("tried to use the function %s on a complex Matrix\n", function);
  std::printf("Name of the matrix %s\n", A.name);
  return true;
}

}  // namespace

// x needs Nj entries and y needs Ni. They must not overlap, because y[i] is stored while later
// rows still read x.
int RealMatrixVector(const MatrixType& A, const double* x, double* y) {
  if (RefuseComplex(A, "RealMatrixVector")) return 1;
  for (int i = 0; i < A.Ni; i++) {
    const double* a = A.re[i];
    double s = 0.0;
    for (int j = 0; j < A.Nj; j++) s += a[j] * x[j];
    y[i] = s;
  }
  return 0;
}

// Applies the transpose without forming it, by summing down the columns of A. The lengths are
// therefore reversed: x has Ni entries and y has Nj.
int RealTransposeMatrixVector(const MatrixType& A, const double* x, double* y) {
  if (RefuseComplex(A, "RealMatrixVector")) return 1;
  for (int i = 0; i < A.Nj; i++) y[i] = 0.0;
  for (int i = 0; i < A.Nj; i++) {
    double s = 0.0;
    for (int j = 0; j < A.Ni; j++) s += A.re[j][i] * x[j];
    y[i] = s;
  }
  return 0;
}

// The vector comes as separate real and imaginary arrays of Nj entries. A real A skips the cross
// terms and never reads its empty imaginary part. The outputs must not overlap the inputs.
int ComplexMatrixVector(const MatrixType& A, const double* xre, const double* xim, double* yre, double* yim) {
  for (int i = 0; i < A.Ni; i++) {
    const double* ar = A.re[i];
    double sr = 0.0, si = 0.0;
    if (A.complex) {
      const double* ai = A.im[i];
      for (int j = 0; j < A.Nj; j++) {
        sr += ar[j] * xre[j] - ai[j] * xim[j];
        si += ar[j] * xim[j] + ai[j] * xre[j];
      }
    } else {
      for (int j = 0; j < A.Nj; j++) {
        sr += ar[j] * xre[j];
        si += ar[j] * xim[j];
      }
    }
    yre[i] = sr;
    yim[i] = si;
  }
  return 0;
}

// x has Ni entries and y has Nj; the two must not overlap.
int ComplexConjugateTransposeMatrixVector(const MatrixType& A, const double* xre, const double* xim, double* yre,
                                          double* yim) {
  for (int i = 0; i < A.Nj; i++) {
    double sr = 0.0, si = 0.0;
    for (int j = 0; j < A.Ni; j++) {
      const double ar = A.re[j][i];
      if (A.complex) {
        const double ai = A.im[j][i];
        // The matrix element enters conjugated, (ar - i ai)(xre + i xim). An element i acting on x
        // = 1 gives -i.
        sr += ar * xre[j] + ai * xim[j];
        si += ar * xim[j] - ai * xre[j];
      } else {
        sr += ar * xre[j];
        si += ar * xim[j];
      }
    }
    yre[i] = sr;
    yim[i] = si;
  }
  return 0;
}

// Computes the sum of x[i] A[i][j] x[j]. The same vector serves both sides, so it must cover the
// larger of Ni and Nj.
int RealVectorMatrixVector(const MatrixType& A, const double* x, double* r) {
  if (RefuseComplex(A, "RealVectorMatrixVector")) return 1;
  double s = 0.0;
  for (int i = 0; i < A.Ni; i++)
    for (int j = 0; j < A.Nj; j++) s += (x[i] * A.re[i][j]) * x[j];
  *r = s;
  return 0;
}

// Computes the sum of conj(x[i]) A[i][j] x[j]. For a Hermitian A the imaginary result cancels up
// to rounding: with x = (1, i) and A = ((0, 1), (1, 0)) the terms are i and -i.
int ComplexVectorMatrixVector(const MatrixType& A, const double* xre, const double* xim, double* rre, double* rim) {
  double sr = 0.0, si = 0.0;
  for (int i = 0; i < A.Ni; i++)
    for (int j = 0; j < A.Nj; j++) {
      if (A.complex) {
        const double ar = A.re[i][j], ai = A.im[i][j];
        // u + i v is A[i][j] x[j]; the two sums below multiply it by the conjugate of x[i].
        const double u = ar * xre[j] - ai * xim[j];
        const double v = ar * xim[j] + ai * xre[j];
        sr += u * xre[i] + v * xim[i];
        si += v * xre[i] - u * xim[i];
      } else {
        const double a = A.re[i][j];
        // With a real element the conjugated product of the two vector entries is formed first and
        // then scaled.
        sr += (xre[i] * xre[j] + xim[i] * xim[j]) * a;
        si += (xre[i] * xim[j] - xim[i] * xre[j]) * a;
      }
    }
  *rre = sr;
  *rim = si;
  return 0;
}
