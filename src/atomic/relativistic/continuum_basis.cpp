// Continuum basis orthogonal to a kappa group.
#include "atomic/relativistic/continuum_basis.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "atomic/radial/dual_functions.h"
#include "host/script_error.h"
#include "numeric/lapack_wrappers.h"

using korvan::Format;

// Stops at the first broken rule and writes its message through failure without a null test, so
// the pointer must be valid. The order matters: sizes are compared before the rows or positions
// they cover are read.
int CheckContinuumBasisInput(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r,
                             size_t rowLength, const SKappaGroup& group, const ContinuumTable& X,
                             const ContinuumTable* E, const ContinuumTable* Xp, const char* function,
                             std::string* failure) {
  const size_t n = r.size();
  if (n < 2) {
    *failure = Format("Error in %s: the grid has %zu points, at least 2 needed", function, n);
    return 1;
  }
  // The negated comparison also rejects a NaN, which r[0] < 0.0 would let through; the grid test
  // below is written the same way.
  if (!(r[0] >= 0.0)) {
    *failure = Format("Error in %s: the grid starts below 0", function);
    return 1;
  }
  for (size_t i = 1; i < n; ++i)
    if (!(r[i] > r[i - 1])) {
      *failure = Format("Error in %s: the grid must increase (point %zu)", function, i + 1);
      return 1;
    }
  // Must precede the row loop, which reads B[i] for every row of A.
  if (B.size() != A.size()) {
    *failure = Format("Error in %s: %zu derivative rows for %zu bound functions", function, B.size(), A.size());
    return 1;
  }
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].size() != rowLength || B[i].size() != rowLength) {
      *failure = Format("Error in %s: bound function %zu has %zu values and %zu derivative values, %zu needed",
                        function, i + 1, A[i].size(), B[i].size(), rowLength);
      return 1;
    }
  if (group.kappa == 0) {
    *failure = Format("Error in %s: kappa must not be 0", function);
    return 1;
  }
  // The loops over the group run to count but read indices, so both must agree before any position
  // is looked up.
  if (group.count != group.indices.size()) {
    *failure = Format("Error in %s: the group holds %zu positions but counts %u", function, group.indices.size(),
                      group.count);
    return 1;
  }
  for (unsigned q = 0; q < group.count; ++q)
    if (group.indices[q] >= A.size()) {
      *failure = Format("Error in %s: group position %u is not below the %zu bound functions", function,
                        group.indices[q], A.size());
      return 1;
    }
  if (X.empty()) {
    *failure = Format("Error in %s: no trial functions", function);
    return 1;
  }
  for (size_t k = 0; k < X.size(); ++k)
    if (X[k].size() != rowLength) {
      *failure =
          Format("Error in %s: trial function %zu has %zu values, %zu needed", function, k + 1, X[k].size(), rowLength);
      return 1;
    }
  const size_t N = group.count + X.size();
  // The solver passes N to LAPACK as int and the matrices hold N * N elements, so the element
  // count itself is bounded here.
  if (!lapack::FitsInt(N * N)) {
    *failure = Format("Error in %s: %zu bound and trial functions are too many", function, N);
    return 1;
  }
  // Only the non-relativistic member passes derivatives of the trial functions; the other two hand
  // in null.
  if (Xp != nullptr) {
    if (Xp->size() != X.size()) {
      *failure = Format("Error in %s: %zu derivative rows for %zu trial functions", function, Xp->size(), X.size());
      return 1;
    }
    for (size_t k = 0; k < Xp->size(); ++k)
      if ((*Xp)[k].size() != rowLength) {
        *failure = Format("Error in %s: the derivative of trial function %zu has %zu values, %zu needed", function,
                          k + 1, (*Xp)[k].size(), rowLength);
        return 1;
      }
  }
  // Null for the oscillator member, which gets its continuum block from kappa and omega instead.
  if (E != nullptr) {
    bool square = E->size() == X.size();
    // The flag in the loop condition ends the scan at the first row of wrong length and skips it
    // when the row count is already wrong.
    for (size_t k = 0; square && k < E->size(); ++k) square = (*E)[k].size() == X.size();
    if (!square) {
      *failure = Format("Error in %s: the continuum block must be %zu x %zu", function, X.size(), X.size());
      return 1;
    }
  }
  return 0;
}

