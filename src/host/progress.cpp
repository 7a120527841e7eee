// The progress line on standard error: a small stack of open tasks, drawn over itself with a
// carriage return, throttled, and taken off again before other text is written. One lock guards
// the state: the hooks of the interpreter's thread write it, a ticker thread redraws from it.
#include "host/progress.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <ext/stdio_sync_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <iostream>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/registration.h"
#include "host/whole_line_stream.h"

namespace korvan::progress {

bool gOn = false;
bool gNoting = false;
bool gOutputOnTerminal = false;

namespace {

constexpr int kMaxTasks = 8;
constexpr size_t kLabelLength = 40;

struct Task {
  int level = 0;  // the level of the script's calls the task runs at
  char what[kLabelLength] = {};
  char where[96] = {};  // "script.lua:12", the script line of an outermost call, once drawn
  lua_State* caller = nullptr;  // the main interpreter of an outermost script call, for `where`
  // The interpreter (coroutine) whose calls `level` counts; only compared, never used: a
  // coroutine's may be collected while the task is left open. A coroutine made later at the same
  // address is another one: its generation tells them apart.
  const void* state = nullptr;
  uint64_t generation = 0;
  uint64_t serial = 0;  // unique to the task, for its scope to find it where tasks below have left
  char childName[kLabelLength] = {};
  double start = 0.0;
  uint64_t k = 0, n = 0;
  double stepStart = 0.0;  // when step k began
  double secondStepStart = 0.0;  // when step 2 began (0: not yet), for a batch's own time left
  // A counted task ran inside one of its steps (a chain's levels inside "chain 2 of 4"): its own
  // first step is then no one-off.
  bool countedInside = false;
  // Its steps are work that the counts around it leave out (chains handed over earlier, made
  // together now): the run's fraction done says nothing while it runs.
  bool apart = false;
  // Apart, and its own count tells the time left of its stretch (a batch of chains made together).
  bool batch = false;
  // Work inside it was handed over to be made later, together (chains given to a gang), and none of
  // it has been made yet: its steps done count steps that are not. Once such work has been made
  // inside it, its mean step holds what that costs.
  bool deferred = false, deferredMade = false;
  uint64_t children = 0;
  uint64_t basis = 0;
  bool hasEnergy = false;
  double energy = 0.0, variance = 0.0;
};

struct State {
  FILE* stream = stderr;
  double delay = 2.0;
  double interval = 0.25;
  unsigned width = 0;
  // False where nobody watches (standard error a file or pipe): the tasks are kept and where the
  // run stands is noted for a stop by a signal, but no line is written.
  bool drawing = true;
  bool outputIsTerminal = false;  // standard output shares the screen
  int depth = 0;                  // open tasks (may exceed kMaxTasks; deeper ones are not shown)
  Task tasks[kMaxTasks];
  std::thread::id owner;
  double lastDraw = -1e300;
  double lastNote = -1e300;  // where the run stood was noted, before its line is drawn
  size_t drawnLength = 0;  // characters of the line now on the screen, 0 when none is
  bool outputLineOpen = false;
  // Programs the script started that may still write to the terminal: no line is drawn meanwhile.
  int childProcesses = 0;
  std::string line;  // the text last composed
  // The ticker redraws the line between the hooks' updates, so that the elapsed time and the
  // memory move on through a long operator application too.
  bool ticking = false;
  bool tickerStarted = false;
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<lua_CFunction, std::string> labels;  // of the script calls seen
  // The counted run's fraction done at earlier draws, for the time left (see TimeLeft): the ring is
  // thinned to every other sample when full, so that it spans the whole run at any length.
  struct Sample {
    double time, fraction;
  };
  static constexpr int kSamples = 64;
  Sample samples[kSamples];
  int sampleCount = 0;
  double sampleSpacing = 0.0;  // least time between two kept samples
  // The last steps of the innermost counted task: when each began and ended, and the part of the
  // run's fraction it made, for the one step that stood still (see TimeLeft).
  struct StepRecord {
    double start, end, fraction;
  };
  static constexpr int kStepRecords = 32;
  StepRecord steps[kStepRecords];
  int stepRecords = 0, nextStepRecord = 0;
  // The time left last shown of a run that was no batch, when, and the run's start: a batch of
  // chains made together counts down from it.
  double lastLeft = -1.0, lastLeftAt = 0.0, lastLeftRun = 0.0;
  bool leaveOutTheStep = false;  // the rate starts again where the running step ends
  int sampledTask = -1;        // the counted task the samples belong to
  double sampledStart = 0.0;   // and its start, which tells a new run at the same place
};

// Columns of the line now on standard error's screen, for the signal handler that ends the
// program: it can take no lock, so it reads this instead of the state (0: no line, or the line
// goes to another stream).
std::atomic<size_t> gDrawnOnStandardError{0};
// Standard error's own stream, once another took its place (RouteStandardErrorPastTheLine): the
// line goes there, never through a stream that would take it off first.
FILE* gLineStream = nullptr;
// The interactive loop's note on an interrupt was written in place of the line (until the call ends).
std::atomic<bool> gInterruptNoted{false};

// Where the run stood at the last draw on standard error (" at run.lua:17 in Eigensystem > loop 2
// after 0:41"), for the same handler: two buffers, the one not shown written and then made the shown one,
// so that a signal in the middle of a copy still reads a whole text.
constexpr size_t kStandingLength = 256;
std::atomic<char> gStanding[2][kStandingLength];
std::atomic<int> gStandingShown{0};
// Without a line drawn (a batch job's log): the shown text is where a run now stands.
std::atomic<bool> gStandingNoted{false};

// Without a line drawn, a script call costs a few stores: the label of the outermost one running
// (nullptr when none; a label is never changed once made, so the signal handler reads a whole
// name), and a count of such calls. The ticker stamps the count with the clock when it first sees
// it, which dates the call's start to within its period without a clock read per call. Written by
// the interpreter's thread only.
std::atomic<const char*> gCallName{nullptr};
// The script line of the noted call (its source "run.lua" and line 17), written before its name is.
constexpr size_t kWhereLength = 64;
std::atomic<char> gCallWhere[kWhereLength];
std::atomic<int> gCallLine{0};
std::atomic<uint32_t> gCallCount{0};
std::atomic<uint64_t> gCountSeen{0};  // the count seen << 32 | the clock's milliseconds then
// What tells a call inside the noted call from one made after an error jumped out of it: the
// noted call's interpreter, function and scope (a call inside it runs deeper on the stack), and
// its depth among the script's calls once a call inside it has looked it up (0: not yet).
lua_State* gCallState = nullptr;
lua_CFunction gCallFunction = nullptr;
const void* gCallScope = nullptr;
int gCallLevels = 0;
// Tasks of the program's long functions were opened inside the noted call (its own task first).
std::atomic<bool> gCallTasks{false};
std::thread::id gInterpreter;
// For the handler: the interpreter thread's id and where on its stack the noted call's scope
// lies. A handler that runs on that thread with its own frame above it knows that the thread has
// left the call (an error jumped out of it), and names no call.
std::atomic<long> gInterpreterThread{0};
std::atomic<uintptr_t> gCallScopeAt{0};

uint32_t ClockMilliseconds() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return uint32_t(uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u);
}

void StampCallCount() {
  const uint32_t count = gCallCount.load(std::memory_order_acquire);
  if (uint32_t(gCountSeen.load(std::memory_order_relaxed) >> 32) != count)
    gCountSeen.store(uint64_t(count) << 32 | ClockMilliseconds(), std::memory_order_release);
}

// Milliseconds the noted call of that count has run, as far as the ticker saw (0: it started
// after the ticker's last look). Async-signal-safe.
uint32_t CallMilliseconds(uint32_t count) noexcept {
  const uint64_t seen = gCountSeen.load(std::memory_order_acquire);
  if (uint32_t(seen >> 32) != count) return 0;
  return ClockMilliseconds() - uint32_t(seen);
}

void NoteStanding(const std::string& text) {
  const int next = 1 - gStandingShown.load(std::memory_order_relaxed);
  const size_t n = std::min(text.size(), kStandingLength - 1);
  for (size_t i = 0; i < n; ++i) gStanding[next][i].store(text[i], std::memory_order_relaxed);
  gStanding[next][n].store('\0', std::memory_order_relaxed);
  gStandingShown.store(next, std::memory_order_release);
}

bool OnStandardError(const State& s) { return s.stream == stderr || (gLineStream != nullptr && s.stream == gLineStream); }

void NoteDrawn(State& s, size_t columns) {
  s.drawnLength = columns;
  gDrawnOnStandardError.store(OnStandardError(s) ? columns : 0, std::memory_order_release);
}

// Never destroyed: the ticker may still wait on it while the process exits.
State& TheState() {
  static State* state = new State;
  return *state;
}

// The generation of each coroutine the script made, by its address (0: the main interpreter, or
// one made before the line was on): each new coroutine gets the next, so that a task left by a
// collected one is never taken for a task of a new one at the same address. Under the state's
// lock.
std::unordered_map<const void*, uint64_t>& Generations() {
  static auto* generations = new std::unordered_map<const void*, uint64_t>;
  return *generations;
}
uint64_t gNextGeneration = 0;
uint64_t gNextSerial = 0;

// Coroutines collected since the line's last update, by address and generation: the collector
// runs inside any allocation of the interpreter, also where this thread may hold the state's lock,
// so the note has a lock of its own, which is never held while the state's lock is taken.
std::mutex gCollectedMutex;
std::vector<std::pair<const void*, uint64_t>>& Collected() {
  static auto* collected = new std::vector<std::pair<const void*, uint64_t>>;
  return *collected;
}
std::atomic<bool> gAnyCollected{false};

uint64_t GenerationOf(const void* state) {
  const auto& generations = Generations();
  if (state == nullptr || generations.empty()) return 0;
  const auto found = generations.find(state);
  return found == generations.end() ? 0 : found->second;
}

bool SameInterpreter(const Task& t, const void* state, uint64_t generation) {
  return t.state == state && t.generation == generation;
}

// Standard output on the line's terminal goes through the stream that takes the line off first.
std::atomic<bool> gOutputRouted{false};

// A coarse clock (a few milliseconds) is fine for the line, and several times cheaper to read: a
// task opens for every script call.
std::atomic<double (*)()> gTestClock{nullptr};

double Now() {
  if (double (*clock)() = gTestClock.load(std::memory_order_relaxed)) return clock();
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

bool FromOwner(const State& s) { return std::this_thread::get_id() == s.owner; }

void CopyLabel(char* to, const char* from) {
  if (from == nullptr) {
    to[0] = '\0';
    return;
  }
  size_t i = 0;
  for (; i + 1 < kLabelLength && from[i] != '\0'; ++i) to[i] = from[i];
  to[i] = '\0';
}

void AppendTime(std::string* out, double seconds) {
  const long s = seconds > 0.0 && seconds < 1e9 ? long(seconds) : 0;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  *out += text;
}

// Resident memory of the process in bytes (0 when it cannot be read). Read without a stdio
// stream: it runs under the state's lock, and opening or closing a stream waits for the library's
// list of streams, which a flush of every stream holds while it writes to a stream on the line's
// terminal, which takes the state's lock.
double ResidentBytes() {
  int fd = -1;
  do fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0.0;
  char text[128];
  ssize_t got = -1;
  do got = read(fd, text, sizeof text - 1);
  while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return 0.0;
  text[got] = '\0';
  // "size resident shared ...", in pages.
  char* end = nullptr;
  (void)std::strtoul(text, &end, 10);
  const char* at = end;
  const unsigned long resident = std::strtoul(at, &end, 10);
  if (end == at) return 0.0;
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

void AppendBytes(std::string* out, double bytes) {
  char text[32];
  if (bytes >= 1024.0 * 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.2f GB", bytes / (1024.0 * 1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.0f MB", bytes / (1024.0 * 1024.0));
  *out += text;
}

unsigned Columns(const State& s) {
  if (s.width > 0) return s.width;
  struct winsize size {};
  if (ioctl(fileno(s.stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The fraction done of the run and the index of the outermost counted task, -1 when the run has
// no known end: every task is counted to a known total (step k of n counts k - 1 steps done plus
// what the task inside step k has done), or is a mere name (no count at all, as a script call).
int Fraction(const State& s, double* fraction) {
  const int shown = std::min(s.depth, kMaxTasks);
  int from = -1;
  double f = 0.0;
  for (int i = shown - 1; i >= 0; --i) {
    const Task& t = s.tasks[i];
    if (t.apart || t.deferred) return -1;
    if (t.k == 0 && t.n == 0) continue;
    if (t.n == 0 || t.k == 0) return -1;
    f = (double(std::min(t.k, t.n) - 1) + f) / double(t.n);
    from = i;
  }
  *fraction = f;
  return from;
}

// Seconds left of the counted run (task `counted`, `fraction` done) at the rate of its last quarter:
// the first steps of a chain (a growing basis, the build of its matrix) can take more time than a
// hundred later ones, and the run's mean rate then promised an hour for a minute's work. When the
// last quarter shows no progress (one long step) the mean rate of the whole run is taken.
// Once a step of the counted task has ended (chain 2 of 4), every later step is taken to last as
// long as the finished ones did on average, and the running one no longer than that: the slow
// first levels of each chain fell into the last quarter again and again, and the rate promised
// minutes for seconds of work.
// Keeps the fraction done at this draw among the samples of the counted task `counted`. Every draw
// of a counted run keeps one, also before the estimate is shown: a chain's slow first levels lie
// below the fiftieth the estimate waits for, and without their samples "the last quarter" reached
// back to the chain's start for a while, so that the rate of those levels (a growing basis) said
// 0:22 where 5 s were left.
void SampleFraction(State& s, int counted, double fraction, double now) {
  const double start = s.tasks[counted].start;
  State::Sample* samples = s.samples;
  if (counted != s.sampledTask || start != s.sampledStart || s.sampleCount == 0 ||
      fraction < samples[s.sampleCount - 1].fraction) {
    s.sampledTask = counted;
    s.sampledStart = start;
    s.sampleSpacing = 0.05;
    samples[0] = {start, 0.0};
    s.sampleCount = 1;
    s.stepRecords = s.nextStepRecord = 0;
    s.leaveOutTheStep = false;
  }
  if (now - samples[s.sampleCount - 1].time >= s.sampleSpacing) {
    if (s.sampleCount == State::kSamples) {
      for (int i = 1; i < State::kSamples / 2; ++i) samples[i] = samples[2 * i];
      s.sampleCount = State::kSamples / 2;
      s.sampleSpacing *= 2.0;
    }
    samples[s.sampleCount++] = {now, fraction};
  }
}

// An uncounted task inside a counted step that took a large part of the run so far (the build of
// a chain's matrix) is a one-off: the rate of the time left starts after it. Inside the last
// quarter of the run it had the levels to come as slow as itself (0:14 left where 4 s were).
// The rate is taken over the last quarter of the run, so a task of a quarter of that quarter
// already counts: two builds of 1 s late in a 9 s run, each short of a quarter of the run, had
// the rate said 0:41 where 2 s were left.
void LeaveOutOneOffTask(State& s, const Task& closing, double now) {
  if (closing.n != 0) return;
  double fraction = 0.0;
  const int counted = Fraction(s, &fraction);
  if (counted < 0 || counted != s.sampledTask || s.tasks[counted].start != s.sampledStart) return;
  const double took = now - closing.start, run = now - s.tasks[counted].start;
  if (!(took > 0.25 * 0.25 * run) || fraction >= 1.0) return;
  s.samples[0] = {now, fraction};
  s.sampleCount = 1;
  s.sampleSpacing = 0.05;
  // Where it ran inside a step of the innermost counted task (a chain's level), the rest of that
  // step is a one-off too: the first product on the basis the build closed. After a build of
  // 3 s inside level 3 of 500 the rest of that level had the rate say 0:17 where 7.8 s were left.
  s.leaveOutTheStep = true;
}

// The first step of the innermost counted task (a chain's first level) carries what the later ones
// find made: the union of its basis, the first product on it, the start function placed there. On
// a twelve-site ring it took 1.6 s where each later level took 0.02 s, and the rate over the last
// quarter of the run, reaching back into it, said 0:45 at level 5 where 3.8 s were left: the rate
// starts after it.
void LeaveOutTheFirstStep(State& s, double now) {
  double fraction = 0.0;
  const int counted = Fraction(s, &fraction);
  if (counted < 0) return;
  s.sampledTask = counted;
  s.sampledStart = s.tasks[counted].start;
  s.samples[0] = {now, fraction};
  s.sampleCount = 1;
  s.sampleSpacing = 0.05;
}

constexpr int kStepsForARate = 6;

double TimeLeft(State& s, int counted, double fraction, double now) {
  const double start = s.tasks[counted].start;
  SampleFraction(s, counted, fraction, now);
  const State::Sample* samples = s.samples;
  const double elapsed = now - start;
  const State::Sample* from = &samples[0];
  for (int i = s.sampleCount - 1; i > 0; --i) {
    if (samples[i].time <= now - 0.25 * elapsed) {
      from = &samples[i];
      break;
    }
  }
  const double done = fraction - from->fraction, took = now - from->time;
  const double byRate =
      done > 0.0 && took > 0.0 ? (1.0 - fraction) * took / done : elapsed * (1.0 - fraction) / fraction;
  // Steps of their own inside the counted task's steps (the levels of a chain)? Else its steps are
  // the levels themselves, and the rate above is the estimate.
  // A task of one step (the one pair of a resonant spectrum, the one chain) is the task inside it:
  // its fraction done is that one's, and so are the finished steps that tell the time of the rest.
  const int shown = std::min(s.depth, kMaxTasks);
  int steps = counted;
  while (s.tasks[steps].k == 1 && s.tasks[steps].n == 1) {
    int inner = steps + 1;
    while (inner < shown && s.tasks[inner].n == 0) ++inner;
    if (inner >= shown) break;
    steps = inner;
  }
  const Task& t = s.tasks[steps];
  const uint64_t k = std::min(t.k, t.n);
  bool nested = t.countedInside;
  for (int i = steps + 1; i < shown; ++i) nested = nested || s.tasks[i].n > 0;
  // Where the rate is the estimate, it is measured over a fiftieth of the run at least, as at the
  // start: right after the first level a stall of one level (0.8 s on a loaded machine) had the
  // three levels before it say 0:55 where 4 s were left. Negative: nothing to show yet.
  if (k < 2 || !nested) {
    if (fraction - samples[0].fraction < 0.02) return -1.0;
    // And over a few steps, unless they are a tenth of the run: the first levels on a chain's
    // closed basis ran two and a half times slower than the later ones, and three of them said 0:12
    // where 4.4 s were left.
    int sinceStart = 0;
    for (int i = 0; i < s.stepRecords; ++i)
      if (s.steps[i].start >= samples[0].time && s.steps[i].end <= now) ++sinceStart;
    if (sinceStart < kStepsForARate && fraction - samples[0].fraction < 0.1) return -1.0;
    // The one step of the span that took longest is left out of its rate, where the span holds a
    // few more: a level that stood still for 0.73 s among levels of 0.02 s, just after the first,
    // had the rate of the levels around it say 0:44 where 4.4 s were left. Steps that slow down
    // one after the other (a growing basis) lose only the last of them.
    int inSpan = 0;
    const State::StepRecord* longest = nullptr;
    for (int i = 0; i < s.stepRecords; ++i) {
      const State::StepRecord& r = s.steps[i];
      if (r.start < from->time || r.end > now) continue;
      ++inSpan;
      if (longest == nullptr || r.end - r.start > longest->end - longest->start) longest = &r;
    }
    if (inSpan >= 4 && done > 0.0 && took > 0.0) {
      const double trimmedDone = done - longest->fraction, trimmedTook = took - (longest->end - longest->start);
      if (trimmedDone > 0.0 && trimmedTook > 0.0) return (1.0 - fraction) * trimmedTook / trimmedDone;
    }
    return byRate;
  }
  const double perStep = (t.stepStart - t.start) / double(k - 1);
  // The running step's rest: what the mean step leaves of it, or less where its own recent rate
  // says so (its part of the run's fraction is k/n - fraction); a rate measured in the step before
  // (the fast end of the last chain) says nothing of this one's start.
  const double inStep = now - t.stepStart, toStepEnd = std::max(0.0, double(k) / double(t.n) - fraction);
  double rest = std::max(0.0, perStep - inStep);
  if (done > 0.0 && took > 0.0 && from->time >= t.stepStart) rest = std::min(rest, toStepEnd * took / done);
  if (inStep >= perStep) {
    // A step that has outlasted the finished ones (after a chain without weight, which ends at
    // once) has nothing of their mean left: its rest is its own, at its rate over its last
    // quarter, and the mean is no less than with this step as long as that makes it.
    State::Sample at{t.stepStart, double(k - 1) / double(t.n)};
    for (int i = s.sampleCount - 1; i > 0; --i) {
      if (samples[i].time <= now - 0.25 * inStep) {
        if (samples[i].time >= t.stepStart && samples[i].fraction < fraction) at = samples[i];
        break;
      }
    }
    const double stepDone = fraction - at.fraction, stepTook = now - at.time;
    if (stepDone > 0.0 && stepTook > 0.0)
      rest = toStepEnd * stepTook / stepDone;
    else if (fraction < 1.0)
      rest = toStepEnd * byRate / (1.0 - fraction);
  }
  const double perStepToCome = std::max(perStep, (t.stepStart - t.start + inStep + rest) / double(k));
  return rest + double(t.n - k) * perStepToCome;
}

// The time left while a batch runs (chains handed over earlier, made together now), -1 when none
// is known, and whether a batch runs (`inBatch`). The counts around it say nothing of it: its
// finals were counted as made when handed over. Its own steps say how long it takes, at their mean
// past the first (which sets the chains up). Where the tasks around it had a time left just before
// it began (once such work has been made inside them, their finished steps hold its cost), that
// figure is what follows the batch: the chains in it were counted as made before it, so the
// rest of the call is the batch's rest and then that figure. Before, a call whose finals all
// went to one batch at its end showed no time left for most of its run. No samples of the run's
// rate are kept meanwhile: the batch's steps are not the run's.
double BatchTimeLeft(const State& s, double now, bool* inBatch) {
  *inBatch = false;
  const int shown = std::min(s.depth, kMaxTasks);
  int at = -1;
  for (int i = shown - 1; i >= 0 && at < 0; --i)
    if (s.tasks[i].apart && s.tasks[i].batch) at = i;
  if (at < 0) return -1.0;
  *inBatch = true;
  const Task& b = s.tasks[at];
  double own = -1.0;
  const uint64_t k = std::min(b.k, b.n);
  if (b.n > 0 && k >= 4 && b.secondStepStart > 0.0 && double(k) / double(b.n) >= 0.02) {
    const double perStep = (b.stepStart - b.secondStepStart) / double(k - 2);
    own = std::max(0.0, perStep - (now - b.stepStart)) + double(b.n - k) * perStep;
  }
  bool aroundKnown = s.lastLeft >= 0.0 && s.lastLeftRun == s.tasks[0].start && s.lastLeftAt <= b.start;
  for (int i = 0; i < at && aroundKnown; ++i) aroundKnown = !s.tasks[i].deferred;
  if (aroundKnown) return std::max(own, 0.0) + s.lastLeft;
  // Nothing known of what follows: the batch's rest is the call's only where no counted step is
  // left after it (the finals' batch at the end of the last pair). The first pair's batch of a
  // resonant call of two said 0:00 with the whole second pair to come; a batch made inside a chain's
  // level has that chain's levels after it.
  for (int i = 0; i < at; ++i) {
    const Task& t = s.tasks[i];
    if (t.apart || (t.n == 0 && t.k > 0) || t.k < t.n) return -1.0;
  }
  return own;
}

// The tasks' part of the line, from task `from` inward (task 0 always leads).
std::string TaskPath(const State& s, int shown, int from) {
  std::string out;
  char text[96];
  for (int i = 0; i < shown; ++i) {
    if (i > 0 && i < from) continue;
    const Task& t = s.tasks[i];
    if (i > 0) out += i == from && from > 1 ? " > .. > " : " > ";
    out += t.what;
    if (t.k > 0) {
      if (t.n > 0)
        std::snprintf(text, sizeof text, " %llu/%llu", static_cast<unsigned long long>(t.k),
                      static_cast<unsigned long long>(t.n));
      else
        std::snprintf(text, sizeof text, " %llu", static_cast<unsigned long long>(t.k));
      out += text;
    } else if (t.childName[0] != '\0' && t.children > 0) {
      std::snprintf(text, sizeof text, " %s %llu", t.childName, static_cast<unsigned long long>(t.children));
      out += text;
    }
  }
  return out;
}

// The line in at most `columns` characters: the numbers keep their place, tasks between the
// first and the innermost ones give way first.
void Compose(State& s, double now, size_t columns) {
  std::string& out = s.line;
  out.clear();
  const int shown = std::min(s.depth, kMaxTasks);
  if (shown == 0) return;
  uint64_t basis = 0;
  const Task* withEnergy = nullptr;
  for (int i = 0; i < shown; ++i) {
    if (s.tasks[i].basis > 0) basis = s.tasks[i].basis;
    if (s.tasks[i].hasEnergy) withEnergy = &s.tasks[i];
  }
  char text[96];
  std::string basisField, energyField, clockField, leftField, memoryField;
  if (basis > 0) {
    std::snprintf(text, sizeof text, " | basis %llu", static_cast<unsigned long long>(basis));
    basisField = text;
  }
  if (withEnergy != nullptr) {
    std::snprintf(text, sizeof text, " | E %.10g var %.2e", withEnergy->energy, withEnergy->variance);
    energyField = text;
  }
  clockField = " | ";
  AppendTime(&clockField, now - s.tasks[0].start);
  // Only a run whose every level has a known count has a time left: the rest of one restart of a
  // search whose restarts are not counted would read as the rest of the run.
  double fraction = 0.0;
  bool inBatch = false;
  double left = BatchTimeLeft(s, now, &inBatch);
  const int counted = inBatch ? -1 : Fraction(s, &fraction);
  // Below a fiftieth of the run the first steps say too little (on a chain of 500 levels, the
  // growing steps before its basis closes).
  if (counted >= 0 && fraction < 0.02) SampleFraction(s, counted, fraction, now);
  if (counted >= 0 && fraction >= 0.02) {
    left = TimeLeft(s, counted, fraction, now);
    if (left >= 0.0) {
      s.lastLeft = left;
      s.lastLeftAt = now;
      s.lastLeftRun = s.tasks[0].start;
    }
  }
  if (left >= 0.0) {
    leftField = " left ~";
    AppendTime(&leftField, left);
  }
  const double bytes = ResidentBytes();
  if (bytes > 0.0) {
    memoryField = " | ";
    AppendBytes(&memoryField, bytes);
  }
  const auto tail = [&] { return basisField + energyField + clockField + leftField + memoryField; };
  std::string head = TaskPath(s, shown, 1);
  for (int skip = 2; skip < shown && head.size() + tail().size() > columns; ++skip) head = TaskPath(s, shown, skip);
  // Still too long: whole fields give way, never a part of a number (a time left of "~1:2" cut from
  // "~1:25", "60" from "603 MB"); the basis goes before the energy, which moves while a search
  // converges, and the clock, which shows that the run moves, stays to the last.
  for (std::string* field : {&memoryField, &leftField, &basisField, &energyField})
    if (head.size() + tail().size() > columns) field->clear();
  out = head + tail();
  // A terminal too narrow for the head itself: the line ends at a blank, so that no count or time
  // is cut short ("level 74/1" of "level 74/101" at 30 columns, "0:0" of "0:05"), and without a
  // separator left at its end; a first name longer than the terminal is cut all the same.
  if (out.size() > columns) {
    size_t cut = columns;
    while (cut > 0 && out[cut] != ' ') --cut;
    while (cut > 0 && (out[cut - 1] == ' ' || out[cut - 1] == '>' || out[cut - 1] == '|')) --cut;
    out.resize(cut > 0 ? cut : columns);
  }
}

// The columns that blanks may cover on the row of the line: the terminal's width less the column
// left free, where the terminal was narrowed since the line was drawn (blanks past its width
// wrapped onto the next rows, and the line moved down a row at every redraw). Async-signal-safe.
size_t WithinTheRow(int fd, size_t columns) noexcept {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    columns = std::min(columns, size_t(std::max<unsigned short>(8, size.ws_col) - 1));
  return columns;
}

// The script line that called the running native function: the first frame above it that is a
// line of a script (a call through pcall has the C function pcall in between). False: none.
// Formatted without snprintf: it runs at the start of an operator's call, and in the handler.
bool CallerPlace(lua_State* L, lua_Debug* ar) {
  for (int level = 1; level <= 4 && lua_getstack(L, level, ar) != 0; ++level)
    if (lua_getinfo(L, "Sl", ar) != 0 && ar->currentline > 0) return true;
  return false;
}

// "run.lua:17" into `to` (size > 0), cut to fit.
void FormatPlace(char* to, size_t size, const char* source, int line) {
  size_t n = 0;
  for (size_t i = 0; i < 80 && source[i] != '\0' && n + 1 < size; ++i) to[n++] = source[i];
  char digits[12];
  size_t d = 0;
  for (unsigned m = unsigned(line); d == 0 || m > 0; m /= 10) digits[d++] = char('0' + m % 10);
  if (n + 1 < size) to[n++] = ':';
  while (d > 0 && n + 1 < size) to[n++] = digits[--d];
  to[n] = '\0';
}

void CallerLine(lua_State* L, char* to, size_t size) {
  to[0] = '\0';
  lua_Debug ar;
  if (CallerPlace(L, &ar)) FormatPlace(to, size, ar.short_src, ar.currentline);
}

// Without allocating: it runs where a task ends, in destructors, also when memory has run out.
void Erase(State& s) {
  if (s.drawnLength == 0 || !s.drawing) return;
  static constexpr char kBlanks[] =
      "                                                                                                    ";
  std::fputc('\r', s.stream);
  for (size_t left = s.width > 0 ? s.drawnLength : WithinTheRow(fileno(s.stream), s.drawnLength); left > 0;) {
    const size_t part = std::min(left, sizeof kBlanks - 1);
    std::fwrite(kBlanks, 1, part, s.stream);
    left -= part;
  }
  std::fputc('\r', s.stream);
  std::fflush(s.stream);
  NoteDrawn(s, 0);
}

// " at run.lua:17 in Eigensystem > loop 2 after 0:41", for the stop by a signal.
void NoteWhereTheRunStands(State& s, double now) {
  // The interpreter's stack can be read only from its own thread, between its steps: a note from
  // one of the call's hooks. Looked up once per run, since the note is made once a call is long.
  Task& outer = s.tasks[0];
  if (outer.caller != nullptr && outer.where[0] == '\0' && FromOwner(s)) {
    CallerLine(outer.caller, outer.where, sizeof outer.where);
    outer.caller = nullptr;
  }
  const int shown = std::min(s.depth, kMaxTasks);
  std::string standing = outer.where[0] != '\0' ? " at " + std::string(outer.where) : std::string();
  standing += " in " + TaskPath(s, shown, 1) + " after ";
  AppendTime(&standing, now - outer.start);
  NoteStanding(standing);
}

void Draw(State& s, double now) {
  if (!s.drawing) {
    NoteWhereTheRunStands(s, now);
    gStandingNoted.store(true, std::memory_order_release);
    // A note of the ticker, which cannot read the script line, does not hold back the next one
    // of the interpreter's thread until that has looked the line up.
    if (FromOwner(s) || s.tasks[0].caller == nullptr) s.lastDraw = now;
    return;
  }
  // One column is left free: a line that fills the terminal would wrap, and the carriage return
  // would then redraw only its last row.
  const size_t columns = std::max(8u, Columns(s)) - 1;
  Compose(s, now, columns);
  const std::string& text = s.line;
  // Text still held for the terminal comes out first. Where standard output goes out past the
  // line (RouteStandardOutputPastTheLine), what it holds is a row not yet ended, which takes the line
  // off itself when it comes; its flush here would take this lock again, and the stream's lock
  // under this one, against the order of every print.
  if (s.outputIsTerminal && !gOutputRouted.load(std::memory_order_acquire)) std::fflush(stdout);
  // Blanks cover the rest of a longer line before; the cursor is left at the start of the line,
  // so that text written to the terminal past every hook (a notice printed straight to standard
  // output) overwrites the line instead of running on after it.
  std::string drawn = "\r" + text;
  const size_t cover = std::min(s.drawnLength, columns);
  if (text.size() < cover) drawn.append(cover - text.size(), ' ');
  drawn += '\r';
  // Known before the text goes out, so that a signal in the middle of the write still blanks it,
  // and says where the run stood.
  if (OnStandardError(s)) {
    NoteWhereTheRunStands(s, now);
    gDrawnOnStandardError.store(drawn.size() - 2, std::memory_order_release);
  }
  std::fwrite(drawn.data(), 1, drawn.size(), s.stream);
  std::fflush(s.stream);
  NoteDrawn(s, text.size());
  s.lastDraw = now;
}

// No task is left: the line leaves the screen, and a stop by a signal from here on is no run's.
void EndRun(State& s) {
  Erase(s);
  gStandingNoted.store(false, std::memory_order_release);
}

// Takes the tasks of the coroutines collected meanwhile off the stack; the tasks above them (calls
// of another interpreter that run now) move down in their place. With more tasks than are kept
// the stack is left as it is: its depth counts tasks whose place is not known.
void DropCollected(State& s) {
  if (!gAnyCollected.load(std::memory_order_acquire)) return;
  std::vector<std::pair<const void*, uint64_t>> collected;
  {
    const std::lock_guard<std::mutex> lock(gCollectedMutex);
    collected.swap(Collected());
    gAnyCollected.store(false, std::memory_order_release);
  }
  for (const auto& [state, generation] : collected) {
    auto& generations = Generations();
    const auto found = generations.find(state);
    if (found != generations.end() && found->second == generation) generations.erase(found);
    if (s.depth > kMaxTasks) continue;
    int kept = 0;
    for (int i = 0; i < s.depth; ++i)
      if (!SameInterpreter(s.tasks[i], state, generation)) {
        if (kept != i) s.tasks[kept] = s.tasks[i];
        ++kept;
      }
    if (kept == s.depth) continue;
    // The outermost task now may be a call of the main interpreter whose script line was not
    // looked up (only the outermost one's is).
    s.depth = kept;
    if (s.depth == 0) {
      EndRun(s);
      s.outputLineOpen = false;
    }
  }
}

// A run stopped by a signal before its line is drawn (Ctrl-C a second into a search, the line
// waiting for its delay; or in the product after it) said nothing of where it stopped: where it
// stands is noted all the same, a few times a second, as it is where no line is drawn. So it is
// while the line is held off (a program the script started still open): the stop line gave the
// last note before the delay ("after 0:00" at 2.5 s).

void MaybeDraw(State& s, double now) {
  DropCollected(s);
  if (s.depth == 0) return;
  const double age = now - s.tasks[0].start;
  if (s.drawing && (age < s.delay || s.outputLineOpen || s.childProcesses > 0)) {
    if (now - s.lastNote >= std::max(s.interval, 0.05)) {
      NoteWhereTheRunStands(s, now);
      gStandingNoted.store(true, std::memory_order_release);
      // The ticker cannot read the script line: its note does not hold back the interpreter's.
      if (FromOwner(s) || s.tasks[0].caller == nullptr) s.lastNote = now;
    }
    return;
  }
  if (age < s.delay || now - s.lastDraw < s.interval) return;
  Draw(s, now);
}

Task* Innermost(State& s) {
  if (s.depth == 0 || s.depth > kMaxTasks || !FromOwner(s)) return nullptr;
  return &s.tasks[s.depth - 1];
}

void Tick() {
  // The ending signals go to the interpreter's thread, whose handler can tell whether the noted
  // call still runs.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM}) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  State& s = TheState();
  double lastSent = Now();
  std::unique_lock<std::mutex> lock(s.mutex);
  // It polls rather than being woken: a wake-up for every script call that opens a task would
  // cost more than the few idle turns a second.
  for (;;) {
    // Without a line it dates the noted calls too, to a fraction of the second the stop line shows.
    // Half a second at most also where the line is drawn seldom: the lines of standard output go
    // out at every turn (with KORVAN_PROGRESS_INTERVAL=10 a job stopped by its time limit lost the
    // last ten seconds of them), and a wait past the clock's range (an interval of 1e12 s) ended at
    // once, so that the ticker took a whole core.
    const double period = std::min(std::max(s.interval, 0.05), 0.5);
    s.wake.wait_for(lock, std::chrono::duration<double>(period));
    if (!s.ticking) continue;
    if (!s.drawing) StampCallCount();
    // Memory that has run out for the line's text skips a redraw; out of this thread the
    // exception would end the program.
    try {
      MaybeDraw(s, Now());
    } catch (...) {
    }
    // Lines standard output gathers for a larger write reach a log someone watches (`tail -f`)
    // within a moment, and a run a batch system stops keeps them. Without the state's lock: a
    // stream that writes past the line takes it.
    const double now = Now();
    if (now - lastSent >= 0.5) {
      lastSent = now;
      lock.unlock();
      korvan::SendCompleteLines(stdout);
      lock.lock();
    }
  }
}

void StartTicker(State& s) {
  if (!s.ticking || s.tickerStarted) return;
  s.tickerStarted = true;
  try {
    std::thread(Tick).detach();
  } catch (...) {  // no thread (system_error) or no memory for its start (bad_alloc)
    s.ticking = false;
  }
}

// A number of seconds from the environment; `fallback` when unset or not a number >= 0.
double SecondsFromEnvironment(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value >= 0.0 ? value : fallback;
}


// Opens a task under the lock; level < 0: the level of the task around it. `L`: the main
// interpreter of a script call, whose line an outermost task shows when it stops by a signal.
int OpenTask(State& s, const char* what, const char* childName, int level, lua_State* L = nullptr,
             const void* state = nullptr) {
  // Before the generation of `state` is looked up: a collected coroutine's entry goes first.
  DropCollected(s);
  const double now = Now();
  if (!s.drawing && s.depth == 0 && level < 0) {
    // The first task of a long function inside a noted script call: the call becomes the task
    // around it, so that a stop names both, and the script line.
    const char* call = gCallName.load(std::memory_order_acquire);
    if (call != nullptr) {
      if (std::this_thread::get_id() != gInterpreter) return -1;
      s.owner = gInterpreter;
      StartTicker(s);
      Task& t = s.tasks[0];
      t = Task{};
      t.level = 1;
      CopyLabel(t.what, call);
      t.caller = gCallState;
      t.state = gCallState;
      t.generation = GenerationOf(gCallState);
      t.start = now - 1e-3 * CallMilliseconds(gCallCount.load(std::memory_order_relaxed));
      s.depth = 1;
      gCallTasks.store(true, std::memory_order_relaxed);
    }
  }
  if (level >= 0 && s.depth > 0 && FromOwner(s)) {
    // Tasks of this interpreter at this level or deeper belong to calls an error jumped out of.
    // Another one's levels count another stack: a coroutine's first call, at a low level of its
    // own, ran inside a call of the main interpreter at a higher one, whose task lives on.
    const uint64_t generation = GenerationOf(state);
    int live = 0;
    while (live < std::min(s.depth, kMaxTasks) &&
           (!SameInterpreter(s.tasks[live], state, generation) || s.tasks[live].level < level))
      ++live;
    if (live < std::min(s.depth, kMaxTasks)) s.depth = live;
    if (s.depth == 0) EndRun(s);
  }
  if (s.depth == 0) {
    // The last draw is kept: a loop of short calls, each a run of its own, is throttled as one run
    // (with no delay it drew and took off the line at every call).
    s.owner = std::this_thread::get_id();
    StartTicker(s);
  } else if (!FromOwner(s)) {
    return -1;
  }
  if (s.depth > 0 && s.depth <= kMaxTasks) s.tasks[s.depth - 1].children++;
  if (s.depth < kMaxTasks) {
    Task& t = s.tasks[s.depth];
    const int around = s.depth > 0 ? s.tasks[s.depth - 1].level : 0;
    t.k = t.n = t.children = t.basis = 0;
    t.hasEnergy = t.countedInside = t.apart = t.batch = t.deferred = t.deferredMade = false;
    t.level = level >= 0 ? level : around;
    t.state = level >= 0 ? state : s.depth > 0 ? s.tasks[s.depth - 1].state : nullptr;
    t.generation = level >= 0 ? GenerationOf(state) : s.depth > 0 ? s.tasks[s.depth - 1].generation : 0;
    CopyLabel(t.what, what);
    CopyLabel(t.childName, childName);
    t.serial = ++gNextSerial;
    t.where[0] = '\0';
    t.caller = s.depth == 0 ? L : nullptr;
    // An operator's call (its label has a blank) runs no hook that would look the line up later:
    // it is looked up as the call opens.
    if (t.caller != nullptr && std::strchr(what, ' ') != nullptr) {
      CallerLine(L, t.where, sizeof t.where);
      t.caller = nullptr;
    }
    t.start = t.stepStart = now;
    t.secondStepStart = 0.0;
  }
  const int depth = s.depth++;
  MaybeDraw(s, now);
  return depth;
}

// The label of a script call: its registered name, a metamethod as its operator
// ("Operator_Type.__mul" as "Operator *"); empty for calls not worth a task (finalizers, texts).
std::string CallLabel(const char* name) {
  static constexpr const char* kOperators[][2] = {
      {"__add", "+"}, {"__sub", "-"},   {"__mul", "*"},  {"__div", "/"},    {"__pow", "^"},
      {"__unm", "-"}, {"__concat", ".."}, {"__call", "()"}, {"__index", "[]"}, {"__newindex", "[]="},
      {"__len", "#"}, {"__eq", "=="},   {"__lt", "<"},   {"__le", "<="}};
  const std::string full = name;
  const size_t dot = full.rfind(".__");
  if (dot == std::string::npos) return full;
  const std::string method = full.substr(dot + 1);
  std::string type = full.substr(0, dot);
  if (type.size() > 5 && type.compare(type.size() - 5, 5, "_Type") == 0) type.resize(type.size() - 5);
  for (const auto& op : kOperators)
    if (method == op[0]) return type + " " + op[1];
  return std::string();
}

// The number of levels of the script's calls (the native running included). lua_getstack walks
// `level` frames to reach a level, so counting them one by one cost every call of a deep recursion
// d^2 / 2 steps (a millisecond a call at depth 1000): the count is bracketed by doubling and then
// halved, in about 2 log2 d look-ups.
int CallLevels(lua_State* L) {
  lua_Debug ar;
  if (lua_getstack(L, 0, &ar) == 0) return 0;
  int present = 0, absent = 1;
  while (lua_getstack(L, absent, &ar) != 0) {
    present = absent;
    absent *= 2;
  }
  while (absent - present > 1) {
    const int middle = present + (absent - present) / 2;
    if (lua_getstack(L, middle, &ar) != 0) present = middle;
    else absent = middle;
  }
  return absent;
}

}  // namespace

void Scope::Open(const char* what, const char* childName) {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  depth_ = OpenTask(s, what, childName, -1);
  serial_ = depth_ >= 0 && depth_ < kMaxTasks ? s.tasks[depth_].serial : 0;
}

namespace {

// The label of f, under the lock: made once per function (scripts call the small ones, math.cos,
// millions of times) and never changed, so that its text stays valid and whole.
const std::string& LabelOf(State& s, lua_CFunction f) {
  auto known = s.labels.find(f);
  if (known == s.labels.end()) {
    const char* name = RegisteredFunctionName(f);
    known = s.labels.emplace(f, name != nullptr ? CallLabel(name) : std::string()).first;
  }
  return known->second;
}

// Whether the running call of L (its scope at `scope`) is inside the noted call: it runs deeper on
// the stack, and a frame of L's stack above it runs the noted function. Only for calls made while
// a call is noted: a call inside a native's callback, or the first after an error; kept out of
// line, as the look-up is large.
[[gnu::noinline]] bool InsideTheNotedCall(lua_State* L, const void* scope) {
  if (L != gCallState || !std::less<const void*>()(scope, gCallScope)) return false;
  lua_Debug ar;
  auto runsTheCall = [&](int level) {
    if (lua_getstack(L, level, &ar) == 0) return false;
    if (lua_checkstack(L, 1) == 0 || lua_getinfo(L, "f", &ar) == 0) return false;
    const bool same = lua_tocfunction(L, -1) == gCallFunction;
    lua_pop(L, 1);
    return same;
  };
  const int levels = CallLevels(L);
  if (gCallLevels > 0) return levels > gCallLevels && runsTheCall(levels - gCallLevels);
  // The outermost frame that runs it: the noted call is the outermost call noted.
  for (int level = levels - 1; level >= 1; --level) {
    if (!runsTheCall(level)) continue;
    gCallLevels = levels - level;
    return true;
  }
  return false;
}

// Drops the tasks opened inside a noted call: it ends, or an error jumped out of it.
void DropCallTasks() {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.depth = 0;
  EndRun(s);
  gCallTasks.store(false, std::memory_order_relaxed);
}

[[gnu::noinline]] const char* CachedLabel(lua_CFunction f, std::atomic<const char*>* cache) {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  const char* label = LabelOf(s, f).c_str();
  if (cache != nullptr) cache->store(label, std::memory_order_release);
  return label;
}

}  // namespace

// Without a line: a few loads and stores, no lock, no clock (a loop of math.cos calls pays it on
// every call).
void Scope::NoteCall(lua_State* L, lua_CFunction f, std::atomic<const char*>* cache) {
  const char* label = cache != nullptr ? cache->load(std::memory_order_acquire) : nullptr;
  if (label == nullptr) {
    // Without the memory for the label the call goes unnoted: the line never fails a call.
    try {
      label = CachedLabel(f, cache);
    } catch (...) {
      return;
    }
  }
  if (label[0] == '\0') return;
  if (gCallName.load(std::memory_order_relaxed) != nullptr && InsideTheNotedCall(L, this)) return;
  if (gCallTasks.load(std::memory_order_relaxed)) {
    try {
      DropCallTasks();
    } catch (...) {
      return;
    }
  }
  gCallState = L;
  gCallFunction = f;
  gCallScope = this;
  gCallLevels = 0;
  gCallScopeAt.store(reinterpret_cast<uintptr_t>(this), std::memory_order_relaxed);
  // An operator's call runs from the arithmetic of a script line, and no task inside it looks the
  // line up: the stop line has it from here. Only an operator's (its label has a blank), whose
  // result a product or a sum makes anyway: the look-up made a loop of math.cos calls take half
  // as long again.
  lua_Debug ar;
  const bool placed = std::strchr(label, ' ') != nullptr && CallerPlace(L, &ar);
  size_t i = 0;
  for (; placed && i + 1 < kWhereLength && ar.short_src[i] != '\0'; ++i)
    gCallWhere[i].store(ar.short_src[i], std::memory_order_relaxed);
  gCallWhere[i].store('\0', std::memory_order_relaxed);
  gCallLine.store(placed ? ar.currentline : 0, std::memory_order_relaxed);
  // The count before the name: a handler that reads the name reads its count or a later one.
  gCallCount.store(gCallCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  gCallName.store(label, std::memory_order_release);
  depth_ = kNotedCall;
}

void Scope::EndNotedCall() {
  try {
    if (gCallTasks.load(std::memory_order_relaxed)) DropCallTasks();
  } catch (...) {
  }
  gCallName.store(nullptr, std::memory_order_release);
}

void Scope::OpenCall(lua_State* L, lua_CFunction f) {
  // The call runs without a task where the memory for its label, or a thread for the ticker, is
  // lacking: the line never fails a call, and the wrapper has no handler around this.
  try {
    State& s = TheState();
    const std::lock_guard<std::mutex> lock(s.mutex);
    const std::string& label = LabelOf(s, f);
    if (label.empty()) return;
    // A coroutine's interpreter may be collected while a task of its call is still open (an error
    // jumped out of it); the main one lives as long as the program. lua_pushthread tells the main
    // one at half the cost of fetching it from the registry (a loop of math.cos calls with the line
    // on: 86 instructions more a call that way, 35 this way).
    const bool main = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    depth_ = OpenTask(s, label.c_str(), nullptr, CallLevels(L), main ? L : nullptr, L);
    serial_ = depth_ >= 0 && depth_ < kMaxTasks ? s.tasks[depth_].serial : 0;
  } catch (...) {
  }
}

void ErrorCaught(lua_State* L, bool wholeState, const void* frame) noexcept {
  if (!gOn) return;
  // The noted call (no line drawn) was made beneath the catcher's frame: the error left it.
  if (gCallName.load(std::memory_order_relaxed) != nullptr &&
      std::less<uintptr_t>()(gCallScopeAt.load(std::memory_order_relaxed), reinterpret_cast<uintptr_t>(frame))) {
    try {
      if (gCallTasks.load(std::memory_order_relaxed)) DropCallTasks();
    } catch (...) {
    }
    gCallName.store(nullptr, std::memory_order_release);
    return;
  }
  if (gNoting) return;
  try {
    State& s = TheState();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.depth == 0 || !FromOwner(s)) return;
    const int stored = std::min(s.depth, kMaxTasks);
    // Counting the levels walks the whole stack: a script that catches errors in a loop, deep in
    // a recursion, pays for it only while a task of its interpreter is open.
    const uint64_t generation = GenerationOf(L);
    bool mine = false;
    for (int i = 0; i < stored && !mine; ++i) mine = SameInterpreter(s.tasks[i], L, generation);
    if (!mine) return;
    const int level = wholeState ? 0 : CallLevels(L);
    // The first task of a call the error left; every task above it ran inside that call.
    for (int i = 0; i < stored; ++i) {
      if (!SameInterpreter(s.tasks[i], L, generation) || s.tasks[i].level <= level) continue;
      s.depth = i;
      if (s.depth == 0) {
        EndRun(s);
        s.outputLineOpen = false;
      }
      break;
    }
  } catch (...) {
  }
}

uint64_t CoroutineMade(lua_State* co) noexcept {
  if (!gOn || gNoting) return 0;
  try {
    State& s = TheState();
    const std::lock_guard<std::mutex> lock(s.mutex);
    Generations()[co] = ++gNextGeneration;
    return gNextGeneration;
  } catch (...) {
    // Without an entry the coroutine counts as generation 0, which no coroutine the line has
    // seen at this address had (each got a generation of its own).
    try {
      State& s = TheState();
      const std::lock_guard<std::mutex> lock(s.mutex);
      Generations().erase(co);
    } catch (...) {
    }
  }
  return 0;
}

void CoroutineCollected(const void* co, uint64_t generation) noexcept {
  if (generation == 0) return;
  try {
    const std::lock_guard<std::mutex> lock(gCollectedMutex);
    Collected().emplace_back(co, generation);
    gAnyCollected.store(true, std::memory_order_release);
  } catch (...) {
    // Without the memory for the note the task stays until the run ends, as it did.
  }
}

void Finish() {
  if (!gOn) return;
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.depth = 0;
  EndRun(s);
  gCallTasks.store(false, std::memory_order_relaxed);
  gCallName.store(nullptr, std::memory_order_release);
  gInterruptNoted.store(false, std::memory_order_release);
  s.outputLineOpen = false;
}

void Scope::Close() {
  // Run by the destructor, where an exception would end the program.
  try {
    State& s = TheState();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (!FromOwner(s)) return;
    DropCollected(s);
    // A collected coroutine's tasks below this one have left: it stands lower now.
    if (serial_ != 0 && depth_ < kMaxTasks && !(depth_ < s.depth && s.tasks[depth_].serial == serial_))
      for (int i = std::min(depth_, s.depth) - 1; i >= 0; --i)
        if (s.tasks[i].serial == serial_) {
          depth_ = i;
          break;
        }
    // A scope that a longjmp skipped is closed with the scope around it.
    const bool own = depth_ < s.depth && depth_ > 0 && depth_ < kMaxTasks;
    const Task closing = own ? s.tasks[depth_] : Task{};
    s.depth = std::min(s.depth, depth_);
    // The work handed over to be made later has been made, inside the tasks below it.
    if (own && closing.apart)
      for (int i = 0; i < s.depth; ++i)
        if (s.tasks[i].deferred) {
          s.tasks[i].deferred = false;
          s.tasks[i].deferredMade = true;
        }
    if (own) LeaveOutOneOffTask(s, closing, Now());
    if (s.depth == 0) {
      EndRun(s);
      s.outputLineOpen = false;
    }
  } catch (...) {
  }
}

void SetStep(uint64_t k, uint64_t n) {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  Task* t = Innermost(s);
  if (t == nullptr) return;
  const double now = Now();
  // The step a one-off task ended in holds more of what the later ones find made (the first
  // product on the basis the build closed): its rest is left out of the rate too.
  const uint64_t was = t->k;
  const bool firstStepEnds =
      (t->k == 1 || (s.leaveOutTheStep && t->k > 0)) && k > t->k && n > 0 && !t->countedInside;
  double before = 0.0;
  const bool record = k != t->k && t->k > 0 && t->n > 0 && n > 0 && !t->countedInside && Fraction(s, &before) >= 0;
  const double stepStart = t->stepStart;
  if (k != t->k) t->stepStart = now;
  if (k >= 2 && t->secondStepStart == 0.0) t->secondStepStart = now;
  t->k = k;
  t->n = n;
  double after = 0.0;
  if (record && Fraction(s, &after) >= 0 && after > before) {
    s.steps[s.nextStepRecord] = {stepStart, now, after - before};
    s.nextStepRecord = (s.nextStepRecord + 1) % State::kStepRecords;
    s.stepRecords = std::min(s.stepRecords + 1, State::kStepRecords);
  }
  if (n > 0 && s.depth >= 2) s.tasks[s.depth - 2].countedInside = true;
  if (firstStepEnds) {
    s.leaveOutTheStep = false;
    // From the first step's end: steps past it in the same call were made since.
    t->k = was + 1;
    LeaveOutTheFirstStep(s, now);
    t->k = k;
  }
  MaybeDraw(s, now);
}

void SetDeferred() {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (Innermost(s) == nullptr) return;
  for (int i = 0; i < s.depth; ++i) s.tasks[i].deferred = !s.tasks[i].deferredMade;
}

void SetApart(bool batch) {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (Task* t = Innermost(s)) {
    t->apart = true;
    t->batch = batch;
  }
}

void SetBasis(uint64_t determinants) {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  Task* t = Innermost(s);
  if (t == nullptr) return;
  t->basis = determinants;
  MaybeDraw(s, Now());
}

void SetEnergy(double energy, double variance) {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  Task* t = Innermost(s);
  if (t == nullptr) return;
  t->hasEnergy = true;
  t->energy = energy;
  t->variance = variance;
  MaybeDraw(s, Now());
}

void ClearLine() {
  if (gNoting) return;  // no line to take off
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  // From any thread: a worker about to write a warning takes the line off as the interpreter's
  // thread does.
  Erase(s);
}

bool ChildProcessStarts() {
  if (!gOn || gNoting) return false;
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  Erase(s);
  ++s.childProcesses;
  return true;
}

void ChildProcessEnded() {
  if (!gOn || gNoting) return;
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (s.childProcesses > 0) --s.childProcesses;
}

void BeforeStandardOutput() {
  if (!gOn || gNoting) return;
  if (TheState().outputIsTerminal) ClearLine();
}

void NoteStandardOutput(bool lineOpen) {
  if (!gOn || gNoting) return;
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (s.depth > 0 && !FromOwner(s)) return;
  s.outputLineOpen = lineOpen && s.outputIsTerminal;
}

namespace {

// A stream whose text shares the screen with the line: standard output on the line's terminal,
// standard error, a file a script opened on a terminal ("/dev/stdout", "/dev/tty"). Its writes
// take the line off first and note a row they leave open, under the state's lock, so that neither
// the ticker nor a hook draws the line between the erase and the text: the program's own prints
// (the objects' Print methods, tables, some thousand direct printf and puts), warnings and the
// diagnostics of the thread library, written on the interpreter's thread or on a worker, come out
// where the line was, never over it. Only the stream's flushes pass here (a row at a time where it
// is line-buffered), and only where a line is drawn at all.
struct TerminalStream {
  int fd;
  FILE* below;  // the stream it stands in for, closed with it (nullptr: the descriptor alone)
};

ssize_t WriteToTheTerminal(void* cookie, const char* text, size_t size) {
  const int fd = static_cast<TerminalStream*>(cookie)->fd;
  State& s = TheState();
  std::unique_lock<std::mutex> lock(s.mutex, std::defer_lock);
  // Without the lock (no resources for it) the text still goes out, at worst over the line.
  try {
    if (gOn && !gNoting) lock.lock();
  } catch (...) {
  }
  if (lock.owns_lock()) Erase(s);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += size_t(n);
  }
  if (lock.owns_lock() && done > 0) s.outputLineOpen = text[done - 1] != '\n';
  if (error != 0) errno = error;
  return ssize_t(done);
}

ssize_t ReadFromTheTerminal(void* cookie, char* to, size_t size) {
  const int fd = static_cast<TerminalStream*>(cookie)->fd;
  for (;;) {
    const ssize_t n = read(fd, to, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int SeekOnTheTerminal(void* cookie, off64_t* position, int whence) {
  const off64_t at = lseek64(static_cast<TerminalStream*>(cookie)->fd, *position, whence);
  if (at < 0) return -1;
  *position = at;
  return 0;
}

int CloseTheTerminal(void* cookie) {
  const TerminalStream* stream = static_cast<TerminalStream*>(cookie);
  const int closed = stream->below != nullptr ? std::fclose(stream->below) : close(stream->fd);
  delete stream;
  return closed;
}

// A stream in the mode `mode` writing to `fd` past the line (`below`: see TerminalStream), with
// the buffering `buffering`; nullptr where none can be made.
FILE* StreamPastTheLine(int fd, FILE* below, const char* mode, int buffering) {
  TerminalStream* cookie = new (std::nothrow) TerminalStream{fd, below};
  if (cookie == nullptr) return nullptr;
  const cookie_io_functions_t functions{ReadFromTheTerminal, WriteToTheTerminal, SeekOnTheTerminal,
                                        CloseTheTerminal};
  std::FILE* stream = fopencookie(cookie, mode, functions);
  if (stream == nullptr) {
    delete cookie;
    return nullptr;
  }
  setvbuf(stream, nullptr, buffering, BUFSIZ);
  return stream;
}

// The C++ streams write through the stdio stream they were made with, which the order of the text
// would lose: they go through the new one. The buffers are never destroyed: the library flushes
// std::cout after the statics of this file are gone.
void MoveOnto(std::ostream& stream, FILE* to) {
  auto* buffer = new __gnu_cxx::stdio_sync_filebuf<char>(to);
  stream.flush();
  stream.rdbuf(buffer);
}

void RouteStandardOutputPastTheLine() {
  static bool routed = false;
  if (routed) return;
  std::FILE* routedOut = StreamPastTheLine(STDOUT_FILENO, nullptr, "w", _IOLBF);
  if (routedOut == nullptr) return;
  std::fflush(stdout);
  routed = true;
  // The library's own stream stays open under it (it holds descriptor 1 for nobody else).
  stdout = routedOut;
  gOutputRouted.store(true, std::memory_order_release);
  MoveOnto(std::cout, routedOut);
}

// Standard error, where the line is drawn: warnings, the interpreter's messages, the thread
// library's diagnostics and the scripts' io.stderr go out past the line, unbuffered as before.
void RouteStandardErrorPastTheLine() {
  if (gLineStream != nullptr) return;
  std::FILE* routedError = StreamPastTheLine(STDERR_FILENO, nullptr, "w", _IONBF);
  if (routedError == nullptr) return;
  gLineStream = stderr;
  stderr = routedError;
  MoveOnto(std::cerr, routedError);
  MoveOnto(std::clog, routedError);
}

}  // namespace

FILE* PastTheLine(FILE* opened, const char* mode) {
  if (!gOn || gNoting || opened == nullptr) return opened;
  const int fd = fileno(opened);
  if (fd < 0 || isatty(fd) == 0) return opened;
  std::fflush(opened);
  FILE* stream = StreamPastTheLine(fd, opened, mode, _IOLBF);
  return stream != nullptr ? stream : opened;
}

void ConfigureFromEnvironment() {
  const char* setting = std::getenv("KORVAN_PROGRESS");
  const bool terminal = isatty(STDERR_FILENO) != 0;
  bool on = true, drawing = terminal;
  if (setting != nullptr && std::strcmp(setting, "0") == 0) on = false;
  if (setting != nullptr && std::strcmp(setting, "1") == 0) drawing = true;
  // Where no line is drawn (a batch job's log), where the run stands is noted from the start of a
  // call, so that a job ended by its time limit says where it stopped however short its call.
  Configure(stderr, on, drawing ? SecondsFromEnvironment("KORVAN_PROGRESS_DELAY", 2.0) : 0.0,
            SecondsFromEnvironment("KORVAN_PROGRESS_INTERVAL", 0.25), 0, drawing);
  State& s = TheState();
  const bool outputOnTerminal = isatty(STDOUT_FILENO) != 0;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.outputIsTerminal = outputOnTerminal;
    gOutputOnTerminal = outputOnTerminal;
    s.ticking = on;
    // It dates the noted calls from the first.
    if (on && !drawing) StartTicker(s);
  }
  if (on && drawing) RouteStandardErrorPastTheLine();
  if (on && drawing && outputOnTerminal) RouteStandardOutputPastTheLine();
}

void Configure(FILE* stream, bool on, double delaySeconds, double intervalSeconds, unsigned width, bool drawing) {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.ticking = false;
  s.drawing = drawing;
  gStandingNoted.store(false, std::memory_order_release);
  gCallName.store(nullptr, std::memory_order_release);
  gCallTasks.store(false, std::memory_order_relaxed);
  gInterpreter = std::this_thread::get_id();
  gInterpreterThread.store(long(syscall(SYS_gettid)), std::memory_order_relaxed);
  // Standard error's stream now takes the line off before its text, under this lock: the line
  // goes to the stream beneath it.
  s.stream = stream == stderr && gLineStream != nullptr ? gLineStream : stream;
  s.delay = delaySeconds;
  s.interval = intervalSeconds;
  s.width = width;
  s.outputIsTerminal = false;
  gOutputOnTerminal = false;
  s.depth = 0;
  NoteDrawn(s, 0);
  s.outputLineOpen = false;
  s.childProcesses = 0;
  s.lastDraw = s.lastNote = -1e300;
  s.sampledTask = -1;
  s.sampleCount = s.stepRecords = s.nextStepRecord = 0;
  s.leaveOutTheStep = false;
  s.lastLeft = -1.0;
  // The coroutines of an earlier interpreter are no one's now.
  Generations().clear();
  {
    const std::lock_guard<std::mutex> collectedLock(gCollectedMutex);
    Collected().clear();
    gAnyCollected.store(false, std::memory_order_release);
  }
  gOn = on;
  gNoting = on && !drawing;
}

namespace {

const char* SignalName(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    default: return "a signal";
  }
}

bool WriteAll(const char* text, size_t n) { return write(STDERR_FILENO, text, n) == static_cast<ssize_t>(n); }

}  // namespace

void EraseAfterSignal(int signal, uintptr_t interruptedStack) noexcept {
  size_t left = gDrawnOnStandardError.exchange(0, std::memory_order_acq_rel);
  // After the interactive loop's note the line may not be drawn again yet: the run is still watched.
  const bool noted = gInterruptNoted.exchange(false, std::memory_order_acq_rel);
  // Without a line (standard error a file): a run noted where it stands says so all the same.
  bool standing = signal != 0 && gStandingNoted.exchange(false, std::memory_order_acq_rel);
  const char* call = signal != 0 ? gCallName.exchange(nullptr, std::memory_order_acq_rel) : nullptr;
  if (call != nullptr && long(syscall(SYS_gettid)) == gInterpreterThread.load(std::memory_order_relaxed)) {
    // The stack grows down: code that runs above the call's scope is outside the call, and so
    // are the tasks noted inside it. The interrupted code's own stack pointer tells: the handler's
    // frame lies below the kernel's record of the interrupted state (some kilobytes with the
    // vector registers), deeper than the scope of a call that an error has left.
    char here = 0;
    const uintptr_t at = interruptedStack != 0 ? interruptedStack : reinterpret_cast<uintptr_t>(&here);
    if (at > gCallScopeAt.load(std::memory_order_relaxed)) {
      call = nullptr;
      if (gCallTasks.load(std::memory_order_relaxed)) standing = false;
    }
  }
  if (left == 0 && !noted && !standing && call == nullptr) return;
  left = WithinTheRow(STDERR_FILENO, left);
  // Only write(2) on static texts: no allocation, no stdio, no lock.
  static const char blanks[] = "                                                                ";
  const size_t chunk = sizeof blanks - 1;
  if (left > 0) {
    if (!WriteAll("\r", 1)) return;
    while (left > 0) {
      const size_t n = left < chunk ? left : chunk;
      if (!WriteAll(blanks, n)) return;
      left -= n;
    }
    if (!WriteAll("\r", 1)) return;
  }
  if (signal == 0) return;
  // The person who watched the line learns where the run stopped: the script line and the step.
  char text[kStandingLength + 64];
  size_t n = 0;
  auto add = [&](const char* fragment) {
    while (*fragment != '\0' && n + 2 < sizeof text) text[n++] = *fragment++;
  };
  add("Stopped by ");
  add(SignalName(signal));
  if (!standing && call != nullptr) {
    // A noted call without a task inside it: its line, its label (a whole text, never changed)
    // and its time.
    char source[kWhereLength], where[kWhereLength + 16];
    for (size_t i = 0; i < kWhereLength; ++i) source[i] = gCallWhere[i].load(std::memory_order_relaxed);
    source[kWhereLength - 1] = '\0';
    const int line = gCallLine.load(std::memory_order_relaxed);
    if (source[0] != '\0' && line > 0) {
      FormatPlace(where, sizeof where, source, line);
      add(" at ");
      add(where);
    }
    add(" in ");
    for (size_t i = 0; i + 1 < kLabelLength && call[i] != '\0' && n + 2 < sizeof text; ++i) text[n++] = call[i];
    add(" after ");
    const long seconds = long(CallMilliseconds(gCallCount.load(std::memory_order_acquire)) / 1000u);
    char digits[24];
    size_t d = 0;
    for (long m = seconds / 60; d == 0 || m > 0; m /= 10) digits[d++] = char('0' + m % 10);
    while (d > 0 && n + 2 < sizeof text) text[n++] = digits[--d];
    add(":");
    const char two[3] = {char('0' + (seconds % 60) / 10), char('0' + seconds % 10), '\0'};
    add(two);
  } else {
    const int shown = gStandingShown.load(std::memory_order_acquire);
    for (size_t i = 0; i + 1 < kStandingLength && n + 2 < sizeof text; ++i) {
      const char c = gStanding[shown][i].load(std::memory_order_relaxed);
      if (c == '\0') break;
      text[n++] = c;
    }
  }
  text[n++] = '\n';
  (void)WriteAll(text, n);
}

bool PassSignalToTheInterpreter(int signal) noexcept {
  const long interpreter = gInterpreterThread.load(std::memory_order_relaxed);
  if (interpreter == 0 || long(syscall(SYS_gettid)) == interpreter) return false;
  const int interrupted = errno;
  const bool passed = syscall(SYS_tgkill, long(getpid()), interpreter, long(signal)) == 0;
  errno = interrupted;
  return passed;
}

void NoteInterruptWhileDrawn() noexcept {
  // The note counts as written before it is: the second interrupt, sent by whoever has read it,
  // can come while this handler still runs, and then goes to another thread, which has to know
  // that the run is still watched (it wrote no stop line when the note was marked only after it
  // was out).
  size_t left = gDrawnOnStandardError.exchange(0, std::memory_order_acq_rel);
  if (left == 0) return;
  gInterruptNoted.store(true, std::memory_order_release);
  // The handler returns to the code it interrupted, which may be about to read errno of its own
  // failed call: a failed write here (a terminal gone, a closed pipe) must not change it.
  const int interrupted = errno;
  left = WithinTheRow(STDERR_FILENO, left);
  static const char blanks[] = "                                                                ";
  bool written = WriteAll("\r", 1);
  while (written && left > 0) {
    const size_t n = std::min(left, sizeof blanks - 1);
    written = WriteAll(blanks, n);
    left -= n;
  }
  static const char note[] =
      "\rInterrupted: the statement stops when the running call returns (Ctrl-C again ends the program)\n";
  if (written) (void)WriteAll(note, sizeof note - 1);
  errno = interrupted;
}

void SetClockForTests(double (*clock)()) { gTestClock.store(clock, std::memory_order_relaxed); }

const char* CurrentLine() {
  State& s = TheState();
  const std::lock_guard<std::mutex> lock(s.mutex);
  DropCollected(s);
  Compose(s, Now(), std::max(8u, Columns(s)) - 1);
  return s.line.c_str();
}

}  // namespace korvan::progress
