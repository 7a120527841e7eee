// Failure lines of the lattice readers: printed on stdout (flushed) with the result 1 the readers
// return on failure.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "host/progress.h"

inline int LatticeFault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  korvan::progress::BeforeStandardOutput();
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  return 1;
}
