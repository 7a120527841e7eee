// Lanczos recursions into chains. One core serves every member; they differ in how H acts, in
// the start vector and in what happens when a new vector vanishes.
#include "greens/chains/star_lanczos.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Relative bound: a new vector counts as vanished once its length has dropped to this fraction of
// the first hopping b[1]. With b[1] = 0.5 that happens at about 1.1e-14.
constexpr double kRelativeEps = 2.220446049250313e-14;
// Absolute floor that keeps the later division finite: any b[u] above it has an inverse below
// 4.5e305.
constexpr double kTiny = 2.2250738585072014e-306;

double Dot(const double* x, const double* y, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

void Axpy(double alpha, const double* x, double* y, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] += alpha * x[i];
}

// What a member does when a new Lanczos vector vanishes.
enum class OnVanish {
  // The extra site is cut off by b[u] = 0, so the continued fraction from v0 does not change.
  kStopDecoupled,  // N = u+1, the last site decoupled with energy 0
  kZeroPad,        // the vector becomes 0 and the recursion goes on (zero tail, N stays n)
  kStopShort,      // N = u
};

// Filled by position in the member functions, so the order of the fields matters.
struct Tests {
  double first;        // bound on b[u]
  bool firstRelative;  // bound times b[1]
  double second;       // bound on the second norm r
  bool strict;         // < instead of <=
  OnVanish action;     // after either test
  double firstAbsolute = 0.0;  // added to the first bound
  // Copies action when the struct is built; changing action afterwards leaves this one as it was.
  OnVanish secondAction = action;
};

bool Vanishes(double x, double bound, bool strict) { return strict ? x < bound : x <= bound; }

// The recursion of a symmetric H (apply(v, w): w = H v) of dimension dim from v0 into chain sites
// a[1..], b[1..]; chain must be constructed with N = n >= 1. T: n rows of dim, zero-filled.
template <class Apply>
void Recursion(Apply apply, size_t dim, const double* v0, std::vector<double>& T, unsigned& rows,
               TriDiagonalMatrixType* chain, unsigned n, const Tests& tests, std::vector<double>& scratch) {
  // The pointers stay in use after chain->N is lowered, since stopping early changes the count and
  // not the vectors.
  double* a = chain->a.data();
  double* b = chain->b.data();
  // v0 goes in unscaled. Subtracting Dot(vj, w) vj removes a component in full just when vj has
  // length one, so the start vector has to be normalised for the chain to be orthonormal.
  std::memcpy(T.data(), v0, dim * sizeof(double));
  rows = n;
  for (unsigned u = 1; u < n; ++u) {
    double* w = T.data() + size_t(u) * dim;
    const double* v = T.data() + size_t(u - 1) * dim;
    apply(v, w);
    // Rows 0 to u-2 are projected out first. That includes the three-term part b[u-1] times row
    // u-2, so no separate subtraction of it appears; row u-1 follows below because its overlap is
    // the level a[u].
    for (unsigned j = 0; j + 1 < u; ++j) {
      const double* vj = T.data() + size_t(j) * dim;
      Axpy(-Dot(vj, w, dim), vj, w, dim);
    }
    a[u] = Dot(v, w, dim);
    Axpy(-a[u], v, w, dim);
    b[u] = std::sqrt(Dot(w, w, dim));
    // At u = 1 a relative bound is measured against b[1] itself, so it can catch only an exact
    // zero, and only with <=. A strict member needs firstAbsolute for that case.
    bool vanished = Vanishes(b[u], (tests.firstRelative ? tests.first * b[1] : tests.first) + tests.firstAbsolute,
                             tests.strict);
    OnVanish action = tests.action;
    if (!vanished) {
      const double inv = 1.0 / b[u];
      for (size_t i = 0; i < dim; ++i) w[i] *= inv;
      // Second pass, on the normalised vector and against all earlier rows including v. Rounding
      // leaves overlaps that become large relative to a short w once it is scaled up; this removes
      // them.
      for (unsigned j = 0; j < u; ++j) {
        const double* vj = T.data() + size_t(j) * dim;
        Axpy(-Dot(vj, w, dim), vj, w, dim);
      }
      const double r = std::sqrt(Dot(w, w, dim));
      // The hopping is the full length removed from w, the product of both norms: 0.2 in the first
      // pass and r = 0.99 in the second give b[u] = 0.198. The test on r below also guards the
      // division by r.
      b[u] *= r;
      vanished = Vanishes(r, tests.second, tests.strict);
      action = tests.secondAction;
      if (!vanished)
        for (size_t i = 0; i < dim; ++i) w[i] /= r;
    }
    if (vanished) {
      // What is left of w is rounding noise. Clearing it gives a zero row in T and, when the
      // recursion goes on, makes each following vector, level and hopping zero too.
      std::memset(w, 0, dim * sizeof(double));
      switch (action) {
        case OnVanish::kStopDecoupled:
          b[u] = 0.0;
          // u is below n, so a[u+1] still lies inside the arrays built for n sites. For a star of
          // one site and n = 3 the stop comes at u = 1: N = 2, b[1] = 0, a[2] = 0 and two rows,
          // the second one zero.
          chain->N = u + 1;
          a[u + 1] = 0.0;
          rows = u + 1;
          return;
        case OnVanish::kStopShort:
          // a[u] is the last level kept and b[u] falls outside the chain. rows still counts the
          // cleared row u.
          chain->N = u;
          rows = u + 1;
          return;
        case OnVanish::kZeroPad:
          break;
      }
    }
  }
  // The loop sets levels up to a[n-1] only, so the last vector needs one more product with H. With
  // n = 1 the loop does not run and this is the whole calculation.
  const double* v = T.data() + size_t(n - 1) * dim;
  apply(v, scratch.data());
  a[n] = Dot(v, scratch.data(), dim);
}

