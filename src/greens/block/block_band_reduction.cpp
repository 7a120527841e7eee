// Block band reduction of dense Hermitian matrices (block Lanczos with deflation) and the
// eigen-decomposition of block chains through LAPACK's band reduction.
#include <algorithm>
#include <cstring>
#include <vector>

#include "greens/block/block_chain_internals.h"
#include "greens/block/block_chains.h"
#include "greens/chains/chain_eigensystem.h"
#include "greens/chains/green_records.h"
#include "host/verbosity.h"
#include "manybody/ortho/matrix_orthonormalize.h"
#include "numeric/lapack_wrappers.h"

using namespace blockchain;

namespace {

inline double Cj(double x) { return x; }
inline Cx Cj(Cx z) { return Conj(z); }
template <class T> T FromCx(Cx z);
template <> double FromCx<double>(Cx z) { return z.re; }
template <> Cx FromCx<Cx>(Cx z) { return z; }
inline Cx ToCx(double x) { return {x, 0.0}; }
inline Cx ToCx(Cx z) { return z; }

// G (col-major r x s) = X^H Y for row-major X (r x M) and Y (s x M): G(a, b) = <x_a|y_b>.
// The chain a script gets back is the same bits at every thread count: its products stay on one
// thread up to the dense-product border.
void Overlap(const double* X, int r, const double* Y, int s, int M, double* G) {
  const lapack::DenseProductScope sameBits(double(r) * double(s) * double(M));
  lapack::Dgemm('T', 'N', r, s, M, 1.0, X, M, Y, M, 0.0, G, r);
}
void Overlap(const Cx* X, int r, const Cx* Y, int s, int M, Cx* G) {
  const lapack::DenseProductScope sameBits(double(r) * double(s) * double(M));
  lapack::Zgemm('C', 'N', r, s, M, {1, 0}, X, M, Y, M, {0, 0}, G, r);
}
// W (row-major n x M) -= G^T-combination: w_a -= sum_v G(v, a) q_v, G col-major K x n.
void Subtract(const double* Q, int K, const double* G, int n, int M, double* W) {
  const lapack::DenseProductScope sameBits(double(M) * double(n) * double(K));
  lapack::Dgemm('N', 'N', M, n, K, -1.0, Q, M, G, K, 1.0, W, M);
}
void Subtract(const Cx* Q, int K, const Cx* G, int n, int M, Cx* W) {
  const lapack::DenseProductScope sameBits(double(M) * double(n) * double(K));
  lapack::Zgemm('N', 'N', M, n, K, {-1, 0}, Q, M, G, K, {1, 0}, W, M);
}
// W (row-major n x M) = Q H^T, H row-major M x M.
void ApplyH(const double* H, const double* Q, int n, int M, double* W) {
  const lapack::DenseProductScope sameBits(double(M) * double(M) * double(n));
  lapack::Dgemm('T', 'N', M, n, M, 1.0, H, M, Q, M, 0.0, W, M);
}
void ApplyH(const Cx* H, const Cx* Q, int n, int M, Cx* W) {
  const lapack::DenseProductScope sameBits(double(M) * double(M) * double(n));
  lapack::Zgemm('T', 'N', M, n, M, {1, 0}, H, M, Q, M, {0, 0}, W, M);
}

template <class T> T* Data(CompactMatrixType& M);
template <> double* Data<double>(CompactMatrixType& M) { return M.RealData(); }
template <> Cx* Data<Cx>(CompactMatrixType& M) { return M.ComplexData(); }
template <class T> const T* Data(const CompactMatrixType& M) { return Data<T>(const_cast<CompactMatrixType&>(M)); }

template <class T> T* ChainBlock(BlockTriDiagonalMatrixType* c, bool diag, size_t k);
template <> double* ChainBlock<double>(BlockTriDiagonalMatrixType* c, bool diag, size_t k) {
  return (diag ? c->ARe.data() : c->BRe.data()) + k * c->BlockSize * c->BlockSize;
}
template <> Cx* ChainBlock<Cx>(BlockTriDiagonalMatrixType* c, bool diag, size_t k) {
  return (diag ? c->A.data() : c->B.data()) + k * c->BlockSize * c->BlockSize;
}

// Rows of W through an orthonormalisation of the matrix code; W keeps M columns.
template <class T>
void Orthonormalize(std::vector<T>& W, uint32_t& n, int M, double threshold, bool svd) {
  CompactMatrixType X;
  X.Ni = n;
  X.Nj = uint32_t(M);
  X.QComplex = std::is_same_v<T, Cx> ? 1 : 0;
  X.data.assign(reinterpret_cast<const double*>(W.data()),
                reinterpret_cast<const double*>(W.data()) + size_t(n) * M * (X.QComplex ? 2 : 1));
  if (svd)
    CompactMatrixSVDOrthogonalizeRow(&X, threshold, true);
  else
    CompactMatrixGramSchmidtOrthogonalizeRow(&X, threshold, false);
  n = X.Ni;
  W.assign(Data<T>(X), Data<T>(X) + size_t(n) * M);
}

// The size below which a singular value of vectors made from W (rows of M elements) is rounding:
// 16 eps sqrt(M) |W| (Frobenius norm).
template <class T>
double RoundingScale(const std::vector<T>& W, int M) {
  double sizeSquared = 0.0;
  for (const T& x : W) sizeSquared += Abs2(ToCx(x));
  return 16.0 * 2.220446049250313e-16 * std::sqrt(double(M) * sizeSquared);
}

// A threshold that keeps the k largest singular values of the rows of W (n x M, row-major, 0 < k < n)
// and drops the others: the geometric mean of the k-th and the (k+1)-th (the orthonormalisation's own
// decomposition may round them a little differently; this stays clear of both). 0 when there are no
// more than k of them, -1 when the decomposition failed.
template <class T>
double CutAfter(const std::vector<T>& W, uint32_t n, int M, uint32_t k) {
  const size_t count = std::min<size_t>(n, size_t(M));
  if (k == 0 || size_t(k) >= count) return 0.0;
  std::vector<T> X(W.begin(), W.begin() + size_t(n) * M);
  std::vector<double> sigma(count);
  const size_t lwork = 5 * (size_t(n) + size_t(M)) + 64;
  std::vector<T> work(lwork);
  int info;
  // The rows are the columns of a column-major M x n matrix.
  if constexpr (std::is_same_v<T, Cx>) {
    std::vector<double> rwork(5 * count);
    info = lapack::Zgesvd('N', 'N', M, int(n), X.data(), M, sigma.data(), nullptr, 1, nullptr, 1, work.data(),
                          int(lwork), rwork.data());
  } else {
    info = lapack::Dgesvd('N', 'N', M, int(n), X.data(), M, sigma.data(), nullptr, 1, nullptr, 1, work.data(),
                          int(lwork));
  }
  return info == 0 ? std::sqrt(sigma[k - 1] * sigma[k]) : -1.0;
}

// The band reduction itself; H is either a full matrix (Hfull) or a diagonal (Hdiag).
template <class T>
int BandReduce(const T* Hfull, const double* Hdiag, int M, const CompactMatrixType* H, CompactMatrixType* S,
               BlockTriDiagonalMatrixType* chain, double threshold, unsigned NTri, unsigned NOrtho,
               bool ReOrthogonalize, bool ReturnU) {
  const uint32_t B = S->Ni;
  *chain = BlockTriDiagonalMatrixType();
  chain->BlockSize = B;
  chain->QComplex = std::is_same_v<T, Cx> ? 1 : 0;
  chain->N = std::min<unsigned>(uint32_t(M), NTri);
  if (InitBlockTridiagonalMatrix(chain)) return 1;
  std::snprintf(chain->name, sizeof chain->name, "%s", H ? H->name : "Matrix");
  chain->mu = H ? H->mu : 0.0;
  const uint32_t N = chain->N;
  if (N == 0) return 0;
  for (uint32_t i = 0; i < B; ++i) ChainBlock<T>(chain, false, 0)[i * B + i] = T{};

  std::vector<T> basis;  // rows of Q_1, Q_2, ... one after the other
  std::vector<size_t> start{0};
  std::vector<uint32_t> rows;
  std::vector<T> W(Data<T>(*S), Data<T>(*S) + size_t(B) * M), G;
  uint32_t n = B;
  // Singular values of the start vectors within the rounding of their size count as 0 (see below).
  const double startCut = std::max(threshold, RoundingScale(W, M));
  Orthonormalize(W, n, M, startCut, true);
  if (n != B) {
    VerbosityPrintf(0x1, "Reduce dimension from %u to %u in block %u\n", B, n, 0u);
    for (uint32_t k = 1; k <= N; ++k) chain->BlockSizes[k] = n;
  }
  // The second pass works on orthonormal rows: a cut in the units of the start vectors (above 1
  // for weights of 1e30) dropped every row of them, and the chain of weights of 1e30 was 0. Its
  // cut is the threshold or the rounding of rows of norm 1.
  if (ReOrthogonalize && n > 0) Orthonormalize(W, n, M, std::max(threshold, RoundingScale(W, M)), false);
  uint32_t K = 1;  // complete blocks
  if (n == 0) {
    chain->N = 1;
  } else {
    basis = W;
    rows.push_back(n);
    start.push_back(size_t(n));
    // B[0] = S Q_1^+ : B[0](i, j) = <q_{1,j}|s_i>.
    G.resize(size_t(n) * B);
    Overlap(basis.data(), int(n), Data<T>(*S), int(B), M, G.data());
    for (uint32_t i = 0; i < B; ++i)
      for (uint32_t j = 0; j < n; ++j) ChainBlock<T>(chain, false, 0)[i * B + j] = G[j + size_t(i) * n];
    for (uint32_t j = 1; j <= N; ++j) {
      const uint32_t nj = rows[j - 1];
      const T* Qj = basis.data() + start[j - 1] * M;
      W.assign(size_t(nj) * M, T{});
      if (Hdiag) {
        for (uint32_t a = 0; a < nj; ++a)
          for (int x = 0; x < M; ++x) W[size_t(a) * M + x] = Qj[size_t(a) * M + x] * Hdiag[x];
      } else {
        ApplyH(Hfull, Qj, int(nj), M, W.data());
      }
      // What the projections below leave of H Q_j is known only to the rounding of H Q_j itself.
      // A threshold under that scale (the star conversion's 2.2e-16, a SingularValue of 1e-300)
      // normalised rounding into new vectors that are not orthogonal to the basis, levels of O(1)
      // coupling, and the chain became that of another function. Singular values up to that scale
      // count as 0 whatever the threshold.
      const double cut = std::max(threshold, RoundingScale(W, M));
      // A[j](a, b) = <q_{j,a}|H|q_{j,b}>, B[j-1](a, b) = <q_{j-1,a}|H|q_{j,b}>.
      G.resize(size_t(B) * B);
      Overlap(Qj, int(nj), W.data(), int(nj), M, G.data());
      for (uint32_t a = 0; a < nj; ++a)
        for (uint32_t b = 0; b < nj; ++b) ChainBlock<T>(chain, true, j)[a * B + b] = G[a + size_t(b) * nj];
      if (j > 1) {
        const uint32_t np = rows[j - 2];
        Overlap(basis.data() + start[j - 2] * M, int(np), W.data(), int(nj), M, G.data());
        for (uint32_t a = 0; a < np; ++a)
          for (uint32_t b = 0; b < nj; ++b) ChainBlock<T>(chain, false, j - 1)[a * B + b] = G[a + size_t(b) * np];
      }
      if (j == N) break;
      uint32_t m = nj;
      bool ended = false;
      for (;;) {
        // Projection on the most recent NOrtho blocks (all blocks with ReOrthogonalize), twice.
        unsigned lo = NOrtho == 0 ? j + 1 : (j + 1 > NOrtho ? j + 1 - NOrtho : 1);
        if (ReOrthogonalize) lo = 1;
        if (lo <= j) {
          size_t r0 = start[lo - 1], Kr = start[j] - r0;
          G.resize(Kr * m);
          for (int pass = 0; pass < 2; ++pass) {
            Overlap(basis.data() + r0 * M, int(Kr), W.data(), int(m), M, G.data());
            Subtract(basis.data() + r0 * M, int(Kr), G.data(), int(m), M, W.data());
          }
        }
        // The basis already spans the whole space, or the new block would take it past its
        // dimension: what is left of W beyond that is rounding, and no vector of it can be
        // orthogonal to the basis. Such rows are dropped, those that carry least first.
        // The directions beyond the space's dimension are those of the smallest singular values of
        // W, not its weakest rows: two strong rows may share one direction while a weaker one holds
        // the other, and dropping rows lost that direction (and a state of the function).
        const size_t held = start[j];
        uint32_t before = m;
        double rowCut = cut;
        if (held >= size_t(M)) {
          m = 0;
        } else if (held + m > size_t(M)) {
          const double surplus = CutAfter(W, m, M, uint32_t(size_t(M) - held));
          if (surplus < 0.0) {
            Line("dgesvd/zgesvd failed in CompactMatrixBlockBandDiagonalize");
            return 1;
          }
          rowCut = std::max(cut, surplus);
        }
        if (m > 0) Orthonormalize(W, m, M, rowCut, true);
        if (m < before) {
          VerbosityPrintf(0x1, "Reduce dimension from %u to %u in block %u\n", before, m, j);
          for (uint32_t k = j + 1; k <= N; ++k) chain->BlockSizes[k] = m;
          if (m == 0) break;
          continue;
        }
        break;
      }
      if (m == 0) {
        chain->N = j;
        ended = true;
      }
      if (ended) break;
      if (ReOrthogonalize) Orthonormalize(W, m, M, std::max(threshold, RoundingScale(W, M)), false);
      basis.insert(basis.end(), W.begin(), W.end());
      rows.push_back(m);
      start.push_back(start.back() + m);
      ++K;
    }
  }
  if (ReturnU) {
    K = std::min<uint32_t>(K, chain->N);
    size_t total = K <= rows.size() ? start[K] : 0;
    CompactMatrixType U;
    U.Ni = uint32_t(total);
    U.Nj = uint32_t(M);
    U.QComplex = chain->QComplex;
    try {
      U.data.assign(reinterpret_cast<const double*>(basis.data()),
                    reinterpret_cast<const double*>(basis.data()) + total * M * (U.QComplex ? 2 : 1));
    } catch (const std::bad_alloc&) {
      Line(U.QComplex ? "Realloc failed in ResizeCompactMatrix for complex allocation"
                      : "Realloc failed in ResizeCompactMatrix for real allocation");
      return 1;
    }
    std::memcpy(U.name, S->name, sizeof U.name);
    U.a0 = S->a0;
    U.b0 = S->b0;
    U.mu = S->mu;
    U.QUserdata = S->QUserdata;
    *S = std::move(U);
  }
  return 0;
}

bool CheckShapes(const CompactMatrixType* H, const CompactMatrixType* S, const char* caller) {
  if (H->Ni != H->Nj || (H->Ni > 0 && S->Nj != H->Ni)) {
    std::printf("Error in %s: the matrix is %u x %u and the start vectors have %u columns\n", caller, H->Ni, H->Nj,
                S->Nj);
    return false;
  }
  return true;
}

}  // namespace

