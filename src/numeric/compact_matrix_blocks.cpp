// Block surgery on compact matrices: expansion, joining of block grids and submatrices.
#include "numeric/compact_matrix_blocks.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Sizes beyond this are refused before any allocation: the script layer prints and indexes them
// as 32-bit signed integers.
constexpr long long kLargestDimension = INT_MAX;

// A zero matrix of the given shape and kind; the null matrix when it cannot be allocated (the
// allocator has printed why).
CompactMatrixType ZeroMatrix(long long rows, long long cols, bool complex) {
  CompactMatrixType R;
  R.Ni = static_cast<uint32_t>(rows);
  R.Nj = static_cast<uint32_t>(cols);
  R.QComplex = complex ? 1 : 0;
  if (InitCompactMatrix(&R) != 0) return CompactnullMatrix();
  return R;
}

// Copies rows x cols elements of S from (si, sj) to (di, dj) of D; D is complex when S is.
void CopyBlock(const CompactMatrixType& S, size_t si, size_t sj, CompactMatrixType* D, size_t di, size_t dj,
               size_t rows, size_t cols) {
  for (size_t i = 0; i < rows; ++i) {
    if (S.QComplex) {
      const Complex16* from = S.ComplexData() + (si + i) * S.Nj + sj;
      std::memcpy(D->ComplexData() + (di + i) * D->Nj + dj, from, cols * sizeof(Complex16));
    } else if (D->QComplex) {
      const double* from = S.RealData() + (si + i) * S.Nj + sj;
      Complex16* to = D->ComplexData() + (di + i) * D->Nj + dj;
      for (size_t j = 0; j < cols; ++j) to[j] = Complex16{from[j], 0.0};
    } else {
      const double* from = S.RealData() + (si + i) * S.Nj + sj;
      std::memcpy(D->RealData() + (di + i) * D->Nj + dj, from, cols * sizeof(double));
    }
  }
}

void PrintInvalidParameters(const CompactMatrixType& M, long long rowStart, long long rows, long long colStart,
                            long long cols) {
  std::printf("Error in Submatrix: Invalid parameters:\n");
  std::printf("rowStart = %lld, rows = %lld, colStart = %lld and cols = %lld is incompatible with a matrix of size %ux%u.\n",
              rowStart, rows, colStart, cols, M.Ni, M.Nj);
}

}  // namespace

CompactMatrixType MatrixExpand(const CompactMatrixType& M, long long n, Complex16 v) {
  if (M.Ni != M.Nj) {
    std::printf("Error in MatrixExpand: the matrix to expand must be square, it has %u rows and %u columns\n", M.Ni,
                M.Nj);
    return CompactnullMatrix();
  }
  if (n < static_cast<long long>(M.Ni)) {
    std::printf("Error in MatrixExpand: the new size %lld is smaller than the size %u of the matrix\n", n, M.Ni);
    return CompactnullMatrix();
  }
  if (n > kLargestDimension) {
    std::printf("Error in MatrixExpand: the new size %lld is too large\n", n);
    return CompactnullMatrix();
  }
  const bool complex = M.QComplex != 0 || v.im != 0.0;
  CompactMatrixType R = ZeroMatrix(n, n, complex);
  if (isNullMatrix(R) && n != 0) return R;
  CopyBlock(M, 0, 0, &R, 0, 0, M.Ni, M.Nj);
  for (size_t k = M.Ni; k < static_cast<size_t>(n); ++k) {
    if (complex)
      R.C(k, k) = v;
    else
      R.Re(k, k) = v.re;
  }
  return R;
}

