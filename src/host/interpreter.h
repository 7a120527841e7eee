// The steps of the program's start-up and of script mode, callable apart so that tests can build
// the same interpreter the program runs.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace korvan {

// Flush-to-zero and denormals-are-zero on this thread and on every thread of the OpenMP team.
void EnableFlushToZero();
// The same on the calling thread alone, for the start of the program, before any other thread
// exists: every thread made later (the OpenMP team, the pool's) is cloned from one that has the
// mode. Starting the team there would cost a meeting of new threads in every run, which beside
// busy processes takes tens of milliseconds.
void EnableFlushToZeroOnThisThread();
// True when flush-to-zero and denormals-are-zero are both set on the calling thread.
bool FlushToZeroEnabled();

// The 24 lines of the start-up banner, each 61 characters, without line ends.
std::vector<std::string> BannerLines();
void PrintBanner();
// The machine report, ending with an empty line.
void PrintMachineReport();

// Seeds the platform generator with the time and drops ten values.
void SeedPlatformGenerator();

// A new interpreter with the standard and extended libraries, every registration of the program,
// the collector pause and the seeded Mersenne twister. Null when no state can be created.
lua_State* OpenInterpreter();

// The text of the error value on top of the stack: its string or number text, the result of its
// __tostring, or a description naming its type. Never raises; pushes nothing.
std::string ErrorValueText(lua_State* L);

// For the interpreter's message of a name that holds nothing ("attempt to call global 'NewOperater'
// (a nil value)", or a field of a library, 'Tospectra'), a line naming the nearest registered names
// ("(NewOperater is not set: did you mean NewOperator?)"), or for a table called without a name
// (the list of a generic for without ipairs) how such a loop goes; empty for any other message or
// when no name is near. Reads the global table; never raises, leaves the stack as it was.
std::string UnknownNameHint(lua_State* L, const std::string& message);

// Loads and runs the script argv[1] with the further arguments as the global `args`; returns the
// exit code. The messages of failures go to standard output (load) and standard error (run).
int RunScript(lua_State* L, int argc, char** argv);

}  // namespace korvan

// The host name into `name` (gethostname); 0 on success.
int Jxwgethostname(char* name, size_t length);
