// Conversions between pole lists, chains and stars.
#include "greens/chains/green_conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "greens/chains/chain_eigensystem.h"
#include "greens/chains/chain_operations.h"
#include "greens/chains/star_lanczos.h"

namespace {

// The power of two that brings the amplitudes sqrt|w_k| to the size of the energies. The Lanczos
// recursion ends the chain where a coupling falls below 2.2e-14 times the first one, which is the
// root of the total weight here: with weights of 1e50 (or energies of 1e-15 beside weights of 1)
// the chain of three poles ended after one level and gave another function. Within 2^20 of the
// energies the amplitudes are taken as they are (the chains of ordinary lists stay bit for bit);
// a power of two is exact, so the chain behind its first coupling is the same either way.
int AmplitudeExponent(const ListOfPoles& L, double a0Level) {
  double amplitude = 0.0, energy = std::fabs(a0Level);
  for (unsigned i = 0; i < L.N; ++i) {
    amplitude = std::max(amplitude, std::sqrt(std::fabs(L.b[i])));
    energy = std::max(energy, std::fabs(L.a[i]));
  }
  if (amplitude == 0.0 || energy == 0.0 || !std::isfinite(amplitude) || !std::isfinite(energy)) return 0;
  int exponent = 0;
  std::frexp(amplitude / energy, &exponent);
  return std::abs(exponent) <= 20 ? 0 : exponent;
}

// The star whose impurity (level a0Level) couples to every pole with amplitude sqrt|weight|,
// times 2^-exponent.
int AuxiliaryStar(const ListOfPoles& L, double a0Level, int exponent, AndersonMatrixType* S) {
  S->N = L.N + 1;
  if (InitAndersonMatrix(S) != 0) {
    std::printf("InitAndersonMatrix failed in ListOfPolesToTridiagonalMatrix\n;");
    std::fflush(stdout);
    return 1;
  }
  SetGreensName(S->name, L.name);
  S->a[0] = 0.0;
  S->a[1] = a0Level;
  S->b[0] = 1.0;
  for (unsigned i = 0; i < L.N; ++i) {
    S->b[i + 1] = std::ldexp(std::sqrt(std::fabs(L.b[i])), -exponent);
    S->a[i + 2] = L.a[i];
  }
  S->mu = 0.0;
  return 0;
}

// Drops the dummy impurity: what it saw of the bath becomes the Green's function itself.
void DropFirstSite(TriDiagonalMatrixType* M) {
  if (M->N == 0) return;
  const unsigned N = M->N;
  for (unsigned k = 0; k < N; ++k) M->a[k] = M->a[k + 1];
  for (unsigned k = 0; k + 1 < N; ++k) M->b[k] = M->b[k + 1];
  M->N = N - 1;
  // No weight at all: the constant alone.
  if (M->N > 0 && M->b[0] == 0.0) M->N = 0;
}

// The chain's first coupling in the list's own units.
void RestoreAmplitude(TriDiagonalMatrixType* M, int exponent) {
  if (M->N > 0) M->b[0] = std::ldexp(M->b[0], exponent);
}

void StarFromChain(const TriDiagonalMatrixType& chain, AndersonMatrixType* S, std::vector<double>* T) {
  const unsigned N = chain.N;
  S->N = N;
  InitAndersonMatrix(S);
  if (T) {
    T->assign(size_t(N) * N, 0.0);
    for (unsigned i = 0; i < N; ++i) (*T)[size_t(i) * N + i] = 1.0;
  }
  if (N <= 2) {
    // At most two sites: already a star.
    for (unsigned i = 0; i <= N; ++i) S->a[i] = chain.a[i];
    for (unsigned i = 0; i < N; ++i) S->b[i] = chain.b[i];
    return;
  }
  S->a[0] = chain.a[0];
  S->b[0] = chain.b[0];
  S->a[1] = chain.a[1];
  TriDiagonalMatrixType P;
  TriDiagonalMatrixPart(&P, chain, 2, N);
  std::vector<double> V;
  if (TriDiagonalMatrixToEigensystemVectors(P, &S->a[2], V) != 0) return;
  const unsigned m = N - 1;
  for (unsigned i = 1; i < N; ++i) S->b[i] = std::fabs(chain.b[1] * V[size_t(i - 1) * m]);
  if (T) {
    for (unsigned k = 0; k < m; ++k) {
      // Each row takes the sign that makes its coupling non-negative.
      const double c = chain.b[1] * V[size_t(k) * m];
      const double s = c > 0 ? 1.0 : (c < 0 ? -1.0 : 1.0);
      for (unsigned j = 0; j < m; ++j) (*T)[size_t(k + 1) * N + (j + 1)] = s * V[size_t(k) * m + j];
    }
  }
}

}  // namespace