// Starts from the unit matrix because both sets are taken as orthonormal, then fills only the
// mixed elements. The integration weights sit in dualX, so a plain dot product gives the overlap.
std::vector<double> MetricCB(const ContinuumTable& A, const unsigned* indices, unsigned t, const ContinuumTable& dualX,
                             unsigned nC, unsigned n, bool twoComponent) {
  const size_t N = size_t(t) + nC, length = twoComponent ? 2 * size_t(n) : n;
  std::vector<double> S(N * N, 0.0);
  for (size_t q = 0; q < N; ++q) S[q * N + q] = 1.0;
  for (unsigned k = 0; k < nC; ++k)
    for (unsigned q = 0; q < t; ++q) {
      const double* a = A[indices[q]].data();
      const double* x = dualX[k].data();
      double overlap = 0.0;
      for (size_t i = 0; i < length; ++i) overlap += x[i] * a[i];
      // Both mirror elements are written, so the result reads the same by rows or columns. With t
      // = 2 and nC = 3 (N = 5), k = 1 and q = 0 fill S[15] and S[3].
      S[(t + k) * N + q] = S[size_t(q) * N + t + k] = overlap;
    }
  return S;
}

// Works in two steps: each trial function is first replaced by its row of F applied to the bound
// and trial functions, then the results are mixed by U. The rows of A must be at least as long as
// those of X, whose lengths drive the loops.
void CalcContinuumWFs(const ContinuumTable& A, const unsigned* indices, unsigned t, ContinuumTable& X, unsigned nC,
                      const double* F, const double* U) {
  const size_t N = size_t(t) + nC;
  // Column-major access. Callers below may only ask for b <= a, since the strict upper triangle of
  // F still holds metric elements, not zeros.
  auto f = [&](size_t a, size_t b) { return F[a + b * N]; };
  // In place, from the last row down: rows below k still hold the trial functions.
  for (unsigned k = nC; k-- > 0;) {
    std::vector<double>& xk = X[k];
    const size_t length = xk.size();
    const double diagonal = f(t + k, t + k);
    // Scaling comes before the additions; done later it would also multiply the contributions of
    // the other functions.
    for (size_t i = 0; i < length; ++i) xk[i] *= diagonal;
    // Row k needs the trial functions m < k unchanged. For k = 2 it adds X[1] and X[0]; an upward
    // loop would already have overwritten both.
    for (unsigned m = k; m-- > 0;) {
      const double c = f(t + k, t + m);
      const double* xm = X[m].data();
      for (size_t i = 0; i < length; ++i) xk[i] += c * xm[i];
    }
    for (unsigned q = 0; q < t; ++q) {
      const double c = f(t + k, q);
      const double* a = A[indices[q]].data();
      for (size_t i = 0; i < length; ++i) xk[i] += c * a[i];
    }
  }
  // Every rotated function needs all orthonormalised ones, so the results go to a separate table
  // and replace X only at the end.
  ContinuumTable rotated(nC);
  for (unsigned i = 0; i < nC; ++i) {
    std::vector<double>& out = rotated[i];
    out.assign(X[i].size(), 0.0);
    for (unsigned j = 0; j < nC; ++j) {
      // Eigenvector i is column i of U, so its component j lies at j + i * nC.
      const double c = U[j + size_t(i) * nC];
      const double* xj = X[j].data();
      for (size_t p = 0; p < out.size(); ++p) out[p] += c * xj[p];
    }
  }
  X = std::move(rotated);
}

