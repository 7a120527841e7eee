// Block poles of dense Hermitian matrices, transforms of the weights to a new block size, and the
// placement of poles on an energy mesh.
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "greens/block/block_pole_internals.h"
#include "greens/block/block_pole_lists.h"

using namespace blockpoles;

namespace {

// Poles of H projected on the rows of T; V receives the eigenvectors (rows).
int PolesFromEigensystem(const CompactMatrixType* H, BlockListOfPoles* A, const CompactMatrixType* T,
                         CompactMatrixType* V, const char* who) {
  // Nothing is written to A or V before the last lines, so a failure on the way leaves both as
  // they were.
  if (H->Ni != H->Nj) {
    std::printf("Error in %s: H must be square, it is %u x %u\n", who, H->Ni, H->Nj);
    std::fflush(stdout);
    return 1;
  }
  const uint32_t n = H->Ni;
  if (T->Nj != n) {
    std::printf("Error in %s: T has %u columns but H has dimension %u\n", who, T->Nj, n);
    std::fflush(stdout);
    return 1;
  }
  std::vector<double> e(n, 0.0);
  CompactMatrixType vectors;
  if (CompactMatrixEigensystem(H, &vectors, e.data())) {
    std::printf("CompactMatrixEigensystem failed in %s\n", who);
    std::fflush(stdout);
    return 1;
  }
  // X(i, k) = <v_i|t_k> = sum_m conj(V_im) T_km.
  CompactMatrixType X;
  if (CompactMatrixMultiply('*', 'T', vectors, *T, &X)) {
    std::printf("CompactMatrixMultiply failed in %s\n", who);
    std::fflush(stdout);
    return 1;
  }
  // One pole is kept for each eigenvector, so equal eigenvalues give separate poles at the same
  // energy. Row i of X belongs to eigenvalue e[i], which lets energy and weight be filled from the
  // same index.
  BlockListOfPoles R;
  R.BlockSize = T->Ni;
  R.N = n;
  R.QComplex = X.QComplex ? 1 : 0;
  if (InitBlockListOfPoles(&R)) return 1;
  // The list inherits mu from H; BlockListOfPolesPlaceOnMesh later reads it as the energy that
  // weight must not cross.
  R.mu = H->mu;
  const uint32_t B = R.BlockSize;
  for (size_t i = 0; i < n; ++i) {
    if (R.QComplex) {
      Complex16* rec = Record<Complex16>(R, i);
      rec[0] = {e[i], 0.0};
      const Complex16* x = X.ComplexData() + i * B;
      for (uint32_t k = 0; k < B; ++k)
        for (uint32_t l = 0; l < B; ++l) {
          // W(k, l) = conj(x_k) x_l, with the conjugate on the row index, so the block is
          // Hermitian and its diagonal holds |x_k|^2.
          const Complex16 a{x[k].re, -x[k].im};
          rec[1 + size_t(k) * B + l] = a * x[l];
        }
    } else {
      double* rec = Record<double>(R, i);
      rec[0] = e[i];
      const double* x = X.RealData() + i * B;
      // The block is the outer product of row i of X with itself. For x = (0.6, 0.8) it is 0.36,
      // 0.48 / 0.48, 0.64 with trace 1.
      for (uint32_t k = 0; k < B; ++k)
        for (uint32_t l = 0; l < B; ++l) rec[1 + size_t(k) * B + l] = x[k] * x[l];
    }
  }
  *A = std::move(R);
  // The eigenvectors can be moved out only here, after X has been formed from them; row i of V
  // belongs to pole i.
  if (V != nullptr) *V = std::move(vectors);
  return 0;
}

enum class Sandwich { NC, cT };

// Builds the result in a local list and moves it into R at the end. Energies are copied one by one
// and each weight goes from A's block size to T.Ni, so T needs as many columns as A has orbitals.
int ReduceDim(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T, Sandwich kind) {
  if (T->Nj != A->BlockSize) {
    std::printf("BlockListOfPolesReduceDim failed as T.Nj (%i) != A.BlockSize (%i)\n", int(T->Nj), int(A->BlockSize));
    std::fflush(stdout);
    return 1;
  }
  BlockListOfPoles out;
  // A complex T makes the product complex even for a real list, so either input decides the
  // element kind.
  out.QComplex = (A->QComplex || T->QComplex) ? 1 : 0;
  out.BlockSize = T->Ni;
  out.N = A->N;
  if (InitBlockListOfPoles(&out)) return 1;
  for (size_t i = 0; i < A->N; ++i) {
    if (out.QComplex)
      *Record<Complex16>(out, i) = {A->Energy(i), 0.0};
    else
      *Record<double>(out, i) = A->Energy(i);
    const CompactMatrixType W = WeightMatrix(*A, i);
    CompactMatrixType product;
    const int status = kind == Sandwich::NC ? TransformCompactMatrixNC(W, *T, &product)
                                            : TransformCompactMatrixcT(W, *T, &product);
    if (status || product.Ni != out.BlockSize || product.Nj != out.BlockSize) {
      Say("Error in CompactMatrixMultiply3");
      continue;
    }
    SetWeightMatrix(out, i, product);
  }
  *R = std::move(out);
  return 0;
}

// Needs M >= 2 and a strictly rising mesh, which BlockListOfPolesPlaceOnMesh checks first. Weight
// is only added to the new records, so several poles can land on the same mesh point.
template <class T>
void DistributeOnMesh(const BlockListOfPoles& A, BlockListOfPoles& R, const double* mesh, size_t M) {
  const size_t bb = A.BlockElements();
  const double mu = A.mu;
  for (size_t j = 0; j < M; ++j) SetEnergy(Record<T>(R, j), mesh[j]);
  for (size_t p = 0; p < A.N; ++p) {
    const double E = A.Energy(p);
    const T* W = Record<T>(A, p) + 1;
    if (!(E >= mesh[0])) {  // below the mesh, or NaN
      AddScaled(Record<T>(R, 0) + 1, W, 1.0, bb);
      continue;
    }
    // After this test mesh[0] <= E < mesh[M - 1] holds, so the bisection starts from a valid
    // bracket.
    if (E >= mesh[M - 1]) {
      AddScaled(Record<T>(R, M - 1) + 1, W, 1.0, bb);
      continue;
    }
    // The interval m_g <= E < m_g+1 by bisection.
    size_t lo = 0, hi = M - 1;
    // Each step keeps mesh[lo] <= E < mesh[hi]; the loop ends with hi = lo + 1.
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      if (mesh[mid] <= E)
        lo = mid;
      else
        hi = mid;
    }
    // With mu strictly inside the interval the whole weight goes to the end on the pole's own
    // side, since a linear split would carry part of it across mu. A pole exactly at mu goes to
    // the lower end.
    if (mesh[lo] < mu && mu < mesh[hi]) {
      AddScaled(Record<T>(R, E > mu ? hi : lo) + 1, W, 1.0, bb);
    } else {
      // The linear split keeps both the total weight and the weighted mean energy. For mesh points
      // 1 and 3 and E = 1.5, x = 0.25: the upper point gets 0.25 and the lower 0.75, and 0.25 * 3
      // + 0.75 * 1 = 1.5.
      const double x = (E - mesh[lo]) / (mesh[hi] - mesh[lo]);
      AddScaled(Record<T>(R, hi) + 1, W, x, bb);
      AddScaled(Record<T>(R, lo) + 1, W, 1.0 - x, bb);
    }
  }
  T* a0 = Record<T>(R, M);
  const T* src = Record<T>(A, A.N);
  for (size_t k = 0; k < bb; ++k) a0[k] = src[k];
}

}  // namespace

