// The continuum basis with Dirac-oscillator trial functions on plain arrays.
#include "atomic/relativistic/continuum_basis_arrays.h"

#include <cstdio>
#include <new>
#include <string>

#include "atomic/relativistic/continuum_basis.h"
#include "atomic/relativistic/dirac_oscillator.h"
#include "atomic/radial/dual_functions.h"
#include "host/small_helpers.h"
#include "numeric/lapack_wrappers.h"

namespace {

// count doubles, zeroed, or null after the message "malloc fail at <what> in <where>. size = <count>".
std::unique_ptr<double[]> ContinuumArrayZeros(size_t count, const char* what, const char* where) {
  // The trailing parentheses zero the array, which callers rely on when they fill only part of it.
  // The extra element keeps a count of 0 a real allocation, so null means failure only.
  std::unique_ptr<double[]> p(new (std::nothrow) double[count + 1]());
  if (!p) std::printf("malloc fail at %s in %s. size = %d\n", what, where, int(count));
  return p;
}

// count rows of length zeros; an empty result after a failed allocation (the message printed).
ContinuumArrayRows ContinuumArrayTable(size_t count, size_t length, const char* what, const char* where) {
  // rows owns the memory and pointers is the double** view of it that the kernels take. Callers
  // detect a failure by comparing size() with the count they asked for, which also works for a
  // table of zero rows.
  ContinuumArrayRows t;
  try {
    t.rows.resize(count);
    t.pointers.resize(count);
  } catch (const std::bad_alloc&) {
    std::printf("malloc fail at %s in %s. size = %d\n", what, where, int(count));
    return ContinuumArrayRows();
  }
  for (size_t k = 0; k < count; ++k) {
    t.rows[k].reset(new (std::nothrow) double[length + 1]());
    if (!t.rows[k]) {
      std::printf("malloc fail at %s[%d] in %s. size = %d\n", what, int(k), where, int(length));
      // Rows allocated so far are released with t, so no partly built table gets out.
      return ContinuumArrayRows();
    }
    t.pointers[k] = t.rows[k].get();
  }
  return t;
}

}  // namespace

void Dual(int count, const double* f, const double* w, double* out) {
  for (int i = 0; i < count; ++i) out[i] = f[i] * w[i];
}

// Multiplies every function by the integration weights, so that later integrals are plain sums.
// Both components, 2n values, are weighted in one pass, and an empty table reports a failed
// allocation.
ContinuumArrayRows CreateDualFunctions(unsigned m, unsigned n, double** F, const double* r) {
  const std::unique_ptr<double[]> w = CreateWeights(n, r);
  if (!w) return ContinuumArrayRows();
  ContinuumArrayRows duals = ContinuumArrayTable(m, 2 * size_t(n), "dualfuns", "CreateDualFunctions");
  if (duals.size() != m) return ContinuumArrayRows();
  for (unsigned k = 0; k < m; ++k) Dual(int(2 * n), F[k], w.get(), duals.pointers[k]);
  return duals;
}

// Element [k][q] has trial function k as bra, through its dual, and the bound function at position
// q as ket. The operator acts on the bound side, where the derivatives B are available.
ContinuumArrayRows CalculateContinuumBoundDiracElements(double** A, double** B, double** dualX, int nC,
                                                        const unsigned* indices, unsigned t, const double* r,
                                                        unsigned n, int kappa, int Z) {
  ContinuumArrayRows out =
      ContinuumArrayTable(size_t(nC), t, "result", "CalculateContinuumBoundDiracElemnts");
  if (out.size() != size_t(nC)) return out;
  for (int k = 0; k < nC; ++k)
    for (unsigned q = 0; q < t; ++q)
      out.pointers[k][q] = DiracH(A[indices[q]], dualX[k], B[indices[q]], r, int(n), kappa, Z);
  return out;
}

