// Fresh memory faulted in by all threads (see fresh_pages.h).
#include "host/fresh_pages.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace korvan {

void FaultInPages(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kPage - 1) / kPage * kPage;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / kPage * kPage;
  if (end <= start || end - start < kFaultInFrom || omp_in_parallel() || omp_get_max_threads() < 2) return;
  // Pieces on huge-page boundaries (the first and the last may be shorter).
  const uintptr_t first = std::min(end, (start + kHuge - 1) / kHuge * kHuge);
  const long pieces = long((end - first + kHuge - 1) / kHuge) + 1;
#pragma omp parallel for schedule(static)
  for (long k = 0; k < pieces; ++k) {
    const uintptr_t lo = k == 0 ? start : first + uintptr_t(k - 1) * kHuge;
    const uintptr_t hi = k == 0 ? first : std::min(end, first + uintptr_t(k) * kHuge);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace korvan