// Zero-fills v and turns an allocation failure into false, with the storage released. Rows that a
// stopped recursion never reaches therefore stay zero.
bool Reserve(std::vector<double>& v, size_t n) {
  try {
    v.assign(n, 0.0);
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<double>().swap(v);
    return false;
  }
}

}  // namespace

// Failures after the allocation release T, so a caller never gets vectors without a chain. On
// success T holds exactly Trows * S.N numbers.
int AndersonMatrixToTriDiagonalMatrixVectors(const AndersonMatrixType& S, std::vector<double>& T,
                                             unsigned& Trows, TriDiagonalMatrixType* chain, unsigned n) {
  // An empty star, or no sites asked for: the constant alone.
  if (S.N == 0 || n == 0) {
    T.clear();
    Trows = 0;
    chain->N = 0;
    if (InitTriDiagonalMatrix(chain) != 0) {
      std::printf("InitTriDiagonalMatrix failed in AndersonMatrixToTriDiagonalMatrix\n");
      return 1;
    }
    std::memcpy(chain->name, S.name, sizeof(chain->name));
    chain->a[0] = S.a[0];
    chain->mu = S.mu;
    return 0;
  }
  const size_t dim = S.N;
  std::vector<double> scratch;
  if (!Reserve(T, size_t(n) * dim) || !Reserve(scratch, dim)) {
    std::vector<double>().swap(T);
    std::printf("InitMatrix failed in AndersonMatrixToTriDiagonalMatrix\n");
    std::fflush(stdout);
    return 1;
  }
  chain->N = n;
  if (InitTriDiagonalMatrix(chain) != 0) {
    std::vector<double>().swap(T);
    std::printf("InitTriDiagonalMatrix failed in AndersonMatrixToTriDiagonalMatrix\n");
    return 1;
  }
  std::memcpy(chain->name, S.name, sizeof(chain->name));
  chain->a[0] = S.a[0];
  // The recursion writes from index 1 on; the constant a[0] and the prefactor b[0] have to be
  // carried over here.
  chain->b[0] = S.b[0];
  chain->mu = S.mu;
  std::vector<double> v0(dim, 0.0);
  v0[0] = 1.0;
  const double* sa = S.a.data();
  const double* sb = S.b.data();
  // Star times vector: index 0 is the impurity with level sa[1], index i a bath site with level
  // sa[i+1] and hopping sb[i] to the impurity. Bath sites do not couple to each other, so one pass
  // is enough. v and w must be different arrays, as v[0] is read throughout.
  auto apply = [sa, sb, dim](const double* v, double* w) {
    double w0 = sa[1] * v[0];
    for (size_t i = 1; i < dim; ++i) {
      w0 += sb[i] * v[i];
      w[i] = sa[i + 1] * v[i] + sb[i] * v[0];
    }
    w[0] = w0;
  };
  const Tests tests{kRelativeEps, true, kRelativeEps, false, OnVanish::kStopDecoupled};
  Recursion(apply, dim, v0.data(), T, Trows, chain, n, tests, scratch);
  // Drops the rows beyond an early stop, which keeps the size of T in step with Trows.
  T.resize(size_t(Trows) * dim);
  return 0;
}

