// Dense and sparse matrices into chains and stars.
#include "greens/chains/dense_chain_reductions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "greens/chains/green_messages.h"
#include "greens/chains/star_lanczos.h"
#include "numeric/lapack_wrappers.h"

namespace {

using greens::Say;

// A matrix without rows stands for the constant of its Green's function.
int DenseConstantChain(double a0, double mu, TriDiagonalMatrixType* out) {
  // With N = 0 the record has the single value a[0] and no b, so no prefactor is set.
  out->N = 0;
  if (InitTriDiagonalMatrix(out) != 0) return 1;
  out->a[0] = a0;
  out->mu = mu;
  return 0;
}

int DenseConstantStar(double a0, double mu, AndersonMatrixType* out) {
  out->N = 0;
  if (InitAndersonMatrix(out) != 0) return 1;
  out->a[0] = a0;
  out->mu = mu;
  return 0;
}

// Gives the caller a valid 0 x 0 real matrix as the transformation that belongs to a constant.
void EmptyRealReductionMatrix(CompactMatrixType* M) {
  M->Ni = M->Nj = 0;
  M->QComplex = 0;
  InitCompactMatrix(M);
}

// True means refused, with the message already printed, so callers just return 1.
bool RefuseNonSquareReduction(unsigned rows, unsigned cols, const char* function) {
  if (rows == cols) return false;
  std::printf("Error in %s: the matrix is not square (%u x %u)\n", function, rows, cols);
  std::fflush(stdout);
  return true;
}

// The phase z* / |z| that makes z real and non-negative (1 for z = 0).
Complex16 CouplingPhase(Complex16 z) {
  // hypot avoids overflow from squaring large parts. For z = 3 + 4i, r = 5 and the phase is 0.6 -
  // 0.8i, whose product with z is 5.
  const double r = std::hypot(z.re, z.im);
  if (r == 0.0) return Complex16{1.0, 0.0};
  return Complex16{z.re / r, -z.im / r};
}

}  // namespace

// Reduces a symmetric or Hermitian matrix to a chain with LAPACK. The work is done in a copy, so A
// stays unchanged; the copy is U itself if the caller wants the transformation, else a local
// scratch matrix. Only one triangle is read by the routines, the other being taken as its mirror
// image.
int CompactMatrixTriDiagonalize(const CompactMatrixType* A, CompactMatrixType* U, TriDiagonalMatrixType* out) {
  const char* self = "CompactMatrixTriDiagonalize";
  if (A->Ni == 0) {
    if (U) EmptyRealReductionMatrix(U);
    return DenseConstantChain(A->a0, A->mu, out);
  }
  if (RefuseNonSquareReduction(A->Ni, A->Nj, self)) return 1;
  const unsigned n = A->Nj;
  // The LAPACK interface counts in int, so an order whose square does not fit is refused before
  // anything is allocated.
  if (!lapack::FitsInt(size_t(n) * n)) {
    std::printf("Error in %s: a matrix of order %u is too large\n", self, n);
    return 1;
  }
  CompactMatrixType scratch;
  CompactMatrixType* W = U ? U : &scratch;
  // The flag of U is saved before the copy and put back after it, so U keeps its own value
  // whatever the copy does to that field.
  const uint8_t owned = U ? U->QUserdata : 0;
  if (CompactMatrixCopy(*A, W) != 0) return 1;
  W->QUserdata = owned;
  out->N = n;
  if (InitTriDiagonalMatrix(out) != 0) return 1;
  const int N = int(n);
  // For n = 1 there is no off-diagonal element, but e still gets one entry so that its pointer is
  // valid.
  std::vector<double> d(n), e(n > 1 ? n - 1 : 1);
  const size_t lwork = (2 * size_t(n) + 6) * n + 1;
  try {
    if (A->QComplex) {
      // The column-major routines see the transpose of the row-major block; conjugated, that is A.
      Complex16* w = W->ComplexData();
      for (size_t k = 0; k < W->ElementCount(); ++k) w[k].im = -w[k].im;
      std::vector<Complex16> tau(n), work(lwork);
      int info = lapack::Zhetrd('L', N, w, N, d.data(), e.data(), tau.data(), work.data(), int(lwork));
      // Diagonal and off-diagonal are complete after the reduction itself; the unitary matrix is
      // built from the stored reflectors only if U is asked for. The test on info keeps the code
      // of the first failure.
      if (info == 0 && U) info = lapack::Zungtr('L', N, w, N, tau.data(), work.data(), int(lwork));
      if (info != 0) {
        std::printf("Error in %s: the LAPACK reduction failed with info value %i\n", self, info);
        FreeTriDiagonalMatrix(out);
        return 1;
      }
    } else {
      // A real symmetric block equals its transpose, so row-major data can go to the column-major
      // routine without the conjugation of the complex branch.
      double* w = W->RealData();
      std::vector<double> tau(n), work(lwork);
      int info = lapack::Dsytrd('L', N, w, N, d.data(), e.data(), tau.data(), work.data(), int(lwork));
      if (info == 0 && U) info = lapack::Dorgtr('L', N, w, N, tau.data(), work.data(), int(lwork));
      if (info != 0) {
        std::printf("Error in %s: the LAPACK reduction failed with info value %i\n", self, info);
        FreeTriDiagonalMatrix(out);
        return 1;
      }
    }
  } catch (const std::bad_alloc&) {
    std::printf("Error in %s: no memory for the work arrays\n", self);
    FreeTriDiagonalMatrix(out);
    return 1;
  }
  // Sites count from 1 because a[0] and b[0] are constant and prefactor: for n = 3, d[0..2] goes
  // to a[1..3] and e[0..1] to b[1..2]. The values of e can have either sign.
  for (unsigned k = 0; k < n; ++k) out->a[k + 1] = d[k];
  for (unsigned k = 0; k + 1 < n; ++k) out->b[k + 1] = e[k];
  // Read row by row, row k of U is column k of Q: chain site k+1 over A's basis.
  return 0;
}

