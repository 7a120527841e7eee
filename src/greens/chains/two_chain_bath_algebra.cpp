// Linear algebra on the two-chain bath record read as the matrix of its bath Hamiltonian, and
// the matrix-vector operations of the impurity-plus-two-chains form.
#include <cmath>
#include <cstdio>

#include "greens/chains/chain_operations.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/two_chain_bath.h"
#include "greens/chains/two_chain_operations.h"

using greens::Say;

// The record shares the matrix-vector code of the impurity-plus-two-chains form, so this wrapper
// only adds a status that is 0 for every input. Both arrays hold 1 + val.N + con.N entries, and y
// must not overlap x because it is filled while x is still being read.
int RealBADoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& D, const double* x, double* y) {
  RealDoubleTriDiagonalMatrixVector(D, x, y);
  return 0;
}

int ComplexBADoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& D, const double* xRe,
                                           const double* xIm, double* yRe, double* yIm) {
  ComplexDoubleTriDiagonalMatrixVector(D, xRe, xIm, yRe, yIm);
  return 0;
}

int RealVectorBADoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& D, const double* x, double* e) {
  RealVectorDoubleTriDiagonalMatrixVector(D, x, e);
  return 0;
}

int ComplexVectorBADoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& D, const double* xRe,
                                                 const double* xIm, double* eRe, double* eIm) {
  ComplexVectorDoubleTriDiagonalMatrixVector(D, xRe, xIm, eRe, eIm);
  return 0;
}

namespace {

// The part is built in a local chain and moved into dst at the end, so a refused count or a failed
// allocation leaves dst as it was.
void TwoChainLeadingSites(TriDiagonalMatrixType* dst, const TriDiagonalMatrixType& src, unsigned n) {
  if (n == 0 || n > src.N) {
    std::printf("TriDiagonalMatrixPart called with iStart=%i, iEnd=%i, and A.N=%i.\nThat's not an option\n", 1,
                int(n), int(src.N));
    std::fflush(stdout);
    return;
  }
  TriDiagonalMatrixType part;
  part.N = n;
  if (InitTriDiagonalMatrix(&part) != 0) return;
  // a has one entry more than b: n = 2 copies a[0..2] and b[0..1], and the hopping b[2] towards
  // site 3 is dropped.
  for (unsigned k = 0; k <= n; ++k) part.a[k] = src.a[k];
  for (unsigned k = 0; k < n; ++k) part.b[k] = src.b[k];
  part.mu = src.mu;
  *dst = std::move(part);
}

// Every matrix element of a chain (a[1..N], b[1..N-1]) through f; the constant and prefactor
// become 0 and 1.
template <class F>
void TwoChainMatrixElements(TriDiagonalMatrixType* c, F f) {
  // Without this return an empty chain would have its constant a[0] passed to f as a site energy,
  // and b[0] written although no prefactor is stored.
  if (c->N == 0) return;
  // For N = 3 the order is a[1], b[1], a[2], b[2], and a[3] after the loop, since the last site
  // has no hopping behind it.
  for (unsigned k = 1; k + 1 <= c->N; ++k) {
    f(c->a[k], k, true);
    f(c->b[k], k, false);
  }
  f(c->a[c->N], c->N, true);
  c->a[0] = 0.0;
  c->b[0] = 1.0;
}

// Pairs each cached element of M with its counterpart in B, or with 0 when B is null. Part,
// multiply, add and chop all go through this list, so a new cached element has to be entered here
// to be handled by them.
template <class F>
void TwoChainCached(BADoubleTriDiagonalMatrixType* M, const BADoubleTriDiagonalMatrixType* B, F f) {
  f(M->acvB, B ? B->acvB : 0.0);
  f(M->acvA, B ? B->acvA : 0.0);
  f(M->acvBA, B ? B->acvBA : 0.0);
  f(M->bvB0, B ? B->bvB0 : 0.0);
  f(M->bcB0, B ? B->bcB0 : 0.0);
  f(M->bvA0, B ? B->bvA0 : 0.0);
  f(M->bcA0, B ? B->bcA0 : 0.0);
}

// Entries strictly below eps in magnitude become 0. With reduce, the first vanishing hopping cuts
// the chain there: for N = 4 and a small b[2], N becomes 2 and sites 3 and 4, now decoupled, are
// left out. A small b[0] gives N = 0.
void TwoChainChopChain(TriDiagonalMatrixType* c, double eps, bool reduce) {
  auto small = [eps](double v) { return std::fabs(v) < eps; };
  unsigned i = 0;
  for (; i < c->N; ++i) {
    if (small(c->a[i])) c->a[i] = 0.0;
    if (small(c->b[i])) {
      c->b[i] = 0.0;
      if (reduce) {
        c->N = i;
        break;
      }
    }
  }
  // The loop ends before a[N], so the last site is tested here; after a cut it has been tested
  // already and nothing changes.
  if (small(c->a[c->N])) c->a[c->N] = 0.0;
}

void TwoChainChop(BADoubleTriDiagonalMatrixType* M, double eps, bool reduce) {
  TwoChainChopChain(&M->val, eps, reduce);
  TwoChainChopChain(&M->con, eps, reduce);
  auto chop = [eps](double& v) {
    if (std::fabs(v) < eps) v = 0.0;
  };
  chop(M->a0);
  chop(M->b0);
  // The cached elements are chopped as stored, not recomputed from the chopped chains.
  TwoChainCached(M, nullptr, [&](double& v, double) { chop(v); });
}

}  // namespace

