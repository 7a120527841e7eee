// Start-up of the program: floating-point mode, banner, machine report, the interpreter with all
// libraries and registrations, and script mode.
#include "host/interpreter.h"

#include <omp.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/progress.h"
#include "host/registration.h"
#include "host/script_libraries.h"
#include "host/startup.h"
#include "host/string_helpers.h"
#include "host/whole_line_stream.h"
#include "host/written_files.h"

namespace korvan {

namespace {

// Flush-to-zero (bit 15) and denormals-are-zero (bit 6) of the SSE control register.
constexpr unsigned int kFlushToZeroMask = 0x8040;

constexpr int kBannerWidth = 61;

std::string RuleLine() { return std::string(kBannerWidth, '='); }

// "====", four blanks, the text in a field of 49 characters, "====".
std::string TextLine(const std::string& text) {
  std::string field = text.substr(0, 49);
  field.resize(49, ' ');
  return "====    " + field + "====";
}

}  // namespace

void EnableFlushToZeroOnThisThread() { _mm_setcsr(_mm_getcsr() | kFlushToZeroMask); }

void EnableFlushToZero() {
  EnableFlushToZeroOnThisThread();
  // Worker threads made later are cloned from a thread that has the mode; the pool the runtime
  // starts now is set explicitly.
#pragma omp parallel
  { _mm_setcsr(_mm_getcsr() | kFlushToZeroMask); }
}

bool FlushToZeroEnabled() { return (_mm_getcsr() & kFlushToZeroMask) == kFlushToZeroMask; }

std::vector<std::string> BannerLines() {
  std::vector<std::string> lines;
  lines.push_back(RuleLine());
  lines.push_back(TextLine("Authors: the Korvan developers"));
  lines.push_back(TextLine("  interpreter, script libraries and utilities"));
  lines.push_back(TextLine("  operators, wave functions and their algebra"));
  lines.push_back(TextLine("  Lanczos solvers, Green's functions, spectra"));
  lines.push_back(TextLine("  atomic structure, radial functions, lattices"));
  lines.push_back(TextLine("  graphics, file readers and tests"));
  lines.push_back(TextLine("Copyright (C) 2025 the Korvan developers"));
  lines.push_back(TextLine("Licensed under the GNU General Public License v3"));
  lines.push_back(TextLine("See README.md for building and running"));
  lines.push_back("====    Beta version, be critical and report errors!!!   ====");
  lines.push_back(RuleLine());
  lines.push_back("====    Version 0.81 beta                                ====");
  std::string compiled = "====            compiled at: ";
  compiled.append(__DATE__).append(" at ").append(__TIME__).append("     ====");
  lines.push_back(compiled);
  lines.push_back(RuleLine());
  lines.push_back("====    When used in scientific publications please cite ====");
  lines.push_back("====    one of the following papers as appropriate with  ====");
  lines.push_back("====    respect to the methods used in your publication: ====");
  lines.push_back(TextLine("C. Lanczos, J. Res. Nat. Bur. Std. 45, 255 (1950)"));
  lines.push_back(TextLine("R. Haydock et al., J. Phys. C 5, 2845 (1972)"));
  lines.push_back(TextLine("E. Gagliano, C. Balseiro, PRL 59, 2999 (1987)"));
  lines.push_back(TextLine("J. C. Slater, Phys. Rev. 34, 1293 (1929)"));
  lines.push_back(TextLine("G. Racah, Phys. Rev. 62, 438 (1942)"));
  lines.push_back(RuleLine());
  return lines;
}

void PrintBanner() {
  for (const std::string& line : BannerLines()) std::printf("%s\n", line.c_str());
}

void PrintMachineReport() {
  std::time_t now = std::time(nullptr);
  std::printf("Program executed on: %s", std::asctime(std::localtime(&now)));
  char host[256];
  if (Jxwgethostname(host, sizeof host) != 0) std::strcpy(host, "unknown");
  host[sizeof host - 1] = '\0';
  std::printf("Running on host    : %s\n", host);
  std::printf("number of available processors              : %i\n", omp_get_num_procs());
  std::printf("maximum number of threads in parallel region: %i\n", omp_get_max_threads());
  std::printf("Smallest positive float  : %E \n", DBL_MIN);
  std::printf("Smallest deviation from 1: %E \n", DBL_EPSILON);
  std::printf("\n");
}

void SeedPlatformGenerator() {
  srandom(static_cast<unsigned int>(std::time(nullptr)));
  for (int i = 0; i < 10; ++i) (void)std::rand();
}

namespace {

struct StandardLibrary {
  const char* name;
  lua_CFunction open;
};

// The order of luaL_openlibs, with the extended math library in place of the standard one.
const StandardLibrary kLibraries[] = {
    {"_G", luaopen_base},       {LUA_LOADLIBNAME, luaopen_package},
    {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io}, {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string}, {LUA_BITLIBNAME, luaopen_bit32},
    {LUA_MATHLIBNAME, luaopen_korvan_math}, {LUA_DBLIBNAME, luaopen_debug},
};

}  // namespace

namespace {

// The interpreter's catchers of errors (pcall, xpcall, coroutine.resume and coroutine.wrap) with
// the same results and texts, which also end the progress tasks of the calls a caught error
// jumped out of: an error raised in script code that a native function runs (a failing __index
// of a table it reads, a callback) leaves that function past the end of its task, which the line
// would show on, and a stop would name, while the script ran on. Plain C functions, not behind
// LuaProtected: pcall's continuation must survive a yield, and nothing here throws.
// coroutine.create and wrap also number the coroutines for the line (progress::CoroutineMade).

int FinishCatch(lua_State* L, bool ok) {
  if (lua_checkstack(L, 1) == 0) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    lua_pushstring(L, "stack overflow");
    return 2;
  }
  lua_pushboolean(L, ok ? 1 : 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

// After a yield inside the protected call: LUA_YIELD when it has ended well, else the error's
// status.
int CatchContinued(lua_State* L) {
  const int status = lua_getctx(L, nullptr);
  const char here = 0;
  if (status != LUA_YIELD) {
    progress::ErrorCaught(L, false, &here);
    ScriptFileUseLeft(&here);
  }
  return FinishCatch(L, status == LUA_YIELD);
}

int ScriptPcall(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushnil(L);
  lua_insert(L, 1);
  const int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, CatchContinued);
  const char here = 0;
  if (status != LUA_OK) {
    progress::ErrorCaught(L, false, &here);
    ScriptFileUseLeft(&here);
  }
  return FinishCatch(L, status == LUA_OK);
}

int ScriptXpcall(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_argcheck(L, n >= 2, 2, "value expected");
  // The function to slot 2, the message handler to slot 1.
  lua_pushvalue(L, 1);
  lua_copy(L, 2, 1);
  lua_replace(L, 2);
  const int status = lua_pcallk(L, n - 2, LUA_MULTRET, 1, 0, CatchContinued);
  const char here = 0;
  if (status != LUA_OK) {
    progress::ErrorCaught(L, false, &here);
    ScriptFileUseLeft(&here);
  }
  return FinishCatch(L, status == LUA_OK);
}

// Resumes co with the top `arguments` values of L: the number of results moved to L, or -1 with
// the error on L's top.
int ResumeCoroutine(lua_State* L, lua_State* co, int arguments) {
  if (lua_checkstack(co, arguments) == 0) {
    lua_pushliteral(L, "too many arguments to resume");
    return -1;
  }
  if (lua_status(co) == LUA_OK && lua_gettop(co) == 0) {
    lua_pushliteral(L, "cannot resume dead coroutine");
    return -1;
  }
  lua_xmove(L, co, arguments);
  const int status = lua_resume(co, L, arguments);
  if (status == LUA_OK || status == LUA_YIELD) {
    const int results = lua_gettop(co);
    if (lua_checkstack(L, results + 1) == 0) {
      lua_pop(co, results);
      lua_pushliteral(L, "too many results to resume");
      return -1;
    }
    lua_xmove(co, L, results);
    return results;
  }
  lua_xmove(co, L, 1);
  const char left = 0;
  ScriptFileUseLeft(&left);
  // The error ended the coroutine and every call it ran. A resume refused before the coroutine
  // ran (it is running, or waits on the one it resumed; C stack overflow) leaves its status, and
  // its calls go on.
  if (lua_status(co) != LUA_OK && lua_status(co) != LUA_YIELD) {
    const char here = 0;
    progress::ErrorCaught(co, true, &here);
  }
  return -1;
}

int ScriptResume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
  const int results = ResumeCoroutine(L, co, lua_gettop(L) - 1);
  if (results < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  lua_insert(L, -(results + 1));
  return results + 1;
}

int ResumeWrapped(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  const int results = ResumeCoroutine(L, co, lua_gettop(L));
  if (results < 0) {
    if (lua_isstring(L, -1) != 0) {
      luaL_where(L, 1);
      lua_insert(L, -2);
      lua_concat(L, 2);
    }
    return lua_error(L);
  }
  return results;
}

// A coroutine's collection, seen through a guard that only a table with weak keys holds, under the
// coroutine as key: the guard goes with the coroutine, and its finalizer tells the line, which
// then drops the tasks the coroutine left (progress::CoroutineCollected).
struct CollectionGuard {
  const void* coroutine;
  uint64_t generation;
};

constexpr const char* kCollectionGuards = "korvan.coroutine_guards";

int GuardCollected(lua_State* L) {
  const auto* guard = static_cast<const CollectionGuard*>(lua_touserdata(L, 1));
  if (guard != nullptr) progress::CoroutineCollected(guard->coroutine, guard->generation);
  return 0;
}

// Pushes nothing: co, on the stack top, stays there.
void WatchCollection(lua_State* L, lua_State* co, uint64_t generation) {
  if (generation == 0) return;
  luaL_checkstack(L, 4, nullptr);
  lua_getfield(L, LUA_REGISTRYINDEX, kCollectionGuards);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kCollectionGuards);
  }
  lua_pushvalue(L, -2);  // the coroutine
  auto* guard = static_cast<CollectionGuard*>(lua_newuserdata(L, sizeof(CollectionGuard)));
  guard->coroutine = co;
  guard->generation = generation;
  if (luaL_newmetatable(L, "korvan.coroutine_guard") != 0) {
    lua_pushcfunction(L, GuardCollected);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

int ScriptCreate(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* co = lua_newthread(L);
  WatchCollection(L, co, progress::CoroutineMade(co));
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  return 1;
}

int ScriptWrap(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* co = lua_newthread(L);
  WatchCollection(L, co, progress::CoroutineMade(co));
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  lua_pushcclosure(L, ResumeWrapped, 1);
  return 1;
}

void InstallCatchers(lua_State* L) {
  lua_pushcfunction(L, ScriptPcall);
  lua_setglobal(L, "pcall");
  lua_pushcfunction(L, ScriptXpcall);
  lua_setglobal(L, "xpcall");
  lua_getglobal(L, LUA_COLIBNAME);
  lua_pushcfunction(L, ScriptResume);
  lua_setfield(L, -2, "resume");
  lua_pushcfunction(L, ScriptWrap);
  lua_setfield(L, -2, "wrap");
  lua_pushcfunction(L, ScriptCreate);
  lua_setfield(L, -2, "create");
  lua_pop(L, 1);
}

// The interpreter's own print, io.write and file:write, and where they write: text for standard
// output that shares the terminal with the progress line takes the line off first (the text would
// land over its start and leave its end beside it), and the line is not drawn again inside a line
// the text leaves open. The library's functions run unchanged, called directly on the same stack,
// so that their results, errors and argument names stay theirs.
lua_CFunction gLibraryPrint = nullptr;
lua_CFunction gLibraryIoWrite = nullptr;
lua_CFunction gLibraryFileWrite = nullptr;

// Whether the values from `first` on, written one after the other, leave their last line open.
bool LeavesLineOpen(lua_State* L, int first) {
  const int last = lua_gettop(L);
  for (int i = last; i >= first; --i) {
    if (lua_type(L, i) == LUA_TNUMBER) return true;
    size_t length = 0;
    const char* text = lua_type(L, i) == LUA_TSTRING ? lua_tolstring(L, i, &length) : nullptr;
    if (text == nullptr) return true;  // the library raises its error
    if (length > 0) return text[length - 1] != '\n';
  }
  return false;
}

bool IsStandardOutput(const luaL_Stream* stream) {
  return stream != nullptr && stream->closef != nullptr && stream->f == stdout;
}

// No line is drawn anywhere (off, or standard error no terminal), or none shares the screen with
// standard output (a run whose results go to a file while its line shows): the library's function
// alone, without the lock and look-ups of a guarded write.
bool NoLineDrawn() { return !progress::gOn || progress::gNoting || !progress::gOutputOnTerminal; }

int GuardedPrint(lua_State* L) {
  if (NoLineDrawn()) return gLibraryPrint(L);
  progress::BeforeStandardOutput();
  const int results = gLibraryPrint(L);
  progress::NoteStandardOutput(false);
  return results;
}

int IoWriteAroundTheLine(lua_State* L) {
  if (NoLineDrawn()) return gLibraryIoWrite(L);
  // The default output file, where the io library keeps it.
  lua_getfield(L, LUA_REGISTRYINDEX, "_IO_output");
  const bool toOutput = IsStandardOutput(static_cast<const luaL_Stream*>(lua_touserdata(L, -1)));
  lua_pop(L, 1);
  if (!toOutput) return gLibraryIoWrite(L);
  const bool open = LeavesLineOpen(L, 1);
  progress::BeforeStandardOutput();
  const int results = gLibraryIoWrite(L);
  progress::NoteStandardOutput(open);
  return results;
}

int FileWriteAroundTheLine(lua_State* L) {
  if (NoLineDrawn()) return gLibraryFileWrite(L);
  if (!IsStandardOutput(static_cast<const luaL_Stream*>(luaL_testudata(L, 1, LUA_FILEHANDLE))))
    return gLibraryFileWrite(L);
  const bool open = LeavesLineOpen(L, 2);
  progress::BeforeStandardOutput();
  const int results = gLibraryFileWrite(L);
  progress::NoteStandardOutput(open);
  return results;
}

int ForgetAndClose(lua_State* L);

// Whether the handle is one of the files the script opened to write to (NoteFileOfTheScript).
bool IsScriptFile(const void* handle) {
  const auto* stream = static_cast<const luaL_Stream*>(handle);
  return stream != nullptr && stream->f != nullptr && stream->closef == ForgetAndClose;
}

// The calls that work on the stdio buffers of the script's files, marked so for the ending
// handler (see NoteScriptFile): those on a file handle given as the first argument, and those on
// the io library's default output or input. Calls on other streams (standard output, a pipe to a
// program, which may wait for good) are left unmarked: a signal then still writes out the files.
// An error the library raises jumps past the end mark, which the catcher of the error then ends.
template <lua_CFunction call>
int MarkedScriptFileUse(lua_State* L) {
  if (!IsScriptFile(luaL_testudata(L, 1, LUA_FILEHANDLE))) return call(L);
  const char here = 0;
  const bool marked = BeginScriptFileUse(&here);
  const int results = call(L);
  if (marked) EndScriptFileUse();
  return results;
}

constexpr char kDefaultOutput[] = "_IO_output";
constexpr char kDefaultInput[] = "_IO_input";

template <lua_CFunction call, const char* file>
int MarkedDefaultFileUse(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, file);
  const bool script = IsScriptFile(luaL_testudata(L, -1, LUA_FILEHANDLE));
  lua_pop(L, 1);
  if (!script) return call(L);
  const char here = 0;
  const bool marked = BeginScriptFileUse(&here);
  const int results = call(L);
  if (marked) EndScriptFileUse();
  return results;
}

int GuardedIoWrite(lua_State* L) { return MarkedDefaultFileUse<IoWriteAroundTheLine, kDefaultOutput>(L); }
int GuardedFileWrite(lua_State* L) { return MarkedScriptFileUse<FileWriteAroundTheLine>(L); }

// Reads too: a read after a write sends the written text first, and one of a file being updated
// moves its buffer between the two.
lua_CFunction gLibraryFileRead = nullptr;
lua_CFunction gLibraryIoRead = nullptr;
int FileRead(lua_State* L) { return gLibraryFileRead(L); }
int IoRead(lua_State* L) { return gLibraryIoRead(L); }
int GuardedFileRead(lua_State* L) { return MarkedScriptFileUse<FileRead>(L); }
int GuardedIoRead(lua_State* L) { return MarkedDefaultFileUse<IoRead, kDefaultInput>(L); }

// The lines of one of the script's files are read by an iterator marked as its reads are: the
// library's iterator (upvalue 1) runs protected beneath it, and its error goes on with the place
// of the script line that called it, as the library's own would have.
int MarkedLinesStep(lua_State* L) {
  lua_settop(L, 0);
  lua_pushvalue(L, lua_upvalueindex(1));
  const char here = 0;
  const bool marked = IsScriptFile(luaL_testudata(L, lua_upvalueindex(2), LUA_FILEHANDLE)) && BeginScriptFileUse(&here);
  const int status = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (marked) EndScriptFileUse();
  if (status != LUA_OK) {
    if (status == LUA_ERRRUN && lua_type(L, -1) == LUA_TSTRING) {
      luaL_where(L, 1);
      lua_insert(L, -2);
      lua_concat(L, 2);
    }
    return lua_error(L);
  }
  return lua_gettop(L);
}

// The iterator on the top, for the file handle at `file`, marked where that is a script's file.
int WithMarkedLines(lua_State* L, int file, int results) {
  if (results != 1 || !lua_iscfunction(L, -1) || !IsScriptFile(luaL_testudata(L, file, LUA_FILEHANDLE)))
    return results;
  lua_pushvalue(L, file);
  lua_pushcclosure(L, MarkedLinesStep, 2);
  return 1;
}

lua_CFunction gLibraryFileLines = nullptr;
lua_CFunction gLibraryIoLines = nullptr;

int GuardedFileLines(lua_State* L) {
  const int results = gLibraryFileLines(L);
  return WithMarkedLines(L, 1, results);
}

lua_CFunction gLibraryFileSeek = nullptr;
int FileSeek(lua_State* L) { return gLibraryFileSeek(L); }
int GuardedFileSeek(lua_State* L) { return MarkedScriptFileUse<FileSeek>(L); }

// A flush the script asks for sends the line begun of standard output too, also when the stdio
// buffer was exactly full at the flush: the stream then kept it, and a program the script started
// after io.flush() (or io.stdout:setvbuf("no")) wrote before it. The library's function runs
// first (its checks, errors and result stay its own).
lua_CFunction gLibraryIoFlush = nullptr;
lua_CFunction gLibraryFileFlush = nullptr;

int WithLineBegunFlushed(lua_State* L, const luaL_Stream* stream, int results) {
  if (stream == nullptr || stream->closef == nullptr || stream->f == nullptr || results != 1 || !lua_toboolean(L, -1))
    return results;
  const int error = FlushWithLineBegun(stream->f);
  if (error == 0) return results;
  lua_pop(L, 1);
  errno = error;
  return luaL_fileresult(L, 0, nullptr);
}

int IoFlushWithLineBegun(lua_State* L) {
  const int results = gLibraryIoFlush(L);
  lua_getfield(L, LUA_REGISTRYINDEX, "_IO_output");
  const auto* stream = static_cast<const luaL_Stream*>(luaL_testudata(L, -1, LUA_FILEHANDLE));
  lua_pop(L, 1);
  return WithLineBegunFlushed(L, stream, results);
}

int FileFlushWithLineBegun(lua_State* L) {
  const int results = gLibraryFileFlush(L);
  return WithLineBegunFlushed(L, static_cast<const luaL_Stream*>(luaL_testudata(L, 1, LUA_FILEHANDLE)), results);
}

// Unbuffered from now on: the line begun that the last flush of the buffer kept goes out too.
lua_CFunction gLibraryFileSetvbuf = nullptr;

int FileSetvbufWithLineBegun(lua_State* L) {
  const int results = gLibraryFileSetvbuf(L);
  if (lua_type(L, 2) != LUA_TSTRING || std::strcmp(lua_tostring(L, 2), "no") != 0) return results;
  return WithLineBegunFlushed(L, static_cast<const luaL_Stream*>(luaL_testudata(L, 1, LUA_FILEHANDLE)), results);
}

int GuardedIoFlush(lua_State* L) { return MarkedDefaultFileUse<IoFlushWithLineBegun, kDefaultOutput>(L); }
int GuardedFileFlush(lua_State* L) { return MarkedScriptFileUse<FileFlushWithLineBegun>(L); }
int GuardedFileSetvbuf(lua_State* L) { return MarkedScriptFileUse<FileSetvbufWithLineBegun>(L); }

// Files a script opens on a terminal ("/dev/stdout", "/dev/tty", "/proc/self/fd/2") share the
// screen with the line too: their stream is one that takes the line off before its text.
lua_CFunction gLibraryIoOpen = nullptr;
lua_CFunction gLibraryIoOutput = nullptr;

// The stream of the file handle at `index`, written to where `mode` says so, put past the line.
void PutPastTheLine(lua_State* L, int index, const char* mode) {
  auto* stream = static_cast<luaL_Stream*>(luaL_testudata(L, index, LUA_FILEHANDLE));
  if (stream == nullptr || stream->closef == nullptr || stream->f == nullptr) return;
  if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr) return;
  stream->f = progress::PastTheLine(stream->f, std::strchr(mode, '+') != nullptr ? "r+" : "w");
}

