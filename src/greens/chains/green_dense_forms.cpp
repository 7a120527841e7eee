// Dense matrix forms of chains, stars and pole lists.
#include "greens/chains/green_dense_forms.h"

#include "greens/chains/green_messages.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "greens/chains/chain_eigensystem.h"
#include "greens/chains/chain_operations.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/star_lanczos.h"

namespace {

// The precision in %.*s caps how much of the source is read, so the prefix survives whole. The
// callers choose the cap to fit the 256 bytes: "TriDiagonalizer of " has 19 characters, and 19 +
// 236 + the final zero makes exactly 256.
void NamePrefixed(char* name, const char* prefix, const char* source, unsigned maxSource) {
  std::snprintf(name, 256, "%s%.*s", prefix, int(maxSource), source);
}

using greens::Say;

}  // namespace

// The chain counts its sites from 1 and the matrix from 0. With N = 3, a[1], a[2], a[3] form the
// diagonal, b[1] joins rows 0 and 1, and b[2] joins rows 1 and 2. a[0] and b[0] are no matrix
// elements: they travel as the constant a0 and the prefactor b0. The chain's mu is not carried
// here, whereas the compact form below takes it over.
int TriDiagonalMatrixToMatrix(const TriDiagonalMatrixType& M, MatrixType* T) {
  T->Ni = T->Nj = int(M.N);
  T->complex = 0;
  if (InitMatrix(T) != 0) {
    Say("InitMatrix failed in TriDiagonalMatrixToMatrix");
    return 1;
  }
  for (unsigned i = 1; i <= M.N; ++i) T->re[i - 1][i - 1] = M.a[i];
  for (unsigned i = 1; i < M.N; ++i) T->re[i - 1][i] = T->re[i][i - 1] = M.b[i];
  T->a0 = M.a[0];
  // An empty chain gets prefactor 0 and its b[0] is not read.
  T->b0 = M.N > 0 ? M.b[0] : 0.0;
  T->mu = 0.0;
  return 0;
}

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

// The resolvent comes back as one row-major N x N block of complex numbers and is split here into
// the separate real and imaginary parts of G. A storage failure returns 1 without a message.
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

