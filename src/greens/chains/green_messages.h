// One line of a message on standard output, flushed at once, so that it stands before whatever the
// program prints or fails with next. Shared by the Green's-function files.
#pragma once

#include <cstdio>

namespace greens {

inline void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace greens
