// Titled and plain tables, the header-and-rows reader and the debug dump of MatrixType.
#include "numeric/matrix_text_files.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

#include "host/c_numeric_locale.h"
#include "host/dynamic_string.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "host/string_helpers.h"
#include "host/text_numbers.h"
#include "host/written_files.h"

namespace {

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  out += buffer;
}

void AppendPart(std::string& out, const MatrixType& M, const MatrixPartBlock& part) {
  out += "        ";
  for (int j = 0; j < M.Nj; ++j) Append(out, "  [%12i]", j);
  out += "\n";
  const bool stored = part.block.size() >= M.ElementCount();
  for (int i = 0; i < M.Ni; ++i) {
    Append(out, "[%6i] ", i);
    for (int j = 0; j < M.Nj; ++j) Append(out, "%15.8E ", stored ? part[i][j] : 0.0);
    out += "\n";
  }
}

std::string TitledTable(const MatrixType& M) {
  std::string out;
  char name[256];
  std::memcpy(name, M.name, 255);
  name[255] = '\0';
  Append(out, "%s =\n", name);
  Append(out, "Real Part of Matrix with dimensions [Ni=%i][Nj=%i] ([Rows][Collums])\n", M.Ni, M.Nj);
  AppendPart(out, M, M.re);
  if (M.complex) {
    out += "Imaginary Part\n";
    AppendPart(out, M, M.im);
  }
  out += "\n";
  return out;
}

// The numbers in the C locale's form whatever locale a script chose: "1,5E+00" of a German locale
// could not be read by a later run in the C locale, nor by another program. The titled table is a
// listing for people, printed inside reports whose other numbers follow the locale: it follows it too.
std::string PlainTable(const MatrixType& M) {
  const korvan::CNumericLocale cNumbers;
  std::string out;
  const bool stored = M.re.block.size() >= M.ElementCount() && (!M.complex || M.im.block.size() >= M.ElementCount());
  for (int i = 0; i < M.Ni; ++i) {
    for (int j = 0; j < M.Nj; ++j) {
      const double re = stored ? M.re[i][j] : 0.0;
      if (M.complex)
        Append(out, "%19.12E %19.12E ", re, stored ? M.im[i][j] : 0.0);
      else
        Append(out, "%20.13E ", re);
    }
    out += "\n";
  }
  out += "\n";
  return out;
}

int WriteToStream(const std::string& text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
  return 0;
}

int WriteToFile(const std::string& text, const char* writer, const char* path, const char* mode) {
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0) {
    std::printf("ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not excepted\n",
                writer, mode);
    return 1;
  }
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* f = written.Stream();
  WriteToStream(text, f);
  return written.Commit() ? 0 : 1;
}

// The rest of a line, discarded: whether its line end went with it, and whether it was the
// plain table's own end of a row, the blank after the last number and the line end.
struct RestOfLine {
  bool lineEnd = false, writers = false;
};

// The whole rest, however long: a rest past 999 characters (more numbers than the row has, a
// comment) was read on as the numbers of the next row.
RestOfLine DiscardLine(std::FILE* stream) {
  char head[4] = {0, 0, 0, 0};
  size_t n = 0;
  int c;
  while ((c = std::getc(stream)) != EOF && c != '\n') {
    if (n < 3)
      head[n++] = char(c);
    else
      n = 4;
  }
  RestOfLine rest;
  rest.lineEnd = c == '\n';
  rest.writers = rest.lineEnd && ((n == 1 && head[0] == ' ') || (n == 2 && head[0] == ' ' && head[1] == '\r'));
  return rest;
}

// Whether the rows read so far stand as the plain table writes them: a line per row, every number
// in its field "%<width>.<digits>E " (width digits + 7, the blanks of the padding in front). The
// real table gives 13 digits; a complex one, read as a real matrix of twice the columns, 12. The
// writer ends every number with a blank, so in its table a number that ends the input has lost
// what followed: the start of a longer number of that form ("1.5" of "1.5000000000000E+00",
// "-1.25...E-10" of "...E-100") was cut, while one of the few whole forms that nothing longer
// begins with was not. A table that does not stand so was typed by hand or by another program, and
// its last number is read as it stands, line end or not.
class WrittenTableShape {
 public:
  explicit WrittenTableShape(int digits) : digits_(digits), width_(digits + 7) {}

  // `first`: the number begins its line; `startsRow`: it is the first number of its row.
  void Field(const korvan::TextNumber& x, bool first, bool startsRow) {
    if (!shaped_) return;
    shaped_ = first == startsRow && x.spacesBefore == Padding(x.length) + (first ? 0 : 1) && FieldLength(x);
    ++fields_;
  }
  void RowEnd(const RestOfLine& rest) { shaped_ = shaped_ && rest.writers; }

