// Error texts shared by all native script functions.
#include "host/script_error.h"

#include "host/registration.h"

#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// The unwinder's look-up of a code address's frame description (libgcc; not in unwind.h).
struct dwarf_eh_bases;
extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases);

namespace korvan {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

std::string ColonCallHint(lua_State* L) {
  // A plain function has no upvalue: the index then reads as no value.
  const int self = lua_upvalueindex(1);
  if (lua_type(L, self) != LUA_TUSERDATA || lua_gettop(L) < 1 || !lua_rawequal(L, 1, self)) return "";
  lua_Debug ar;
  const char* name = "Name";
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name != nullptr) name = ar.name;
  return Format("(The methods of a value are called with a dot, value.%s(...): called with a colon, value:%s(...), "
                "the value itself came as argument 1)\n",
                name, name);
}

namespace {
constexpr const char* kAllocationFailed =
    "Error in %s: Allocation failed (the memory the call needs is not available; a smaller problem or a machine "
    "with more memory)";
}  // namespace

std::string AllocationFailedMessage(lua_CFunction f) {
  const char* name = RegisteredFunctionName(f);
  if (name == nullptr) return "Allocation failed";
  return Format(kAllocationFailed, name);
}

void PushAllocationFailedMessage(lua_State* L, lua_CFunction f) noexcept {
  const char* name = RegisteredFunctionName(f);
  // lua_pushfstring knows no field width, precision or flag: %s alone.
  if (name == nullptr)
    lua_pushliteral(L, "Allocation failed");
  else
    lua_pushfstring(L, kAllocationFailed, name);
}

namespace {

struct ArgumentShift {
  lua_State* L = nullptr;
  lua_CFunction running = nullptr;
  int shift = 0;
};
thread_local ArgumentShift argumentShift;

// The native function running at level 0, or null.
lua_CFunction RunningFunction(lua_State* L, lua_Debug* ar) {
  if (!lua_getinfo(L, "f", ar)) return nullptr;
  lua_CFunction f = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  return f;
}

int ShiftFor(lua_State* L, lua_Debug* ar) {
  if (argumentShift.L != L || argumentShift.running == nullptr) return 0;
  return RunningFunction(L, ar) == argumentShift.running ? argumentShift.shift : 0;
}

bool IsMethodCall(const lua_Debug& ar) { return ar.namewhat != nullptr && std::strcmp(ar.namewhat, "method") == 0; }

}  // namespace

ArgumentError::ArgumentError(lua_State* L, int argument, const std::string& reason, const std::string& note)
    : ScriptError(ArgErrorText(L, argument, reason) + note), argument_(argument), reason_(reason) {}

void SetArgumentShift(lua_State* L, lua_CFunction running, int shift) { argumentShift = {L, running, shift}; }

int ScriptArgumentNumber(lua_State* L, int arg) {
  lua_Debug ar;
  if (arg <= 0 || !lua_getstack(L, 0, &ar)) return arg;
  lua_getinfo(L, "n", &ar);
  arg += ShiftFor(L, &ar);
  return IsMethodCall(ar) ? arg - 1 : arg;
}

// Mirrors luaL_argerror of the Lua 5.2 auxiliary library, which also falls back on the name the
// function has among the globals.
std::string ArgErrorText(lua_State* L, int arg, const std::string& extraMessage) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) return Format("bad argument #%d (%s)", arg, extraMessage.c_str());
  lua_getinfo(L, "n", &ar);
  if (arg > 0) arg += ShiftFor(L, &ar);
  std::string name;
  if (ar.name != nullptr) {
    name = ar.name;
  } else {
    const char* registered = RegisteredFunctionName(RunningFunction(L, &ar));
    name = registered != nullptr ? registered : "?";
  }
  // A relative index (a value read out of an argument at the stack top) is shown as it stands.
  if (arg > 0 && IsMethodCall(ar)) {
    arg--;
    if (arg == 0) return Format("calling '%s' on bad self (%s)", name.c_str(), extraMessage.c_str());
  }
  return Format("bad argument #%d to '%s' (%s)", arg, name.c_str(), extraMessage.c_str());
}

