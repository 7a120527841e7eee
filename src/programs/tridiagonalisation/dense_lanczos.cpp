// Dense-matrix Lanczos with full re-orthogonalisation (two passes per step).
#include "programs/tridiagonalisation/dense_lanczos.h"

#include <cmath>
#include <cstdio>

#include "numeric/lapack_wrappers.h"

namespace {

// A new b below this (relative to b[1]) means the Krylov space is exhausted.
constexpr double kDenseLanczosRelativeEps = 2.220446049250313e-16;
// Absolute floor of the exhaustion test. When b[1] is itself zero the relative part vanishes, and
// the strict comparison 0 < 0 would let a zero vector through to the division by b[i].
constexpr double kDenseLanczosTiny = 2.2250738585072014e-306;

// Row operations on the Lanczos vectors of a real matrix.
struct DenseLanczosReal {
  MatrixType* Q;
  int n;
  double* Row(int i) { return Q->re[i]; }
  // <q_j|q_i>, real part only
  double Dot(int j, int i) { return lapack::Ddot(n, Row(j), 1, Row(i), 1); }
  // Row i is the target and row j the vector projected out. The unused fourth argument keeps the
  // call the same as in the complex variant.
  void Subtract(int i, int j, double cr, double /*ci*/) {
    double* x = Row(i);
    const double* y = Row(j);
    for (int k = 0; k < n; ++k) x[k] -= cr * y[k];
  }
  void Scale(int i, double f) {
    double* x = Row(i);
    for (int k = 0; k < n; ++k) x[k] *= f;
  }
  void Clear(int i) {
    double* x = Row(i);
    for (int k = 0; k < n; ++k) x[k] = 0.0;
  }
};

struct DenseLanczosComplex {
  MatrixType* Q;
  int n;
  // <q_j|q_i> = sum conj(q_j) q_i
  void DotC(int j, int i, double* cr, double* ci) {
    const double *jr = Q->re[j], *jm = Q->im[j], *ir = Q->re[i], *im = Q->im[i];
    double sr = 0.0, si = 0.0;
    for (int k = 0; k < n; ++k) {
      sr += jr[k] * ir[k] + jm[k] * im[k];
      si += jr[k] * im[k] - jm[k] * ir[k];
    }
    *cr = sr;
    *ci = si;
  }
  // Takes (cr + i ci) q_j off q_i, written out in real and imaginary parts.
  void Subtract(int i, int j, double cr, double ci) {
    double *xr = Q->re[i], *xm = Q->im[i];
    const double *yr = Q->re[j], *ym = Q->im[j];
    for (int k = 0; k < n; ++k) {
      xr[k] -= cr * yr[k] - ci * ym[k];
      xm[k] -= cr * ym[k] + ci * yr[k];
    }
  }
  // The imaginary part of a self-overlap cancels term by term, so only cr enters the norm.
  double Norm(int i) {
    double cr, ci;
    DotC(i, i, &cr, &ci);
    return std::sqrt(cr);
  }
  void Scale(int i, double f) {
    double *xr = Q->re[i], *xm = Q->im[i];
    for (int k = 0; k < n; ++k) {
      xr[k] *= f;
      xm[k] *= f;
    }
  }
  void Clear(int i) {
    double *xr = Q->re[i], *xm = Q->im[i];
    for (int k = 0; k < n; ++k) xr[k] = xm[k] = 0.0;
  }
};

}  // namespace

