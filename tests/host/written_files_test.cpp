// Writers of text files report a file whose text is lost (a full device) or that does not open,
// and succeed on an ordinary file; the writer of named files replaces them whole or not at all.
#include "host/written_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "private_dir_fixture.h"
#include "host/progress.h"
#include "host/verbosity.h"
#include "numeric/spectrum_record.h"
#include "numeric/spectrum_text.h"

// Every fsync of this test program passes here on its way to the system: a test can see which
// folders were synced, what their watched file was at that moment, and make a folder's sync fail
// as on a file system that refuses it.
namespace {
std::atomic<int> gFolderSyncs{0};
std::atomic<ino_t> gWatchedAtFolderSync{0};
std::atomic<bool> gFolderSyncRefused{false};
std::string gWatchedFile;  // set by the test while nothing else writes
// Syncs of the watched file itself before its folder's first sync.
std::atomic<int> gWatchedSyncsBeforeFolder{0};
}  // namespace

extern "C" int fsync(int fd) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && gFolderSyncs == 0 && !gWatchedFile.empty()) {
    struct stat watched {};
    if (stat(gWatchedFile.c_str(), &watched) == 0 && watched.st_ino == info.st_ino && watched.st_dev == info.st_dev)
      ++gWatchedSyncsBeforeFolder;
  }
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ++gFolderSyncs;
    struct stat watched {};
    if (!gWatchedFile.empty() && stat(gWatchedFile.c_str(), &watched) == 0) gWatchedAtFolderSync = watched.st_ino;
    if (gFolderSyncRefused) {
      errno = EINVAL;
      return -1;
    }
  }
  return int(syscall(SYS_fsync, fd));
}

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Writer {
  const char* name;
  std::function<int(const char* path)> write;
};