namespace {

// Eigen-decomposition of the bath block (rows and columns 1..n-1) of the row-major n x n block;
// eigenvalues to w. The standard routine first, divide and conquer on failure. The block is
// worked on as a contiguous copy (the complex routines read whole columns of their leading
// dimension). Real: on return the rows 1..n-1 hold the eigenvectors; complex: their conjugates.
template <class Element>
int BathBlockEigensystem(Element* A, unsigned n, double* w, const char* name) {
  // One row belongs to the impurity, so m is the number of bath levels. A matrix of order 1 has no
  // bath and returns success with w and A unwritten.
  const unsigned m = n - 1;
  if (n <= 1) return 0;
  lapack::HermitianWorkspaceSizes s;
  if (!lapack::HermitianWorkspace(size_t(m), &s)) {
    std::printf("Error in MatrixToAndersonMatrix: a bath of %u levels is too large\n", m);
    return 1;
  }
  constexpr bool real = std::is_same_v<Element, double>;
  const int M = int(m);
  try {
    // Example for the index shift: with n = 3 the block takes the elements 4, 5, 7 and 8 of A,
    // that is rows and columns 1 and 2.
    std::vector<Element> block(size_t(m) * m), keep;
    for (unsigned i = 0; i < m; ++i)
      for (unsigned j = 0; j < m; ++j) block[size_t(i) * m + j] = A[size_t(i + 1) * n + j + 1];
    // The solver overwrites its input even when it fails, so the second attempt needs this
    // untouched copy.
    keep = block;
    std::vector<double> work(s.work);
    std::vector<int> iwork(s.iwork);
    std::vector<Complex16> cwork(real ? 0 : s.cwork);
    int info;
    // The eigenvalues come back in ascending order, so the bath levels of the star are sorted by
    // energy. LAPACK stores eigenvectors as columns, which are rows in the row-major reading used
    // here.
    if constexpr (real)
      info = lapack::Dsyev('V', 'U', M, block.data(), M, w, work.data(), int(s.work));
    else
      info = lapack::Zheev('V', 'U', M, block.data(), M, w, cwork.data(), int(s.cwork), work.data());
    if (info != 0) {
      std::printf(real ? "dseyv failed in MatrixToAndersonMatrix with info value %i\n"
                       : "zheev failed in Eigensystem with info value %i\n",
                  info);
      std::printf("While working on matrix %s\n", name);
      std::printf(real ? "continue diagonalization with dsyvd\n" : "continue diagonalization with zheevd\n");
      std::fflush(stdout);
      block = keep;
      if constexpr (real)
        info = lapack::Dsyevd('V', 'U', M, block.data(), M, w, work.data(), int(s.work), iwork.data(), int(s.iwork));
      else
        info = lapack::Zheevd('V', 'U', M, block.data(), M, w, cwork.data(), int(s.cwork), work.data(),
                              int(s.work), iwork.data(), int(s.iwork));
      if (info != 0) {
        std::printf(real ? "also dsyevd failed in MatrixToAndersonMatrix with info value %i\n"
                         : "also zheevd failed in Eigensystem with info value %i\n",
                    info);
        std::printf("ERORR!!!!!!!!!!\n");
        std::fflush(stdout);
        return 1;
      }
    }
    // Only the bath block is written back; row 0 and column 0 keep what they held, and the callers
    // set them to the unit vector of the impurity.
    for (unsigned i = 0; i < m; ++i)
      for (unsigned j = 0; j < m; ++j) A[size_t(i + 1) * n + j + 1] = block[size_t(i) * m + j];
    return 0;
  } catch (const std::bad_alloc&) {
    std::printf("Error in MatrixToAndersonMatrix: no memory for the work arrays\n");
    return 1;
  }
}

bool RefuseNonSquareStar(unsigned rows, unsigned cols) {
  if (rows == cols) return false;
  Say("MatrixToAndersonMatrix called with non-square matrix");
  Say("ERORR!!!!!!");
  return true;
}

}  // namespace