// Turns the generalised problem with metric S = L L^T into an ordinary one by transforming H with
// L^-1 from both sides. H and S are overwritten, and S comes back as the factor CalcContinuumWFs
// needs. nC must be at least 1, because nC - 1 is computed unsigned.
int SolveContinuumEigensystem(double* H, double* S, unsigned t, unsigned nC, std::vector<double>& d,
                              std::vector<double>& U, const char* function, std::string* failure) {
  const int N = int(t + nC), m = int(nC);
  // Fails when the trial functions are linearly dependent on each other or on the bound functions,
  // since the metric then loses positive definiteness.
  int info = lapack::Dpotrf('L', N, S, N);
  if (info != 0) {
    *failure = Format("Error in %s: the metric of the bound and trial functions is not positive definite "
                      "(dpotrf info = %d)",
                      function, info);
    return 1;
  }
  info = lapack::Dtrtri('L', 'N', N, S, N);
  if (info != 0) {
    *failure = Format("Error in %s: the Cholesky factor of the metric is singular (dtrtri info = %d)", function, info);
    return 1;
  }
  // The strict upper triangle still holds the metric; everything below reads the lower one only.
  lapack::Dtrmm('L', 'L', 'N', 'N', N, N, 1.0, S, N, H, N);
  // Completes L^-1 H L^-T. The triangular products treat H as a general matrix, so both of its
  // triangles must be filled on entry.
  lapack::Dtrmm('R', 'L', 'T', 'N', N, N, 1.0, S, N, H, N);
  std::vector<double> e, tau, work;
  const char* piece = "d";
  size_t size = nC;
  try {
    d.assign(nC, 0.0);
    // piece and size name the allocation about to be tried, so the handler can report which one
    // failed.
    piece = "e", size = nC - 1;
    e.assign(nC - 1, 0.0);
    piece = "tau";
    tau.assign(nC - 1, 0.0);
    piece = "work", size = nC;
    work.assign(2 * size_t(nC) - 2 + 1, 0.0);
    piece = "U", size = size_t(nC) * nC;
    U.assign(size_t(nC) * nC, 0.0);
  } catch (const std::bad_alloc&) {
    std::printf("malloc fail at %s in CreateBaseForContinuum. size = %zu\n", piece, size);
    *failure = Format("Error in %s: no memory for the workspace of %u trial functions", function, nC);
    return 1;
  }
  // Only the block behind the first t rows and columns is taken. Since L^-1 is lower triangular,
  // the first t transformed functions are combinations of bound functions alone; leaving them out
  // keeps the new functions orthogonal to the group. With t = 2, U[0] is H[2 + 2 * N].
  for (unsigned j = 0; j < nC; ++j)
    for (unsigned i = 0; i < nC; ++i) U[i + size_t(j) * nC] = H[(t + i) + size_t(t + j) * N];
  // A 1 x 1 block is its own eigenvalue, and the unit vector leaves the function unrotated. Going
  // on would pass LAPACK a workspace length of 2 * 1 - 2 = 0.
  if (nC == 1) {
    d[0] = U[0];
    U[0] = 1.0;
    return 0;
  }
  const int lwork = 2 * m - 2;
  // Reduces the block to tridiagonal form: d and e get the diagonals, while U and tau keep the
  // reflectors that the next call needs.
  info = lapack::Dsytrd('L', m, U.data(), m, d.data(), e.data(), tau.data(), work.data(), lwork);
  if (info != 0) std::printf("error: argument %d of LAPACKE_dsytrd", -info);
  // Expands the reflectors in U into the explicit orthogonal matrix, which has to happen before
  // the eigenvectors are accumulated.
  info = lapack::Dorgtr('L', m, U.data(), m, tau.data(), work.data(), lwork);
  if (info != 0) std::printf("error: argument %d of LAPACKE_dorgtr", -info);
  // 'V' multiplies the rotations onto the matrix already in U, so its columns become eigenvectors
  // of the original block rather than of the tridiagonal one.
  info = lapack::Dsteqr('V', m, d.data(), e.data(), U.data(), m, work.data());
  if (info != 0) std::printf("error: argument %d of LAPACKE_dsteqr", -info);
  return 0;
}

namespace {

// Common end of the three members. The solve must come first, as it turns S into the inverse
// Cholesky factor that is then passed on as F. X and energies are touched only after it succeeds.
int FinishContinuumBasis(std::vector<double>& H, std::vector<double>& S, const ContinuumTable& A,
                         const SKappaGroup& group, ContinuumTable& X, std::vector<double>& energies,
                         std::string* failure) {
  const unsigned t = group.count, nC = unsigned(X.size());
  std::vector<double> d, U;
  if (SolveContinuumEigensystem(H.data(), S.data(), t, nC, d, U, "CreateBaseForContinuum", failure) != 0) return 1;
  CalcContinuumWFs(A, group.indices.data(), t, X, nC, S.data(), U.data());
  energies = std::move(d);
  return 0;
}

}  // namespace

// Builds the duals, then H and S in the same order of functions, bound positions first and trial
// functions after them. The duals of A cover the whole table because the group addresses it by
// position.
int CreateBaseForContinuum(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r,
                           const SKappaGroup& group, ContinuumTable& X, const ContinuumTable& E,
                           std::vector<double>& energies, std::string* failure) {
  const unsigned n = unsigned(r.size());
  if (CheckContinuumBasisInput(A, B, r, 2 * size_t(n), group, X, &E, nullptr, "CreateBaseForContinuum", failure) != 0)
    return 1;
  const unsigned t = group.count, nC = unsigned(X.size());
  ContinuumTable dualA, dualX;
  CreateDualFunctions(A, r, dualA, true);
  CreateDualFunctions(X, r, dualX, true);
  std::vector<double> H = CreateEKinCB(A, B, dualA, dualX, group.indices.data(), t, r, group.kappa, E);
  std::vector<double> S = MetricCB(A, group.indices.data(), t, dualX, nC, n, true);
  return FinishContinuumBasis(H, S, A, group, X, energies, failure);
}

