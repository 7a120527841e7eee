// The progress line of the program itself: on a pseudo-terminal as standard error it appears, in a
// file or pipe it never does (unless asked for), and standard output is the same either way.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/runtime_defaults.h"
#include "private_dir_fixture.h"

extern char** environ;

namespace {

// A ground state and the Lanczos chains of two spectra of a six-site Hubbard ring: well under a
// second, with every kind of progress hook on its way.
constexpr const char* kScript = R"(
local L = 6
local terms = {}
for i = 0, L - 1 do
  local j = (i + 1) % L
  for s = 0, 1 do
    terms[#terms + 1] = {2 * i + s, -(2 * j + s), -1}
    terms[#terms + 1] = {2 * j + s, -(2 * i + s), -1}
  end
end
local H = NewOperator(2 * L, 0, terms)
for i = 0, L - 1 do
  H = H + 4 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
end
local up, dn = "", ""
for i = 0, L - 1 do up = up .. "10"; dn = dn .. "01" end
local psi = Eigensystem(H, {2 * L, 0, {up, 3, 3}, {dn, 3, 3}}, 2)
local G = CreateSpectra(H, {NewOperator("Cr", 2 * L, 0), NewOperator("An", 2 * L, 1)}, psi,
                        {{"NTri", 20}, {"Emin", -10}, {"Emax", 14}, {"NE", 100}, {"Gamma", 0.4}, {"DenseBorder", 0}})
print(string.format("%.10f %.10f", psi[1] * H * psi[1], psi[2] * H * psi[2]))
)";

// A resonant spectrum of one path (a core hole filled and a valence hole left) by Lanczos chains:
// the intermediate chain and the final chains (three resonance energies, two emission operators).
constexpr const char* kResonantScript = R"(
local function n(i) return NewOperator("Number", 3, i, i) end
local function hop(a, b) return NewOperator("Cr", 3, a) * NewOperator("An", 3, b) end
local H = 2 * n(1) + 0.5 * n(2)
local psi = NewWavefunction(3, 0, {{"100", 1}})
local S = CreateResonantSpectra(H, H, hop(1, 0), {hop(2, 1), 0.5 * hop(2, 1)}, psi,
  {{"Emin1", 1}, {"Emax1", 3}, {"NE1", 2}, {"Gamma1", 0.4}, {"Emin2", 0}, {"Emax2", 1}, {"NE2", 50},
   {"Gamma2", 0.2}, {"DenseBorder", 0}, {"NTri1", 4}, {"NTri2", 4}})
print(S.N)
)";

// A ground-state search of a twelve-site ring: tens of seconds, ended by a signal long before.
constexpr const char* kLongScript = R"(
local L = 12
local terms = {}
for i = 0, L - 1 do
  local j = (i + 1) % L
  for s = 0, 1 do
    terms[#terms + 1] = {2 * i + s, -(2 * j + s), -1}
    terms[#terms + 1] = {2 * j + s, -(2 * i + s), -1}
  end
end
local H = NewOperator(2 * L, 0, terms)
for i = 0, L - 1 do
  H = H + 4 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
end
local up, dn = "", ""
for i = 0, L - 1 do up = up .. "10"; dn = dn .. "01" end
local psi = Eigensystem(H, {2 * L, 0, {up, 6, 6}, {dn, 6, 6}}, 1)
print("not reached")
)";

// The long script with its search repeated a hundred times on its own line (line 17): a fast
// machine finishes one search within a second, and the tests that stop the run by time need it
// still in a search then.
std::string LongSearchRepeated() {
  std::string script = kLongScript;
  const size_t call = script.find("local psi = Eigensystem(");
  script.insert(script.find('\n', call), " end");
  script.insert(call, "for _ = 1, 100 do ");
  return script;
}

struct Outcome {
  std::string out;  // standard output after the start-up report
  std::string err;  // standard error, from the terminal or the file
  int status = -1;
  int signal = 0;  // the signal that ended the program, 0 when it exited
  bool toAWorker = false;  // a signal went to a worker thread
  // Interactive runs: the statement ended before the second signal reached the program, which then
  // waited at its prompt (where an interrupt does not end it) until the test closed the terminal.
  bool endedBeforeSecond = false;
  size_t resizedAt = std::string::npos;  // the length of `err` when the terminal was narrowed
};

// A thread of process `pid` other than its first one that blocks no signal (an OpenMP worker; the
// progress ticker blocks the ending signals), 0 when there is none.
pid_t WorkerThread(pid_t pid) {
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return 0;
  pid_t found = 0;
  while (const dirent* entry = readdir(tasks)) {
    const pid_t tid = pid_t(std::atoi(entry->d_name));
    if (tid <= 0 || tid == pid) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigBlk:", 0) == 0 && line.find_first_not_of("0 \t", 7) == std::string::npos) found = tid;
    if (found != 0) break;
  }
  closedir(tasks);
  return found;
}

class ProgressTerminal : public PrivateDirFiles {
 protected:
  ProgressTerminal() : PrivateDirFiles("korvan_progress") {}
  double killAfter_ = 1.0;
  // On a terminal, the `ending` signal `killAfter_` seconds after the start rather than once the
  // search's line is drawn.
  bool killTerminalByTime_ = false;
  // The signal goes to a worker thread (WorkerThread) alone.
  bool toAWorker_ = false;
  // Standard output on the same terminal as standard error (`err` then holds both).
  bool outputOnTerminal_ = false;
  // With columns > 0: half a second after the first whole line, the terminal is narrowed to that
  // many columns, and the `ending` signal comes `endAfterNarrowing_` seconds later.
  unsigned short narrowTo_ = 0;
  double endAfterNarrowing_ = 1.0;

  // A script that ends in an endless loop, on a terminal with the line drawn at once, stopped by
  // SIGTERM 0.6 s after its start.
  Outcome LoopOnATerminal(const std::string& text) {
    killTerminalByTime_ = true;
    killAfter_ = 0.6;
    const Outcome looping = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, text.c_str(), SIGTERM);
    killTerminalByTime_ = false;
    return looping;
  }

  // How often a line was drawn: a carriage return followed by a task's name.
  static size_t LinesDrawn(const std::string& err) {
    size_t draws = 0;
    for (size_t at = 0; (at = err.find("\r", at)) != std::string::npos; ++at)
      if (at + 1 < err.size() && std::isalpha(static_cast<unsigned char>(err[at + 1]))) ++draws;
    return draws;
  }

  // Runs the program on the script with standard error on a pseudo-terminal (terminal) or a
  // file; standard output always goes to a file. `settings` are added to the environment, every
  // KORVAN_PROGRESS* variable of the test's own environment left out.
  // With `ending`, the program gets that signal once a whole line has been drawn on the terminal;
  // with standard error a file, `killAfter_` seconds after the start.
  // With `statements`, the program runs without a script and reads them from the terminal (the
  // interactive loop); an `ending` signal is then sent twice: when the line is drawn, and again once
  // the program has said that it took the first.
  Outcome Run(bool terminal, const std::vector<std::string>& settings, const char* text = kScript,
              int ending = 0, const char* statements = nullptr) {
    Outcome result;
    const std::string script = Write("run.lua", text);
    const std::string outPath = Path("out.txt"), errPath = Path("err.txt");
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "KORVAN_PROGRESS", 15) != 0) environment.emplace_back(*e);
    // A thread count above the processors draws the program's warning about it on standard
    // error, which these runs read whole: the program runs at the count it would hold to.
    for (std::string& s : environment)
      if (s.rfind("OMP_NUM_THREADS=", 0) == 0) {
        const unsigned long long machine = static_cast<unsigned long long>(korvan::MachineThreads());
        bool above = false;
        for (const char* p = s.c_str() + 16; *p != '\0';) {
          char* end = nullptr;
          const unsigned long long asked = std::strtoull(p, &end, 10);
          if (end == p) {
            ++p;
            continue;
          }
          above = above || asked > machine;
          p = end;
        }
        if (above) s = "OMP_NUM_THREADS=" + std::to_string(machine);
      }
    // A setting replaces the variable of the same name (the first of two is the one read).
    for (const std::string& s : settings) {
      const std::string name = s.substr(0, s.find('=') + 1);
      environment.erase(std::remove_if(environment.begin(), environment.end(),
                                       [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                        environment.end());
      environment.push_back(s);
    }
    std::vector<char*> envp;
    for (std::string& s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = KORVAN_PROGRAM_PATH;
    std::string scriptArgument = script;
    char* argv[] = {program.data(), statements == nullptr ? scriptArgument.data() : nullptr, nullptr};
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = terminal ? -1 : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(out, 0);
    int master = -1;
    pid_t child;
    if (terminal) {
      struct winsize size {};
      size.ws_row = 24;
      size.ws_col = 200;
      child = forkpty(&master, nullptr, nullptr, &size);
    } else {
      child = fork();
    }
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec. The ending signals at their default
      // disposition: a test run started as a background job of a shell (the sanitizer run's
      // shards) has SIGINT ignored, and the program keeps an ignored signal ignored.
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      sigaction(SIGINT, &fallback, nullptr);
      sigaction(SIGTERM, &fallback, nullptr);
      if (!(terminal && outputOnTerminal_)) dup2(out, STDOUT_FILENO);
      if (!terminal) dup2(err, STDERR_FILENO);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    EXPECT_GT(child, 0);
    close(out);
    if (err >= 0) close(err);
    if (!terminal && ending != 0) {
      // The start-up takes milliseconds (its report to a file is not flushed until later, so it
      // tells nothing), the script's own steps before the long call as much again.
      usleep(useconds_t(killAfter_ * 1e6));
      if (toAWorker_) {
        // On a loaded machine (the sanitizer shards beside other work) the workers may start later
        // than the wait: the signal waits for one, 20 s at most.
        pid_t worker = WorkerThread(child);
        for (int tries = 0; worker <= 0 && tries < 200; ++tries) {
          usleep(100000);
          worker = WorkerThread(child);
        }
        EXPECT_GT(worker, 0) << "no worker thread to signal";
        syscall(SYS_tgkill, long(child), long(worker > 0 ? worker : child), long(ending));
      } else {
        kill(child, ending);
      }
    }
    // Sends a signal to the program, or to one of its worker threads once there is one (false until
    // then; to the program after 10 s without one, as in a run of one thread).
    const auto began = std::chrono::steady_clock::now();
    const auto send = [&](int signal) {
      const pid_t worker = toAWorker_ ? WorkerThread(child) : 0;
      if (worker > 0) {
        result.toAWorker = true;
        return syscall(SYS_tgkill, long(child), long(worker), long(signal)) == 0;
      }
      if (toAWorker_ && std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) return false;
      return kill(child, signal) == 0;
    };
    if (terminal) {
      if (statements != nullptr) {
        EXPECT_EQ(write(master, statements, std::strlen(statements)), ssize_t(std::strlen(statements)));
      }
      int second = statements != nullptr ? ending : 0;
      char buffer[4096];
      const auto started = std::chrono::steady_clock::now();
      auto lastOutput = std::chrono::steady_clock::now();
      std::chrono::steady_clock::time_point narrowAt{}, endAt{};
      for (;;) {
        if (narrowTo_ > 0 && ending != 0) {
          const auto now = std::chrono::steady_clock::now();
          if (narrowAt == std::chrono::steady_clock::time_point{}) {
            const size_t start = result.err.find("\rEigensystem");
            if (start != std::string::npos && result.err.find('\r', start + 1) != std::string::npos)
              narrowAt = now + std::chrono::milliseconds(500);
          } else if (result.resizedAt == std::string::npos && now >= narrowAt) {
            struct winsize narrow {};
            narrow.ws_row = 24;
            narrow.ws_col = narrowTo_;
            EXPECT_EQ(ioctl(master, TIOCSWINSZ, &narrow), 0);
            result.resizedAt = result.err.size();
            endAt = now + std::chrono::microseconds(long(endAfterNarrowing_ * 1e6));
          }
          if (result.resizedAt != std::string::npos && std::chrono::steady_clock::now() >= endAt) {
            kill(child, ending);
            ending = 0;
          }
          pollfd ready{master, POLLIN, 0};
          if (ending != 0 && poll(&ready, 1, 20) == 0) continue;
        }
        if (statements != nullptr) {
          pollfd ready{master, POLLIN, 0};
          if (poll(&ready, 1, 100) == 0) {
            // Nothing new for a while: a signal whose send found no worker yet is tried again; a
            // statement that ended before the second signal leaves the program at its prompt ("K "
            // on standard output), where it waits for more statements, and the terminal is closed.
            const size_t start = result.err.find("\rEigensystem");
            const bool drawn = start != std::string::npos && result.err.find('\r', start + 1) != std::string::npos;
            const bool noted = result.err.find("Interrupted: ") != std::string::npos;
            const std::string shown = Contents(outPath);  // the prompt goes to standard output
            const bool prompt = shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "K ") == 0;
            if (ending != 0 && drawn) {
              if (send(ending)) ending = 0;
            } else if (ending == 0 && second != 0 && noted) {
              if (send(second)) second = 0;
            } else if (noted && prompt && std::chrono::steady_clock::now() - lastOutput > std::chrono::seconds(5)) {
              result.endedBeforeSecond = true;
              break;
            }
            continue;
          }
        }
        if (killTerminalByTime_ && ending != 0) {
          const double left =
              killAfter_ - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
          pollfd ready{master, POLLIN, 0};
          if (left <= 0.0 || poll(&ready, 1, int(left * 1000) + 1) == 0) {
            kill(child, ending);
            ending = 0;
            continue;
          }
        }
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
          lastOutput = std::chrono::steady_clock::now();
          result.err.append(buffer, size_t(got));
          // "\rEigensystem ... \r": the line is on the screen.
          const size_t start = result.err.find("\rEigensystem");
          if (ending != 0 && !killTerminalByTime_ && narrowTo_ == 0 && start != std::string::npos && result.err.find('\r', start + 1) != std::string::npos &&
              send(ending))
            ending = 0;
          if (ending == 0 && second != 0 && result.err.find("Interrupted: ") != std::string::npos && send(second))
            second = 0;
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;  // EIO once the child has closed the terminal
      }
      close(master);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (!terminal) result.err = Contents(errPath);
    // The short chains of the script draw the warning that NTri ended them; it is a line of its
    // own, which the checks of the progress line leave aside.
    for (size_t at; (at = result.err.find("warning: ")) != std::string::npos;) {
      const size_t end = result.err.find('\n', at);
      result.err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    const std::string out_text = Contents(outPath);
    const size_t report = out_text.find("\n\n");
    result.out = report == std::string::npos ? out_text : out_text.substr(report + 2);
    return result;
  }
};

TEST_F(ProgressTerminal, LineOnATerminalNeverInAFileAndTheSameStandardOutput) {
  const Outcome quiet = Run(false, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"});
  ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.err.find('\r'), std::string::npos) << quiet.err;
  ASSERT_NE(quiet.out.find("-"), std::string::npos) << quiet.out;

  const Outcome shown = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"});
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.err.find("\rEigensystem"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("\rCreateSpectra > chain 1/4 > Lanczos"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("\rCreateSpectra > chain 4/4 > Lanczos"), std::string::npos) << shown.err;
  EXPECT_TRUE(shown.err.find(" MB") != std::string::npos || shown.err.find(" GB") != std::string::npos) << shown.err;
  // Nothing but the line: no line feed, and the line taken off at the end.
  EXPECT_EQ(shown.err.find('\n'), std::string::npos) << shown.err;
  ASSERT_FALSE(shown.err.empty());
  EXPECT_EQ(shown.err.back(), '\r');
  EXPECT_EQ(shown.out, quiet.out);

  const Outcome off = Run(true, {"KORVAN_PROGRESS=0", "KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"});
  ASSERT_EQ(off.status, 0);
  EXPECT_EQ(off.err, "");
  EXPECT_EQ(off.out, quiet.out);

  const Outcome forced = Run(false, {"KORVAN_PROGRESS=1", "KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"});
  ASSERT_EQ(forced.status, 0);
  EXPECT_NE(forced.err.find("\rEigensystem"), std::string::npos) << forced.err;
  EXPECT_EQ(forced.out, quiet.out);

  // A run that ends well within the default delay (2 s) shows nothing. On a machine so busy that
  // the run itself takes longer, the line is due and the check does not apply.
  const auto started = std::chrono::steady_clock::now();
  const Outcome brief = Run(true, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(brief.status, 0);
  if (seconds < 1.5) {
    EXPECT_EQ(brief.err, "") << seconds << " s";
  }
  EXPECT_EQ(brief.out, quiet.out);
}

// A resonant spectrum by chains shows which chain runs: the intermediate one inside its pair, then
// each final chain counted among all of them (resonance energies times emission operators).
// Text the script writes to standard output while a call runs (from a callback the call makes),
// with standard output on the same terminal: each form takes the line off first, so the text
// starts where an erase has left the cursor, not over the line's text.
constexpr const char* kPrintsDuringACall = R"(
local forms = {
  function() print("short 1") end,
  function() io.write("short 2\n") end,
  function() io.stdout:write("short 3\n") end,
  function() io.write("short 4", " ") io.write(4, "\n") end,
  function() io.output(io.stdout) io.output():write("short 5\n") end,
}
for _, write in ipairs(forms) do
  local t = setmetatable({}, {__index = function()
    local start = os.clock()
    while os.clock() - start < 0.3 do end
    write()
    error("no")
  end})
  assert(not pcall(Eigensystem, t))
end
)";

TEST_F(ProgressTerminal, PrintsDuringACallTakeTheLineOffFirst) {
  outputOnTerminal_ = true;
  const Outcome run = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kPrintsDuringACall);
  outputOnTerminal_ = false;
  EXPECT_EQ(run.status, 0) << run.err;
  for (int form = 1; form <= 5; ++form) {
    SCOPED_TRACE(form);
    const std::string text = "short " + std::to_string(form);
    const size_t at = run.err.find(text);
    ASSERT_NE(at, std::string::npos) << run.err;
    ASSERT_GT(at, 0u);
    // The call's line was drawn before the text (the callback ran 0.3 s inside it).
    const size_t line = run.err.rfind("\rEigensystem", at);
    EXPECT_NE(line, std::string::npos) << run.err.substr(0, at);
    // The line ends with a carriage return, the cursor at its start: only blanks drawn after it
    // and a return ("\r    \r") take it off; the text written at once over it left its end.
    ASSERT_EQ(run.err[at - 1], '\r');
    const size_t before = run.err.rfind('\r', at - 2);
    ASSERT_NE(before, std::string::npos);
    const std::string erased = run.err.substr(before + 1, at - 2 - before);
    EXPECT_TRUE(!erased.empty() && erased.find_first_not_of(' ') == std::string::npos)
        << "the text came after [" << erased << "]";
  }

  // Standard output in a file while the line is drawn on the terminal: the file gets the texts
  // alone (no erase, no return), and the terminal none of them.
  const Outcome filed = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kPrintsDuringACall);
  EXPECT_EQ(filed.status, 0) << filed.err;
  EXPECT_NE(filed.err.find("\rEigensystem"), std::string::npos) << filed.err;
  EXPECT_EQ(filed.err.find("short"), std::string::npos) << filed.err;
  EXPECT_EQ(filed.out, "short 1\nshort 2\nshort 3\nshort 4 4\nshort 5\n");
}

// Text that reaches the line's terminal by other ways than standard output, from a callback that a
// call runs while its line is drawn: standard error, files opened on the terminal itself, and the
// default output set to one. Each used to be written over the drawn line.
constexpr const char* kOtherWaysDuringACall = R"(
local forms = {
  function() io.stderr:write("other 1\n") end,
  function() local f = io.open("/dev/tty", "a") f:write("other 2\n") f:close() end,
  function() local f = io.open("/proc/self/fd/2", "w") f:write("other ", 3, "\n") f:flush() f:close() end,
  function() local f = io.open("/dev/stdout", "w") f:write("other 4\n") f:close() end,
  function() io.output("/dev/stdout") io.write("other 5\n") io.output():close() io.output(io.stdout) end,
}
for _, write in ipairs(forms) do
  local t = setmetatable({}, {__index = function()
    local start = os.clock()
    while os.clock() - start < 0.3 do end
    write()
    error("no")
  end})
  assert(not pcall(Eigensystem, t))
end
)";

// Where each of `texts` appears on `screen`, what stands before it in its row: blanks of an erase,
// or nothing (the row's start); "" when so, else what the text was written over.
std::vector<std::string> WrittenOver(const std::string& screen, const std::vector<std::string>& texts) {
  std::vector<std::string> over;
  for (const std::string& text : texts) {
    const size_t at = screen.find(text);
    if (at == std::string::npos) {
      over.push_back(text + " missing");
      continue;
    }
    if (at == 0 || screen[at - 1] == '\n') continue;
    const size_t start = at >= 2 ? screen.rfind('\r', at - 2) : std::string::npos;
    const size_t from = start == std::string::npos ? 0 : start + 1;
    const std::string before = screen.substr(from, at - 1 - from);
    if (screen[at - 1] != '\r' || before.find_first_not_of(' ') != std::string::npos)
      over.push_back(text + " after [" + before + "]");
  }
  return over;
}

TEST_F(ProgressTerminal, TextByOtherWaysToTheTerminalTakesTheLineOffFirst) {
  const std::vector<std::string> all = {"other 1", "other 2", "other 3", "other 4", "other 5"};
  outputOnTerminal_ = true;
  const Outcome run = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kOtherWaysDuringACall);
  outputOnTerminal_ = false;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("\rEigensystem"), std::string::npos) << run.err;
  EXPECT_EQ(WrittenOver(run.err, all), std::vector<std::string>()) << run.err;

  // Standard output in a file: what goes to the terminal still takes the line off, and what goes to
  // the file ("/dev/stdout" is the file then) never reaches the terminal.
  const Outcome filed = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kOtherWaysDuringACall);
  EXPECT_EQ(filed.status, 0) << filed.err;
  EXPECT_EQ(WrittenOver(filed.err, {"other 1", "other 2", "other 3"}), std::vector<std::string>()) << filed.err;
  EXPECT_EQ(filed.err.find("other 4"), std::string::npos) << filed.err;
  EXPECT_EQ(filed.err.find("other 5"), std::string::npos) << filed.err;
}

