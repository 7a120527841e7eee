// Block surgery on row-pointer matrices.
#include "numeric/matrix_blocks.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Sizes are computed as long long and compared with this limit, so that the casts to int in
// MakeZero keep their value.
constexpr long long kLargestDimension = INT_MAX;

// One missing dimension is enough: the one row and no columns of nullMatrix() count as null, as
// does 0x0.
inline bool IsNull(const MatrixType& B) { return B.Ni <= 0 || B.Nj <= 0; }

// A zero matrix of the given shape and kind; false when it cannot be allocated.
bool MakeZero(MatrixType* R, long long rows, long long cols, bool complex) {
  // InitMatrix takes no separate sizes, so the shape and the kind must be in place before it is
  // called.
  R->Ni = static_cast<int>(rows);
  R->Nj = static_cast<int>(cols);
  R->complex = complex ? 1 : 0;
  return InitMatrix(R) == 0;
}

}  // namespace

// Both ranges must lie wholly inside M: rowStart = 2 with rows = 3 reads rows 2 to 4 and needs
// M.Ni of at least 5.
MatrixType Submatrix(const MatrixType& M, int rowStart, int rows, int colStart, int cols) {
  // The ends are formed in 64 bits: 32-bit sums overflow for large starts.
  if (rowStart < 0 || rows <= 0 || colStart < 0 || cols <= 0 || (long long)rowStart + rows > M.Ni ||
      (long long)colStart + cols > M.Nj) {
    std::puts("Error in Submatrix: Invalid parameters:");
    std::printf("rowStart = %d, rows = %d, colStart = %d and cols = %d is incompatible with a matrix of size %dx%d.\n",
                rowStart, rows, colStart, cols, M.Ni, M.Nj);
    return nullMatrix();
  }
  MatrixType R;
  if (!MakeZero(&R, rows, cols, M.complex != 0)) return nullMatrix();
  for (int i = 0; i < rows; ++i) {
    std::memcpy(R.re[i], M.re[rowStart + i] + colStart, sizeof(double) * cols);
    if (M.complex) std::memcpy(R.im[i], M.im[rowStart + i] + colStart, sizeof(double) * cols);
  }
  return R;
}

MatrixType Submatrix(const MatrixType& M, int rows, int cols) { return Submatrix(M, 0, rows, 0, cols); }
MatrixType Submatrix(const MatrixType& M, int n) { return Submatrix(M, n, n); }

MatrixType MatrixFlatten(const std::vector<std::vector<MatrixType>>& grid, bool warn) {
  const size_t R = grid.size();
  if (R == 0) {
    std::printf("Error in MatrixFlatten: the grid holds no block rows.\n");
    return nullMatrix();
  }
  const size_t S = grid[0].size();
  for (size_t r = 0; r < R; ++r)
    if (grid[r].size() < S) {
      std::printf("Error in MatrixFlatten: block row %d holds %zu blocks, fewer than the %zu of the first.\n",
                  int(r + 1), grid[r].size(), S);
      return nullMatrix();
    }
  // A height or width left at 0 means that the block row or column holds null blocks alone; it
  // then adds nothing to H or W.
  std::vector<int> h(R, 0), w(S, 0);
  for (size_t r = 0; r < R; ++r)
    for (size_t s = 0; s < S; ++s)
      if (!IsNull(grid[r][s])) {
        h[r] = grid[r][s].Ni;
        break;
      }
  for (size_t s = 0; s < S; ++s)
    for (size_t r = 0; r < R; ++r)
      if (!IsNull(grid[r][s])) {
        w[s] = grid[r][s].Nj;
        break;
      }
  long long H = 0, W = 0;
  for (size_t r = 0; r < R; ++r) {
    if (h[r] == 0 && warn) std::printf("\nWarning: Row %d of matrix is empty and will be ignored.\n", int(r + 1));
    H += h[r];
  }
  for (size_t s = 0; s < S; ++s) {
    if (w[s] == 0 && warn) std::printf("\nWarning: Column %d of matrix is empty and will be ignored.\n", int(s + 1));
    W += w[s];
  }
  bool complex = false;
  for (size_t r = 0; r < R; ++r)
    for (size_t s = 0; s < S; ++s) {
      // Every block is compared with the sizes found above before anything is allocated, so the
      // copying below can use h and w as offsets.
      const MatrixType& B = grid[r][s];
      if (IsNull(B)) continue;  // a zero block of h[r] x w[s]
      if (B.Nj != w[s]) {
        std::printf("Matrix at position %d,%d has a different number of columns than it should have.", int(r + 1),
                    int(s + 1));
        return nullMatrix();
      }
      if (B.Ni != h[r]) {
        std::printf("Matrix at position %d,%d has a different number of rows than it should have.", int(r + 1),
                    int(s + 1));
        return nullMatrix();
      }
      // One complex block makes the whole result complex; the real blocks beside it keep the zero
      // imaginary parts from MakeZero.
      if (B.complex) complex = true;
    }
  if (H > kLargestDimension || W > kLargestDimension) {
    std::printf("Error in MatrixFlatten: the joined matrix of %lld rows and %lld columns is too large\n", H, W);
    return nullMatrix();
  }
  MatrixType Out;
  if (!MakeZero(&Out, H, W, complex)) return nullMatrix();
  // top and left are the sums of the heights and widths already passed: with h = {2, 3} and w =
  // {4, 1}, block (1, 1) starts at row 2, column 4.
  size_t top = 0;
  for (size_t r = 0; r < R; ++r) {
    size_t left = 0;
    for (size_t s = 0; s < S; ++s) {
      const MatrixType& B = grid[r][s];
      if (!IsNull(B))
        for (int i = 0; i < B.Ni; ++i) {
          std::memcpy(Out.re[top + i] + left, B.re[i], sizeof(double) * B.Nj);
          if (B.complex) std::memcpy(Out.im[top + i] + left, B.im[i], sizeof(double) * B.Nj);
        }
      // The offset advances past a null block too, which leaves its area at zero.
      left += w[s];
    }
    top += h[r];
  }
  return Out;
}