// Runs the full recursion and throws the vectors away, so it still needs n * S.N numbers of
// working memory.
int AndersonMatrixToTriDiagonalMatrix(const AndersonMatrixType& S, TriDiagonalMatrixType* chain, unsigned n) {
  std::vector<double> T;
  unsigned rows = 0;
  if (AndersonMatrixToTriDiagonalMatrixVectors(S, T, rows, chain, n) != 0) {
    std::printf("AndersonMatrixToTriDiagonalMatrixPlusT failed in AndersonMatrixToTriDiagonalMatrix\n");
    return 1;
  }
  return 0;
}

// Keeps three vectors in rotation instead of n rows, which saves memory but lets orthogonality to
// older vectors fade with rounding. When a vector vanishes the chain ends at N = u, without the
// decoupled site that the re-orthogonalised version appends.
int AndersonMatrixToTriDiagonalMatrixNonOrthogonal(const AndersonMatrixType& S, TriDiagonalMatrixType* chain,
                                                   unsigned n) {
  if (S.N == 0 || n == 0) {
    chain->N = 0;
    if (InitTriDiagonalMatrix(chain) != 0) {
      std::printf("InitTriDiagonalMatrix failed in AndersonMatrixToTriDiagonalMatrixNonOrthogonal\n");
      std::fflush(stdout);
      return 1;
    }
    std::memcpy(chain->name, S.name, sizeof(chain->name));
    chain->a[0] = S.a[0];
    return 0;
  }
  const size_t dim = S.N;
  std::vector<double> slot[3];
  for (auto& s : slot)
    if (!Reserve(s, dim)) {
      std::printf("malloc 1 failed in AndersonMatrixToTriDiagonalMatrixNonOrthogonal\n");
      std::fflush(stdout);
      return 1;
    }
  chain->N = n;
  if (InitTriDiagonalMatrix(chain) != 0) {
    std::printf("InitTriDiagonalMatrix failed in AndersonMatrixToTriDiagonalMatrixNonOrthogonal\n");
    std::fflush(stdout);
    return 1;
  }
  std::memcpy(chain->name, S.name, sizeof(chain->name));
  chain->a[0] = S.a[0];
  chain->b[0] = S.b[0];
  chain->mu = 0.0;
  auto apply = [&S, dim](const double* v, double* w) {
    double w0 = S.a[1] * v[0];
    for (size_t i = 1; i < dim; ++i) {
      w0 += S.b[i] * v[i];
      w[i] = S.a[i + 1] * v[i] + S.b[i] * v[0];
    }
    w[0] = w0;
  };
  slot[0][0] = 1.0;
  double* a = chain->a.data();
  double* b = chain->b.data();
  // Slots rotate modulo 3: at u = 4 the vector v is in slot 0, the one before it in slot 2, and w
  // overwrites slot 1, the oldest. The product sets every element of w, so nothing old leaks in.
  for (unsigned u = 1; u < n; ++u) {
    const double* v = slot[(u - 1) % 3].data();
    double* w = slot[u % 3].data();
    apply(v, w);
    // For a symmetric H the overlap with the vector before v is the previous hopping. At u = 1
    // there is no such vector, and b[0] is the prefactor, not a hopping.
    if (u >= 2) Axpy(-b[u - 1], slot[(u - 2) % 3].data(), w, dim);
    a[u] = Dot(v, w, dim);
    Axpy(-a[u], v, w, dim);
    b[u] = std::sqrt(Dot(w, w, dim));
    if (b[u] <= kRelativeEps * b[1]) {
      chain->N = u;
      return 0;
    }
    for (size_t i = 0; i < dim; ++i) w[i] /= b[u];
  }
  const double* v = slot[(n - 1) % 3].data();
  // The slot after v serves as scratch; it differs from the slot of v, which the product is still
  // reading.
  double* w = slot[n % 3].data();
  apply(v, w);
  a[n] = Dot(v, w, dim);
  return 0;
}

