// Prefactor and occupation histograms of wave functions, with the printers of the first.
#include "manybody/wavefunction/wavefunction_statistics.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/verbosity.h"
#include "host/written_files.h"

namespace {

constexpr double kSmallestNormal = 2.2250738585072014e-308;

// trunc rounds towards zero, so x = -0.3 (coefficient 2 in base 10) becomes -0 and counts in bin
// 0, while x = -1.3 (coefficient 20) goes to the last bin along with the very small ones. Needs n
// >= 1.
inline unsigned Bin(double x, unsigned n) {
  const double k = std::trunc(x);
  // Written so that a NaN fails the test and lands in the last bin.
  if (k >= 0.0 && k < double(n)) return unsigned(k);
  return n - 1;
}

// Bin k collects magnitudes between base^-k and base^-(k+1): 0.05 in base 10 gives x = 1.3 and bin
// 1. The complex form takes the logarithm of the squared magnitude and halves it through the
// divisor. Each thread counts into its own bins, which are added to hist at the end.
template <bool Complex>
void PrefactorHistogram(double* hist, const WaveFunctionType& psi, double base, unsigned n) {
  // Division by ln(b) (complex: 2 ln(b)), not multiplication by its reciprocal: the bin edges
  // stay those of the formula (0.001 in base 10 gives 2.9999999999999996, bin 2).
  const double divisor = Complex ? 2.0 * std::log(base) : std::log(base);
  const long lastPage = long(psi.NBlok) - 1;
  // Slot 0 of page 0 is taken by the sentinel, so this is the index of the last used slot, not a
  // number of slots: N = 5 on one page gives 5.
  const long lastSlot = long(psi.N) - lastPage * long(kWaveFunctionPageSize);
  const bool parallel = korvan::WorthParallel(double(psi.N));
#pragma omp parallel if(parallel)
  {
    std::vector<double> bins;
    try {
      bins.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
      AllocFailed();
    }
    double* b = bins.data();
    auto count = [&](const double* re, const double* im, long s) {
      double x;
      if constexpr (Complex) {
        x = -std::log(re[s] * re[s] + kSmallestNormal + im[s] * im[s]) / divisor;
      } else {
        x = -std::log(std::fabs(re[s]) + kSmallestNormal) / divisor;
      }
      b[Bin(x, n)] += 1.0;
    };
    // The zero sentinel (slot 0 of page 0) is not an element.
    if (lastSlot >= 0 && lastPage >= 0) {
      const double* re = psi.ValueRe[size_t(lastPage)];
      const double* im = Complex ? psi.ValueIm[size_t(lastPage)] : nullptr;
      const long first = lastPage == 0 ? 1 : 0;
#pragma omp for schedule(static)
      // The last page is shared out slot by slot, the full pages below as whole pages. The
      // enclosing test has the same outcome in each thread, as OpenMP requires for a shared loop.
      for (long s = first; s <= lastSlot; ++s) count(re, im, s);
    }
#pragma omp for schedule(static)
    for (long p = 0; p < lastPage; ++p) {
      const double* re = psi.ValueRe[size_t(p)];
      const double* im = Complex ? psi.ValueIm[size_t(p)] : nullptr;
      for (long s = p == 0 ? 1 : 0; s < long(kWaveFunctionPageSize); ++s) count(re, im, s);
    }
#pragma omp critical(AddToHistogram)
    for (unsigned k = 0; k < n; ++k) hist[k] += b[k];
  }
}

bool ModeAccepted(const char* mode) { return std::strcmp(mode, "w") == 0 || std::strcmp(mode, "a") == 0; }

}  // namespace

int CalculatePrefactorHistogram(double* hist, WaveFunctionType psi, double base, unsigned n) {
  if (n == 0) {
    std::printf("Error in CalculatePrefactorHistogram: the histogram needs at least one bin\n");
    return 1;
  }
  // Cleared before the test for pages, so a function without storage yields zeros rather than
  // leftovers.
  for (unsigned k = 0; k < n; ++k) hist[k] = 0.0;
  if (psi.NBlok == 0) return 0;
  if (psi.QComplex)
    PrefactorHistogram<true>(hist, psi, base, n);
  else
    PrefactorHistogram<false>(hist, psi, base, n);
  return 0;
}