int HermitianCompactMatrixToBlockListOfPoles(const CompactMatrixType* H, BlockListOfPoles* A,
                                             const CompactMatrixType* T) {
  return PolesFromEigensystem(H, A, T, nullptr, "HermitianCompactMatrixToBlockListOfPoles");
}

int HermitianCompactMatrixToBlockListOfPoles(const CompactMatrixType* H, BlockListOfPoles* A, unsigned B) {
  CompactMatrixType T;
  T.Ni = B;
  T.Nj = H->Nj;
  if (InitCompactMatrix(&T)) return 1;
  // The leading B x n identity as T projects on the first B basis states of H; for B > n the rows
  // past n get no entry.
  for (uint32_t i = 0; i < B && i < T.Nj; ++i) T.Re(i, i) = 1.0;
  return PolesFromEigensystem(H, A, &T, nullptr, "HermitianCompactMatrixToBlockListOfPoles");
}

int HermitianCompactMatrixToBlockListOfPolesWithEigenstates(const CompactMatrixType* H, BlockListOfPoles* A,
                                                            const CompactMatrixType* T, CompactMatrixType* V) {
  return PolesFromEigensystem(H, A, T, V, "HermitianCompactMatrixToBlockListOfPolesWithEigenstates");
}

int BlockListOfPolesReduceDimNC(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T) {
  return ReduceDim(A, R, T, Sandwich::NC);
}

int BlockListOfPolesReduceDimcT(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T) {
  return ReduceDim(A, R, T, Sandwich::cT);
}

int BlockListOfPolesPlaceOnMesh(BlockListOfPoles* A, const double* mesh, int M) {
  if (M < 2) {
    Say("Error: The mesh should contain at least 2 points.\nSetting N=2.");
    return 1;
  }
  for (int i = 1; i < M; ++i) {
    // The negated comparison also refuses NaN mesh points. A positive spacing keeps the division
    // in the linear split away from zero.
    if (!(mesh[i] - mesh[i - 1] >= 2.220446049250313e-16)) {
      std::printf("The mesh points are two dense or not in correct order:\nNo. %d - %15.10E \nNo. %d - %15.10E\n", i - 1,
                  mesh[i - 1], i, mesh[i]);
      std::fflush(stdout);
      return 1;
    }
  }
  BlockListOfPoles R;
  R.N = uint32_t(M);
  R.BlockSize = A->BlockSize;
  R.QComplex = A->QComplex;
  if (InitBlockListOfPoles(&R)) {
    Say("malloc failed in BlockListOfPolesPlaceOnMesh");
    return 1;
  }
  if (A->QComplex)
    DistributeOnMesh<Complex16>(*A, R, mesh, size_t(M));
  else
    DistributeOnMesh<double>(*A, R, mesh, size_t(M));
  // Only storage and pole count are replaced; block size and element kind are the same in R, and A
  // keeps its own mu.
  A->Poles.swap(R.Poles);
  A->N = uint32_t(M);
  return 0;
}
