// Dense matrix forms of chains, stars and pole lists.
#include "greens/green_dense_forms.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "greens/chain_eigensystem.h"
#include "greens/chain_operations.h"
#include "greens/green_conversions.h"
#include "greens/star_lanczos.h"

namespace {

// The precision argument caps how many characters of source are taken, and snprintf ends the text
// with a zero inside 256 bytes, so name must point to at least 256 bytes. The callers choose
// maxSource to fit: the 16 characters of "Eigenvectors of " plus 238 give 254, and the 19 of
// "TriDiagonalizer of " plus 236 give 255, so neither prefix costs more of the source than its
// cap.
void NamePrefixed(char* name, const char* prefix, const char* source, unsigned maxSource) {
  std::snprintf(name, 256, "%s%.*s", prefix, int(maxSource), source);
}

// The flush makes the message appear at once, even when stdout is buffered and the program ends
// abnormally soon after.
void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

// Sites count from 1 in the chain and from 0 in the matrix, so site i lands on row i - 1. Entries
// a[0] and b[0] are not matrix elements and travel in a0 and b0. For N = 3 the diagonal is a[1],
// a[2], a[3] and the off-diagonals are b[1], b[2].
int TriDiagonalMatrixToMatrix(const TriDiagonalMatrixType& M, MatrixType* T) {
  T->Ni = T->Nj = int(M.N);
  T->complex = 0;
  if (InitMatrix(T) != 0) {
    Say("InitMatrix failed in TriDiagonalMatrixToMatrix");
    return 1;
  }
  for (unsigned i = 1; i <= M.N; ++i) T->re[i - 1][i - 1] = M.a[i];
  // Both triangles get the same real number, which keeps the matrix symmetric. The loop stops
  // before N because b[i] joins sites i and i + 1.
  for (unsigned i = 1; i < M.N; ++i) T->re[i - 1][i] = T->re[i][i - 1] = M.b[i];
  T->a0 = M.a[0];
  // A chain without sites gets a zero prefactor, and its b is not read.
  T->b0 = M.N > 0 ? M.b[0] : 0.0;
  T->mu = 0.0;
  return 0;
}

// Same layout as the dense version, but the chain's mu is carried over here, whereas
// TriDiagonalMatrixToMatrix sets it to zero.
int TriDiagonalMatrixToCompactMatrix(TriDiagonalMatrixType const* M, CompactMatrixType* T) {
  T->Ni = T->Nj = M->N;
  T->QComplex = 0;
  if (InitCompactMatrix(T) != 0) {
    Say("InitMatrix failed in TriDiagonalMatrixToMatrix");
    return 1;
  }
  for (unsigned i = 1; i <= M->N; ++i) T->Re(i - 1, i - 1) = M->a[i];
  for (unsigned i = 1; i < M->N; ++i) T->Re(i - 1, i) = T->Re(i, i - 1) = M->b[i];
  T->a0 = M->a[0];
  T->b0 = M->N > 0 ? M->b[0] : 0.0;
  T->mu = M->mu;
  return 0;
}

// The resolvent is computed into one row-major N by N buffer and then split into the real and
// imaginary parts of G. With N = 4, element (1, 2) comes from R[6].
int TriDiagonalMatrixToGreensFunction(TriDiagonalMatrixType* M, double w, double shift, double eta, MatrixType* G) {
  std::vector<Complex16> R;
  TriDiagonalMatrixResolvent(*M, w, shift, eta, R);
  G->Ni = G->Nj = int(M->N);
  G->complex = 1;
  if (InitMatrix(G) != 0) return 1;
  const unsigned N = M->N;
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = 0; j < N; ++j) {
      G->re[i][j] = R[size_t(i) * N + j].re;
      G->im[i][j] = R[size_t(i) * N + j].im;
    }
  return 0;
}

// Row 0 is the impurity with level a[1]. Bath row i has level a[i + 1] and couples to row 0 alone,
// through b[i]. For N = 3 the first row reads a[1], b[1], b[2].
int AndersonMatrixToMatrix(const AndersonMatrixType& M, MatrixType* S) {
  S->Ni = S->Nj = int(M.N);
  S->complex = 0;
  if (InitMatrix(S) != 0) {
    Say("Could not initiallize Matrix in AndersonMatrixToMatrix");
    return 1;
  }
  // The whole fixed-size field is copied, not just the text, so M.name must be at least as large
  // as S->name.
  std::memcpy(S->name, M.name, sizeof(S->name));
  if (M.N > 0) S->re[0][0] = M.a[1];
  for (unsigned i = 1; i < M.N; ++i) {
    S->re[i][i] = M.a[i + 1];
    S->re[0][i] = S->re[i][0] = M.b[i];
  }
  S->a0 = M.a[0];
  S->b0 = M.N > 0 ? M.b[0] : 0.0;
  S->mu = M.mu;
  return 0;
}

int AndersonMatrixToCompactMatrix(AndersonMatrixType* M, CompactMatrixType* S) {
  S->Ni = S->Nj = M->N;
  S->QComplex = 0;
  if (InitCompactMatrix(S) != 0) {
    Say("Could not initiallize CompactMatrix in AndersonMatrixToCompactMatrix");
    return 1;
  }
  SetCompactMatrixName(S, M->name);
  if (M->N > 0) S->Re(0, 0) = M->a[1];
  for (unsigned i = 1; i < M->N; ++i) {
    S->Re(i, i) = M->a[i + 1];
    S->Re(0, i) = S->Re(i, 0) = M->b[i];
  }
  S->a0 = M->a[0];
  S->b0 = M->N > 0 ? M->b[0] : 0.0;
  S->mu = M->mu;
  return 0;
}

