// Named files written whole or not at all, and the signal handler that cleans up after them.
#include "host/written_files.h"
#include "host/progress.h"
#include "host/string_helpers.h"
#include "host/whole_line_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

// The files being written, as the signal handler needs them: it can neither allocate nor lock,
// so the entries are fixed and each is claimed and published through its atomic state.
enum SlotState : int {
  kFree = 0,
  kFilling,          // claimed; the handler skips it
  kRemoveTemporary,  // unlink(path)
  kUndoAppend,       // ftruncate(fd, length)
  kRemoveCreated,    // an append that created the file: unlink(path) while it names fd
};

struct CleanupSlot {
  std::atomic<int> state{kFree};
  int fd = -1;
  off_t length = 0;
  char path[PATH_MAX + 64];
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states without locks");

constexpr int kCleanupSlots = 64;
CleanupSlot gSlots[kCleanupSlots];

// Claims an entry for `path` in state `state`; -1 when all are taken or the name does not fit
// (the file is then written as safely, only a signal would leave its temporary behind).
int ClaimSlot(const char* path, int state, int fd = -1, off_t length = 0) {
  const size_t size = std::strlen(path);
  if (size >= sizeof(gSlots[0].path)) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(gSlots[i].path, path, size + 1);
    gSlots[i].fd = fd;
    gSlots[i].length = length;
    gSlots[i].state.store(state, std::memory_order_release);
    return i;
  }
  return -1;
}

void ReleaseSlot(int& slot) {
  if (slot >= 0) gSlots[slot].state.store(kFree, std::memory_order_release);
  slot = -1;
}

// The creation mask, read before main() while the process has one thread (reading it means
// setting it for a moment).
mode_t ReadCreationMask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}
const mode_t kCreationMask = ReadCreationMask();

// The signals that end the process by default and come from outside it: an interrupt, a hang-up
// of the terminal, a quit, a kill request of a batch system (SIGTERM, SIGUSR1/2, the CPU limit),
// a closed pipe, an alarm. Each one removes the temporaries before the process ends; faults of
// the program itself (SIGSEGV, SIGABRT) are left alone. The file-size limit of the shell
// (`ulimit -f`, SIGXFSZ) is not among them: it is a failed write, which the writing function
// reports (see InstallFileCleanupOnSignals).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                  SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM};
constexpr int kEndingCount = int(sizeof kEndingSignals / sizeof kEndingSignals[0]);

// Their dispositions from start-up: the ending handler, or ignored.
struct sigaction gEndingAction[kEndingCount];
std::atomic<bool> gEndingInstalled{false};

int EndingIndex(int signal) {
  for (int i = 0; i < kEndingCount; ++i)
    if (kEndingSignals[i] == signal) return i;
  return -1;
}