// Programs a callback starts while the line is drawn write to the terminal themselves, past every
// stream of the program, and later than it starts them: the line has to leave before they start and
// stay off while they may still write. Each used to be written over the line the ticker drew while
// the program waited for them.
constexpr const char* kChildrenDuringACall = R"(
local forms = {
  function() os.execute("printf 'child 1\n' >&2") end,
  function() os.execute("sleep 0.4; printf 'child 2\n' >&2") end,
  function() local p = io.popen("sleep 0.4; printf 'child 3\n' >&2; echo read", "r") assert(p:read("*l") == "read") p:close() end,
  function() local p = io.popen("cat >&2", "w") p:write("child 4\n") local start = os.clock() while os.clock() - start < 0.3 do end p:close() end,
  function() local p = io.popen("sleep 0.4; printf 'child 5\n' >&2") p = nil collectgarbage() collectgarbage() end,
}
for _, run in ipairs(forms) do
  local t = setmetatable({}, {__index = function()
    local start = os.clock()
    while os.clock() - start < 0.3 do end
    run()
    start = os.clock()
    while os.clock() - start < 0.3 do end
    error("no")
  end})
  assert(not pcall(Eigensystem, t))
end
print(os.execute(), io.popen("echo done"):read("*l"))
)";

TEST_F(ProgressTerminal, ProgramsTheScriptStartsRunWithTheLineOff) {
  const std::vector<std::string> all = {"child 1", "child 2", "child 3", "child 4", "child 5"};
  const Outcome run = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kChildrenDuringACall);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "true\tdone\n");
  EXPECT_EQ(WrittenOver(run.err, all), std::vector<std::string>()) << run.err;
  // The line comes back once each program has ended, in the rest of the call that started it.
  for (const std::string& text : all) {
    const size_t at = run.err.find(text);
    ASSERT_NE(at, std::string::npos) << run.err;
    const size_t next = run.err.find("\rEigensystem", at);
    EXPECT_NE(next, std::string::npos) << text << " not followed by the line: " << run.err;
    // Nothing of the line right after the child's text but its next draw.
    if (next != std::string::npos) {
      const std::string between = run.err.substr(at + text.size(), next - at - text.size());
      EXPECT_EQ(between.find_first_not_of("\r\n "), std::string::npos) << text << ": [" << between << "]";
    }
  }
}