int ListOfPolesToTridiagonalMatrix(const ListOfPoles& L, TriDiagonalMatrixType* out, unsigned n) {
  AndersonMatrixType S;
  const int exponent = AmplitudeExponent(L, L.A0);
  if (AuxiliaryStar(L, L.A0, exponent, &S) != 0) return 1;
  const int status = AndersonMatrixToTriDiagonalMatrix(S, out, n + 1);
  FreeAndersonMatrix(&S);
  if (status != 0) return 1;
  SetGreensName(out->name, L.name);
  out->mu = 0.0;
  DropFirstSite(out);
  RestoreAmplitude(out, exponent);
  return 0;
}

int ListOfPolesToTridiagonalMatrixNonOrthogonal(const ListOfPoles& L, TriDiagonalMatrixType* out, unsigned n) {
  AndersonMatrixType S;
  const int exponent = AmplitudeExponent(L, 0.0);
  if (AuxiliaryStar(L, 0.0, exponent, &S) != 0) return 1;
  const int status = AndersonMatrixToTriDiagonalMatrixNonOrthogonal(S, out, n + 1);
  FreeAndersonMatrix(&S);
  if (status != 0) return 1;
  SetGreensName(out->name, L.name);
  out->mu = 0.0;
  DropFirstSite(out);
  RestoreAmplitude(out, exponent);
  return 0;
}

int TriDiagonalMatrixToAndersonMatrix(const TriDiagonalMatrixType& chain, AndersonMatrixType* S) {
  StarFromChain(chain, S, nullptr);
  if (chain.N > 2) {
    S->mu = chain.mu;
    std::memcpy(S->name, chain.name, sizeof(S->name));
  }
  return 0;
}

int TriDiagonalMatrixToAndersonMatrixVectors(const TriDiagonalMatrixType& chain, std::vector<double>& T,
                                             AndersonMatrixType* S) {
  StarFromChain(chain, S, &T);
  return 0;
}

int ListOfPolesToAndersonMatrix(const ListOfPoles& L, AndersonMatrixType* S) {
  AndersonMatrixType aux;
  const int exponent = AmplitudeExponent(L, L.A0);
  if (AuxiliaryStar(L, L.A0, exponent, &aux) != 0) return 1;
  TriDiagonalMatrixType chain;
  const int status = AndersonMatrixToTriDiagonalMatrix(aux, &chain, L.N + 1);
  FreeAndersonMatrix(&aux);
  if (status != 0) return 1;
  DropFirstSite(&chain);
  RestoreAmplitude(&chain, exponent);
  TriDiagonalMatrixToAndersonMatrix(chain, S);
  FreeTriDiagonalMatrix(&chain);
  S->mu = L.mu;
  return 0;
}

int TriDiagonalMatrixToListOfPoles(const TriDiagonalMatrixType& chain, ListOfPoles* L) {
  L->N = chain.N;
  if (InitListOfPoles(L) != 0) {
    std::printf("InitListOfPoles failed in TriDiagonalMatrixToListOfPoles\n");
    std::fflush(stdout);
    return 1;
  }
  std::vector<double> V;
  if (TriDiagonalMatrixToEigensystemVectors(chain, L->a.data(), V) != 0) {
    std::printf("TriDiagonalMatrixToEigensystem failed in TriDiagonalMatrixToListOfPoles\n");
    std::fflush(stdout);
    return 1;
  }
  const unsigned N = chain.N;
  for (unsigned k = 0; k < N; ++k) {
    const double x = chain.b[0] * V[size_t(k) * N];
    L->b[k] = x * x;
  }
  L->A0 = chain.a[0];
  L->mu = chain.mu;
  std::memcpy(L->name, chain.name, sizeof(L->name));
  return 0;
}

int AndersonMatrixToListOfPoles(const AndersonMatrixType& S, ListOfPoles* L) {
  L->N = S.N + 1;
  if (InitListOfPoles(L) != 0) {
    std::printf("InitListOfPoles failed in TriDiagonalMatrixToListOfPoles\n");
    std::fflush(stdout);
    return 1;
  }
  std::vector<double> V;
  unsigned count = 0;
  if (AndersonMatrixToEigensystemVectors(S, 0.0, V, count, L->a.data()) != 0) {
    std::printf("AndersonMatrixToEigensystem failed in TriDiagonalMatrixToListOfPoles\n");
    std::fflush(stdout);
    return 1;
  }
  L->N = count;
  for (unsigned k = 0; k < count; ++k) {
    const double x = S.b[0] * V[size_t(k) * S.N];
    L->b[k] = x * x;
  }
  L->A0 = S.a[0];
  L->mu = S.mu;
  std::memcpy(L->name, S.name, sizeof(L->name));
  return 0;
}
