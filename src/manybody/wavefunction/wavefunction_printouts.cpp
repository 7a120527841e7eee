// Truncated and density printouts of wave functions.
#include "manybody/wavefunction/wavefunction_printouts.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/small_helpers.h"
#include "host/written_files.h"
#include "manybody/wavefunction/wavefunction_density.h"

namespace {

// Writes wave functions as text for reading by eye, either the determinants above a threshold or
// the density of each mode. The stream functions do all the formatting. The file functions wrap
// them: they open a WrittenFile, check the mode, print into its stream and commit only after
// success. The standard-output functions pass stdout and flush it. Names are cut at 255
// characters, so one without a terminator in that range is not read further.
std::string PrintedName(const WaveFunctionType& psi) { return std::string(psi.name, strnlen(psi.name, 255)); }

// False after the message for a refused mode or a file that cannot be opened (the file then stays
// as it was).
bool OpenedForWriter(const char* writer, const WrittenFile& written, const char* file, const char* mode) {
  // The match is exact: "wb" or "a+" is refused as well.
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0) {
    std::printf("ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not "
                "excepted\n",
                writer, mode);
    return false;
  }
  return OpenedForWriting(written, file, mode);
}

}  // namespace

// The N in the header counts all elements of psi, not just the ones that pass the threshold and
// get printed.
int StreamPrintWaveFunctionReadableTruncated(WaveFunctionType psi, double threshold, std::FILE* f) {
  std::fprintf(f, "\nprintout of WaveFunction: %s\n", PrintedName(psi).c_str());
  std::fprintf(f, "Only determinants with a norm of the prefactor larger than %22.15E will be printed\n", threshold);
  std::fprintf(f, "\nGenneral settings\n");
  std::fprintf(f, "QComplex      = %10i (Real==0 or Complex==1)\n", int(psi.QComplex));
  std::fprintf(f, "N             = %10i (Number of basis functions used to discribe psi)\n", int(psi.N));
  std::fprintf(f, "NFermion      = %10i (Number of fermions in the one particle basis)\n", int(psi.NFermion));
  std::fprintf(f, "NBoson        = %10i (Number of bosons in the one particle basis)\n", int(psi.NBoson));
  std::fprintf(f, "%s", psi.QComplex ? "\n  pre-factor             +I  pre-factor         Determinant\n"
                                     : "\n  pre-factor         Determinant\n");
  // The complex branch compares squared moduli with this value and so needs no root per element;
  // the real branch uses the threshold itself.
  const double t2 = SquaredThreshold(threshold);
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const double re = WaveFunctionRe(psi, e);
    if (psi.QComplex) {
      const double im = WaveFunctionIm(psi, e);
      // Written as a negated "greater than" so that a NaN is skipped too; a modulus equal to the
      // threshold is also left out.
      if (!(re * re + im * im > t2)) continue;
      std::fprintf(f, "%20.12E       %20.12E       ", re, im);
    } else {
      if (!(std::fabs(re) > threshold)) continue;
      std::fprintf(f, "%20.12E       ", re);
    }
    const uint8_t* bytes = WaveFunctionDet(psi, e);
    // Two digits per byte with leading zeros keep the columns aligned; a first byte with only
    // modes 0 and 2 occupied prints as A0.
    for (uint32_t b = 0; b < psi.NWord; ++b) std::fprintf(f, "%2.2X", unsigned(bytes[b]));
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "\n");
  return 0;
}

int FilePrintWaveFunctionReadableTruncated(WaveFunctionType psi, double threshold, const char* file,
                                           const char* mode) {
  WrittenFile written(file, mode);
  if (!OpenedForWriter("FilePrintWaveFunctionReadable", written, file, mode)) return 1;
  const int status = StreamPrintWaveFunctionReadableTruncated(psi, threshold, written.Stream());
  if (status != 0) return status;  // the file stays as it was
  // A failed commit is reported as 1 even though all the printing went through.
  return written.Commit() ? 0 : 1;
}

int PrintWaveFunctionReadableTruncated(WaveFunctionType psi, double threshold) {
  const int status = StreamPrintWaveFunctionReadableTruncated(psi, threshold, stdout);
  std::fflush(stdout);
  return status;
}

int StreamPrintWaveFunctionDensity(WaveFunctionType psi, std::FILE* f) {
  std::vector<double> occ;
  try {
    // Widened to size_t before adding, so the sum of the two mode counts cannot wrap at 32 bits.
    occ.assign(size_t(psi.NFermion) + psi.NBoson, 0.0);
  } catch (const std::bad_alloc&) {
    std::printf("Error in StreamPrintWaveFunctionDensity: out of memory\n");
    // Returns before the first write to f, so a failed allocation leaves no partial table in the
    // stream.
    return 1;
  }
  CalculateDensity(occ.data(), psi);
  std::fprintf(f, "Onsite Density (-only the diagonal of the density matrix-)\n");
  // Rows are numbered from 0 to NFermion + NBoson - 1; without modes only the title and the empty
  // line appear.
  for (size_t k = 0; k < occ.size(); ++k) std::fprintf(f, "%5i %22.15E\n", int(k), occ[k]);
  std::fprintf(f, "\n");
  return 0;
}

int FilePrintWaveFunctionDensity(WaveFunctionType psi, const char* file, const char* mode) {
  WrittenFile written(file, mode);
  if (!OpenedForWriter("FilePrintWaveFunctionDensity", written, file, mode)) return 1;
  const int status = StreamPrintWaveFunctionDensity(psi, written.Stream());
  // This can happen here, when the stream writer runs out of memory; returning early skips the
  // commit.
  if (status != 0) return status;  // the file stays as it was
  return written.Commit() ? 0 : 1;
}

int PrintWaveFunctionDensity(WaveFunctionType psi) {
  const int status = StreamPrintWaveFunctionDensity(psi, stdout);
  std::fflush(stdout);
  return status;
}