// The program's own prints (the objects' Print methods, a spectrum's table) to standard output on
// the terminal of the line: each drawn line is taken off before their text comes, so that no row of
// it is written over the line or leaves the line standing above it. The line drawn with no delay
// as each call starts, they came right after it: "\rWavefunction_Type.Print | 0:00 | 9 MB\r\r\n...".
constexpr const char* kProgramsOwnPrints = R"(
local H = NewOperator("Number", 4, 0, 0) + 2 * NewOperator("Number", 4, 1, 1)
local psi = NewWavefunction(4, 0, {{"1100", 1}, {"0011", 0.5}})
psi.Print()
H.Print()
local S = CreateSpectra(H, NewOperator("Cr", 4, 2), psi, {{"NE", 3}, {"Emin", 0}, {"Emax", 1}})
S.Print()
io.write("open row ")
psi.Print()
print("last")
)";

TEST_F(ProgressTerminal, ProgramsOwnPrintsTakeTheLineOffFirst) {
  outputOnTerminal_ = true;
  const Outcome run = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kProgramsOwnPrints);
  outputOnTerminal_ = false;
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string& screen = run.err;
  for (const char* text : {"WaveFunction: ", "Operator: ", "#Spectra: 1", "open row", "last"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  size_t draws = 0;
  for (size_t at = 0; (at = screen.find('\r', at)) != std::string::npos; ++at) {
    if (at + 1 >= screen.size() || !std::isalpha(static_cast<unsigned char>(screen[at + 1]))) continue;
    // A drawn line (its clock shows it) ends with a return; what follows is another draw or an
    // erase, or nothing.
    const size_t end = screen.find('\r', at + 1);
    if (end == std::string::npos || screen.substr(at, end - at).find(" | 0:") == std::string::npos) continue;
    ++draws;
    const std::string next = screen.substr(end + 1, 2);
    const bool fine = next.empty() || (next[0] == '\r' && next.size() == 2 && next[1] != '\n');
    EXPECT_TRUE(fine) << "written over [" << screen.substr(at + 1, end - at - 1) << "]: ["
                      << screen.substr(end + 1, 40) << "]";
    at = end;
  }
  EXPECT_GE(draws, 3u) << screen;
}

TEST_F(ProgressTerminal, ResonantChainsAreNamedAndCounted) {
  const Outcome shown = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kResonantScript);
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  EXPECT_NE(shown.err.find("\rCreateResonantSpectra > pair 1/1 > intermediate"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("> final 1/6"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("> final 6/6"), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find("final 7/"), std::string::npos) << shown.err;
}

// The methods a value hands out show under their type's name, as the script functions do: a print
// of a large spectrum to a file takes seconds, and a chop or a print of a large wave function
// minutes.
constexpr const char* kMethodScript = R"(
local H = NewOperator(2, 0, {{0, -0, 1}, {1, -1, 2}, {0, -1, 0.5}, {1, -0, 0.5}})
local psi = NewWavefunction(2, 0, {{"00", 1}})
local S = CreateSpectra(H, NewOperator("Cr", 2, 1), psi, {{"NE", 20}})
S.Print()
psi.Chop(1e-12)
H.Chop(1e-12)
print(S.N)
)";

TEST_F(ProgressTerminal, MethodsAreNamedByTheirType) {
  const Outcome shown = Run(false, {"KORVAN_PROGRESS=1", "KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"},
                            kMethodScript);
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  for (const char* name : {"\rSpectra_Type.Print | ", "\rWavefunction_Type.Chop | ", "\rOperator_Type.Chop | "})
    EXPECT_NE(shown.err.find(name), std::string::npos) << name << shown.err;
}

// A search whose basis grows (a d shell hybridised with a full bath) spends most of a loop on the
// images H psi, which have no steps of their own: the line says that they run.
constexpr const char* kGrowingScript = R"(
local NF = 20
local H = NewOperator("U", NF, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {6, 10, 6.2})
for i = 0, 9 do H = H + NewOperator(NF, 0, {{i, -(i + 10), 1.0}, {i + 10, -i, 1.0}, {i + 10, -(i + 10), -3}}) end
local psi = Eigensystem(H, {NF, 0, {"11111111110000000000", 8, 8}, {"00000000001111111111", 10, 10}}, 1)
print(string.format("%.6f", psi * (H * psi)))
)";

