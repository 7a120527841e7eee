// One error path from native code to scripts: C++ code throws, the registration wrapper turns the
// exception into a Lua error once every C++ frame (and its destructors) is gone.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "host/progress.h"

namespace korvan {

// An error meant for the script. With `withPosition` the message is prefixed with the position of
// the calling script line ("chunk:line: "), as luaL_error does.
class ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::string& message, bool withPosition = true)
      : std::runtime_error(message), withPosition_(withPosition) {}
  bool withPosition() const { return withPosition_; }

 private:
  bool withPosition_;
};

// An argument error: the text luaL_argerror would raise, with the stack index it was raised for
// and the reason, so that a reader of a value inside an argument (an option of an options list)
// can say which argument and which entry the script got wrong.
class ArgumentError : public ScriptError {
 public:
  // `note`: lines that follow the error's text (starting with a line break).
  ArgumentError(lua_State* L, int argument, const std::string& reason, const std::string& note = std::string());
  int argument() const { return argument_; }
  const std::string& reason() const { return reason_; }

 private:
  int argument_;
  std::string reason_;
};

// The text luaL_argerror would raise for argument `arg` of the running native function: the
// number as the script wrote the call (without the self of a method call, with the arguments a
// dispatcher took off, see SetArgumentShift), the function by the name the caller used or, when
// the caller used none (pcall, a local alias), by its registered name.
std::string ArgErrorText(lua_State* L, int arg, const std::string& extraMessage);

// The number under which the script sees stack index `arg` of the running native function.
int ScriptArgumentNumber(lua_State* L, int arg);

// A native function that hands its arguments on without its first `shift` ones (NewOperator
// gives a form the arguments after the form's name) declares so while the receiver runs; the
// declaration holds only for `running`, the registered function that made it, and the next
// declaration replaces it.
void SetArgumentShift(lua_State* L, lua_CFunction running, int shift);

// Throws the argument error luaL_argerror would raise.
[[noreturn]] void ThrowArgError(lua_State* L, int arg, const std::string& extraMessage);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The message of a native function f whose memory ran out: "Error in <name>: Allocation failed
// ..." with the script name it was registered under ("Allocation failed" alone when it has none).
std::string AllocationFailedMessage(lua_CFunction f);
// The same text pushed by the interpreter's own memory, for when the program's ran out.
void PushAllocationFailedMessage(lua_State* L, lua_CFunction f) noexcept;

// Notes f as a native function that runs behind the wrapper below, once, at its first call: the
// interpreter's own checks (luaL_checkinteger, luaL_error, ...) that fail while f runs throw to
// its wrapper instead of jumping out past it, so that f's C++ objects and its progress task end.
// False (and nothing noted) when the memory for the note is lacking.
bool NoteProtectedFunction(lua_CFunction f) noexcept;

// For a failed call of a method (a closure over its value) whose first argument is that value itself:
// the line that says the method was called with a colon, value:Name(...), where the program's
// methods take no self; empty for any other call.
std::string ColonCallHint(lua_State* L);

// Runs F and converts any C++ exception into a Lua error after leaving the try block, so no C++
// object is alive when lua_error longjmps. Every native function is registered through it.
template <int (*F)(lua_State*)>
int LuaProtected(lua_State* L) {
  [[maybe_unused]] static const bool noted = NoteProtectedFunction(&LuaProtected<F>);
  int results = 0;
  bool failed = false;
  bool withPosition = false;
  // Set when even the message could not be made (memory ran out there): the fixed one is pushed.
  bool noMessage = false;
  {
    // A call that runs long shows on the progress line under its script name.
    static std::atomic<const char*> label{nullptr};
    const progress::Scope task(L, &LuaProtected<F>, &label);
    std::string message;
    // Memory may run out in a handler too (a copy of the text): no exception leaves this block,
    // which the interpreter's frames above could not pass.
    try {
      try {
        results = F(L);
      } catch (const ScriptError& e) {
        failed = true;
        message = e.what();
        withPosition = e.withPosition();
      } catch (const std::bad_alloc&) {
        failed = true;
        withPosition = true;
        message = AllocationFailedMessage(&LuaProtected<F>);
      } catch (const std::exception& e) {
        failed = true;
        withPosition = true;
        message = e.what();
      } catch (...) {
        failed = true;
        withPosition = true;
        message = "unknown error";
      }
    } catch (...) {
      failed = true;
      withPosition = true;
      noMessage = true;
    }
    if (failed && !noMessage) {
      try {
        const std::string hint = ColonCallHint(L);
        if (!hint.empty() && !message.empty() && message.back() != '\n') message += '\n';
        message += hint;
      } catch (...) {
        // The hint is an extra; the message stands without it.
      }
    }
    if (failed) {
      if (withPosition) luaL_where(L, 1);
      if (noMessage)
        PushAllocationFailedMessage(L, &LuaProtected<F>);
      else
        lua_pushlstring(L, message.data(), message.size());
      if (withPosition) lua_concat(L, 2);
    }
  }
  if (failed) return lua_error(L);
  return results;
}

}  // namespace korvan
