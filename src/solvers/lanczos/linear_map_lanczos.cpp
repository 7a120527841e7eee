// Block Lanczos on a linear map, the dot product of the recursions and the comparators of the SVD
// orthonormalisation of a block.
#include "solvers/lanczos/linear_map_lanczos.h"

#include <algorithm>
#include <climits>
#include <new>

#include "manybody/ortho/dense_orthonormalize.h"
#include "numeric/lapack_wrappers.h"

double SkalarProdukt(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) {
    std::printf("Error: SkalarProdukt of vectors of unequal lengths %lu and %lu\n", static_cast<unsigned long>(x.size()),
                static_cast<unsigned long>(y.size()));
    return std::numeric_limits<double>::quiet_NaN();
  }
  double s = 0.0;
  for (size_t i = 0; i < x.size(); ++i) s += x[i] * y[i];
  return s;
}

int CompSortPair(const void* p, const void* q) {
  return static_cast<const SortPair*>(p)->key > static_cast<const SortPair*>(q)->key ? -1 : 1;
}

int CompSortPairIdx(const void* p, const void* q) {
  return static_cast<const SortPair*>(p)->index > static_cast<const SortPair*>(q)->index ? -1 : 1;
}

bool ResizeLinAlgMatrix(LinAlg::Matrix<double>& M, unsigned rows, unsigned cols) {
  try {
    M.data.resize(size_t(rows) * cols);
  } catch (const std::bad_alloc&) {
    std::printf("Failed to reserve memory for %u by %u Matrix\n", rows, cols);
    return false;
  }
  M.rows = rows;
  M.cols = cols;
  M.rowMajor = false;
  return true;
}

namespace {

using LanczosBlock = LinAlg::Matrix<double>;

// BLAS wants leading dimensions of at least 1, also for empty blocks.
int LanczosLd(unsigned n) { return n == 0 ? 1 : int(n); }

// C = X^T Y for column-major X (R x p) and Y (R x q); false when C cannot be sized.
bool LanczosBlockInner(const LanczosBlock& X, const LanczosBlock& Y, LanczosBlock& C) {
  if (!ResizeLinAlgMatrix(C, X.cols, Y.cols)) return false;
  if (X.cols == 0 || Y.cols == 0) return true;
  if (X.rows == 0) {
    std::fill(C.data.begin(), C.data.end(), 0.0);
    return true;
  }
  lapack::Dgemm('T', 'N', int(X.cols), int(Y.cols), int(X.rows), 1.0, X.data.data(), LanczosLd(X.rows),
                Y.data.data(), LanczosLd(Y.rows), 0.0, C.data.data(), LanczosLd(X.cols));
  return true;
}

// Y -= X C for X (R x p), C (p x q) and Y (R x q).
void LanczosBlockSubtract(const LanczosBlock& X, const LanczosBlock& C, LanczosBlock& Y) {
  if (Y.rows == 0 || Y.cols == 0 || X.cols == 0) return;
  lapack::Dgemm('N', 'N', int(Y.rows), int(Y.cols), int(X.cols), -1.0, X.data.data(), LanczosLd(X.rows),
                C.data.data(), LanczosLd(C.rows), 1.0, Y.data.data(), LanczosLd(Y.rows));
}

}  // namespace

void BlockLanczos(const LinAlg::LinearMap<double, std::vector<double>, std::vector<double>>& map,
                  const LinAlg::Matrix<double>& V0, unsigned& n, double tol, std::vector<LinAlg::Matrix<double>>& A,
                  std::vector<LinAlg::Matrix<double>>& B, std::vector<LinAlg::Matrix<double>>& Q) {
  A.clear();
  B.clear();
  Q.clear();
  if (n == 0) {
    std::printf("Error in BlockLanczos: at least one step is needed, none done\n");
    return;
  }
  if (V0.rowMajor || V0.data.size() != size_t(V0.rows) * V0.cols || V0.rows > unsigned(INT_MAX) ||
      V0.cols > unsigned(INT_MAX)) {
    std::printf("Error in BlockLanczos: the start block of %u by %u vectors is not a column-major block, no step done\n",
                V0.rows, V0.cols);
    n = 0;
    return;
  }
  const unsigned asked = n;
  // Ends the run after `done` complete steps: A and B keep `done` blocks, Q one more. The lists
  // grow step by step, so a large step count reserves nothing up front.
  auto finish = [&](unsigned done) {
    n = done;
    A.resize(done);
    B.resize(done);
    Q.resize(done == 0 ? 0 : size_t(done) + 1);
  };
  A.resize(1);
  B.resize(1);
  Q.resize(2);

  Q[0].copy(V0);
  unsigned k = V0.cols;
  if (Q[0].data.size() != V0.data.size()) return finish(0);
  if (V0.rows > 0 && V0.cols > 0) LoewdinSVDOrthonormalize(Q[0], tol, k);
  if (k == 0 || V0.rows == 0 || V0.cols == 0) {
    std::printf("Error in BlockLanczos: the start block has rank 0, no step done\n");
    return finish(0);
  }
  if (!LanczosBlockInner(Q[0], V0, B[0])) return finish(0);
  if (!ResizeLinAlgMatrix(Q[1], Q[0].rows, Q[0].cols)) return finish(0);
  map.BlockEvaluate(Q[0], Q[1]);
  if (!LanczosBlockInner(Q[0], Q[1], A[0])) return finish(0);
  LanczosBlockSubtract(Q[0], A[0], Q[1]);
  LoewdinSVDOrthonormalize(Q[1], tol, k);
  if (k == 0) {
    std::printf("Complete deflation after %u iterations\n", 1u);
    return finish(1);
  }
  for (unsigned i = 1; i < asked; ++i) {
    A.emplace_back();
    B.emplace_back();
    Q.emplace_back();
    if (!ResizeLinAlgMatrix(Q[i + 1], Q[i].rows, Q[i].cols)) return finish(i);
    map.BlockEvaluate(Q[i], Q[i + 1]);
    if (!LanczosBlockInner(Q[i], Q[i + 1], A[i]) || !LanczosBlockInner(Q[i - 1], Q[i + 1], B[i])) return finish(i);
    LanczosBlockSubtract(Q[i], A[i], Q[i + 1]);
    LanczosBlockSubtract(Q[i - 1], B[i], Q[i + 1]);
    LoewdinSVDOrthonormalize(Q[i + 1], tol, k);
    if (k == 0) {
      std::printf("Complete deflation after %u iterations\n", i + 1);
      return finish(i + 1);
    }
  }
}
