// The failure convention of the atomic kernels that report through a reason string: the reason,
// formatted like printf (at most 511 characters), goes to *failure when given, and the status 1
// comes back for the caller to return.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

__attribute__((format(printf, 2, 3))) inline int AtomicReportFailure(std::string* failure, const char* format,
                                                                     ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (failure != nullptr) *failure = text;
  return 1;
}