TEST_F(ProgressTerminal, GrowingSearchShowsItsImages) {
  const Outcome shown = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kGrowingScript);
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  EXPECT_NE(shown.err.find("\rEigensystem > loop 1 > H psi | basis "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("\rEigensystem > loop 2 > H psi | basis "), std::string::npos) << shown.err;
}

// Before its first chain a spectrum finds out whether the states that H reaches from T psi fit the
// dense method, round by round of H: on a lattice of few electrons that takes long, and the line
// names those rounds with the space grown so far (before, it showed the bare call meanwhile).
// One particle added to the empty ring of n sites with hopping -1, its spectrum with the options given.
std::string RingSpectrumScript(int n, const std::string& options) {
  return "local N = " + std::to_string(n) + R"(
local terms = {}
for i = 0, N - 1 do
  local j = (i + 1) % N
  terms[#terms + 1] = {i, -j, -1}
  terms[#terms + 1] = {j, -i, -1}
end
local H = NewOperator(N, 0, terms)
local vacuum = NewWavefunction(N, 0, {{string.rep("0", N), 1}})
local S = CreateSpectra(H, NewOperator("Cr", N, 0), vacuum,
                        {)" + options + R"(, {"Emin", -3}, {"Emax", 3}, {"NE", 100}, {"Gamma", 0.3}})
print(S.Integral[1])
)";
}

const std::string kLatticeScript = RingSpectrumScript(400, R"({"DenseBorder", 100}, {"NTri", 20})");

TEST_F(ProgressTerminal, SpectraShowTheRoundsThatChooseTheMethod) {
  const Outcome shown = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kLatticeScript.c_str());
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  const size_t rounds = shown.err.find("\rCreateSpectra > space H reaches 2 | basis 3 | ");
  EXPECT_NE(rounds, std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("\rCreateSpectra > chain 1/1 > Lanczos", rounds), std::string::npos) << shown.err;
  // The resonant spectra's dense route grows its intermediate space alike.
  std::string dense = kResonantScript;
  const size_t option = dense.find("{\"DenseBorder\", 0}, ");
  ASSERT_NE(option, std::string::npos);
  dense.erase(option, std::strlen("{\"DenseBorder\", 0}, "));
  const Outcome resonant = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, dense.c_str());
  ASSERT_EQ(resonant.status, 0) << resonant.out << resonant.err;
  EXPECT_NE(resonant.err.find("> space H reaches 1 | basis "), std::string::npos) << resonant.err;
}

