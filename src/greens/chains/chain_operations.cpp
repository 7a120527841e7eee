// Elementary operations on chains and stars.
#include "greens/chains/chain_operations.h"

#include "host/verbosity.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// N is set before the Init call, which has no other source for the size. The loops start at 0, so
// the constant and the prefactor are copied along with the sites; the name is not.
int TriDiagonalMatrixCopy(TriDiagonalMatrixType* out, const TriDiagonalMatrixType& in) {
  out->N = in.N;
  if (InitTriDiagonalMatrix(out) != 0) {
    std::printf("InitTriDiagonalMatrix failed in TriDiagonalMatrixCopy\n");
    return 1;
  }
  for (unsigned i = 0; i <= in.N; ++i) out->a[i] = in.a[i];
  for (unsigned i = 0; i < in.N; ++i) out->b[i] = in.b[i];
  out->mu = in.mu;
  return 0;
}

int TriDiagonalMatrixPart(TriDiagonalMatrixType* out, const TriDiagonalMatrixType& in, unsigned iStart,
                          unsigned iEnd) {
  // Site 0 does not exist: a[0] and b[0] are the constant and the prefactor, not a site.
  if (iStart == 0 || iEnd < iStart || iEnd > in.N) {
    std::printf("TriDiagonalMatrixPart called with iStart=%i, iEnd=%i, and A.N=%i.\nThat's not an option\n",
                int(iStart), int(iEnd), int(in.N));
    return 1;
  }
  // Bond b[k] joins sites k and k + 1, so a part has one inner bond fewer than sites. Sites 2..4
  // of a chain of 5 give N = 3 with a[1..3] = in.a[2..4] and b[1..2] = in.b[2..3]; the bonds
  // in.b[1] and in.b[4] to the sites left out are dropped.
  out->N = iEnd - iStart + 1;
  if (InitTriDiagonalMatrix(out) != 0) return 1;
  for (unsigned k = 1; k <= out->N; ++k) out->a[k] = in.a[iStart + k - 1];
  for (unsigned k = 1; k < out->N; ++k) out->b[k] = in.b[iStart + k - 1];
  out->a[0] = in.a[0];
  out->b[0] = in.N > 0 ? in.b[0] : 1.0;
  out->mu = in.mu;
  return 0;
}

// Scales the matrix T alone. Constant and prefactor are reset to 0 and 1 instead of being scaled,
// and mu stays as it is. With N = 0 there is no b[0] to set.
void TriDiagonalMatrixScalarMultiply(TriDiagonalMatrixType* M, double x) {
  for (unsigned i = 1; i <= M->N; ++i) M->a[i] *= x;
  for (unsigned i = 1; i < M->N; ++i) M->b[i] *= x;
  M->a[0] = 0.0;
  if (M->N > 0) M->b[0] = 1.0;
}

// Forms A + x B entry by entry over the size of A, so B must have at least as many sites; further
// sites of B are ignored. The constant and prefactor of A are reset, as in the scaling.
void TriDiagonalMatrixAdd(TriDiagonalMatrixType* A, const TriDiagonalMatrixType& B, double x) {
  for (unsigned i = 1; i <= A->N; ++i) A->a[i] += x * B.a[i];
  for (unsigned i = 1; i < A->N; ++i) A->b[i] += x * B.b[i];
  A->a[0] = 0.0;
  if (A->N > 0) A->b[0] = 1.0;
}

// Adds x times the unit matrix: every eigenvalue of T moves by x, while the bonds, the constant
// a[0] and mu stay.
void ShiftTriDiagonalMatrix(TriDiagonalMatrixType* M, double x) {
  for (unsigned i = 1; i <= M->N; ++i) M->a[i] += x;
}

// Keeps the size, and covers the constant and the prefactor too. A value of magnitude exactly eps
// is kept, so eps = 0 changes nothing.
void TriDiagonalMatrixChop(TriDiagonalMatrixType* M, double eps) {
  for (unsigned i = 0; i <= M->N; ++i)
    if (std::fabs(M->a[i]) < eps) M->a[i] = 0.0;
  for (unsigned i = 0; i < M->N; ++i)
    if (std::fabs(M->b[i]) < eps) M->b[i] = 0.0;
}

