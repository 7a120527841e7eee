// Progress output gated by the program-wide verbosity mask, and the last resort when memory runs
// out.
#pragma once

#include <cstdint>

// Enabled message bits; default 0xF; set by the script function Verbosity.
extern uint32_t GlobalVerbosity;
// Enabled timing bits of the solvers; default 0xF; set by the script function TimeSet.
extern uint32_t GlobalTimeOn;

// printf to standard output when mask & GlobalVerbosity is non-zero.
void VerbosityPrintf(unsigned int mask, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints the three fixed lines and ends the process with exit code 1.
[[noreturn]] void AllocFailed();
