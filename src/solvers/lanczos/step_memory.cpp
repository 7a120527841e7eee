/*
 * Estimates in double precision what a growing product will hold, and compares such an estimate
 * with the memory available so that a step can be refused beforehand.
 */
#include "solvers/lanczos/step_memory.h"

#include <algorithm>
#include <cstdio>

#include "host/request_size.h"
#include "manybody/apply/operator_apply.h"

namespace korvan::lanczos {

double FunctionBytes(double n, unsigned nword, bool complex) {
  // With nword = 8 a real function takes 8 + 4 + 8 = 20 bytes per determinant, a complex one 28.
  return n * ((complex ? 2.0 : 1.0) * sizeof(double) + sizeof(uint32_t) + double(nword));
}

double GrowingProductBytes(double in, double growth, unsigned nword, unsigned nbitsKey, bool complex) {
  // Below one determinant there is no merge to estimate, and a negative count must not reach the
  // unsigned cast.
  const double merge = in >= 1.0 ? GrowthMergeBytes(uint64_t(in), nbitsKey, nword, complex) : 0.0;
  return 2.0 * FunctionBytes(in * std::max(1.0, growth), nword, complex) + merge;
}

bool StepFitsMemory(const char* who, const char* step, uint32_t level, double bytes) {
  const double available = AvailableMemoryBytes();
  if (available <= 0.0 || bytes <= available) return true;
  std::printf("Error in %s: %s %u needs about %s GB, more than the %s GB the machine has available\n", who, step,
              unsigned(level), GigabytesText(bytes).c_str(), GigabytesText(available).c_str());
  std::fflush(stdout);
  return false;
}

}  // namespace korvan::lanczos