// A chain whose basis closes builds the matrix of H on it, seconds on large spaces while its level
// stands still: the line names that task (an 8-site ring, one particle: the basis closes at 8).
const std::string kClosingChainScript = RingSpectrumScript(8, R"({"DenseBorder", 0}, {"NTri", 30})");

// The atomic Hartree-Fock solves show their grid, the tables of Slater integrals they start with
// and the iteration that runs (their number is not known before), and a Slater integral its two sums of about equal length, counted for the time left: each ran
// for seconds on a fine grid under the call's bare name.
TEST_F(ProgressTerminal, HartreeFockShowsItsIterationsAndSlaterItsSums) {
  const Outcome shown = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"},
                            "local orbitals = Tobrek.AtomicHartreeFock('He', {{'Grid_hMax', 1.5}})\n"
                            "print(Tobrek.Slater(orbitals[1][1], orbitals[1][1], 0) > 0)\n");
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  EXPECT_NE(shown.out.find("true"), std::string::npos) << shown.out;
  // The solve asked for (after those that find the box, where a grid needs them) and its steps.
  for (const char* step : {"\rTobrek.AtomicHartreeFock > grid 1 > Slater tables 1/", "\rTobrek.AtomicHartreeFock > grid 1 > iteration 1 | ",
                           "\rTobrek.AtomicHartreeFock > grid 1 > iteration 2 | "})
    EXPECT_NE(shown.err.find(step), std::string::npos) << step << "\n" << shown.err;
  for (const char* sum : {"\rTobrek.Slater > integral 1/2 | ", "\rTobrek.Slater > integral 2/2 | "})
    EXPECT_NE(shown.err.find(sum), std::string::npos) << sum << "\n" << shown.err;
}

TEST_F(ProgressTerminal, ChainsShowTheMatrixBuiltOnTheirClosedBasis) {
  const Outcome shown = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kClosingChainScript.c_str());
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  const size_t matrix = shown.err.find("/30 > matrix of H | basis ");
  ASSERT_NE(matrix, std::string::npos) << shown.err;
  EXPECT_NE(shown.err.rfind("\rCreateSpectra > chain 1/1 > Lanczos ", matrix), std::string::npos) << shown.err;
  // After it the chain's levels go on, on the closed basis, and the task is gone.
  const size_t after = shown.err.find("\rCreateSpectra > chain 1/1 > Lanczos ", matrix);
  ASSERT_NE(after, std::string::npos) << shown.err;
  const std::string next = shown.err.substr(after, shown.err.find('\r', after + 1) - after);
  EXPECT_NE(next.find("/30 | basis 8 | "), std::string::npos) << next;
}

// The phases of a spectrum before its chain's first level, each a second or more on a large ground
// state, show what runs: the ground state's energy, T psi, and the count of the space a restricted
// chain runs on. They stood under the bare "CreateSpectra" and "Lanczos".
TEST_F(ProgressTerminal, SpectraNameThePhasesBeforeTheirChains) {
  const Outcome shown = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, R"(
local L = 6
local terms = {}
for i = 0, L - 1 do
  local j = (i + 1) % L
  for s = 0, 1 do
    terms[#terms + 1] = {2 * i + s, -(2 * j + s), -1}
    terms[#terms + 1] = {2 * j + s, -(2 * i + s), -1}
  end
end
local H = NewOperator(2 * L, 0, terms)
local up, dn = string.rep("10", L), string.rep("01", L)
local psi = Eigensystem(H, {2 * L, 0, {up, 3, 3}, {dn, 3, 3}}, 1)
local G = CreateSpectra(H, NewOperator("Cr", 2 * L, 0), psi,
                        {{"NTri", 20}, {"DenseBorder", 0}, {"Restrictions", {2 * L, 0, {up, 4, 4}, {dn, 3, 3}}}})
print(G.N)
)");
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  for (const char* phase : {"\rCreateSpectra > energy of psi | ", "\rCreateSpectra > T psi | ",
                            "\rCreateSpectra > chain 1/1 > Lanczos > space of the chain | "})
    EXPECT_NE(shown.err.find(phase), std::string::npos) << phase << "\n" << shown.err;
}

// In the interactive loop an interrupt stops the statement only when the running call returns:
// with the line on the screen the program says that it took the interrupt, and a second one ends
// it with the line saying where (each statement is a chunk of its own: line 1 of stdin).
constexpr const char* kLongStatements =
    "L = 12 t = {} for i = 0, L - 1 do local j = (i + 1) % L for s = 0, 1 do t[#t + 1] = {2 * i + s, -(2 * j + s), -1} "
    "t[#t + 1] = {2 * j + s, -(2 * i + s), -1} end end\n"
    "H = NewOperator(2 * L, 0, t) for i = 0, L - 1 do H = H + 4 * NewOperator('n', 2 * L, 2 * i, 2 * i) * "
    "NewOperator('n', 2 * L, 2 * i + 1, 2 * i + 1) end\n"
    "up, dn = '', '' for i = 0, L - 1 do up = up .. '10' dn = dn .. '01' end\n"
    "psi = Eigensystem(H, {2 * L, 0, {up, 6, 6}, {dn, 6, 6}}, 1) print('not reached')\n";

// The same where both interrupts land on a worker thread of the parallel loops (a terminal's Ctrl-C
// goes to the whole process, and the kernel may give it to any thread that does not block it).
TEST_F(ProgressTerminal, InteractiveInterruptIsTakenAndASecondOneEnds) {
  for (const bool toAWorker : {false, true}) {
  SCOPED_TRACE(toAWorker ? "to a worker thread" : "to the process");
  toAWorker_ = toAWorker;
  const Outcome ended =
      Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0", "OMP_NUM_THREADS=4"}, kScript, SIGINT, kLongStatements);
  toAWorker_ = false;
  EXPECT_EQ(ended.toAWorker, toAWorker);
  const size_t note = ended.err.find(
      "\rInterrupted: the statement stops when the running call returns (Ctrl-C again ends the program)\r\n");
  ASSERT_NE(note, std::string::npos) << ended.err;
  // On a busy machine the search can end between the two interrupts: the first one then stopped the
  // statement, and the program went back to its prompt.
  if (ended.endedBeforeSecond) {
    EXPECT_EQ(ended.out.find("not reached"), std::string::npos);
    continue;
  }
  EXPECT_EQ(ended.signal, SIGINT) << ended.status << ended.err;
  EXPECT_EQ(ended.out.find("not reached"), std::string::npos);
  // The line goes on below the note until the second interrupt, unless the search ended first.
  if (ended.err.find("interrupted!") == std::string::npos) {
    EXPECT_NE(ended.err.find("Stopped by SIGINT at stdin:1 in Eigensystem", note), std::string::npos) << ended.err;
  }
  }
}

// The prompt leaves its row open for the line typed after it; the Enter ends that row, so the
// calls of every statement draw their line on a terminal that also shows standard output.
TEST_F(ProgressTerminal, InteractiveStatementsDrawTheirLineAfterThePrompt) {
  outputOnTerminal_ = true;
  const Outcome run = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kScript, 0,
                          "psi = NewWavefunction(2, 0, {{'10', 1}})\n"
                          "phi = NewWavefunction(2, 0, {{'01', 1}}) print('second')\n\x04");
  outputOnTerminal_ = false;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("second"), std::string::npos) << run.err;
  size_t draws = 0;
  for (size_t at = 0; (at = run.err.find("\rNewWavefunction | 0:", at)) != std::string::npos; ++at) ++draws;
  EXPECT_GE(draws, 2u) << run.err;
}

