// Progress output gated by the program-wide verbosity mask, named wall-clock timers, and the last
// resort when memory runs out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Enabled message bits; default 0xF; set by the script function Verbosity.
extern uint32_t GlobalVerbosity;
// Enabled timing bits of the solvers; default 0xF; set by the script function TimeSet.
extern uint32_t GlobalTimeOn;

// printf to standard output when mask & GlobalVerbosity is non-zero.
void VerbosityPrintf(unsigned int mask, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints the three fixed lines and ends the process with exit code 1.
[[noreturn]] void AllocFailed();

// A set of named timers held as parallel arrays indexed by timer number; slot i holds the i-th
// name ever started. Totals are kept in seconds as doubles so that short intervals add up.
struct TimeType {
  uint32_t N = 0;      // timers in use
  uint32_t NAloc = 0;  // slots allocated
  std::vector<std::string> names;
  std::vector<double> total;  // accumulated elapsed seconds
  std::vector<double> start;  // wall-clock seconds of the last start
  std::vector<int> runs;      // completed start-end intervals
  std::vector<int> running;   // 1 while running
};

// Longest timer name kept; longer names are cut to this many characters.
inline constexpr size_t kTimerNameLength = 255;

// The program-wide timers of TimeStart, TimeEnd, TimePrint and the solvers.
extern TimeType GlobalTime;

int InitializeTiming(TimeType* t);
// 0 on success; 1 when the timer already runs (three lines are printed) or memory runs out.
int BeginTiming(const char* name, TimeType* t);
// 0 on success; 1 when the timer is not running or was never started (three lines printed).
int EndTiming(const char* name, TimeType* t);
int EnlargeTimingStructure(TimeType* t);
int FreeTiming(TimeType* t);
int PrintTiming(const TimeType& t);
int StreamPrintTiming(const TimeType& t, FILE* stream);
// mode "w" (overwrite) or "a" (append); 0, or 1 after a message (also when the file cannot be
// opened, written or closed).
int FilePrintTiming(const TimeType& t, const char* path, const char* mode);
