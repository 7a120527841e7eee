// One updating progress line on standard error for long runs, where a person watches: what runs,
// its step counters, the basis size, energy and variance, elapsed time, an estimate of the time
// left and the resident memory. Nothing reaches standard output or files.
//
// It is on when standard error is a terminal, or when KORVAN_PROGRESS=1 (off with
// KORVAN_PROGRESS=0); the line appears only once a run has lasted KORVAN_PROGRESS_DELAY seconds
// (default 2) and is redrawn at most every KORVAN_PROGRESS_INTERVAL seconds (default 0.25). When
// it is off every hook below costs one branch.
//
// The hooks are meant for the interpreter's thread; calls from any other thread (a parallel loop's
// workers) are ignored. Between the hooks a ticker thread redraws the line, so that its clock and
// memory move on through a long step.
//
// Where the line is drawn, standard error (and standard output on the same terminal) are streams
// that take the line off before their text goes out, from whichever thread writes: nothing written
// to the terminal lands over the line.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace korvan::progress {

// Whether progress is shown at all; fixed at start-up (and by Configure).
extern bool gOn;
// On, but no line is drawn (a batch job's log): a script call is only noted, without a lock or a
// clock, for the stop line of a signal; the tasks inside the program's long functions are kept.
extern bool gNoting;
// Standard output is a terminal too (where the line, when drawn, shares the screen with it); fixed
// at start-up.
extern bool gOutputOnTerminal;

