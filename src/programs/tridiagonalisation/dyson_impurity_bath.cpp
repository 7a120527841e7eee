// The impurity-bath matrix of the Dyson tridiagonalisations and its Lanczos chain.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "greens/chains/dense_chain_reductions.h"
#include "programs/tridiagonalisation/dyson_tridiagonalize.h"

namespace {

// Shapes of the ingredients; false (after a message) when one cannot be laid out.
bool DysonCheckChain(const TriDiagonalMatrixType& c, const char* what, unsigned index, const char* function) {
  // The index ~0u marks the impurity chain, any other value is the number of a bath chain; it only
  // selects the message.
  if (c.N == 0) {
    if (index == ~0u)
      std::printf("Error in %s: the impurity chain %s has no site\n", function, what);
    else
      std::printf("Error in %s: the bath chain B[%u] has no level\n", function, index);
    return false;
  }
  // A chain of N sites uses a[0..N], with a[0] the constant, and b[0..N-1], with b[0] the norm. N
  // = 3 needs four a and three b.
  if (c.a.size() < size_t(c.N) + 1 || c.b.size() < size_t(c.N)) {
    if (index == ~0u)
      std::printf("Error in %s: the impurity chain %s holds fewer than N = %u sites\n", function, what, c.N);
    else
      std::printf("Error in %s: the bath chain B[%u] holds fewer than N = %u levels\n", function, index, c.N);
    return false;
  }
  return true;
}

bool DysonCheckEnergies(const MatrixType& E, const char* what, unsigned rows, unsigned cols, const char* function) {
  if (rows == 0) return true;
  // The sign is tested before the cast, since -1 as unsigned would pass as a huge dimension.
  if (E.Ni < 0 || unsigned(E.Ni) < rows || E.Nj < 0 || unsigned(E.Nj) < cols || E.re.empty()) {
    std::printf("Error in %s: the energy matrix %s is %i x %i, it needs at least %u x %u\n", function, what, E.Ni,
                E.Nj, rows, cols);
    return false;
  }
  return true;
}

// Reports only the first failure of a build but keeps the flag set, so the loops can run on
// without repeating the message.
int DysonAddReal(SparseMatrixType* S, uint64_t r, uint64_t c, double v, bool* failed, const char* function) {
  if (RealSparseMatrixAddElement(S, unsigned(r), unsigned(c), v) == 0) return 0;
  if (!*failed) std::printf("RealSparseMatrixAddElement failed in %s\n", function);
  *failed = true;
  return 1;
}

}  // namespace

