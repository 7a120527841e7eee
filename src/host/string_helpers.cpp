// Text cleaning, splitting and file probes.
#include "host/string_helpers.h"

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
  return TextFileAccepted(path) ? std::fopen(path, "r") : nullptr;
}

TextLineRead ReadBoundedLine(std::istream& in, std::string& line, size_t limit) {
  line.clear();
  std::istream::sentry ok(in, true);
  if (!ok) return TextLineRead::End;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
      return line.empty() ? TextLineRead::End : TextLineRead::Line;
    }
    if (c == '\n') return TextLineRead::Line;
    if (line.size() >= limit) {
      in.setstate(std::ios::failbit);
      return TextLineRead::TooLong;
    }
    line.push_back(static_cast<char>(c));
  }
}

namespace {
bool BlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool WhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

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