// The library's close of the files it opens, and the one that takes a script's file off the
// registry of the ending handler first.
lua_CFunction gLibraryFileClose = nullptr;

int ForgetAndClose(lua_State* L) {
  const auto* stream = static_cast<const luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
  ForgetScriptFile(stream->f);
  const char here = 0;
  const bool marked = BeginScriptFileUse(&here);
  const int results = gLibraryFileClose(L);
  if (marked) EndScriptFileUse();
  return results;
}

// A file the script opened to write to (write, append or update) keeps what it wrote when a
// signal ends the run (see NoteScriptFile).
void NoteFileOfTheScript(lua_State* L, int index, const char* mode) {
  if (mode[0] != 'w' && mode[0] != 'a' && std::strchr(mode, '+') == nullptr) return;
  auto* stream = static_cast<luaL_Stream*>(luaL_testudata(L, index, LUA_FILEHANDLE));
  if (stream == nullptr || stream->closef == nullptr || stream->f == nullptr) return;
  if (gLibraryFileClose == nullptr) gLibraryFileClose = stream->closef;
  if (stream->closef != gLibraryFileClose) return;
  if (NoteScriptFile(stream->f)) stream->closef = ForgetAndClose;
}

int GuardedIoOpen(lua_State* L) {
  const bool aroundTheLine = progress::gOn && !progress::gNoting;
  // A file the script reads while it writes it through another handle reads all it wrote.
  if (lua_type(L, 1) == LUA_TSTRING && (lua_type(L, 2) != LUA_TSTRING || lua_tostring(L, 2)[0] == 'r'))
    SendScriptWritesTo(lua_tostring(L, 1));
  const int results = gLibraryIoOpen(L);
  if (results == 1 && lua_type(L, 1) == LUA_TSTRING) {
    const char* mode = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "r";
    if (aroundTheLine) PutPastTheLine(L, -1, mode);
    NoteFileOfTheScript(L, -1, mode);
  }
  return results;
}

