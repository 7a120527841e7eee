// Verbosity-gated printing, named timers with their script functions, and the allocation-failure
// exit.
#include "host/verbosity.h"

#include <lua.hpp>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/converters.h"
#include "host/progress.h"
#include "host/registration.h"
#include "host/written_files.h"

uint32_t GlobalVerbosity = 0x0000000F;
uint32_t GlobalTimeOn = 0x0000000F;
TimeType GlobalTime;

void VerbosityPrintf(unsigned int mask, const char* format, ...) {
  if ((mask & GlobalVerbosity) == 0) return;
  va_list args;
  va_start(args, format);
  if (korvan::progress::gOn) {
    // The progress line leaves the screen first, and is not drawn inside a line left open.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length > 0) {
      std::string text(size_t(length) + 1, '\0');
      std::vsnprintf(text.data(), text.size(), format, args);
      text.pop_back();
      korvan::progress::BeforeStandardOutput();
      std::fwrite(text.data(), 1, text.size(), stdout);
      korvan::progress::NoteStandardOutput(text.back() != '\n');
    }
  } else {
    std::vprintf(format, args);
  }
  va_end(args);
}

void AllocFailed() {
  // Mid-call: the progress line is on the terminal, and these lines would land over it.
  korvan::progress::BeforeStandardOutput();
  std::printf("Allocation failed\n");
  std::printf("No evaluation information impelemented yet\n");
  std::printf("Sorry you're screwed: System will exit\n");
  std::exit(1);
}

namespace {

constexpr uint32_t kTimerSlotStep = 16;

double WallClockSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Slot of `name`, or -1.
long FindTimer(const TimeType& t, const char* name) {
  for (uint32_t i = 0; i < t.N; ++i)
    if (t.names[i] == name) return static_cast<long>(i);
  return -1;
}

std::string TimerName(const char* name) {
  size_t length = strnlen(name, kTimerNameLength);
  return std::string(name, length);
}

// Resizes every array to `slots`; fresh name slots hold "\n" as an unused buffer does.
void ResizeSlots(TimeType* t, uint32_t slots) {
  t->names.resize(slots, "\n");
  t->total.resize(slots, 0.0);
  t->start.resize(slots, 0.0);
  t->runs.resize(slots, 0);
  t->running.resize(slots, 0);
  t->NAloc = slots;
}

}  // namespace