  // The last number ended the input: true where it can be the start of one of this writer's.
  bool Cut(const korvan::TextNumber& last, bool first, bool startsRow) const {
    if (!shaped_ || first != startsRow || !last.endsInput) return false;
    const size_t sign = !last.token.empty() && last.token[0] == '-' ? 1 : 0;
    // With no field before it, only a number that carries the writer's full mantissa tells it.
    if (fields_ == 0 && last.token.size() < sign + size_t(digits_) + 4) return false;
    for (const size_t length : {sign + size_t(digits_) + 6, sign + size_t(digits_) + 7})
      if (last.spacesBefore == Padding(length) + (first ? 0 : 1) &&
          korvan::StartOfWrittenNumber(last.token, digits_, length))
        return true;
    return false;
  }

 private:
  int Padding(size_t length) const { return length < size_t(width_) ? width_ - int(length) : 0; }
  // INF and NAN come padded to the width; a finite number has two or three exponent digits.
  bool FieldLength(const korvan::TextNumber& x) const {
    if (!std::isfinite(x.value)) return x.length <= size_t(width_);
    const size_t digitsAndExponent = x.length - (std::signbit(x.value) ? 1 : 0);
    return digitsAndExponent == size_t(digits_) + 6 || digitsAndExponent == size_t(digits_) + 7;
  }

  int digits_, width_;
  bool shaped_ = true;
  long fields_ = 0;
};

// Where the rows of a part stopped: the element and, for a token that is no whole number, what it
// is and where it stands.
struct RowsFault {
  int row = 0, column = 0;
  std::string what;  // empty: the element is missing (the file cut short) or not even begun
};

// Where the reading stands between the rows of both parts: at the start of a line, and the shape
// of the plain table's two forms so far.
struct RowsState {
  bool atLineStart = true;
  WrittenTableShape real{13}, complex{12};
};

// The rows of one part; false at the first element that is no number or is missing (a file cut
// short), which used to stay 0 in a matrix read as if whole, or that ends the input cut short in
// the plain table's own form.
bool ReadRows(std::FILE* stream, const MatrixType& M, MatrixPartBlock& part, RowsState* state, RowsFault* fault) {
  for (int i = 0; i < M.Ni; ++i) {
    for (int j = 0; j < M.Nj; ++j) {
      const korvan::TextNumber x = korvan::ReadTextNumber(stream, true);
      const bool first = x.lineEndBefore || (j == 0 && state->atLineStart);
      const bool cut = x.status == korvan::TextNumberRead::Number && x.endsInput &&
                       (state->real.Cut(x, first, j == 0) || state->complex.Cut(x, first, j == 0));
      if (x.status != korvan::TextNumberRead::Number || cut) {
        fault->row = i;
        fault->column = j;
        if (x.status == korvan::TextNumberRead::NotWhole)
          fault->what = "no number: " + korvan::DescribeTextNumber(stream, x);
        else if (cut)
          fault->what = std::string(x.token.find('E') != std::string::npos ? "cut in its exponent: " : "cut short: ") +
                        korvan::DescribeTextNumber(stream, x) + " ends the input";
        return false;
      }
      state->real.Field(x, first, j == 0);
      state->complex.Field(x, first, j == 0);
      part[i][j] = x.value;
    }
    const RestOfLine rest = DiscardLine(stream);
    state->atLineStart = rest.lineEnd;
    state->real.RowEnd(rest);
    state->complex.RowEnd(rest);
  }
  return true;
}

int ReadFailure(MatrixType* M, const char* what, const char* source) {
  std::printf("Error in StreamReadMatrixType: %s in %s\n", what, source);
  std::fflush(stdout);
  FreeMatrix(M);
  M->Ni = M->Nj = 0;
  M->complex = 0;
  return 1;
}