int DoubleTriDiagonalMatrixToTriDiagonalMatrix(const DoubleTriDiagonalMatrixType& D, TriDiagonalMatrixType* chain,
                                               unsigned n) {
  const unsigned nv = D.val.N, nc = D.con.N;
  const size_t dim = 1 + size_t(nv) + nc;
  chain->N = n;
  if (InitTriDiagonalMatrix(chain) != 0) {
    std::printf("InitTriDiagonalMatrix failed in DoubleTriDiagonalMatrixToTriDiagonalMatrix\n");
    return 1;
  }
  char name[256];
  // The prefix has 20 characters, so 234 more and the terminator fit into the 256 bytes.
  std::snprintf(name, sizeof(name), "TriDiagonal form of %.234s", D.name);
  SetGreensName(chain->name, name);
  chain->a[0] = D.a0;
  if (n == 0) return 0;
  chain->b[0] = D.b0;
  chain->mu = 0.0;
  std::vector<double> T, scratch;
  if (!Reserve(T, size_t(n) * dim) || !Reserve(scratch, dim)) {
    FreeTriDiagonalMatrix(chain);
    std::printf("InitMatrix failed in DoubleTriDiagonalMatrixToTriDiagonalMatrix\n");
    return 1;
  }
  // Dense form: index 0 the impurity, 1..nv the valence chain, nv+1..nv+nc the conduction chain.
  std::vector<double> diag(dim), up(dim, 0.0);  // up[i]: coupling between i and i+1 inside a chain
  diag[0] = 0.5 * (D.val.a[0] + D.con.a[0]);
  for (unsigned k = 1; k <= nv; ++k) diag[k] = D.val.a[k];
  for (unsigned m = 1; m <= nc; ++m) diag[nv + m] = D.con.a[m];
  // up[0] and up[nv] stay zero: the impurity couplings are handled apart, and the valence end does
  // not touch the conduction start. With nv = nc = 2 the chains are 1-2 and 3-4, up[1] and up[3]
  // are set and up[2] is 0.
  for (unsigned k = 1; k < nv; ++k) up[k] = D.val.b[k];
  for (unsigned m = 1; m < nc; ++m) up[nv + m] = D.con.b[m];
  // An empty chain has no first hopping to read, and the product below skips its terms.
  const double tv = nv > 0 ? D.val.b[0] : 0.0;
  const double tc = nc > 0 ? D.con.b[0] : 0.0;
  auto apply = [&, dim](const double* v, double* w) {
    for (size_t i = 0; i < dim; ++i) w[i] = diag[i] * v[i];
    if (nv > 0) {
      w[0] += tv * v[1];
      w[1] += tv * v[0];
    }
    if (nc > 0) {
      w[0] += tc * v[nv + 1];
      w[nv + 1] += tc * v[0];
    }
    for (size_t i = 1; i + 1 < dim; ++i) {
      if (up[i] == 0.0) continue;
      w[i] += up[i] * v[i + 1];
      w[i + 1] += up[i] * v[i];
    }
  };
  std::vector<double> v0(dim, 0.0);
  v0[0] = 1.0;
  // Exhaustion leaves N at n with a tail of zero levels, so the caller gets the length asked for.
  const Tests tests{kTiny, false, kTiny, false, OnVanish::kZeroPad};
  unsigned rows = 0;
  Recursion(apply, dim, v0.data(), T, rows, chain, n, tests, scratch);
  return 0;
}

