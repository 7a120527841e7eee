// Numbers read whole from text files.
#include "host/text_numbers.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/c_numeric_locale.h"

namespace korvan {

namespace {

// Tokens up to this length are gathered on the stack. Longer ones are numbers still: the exact
// decimal of a double ("%.760e" of the smallest subnormal) has hundreds of digits, and scanning
// reads them all.
constexpr size_t kShortToken = 512;
// Beyond this a run of digits and letters is no number anyone writes; it is refused, not read in part.
constexpr size_t kLongestToken = size_t(1) << 20;

// The decimal point that strtod and the writers' printf use: a script may set a locale whose
// point is a comma ("1,25E+00"), and what the program writes there must read back. A point of
// several bytes (Pashto's U+066B, two in UTF-8) is taken into tokens byte by byte: its bytes lie
// above ASCII, where no separator is, and strtod tells whether they stand as the point.
struct DecimalPoint {
  std::string_view text = ".";
  char single = '.';  // the point where it is one byte
  bool several = false;
};

DecimalPoint LocaleDecimalPoint() {
  const char* radix = nl_langinfo(RADIXCHAR);
  DecimalPoint p;
  if (radix == nullptr || radix[0] == '\0') return p;
  p.text = radix;
  if (radix[1] == '\0')
    p.single = radix[0];
  else
    p.several = true;
  return p;
}

// The C locale's classes, spelled out: the readers run millions of times per file.
// A byte of a point of several bytes, out of line: with its search inline the test below was no
// longer inlined, a call for every byte of every number (a third slower per number).
[[gnu::noinline]] bool InSeveralBytePoint(int c, const DecimalPoint& point) {
  return c >= 0x80 && point.text.find(char(c)) != std::string_view::npos;
}
bool TokenCharacter(int c, const DecimalPoint& point) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.' || c == point.single ||
         (point.several && InSeveralBytePoint(c, point));
}

// The token with the locale's point as '.', and back: the forms of the writer are matched in the
// first, strtod and printf work in the second.
std::string WithPointAsDot(std::string_view t, const DecimalPoint& point) {
  std::string out(t);
  const size_t at = point.text == "." ? std::string::npos : out.find(point.text);
  if (at != std::string::npos) out.replace(at, point.text.size(), ".");
  return out;
}
std::string WithLocalePoint(std::string t, const DecimalPoint& point) {
  const size_t at = point.text == "." ? std::string::npos : t.find('.');
  if (at != std::string::npos) t.replace(at, 1, point.text);
  return t;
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
size_t FortranExponent(std::string_view t, const DecimalPoint& point) {
  if (IsHexStart(t)) return std::string_view::npos;
  const size_t d = t.find_first_of("dD");
  if (d == std::string_view::npos || d == 0 ||
      !(std::isdigit((unsigned char)t[d - 1]) || t[d - 1] == '.' || t[d - 1] == point.single ||
        (point.several && t.substr(0, d).ends_with(point.text))))
    return std::string_view::npos;
  return d;
}

// In place, the token in the form strtod reads: "1.0D-03" as "1.0e-03". The letter replaced and
// its place, put back for messages.
struct Replaced {
  size_t at = std::string_view::npos;
  char letter = 0;
};

Replaced InCForm(char* t, size_t n, bool fortranExponent, const DecimalPoint& point) {
  Replaced r;
  if (!fortranExponent) return r;
  r.at = FortranExponent(std::string_view(t, n), point);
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
  // an allocation each, in files of millions of them. One that outgrows the place moves on.
  char shortToken[kShortToken + 1];
  std::string longToken;
  size_t n = 0;
  const DecimalPoint point = LocaleDecimalPoint();
  const auto continues = [&point](int c, std::string_view t) {
    return TokenCharacter(c, point) || ((c == '+' || c == '-') && SignFits(t));
  };
  flockfile(stream);
  int c;
  while ((c = getc_unlocked(stream)) != EOF && Blank(c)) {
    if (c == '\n') {
      out.lineEndBefore = true;
      out.spacesBefore = 0;
    } else if (c == ' ' && out.spacesBefore >= 0) {
      ++out.spacesBefore;
    } else {
      out.spacesBefore = -1;
    }
  }
  while (c != EOF && n < kShortToken && continues(c, std::string_view(shortToken, n))) {
    shortToken[n++] = char(c);
    c = getc_unlocked(stream);
  }
  bool tooLong = false;  // cut at the longest length: read, its rest would be taken as the next number
  if (n == kShortToken && c != EOF && continues(c, std::string_view(shortToken, n))) {
    longToken.assign(shortToken, n);
    while (c != EOF && longToken.size() < kLongestToken && continues(c, longToken)) {
      longToken.push_back(char(c));
      c = getc_unlocked(stream);
    }
    tooLong = c != EOF && continues(c, longToken);
  } else if (c == '(' && IsNanWord(std::string_view(shortToken, n))) {
    // "nan(payload)", which strtod and scanning read as NaN
    while (c != EOF && n < kShortToken && (TokenCharacter(c, point) || c == '_' || c == '(')) {
      shortToken[n++] = char(c);
      c = getc_unlocked(stream);
    }
    if (c == ')' && n < kShortToken) {
      shortToken[n++] = ')';
      c = getc_unlocked(stream);
    }
    tooLong = n == kShortToken && c != EOF && (TokenCharacter(c, point) || c == '_' || c == '(' || c == ')');
  }
  shortToken[std::min(n, kShortToken)] = '\0';
  char* t = longToken.empty() ? shortToken : longToken.data();
  if (!longToken.empty()) n = longToken.size();
  out.endsInput = c == EOF;
  out.length = n;
  // in characters, as printf's widths count them
  if (point.several) out.length -= size_t(std::count_if(t, t + n, [](char b) { return (b & 0xC0) == 0x80; }));
  if (c != EOF) ungetc(c, stream);
  funlockfile(stream);
  if (n == 0) {
    out.status = TextNumberRead::Missing;
  } else if (tooLong) {
    out.status = TextNumberRead::NotWhole;
  } else {
    const Replaced replaced = InCForm(t, n, fortranExponent, point);
    char* end = nullptr;
    double v = std::strtod(t, &end);
    // The C locale's form in a locale of another point: the writers write it in every locale, and
    // a file of a run in the C locale read after os.setlocale was "no number" where it stopped at '.'.
    if (!(end != t && *end == '\0') && point.text != "." && std::memchr(t, '.', n) != nullptr) {
      const korvan::CNumericLocale cNumbers;
      v = std::strtod(t, &end);
    }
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
  const std::string token = WithPointAsDot(number.token, LocaleDecimalPoint());
  const char* t = token.c_str();
  if (*t == '-' || *t == '+') ++t;
  if (!std::isdigit((unsigned char)t[0]) || t[1] != '.') return false;
  t += 2;
  for (int i = 0; i < digits; ++i, ++t)
    if (!std::isdigit((unsigned char)*t)) return false;
  return t[0] == 'E' && (t[1] == '+' || t[1] == '-') && std::isdigit((unsigned char)t[2]) && t[3] == '\0';
}

bool StartOfWrittenNumber(const std::string& written, int digits, size_t length) {
  const DecimalPoint point = LocaleDecimalPoint();
  const std::string token = WithPointAsDot(written, point);
  if (token.size() >= length || digits < 1 || digits > 40) return false;
  const size_t sign = !token.empty() && token[0] == '-' ? 1 : 0;
  const size_t mantissaEnd = sign + 2 + size_t(digits);  // where the 'E' stands
  if (length != mantissaEnd + 4 && length != mantissaEnd + 5) return false;  // two or three exponent digits
  // The pattern, character by character: what the token holds must fit it.
  const auto fits = [&](size_t k, char c) {
    if (k == sign) return std::isdigit((unsigned char)c) != 0;
    if (k == sign + 1) return c == '.';
    if (k < mantissaEnd) return std::isdigit((unsigned char)c) != 0;
    if (k == mantissaEnd) return c == 'E';
    if (k == mantissaEnd + 1) return c == '+' || c == '-';
    return std::isdigit((unsigned char)c) != 0;
  };
  for (size_t k = sign; k < token.size(); ++k)
    if (!fits(k, token[k])) return false;
  // The rest filled in every way that can matter (the mantissa's digits as zeros: with a leading
  // digit other than 0 every mantissa is written for some exponent, and a leading 0 is the zero's,
  // all zeros), each kept only where printf gives exactly it back.
  std::string candidate = token;
  candidate.resize(length);
  std::vector<size_t> open;  // places of the exponent's sign and digits still to choose
  for (size_t k = token.size(); k < length; ++k) {
    if (k == sign + 1)
      candidate[k] = '.';
    else if (k < mantissaEnd)
      candidate[k] = '0';
    else if (k == mantissaEnd)
      candidate[k] = 'E';
    else
      open.push_back(k);
  }
  char printed[64];
  const auto choose = [&](auto&& self, size_t i) -> bool {
    if (i == open.size()) {
      const double v = std::strtod(WithLocalePoint(candidate, point).c_str(), nullptr);
      const int n = std::snprintf(printed, sizeof printed, "%.*E", digits, v);
      return n > 0 && size_t(n) < sizeof printed && WithPointAsDot(printed, point) == candidate;
    }
    const bool isSign = open[i] == mantissaEnd + 1;
    for (const char c : isSign ? std::string_view("+-") : std::string_view("0123456789")) {
      candidate[open[i]] = c;
      if (self(self, i + 1)) return true;
    }
    return false;
  };
  return choose(choose, 0);
}

TextNumber ReadTextInteger(std::FILE* stream, long long* value) {
  TextNumber out;
  std::string token;
  constexpr size_t kLongestInteger = 64;  // more digits than any long long has: refused whole
  int c;
  while ((c = std::getc(stream)) != EOF && Blank(c)) {
    if (c == '\n') out.lineEndBefore = true;
  }
  if (c == '+' || c == '-') {
    token.push_back(char(c));
    c = std::getc(stream);
  }
  bool tooLong = false;
  while (c != EOF && ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.')) {
    if (token.size() < kLongestInteger)
      token.push_back(char(c));
    else
      tooLong = true;
    c = std::getc(stream);
  }
  out.endsInput = c == EOF;
  if (c != EOF) std::ungetc(c, stream);
  out.length = token.size();
  out.token = token;
  const long here = std::ftell(stream);
  out.offset = here < 0 ? -1 : here - long(token.size());
  if (token.empty()) return out;  // Missing
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(token.c_str(), &end, 0);
  if (tooLong || end == token.c_str() || *end != '\0' || errno == ERANGE) {
    out.status = TextNumberRead::NotWhole;
    return out;
  }
  out.status = TextNumberRead::Number;
  out.value = double(v);
  *value = v;
  return out;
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