int CompactMatrixBlockBandDiagonalizeReal(const CompactMatrixType* H, CompactMatrixType* S,
                                          BlockTriDiagonalMatrixType* chain, double threshold, unsigned NTri,
                                          unsigned NOrtho, bool ReOrthogonalize, bool ReturnU) {
  if (!CheckShapes(H, S, "CompactMatrixBlockBandDiagonalizeReal")) return 1;
  if (H->QComplex || S->QComplex) {
    Line("Error in CompactMatrixBlockBandDiagonalizeReal: the matrix and the start vectors must be real");
    return 1;
  }
  return BandReduce<double>(H->RealData(), nullptr, int(H->Ni), H, S, chain, threshold, NTri, NOrtho,
                            ReOrthogonalize, ReturnU);
}

int CompactMatrixBlockBandDiagonalizeComplex(const CompactMatrixType* H, CompactMatrixType* S,
                                             BlockTriDiagonalMatrixType* chain, double threshold, unsigned NTri,
                                             unsigned NOrtho, bool ReOrthogonalize, bool ReturnU) {
  if (!CheckShapes(H, S, "CompactMatrixBlockBandDiagonalizeComplex")) return 1;
  if (!H->QComplex || !S->QComplex) {
    Line("Error in CompactMatrixBlockBandDiagonalizeComplex: the matrix and the start vectors must be complex");
    return 1;
  }
  return BandReduce<Cx>(H->ComplexData(), nullptr, int(H->Ni), H, S, chain, threshold, NTri, NOrtho,
                        ReOrthogonalize, ReturnU);
}

