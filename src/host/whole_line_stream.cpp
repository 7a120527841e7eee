// Streams that write whole lines (see whole_line_stream.h).
#include "host/whole_line_stream.h"

#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace korvan {
namespace {

// The stdio buffer of the stream. Its size sets how often a stream of short lines writes; 64 kB
// writes 12 MB of table in about 200 writes.
constexpr size_t kBuffer = size_t(1) << 16;
// A line is held for its end up to this length; a longer one goes in pieces (a script writing one
// string of gigabytes without a newline would otherwise hold all of it).
constexpr size_t kLongestHeldLine = size_t(64) << 20;

struct LineStream {
  int fd = -1;
  std::FILE* below = nullptr;
  size_t piece = 0;
  std::FILE* stream = nullptr;
  std::unique_ptr<char[]> buffer;
  std::vector<char> held;       // the line begun: its text since the last newline written
  bool holdPartial = false;     // FlushHeldLine(..., true) running: its flush keeps the line begun
  int error = 0;                // the first failed write's errno
};

// Never destroyed: a thread that sends the gathered lines may look a stream up while the process
// exits.
std::mutex& gStreamsMutex = *new std::mutex;
std::vector<LineStream*>& gStreams = *new std::vector<LineStream*>;

LineStream* Find(std::FILE* stream) {
  const std::lock_guard<std::mutex> lock(gStreamsMutex);
  for (LineStream* s : gStreams)
    if (s->stream == stream) return s;
  return nullptr;
}

bool WriteAll(LineStream& s, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = write(s.fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      if (s.error == 0) s.error = errno;
      return false;
    }
    text += n;
    size -= size_t(n);
  }
  return true;
}