// Cuts the chain at its first negligible bond, since the sites behind it no longer couple to site
// 1. With N = 4, b = {1, 0.5, 1e-12, 0.3} and eps = 1e-10 the loop stops at i = 2, leaving sites 1
// and 2. A negligible b[0] leaves only the constant. Only N shrinks; the vectors keep their
// length.
void TriDiagonalMatrixChopReduceDimension(TriDiagonalMatrixType* M, double eps) {
  for (unsigned i = 0; i < M->N; ++i) {
    if (std::fabs(M->a[i]) < eps) M->a[i] = 0.0;
    if (std::fabs(M->b[i]) < eps) {
      M->N = i;
      break;
    }
  }
  // The loop does not reach the last a of an uncut chain, so it is chopped here, with N already
  // final.
  if (std::fabs(M->a[M->N]) < eps) M->a[M->N] = 0.0;
}

// Multiplies b[i] to b[j], both included; i = j + 1 or more gives the empty product 1. The
// prefactor b[0] is refused as a factor, and on refusal *out is not written.
int TriDiagonalMatrixBProduct(TriDiagonalMatrixType* M, unsigned i, unsigned j, double* out) {
  if (i == 0 || j >= M->N) return 1;
  double p = 1.0;
  for (unsigned k = i; k <= j; ++k) p *= M->b[k];
  *out = p;
  return 0;
}

// The diagonal loop assigns y and the bond loop adds to it, so y needs no clearing. x and y must
// not overlap, because the second loop still reads x after y has been written.
void RealTriDiagonalMatrixVector(const TriDiagonalMatrixType& M, const double* x, double* y) {
  for (unsigned k = 1; k <= M.N; ++k) y[k - 1] = M.a[k] * x[k - 1];
  for (unsigned i = 1; i < M.N; ++i) {
    y[i - 1] += M.b[i] * x[i];
    y[i] += M.b[i] * x[i - 1];
  }
}

void ComplexTriDiagonalMatrixVector(const TriDiagonalMatrixType& M, const double* xRe, const double* xIm,
                                    double* yRe, double* yIm) {
  RealTriDiagonalMatrixVector(M, xRe, yRe);
  RealTriDiagonalMatrixVector(M, xIm, yIm);
}

// Computes x^T T x without a work vector. Each bond occurs twice in the symmetric matrix, hence
// the factor 2: a[1] = 1, a[2] = 3, b[1] = 2 and x = (1, 1) give 1 + 3 + 4 = 8.
void RealVectorTriDiagonalMatrixVector(const TriDiagonalMatrixType& M, const double* x, double* r) {
  double s = 0.0;
  for (unsigned k = 1; k <= M.N; ++k) s += M.a[k] * x[k - 1] * x[k - 1];
  for (unsigned i = 1; i < M.N; ++i) s += 2.0 * M.b[i] * x[i - 1] * x[i];
  *r = s;
}

// T is real and symmetric, so the cross terms between real and imaginary part cancel in x^† T x
// and the result is the sum of two real forms.
void ComplexVectorTriDiagonalMatrixVector(const TriDiagonalMatrixType& M, const double* xRe,
                                          const double* xIm, double* rRe, double* rIm) {
  double re = 0.0, im = 0.0;
  RealVectorTriDiagonalMatrixVector(M, xRe, &re);
  RealVectorTriDiagonalMatrixVector(M, xIm, &im);
  *rRe = re + im;
  *rIm = 0.0;
}

