// Spectrum text tables on streams, files and strings, written by one routine piece by piece.
#include "numeric/spectrum_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "host/c_numeric_locale.h"
#include "host/dynamic_string.h"
#include "host/written_files.h"

namespace {

// Writes the table through `put(format, ...)`, one printf piece at a time, so that the stream and
// the string forms agree character for character. The table is read by other programs and by
// scripts' tonumber: its numbers keep the point whatever locale a script chose.
template <class Put>
void WriteTable(const SpectraType* S, unsigned n, Put&& put) {
  // Lives to the end of the function, so every put below runs under it, and the early return for n
  // == 0 leaves its scope too.
  const korvan::CNumericLocale pointForm;
  put("#Spectra: %i\n", int(n));
  put("Emin______Emax     ");
  for (unsigned j = 0; j < n; ++j) put(" %22.15E %22.15E", S[j].Emin, S[j].Emax);
  put("\n");
  put("EminPole__EmaxPole ");
  for (unsigned j = 0; j < n; ++j) put(" %22.15E %22.15E", S[j].EminPole, S[j].EmaxPole);
  put("\n");
  put("dE________Gamma    ");
  for (unsigned j = 0; j < n; ++j) put(" %22.15E %22.15E", S[j].dE, S[j].Gamma);
  put("\n");
  put("Energy             ");
  for (unsigned j = 0; j < n; ++j) {
    // Each further index digit takes one blank from the padding of its part, so the heads stay in
    // step with the fixed-width number columns below them.
    if (j < 10)
      put("  Re[%1i]                  Im[%1i]                ", int(j), int(j));
    else if (j < 100)
      put("  Re[%2i]                 Im[%2i]               ", int(j), int(j));
    else if (j < 1000)
      put("  Re[%3i]                Im[%3i]              ", int(j), int(j));
    else if (j < 10000)
      put("  Re[%4i]               Im[%4i]             ", int(j), int(j));
  }
  put("\n");
  // Without a spectrum there is no S[0] to supply the energy column, so the table ends after its
  // heads.
  if (n == 0) return;
  uint32_t M = 0;
  // The longest spectrum sets the number of rows: NE of 2 and 5 gives rows i = 0..5, six in all.
  for (unsigned j = 0; j < n; ++j) M = std::max(M, uint32_t(S[j].NE));
  for (uint32_t i = 0; i <= M; ++i) {
    // Energies come from the first spectrum's grid, even in rows past its own end. The others are
    // lined up by index, not by energy.
    put("%19.12E", S[0].Emin + double(i) * S[0].dE);
    for (unsigned j = 0; j < n; ++j) {
      // A spectrum that has run out is padded with zeros, which keeps the columns aligned. The
      // array sizes are tested beside NE, so a record whose NE exceeds its arrays is not read past
      // their end.
      const bool inside = int64_t(i) <= int64_t(S[j].NE) && i < S[j].Re.size() && i < S[j].Im.size();
      put(" %22.15E %22.15E", inside ? S[j].Re[i] : 0.0, inside ? S[j].Im[i] : 0.0);
    }
    put("\n");
  }
}

}  // namespace

int StreamPrintSpectra(const SpectraType* spectra, unsigned n, FILE* stream) {
  WriteTable(spectra, n, [stream](const char* format, auto... values) {
    std::fprintf(stream, format, values...);
  });
  return 0;
}

int PrintSpectra(const SpectraType* spectra, unsigned n) { return StreamPrintSpectra(spectra, n, stdout); }

int FilePrintSpectra(const SpectraType* spectra, unsigned n, const char* path, const char* mode) {
  // Tested before the path is touched, so a refused mode leaves an existing file as it was. The
  // match is exact: "wb" is refused as well.
  if (mode == nullptr || (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0)) {
    std::printf("ERROR in FilePrintSpectra.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as "
                "input is not excepted\n",
                mode == nullptr ? "(null)" : mode);
    return 1;
  }
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* file = written.Stream();
  StreamPrintSpectra(spectra, n, file);
  // The status comes from Commit, because StreamPrintSpectra returns 0 in every case.
  return written.Commit() ? 0 : 1;
}

int StringPrintSpectra(const SpectraType* spectra, unsigned n, char** text) {
  DynamicString s = InitDynamicString();
  if (sprintfAdd(&s, 4048, "%s", "") != 0 || s.text == nullptr) {
    FreeDynamicString(&s);
    std::printf("ERROR: malloc failed in StringPrintSpectra\n");
    *text = nullptr;
    return 1;
  }
  WriteTable(spectra, n, [&s](const char* format, auto... values) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    sprintfAdd(&s, format, values...);
#pragma GCC diagnostic pop
  });
  *text = s.text;
  // The buffer is not freed on this path: *text now points to it and the caller owns it.
  return 0;
}
