// Titled and plain tables, the header-and-rows reader and the debug dump of MatrixType.
#include "numeric/matrix_text_files.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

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

std::string PlainTable(const MatrixType& M) {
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

void DiscardLine(std::FILE* stream) {
  char buffer[1000];
  if (std::fgets(buffer, sizeof buffer, stream) == nullptr) return;
}

// Where the rows of a part stopped: the element and, for a token that is no whole number, what it
// is and where it stands.
struct RowsFault {
  int row = 0, column = 0;
  std::string what;  // empty: the element is missing (the file cut short) or not even begun
};

// The rows of one part; false at the first element that is no number or is missing (a file cut
// short), which used to stay 0 in a matrix read as if whole. The plain table writes "%20.13E"
// (complex "%19.12E"): its number that ends the input with a one-digit exponent is one cut there.
bool ReadRows(std::FILE* stream, const MatrixType& M, MatrixPartBlock& part, RowsFault* fault) {
  for (int i = 0; i < M.Ni; ++i) {
    for (int j = 0; j < M.Nj; ++j) {
      const korvan::TextNumber x = korvan::ReadTextNumber(stream, true);
      const bool cut = korvan::CutInWrittenExponent(x, 13) || korvan::CutInWrittenExponent(x, 12);
      if (x.status != korvan::TextNumberRead::Number || cut) {
        fault->row = i;
        fault->column = j;
        if (x.status == korvan::TextNumberRead::NotWhole)
          fault->what = "no number: " + korvan::DescribeTextNumber(stream, x);
        else if (cut)
          fault->what = "cut in its exponent: " + korvan::DescribeTextNumber(stream, x) + " ends the input";
        return false;
      }
      part[i][j] = x.value;
    }
    DiscardLine(stream);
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
  int ni = 0, nj = 0, complexFlag = 0;
  if (std::fscanf(stream, "%i %i %i", &ni, &nj, &complexFlag) != 3) return ReadFailure(M, "unreadable header", source);
  DiscardLine(stream);
  if (ni < 0 || nj < 0) return ReadFailure(M, "negative matrix size", source);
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
  const bool real = ReadRows(stream, *M, M->re, &fault);
  if (real && (!M->complex || M->Ni == 0 || ReadRows(stream, *M, M->im, &fault))) return 0;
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