// Keeps basis state 0 as the impurity and diagonalizes the rest; row k of T is bath state k, and
// b[k] is its coupling to state 0. The matrix with rows (0, 3, 4), (3, 1, 0), (4, 0, 2) gives a[1]
// = 0, bath energies 1 and 2, and couplings 3 and 4. After a failed eigensolver both results are
// released.
int CompactMatrixToAndersonMatrix(const CompactMatrixType* M, CompactMatrixType* T, AndersonMatrixType* out) {
  if (M->Ni == 0) {
    EmptyRealReductionMatrix(T);
    return DenseConstantStar(M->a0, M->mu, out);
  }
  if (RefuseNonSquareStar(M->Ni, M->Nj)) return 1;
  const unsigned n = M->Ni;
  out->N = n;
  if (InitAndersonMatrix(out) != 0) return 1;
  if (CompactMatrixCopy(*M, T) != 0) {
    FreeAndersonMatrix(out);
    return 1;
  }
  out->a[0] = M->a0;
  out->b[0] = M->b0;
  out->mu = M->mu;
  const bool complex = M->QComplex != 0;
  out->a[1] = complex ? M->C(0, 0).re : M->data[0];
  // Bath energies start at a[2], behind the constant and the impurity level. For n = 1 the pointer
  // is one past the end of a, which is allowed because nothing is written through it.
  const int solved = complex ? BathBlockEigensystem(T->ComplexData(), n, out->a.data() + 2, M->name)
                             : BathBlockEigensystem(T->RealData(), n, out->a.data() + 2, M->name);
  if (solved != 0) {
    FreeAndersonMatrix(out);
    FreeCompactMatrix(T);
    return 1;
  }
  if (!complex) {
    double* t = T->RealData();
    // The couplings must come from M, since row 0 of T is cleared on the next line to make state 0
    // stay itself.
    const double* m0 = M->data.data();  // row 0 of M
    for (unsigned i = 1; i < n; ++i) t[i] = t[size_t(i) * n] = 0.0;
    t[0] = 1.0;
    for (unsigned k = 1; k < n; ++k) {
      double* row = t + size_t(k) * n;
      double v = 0.0;
      for (unsigned j = 1; j < n; ++j) v += row[j] * m0[j];
      // A negative overlap is made positive by turning the sign of the whole eigenvector: v = -0.5
      // gives b[k] = 0.5 and a negated row, so T and the star still agree.
      out->b[k] = std::fabs(v);
      if (v < 0.0)
        for (unsigned j = 1; j < n; ++j) row[j] = -row[j];
    }
    return 0;
  }
  // The rows hold the conjugated eigenvectors: conjugate them back, then make every coupling
  // <e0|M|t_k> real and non-negative by a phase of the row.
  Complex16* t = T->ComplexData();
  // Row 0 and column 0 still hold the elements of M copied into T and must become the unit vector
  // of the impurity.
  for (unsigned i = 1; i < n; ++i) t[i] = t[size_t(i) * n] = Complex16{0.0, 0.0};
  t[0] = Complex16{1.0, 0.0};
  for (unsigned k = 1; k < n; ++k) {
    Complex16* row = t + size_t(k) * n;
    Complex16 z{0.0, 0.0};
    for (unsigned j = 1; j < n; ++j) {
      // The conjugation has to come before the element enters z, else the coupling would be formed
      // with the wrong vector.
      row[j].im = -row[j].im;
      z = z + M->C(0, j) * row[j];
    }
    out->b[k] = std::hypot(z.re, z.im);
    // Multiplying the row by this phase turns the coupling z into |z|, the value stored in b[k],
    // and leaves the row normalized.
    const Complex16 p = CouplingPhase(z);
    for (unsigned j = 1; j < n; ++j) row[j] = p * row[j];
  }
  return 0;
}

