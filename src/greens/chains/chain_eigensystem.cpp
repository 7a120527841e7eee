// Chain and star eigen-solvers: dstevd, with dstev as the fallback.
#include "greens/chains/chain_eigensystem.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "greens/chains/star_lanczos.h"
#include "numeric/lapack_wrappers.h"


namespace {

// Diagonalises into values (and z when wanted, column k = eigenvector k, so row-major row k).
int ChainSolve(const TriDiagonalMatrixType& M, double* values, double* z, const char* caller) {
  const int n = int(M.N);
  // Leaving here keeps off[n - 1] in load from indexing before the array; values is not touched
  // for an empty chain.
  if (n == 0) return 0;
  std::vector<double> off, work;
  std::vector<int> iwork;
  try {
    off.resize(n);
    // This is the minimum dstevd asks for with eigenvectors, 1 + 4n + n^2, so n = 10 takes 141
    // doubles. The same buffer covers the smaller need without vectors and the 2n - 2 doubles of
    // dstev in the fallback.
    work.resize(1 + 4 * size_t(n) + size_t(n) * n);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of work failed in TriDiagonalMatrixToEigensystem\n");
    return 1;
  }
  try {
    iwork.resize(3 + 5 * size_t(n));
  } catch (const std::bad_alloc&) {
    std::printf("malloc of iwork failed in TriDiagonalMatrixToEigensystem\n");
    return 1;
  }
  // Moves the sites a[1..N] and the couplings b[1..N-1] to index 0; a[0] and b[0] are not part of
  // the matrix. It is a lambda because both solvers overwrite values and off, so each attempt
  // needs a fresh copy.
  auto load = [&]() {
    for (int i = 0; i < n; ++i) values[i] = M.a[i + 1];
    for (int i = 0; i + 1 < n; ++i) off[i] = M.b[i + 1];
    off[n - 1] = 0.0;
  };
  load();
  const char job = z ? 'V' : 'N';
  const int ldz = std::max(1, n);
  const int lwork = int(work.size()), liwork = int(iwork.size());
  double zdummy = 0.0;
  // With job 'N' LAPACK does not reference z, but it still gets a valid pointer.
  double* zz = z ? z : &zdummy;
  int info = lapack::Dstevd(job, n, values, off.data(), zz, ldz, work.data(), lwork, iwork.data(), liwork);
  if (info != 0) {
    std::printf("dstevd failed in %s with info value %i\n", caller, info);
    std::printf("While working on matrix %s\n", M.name);
    std::printf("continue diagonalization with dstev\n");
    std::fflush(stdout);
    // The failed dstevd may have left values and off partly reduced, so dstev must start again
    // from M.
    load();
    info = lapack::Dstev(job, n, values, off.data(), zz, ldz, work.data());
    if (info != 0) {
      std::printf("Also dstev failed with info value %i\n", info);
      std::printf("I don't know what to do\n");
      std::printf("ERROR!!!!!!!!!!!\n");
      std::fflush(stdout);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int TriDiagonalMatrixToEigensystemVectors(const TriDiagonalMatrixType& M, double* values,
                                          std::vector<double>& vectors, const char* caller) {
  try {
    // LAPACK stores eigenvector k as a contiguous column of N doubles, which is row k here, so no
    // transpose is needed.
    vectors.assign(size_t(M.N) * M.N, 0.0);
  } catch (const std::bad_alloc&) {
    std::printf("InitMatrix(T) failed in TriDiagonalMatrixToEigensystem\n");
    return 1;
  }
  return ChainSolve(M, values, vectors.data(), caller);
}

int TriDiagonalMatrixToEigenvalues(const TriDiagonalMatrixType& M, double* values) {
  // The null z selects job 'N', eigenvalues only.
  return ChainSolve(M, values, nullptr, "TriDiagonalMatrixToEigensystem");
}

int AndersonMatrixToEigensystemVectors(const AndersonMatrixType& S, double shift, std::vector<double>& vectors,
                                       unsigned& count, double* values) {
  TriDiagonalMatrixType chain;
  std::vector<double> U;
  unsigned rows = 0;
  if (AndersonMatrixToTriDiagonalMatrixVectors(S, U, rows, &chain, S.N) != 0) {
    std::printf("AndersonMatrixToTriDiagonalMatrix failed in AndersonMatrixToEigensystem\n");
    return 1;
  }
  // The first chain site is the impurity.
  if (chain.N >= 1) chain.a[1] += shift;
  std::vector<double> V;
  if (TriDiagonalMatrixToEigensystemVectors(chain, values, V) != 0) {
    std::printf("TriDiagonalMatrixToEigensystem failed in AndersonMatrixToEigensystem\n");
    return 1;
  }
  // n is smaller than dim when the tridiagonalisation stopped early, so the strides differ: V has
  // rows of n, U and vectors rows of dim. With n = 2 and dim = 5, row 1 starts at 2 in V and at 5
  // in the others.
  const size_t n = chain.N, dim = S.N;
  count = chain.N;
  try {
    vectors.assign(n * dim, 0.0);
  } catch (const std::bad_alloc&) {
    std::printf("MatrixMultiply failed in AndersonMatrixToEigensystem\n");
    return 1;
  }
  // vectors = V U: eigenvector k over the chain sites carried back into the star's basis.
  for (size_t k = 0; k < n; ++k)
    for (size_t s = 0; s < n; ++s) {
      const double v = V[k * n + s];
      // Skipping a zero only saves work; the sum builds on the zeros set by assign.
      if (v == 0.0) continue;
      const double* u = U.data() + s * dim;
      double* out = vectors.data() + k * dim;
      for (size_t i = 0; i < dim; ++i) out[i] += v * u[i];
    }
  return 0;
}