// Removes the file an append made, open as `fd`, while `path` still names it: a whole new version
// another run has renamed into its place meanwhile stays. Async-signal-safe.
void RemoveIfStill(const char* path, int fd) {
  struct stat named {}, held {};
  if (stat(path, &named) == 0 && fstat(fd, &held) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
    unlink(path);
}

// The stack pointer of the code a signal interrupted, from the context the kernel saved (0 where
// this machine's layout is not known).
uintptr_t InterruptedStack(const void* context) {
  const auto* saved = static_cast<const ucontext_t*>(context);
  if (saved == nullptr) return 0;
#if defined(__x86_64__)
  return uintptr_t(saved->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return uintptr_t(saved->uc_mcontext.sp);
#else
  return 0;
#endif
}

// The files the script opened to write to (io.open to write, append or update, io.output), whose
// text the stdio layer still holds in their buffers: a run ended by a signal dropped it, the last
// few kilobytes of a log the script kept, ending inside a line. The handler writes it out where
// the thread it runs on is the one that opened the file and no call of the stdio layer on these
// files is under way (no frame in gScriptFileUseAt): that thread is then stopped here, between
// calls, with the buffers whole.
constexpr int kScriptFileSlots = 256;
struct ScriptFileSlot {
  std::atomic<std::FILE*> file{nullptr};
  long thread = 0;
};
ScriptFileSlot gScriptFiles[kScriptFileSlots];
std::FILE* const kClaimedScriptSlot = reinterpret_cast<std::FILE*>(1);
// The address of a local of the outermost call under way on the script's files, 0 when none is.
// An error that jumps out of the call leaves it behind: a call found above it on the stack, a
// catcher of errors around it (ScriptFileUseLeft) or the handler (by the stack pointer of the code
// it interrupted) then knows the call is over.
std::atomic<uintptr_t> gScriptFileUseAt{0};
std::atomic<bool> gScriptFilesEnded{false};

long ThisThread() { return long(syscall(SYS_gettid)); }

#if defined(__GLIBC__)
// The bits of a glibc stream's _flags that say it holds text to write, and that it appends; their
// values are part of the library's stream layout, which programs built against it rely on.
constexpr int kStreamPutting = 0x0800;
constexpr int kStreamAppending = 0x1000;
#endif

// Async-signal-safe: writes out the text each file's buffer holds to be written, where the stdio
// layer would have put it. Only glibc's streams are read so: elsewhere (no such fields) nothing
// is written out, and a run ended by a signal loses the buffered text as it always did.
void WriteOutScriptFiles() {
#if defined(__GLIBC__)
  if (gScriptFilesEnded.load(std::memory_order_acquire) || gScriptFileUseAt.load(std::memory_order_acquire) != 0)
    return;
  const long self = ThisThread();
  for (ScriptFileSlot& slot : gScriptFiles) {
    std::FILE* file = slot.file.load(std::memory_order_acquire);
    if (file == nullptr || file == kClaimedScriptSlot || slot.thread != self) continue;
    // A stream that reads holds text read ahead, which is no text to write.
    if ((file->_flags & kStreamPutting) == 0 || file->_mode > 0) continue;
    const int fd = file->_fileno;
    const char* from = file->_IO_write_base;
    const char* const to = file->_IO_write_ptr;
    struct stat info {};
    if (fd < 0 || from == nullptr || to == nullptr || to <= from || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    // After a read, the file's offset stands past the text read ahead, and the text written
    // belongs where the reading had got to: the stream moves back by the difference first.
    if ((file->_flags & kStreamAppending) == 0 && file->_IO_read_end != nullptr && file->_IO_read_end != from &&
        lseek(fd, off_t(from - file->_IO_read_end), SEEK_CUR) < 0)
      continue;
    while (from < to) {
      const ssize_t n = write(fd, from, size_t(to - from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      from += n;
    }
  }
#endif
}

// True when the call marked in use is over: the code the signal interrupted runs above its frame
// (an error jumped out of it). The stack grows downwards on the machines the program runs on.
bool ScriptFileUseLeftBehind(uintptr_t interrupted) {
  const uintptr_t at = gScriptFileUseAt.load(std::memory_order_acquire);
  return at != 0 && interrupted != 0 && interrupted > at + 128;
}

extern "C" void EndOnSignal(int signal, siginfo_t*, void* context);

// An ending signal held back while the script's write to one of its files is under way (0: none).
std::atomic<int> gDeferredSignal{0};

// True, with the signal held back, when it came on the thread that writes the script's files in
// the middle of a call on them, and SIGALRM is the program's own to end the run after a second.
// Async-signal-safe.
bool DeferForScriptFiles(int signal, uintptr_t interrupted) {
  if (gScriptFilesEnded.load(std::memory_order_acquire) || gScriptFileUseAt.load(std::memory_order_acquire) == 0)
    return false;
  const int alarmIndex = EndingIndex(SIGALRM);
  if (!gEndingInstalled.load(std::memory_order_acquire) || alarmIndex < 0 ||
      (gEndingAction[alarmIndex].sa_flags & SA_SIGINFO) == 0 || gEndingAction[alarmIndex].sa_sigaction != EndOnSignal)
    return false;
  const long self = ThisThread();
  bool owns = false;
  for (const ScriptFileSlot& slot : gScriptFiles) {
    std::FILE* file = slot.file.load(std::memory_order_acquire);
    if (file != nullptr && file != kClaimedScriptSlot && slot.thread == self) owns = true;
  }
  if (!owns) return false;
  if (ScriptFileUseLeftBehind(interrupted)) {
    gScriptFileUseAt.store(0, std::memory_order_release);
    return false;
  }
  gDeferredSignal.store(signal, std::memory_order_release);
  alarm(1);
  return true;
}

extern "C" void EndOnSignal(int signal, siginfo_t*, void* context) {
  // Only async-signal-safe calls: unlink, stat, fstat, ftruncate, write, sigaction, raise, gettid, tgkill.
  // On a worker thread the stack of the interpreter's thread, which tells whether the noted call
  // still runs, is out of reach: the stop line named a call an error had left long before. The
  // interpreter's thread takes the signal instead (the cleanup is the same from any thread).
  if (korvan::progress::PassSignalToTheInterpreter(signal)) return;
  // In the middle of the script's own write to one of its files the end waits until that call
  // returns (EndScriptFileUse raises the signal again), so that the handler finds the buffers
  // whole; an alarm a second on ends the run all the same should the call not return normally.
  const int deferred = gDeferredSignal.load(std::memory_order_acquire);
  if (deferred == 0 && DeferForScriptFiles(signal, InterruptedStack(context))) return;
  if (deferred != 0) signal = deferred;
  // The first ending signal is the one the run ends with. Another one that comes meanwhile would
  // be let through first when its number is lower, and end the run under its own name: the
  // SIGPIPE of the stop line written to a standard error whose reader is gone turned a batch
  // system's SIGTERM into status 141, a second Ctrl-C a SIGTERM into 130. Ignored from here on
  // (which also drops one already pending), they change nothing any more.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int other : kEndingSignals)
    if (other != signal) sigaction(other, &ignore, nullptr);
  for (CleanupSlot& slot : gSlots) {
    const int state = slot.state.load(std::memory_order_acquire);
    if (state == kRemoveTemporary)
      unlink(slot.path);
    else if (state == kRemoveCreated)
      RemoveIfStill(slot.path, slot.fd);
    else if (state == kUndoAppend)
      (void)ftruncate(slot.fd, slot.length);
  }
  WriteOutScriptFiles();
  // A progress line left on the terminal would stay there above the shell's prompt; a line saying
  // where the run stopped takes its place.
  korvan::progress::EraseAfterSignal(signal, InterruptedStack(context));
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Blocked while this handler runs; delivered with the default action when it returns.
  raise(signal);
}

extern "C" void FileSizeLimitReached(int) {}

// A name no other process and no other file of this one can choose: the process id, a counter
// and a few letters from the clock against guessing; created with O_EXCL, so an existing file
// (a stray of a killed run) is never touched but skipped.
std::string TemporaryName(const std::string& final) {
  static std::atomic<unsigned> counter{0};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned long long noise = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  noise ^= noise >> 29;
  noise *= 0xbf58476d1ce4e5b9ULL;
  std::string suffix = ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-";
  for (int i = 0; i < 6; ++i, noise /= 62) suffix += letters[noise % 62];
  const size_t slash = final.rfind('/');
  const size_t baseLength = final.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (baseLength + suffix.size() <= NAME_MAX && final.size() + suffix.size() < PATH_MAX) return final + suffix;
  // A base name near the limit, or a whole path near it (a file that opens could otherwise not be
  // replaced, "File name too long"): the temporary still goes in the same folder.
  return final.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".korvan" + suffix;
}

bool ModeIs(const char* mode, const char* a, const char* b) {
  return std::strcmp(mode, a) == 0 || std::strcmp(mode, b) == 0;
}

void ReportFailure(const std::string& path) {
  const int error = errno;
  korvan::progress::BeforeStandardOutput();
  std::printf("ERROR\nWriting to %s failed.\n", path.c_str());
  std::fflush(stdout);
  errno = error;
}

// Where a write to `path` lands, when it is a symbolic link.
struct Destination {
  std::string file;     // the last name of the chain of links: the file replaced, appended to or made
  bool kernel = false;  // a link of the kernel's /proc (/dev/stdout, /dev/fd/N): an open file, not a name
  int descriptor = -1;  // with `kernel`, this process's open descriptor it names, if it is one
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The new name of a replaced file is an entry of its folder: until the folder reaches the disk, a
// machine that stops may bring back the old version, though the run said the file was written.
// A file system that cannot sync a folder (some network and FUSE mounts, EINVAL) or will not
// open one for reading leaves the file as safe as the rename made it: not a failure.
void SyncFolder(const std::string& file) {
  const int error = errno;
  const int fd = open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)fsync(fd);
    close(fd);
  }
  errno = error;
}

// The process id in a temporary's name "<target>.part-<pid>-<n>-<6 letters>" (or the short form
// ".korvan.part-..."), with the target's name in `target` (empty for the short form); 0 when
// `name` is no temporary of this program.
pid_t TemporaryOwner(const std::string& name, std::string* target) {
  const size_t part = name.rfind(".part-");
  if (part == std::string::npos || part == 0) return 0;
  const std::string rest = name.substr(part + 6);
  const size_t dash = rest.find('-');
  const size_t second = dash == std::string::npos ? std::string::npos : rest.find('-', dash + 1);
  if (second == std::string::npos || rest.size() != second + 7) return 0;
  const std::string pid = rest.substr(0, dash), counter = rest.substr(dash + 1, second - dash - 1);
  auto digits = [](const std::string& t) {
    return !t.empty() && t.size() <= 10 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(pid) || !digits(counter)) return 0;
  for (char c : rest.substr(second + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  const unsigned long long id = std::strtoull(pid.c_str(), nullptr, 10);
  if (id == 0 || id > 0x7fffffffULL) return 0;
  *target = part == 7 && name.compare(0, 7, ".korvan") == 0 ? std::string() : name.substr(0, part);
  return pid_t(id);
}

// True when process `pid` started later than `when` (seconds of the clock, with a second to
// spare); false where that cannot be told.
bool StartedAfter(pid_t pid, time_t when) {
  static const long long bootTime = [] {
    long long boot = -1;
    if (std::FILE* f = std::fopen("/proc/stat", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "btime %lld", &boot) == 1) break;
      std::fclose(f);
    }
    return boot;
  }();
  const long ticks = sysconf(_SC_CLK_TCK);
  if (bootTime < 0 || ticks <= 0) return false;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  char text[1024];
  const size_t length = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[length] = '\0';
  // The start time is the 22nd field; the name in parentheses (field 2) may hold blanks.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return false;
  int field = 2;
  for (++p; *p != '\0' && field < 22; ++p)
    if (*p == ' ') ++field;
  if (field != 22) return false;
  const long long start = bootTime + std::strtoll(p, nullptr, 10) / ticks;
  return start > static_cast<long long>(when) + 1;
}

// A run killed outright (SIGKILL, the out-of-memory killer, a crash) cannot remove its temporary:
// the file stays beside the target, cut off wherever the run was, under a name a user may take
// for a result or never notice filling the disk. The first write into a folder in a run names
// every such file there on standard error, with the file it was meant to become (its process is
// gone, or its number now belongs to a program started after the file was last written). They
// are only named, never read or removed: the process id tells nothing about a run on another
// machine writing into the same network folder, which looks gone from here.
void NameLeftTemporaries(const std::string& file) {
  static std::mutex lock;
  static std::set<std::string> seen;
  const std::string folder = FolderOf(file);
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (!seen.insert(folder).second) return;
  }
  const int error = errno;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) {
    errno = error;
    return;
  }
  std::vector<std::string> left;
  while (const dirent* entry = readdir(d)) {
    std::string target;
    const pid_t owner = TemporaryOwner(entry->d_name, &target);
    if (owner == 0 || owner == getpid()) continue;
    const std::string prefix = folder == "." ? std::string() : folder == "/" ? folder : folder + "/";
    struct stat info {};
    if (lstat((prefix + entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A live process (EPERM: of another user) may still be writing it, unless it started only
    // after the file was last written: its number was given anew to another program since.
    const bool gone = kill(owner, 0) != 0 && errno == ESRCH;
    if (!gone && !StartedAfter(owner, info.st_mtime)) continue;
    // Another run's names, shown so that none can write to the terminal (a line end, an escape).
    std::string line = "Warning: " + PrintableName(prefix + entry->d_name) + " is left from a run (process " +
                       std::to_string(owner) + ") that ended before it had written " +
                       (target.empty() ? std::string("a file of a long name") : PrintableName(prefix + target)) +
                       " whole; it is no result and may be removed\n";
    left.push_back(std::move(line));
  }
  closedir(d);
  if (!left.empty()) {
    std::sort(left.begin(), left.end());
    korvan::progress::Clear();
    for (const std::string& line : left) std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  errno = error;
}

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The folder of this process's open descriptors as realpath gives it: /proc/<pid>/fd, or
// /proc/<pid>/task/<tid>/fd for /proc/thread-self/fd (the threads share one table). Any other
// process's descriptors are files to open anew. The number is the one /proc itself knows this
// process by: in a process-id namespace that kept the /proc of its parent (`unshare -pf`, a
// sandbox without a /proc of its own) getpid() gives another one, and standard output in a log
// was opened anew and emptied.
bool IsOwnDescriptorFolder(const std::string& folder) {
  char self[32];
  const ssize_t size = readlink("/proc/self", self, sizeof self);
  const std::string own =
      "/proc/" + (size > 0 && size_t(size) < sizeof self ? std::string(self, size_t(size)) : std::to_string(getpid()));
  if (folder == own + "/fd") return true;
  const std::string task = own + "/task/";
  if (folder.compare(0, task.size(), task) != 0 || folder.size() < task.size() + 4) return false;
  const std::string rest = folder.substr(task.size());
  return rest.compare(rest.size() - 3, 3, "/fd") == 0 && IsNumber(rest.substr(0, rest.size() - 3));
}

// Follows the links from `path` one by one (not with realpath, which gives up on a link to a file
// not yet made). False with errno ELOOP when the chain does not end.
bool FindDestination(const std::string& path, Destination& d) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      d.file = current;
      return true;
    }
    // The links in /proc/<pid>/fd stand for open files, pipes and terminals; their text is no
    // name that a new file could be renamed to.
    std::unique_ptr<char, decltype(&std::free)> folder(realpath(FolderOf(current).c_str(), nullptr), &std::free);
    if (folder && std::strncmp(folder.get(), "/proc/", 6) == 0) {
      d.file = current;
      d.kernel = true;
      const std::string number = current.substr(current.rfind('/') + 1);
      if (IsOwnDescriptorFolder(folder.get()) && IsNumber(number) && number.size() < 10)
        d.descriptor = std::atoi(number.c_str());
      return true;
    }
    char target[PATH_MAX + 1];
    const ssize_t size = readlink(current.c_str(), target, PATH_MAX);
    if (size <= 0) {
      d.file = current;
      return true;
    }
    const std::string next(target, size_t(size));
    current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

// The value of the extended attribute `name` of `path` into `value`; false when it cannot be read
// (gone meanwhile, or a file system without them).
bool ReadAttribute(const char* path, const char* name, std::vector<char>& value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = getxattr(path, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(size_t(size));
    const ssize_t read = size == 0 ? 0 : getxattr(path, name, value.data(), value.size());
    if (read >= 0) {
      value.resize(size_t(read));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew between the two calls
  }
  return false;
}

// The new version of a replaced file gets the extended attributes of the old one that belong to
// the file rather than to its content: the user's own (user.*: tags of a file manager, a backup
// tool's marks, a workflow's provenance), those of root's tools (trusted.*) and the access ACL
// (system.posix_acl_access, the extra users and groups that may read the file). The security.*
// ones stay as the system gives them: a label is the policy's to give, and a hash of the content
// or file capabilities would be wrong for a new content. An access ACL the temporary took from
// the folder's default ACL goes again when the old file had none, so that nobody gains access
// the old file did not give. Best effort: a file system without extended attributes, or one
// refused, never fails the write. Run while the temporary is still this process's own and of
// mode 0600, so that the user may set them.
void CopyExtendedAttributes(const char* from, int to) {
  static const char kAccessList[] = "system.posix_acl_access";
  std::vector<char> names;
  ssize_t size = -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    size = listxattr(from, nullptr, 0);
    if (size <= 0) break;
    names.resize(size_t(size));
    size = listxattr(from, names.data(), names.size());
    if (size >= 0 || errno != ERANGE) break;
  }
  if (size < 0) return;  // nothing known of the old file's attributes: the new one stays as made
  bool accessList = false;
  std::vector<char> value;
  for (size_t at = 0; at < size_t(size);) {
    const char* name = names.data() + at;
    const size_t length = strnlen(name, size_t(size) - at);
    at += length + 1;
    const bool copied = std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "trusted.", 8) == 0 ||
                        std::strcmp(name, kAccessList) == 0;
    if (!copied || at > size_t(size) || !ReadAttribute(from, name, value)) continue;
    if (fsetxattr(to, name, value.data(), value.size(), 0) == 0 && std::strcmp(name, kAccessList) == 0)
      accessList = true;
  }
  if (!accessList) (void)fremovexattr(to, kAccessList);
}

// Opening a named pipe for writing waits until some process opens it for reading: with no reader
// a run would hang for ever in its print. A pipe is opened without waiting instead (ENXIO when no
// process reads it) and then written as any stream, waiting while the reader is slow. Devices and
// everything else are opened as fopen opens them.
std::FILE* OpenDevice(const char* path, const char* mode) {
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::fopen(path, mode);
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : 0));
  if (fd < 0) return nullptr;
  std::FILE* stream = nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) stream = fdopen(fd, mode[0] == 'a' ? "a" : "w");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

// A descriptor of this process open for writing on the regular file `file` (the same file also
// under another name: a link, a hard link): standard output or standard error first, then any
// other the script opened (io.open) to write or append; -1 when there is none.
int OwnDescriptorWritingTo(const std::string& file) {
  struct stat named {};
  if (stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
  auto writesThere = [&](int fd) {
    struct stat held {};
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0 && fstat(fd, &held) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  };
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (writesThere(fd)) return fd;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  const int listing = dirfd(d);
  while (const dirent* entry = readdir(d)) {
    if (!IsNumber(entry->d_name)) continue;
    const int fd = std::atoi(entry->d_name);
    // The program's own descriptors are close-on-exec, the script's (io.open) are not: an append
    // of this process holds its file under its lock, another one may be waiting for it, and
    // neither is to be written through.
    // One open for reading and updating ("r+", "w+") is a file the script reads as well: written
    // where its position stands, the table would land among the old lines or after them.
    const int descriptorFlags = fd > STDERR_FILENO && fd != listing ? fcntl(fd, F_GETFD) : -1;
    const int access = descriptorFlags >= 0 ? fcntl(fd, F_GETFL) : -1;
    const bool writesOnly = access >= 0 && ((access & O_ACCMODE) == O_WRONLY || (access & O_APPEND) != 0);
    if (descriptorFlags >= 0 && (descriptorFlags & FD_CLOEXEC) == 0 && writesOnly && writesThere(fd)) {
      found = fd;
      break;
    }
  }
  closedir(d);
  return found;
}

// A device, a pipe or an open descriptor is written as it is. A descriptor of this process is
// written through a duplicate, so that the text lands where the descriptor stands (after what was
// printed to it before, before what follows), not over the file from its start. One open for
// reading only (`korvan run.lua 1< data.txt`, a file the script reads) is refused as writing it
// would be: opening its /proc name anew would give write access to the file behind it, and "w"
// would empty it.
std::FILE* OpenDirectly(const char* path, const char* mode, int descriptor) {
  const int access = descriptor < 0 ? -1 : fcntl(descriptor, F_GETFL);
  if (access < 0) return OpenDevice(path, mode);
  if ((access & O_ACCMODE) == O_RDONLY || (access & O_PATH) != 0) {
    errno = EBADF;
    return nullptr;
  }
  const char here = 0;
  const bool marked = korvan::BeginScriptFileUse(&here);
  std::fflush(nullptr);
  if (marked) korvan::EndScriptFileUse();
  // A line standard output holds for its end goes before the text that follows it.
  (void)korvan::FlushHeldLine(stdout);
  const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, mode[0] == 'a' ? "a" : "w");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace

WrittenFile::WrittenFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || *path == '\0') {
    errno = path != nullptr && *path == '\0' ? ENOENT : EINVAL;
    return;
  }
  target_ = path;
  if (ModeIs(mode, "w", "wb")) {
    kind_ = Kind::Replace;
  } else if (ModeIs(mode, "a", "ab")) {
    kind_ = Kind::Append;
  } else {
    errno = EINVAL;
    return;
  }

  // A symbolic link stays a link, so the file it leads to is the one replaced or appended to.
  Destination destination;
  if (!FindDestination(target_, destination)) return;
  if (destination.kernel) {
    kind_ = Kind::Direct;
    stream_ = OpenDirectly(path, mode, destination.descriptor);
    KeepLinesWholeWhereShared();
    return;
  }
  final_ = destination.file;

  // The file the run's own output goes to, named by its name (`korvan run.lua > results.txt` and
  // a table written to "results.txt"), or one the script writes with io.open: a new version renamed
  // over it took away everything written before, and everything written after went on into the
  // old file, which no name led to any more: the log was lost and the run ended as a success.
  // Written in its place among that output, as /dev/stdout is.
  if (const int own = OwnDescriptorWritingTo(final_); own >= 0) {
    kind_ = Kind::Direct;
    stream_ = OpenDirectly(path, mode, own);
    KeepLinesWholeWhereShared();
    return;
  }

  if (kind_ == Kind::Append) {
    const char* file = final_.c_str();
    int fd = -1;
    bool created = false;
    for (int attempt = 0;; ++attempt) {
      fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      created = fd >= 0;
      // Without waiting for a reader, should the file be a named pipe (see OpenDevice). Only
      // then: an ordinary file must be waited for while a file server holds a lease on it.
      bool pipe = false;
      if (fd < 0 && errno == EEXIST) {
        struct stat existing {};
        pipe = stat(file, &existing) == 0 && S_ISFIFO(existing.st_mode);
        fd = open(file, O_WRONLY | O_APPEND | O_CLOEXEC | (pipe ? O_NONBLOCK : 0));
      }
      if (fd < 0) return;
      const int flags = pipe ? fcntl(fd, F_GETFL) : -1;
      if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      struct stat info {};
      if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        kind_ = Kind::Direct;
        break;
      }
      // One appender at a time, so that records of two processes do not interleave and the
      // length to restore is the file's own.
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      // While this one waited, the file may have gone (an append that made it failed and removed
      // it again) or been replaced by a whole new version: a record added to what was opened would
      // then be lost. It goes to the file now under the name.
      struct stat now {};
      if (attempt < 100 && (stat(file, &now) != 0 || now.st_ino != info.st_ino || now.st_dev != info.st_dev)) {
        close(fd);
        continue;
      }
      if (fstat(fd, &info) != 0) info.st_size = 0;
      appendStart_ = info.st_size;
      // A file this append made is removed again when nothing is appended, unless another run
      // added its record before this one got the lock: then it is cut back to that record.
      created = created && appendStart_ == 0;
      slot_ = created ? ClaimSlot(file, kRemoveCreated, fd) : ClaimSlot(file, kUndoAppend, fd, appendStart_);
      if (created) temporary_ = final_;
      break;
    }
    stream_ = fdopen(fd, "a");
    if (stream_ == nullptr) {
      const int error = errno;
      if (created) RemoveIfStill(file, fd);
      ReleaseSlot(slot_);
      close(fd);
      errno = error;
    }
    if (kind_ == Kind::Direct) GuardNamedPipe();
    return;
  }

  struct stat info {};
  mode_t permissions = 0666 & ~kCreationMask;
  bool replaced = false;
  if (stat(final_.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe (/dev/stdout, a terminal) cannot be replaced; it is written as it is.
      kind_ = Kind::Direct;
      stream_ = OpenDevice(path, mode);
      GuardNamedPipe();
      return;
    }
    // A file the user may not write stays refused, as opening it would have been.
    if (access(final_.c_str(), W_OK) != 0) return;
    permissions = info.st_mode & 07777;
    replaced = true;
  }
  NameLeftTemporaries(final_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TemporaryName(final_);
    // Registered before it exists: the name holds this process id, so the handler can only ever
    // remove this process's own file.
    slot_ = ClaimSlot(name.c_str(), kRemoveTemporary);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int error = errno;
      ReleaseSlot(slot_);
      if (error == EEXIST) continue;
      errno = error;
      return;
    }
    temporary_ = std::move(name);
    if (replaced) CopyExtendedAttributes(final_.c_str(), fd);
    // The new file gets the permissions the old one had, or those a new file gets. It is still
    // this process's own file, so only a file system that refuses modes (some network and FUSE
    // mounts) says no; it then gets the mode that file system gives, and the text is written.
    (void)fchmod(fd, permissions);
    // It keeps the owner and group of the old one where the user may give them (root may; others
    // only a group they belong to), so that a run as root or in a shared project folder does not
    // take a colleague's file away from them. Compared with what the new file got, not with this
    // process's ids: a set-group-id folder gives new files its own group. Refusals leave the
    // file as made; changing the owner clears the set-id bits, set once more where allowed.
    struct stat made {};
    if (replaced && fstat(fd, &made) == 0 && (made.st_uid != info.st_uid || made.st_gid != info.st_gid)) {
      if (fchown(fd, info.st_uid, info.st_gid) != 0) (void)fchown(fd, uid_t(-1), info.st_gid);
      if ((permissions & (S_ISUID | S_ISGID)) != 0) (void)fchmod(fd, permissions);
    }
    if ((stream_ = fdopen(fd, "w")) == nullptr) {
      const int error = errno;
      close(fd);
      Release();
      errno = error;
    }
    return;
  }
  errno = EEXIST;
}

