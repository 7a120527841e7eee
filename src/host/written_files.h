// Writing named files so that none is ever lost: a new content goes to a temporary file of a
// unique name beside the target and is renamed over it only once every write, the flush and the
// close have succeeded; an append adds the whole record or nothing. The target therefore holds
// its old content or the complete new one, whatever fails: a full device, a second process
// writing the same path, or a signal that ends the process (the program's handler removes the
// open temporaries before it ends). SIGKILL can leave a stray "<target>.part-XXXXXX", never a
// truncated target.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/c_numeric_locale.h"

// One file being written. Opening makes nothing visible under the target's name; Commit() puts
// the new content in place, and a file dropped without a successful Commit() leaves the target
// as it was (so an exception between the two loses nothing). While the object lives, the numbers
// this thread prints take '.' as their decimal point: files are read back by programs in any
// locale, and a script's os.setlocale("de_DE.UTF-8") wrote "1,500000E+00" into them.
class WrittenFile {
 public:
  // `mode` is "w"/"wb" (replace the file) or "a"/"ab" (add to its end). Stream() is null when the
  // file cannot be written (a missing or read-only folder, a read-only target, a named pipe that
  // no process reads (ENXIO), another mode); errno then tells why and nothing was touched. A
  // replaced file keeps the old one's permissions, and its owner and group where the user may
  // give them.
  WrittenFile(const char* path, const char* mode);
  ~WrittenFile();
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  std::FILE* Stream() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

  // True when the target now holds the whole new content (a replaced file's folder synced too,
  // where its file system can). False, after the lines
  // "ERROR\nWriting to <path> failed.\n" on standard output, when any write, the flush, the close
  // or the rename failed; the temporary is gone then and the target is exactly as it was.
  bool Commit();
  // Gives up the new content: the temporary is removed, an append is undone.
  void Abandon();

 private:
  enum class Kind { Replace, Append, Direct };
  void Release();
  void GuardNamedPipe();
  void ReleaseNamedPipe();
  void KeepLinesWholeWhereShared();

  korvan::CNumericLocale point_;  // first, so that it covers the whole life of the stream
  std::string target_;     // the name the caller gave, for messages
  std::string temporary_;  // Replace: the temporary beside the real target
  std::string final_;      // the file replaced or appended to (where a symbolic link leads)
  std::FILE* stream_ = nullptr;
  Kind kind_ = Kind::Replace;
  off_t appendStart_ = 0;  // Append: the length the file had, restored on failure
  int slot_ = -1;          // the entry in the registry of files the signal handler cleans
  bool pipeHeld_ = false;  // Direct to a named pipe: SIGPIPE held back in this thread until the close
  sigset_t heldMask_{};    // the thread's signal mask before
};

// The whole text `text` as the complete new content of `path` (mode "w"); as Commit().
bool WriteWholeFile(const char* path, const std::string& text);

// Closes a stream a writer has filled (standard output, a device). False, after the lines
// "ERROR\nWriting to <path> failed.\n" on standard output, when any write, the final flush or the
// close failed.
bool CloseWrittenFile(std::FILE* file, const char* path);

namespace korvan {

// Gives the signals that end the process from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM) the program's ending handler: it
// removes the temporaries of the files being written, undoes unfinished appends, and then lets
// the signal end the process with its default action (so the exit status stays 128 + signal;
// the only output is the line that replaces a progress line on the terminal, see progress.h). A signal the program was started with ignored stays ignored. SIGXFSZ
// (a write past `ulimit -f`) is caught and does nothing: the write fails with EFBIG and its
// function reports it as a full disk. Called once at start-up.
void InstallFileCleanupOnSignals();

// A stream to a file opened for appending (`korvan run.lua >> log`, where other runs may add
// theirs) writes its text a line at a time from `buffer` (`size` bytes, kept by the caller while
// the stream is open), so that each line reaches the file in one piece and the lines of two runs
// never cut into each other; a line longer than `size` still goes in pieces. Other streams are
// left as they are. True when the stream was set so.
bool WriteWholeLinesWhereShared(std::FILE* stream, char* buffer, size_t size);
constexpr size_t kSharedLineBuffer = 1 << 16;

// The files a script opens to write to with io.open or io.output (modes "w", "a", "r+", "w+",
// "a+", also binary) keep what it wrote when a signal ends the run: the ending handler writes out
// the text their stdio buffers still hold to be written, where the stream would have put it (never
// the text a read took ahead), as the close at a normal end would, where the signal finds the
// interpreter's thread outside every call of the stdio layer on them; a signal that comes during
// such a call ends the run when the call returns (EndScriptFileUse), or by an alarm a second later
// should the call not end. It reads glibc's stream fields; built with another C library it writes
// nothing out. NoteScriptFile registers one (regular files only, on the thread that writes them;
// false for others, and when all places are taken), ForgetScriptFile takes it off before it is
// closed.
// BeginScriptFileUse/EndScriptFileUse enclose every call that works on their buffers (a read,
// write, flush, seek, setvbuf, close, fflush(nullptr)); `frame` is the address of a local of the
// caller, and only a call that Begin answered with true calls End (a call beneath another one
// leaves the end to it). A call left by an error counts as over once a catcher of errors whose
// frame lies above it calls ScriptFileUseLeft, a call on the files starts above it, or a signal
// interrupts code above it. After EndScriptFiles (the program ends, the stdio layer closes them)
// the handler leaves them alone.
bool NoteScriptFile(std::FILE* file);
void ForgetScriptFile(std::FILE* file);
bool BeginScriptFileUse(const void* frame);
void EndScriptFileUse();
void ScriptFileUseLeft(const void* catcher);
void EndScriptFiles();
// A reader of the named file calls this first: what the script wrote to it through such a file of
// its own and the stdio buffer still holds goes out, so that the reader sees the whole text the
// script wrote (it read the file cut where the last buffer had ended, or empty).
void SendScriptWritesTo(const char* path);

// Puts `signal` back to the disposition set at start-up (the ending handler, or ignored); safe
// to call inside a signal handler. The interactive loop uses it where a statement ends.
void RestoreEndingSignal(int signal);

}  // namespace korvan

// True when `file` is open; otherwise false after "ERROR\nCan't open <path> for writing with mode
// <mode>.\n" on standard output, the message of every writer of a named file.
bool OpenedForWriting(const WrittenFile& file, const char* path, const char* mode);

namespace korvan {
// " (No such file or directory)": the reason of the system error `error` for a message that says
// the file `path` could not be written, empty for 0. The writers' own lines on standard output
// leave errno as the failed call set it.
std::string WriteFailureReason(int error, const std::string& path);
}  // namespace korvan
