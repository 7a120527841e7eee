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

// A kernel's reason as a script function passes it on: a reason that names the kernel
// ("Error in <kernel>: ...") names the script function the user called instead.
inline std::string AtomicFailureOf(std::string failure, const char* kernel, const char* script) {
  const std::string head = std::string("Error in ") + kernel + ":";
  if (failure.compare(0, head.size(), head) == 0) failure.replace(0, head.size(), std::string("Error in ") + script + ":");
  return failure;
}
