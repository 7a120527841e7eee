// Block surgery on compact matrices: expansion, joining of block grids and submatrices.
#include "numeric/compact_matrix_blocks.h"

#include <climits>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Sizes beyond this are refused before any allocation: the script layer prints and indexes them
// as 32-bit signed integers.
constexpr long long kLargestDimension = INT_MAX;

// A zero matrix of the given shape and kind; the null matrix when it cannot be allocated (the
// allocator has printed why).
CompactMatrixType ZeroMatrix(long long rows, long long cols, bool complex) {
  CompactMatrixType R;
  // The casts keep the low 32 bits, so callers must bound rows and cols beforehand. Shape and kind
  // are filled in before InitCompactMatrix, which gets nothing but the record to work from.
  R.Ni = static_cast<uint32_t>(rows);
  R.Nj = static_cast<uint32_t>(cols);
  R.QComplex = complex ? 1 : 0;
  if (InitCompactMatrix(&R) != 0) return CompactnullMatrix();
  return R;
}

// Copies rows x cols elements of S from (si, sj) to (di, dj) of D; D is complex when S is.
void CopyBlock(const CompactMatrixType& S, size_t si, size_t sj, CompactMatrixType* D, size_t di, size_t dj,
               size_t rows, size_t cols) {
  // Works row by row because S and D have different row lengths; an element's place is row * Nj +
  // column of its own matrix. With D 5 columns wide, di = 2 and dj = 3, the first row lands at
  // element 13. Nothing is bounds-checked here, so the caller must make sure that both rectangles
  // fit.
  for (size_t i = 0; i < rows; ++i) {
    // This branch looks at S alone and writes 16-byte elements, which is why D has to be complex
    // whenever S is.
    if (S.QComplex) {
      const Complex16* from = S.ComplexData() + (si + i) * S.Nj + sj;
      std::memcpy(D->ComplexData() + (di + i) * D->Nj + dj, from, cols * sizeof(Complex16));
    } else if (D->QComplex) {
      const double* from = S.RealData() + (si + i) * S.Nj + sj;
      Complex16* to = D->ComplexData() + (di + i) * D->Nj + dj;
      // A real block in a complex matrix is widened one element at a time, since the two layouts
      // differ and memcpy cannot be used.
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

// Puts M in the top left corner and v on each new diagonal place; the other new elements stay
// zero. A 2x2 matrix expanded to n = 4 gets v at (2, 2) and (3, 3). With n equal to the old size
// the loop adds nothing.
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
  // An imaginary part in v makes the whole result complex even when M is real; CopyBlock then
  // widens the elements of M.
  const bool complex = M.QComplex != 0 || v.im != 0.0;
  CompactMatrixType R = ZeroMatrix(n, n, complex);
  // Size 0 is a legitimate request, so a null result counts as an allocation failure only when n
  // is not 0.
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

// Joins the blocks in three passes: the first non-empty block met in a row or column fixes its
// height or width, the others are checked against that, then all are copied. A 2x3 block at grid
// place (0, 0) and a 1x4 block at (1, 1) give a 3x7 matrix, the second block starting at (2, 3).
// Null pointers and empty blocks stand for zeros.
CompactMatrixType MatrixFlatten(const std::vector<std::vector<const CompactMatrixType*>>& grid, bool warnings) {
  const size_t n = grid.size();
  // The column count comes from the first row, so every further row must hold at least that many
  // pointers.
  const size_t m = n == 0 ? 0 : grid[0].size();
  auto filled = [](const CompactMatrixType* B) { return B != nullptr && B->Ni != 0 && B->Nj != 0; };
  std::vector<long long> height(n, 0), width(m, 0);
  bool complex = false;
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < m; ++c) {
      const CompactMatrixType* B = grid[r][c];
      // The kind is tested before the emptiness check, so a block without elements but flagged
      // complex still makes the result complex. The value form, JoinBlocks, counts non-empty
      // blocks only.
      if (B != nullptr && B->QComplex) complex = true;
      if (!filled(B)) continue;
      if (height[r] == 0) height[r] = B->Ni;
      if (width[c] == 0) width[c] = B->Nj;
    }
  // The totals are kept in 64 bits so that adding 32-bit block sizes cannot wrap before the
  // comparison with kLargestDimension.
  long long rows = 0, cols = 0;
  for (size_t r = 0; r < n; ++r) {
    // A row with no filled block keeps height 0 and so vanishes from the result; the flag controls
    // the message, not the outcome.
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
      // The offset advances past empty blocks too; otherwise later blocks of the row would slide
      // left into the wrong columns.
      left += width[c];
    }
    top += height[r];
  }
  return R;
}

// Takes the leading rows x cols corner. The check is made here as well so that a refusal is
// reported before the general form is entered.
CompactMatrixType Submatrix(const CompactMatrixType& M, long long rows, long long cols) {
  if (rows < 1 || rows > M.Ni || cols < 1 || cols > M.Nj) {
    PrintInvalidParameters(M, 0, rows, 0, cols);
    return CompactnullMatrix();
  }
  return Submatrix(M, 0, rows, 0, cols);
}

CompactMatrixType Submatrix(const CompactMatrixType& M, long long rowStart, long long rows, long long colStart,
                            long long cols) {
  // The ends are exclusive: with 5 rows, rowStart = 3 and rows = 2 pass because 3 + 2 is not above
  // 5, while rows = 3 is refused. Empty pieces are refused as well.
  if (rowStart < 0 || rows < 1 || colStart < 0 || cols < 1 || rowStart + rows > M.Ni || colStart + cols > M.Nj) {
    PrintInvalidParameters(M, rowStart, rows, colStart, cols);
    return CompactnullMatrix();
  }
  CompactMatrixType R = ZeroMatrix(rows, cols, M.QComplex != 0);
  if (isNullMatrix(R)) return R;
  CopyBlock(M, rowStart, colStart, &R, 0, 0, rows, cols);
  R.QUserdata = M.QUserdata;
  return R;
}

// Uses one zero-based list for both rows and columns, keeping its order and any repeats: with the
// list {2, 0}, element (0, 1) of the result is M(2, 0). M may be rectangular, but each index must
// then fit both dimensions.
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
      // The real case indexes data directly because Re has no const overload; C has one.
      if (M.QComplex)
        R.C(a, b) = M.C(list[a], list[b]);
      else
        R.Re(a, b) = M.data[list[a] * M.Nj + list[b]];
    }
  R.QUserdata = M.QUserdata;
  return R;
}

