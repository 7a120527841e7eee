// Slater-integral records: the allowed-order rule, the record builders and the pair densities.
#include "atomic/radial/slater_integral_records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "atomic/radial/slater_tuples.h"

namespace {

// Gives 1, 0 or -1.
int SlaterKappaSign(int kappa) { return (kappa > 0) - (kappa < 0); }

// Fills K and Values of a record whose Index and Kappa are set; raises *largest. False after an
// allocation failure (message printed, the record left without arrays).
bool FillSlaterRecordOrders(SSlaterIntegral& record, unsigned* largest) {
  // The record comes from malloc and holds arbitrary bytes. Clearing it first means each return
  // leaves either null pointers or arrays that free can take.
  record.Values = nullptr;
  record.K = nullptr;
  record.NK = 0;
  int kmin = 0, kmax = 0;
  if (!SlaterAllowedOrders(record.Kappa, kmin, kmax)) {
    std::printf("Warning: k0(%u) > k1(%u)\n This has to be fixed...", static_cast<unsigned>(kmin),
                static_cast<unsigned>(kmax));
    // No allowed order is not a failure: the record keeps its place with NK 0, and the loops and
    // lists skip it.
    return true;
  }
  const int nk = (kmax - kmin) / 2 + 1;
  int* k = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(nk)));
  double* values = static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(nk)));
  if (k == nullptr || values == nullptr) {
    std::free(k);
    std::free(values);
    std::printf("malloc fail in InitializeIntegrals. size = %d\n", nk);
    return false;
  }
  for (int m = 0; m < nk; ++m) k[m] = kmin + 2 * m;
  record.K = k;
  record.Values = values;
  record.NK = nk;
  // Compares the last order actually stored, which can lie below kmax: kmin = 0 and kmax = 3 store
  // {0, 2}, so 2 counts. The drivers build their kernels up to this value.
  if (largest != nullptr && static_cast<unsigned>(k[nk - 1]) > *largest) *largest = static_cast<unsigned>(k[nk - 1]);
  return true;
}

SSlaterIntegral* AllocateSlaterRecords(size_t count) {
  // One record at least, so that an empty list is still a valid allocation.
  auto* records = static_cast<SSlaterIntegral*>(std::malloc(sizeof(SSlaterIntegral) * std::max<size_t>(count, 1)));
  if (records == nullptr) std::printf("malloc fail in InitializeIntegrals. size = %zu\n", count);
  return records;
}

// The records of a tuple map in its (ascending) key order.
SSlaterIntegral* SlaterRecordsFromTuples(const TupleMap& tuples, unsigned& count, unsigned* largest) {
  // FillSlaterRecordOrders only raises the value, so it must start from zero.
  if (largest != nullptr) *largest = 0;
  count = 0;
  SSlaterIntegral* records = AllocateSlaterRecords(tuples.size());
  if (records == nullptr) return nullptr;
  // Number of finished records. On a failure just these are released, since the entries after them
  // are uninitialised.
  size_t made = 0;
  for (const auto& [index, kappa] : tuples) {
    SSlaterIntegral& r = records[made];
    for (unsigned i = 0; i < 4; ++i) {
      r.Index[i] = static_cast<unsigned>(index[i]);
      r.Kappa[i] = kappa[i];
    }
    if (!FillSlaterRecordOrders(r, largest)) {
      ReleaseSlaterIntegrals(records, made);
      if (largest != nullptr) *largest = 0;
      return nullptr;
    }
    ++made;
  }
  count = static_cast<unsigned>(made);
  return records;
}

}  // namespace

// Applies the triangle limits to the pairs (0, 2) and (1, 3), then moves the lower limit to the
// right parity. Both outputs are set even when the result is false, and the warning in
// FillSlaterRecordOrders prints them.
bool SlaterAllowedOrders(const int kappa[4], int& kmin, int& kmax) {
  const int a1 = std::abs(kappa[0]), a2 = std::abs(kappa[1]), a3 = std::abs(kappa[2]), a4 = std::abs(kappa[3]);
  const int kmin0 = std::max(std::abs(a1 - a3), std::abs(a2 - a4));
  // Four values of |kappa| = 1 give the limits 0 and 1. With magnitudes 1, 1, 1, 3 the lower limit
  // is 2 and the upper 1, so no order remains.
  kmax = std::min(a1 + a3, a2 + a4) - 1;
  // The sign term is -1, 0 or 1. For four kappas of -2 the sum is 2 + 2 + 0 - 1 = 3, odd, so kmin
  // stays 0 and the orders are 0 and 2. For -1, -1, 1, 1 it is 1 + 1 + 0 + 0 = 2, even, so kmin
  // becomes 1, the only order.
  const int parity = a1 + a3 + kmin0 + (SlaterKappaSign(kappa[0]) + SlaterKappaSign(kappa[2])) / 2;
  kmin = parity % 2 == 0 ? kmin0 + 1 : kmin0;
  return kmin <= kmax;
}