MatrixType MatrixFlatten(const std::vector<std::vector<MatrixType>>& grid) { return MatrixFlatten(grid, false); }

// M and z times a unit matrix become the diagonal blocks of a 2 x 2 grid, and MatrixFlatten
// supplies the zeros off the diagonal.
MatrixType MatrixExpand(const MatrixType& M, int n, Complex16 z) {
  if (n < 0 || n < M.Ni || n < M.Nj) {
    std::printf("Error in MatrixExpand: New size %dx%d of expanded matrix must be larger than or equal to old size "
                "%dx%d.\n",
                n, n, M.Ni, M.Nj);
    return nullMatrix();
  }
  if (M.Ni != M.Nj) {
    std::printf("Error in MatrixExpand: Input of non-quadratic Matrix (size %dx%d.\n", M.Ni, M.Nj);
    return nullMatrix();
  }
  // For k = 0 the block D stays 0x0, counts as null in the join and adds neither rows nor columns.
  const int k = n - M.Ni;
  MatrixType D;
  D.Ni = D.Nj = k;
  D.complex = 0;
  if (k > 0) {
    if (InitIdentityMatrix(&D)) return nullMatrix();
    // A real z keeps D real, so that a real M gives a real result.
    if (z.im == 0.0) {
      for (double& x : D.re.block) x *= z.re;
    } else if (MakeRealMatrixComplex(&D) == 0) {
      for (int i = 0; i < k; ++i) {
        D.re[i][i] = z.re;
        D.im[i][i] = z.im;
      }
    }
  }
  std::vector<std::vector<MatrixType>> grid = nullMatrixMatrix(2, 2);
  grid[0][0] = M;
  grid[1][1] = std::move(D);
  return MatrixFlatten(grid, false);
}

MatrixType MatrixExpand(const MatrixType& M, int n) { return MatrixExpand(M, n, Complex16{1.0, 0.0}); }

// For k = 2 element M(1, 0) is written to (2, 0) and (3, 1), and the rest of its 2 x 2 block stays
// 0.
MatrixType MatrixEnlarge(const MatrixType& M, int k) {
  if (k < 0) {
    std::printf("Error in MatrixEnlarge: The factor of enlargement must not be negative.\n");
    return nullMatrix();
  }
  // The products are formed in 64 bits: 32-bit products wrap and the undersized result would be
  // written past its end.
  const long long rows = (long long)k * M.Ni, cols = (long long)k * M.Nj;
  if (rows > kLargestDimension || cols > kLargestDimension) {
    std::printf("Error in MatrixEnlarge: The enlarged matrix is too large.\n");
    return nullMatrix();
  }
  MatrixType R;
  if (IsNull(M) || k == 0) {
    MakeZero(&R, 0, 0, false);
    return R;
  }
  // Complex exactly when a block would be complex: some imaginary part is not 0 (NaN included).
  bool complex = false;
  if (M.complex)
    for (double x : M.im.block)
      if (x != 0.0) {
        complex = true;
        break;
      }
  if (!MakeZero(&R, rows, cols, complex)) return nullMatrix();
  for (int i = 0; i < M.Ni; ++i)
    for (int j = 0; j < M.Nj; ++j) {
      const double im = M.complex ? M.im[i][j] : 0.0;
      // R.im is written just for a non-zero im; the scan above has met such an element, so R is
      // complex here.
      const bool blockComplex = im != 0.0;
      for (int d = 0; d < k; ++d) {
        R.re[size_t(k) * i + d][size_t(k) * j + d] = M.re[i][j];
        if (blockComplex) R.im[size_t(k) * i + d][size_t(k) * j + d] = im;
      }
    }
  return R;
}

MatrixType ExpandNumberToMatrix(int n, double re, double im) {
  MatrixType R;
  R.Ni = R.Nj = n;
  R.complex = im != 0.0 ? 1 : 0;
  InitMatrix(&R);
  // Nothing is written when n is 0 or less or when no storage was obtained.
  if (n > 0 && !R.re.empty())
    for (int k = 0; k < n; ++k) {
      R.re[k][k] = re;
      if (R.complex) R.im[k][k] = im;
    }
  return R;
}

// The flat blocks are summed without regard to rows. An element 3 + 4i counts 7, not its modulus
// 5; with no elements the quotient is 0/0, a NaN.
void MatrixAbsAverage(const MatrixType& M, double* avg) {
  const size_t n = M.ElementCount();
  double sum = 0.0;
  if (M.complex)
    for (size_t k = 0; k < n; ++k) sum += std::fabs(M.re.block[k]) + std::fabs(M.im.block[k]);
  else
    for (size_t k = 0; k < n; ++k) sum += std::fabs(M.re.block[k]);
  *avg = sum / static_cast<double>(n);
}
