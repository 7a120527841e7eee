// Plain text files of chains, stars and pole lists. The readers take the file as outside input:
// every count and number is checked before it is used, values are collected as they arrive (a
// huge count in a short file costs nothing), and the record is only replaced once the whole
// body has been read.
#include "greens/chains/chain_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "greens/chains/green_conversions.h"
#include "host/c_numeric_locale.h"
#include "host/string_helpers.h"
#include "host/text_numbers.h"
#include "host/written_files.h"

namespace {

// Largest size a file may give: N + 1 must still be an int, as N is written with "%i".
constexpr long kLargestSize = 2147483646L;

// Cut: the last value of a record ends the input with no white space after it, in a record the
// program wrote, and is not whole in the writer's form. Every writer ends its lines, so that is
// the end of a file cut short inside the digits ("5.0E-01" cut to "5.0E-0" reads as 5): refused
// rather than read as another number. A file typed by hand may well end without a line end.
enum class Scan { Ok, End, Error, Bad, Cut };

// One word of at most cap-1 characters (longer words are consumed and reported as too long);
// the white space after it stays in the stream, so line structure is never eaten.
Scan NextWord(FILE* f, char* word, size_t cap, bool* tooLong, bool* endsFile = nullptr) {
  *tooLong = false;
  if (endsFile != nullptr) *endsFile = false;
  word[0] = '\0';
  int c;
  do c = std::getc(f);
  while (c != EOF && std::isspace(c));
  if (c == EOF) return std::ferror(f) ? Scan::Error : Scan::End;
  size_t n = 0;
  while (c != EOF && !std::isspace(c)) {
    if (n + 1 < cap)
      word[n++] = char(c);
    else
      *tooLong = true;
    c = std::getc(f);
  }
  word[n] = '\0';
  if (c != EOF)
    std::ungetc(c, f);
  else if (std::ferror(f))
    return Scan::Error;
  else if (endsFile != nullptr)
    *endsFile = true;
  return Scan::Ok;
}

// A number in the file is a finite double; a written number takes 22 characters.
struct Word {
  char text[64];
  bool tooLong = false;
  bool endsFile = false;
};

Scan ReadNumber(FILE* f, double* x, Word* w) {
  const Scan s = NextWord(f, w->text, sizeof(w->text), &w->tooLong, &w->endsFile);
  if (s != Scan::Ok) return s;
  if (w->tooLong) return Scan::Bad;
  // The number as the C locale writes it ("1.5E+00"), else as the locale a script set writes it
  // ("1,5E+00" where the point is a comma): a file written before the script chose that locale, or
  // shipped with '.', still reads there, and what the writer wrote in the locale reads back.
  char* end = nullptr;
  double v = 0.0;
  {
    const korvan::CNumericLocale point;
    v = std::strtod(w->text, &end);
  }
  if (end == w->text || *end != '\0') v = std::strtod(w->text, &end);
  if (end == w->text || *end != '\0' || !std::isfinite(v)) return Scan::Bad;
  *x = v;
  return Scan::Ok;
}

// A size: a decimal integer from 0 to kLargestSize.
Scan ReadSize(FILE* f, long* n, Word* w) {
  const Scan s = NextWord(f, w->text, sizeof(w->text), &w->tooLong, &w->endsFile);
  if (s != Scan::Ok) return s;
  if (w->tooLong) return Scan::Bad;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(w->text, &end, 10);
  if (end == w->text || *end != '\0' || errno == ERANGE || v < 0 || v > kLargestSize) return Scan::Bad;
  *n = v;
  return Scan::Ok;
}

// A number as the writers give it ("%22.15E"): sign, one digit, a point, fifteen digits, "E", a
// sign and at least two digits. A proper prefix of such a number never has this form (short of an
// exponent of three digits cut to two), so it tells a whole last value from a cut one.
bool InWrittenForm(const char* t) {
  if (*t == '-') ++t;
  if (!std::isdigit((unsigned char)t[0]) || t[1] != '.') return false;
  t += 2;
  for (int i = 0; i < 15; ++i, ++t)
    if (!std::isdigit((unsigned char)*t)) return false;
  if (*t++ != 'E' || (*t != '+' && *t != '-')) return false;
  ++t;
  int digits = 0;
  for (; std::isdigit((unsigned char)*t); ++t) ++digits;
  return *t == '\0' && digits >= 2;
}

// The last value of a record ended the input: cut short when the record's first number shows the
// program wrote it but the last one is not whole in that form, or is the start of a longer one
// (an exponent of three digits cut to two: "2.5...E-10" of "...E-100", which read as 1e90 times
// the value).
bool CutShort(bool writtenRecord, const Word& last) {
  return last.endsFile && writtenRecord &&
         (!InWrittenForm(last.text) || korvan::StartOfWrittenNumber(last.text, 15, std::strlen(last.text) + 1));
}

const char* Shown(const Word& w) { return w.tooLong ? "a word of more than 63 characters" : w.text; }

void ReadErrorMessage(const char* function, FILE* f) {
  std::printf("Error in %s error nr: %i\n", function, std::ferror(f));
  std::fflush(stdout);
  std::perror("");
}

void NotNumberMessage(const char* function, const char* what, const Word& w) {
  std::printf("Error in %s expected a number for %s but read \"%s\"\n", function, what, Shown(w));
  std::fflush(stdout);
}

void NotSizeMessage(const char* function, const Word& w) {
  std::printf("Error in %s expected the size N, an integer from 0 to %li, but read \"%s\"\n", function,
              kLargestSize, Shown(w));
  std::fflush(stdout);
}

void SayText(const char* text) {
  std::printf("%s", text);
  std::fflush(stdout);
}

// Reports a failed scan in the words of the reader; eof names where the file ended.
int Failed(Scan s, const char* function, FILE* f, const char* what, const Word& w, const char* eofText) {
  if (s == Scan::Error) {
    ReadErrorMessage(function, f);
  } else if (s == Scan::Cut) {
    std::printf("Error in %s the input ends inside %s: \"%s\" has no line end after it (cut short)\n", function, what,
                Shown(w));
    std::fflush(stdout);
  } else if (s == Scan::Bad) {
    NotNumberMessage(function, what, w);
  } else {
    SayText(eofText);
  }
  return 1;
}

// Room for the values of a file of n entries, grown as they arrive rather than trusted up front.
bool Reserve(std::vector<double>& v, long n) {
  try {
    v.reserve(size_t(std::min<long>(n, 4096)) + 1);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool Append(std::vector<double>& v, double x) {
  try {
    v.push_back(x);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The body shared by chains and stars: a[0] b[0] N, pairs a[i] b[i] for i = 1..N-1, then a[N].
// a and b come back with N+1 and N values (b[0] of a file with N = 0 is read, not kept).
int ReadChainBody(FILE* f, const char* function, std::vector<double>& a, std::vector<double>& b, long* size) {
  char text[200];
  Word w;
  double a0 = 0.0, b0 = 0.0;
  long N = 0;
  std::snprintf(text, sizeof text, "Error in %s eof reached before the line with a[0], b[0] and N\n", function);
  Scan s = ReadNumber(f, &a0, &w);
  if (s != Scan::Ok) return Failed(s, function, f, "a[0]", w, text);
  const bool writtenRecord = InWrittenForm(w.text);
  s = ReadNumber(f, &b0, &w);
  if (s != Scan::Ok) return Failed(s, function, f, "b[0]", w, text);
  s = ReadSize(f, &N, &w);
  if (s == Scan::Bad) {
    NotSizeMessage(function, w);
    return 1;
  }
  if (s != Scan::Ok) return Failed(s, function, f, "N", w, text);
  if (!Reserve(a, N) || !Reserve(b, N)) {
    std::printf("malloc failed in %s with O->N=%li\n", function, N);
    std::fflush(stdout);
    return 1;
  }
  a.push_back(a0);
  if (N >= 1) b.push_back(b0);
  for (long i = 1; i < N; ++i) {
    double x = 0.0, y = 0.0;
    char what[40];
    std::snprintf(text, sizeof text, "Error in %s eof reached at line %li of %li\n", function, i, N);
    std::snprintf(what, sizeof what, "a[%li]", i);
    s = ReadNumber(f, &x, &w);
    if (s != Scan::Ok) return Failed(s, function, f, what, w, text);
    std::snprintf(what, sizeof what, "b[%li]", i);
    s = ReadNumber(f, &y, &w);
    if (s != Scan::Ok) return Failed(s, function, f, what, w, text);
    if (!Append(a, x) || !Append(b, y)) {
      std::printf("malloc failed in %s with O->N=%li\n", function, N);
      std::fflush(stdout);
      return 1;
    }
  }
  double last = 0.0;
  char what[40];
  std::snprintf(what, sizeof what, "a[%li]", N);
  std::snprintf(text, sizeof text, "Error in %s eof reached before the last line with a[%li]\n", function, N);
  s = ReadNumber(f, &last, &w);
  if (s != Scan::Ok) return Failed(s, function, f, what, w, text);
  if (CutShort(writtenRecord, w)) return Failed(Scan::Cut, function, f, what, w, text);
  // With N = 0 the last line repeats a[0]; the value read last wins, as for any a[N].
  if (N == 0)
    a[0] = last;
  else if (!Append(a, last)) {
    std::printf("malloc failed in %s with O->N=%li\n", function, N);
    std::fflush(stdout);
    return 1;
  }
  *size = N;
  return 0;
}

template <class Record>
bool ChainRecordFits(const char* function, const Record& M) {
  if (M.N <= uint32_t(kLargestSize) && M.a.size() >= size_t(M.N) + 1 && M.b.size() >= M.N) return true;
  std::printf("Error in %s the record holds %zu values of a and %zu of b, too few for N=%u\n", function, M.a.size(),
              M.b.size(), unsigned(M.N));
  std::fflush(stdout);
  return false;
}

bool PoleRecordFits(const char* function, const ListOfPoles& M) {
  if (M.N <= uint32_t(kLargestSize) && M.a.size() >= M.N && M.b.size() >= M.N) return true;
  std::printf("Error in %s the record holds %zu energies and %zu weights, too few for N=%u\n", function,
              M.a.size(), M.b.size(), unsigned(M.N));
  std::fflush(stdout);
  return false;
}

// The records are written in the C locale's form whatever locale a script chose: the reader takes
// either point, but a file of "1,5E+00" was unreadable to a later run in the C locale and to the
// DMFT programs.
template <class Record>
void WriteChainLines(const char* word, const Record& M, FILE* f) {
  const korvan::CNumericLocale cNumbers;
  std::fprintf(f, "%s %22.15E\n", word, M.mu);
  // A record without sites has no b[0]: a zero keeps the line's three fields.
  std::fprintf(f, "%22.15E %22.15E %i\n", M.a[0], M.N >= 1 ? M.b[0] : 0.0, int(M.N));
  for (uint32_t i = 1; i < M.N; ++i) std::fprintf(f, "%22.15E %22.15E\n", M.a[i], M.b[i]);
  std::fprintf(f, "%22.15E\n", M.a[M.N]);
}

void WritePoleLines(const ListOfPoles& M, FILE* f) {
  const korvan::CNumericLocale cNumbers;
  std::fprintf(f, "lp %22.15E\n", M.mu);
  std::fprintf(f, "%22.15E %i\n", M.A0, int(M.N));
  for (uint32_t i = 0; i < M.N; ++i) std::fprintf(f, "%22.15E %22.15E\n", M.a[i], M.b[i]);
}

FILE* OpenForReading(const char* file) {
  if (file != nullptr && !TextFileAccepted(file)) return nullptr;
  FILE* f = file ? std::fopen(file, "r") : nullptr;
  if (!f) {
    std::printf("ERROR\nCan't open %s for reading.\n", file ? file : "(null)");
    std::fflush(stdout);
  }
  return f;
}

// Runs a stream reader on a named file, closing it on every path.
template <class Read>
int OnFile(const char* file, Read read) {
  FILE* f = OpenForReading(file);
  if (!f) return 1;
  const int status = read(f);
  std::fclose(f);
  return status;
}

// Reads a named file into a fresh record and gives it to M only when the file holds nothing more
// than whole records: what follows the first one (appended records) starts with its type word. A
// number there means a size N smaller than the values written, which read the first values only
// and took the next one as the last, as if whole. A refused read leaves M as it was.
template <class Record, class Read>
int ReadWholeRecord(const char* file, const char* function, Record* M, Read read) {
  return OnFile(file, [&](FILE* f) {
    Record got;
    if (read(&got, f) != 0) return 1;
    int c;
    do c = std::getc(f);
    while (c != EOF && std::isspace(c));
    if (c != EOF && !std::isalpha(c)) {
      std::printf("Error in %s the file %s goes on after the record (a size N smaller than its values?)\n", function,
                  file);
      std::fflush(stdout);
      return 1;
    }
    *M = std::move(got);
    return 0;
  });
}

// ---- type words ------------------------------------------------------------------------------

enum class Kind { Chain, Star, Poles };

constexpr const char* kTypeWordMessage =
    "Expect the first line of the file to contain the format \"tri\", \"and\", or \"lp\".\n";

void SkipRestOfLine(FILE* f) {
  int c;
  do c = std::getc(f);
  while (c != EOF && c != '\n');
}

int ReadHead(FILE* f, const char* function, Kind* kind, double* mu);

const char* KindWord(Kind kind) { return kind == Kind::Chain ? "tri" : kind == Kind::Star ? "and" : "lp"; }

// A whole file handed to a plain reader starts with the type line its writer put there: when
// the first word is not a number it must be the type word of the record asked for, and the
// line's chemical potential is kept. A file of the body alone starts with a number.
template <class Record, class Read>
int ReadFileBody(const char* file, const char* function, Kind kind, Record* M, Read read) {
  return ReadWholeRecord(file, function, M, [&](Record* into, FILE* f) {
    int c;
    do c = std::getc(f);
    while (c != EOF && std::isspace(c));
    if (c != EOF) std::ungetc(c, f);
    if (c == EOF || !std::isalpha(c)) return read(into, f);
    Kind found;
    double mu = 0.0;
    if (ReadHead(f, function, &found, &mu) != 0) return 1;
    if (found != kind) {
      std::printf("Error in %s the file holds a \"%s\" record where \"%s\" was expected\n", function,
                  KindWord(found), KindWord(kind));
      std::fflush(stdout);
      return 1;
    }
    if (read(into, f) != 0) return 1;
    into->mu = mu;
    return 0;
  });
}

// ---- type-dispatching readers --------------------------------------------------------------

// Reads the type word (and the chemical potential when mu is given), then drops the rest of
// the first line.
int ReadHead(FILE* f, const char* function, Kind* kind, double* mu) {
  char word[256];
  bool tooLong = false;
  const Scan s = NextWord(f, word, sizeof word, &tooLong);
  if (s == Scan::Error) {
    ReadErrorMessage(function, f);
    return 1;
  }
  if (s == Scan::End) {
    std::printf("Error in %s eof reached before the type word\n", function);
    SayText(kTypeWordMessage);
    return 1;
  }
  if (tooLong) {
    std::printf("Error in %s the type word of the first line is longer than 255 characters\n", function);
    SayText(kTypeWordMessage);
    return 1;
  }
  if (std::strncmp(word, "tri", 3) == 0)
    *kind = Kind::Chain;
  else if (std::strncmp(word, "and", 3) == 0)
    *kind = Kind::Star;
  else if (std::strncmp(word, "lp", 2) == 0)
    *kind = Kind::Poles;
  else {
    SayText(kTypeWordMessage);
    return 1;
  }
  if (mu) {
    Word w;
    char text[200];
    std::snprintf(text, sizeof text, "Error in %s eof reached before the chemical potential of the first line\n",
                  function);
    const Scan t = ReadNumber(f, mu, &w);
    if (t != Scan::Ok) return Failed(t, function, f, "the chemical potential", w, text);
  }
  SkipRestOfLine(f);
  return 0;
}

// The whole file into a star, through whatever the file holds; mu (when given) is the file's.
int ReadStarUndetermined(AndersonMatrixType* M, FILE* f, const char* function, double* mu) {
  Kind kind;
  double fileMu = 0.0;
  if (ReadHead(f, function, &kind, mu ? &fileMu : nullptr) != 0) return 1;
  int status = 0;
  if (kind == Kind::Star) {
    status = StreamReadPlainAndersonMatrixType(M, f);
  } else if (kind == Kind::Chain) {
    TriDiagonalMatrixType chain;
    status = StreamReadPlainTriDiagonalMatrixType(&chain, f);
    if (status == 0) status = TriDiagonalMatrixToAndersonMatrix(chain, M);
    FreeTriDiagonalMatrix(&chain);
  } else {
    ListOfPoles poles;
    status = StreamReadPlainListOfPoles(&poles, f);
    if (status == 0) status = ListOfPolesToAndersonMatrix(poles, M);
    FreeListOfPoles(&poles);
  }
  if (status != 0) return 1;
  if (mu) {
    *mu = fileMu;
    M->mu = fileMu;
  }
  return 0;
}

}  // namespace

// ---- writers ---------------------------------------------------------------------------------

bool GreensTextModeAccepted(char const* function, char const* mode) {
  if (mode && (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "a") == 0)) return true;
  std::printf(
      "ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not excepted\n",
      function, mode ? mode : "(null)");
  std::fflush(stdout);
  return false;
}

int StreamPrintPlainTriDiagonalMatrix(TriDiagonalMatrixType M, FILE* stream) {
  if (!ChainRecordFits("StreamPrintPlainTriDiagonalMatrix", M)) return 1;
  WriteChainLines("tri", M, stream);
  return 0;
}

int StreamPrintPlainAndersonMatrix(AndersonMatrixType M, FILE* stream) {
  if (!ChainRecordFits("StreamPrintPlainAndersonMatrix", M)) return 1;
  WriteChainLines("and", M, stream);
  return 0;
}

int StreamPrintPlainListOfPoles(ListOfPoles M, FILE* stream) {
  if (!PoleRecordFits("StreamPrintPlainListOfPoles", M)) return 1;
  WritePoleLines(M, stream);
  return 0;
}

int PrintPlainTriDiagonalMatrix(TriDiagonalMatrixType M) {
  const int status = StreamPrintPlainTriDiagonalMatrix(std::move(M), stdout);
  std::fflush(stdout);
  return status;
}

int PrintPlainAndersonMatrix(AndersonMatrixType M) {
  const int status = StreamPrintPlainAndersonMatrix(std::move(M), stdout);
  std::fflush(stdout);
  return status;
}

int PrintPlainListOfPoles(ListOfPoles M) {
  const int status = StreamPrintPlainListOfPoles(std::move(M), stdout);
  std::fflush(stdout);
  return status;
}

int FilePrintPlainTriDiagonalMatrix(TriDiagonalMatrixType M, char const* file, char const* mode) {
  const char* function = "FilePrintPlainTriDiagonalMatrix";
  if (!GreensTextModeAccepted(function, mode) || !ChainRecordFits(function, M)) return 1;
  WrittenFile written(file, mode);
  if (!OpenedForWriting(written, file, mode)) return 1;
  FILE* f = written.Stream();
  WriteChainLines("tri", M, f);
  return written.Commit() ? 0 : 1;
}

int FilePrintPlainAndersonMatrix(AndersonMatrixType M, char const* file, char const* mode) {
  const char* function = "FilePrintPlainAndersonMatrix";
  if (!GreensTextModeAccepted(function, mode) || !ChainRecordFits(function, M)) return 1;
  WrittenFile written(file, mode);
  if (!OpenedForWriting(written, file, mode)) return 1;
  FILE* f = written.Stream();
  WriteChainLines("and", M, f);
  return written.Commit() ? 0 : 1;
}

int FilePrintPlainListOfPoles(ListOfPoles M, char const* file, char const* mode) {
  const char* function = "FilePrintPlainListOfPoles";
  if (!GreensTextModeAccepted(function, mode) || !PoleRecordFits(function, M)) return 1;
  WrittenFile written(file, mode);
  if (!OpenedForWriting(written, file, mode)) return 1;
  FILE* f = written.Stream();
  WritePoleLines(M, f);
  return written.Commit() ? 0 : 1;
}

// ---- plain readers ---------------------------------------------------------------------------

int StreamReadPlainTriDiagonalMatrixType(TriDiagonalMatrixType* M, FILE* stream) {
  const char* function = "StreamReadPlainTriDiagonalMatrixType";
  std::vector<double> a, b;
  long N = 0;
  if (ReadChainBody(stream, function, a, b, &N) != 0) return 1;
  TriDiagonalMatrixType R;
  R.N = uint32_t(N);
  if (InitTriDiagonalMatrix(&R) != 0) {
    std::printf("InitTriDiagonalMatrix failed in StreamReadPlainTriDiagonalMatrixType with O->N=%i\n", int(N));
    std::fflush(stdout);
    return 1;
  }
  R.a = std::move(a);
  R.b = std::move(b);
  *M = std::move(R);
  return 0;
}

int StreamReadPlainAndersonMatrixType(AndersonMatrixType* M, FILE* stream) {
  const char* function = "StreamReadPlainAndersonMatrixType";
  std::vector<double> a, b;
  long N = 0;
  if (ReadChainBody(stream, function, a, b, &N) != 0) return 1;
  AndersonMatrixType R;
  R.N = uint32_t(N);
  if (InitAndersonMatrix(&R) != 0) {
    std::printf("InitAndersonMatrix failed in StreamReadPlainAndersonMatrixType with O->N=%i\n", int(N));
    std::fflush(stdout);
    return 1;
  }
  R.a = std::move(a);
  R.b = std::move(b);
  *M = std::move(R);
  return 0;
}

int StreamReadPlainListOfPoles(ListOfPoles* M, FILE* stream) {
  const char* function = "StreamReadPlainListOfPoles";
  char text[200];
  Word w;
  double A0 = 0.0;
  long N = 0;
  std::snprintf(text, sizeof text, "Error in %s eof reached before the line with A0 and N\n", function);
  Scan s = ReadNumber(stream, &A0, &w);
  if (s != Scan::Ok) return Failed(s, function, stream, "A0", w, text);
  const bool writtenRecord = InWrittenForm(w.text);
  s = ReadSize(stream, &N, &w);
  if (s == Scan::Bad) {
    NotSizeMessage(function, w);
    return 1;
  }
  if (s != Scan::Ok) return Failed(s, function, stream, "N", w, text);
  std::vector<double> a, b;
  if (!Reserve(a, N) || !Reserve(b, N)) {
    std::printf("InitListOfPoles failed in StreamReadPlainListOfPoles with O->N=%li\n", N);
    std::fflush(stdout);
    return 1;
  }
  for (long i = 0; i < N; ++i) {
    double x = 0.0, y = 0.0;
    char what[40];
    std::snprintf(text, sizeof text, "Error in %s eof reached at line %li of %li\n", function, i, N);
    std::snprintf(what, sizeof what, "a[%li]", i);
    s = ReadNumber(stream, &x, &w);
    if (s != Scan::Ok) return Failed(s, function, stream, what, w, text);
    std::snprintf(what, sizeof what, "b[%li]", i);
    s = ReadNumber(stream, &y, &w);
    if (s != Scan::Ok) return Failed(s, function, stream, what, w, text);
    if (!Append(a, x) || !Append(b, y)) {
      std::printf("InitListOfPoles failed in StreamReadPlainListOfPoles with O->N=%li\n", N);
      std::fflush(stdout);
      return 1;
    }
  }
  // A size is written without leading zeros, so a size cut short reads fewer poles than follow or
  // runs out of them: only a last weight can be cut unnoticed.
  if (N > 0 && CutShort(writtenRecord, w)) {
    char what[40];
    std::snprintf(what, sizeof what, "b[%li]", N - 1);
    return Failed(Scan::Cut, function, stream, what, w, text);
  }
  ListOfPoles R;
  R.N = uint32_t(N);
  if (InitListOfPoles(&R) != 0) {
    std::printf("InitListOfPoles failed in StreamReadPlainListOfPoles with O->N=%i\n", int(N));
    std::fflush(stdout);
    return 1;
  }
  R.a = std::move(a);
  R.b = std::move(b);
  R.A0 = A0;
  *M = std::move(R);
  return 0;
}

int ReadPlainTriDiagonalMatrix(TriDiagonalMatrixType* M) { return StreamReadPlainTriDiagonalMatrixType(M, stdin); }
int ReadPlainAndersonMatrix(AndersonMatrixType* M) { return StreamReadPlainAndersonMatrixType(M, stdin); }
int ReadPlainAndersonMatrixType(AndersonMatrixType* M) { return StreamReadPlainAndersonMatrixType(M, stdin); }
int ReadListOfPoles(ListOfPoles* M) { return StreamReadPlainListOfPoles(M, stdin); }

int FileReadPlainTriDiagonalMatrixType(TriDiagonalMatrixType* M, char const* file) {
  return ReadFileBody(file, "FileReadPlainTriDiagonalMatrixType", Kind::Chain, M, StreamReadPlainTriDiagonalMatrixType);
}

int FileReadPlainAndersonMatrixType(AndersonMatrixType* M, char const* file) {
  return ReadFileBody(file, "FileReadPlainAndersonMatrixType", Kind::Star, M, StreamReadPlainAndersonMatrixType);
}

int FileReadPlainListOfPoles(ListOfPoles* M, char const* file) {
  return ReadFileBody(file, "FileReadPlainListOfPoles", Kind::Poles, M, StreamReadPlainListOfPoles);
}

// ---- type-dispatching readers ----------------------------------------------------------------

int StreamReadListOfPolesUndetermined(ListOfPoles* M, FILE* stream) {
  Kind kind;
  double mu = 0.0;
  if (ReadHead(stream, "StreamReadListOfPolesUndetermined", &kind, &mu) != 0) return 1;
  int status = 0;
  if (kind == Kind::Poles) {
    status = StreamReadPlainListOfPoles(M, stream);
  } else if (kind == Kind::Chain) {
    TriDiagonalMatrixType chain;
    status = StreamReadPlainTriDiagonalMatrixType(&chain, stream);
    if (status == 0) status = TriDiagonalMatrixToListOfPoles(chain, M);
    FreeTriDiagonalMatrix(&chain);
  } else {
    AndersonMatrixType star;
    status = StreamReadPlainAndersonMatrixType(&star, stream);
    if (status == 0) status = AndersonMatrixToListOfPoles(star, M);
    FreeAndersonMatrix(&star);
  }
  if (status != 0) return 1;
  M->mu = mu;
  return 0;
}

int ReadListOfPolesUndetermined(ListOfPoles* M) { return StreamReadListOfPolesUndetermined(M, stdin); }

int FileReadListOfPolesUndetermined(ListOfPoles* M, char const* file) {
  return ReadWholeRecord(file, "FileReadListOfPolesUndetermined", M,
                         [](auto* into, FILE* f) { return StreamReadListOfPolesUndetermined(into, f); });
}

int StreamReadAndersonMatrixTypeUndeterminedPlusMu(AndersonMatrixType* M, FILE* stream, double* mu) {
  double scratch = 0.0;
  return ReadStarUndetermined(M, stream, "StreamReadAndersonMatrixTypeUndeterminedPlusMu", mu ? mu : &scratch);
}

int FileReadAndersonMatrixTypeUndeterminedPlusMu(AndersonMatrixType* M, char const* file, double* mu) {
  return ReadWholeRecord(file, "FileReadAndersonMatrixTypeUndeterminedPlusMu", M,
                         [mu](auto* into, FILE* f) {
                           return StreamReadAndersonMatrixTypeUndeterminedPlusMu(into, f, mu);
                         });
}

int StreamReadAndersonMatrixTypeUndetermined(AndersonMatrixType* M, FILE* stream) {
  return ReadStarUndetermined(M, stream, "StreamReadAndersonMatrixTypeUndetermined", nullptr);
}

int FileReadAndersonMatrixTypeUndetermined(AndersonMatrixType* M, char const* file) {
  return ReadWholeRecord(file, "FileReadAndersonMatrixTypeUndetermined", M,
                         [](auto* into, FILE* f) { return StreamReadAndersonMatrixTypeUndetermined(into, f); });
}
