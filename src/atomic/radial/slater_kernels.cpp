// Slater-integral kernels, the kernel quadratic form and the trapezoid double integrals.
#include "atomic/radial/slater_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "manybody/wavefunction/wavefunction.h"
#include "numeric/lapack_wrappers.h"

namespace {

// r_i^k and r_i^(k+1), taken once per point: the kernel element (i, j), i <= j, is their quotient.
void SlaterKernelPowers(unsigned n, const double* r, unsigned k, std::vector<double>& lower,
                        std::vector<double>& upper) {
  lower.resize(n);
  upper.resize(n);
  // At r = 0 the upper power is 0. The kernel builders never divide by upper[0] because they leave
  // row and column 0 out of the quotients.
  for (unsigned i = 0; i < n; ++i) {
    lower[i] = std::pow(r[i], static_cast<double>(k));
    upper[i] = std::pow(r[i], static_cast<double>(k) + 1.0);
  }
}

// Trapezoid weight of the interior point p.
inline double SlaterTrapezoidWeight(const double* r, unsigned p) { return 0.5 * (r[p + 1] - r[p - 1]); }

}  // namespace

void CreateNonRelKernel(const std::vector<double>& r, unsigned k, std::vector<double>& kernel) {
  const size_t n = r.size();
  // The zero fill is what sets row 0 and column 0, since the loops below start at 1; a grid of one
  // point therefore keeps a single zero.
  kernel.assign(n * n, 0.0);
  if (n < 2) return;
  std::vector<double> lower, upper;
  SlaterKernelPowers(static_cast<unsigned>(n), r.data(), k, lower, upper);
  double* out = kernel.data();
  const long rows = static_cast<long>(n);
  // Row by row, so every thread writes one contiguous block; element (i, j) is the quotient of the
  // powers of the smaller and the larger index.
#pragma omp parallel for schedule(static)
  for (long i = 1; i < rows; ++i) {
    double* row = out + static_cast<size_t>(i) * n;
    const double li = lower[i], ui = upper[i];
    // With r = {0, 1, 2, 4} and k = 1, row 2 becomes 0, 1/4, 2/4, 2/16. Splitting the row at j = i
    // avoids choosing the smaller radius per element, and at j = i the quotient is 1/r.
    for (size_t j = 1; j < static_cast<size_t>(i); ++j) row[j] = lower[j] / ui;
    for (size_t j = static_cast<size_t>(i); j < n; ++j) row[j] = li / upper[j];
  }
}

void CreateNonRelKernel(unsigned n, const double* r, double* kernel, unsigned k) {
  if (n == 0) return;
  std::vector<double> lower, upper;
  SlaterKernelPowers(n, r, k, lower, upper);
  const long rows = static_cast<long>(n);
#pragma omp parallel for schedule(static)
  for (long i = 0; i < rows; ++i) {
    double* row = kernel + static_cast<size_t>(i) * n;
    // Unlike the vector version, this one cannot rely on a cleared buffer, so it writes the zeros
    // of row 0 and column 0 itself.
    row[0] = 0.0;
    if (i == 0) {
      for (size_t j = 1; j < n; ++j) row[j] = 0.0;
      continue;
    }
    const double li = lower[i], ui = upper[i];
    for (size_t j = 1; j < static_cast<size_t>(i); ++j) row[j] = lower[j] / ui;
    for (size_t j = static_cast<size_t>(i); j < n; ++j) row[j] = li / upper[j];
  }
}

// Constructor and destructor are defined here because the header only forward-declares
// WaveFunctionSlab, and the vector of slabs needs the complete type.
SlaterKernelTable::SlaterKernelTable() = default;
SlaterKernelTable::~SlaterKernelTable() = default;

