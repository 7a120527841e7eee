/*
 * Solves the generalised eigenproblem H x = e S x for symmetric band matrices with LAPACK. S is
 * factorised, H is reduced to a standard problem, then to tridiagonal form, and that is
 * diagonalised while the transformations are gathered in the eigenvectors. H and S are overwritten
 * on the way. A size mismatch returns 1, whereas a failing LAPACK step throws.
 */
#include "atomic/hartree_fock/banded_eigen.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "numeric/blas_lapack.h"

namespace HartreeFock {

namespace {
void HfBandStepFailed(const char* step, int info) {
  std::printf("info @ %s = %d\n", step, info);
  std::fflush(stdout);
  throw std::runtime_error(std::string("SolveCatOwnerEquation: ") + step + " failed with info " + std::to_string(info));
}
}  // namespace

int SolveCatOwnerEquation(std::vector<double>& H, std::vector<double>& S, unsigned n, unsigned kd,
                          std::vector<double>& eigenvalues, std::vector<double>& eigenvectors) {
  const size_t nn = static_cast<size_t>(n) * n;
  if (H.size() != S.size() || H.size() != nn) {
    std::printf("error in SolveCatOwnerEquation: dimensions do not match: #H = %lu, #S = %lu, dim = %du",
                static_cast<unsigned long>(H.size()), static_cast<unsigned long>(S.size()), n);
    std::fflush(stdout);
    return 1;
  }
  eigenvalues.assign(n, 0.0);
  eigenvectors.assign(nn, 0.0);
  if (n == 0) return 0;
  const int N = static_cast<int>(n);
  // A bandwidth cannot exceed n - 1: kd = 9 with n = 5 becomes 4. This also keeps the k + 1 band
  // rows within the leading dimension N.
  const int k = static_cast<int>(kd < n ? kd : n - 1);
  std::vector<double> X(nn, 0.0), e(n > 1 ? n - 1 : 1, 0.0), work(2 * static_cast<size_t>(n), 0.0);
  int info = 0;
  dpbstf_("L", &N, &k, S.data(), &N, &info, 1);
  if (info != 0) HfBandStepFailed("dpbstf", info);
  dsbgst_("V", "L", &N, &k, &k, H.data(), &N, S.data(), &N, X.data(), &N, work.data(), &info, 1, 1);
  if (info != 0) HfBandStepFailed("dsbgst", info);
  // With "U" dsbtrd multiplies its rotations onto the matrix it is given, so it must start from
  // the X of dsbgst; dsteqr with "V" continues likewise. The columns then solve the original
  // problem, in ascending order of eigenvalue.
  eigenvectors = X;
  dsbtrd_("U", "L", &N, &k, H.data(), &N, eigenvalues.data(), e.data(), eigenvectors.data(), &N, work.data(), &info, 1,
          1);
  if (info != 0) HfBandStepFailed("dsbtrd", info);
  dsteqr_("V", &N, eigenvalues.data(), e.data(), eigenvectors.data(), &N, work.data(), &info, 1);
  if (info != 0) HfBandStepFailed("dsteqr", info);
  return 0;
}

}  // namespace HartreeFock