int StreamPrintWaveFunctionPrefactorHistogram(WaveFunctionType psi, double base, unsigned n, std::FILE* stream) {
  std::vector<double> hist;
  try {
    hist.assign(n, 0.0);
  } catch (const std::bad_alloc&) {
    std::printf("Error in StreamPrintWaveFunctionPrefactorHistogram: out of memory\n");
    return 1;
  }
  // Also rejects n = 0 before anything is written, which keeps n - 1 below from wrapping.
  if (CalculatePrefactorHistogram(hist.data(), psi, base, n) != 0) return 1;
  std::fprintf(stream, "\nHistogram of prefactors in Wave-function\n");
  // The last bin is open towards zero and is printed apart: n = 4 gives three bounded lines and
  // one from base^-3 to 0.
  for (unsigned k = 0; k + 1 < n; ++k)
    std::fprintf(stream, "(%f)^(-%2i) to (%f)^(-%2i) | %22.15E\n", base, int(k), base, int(k + 1), hist[k]);
  std::fprintf(stream, "(%f)^(-%2i) to ( %f)       | %22.15E\n", base, int(n - 1), 0.0, hist[n - 1]);
  std::fprintf(stream, "\n");
  return 0;
}

int FilePrintWaveFunctionPrefactorHistogram(WaveFunctionType psi, double base, unsigned n, const char* file,
                                            const char* mode) {
  if (!ModeAccepted(mode)) {
    std::printf("ERROR in FilePrintWaveFunctionPrefactorHistogram.\nmode must be either \"w\" for overwrite or \"a\" "
                "for append\n %s as input is not excepted\n",
                mode);
    return 1;
  }
  WrittenFile written(file, mode);
  if (!OpenedForWriting(written, file, mode)) return 1;
  std::FILE* f = written.Stream();
  const int status = StreamPrintWaveFunctionPrefactorHistogram(psi, base, n, f);
  if (status != 0) return status;  // the file stays as it was
  return written.Commit() ? 0 : 1;
}

int PrintWaveFunctionPrefactorHistogram(WaveFunctionType psi, double base, unsigned n) {
  const int status = StreamPrintWaveFunctionPrefactorHistogram(psi, base, n, stdout);
  std::fflush(stdout);
  return status;
}

// hist needs n + 1 entries, for 0 to n occupied modes. Each determinant adds its squared magnitude
// to the entry for the number of listed modes it occupies, so the entries sum to the squared norm.
int CalculateOccupationHistogram(double* hist, WaveFunctionType psi, const unsigned short* modes, unsigned n) {
  if (n == 0) {
    std::printf("Error in CalculateOccupationHistogram: no modes given\n");
    return 1;
  }
  // All modes are checked first, so a refusal leaves hist unchanged and the mask is not indexed
  // past its end.
  for (unsigned k = 0; k < n; ++k) {
    if (modes[k] >= psi.NFermion) {
      std::printf("Error in CalculateOccupationHistogram: mode %u is not a fermion mode (0 .. %d)\n",
                  unsigned(modes[k]), int(psi.NFermion) - 1);
      return 1;
    }
  }
  for (unsigned k = 0; k <= n; ++k) hist[k] = 0.0;
  const uint32_t bytes = WaveFunctionFermionBytes(psi.NFermion);
  std::vector<uint8_t> mask(bytes == 0 ? 1 : bytes, 0);
  // Mode 0 is the top bit of byte 0; mode 10 sets 0x20 in byte 1. A repeated mode sets the same
  // bit again and counts once.
  for (unsigned k = 0; k < n; ++k) mask[modes[k] / 8] |= uint8_t(0x80u >> (modes[k] % 8));
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const uint8_t* det = WaveFunctionDet(psi, e);
    unsigned occupied = 0;
    for (uint32_t b = 0; b < bytes; ++b) occupied += unsigned(__builtin_popcount(unsigned(det[b] & mask[b])));
    const double re = WaveFunctionRe(psi, e);
    const double weight = psi.QComplex ? re * re + WaveFunctionIm(psi, e) * WaveFunctionIm(psi, e) : re * re;
    hist[occupied] += weight;
  }
  return 0;
}