bool SlaterKernelTable::Build(unsigned kmax, unsigned n, const double* r, bool relativistic) {
  // A rebuild drops the previous kernels first, so pointers obtained earlier from operator[] or
  // rows() become invalid.
  slabs_.clear();
  rows_.clear();
  const size_t side = (relativistic ? 2 : 1) * static_cast<size_t>(n);
  const size_t size = side * side;
  try {
    // All slabs exist before the first is mapped, so the vector does not reallocate while rows_ is
    // being filled with pointers into them.
    slabs_.resize(static_cast<size_t>(kmax) + 1);
    rows_.assign(static_cast<size_t>(kmax) + 1, nullptr);
  } catch (const std::bad_alloc&) {
    std::printf("malloc fail at kernels in CreateAllKernels. size = %u\n", kmax + 1);
    slabs_.clear();
    rows_.clear();
    return false;
  }
  for (unsigned k = 0; k <= kmax; ++k) {
    // The division tests the byte count without overflowing. At least one element is requested, so
    // that an empty grid does not ask for a mapping of zero bytes.
    if (size > SIZE_MAX / sizeof(double) || !slabs_[k].Map(std::max<size_t>(size, 1) * sizeof(double))) {
      std::printf("malloc fail at kernels[%u] in CreateAllKernels. size = %u\n", k, static_cast<unsigned>(size));
      // A failure at order k also discards the kernels 0 to k - 1, leaving the table empty instead
      // of partly filled.
      slabs_.clear();
      rows_.clear();
      return false;
    }
    rows_[k] = static_cast<double*>(slabs_[k].data());
    if (relativistic)
      CreateKernel(n, r, rows_[k], k);
    else
      CreateNonRelKernel(n, r, rows_[k], k);
  }
  return true;
}

void CreateAllKernels(unsigned kmax, const std::vector<double>& r, std::vector<std::vector<double>>& table) {
  table.assign(static_cast<size_t>(kmax) + 1, std::vector<double>());
  for (unsigned k = 0; k <= kmax; ++k) CreateNonRelKernel(r, k, table[k]);
}

void CreateKernel(unsigned n, const double* r, double* kernel, unsigned k) {
  if (n == 0) return;
  const size_t m = 2 * static_cast<size_t>(n);
  std::vector<double> lower, upper;
  SlaterKernelPowers(n, r, k, lower, upper);
  const long rows = static_cast<long>(m);
  // Rows 0 and n and columns 0 and n are zero; the four n x n blocks are equal.
#pragma omp parallel for schedule(static)
  for (long a = 0; a < rows; ++a) {
    double* row = kernel + static_cast<size_t>(a) * m;
    // Both halves of the rows map to the same grid point: with n = 4, rows 2 and 6 both give i =
    // 2.
    const size_t i = static_cast<size_t>(a) % n;
    if (i == 0) {
      for (size_t c = 0; c < m; ++c) row[c] = 0.0;
      continue;
    }
    const double li = lower[i], ui = upper[i];
    // Takes the values 0 and n, so the same row of quotients is written once for each component;
    // the component of a row or column does not affect the kernel.
    for (size_t half = 0; half < m; half += n) {
      double* block = row + half;
      block[0] = 0.0;
      for (size_t j = 1; j < i; ++j) block[j] = lower[j] / ui;
      for (size_t j = i; j < n; ++j) block[j] = li / upper[j];
    }
  }
}

// No quadrature weight is applied here, so the weights must already be contained in the functions
// passed in. For relativistic functions n is the full vector length, twice the number of grid
// points.
double SlaterIntegral(int n, const double* g1, const double* g2, const double* g3, const double* g4,
                      const double* kernel) {
  if (n <= 0) return 0.0;
  std::vector<double> x, y, z;
  try {
    x.resize(static_cast<size_t>(n));
    y.resize(static_cast<size_t>(n));
    z.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    // Reporting through NaN keeps the exception from leaving a parallel loop, which would end the
    // program.
    std::printf("malloc fail in SlaterIntegral. size = %d", n);
    return std::numeric_limits<double>::quiet_NaN();
  }
  for (int p = 0; p < n; ++p) {
    x[p] = g1[p] * g3[p];
    y[p] = g2[p] * g4[p];
  }
  const char uplo = 'L';
  const double one = 1.0, zero = 0.0;
  const int inc = 1;
  // BLAS reads the matrix by columns while the kernel is stored by rows; its symmetry makes the
  // two the same. The last argument is the length of the character argument uplo.
  dsymv_(&uplo, &n, &one, kernel, &n, y.data(), &inc, &zero, z.data(), &inc, 1);
  return lapack::Ddot(n, x.data(), 1, z.data(), 1);
}