// Picks rows and columns by separate lists, in list order and with repeats allowed. Unlike the
// other Submatrix forms it reports bad input by throwing, so callers cannot rely on testing for a
// null result.
CompactMatrixType Submatrix(const CompactMatrixType& M, const std::vector<unsigned>& rows,
                            const std::vector<unsigned>& cols) {
  for (unsigned r : rows)
    if (r >= M.Ni) {
      std::printf("Error in Submatrix: Row entry %u lies outside range [0,%u].\n", r, M.Ni - 1u);
      throw std::out_of_range("Submatrix: row entry out of range");
    }
  for (unsigned c : cols)
    if (c >= M.Nj) {
      std::printf("Error in Submatrix: Column entry %u lies outside range [0,%u].\n", c, M.Nj - 1u);
      throw std::out_of_range("Submatrix: column entry out of range");
    }
  CompactMatrixType R;
  R.Ni = static_cast<uint32_t>(rows.size());
  R.Nj = static_cast<uint32_t>(cols.size());
  R.QComplex = M.QComplex ? 1 : 0;
  // The list sizes are compared before InitCompactMatrix runs, so a count cut short by the 32-bit
  // casts above never reaches the allocation.
  if (rows.size() > kLargestDimension || cols.size() > kLargestDimension || InitCompactMatrix(&R)) {
    std::printf("Error in Submatrix: a matrix of %zu x %zu elements cannot be made.\n", rows.size(), cols.size());
    throw std::length_error("Submatrix: result too large");
  }
  for (size_t a = 0; a < rows.size(); ++a)
    for (size_t b = 0; b < cols.size(); ++b) {
      if (M.QComplex)
        R.C(a, b) = M.C(rows[a], cols[b]);
      else
        R.Re(a, b) = M.data[size_t(rows[a]) * M.Nj + cols[b]];
    }
  R.QUserdata = M.QUserdata;
  return R;
}

