// Sums, symmetrisation, differences, convolution and the scalar Dyson equation on chains.
#include "greens/chains/chain_algebra.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "greens/chains/chain_operations.h"
#include "greens/chains/dense_chain_reductions.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/pole_list_subtraction.h"
#include "numeric/lapack_wrappers.h"
#include "numeric/sparse_matrix.h"

namespace {

using greens::Say;

// The two recursions stop differently. The fully orthogonalised one compares a residual with 100
// eps times its own first coupling, about 2.2e-14 for b[1] = 1. The three-term one stops only at
// an absolute 2.2e-306, so a residual of rounding size continues its chain.
constexpr double kSumEps = 2.220446049250313e-16;
constexpr double kSumWmin = 2.2250738585072014e-308;
constexpr double kSumStart = 2.2250738585072014e-307;
constexpr double kSumThreeTermStop = 2.2250738585072014e-306;

// H_A (+) H_B on vectors [A sites | B sites].
struct ChainDirectSum {
  // References, not copies: both chains must outlive this object and stay unchanged while it is in
  // use.
  const TriDiagonalMatrixType& A;
  const TriDiagonalMatrixType& B;
  size_t dim() const { return size_t(A.N) + B.N; }

  // a[i + 1] is the level of 0-based site i and b[i] couples sites i - 1 and i; a[0] and b[0] do
  // not enter. w must not overlap v, because the first loop writes w before the second reads v.
  // With levels 1, 3 and coupling 2, v = (1, 0) gives w = (1, 2).
  static void ApplyChain(const TriDiagonalMatrixType& X, const double* v, double* w) {
    for (unsigned i = 0; i < X.N; ++i) w[i] = X.a[i + 1] * v[i];
    for (unsigned i = 1; i < X.N; ++i) {
      w[i - 1] += X.b[i] * v[i];
      w[i] += X.b[i] * v[i - 1];
    }
  }
  // v^T X v without a work vector: each bond is summed once and doubled, since the matrix is
  // symmetric.
  static double ChainForm(const TriDiagonalMatrixType& X, const double* v) {
    double s = 0.0, t = 0.0;
    for (unsigned i = 0; i < X.N; ++i) s += X.a[i + 1] * v[i] * v[i];
    for (unsigned i = 1; i < X.N; ++i) t += X.b[i] * v[i - 1] * v[i];
    return s + 2.0 * t;
  }
  void Apply(const double* v, double* w) const {
    ApplyChain(A, v, w);
    ApplyChain(B, v + A.N, w + A.N);
  }
  double Form(const double* v) const { return ChainForm(A, v) + ChainForm(B, v + A.N); }
};

double ChainSumDot(const double* x, const double* y, size_t n) {
  // Two parts, as the direct sum is held: the A sites, then the B sites (one BLAS call each side
  // is the same sum over the joined vector).
  return n == 0 ? 0.0 : lapack::Ddot(int(n), x, 1, y, 1);
}

// R constructed with N_A + N_B sites, the constant, the prefactor beta and the start vector.
bool StartChainSum(const TriDiagonalMatrixType& A, const TriDiagonalMatrixType& B, TriDiagonalMatrixType* R,
              std::vector<double>* v0) {
  // R must be neither A nor B: its N and arrays are overwritten here while A and B are still to be
  // read.
  R->N = A.N + B.N;
  if (InitTriDiagonalMatrix(R) != 0) {
    Say("InitTriDiagonalMatrix failed in SumGreensfunctionsTriDiagonalRepresentation");
    return false;
  }
  // A chain without sites has no prefactor: it adds its constant only.
  const double bA = A.N > 0 ? A.b[0] : 0.0, bB = B.N > 0 ? B.b[0] : 0.0;
  // The sum of two functions with weights bA^2 and bB^2 is one function of the direct sum, seen
  // from the unit vector (bA, bB)/beta on the two first sites. For bA = 3 and bB = 4, beta is 5
  // and the entries are 0.6 and 0.8; 25 * 0.36 gives back the weight 9.
  const double beta = std::sqrt(bA * bA + bB * bB);
  R->a[0] = A.a[0] + B.a[0];
  if (R->N == 0) return true;
  R->b[0] = beta;
  v0->assign(R->N, 0.0);
  // With a vanishing beta the division is skipped and the start vector stays zero; the recursions
  // then end with one site at level 0.
  if (beta > kSumStart) {
    if (A.N > 0) (*v0)[0] = bA / beta;
    if (B.N > 0) (*v0)[A.N] = bB / beta;
  }
  return true;
}

// Turns a failed allocation into false, so that the callers can free R and return status 1.
bool ReserveChainVectors(std::vector<double>* v, size_t n) {
  try {
    v->assign(n, 0.0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// Lanczos recursion on the direct sum, started from v0, with every chain vector kept. Storing them
// costs (N_A + N_B)^2 doubles but keeps the basis orthogonal over long chains; the NonOrtho
// variant does with three vectors.
int SumGreensfunctionsTriDiagonalRepresentation(const TriDiagonalMatrixType& A, const TriDiagonalMatrixType& B,
                                                TriDiagonalMatrixType* R) {
  std::vector<double> v0;
  if (!StartChainSum(A, B, R, &v0)) return 1;
  if (R->N == 0) return 0;
  const ChainDirectSum H{A, B};
  const size_t dim = H.dim();
  std::vector<double> V;
  if (!ReserveChainVectors(&V, size_t(R->N) * dim)) {
    FreeTriDiagonalMatrix(R);
    Say("InitTriDiagonalMatrix failed in SumGreensfunctionsTriDiagonalRepresentation");
    return 1;
  }
  std::copy(v0.begin(), v0.end(), V.begin());
  double* a = R->a.data();
  double* b = R->b.data();
  for (unsigned k = 1; k < R->N; ++k) {
    double* w = V.data() + size_t(k) * dim;
    H.Apply(V.data() + size_t(k - 1) * dim, w);
    // Gram-Schmidt against every earlier vector, newest first; the newest gives the level.
    for (unsigned j = k; j-- > 0;) {
      const double* vj = V.data() + size_t(j) * dim;
      // The projection uses the w already reduced by the newer vectors, not the original H v,
      // which limits the build-up of rounding errors.
      const double p = ChainSumDot(vj, w, dim);
      for (size_t i = 0; i < dim; ++i) w[i] -= p * vj[i];
      if (j == k - 1) a[k] = p;
    }
    b[k] = std::sqrt(ChainSumDot(w, w, dim));
    // A negligible residual means the Krylov space is exhausted, so the chain ends at k sites. Two
    // one-site chains both at level 1 give H v0 = v0, hence b[1] = 0 and a single site at level 1.
    // For k = 1 the relative part cannot trigger, and only a b[1] near 2.2e-306 or below stops.
    if (b[k] <= 100.0 * (kSumEps * b[1] + kSumWmin)) {
      R->N = k;
      b[k] = 0.0;
      std::fill(w, w + dim, 0.0);
      break;
    }
    const double inv = 1.0 / b[k];
    for (size_t i = 0; i < dim; ++i) w[i] *= inv;
  }
  // The loop needs a following vector for each level it sets, so a full-length chain still lacks
  // its last one. After an early stop this recomputes a[k] from the same vector.
  a[R->N] = H.Form(V.data() + size_t(R->N - 1) * dim);
  return 0;
}

// The same recursion holding only the last three vectors. Orthogonality to older ones rests on the
// three-term relation alone and can fade through rounding in long chains.
int SumGreensfunctionsTriDiagonalRepresentationNonOrtho(const TriDiagonalMatrixType& A,
                                                        const TriDiagonalMatrixType& B, TriDiagonalMatrixType* R) {
  std::vector<double> v0;
  if (!StartChainSum(A, B, R, &v0)) return 1;
  if (R->N == 0) return 0;
  const ChainDirectSum H{A, B};
  const size_t dim = H.dim();
  std::vector<double> slot[3];
  for (auto& s : slot)
    if (!ReserveChainVectors(&s, dim)) {
      FreeTriDiagonalMatrix(R);
      Say("InitTriDiagonalMatrix failed in SumGreensfunctionsTriDiagonalRepresentation");
      return 1;
    }
  slot[0] = v0;
  double* a = R->a.data();
  double* b = R->b.data();
  for (unsigned k = 1; k < R->N; ++k) {
    // The slots rotate: at k = 3, v_2 is in slot 2, v_1 in slot 1, and the new vector overwrites
    // v_0 in slot 0, which is no longer needed.
    const double* v = slot[(k - 1) % 3].data();
    const double* older = slot[(k + 1) % 3].data();  // v_{k-2}; for k = 1 the zero third slot
    double* w = slot[k % 3].data();
    H.Apply(v, w);
    if (k >= 2)
      for (size_t i = 0; i < dim; ++i) w[i] -= b[k - 1] * older[i];
    a[k] = ChainSumDot(v, w, dim);
    for (size_t i = 0; i < dim; ++i) w[i] -= a[k] * v[i];
    b[k] = std::sqrt(ChainSumDot(w, w, dim));
    if (b[k] <= kSumThreeTermStop) {
      R->N = k;
      std::fill(w, w + dim, 0.0);
      break;
    }
    const double inv = 1.0 / b[k];
    for (size_t i = 0; i < dim; ++i) w[i] *= inv;
  }
  // Slot (N - 1) % 3 holds the last normalised vector, after an early stop as well, because there
  // only the slot of the rejected w was cleared.
  a[R->N] = H.Form(slot[(R->N - 1) % 3].data());
  return 0;
}

// Replaces T by the average of itself and its mirror image about zero energy (not about mu). One
// site at level 2 becomes two sites at level 0 with coupling 2, whose eigenvalues are +2 and -2.
int SymmetrizeTridiagonalMatrix(TriDiagonalMatrixType* T) {
  TriDiagonalMatrixType T1, T2;
  if (TriDiagonalMatrixCopy(&T1, *T) != 0 || TriDiagonalMatrixCopy(&T2, *T) != 0) {
    Say("TriDiagonalMatrixCopy failed in SymmetrizeTridiagonalMatrix");
    return 1;
  }
  std::memcpy(T1.name, T->name, sizeof(T1.name));
  std::memcpy(T2.name, T->name, sizeof(T2.name));
  for (unsigned i = 1; i <= T2.N; ++i) T2.a[i] = -T2.a[i];
  TriDiagonalMatrixType R;
  // T stays as it is until the sum exists.
  if (SumGreensfunctionsTriDiagonalRepresentation(T1, T2, &R) != 0) return 1;
  FreeTriDiagonalMatrix(T);
  *T = std::move(R);
  std::memcpy(T->name, T1.name, sizeof(T->name));
  // The sum doubled the weight and the constant: G = a0 + (b0^2/2)(G_T + G_mirror)/b0^2.
  T->a[0] = T1.a[0];
  // The sum's prefactor is sqrt(2) times the old one; putting the old one back halves the weight
  // and leaves levels and couplings alone.
  if (T->N > 0 && T1.N > 0) T->b[0] = T1.b[0];
  return 0;
}

// Gives every bath site k (level a[k + 1], coupling b[k]) a partner mirrored about mu; the first
// site and its level stay. A second call would add mirrors again, since nothing detects an already
// symmetric bath.
int SymmetrizeAndersonMatrix(AndersonMatrixType* S) {
  const unsigned N = S->N;
  if (N == 0) return 0;  // only the constant: nothing to mirror
  try {
    // Both arrays grow before any value changes, so a failed allocation leaves N and the stored
    // numbers as they were.
    if (S->a.size() < 2 * size_t(N)) S->a.resize(2 * size_t(N));
    if (S->b.size() < 2 * size_t(N) - 1) S->b.resize(2 * size_t(N) - 1);
  } catch (const std::bad_alloc&) {
    std::printf("realloc failed in SymmetrizeAndersonMatrix\n");
    return 1;
  }
  for (unsigned k = 1; k < N; ++k) {
    // Scaling by 1/sqrt(2) before copying keeps the summed squared coupling: b = 1 becomes two
    // couplings with squares 0.5 + 0.5. For N = 2 and mu = 0, a bath level 1 gains a partner at -1
    // and N becomes 3.
    S->b[k] *= 0.7071067811865476;
    S->a[N + k] = 2.0 * S->mu - S->a[k + 1];
    S->b[N - 1 + k] = S->b[k];
  }
  S->N = 2 * N - 1;
  return 0;
}

int DifferenceGreensFunctionTriDiagonalRepresentation(const TriDiagonalMatrixType& A,
                                                      const TriDiagonalMatrixType& B, TriDiagonalMatrixType* R) {
  ListOfPoles LA, LB;
  if (TriDiagonalMatrixToListOfPoles(A, &LA) != 0 || TriDiagonalMatrixToListOfPoles(B, &LB) != 0) {
    Say("TriDiagonalMatrixToListOfPoles failed in DifferenceGreensFunctionTriDiagonalRepresentation");
    return 1;
  }
  // The subtraction works in place on LA, so the site limit LA.N below is the count after it.
  SubtractListOfPoles(&LA, LB);
  if (ListOfPolesToTridiagonalMatrix(LA, R, LA.N) != 0) {
    Say("ListOfPolesToTridiagonalMatrix failed in DifferenceGreensFunctionTriDiagonalRepresentation");
    return 1;
  }
  // Set last, because the conversion fills R. A and B are read again here, so R must be a
  // different object from both.
  R->a[0] = A.a[0] - B.a[0];
  return 0;
}

namespace {

constexpr uint32_t kChainAlgebraHashBits = 16;

// A real square sparse matrix of the given dimension; false after a message.
bool StartAlgebraMatrix(SparseMatrixType* M, uint64_t dim, const char* function) {
  // The dimension arrives in 64 bits and is checked before narrowing: 70000 x 70000 pairs make
  // 4.9e9 rows, which would otherwise wrap to a smaller matrix.
  if (dim > UINT32_MAX) {
    std::printf("Error in %s: the matrix would have %llu rows, more than 32 bits can count\n", function,
                static_cast<unsigned long long>(dim));
    std::fflush(stdout);
    return false;
  }
  M->Ni = M->Nj = uint32_t(dim);
  M->complex = 0;
  M->bits = kChainAlgebraHashBits;
  if (InitSparseMatrix(M) != 0) {
    std::printf("Error in %s: the sparse matrix cannot be built\n", function);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// Both orders of a coupling; false when an addition fails.
bool AddAlgebraCoupling(SparseMatrixType* M, unsigned i, unsigned j, double t) {
  return RealSparseMatrixAddElement(M, i, j, t) == 0 && RealSparseMatrixAddElement(M, j, i, t) == 0;
}

// Takes over M and frees it on success and failure alike, so callers must not use or free it
// afterwards. The dense T is only scratch.
int ChainFromAlgebraMatrix(SparseMatrixType* M, TriDiagonalMatrixType* R, unsigned n, const char* failure) {
  MatrixType T;
  const int status = SparseMatrixToTriDiagonalMatrix(*M, &T, R, n);
  FreeMatrix(&T);
  FreeSparseMatrix(M);
  if (status != 0) {
    Say(failure);
    return 1;
  }
  return 0;
}

}  // namespace

// Builds A x 1 + 1 x B on pairs of sites: levels add, and each coupling moves one partner. The
// prefactors and constants of A and B are not read; the result is set up with weight 1 and
// constant 0.
int GreenFunctionConvoluteTriDiagonalRepresentation(TriDiagonalMatrixType* R, const TriDiagonalMatrixType& A,
                                                    const TriDiagonalMatrixType& B, unsigned n) {
  const char* self = "GreenFunctionConvoluteTriDiagonalRepresentation";
  SparseMatrixType M;
  if (!StartAlgebraMatrix(&M, uint64_t(A.N) * B.N, self)) return 1;
  const unsigned NB = B.N;
  bool ok = true;
  // Pair (site i of A, site j of B), counted from 1, at index (i-1) NB + (j-1).
  for (unsigned i = 1; ok && i <= A.N; ++i)
    for (unsigned j = 1; ok && j <= NB; ++j) {
      const unsigned p = (i - 1) * NB + (j - 1);
      ok = RealSparseMatrixAddElement(&M, p, p, A.a[i] + B.a[j]) == 0;
      // For NB = 3, pair (2, 1) has index 3, its neighbour in B index 4 and in A index 6. The test
      // j < NB matters because indices 2 and 3, pairs (1, 3) and (2, 1), are adjacent but not
      // coupled.
      if (ok && j < NB) ok = AddAlgebraCoupling(&M, p, p + 1, B.b[j]);
      if (ok && i < A.N) ok = AddAlgebraCoupling(&M, p, p + NB, A.b[i]);
    }
  if (!ok) {
    FreeSparseMatrix(&M);
    return 1;
  }
  M.a0 = 0.0;
  M.b0 = 1.0;
  M.mu = 0.0;
  return ChainFromAlgebraMatrix(&M, R, n,
                                "SparseMatrixToTriDiagonalMatrix failed in GreenFunctionConvoluteTriDiagonalRepresentation");
}

// Attaches to every site u of G its own copy of each bath k, which adds |V[u][k]| times that
// bath's function, without its constant, to the self-energy of site u. With m = 0 neither V nor
// baths is read.
int TriDiagonalMatrixDysonScalar(const TriDiagonalMatrixType& G, TriDiagonalMatrixType* R, const MatrixType& V,
                                 unsigned m, const TriDiagonalMatrixType* baths) {
  const char* self = "TriDiagonalMatrixDysonScalar";
  const unsigned N = G.N;
  if (m > 0 && (V.Ni < 0 || unsigned(V.Ni) < N || V.Nj < 0 || unsigned(V.Nj) < m)) {
    std::printf("Error in %s: the coupling matrix is %i x %i, it needs at least %u rows and %u columns\n", self,
                V.Ni, V.Nj, N, m);
    std::fflush(stdout);
    return 1;
  }
  uint64_t dim = N;
  // For N = 2 and baths of 3 and 1 sites the dimension is 2 + 6 + 2 = 10; the copies start at 2
  // and 5, then at 8 and 9.
  for (unsigned k = 0; k < m; ++k) dim += uint64_t(N) * baths[k].N;
  SparseMatrixType M;
  if (!StartAlgebraMatrix(&M, dim, self)) return 1;
  bool ok = true;
  for (unsigned s = 0; ok && s < N; ++s) ok = RealSparseMatrixAddElement(&M, s, s, G.a[s + 1]) == 0;
  for (unsigned s = 1; ok && s < N; ++s) ok = AddAlgebraCoupling(&M, s - 1, s, G.b[s]);
  unsigned next = N;  // first index of the next bath copy
  for (unsigned k = 0; ok && k < m; ++k) {
    const TriDiagonalMatrixType& bath = baths[k];
    // An empty bath has no first site; coupling to next would hit another bath's site or run past
    // the matrix.
    if (bath.N == 0) continue;
    for (unsigned u = 0; ok && u < N; ++u) {
      // V holds squared couplings, hence the root; its sign is dropped. V = 4 and a bath prefactor
      // 0.5 give a coupling of 1.
      ok = AddAlgebraCoupling(&M, u, next, std::sqrt(std::fabs(V.re[u][k])) * bath.b[0]);
      for (unsigned s = 0; ok && s < bath.N; ++s) ok = RealSparseMatrixAddElement(&M, next + s, next + s, bath.a[s + 1]) == 0;
      for (unsigned s = 1; ok && s < bath.N; ++s) ok = AddAlgebraCoupling(&M, next + s - 1, next + s, bath.b[s]);
      next += bath.N;
    }
  }
  if (!ok) {
    FreeSparseMatrix(&M);
    return 1;
  }
  M.a0 = G.a[0];
  M.b0 = N > 0 ? G.b[0] : 1.0;
  M.mu = 0.0;
  // As many sites as the matrix has: the recursion ends by itself where the Krylov space of
  // site 0 does.
  return ChainFromAlgebraMatrix(&M, R, unsigned(dim), "SparseMatrixToTriDiagonalMatrix failed in TriDiagonalMatrixDysonScalar");
}
