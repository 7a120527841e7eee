// The allocator's thresholds.
#include "host/runtime_defaults.h"

#include <malloc.h>

namespace korvan {

void KeepFreedMemoryNearby() {
  // The largest thresholds glibc's own adjustment reaches on 64-bit systems.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace korvan