namespace {

// The join behind the value form: block(r, s) is the record at block row r, block column s.
template <class Grid>
CompactMatrixType JoinBlocks(const Grid& grid, bool warn) {
  // Follows the same plan as the pointer form but checks the grid's outline first: an empty grid
  // or a row shorter than the first is refused. Entries beyond the first row's length are ignored,
  // since the loops stop at S.
  const size_t R = grid.size();
  if (R == 0) {
    std::printf("Error in MatrixFlatten: the grid holds no block rows.\n");
    return CompactnullMatrix();
  }
  const size_t S = grid[0].size();
  for (size_t r = 0; r < R; ++r)
    if (grid[r].size() < S) {
      std::printf("Error in MatrixFlatten: block row %d holds %zu blocks, fewer than the %zu of the first.\n",
                  int(r + 1), grid[r].size(), S);
      return CompactnullMatrix();
    }
  auto null = [](const CompactMatrixType& B) { return B.Ni == 0 || B.Nj == 0; };
  std::vector<uint32_t> h(R, 0), w(S, 0);
  // Row heights come from the leftmost non-empty block and column widths from the topmost one; the
  // checks below hold the remaining blocks to these sizes.
  for (size_t r = 0; r < R; ++r)
    for (size_t s = 0; s < S; ++s)
      if (!null(grid[r][s])) {
        h[r] = grid[r][s].Ni;
        break;
      }
  for (size_t s = 0; s < S; ++s)
    for (size_t r = 0; r < R; ++r)
      if (!null(grid[r][s])) {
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
      const CompactMatrixType& B = grid[r][s];
      if (null(B)) continue;  // a zero block of h[r] x w[s]
      if (B.Nj != w[s]) {
        std::printf("Matrix at position %d,%d has a different number of columns than it should have.", int(r + 1),
                    int(s + 1));
        return CompactnullMatrix();
      }
      if (B.Ni != h[r]) {
        std::printf("Matrix at position %d,%d has a different number of rows than it should have.", int(r + 1),
                    int(s + 1));
        return CompactnullMatrix();
      }
      if (B.QComplex) complex = true;
    }
  if (H > kLargestDimension || W > kLargestDimension) {
    std::printf("Error in MatrixFlatten: the joined matrix of %lld rows and %lld columns is too large\n", H, W);
    return CompactnullMatrix();
  }
  CompactMatrixType Out = ZeroMatrix(H, W, complex);
  // H or W is 0 when no block has elements, and that empty result is not treated as a failure.
  if (isNullMatrix(Out) && H != 0 && W != 0) return Out;
  size_t top = 0;
  for (size_t r = 0; r < R; ++r) {
    size_t left = 0;
    for (size_t s = 0; s < S; ++s) {
      const CompactMatrixType& B = grid[r][s];
      if (!null(B)) CopyBlock(B, 0, 0, &Out, top, left, B.Ni, B.Nj);
      left += w[s];
    }
    top += h[r];
  }
  return Out;
}

// True when R was made with the given shape (an allocation failure leaves the null matrix).
bool Holds(const CompactMatrixType& R, long long rows, long long cols) {
  // Comparing shape and storage lets a deliberately empty result pass, which a bare null test
  // could confuse with a failed allocation. A complex 3x2 matrix must hold 12 doubles.
  return R.Ni == rows && R.Nj == cols && R.data.size() == (R.QComplex ? 2u : 1u) * R.ElementCount();
}

// The refusal of the enlargement and spin operations.
CompactMatrixType Refuse(const char* text) {
  std::fputs(text, stdout);
  return CompactMatrixType(CompactnullMatrix());
}

// Shared by the two shifted additions: Elem(i, j) gives B(i, j) as (re, im), BComplex its kind.
template <class ElemFn>
int AddShifted(CompactMatrixType* M, long long BNi, long long BNj, bool BComplex, ElemFn elem, double re, double im,
               int ishift, int jshift) {
  // Bounds in 64 bits, negative shifts refused: 32-bit unsigned sums let a negative shift through
  // and write the block outside M.
  if (ishift < 0 || jshift < 0 || BNi + ishift > static_cast<long long>(M->Ni) ||
      BNj + jshift > static_cast<long long>(M->Nj)) {
    std::puts("Matrix B shifted does not fit in matrix M");
    std::printf("M.Ni= %i M.Nj= %i B.Ni= %i B.Nj= %i ishift= %i jshift= %i\n", int(M->Ni), int(M->Nj), int(BNi),
                int(BNj), ishift, jshift);
    return 1;
  }
  // Stays in real arithmetic when M, B and the factor are all real. Otherwise M is turned complex
  // in place first and remains so afterwards.
  if (!M->QComplex && !BComplex && im == 0.0) {
    for (long long i = 0; i < BNi; ++i)
      for (long long j = 0; j < BNj; ++j) M->Re(ishift + i, jshift + j) += re * elem(i, j).re;
    return 0;
  }
  if (!M->QComplex && MakeCompactRealMatrixComplex(M)) return 1;  // it printed why
  for (long long i = 0; i < BNi; ++i)
    for (long long j = 0; j < BNj; ++j) {
      // The element is taken by value before the target is written. Factor 2+3i times element 1+4i
      // adds 2 - 12 = -10 to the real part and 3 + 8 = 11 to the imaginary part.
      const Complex16 b = elem(i, j);
      Complex16& t = M->C(ishift + i, jshift + j);
      t.re += re * b.re - im * b.im;
      t.im += im * b.re + re * b.im;
    }
  return 0;
}

}  // namespace