// Assembles the symmetric matrix from bound, mixed and continuum blocks, bound positions first.
// Null comes back when an allocation fails. The charge 0 passed to the Dirac elements leaves the
// nuclear attraction out.
std::unique_ptr<double[]> KineticEnergyCB(double** A, double** B, double** dualA, double** dualX, int nC,
                                          const unsigned* indices, unsigned t, const double* r, unsigned n, int kappa,
                                          double omega) {
  const size_t N = t + size_t(nC);
  std::unique_ptr<double[]> T = ContinuumArrayZeros(N * N, "T", "KineticEnergyCB");
  if (!T) return T;
  // The bound block, upper triangle: bra of position a, ket of position b >= a.
  for (unsigned a = 0; a < t; ++a)
    for (unsigned b = a; b < t; ++b)
      T[a * N + b] = T[b * N + a] = DiracH(A[indices[b]], dualA[indices[a]], B[indices[b]], r, int(n), kappa, 0);
  ContinuumArrayRows mixed = CalculateContinuumBoundDiracElements(A, B, dualX, nC, indices, t, r, n, kappa, 0);
  if (mixed.size() != size_t(nC)) return nullptr;
  // Mirrors each mixed element into both triangles, as the later two-sided transformation reads
  // the full matrix.
  for (int k = 0; k < nC; ++k)
    for (unsigned q = 0; q < t; ++q) T[(t + k) * N + q] = T[q * N + t + k] = mixed.pointers[k][q];
  const int l = kappa > 0 ? kappa : -kappa - 1;
  for (int k = 0; k < nC; ++k)
    for (int m = 0; m < nC; ++m) T[(t + k) * N + t + m] = EKinDO(k + 1, m + 1, kappa, l, omega);
  return T;
}

// Unit matrix plus mixed overlaps, which holds only if the bound and the trial functions are each
// orthonormal already.
std::unique_ptr<double[]> MetricCB(double** A, double** /*B*/, const unsigned* indices, unsigned t, double** dualX,
                                   int nC, unsigned n, bool twoComponent) {
  const size_t N = t + size_t(nC), length = twoComponent ? 2 * size_t(n) : n;
  std::unique_ptr<double[]> g = ContinuumArrayZeros(N * N, "g", "MetricCB");
  if (!g) return g;
  for (size_t q = 0; q < N; ++q) g[q * N + q] = 1.0;
  for (int k = 0; k < nC; ++k)
    for (unsigned q = 0; q < t; ++q) {
      double s = 0.0;
      for (size_t i = 0; i < length; ++i) s += dualX[k][i] * A[indices[q]][i];
      g[(t + k) * N + q] = g[q * N + t + k] = s;
    }
  return g;
}

// The table is allocated before X is changed, so a failed allocation leaves the trial functions as
// they were. Afterwards the old buffers hold the orthonormalised, unrotated functions.
void CalcContinuumWFs(double** A, const unsigned* indices, unsigned t, double** X, int nC, int n, const double* F,
                      const double* U, ContinuumArrayRows& newFunctions) {
  const size_t N = t + size_t(nC), length = 2 * size_t(n);
  newFunctions = ContinuumArrayTable(size_t(nC), length, "retfuns", "CalcContinuumWFs");
  if (newFunctions.size() != size_t(nC)) return;
  // Runs downwards because function k still needs the trial functions below it unmodified.
  for (int k = nC - 1; k >= 0; --k) {
    svMul(F[(t + k) + (t + k) * N], X[k], int(length));
    for (int m = k - 1; m >= 0; --m) vAdd(X[m], F[(t + k) + (t + m) * N], X[k], int(length));
    for (unsigned q = 0; q < t; ++q) vAdd(A[indices[q]], F[(t + k) + q * N], X[k], int(length));
  }
  for (int i = 0; i < nC; ++i)
    for (int j = 0; j < nC; ++j) vAdd(X[j], U[j + size_t(i) * nC], newFunctions.pointers[i], int(length));
  // X now points into memory owned by newFunctions, which must outlive every use of X. The
  // caller's earlier buffers are not freed here, so it needs its own pointers to them.
  for (int i = 0; i < nC; ++i) X[i] = newFunctions.pointers[i];
}

