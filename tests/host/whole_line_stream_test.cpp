// A stream of whole lines, watched through a socket of packets: each write() it makes arrives as
// one message, so where it cut the text can be seen.
#include "host/whole_line_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The writes a stream makes, collected by a thread that reads them as they come.
class Writes {
 public:
  Writes() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return;
    in_ = fds[0];
    out_ = fds[1];
    const int size = 1 << 20;
    setsockopt(out_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(in_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    reader_ = std::thread([this] {
      std::vector<char> message(1 << 21);
      for (;;) {
        const ssize_t n = recv(in_, message.data(), message.size(), 0);
        if (n <= 0) break;
        writes_.emplace_back(message.data(), size_t(n));
      }
    });
  }
  ~Writes() {
    if (out_ >= 0) close(out_);
    if (reader_.joinable()) reader_.join();
    if (in_ >= 0) close(in_);
  }
  int Descriptor() const { return out_; }
  // Every write made, once the writing side is closed.
  const std::vector<std::string>& Done() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (reader_.joinable()) reader_.join();
    return writes_;
  }

 private:
  int in_ = -1, out_ = -1;
  std::thread reader_;
  std::vector<std::string> writes_;
};

std::string Joined(const std::vector<std::string>& writes) {
  std::string all;
  for (const std::string& w : writes) all += w;
  return all;
}

size_t Count(const std::string& text, char c) {
  size_t n = 0;
  for (char x : text) n += x == c;
  return n;
}

// Texts written in pieces of the sizes given (the pieces as io.write hands them over), lines of
// the lengths given.
std::string Lines(const std::vector<size_t>& lengths) {
  std::string text;
  char letter = 'a';
  for (size_t length : lengths) {
    text.append(length, letter);
    text += '\n';
    letter = letter == 'z' ? 'a' : char(letter + 1);
  }
  return text;
}

TEST(WholeLineStream, EveryWriteEndsAtTheEndOfALine) {
  struct Case {
    const char* what;
    std::vector<size_t> lines;
    size_t chunk;  // bytes per fwrite
    size_t piece;  // 0: one write may hold any number of lines
  };
  std::vector<size_t> shortLines(20000, 37), mixed;
  for (int i = 0; i < 3000; ++i) mixed.push_back(size_t((i * 7919) % 300));
  const std::vector<Case> cases = {
      {"short lines, one fwrite each", shortLines, 38, 0},
      {"short lines written a few bytes at a time", shortLines, 5, 0},
      {"short lines in fwrites of 100 kB", shortLines, 100000, 0},
      {"lines of mixed lengths, empty ones too", mixed, 1000, 0},
      {"lines longer than the buffer", {10, 200000, 70000, 3, 150000, 65535, 65536, 5}, 4096, 0},
      {"the same in one fwrite", {10, 200000, 70000, 3, 150000, 65535, 65536, 5}, 1 << 30, 0},
      {"a pipe's pieces of at most 4096 bytes", shortLines, 38, 4096},
      {"a pipe's pieces, lines longer than a piece", {100, 5000, 4095, 4096, 4097, 30, 9000, 1}, 777, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writes writes;
    ASSERT_GE(writes.Descriptor(), 0);
    std::FILE* stream = korvan::OpenWholeLineStream(writes.Descriptor(), nullptr, c.piece);
    ASSERT_NE(stream, nullptr);
    const std::string text = Lines(c.lines);
    for (size_t at = 0; at < text.size(); at += c.chunk) {
      ASSERT_EQ(std::fwrite(text.data() + at, 1, std::min(c.chunk, text.size() - at), stream),
                std::min(c.chunk, text.size() - at));
    }
    ASSERT_EQ(std::fclose(stream), 0);
    const std::vector<std::string>& made = writes.Done();
    ASSERT_EQ(Joined(made), text);
    for (size_t i = 0; i < made.size(); ++i) {
      ASSERT_FALSE(made[i].empty());
      ASSERT_EQ(made[i].back(), '\n') << "write " << i << " of " << made.size() << " ends inside a line";
      if (c.piece > 0 && made[i].size() > c.piece) {
        ASSERT_EQ(Count(made[i], '\n'), 1u) << "a write over the piece holds more than one long line";
      }
    }
    if (c.piece == 0 && c.chunk == 38) {
      EXPECT_LT(made.size(), 20u) << "short lines are not gathered";
    }
  }
}

TEST(WholeLineStream, FlushesWriteTheLineBegunUnlessOnlyWholeLinesAreAsked) {
  Writes writes;
  ASSERT_GE(writes.Descriptor(), 0);
  std::FILE* stream = korvan::OpenWholeLineStream(writes.Descriptor(), nullptr, 0);
  ASSERT_NE(stream, nullptr);
  std::fputs("first\nsecond, begun", stream);
  EXPECT_EQ(korvan::FlushHeldLine(stream, true), 0);  // a warning on the same file comes next
  std::fputs(" and ended\nthird, begun", stream);
  std::fflush(stream);  // a script's io.flush: the line begun goes as well
  std::fputs("; fourth\n", stream);
  // Beyond a full buffer the line begun is held until it is flushed.
  const std::string longLine(70000, 'x');
  std::fputs(longLine.c_str(), stream);
  EXPECT_EQ(korvan::FlushHeldLine(stream), 0);
  // Two buffers' worth at once: the stdio buffer is left empty, the held text is not.
  const std::string twoBuffers(1 << 17, 'y');
  std::fputs(twoBuffers.c_str(), stream);
  EXPECT_EQ(korvan::FlushHeldLine(stream), 0);
  std::fputs("\nlast without end", stream);
  ASSERT_EQ(std::fclose(stream), 0);
  const std::vector<std::string> expected = {"first\n",  "second, begun and ended\nthird, begun",
                                             "; fourth\n", longLine,
                                             twoBuffers, "\nlast without end"};
  EXPECT_EQ(writes.Done(), expected);
}

// A flush that keeps the line begun (the ticker's, the one before a warning) leaves it for the
// script's own flush: io.flush() before os.execute must put it out, even with nothing written
// since.
TEST(WholeLineStream, TheScriptsFlushWritesALineBegunThatAnEarlierFlushKept) {
  struct Keep {
    const char* what;
    void (*keep)(std::FILE*);
  };
  const Keep keeps[] = {
      {"the lines sent now and then", [](std::FILE* f) { korvan::SendCompleteLines(f); }},
      {"whole lines before a warning", [](std::FILE* f) { (void)korvan::FlushHeldLine(f, true); }},
  };
  // A short line begun, and one longer than the stdio buffer (held outside it before the flush).
  for (const std::string& begun : {std::string("half"), std::string(70000, 'x') + "y"}) {
    for (const Keep& c : keeps) {
      SCOPED_TRACE(std::string(c.what) + ", a line begun of " + std::to_string(begun.size()) + " bytes");
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      std::FILE* stream = korvan::OpenWholeLineStream(fileno(file), file, 0);
      ASSERT_NE(stream, nullptr);
      auto content = [&] {
        std::string text(1 << 18, '\0');
        const ssize_t n = pread(fileno(file), text.data(), text.size(), 0);
        text.resize(n > 0 ? size_t(n) : 0);
        return text;
      };
      std::fputs("done\n", stream);
      std::fputs(begun.c_str(), stream);
      c.keep(stream);
      EXPECT_EQ(content(), "done\n");
      ASSERT_EQ(std::fflush(stream), 0);
      const std::string flushed = content();
      EXPECT_TRUE(flushed == "done\n" + begun) << "after the flush the file holds " << flushed.size() << " bytes, not "
                                               << 5 + begun.size();
      std::fputs(" and its end\n", stream);
      ASSERT_EQ(std::fclose(stream), 0);  // closes the file too
    }
  }
}

// A line begun is held up to 64 MB, also when a newline comes before it in the same text: a
// script writing one string of 80 MB after a newline does not have it copied whole.
TEST(WholeLineStream, ALongLineBegunAfterANewlineGoesOutInPieces) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::FILE* stream = korvan::OpenWholeLineStream(fileno(file), file, 0);
  ASSERT_NE(stream, nullptr);
  // The first 64 kB fill the stdio buffer; the newline and the long line come in the text that
  // goes past it.
  std::string text(1 << 16, 'a');
  text += '\n';
  text.append(size_t(80) << 20, 'b');
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
  struct stat info {};
  ASSERT_EQ(fstat(fileno(file), &info), 0);
  EXPECT_GE(size_t(info.st_size), text.size() - (size_t(1) << 16)) << "the long line is held";
  ASSERT_EQ(std::fclose(stream), 0);
}

