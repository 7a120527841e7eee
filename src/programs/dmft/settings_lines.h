// Positional settings files of the DMFT and model programs: one value per line, taken by
// formatted scanning (leading blanks and newlines skipped), the rest of its line dropped as a
// comment, however long. A value that cannot be scanned leaves its field as it was (a line of comment alone).
// A number cut in its exponent ("1.5e-", Fortran's "1.5D") or run into letters ("0.1eV") is no
// value either, and is refused with a line naming its setting: silence would run the program with
// the setting the file meant to change.
#pragma once

#include <cstdio>

#include "host/written_files.h"

namespace dmftsettings {

// Drops the rest of the current line with its line end.
void DropLine(std::FILE* f);
// A word of at most 255 characters into a 256-byte field. A longer word is refused with a line
// naming `function` and `label` (the field is left unchanged, the rest of the word skipped);
// returns 1 then, 0 otherwise (also when nothing could be scanned).
int ScanWord(std::FILE* f, char* field, const char* function, const char* label);
// An integer, decimal or with base detection (0x hexadecimal, 0 octal). A token that begins as a
// number and is no whole integer of an int ("1e3", "1.5", "0x10" where only decimals are read,
// 4294967297) is refused with a line naming `function` and `label`, where scanning took its first
// digits (NE 1e3 as 1); returns 1 then, 0 otherwise (also when nothing could be scanned).
int ScanInt(std::FILE* f, int* field, bool detectBase, const char* function, const char* label);
// A double. A token that begins as a number and is none is refused with a line naming `function`
// and `label` (the field is left unchanged); returns 1 then, 0 otherwise (also when nothing could
// be scanned).
int ScanDouble(std::FILE* f, double* field, const char* function, const char* label);
// "w" or "a"; otherwise the refusal of `function` with the mode is printed and false returned.
bool PrintModeAccepted(const char* mode, const char* function);
// Opens for reading, or prints the refusal and returns nullptr.
std::FILE* OpenForReading(const char* fileName);

// One value a line: each call scans its field, then drops the rest of the line; `status` collects
// the refusals (1 once any value was refused). `detectBase`: integers may be 0x hexadecimal or 0 octal.
struct LineReader {
  std::FILE* f;
  const char* function;
  bool detectBase;
  int status = 0;
  void Word(char* field, const char* label) {
    status |= ScanWord(f, field, function, label);
    DropLine(f);
  }
  void Real(double* field, const char* label) {
    status |= ScanDouble(f, field, function, label);
    DropLine(f);
  }
  void Integer(int* field, const char* label) {
    status |= ScanInt(f, field, detectBase, function, label);
    DropLine(f);
  }
};

// The lines of the spectrum grid and the Lanczos settings (NE to NBitsKey), as
// PrintSpectrumSettingsLines writes them.
template <class R>
void ScanSpectrumSettingsLines(LineReader& r, R* s) {
  r.Integer(&s->NE, "NE");
  r.Real(&s->Emin, "Emin");
  r.Real(&s->Emax, "Emax");
  r.Real(&s->Gamma, "Gamma");
  r.Real(&s->zeroLancEnergy, "zeroLancEnergy");
  r.Real(&s->zeroLancWaveFunction, "zeroLancWaveFunction");
  r.Integer(&s->NTriDiag, "NTriDiag");
  r.Integer(&s->NBitsKey, "NBitsKey");
}

// Reads the settings `s` by `read(s, f)` from the file; 1 when it cannot be opened, else read's status.
template <class R, class Read>
int FileReadWith(R* s, const char* fileName, Read read) {
  std::FILE* f = OpenForReading(fileName);
  if (f == nullptr) return 1;
  const int status = read(s, f);
  std::fclose(f);
  return status;
}

// Prints the settings `s` by `print(s, f)` into the file opened with `mode` ("w" or "a", else the
// refusal of `function`); 1 when the mode is refused or the file cannot be opened, 0 otherwise.
template <class R, class Print>
int FilePrintWith(const R& s, const char* fileName, const char* mode, const char* function, Print print) {
  if (!PrintModeAccepted(mode, function)) return 1;
  WrittenFile written(fileName, mode);
  if (!OpenedForWriting(written, fileName, mode)) return 1;
  print(s, written.Stream());
  return written.Commit() ? 0 : 1;
}

// The lines of the spectrum grid and the Lanczos settings (NE to NBitsKey), each label padded to
// `labelWidth` characters before its ": ".
template <class R>
void PrintSpectrumSettingsLines(std::FILE* f, const R& s, int labelWidth) {
  std::fprintf(f, "%-*s: %i\n", labelWidth, "NE", s.NE);
  std::fprintf(f, "%-*s: %24.17E\n", labelWidth, "Emin", s.Emin);
  std::fprintf(f, "%-*s: %24.17E\n", labelWidth, "Emax", s.Emax);
  std::fprintf(f, "%-*s: %24.17E\n", labelWidth, "Gamma", s.Gamma);
  std::fprintf(f, "%-*s: %24.17E\n", labelWidth, "zeroLancEnergy", s.zeroLancEnergy);
  std::fprintf(f, "%-*s: %24.17E\n", labelWidth, "zeroLancWaveFunction", s.zeroLancWaveFunction);
  std::fprintf(f, "%-*s: %i\n", labelWidth, "NTriDiag", s.NTriDiag);
  std::fprintf(f, "%-*s: %i\n", labelWidth, "NBitsKey", s.NBitsKey);
}

}  // namespace dmftsettings