TEST(WrittenFiles, WritersReportFilesThatCannotBeWritten) {
  TimeType timing;
  ASSERT_EQ(InitializeTiming(&timing), 0);
  BeginTiming("step", &timing);
  EndTiming("step", &timing);
  SpectraType templ;
  templ.NE = 4;
  templ.Emax = 1.0;
  templ.dE = 0.25;
  SpectraType spectrum;
  ASSERT_EQ(SpectrumAllocate(templ, &spectrum), 0);
  const Writer writers[] = {
      {"FilePrintTiming", [&](const char* path) { return FilePrintTiming(timing, path, "w"); }},
      {"FilePrintSpectra", [&](const char* path) { return FilePrintSpectra(&spectrum, 1, path, "w"); }},
  };
  const std::string ordinary = testing::TempDir() + "written_files_test_" + std::to_string(getpid()) + ".txt";
  for (const Writer& w : writers) {
    CaptureStdout();
    EXPECT_EQ(w.write("/dev/full"), 1) << w.name;
    EXPECT_EQ(GetCapturedStdout(), "ERROR\nWriting to /dev/full failed.\n") << w.name;
    CaptureStdout();
    EXPECT_EQ(w.write("/no_such_directory/file"), 1) << w.name;
    EXPECT_EQ(GetCapturedStdout(), "ERROR\nCan't open /no_such_directory/file for writing with mode w.\n") << w.name;
    EXPECT_EQ(w.write(ordinary.c_str()), 0) << w.name;
    std::FILE* f = std::fopen(ordinary.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(std::fgetc(f), EOF) << w.name << ": the file holds the text";
    std::fclose(f);
    std::remove(ordinary.c_str());
  }
  FreeTiming(&timing);
}

TEST(WrittenFiles, CloseWrittenFileSeesAnEarlierFailedWrite) {
  // The buffered text goes out at the close; a file whose error flag is set fails even when the
  // close itself succeeds.
  std::FILE* f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("text", f);
  std::fflush(f);
  ASSERT_NE(std::ferror(f), 0);
  CaptureStdout();
  EXPECT_FALSE(CloseWrittenFile(f, "/dev/full"));
  EXPECT_EQ(GetCapturedStdout(), "ERROR\nWriting to /dev/full failed.\n");
  const std::string ordinary = testing::TempDir() + "written_files_close_" + std::to_string(getpid()) + ".txt";
  f = std::fopen(ordinary.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("text", f);
  EXPECT_TRUE(CloseWrittenFile(f, ordinary.c_str()));
  std::remove(ordinary.c_str());
}

}  // namespace

// The writer of named files: a replaced file holds its old or its whole new content, never a
// part; an append adds a whole record or nothing; no temporary is ever left behind.
namespace {

class SafeWrites : public PrivateDirFiles {
 protected:
  SafeWrites() : PrivateDirFiles("safe_writes") {}
  // Every name in the directory, so that a stray temporary shows.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs `work` in a child process under a file-size limit of `limit` bytes (SIGXFSZ ignored, so
  // that a write past it fails as on a full device); the child's exit status.
  static int UnderSizeLimit(rlim_t limit, const std::function<int()>& work) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit r{limit, limit};
      setrlimit(RLIMIT_FSIZE, &r);
      std::_Exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(SafeWrites, ReplacesWholeOnCommitOnly) {
  const std::string path = Write("table.txt", "old\n");
  {
    WrittenFile file(path.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs("new text\n", file.Stream());
    EXPECT_EQ(Contents(path), "old\n") << "nothing shows before the commit";
    EXPECT_EQ(Names().size(), 2u) << "the temporary lies beside the target";
    EXPECT_TRUE(file.Commit());
  }
  EXPECT_EQ(Contents(path), "new text\n");
  {
    WrittenFile dropped(path.c_str(), "w");
    ASSERT_TRUE(dropped);
    std::fputs("lost", dropped.Stream());
    // Dropped without a commit, as when a writer throws half-way.
  }
  {
    WrittenFile abandoned(path.c_str(), "wb");
    ASSERT_TRUE(abandoned);
    std::fputs("lost", abandoned.Stream());
    abandoned.Abandon();
  }
  EXPECT_EQ(Contents(path), "new text\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"table.txt"});
  const std::string fresh = Path("fresh.txt");
  EXPECT_TRUE(WriteWholeFile(fresh.c_str(), "made"));
  EXPECT_EQ(Contents(fresh), "made");
}

TEST_F(SafeWrites, KeepsPermissionsLinksAndRefusals) {
  // The replaced file keeps its mode; a new file gets the one the creation mask gives.
  const std::string path = Write("kept.txt", "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteWholeFile(path.c_str(), "new"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  const mode_t mask = umask(022);
  umask(mask);
  const std::string fresh = Path("fresh.txt");
  ASSERT_TRUE(WriteWholeFile(fresh.c_str(), "x"));
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
  // A symbolic link stays a link; the file it names gets the new content.
  const std::string link = Path("link.txt");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteWholeFile(link.c_str(), "through the link"));
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Contents(path), "through the link");
  // A file the user may not write is refused and untouched (root may write anything).
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(path.c_str(), 0440), 0);
    WrittenFile refused(path.c_str(), "w");
    EXPECT_FALSE(refused);
    EXPECT_EQ(Contents(path), "through the link");
  }
  // Other modes and missing folders open nothing.
  EXPECT_FALSE(WrittenFile(path.c_str(), "r+"));
  EXPECT_FALSE(WrittenFile(Path("no/such/file").c_str(), "w"));
  EXPECT_FALSE(WrittenFile(nullptr, "w"));
  // A device is written as it is, and its failure reported.
  WrittenFile full("/dev/full", "w");
  ASSERT_TRUE(full);
  std::fputs("text", full.Stream());
  CaptureStdout();
  EXPECT_FALSE(full.Commit());
  EXPECT_EQ(GetCapturedStdout(), "ERROR\nWriting to /dev/full failed.\n");
  for (const std::string& name : Names()) EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
}

TEST_F(SafeWrites, AppendsWholeRecordsOrNothing) {
  const std::string path = Write("log.txt", "first\n");
  {
    WrittenFile file(path.c_str(), "a");
    ASSERT_TRUE(file);
    std::fputs("second\n", file.Stream());
    EXPECT_TRUE(file.Commit());
  }
  {
    WrittenFile file(path.c_str(), "a");
    ASSERT_TRUE(file);
    // More than the stream's buffer, so that part of it has reached the file.
    for (int i = 0; i < 10000; ++i) std::fputs("part of a lost record\n", file.Stream());
    file.Abandon();
  }
  EXPECT_EQ(Contents(path), "first\nsecond\n");
  // An append that made the file and failed leaves no file.
  const std::string made = Path("made.txt");
  {
    WrittenFile file(made.c_str(), "ab");
    ASSERT_TRUE(file);
    std::fputs("x", file.Stream());
  }
  EXPECT_FALSE(Exists(made));
  // On a full device the record is cut off again.
  const int status = UnderSizeLimit(16384, [&] {
    WrittenFile file(path.c_str(), "a");
    if (!file) return 2;
    for (int i = 0; i < 10000; ++i) std::fputs("a record too long for the device\n", file.Stream());
    return file.Commit() ? 0 : 1;
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Contents(path), "first\nsecond\n");
}

TEST_F(SafeWrites, FullDeviceLeavesTheTargetAsItWas) {
  // Every table writer fails under the limit, reports it, and leaves the old file and no
  // temporary behind.
  SpectraType templ;
  templ.NE = 20000;
  templ.Emax = 1.0;
  templ.dE = 1.0 / 20000;
  SpectraType spectrum;
  ASSERT_EQ(SpectrumAllocate(templ, &spectrum), 0);
  const std::string path = Write("spectrum.dat", "an older table\n");
  std::string seen;
  const int status = UnderSizeLimit(65536, [&] { return FilePrintSpectra(&spectrum, 1, path.c_str(), "w"); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Contents(path), "an older table\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"spectrum.dat"});
  EXPECT_EQ(FilePrintSpectra(&spectrum, 1, path.c_str(), "w"), 0);
  EXPECT_GT(Contents(path).size(), size_t(65536));
}

TEST_F(SafeWrites, EndingSignalRemovesTemporariesAndUndoesAppends) {
  // A child with the program's handler is stopped in the middle of a replacement and of an
  // append; it dies of the signal, and both files are as they were before. Every signal that
  // ends a run from outside counts: a closed terminal, Ctrl-\, a batch system's warning or CPU
  // limit, a pipe whose reader is gone (the shell's file-size limit is a failed write instead, see
  // FileSizeLimitFailsTheWriteWithoutATemporary).
  const std::string replaced = Write("replaced.txt", "old replaced\n");
  const std::string appended = Write("appended.txt", "old appended\n");
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM}) {
    SCOPED_TRACE(strsignal(signal));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      // The test runner may have been started with some of them ignored (nohup); SIGQUIT would
      // leave a core file.
      std::signal(signal, SIG_DFL);
      const struct rlimit noCore {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      korvan::InstallFileCleanupOnSignals();
      WrittenFile a(replaced.c_str(), "w");
      WrittenFile b(appended.c_str(), "a");
      for (int i = 0; i < 10000; ++i) {
        std::fputs("new text that never arrives\n", a.Stream());
        std::fputs("new text that never arrives\n", b.Stream());
      }
      std::fflush(a.Stream());
      std::fflush(b.Stream());
      (void)write(ready[1], "r", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_GT(Contents(appended).size(), size_t(100000)) << "the append has reached the file";
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Contents(replaced), "old replaced\n");
    EXPECT_EQ(Contents(appended), "old appended\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"appended.txt", "replaced.txt"}));
  }
}

TEST_F(SafeWrites, RunEndsWithTheFirstSignalWhateverComesDuringTheCleanup) {
  // The handler takes the progress line off standard error and says where the run stopped. A
  // signal that comes meanwhile is held back until the handler returns. The SIGPIPE of that very
  // line on a standard error whose reader was gone went to the same thread as the first signal's
  // own re-raise and, of lower number, was let through first: a batch system's SIGTERM ended the
  // run as 141. A second signal from outside (Ctrl-C while the line waits on a full pipe) must
  // not change the status either.
  struct Case {
    const char* name;
    bool readerGone;  // standard error a pipe nobody reads any more; else a full one, then read
    int second;       // sent once the handler waits in its write (0: none)
  };
  const Case cases[] = {{"a standard error whose reader is gone", true, 0},
                        {"SIGINT while the stop line waits on a full pipe", false, SIGINT}};
  const std::string path = Write("table.txt", "old table\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int err[2], ready[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      std::signal(SIGPIPE, SIG_IGN);  // the line's first draw meets the same pipe
      dup2(err[1], STDERR_FILENO);
      close(err[1]);
      if (c.readerGone) close(err[0]);
      korvan::progress::Configure(stderr, true, 0.0, 0.0, 80);
      const korvan::progress::Scope task("Export");
      korvan::progress::Step(1, 10);
      if (!c.readerGone) {
        // The pipe filled up to the last byte: the handler's first write waits.
        fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
        const std::string block(4096, 'x');
        while (write(STDERR_FILENO, block.data(), block.size()) > 0) {
        }
        while (write(STDERR_FILENO, "x", 1) > 0) {
        }
        fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) & ~O_NONBLOCK);
      }
      std::signal(SIGPIPE, SIG_DFL);
      for (int signal : {SIGTERM, SIGINT}) std::signal(signal, SIG_DFL);
      korvan::InstallFileCleanupOnSignals();
      WrittenFile file(path.c_str(), "w");
      std::fputs("new text that never arrives\n", file.Stream());
      std::fflush(file.Stream());
      (void)!write(ready[1], "r", 1);
      for (;;) pause();
    }
    close(err[1]);
    close(ready[1]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    if (c.readerGone) close(err[0]);
    kill(pid, SIGTERM);
    if (!c.readerGone) {
      // Until the handler waits in write(2) (system call 1), at most 2 s.
      const std::string calls = "/proc/" + std::to_string(pid) + "/syscall";
      for (int i = 0; i < 400 && Contents(calls).rfind("1 ", 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      kill(pid, c.second);
      char buffer[65536];
      while (read(err[0], buffer, sizeof buffer) > 0) {
      }
      close(err[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << strsignal(WTERMSIG(status));
    EXPECT_EQ(Contents(path), "old table\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"table.txt"});
  }
}

TEST_F(SafeWrites, FileSizeLimitFailsTheWriteWithoutATemporary) {
  // `ulimit -f` with SIGXFSZ at its default when the run starts: the write past the limit must
  // fail as on a full disk (EFBIG), reported by the writer, not end the run with every result not
  // yet written; the older file stays, the temporary goes. Replacing and appending alike.
  for (const char* mode : {"w", "a"}) {
    SCOPED_TRACE(mode);
    const std::string path = Write("table.txt", "old table\n");
    std::fflush(stdout);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      std::signal(SIGXFSZ, SIG_DFL);
      const struct rlimit noCore {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      korvan::InstallFileCleanupOnSignals();
      const rlimit r{16384, 16384};
      setrlimit(RLIMIT_FSIZE, &r);
      WrittenFile file(path.c_str(), mode);
      for (int i = 0; i < 10000; ++i) std::fputs("a line of a table too long for the limit\n", file.Stream());
      const bool committed = file.Commit();
      const int error = errno;
      (void)write(report[1], &error, sizeof error);
      std::_Exit(committed ? 0 : 1);
    }
    close(report[1]);
    int error = 0;
    const bool reported = read(report[0], &error, sizeof error) == ssize_t(sizeof error);
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(reported);
    EXPECT_EQ(error, EFBIG) << strerror(error);
    EXPECT_EQ(Contents(path), "old table\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"table.txt"});
  }
}

TEST_F(SafeWrites, ProgramsStartedFromTheRunKeepTheFileSizeSignal) {
  // The run survives its file-size limit; a program it starts (os.execute) gets the signal's
  // default back, as it would from the shell, not an ignored one inherited.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    korvan::InstallFileCleanupOnSignals();
    const struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execl("/bin/sh", "sh", "-c", "kill -XFSZ $$; exit 7", static_cast<char*>(nullptr));
    std::_Exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
}

TEST_F(SafeWrites, ReplacedFileReachesTheDiskUnderItsNewName) {
  // After the rename the folder is synced, so that a machine stopping right after cannot bring the
  // old version back: the sync must come after the rename (the name already leads to the new
  // file). A folder that refuses to sync is no failed write.
  const std::string path = Write("table.txt", "old table\n");
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "folder sync refused" : "folder synced");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    gWatchedFile = path;
    gFolderSyncs = 0;
    gWatchedAtFolderSync = 0;
    gFolderSyncRefused = refused;
    const bool written = WriteWholeFile(path.c_str(), "new table\n");
    gFolderSyncRefused = false;
    gWatchedFile.clear();
    EXPECT_TRUE(written);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(gFolderSyncs.load(), 1);
    EXPECT_EQ(gWatchedAtFolderSync.load(), after.st_ino);
    EXPECT_EQ(Contents(path), "new table\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"table.txt"});
    Write("table.txt", "old table\n");
  }
}

TEST_F(SafeWrites, AppendThatMakesItsFileReachesTheDiskUnderItsName) {
  // An append that makes its file gives the folder a new name: the records reach the disk, then the
  // folder, as for a replaced file; appends to a file that was there sync nothing (their cost stays).
  // An append that made the file and wrote nothing leaves no file and syncs nothing.
  struct Case {
    const char* name;
    bool existing;
    const char* record;
    bool refused;
    int folderSyncs;
    const char* contents;  // nullptr: no file afterwards
  };
  const Case cases[] = {
      {"made", false, "a record\n", false, 1, "a record\n"},
      {"made, folder sync refused", false, "a record\n", true, 1, "a record\n"},
      {"there already", true, "a record\n", false, 0, "old record\na record\n"},
      {"made, nothing written", false, nullptr, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("log.txt");
    std::remove(path.c_str());
    if (c.existing) Write("log.txt", "old record\n");
    gWatchedFile = path;
    gFolderSyncs = 0;
    gWatchedSyncsBeforeFolder = 0;
    gFolderSyncRefused = c.refused;
    bool committed = true;
    {
      WrittenFile file(path.c_str(), "a");
      ASSERT_TRUE(file);
      if (c.record != nullptr) {
        std::fputs(c.record, file.Stream());
        committed = file.Commit();
      }
    }
    gFolderSyncRefused = false;
    gWatchedFile.clear();
    EXPECT_TRUE(committed);
    EXPECT_EQ(gFolderSyncs.load(), c.folderSyncs);
    if (c.folderSyncs > 0) {
      EXPECT_EQ(gWatchedSyncsBeforeFolder.load(), 1);
    }
    if (c.contents != nullptr) {
      EXPECT_EQ(Contents(path), c.contents);
      EXPECT_EQ(Names(), std::vector<std::string>{"log.txt"});
    } else {
      EXPECT_EQ(Names(), std::vector<std::string>{});
    }
  }
}

TEST_F(SafeWrites, LinksToFilesNotYetMadeStayLinks) {
  // A link to a file that does not exist yet makes that file, as opening the link would; the link
  // is neither replaced by a plain file nor left dangling. The same for an append.
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  const std::string link = Path("table.txt"), appendLink = Path("log.txt");
  ASSERT_EQ(symlink("sub/table.txt", link.c_str()), 0);
  ASSERT_EQ(symlink("sub/log.txt", appendLink.c_str()), 0);
  ASSERT_TRUE(WriteWholeFile(link.c_str(), "new table"));
  {
    WrittenFile file(appendLink.c_str(), "a");
    ASSERT_TRUE(file);
    std::fputs("a record\n", file.Stream());
    EXPECT_TRUE(file.Commit());
  }
  struct stat info {};
  for (const std::string& name : {link, appendLink}) {
    ASSERT_EQ(lstat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
  }
  EXPECT_EQ(Contents(Path("sub/table.txt")), "new table");
  EXPECT_EQ(Contents(Path("sub/log.txt")), "a record\n");
  // Links that lead round in a circle name no file: refused, as opening them is, and kept.
  ASSERT_EQ(symlink("loop_b", Path("loop_a").c_str()), 0);
  ASSERT_EQ(symlink("loop_a", Path("loop_b").c_str()), 0);
  for (const char* mode : {"w", "a"}) {
    errno = 0;
    EXPECT_FALSE(WrittenFile(Path("loop_a").c_str(), mode)) << mode;
    EXPECT_EQ(errno, ELOOP) << mode;
  }
  ASSERT_EQ(lstat(Path("loop_a").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Names(), (std::vector<std::string>{"log.txt", "loop_a", "loop_b", "sub", "table.txt"}));
}

TEST_F(SafeWrites, StandardOutputInAFileIsWrittenInItsPlace) {
  // `korvan run.lua > out.log` with a table printed to /dev/stdout: the table goes into the log
  // between what came before and after it. Replacing the log (the file the link resolves to)
  // would lose both, and everything printed later would go to a file no longer there.
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1"}) {
    for (const char* mode : {"w", "a"}) {
      const std::string log = Path("out.log");
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) std::_Exit(3);
        std::printf("before\n");
        WrittenFile file(name, mode);
        if (!file) std::_Exit(2);
        std::fputs("table\n", file.Stream());
        const bool done = file.Commit();
        std::printf("after\n");
        std::fflush(stdout);
        std::_Exit(done ? 0 : 1);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << name << " " << mode;
      EXPECT_EQ(Contents(log), "before\ntable\nafter\n") << name << " " << mode;
      EXPECT_EQ(Names(), std::vector<std::string>{"out.log"}) << name << " " << mode;
    }
  }
}

TEST_F(SafeWrites, DescriptorOpenForReadingOnlyIsNeverWritten) {
  // A file the process holds for reading (standard output given as `1< data.txt`, a file the
  // script reads) named by its descriptor: opening the /proc name anew would have emptied it.
  const std::string data = Write("data.txt", "precious\n");
  const int fd = open(data.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string number = std::to_string(fd);
  for (const std::string& name : {"/dev/fd/" + number, "/proc/self/fd/" + number, "/proc/thread-self/fd/" + number}) {
    for (const char* mode : {"w", "a"}) {
      errno = 0;
      WrittenFile file(name.c_str(), mode);
      EXPECT_FALSE(file) << name << " " << mode;
      EXPECT_EQ(errno, EBADF) << name << " " << mode;
      if (file) std::fputs("overwritten\n", file.Stream());
    }
  }
  close(fd);
  EXPECT_EQ(Contents(data), "precious\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"data.txt"});
}

TEST_F(SafeWrites, FileWhosePathIsNearTheLimitIsReplaced) {
  // A path a few characters short of PATH_MAX opens; its temporary, longer by the suffix, did
  // not ("File name too long"), so the file could not be written at all.
  // Folders of a length that leaves a base name of 40 characters to the whole path.
  const size_t folderLength = PATH_MAX - 12 - 40;
  std::string folder = dir_;
  while (folder.size() + 102 < folderLength) folder += "/" + std::string(100, 'd');
  folder += "/" + std::string(folderLength - folder.size() - 1, 'e');
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + std::string(40, 't');
  ASSERT_EQ(path.size(), size_t(PATH_MAX - 11));
  { std::ofstream(path) << "old table\n"; }
  ASSERT_EQ(Contents(path), "old table\n");
  WrittenFile file(path.c_str(), "w");
  ASSERT_TRUE(file) << std::strerror(errno);
  std::fputs("new table\n", file.Stream());
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(Contents(path), "new table\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{path.substr(folder.size() + 1)});
}

TEST_F(SafeWrites, TemporaryNamesAreUnique) {
  // Two writes of one target at once each have their own temporary; the last commit wins whole.
  const std::string path = Path("shared.txt");
  WrittenFile a(path.c_str(), "w");
  WrittenFile b(path.c_str(), "w");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  std::fputs("from a", a.Stream());
  std::fputs("from b, longer", b.Stream());
  EXPECT_EQ(Names().size(), 2u);
  EXPECT_TRUE(a.Commit());
  EXPECT_EQ(Contents(path), "from a");
  EXPECT_TRUE(b.Commit());
  EXPECT_EQ(Contents(path), "from b, longer");
  EXPECT_EQ(Names(), std::vector<std::string>{"shared.txt"});
}

TEST_F(SafeWrites, TemporaryLeftByAKilledRunIsNamedAndLeftAlone) {
  // SIGKILL gives no chance to clean up: a child killed in the middle of a replacement leaves its
  // temporary. The first write into that folder names it on standard error, with the file it was
  // meant to be, and leaves it alone; the target gets its new version as usual.
  const std::string target = Write("table.txt", "old\n");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t killed = fork();
  if (killed == 0) {
    WrittenFile w(target.c_str(), "w");
    std::fputs("half of a new tab", w.Stream());
    std::fflush(w.Stream());
    raise(SIGKILL);
    std::_Exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  const std::string left = names[1];
  ASSERT_EQ(left.rfind("table.txt.part-" + std::to_string(killed) + "-", 0), 0u) << left;
  // A run still going (here a child that waits) may be writing its temporary; the short form of
  // a long name; names that only look like temporaries.
  const pid_t running = fork();
  if (running == 0) {
    pause();
    std::_Exit(0);
  }
  const std::string dead = std::to_string(killed);
  Write("table.txt.part-" + std::to_string(running) + "-0-Abc123", "a run still writing");
  // The number of a process that started only after the file was last written (an hour ago
  // here) belongs to another program now: its writer has ended.
  const std::string reused = "table.txt.part-" + std::to_string(running) + "-7-Old123";
  Write(reused, "an hour old");
  const struct timeval anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimes(Path(reused).c_str(), anHourAgo), 0);
  Write(".korvan.part-" + dead + "-3-zzzzzz", "cut");
  for (const char* name : {"table.txt.part-", "table.txt.part-12-0-abc", "table.txt.part-x-0-abcdef",
                           "table.txt.partial", ".part-1-0-abcdef", "table.txt.part-99999999999-0-abcdef",
                           "table.txt.part-1-0-ab.cde"})
    Write(name, "no temporary");
  testing::internal::CaptureStderr();
  {
    WrittenFile w(target.c_str(), "w");
    ASSERT_TRUE(w);
    std::fputs("new\n", w.Stream());
    EXPECT_TRUE(w.Commit());
  }
  const std::string named = testing::internal::GetCapturedStderr();
  kill(running, SIGKILL);
  waitpid(running, &status, 0);
  const std::string from = " is left from a run (process " + dead + ") that ended before it had written ";
  const std::string tail = " whole; it is no result and may be removed\n";
  // One line a file, in the order of their lines (the process numbers may come in any order).
  std::vector<std::string> expected = {
      "Warning: " + Path(".korvan.part-" + dead + "-3-zzzzzz") + from + "a file of a long name" + tail,
      "Warning: " + Path(left) + from + target + tail,
      "Warning: " + Path(reused) + " is left from a run (process " + std::to_string(running) +
          ") that ended before it had written " + target + tail};
  std::sort(expected.begin(), expected.end());
  std::string all;
  for (const std::string& line : expected) all += line;
  EXPECT_EQ(named, all);
  EXPECT_EQ(Contents(target), "new\n");
  EXPECT_EQ(Contents(Path(left)), "half of a new tab");
  // Named once in a run: the next write into the folder is quiet.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(WriteWholeFile(Path("other.txt").c_str(), "x"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Names().size(), 13u);
}

TEST_F(SafeWrites, LeftoverNamesAreShownWithoutControlCharacters) {
  // Another run's file names reach the terminal in the warning: a line end in one began a line of
  // its own, and an escape sequence coloured the screen or moved the cursor. They are shown with
  // the escapes of a script's strings; letters beyond ASCII stay as they are.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t gone = fork();
  if (gone == 0) std::_Exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(gone, &status, 0), gone);
  const std::string pid = std::to_string(gone);
  // {the name left, as it is shown}
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"two\nlines.txt", "two\\010lines.txt"},
      {"\x1b[31mred\x1b[0m.txt", "\\027[31mred\\027[0m.txt"},
      {"back\\slash \xc3\xa9t\xc3\xa9\xc2\x9b" "1.txt", "back\\\\slash \xc3\xa9t\xc3\xa9\\194\\155" "1.txt"},
      {"tab\tand del\x7f.txt", "tab\\009and del\\127.txt"},
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string suffix = ".part-" + pid + "-" + std::to_string(i) + "-abcdef";
    Write(cases[i].first + suffix, "cut");
    expected.push_back("Warning: " + Path(cases[i].second + suffix) + " is left from a run (process " + pid +
                       ") that ended before it had written " + Path(cases[i].second) +
                       " whole; it is no result and may be removed\n");
  }
  std::sort(expected.begin(), expected.end());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(WriteWholeFile(Path("new.txt").c_str(), "new\n"));
  const std::string named = testing::internal::GetCapturedStderr();
  std::string all;
  for (const std::string& line : expected) all += line;
  EXPECT_EQ(named, all);
  for (char c : named) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  EXPECT_EQ(Names().size(), cases.size() + 1);
}

}  // namespace

namespace {

class PipesOwnersAndRacingAppends : public PrivateDirFiles {
 protected:
  PipesOwnersAndRacingAppends() : PrivateDirFiles("pipes_owners_appends") {}
  // Until some lock waits ("->" in /proc/locks: the second appender is in its flock), at most 2 s.
  static void WaitForABlockedLock() {
    for (int i = 0; i < 400; ++i) {
      std::ifstream locks("/proc/locks");
      const std::string text((std::istreambuf_iterator<char>(locks)), std::istreambuf_iterator<char>());
      if (text.find("->") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PipesOwnersAndRacingAppends, NamedPipeIsWrittenWhileReadAndRefusedWithoutAReader) {
  // Opening a pipe for writing waits for a reader: a print to a pipe nobody reads hung the run.
  // Now it is refused at once (ENXIO), directly and through a link, in both modes; a pipe that a
  // process reads gets the text, and no temporary is made beside it.
  const std::string pipe = Path("pipe"), link = Path("link");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_EQ(symlink("pipe", link.c_str()), 0);
  for (const std::string& name : {pipe, link}) {
    for (const char* mode : {"w", "a"}) {
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(5);  // a wait for the reader ends the child, and the case fails
        errno = 0;
        WrittenFile file(name.c_str(), mode);
        std::_Exit(file ? 1 : errno == ENXIO ? 0 : 2);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << name << " " << mode << ": did not return";
      EXPECT_EQ(WEXITSTATUS(status), 0) << name << " " << mode;
      const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      {
        WrittenFile file(name.c_str(), mode);
        ASSERT_TRUE(file) << name << " " << mode;
        std::fputs("a table\n", file.Stream());
        EXPECT_EQ(Names(), (std::vector<std::string>{"link", "pipe"}));
        EXPECT_TRUE(file.Commit());
      }
      char text[64] = {};
      EXPECT_EQ(read(reader, text, sizeof text - 1), 8) << name << " " << mode;
      EXPECT_STREQ(text, "a table\n");
      close(reader);
    }
  }
  EXPECT_NE(korvan::WriteFailureReason(ENXIO, pipe).find("a named pipe that no process reads"), std::string::npos);
  // A reader that goes away in the middle (a viewer closed early): the write fails and is
  // reported, where SIGPIPE used to end the whole run; the signal is neither left pending nor
  // blocked afterwards.
  for (const char* mode : {"w", "a"}) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      std::signal(SIGPIPE, SIG_DFL);
      const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      WrittenFile file(pipe.c_str(), mode);
      if (reader < 0 || !file) std::_Exit(2);
      close(reader);
      for (int i = 0; i < 20000; ++i) std::fputs("a line of a table nobody reads\n", file.Stream());
      const int saved = dup(1);  // the report goes to /dev/null, not into the test's output
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      errno = 0;
      const bool committed = file.Commit();
      const int error = errno;
      dup2(saved, 1);
      sigset_t pending, blocked;
      sigpending(&pending);
      pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
      std::_Exit(committed                        ? 3
                 : error != EPIPE                 ? 4
                 : sigismember(&pending, SIGPIPE) ? 5
                 : sigismember(&blocked, SIGPIPE) ? 6
                                                  : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << mode << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << mode;
  }
}

// Opening fails with ENXIO for a socket and a device file without its device too; their reason
// said "a named pipe that no process reads".
TEST_F(PipesOwnersAndRacingAppends, SocketIsRefusedWithItsOwnReason) {
  const std::string path = Path("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) GTEST_SKIP() << "the test folder's path is too long for a socket";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  for (const char* mode : {"w", "a"}) {
    errno = 0;
    WrittenFile file(path.c_str(), mode);
    const int error = errno;
    EXPECT_FALSE(file) << mode;
    EXPECT_EQ(error, ENXIO) << mode << ": " << std::strerror(error);
    EXPECT_EQ(korvan::WriteFailureReason(error, path),
              " (No such device or address: a socket, which cannot be written as a file)");
  }
  close(s);
  EXPECT_EQ(Names(), std::vector<std::string>{"socket"});
  // Other reasons are the system's; so is ENXIO where the path is gone or an ordinary file.
  EXPECT_EQ(korvan::WriteFailureReason(ENOSPC, path), " (No space left on device)");
  EXPECT_EQ(korvan::WriteFailureReason(0, path), "");
  EXPECT_EQ(korvan::WriteFailureReason(ENXIO, Path("missing")), " (No such device or address)");
}

TEST_F(PipesOwnersAndRacingAppends, FailedRenameReportsAndLeavesNoTemporary) {
  // The last step can fail too: a folder made under the target's name while the text was written
  // (by another program, or a second run's mkdir) cannot be replaced by a file.
  const std::string path = Path("table.dat");
  WrittenFile file(path.c_str(), "w");
  ASSERT_TRUE(file);
  std::fputs("a table\n", file.Stream());
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Write("table.dat/inside", "kept");
  CaptureStdout();
  errno = 0;
  EXPECT_FALSE(file.Commit());
  const int error = errno;
  EXPECT_EQ(GetCapturedStdout(), "ERROR\nWriting to " + path + " failed.\n");
  EXPECT_TRUE(error == EISDIR || error == ENOTEMPTY || error == EEXIST) << std::strerror(error);
  EXPECT_EQ(Contents(Path("table.dat/inside")), "kept");
  EXPECT_EQ(Names(), std::vector<std::string>{"table.dat"});
}

TEST_F(PipesOwnersAndRacingAppends, ReplacedFileKeepsItsOwnerAndGroup) {
  // The new version is a new file: made by root (a batch job, a container) it became root's,
  // and the colleague whose file it was could no longer write it.
  const std::string path = Write("shared.dat", "old");
  uid_t owner = uid_t(-1);
  gid_t group = gid_t(-1);
  if (geteuid() == 0) {
    owner = 65534;
    group = 65534;
  } else {
    // Without root only a group of one's own can be given; the test needs a second one.
    std::vector<gid_t> groups(256);
    const int n = getgroups(int(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
      if (groups[size_t(i)] != getegid()) group = groups[size_t(i)];
    if (group == gid_t(-1)) GTEST_SKIP() << "no second group to give the file";
  }
  ASSERT_EQ(chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  ASSERT_TRUE(WriteWholeFile(path.c_str(), "new"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  if (owner != uid_t(-1)) {
    EXPECT_EQ(info.st_uid, owner);
  }
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(Contents(path), "new");
}

TEST_F(PipesOwnersAndRacingAppends, AppendThatWaitedGoesToTheFileNowUnderTheName) {
  // A second appender waits for the first one's lock. When the first one made the file and gives
  // up, it removes the file; when a whole new version replaces the file meanwhile, the old one is
  // no longer under the name. Either way the waiting record went into a file nobody sees.
  struct Case {
    const char* name;
    const char* before;  // the file before the first append, nullptr: none
    std::function<void(WrittenFile& first, const std::string& path)> meanwhile;
    const char* after;
  };
  const Case cases[] = {
      {"the first append made the file and gave up", nullptr,
       [](WrittenFile& first, const std::string&) { first.Abandon(); }, "second record\n"},
      {"the file was replaced while the first append held it", "old\n",
       [](WrittenFile& first, const std::string& path) {
         ASSERT_TRUE(WriteWholeFile(path.c_str(), "new version\n"));
         std::fputs("first record\n", first.Stream());
         EXPECT_TRUE(first.Commit());
       },
       "new version\nsecond record\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("log.txt");
    std::remove(path.c_str());
    if (c.before != nullptr) Write("log.txt", c.before);
    WrittenFile first(path.c_str(), "a");
    ASSERT_TRUE(first);
    std::fputs("first record\n", first.Stream());
    std::fflush(first.Stream());
    std::thread second([&] {
      WrittenFile file(path.c_str(), "a");
      if (!file) return;
      std::fputs("second record\n", file.Stream());
      file.Commit();
    });
    WaitForABlockedLock();
    c.meanwhile(first, path);
    second.join();
    EXPECT_EQ(Exists(path) ? Contents(path) : "(no file)", c.after);
    EXPECT_EQ(Names(), std::vector<std::string>{"log.txt"});
  }
}

// Root without the right to change the modes of other users' files (a container that keeps only
// CAP_CHOWN of root's rights): false when the right cannot be given up.
bool DropTheRightToChangeOthersModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_FOWNER / 32].effective &= ~(1u << (CAP_FOWNER % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// A file system that refuses every change of mode and owner (some network and FUSE mounts): the
// calls fail with EPERM. False when no filter can be installed.
bool RefuseModeAndOwnerChanges() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchown, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchownat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  struct sock_fprog program {};
  program.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
  program.filter = filter;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(PipesOwnersAndRacingAppends, ReplacementUnderRestrictedOwnersAndFileSystems) {
  // Where the owner, group or mode of the new version cannot be set as wanted, the text still
  // replaces the old one: losing a whole table over its mode bits is the worse outcome.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  struct Case {
    const char* name;
    uid_t owner;                  // of the old file
    gid_t group, folderGroup;     // folderGroup != -1: a set-group-id folder of that group
    mode_t mode;                  // of the old file
    std::function<bool()> limit;  // in the writing child; false: the case cannot be made here
    bool kept;                    // owner, group and mode expected as the old file's
  };
  const Case cases[] = {
      // New files in such a folder take its group; the old file's own group must come back.
      {"a folder that gives new files its group", 0, 0, 65534, 02775, [] { return true; }, true},
      // Giving the file away first left root unable to set its mode: the write failed.
      {"root that may give files away but not change their modes", 65534, 65534, gid_t(-1), 0664,
       DropTheRightToChangeOthersModes, true},
      {"a file system that refuses mode and owner changes", 65534, 65534, gid_t(-1), 0664, RefuseModeAndOwnerChanges,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Path("folder");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.folderGroup != gid_t(-1)) {
      ASSERT_EQ(chown(folder.c_str(), 0, c.folderGroup), 0);
      ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    }
    const std::string path = Write("folder/table.dat", "old");
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!c.limit()) std::_Exit(2);
      const int null = open("/dev/null", O_WRONLY);  // the report of a failure stays out of the test's output
      dup2(null, 1);
      std::_Exit(WriteWholeFile(path.c_str(), "new") ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) continue;  // no such limit on this machine
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failed";
    EXPECT_EQ(Contents(path), "new");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    if (c.kept) {
      EXPECT_EQ(info.st_uid, c.owner);
      EXPECT_EQ(info.st_gid, c.group);
      EXPECT_EQ(info.st_mode & 07777, c.mode);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"table.dat"});
  }
}

TEST_F(PipesOwnersAndRacingAppends, AppendWaitsForTheLeaseOfAFileServer) {
  // A file server (an NFS export, Samba) holds a lease on a file a client reads; an opener waits
  // until it is given back. An append opened without waiting (meant for named pipes only) failed
  // at once with EWOULDBLOCK instead, and the record was lost.
  const std::string path = Write("log.txt", "first record\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(stdout);
  const pid_t holder = fork();
  if (holder == 0) {
    // The break of the lease comes as SIGIO, whose default ends this process and so gives the
    // lease back.
    std::signal(SIGIO, SIG_DFL);
    const int fd = open(path.c_str(), O_RDONLY);
    const char answer = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    if (answer == 'n') std::_Exit(0);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 'n';
  (void)!read(ready[0], &answer, 1);
  close(ready[0]);
  if (answer != 'y') {
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "no lease can be taken here";
  }
  {
    WrittenFile file(path.c_str(), "a");
    EXPECT_TRUE(file) << std::strerror(errno);
    if (file) {
      std::fputs("second record\n", file.Stream());
      EXPECT_TRUE(file.Commit());
    }
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(Contents(path), "first record\nsecond record\n");
}

TEST_F(PipesOwnersAndRacingAppends, ClosedStandardOutputStillEndsTheRunAfterABrokenNamedPipe) {
  // The failure of a named pipe whose reader went away is reported on the standard output. When
  // that is a closed pipe too, its SIGPIPE ends the run as at any other print; held back with the
  // named pipe's own signal, it was taken away and the run went on with its output lost.
  const std::string pipe = Path("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    int out[2];
    if (::pipe(out) != 0) std::_Exit(2);
    close(out[0]);  // nobody reads the standard output
    dup2(out[1], 1);
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    WrittenFile file(pipe.c_str(), "w");
    if (reader < 0 || !file) std::_Exit(2);
    close(reader);
    for (int i = 0; i < 20000; ++i) std::fputs("a line of a table nobody reads\n", file.Stream());
    file.Commit();
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
      << (WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

namespace {

class AttributesAndLinks : public PrivateDirFiles {
 protected:
  AttributesAndLinks() : PrivateDirFiles("attributes_links") {}
  // The value of attribute `name` of `path`, "(none)" when it has none.
  static std::string Attribute(const std::string& path, const char* name) {
    std::vector<char> value(65536);
    const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
    return size < 0 ? "(none)" : std::string(value.data(), size_t(size));
  }
  // A POSIX ACL in the kernel's form: the owner rw, user `user` rw, the group r, mask rw, others r.
  static std::string AccessList(uid_t user) {
    struct Entry {
      uint16_t tag, permissions;
      uint32_t id;
    };
    const uint32_t version = 2, none = 0xffffffffu;
    const Entry entries[] = {{0x01, 6, none}, {0x02, 6, user}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
    std::string text(reinterpret_cast<const char*>(&version), sizeof version);
    text.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return text;
  }
};

// Every call on extended attributes fails as on a file system without them (ENOTSUP).
bool RefuseExtendedAttributes() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_listxattr, 5, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getxattr, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsetxattr, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fremovexattr, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flistxattr, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
  };
  struct sock_fprog program {};
  program.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
  program.filter = filter;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(AttributesAndLinks, ReplacedFileKeepsItsExtendedAttributesAndAccessList) {
  // The new version is a new file: the user's attributes (a file manager's tags, a workflow's
  // provenance) and the ACL that let a colleague read the table were lost with the old one.
  const std::string path = Write("table.dat", "old");
  if (setxattr(path.c_str(), "user.origin", "run 7", 5, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
  ASSERT_EQ(setxattr(path.c_str(), "user.empty", "", 0, 0), 0);
  const std::string acl = AccessList(65534);
  const bool acls = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(WriteWholeFile(path.c_str(), "new"));
  EXPECT_EQ(Contents(path), "new");
  EXPECT_EQ(Attribute(path, "user.origin"), "run 7");
  EXPECT_EQ(Attribute(path, "user.empty"), "");
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  if (acls) {
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
  }

  // A folder whose default ACL came after the file: the new version takes no access the old one
  // did not give.
  const std::string folder = Path("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string inside = Write("shared/table.dat", "old");
  ASSERT_EQ(chmod(inside.c_str(), 0644), 0);
  if (acls && setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0) {
    ASSERT_TRUE(WriteWholeFile(inside.c_str(), "new"));
    EXPECT_EQ(Attribute(inside, "system.posix_acl_access"), "(none)");
    ASSERT_EQ(stat(inside.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    // A file made new there gets the folder's ACL, as any new file does.
    const std::string fresh = Path("shared/fresh.dat");
    ASSERT_TRUE(WriteWholeFile(fresh.c_str(), "made"));
    EXPECT_NE(Attribute(fresh, "system.posix_acl_access"), "(none)");
  }

  // Attributes that cannot be read or set never cost the text.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!RefuseExtendedAttributes()) std::_Exit(2);
    std::_Exit(WriteWholeFile(path.c_str(), "newer") ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) != 2) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Contents(path), "newer");
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"shared", "table.dat"}));
}

TEST_F(AttributesAndLinks, HardLinkedFileIsReplacedUnderTheNameWrittenOnly) {
  // A file with two names: the new version goes under the name written to, the other name keeps
  // the old text whole (nothing is lost, the two names part). An append adds to the one file both
  // names lead to.
  const std::string path = Write("table.dat", "old\n");
  const std::string other = Path("other.dat");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  {
    WrittenFile file(path.c_str(), "a");
    ASSERT_TRUE(file);
    std::fputs("appended\n", file.Stream());
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(Contents(other), "old\nappended\n");
  ASSERT_TRUE(WriteWholeFile(path.c_str(), "new\n"));
  EXPECT_EQ(Contents(path), "new\n");
  EXPECT_EQ(Contents(other), "old\nappended\n");
  struct stat a {}, b {};
  ASSERT_EQ(stat(path.c_str(), &a), 0);
  ASSERT_EQ(stat(other.c_str(), &b), 0);
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(b.st_nlink, 1u);
}

}  // namespace
