// Text cleaning, splitting and file probes.
#include "host/string_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

int file_exists(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  std::fclose(file);
  return 1;
}

bool isFileAcccessible(const std::string& path) {
  std::ifstream stream(path);
  return stream.is_open();
}

bool IsRegularFile(const char* path) {
  struct stat info {};
  return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool TextFileAccepted(const char* path) {
  struct stat info {};
  if (path == nullptr || stat(path, &info) != 0 || S_ISREG(info.st_mode)) return true;
  std::printf("ERROR\n%s is not a regular file.\n", path);
  std::fflush(stdout);
  return false;
}

std::FILE* OpenTextFileForReading(const char* path) {
  std::FILE* f = TextFileAccepted(path) ? std::fopen(path, "r") : nullptr;
  if (f == nullptr) return nullptr;
  // Editors on Windows begin UTF-8 text with a byte-order mark: it went into the first word read
  // (the name of a wave function), or made the first number unreadable. Skipped; a regular file
  // seeks back where there is none.
  unsigned char head[3] = {0, 0, 0};
  const size_t got = std::fread(head, 1, sizeof head, f);
  if (got != 3 || head[0] != 0xEF || head[1] != 0xBB || head[2] != 0xBF) {
    std::clearerr(f);
    std::fseek(f, 0, SEEK_SET);
  }
  return f;
}

TextLineRead ReadBoundedLine(std::istream& in, std::string& line, size_t limit) {
  line.clear();
  // The stream's own getline does the scanning, a chunk at a time: a chunk that fills up without
  // a line end sets failbit, which is cleared to read on until the line ends or passes the limit.
  char chunk[4096];
  for (;;) {
    in.getline(chunk, sizeof chunk);
    const size_t got = static_cast<size_t>(in.gcount());
    if (!in.fail()) {
      // A line end was taken (and counted), unless the input ended first.
      line.append(chunk, in.eof() ? got : got - 1);
      if (line.size() > limit) break;
      return TextLineRead::Line;
    }
    if (in.bad() || got + 1 < sizeof chunk) {
      // Nothing more to read: a last line without its end, or the end itself.
      line.append(chunk, got);
      if (line.size() > limit) break;
      if (line.empty()) return TextLineRead::End;
      in.clear(in.rdstate() & ~std::ios::failbit);
      return TextLineRead::Line;
    }
    line.append(chunk, got);
    if (line.size() > limit) break;
    in.clear(in.rdstate() & ~std::ios::failbit);
  }
  line.resize(limit);
  in.setstate(std::ios::failbit);
  return TextLineRead::TooLong;
}

namespace {
bool BlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool WhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string PrintableName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  // Three digits always: a digit of the name after the escape cannot join it.
  auto escape = [&shown](unsigned char c) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "\\%03u", unsigned(c));
    shown += digits;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      escape(c);
      escape(static_cast<unsigned char>(next));
      ++i;
    } else {
      shown += char(c);
    }
  }
  return shown;
}

std::string cutLeadingSpaces(std::string text) {
  size_t first = 0;
  while (first < text.size() && BlankOrTab(text[first])) ++first;
  return text.substr(first);
}

std::string cutTrailingSpaces(std::string text) {
  if (text.size() < 2) return text;
  while (!text.empty() && BlankOrTab(text.back())) text.pop_back();
  return text;
}

void RemoveSpacesAndNewlines(char* text) {
  if (text == nullptr) return;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in)
    if (!WhiteSpace(*in)) *out++ = *in;
  *out = '\0';
}

void RemoveDoubleSpacesAndNewlines(char* text) {
  if (text == nullptr) return;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (!WhiteSpace(*in) || (*in == ' ' && !WhiteSpace(in[1]))) *out++ = *in;
  }
  *out = '\0';
}

void RemoveCommentLines(char* text, char commentCharacter) {
  if (text == nullptr) return;
  char* out = text;
  const char* in = text;
  while (*in != '\0') {
    if (*in == commentCharacter) {
      while (*in != '\0' && *in != '\n') ++in;
      if (*in == '\n') ++in;
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

int StringReplace(char* text, char a, char b) {
  if (text == nullptr) return 0;
  for (size_t i = 0; i < std::strlen(text); ++i)
    if (text[i] == a) text[i] = b;
  return 0;
}

std::vector<std::string> SplitStringToArray(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  size_t position = text.find_first_not_of(delimiters);
  while (position != std::string::npos) {
    size_t end = text.find_first_of(delimiters, position);
    pieces.push_back(text.substr(position, end == std::string::npos ? std::string::npos : end - position));
    if (end == std::string::npos) break;
    position = text.find_first_not_of(delimiters, end);
  }
  return pieces;
}

namespace {

std::string Lowered(const std::string& s) {
  std::string t = s;
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// The edits from a to b when they are at most `limit`, else limit + 1. Only the band of cells
// within `limit` of the diagonal can hold so few: the full table took minutes for two names of
// 10^5 letters (a script's own globals are searched too).
size_t Edits(const std::string& a, const std::string& b, size_t limit) {
  const size_t n = a.size(), m = b.size(), over = limit + 1;
  if (n > m + limit || m > n + limit) return over;
  std::vector<size_t> above(m + 1, over), row(m + 1, over);
  for (size_t j = 0; j <= std::min(m, limit); ++j) above[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    const size_t lo = i > limit ? i - limit : 0, hi = std::min(m, i + limit);
    size_t least = over;
    if (lo == 0) {
      row[0] = least = i;
    } else {
      row[lo - 1] = over;  // left of the band
    }
    for (size_t j = std::max<size_t>(lo, 1); j <= hi; ++j) {
      const size_t up = j + 1 <= i + limit ? above[j] : over;  // above[i - 1 + limit + 1] is outside its band
      const size_t cell = std::min({up + 1, row[j - 1] + 1, above[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), over});
      row[j] = cell;
      least = std::min(least, cell);
    }
    if (least > limit) return over;
    std::swap(above, row);
  }
  return above[m];
}

}  // namespace

std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& known) {
  const std::string lower = Lowered(name);
  const size_t most = name.size() <= 2 ? 0 : (name.size() <= 5 ? 1 : 2);
  size_t best = most + 1;
  std::vector<std::string> nearest;
  for (const std::string& candidate : known) {
    if (candidate == name) continue;
    const std::string other = Lowered(candidate);
    // Names much longer or shorter cannot be near; skip the table for them.
    if (other.size() > lower.size() + most || lower.size() > other.size() + most) continue;
    const size_t d = other == lower ? 0 : Edits(lower, other, most);
    if (d > most || d > best) continue;
    if (d < best) nearest.clear();
    best = d;
    if (std::find(nearest.begin(), nearest.end(), candidate) == nearest.end()) nearest.push_back(candidate);
  }
  return nearest;
}

std::string NamesAsAlternatives(const std::vector<std::string>& names, const std::string& quote) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += quote + names[i] + quote;
  }
  return text;
}
