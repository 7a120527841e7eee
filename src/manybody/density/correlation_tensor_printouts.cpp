// Correlation-tensor printouts: entry i + n (j + n (k + n l)) of the tensor, listed with i varying
// fastest, positions in the mode list rather than mode numbers.
#include "manybody/density/correlation_tensor_printouts.h"

#include <cstring>
#include <new>
#include <vector>

#include "host/complex16.h"
#include "host/written_files.h"
#include "manybody/density/density_matrix.h"

// Computes the whole tensor into a temporary array and then writes a heading, one line per element
// and a blank line. The stream writer does this work, and the file and standard-output writers
// pass it their stream. Because every element is known before the heading goes out, a failed
// calculation prints its message but no partial table. The file writer commits its file only after
// the stream writer has returned 0.
int StreamPrintWaveFunctionPartialCorrelationTensor(WaveFunctionType psi, std::FILE* f, unsigned n,
                                                    const unsigned short* modes) {
  std::vector<Complex16> rho;
  try {
    // The zeros matter for a real function: the calculation then writes only the real parts, and
    // the imaginary parts are printed as set here. The n^4 growth is steep: 100 modes already need
    // 10^8 elements.
    rho.assign(size_t(n) * n * n * n, Complex16{0.0, 0.0});
  } catch (const std::bad_alloc&) {
    std::printf("Faild to allocate memory for Rho in StreamPrintWaveFunctionPartialCorrelationTensor\n");
    std::fflush(stdout);
    return 1;
  }
  if (CalculatePartialDensityCorrelationTensor(rho.data(), psi, n, modes) != 0) {
    std::printf("CalculatePartialDensityCorrelationTensor failed in StreamPrintWaveFunctionPartialCorrelationTensor\n");
    std::fflush(stdout);
    return 1;
  }
  std::fprintf(f, "Correlation function for %i Fermions\n", int(n));
  for (unsigned l = 0; l < n; ++l)
    for (unsigned k = 0; k < n; ++k)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
          // With n = 10, (i, j, k, l) = (1, 2, 3, 4) reads entry 4321. The calculation stores its
          // first index slowest, so that index is l here and the last one is i.
          const Complex16 z = rho[i + size_t(n) * (j + size_t(n) * (k + size_t(n) * l))];
          std::fprintf(f, "< C%3i C%3i A%3i A%3i > = %22.15E + I %22.15E\n", int(i), int(j), int(k), int(l), z.re,
                       z.im);
        }
  std::fprintf(f, "\n");
  return 0;
}

int FilePrintWaveFunctionPartialCorrelationTensor(WaveFunctionType psi, const char* file, const char* mode,
                                                  unsigned n, const unsigned short* modes) {
  // The comparison is exact, so a mode such as "wb" is refused too, before the file is touched.
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0) {
    std::printf("ERROR in FilePrintWaveFunctionPartialCorrelationTensor.\nmode must be either \"w\" for overwrite or "
                "\"a\" for append\n %s as input is not excepted\n",
                mode);
    return 1;
  }
  WrittenFile written(file, mode);
  if (!OpenedForWriting(written, file, mode)) return 1;
  std::FILE* f = written.Stream();
  const int status = StreamPrintWaveFunctionPartialCorrelationTensor(psi, f, n, modes);
  if (status != 0) return status;  // the file stays as it was
  return written.Commit() ? 0 : 1;
}

int PrintWaveFunctionPartialCorrelationTensor(WaveFunctionType psi, unsigned n, const unsigned short* modes) {
  const int status = StreamPrintWaveFunctionPartialCorrelationTensor(psi, stdout, n, modes);
  std::fflush(stdout);
  return status;
}
