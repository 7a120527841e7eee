#include "programs/dmft/settings_lines.h"

#include <cctype>
#include <cstring>

#include "host/string_helpers.h"

namespace dmftsettings {

void DropLine(std::FILE* f) {
  char buffer[1000];
  if (std::fgets(buffer, sizeof(buffer), f) == nullptr) return;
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

void ScanInt(std::FILE* f, int* field, bool detectBase) {
  int value;
  if (std::fscanf(f, detectBase ? "%i" : "%d", &value) == 1) *field = value;
}

void ScanDouble(std::FILE* f, double* field) {
  double value;
  if (std::fscanf(f, "%lf", &value) == 1) *field = value;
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