// An interrupt or a termination while the line is drawn takes it off before the program ends by
// that signal (the shell's 130 / 143), so that it does not stay above the prompt, and leaves one
// line in its place that says where the run stopped: the signal, the script line of the call and
// the step the line showed.
TEST_F(ProgressTerminal, EndingSignalTakesTheLineOffAndSaysWhere) {
  for (const int ending : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(ending);
    const Outcome ended = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, kLongScript, ending);
    EXPECT_EQ(ended.signal, ending) << ended.status << ended.err;
    EXPECT_EQ(ended.out.find("not reached"), std::string::npos);
    // The screen's last words: "\r" + blanks + "\r", at least as wide as the last line drawn, then
    // the stop and a line feed (which the terminal turns into "\r\n").
    const size_t at = ended.err.rfind("\rStopped by ");
    ASSERT_NE(at, std::string::npos) << ended.err;
    std::string stop = ended.err.substr(at + 1);
    ASSERT_GE(stop.size(), 2u);
    EXPECT_EQ(stop.substr(stop.size() - 2), "\r\n") << ended.err;
    stop.resize(stop.size() - 2);
    const std::string name = ending == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_EQ(stop.rfind("Stopped by " + name + " at ", 0), 0u) << stop;
    // The call is on line 17 of the script (its text starts with a line feed).
    EXPECT_NE(stop.find("run.lua:17 in Eigensystem"), std::string::npos) << stop;
    EXPECT_NE(stop.find(" after 0:"), std::string::npos) << stop;
    std::vector<std::string> pieces;
    for (size_t from = 0, next; from <= at; from = next + 1) {
      next = ended.err.find('\r', from);
      if (next > at) next = at;
      if (next > from) pieces.push_back(ended.err.substr(from, next - from));
    }
    ASSERT_GE(pieces.size(), 2u) << ended.err;
    const std::string& blank = pieces.back();
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << ended.err;
    std::string last = pieces[pieces.size() - 2];
    last.erase(last.find_last_not_of(' ') + 1);
    EXPECT_FALSE(last.empty()) << ended.err;
    EXPECT_GE(blank.size(), last.size()) << ended.err;
    // The step named is the one the last line showed.
    const std::string shown = last.substr(0, last.find(" | "));
    EXPECT_NE(stop.find(" in " + shown + " after "), std::string::npos) << ended.err;
  }
}

// Ctrl-C a second into a search, while the line still waits for its delay (2 s by default): the
// person at the terminal learns where the run stopped all the same, in one line of its own. It
// used to end without a word.
TEST_F(ProgressTerminal, StopBeforeTheLineIsDrawnSaysWhere) {
  // The search on one thread, and repeated on its line: at all its threads a machine of 15 fast
  // cores finished it in 0.7 s (the stop then came between calls or before a new call's first
  // note); on one thread it takes 4.5 s there.
  const std::string script = LongSearchRepeated();
  killTerminalByTime_ = true;
  for (const double after : {1.2, 1.6}) {
    SCOPED_TRACE(after);
    killAfter_ = after;
    const Outcome ended = Run(true, {"OMP_NUM_THREADS=1"}, script.c_str(), SIGINT);
    EXPECT_EQ(ended.signal, SIGINT) << ended.status << ended.err;
    EXPECT_EQ(ended.err.find("\rEigensystem"), std::string::npos) << ended.err;
    const size_t at = ended.err.find("Stopped by SIGINT at ");
    ASSERT_NE(at, std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("run.lua:17 in Eigensystem", at), std::string::npos) << ended.err;
    EXPECT_TRUE(at == 0 || ended.err[at - 1] == '\n') << ended.err;
    EXPECT_EQ(ended.err.find("\r\n", at), ended.err.size() - 2) << ended.err;
    EXPECT_NE(ended.err.find(" after 0:0", at), std::string::npos) << ended.err;
  }
  killTerminalByTime_ = false;
}

// A call that keeps its line off for a while (a program the script started still open, a row of
// its own output left open) is stopped long past the line's delay: the stop line says where the
// run stands then. It gave the place and time of the last note before the delay ("after 0:00"
// at 2.5 s), as notes stopped once the delay had passed. The stop comes 4 s after the start, so
// that a slow start-up on a loaded machine still leaves the call well past its delay of 0.5 s.
constexpr const char* kLineHeldOff = R"(
local form = ...
local t = setmetatable({}, {__index = function()
  if form == "program" then held = io.popen("cat > /dev/null", "w") else io.write("row ") end
  local start = os.clock()
  while os.clock() - start < 60 do end
end})
Eigensystem(t)
)";

TEST_F(ProgressTerminal, StopWhileTheLineIsHeldOffSaysWhenItStopped) {
  killTerminalByTime_ = true;
  killAfter_ = 4.0;
  outputOnTerminal_ = true;  // the row is the terminal's
  for (const char* form : {"program", "row"}) {
    SCOPED_TRACE(form);
    std::string script = kLineHeldOff;
    script.replace(script.find("..."), 3, std::string("\"") + form + "\"");
    const Outcome ended = Run(true, {"KORVAN_PROGRESS_DELAY=0.5"}, script.c_str(), SIGINT);
    EXPECT_EQ(ended.signal, SIGINT) << ended.status << ended.err;
    const size_t at = ended.err.find("Stopped by SIGINT at ");
    ASSERT_NE(at, std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("run.lua:8 in Eigensystem after 0:", at), std::string::npos) << ended.err;
    const size_t after = ended.err.find(" after 0:", at);
    ASSERT_NE(after, std::string::npos) << ended.err;
    EXPECT_GE(std::atoi(ended.err.c_str() + after + 9), 1) << ended.err;
  }
  outputOnTerminal_ = false;
  killTerminalByTime_ = false;
}

// A terminal narrowed while the line is on it (a window made smaller, a split): the next line, the
// blanks over the one before it, and those of the stop line fit the new width. The blanks of a
// line wider than that wrapped onto the rows below, and every redraw left the row above behind.
// Redrawn at once, and stopped right after the narrowing, before a redraw.
constexpr const char* kEndlessCall = R"(
local t = setmetatable({}, {__index = function()
  local start = os.clock()
  while os.clock() - start < 60 do end
end})
Eigensystem(t)
)";

TEST_F(ProgressTerminal, NarrowedTerminalGetsRowsThatFitIt) {
  narrowTo_ = 20;
  struct Case {
    const char* interval;
    double endAfter;
  };
  for (const Case c : {Case{"0", 1.0}, Case{"0.5", 0.0}}) {
    SCOPED_TRACE(c.interval);
    endAfterNarrowing_ = c.endAfter;
    const Outcome ended =
        Run(true, {"KORVAN_PROGRESS_DELAY=0.5", std::string("KORVAN_PROGRESS_INTERVAL=") + c.interval}, kEndlessCall,
            SIGINT);
    EXPECT_EQ(ended.signal, SIGINT) << ended.status << ended.err;
    ASSERT_NE(ended.resizedAt, std::string::npos) << ended.err;
    const std::string before = ended.err.substr(0, ended.resizedAt), after = ended.err.substr(ended.resizedAt);
    // The row on the screen when it was narrowed ("Eigensystem | 0:01 | 31 MB") was wider than
    // the terminal is now.
    const size_t last = before.rfind("\rEigensystem");
    ASSERT_NE(last, std::string::npos) << ended.err;
    ASSERT_GT(before.find('\r', last + 1) - last - 1, size_t(19)) << ended.err;
    // Every row written over the line from then on (the stop line is a message of its own).
    EXPECT_NE(after.find("Stopped by SIGINT at "), std::string::npos) << ended.err;
    for (size_t at = 0; (at = after.find('\r', at)) != std::string::npos;) {
      const size_t next = after.find_first_of("\r\n", at + 1);
      if (next == std::string::npos) break;
      const std::string row = after.substr(at + 1, next - at - 1);
      if (row.rfind("Stopped by ", 0) != 0) {
        EXPECT_LE(row.size(), size_t(19)) << '"' << row << '"';
      }
      at = next;
    }
    if (c.endAfter > 0.0) {
      EXPECT_NE(after.find("\rEigensystem | 0:0"), std::string::npos) << ended.err;
    }
  }
  narrowTo_ = 0;
  endAfterNarrowing_ = 1.0;
}