void ThrowArgError(lua_State* L, int arg, const std::string& extraMessage) {
  throw ArgumentError(L, arg, extraMessage);
}

namespace {

// The wrappers met so far, sorted; read at an error only.
std::mutex protectedMutex;
std::vector<lua_CFunction>& ProtectedFunctions() {
  static auto* functions = new std::vector<lua_CFunction>;
  return *functions;
}

// Whether an exception can travel through the interpreter library's own frames (luaL_checkinteger
// calls luaL_argerror through helpers of its own): only where the library carries the unwinder's
// frame descriptions, as every x86-64 and aarch64 build does by default.
bool InterpreterFramesUnwind() {
  static const bool unwinds = [] {
    void* check = dlsym(RTLD_DEFAULT, "luaL_checkinteger");
    if (check == nullptr) check = reinterpret_cast<void*>(&luaL_checkinteger);
    void* bases[3] = {};
    return _Unwind_Find_FDE(static_cast<char*>(check) + 1, reinterpret_cast<dwarf_eh_bases*>(bases)) != nullptr;
  }();
  return unwinds;
}

}  // namespace

bool NoteProtectedFunction(lua_CFunction f) noexcept {
  try {
    const std::lock_guard<std::mutex> lock(protectedMutex);
    std::vector<lua_CFunction>& functions = ProtectedFunctions();
    const auto at = std::lower_bound(functions.begin(), functions.end(), f, std::less<lua_CFunction>());
    if (at == functions.end() || *at != f) functions.insert(at, f);
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// The code of the interpreter's library as loaded: its executable segment. Empty where the
// library is part of the program itself, whose frames could then not be told from the library's.
struct CodeRange {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool Holds(uintptr_t pc) const { return pc >= start && pc < end; }
};

CodeRange CodeSegmentOf(uintptr_t address) {
  struct Search {
    uintptr_t address;
    CodeRange range;
  } search{address, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (s->address < start || s->address >= start + segment.p_memsz) continue;
          s->range = {start, start + segment.p_memsz};
          return 1;
        }
        return 0;
      },
      &search);
  return search.range;
}

const CodeRange& InterpreterLibraryCode() {
  static const CodeRange code = [] {
    void* check = dlsym(RTLD_DEFAULT, "luaL_checkinteger");
    if (check == nullptr) return CodeRange{};
    const CodeRange library = CodeSegmentOf(reinterpret_cast<uintptr_t>(check));
    if (library.Holds(reinterpret_cast<uintptr_t>(&luaL_argerror))) return CodeRange{};
    return library;
  }();
  return code;
}

// The walk from the raise out to the wrapper's frame. Past the raise's own frames (this file's
// luaL_argerror or luaL_error) come the library's checks that called it, if any (luaL_checkinteger
// and its helpers), then the native function's own code up to the wrapper. A frame of the library
// after the native's code means that the library called that code: a hook run at the level of the
// call it interrupts (the wrapper's frame not yet or no longer on the stack), a reader of lua_load
// (under the library's protected parser); the exception would cross the interpreter's own frames.
struct FrameWalk {
  uintptr_t raisedBy[2];
  uintptr_t wrapper;
  CodeRange library;
  enum { kRaise, kChecks, kNative } part = kRaise;
  bool reached = false;
  int frames = 0;
};

_Unwind_Reason_Code WalkFrame(_Unwind_Context* context, void* data) {
  auto& w = *static_cast<FrameWalk*>(data);
  if (++w.frames > 200) return _URC_END_OF_STACK;
  const uintptr_t start = _Unwind_GetRegionStart(context);
  if (w.part == FrameWalk::kRaise) {
    if (start == w.raisedBy[0] || start == w.raisedBy[1]) w.part = FrameWalk::kChecks;
    return _URC_NO_REASON;
  }
  if (start == w.wrapper) {
    w.reached = true;
    return _URC_END_OF_STACK;
  }
  // The return address lies after the call; the call itself is one byte before it.
  const bool inLibrary = w.library.Holds(_Unwind_GetIP(context) - 1);
  if (inLibrary && w.part == FrameWalk::kNative) return _URC_END_OF_STACK;
  if (!inLibrary) w.part = FrameWalk::kNative;
  return _URC_NO_REASON;
}