int InitializeTiming(TimeType* t) {
  try {
    *t = TimeType{};
    ResizeSlots(t, kTimerSlotStep);
  } catch (const std::bad_alloc&) {
    *t = TimeType{};
    std::printf("InitializeTiming failed\n");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

int EnlargeTimingStructure(TimeType* t) {
  try {
    ResizeSlots(t, t->NAloc + kTimerSlotStep);
  } catch (const std::bad_alloc&) {
    // Keep a consistent set: every array back at the recorded size.
    ResizeSlots(t, t->NAloc);
    std::printf("EnlargeTimingStructure failed\n");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

int BeginTiming(const char* name, TimeType* t) {
  std::string key = TimerName(name);
  long slot = FindTimer(*t, key.c_str());
  if (slot >= 0) {
    if (t->running[slot]) {
      std::printf("Trying to start a timing for %s\n", key.c_str());
      std::printf("But timing still runs\n");
      std::printf("BeginTiming ignored\n");
      return 1;
    }
    t->start[slot] = WallClockSeconds();
    t->running[slot] = 1;
    return 0;
  }
  if (t->N == t->NAloc && EnlargeTimingStructure(t) != 0) return 1;
  uint32_t i = t->N;
  t->names[i] = key;
  t->total[i] = 0.0;
  t->start[i] = WallClockSeconds();
  t->runs[i] = 0;
  t->running[i] = 1;
  t->N++;
  return 0;
}

int EndTiming(const char* name, TimeType* t) {
  std::string key = TimerName(name);
  long slot = FindTimer(*t, key.c_str());
  if (slot >= 0 && t->running[slot]) {
    double elapsed = WallClockSeconds() - t->start[slot];
    if (elapsed > 0) t->total[slot] += elapsed;
    t->runs[slot]++;
    t->running[slot] = 0;
    return 0;
  }
  std::printf("Trying to end a timing for %s\n", key.c_str());
  std::printf(slot >= 0 ? "But timing already ended\n" : "But timing never started\n");
  std::printf("EndTiming ignored\n");
  return 1;
}

int FreeTiming(TimeType* t) {
  *t = TimeType{};
  return 0;
}

int StreamPrintTiming(const TimeType& t, FILE* stream) {
  std::fprintf(stream, "Timing results\n");
  std::fprintf(stream, "   Total_time | NumberOfRuns | Running | Name\n");
  for (uint32_t i = 0; i < t.N; ++i) {
    // Whole seconds are shown; the fraction stays in the total.
    unsigned long seconds = static_cast<unsigned long>(t.total[i]);
    if (seconds >= 86400)
      std::fprintf(stream, "%4i ", static_cast<int>(seconds / 86400));
    else
      std::fprintf(stream, "     ");
    std::fprintf(stream, "%2i:", static_cast<int>((seconds / 3600) % 24));
    std::fprintf(stream, "%02i:", static_cast<int>((seconds / 60) % 60));
    std::fprintf(stream, "%02i ", static_cast<int>(seconds % 60));
    std::fprintf(stream, "| %12i | %7i | %s\n", t.runs[i], t.running[i], t.names[i].c_str());
  }
  return 0;
}

int PrintTiming(const TimeType& t) { return StreamPrintTiming(t, stdout); }

int FilePrintTiming(const TimeType& t, const char* path, const char* mode) {
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0) {
    std::printf("ERROR in FilePrintTiming.\nmode must be either \"w\" for overwrite or \"a\" for "
                "append\n %s as input is not excepted\n", mode);
    return 1;
  }
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* file = written.Stream();
  StreamPrintTiming(t, file);
  return written.Commit() ? 0 : 1;
}

namespace {

// The last argument, read as index -1 is; with no argument at all, argument 1 (so the error
// says "got no value" instead of reading below the frame).
int LastArgument(lua_State* L) { return lua_gettop(L) > 0 ? -1 : 1; }

// A mask of 32 bits from the last argument: a negative number stands for its bits in two's
// complement (-1: every bit), as the interpreter's unsigned check read it; a fraction, NaN, an
// infinity or a number beyond 32 bits raises the integer error (the check truncated 1.5 to 1 and
// wrapped 2^32 to 0). A non-number raises the check's "number expected" for index -1.
uint32_t CheckMask(lua_State* L) {
  const int idx = LastArgument(L);
  const std::string what = korvan::Format("argument #%d", korvan::ScriptArgumentNumber(L, lua_absindex(L, idx)));
  return static_cast<uint32_t>(korvan::CheckIntegerIn(L, idx, korvan::IntegerLowest<int32_t>(),
                                                      korvan::IntegerHighest<uint32_t>(), what.c_str()));
}

int LuaVerbosity(lua_State* L) {
  GlobalVerbosity = CheckMask(L);
  return 0;
}

int LuaTimeStart(lua_State* L) {
  const char* name = luaL_checkstring(L, LastArgument(L));
  BeginTiming(name, &GlobalTime);
  return 0;
}

int LuaTimeEnd(lua_State* L) {
  const char* name = luaL_checkstring(L, LastArgument(L));
  EndTiming(name, &GlobalTime);
  return 0;
}

int LuaTimePrint(lua_State* L) {
  PrintTiming(GlobalTime);
  return 0;
}

int LuaTimeSet(lua_State* L) {
  GlobalTimeOn = CheckMask(L);
  return 0;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaTimeEnd>("TimeEnd"),
                                     korvan::Entry<LuaTimePrint>("TimePrint"),
                                     korvan::Entry<LuaTimeSet>("TimeSet"),
                                     korvan::Entry<LuaTimeStart>("TimeStart"),
                                     korvan::Entry<LuaVerbosity>("Verbosity")});