CompactMatrixType MatrixFlatten(const std::vector<std::vector<CompactMatrixType>>& grid, bool warn) {
  return JoinBlocks(grid, warn);
}

// Releases the blocks but keeps the grid's rows and columns; blocks marked as owned by a script
// value are passed over.
void FreeCompactMatrixMatrix(std::vector<std::vector<CompactMatrixType>>& grid) {
  for (auto& row : grid)
    for (CompactMatrixType& B : row)
      if (!isNullMatrix(B) && !B.QUserdata) FreeCompactMatrix(&B);
}

// Builds the block diagonal matrix of an n x n identity, U and an m x m identity. With n = 1, a
// 2x2 U and m = 1 the result is 4x4 and U starts at (1, 1). The off-diagonal blocks stay null,
// which the join turns into zeros.
CompactMatrixType SubspaceRotationMatrix(unsigned n, const CompactMatrixType& U, unsigned m) {
  std::vector<std::vector<CompactMatrixType>> grid = CompactnullMatrixMatrix(3, 3);
  grid[0][0].Ni = grid[0][0].Nj = n;
  grid[0][0].QComplex = 0;
  grid[2][2].Ni = grid[2][2].Nj = m;
  grid[2][2].QComplex = 0;
  // A zero n or m skips its identity; that block stays empty and the join drops its row and
  // column. This is a normal case, hence the join runs without warnings.
  if ((n != 0 && InitCompactIdentityMatrix(&grid[0][0])) || (m != 0 && InitCompactIdentityMatrix(&grid[2][2])) ||
      CompactMatrixCopy(U, &grid[1][1]))
    return CompactnullMatrix();
  CompactMatrixType R = MatrixFlatten(grid, false);
  FreeCompactMatrixMatrix(grid);
  return R;
}

CompactMatrixType MatrixExpand(const CompactMatrixType& M, long long n) {
  return MatrixExpand(M, n, Complex16{1.0, 0.0});
}

// Replaces each element by a k x k block with that element on its diagonal. With k = 2, M(0, 1) =
// 5 becomes R(0, 2) = R(1, 3) = 5. Factor 0 gives an empty matrix.
CompactMatrixType MatrixEnlarge(const CompactMatrixType& M, long long k) {
  if (k < 0) return Refuse("Error in MatrixEnlarge: The factor of enlargement must not be negative.\n");
  // The products are formed in 64 bits: 32-bit products wrap and the undersized result would be
  // written past its end.
  if (k * static_cast<long long>(M.Ni) > kLargestDimension || k * static_cast<long long>(M.Nj) > kLargestDimension)
    return Refuse("Error in MatrixEnlarge: The enlarged matrix is too large.\n");
  CompactMatrixType R = ZeroMatrix(k * M.Ni, k * M.Nj, M.QComplex != 0);
  if (!Holds(R, k * M.Ni, k * M.Nj)) return R;
  const size_t f = static_cast<size_t>(k);
  for (size_t i = 0; i < M.Ni; ++i)
    for (size_t j = 0; j < M.Nj; ++j)
      for (size_t d = 0; d < f; ++d) {
        if (M.QComplex)
          R.C(f * i + d, f * j + d) = M.C(i, j);
        else
          R.Re(f * i + d, f * j + d) = M.data[i * M.Nj + j];
      }
  return R;
}

// Keeps the elements whose row and column are both even, so R(1, 0) is M(2, 0); this undoes
// MatrixEnlarge with k = 2. The odd rows and columns are dropped without being looked at, and a
// 5x5 matrix gives 2x2.
CompactMatrixType removeSpin(const CompactMatrixType& M) {
  CompactMatrixType R = ZeroMatrix(M.Ni / 2, M.Nj / 2, M.QComplex != 0);
  if (!Holds(R, M.Ni / 2, M.Nj / 2)) return R;
  for (size_t i = 0; i < R.Ni; ++i)
    for (size_t j = 0; j < R.Nj; ++j) {
      if (M.QComplex)
        R.C(i, j) = M.C(2 * i, 2 * j);
      else
        R.Re(i, j) = M.data[2 * i * M.Nj + 2 * j];
    }
  return R;
}

