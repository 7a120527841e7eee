// Failure lines of the lattice readers: printed on stdout (flushed) with the result 1 the readers
// return on failure.
#pragma once

#include <cstdarg>
#include <cstdio>

inline int LatticeFault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  return 1;
}