int CompactMatrixBlockBandDiagonalize(const CompactMatrixType* H, CompactMatrixType* S,
                                      BlockTriDiagonalMatrixType* chain, double threshold, unsigned NTri,
                                      unsigned NOrtho, bool ReOrthogonalize, bool ReturnU) {
  if (!CheckShapes(H, S, "CompactMatrixBlockBandDiagonalize")) return 1;
  if (H->Ni == 0) {
    *chain = BlockTriDiagonalMatrixType();
    chain->BlockSize = S->Ni;
    if (InitBlockTridiagonalMatrix(chain)) return 1;
    std::snprintf(chain->name, sizeof chain->name, "%s", H->name);
    chain->mu = H->mu;
    return 0;
  }
  if (H->QComplex && !S->QComplex) {
    CompactMatrixType Sc = *S;
    if (MakeCompactRealMatrixComplex(&Sc)) return 1;  // S as given
    int status = CompactMatrixBlockBandDiagonalizeComplex(H, &Sc, chain, threshold, NTri, NOrtho, ReOrthogonalize,
                                                          ReturnU);
    if (status == 0) *S = std::move(Sc);
    return status;
  }
  if (!H->QComplex && S->QComplex) {
    CompactMatrixType Hc = *H;
    if (MakeCompactRealMatrixComplex(&Hc)) return 1;
    return CompactMatrixBlockBandDiagonalizeComplex(&Hc, S, chain, threshold, NTri, NOrtho, ReOrthogonalize,
                                                    ReturnU);
  }
  if (H->QComplex)
    return CompactMatrixBlockBandDiagonalizeComplex(H, S, chain, threshold, NTri, NOrtho, ReOrthogonalize, ReturnU);
  return CompactMatrixBlockBandDiagonalizeReal(H, S, chain, threshold, NTri, NOrtho, ReOrthogonalize, ReturnU);
}