// Makes the number times the n x n identity, stored as real when the imaginary part is zero.
CompactMatrixType ExpandNumberToCompactMatrix(int n, double re, double im) {
  if (n < 0) {
    std::printf("Error in ExpandNumberToCompactMatrix: Negative size %d.\n", n);
    return CompactnullMatrix();
  }
  const bool complex = im != 0.0;
  CompactMatrixType R = ZeroMatrix(n, n, complex);
  if (!Holds(R, n, n)) return R;
  for (int k = 0; k < n; ++k) {
    if (complex)
      R.C(k, k) = Complex16{re, im};
    else
      R.Re(k, k) = re;
  }
  return R;
}

// Drops the last row and column together for as long as both are negligible, then keeps the
// leading n x n corner. diag(1, 0, 2, 0) shrinks to 3x3: the zero at index 1 stays because index 2
// is occupied.
void CompactMatrixCutDimensions(CompactMatrixType* M) {
  if (M->Ni != M->Nj) {
    std::printf("Error in Cut Dimensions: Number of rows (%u) not equal to number of colums (%u).\n", M->Ni, M->Nj);
    return;
  }
  // The bound is absolute and applies to the real and imaginary parts separately, so it does not
  // adapt to the scale of the matrix.
  constexpr double tiny = 2.220446049250313e-15;
  const int parts = M->QComplex ? 2 : 1;
  auto nonzero = [&](size_t i, size_t j) {
    for (int p = 0; p < parts; ++p)
      if (std::fabs(M->data[(i * M->Nj + j) * parts + p]) > tiny) return true;
    return false;
  };
  size_t n = M->Ni;
  while (n > 0) {
    bool empty = true;
    // The scan covers the full original width; the columns already cut were found negligible, so
    // they cannot stop the shrinking.
    for (size_t j = 0; j < M->Nj && empty; ++j) empty = !nonzero(n - 1, j);
    for (size_t i = 0; i < M->Ni && empty; ++i) empty = !nonzero(i, n - 1);
    if (!empty) break;
    --n;
  }
  const uint8_t owner = M->QUserdata;
  // When everything is negligible n is 0; Submatrix then prints its message and returns the null
  // matrix, which becomes M without the owner mark. In every case M is replaced by a new record,
  // so the old a0, b0 and mu are not carried over.
  CompactMatrixType R = Submatrix(*M, static_cast<long long>(n), static_cast<long long>(n));
  if (n != 0) R.QUserdata = owner;
  *M = std::move(R);
}

int MatrixAddShifted(CompactMatrixType* M, const MatrixType& B, double re, double im, int ishift, int jshift) {
  const bool complex = B.complex != 0;
  // B.im is read only when B is flagged complex; a real B contributes zero imaginary parts.
  auto elem = [&](long long i, long long j) { return Complex16{B.re[i][j], complex ? B.im[i][j] : 0.0}; };
  return AddShifted(M, B.Ni, B.Nj, complex, elem, re, im, ishift, jshift);
}

int CompactMatrixAddShifted(CompactMatrixType* M, const CompactMatrixType& Bin, double re, double im, int ishift,
                            int jshift) {
  // M += z M shifted reads elements while they change: work from a copy.
  const CompactMatrixType Bcopy = (M == &Bin) ? Bin : CompactMatrixType();
  // The copy also keeps its original kind if AddShifted turns M complex midway. Adding a matrix to
  // itself passes the bounds check at shift (0, 0) alone, since any positive shift pushes it past
  // the edge.
  const CompactMatrixType& B = (M == &Bin) ? Bcopy : Bin;
  auto elem = [&](long long i, long long j) {
    return B.QComplex ? B.C(i, j) : Complex16{B.data[size_t(i) * B.Nj + j], 0.0};
  };
  return AddShifted(M, B.Ni, B.Nj, B.QComplex != 0, elem, re, im, ishift, jshift);
}

// Sums the sizes of the real and imaginary parts, not the modulus, so 3+4i counts as 7 rather than
// 5. The divisor is the number of elements, not of doubles, and must not be zero.
void MatrixAbsAverage(const CompactMatrixType& M, double* avg) {
  double sum = 0.0;
  const size_t n = M.ElementCount();
  if (M.QComplex)
    for (size_t k = 0; k < n; ++k) sum += std::fabs(M.data[2 * k]) + std::fabs(M.data[2 * k + 1]);
  else
    for (size_t k = 0; k < n; ++k) sum += std::fabs(M.data[k]);
  *avg = sum / static_cast<double>(M.ElementCount());
}