int EigenstateToTridiagonalMatrix(const double* v0, const double* E, unsigned n, TriDiagonalMatrixType* chain) {
  chain->N = n;
  if (InitTriDiagonalMatrix(chain) != 0) return 1;
  if (n == 0) return 0;
  std::vector<double> T, scratch;
  if (!Reserve(T, size_t(n) * n) || !Reserve(scratch, n)) {
    FreeTriDiagonalMatrix(chain);
    return 1;
  }
  auto apply = [E, n](const double* v, double* w) {
    for (unsigned i = 0; i < n; ++i) w[i] = E[i] * v[i];
  };
  // Equal energies or zero components in v0 make the space smaller than n. For E = {1, 1} and v0 =
  // (0.6, 0.8), H v0 equals v0, so b[1] is only rounding and the chain ends at N = 1.
  const Tests tests{2.220446049250313e-13, false, 2.220446049250313e-13, true, OnVanish::kStopShort};
  unsigned rows = 0;
  Recursion(apply, n, v0, T, rows, chain, n, tests, scratch);
  return 0;
}

int SparseCoordinateToTriDiagonalMatrix(unsigned rows, unsigned cols, size_t count, const double* value,
                                        const uint32_t* row, const uint32_t* col, double constant, double prefactor,
                                        const char* name, std::vector<double>& T, TriDiagonalMatrixType* chain,
                                        unsigned n) {
  // The recursion needs a square matrix whose entries lie inside it.
  bool inside = rows == cols;
  // Checked before any product, because the indices are used directly to write into w. Symmetry is
  // not checked: an off-diagonal element has to be stored at both (i, j) and (j, i).
  for (size_t k = 0; inside && k < count; ++k) inside = row[k] < rows && col[k] < cols;
  if (!inside) {
    std::printf("Error in SparseMatrixToTriDiagonalMatrix: the matrix is not square or has entries outside "
                "its %u x %u shape\n",
                rows, cols);
    std::fflush(stdout);
    return 1;
  }
  const size_t dim = cols;
  std::vector<double> scratch;
  if (!Reserve(T, size_t(n) * dim) || !Reserve(scratch, dim)) {
    std::vector<double>().swap(T);
    std::printf("InitMatrix failed in SparseMatrixToTriDiagonalMatrix\n");
    std::fflush(stdout);
    return 1;
  }
  chain->N = n;
  if (InitTriDiagonalMatrix(chain) != 0) {
    std::vector<double>().swap(T);
    std::printf("InitTriDiagonalMatrix failed in SparseMatrixToTriDiagonalMatrix\n");
    std::fflush(stdout);
    return 1;
  }
  char text[256];
  std::snprintf(text, sizeof(text), "TriDiagonal form of %.234s", name);
  SetGreensName(chain->name, text);
  chain->a[0] = constant;
  chain->mu = 0.0;
  // Without a basis vector 0 there is nothing to start from, so only the constant remains, even
  // when n is positive.
  if (n == 0 || dim == 0) {
    chain->N = 0;
    return 0;
  }
  chain->b[0] = prefactor;
  auto apply = [=](const double* v, double* w) {
    std::memset(w, 0, dim * sizeof(double));
    for (size_t k = 0; k < count; ++k) w[row[k]] += value[k] * v[col[k]];
  };
  std::vector<double> v0(dim, 0.0);
  v0[0] = 1.0;
  Tests tests{2.220446049250313e-16, true, kTiny, true, OnVanish::kStopShort};
  // Lets the strict test catch b[1] = 0, which is not below a multiple of itself.
  tests.firstAbsolute = kTiny;
  // A vector lost in the second pass is cleared and the loop goes on; if another step follows, its
  // zero length meets the first test and ends the chain there.
  tests.secondAction = OnVanish::kZeroPad;
  unsigned used = 0;
  Recursion(apply, dim, v0.data(), T, used, chain, n, tests, scratch);
  if (chain->N == n) {
    // The last level summed over the stored entries with compensation.
    const double* v = T.data() + size_t(n - 1) * dim;
    double sum = 0.0, carry = 0.0;
    for (size_t k = 0; k < count; ++k) {
      // carry holds what rounding added to the last sum, negative when something was lost. From
      // sum = 1e16, adding 1 leaves the sum unchanged with carry = -1; the next 1 then becomes 2
      // and is counted. Reordering these lines algebraically would cancel the correction.
      const double y = v[row[k]] * value[k] * v[col[k]] - carry;
      const double t = sum + y;
      carry = (t - sum) - y;
      sum = t;
    }
    chain->a[n] = sum;
  }
  return 0;
}