int GuardedIoLines(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING) {
    SendScriptWritesTo(lua_tostring(L, 1));
    return gLibraryIoLines(L);
  }
  // The lines of the default input, which the library puts in the first argument's place.
  const int results = gLibraryIoLines(L);
  return WithMarkedLines(L, 1, results);
}

lua_CFunction gLibraryIoInput = nullptr;

int GuardedIoInput(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING) SendScriptWritesTo(lua_tostring(L, 1));
  return gLibraryIoInput(L);
}

int GuardedIoOutput(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) return gLibraryIoOutput(L);
  const bool aroundTheLine = progress::gOn && !progress::gNoting;
  const int results = gLibraryIoOutput(L);
  // The file it opened is the new default output, which it returns.
  if (aroundTheLine) PutPastTheLine(L, -1, "w");
  NoteFileOfTheScript(L, -1, "w");
  return results;
}

// Programs the script starts write to the terminal straight, past every stream of this one: the
// line leaves the screen before they start and stays off until they have ended, os.execute's on
// its return, io.popen's when its file is closed (or collected), as it may write until then.
lua_CFunction gLibraryOsExecute = nullptr;
lua_CFunction gLibraryIoPopen = nullptr;
lua_CFunction gLibraryPclose = nullptr;

int PcloseAndDrawAgain(lua_State* L) {
  const int results = gLibraryPclose(L);
  progress::ChildProcessEnded();
  return results;
}

