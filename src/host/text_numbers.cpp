// Numbers read whole from text files.
#include "host/text_numbers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace korvan {

namespace {

constexpr size_t kLongestToken = 512;  // far beyond any number; longer runs are no number anyway

// The C locale's classes, spelled out: the readers run millions of times per file.
bool TokenCharacter(int c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.';
}
bool Blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsHexStart(std::string_view t) {
  const size_t s = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  return t.size() > s + 1 && t[s] == '0' && (t[s + 1] == 'x' || t[s + 1] == 'X');
}

// A sign continues the token only as the sign of an exponent.
bool SignFits(std::string_view t) {
  if (t.empty()) return true;
  const char p = t.back();
  if (IsHexStart(t)) return p == 'p' || p == 'P';
  return p == 'e' || p == 'E' || p == 'd' || p == 'D';
}

bool IsNanWord(std::string_view t) {
  const size_t s = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  return t.size() == s + 3 && std::tolower(t[s]) == 'n' && std::tolower(t[s + 1]) == 'a' &&
         std::tolower(t[s + 2]) == 'n';
}

// Where the exponent letter of a decimal number in Fortran's "D" form stands, or npos. Hexadecimal
// digits and the letters of "inf"/"nan" hold no exponent.
size_t FortranExponent(std::string_view t) {
  if (IsHexStart(t)) return std::string_view::npos;
  const size_t d = t.find_first_of("dD");
  if (d == std::string_view::npos || d == 0 || !(std::isdigit((unsigned char)t[d - 1]) || t[d - 1] == '.'))
    return std::string_view::npos;
  return d;
}

// In place, the token in the form strtod reads: "1.0D-03" as "1.0e-03". The letter replaced and
// its place, put back for messages.
struct Replaced {
  size_t at = std::string_view::npos;
  char letter = 0;
};

Replaced InCForm(char* t, size_t n, bool fortranExponent) {
  Replaced r;
  if (!fortranExponent) return r;
  r.at = FortranExponent(std::string_view(t, n));
  if (r.at != std::string_view::npos) {
    r.letter = t[r.at];
    t[r.at] = 'e';
  }
  return r;
}

}  // namespace

TextNumber ReadTextNumber(std::FILE* stream, bool fortranExponent) {
  TextNumber out;
  // The token is gathered in place: a number of the writers' 22 characters would otherwise cost
  // an allocation each, in files of millions of them.
  char t[kLongestToken + 1];
  size_t n = 0;
  const auto view = [&] { return std::string_view(t, n); };
  flockfile(stream);
  int c;
  while ((c = getc_unlocked(stream)) != EOF && Blank(c)) {
  }
  while (c != EOF && n < kLongestToken && (TokenCharacter(c) || ((c == '+' || c == '-') && SignFits(view())))) {
    t[n++] = char(c);
    c = getc_unlocked(stream);
  }
  if (c == '(' && IsNanWord(view())) {  // "nan(payload)", which strtod and scanning read as NaN
    while (c != EOF && n < kLongestToken && (TokenCharacter(c) || c == '_' || c == '(')) {
      t[n++] = char(c);
      c = getc_unlocked(stream);
    }
    if (c == ')' && n < kLongestToken) {
      t[n++] = ')';
      c = getc_unlocked(stream);
    }
  }
  t[n] = '\0';
  out.endsInput = c == EOF;
  if (c != EOF) ungetc(c, stream);
  funlockfile(stream);
  if (n == 0) {
    out.status = TextNumberRead::Missing;
  } else {
    const Replaced replaced = InCForm(t, n, fortranExponent);
    char* end = nullptr;
    const double v = std::strtod(t, &end);
    if (end != t && *end == '\0') {
      out.status = TextNumberRead::Number;
      out.value = v;
    } else {
      out.status = TextNumberRead::NotWhole;
    }
    if (replaced.at != std::string_view::npos) t[replaced.at] = replaced.letter;
  }
  if (out.status != TextNumberRead::Number || out.endsInput) {
    out.token.assign(t, n);
    const long here = std::ftell(stream);
    out.offset = here < 0 ? -1 : here - long(n);
  }
  return out;
}

bool CutInWrittenExponent(const TextNumber& number, int digits) {
  if (number.status != TextNumberRead::Number || !number.endsInput) return false;
  const char* t = number.token.c_str();
  if (*t == '-' || *t == '+') ++t;
  if (!std::isdigit((unsigned char)t[0]) || t[1] != '.') return false;
  t += 2;
  for (int i = 0; i < digits; ++i, ++t)
    if (!std::isdigit((unsigned char)*t)) return false;
  return t[0] == 'E' && (t[1] == '+' || t[1] == '-') && std::isdigit((unsigned char)t[2]) && t[3] == '\0';
}

long LineOfOffset(std::FILE* stream, long offset) {
  if (offset < 0) return 0;
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return 0;
  // In blocks: a number refused far down a large file is placed without a call per byte.
  long line = 1;
  char block[1 << 14];
  for (long left = offset; left > 0;) {
    const size_t want = size_t(std::min<long>(left, long(sizeof block)));
    const size_t got = std::fread(block, 1, want, stream);
    line += long(std::count(block, block + got, '\n'));
    if (got < want) {
      line = 0;
      break;
    }
    left -= long(got);
  }
  std::clearerr(stream);
  std::fseek(stream, here, SEEK_SET);
  return line;
}

std::string DescribeTextNumber(std::FILE* stream, const TextNumber& number) {
  std::string out = "'" + number.token.substr(0, 40) + (number.token.size() > 40 ? "...'" : "'");
  const long line = LineOfOffset(stream, number.offset);
  if (line > 0) out += " at line " + std::to_string(line);
  return out;
}

}  // namespace korvan