double Slater_Integrate_optimize(unsigned n, const double* r, const double* powers, int k, const double* rho13,
                                 const double* rho24) {
  // Fewer than three points leave no interior point. Leaving out point 0 also keeps a grid that
  // starts at r = 0 from dividing by zero.
  if (n < 3) return 0.0;
  const double* rk = powers + static_cast<size_t>(k) * n;
  const double* rk1 = powers + static_cast<size_t>(k + 1) * n;
  double sum = 0.0;
  for (unsigned p = 1; p + 1 < n; ++p) {
    const double wp = SlaterTrapezoidWeight(r, p);
    // On the diagonal both radii are equal and r^k / r^(k+1) reduces to 1/r for every k.
    sum += wp * wp * rho13[p] * rho24[p] / r[p];
    const double left = wp * rk[p];
    // Each pair p < q stands for both orderings of the coordinates, hence the two density products
    // with one common factor. For r = {0, 1, 2, 3}, k = 0 and densities of 1, the diagonal gives 1
    // + 1/2 and the pair 2 x 1/2, in total 2.5.
    for (unsigned q = p + 1; q + 1 < n; ++q)
      sum += left * SlaterTrapezoidWeight(r, q) / rk1[q] * (rho13[p] * rho24[q] + rho24[p] * rho13[q]);
  }
  return sum;
}

double Slater_Integrate(const std::vector<double>& r, const std::vector<double>& powers, int k,
                        const std::vector<double>& P1, const std::vector<double>& P2, const std::vector<double>& P3,
                        const std::vector<double>& P4, const std::vector<double>& Q1, const std::vector<double>& Q2,
                        const std::vector<double>& Q3, const std::vector<double>& Q4) {
  const size_t n = r.size();
  if (n < 3) return 0.0;
  std::vector<double> rho13(n), rho24(n);
  // Large and small components add up to one density per coordinate. All eight vectors must hold
  // at least as many values as r.
  for (size_t p = 0; p < n; ++p) {
    rho13[p] = P1[p] * P3[p] + Q1[p] * Q3[p];
    rho24[p] = P2[p] * P4[p] + Q2[p] * Q4[p];
  }
  return Slater_Integrate_optimize(static_cast<unsigned>(n), r.data(), powers.data(), k, rho13.data(), rho24.data());
}

// Same sum as Slater_Integrate_optimize for functions with one component, but without a power
// table: the powers are computed on the fly, one of them for every pair of points.
double Slater_Integrate(int k, const std::vector<double>& r, const std::vector<double>& f1,
                        const std::vector<double>& f2, const std::vector<double>& f3, const std::vector<double>& f4) {
  const size_t n = r.size();
  if (n < 3) return 0.0;
  double sum = 0.0;
  for (size_t p = 1; p + 1 < n; ++p) {
    const double wp = SlaterTrapezoidWeight(r.data(), static_cast<unsigned>(p));
    const double a13 = f1[p] * f3[p], a24 = f2[p] * f4[p];
    sum += wp * wp * a13 * a24 / r[p];
    const double rk = std::pow(r[p], k);
    for (size_t q = p + 1; q + 1 < n; ++q) {
      const double wq = SlaterTrapezoidWeight(r.data(), static_cast<unsigned>(q));
      sum += wp * rk * wq / std::pow(r[q], k + 1) * (a13 * f2[q] * f4[q] + a24 * f1[q] * f3[q]);
    }
  }
  return sum;
}

// Each element is read before it is written, so out may be the same array as u or v.
void vecMul(int n, const double* u, const double* v, double* out) {
  for (int i = 0; i < n; ++i) out[i] = u[i] * v[i];
}

std::vector<double> operator*(const std::vector<double>& u, const std::vector<double>& v) {
  if (u.size() != v.size()) {
    std::printf("error in operator*(vector,vector) : vectors of unequal length\n");
    std::fflush(stdout);
  }
  std::vector<double> out(u.size(), 0.0);
  // {1, 2, 3} times {4, 5} gives {4, 10, 0}; surplus entries of v are ignored.
  const size_t common = std::min(u.size(), v.size());
  for (size_t i = 0; i < common; ++i) out[i] = u[i] * v[i];
  return out;
}

// Gives -1, 0 or 1. Comparing instead of negating keeps it valid for the smallest int.
int Sign(int x) { return (x > 0) - (x < 0); }
int SSign(int x) { return (x > 0) - (x < 0); }

// An eps of 0 makes this false even for equal numbers, and so does a NaN in either one.
bool EqualFloat(double a, double b, double eps) { return std::fabs(a - b) < eps; }