// Rows come in three groups: the N chain sites, then for each perturbation i its B[i].N * m_i
// states with one bath particle, then (when C2 is given) for each pair a > b the B[a].N * B[b].N *
// M states with two. All input is checked before S is touched. A return of 1 can thus mean an
// untouched S or one that is partly filled and still has to be released.
int DysonImpurityBathMatrix(const TriDiagonalMatrixType& T, const MatrixType* C, const MatrixType* C2,
                            const MatrixType& E, const MatrixType* E2, const TriDiagonalMatrixType* B, unsigned n,
                            SparseMatrixType* S, const char* function) {
  const bool second = C2 != nullptr;
  const uint64_t N = T.N;
  if (!DysonCheckChain(T, "T", ~0u, function)) return 1;
  if (n > 0 && (C == nullptr || B == nullptr)) {
    std::printf("Error in %s: %u perturbations without coupling matrices or bath chains\n", function, n);
    return 1;
  }
  // Pairs are numbered with a as the outer index: n = 3 gives (1,0), (2,0), (2,1) as q = 0, 1, 2.
  // The same order is used for C2, E2 and the offsets P.
  const uint64_t pairs = uint64_t(n) * (n - (n > 0 ? 1 : 0)) / 2;
  if (second && pairs > 0 && E2 == nullptr) {
    std::printf("Error in %s: no second-order energies\n", function);
    return 1;
  }
  // m_i from the rows of C_i; its columns couple to chain sites 0, 1, ...
  std::vector<uint64_t> m(n), O(n + 1);
  // Common number of intermediate states in second order, taken from C[0].
  uint64_t M = 0;
  bool complexCoupling = false;
  for (unsigned i = 0; i < n; ++i) {
    const MatrixType& c = C[i];
    if (c.Ni <= 0 || c.Nj <= 0) {
      std::printf("Error in %s: the coupling matrix C[%u] is empty (%i x %i)\n", function, i, c.Ni, c.Nj);
      return 1;
    }
    // Column j couples to chain site j, so more columns than sites would reach into the first bath
    // block.
    if (uint64_t(c.Nj) > N) {
      std::printf("Error in %s: the coupling matrix C[%u] has %i columns, more than the %" PRIu64 " chain sites\n",
                  function, i, c.Nj, N);
      return 1;
    }
    // In second order the first coupling has to be square and each later one has to match its
    // size, because the pair blocks use a single M.
    if (second && (i > 0 ? uint64_t(c.Ni) != M || c.Ni != c.Nj : c.Ni != c.Nj)) {
      std::printf("Error in %s: the coupling matrix C1[%u] is %i x %i, every coupling must be %" PRIu64 " x %" PRIu64
                  "\n",
                  function, i, c.Ni, c.Nj, i > 0 ? M : uint64_t(c.Ni), i > 0 ? M : uint64_t(c.Ni));
      return 1;
    }
    if (i == 0) M = uint64_t(c.Ni);
    m[i] = uint64_t(c.Ni);
    complexCoupling = complexCoupling || c.complex;
    if (!DysonCheckChain(B[i], "B", i, function)) return 1;
  }
  // No column count is asked for here, as it differs between perturbations; the loop below
  // compares it with each m_i.
  if (!DysonCheckEnergies(E, second ? "E1" : "E", n, 0, function)) return 1;
  for (unsigned i = 0; i < n; ++i)
    if (uint64_t(E.Nj) < m[i]) {
      std::printf("Error in %s: the energy matrix %s has %i columns, perturbation %u has %" PRIu64
                  " intermediate states\n",
                  function, second ? "E1" : "E", E.Nj, i, m[i]);
      return 1;
    }
  if (second) {
    // Each pair owns two matrices: C2[2q] adds a particle in bath b to a state of a, C2[2q+1] one
    // in bath a to a state of b.
    for (uint64_t q = 0; q < 2 * pairs; ++q) {
      const MatrixType& c = C2[q];
      if (uint64_t(c.Ni) != M || uint64_t(c.Nj) != M || c.re.empty()) {
        std::printf("Error in %s: the coupling matrix C2[%" PRIu64 "] is %i x %i, every coupling must be %" PRIu64
                    " x %" PRIu64 "\n",
                    function, q, c.Ni, c.Nj, M, M);
        return 1;
      }
      complexCoupling = complexCoupling || c.complex;
    }
    if (pairs > 0 && !DysonCheckEnergies(*E2, "E2", unsigned(pairs), unsigned(M), function)) return 1;
  }
  // The layout; the sparse matrix indexes its entries in 32 bits.
  O[0] = N;
  // With N = 4, M = 3 and baths of 2 and 5 levels, O = 4, 10, 25. The one pair then fills 5*2*3 =
  // 30 rows, from P[0] = 25 to P[1] = 55.
  for (unsigned i = 0; i < n; ++i) O[i + 1] = O[i] + uint64_t(B[i].N) * m[i];
  std::vector<uint64_t> P(pairs + 1);
  P[0] = O[n];
  {
    uint64_t q = 0;
    for (unsigned a = 1; a < n && second; ++a)
      for (unsigned b = 0; b < a; ++b, ++q) P[q + 1] = P[q] + uint64_t(B[a].N) * B[b].N * M;
  }
  const uint64_t D = second ? P[pairs] : O[n];
  // The offsets are summed in 64 bits and tested here, which makes the later casts of row numbers
  // to unsigned lossless.
  if (D > uint64_t(INT32_MAX)) {
    std::printf("Error in %s: the impurity-bath matrix would have %" PRIu64 " rows\n", function, D);
    return 1;
  }

  S->Ni = S->Nj = uint32_t(D);
  S->complex = complexCoupling ? 1 : 0;
  S->bits = DysonSparseMatrixBits(D);
  if (InitSparseMatrix(S) != 0) {
    std::printf("InitSparseMatrix failed in %s\n", function);
    return 1;
  }
  // The constant and the norm of the impurity chain are no matrix elements and travel beside the
  // matrix.
  S->a0 = T.a[0];
  S->b0 = T.b[0];
  bool failed = false;

  // The chain.
  for (uint64_t j = 0; j + 1 < N; ++j) {
    // Site j has its energy in a[j+1] and its hopping to site j+1 in b[j+1]. Both triangles are
    // stored, so each hopping is entered twice.
    if (RealSparseMatrixAddElement(S, unsigned(j), unsigned(j), T.a[j + 1]) ||
        RealSparseMatrixAddElement(S, unsigned(j + 1), unsigned(j), T.b[j + 1]) ||
        RealSparseMatrixAddElement(S, unsigned(j), unsigned(j + 1), T.b[j + 1])) {
      std::printf("RealSparseMatrixAddElement failed in SparseMatrixAddTridiagonalMatrix\n");
      failed = true;
      break;
    }
  }
  // The last site has an energy but no further hopping, so it is entered outside the loop.
  if (!failed && RealSparseMatrixAddElement(S, unsigned(N - 1), unsigned(N - 1), T.a[N])) {
    std::printf("RealSparseMatrixAddElement failed in SparseMatrixAddTridiagonalMatrix\n");
    failed = true;
  }
  // Couplings of the intermediate states (bath particle on level 0) to the chain.
  for (unsigned i = 0; i < n; ++i) {
    // The two calls fill mirrored blocks. Only the first m_i rows of block i, those with the bath
    // particle on level 0, connect to the chain.
    if (SparseMatrixAddMatrixTransposed(S, 0, unsigned(O[i]), C[i], kDysonCouplingThreshold)) failed = true;
    if (SparseMatrixAddMatrix(S, unsigned(O[i]), 0, C[i], kDysonCouplingThreshold)) failed = true;
  }
  // The one-particle bath blocks.
  {
    // r is never reset: in this loop order it equals O[i] + s*m_i + k throughout, so the nesting
    // must follow the layout.
    uint64_t r = N;
    for (unsigned i = 0; i < n; ++i)
      for (uint64_t s = 0; s < B[i].N; ++s)
        for (uint64_t k = 0; k < m[i]; ++k, ++r) {
          DysonAddReal(S, r, r, B[i].a[s + 1] + E.re[i][k], &failed, function);
          // The same intermediate state one bath level further lies m_i rows on. After the last
          // level that row would belong to the next block, hence the test.
          if (s + 1 < B[i].N) {
            DysonAddReal(S, r, r + m[i], B[i].b[s + 1], &failed, function);
            DysonAddReal(S, r + m[i], r, B[i].b[s + 1], &failed, function);
          }
        }
  }
  // Without C2 the matrix ends with the one-particle blocks.
  if (!second) return failed ? 1 : 0;

  // Pair couplings: the second particle enters bath b (u = 0) or bath a (v = 0).
  {
    uint64_t q = 0;
    for (unsigned a = 1; a < n; ++a)
      for (unsigned b = 0; b < a; ++b, ++q) {
        const uint64_t Na = B[a].N, Nb = B[b].N;
        // A particle already sits on level v of bath a, and the one entering bath b starts on its
        // level 0, so the target is the start of the pair block plus v*M.
        for (uint64_t v = 0; v < Na; ++v) {
          if (SparseMatrixAddMatrixTransposed(S, unsigned(O[a] + v * M), unsigned(P[q] + v * M), C2[2 * q],
                                              kDysonCouplingThreshold))
            failed = true;
          if (SparseMatrixAddMatrix(S, unsigned(P[q] + v * M), unsigned(O[a] + v * M), C2[2 * q],
                                    kDysonCouplingThreshold))
            failed = true;
        }
        // Here b holds the particle on level u and the newcomer takes level 0 of bath a. One step
        // in u spans Na*M rows: with Na = 5 and M = 3, u = 1 begins 15 rows into the pair block.
        for (uint64_t u = 0; u < Nb; ++u) {
          if (SparseMatrixAddMatrixTransposed(S, unsigned(O[b] + u * M), unsigned(P[q] + u * Na * M), C2[2 * q + 1],
                                              kDysonCouplingThreshold))
            failed = true;
          if (SparseMatrixAddMatrix(S, unsigned(P[q] + u * Na * M), unsigned(O[b] + u * M), C2[2 * q + 1],
                                    kDysonCouplingThreshold))
            failed = true;
        }
      }
  }
  // The two-particle blocks.
  {
    // Running row again: r = P[q] + (u*Na + v)*M + l, with u outermost and l innermost.
    uint64_t q = 0, r = P[0];
    for (unsigned a = 1; a < n; ++a)
      for (unsigned b = 0; b < a; ++b, ++q) {
        const uint64_t Na = B[a].N, Nb = B[b].N;
        for (uint64_t u = 0; u < Nb; ++u)
          for (uint64_t v = 0; v < Na; ++v)
            for (uint64_t l = 0; l < M; ++l, ++r) {
              // The two bath levels and the energy of the intermediate state simply add up.
              DysonAddReal(S, r, r, B[b].a[u + 1] + B[a].a[v + 1] + E2->re[q][l], &failed, function);
              // Hopping in bath a moves M rows, hopping in bath b Na*M rows; the tests keep either
              // from leaving the pair block.
              if (v + 1 < Na) {
                DysonAddReal(S, r, r + M, B[a].b[v + 1], &failed, function);
                DysonAddReal(S, r + M, r, B[a].b[v + 1], &failed, function);
              }
              if (u + 1 < Nb) {
                DysonAddReal(S, r, r + Na * M, B[b].b[u + 1], &failed, function);
                DysonAddReal(S, r + Na * M, r, B[b].b[u + 1], &failed, function);
              }
            }
      }
  }
  // A failed element does not end the build early; the caller gets 1 along with a matrix it still
  // has to release.
  return failed ? 1 : 0;
}