// The held line and then `size` bytes of `text`, in one write where the file takes it whole.
bool WriteAfterHeld(LineStream& s, const char* text, size_t size) {
  struct iovec parts[2] = {{s.held.data(), s.held.size()}, {const_cast<char*>(text), size}};
  struct iovec* part = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t n = writev(s.fd, part, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      if (s.error == 0) s.error = errno;
      return false;
    }
    size_t done = size_t(n);
    while (count > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
  return true;
}

// `size` bytes of whole lines (the last may be unfinished when the stream is flushed) in writes
// of at most `piece` bytes that end at a newline; a line longer than the piece goes whole in a
// write of its own.
bool WriteLines(LineStream& s, const char* text, size_t size) {
  if (s.piece == 0 || size <= s.piece) return WriteAll(s, text, size);
  while (size > 0) {
    size_t n = size;
    if (n > s.piece) {
      const void* last = memrchr(text, '\n', s.piece);
      if (last != nullptr) {
        n = size_t(static_cast<const char*>(last) - text) + 1;
      } else {
        const void* end = std::memchr(text + s.piece, '\n', size - s.piece);
        n = end != nullptr ? size_t(static_cast<const char*>(end) - text) + 1 : size;
      }
    }
    if (!WriteAll(s, text, n)) return false;
    text += n;
    size -= n;
  }
  return true;
}

// The held line and `size` bytes of `text` after it, up to the end of its last line when
// `wholeOnly`; the rest is held. Memory runs out (bad_alloc) only before anything is written.
bool Put(LineStream& s, const char* text, size_t size, bool wholeOnly) {
  size_t complete = size;
  if (wholeOnly) {
    const void* last = size == 0 ? nullptr : memrchr(text, '\n', size);
    complete = last == nullptr ? 0 : size_t(static_cast<const char*>(last) - text) + 1;
    if (complete == 0 && s.held.size() + size <= kLongestHeldLine) {
      s.held.insert(s.held.end(), text, text + size);
      return true;
    }
    // Too long to hold (with the lines before it in the text, too): a piece of it goes.
    if (complete == 0 || size - complete > kLongestHeldLine) complete = size;
  }
  // Room for the line begun at the end, which is held once the rest has been written.
  if (size - complete > s.held.capacity()) s.held.reserve(size - complete);
  bool written = true;
  size_t from = 0;
  if (!s.held.empty() && s.piece == 0) {
    written = WriteAfterHeld(s, text, complete);
    from = complete;
    s.held.clear();
  } else if (!s.held.empty()) {
    // A pipe: the held line with its end, then the lines after it in pieces.
    const void* end = std::memchr(text, '\n', complete);
    from = end == nullptr ? complete : size_t(static_cast<const char*>(end) - text) + 1;
    s.held.insert(s.held.end(), text, text + from);
    written = WriteLines(s, s.held.data(), s.held.size());
    s.held.clear();
  }
  if (written && from < complete) written = WriteLines(s, text + from, complete - from);
  s.held.insert(s.held.end(), text + complete, text + size);
  return written;
}

// The stdio layer calls this when its buffer is full (the whole buffer), for the middle of one
// long write (text from outside the buffer), and on a flush or close (the part of the buffer in
// use). Only the last one also writes the line begun. The stream's buffer is the one it was made
// with unless the script changed it (io.stdout:setvbuf): then every text goes as it comes, as
// the buffering asked for says.
ssize_t WriteWholeLines(void* cookie, const char* text, size_t size) {
  LineStream& s = *static_cast<LineStream*>(cookie);
  bool flush = true;
#if defined(__GLIBC__)
  const std::FILE* f = s.stream;
  const bool ownBuffer = f != nullptr && f->_IO_buf_base == s.buffer.get() && f->_IO_buf_end == s.buffer.get() + kBuffer;
  if (ownBuffer) flush = text == s.buffer.get() && size < kBuffer;
#endif
  if (s.holdPartial) flush = false;
  const int error = errno;
  bool written = false;
  try {
    written = Put(s, text, size, !flush);
  } catch (...) {
    // No memory to hold the line: what is held and the text go as they are, cut or not.
    written = WriteLines(s, s.held.data(), s.held.size()) && WriteLines(s, text, size);
    s.held.clear();
  }
  if (!written) return -1;
  errno = error;
  return ssize_t(size);
}

int SeekWholeLines(void* cookie, off64_t* position, int whence) {
  LineStream& s = *static_cast<LineStream*>(cookie);
  if (!s.held.empty()) {
    const bool written = WriteLines(s, s.held.data(), s.held.size());
    s.held.clear();
    if (!written) return -1;
  }
  const off64_t at = lseek64(s.fd, *position, whence);
  if (at < 0) return -1;
  *position = at;
  return 0;
}

ssize_t ReadNothing(void*, char*, size_t) {
  errno = EBADF;
  return -1;
}

int CloseWholeLines(void* cookie) {
  LineStream* s = static_cast<LineStream*>(cookie);
  bool written = true;
  if (!s->held.empty()) written = WriteLines(*s, s->held.data(), s->held.size());
  // A write that failed earlier fails the close too, as a failed flush would have.
  written = written && s->error == 0;
  const int error = s->error;
  {
    const std::lock_guard<std::mutex> lock(gStreamsMutex);
    for (auto it = gStreams.begin(); it != gStreams.end(); ++it)
      if (*it == s) {
        gStreams.erase(it);
        break;
      }
  }
  const bool closed = s->below == nullptr || std::fclose(s->below) == 0;
  delete s;
  if (!written || !closed) {
    if (error != 0) errno = error;
    return -1;
  }
  return 0;
}

// Standard error on the same file or pipe as standard output: the complete lines printed before a
// warning go out before it, as they did when standard output wrote each line at once. The line
// begun stays held (it would be cut by the warning).
ssize_t WriteErrorAfterOutput(void* cookie, const char* text, size_t size) {
  (void)FlushHeldLine(stdout, true);
  const int fd = *static_cast<int*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return done > 0 ? ssize_t(done) : -1;
    }
    done += size_t(n);
  }
  return ssize_t(done);
}

bool SameFile(int a, int b) {
  struct stat x {}, y {};
  return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The C++ streams write through the stdio stream they were made with; they follow the new one.
// The buffers are never destroyed: the library flushes std::cout after the statics are gone.
void MoveOnto(std::ostream& stream, std::FILE* to) {
  auto* buffer = new __gnu_cxx::stdio_sync_filebuf<char>(to);
  stream.flush();
  stream.rdbuf(buffer);
}

// After a flush that kept the line begun (the ticker's, or one before a warning on the same
// file): the line goes back into the stdio buffer. Held here, with the buffer empty, the script's
// own flush (`io.flush()` before `os.execute`) would never reach this stream, and the program it
// starts would write before the line. A line longer than the buffer puts back only its end (a
// buffer not empty is all the flush needs to come here), and only into the stream's own buffer,
// which takes it without a write. Under the stream's lock.
void ReturnBegunLine(LineStream& s) {
  if (s.held.empty()) return;
  size_t back = s.held.size();
  if (back >= kBuffer) {
#if defined(__GLIBC__)
    if (s.stream->_IO_buf_base != s.buffer.get() || s.stream->_IO_buf_end != s.buffer.get() + kBuffer) return;
    back = kBuffer / 2;
#else
    return;
#endif
  }
  std::vector<char> line;
  line.swap(s.held);
  const size_t keep = line.size() - back;
  // Into an empty buffer with room for it: copied, no write.
  (void)fwrite_unlocked(line.data() + keep, 1, back, s.stream);
  line.resize(keep);
  if (s.held.empty()) s.held.swap(line);  // keeps the room it had
}

}  // namespace

