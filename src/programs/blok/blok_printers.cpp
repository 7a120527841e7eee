// Blok record printers.
#include "programs/blok/blok_printers.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "numeric/matrix_text_files.h"

namespace {

// Builds each dump completely in a string, headers through a printf-style helper and blocks
// through the matrix text routine, and sends it to the stream in one write at the end. Chain and
// star share one template and differ only in the headline; the pair prints its own header and two
// extra blocks, then reuses the chain form for both halves. The helper cuts a line at 511
// characters, which the headers stay below because names are cut first.
void BlokAppendf(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

// A record name cut at 255 characters, so that an unterminated name prints safely.
std::string BlokPrintableName(const char* name) { return std::string(name, strnlen(name, 255)); }

void BlokAppendBlock(std::string& out, const MatrixType& m) {
  std::string text;
  // A fresh string for each block keeps the dump right whether the routine replaces or extends its
  // target.
  StringPrintMatrix(m, &text);
  out += text;
}

// The blocks the record holds: a[0..N-1], then b[0..N-2].
template <class Rec>
void BlokAppendRecord(std::string& out, const Rec& M, const char* headline) {
  BlokAppendf(out, "%s =\n", BlokPrintableName(M.name).c_str());
  out += headline;
  out += "Zero elements are prefactors for continued fraction representation\n";
  // A record whose N exceeds its arrays is printed only as far as blocks exist.
  const size_t na = std::min<size_t>(M.N, M.a.size());
  for (size_t i = 0; i < na; ++i) {
    BlokAppendf(out, "a[%i]\n", static_cast<int>(i));
    BlokAppendBlock(out, M.a[i]);
  }
  // The test on na keeps na - 1 from wrapping round when there is no diagonal block.
  const size_t nb = na > 0 ? std::min<size_t>(na - 1, M.b.size()) : 0;
  for (size_t i = 0; i < nb; ++i) {
    BlokAppendf(out, "b[%i]\n", static_cast<int>(i));
    BlokAppendBlock(out, M.b[i]);
  }
}

const char kBlokChainHeadline[] =
    "BlokTriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i+1]=M[i+1,i] others are zero.\n";
const char kBlokStarHeadline[] =
    "BlokAndersonMatrix element a[i]=M[i][i] element b[i]=M[0,i+1]=M[i+1,0] others are zero.\n";

int BlokWrite(const std::string& text, std::FILE* stream) {
  // The text goes out by length and not as a format, so a percent sign in a name stays as it is.
  std::fwrite(text.data(), 1, text.size(), stream);
  return 0;
}

}  // namespace

int StreamPrintBlokTriDiagonalMatrix(const BlokTriDiagonalMatrixType& M, std::FILE* stream) {
  std::string out;
  BlokAppendRecord(out, M, kBlokChainHeadline);
  return BlokWrite(out, stream);
}
int PrintBlokTriDiagonalMatrix(const BlokTriDiagonalMatrixType& M) {
  return StreamPrintBlokTriDiagonalMatrix(M, stdout);
}

int StreamPrintBlokAndersonMatrix(const BlokAndersonMatrixType& M, std::FILE* stream) {
  std::string out;
  BlokAppendRecord(out, M, kBlokStarHeadline);
  return BlokWrite(out, stream);
}
int PrintBlokAndersonMatrix(const BlokAndersonMatrixType& M) { return StreamPrintBlokAndersonMatrix(M, stdout); }

int StreamPrintBlokDoubleTriDiagonalMatrix(const BlokDoubleTriDiagonalMatrixType& M, std::FILE* stream) {
  std::string out;
  BlokAppendf(out, "%s =\n", BlokPrintableName(M.name).c_str());
  BlokAppendf(out, "BlokDoubleTriDiagonalMatrix Ef = %22.15E Epsilon = %22.15E\n", M.Ef, M.Epsilon);
  out += "a[0]\n";
  // The pair's Init routines leave a0 and b0 alone, so the caller has to set them up before
  // printing.
  BlokAppendBlock(out, M.a0);
  out += "b[0]\n";
  BlokAppendBlock(out, M.b0);
  out += "Valence part (E<Ef):\n";
  BlokAppendRecord(out, M.val, kBlokChainHeadline);
  out += "Conduction part (E>Ef):\n";
  BlokAppendRecord(out, M.con, kBlokChainHeadline);
  return BlokWrite(out, stream);
}
int PrintBlokDoubleTriDiagonalMatrix(const BlokDoubleTriDiagonalMatrixType& M) {
  return StreamPrintBlokDoubleTriDiagonalMatrix(M, stdout);
}