// Calls `library` on the arguments, protected, with the line held off: an error (only memory can
// fail once the arguments are right) still lets the line back before it goes on.
int CallWithTheLineOff(lua_State* L, lua_CFunction library, bool keepForAFile) {
  const int arguments = lua_gettop(L);
  lua_pushcfunction(L, library);
  lua_insert(L, 1);
  const bool held = progress::ChildProcessStarts();
  if (lua_pcall(L, arguments, LUA_MULTRET, 0) != LUA_OK) {
    if (held) progress::ChildProcessEnded();
    return lua_error(L);
  }
  bool kept = false;
  if (held && keepForAFile) {
    auto* stream = static_cast<luaL_Stream*>(luaL_testudata(L, 1, LUA_FILEHANDLE));
    if (stream != nullptr && stream->f != nullptr && stream->closef != nullptr) {
      if (gLibraryPclose == nullptr) gLibraryPclose = stream->closef;
      if (stream->closef == gLibraryPclose) {
        stream->closef = PcloseAndDrawAgain;
        kept = true;
      }
    }
  }
  if (held && !kept) progress::ChildProcessEnded();
  return lua_gettop(L);
}

bool Textual(lua_State* L, int index) {
  const int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

int GuardedOsExecute(lua_State* L) {
  // Without a command it only asks whether there is a shell; arguments the library refuses get
  // its own error, which names it.
  if (!progress::gOn || progress::gNoting || !Textual(L, 1)) return gLibraryOsExecute(L);
  return CallWithTheLineOff(L, gLibraryOsExecute, false);
}

int IoPopenAroundTheLine(lua_State* L) {
  if (!progress::gOn || progress::gNoting || !Textual(L, 1) || !(lua_isnoneornil(L, 2) || Textual(L, 2)))
    return gLibraryIoPopen(L);
  return CallWithTheLineOff(L, gLibraryIoPopen, true);
}

// The library flushes every stream before it starts the program: the script's files among them.
int GuardedIoPopen(lua_State* L) {
  const char here = 0;
  const bool marked = BeginScriptFileUse(&here);
  const int results = IoPopenAroundTheLine(L);
  if (marked) EndScriptFileUse();
  return results;
}

// Puts the guarded function in place of the C function `name` of the table on the stack's top,
// keeping the library's in `library` (left as it is when the entry is no plain C function).
void Guard(lua_State* L, const char* name, lua_CFunction guarded, lua_CFunction& library) {
  lua_getfield(L, -1, name);
  const lua_CFunction found = lua_iscfunction(L, -1) ? lua_tocfunction(L, -1) : nullptr;
  lua_pop(L, 1);
  if (found == nullptr || found == guarded) return;
  library = found;
  lua_pushcfunction(L, guarded);
  lua_setfield(L, -2, name);
}

void InstallOutputGuards(lua_State* L) {
  lua_pushglobaltable(L);
  Guard(L, "print", GuardedPrint, gLibraryPrint);
  lua_pop(L, 1);
  lua_getglobal(L, LUA_IOLIBNAME);
  if (lua_istable(L, -1)) {
    Guard(L, "write", GuardedIoWrite, gLibraryIoWrite);
    Guard(L, "open", GuardedIoOpen, gLibraryIoOpen);
    Guard(L, "output", GuardedIoOutput, gLibraryIoOutput);
    Guard(L, "popen", GuardedIoPopen, gLibraryIoPopen);
    Guard(L, "flush", GuardedIoFlush, gLibraryIoFlush);
    Guard(L, "read", GuardedIoRead, gLibraryIoRead);
    Guard(L, "lines", GuardedIoLines, gLibraryIoLines);
    Guard(L, "input", GuardedIoInput, gLibraryIoInput);
  }
  lua_pop(L, 1);
  lua_getglobal(L, LUA_OSLIBNAME);
  if (lua_istable(L, -1)) Guard(L, "execute", GuardedOsExecute, gLibraryOsExecute);
  lua_pop(L, 1);
  luaL_getmetatable(L, LUA_FILEHANDLE);
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "__index");
    if (lua_istable(L, -1)) {
      Guard(L, "write", GuardedFileWrite, gLibraryFileWrite);
      Guard(L, "flush", GuardedFileFlush, gLibraryFileFlush);
      Guard(L, "setvbuf", GuardedFileSetvbuf, gLibraryFileSetvbuf);
      Guard(L, "seek", GuardedFileSeek, gLibraryFileSeek);
      Guard(L, "read", GuardedFileRead, gLibraryFileRead);
      Guard(L, "lines", GuardedFileLines, gLibraryFileLines);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

lua_CFunction gLibraryDebugSetmetatable = nullptr;

// The registry name of the userdata type whose metatable is the table at idx (the program's
// Operator_Type ..., the io library's FILE*), or null.
const char* UserdataTypeName(lua_State* L, int idx) {
  if (!lua_istable(L, idx)) return nullptr;
  idx = lua_absindex(L, idx);
  luaL_checkstack(L, 3, nullptr);
  lua_pushnil(L);
  while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, idx)) {
      const char* name = lua_tostring(L, -2);  // the registry keeps the key alive
      lua_pop(L, 2);
      if (name[0] != '_') return name;  // _LOADED, _PRELOAD: the module tables
      return nullptr;
    }
    lua_pop(L, 1);
  }
  return nullptr;
}

