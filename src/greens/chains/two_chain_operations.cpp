// Operations and listings of two-chain records.
#include "greens/chains/two_chain_operations.h"

#include <cmath>

#include "greens/chains/chain_listings.h"
#include "greens/chains/green_messages.h"

namespace {

// Visits every coupling of the dense form: f(i, j, value) for the pair i < j.
template <class F>
void ForEachTwoChainCoupling(const DoubleTriDiagonalMatrixType& M, F f) {
  // Dense order is impurity 0, valence sites 1..nv, conduction sites nv+1..nv+nc. With nv = nc = 2
  // the pairs are (0,1), (1,2), (0,3) and (3,4).
  const unsigned nv = M.val.N, nc = M.con.N;
  for (unsigned k = 0; k < nv; ++k) f(k, k + 1, M.val.b[k]);
  // The conduction chain starts again from the impurity, not from the last valence site; an empty
  // chain has no b[0] to read.
  if (nc > 0) f(0u, nv + 1, M.con.b[0]);
  for (unsigned m = 2; m <= nc; ++m) f(nv + m - 1, nv + m, M.con.b[m - 1]);
}

// Calls f(i, level) exactly once for each dense index, which lets the matrix-vector product assign
// y here instead of clearing it first.
template <class F>
void ForEachTwoChainLevel(const DoubleTriDiagonalMatrixType& M, F f) {
  const unsigned nv = M.val.N, nc = M.con.N;
  // Both chains carry an impurity level in a[0] and the matrix uses their mean: -0.4 in both gives
  // -0.4.
  f(0u, 0.5 * (M.val.a[0] + M.con.a[0]));
  for (unsigned k = 1; k <= nv; ++k) f(k, M.val.a[k]);
  for (unsigned m = 1; m <= nc; ++m) f(nv + m, M.con.a[m]);
}

// Copies the leading n sites with a[0] and b[0]; out must already have room for n + 1 levels and n
// hoppings.
void CopySubChainValues(TriDiagonalMatrixType* out, const TriDiagonalMatrixType& in, unsigned n) {
  for (unsigned k = 0; k <= n; ++k) out->a[k] = in.a[k];
  for (unsigned k = 0; k < n; ++k) out->b[k] = in.b[k];
}

// The name is not among the copied values, nor is the mu of either sub-chain.
void CopyTwoChainScalars(DoubleTriDiagonalMatrixType* out, const DoubleTriDiagonalMatrixType& in) {
  out->mu = in.mu;
  out->Epsilon = in.Epsilon;
  out->a0 = in.a0;
  out->b0 = in.b0;
}

// Includes a[0] and b[0], because in this form they are the impurity level and the hopping from
// the impurity to the first site.
template <class F>
void ForEachSubChainValue(TriDiagonalMatrixType* M, F f) {
  for (unsigned k = 0; k <= M->N; ++k) f(M->a[k]);
  for (unsigned k = 0; k < M->N; ++k) f(M->b[k]);
}

}  // namespace

// A copy is the part with full lengths, so it also returns 1 for a record with an empty sub-chain.
int DoubleTriDiagonalMatrixCopy(DoubleTriDiagonalMatrixType* out, const DoubleTriDiagonalMatrixType& in) {
  return DoubleTriDiagonalMatrixPart(out, in, in.val.N, in.con.N);
}

// Counts are checked before out is touched. The lengths must be set before the constructor, which
// allocates by them; if it fails, out keeps the new lengths but receives no values.
int DoubleTriDiagonalMatrixPart(DoubleTriDiagonalMatrixType* out, const DoubleTriDiagonalMatrixType& in,
                                unsigned nval, unsigned ncon) {
  if (nval > in.val.N || ncon > in.con.N) return 1;
  out->val.N = nval;
  out->con.N = ncon;
  // An empty sub-chain is refused by the constructor: there are no arrays to fill then.
  if (InitDoubleTriDiagonalMatrix(out) != 0) return 1;
  CopySubChainValues(&out->val, in.val, nval);
  CopySubChainValues(&out->con, in.con, ncon);
  CopyTwoChainScalars(out, in);
  return 0;
}

// Both a[0] are scaled, so their mean scales too: 0.5 in each with x = 2 gives an impurity level
// of 1.0. The constant and prefactor are reset to 0 and 1, not scaled.
void DoubleTriDiagonalMatrixScalarMultiply(DoubleTriDiagonalMatrixType* M, double x) {
  ForEachSubChainValue(&M->val, [x](double& v) { v *= x; });
  ForEachSubChainValue(&M->con, [x](double& v) { v *= x; });
  M->a0 = 0.0;
  M->b0 = 1.0;
}

// Runs over A's lengths and ignores further sites of B. The length check comes before any write,
// so a refusal leaves A unchanged; A's a0 and b0 are not altered by the sum.
int DoubleTriDiagonalMatrixAdd(DoubleTriDiagonalMatrixType* A, const DoubleTriDiagonalMatrixType& B, double x) {
  if (B.val.N < A->val.N || B.con.N < A->con.N) {
    std::printf("Error in DoubleTriDiagonalMatrixAdd: B has %u valence and %u conduction sites, A %u and %u\n",
                unsigned(B.val.N), unsigned(B.con.N), unsigned(A->val.N), unsigned(A->con.N));
    std::fflush(stdout);
    return 1;
  }
  for (TriDiagonalMatrixType* sub : {&A->val, &A->con}) {
    const TriDiagonalMatrixType& other = sub == &A->val ? B.val : B.con;
    for (unsigned k = 0; k <= sub->N; ++k) sub->a[k] += x * other.a[k];
    for (unsigned k = 0; k < sub->N; ++k) sub->b[k] += x * other.b[k];
  }
  return 0;
}