namespace {

// result->N is read as the requested chain length, so it must be set before the call. The Lanczos
// vectors in Q are dropped. A partly failed build is still reduced, but the status stays 1, and S
// is released either way.
int DysonFinalTridiagonalize(SparseMatrixType* S, int built, TriDiagonalMatrixType* result) {
  MatrixType Q;
  const int status = SparseMatrixToTriDiagonalMatrix(*S, &Q, result, result->N);
  FreeMatrix(&Q);
  FreeSparseMatrix(S);
  return (built != 0 || status != 0) ? 1 : 0;
}

}  // namespace

int TridiagonalizeImpurityCoupledToBathDyson(const TriDiagonalMatrixType& T, const MatrixType* C, const MatrixType& E,
                                             const TriDiagonalMatrixType* B, unsigned n,
                                             TriDiagonalMatrixType* result) {
  SparseMatrixType S;
  const int built = DysonImpurityBathMatrix(T, C, nullptr, E, nullptr, B, n, &S,
                                            "TridiagonalizeImpurityCoupledToBathDyson");
  if (built != 0 && S.buckets.empty()) return 1;  // refused before anything was built
  return DysonFinalTridiagonalize(&S, built, result);
}

int TridiagonalizeImpurityCoupledToBathDysonSecondOrderA(const TriDiagonalMatrixType& T, const MatrixType* C1,
                                                         const MatrixType* C2, const MatrixType& E1,
                                                         const MatrixType& E2, const TriDiagonalMatrixType* B,
                                                         unsigned n, TriDiagonalMatrixType* result) {
  std::printf("Start of TridiagonalizeImpurityCoupledToBathDysonSecondOrderA\n");
  // Fewer than two perturbations form no pair, so C2 may then be null.
  if (n >= 2 && C2 == nullptr) {
    std::printf("Error in TridiagonalizeImpurityCoupledToBathDysonSecondOrderA: no second-order couplings\n");
    return 1;
  }
  static const MatrixType noPairs;
  SparseMatrixType S;
  const int built = DysonImpurityBathMatrix(T, C1, C2 != nullptr ? C2 : &noPairs, E1, &E2, B, n, &S,
                                            "TridiagonalizeImpurityCoupledToBathDysonSecondOrderA");
  // Empty buckets mean there is no matrix to release. After a later failure the call goes on, so
  // that S is freed in the final step.
  if (built != 0 && S.buckets.empty()) return 1;
  return DysonFinalTridiagonalize(&S, built, result);
}