// The star becomes an arrowhead matrix: impurity level a[1] in the corner, bath levels on the
// diagonal behind it, couplings in the first row and column. With N = 3, b[1] stands at (0,1)
// beside level a[2] at (1,1), and b[2] at (0,2) beside a[3] at (2,2). Bath levels do not couple to
// each other, so (1,2) is not written and keeps what InitMatrix put there.
int AndersonMatrixToMatrix(const AndersonMatrixType& M, MatrixType* S) {
  S->Ni = S->Nj = int(M.N);
  S->complex = 0;
  if (InitMatrix(S) != 0) {
    Say("Could not initiallize Matrix in AndersonMatrixToMatrix");
    return 1;
  }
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

// Row k of vectors is the eigenvector of values[k], its components running over the chain sites.
// values needs room for M.N numbers. An empty chain returns before the solver, with a named 0 x 0
// matrix and values untouched.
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
  // One copy suffices because V and the matrix storage are both row-major with N columns.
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

// The solver runs first because only it knows how many eigenpairs it delivers; that count becomes
// the number of rows, with S.N components each. The caller must not assume count equals S.N when
// reading values.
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

// The recursion may stop before n sites, so T is sized from the rows it really produced, each over
// the S.N levels of the star.
int AndersonMatrixToTriDiagonalMatrixPlusT(const AndersonMatrixType& S, MatrixType* T, TriDiagonalMatrixType* chain,
                                           unsigned n) {
  std::vector<double> V;
  unsigned rows = 0;
  if (AndersonMatrixToTriDiagonalMatrixVectors(S, V, rows, chain, n) != 0) return 1;
  T->Ni = int(rows);
  T->Nj = rows > 0 ? int(S.N) : 0;
  T->complex = 0;
  if (InitMatrix(T) != 0) {
    // The caller receives either both results or none, so the finished chain is released before
    // the failure is reported.
    FreeTriDiagonalMatrix(chain);
    Say("InitMatrix failed in AndersonMatrixToTriDiagonalMatrix");
    return 1;
  }
  NamePrefixed(T->name, "TriDiagonalizer of ", S.name, 236);
  if (!V.empty()) std::memcpy(T->re.data(), V.data(), V.size() * sizeof(double));
  return 0;
}

// T is the identity for chains of up to two sites, which are already stars. For longer ones its
// rows carry the signs that make the star's couplings non-negative, so T and S belong together.
int TriDiagonalMatrixToAndersonMatrixPlusT(const TriDiagonalMatrixType& chain, MatrixType* T, AndersonMatrixType* S) {
  std::vector<double> V;
  TriDiagonalMatrixToAndersonMatrixVectors(chain, V, S);
  T->Ni = T->Nj = int(chain.N);
  T->complex = 0;
  // Without T the star alone is no answer: the failure goes to the caller, S released.
  if (InitMatrix(T) != 0) {
    Say("InitMatrix failed in TriDiagonalMatrixToAndersonMatrixPlusT");
    FreeAndersonMatrix(S);
    return 1;
  }
  std::snprintf(T->name, sizeof(T->name), "T_Matrix");
  if (!V.empty()) std::memcpy(T->re.data(), V.data(), V.size() * sizeof(double));
  return 0;
}

// A pole list is already diagonal: the energies are copied in list order, unsorted, and the
// eigenvectors are unit vectors. e needs room for P->N numbers.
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

// The matrix is the tridiagonal one of the equivalent chain, not a diagonal of pole energies.
// Poles at -1 and +1 with weight 1/2 each and A0 = 0 give levels 0 and 0, coupling 1 and b0 = 1.
// It can have fewer than P->N rows if the recursion ends early. When the conversion fails, M is
// left untouched and the caller gets no status.
void ListOfPolesToCompactMatrix(ListOfPoles const* P, CompactMatrixType* M) {
  TriDiagonalMatrixType chain;
  if (ListOfPolesToTridiagonalMatrix(*P, &chain, P->N) != 0) return;
  chain.mu = 0.0;
  TriDiagonalMatrixToCompactMatrix(&chain, M);
  FreeTriDiagonalMatrix(&chain);
}

// ---------------------------------------------------------------------------------------------
// Pole lists of dense Hermitian matrices

namespace {

// |z|^2 of element (r, c) of a real or complex matrix.
double SquaredModulus(const CompactMatrixType& M, size_t r, size_t c) {
  if (M.QComplex) {
    const Complex16& z = M.C(r, c);
    return z.re * z.re + z.im * z.im;
  }
  const double x = M.data[r * M.Nj + c];
  return x * x;
}

// The Green's functions of the rows of V under H, from the eigenpairs (e, U) of H.
int PolesOfRows(const CompactMatrixType* H, ListOfPoles* P, const CompactMatrixType* V, const CompactMatrixType& U,
                const std::vector<double>& e) {
  CompactMatrixType X;
  if (CompactMatrixMultiply('N', 'C', *V, U, &X) != 0) return 1;
  const unsigned n = H->Ni;
  // The prefactor is an amplitude, as for chains and for the single-vector form: it enters squared.
  const double b02 = H->b0 * H->b0;
  for (unsigned j = 0; j < V->Ni; ++j) {
    P[j].N = n;
    if (InitListOfPoles(&P[j]) != 0) return 1;
    P[j].A0 = H->a0;
    P[j].mu = H->mu;
    for (unsigned k = 0; k < n; ++k) {
      P[j].a[k] = e[k];
      P[j].b[k] = SquaredModulus(X, j, k) * b02;
    }
  }
  return 0;
}

// V may be null for the form without vectors. Its vectors are rows, so its column count must match
// H, while the number of rows is free.
bool CheckShapes(const CompactMatrixType* H, const CompactMatrixType* V, const char* caller) {
  if (H->Ni != H->Nj) {
    std::printf("Error in %s: the matrix is not square (%u x %u)\n", caller, H->Ni, H->Nj);
    return false;
  }
  if (V && V->Nj != H->Ni) {
    std::printf("Error in %s: the vectors have %u components, the matrix %u rows\n", caller, V->Nj, H->Ni);
    return false;
  }
  return true;
}

}  // namespace

// This is the Green's function of the first basis state. Its overlap with eigenstate k is simply
// element (k,0) of U, so no matrix product is needed. A matrix without rows skips the solver and
// yields an empty list that still carries A0 and mu.
int HermitianCompactMatrixToListOfPoles(CompactMatrixType const* H, ListOfPoles* P) {
  if (!CheckShapes(H, nullptr, "HermitianCompactMatrixToListOfPoles")) return 1;
  const unsigned n = H->Ni;
  std::vector<double> e(n);
  CompactMatrixType U;
  if (n > 0 && CompactMatrixEigensystem(H, &U, e.data()) != 0) return 1;
  P->N = n;
  if (InitListOfPoles(P) != 0) return 1;
  P->A0 = H->a0;
  P->mu = H->mu;
  const double b02 = H->b0 * H->b0;
  for (unsigned k = 0; k < n; ++k) {
    P->a[k] = e[k];
    P->b[k] = SquaredModulus(U, k, 0) * b02;
  }
  FreeCompactMatrix(&U);
  return 0;
}

int HermitianCompactMatrixToListOfPoles(CompactMatrixType const* H, ListOfPoles* P, CompactMatrixType* V) {
  CompactMatrixType U;
  return HermitianCompactMatrixToListOfPolesWithEigenstates(H, P, V, &U);
}

// U stays with the caller, its row k belonging to pole k of every list in P.
int HermitianCompactMatrixToListOfPolesWithEigenstates(CompactMatrixType const* H, ListOfPoles* P,
                                                        CompactMatrixType* V, CompactMatrixType* U) {
  if (!CheckShapes(H, V, "HermitianCompactMatrixToListOfPoles")) return 1;
  const unsigned n = H->Ni;
  std::vector<double> e(n);
  if (n == 0) {
    // An empty U is still set up, because PolesOfRows multiplies with it whatever the size.
    U->Ni = U->Nj = 0;
    U->QComplex = H->QComplex;
    InitCompactMatrix(U);
  } else if (CompactMatrixEigensystem(H, U, e.data()) != 0) {
    return 1;
  }
  return PolesOfRows(H, P, V, *U, e);
}

// ---------------------------------------------------------------------------------------------
// Dense inverses

double TriDiagonalMatrixInverse(const TriDiagonalMatrixType& M, MatrixType* MI) {
  MI->Ni = MI->Nj = int(M.N);
  MI->complex = 0;
  if (InitMatrix(MI) != 0) {
    Say("InitMatrix(MI) failed in TriDiagonalMatrixInverse");
    return -1.0;
  }
  for (unsigned i = 1; i <= M.N; ++i) MI->re[i - 1][i - 1] = M.a[i];
  for (unsigned i = 1; i < M.N; ++i) MI->re[i - 1][i] = MI->re[i][i - 1] = M.b[i];
  return MatrixInverse(MI);
}

// Works like the chain's inverse, but on the arrowhead layout of AndersonMatrixToMatrix.
double AndersonMatrixInverse(const AndersonMatrixType& M, MatrixType* MI) {
  MI->Ni = MI->Nj = int(M.N);
  MI->complex = 0;
  if (InitMatrix(MI) != 0) {
    Say("InitMatrix failed in AndrsonMatrixInverse");
    return -1.0;
  }
  if (M.N > 0) MI->re[0][0] = M.a[1];
  for (unsigned i = 1; i < M.N; ++i) {
    MI->re[i][i] = M.a[i + 1];
    MI->re[0][i] = MI->re[i][0] = M.b[i];
  }
  return MatrixInverse(MI);
}