// The line drawn seldom into a batch job's log (KORVAN_PROGRESS=1, a redraw every ten seconds, or
// never): the lines the script wrote still go out within half a second, and a job stopped by its
// time limit a few seconds into a call keeps the row written before it. The ticker slept for the
// whole interval and they were lost. (Stopped 4 s after the start, which a loaded machine may
// take a second or more of.)
TEST_F(ProgressTerminal, SeldomDrawnLineStillSendsTheRowsWritten) {
  const std::string script = std::string("io.write(\"before the call\\n\")\n") + kEndlessCall;
  killAfter_ = 4.0;
  for (const char* interval : {"10", "1e12"}) {
    SCOPED_TRACE(interval);
    const Outcome ended =
        Run(false, {"KORVAN_PROGRESS=1", std::string("KORVAN_PROGRESS_INTERVAL=") + interval}, script.c_str(), SIGTERM);
    EXPECT_EQ(ended.signal, SIGTERM) << ended.status << ended.err;
    EXPECT_NE(ended.out.find("before the call\n"), std::string::npos) << ended.out;
    EXPECT_NE(ended.err.find("Stopped by SIGTERM at "), std::string::npos) << ended.err;
  }
  killAfter_ = 1.0;
}

// A batch job's log (standard error a file, no line drawn) ends with the same one line of where
// the run stopped, without a carriage return; KORVAN_PROGRESS=0 leaves it out with the line.
TEST_F(ProgressTerminal, EndingSignalInABatchLogSaysWhereOnce) {
  // The signal of a batch system's time limit, a second into the searches: the search of the long
  // script repeated on its line, which a fast machine finishes within seconds.
  const std::string script = LongSearchRepeated();
  // A machine so slow (a sanitizer build on a busy one) that the search has not reported a step
  // by then gives the call without its script line: the signal comes later, up to 8 s.
  Outcome ended;
  for (killAfter_ = 1.0;; killAfter_ *= 2) {
    ended = Run(false, {}, script.c_str(), SIGTERM);
    if (killAfter_ >= 8.0 || ended.err.find("run.lua:17 in Eigensystem > ") != std::string::npos) break;
  }
  EXPECT_EQ(ended.signal, SIGTERM) << ended.status << ended.err;
  EXPECT_EQ(ended.err.find('\r'), std::string::npos) << ended.err;
  const size_t at = ended.err.find("Stopped by SIGTERM at ");
  ASSERT_NE(at, std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find("Stopped by ", at + 1), std::string::npos) << ended.err;
  const std::string stop = ended.err.substr(at);
  // The call is on line 17 of the script (its text starts with a line feed).
  EXPECT_NE(stop.find("run.lua:17 in Eigensystem > "), std::string::npos) << stop;
  EXPECT_NE(stop.find(" after 0:"), std::string::npos) << stop;
  EXPECT_EQ(stop.find('\n'), stop.size() - 1) << stop;
  killAfter_ = 0.2;
  const Outcome quiet = Run(false, {"KORVAN_PROGRESS=0"}, script.c_str(), SIGTERM);
  EXPECT_EQ(quiet.signal, SIGTERM);
  EXPECT_EQ(quiet.err, "");
}


// An operator's product runs from the script's arithmetic, with no step of its own to report: the
// stop gave its label and time without the script line ("Stopped by SIGINT in Operator * after
// 0:04"), on a terminal and in a batch log alike. The time counts from the product's start.
TEST_F(ProgressTerminal, StopInAnOperatorsProductSaysItsLine) {
  // The ring's Hamiltonian to the fourth power: a product of seconds, on line 17.
  std::string script = kLongScript;
  const size_t call = script.find("local psi = Eigensystem(");
  ASSERT_NE(call, std::string::npos);
  script.replace(call, script.find('\n', call) - call, "local H2 = H * H local H4 = H2 * H2");
  killTerminalByTime_ = true;
  killAfter_ = 3.0;
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "batch log");
    const auto started = std::chrono::steady_clock::now();
    const Outcome ended =
        Run(terminal, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"}, script.c_str(), SIGINT);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(ended.signal, SIGINT) << ended.status << ended.err;
    const size_t at = ended.err.rfind("Stopped by ");
    ASSERT_NE(at, std::string::npos) << ended.err;
    std::string stop = ended.err.substr(at);
    stop.erase(stop.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(stop.rfind("Stopped by SIGINT at ", 0), 0u) << stop;
    // The script's path is a temporary folder's.
    const std::string tail = "/run.lua:17 in Operator * after 0:0";
    ASSERT_GT(stop.size(), tail.size()) << stop;
    ASSERT_EQ(stop.compare(stop.size() - tail.size() - 1, tail.size(), tail), 0) << stop;
    // The squares before it take a fraction of a second; the run ended within `seconds`.
    const int shown = stop.back() - '0';
    EXPECT_GE(shown, 1) << stop;
    EXPECT_LE(shown, seconds + 0.5) << stop;
  }
}

// In a batch log the stop names the call that runs, not one an error jumped out of earlier: the
// long call is made deeper in the script, where a frame of the failed call is reused, or right
// after the failure; and none while only script code runs after it.
TEST_F(ProgressTerminal, BatchStopAfterACaughtErrorNamesTheRunningCall) {
  const std::string line = "local psi = Eigensystem(";
  const size_t call = std::string(kLongScript).find(line);
  ASSERT_NE(call, std::string::npos);
  const size_t end = std::string(kLongScript).find('\n', call);
  const std::string search = std::string(kLongScript).substr(call + 12, end - call - 12);
  // All on line 17, the line of the call.
  const char* const cases[] = {
      "pcall(math.cos, 'x') local function inner() local psi = %s return psi end "
      "local function outer() return (inner()) end for _ = 1, 100 do outer() end",
      "for _ = 1, 100 do pcall(math.cos, 'x') local psi = %s end",
  };
  for (const char* form : cases) {
    std::string script = kLongScript;
    char text[2048];
    std::snprintf(text, sizeof text, form, search.c_str());
    script.replace(call, end - call, text);
    Outcome ended;
    for (killAfter_ = 1.0;; killAfter_ *= 2) {
      ended = Run(false, {}, script.c_str(), SIGTERM);
      if (killAfter_ >= 8.0 || ended.err.find("run.lua:17 in Eigensystem > ") != std::string::npos) break;
    }
    EXPECT_EQ(ended.signal, SIGTERM) << ended.status << ended.err;
    EXPECT_EQ(ended.err.find("Stopped by SIGTERM at "), 0u) << form << "\n" << ended.err;
    EXPECT_NE(ended.err.find("run.lua:17 in Eigensystem > "), std::string::npos) << form << "\n" << ended.err;
    EXPECT_EQ(ended.err.find("math.cos"), std::string::npos) << ended.err;
  }
  // Script code alone runs after the failed call: no call is named (there is none to name). The
  // interpreter's own argument checks (luaL_checkunsigned of Verbosity) jump out of the call past
  // its end; the handler's frame, below the kernel's record of the interrupted state, lay deeper
  // than the left call's scope, and the run stopped "in Verbosity" long after it had failed.
  // Those checks now end the call as the program's errors do; an error raised in script code that
  // the call runs (a table read whose __index fails) still jumps out past the call's end.
  killAfter_ = 0.5;
  for (const char* failed : {"pcall(math.cos, 'x')", "pcall(Verbosity, 'x')",
                             "pcall(Eigensystem, setmetatable({}, {__index = function() error('no') end}))"}) {
    const std::string text = std::string(failed) + "\nlocal n = 0\nwhile true do n = n + 1 end\n";
    const Outcome looping = Run(false, {}, text.c_str(), SIGTERM);
    EXPECT_EQ(looping.signal, SIGTERM) << looping.status << looping.err;
    EXPECT_EQ(looping.err, "") << failed;
  }
}

