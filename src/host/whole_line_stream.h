// Output that reaches its file or pipe in whole lines. Several runs writing to one log (`>> log`
// from a batch system's jobs, `{ a & b & wait; } > log`, `(a & b) | tee log`) put their writes
// one after the other; a write that ends inside a line lets another run's text in between. This
// stream buffers as a file stream does and writes only up to the last complete line; the line
// begun waits for its end (or for an explicit flush). A file takes each such write whole; a pipe
// takes writes of up to PIPE_BUF bytes whole, so there the lines go in pieces of at most that size.
#pragma once

#include <cstddef>
#include <cstdio>

namespace korvan {

// A stream writing to `fd` in whole lines: the text since the last newline is held until its line
// ends, except that an explicit fflush (of a buffer not yet full), a close and FlushHeldLine write
// it. Each write holds at most `piece` bytes where the lines allow it (0: no limit). `below`, when
// given, is the stream `fd` belongs to, closed with this one; otherwise `fd` is left open. nullptr
// where none can be made.
std::FILE* OpenWholeLineStream(int fd, std::FILE* below, size_t piece);

// The piece for `fd`: 0 for a regular file, PIPE_BUF for a pipe; -1 for anything else (a terminal,
// a device, a socket), which is written as it is.
long WholeLinePieceFor(int fd);

// Standard output and the C++ streams on it become such a stream when it is a regular file or a
// pipe; standard error too, when it goes to the same file or pipe, so that a warning comes after
// the lines printed before it. Called once before anything is written and before the interpreter
// takes its standard streams. True when standard output was set so.
bool WriteStandardOutputInWholeLines();

// The text `stream` buffers and the line it holds go out now (a direct write to the same file
// follows, or the program ends); with `completeLinesOnly` the line begun stays held. A stream of
// another kind is flushed. 0, or the errno of the write that failed since the stream was made.
int FlushHeldLine(std::FILE* stream, bool completeLinesOnly = false);

// A flush a script asks for (io.flush, file:flush) after the library's own: the line begun that
// `stream` may still hold goes out too. The stdio layer hands a buffer that is exactly full at a
// flush over as it does one that filled during a write, and that keeps its line begun. 0, or the
// errno of this flush's write that failed; a stream of another kind is flushed.
int FlushWithLineBegun(std::FILE* stream);

// The complete lines `stream` has gathered go out, unless another thread is writing to it right
// now; nothing for a stream of another kind. For a thread that sends them now and then.
void SendCompleteLines(std::FILE* stream);

// The errno of the first write of `stream` that failed, 0 when none did (or it is of another kind).
int WholeLineStreamError(std::FILE* stream);

}  // namespace korvan