// Chain lengths stay the same even when a hopping becomes 0, so the dense dimension does not
// change.
void DoubleTriDiagonalMatrixChop(DoubleTriDiagonalMatrixType* M, double eps) {
  auto chop = [eps](double& v) {
    if (std::fabs(v) < eps) v = 0.0;
  };
  ForEachSubChainValue(&M->val, chop);
  ForEachSubChainValue(&M->con, chop);
  chop(M->a0);
  chop(M->b0);
}

double DoubleTriDiagonalMatrixInverse(const DoubleTriDiagonalMatrixType& M, MatrixType* MI) {
  MI->Ni = MI->Nj = int(1 + M.val.N + M.con.N);
  MI->complex = 0;
  if (InitMatrix(MI) != 0) {
    greens::Say("InitMatrix failed in DoubleTriDiagonalMatrixInverse");
    return -1.0;
  }
  // Only the levels and couplings are written; the other elements rely on InitMatrix having zeroed
  // them.
  ForEachTwoChainLevel(M, [MI](unsigned i, double e) { MI->re[i][i] = e; });
  ForEachTwoChainCoupling(M, [MI](unsigned i, unsigned j, double t) { MI->re[i][j] = MI->re[j][i] = t; });
  return MatrixInverse(MI);
}

// The level pass must come first, since it assigns y and the coupling pass adds to it. With one
// site per chain, y[0] = level x[0] + val.b[0] x[1] + con.b[0] x[2]. x and y must not overlap.
void RealDoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& M, const double* x, double* y) {
  ForEachTwoChainLevel(M, [x, y](unsigned i, double e) { y[i] = e * x[i]; });
  ForEachTwoChainCoupling(M, [x, y](unsigned i, unsigned j, double t) {
    y[j] += t * x[i];
    y[i] += t * x[j];
  });
}

// The matrix is real, so real and imaginary parts are multiplied separately and never mix.
void ComplexDoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& M, const double* xRe,
                                          const double* xIm, double* yRe, double* yIm) {
  RealDoubleTriDiagonalMatrixVector(M, xRe, yRe);
  RealDoubleTriDiagonalMatrixVector(M, xIm, yIm);
}

// Each coupling is visited once but stands twice in the symmetric matrix, hence the factor 2.
// Levels 0.5 and -1 with hopping 0.25 and x = (1, 1) give 0.5 - 1 + 0.5 = 0. The result is not
// divided by the norm of x.
void RealVectorDoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& M, const double* x, double* r) {
  double s = 0.0;
  ForEachTwoChainLevel(M, [x, &s](unsigned i, double e) { s += e * x[i] * x[i]; });
  ForEachTwoChainCoupling(M, [x, &s](unsigned i, unsigned j, double t) { s += 2.0 * t * x[i] * x[j]; });
  *r = s;
}

// For a real symmetric matrix the cross terms between xRe and xIm cancel, so the value is the sum
// of the two real forms and the imaginary part is exactly 0.
void ComplexVectorDoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& M, const double* xRe,
                                                const double* xIm, double* rRe, double* rIm) {
  double re = 0.0, im = 0.0;
  RealVectorDoubleTriDiagonalMatrixVector(M, xRe, &re);
  RealVectorDoubleTriDiagonalMatrixVector(M, xIm, &im);
  *rRe = re + im;
  *rIm = 0.0;
}

namespace {

// A failed valence listing ends the output before the conduction heading is written.
int TwoChainSubListings(const DoubleTriDiagonalMatrixType& M, FILE* f) {
  std::fprintf(f, "Valence part (E<Ef):\n");
  if (StreamPrintTriDiagonalMatrix(M.val, f) != 0) return 1;
  std::fprintf(f, "Conduction part (E>Ef):\n");
  return StreamPrintTriDiagonalMatrix(M.con, f);
}

}  // namespace

int StreamPrintDoubleTriDiagonalMatrix(const DoubleTriDiagonalMatrixType& M, FILE* stream) {
  std::fprintf(stream, "%.255s =\n", M.name);
  std::fprintf(stream, "DoubleTriDiagonalMatrix mu = %22.15E Epsilon = %22.15E\n", M.mu, M.Epsilon);
  std::fprintf(stream, "                        a0 = %22.15E      b0 = %22.15E\n", M.a0, M.b0);
  return TwoChainSubListings(M, stream) != 0 ? 1 : 0;
}

// The flush happens on failure as well, so whatever was listed still appears.
int PrintDoubleTriDiagonalMatrix(const DoubleTriDiagonalMatrixType& M) {
  const int status = StreamPrintDoubleTriDiagonalMatrix(M, stdout);
  std::fflush(stdout);
  return status;
}

// Of the inner record Dt only a0, b0 and the two chains are listed; the energy printed is the
// outer Ef, not Dt's mu.
int StreamPrintSecondDoubleTriDiagonalMatrix(const SecondDoubleTriDiagonalMatrixType& M, FILE* stream) {
  std::fprintf(stream, "%.255s =\n", M.name);
  std::fprintf(stream, "SecondDoubleTriDiagonalMatrix Ef    = %22.15E Epsilon    = %22.15E\n", M.Ef, M.Epsilon);
  std::fprintf(stream, "                              a0    = %22.15E      b0    = %22.15E\n", M.a0, M.b0);
  std::fprintf(stream, "                              Dt.a0 = %22.15E      Dt.b0 = %22.15E\n", M.Dt.a0, M.Dt.b0);
  return TwoChainSubListings(M.Dt, stream) != 0 ? 1 : 0;
}

int PrintSecondDoubleTriDiagonalMatrix(const SecondDoubleTriDiagonalMatrixType& M) {
  const int status = StreamPrintSecondDoubleTriDiagonalMatrix(M, stdout);
  std::fflush(stdout);
  return status;
}