WrittenFile::~WrittenFile() { Abandon(); }

// The file or pipe others may write to as well (the run's own log, a pipe several runs share)
// takes the text in whole lines, as standard output does.
void WrittenFile::KeepLinesWholeWhereShared() {
  if (stream_ == nullptr) return;
  const long piece = korvan::WholeLinePieceFor(fileno(stream_));
  if (piece < 0) return;
  if (std::FILE* whole = korvan::OpenWholeLineStream(fileno(stream_), stream_, size_t(piece))) stream_ = whole;
}

// A named pipe whose reader goes away raises SIGPIPE at the next write, which ends the run: a
// viewer closed early would cost the whole calculation. While the pipe is written the signal is
// held back in this thread, so the write fails (EPIPE) and the function reports it as any other
// failed write; the signal it raised is taken away again before it is let through.
void WrittenFile::GuardNamedPipe() {
  struct stat info {};
  if (stream_ == nullptr || fstat(fileno(stream_), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipe, &heldMask_) != 0) return;
  pipeHeld_ = !sigismember(&heldMask_, SIGPIPE);  // held already: nothing to undo
}

void WrittenFile::ReleaseNamedPipe() {
  if (!pipeHeld_) return;
  pipeHeld_ = false;
  const int error = errno;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const struct timespec now {0, 0};
    (void)sigtimedwait(&pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &heldMask_, nullptr);
  errno = error;
}