// debug.setmetatable, but a userdata keeps the metatable of its type and no userdata is given
// another type's. A type's functions read the userdata's block as their record once the
// metatable matches: an io file handle given Operator_Type's was released as an operator by the
// collector (a free of a pointer the file's block held), and a matrix given it was read as one.
int GuardedDebugSetmetatable(lua_State* L) {
  const int kind = lua_type(L, 1);
  if ((kind == LUA_TUSERDATA || kind == LUA_TLIGHTUSERDATA) && (lua_isnil(L, 2) || lua_istable(L, 2))) {
    luaL_checkstack(L, 1, nullptr);
    if (lua_getmetatable(L, 1) == 0) lua_pushnil(L);
    const int now = lua_gettop(L);
    if (!lua_rawequal(L, now, 2)) {  // giving a value the metatable it has changes nothing
      if (const char* name = UserdataTypeName(L, now))
        throw ScriptError(Format("Error in debug.setmetatable: a userdata of type %s keeps the metatable of its "
                                 "type (the type's functions read the userdata's memory by it)",
                                 name));
      if (const char* name = UserdataTypeName(L, 2))
        throw ScriptError(Format("Error in debug.setmetatable: the metatable of type %s is not given to a userdata "
                                 "of another kind (the type's functions would read its memory as their own)",
                                 name));
    }
    lua_settop(L, now - 1);
  }
  return gLibraryDebugSetmetatable(L);
}