int CreateBaseForContinuum(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r,
                           const SKappaGroup& group, ContinuumTable& X, const ContinuumTable& Xp,
                           const ContinuumTable& E, int Z, std::vector<double>& energies, std::string* failure) {
  const unsigned n = unsigned(r.size());
  if (CheckContinuumBasisInput(A, B, r, n, group, X, &E, &Xp, "CreateBaseForContinuum", failure) != 0) return 1;
  // The non-relativistic matrix builder takes A and B without a position list, so its rows must
  // coincide with the group: positions {0, 1} for two functions pass, {1, 0} or {0} do not.
  bool allRows = group.count == A.size();
  for (unsigned q = 0; allRows && q < group.count; ++q) allRows = group.indices[q] == q;
  if (!allRows) {
    *failure = "Error in CreateBaseForContinuum: the non-relativistic group must hold every bound function in order";
    return 1;
  }
  const unsigned t = group.count, nC = unsigned(X.size());
  // Only l enters this operator, so kappa = 1 and kappa = -2 both give l = 1.
  const int l = group.kappa > 0 ? group.kappa : -group.kappa - 1;
  ContinuumTable dualA, dualB, dualX, dualXp;
  CreateDualFunctions(A, r, dualA, false);
  CreateDualFunctions(B, r, dualB, false);
  CreateDualFunctions(X, r, dualX, false);
  CreateDualFunctions(Xp, r, dualXp, false);
  std::vector<double> H;
  CreateEKinCBNonRelativistic(dualX, dualXp, A, B, dualA, dualB, r, l, E, H, Z);
  std::vector<double> S = MetricCB(A, group.indices.data(), t, dualX, nC, n, false);
  return FinishContinuumBasis(H, S, A, group, X, energies, failure);
}

// n and nC repeat sizes the tables already carry and must match them, because the matrix builder
// receives them as separate arguments.
int CreateBaseForContinuum(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r, unsigned n,
                           const SKappaGroup& group, unsigned nC, ContinuumTable& X, double omega,
                           std::vector<double>& energies, std::string* failure) {
  if (n != r.size()) {
    *failure = Format("Error in CreateBaseForContinuum: %u points for a grid of %zu", n, r.size());
    return 1;
  }
  if (nC != X.size()) {
    *failure = Format("Error in CreateBaseForContinuum: %u oscillator functions for a table of %zu", nC, X.size());
    return 1;
  }
  // The first test rejects zero, negative values and NaN; isfinite adds infinity.
  if (!(omega > 0.0) || !std::isfinite(omega)) {
    *failure = Format("Error in CreateBaseForContinuum: the oscillator frequency must be positive, got %g", omega);
    return 1;
  }
  if (CheckContinuumBasisInput(A, B, r, 2 * size_t(n), group, X, nullptr, nullptr, "CreateBaseForContinuum",
                               failure) != 0)
    return 1;
  const unsigned t = group.count;
  ContinuumTable dualA, dualX;
  CreateDualFunctions(A, r, dualA, true);
  CreateDualFunctions(X, r, dualX, true);
  std::vector<double> H = KineticEnergyCB(A, B, dualA, dualX, nC, group.indices.data(), t, r, n, group.kappa, omega);
  std::vector<double> S = MetricCB(A, group.indices.data(), t, dualX, nC, n, true);
  return FinishContinuumBasis(H, S, A, group, X, energies, failure);
}

// Only B is turned into duals, so the integration weight enters the product once.
std::vector<double> CalcMetric(const ContinuumTable& A, const ContinuumTable& B, const std::vector<double>& r) {
  ContinuumTable dualB;
  CreateDualFunctions(B, r, dualB, true);
  const size_t k = B.size();
  std::vector<double> metric(A.size() * k, 0.0);
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < k; ++j) {
      const std::vector<double>& a = A[i];
      const std::vector<double>& b = dualB[j];
      double s = 0.0;
      // Stops at the shorter row, so rows of unequal length are cut rather than read past their
      // end.
      for (size_t u = 0; u < a.size() && u < b.size(); ++u) s += b[u] * a[u];
      // Stored by rows, unlike the LAPACK matrices: with three functions in B, element (1, 2) is
      // at 1 * 3 + 2 = 5.
      metric[i * k + j] = s;
    }
  return metric;
}