void WrittenFile::Release() {
  if (kind_ == Kind::Replace && !temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  ReleaseSlot(slot_);
}

void WrittenFile::Abandon() {
  if (stream_ == nullptr) {
    Release();
    return;
  }
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (kind_ == Kind::Append) {
    // Text still buffered is dropped (the close would append it), then what reached the file is
    // cut off again.
    __fpurge(stream);
    if (!temporary_.empty())
      RemoveIfStill(temporary_.c_str(), fileno(stream));
    else
      (void)ftruncate(fileno(stream), appendStart_);
    temporary_.clear();
    ReleaseSlot(slot_);
    std::fclose(stream);
    return;
  }
  std::fclose(stream);
  ReleaseNamedPipe();
  Release();
}

bool WrittenFile::Commit() {
  if (stream_ == nullptr) {
    ReportFailure(target_);
    return false;
  }
  std::FILE* stream = stream_;
  if (kind_ == Kind::Direct) {
    stream_ = nullptr;
    const bool failed = std::ferror(stream) != 0;
    const bool closed = std::fclose(stream) == 0;
    // A named pipe's signal is taken back before the failure is reported: the report goes to the
    // standard output, and when that is a closed pipe too, its own signal ends the run there.
    ReleaseNamedPipe();
    if (failed || !closed) {
      ReportFailure(target_);
      return false;
    }
    return true;
  }
  bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  if (kind_ == Kind::Append) {
    if (!written) {
      Abandon();
      ReportFailure(target_);
      return false;
    }
    // A file this append made has a new name in its folder, which a machine that stops soon after
    // could lose with the records in it: the records reach the disk, then the name (as a replaced
    // file's does). Appends to a file that was there cost no sync, as before.
    const bool created = !temporary_.empty();
    if (created && fsync(fileno(stream)) != 0 && errno != EINVAL && errno != EROFS) {
      Abandon();
      ReportFailure(target_);
      return false;
    }
    temporary_.clear();
    ReleaseSlot(slot_);
    stream_ = nullptr;
    if (std::fclose(stream) != 0) {
      ReportFailure(target_);
      return false;
    }
    if (created) SyncFolder(final_);
    return true;
  }
  stream_ = nullptr;
  // The content reaches the disk before the name does: a machine that stops right after the
  // rename then shows the whole new file, never an empty or short one under the old name. A
  // file system that cannot sync (EINVAL, EROFS) has nothing to wait for.
  if (written && fsync(fileno(stream)) != 0 && errno != EINVAL && errno != EROFS) written = false;
  written = std::fclose(stream) == 0 && written;
  if (written) written = std::rename(temporary_.c_str(), final_.c_str()) == 0;
  if (written) {
    temporary_.clear();  // it is the target now
    SyncFolder(final_);
  }
  Release();
  if (!written) ReportFailure(target_);
  return written;
}

bool WriteWholeFile(const char* path, const std::string& text) {
  WrittenFile file(path, "w");
  if (!file) {
    ReportFailure(path == nullptr ? "(null)" : path);
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), file.Stream());
  return file.Commit();
}