int DiagonalMatrixBlockTridiagonalize(const double* diagonal, const CompactMatrixType* start, CompactMatrixType* U,
                                      BlockTriDiagonalMatrixType* chain, double, double threshold) {
  const int M = int(start->Nj);
  CompactMatrixType D;  // only its label and words enter the chain
  D.Ni = D.Nj = uint32_t(M);
  *U = *start;
  if (M == 0) {
    *chain = BlockTriDiagonalMatrixType();
    chain->BlockSize = start->Ni;
    if (InitBlockTridiagonalMatrix(chain)) return 1;
    std::snprintf(chain->name, sizeof chain->name, "%s", D.name);
    return 0;
  }
  if (U->QComplex)
    BandReduce<Cx>(nullptr, diagonal, M, &D, U, chain, threshold, unsigned(M), unsigned(M), true, true);
  else
    BandReduce<double>(nullptr, diagonal, M, &D, U, chain, threshold, unsigned(M), unsigned(M), true, true);
  return 0;
}

// ---------------------------------------------------------------- eigen-decomposition of chains

namespace {

template <class T>
int ChainEigen(const BlockTriDiagonalMatrixType* chain, const uint32_t* sizes, double* values,
               CompactMatrixType* vectors, const char* caller) {
  const uint32_t B = chain->BlockSize, N = chain->N;
  size_t Dz = 0;
  for (uint32_t k = 1; k <= N; ++k) Dz += sizes ? std::min(sizes[k], B) : B;
  if (N == 0 || Dz == 0) return 0;
  if (!lapack::FitsInt(Dz * 2 * B)) {
    std::printf("ERROR: malloc failed in %s\n", caller);
    return 1;
  }
  const int D = int(Dz), KD = std::max(1, int(2 * B) - 1), LDAB = KD + 1;
  std::vector<T> band, work, q;
  try {
    band.assign(size_t(LDAB) * D, T{});
    work.assign(size_t(D) + 1, T{});
    if (vectors) q.assign(size_t(D) * D, T{});
  } catch (const std::bad_alloc&) {
    std::printf("ERROR: malloc failed in %s\n", caller);
    return 1;
  }
  std::vector<Cx> blk(size_t(B) * B), cpl(size_t(B) * B);
  size_t o = 0;
  for (uint32_t k = 1; k <= N; ++k) {
    uint32_t nk = sizes ? std::min(sizes[k], B) : B;
    uint32_t nn = k < N ? (sizes ? std::min(sizes[k + 1], B) : B) : 0;
    ChainA(*chain, k, blk.data());
    if (k < N) ChainB(*chain, k, cpl.data());
    for (uint32_t r = 0; r < nk; ++r) {
      T* col = band.data() + (o + r) * LDAB;
      int p = 0;
      for (uint32_t c = r; c < nk; ++c) col[p++] = FromCx<T>(blk[r * B + c]);
      for (uint32_t c = 0; c < nn; ++c) col[p++] = FromCx<T>(cpl[r * B + c]);
    }
    o += nk;
  }
  TriDiagonalMatrixType tri;
  tri.N = uint32_t(D);
  tri.a.assign(size_t(D) + 1, 0.0);
  tri.b.assign(size_t(D) + 1, 0.0);
  int info = 0;
  const char vect = vectors ? 'V' : 'N', uplo = 'L';
  int ldq = vectors ? D : 1;
  T qdummy{};
  if constexpr (std::is_same_v<T, double>) {
    dsbtrd_(&vect, &uplo, &D, &KD, band.data(), &LDAB, tri.a.data() + 1, tri.b.data() + 1,
            vectors ? q.data() : &qdummy, &ldq, work.data(), &info, 1, 1);
  } else {
    lapack::PaddedBlock pb(band.data(), LDAB, D), pw(work.data(), int(work.size()), 1);
    lapack::PaddedBlock pq(vectors ? q.data() : nullptr, D, D);
    zhbtrd_(&vect, &uplo, &D, &KD, pb.get(), &LDAB, tri.a.data() + 1, tri.b.data() + 1,
            vectors ? pq.get() : &qdummy, &ldq, pw.get(), &info, 1, 1);
  }
  if (info != 0) {
    std::printf("ERROR: %s failed in %s with INFO %i\n", std::is_same_v<T, double> ? "dsbtrd" : "zhbtrd", caller,
                info);
    return 1;
  }
  if (!vectors) {
    TriDiagonalMatrixToEigenvalues(tri, values);
    return 0;
  }
  std::vector<double> Z;
  if (TriDiagonalMatrixToEigensystemVectors(tri, values, Z, caller) != 0) return 1;
  // Row m of Z Q^T (LAPACK's Q read row by row) is an eigenvector of conj(H); conjugated it is one of H.
  CompactMatrixType V;
  V.Ni = V.Nj = uint32_t(D);
  V.QComplex = std::is_same_v<T, Cx> ? 1 : 0;
  if (InitCompactMatrix(&V)) {
    Line("Could not initialize matrix in CompactMatrixMultiply");
    return 1;
  }
  // The eigenvectors the same bits at every thread count, as the other dense results.
  const lapack::DenseProductScope sameBits(lapack::Cube(D));
  if constexpr (std::is_same_v<T, double>) {
    lapack::Dgemm('N', 'N', D, D, D, 1.0, q.data(), D, Z.data(), D, 0.0, V.RealData(), D);
  } else {
    std::vector<Cx> Zc(Z.size());
    for (size_t e = 0; e < Z.size(); ++e) Zc[e] = {Z[e], 0.0};
    lapack::Zgemm('N', 'N', D, D, D, {1, 0}, q.data(), D, Zc.data(), D, {0, 0}, V.ComplexData(), D);
    for (size_t e = 0; e < size_t(D) * D; ++e) V.ComplexData()[e].im = -V.ComplexData()[e].im;
  }
  *vectors = std::move(V);
  return 0;
}

}  // namespace

