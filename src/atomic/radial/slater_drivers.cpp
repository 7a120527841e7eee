// The parallel Slater-integral loop and the kernel-scheme drivers.
#include "atomic/radial/slater_drivers.h"

#include <cstdio>
#include <new>

#include "atomic/radial/dual_functions.h"
#include "atomic/radial/quadrature.h"
#include "atomic/radial/slater_kernels.h"
#include "host/verbosity.h"
#include "numeric/lapack_wrappers.h"

namespace {

// The record loop over any container of kernels, functions and duals (accessors return rows).
template <class KernelOf, class FunctionOf, class DualOf>
int SlaterRecordLoop(int count, SSlaterIntegral* records, int n, KernelOf kernel, FunctionOf function, DualOf dual) {
  // An empty job counts as success, so an empty record list does not turn into an error in the
  // drivers.
  if (count < 1 || n <= 0) return 0;
  int failed = 0;
#pragma omp parallel
  {
    // Scratch is per thread and reused for each of its records: two pair densities and one
    // matrix-vector product.
    std::vector<double> rho13, rho24, product;
    // A thread without scratch must still reach the worksharing loop, which the whole team has to
    // enter. It then skips its share of the records, and `failed` tells the caller that values are
    // missing.
    bool ready = true;
    try {
      rho13.resize(static_cast<size_t>(n));
      rho24.resize(static_cast<size_t>(n));
      product.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      ready = false;
#pragma omp critical(slater_scratch_message)
      std::printf("malloc fail in SlaterIntegral. size = %d", n);
#pragma omp atomic write
      failed = 1;
    }
    const char uplo = 'L';
    const double one = 1.0, zero = 0.0;
    const int inc = 1;
#pragma omp for schedule(static)
    for (int s = 0; s < count; ++s) {
      if (!ready) continue;
      SSlaterIntegral& r = records[s];
      // Such a record has no allowed order and its K and Values are null.
      if (r.NK <= 0) continue;
      // Positions 0 and 1 use the duals, which already carry the quadrature weights, and positions
      // 2 and 3 the plain functions. Each pair density thus contains the weights exactly once;
      // taking duals on both sides would apply them twice.
      const double* d1 = dual(r.Index[0]);
      const double* d2 = dual(r.Index[1]);
      const double* f3 = function(r.Index[2]);
      const double* f4 = function(r.Index[3]);
      // Neither density depends on the order, so they are formed once per record and shared by the
      // orders below.
      for (int p = 0; p < n; ++p) {
        rho13[p] = d1[p] * f3[p];
        rho24[p] = d2[p] * f4[p];
      }
      for (int m = 0; m < r.NK; ++m) {
        // Computes product = kernel * rho24. The kernel is a symmetric n by n matrix of which only
        // one triangle is read: 'L' in Fortran's column order is the upper triangle of a
        // row-ordered array. With a zero factor the old contents of product are ignored. The final
        // 1 is the hidden length of the character argument.
        dsymv_(&uplo, &n, &one, kernel(r.K[m]), &n, rho24.data(), &inc, &zero, product.data(), &inc, 1);
        // Completes rho13 * kernel * rho24. With rho13 = (1, 2), rho24 = (3, 4) and a unit matrix
        // as kernel, product is (3, 4) and the value 3 + 8 = 11.
        r.Values[m] = lapack::Ddot(n, rho13.data(), 1, product.data(), 1);
      }
    }
  }
  return failed;
}

// Kernel scheme on tabulated relativistic functions for records already initialised.
SSlaterIntegral* SlaterTabulatedDriver(const std::vector<std::vector<double>>& F, const std::vector<double>& r,
                                       SlaterIntegralArray records, unsigned largest, unsigned& count) {
  // The flag is read once, so the begin and end calls stay paired.
  const bool timed = (GlobalTimeOn & 0x100u) != 0;
  if (timed) BeginTiming("Slater Integrals", &GlobalTime);
  std::vector<std::vector<double>> D;
  CreateDualFunctions(F, r, D, true);
  SlaterKernelTable kernels;
  // Null records stop the evaluation before any kernel is built. Failures are collected in `ok`
  // instead of returning, so that the timer is still closed.
  bool ok = records.get() != nullptr && kernels.Build(largest, static_cast<unsigned>(r.size()), r.data(), true);
  if (ok)
    ok = SlaterRecordLoop(
             static_cast<int>(records.size()), records.get(), static_cast<int>(2 * r.size()),
             [&kernels](int k) -> const double* { return kernels[k]; },
             [&F](unsigned i) -> const double* { return F[i].data(); },
             [&D](unsigned i) -> const double* { return D[i].data(); }) == 0;
  if (timed) EndTiming("Slater Integrals", &GlobalTime);
  if (!ok) {
    count = 0;
    return nullptr;
  }
  // Read while `records` still owns the array; the next line hands it to the caller.
  count = static_cast<unsigned>(records.size());
  return records.release();
}

// Every record position must name a function of F, each of at least `length` values.
bool SlaterRecordsFitFunctions(const SlaterIntegralArray& records, const std::vector<std::vector<double>>& F,
                               size_t length, const char* function) {
  for (size_t s = 0; s < records.size(); ++s)
    for (unsigned i = 0; i < 4; ++i)
      if (records[s].Index[i] >= F.size() || F[records[s].Index[i]].size() < length) {
        std::printf("Error in %s: the integrals need %u functions of %zu values, %zu given\n", function,
                    records[s].Index[i] + 1, length, F.size());
        return false;
      }
  return true;
}

// Common end of the tabulated drivers. It takes ownership of `built` at once, so the early returns
// free the records, and clears count before anything can fail.
SSlaterIntegral* SlaterTabulated(const std::vector<std::vector<double>>& F, const std::vector<double>& r,
                                 SSlaterIntegral* built, unsigned built_count, unsigned largest, unsigned& count) {
  SlaterIntegralArray records(built, built_count);
  count = 0;
  if (built == nullptr) return nullptr;
  if (!SlaterRecordsFitFunctions(records, F, 2 * r.size(), "GetSlaterIntegrals")) return nullptr;
  return SlaterTabulatedDriver(F, r, std::move(records), largest, count);
}

}  // namespace

