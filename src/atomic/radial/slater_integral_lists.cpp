// Lists and selections of Slater-integral values.
#include "atomic/radial/slater_integral_lists.h"

#include <cmath>
#include <cstdio>

namespace {

// Shared test of the functions below, so that counting, copying and selecting skip the same
// records. FlattenSlaterIntegrals depends on this: its size check must agree with what it writes.
bool SlaterRecordHasValues(const SSlaterIntegral& r) { return r.NK > 0 && r.Values != nullptr; }

size_t SlaterValueCount(const SSlaterIntegral* records, unsigned n) {
  size_t total = 0;
  for (unsigned i = 0; i < n; ++i)
    if (SlaterRecordHasValues(records[i])) total += static_cast<size_t>(records[i].NK);
  return total;
}

// The defaults are also the answer for an empty array or one whose first values are all zero.
struct SlaterLargest {
  double magnitude = 0.0;
  unsigned position = 0;
};

SlaterLargest FindLargestSlaterIntegral(const SSlaterIntegral* records, unsigned n) {
  SlaterLargest best;
  for (unsigned i = 0; i < n; ++i) {
    if (!SlaterRecordHasValues(records[i])) continue;
    // Only the lowest order of a record is compared; a larger value at a higher order has no
    // influence.
    const double m = std::fabs(records[i].Values[0]);
    // The strict comparison keeps the earliest of equals: first values -3, 2, 3 give magnitude 3
    // at position 0.
    if (m > best.magnitude) {
      best.magnitude = m;
      best.position = i;
    }
  }
  return best;
}

}  // namespace

void SlaterIntegralsToList(const SSlaterIntegral* records, unsigned n, std::vector<std::vector<double>>& out) {
  // Built apart and moved in at the end, which discards the old contents of out. Skipped records
  // keep an empty list, so list and record positions stay aligned.
  std::vector<std::vector<double>> lists(n);
  for (unsigned i = 0; i < n; ++i)
    if (SlaterRecordHasValues(records[i])) lists[i].assign(records[i].Values, records[i].Values + records[i].NK);
  out = std::move(lists);
}

void SlaterIntegralsToList(const SSlaterIntegral* records, unsigned n, std::vector<double>& out) {
  // Makes room for the whole batch at once; values already in out stay in front.
  out.reserve(out.size() + SlaterValueCount(records, n));
  for (unsigned i = 0; i < n; ++i)
    if (SlaterRecordHasValues(records[i])) out.insert(out.end(), records[i].Values, records[i].Values + records[i].NK);
}

int FlattenSlaterIntegrals(const SSlaterIntegral* records, unsigned n, std::vector<double>& out) {
  const size_t total = SlaterValueCount(records, n);
  // Checked before the first write. A longer out is accepted, and its elements past `total` keep
  // their values.
  if (out.size() < total) {
    std::printf("Error in FlattenSlaterIntegrals: the output holds %zu values, the integrals have %zu\n", out.size(),
                total);
    return 1;
  }
  size_t at = 0;
  for (unsigned i = 0; i < n; ++i)
    if (SlaterRecordHasValues(records[i]))
      for (int m = 0; m < records[i].NK; ++m) out[at++] = records[i].Values[m];
  return 0;
}

std::vector<int> GetMaxSlaterIntegrals(const SSlaterIntegral* records, unsigned n, double threshold) {
  std::vector<int> positions;
  for (unsigned i = 0; i < n; ++i)
    if (SlaterRecordHasValues(records[i]) && std::fabs(records[i].Values[0]) >= threshold)
      positions.push_back(static_cast<int>(i));
  return positions;
}

unsigned GetIndexMaxSlaterIntegral(const SSlaterIntegral* records, unsigned n) {
  return FindLargestSlaterIntegral(records, n).position;
}

void PrintMaxSlaterIntegral(const SSlaterIntegral* records, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (SlaterRecordHasValues(records[i])) std::printf("%e\n", records[i].Values[0]);
  const SlaterLargest best = FindLargestSlaterIntegral(records, n);
  std::printf("%e\t%d\n", best.magnitude, static_cast<int>(best.position));
}