std::FILE* OpenWholeLineStream(int fd, std::FILE* below, size_t piece) {
  auto* s = new (std::nothrow) LineStream;
  if (s == nullptr) return nullptr;
  s->fd = fd;
  s->below = below;
  s->piece = piece;
  s->buffer.reset(new (std::nothrow) char[kBuffer]);
  const cookie_io_functions_t functions{ReadNothing, WriteWholeLines, SeekWholeLines, CloseWholeLines};
  std::FILE* stream = s->buffer ? fopencookie(s, "w", functions) : nullptr;
  if (stream == nullptr) {
    delete s;
    return nullptr;
  }
  setvbuf(stream, s->buffer.get(), _IOFBF, kBuffer);
  s->stream = stream;
  try {
    const std::lock_guard<std::mutex> lock(gStreamsMutex);
    gStreams.push_back(s);
  } catch (...) {
    s->below = nullptr;
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

long WholeLinePieceFor(int fd) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return -1;
  if (S_ISREG(info.st_mode)) return 0;
  if (S_ISFIFO(info.st_mode)) return PIPE_BUF;
  return -1;
}

bool WriteStandardOutputInWholeLines() {
  const long piece = WholeLinePieceFor(STDOUT_FILENO);
  if (piece < 0) return false;
  // Written for reading only (`1< file`, or a closed stream held by /dev/null): left as it is, so
  // that its failure is the one it always was.
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
  std::FILE* out = OpenWholeLineStream(STDOUT_FILENO, nullptr, size_t(piece));
  if (out == nullptr) return false;
  std::fflush(stdout);
  // The library's own stream stays open under it (it holds descriptor 1 for nobody else).
  stdout = out;
  MoveOnto(std::cout, out);
  if (SameFile(STDOUT_FILENO, STDERR_FILENO)) {
    static int errorFd = STDERR_FILENO;
    const cookie_io_functions_t functions{ReadNothing, WriteErrorAfterOutput, nullptr, nullptr};
    if (std::FILE* error = fopencookie(&errorFd, "w", functions)) {
      setvbuf(error, nullptr, _IONBF, 0);
      std::fflush(stderr);
      stderr = error;
      MoveOnto(std::cerr, error);
      MoveOnto(std::clog, error);
    }
  }
  return true;
}

int FlushHeldLine(std::FILE* stream, bool completeLinesOnly) {
  LineStream* s = stream == nullptr ? nullptr : Find(stream);
  if (s == nullptr) return std::fflush(stream) == 0 ? 0 : errno;
  flockfile(stream);
  s->holdPartial = completeLinesOnly;
  const bool flushed = std::fflush(stream) == 0;
  s->holdPartial = false;
  if (completeLinesOnly && flushed) ReturnBegunLine(*s);
  int error = flushed ? 0 : errno;
  if (!completeLinesOnly && !s->held.empty()) {
    if (!WriteLines(*s, s->held.data(), s->held.size())) error = errno;
    s->held.clear();
  }
  if (error == 0) error = s->error;
  funlockfile(stream);
  return error;
}

int FlushWithLineBegun(std::FILE* stream) {
  LineStream* s = stream == nullptr ? nullptr : Find(stream);
  if (s == nullptr) return std::fflush(stream) == 0 ? 0 : errno;
  flockfile(stream);
  // The buffer too: the half-second send may have put the line begun back into it since.
  int error = std::fflush(stream) == 0 ? 0 : errno;
  if (!s->held.empty()) {
    if (!WriteLines(*s, s->held.data(), s->held.size())) error = errno;
    s->held.clear();
  }
  funlockfile(stream);
  return error;
}

void SendCompleteLines(std::FILE* stream) {
  LineStream* s = stream == nullptr ? nullptr : Find(stream);
  if (s == nullptr || ftrylockfile(stream) != 0) return;
  s->holdPartial = true;
  const bool flushed = std::fflush(stream) == 0;
  s->holdPartial = false;
  if (flushed) ReturnBegunLine(*s);
  funlockfile(stream);
}

int WholeLineStreamError(std::FILE* stream) {
  LineStream* s = stream == nullptr ? nullptr : Find(stream);
  if (s == nullptr) return 0;
  flockfile(stream);
  const int error = s->error;
  funlockfile(stream);
  return error;
}

}  // namespace korvan