// An empty chain still gets a named 0 by 0 result and returns success without touching values.
// Otherwise values goes straight to the solver, so the caller supplies its storage.
int TriDiagonalMatrixToEigensystem(const TriDiagonalMatrixType& M, MatrixType* vectors, double* values) {
  std::vector<double> V;
  vectors->Ni = vectors->Nj = int(M.N);
  vectors->complex = 0;
  if (InitMatrix(vectors) != 0) {
    Say("InitMatrix(T) failed in TriDiagonalMatrixToEigensystem");
    return 1;
  }
  NamePrefixed(vectors->name, "Eigenvectors of ", M.name, 238);
  if (M.N == 0) return 0;
  if (TriDiagonalMatrixToEigensystemVectors(M, values, V) != 0) return 1;
  // The length comes from V, so V may hold no more numbers than the matrix set up above, and the
  // matrix must store its rows one after another.
  std::memcpy(vectors->re.data(), V.data(), V.size() * sizeof(double));
  return 0;
}

int TriDiagonalMatrixToEigensystemCompact(TriDiagonalMatrixType const* M, double* values, CompactMatrixType* vectors) {
  vectors->Ni = vectors->Nj = M->N;
  vectors->QComplex = 0;
  if (InitCompactMatrix(vectors) != 0) {
    Say("InitCompactMatrix(T) failed in TriDiagonalMatrixToEigensystemCompact");
    return 1;
  }
  SetCompactMatrixNamePrefixed(vectors, "Eigenvectors of ", M->name, 238);
  if (M->N == 0) return 0;
  std::vector<double> V;
  if (TriDiagonalMatrixToEigensystemVectors(*M, values, V, "TriDiagonalMatrixToEigensystemCompact") != 0) return 1;
  std::memcpy(vectors->data.data(), V.data(), V.size() * sizeof(double));
  return 0;
}

// The solver runs before the matrix is shaped because count, the number of rows, is known only
// afterwards. The result is count by N and need not be square, and a failing solver leaves vectors
// untouched.
int AndersonMatrixToEigensystemOnsiteShift(const AndersonMatrixType& S, double shift, MatrixType* vectors,
                                           double* values) {
  std::vector<double> V;
  unsigned count = 0;
  if (AndersonMatrixToEigensystemVectors(S, shift, V, count, values) != 0) return 1;
  vectors->Ni = int(count);
  vectors->Nj = int(S.N);
  vectors->complex = 0;
  if (InitMatrix(vectors) != 0) {
    Say("MatrixMultiply failed in AndersonMatrixToEigensystem");
    return 1;
  }
  if (!V.empty()) std::memcpy(vectors->re.data(), V.data(), V.size() * sizeof(double));
  return 0;
}

int AndersonMatrixToEigensystem(const AndersonMatrixType& S, MatrixType* vectors, double* values) {
  return AndersonMatrixToEigensystemOnsiteShift(S, 0.0, vectors, values);
}

int AndersonMatrixToEigenSystemCompact(AndersonMatrixType const*, double*, CompactMatrixType*) { return 0; }

int AndersonMatrixToTriDiagonalMatrixPlusT(const AndersonMatrixType& S, MatrixType* T, TriDiagonalMatrixType* chain,
                                           unsigned n) {
  std::vector<double> V;
  unsigned rows = 0;
  if (AndersonMatrixToTriDiagonalMatrixVectors(S, V, rows, chain, n) != 0) return 1;
  T->Ni = int(rows);
  // Without rows the column count is zero too, so an empty result is 0 by 0 rather than 0 by N.
  T->Nj = rows > 0 ? int(S.N) : 0;
  T->complex = 0;
  if (InitMatrix(T) != 0) {
    // The chain was already built by this point. Releasing it here means the caller has no chain
    // to free after this failure.
    FreeTriDiagonalMatrix(chain);
    Say("InitMatrix failed in AndersonMatrixToTriDiagonalMatrix");
    return 1;
  }
  NamePrefixed(T->name, "TriDiagonalizer of ", S.name, 236);
  if (!V.empty()) std::memcpy(T->re.data(), V.data(), V.size() * sizeof(double));
  return 0;
}

int TriDiagonalMatrixToAndersonMatrixPlusT(const TriDiagonalMatrixType& chain, MatrixType* T, AndersonMatrixType* S) {
  std::vector<double> V;
  TriDiagonalMatrixToAndersonMatrixVectors(chain, V, S);
  T->Ni = T->Nj = int(chain.N);
  T->complex = 0;
  if (InitMatrix(T) != 0) return 0;
  std::snprintf(T->name, sizeof(T->name), "T_Matrix");
  if (!V.empty()) std::memcpy(T->re.data(), V.data(), V.size() * sizeof(double));
  return 0;
}

// A pole list is already diagonal, so no solver is needed: the eigenvalues are the poles in their
// stored order, not sorted, and the eigenvectors form the identity. The caller provides room for N
// values in e.
int ListOfPolesToEigensystemCompact(ListOfPoles const* P, double* e, CompactMatrixType* U) {
  for (unsigned i = 0; i < P->N; ++i) e[i] = P->a[i];
  U->Ni = U->Nj = P->N;
  U->QComplex = 0;
  if (P->N == 0) {
    InitCompactMatrix(U);
    SetCompactMatrixName(U, "I_Matrix");
    return 0;
  }
  InitCompactIdentityMatrix(U);
  return 0;
}

void ListOfPolesToCompactMatrix(ListOfPoles const* P, CompactMatrixType* M) {
  TriDiagonalMatrixType chain;
  if (ListOfPolesToTridiagonalMatrix(*P, &chain, P->N) != 0) return;
  // The conversion below copies mu into M, so it is set to zero here first.
  chain.mu = 0.0;
  TriDiagonalMatrixToCompactMatrix(&chain, M);
  FreeTriDiagonalMatrix(&chain);
}