int BlockTriDiagonalMatrixEigenValues(const BlockTriDiagonalMatrixType* chain, double* values) {
  if (chain->QComplex) return ChainEigen<Cx>(chain, nullptr, values, nullptr, "BlockTriDiagonalMatrixEigenValues");
  return ChainEigen<double>(chain, nullptr, values, nullptr, "BlockTriDiagonalMatrixEigenValues");
}

int BlockTriDiagonalMatrixEigenSystem(const BlockTriDiagonalMatrixType* chain, double* values,
                                      CompactMatrixType* vectors) {
  if (chain->QComplex) return ChainEigen<Cx>(chain, nullptr, values, vectors, "BlockTriDiagonalMatrixEigenSystem");
  return ChainEigen<double>(chain, nullptr, values, vectors, "BlockTriDiagonalMatrixEigenSystem");
}

int BlockTriDiagonalMatrixEigenSystemWithDeflation(const BlockTriDiagonalMatrixType* chain, double* values,
                                                   CompactMatrixType* vectors, const uint32_t* sizes) {
  const char* name = "BlockTriDiagonalMatrixEigenSystemWithDeflation";
  if (chain->QComplex) return ChainEigen<Cx>(chain, sizes, values, vectors, name);
  return ChainEigen<double>(chain, sizes, values, vectors, name);
}

