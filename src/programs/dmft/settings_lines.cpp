#include "programs/dmft/settings_lines.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/string_helpers.h"

namespace dmftsettings {

void DropLine(std::FILE* f) {
  // The whole rest, however long: a comment of more than 999 characters had its tail read as the
  // next setting's value.
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
  }
}

int ScanWord(std::FILE* f, char* field, const char* function, const char* label) {
  char word[256];
  if (std::fscanf(f, "%255s", word) != 1) return 0;
  const int next = std::fgetc(f);
  if (next != EOF) std::ungetc(next, f);
  if (next == EOF || std::isspace(next)) {
    std::memcpy(field, word, std::strlen(word) + 1);
    return 0;
  }
  // Skip what is left of the over-long word so that the line drop keeps the file in step.
  int c;
  while ((c = std::fgetc(f)) != EOF && !std::isspace(c)) {
  }
  if (c != EOF) std::ungetc(c, f);
  std::printf("Error in %s: the word for %s is longer than 255 characters; the field is left unchanged\n", function,
              label);
  std::fflush(stdout);
  return 1;
}

int ScanInt(std::FILE* f, int* field, bool detectBase, const char* function, const char* label) {
  int c;
  while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
  }
  std::string token;
  if (c == '+' || c == '-') {
    token.push_back(char(c));
    c = std::fgetc(f);
  }
  while (c != EOF && (std::isalnum(c) || c == '.') && token.size() < 256) {
    token.push_back(char(c));
    c = std::fgetc(f);
  }
  if (c != EOF) std::ungetc(c, f);
  const size_t sign = !token.empty() && (token[0] == '+' || token[0] == '-') ? 1 : 0;
  // No start of a number (a line of comment alone): no value, as for scanning.
  if (token.size() <= sign || !std::isdigit((unsigned char)token[sign])) return 0;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(token.c_str(), &end, detectBase ? 0 : 10);
  if (*end == '\0' && errno != ERANGE && value >= INT_MIN && value <= INT_MAX) {
    *field = int(value);
    return 0;
  }
  std::printf("Error in %s: the value for %s is no integer: '%s'; the field is left unchanged\n", function, label,
              token.c_str());
  std::fflush(stdout);
  return 1;
}

int ScanDouble(std::FILE* f, double* field, const char* function, const char* label) {
  // Formatted scanning as the C standard has it: the longest start of a number is taken, and a
  // start that is no number itself ("1.5e", "2e-": a number cut in its exponent, as a file cut
  // there ends) is no value, where the C library's scanning reads its mantissa.
  int c;
  while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
  }
  char token[512];
  size_t n = 0;
  while (c != EOF && (std::isalnum(c) || c == '.' || c == '+' || c == '-') && n + 1 < sizeof token) {
    token[n++] = char(c);
    c = std::fgetc(f);
  }
  if (c != EOF) std::ungetc(c, f);
  token[n] = '\0';
  char* end = nullptr;
  double value = std::strtod(token, &end);
  if (end == token) return 0;
  const bool hex = std::strchr(token, 'x') != nullptr || std::strchr(token, 'X') != nullptr;
  // Fortran's double-precision exponent, "1.0D-03" as Fortran codes and their users write it, read
  // as 1.0 followed by text: a value a thousand times too large. As "e" it is the exponent, and
  // "1.5D" alone is a number cut there as "1.5e" is: Fortran's reading refuses it too.
  char* letter = nullptr;  // the D replaced, put back for the message
  char written = 0;
  if (!hex && (*end == 'd' || *end == 'D')) {
    letter = end;
    written = *end;
    *end = 'e';
    value = std::strtod(token, &end);
  }
  const char next = *end;
  const bool cut = hex ? (next == 'p' || next == 'P') : (next == 'e' || next == 'E' || next == 'x' || next == 'X');
  if (!cut) {
    *field = value;
    return 0;
  }
  if (letter != nullptr) *letter = written;
  std::printf("Error in %s: the value for %s is no number: '%s'; the field is left unchanged\n", function, label, token);
  std::fflush(stdout);
  return 1;
}

bool PrintModeAccepted(const char* mode, const char* function) {
  if (mode != nullptr && (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "a") == 0)) return true;
  std::printf("ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not excepted\n",
              function, mode == nullptr ? "(null)" : mode);
  return false;
}

std::FILE* OpenForReading(const char* fileName) {
  std::FILE* f = OpenTextFileForReading(fileName);
  if (f == nullptr) std::printf("ERROR\nCan't open %s for reading.\n", fileName);
  return f;
}

}  // namespace dmftsettings