int TriDiagonalize(const MatrixType& M, MatrixType* Q, TriDiagonalMatrixType* T) {
  if (M.Ni != M.Nj) return 2;
  const int N = M.Ni > 0 ? M.Ni : 0;
  const bool cx = M.complex != 0;
  Q->Ni = Q->Nj = N;
  Q->complex = cx ? 1 : 0;
  if (InitMatrix(Q) != 0) return 1;
  T->N = static_cast<uint32_t>(N);
  if (InitTriDiagonalMatrix(T) != 0) {
    FreeMatrix(Q);
    return 1;
  }
  char text[256];
  std::snprintf(text, sizeof text, "TriDiagonalizer of %.236s", M.name);
  SetGreensName(Q->name, text);
  std::snprintf(text, sizeof text, "TriDiagonal form of %.234s", M.name);
  SetGreensName(T->name, text);
  T->a[0] = 0.0;
  if (N == 0) return 0;  // the empty chain: the constant a[0] alone
  T->b[0] = 1.0;
  double* a = T->a.data();
  double* b = T->b.data();
  // Only element 0 is set: the start vector is e_0 provided that InitMatrix left the rest of the
  // row zero.
  Q->re[0][0] = 1.0;

  int steps = N;  // chain length; shorter when the Krylov space runs out
  if (!cx) {
    DenseLanczosReal L{Q, N};
    for (int i = 1; i < N; ++i) {
      RealMatrixVector(M, L.Row(i - 1), L.Row(i));
      // The vectors up to i-2 are projected out first; q_{i-1} is kept for last because its
      // overlap is the site energy a[i]. For i = 1 this loop does nothing.
      for (int j = 0; j + 2 <= i; ++j) L.Subtract(i, j, L.Dot(j, i), 0.0);
      const double c = L.Dot(i - 1, i);
      a[i] = c;
      L.Subtract(i, i - 1, c, 0.0);
      b[i] = std::sqrt(L.Dot(i, i));
      // For M = diag(3, 5), row 1 becomes (3, 0), a[1] = 3 and the remainder is zero, so the run
      // stops here with steps = 1.
      if (b[i] < b[1] * kDenseLanczosRelativeEps + kDenseLanczosTiny) {
        L.Clear(i);
        steps = i;
        break;
      }
      L.Scale(i, 1.0 / b[i]);
      for (int j = 0; j < i; ++j) L.Subtract(i, j, L.Dot(j, i), 0.0);
      const double r = std::sqrt(L.Dot(i, i));
      // The second pass shortens the unit vector to length r, so the hopping to the normalised q_i
      // is the product of both norms.
      b[i] *= r;
      L.Scale(i, 1.0 / r);
    }
    // Step i yields the energy of vector i-1, which leaves the last vector without one. For N = 1
    // the loop never runs and this line alone supplies a[1].
    RealVectorMatrixVector(M, L.Row(steps - 1), &a[steps]);
  } else {
    DenseLanczosComplex L{Q, N};
    double cr, ci;
    for (int i = 1; i < N; ++i) {
      ComplexMatrixVector(M, Q->re[i - 1], Q->im[i - 1], Q->re[i], Q->im[i]);
      for (int j = 0; j + 2 <= i; ++j) {
        L.DotC(j, i, &cr, &ci);
        L.Subtract(i, j, cr, ci);
      }
      L.DotC(i - 1, i, &cr, &ci);
      // Only the real part is a site energy, but the subtraction below needs the full complex
      // overlap to leave q_i orthogonal.
      a[i] = cr;
      L.Subtract(i, i - 1, cr, ci);
      b[i] = L.Norm(i);
      if (b[i] < b[1] * kDenseLanczosRelativeEps + kDenseLanczosTiny) {
        L.Clear(i);
        steps = i;
        break;
      }
      L.Scale(i, 1.0 / b[i]);
      for (int j = 0; j < i; ++j) {
        L.DotC(j, i, &cr, &ci);
        L.Subtract(i, j, cr, ci);
      }
      const double r = L.Norm(i);
      b[i] *= r;
      L.Scale(i, 1.0 / r);
    }
    double im = 0.0;
    ComplexVectorMatrixVector(M, Q->re[steps - 1], Q->im[steps - 1], &a[steps], &im);
  }
  // Shortens the chain to the steps made; the arrays were laid out for N sites.
  T->N = static_cast<uint32_t>(steps);
  return 0;
}
