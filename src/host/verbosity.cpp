// Verbosity-gated printing and the allocation-failure exit.
#include "host/verbosity.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

uint32_t GlobalVerbosity = 0x0000000F;
uint32_t GlobalTimeOn = 0x0000000F;

void VerbosityPrintf(unsigned int mask, const char* format, ...) {
  if ((mask & GlobalVerbosity) == 0) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void AllocFailed() {
  std::printf("Allocation failed\n");
  std::printf("No evaluation information impelemented yet\n");
  std::printf("Sorry you're screwed: System will exit\n");
  std::exit(1);
}