CompactMatrixType MatrixFlatten(const std::vector<std::vector<const CompactMatrixType*>>& grid, bool warnings) {
  const size_t n = grid.size();
  const size_t m = n == 0 ? 0 : grid[0].size();
  auto filled = [](const CompactMatrixType* B) { return B != nullptr && B->Ni != 0 && B->Nj != 0; };
  std::vector<long long> height(n, 0), width(m, 0);
  bool complex = false;
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < m; ++c) {
      const CompactMatrixType* B = grid[r][c];
      if (B != nullptr && B->QComplex) complex = true;
      if (!filled(B)) continue;
      if (height[r] == 0) height[r] = B->Ni;
      if (width[c] == 0) width[c] = B->Nj;
    }
  long long rows = 0, cols = 0;
  for (size_t r = 0; r < n; ++r) {
    if (height[r] == 0 && warnings) std::printf("\nWarning: Row %d of matrix is empty and will be ignored.\n", int(r + 1));
    rows += height[r];
  }
  for (size_t c = 0; c < m; ++c) {
    if (width[c] == 0 && warnings)
      std::printf("\nWarning: Column %d of matrix is empty and will be ignored.\n", int(c + 1));
    cols += width[c];
  }
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < m; ++c) {
      const CompactMatrixType* B = grid[r][c];
      if (!filled(B)) continue;
      if (B->Nj != width[c]) {
        std::printf("Matrix at position %d,%d has a different number of columns than it should have.\n", int(r + 1),
                    int(c + 1));
        return CompactnullMatrix();
      }
      if (B->Ni != height[r]) {
        std::printf("Matrix at position %d,%d has a different number of rows than it should have.\n", int(r + 1),
                    int(c + 1));
        return CompactnullMatrix();
      }
    }
  if (rows > kLargestDimension || cols > kLargestDimension) {
    std::printf("Error in MatrixFlatten: the joined matrix of %lld rows and %lld columns is too large\n", rows, cols);
    return CompactnullMatrix();
  }
  CompactMatrixType R = ZeroMatrix(rows, cols, complex);
  if (isNullMatrix(R) && rows != 0 && cols != 0) return R;
  size_t top = 0;
  for (size_t r = 0; r < n; ++r) {
    size_t left = 0;
    for (size_t c = 0; c < m; ++c) {
      const CompactMatrixType* B = grid[r][c];
      if (filled(B)) CopyBlock(*B, 0, 0, &R, top, left, B->Ni, B->Nj);
      left += width[c];
    }
    top += height[r];
  }
  return R;
}

CompactMatrixType Submatrix(const CompactMatrixType& M, long long rows, long long cols) {
  if (rows < 1 || rows > M.Ni || cols < 1 || cols > M.Nj) {
    PrintInvalidParameters(M, 0, rows, 0, cols);
    return CompactnullMatrix();
  }
  return Submatrix(M, 0, rows, 0, cols);
}

CompactMatrixType Submatrix(const CompactMatrixType& M, long long rowStart, long long rows, long long colStart,
                            long long cols) {
  if (rowStart < 0 || rows < 1 || colStart < 0 || cols < 1 || rowStart + rows > M.Ni || colStart + cols > M.Nj) {
    PrintInvalidParameters(M, rowStart, rows, colStart, cols);
    return CompactnullMatrix();
  }
  CompactMatrixType R = ZeroMatrix(rows, cols, M.QComplex != 0);
  if (isNullMatrix(R)) return R;
  CopyBlock(M, rowStart, colStart, &R, 0, 0, rows, cols);
  return R;
}

CompactMatrixType Submatrix(const CompactMatrixType& M, const std::vector<long long>& list) {
  for (long long index : list) {
    if (index < 0 || index >= M.Ni || index >= M.Nj) {
      std::printf("Error in Submatrix: index %lld out of range.", index);
      return CompactnullMatrix();
    }
  }
  const size_t n = list.size();
  CompactMatrixType R = ZeroMatrix(static_cast<long long>(n), static_cast<long long>(n), M.QComplex != 0);
  if (isNullMatrix(R) && n != 0) return R;
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) {
      if (M.QComplex)
        R.C(a, b) = M.C(list[a], list[b]);
      else
        R.Re(a, b) = M.data[list[a] * M.Nj + list[b]];
    }
  return R;
}
