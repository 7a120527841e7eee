// Slater-integral drivers on relativistic functions held as plain arrays on one grid.
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "atomic/radial/dual_functions.h"
#include "atomic/radial/slater_drivers.h"
#include "atomic/radial/slater_kernels.h"

namespace {

// Duals, kernels and the record loop for records already initialised; null (records released)
// after a refusal or a failed allocation.
SSlaterIntegral* SlaterArrayDriver(double** functions, unsigned nfun, const double* grid, unsigned n,
                                   SlaterIntegralArray records, unsigned largest) {
  // The builders return null after a failed allocation, so that failure passes through here
  // without a second message.
  if (records.get() == nullptr) return nullptr;
  // All four indices are checked before a function pointer is read. With nfun = 3 the indices 0 to
  // 2 pass; a negative tuple index was cast to unsigned by the builder, so it arrives as a huge
  // value and is refused too.
  for (size_t s = 0; s < records.size(); ++s)
    for (unsigned i = 0; i < 4; ++i)
      if (records[s].Index[i] >= nfun) {
        std::printf("Error in GetSlaterIntegrals: integral %zu names function %u of %u\n", s, records[s].Index[i], nfun);
        return nullptr;
      }
  const size_t length = 2 * static_cast<size_t>(n);
  // One weight per stored value, so the array spans both components (2n entries), matching the
  // dual loop below.
  const std::unique_ptr<double[]> weights = CreateWeights(n, grid);
  if (!weights) return nullptr;
  std::vector<std::vector<double>> duals;
  std::vector<double*> dualRows(nfun);
  try {
    duals.assign(nfun, std::vector<double>(length));
  } catch (const std::bad_alloc&) {
    std::printf("malloc fail at dualfuns in CreateDualFunctions. size = %u\n", nfun);
    return nullptr;
  }
  for (unsigned f = 0; f < nfun; ++f) {
    for (size_t a = 0; a < length; ++a) duals[f][a] = functions[f][a] * weights[a];
    // The row pointers stay valid because duals is not resized after this point.
    dualRows[f] = duals[f].data();
  }
  SlaterKernelTable kernels;
  // The last argument asks for kernels that span both components; it has to agree with the
  // dimension 2n passed to the record loop.
  if (!kernels.Build(largest, n, grid, true)) return nullptr;
  if (CalculateSlaterIntegrals(static_cast<int>(records.size()), records.get(), static_cast<int>(length),
                               kernels.rows(), functions, dualRows.data()) != 0)
    return nullptr;
  // Only a complete run gives up ownership. On the earlier returns the by-value records parameter
  // still owns the array and frees it.
  return records.release();
}

bool SlaterArrayGridUsable(unsigned n) {
  if (n >= 2) return true;
  std::printf("Error in GetSlaterIntegrals: the radial grid needs at least 2 points, got %u\n", n);
  return false;
}

}  // namespace

SSlaterIntegral* GetSlaterIntegrals(double** functions, unsigned nfun, const double* grid, unsigned n,
                                    const int** tuples, unsigned ntuples) {
  // The grid is tested before the records are built, so a refusal has nothing to release.
  if (!SlaterArrayGridUsable(n)) return nullptr;
  unsigned largest = 0;
  SSlaterIntegral* built = InitializeIntegrals(tuples, ntuples, &largest);
  return SlaterArrayDriver(functions, nfun, grid, n, SlaterIntegralArray(built, ntuples), largest);
}

SSlaterIntegral* GetSlaterIntegrals(double** functions, unsigned nfun, const double* grid, unsigned n,
                                    std::vector<int> kappas, unsigned& count) {
  // Cleared first, so that each refusal below reports zero records.
  count = 0;
  if (!SlaterArrayGridUsable(n)) return nullptr;
  unsigned built = 0, largest = 0;
  SlaterIntegralArray records(InitializeIntegrals(kappas, built, &largest, false), built);
  SSlaterIntegral* done = SlaterArrayDriver(functions, nfun, grid, n, std::move(records), largest);
  if (done != nullptr) count = built;
  return done;
}