bool OpenedForWriting(const WrittenFile& file, const char* path, const char* mode) {
  if (file) return true;
  const int error = errno;
  korvan::progress::BeforeStandardOutput();
  std::printf("ERROR\nCan't open %s for writing with mode %s.\n", path ? path : "(null)", mode ? mode : "(null)");
  std::fflush(stdout);
  errno = error;
  return false;
}

std::string korvan::WriteFailureReason(int error, const std::string& path) {
  if (error == 0) return std::string();
  // The system's text alone ("No such device or address") would not tell what to do. Opening
  // gives it for a named pipe that nobody reads, but also for a socket, which no file can be
  // written to, and for a device file whose device is not there.
  struct stat info {};
  if (error == ENXIO && stat(path.c_str(), &info) == 0) {
    if (S_ISFIFO(info.st_mode)) return " (No such device or address: a named pipe that no process reads)";
    if (S_ISSOCK(info.st_mode)) return " (No such device or address: a socket, which cannot be written as a file)";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
      return " (No such device or address: a device file without its device)";
  }
  // A name that opens no file but stands for a descriptor (/dev/stdout, /dev/fd/N) gives it
  // for one this process holds for reading only, or a standard stream closed at the start (which
  // holds /dev/null for reading in its place).
  if (error == EBADF) return " (Bad file descriptor: not open for writing)";
  return std::string(" (") + std::strerror(error) + ")";
}

