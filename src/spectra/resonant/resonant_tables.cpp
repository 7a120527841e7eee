// Text tables of resonant-spectrum groups: columns headed by the resonance energies, rows by the
// final-state energy of the first spectrum.
#include <cstdio>
#include <cstring>

#include "host/written_files.h"
#include "spectra/resonant/resonant_spectra.h"

namespace {

// Writes the n energies copies times over, so the caller must pass as many copies as it prints
// blocks of n values per row.
void RixsTableHead(unsigned n, const double* w, unsigned copies, std::FILE* f) {
  std::fprintf(f, "Energy           ");
  for (unsigned c = 0; c < copies; ++c)
    for (unsigned j = 0; j < n; ++j) std::fprintf(f, "%f          ", w[j]);
  std::fprintf(f, "\n");
}

// The point i of a spectrum, 0 beyond its end.
double RixsPointRe(const SpectraType& S, unsigned i) { return int64_t(i) <= int64_t(S.NE) ? S.Re[i] : 0.0; }
// NE is the last index, not the number of points: NE = 100 has points 0 to 100, and index 101
// gives 0. The signed 64-bit comparison makes a negative NE count as having no points.
double RixsPointIm(const SpectraType& S, unsigned i) { return int64_t(i) <= int64_t(S.NE) ? S.Im[i] : 0.0; }

// Accepts exactly "w" or "a"; a variant such as "wb" is refused. The null test comes first because
// strcmp must not receive a null pointer.
bool RixsModeValid(const char* mode, const char* writer) {
  if (mode != nullptr && (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "a") == 0)) return true;
  std::printf("ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not excepted\n",
              writer, mode == nullptr ? "(null)" : mode);
  return false;
}

}  // namespace

// A row holds 2*m*n values after its energy: n = 2 and m = 3 give 12. The energies come from the
// first spectrum of group 0 alone, so the other spectra must share its Emin and dE for their
// values to stand at the right energy.
int StreamPrintRIXSSpectra(unsigned n, SpectraType** groups, const double* w, unsigned m, std::FILE* stream) {
  if (n == 0 || m == 0 || groups == nullptr) return 1;
  RixsTableHead(n, w, 2 * m, stream);
  // The head repeats w for the real and the imaginary columns of every group.
  unsigned M = 0;
  // The longest spectrum sets the number of rows, and shorter ones are filled up with 0. Testing
  // NE > 0 before the cast keeps a negative NE from turning into a huge row count.
  for (unsigned g = 0; g < m; ++g)
    for (unsigned j = 0; j < n; ++j)
      if (groups[g][j].NE > 0 && unsigned(groups[g][j].NE) > M) M = unsigned(groups[g][j].NE);
  const SpectraType& first = groups[0][0];
  for (unsigned i = 0; i <= M; ++i) {
    std::fprintf(stream, "%19.12E", first.Emin + double(i) * first.dE);
    for (unsigned g = 0; g < m; ++g) {
      for (unsigned j = 0; j < n; ++j) std::fprintf(stream, " %22.15E ", RixsPointRe(groups[g][j], i));
      for (unsigned j = 0; j < n; ++j) std::fprintf(stream, " %22.15E ", RixsPointIm(groups[g][j], i));
    }
    std::fprintf(stream, "\n");
  }
  return 0;
}

int PrintRIXSSpectra(unsigned n, SpectraType** groups, const double* w, unsigned m) {
  const int status = StreamPrintRIXSSpectra(n, groups, w, m, stdout);
  std::fflush(stdout);
  return status;
}

int FilePrintRIXSSpectra(unsigned n, SpectraType** groups, const double* w, unsigned m, const char* path,
                         const char* mode) {
  // Mode and counts are tested before the file is opened, so a refused call leaves the path alone.
  // Line for line these are also the stream writer's own conditions, which is why its status can
  // be ignored below.
  if (!RixsModeValid(mode, "FilePrintRIXSSpectra")) return 1;
  if (n == 0 || m == 0 || groups == nullptr) return 1;
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* file = written.Stream();
  StreamPrintRIXSSpectra(n, groups, w, m, file);
  return written.Commit() ? 0 : 1;
}

// Here the first spectrum of group g sets the number of rows as well as the energies, so a longer
// spectrum in the group is cut at that length. The index g counts from 0 and must name an existing
// group.
int StreamPrintRIXSSpectrum(unsigned n, SpectraType** groups, const double* w, int part, unsigned g,
                            std::FILE* stream) {
  if (n == 0 || groups == nullptr) return 1;
  RixsTableHead(n, w, 1, stream);
  const SpectraType& first = groups[g][0];
  const unsigned M = first.NE > 0 ? unsigned(first.NE) : 0;
  for (unsigned i = 0; i <= M; ++i) {
    std::fprintf(stream, "%19.12E", first.Emin + double(i) * first.dE);
    // Subtracting from 0.0 instead of using a unary minus makes a zero imaginary part print as 0
    // and not as -0.
    for (unsigned j = 0; j < n; ++j)
      std::fprintf(stream, " %22.15E ", part == 1 ? RixsPointRe(groups[g][j], i) : 0.0 - RixsPointIm(groups[g][j], i));
    std::fprintf(stream, "\n");
  }
  return 0;
}

int PrintRIXSSpectrum(unsigned n, SpectraType** groups, const double* w, int part, unsigned g) {
  const int status = StreamPrintRIXSSpectrum(n, groups, w, part, g, stdout);
  std::fflush(stdout);
  return status;
}

int FilePrintRIXSSpectrum(unsigned n, SpectraType** groups, const double* w, int part, unsigned g, const char* path,
                          const char* mode) {
  if (!RixsModeValid(mode, "FilePrintRIXSSpectrum")) return 1;
  if (n == 0 || groups == nullptr) return 1;
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* file = written.Stream();
  StreamPrintRIXSSpectrum(n, groups, w, part, g, file);
  // The return value rests on the commit, so a table that was written but could not be committed
  // is reported as 1.
  return written.Commit() ? 0 : 1;
}