// A signal that lands on a worker thread (idle between the parallel loops, or at work in one)
// tells as much as one on the interpreter's thread: the handler there cannot see the interpreter's
// stack, and named a call an error had left long before ("Stopped by SIGTERM in Eigensystem").
TEST_F(ProgressTerminal, StopOnAWorkerThreadNamesOnlyTheRunningCall) {
  // A small search first, so that the workers exist.
  std::string script = kLongScript;
  const size_t call = script.find("local psi = Eigensystem(");
  ASSERT_NE(call, std::string::npos);
  std::string small = script.substr(0, script.find('\n', call) + 1);
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"local L = 12", "local L = 6"},
                                 {"{up, 6, 6}, {dn, 6, 6}", "{up, 3, 3}, {dn, 3, 3}"}})
    small.replace(small.find(from), std::strlen(from), to);
  const std::string stale =
      small + "pcall(Eigensystem, setmetatable({}, {__index = function() error('no') end}))\n"
              "local n = 0\nwhile true do n = n + 1 end\n";
  toAWorker_ = true;
  killAfter_ = 1.0;
  const Outcome looping = Run(false, {"OMP_NUM_THREADS=2"}, stale.c_str(), SIGTERM);
  EXPECT_EQ(looping.signal, SIGTERM) << looping.status << looping.err;
  EXPECT_EQ(looping.err, "");
  // A call that runs is named with its step, as from the interpreter's thread.
  Outcome ended;
  for (killAfter_ = 1.0;; killAfter_ *= 2) {
    ended = Run(false, {"OMP_NUM_THREADS=2"}, kLongScript, SIGTERM);
    if (killAfter_ >= 8.0 || ended.err.find("run.lua:17 in Eigensystem > ") != std::string::npos) break;
  }
  toAWorker_ = false;
  EXPECT_EQ(ended.signal, SIGTERM) << ended.status << ended.err;
  EXPECT_EQ(ended.err.find("Stopped by SIGTERM at "), 0u) << ended.err;
  EXPECT_NE(ended.err.find("run.lua:17 in Eigensystem > "), std::string::npos) << ended.err;
}

// On a terminal a call that failed an argument check of the interpreter leaves the line with its
// error: before, the line went on showing it ("Verbosity | 0:04 | 8 MB") through the script code
// that ran after it, and a stop there named it.
TEST_F(ProgressTerminal, TerminalLineLeavesACallThatFailedItsArgumentCheck) {
  for (const char* failed : {"pcall(Verbosity, 'x')", "pcall(Verbosity)", "pcall(NewOperator, 'Number', {})"}) {
    SCOPED_TRACE(failed);
    const std::string text = std::string(failed) + "\nlocal n = 0\nwhile true do n = n + 1 end\n";
    const Outcome looping = LoopOnATerminal(text);
    EXPECT_EQ(looping.signal, SIGTERM) << looping.status << looping.err;
    // The call's line may be drawn once as it starts; it is taken off at its end and never drawn
    // again while the loop runs (the ticker redraws a live line every 50 ms).
    EXPECT_LE(LinesDrawn(looping.err), 1u) << looping.err;
    EXPECT_EQ(looping.err.find("Stopped by"), std::string::npos) << looping.err;
  }
}

// An error raised in script code that a call runs (a table it reads whose __index fails) jumps out
// of the call past the end of its task. Where the script catches it, the call ends with it: on a
// terminal the line went on showing the failed call ("Eigensystem | 0:04 | 9 MB") through the
// script code after it; in a batch log a stop from script code run deeper on the stack (under
// nested pcalls here) named it ("Stopped by SIGTERM in Eigensystem after 0:00").
TEST_F(ProgressTerminal, CaughtErrorFromScriptCodeOfACallLeavesNoCallBehind) {
  const std::string bad = "local bad = setmetatable({}, {__index = function() error('no') end})\n";
  for (const char* caught : {"pcall(Eigensystem, bad)", "xpcall(Eigensystem, debug.traceback, bad)",
                             "coroutine.resume(coroutine.create(Eigensystem), bad)",
                             "pcall(coroutine.wrap(function() return Eigensystem(bad) end))"}) {
    SCOPED_TRACE(caught);
    const std::string text = bad + caught + "\nlocal n = 0\nwhile true do n = n + 1 end\n";
    const Outcome looping = LoopOnATerminal(text);
    EXPECT_EQ(looping.signal, SIGTERM) << looping.status << looping.err;
    EXPECT_LE(LinesDrawn(looping.err), 1u) << looping.err;
    EXPECT_EQ(looping.err.find("Stopped by"), std::string::npos) << looping.err;

    const std::string deeper = bad + caught +
                               "\nlocal function deep(n) if n == 0 then local k = 0 while true do k = k + 1 end end "
                               "return (pcall(deep, n - 1)) end\ndeep(40)\n";
    killAfter_ = 0.5;
    const Outcome logged = Run(false, {}, deeper.c_str(), SIGTERM);
    EXPECT_EQ(logged.signal, SIGTERM) << logged.status << logged.err;
    EXPECT_EQ(logged.err, "");
  }
}

// A warning a call writes to the terminal takes the line off first (the manual says so): it was
// written over the drawn line, "\rMatrix.Eigensystem | 0:00 | 9 MB\rWarning in ...", whose rest
// stays beside a warning shorter than the line.
TEST_F(ProgressTerminal, WarningOfACallTakesTheLineOffFirst) {
  const Outcome run = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"},
                          "local w, l, r = Matrix.Eigensystem(Matrix.New({{1, 1}, {0, 1}}))\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const size_t warning = run.err.find("Warning in Matrix.Eigensystem: ");
  ASSERT_NE(warning, std::string::npos) << run.err;
  ASSERT_GT(warning, 1u);
  // What the terminal shows in the warning's row before it: blanks over the line, or nothing.
  const size_t start = run.err.rfind('\r', warning - 2);
  const std::string before = run.err.substr(start == std::string::npos ? 0 : start + 1, warning - 1 - (start == std::string::npos ? 0 : start + 1));
  EXPECT_EQ(before.find_first_not_of(" \r\n"), std::string::npos) << run.err;
}

// A script that ends the process inside a call (os.exit in script code the call runs) takes the
// line off the terminal: it stayed there, under the shell's prompt ("\rEigensystem | 0:00 | 9 MB\r"
// the last bytes written).
TEST_F(ProgressTerminal, ExitInsideACallTakesTheLineOff) {
  const Outcome run = Run(true, {"KORVAN_PROGRESS_DELAY=0", "KORVAN_PROGRESS_INTERVAL=0"},
                          "local t = setmetatable({}, {__index = function() os.exit(3) end})\nEigensystem(t)\n");
  EXPECT_EQ(run.status, 3) << run.err;
  ASSERT_NE(run.err.find("\rEigensystem | "), std::string::npos) << run.err;
  // The last bytes: a carriage return, blanks at least as wide as the line, a carriage return.
  ASSERT_GE(run.err.size(), 2u);
  EXPECT_EQ(run.err.back(), '\r') << run.err;
  const size_t start = run.err.find_last_not_of(' ', run.err.size() - 2);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(run.err[start], '\r') << run.err;
  const size_t drawn = run.err.rfind("\rEigensystem | ");
  EXPECT_GE(run.err.size() - 2 - start, run.err.find('\r', drawn + 1) - drawn - 1) << run.err;
}

}  // namespace