// The same reduction for matrices with separate real and imaginary parts. Here the couplings are
// read from row 0 of the fully transformed matrix rather than summed by hand, so T must be
// complete, with row and column 0 set, before MatrixTransform runs.
int MatrixToAndersonMatrix(const MatrixType& M, MatrixType* T, AndersonMatrixType* out) {
  if (M.Ni <= 0) {
    T->Ni = T->Nj = 0;
    T->complex = 0;
    InitMatrix(T);
    return DenseConstantStar(M.a0, M.mu, out);
  }
  if (RefuseNonSquareStar(unsigned(M.Ni), unsigned(M.Nj))) return 1;
  const unsigned n = unsigned(M.Ni);
  out->N = n;
  if (InitAndersonMatrix(out) != 0) return 1;
  out->a[0] = 0.0;
  out->b[0] = 1.0;
  T->Ni = M.Ni;
  T->Nj = M.Nj;
  T->complex = M.complex;
  if (InitMatrix(T) != 0) {
    FreeAndersonMatrix(out);
    return 1;
  }
  // The precision bounds how much of M.name is read, and snprintf bounds what is written.
  std::snprintf(T->name, sizeof(T->name), "Eigenvectors of Minor of %.226s", M.name);
  out->a[1] = M.re[0][0];
  int status = 0;
  if (!M.complex) {
    std::memcpy(T->re.data(), M.re.data(), size_t(n) * n * sizeof(double));
    for (unsigned i = 1; i < n; ++i) T->re[0][i] = T->re[i][0] = 0.0;
    T->re[0][0] = 1.0;
    status = BathBlockEigensystem(T->re.data(), n, out->a.data() + 2, M.name);
  } else {
    // The complex solver needs interleaved numbers, so both parts are gathered in c and split
    // again afterwards.
    std::vector<Complex16> c(size_t(n) * n);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) c[size_t(i) * n + j] = Complex16{M.re[i][j], M.im[i][j]};
    for (unsigned i = 1; i < n; ++i) c[i] = c[size_t(i) * n] = Complex16{0.0, 0.0};
    c[0] = Complex16{1.0, 0.0};
    status = BathBlockEigensystem(c.data(), n, out->a.data() + 2, M.name);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) {
        // The solver leaves conjugated eigenvectors in the rows, hence the minus sign on the
        // imaginary part when T is filled.
        T->re[i][j] = c[size_t(i) * n + j].re;
        T->im[i][j] = -c[size_t(i) * n + j].im;
      }
  }
  if (status != 0) {
    FreeAndersonMatrix(out);
    FreeMatrix(T);
    return 1;
  }
  MatrixType R;
  if (MatrixTransform(&R, M, *T) != 0) {
    FreeAndersonMatrix(out);
    FreeMatrix(T);
    return 1;
  }
  for (unsigned i = 1; i < n; ++i) {
    if (!M.complex) {
      const double z = R.re[0][i];
      // Only T gets the sign change; R is a local result from which each coupling is read once.
      out->b[i] = std::fabs(z);
      if (z < 0.0)
        for (unsigned j = 0; j < n; ++j) T->re[i][j] = -T->re[i][j];
      continue;
    }
    const Complex16 z{R.re[0][i], R.im[0][i]};
    out->b[i] = std::hypot(z.re, z.im);
    const Complex16 p = CouplingPhase(z);
    for (unsigned j = 0; j < n; ++j) {
      const Complex16 t = p * Complex16{T->re[i][j], T->im[i][j]};
      T->re[i][j] = t.re;
      T->im[i][j] = t.im;
    }
  }
  return 0;
}

