// Loewdin orthonormalisation of LinAlg blocks and Gram-Schmidt on the rows of MatrixType records.
#include "manybody/ortho/dense_orthonormalize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "numeric/lapack_wrappers.h"

namespace {

// The column-major pass on R x C values at a (element (i, j) at i + j R); the block shrinks by
// erasing columns of `values`, whose size stays R * cols.
void LoewdinColumnMajor(std::vector<double>& values, unsigned R, unsigned& C, double threshold, unsigned& dim) {
  // Each pass rebuilds the block as U_dim Vt_dim and stops when no direction was dropped.
  // Otherwise exactly C - dim columns leave, at least one, so C falls to dim and the loop must
  // end: three vectors of rank two go on as two. C and dim are references, so the caller sees the
  // final sizes.
  for (;;) {
    const unsigned k = std::min(R, C);
    dim = k;
    // LAPACK takes its dimensions and lengths as int, so the element count and the workspace
    // product are tested in size_t before any narrowing.
    if (!lapack::FitsInt(size_t(R) * C) || !lapack::FitsInt(size_t(std::max(C, 5u)) * std::max(R, 5u))) {
      std::printf("error in LoewdinSVDOrthonormalize : a block of %u by %u vectors is too large\n", R, C);
      std::fflush(stdout);
      return;
    }
    std::vector<double> U, sigma, Vt, work;
    if (k > 0) {
      try {
        U.resize(size_t(R) * C);
        sigma.resize(k);
        Vt.resize(size_t(C) * C);
        // At least what dgesvd asks for, max(3 min + max, 5 min).
        const size_t minimum = std::max<size_t>(3 * size_t(k) + std::max(R, C), 5 * size_t(k));
        work.resize(std::max<size_t>(size_t(std::max(C, 5u)) * std::max(R, 5u), minimum));
      } catch (const std::bad_alloc&) {
        std::printf("malloc failed in LoewdinSVDOrthonormalize\n");
        std::fflush(stdout);
        return;
      }
      // The call destroys values, which the product below fills again. All C rows of Vt are
      // requested, not just k, because the weights also need the null-space rows when C > R.
      const int info = lapack::Dgesvd('S', 'A', int(R), int(C), values.data(), int(R), sigma.data(), U.data(),
                                      int(R), Vt.data(), int(C), work.data(), int(work.size()));
      if (info != 0) {
        std::printf("error in LoewdinSVDOrthonormalize : dgesdd info = %d\n", info);
        std::fflush(stdout);
        return;
      }
    }
    while (dim > 0 && threshold >= sigma[dim - 1]) --dim;
    // Singular values arrive in descending order, so trimming from the end suffices: {2, 0.5,
    // 1e-12} with threshold 1e-10 gives dim = 2. An empty block has k = 0 and also ends here.
    if (dim == 0) {
      std::printf("LoewdinSVDOrthonormalize : Reduce Dimension from %u to %u\n", C, 0u);
      return;
    }
    lapack::Dgemm('N', 'N', int(R), int(C), int(dim), 1.0, U.data(), int(R), Vt.data(), int(C), 0.0, values.data(),
                  int(R));
    if (dim == C) return;
    std::printf("LoewdinSVDOrthonormalize : Reduce Dimension from %u to %u\n", C, dim);
    // Share of every vector in the dropped directions; the largest shares leave.
    std::vector<std::pair<double, unsigned>> weight(C);
    for (unsigned j = 0; j < C; ++j) {
      double w = 0.0;
      // Rows dim to C - 1 of Vt span the dropped directions. Vt is orthogonal, so w lies between 0
      // and 1 up to rounding.
      for (unsigned r = dim; r < C; ++r) w += Vt[r + size_t(j) * C] * Vt[r + size_t(j) * C];
      weight[j] = {w, j};
    }
    std::sort(weight.begin(), weight.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<unsigned> leave;
    for (unsigned i = 0; i < C - dim; ++i) leave.push_back(weight[i].second);
    // Erasing from the highest index down keeps the remaining indices valid: with 1 and 3 leaving,
    // column 1 has not moved when its turn comes.
    std::sort(leave.begin(), leave.end(), std::greater<unsigned>());
    for (unsigned j : leave) {
      values.erase(values.begin() + size_t(j) * R, values.begin() + size_t(j + 1) * R);
      --C;
    }
    values.shrink_to_fit();
  }
}

// Row i is the conjugated side, so swapping i and j flips the sign of *im.
template <bool Complex>
double Dot(const MatrixType& A, int i, int j, double* im) {
  const int C = A.Nj;
  const double* xr = A.re[i];
  const double* yr = A.re[j];
  if (!Complex) {
    *im = 0.0;
    return lapack::Ddot(C, xr, 1, yr, 1);
  }
  const double* xi = A.im[i];
  const double* yi = A.im[j];
  double re = 0.0, ii = 0.0;
  for (int k = 0; k < C; ++k) {
    re += xr[k] * yr[k] + xi[k] * yi[k];
    ii += xr[k] * yi[k] - xi[k] * yr[k];
  }
  *im = ii;
  return re;
}

// Rows before i are already unit or zero rows, so the overlap itself is the projection coefficient
// and a zero row subtracts nothing.
template <bool Complex>
void GramSchmidtRows(MatrixType& A) {
  const int R = A.Ni, C = A.Nj;
  // One extra projection is enough to restore orthogonality lost to cancellation; a bounded count
  // keeps a row that stays short from being projected without end.
  constexpr int kMaxProjections = 3;
  for (int i = 0; i < R; ++i) {
    double* ri = A.re[i];
    double* ii = Complex ? A.im[i] : nullptr;
    for (int pass = 0; pass < kMaxProjections; ++pass) {
      for (int j = 0; j < i; ++j) {
        double dIm;
        const double dRe = Dot<Complex>(A, j, i, &dIm);
        const double* rj = A.re[j];
        const double* ij = Complex ? A.im[j] : nullptr;
        for (int k = 0; k < C; ++k) {
          if (Complex) {
            // This is the complex product (dRe + i dIm)(rj + i ij), split into its parts.
            ri[k] -= dRe * rj[k] - dIm * ij[k];
            ii[k] -= dRe * ij[k] + dIm * rj[k];
          } else {
            ri[k] -= dRe * rj[k];
          }
        }
      }
      double dummy;
      const double n = Dot<Complex>(A, i, i, &dummy);
      // At most C rows can be independent, so with C = 2 the third row is cleared. The negated
      // comparison also catches a NaN length.
      if (i >= C || !(n > 0.0)) {
        std::fill(ri, ri + C, 0.0);
        if (Complex) std::fill(ii, ii + C, 0.0);
        break;
      }
      const double f = 1.0 / std::sqrt(n);
      for (int k = 0; k < C; ++k) ri[k] *= f;
      if (Complex)
        for (int k = 0; k < C; ++k) ii[k] *= f;
      // n is the squared length before scaling: a row with n = 0.01 is scaled by 10 and then
      // projected again.
      if (n >= 0.5) break;
    }
  }
}

}  // namespace

void LoewdinSVDOrthonormalize(LinAlg::Matrix<double>& A, double threshold, unsigned& dim) {
  const unsigned R = A.rows;
  // Set before the checks, so that the early returns leave a defined dim.
  dim = std::min(A.rows, A.cols);
  if (A.data.size() != size_t(A.rows) * A.cols) {
    std::printf("error in LoewdinSVDOrthonormalize : the block holds %zu values, not %u by %u\n", A.data.size(),
                A.rows, A.cols);
    std::fflush(stdout);
    return;
  }
  // Column-major storage is worked on directly, and erased columns shrink A.data and A.cols
  // together.
  if (!A.rowMajor) {
    LoewdinColumnMajor(A.data, R, A.cols, threshold, dim);
    return;
  }
  // A row-major block is worked on as a column-major copy and written back in its own order.
  std::vector<double> values;
  try {
    values.resize(A.data.size());
  } catch (const std::bad_alloc&) {
    std::printf("malloc failed in LoewdinSVDOrthonormalize\n");
    std::fflush(stdout);
    return;
  }
  const unsigned C0 = A.cols;
  for (unsigned i = 0; i < R; ++i)
    for (unsigned j = 0; j < C0; ++j) values[i + size_t(j) * R] = A.data[size_t(i) * C0 + j];
  unsigned C = C0;
  LoewdinColumnMajor(values, R, C, threshold, dim);
  // The row stride changes with C, so all elements are rewritten: going from three columns to two,
  // element (1, 0) moves from index 3 to 2.
  A.cols = C;
  A.data.resize(size_t(R) * C);
  for (unsigned i = 0; i < R; ++i)
    for (unsigned j = 0; j < C; ++j) A.data[size_t(i) * C + j] = values[i + size_t(j) * R];
}

void MatrixOrthonormalize(MatrixType& A) {
  if (A.Ni <= 0 || A.Nj <= 0) return;
  if (A.complex)
    GramSchmidtRows<true>(A);
  else
    GramSchmidtRows<false>(A);
}