void InstallDebugGuard(lua_State* L) {
  lua_getglobal(L, LUA_DBLIBNAME);
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "setmetatable");
    gLibraryDebugSetmetatable = lua_iscfunction(L, -1) ? lua_tocfunction(L, -1) : nullptr;
    lua_pop(L, 1);
    if (gLibraryDebugSetmetatable != nullptr) {
      lua_pushcfunction(L, LuaProtected<GuardedDebugSetmetatable>);
      lua_setfield(L, -2, "setmetatable");
    }
  }
  lua_pop(L, 1);
}

// Steps that may only fail by exhausted memory; run protected so that such a failure is reported.
int OpenLibrariesAndRegistrations(lua_State* L) {
  for (const StandardLibrary& library : kLibraries) {
    luaL_requiref(L, library.name, library.open, 1);
    // io.get and io.put follow the standard entries of the io library.
    if (std::strcmp(library.name, LUA_IOLIBNAME) == 0) SetRegistrationFields(L, "io_func");
    lua_pop(L, 1);
  }
  InstallCatchers(L);
  InstallOutputGuards(L);
  InstallDebugGuard(L);
  lua_pushcfunction(L, LuaProtected<luaB_warning>);
  lua_setglobal(L, "warning");
  int top = lua_gettop(L);
  RegisterPhysicalConstants(L);
  lua_settop(L, top);
  RegisterEnergyUnits(L, "eV");
  lua_settop(L, top);
  luaopen_Complex(L);
  lua_settop(L, top);
  luaopen_ssp(L);
  lua_settop(L, top);
  luaconstants(L);
  lua_settop(L, top);
  NameScriptFunctions(L);
  lua_settop(L, top);
  return 0;
}

}  // namespace