bool WrapperFrameIsNext(lua_CFunction wrapper) {
  FrameWalk walk{{reinterpret_cast<uintptr_t>(&luaL_argerror), reinterpret_cast<uintptr_t>(&luaL_error)},
                 reinterpret_cast<uintptr_t>(wrapper),
                 InterpreterLibraryCode()};
  if (walk.library.start == walk.library.end) return false;
  _Unwind_Backtrace(WalkFrame, &walk);
  return walk.reached;
}

// Whether an error of the interpreter's checks raised now may be thrown: the function running at
// level 0 of L runs behind the wrapper, and only its own C and C++ frames (and those of the
// library's checks it called) lie between here and the wrapper's catch. A call of a Lua function
// or of any other native from it runs at a level of its own, so no frame of the interpreter's
// calls (and none of its protected calls) is crossed. But a hook runs at the level of the call it
// interrupts, before or after the wrapper's frame, and the stand-alone interpreter's interrupt and
// C modules raise from hooks through luaL_error: the walk of the frames finds the wrapper's frame
// first, or the error jumps.
bool ThrowsForTheRunningCall(lua_State* L) {
  lua_Debug ar;
  if (lua_getstack(L, 0, &ar) == 0 || lua_checkstack(L, 1) == 0) return false;
  const lua_CFunction f = RunningFunction(L, &ar);
  if (f == nullptr || !InterpreterFramesUnwind()) return false;
  {
    const std::lock_guard<std::mutex> lock(protectedMutex);
    const std::vector<lua_CFunction>& functions = ProtectedFunctions();
    if (!std::binary_search(functions.begin(), functions.end(), f, std::less<lua_CFunction>())) return false;
  }
  return WrapperFrameIsNext(f);
}

// The error message on top of the stack, raised: thrown to the running call's wrapper where it
// can be, else jumped out with as the interpreter does.
[[noreturn]] void RaiseCheckError(lua_State* L) {
  if (ThrowsForTheRunningCall(L)) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string message(text != nullptr ? text : "", length);
    lua_pop(L, 1);
    throw ScriptError(message, false);
  }
  lua_error(L);
  __builtin_unreachable();
}

}  // namespace
}  // namespace korvan

// The program's luaL_argerror. The executable is linked with -rdynamic (as for luaL_tolstring), so
// the interpreter's own argument checks (luaL_checknumber, luaL_checkudata, ...) raise the same
// text as the program's: the function's registered name where the caller used none, and the
// argument numbers of a dispatcher's receiver as the script wrote the call.
// Inside a native function the error is thrown to its wrapper: a jump out of the function skipped
// the destructors of its C++ objects, and the end of its progress task, so that the terminal's
// line went on showing a call that had failed until the next one.
extern "C" int luaL_argerror(lua_State* L, int arg, const char* extramsg) {
  luaL_where(L, 1);
  bool made = false;
  {
    // Where memory has run out the text is the interpreter's plain one: an exception here may be
    // outside any wrapper, with the interpreter's frames (which it cannot pass) above.
    std::string text;
    try {
      text = korvan::ArgErrorText(L, arg, extramsg != nullptr ? extramsg : "");
      made = true;
    } catch (...) {
    }
    if (made) lua_pushlstring(L, text.data(), text.size());
  }
  if (!made) lua_pushfstring(L, "bad argument #%d (%s)", arg, extramsg != nullptr ? extramsg : "");
  lua_concat(L, 2);
  korvan::RaiseCheckError(L);
}

// The program's luaL_error, the text as the auxiliary library makes it, raised as an argument
// error is.
extern "C" int luaL_error(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  korvan::RaiseCheckError(L);
}