// A task that runs while the object lives; tasks nest (Eigensystem > restart > level). The
// counters below go to the innermost open task. With `childName` the task counts the tasks
// opened inside it and shows that count under this name ("chain 7") until Step sets its own.
class Scope {
 public:
  explicit Scope(const char* what, const char* childName = nullptr) {
    if (gOn) Open(what, childName);
  }
  // The call of native function f, shown under its script name (nothing when it has none). An
  // error that jumps out of the call skips this object's end: the next call at the same or a
  // lower level of the script's calls drops what is left of it.
  // `label` caches f's label for the noting without a line.
  Scope(lua_State* L, lua_CFunction f, std::atomic<const char*>* label = nullptr) {
    if (gNoting)
      NoteCall(L, f, label);
    else if (gOn)
      OpenCall(L, f);
  }
  ~Scope() {
    if (depth_ >= 0)
      Close();
    else if (depth_ == kNotedCall)
      EndNotedCall();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  void Open(const char* what, const char* childName);
  void OpenCall(lua_State* L, lua_CFunction f);
  void Close();
  void NoteCall(lua_State* L, lua_CFunction f, std::atomic<const char*>* label);
  void EndNotedCall();
  static constexpr int kNotedCall = -2;  // the outermost script call, noted without a task
  int depth_ = -1;  // the stack level this scope holds, -1 when it opened nothing
  // Its task's number: the tasks of a collected coroutine leave the stack from below this one's.
  uint64_t serial_ = 0;
};

void SetStep(uint64_t k, uint64_t n);
void SetBasis(uint64_t determinants);
void SetEnergy(double energy, double variance);
void SetApart(bool batch);
void SetDeferred();
void ClearLine();

// Step k (1-based) of the innermost task, of n when n > 0 (n = 0: the count is not known).
inline void Step(uint64_t k, uint64_t n = 0) {
  if (gOn) SetStep(k, n);
}
// The number of determinants the innermost task works on.
inline void Basis(uint64_t determinants) {
  if (gOn) SetBasis(determinants);
}
// The energy and variance of the innermost task (the lowest state of a ground-state search).
inline void Energy(double energy, double variance) {
  if (gOn) SetEnergy(energy, variance);
}
// The innermost task's steps are work that the counted tasks around it leave out (chains handed
// over earlier and made together now): while it runs no time left is shown, which the counts
// around it would get wildly wrong.
inline void Apart() {
  if (gOn) SetApart(false);
}
// Apart, and the innermost task's own count is that of a batch whose time is known from its steps
// (chains handed over, made together now): while it runs the time left is the batch's own rest,
// followed by the time left the tasks around it had just before it, where they had one.
inline void Batch() {
  if (gOn) SetApart(true);
}
// Work inside the open tasks was handed over, to be made later in a task marked Apart (chains given
// to a gang): their steps done count steps not made. No time left is shown until such work has
// been made once inside them, after which their finished steps tell what it costs.
inline void Deferred() {
  if (gOn) SetDeferred();
}
// Takes the line off the terminal before other text is written there (from any thread); the next
// update draws it again.
inline void Clear() {
  if (gOn) ClearLine();
}
// Around text for standard output: when that is a terminal too, the line leaves it before the
// text, and is not drawn while the text's last line is open (`lineOpen`), as it would land inside.
void BeforeStandardOutput();
void NoteStandardOutput(bool lineOpen);
// A file the script opened (`opened`, in the mode `mode`) that is a terminal ("/dev/stdout",
// "/dev/tty"): a stream in its place that takes the line off before its text goes out, as standard
// output and standard error do where the line is drawn, and closes `opened` with it. `opened`
// itself where no line is drawn, the file is no terminal, or no stream can be made.
FILE* PastTheLine(FILE* opened, const char* mode);

// An error raised in L's script code was caught there (pcall, xpcall) or, with `wholeState`, by
// whoever resumed the coroutine L, which it ended: the tasks of the calls the error jumped out of
// end, so that neither the line nor a stop names them. `frame` is an address in the catcher's
// own stack frame; a call noted below it (no line drawn) is one the error left.
void ErrorCaught(lua_State* L, bool wholeState, const void* frame) noexcept;

// The script made the coroutine `co`: a task left by a collected one at the same address is not
// its own. Its generation (0: not numbered, the line being off or only noted).
uint64_t CoroutineMade(lua_State* co) noexcept;

// The coroutine `co` of that generation was collected: the tasks it left (a call an error jumped
// out of that only the host caught) leave the line, also from below the calls that run now. Only
// noted here, as the collector may run anywhere; they go at the line's next update.
void CoroutineCollected(const void* co, uint64_t generation) noexcept;

// A program the script starts (os.execute, io.popen) writes to the terminal past every stream of
// this one: the line leaves the screen before it starts, and is not drawn again until every such
// program has ended (ChildProcessEnded, once for each start that returned true).
bool ChildProcessStarts();
void ChildProcessEnded();

// Takes the line off and drops every task: the script or statement has ended.
void Finish();

// Takes the line off standard error from a signal handler that ends the program, and puts in its
// place where the run stood ("Stopped by SIGINT at run.lua:17 in Eigensystem > loop 2 after 0:41"):
// async-signal-safe (no lock, no allocation, write(2) only), and does nothing when no line is
// drawn there and no run's place is noted without one. Signal 0 takes the line off and puts
// nothing in its place. `interruptedStack` is the stack pointer of the code the signal
// interrupted (0: unknown, the handler's own frame is taken), which tells a call still running
// from one an error jumped out of.
void EraseAfterSignal(int signal, uintptr_t interruptedStack = 0) noexcept;

// For the handler of an ending signal that lands on a thread other than the interpreter's (an
// OpenMP worker, idle or not): passes the signal on to the interpreter's thread, whose handler
// can tell from the stack it interrupted whether the noted call still runs, and returns true; the
// handler then returns at once. False on the interpreter's thread, or where the signal cannot be
// passed on (no such thread any more). Async-signal-safe, errno kept.
bool PassSignalToTheInterpreter(int signal) noexcept;

// The interactive loop's interrupt, which stops a statement only once the running call returns
// (at the interpreter's next step): when the line is drawn, a line in its place says so, and that
// a second interrupt ends the program. Async-signal-safe as EraseAfterSignal.
void NoteInterruptWhileDrawn() noexcept;

// Reads the KORVAN_PROGRESS variables and looks at standard error; run at start-up. Where standard
// error is no terminal (and KORVAN_PROGRESS is not 1) nothing is drawn, but where the run stands is
// still noted, for the stop line of EraseAfterSignal; KORVAN_PROGRESS=0 turns both off.
void ConfigureFromEnvironment();
// For tests: the line goes to `stream`, `width` columns wide (0: the terminal's width, else 80),
// after `delaySeconds`, redrawn at most every `intervalSeconds`. on = false turns everything off;
// drawing = false keeps only the note of where the run stands.
void Configure(FILE* stream, bool on, double delaySeconds, double intervalSeconds, unsigned width,
               bool drawing = true);

// The text of the line as it would be drawn now (empty when no task runs); for tests.
const char* CurrentLine();

// For tests: the clock the line reads, in seconds (nullptr: the system's monotonic clock).
void SetClockForTests(double (*clock)());

}  // namespace korvan::progress