bool CloseWrittenFile(std::FILE* file, const char* path) {
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) {
    ReportFailure(path);
    return false;
  }
  return true;
}

namespace korvan {

void InstallFileCleanupOnSignals() {
  // A write past the file-size limit raises SIGXFSZ, whose default ends the run, results and all;
  // caught, the write fails with EFBIG instead, and the function writing reports it as it reports
  // a full disk. Caught by a handler that does nothing rather than ignored, so that programs the
  // script starts (os.execute, io.popen) get the default back.
  struct sigaction fileSize {};
  sigaction(SIGXFSZ, nullptr, &fileSize);
  if (fileSize.sa_handler != SIG_IGN) {
    std::memset(&fileSize, 0, sizeof fileSize);
    fileSize.sa_handler = FileSizeLimitReached;
    fileSize.sa_flags = SA_RESTART;
    sigemptyset(&fileSize.sa_mask);
    sigaction(SIGXFSZ, &fileSize, nullptr);
  }
  for (int signal : kEndingSignals) {
    struct sigaction& action = gEndingAction[EndingIndex(signal)];
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    if (old.sa_handler == SIG_IGN) {
      action.sa_handler = SIG_IGN;  // nohup and background jobs keep their ignored signal
    } else {
      action.sa_sigaction = EndOnSignal;
      action.sa_flags = SA_SIGINFO;
      // One cleanup at a time: the other ending signals wait until the handler has run.
      for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    }
    sigaction(signal, &action, nullptr);
  }
  gEndingInstalled.store(true, std::memory_order_release);
}

bool WriteWholeLinesWhereShared(std::FILE* stream, char* buffer, size_t size) {
  // Each write of a file open for appending lands at its end in one piece; a stream that fills
  // its whole buffer before it writes cuts lines at the buffer's edge, where another run's text
  // then comes in between.
  const int fd = stream == nullptr ? -1 : fileno(stream);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) == 0) return false;
  return setvbuf(stream, buffer, _IOLBF, size) == 0;
}