// Builds each element from minors: for i <= j, G(i,j) = b[i+1]...b[j] theta[i] phi[j+1] /
// theta[N]. For N = 2, theta[2] = (z - a[1])(z - a[2]) - b[1]^2 and G(0,1) = b[1] / theta[2].
void TriDiagonalMatrixResolvent(const TriDiagonalMatrixType& M, double w, double shift, double eta,
                                std::vector<Complex16>& G) {
  const unsigned N = M.N;
  G.assign(size_t(N) * N, Complex16{0.0, 0.0});
  if (N == 0) return;
  const Complex16 z{w + shift, eta};
  // Leading principal minors theta[m] of (z - T) and trailing minors phi[k] of its last N-k rows.
  std::vector<Complex16> theta(N + 1), phi(N + 1);
  theta[0] = {1.0, 0.0};
  theta[1] = z - M.a[1];
  for (unsigned m = 2; m <= N; ++m)
    theta[m] = (z - M.a[m]) * theta[m - 1] - (M.b[m - 1] * M.b[m - 1]) * theta[m - 2];
  phi[N] = {1.0, 0.0};
  phi[N - 1] = z - M.a[N];
  // k is signed because the loop counts down through 0; for N = 1 it starts at -1 and the body is
  // skipped.
  for (int k = int(N) - 2; k >= 0; --k)
    phi[k] = (z - M.a[k + 1]) * phi[k + 1] - (M.b[k + 1] * M.b[k + 1]) * phi[k + 2];
  // theta[N] is the determinant of z - T. If it is exactly 0 there is no inverse, and G is filled
  // with zeros instead of being divided by it.
  const bool singular = theta[N].re == 0.0 && theta[N].im == 0.0;
  for (unsigned i = 0; i < N; ++i) {
    double p = 1.0;  // b[i+1] ... b[j]: the off-diagonals -b of (z - T) give a sign that
                     // cancels the cofactor sign (-1)^(i+j), so no sign factor remains.
    for (unsigned j = i; j < N; ++j) {
      if (j > i) p *= M.b[j];
      Complex16 g{0.0, 0.0};
      if (!singular) g = (p * (theta[i] * phi[j + 1])) / theta[N];
      G[size_t(i) * N + j] = g;
      // T is symmetric, so the mirrored element is the same number, not its conjugate.
      G[size_t(j) * N + i] = g;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Stars

int AndersonMatrixCopy(AndersonMatrixType* out, const AndersonMatrixType& in) {
  out->N = in.N;
  if (InitAndersonMatrix(out) != 0) return 1;
  for (unsigned i = 0; i <= in.N; ++i) out->a[i] = in.a[i];
  for (unsigned i = 0; i < in.N; ++i) out->b[i] = in.b[i];
  out->mu = in.mu;
  return 0;
}

// Picks bath levels first..last, counted from 1 to N - 1, and always keeps the impurity. Level i
// has energy a[i+1] and coupling b[i]: levels 2..4 of a star with N = 6 give N = 4, a[2..4] =
// in.a[3..5] and b[1..3] = in.b[2..4].
int AndersonMatrixPart(AndersonMatrixType* out, const AndersonMatrixType& in, unsigned first, unsigned last) {
  if (last < first || last >= in.N || first == 0) return 1;
  out->N = last - first + 2;
  if (InitAndersonMatrix(out) != 0) return 1;
  out->a[0] = in.a[0];
  out->b[0] = in.b[0];
  out->a[1] = in.a[1];
  for (unsigned k = 1; k < out->N; ++k) {
    out->a[k + 1] = in.a[first + k];
    out->b[k] = in.b[first + k - 1];
  }
  return 0;
}

// Sorts the bath by rising energy, moving each coupling with its level. Bath energies {3, 1} with
// couplings {0.3, 0.1} become {1, 3} with {0.1, 0.3}. out and in must be different records, since
// in is still read while out is being shifted.
int AndersonMatrixOrder(AndersonMatrixType* out, const AndersonMatrixType& in) {
  out->N = in.N;
  if (InitAndersonMatrix(out) != 0) return 1;
  if (in.N == 0) {
    out->a[0] = in.a[0];
    return 0;
  }
  out->a[0] = in.a[0];
  out->b[0] = in.b[0];
  out->a[1] = in.a[1];
  // Insertion: a level moves forward only past strictly higher ones, so equal energies keep
  // their input order.
  for (unsigned i = 1; i < in.N; ++i) {
    unsigned k = i;
    while (k > 1 && out->a[k] > in.a[i + 1]) {
      out->a[k + 1] = out->a[k];
      out->b[k] = out->b[k - 1];
      --k;
    }
    out->a[k + 1] = in.a[i + 1];
    out->b[k] = in.b[i];
  }
  return 0;
}

// Turning the sign of a bath orbital turns the sign of its coupling, so the absolute couplings
// describe the same impurity Green's function.
int AndersonMatrixOrderAndAbs(AndersonMatrixType* out, const AndersonMatrixType& in) {
  if (AndersonMatrixOrder(out, in) != 0) return 1;
  for (unsigned i = 0; i < out->N; ++i) out->b[i] = std::fabs(out->b[i]);
  return 0;
}

// Compares instead of subtracting: a difference such as 0.3 would become 0 in the int result.
int OrderAndersonMatrixCompare(const void* x, const void* y) {
  double u = *static_cast<const double*>(x), v = *static_cast<const double*>(y);
  if (u < v) return -1;
  if (u > v) return 1;
  return 0;
}

// Sorts in place through interleaved pairs {a[2], b[1], a[3], b[2], ...}, so that qsort moves
// energy and coupling together. Unlike AndersonMatrixOrder, it does not promise to keep the input
// order of equal energies.
void OrderAndersonMatrix(AndersonMatrixType* M) {
  if (M->N <= 1) return;
  const unsigned nb = M->N - 1;
  std::vector<double> Mab;
  try {
    Mab.resize(2 * size_t(nb));
  } catch (const std::bad_alloc&) {
    std::printf("malloc for Mab failed in ListOfPoles\n");
    std::fflush(stdout);
    AllocFailed();
  }
  for (unsigned i = 0; i < nb; ++i) {
    Mab[2 * i] = M->a[i + 2];
    Mab[2 * i + 1] = M->b[i + 1];
  }
  std::qsort(Mab.data(), nb, 2 * sizeof(double), OrderAndersonMatrixCompare);
  for (unsigned i = 0; i < nb; ++i) {
    M->a[i + 2] = Mab[2 * i];
    M->b[i + 1] = Mab[2 * i + 1];
  }
}

void AndersonMatrixScalarMultiply(AndersonMatrixType* M, double x) {
  for (unsigned i = 1; i <= M->N; ++i) M->a[i] *= x;
  for (unsigned i = 1; i < M->N; ++i) M->b[i] *= x;
  M->a[0] = 0.0;
  if (M->N > 0) M->b[0] = 1.0;
}

// A sum of matrices, index by index: level i of B is added onto level i of A, and the baths are
// not joined. B needs at least as many sites as A.
void AndersonMatrixAdd(AndersonMatrixType* A, const AndersonMatrixType& B, double x) {
  for (unsigned i = 1; i <= A->N; ++i) A->a[i] += x * B.a[i];
  for (unsigned i = 1; i < A->N; ++i) A->b[i] += x * B.b[i];
  A->a[0] = 0.0;
  if (A->N > 0) A->b[0] = 1.0;
}

// Chops couplings only; unlike the chain version it leaves small energies as they are.
void AndersonMatrixChop(AndersonMatrixType* M, double eps) {
  for (unsigned i = 0; i < M->N; ++i)
    if (std::fabs(M->b[i]) < eps) M->b[i] = 0.0;
}

// Bath levels couple only to the impurity, so a negligible coupling removes just its own level and
// the rest close up in order, where a chain would lose its whole tail. A negligible b[0] leaves
// the constant alone.
void AndersonMatrixChopReduceDimension(AndersonMatrixType* M, double eps) {
  if (M->N == 0) return;
  if (std::fabs(M->b[0]) < eps) {
    M->b[0] = 0.0;
    M->N = 0;
    return;
  }
  unsigned i = 1;
  while (i < M->N) {
    // After a removal i stays, because the next level has moved into its place and must be tested
    // too.
    if (std::fabs(M->b[i]) < eps) {
      for (unsigned k = i; k + 1 < M->N; ++k) M->b[k] = M->b[k + 1];
      for (unsigned k = i + 1; k < M->N; ++k) M->a[k] = M->a[k + 1];
      --M->N;
    } else {
      ++i;
    }
  }
}

// Every coupling links a level to element 0 only, so y[0] collects from all levels. As with the
// chain, x and y must not overlap.
void RealAndersonMatrixVector(const AndersonMatrixType& M, const double* x, double* y) {
  for (unsigned i = 0; i < M.N; ++i) y[i] = M.a[i + 1] * x[i];
  for (unsigned i = 1; i < M.N; ++i) {
    y[0] += M.b[i] * x[i];
    y[i] += M.b[i] * x[0];
  }
}

void ComplexAndersonMatrixVector(const AndersonMatrixType& M, const double* xRe, const double* xIm,
                                 double* yRe, double* yIm) {
  RealAndersonMatrixVector(M, xRe, yRe);
  RealAndersonMatrixVector(M, xIm, yIm);
}

void RealVectorAndersonMatrixVector(const AndersonMatrixType& M, const double* x, double* r) {
  double s = 0.0;
  for (unsigned i = 0; i < M.N; ++i) s += M.a[i + 1] * x[i] * x[i];
  for (unsigned i = 1; i < M.N; ++i) s += 2.0 * M.b[i] * x[0] * x[i];
  *r = s;
}

void ComplexVectorAndersonMatrixVector(const AndersonMatrixType& M, const double* xRe, const double* xIm,
                                       double* rRe, double* rIm) {
  double re = 0.0, im = 0.0;
  RealVectorAndersonMatrixVector(M, xRe, &re);
  RealVectorAndersonMatrixVector(M, xIm, &im);
  *rRe = re + im;
  *rIm = 0.0;
}