int ReadMatrixFrom(MatrixType* M, std::FILE* stream, const char* source) {
  // The three integers whole: scanning read "2.5" as 2, and a size beyond an int as its low bits
  // ("4294967298" rows as 2), a header read as another.
  long long header[3] = {0, 0, 0};
  for (long long& h : header) {
    const korvan::TextNumber x = korvan::ReadTextInteger(stream, &h);
    if (x.status == korvan::TextNumberRead::Missing) return ReadFailure(M, "unreadable header", source);
    if (x.status == korvan::TextNumberRead::NotWhole) {
      const std::string what = "header number " + korvan::DescribeTextNumber(stream, x) + " is no integer";
      return ReadFailure(M, what.c_str(), source);
    }
  }
  // A negative size is told as such, however far below an int it lies ("-5000000000 1 0").
  const bool negative = header[0] < 0 || header[1] < 0;
  if (!negative && (header[0] > INT32_MAX || header[1] > INT32_MAX))
    return ReadFailure(M, "matrix size beyond 2^31 elements", source);
  RowsState state;
  state.atLineStart = DiscardLine(stream).lineEnd;
  if (negative) return ReadFailure(M, "negative matrix size", source);
  const int ni = int(header[0]), nj = int(header[1]), complexFlag = header[2] != 0 ? 1 : 0;
  if (int64_t(ni) * nj > (int64_t(1) << 31)) return ReadFailure(M, "matrix size beyond 2^31 elements", source);
  // Every element takes a digit and a blank at least: a size that the rest of a file cannot hold
  // is refused before storage is set up for it.
  const long long remaining = korvan::RemainingBytes(stream);
  const long long numbers = int64_t(ni) * nj * (complexFlag != 0 ? 2 : 1);
  if (remaining >= 0 && numbers > (remaining + 1) / 2)
    return ReadFailure(M, "more elements announced than the file holds", source);
  M->Ni = ni;
  M->Nj = nj;
  M->complex = complexFlag != 0 ? 1 : 0;
  int status = 1;
  try {
    status = InitMatrix(M);
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  if (status != 0) {
    std::printf("InitMatrix failed in StreamReadMatrixType\n");
    return ReadFailure(M, "no storage", source);
  }
  RowsFault fault;
  const bool real = ReadRows(stream, *M, M->re, &state, &fault);
  if (real && (!M->complex || M->Ni == 0 || ReadRows(stream, *M, M->im, &state, &fault))) return 0;
  const char* part = real ? "imaginary" : "real";
  const std::string what =
      fault.what.empty()
          ? korvan::Format("element [%d][%d] of the %s part unreadable or missing", fault.row, fault.column, part)
          : korvan::Format("element [%d][%d] of the %s part is %s", fault.row, fault.column, part, fault.what.c_str());
  return ReadFailure(M, what.c_str(), source);
}

void DebugDump(const MatrixType& M, const std::string& title) {
  std::cout << "\n\nDEBUG: " << title << "\n\n" << std::flush;
  std::fflush(stdout);
  std::cout << "{\n";
  const bool stored = M.re.block.size() >= M.ElementCount();
  for (int i = 0; i < M.Ni; ++i) {
    std::cout << "{\t";
    for (int j = 0; j < M.Nj; ++j) std::cout << numberToStringMaxWidth(stored ? M.re[i][j] : 0.0, 6) << "\t";
    std::cout << "}\n";
  }
  std::cout << "}\n\n" << std::flush;
}

}  // namespace

int PrintMatrix(MatrixType M) { return WriteToStream(TitledTable(M), stdout); }
int StreamPrintMatrix(MatrixType M, std::FILE* stream) { return WriteToStream(TitledTable(M), stream); }
int FilePrintMatrix(MatrixType M, const char* path, const char* mode) {
  return WriteToFile(TitledTable(M), "FilePrintMatrix", path, mode);
}
int StringPrintMatrix(const MatrixType& M, std::string* text) {
  *text = TitledTable(M);
  return 0;
}
int StringPrintAddMatrix(const MatrixType& M, std::string* text) {
  *text += TitledTable(M);
  return 0;
}

int PrintPlainMatrix(MatrixType M) { return WriteToStream(PlainTable(M), stdout); }
int StreamPrintPlainMatrix(MatrixType M, std::FILE* stream) { return WriteToStream(PlainTable(M), stream); }
int FilePrintPlainMatrix(MatrixType M, const char* path, const char* mode) {
  return WriteToFile(PlainTable(M), "FilePrintPlainMatrix", path, mode);
}

int ReadMatrixType(MatrixType* M) { return ReadMatrixFrom(M, stdin, "standard input"); }
int StreamReadMatrixType(MatrixType* M, std::FILE* stream) { return ReadMatrixFrom(M, stream, "the input stream"); }
int FileReadMatrixType(MatrixType* M, const char* path) {
  std::FILE* f = OpenTextFileForReading(path);
  if (f == nullptr) {
    std::printf("ERROR\nCan't open %s for reading.\n", path);
    return 1;
  }
  const std::string source = std::string("file ") + path;
  int status = ReadMatrixFrom(M, f, source.c_str());
  // A file holds one matrix: numbers after its last row mean a size in the header smaller than
  // the table (a changed digit), which read the first rows only, as if whole.
  if (status == 0) {
    int c = std::fgetc(f);
    while (c != EOF && std::isspace(c)) c = std::fgetc(f);
    if (c != EOF) status = ReadFailure(M, "text after the last row (a size smaller than the table?)", source.c_str());
  }
  std::fclose(f);
  return status;
}

void debug(const MatrixType& M) { DebugDump(M, "Matrix-Print"); }
void debug(const MatrixType& M, const std::string& title) { DebugDump(M, title); }