// The scalars and cached elements are copied even when a chain count was refused, and the result
// is still 0.
int BADoubleTriDiagonalMatrixPart(BADoubleTriDiagonalMatrixType* dst, const BADoubleTriDiagonalMatrixType& src,
                                  unsigned Nval, unsigned Ncon) {
  TwoChainLeadingSites(&dst->val, src.val, Nval);
  TwoChainLeadingSites(&dst->con, src.con, Ncon);
  dst->mu = src.mu;
  dst->Epsilon = src.Epsilon;
  dst->a0 = src.a0;
  dst->b0 = src.b0;
  TwoChainCached(dst, &src, [](double& v, double s) { v = s; });
  SetGreensName(dst->name, src.name);
  return 0;
}

// Only matrix elements of the Hamiltonian are scaled; the record's own a0, b0 and mu stay as they
// are.
void BADoubleTriDiagonalMatrixScalarMultiply(BADoubleTriDiagonalMatrixType* M, double x) {
  auto scale = [x](double& v, unsigned, bool) { v *= x; };
  TwoChainMatrixElements(&M->val, scale);
  TwoChainMatrixElements(&M->con, scale);
  TwoChainCached(M, nullptr, [x](double& v, double) { v *= x; });
}

// M's lengths decide which elements are visited, so further sites of B are ignored.
void BADoubleTriDiagonalMatrixAdd(BADoubleTriDiagonalMatrixType* M, const BADoubleTriDiagonalMatrixType& B, double x) {
  TwoChainMatrixElements(&M->val, [&](double& v, unsigned k, bool site) {
    v += x * (site ? TwoChainSiteEnergy(B.val, k) : TwoChainHopping(B.val, k));
  });
  TwoChainMatrixElements(&M->con, [&](double& v, unsigned k, bool site) {
    v += x * (site ? TwoChainSiteEnergy(B.con, k) : TwoChainHopping(B.con, k));
  });
  TwoChainCached(M, &B, [x](double& v, double b) { v += x * b; });
}

double BADoubleTriDiagonalMatrixInverse(const BADoubleTriDiagonalMatrixType& M, MatrixType* out) {
  CompactMatrixType dense;
  if (BADoubleTriDiagonalMatrixTypeToCompactMatrix(&M, &dense) != 0) return -1.0;
  // Shape and type go in before InitMatrix, which allocates by them.
  out->Ni = out->Nj = int(dense.Ni);
  out->complex = 0;
  if (InitMatrix(out) != 0) {
    Say("InitMatrix failed in BADoubleTriDiagonalMatrixInverse");
    return -1.0;
  }
  out->a0 = 0.0;
  if (std::fabs(M.b0) <= 2.2250738585072014e-308) Say("Warning inverting a matrix with b0=0");
  out->b0 = 1.0 / M.b0;
  for (unsigned i = 0; i < dense.Ni; ++i)
    for (unsigned j = 0; j < dense.Nj; ++j) out->re[i][j] = dense.Re(i, j);
  return MatrixInverse(out);
}

void BADoubleTriDiagonalMatrixChop(BADoubleTriDiagonalMatrixType* M, double epsilon) { TwoChainChop(M, epsilon, false); }

void BADoubleTriDiagonalMatrixChopReduceDimension(BADoubleTriDiagonalMatrixType* M, double epsilon) {
  TwoChainChop(M, epsilon, true);
}