lua_State* OpenInterpreter() {
  lua_State* L = luaL_newstate();
  if (L == nullptr) return nullptr;
  lua_pushcfunction(L, OpenLibrariesAndRegistrations);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "Error while opening the script libraries:\n%s\n\n", lua_tostring(L, -1));
    lua_close(L);
    return nullptr;
  }
  lua_gc(L, LUA_GCSETPAUSE, 100);
  SeedMersenneTwisterAtStartup();
  return L;
}

namespace {

int PushErrorValueText(lua_State* L) {
  // Argument 1: the error value.
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
    lua_pushvalue(L, 1);
    lua_tostring(L, -1);
  } else if (luaL_callmeta(L, 1, "__tostring") && lua_isstring(L, -1)) {
    lua_tostring(L, -1);
  } else {
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  return 1;
}

}  // namespace

std::string ErrorValueText(lua_State* L) {
  int top = lua_gettop(L);
  if (top == 0) return "(no error value)";
  std::string text;
  if (lua_checkstack(L, 4)) {
    lua_pushcfunction(L, PushErrorValueText);
    lua_pushvalue(L, top);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING)
      text = lua_tostring(L, -1);
    else
      text = std::string("(error object is a ") + luaL_typename(L, top) + " value)";
  } else {
    text = "(error object without text)";
  }
  lua_settop(L, top);
  return text;
}