// Lines sent from another thread while the owner writes: nothing lost, doubled or cut.
TEST(WholeLineStream, LinesSentFromAnotherThreadKeepTheText) {
  Writes writes;
  ASSERT_GE(writes.Descriptor(), 0);
  std::FILE* stream = korvan::OpenWholeLineStream(writes.Descriptor(), nullptr, 0);
  ASSERT_NE(stream, nullptr);
  std::vector<size_t> lengths;
  for (int i = 0; i < 40000; ++i) lengths.push_back(size_t((i * 7919) % 97));
  const std::string text = Lines(lengths);
  std::atomic<bool> writing{true};
  std::thread sender([&] {
    for (int turn = 0; writing.load(); ++turn) {
      if (turn % 2 == 0) korvan::SendCompleteLines(stream);
      else (void)korvan::FlushHeldLine(stream, true);
    }
  });
  for (size_t at = 0; at < text.size(); at += 13) std::fwrite(text.data() + at, 1, std::min<size_t>(13, text.size() - at), stream);
  writing.store(false);
  sender.join();
  ASSERT_EQ(std::fclose(stream), 0);
  const std::vector<std::string>& made = writes.Done();
  ASSERT_EQ(Joined(made), text);
  for (size_t i = 0; i < made.size(); ++i) ASSERT_EQ(made[i].back(), '\n') << "write " << i << " ends inside a line";
}

TEST(WholeLineStream, AFailedWriteIsReportedWithItsReason) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  std::FILE* stream = korvan::OpenWholeLineStream(fds[1], nullptr, 4096);
  ASSERT_NE(stream, nullptr);
  std::fputs("a line nobody reads\nand half of one", stream);
  EXPECT_EQ(korvan::FlushHeldLine(stream), EPIPE);
  EXPECT_EQ(korvan::WholeLineStreamError(stream), EPIPE);
  EXPECT_NE(std::ferror(stream), 0);
  EXPECT_NE(std::fclose(stream), 0);
  sigaction(SIGPIPE, &old, nullptr);
  close(fds[1]);
  EXPECT_EQ(korvan::WholeLinePieceFor(fds[1]), -1);  // closed: not a file or pipe
}

}  // namespace