bool NoteScriptFile(std::FILE* file) {
  struct stat info {};
  const int fd = file == nullptr ? -1 : fileno(file);
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const long self = ThisThread();
  for (ScriptFileSlot& slot : gScriptFiles) {
    std::FILE* expected = nullptr;
    if (!slot.file.compare_exchange_strong(expected, kClaimedScriptSlot, std::memory_order_acquire)) continue;
    slot.thread = self;
    slot.file.store(file, std::memory_order_release);
    return true;
  }
  return false;
}

void ForgetScriptFile(std::FILE* file) {
  if (file == nullptr) return;
  for (ScriptFileSlot& slot : gScriptFiles) {
    std::FILE* expected = file;
    if (slot.file.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
  }
}

void SendScriptWritesTo(const char* path) {
  const int error = errno;
  struct stat named {};
  if (path == nullptr || stat(path, &named) != 0 || !S_ISREG(named.st_mode)) {
    errno = error;
    return;
  }
  const long self = ThisThread();
  for (ScriptFileSlot& slot : gScriptFiles) {
    std::FILE* file = slot.file.load(std::memory_order_acquire);
    if (file == nullptr || file == kClaimedScriptSlot || slot.thread != self) continue;
    struct stat held {};
    if (fstat(fileno(file), &held) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
    const char here = 0;
    const bool marked = BeginScriptFileUse(&here);
    (void)std::fflush(file);
    if (marked) EndScriptFileUse();
  }
  errno = error;
}

bool BeginScriptFileUse(const void* frame) {
  const uintptr_t here = reinterpret_cast<uintptr_t>(frame);
  const uintptr_t at = gScriptFileUseAt.load(std::memory_order_acquire);
  // Beneath the call under way (a collector's close inside a write): that call ends the use.
  if (at != 0 && here < at) return false;
  // None, or one an error jumped out of: its frame lay beneath this one.
  gScriptFileUseAt.store(here, std::memory_order_release);
  return true;
}

void EndScriptFileUse() {
  gScriptFileUseAt.store(0, std::memory_order_release);
  // A signal that came during the call ends the run now.
  if (const int deferred = gDeferredSignal.load(std::memory_order_acquire); deferred != 0) raise(deferred);
}

void ScriptFileUseLeft(const void* catcher) {
  const uintptr_t at = gScriptFileUseAt.load(std::memory_order_acquire);
  if (at != 0 && at < reinterpret_cast<uintptr_t>(catcher)) EndScriptFileUse();
}

void EndScriptFiles() { gScriptFilesEnded.store(true, std::memory_order_release); }

void RestoreEndingSignal(int signal) {
  if (gEndingInstalled.load(std::memory_order_acquire) && EndingIndex(signal) >= 0) {
    sigaction(signal, &gEndingAction[EndingIndex(signal)], nullptr);
  } else {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
  }
}

}  // namespace korvan
