/*
 * Estimates the bytes a function and a growing product take, and refuses a step, with a printed
 * error, when its estimate exceeds the available memory.
 */
#include "solvers/step_memory.h"

#include <algorithm>
#include <cstdio>

#include "manybody/matrices/fixed_basis_matrix.h"

namespace korvan::lanczos {

double FunctionBytes(double n, unsigned nword, bool complex) {
  return n * ((complex ? 2.0 : 1.0) * sizeof(double) + sizeof(uint32_t) + double(nword));
}

double GrowingProductBytes(double in, double growth, unsigned nword, bool complex) {
  // A growth below 1 counts as 1: 100 entries with growth 0.5 are still charged as twice 100.
  return 2.0 * FunctionBytes(in * std::max(1.0, growth), nword, complex);
}

bool StepFitsMemory(const char* who, const char* step, uint32_t level, double bytes) {
  const double available = AvailableMemoryBytes();
  // An available figure of zero or less lets the step pass.
  if (available <= 0.0 || bytes <= available) return true;
  std::printf("Error in %s: %s %u needs about %.2f GB, more than the %.2f GB the machine has available\n", who, step,
              unsigned(level), bytes / 1e9, available / 1e9);
  std::fflush(stdout);
  return false;
}

}  // namespace korvan::lanczos