namespace {

// The string keys of the table on the stack top whose values are functions or tables, sorted: the
// table's own order changes from run to run, and so would the names offered and which of them a
// long list keeps.
std::vector<std::string> NamedEntries(lua_State* L) {
  std::vector<std::string> names;
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int kind = lua_type(L, -1);
    if (lua_type(L, -2) == LUA_TSTRING && (kind == LUA_TFUNCTION || kind == LUA_TTABLE))
      names.emplace_back(lua_tostring(L, -2));
    lua_pop(L, 1);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string UnknownNameHint(lua_State* L, const std::string& message) {
  // The interpreter's words for a name that holds nothing: "attempt to call global 'X' (a nil
  // value)", or "field" for an entry of a table, or "index" where the name was used as a table.
  static const char* const kForms[] = {"attempt to call global '", "attempt to index global '",
                                       "attempt to call field '", "attempt to index field '"};
  static const char* const kNil = "' (a nil value)";
  // A table called without a name: the iterator of a generic for, `for i, psi in states do`.
  if (message.find("attempt to call a table value") != std::string::npos)
    return "(a for loop over a list goes through ipairs or pairs: for i, psi in ipairs(states) do ... end)";
  // A named table called: most often the list of Green's functions that CreateSpectra returns
  // second, G(w, Gamma) for G[1](w, Gamma).
  {
    const size_t call = message.find("attempt to call ");
    if (call != std::string::npos && message.find("' (a table value)", call) != std::string::npos)
      return "(a table is called as a function: a list of values is none; the Green's functions that CreateSpectra "
             "returns second are a list, and G[1](w, Gamma) evaluates the first of them)";
  }
  // The message of an unknown operator form names a Help function, which the program
  // does not have: the manual stands in for it.
  for (const char* help : {"attempt to call global 'Help' (a nil value)", "attempt to call global 'help' (a nil value)"})
    if (message.find(help) != std::string::npos)
      return "(the program has no Help function: every function, its arguments and options are described in the "
             "reference manual, docs/reference/index.md, and NewOperator's forms in docs/reference/operators.md)";
  // # of one value: most often the state Eigensystem(H, R, 1) returns, taken for a list of one.
  if (message.find("attempt to get length of ") != std::string::npos &&
      message.find("(a userdata value)") != std::string::npos)
    return "(# counts the entries of a list, and this is a single value such as one wave function or operator: "
           "Eigensystem(H, R, n) returns a list only for n > 1; S.N counts the spectra of a spectrum value)";
  // An entry before the first or after the last of a list reaches a function as nil.
  if (message.find("expected, got nil)") != std::string::npos && message.find("never set") == std::string::npos)
    return "(the value given is nil: a variable never set (a misspelt name?), or an entry a list does not have; "
           "lists are numbered from 1 to #list, so list[0] is nil)";
  // A method or field of one state, operator or spectrum asked of a table: most often the list that
  // Eigensystem(H, R, n) returns for n > 1, or a list of spectra, taken for one value.
  static const char* const kFieldForms[] = {"attempt to call field '", "attempt to index field '",
                                            "attempt to perform arithmetic on field '",
                                            "attempt to concatenate field '"};
  for (const char* form : kFieldForms) {
    const size_t start = message.find(form);
    if (start == std::string::npos) continue;
    const size_t from = start + std::strlen(form);
    const size_t end = message.find(kNil, from);
    if (end == std::string::npos) break;
    const std::string name = message.substr(from, end - from);
    // (N, Name and C, common words of a script's own tables, are left out.)
    static const char* const kValueMembers[] = {
        "Broaden", "Chop", "Complex", "Conjugate", "ConjugateTranspose", "Dag", "Det", "EmaxPole", "Emax",
        "EminPole", "Emin", "Gamma", "Integral", "MultiplyByEnergy", "NB", "NBitsKey", "NE", "NF", "Normalize",
        "Offset", "PrefactorDet", "Print", "Randomize", "ResonantEnergy", "Restrictions", "Shift", "Transpose", "dE"};
    for (const char* member : kValueMembers)
      if (name == member)
        return "(." + name + " belongs to a single wave function, operator or spectrum, and the value before the dot "
               "is a table without it: a list of them, such as Eigensystem(H, R, n) returns for n > 1? Take an entry, "
               "list[1]." + name + ", or go through them: for i, x in ipairs(list) do ... end)";
    break;
  }
  for (const char* form : kForms) {
    const size_t start = message.find(form);
    if (start == std::string::npos) continue;
    const size_t from = start + std::strlen(form);
    const size_t end = message.find(kNil, from);
    if (end == std::string::npos) return std::string();
    const std::string name = message.substr(from, end - from);
    const bool global = std::strstr(form, "global") != nullptr;
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 8)) return std::string();
    std::vector<std::string> meant;
    lua_pushglobaltable(L);
    if (global) {
      meant = NearestNames(name, NamedEntries(L));
      // As for the fields: a few names help, a script's many globals of one pattern would not.
      if (meant.size() > 4) meant.resize(4);
    } else {
      // A field: the entries of every library table (a table the script made is not known here).
      const std::vector<std::string> libraries = NamedEntries(L);
      std::vector<std::string> qualified;
      bool held = false;
      for (const std::string& library : libraries) {
        if (library == "_G" || library == "package") continue;
        lua_pushstring(L, library.c_str());
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
          const std::vector<std::string> entries = NamedEntries(L);
          held = held || std::find(entries.begin(), entries.end(), name) != entries.end();
          for (const std::string& entry : NearestNames(name, entries)) qualified.push_back(library + "." + entry);
        }
        lua_pop(L, 1);
      }
      // A library holds the name itself: the table that lacked it is one of the script's own, and
      // the names of the libraries would mislead.
      if (held) qualified.clear();
      // The nearest over all libraries: those whose entry is as near as the nearest one.
      std::vector<std::string> entries;
      for (const std::string& q : qualified) entries.push_back(q.substr(q.find('.') + 1));
      const std::vector<std::string> best = NearestNames(name, entries);
      for (size_t i = 0; i < qualified.size() && meant.size() < 4; ++i)
        if (std::find(best.begin(), best.end(), entries[i]) != best.end()) meant.push_back(qualified[i]);
    }
    lua_settop(L, top);
    if (meant.empty()) return std::string();
    return "(" + name + " is not set: did you mean " + NamesAsAlternatives(meant) + "?)";
  }
  return std::string();
}

int RunScript(lua_State* L, int argc, char** argv) {
  if (luaL_loadfilex(L, argv[1], nullptr) != LUA_OK) {
    std::string message = ErrorValueText(L);
    std::printf("Error while loading the script:\n%s\n\n", message.c_str());
    return 1;
  }
  if (argc >= 3) {
    lua_createtable(L, argc - 2, 0);
    for (int i = 2; i < argc; ++i) {
      lua_pushstring(L, argv[i]);
      lua_rawseti(L, -2, i - 1);
    }
    lua_setglobal(L, "args");
  }
  const int status = lua_pcall(L, 0, 0, 0);
  korvan::progress::Finish();
  if (status != LUA_OK) {
    const char here = 0;
    ScriptFileUseLeft(&here);
    std::fflush(stdout);
    std::string message = ErrorValueText(L);
    const std::string hint = UnknownNameHint(L, message);
    if (!hint.empty()) message += "\n" + hint;
    std::fprintf(stderr, "Error while executing the script:\n%s\n\n", message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace korvan

int Jxwgethostname(char* name, size_t length) { return gethostname(name, length); }