// Adds the chain as a block with its first site at (i0, j0). N is 64 bits wide, so the bounds
// cannot wrap: i0 = 4 with 3 sites needs at least 7 rows. Constant and prefactor of the chain do
// not enter.
int SparseMatrixAddTridiagonalMatrix(SparseMatrixType* A, unsigned i0, unsigned j0, const TriDiagonalMatrixType& chain) {
  const uint64_t N = chain.N;
  if (uint64_t(A->Ni) < i0 + N || uint64_t(A->Nj) < j0 + N) {
    Say("Tried to add elements outside boundary of SparseMatrix in SparseMatrixAddTridiagonalMatrix");
    return 1;
  }
  // Without this return, chain.N - 1 below would wrap for an empty chain.
  if (N == 0) return 0;
  // A complex matrix gets the same elements with imaginary part 0.
  auto add = [A](unsigned r, unsigned c, double v) {
    return A->complex ? ComplexSparseMatrixAddElement(A, r, c, v, 0.0) : RealSparseMatrixAddElement(A, r, c, v);
  };
  // Each pass adds one site and both halves of the bond to the next, so the last site, which has
  // no further bond, follows after the loop. Elements added before a failure stay in A.
  for (unsigned i = 0; i + 1 < chain.N; ++i) {
    if (add(i0 + i, j0 + i, chain.a[i + 1]) != 0 || add(i0 + i + 1, j0 + i, chain.b[i + 1]) != 0 ||
        add(i0 + i, j0 + i + 1, chain.b[i + 1]) != 0) {
      Say("RealSparseMatrixAddElement failed in SparseMatrixAddTridiagonalMatrix");
      return 1;
    }
  }
  if (add(i0 + chain.N - 1, j0 + chain.N - 1, chain.a[chain.N]) != 0) {
    Say("RealSparseMatrixAddElement failed in SparseMatrixAddTridiagonalMatrix");
    return 1;
  }
  return 0;
}

// Hands the coordinate arrays to the shared reduction routine with n as the wanted chain length
// and copies the vectors it returns into T, one per row of length A.Nj.
int SparseMatrixToTriDiagonalMatrix(const SparseMatrixType& A, MatrixType* T, TriDiagonalMatrixType* chain,
                                    unsigned n) {
  if (A.complex) {
    std::printf("SparseMatrixToTriDiagonalMatrix not implemented for complex sparse matricess");
    std::fflush(stdout);
    return 1;
  }
  std::vector<double> V;
  static_assert(sizeof(int32_t) == sizeof(uint32_t));
  // Reading signed 32-bit integers through their unsigned type is allowed by the language and
  // avoids a copy; the indices must not be negative, or they would turn into huge ones.
  const uint32_t* rows = reinterpret_cast<const uint32_t*>(A.row.data());
  const uint32_t* cols = reinterpret_cast<const uint32_t*>(A.col.data());
  if (SparseCoordinateToTriDiagonalMatrix(A.Ni, A.Nj, A.nnz, A.re.data(), rows, cols, A.a0, A.b0, A.name, V, chain,
                                          n) != 0)
    return 1;
  // T is filled only if V holds exactly n vectors of length A.Nj. Otherwise T becomes 0 x 0 while
  // the chain is still returned with status 0, so callers that need the vectors must look at
  // T->Ni.
  const bool full = A.Nj > 0 && V.size() == size_t(n) * A.Nj;
  T->Ni = full ? int(n) : 0;
  T->Nj = full ? int(A.Nj) : 0;
  T->complex = 0;
  if (InitMatrix(T) != 0) {
    // The chain was already built, so it is released before the failure is reported.
    FreeTriDiagonalMatrix(chain);
    std::printf("InitMatrix failed in SparseMatrixToTriDiagonalMatrix\n");
    std::fflush(stdout);
    return 1;
  }
  if (full) std::memcpy(T->re.data(), V.data(), V.size() * sizeof(double));
  return 0;
}