int BlockAndersonMatrixEigenSystem(const BlockAndersonMatrixType*, double*, CompactMatrixType*) {
  Line("Not implemented BlockAndersonMatrixEigenSystem");
  return 1;
}
int BlockAndersonMatrixEigenValues(const BlockAndersonMatrixType*, double*) {
  Line("Not implemented BlockAndersonMatrixEigenValues");
  return 1;
}

// ---------------------------------------------------------------- block Lanczos without
// re-orthogonalisation. The rows of Q_k are the conjugates of the level vectors, so that
// A[k] = Q_k M Q_k^H and B[k] = C_k are the chain's blocks.

namespace {

void PutChainBlock(BlockTriDiagonalMatrixType* T, bool diag, size_t k, const CompactMatrixType& X) {
  const size_t bb = size_t(T->BlockSize) * T->BlockSize;
  for (size_t e = 0; e < bb; ++e) {
    Cx v = X.QComplex ? X.ComplexData()[e] : Cx{X.data[e], 0.0};
    if (T->QComplex)
      (diag ? T->A : T->B)[k * bb + e] = v;
    else
      (diag ? T->ARe : T->BRe)[k * bb + e] = v.re;
  }
}

}  // namespace

int CompactMatrixBlockBandTridiagonalizeHermitianNoReorthogonalization(const CompactMatrixType* M,
                                                                       BlockTriDiagonalMatrixType* T,
                                                                       double tolerance, uint32_t N, uint32_t B) {
  const char* self = "CompactMatrixBlockBandTridiagonalizeHermitianNoReorthogonalization";
  if (N < 2 || B == 0 || M->Ni != M->Nj || M->Ni < B) {
    std::printf("Error in %s: needs at least 2 levels and a square matrix of at least %u rows\n", self, B);
    return 1;
  }
  *T = BlockTriDiagonalMatrixType();
  T->N = N;
  T->BlockSize = B;
  T->QComplex = M->QComplex ? 1 : 0;
  if (InitBlockTridiagonalMatrix(T)) return 1;
  CompactMatrixType Qprev, Q, Aprev, Cprev;
  Q.Ni = B;
  Q.Nj = M->Ni;
  Q.QComplex = M->QComplex;
  if (InitCompactIdentityMatrix(&Q)) {
    Line("Error in InitCompactIdentityMatrix in CompactMatrixBlockBandTridiagonalizeHermitian");
    return 1;
  }
  CompactMatrixType A;
  if (CompactMatrixMultiply3('N', 'N', 'C', Q, *M, Q, &A)) return 1;
  PutChainBlock(T, true, 1, A);
  for (uint32_t k = 1; k < N; ++k) {
    CompactMatrixType R;
    if (CompactMatrixMultiply('C', 'C', *M, Q, &R)) return 1;
    if (k > 1 && CompactMatrixAddMultiply('C', 'C', Qprev, Cprev, &R, -1.0, 0.0, 1.0, 0.0)) return 1;
    if (CompactMatrixAddMultiply('C', 'C', Q, A, &R, -1.0, 0.0, 1.0, 0.0)) return 1;
    CompactMatrixType Qnext, C;
    int singular = CompactMatrixQRDecompositionEigenHermitian(&R, tolerance, &Qnext, &C);
    if (singular < 0) return 1;
    if (singular > 0)
      std::printf("%i Singular values found at block level %i, deflation needed but not implemented\n", singular,
                  int(k));
    PutChainBlock(T, false, k, C);
    CompactMatrixType Anext;
    if (CompactMatrixMultiply3('N', 'N', 'C', Qnext, *M, Qnext, &Anext)) return 1;
    PutChainBlock(T, true, k + 1, Anext);
    Qprev = std::move(Q);
    Q = std::move(Qnext);
    Cprev = std::move(C);
    A = std::move(Anext);
  }
  return 0;
}