// Checks the input, builds H and S, solves, then transforms. The energies are returned in
// ascending order, or null after a printed message.
std::unique_ptr<double[]> CreateBaseForContinuum(int nA, double** A, double** B, const double* r, unsigned n,
                                                 const SKappaGroup& group, int nC, double** X, double omega,
                                                 ContinuumArrayRows& newFunctions) {
  std::printf("This code shouldn't run...\n");
  const unsigned t = group.count;
  const size_t N = t + size_t(nC);
  for (unsigned q = 0; q < t; ++q)
    if (int(group.indices[q]) >= nA) {
      std::printf("Error in CreateBaseForContinuum: group position %u is not below the %d bound functions\n",
                  group.indices[q], nA);
      return nullptr;
    }
  // nC < 1 is tested first: a negative nC would have wrapped in N, and the short circuit keeps N
  // from being used then.
  if (nC < 1 || n < 2 || !lapack::FitsInt(N * N) || group.kappa == 0 || !(omega > 0.0)) {
    std::printf("Error in CreateBaseForContinuum: %d oscillator functions, %u grid points, kappa %d, omega %g\n", nC,
                n, group.kappa, omega);
    return nullptr;
  }
  ContinuumArrayRows dualA = CreateDualFunctions(unsigned(nA), n, A, r);
  ContinuumArrayRows dualX = CreateDualFunctions(unsigned(nC), n, X, r);
  if (dualA.size() != size_t(nA) || dualX.size() != size_t(nC)) return nullptr;
  std::unique_ptr<double[]> H =
      KineticEnergyCB(A, B, dualA.get(), dualX.get(), nC, group.indices.data(), t, r, n, group.kappa, omega);
  std::unique_ptr<double[]> S = MetricCB(A, B, group.indices.data(), t, dualX.get(), nC, n, true);
  if (!H || !S) return nullptr;
  std::vector<double> d, U;
  std::string failure;
  // H and S are overwritten here; from now on S holds the inverse Cholesky factor that
  // CalcContinuumWFs takes as F.
  if (SolveContinuumEigensystem(H.get(), S.get(), t, unsigned(nC), d, U, "CreateBaseForContinuum", &failure) != 0) {
    std::printf("%s\n", failure.c_str());
    return nullptr;
  }
  PrintMartix(U.data(), nC);
  std::fflush(stdout);
  PrintMartix(S.get(), int(N));
  std::fflush(stdout);
  CalcContinuumWFs(A, group.indices.data(), t, X, nC, int(n), S.get(), U.data(), newFunctions);
  if (newFunctions.size() != size_t(nC)) return nullptr;
  std::unique_ptr<double[]> energies = ContinuumArrayZeros(size_t(nC), "d", "CreateBaseForContinuum");
  if (!energies) return nullptr;
  for (int k = 0; k < nC; ++k) energies[k] = d[k];
  std::printf("you should not see this message...\n");
  return energies;
}

// Copies rows r0 to r1 and columns c0 to c1, both ends included, from a matrix stored by rows. The
// length of M is not known here, so the caller must keep the range inside it. An empty range gives
// a non-null array without usable elements.
std::unique_ptr<double[]> SubMatrix(const double* M, int cols, int r0, int r1, int c0, int c1) {
  const int rows = r1 - r0 + 1, width = c1 - c0 + 1;
  const size_t count = rows > 0 && width > 0 ? size_t(rows) * size_t(width) : 0;
  std::unique_ptr<double[]> out = ContinuumArrayZeros(count, "Msub", "SubMatrix");
  if (!out) return out;
  for (int i = 0; i < rows && width > 0; ++i)
    for (int j = 0; j < width; ++j) out[size_t(i) * width + j] = M[size_t(r0 + i) * cols + c0 + j];
  return out;
}

// Same inclusive ranges, but a range outside the matrix gives an empty vector. With cols = 4, rows
// 1 to 2 and columns 1 to 2 pick elements 5, 6, 9 and 10.
std::vector<double> SubMatrix(std::vector<double> M, int cols, int r0, int r1, int c0, int c1) {
  std::vector<double> out;
  if (r1 < r0 || c1 < c0) return out;
  // r1 >= r0 and r0 >= 0 are settled before r1 is cast to size_t, so the product cannot start from
  // a negative row.
  if (r0 < 0 || c0 < 0 || cols <= 0 || c1 >= cols || (size_t(r1) + 1) * size_t(cols) > M.size()) return out;
  for (int i = r0; i <= r1; ++i)
    for (int j = c0; j <= c1; ++j) out.push_back(M[size_t(i) * cols + j]);
  return out;
}

void svMul(double x, std::vector<double>& v) {
  for (double& e : v) e *= x;
}

void svMul(double x, double* v, int count) {
  for (int i = 0; i < count; ++i) v[i] *= x;
}

// Adds up to the shorter length; elements of b beyond the end of a stay as they are.
void vAdd(std::vector<double> a, double x, std::vector<double>& b) {
  for (size_t i = 0; i < b.size() && i < a.size(); ++i) b[i] += x * a[i];
}

void vAdd(const double* a, double x, double* b, int count) {
  for (int i = 0; i < count; ++i) b[i] += x * a[i];
}

// b is a copy, so a vector can be joined to itself; inserting a vector's own range into it is not
// allowed.
void VectorJoin(std::vector<double>& a, std::vector<double> b) { a.insert(a.end(), b.begin(), b.end()); }