// The kernel row is picked by the order itself, not by its place in K, so a row must exist for
// each order the records name.
int CalculateSlaterIntegrals(int count, SSlaterIntegral* records, int n, double** kernels,
                             const std::vector<std::vector<double>>& F, const std::vector<std::vector<double>>& D) {
  return SlaterRecordLoop(
      count, records, n, [kernels](int k) -> const double* { return kernels[k]; },
      [&F](unsigned i) { return F[i].data(); }, [&D](unsigned i) { return D[i].data(); });
}

// The kernels are flat arrays here; each one used must hold n * n values, since n is also the
// leading dimension in the matrix product.
int CalculateSlaterIntegrals(int count, SSlaterIntegral* records, unsigned n, std::vector<std::vector<double>>& kernels,
                             std::vector<std::vector<double>>& F, std::vector<std::vector<double>>& D) {
  return SlaterRecordLoop(
      count, records, static_cast<int>(n), [&kernels](int k) -> const double* { return kernels[k].data(); },
      [&F](unsigned i) -> const double* { return F[i].data(); },
      [&D](unsigned i) -> const double* { return D[i].data(); });
}

int CalculateSlaterIntegrals(int count, SSlaterIntegral* records, int n, double** kernels, double** F, double** D) {
  return SlaterRecordLoop(
      count, records, n, [kernels](int k) -> const double* { return kernels[k]; },
      [F](unsigned i) -> const double* { return F[i]; }, [D](unsigned i) -> const double* { return D[i]; });
}

SSlaterIntegral* GetSlaterIntegrals(const std::vector<std::vector<double>>& F, const std::vector<double>& r,
                                    const std::vector<int>& kappas, unsigned& count, bool continuum) {
  unsigned built = 0, largest = 0;
  // A statement of its own, so that `built` and `largest` have their final values when they are
  // passed on.
  SSlaterIntegral* records = InitializeIntegrals(kappas, built, &largest, continuum);
  return SlaterTabulated(F, r, records, built, largest, count);
}

SSlaterIntegral* GetSlaterIntegralsTwoFilled(const std::vector<std::vector<double>>& F, const std::vector<double>& r,
                                             const std::vector<int>& kappas, unsigned& count) {
  unsigned built = 0, largest = 0;
  SSlaterIntegral* records = InitializeIntegralsTwoFilled(kappas, built, &largest);
  return SlaterTabulated(F, r, records, built, largest, count);
}

SSlaterIntegral* GetSlaterIntegralsOneFilled(const std::vector<std::vector<double>>& F, const std::vector<double>& r,
                                             const std::vector<int>& kappas1, const std::vector<int>& kappas2,
                                             unsigned& count) {
  unsigned built = 0, largest = 0;
  // The record indices run over the joined function list, so a shell of kappas2 is found in F
  // after the functions of kappas1. A list F that is too short is refused in SlaterTabulated.
  SSlaterIntegral* records = InitializeIntegralsOneFilled(kappas1, kappas2, built, &largest);
  return SlaterTabulated(F, r, records, built, largest, count);
}

SSlaterIntegral* GetSlaterIntegrals(const std::vector<Interpolation::InterpolatingFunction*>& functions,
                                    const std::vector<int>& kappas, unsigned& count, bool continuum) {
  count = 0;
  if (functions.empty()) {
    if (!kappas.empty()) std::printf("Error in GetSlaterIntegrals: no radial functions for %zu kappas\n", kappas.size());
    // No functions and no kappas is a valid empty request and yields a non-null array with count
    // 0; kappas without functions are an error and yield null.
    return kappas.empty() ? InitializeIntegrals(kappas, count, nullptr, continuum) : nullptr;
  }
  const std::vector<double> grid = functions[0]->x;
  // The functions are evaluated at these knots whatever grid they were tabulated on, so that their
  // products can be formed point by point.
  const std::vector<double> knots = Quad::GetKnots(3, grid);
  const std::vector<double> weights = Quad::GetWeights(3, grid);
  std::vector<std::vector<double>> values(functions.size()), duals(functions.size());
  for (size_t i = 0; i < functions.size(); ++i) {
    values[i] = (*functions[i])(knots);
    duals[i] = weights * values[i];
  }
  unsigned built = 0, largest = 0;
  SlaterIntegralArray records(InitializeIntegrals(kappas, built, &largest, continuum), built);
  if (records.get() == nullptr) return nullptr;
  // One component per function here, so the required length is the number of knots without the
  // factor 2.
  if (!SlaterRecordsFitFunctions(records, values, knots.size(), "GetSlaterIntegrals")) return nullptr;
  SlaterKernelTable kernels;
  // The flag is false to match: the matrix dimension equals the knot count, the same number passed
  // to the record loop.
  if (!kernels.Build(largest, static_cast<unsigned>(knots.size()), knots.data(), false)) return nullptr;
  if (CalculateSlaterIntegrals(static_cast<int>(records.size()), records.get(), static_cast<int>(knots.size()),
                               kernels.rows(), values, duals) != 0)
    return nullptr;
  count = static_cast<unsigned>(records.size());
  return records.release();
}