// Borrows the record code and discards its Values array. The caller must release the returned
// array with free; it is null, with a count of 0, when no order is allowed or the allocation
// failed.
int* GetK(const int* kappa, int* count) {
  SSlaterIntegral record{};
  for (unsigned i = 0; i < 4; ++i) record.Kappa[i] = kappa[i];
  FillSlaterRecordOrders(record, nullptr);
  std::free(record.Values);
  if (count != nullptr) *count = record.NK;
  return record.K;
}

SSlaterIntegral* InitializeIntegrals(const int** tuples, unsigned count, unsigned* largest) {
  if (largest != nullptr) *largest = 0;
  SSlaterIntegral* records = AllocateSlaterRecords(count);
  if (records == nullptr) return nullptr;
  for (unsigned t = 0; t < count; ++t) {
    SSlaterIntegral& r = records[t];
    for (unsigned i = 0; i < 4; ++i) {
      // Index and kappa alternate within a tuple, so position i sits at entries 2i and 2i + 1.
      r.Index[i] = static_cast<unsigned>(tuples[t][2 * i]);
      r.Kappa[i] = tuples[t][2 * i + 1];
    }
    if (!FillSlaterRecordOrders(r, largest)) {
      // Records 0 to t - 1 are complete; record t was left without arrays, so t is the right
      // number to release.
      ReleaseSlaterIntegrals(records, t);
      if (largest != nullptr) *largest = 0;
      return nullptr;
    }
  }
  return records;
}

SSlaterIntegral* InitializeIntegrals(const std::vector<int>& kappas, unsigned& count, unsigned* largest,
                                     bool continuum) {
  const TupleMap tuples = continuum ? CreateContinuumTuple(kappas) : CreateSlaterTuple(kappas);
  return SlaterRecordsFromTuples(tuples, count, largest);
}

SSlaterIntegral* InitializeIntegralsTwoFilled(const std::vector<int>& kappas, unsigned& count, unsigned* largest) {
  return SlaterRecordsFromTuples(CreateSlaterTupleTwoFilled(kappas), count, largest);
}

SSlaterIntegral* InitializeIntegralsOneFilled(const std::vector<int>& kappas1, const std::vector<int>& kappas2,
                                              unsigned& count, unsigned* largest) {
  return SlaterRecordsFromTuples(CreateSlaterTupleOneFilled(kappas1, kappas2), count, largest);
}

// Fills a caller-provided table of N * N * n doubles, where N is the size of P. Q must have at
// least N functions, and each y at least n values.
void Init_Slater_Function_Pairs(unsigned n, const std::vector<Interpolation::InterpolatingFunction*>& P,
                                const std::vector<Interpolation::InterpolatingFunction*>& Q, double* table) {
  const size_t N = P.size();
  for (size_t j = 0; j < N; ++j)
    for (size_t i = j; i < N; ++i) {
      const std::vector<double>& pj = P[j]->y;
      const std::vector<double>& pi = P[i]->y;
      const std::vector<double>& qj = Q[j]->y;
      const std::vector<double>& qi = Q[i]->y;
      // Both orderings of a pair get a block of n values, so readers need not sort the indices.
      // With N = 3 and n = 10 the pair j = 0, i = 1 fills the blocks starting at 10 and 30; for i
      // = j the two blocks coincide.
      double* a = table + (j * N + i) * n;
      double* b = table + (i * N + j) * n;
      for (unsigned p = 0; p < n; ++p) {
        const double v = pj[p] * pi[p] + qj[p] * qi[p];
        a[p] = v;
        b[p] = v;
      }
    }
}

// count must cover only initialised records, because their pointers are freed unseen. Null arrays,
// as in records with NK 0, do no harm.
void ReleaseSlaterIntegrals(SSlaterIntegral* records, size_t count) {
  if (records == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    std::free(records[i].Values);
    std::free(records[i].K);
  }
  std::free(records);
}

// Frees the arrays but not the records, which the vector owns. Clearing it drops the dangling
// pointers, so a second call finds nothing to free; plain copies of these records elsewhere become
// invalid.
void ReleaseSlaterIntegrals(std::vector<SSlaterIntegral>& records) {
  for (SSlaterIntegral& r : records) {
    std::free(r.Values);
    std::free(r.K);
  }
  records.clear();
}
