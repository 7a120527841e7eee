// The cost of writing a table through a temporary and a rename against writing the file in place:
// the largest table the program writes, a spectrum of 2,000,001 points (about 130 MB of text).
//   build/bench/written_files_bench [points] [repeats] [directory]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.h"
#include "host/written_files.h"
#include "numeric/spectrum_record.h"
#include "numeric/spectrum_text.h"

int main(int argc, char** argv) {
  const long points = argc > 1 ? std::atol(argv[1]) : 2000001;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string directory = argc > 3 ? argv[3] : ".";
  SpectraType templ;
  templ.NE = int(points - 1);
  templ.Emin = -10.0;
  templ.Emax = 10.0;
  templ.dE = 20.0 / double(points - 1);
  SpectraType spectrum;
  if (SpectrumAllocate(templ, &spectrum) != 0) return 1;
  for (long i = 0; i < points; ++i) {
    spectrum.Re[i] = 1.0 / (1.0 + double(i));
    spectrum.Im[i] = -0.5 / (2.0 + double(i));
  }
  const std::string path = directory + "/written_files_bench.dat";
  // The old way: the target itself opened with "w" and written in place.
  auto inPlace = [&] {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) std::exit(1);
    StreamPrintSpectra(&spectrum, 1, f);
    if (!CloseWrittenFile(f, path.c_str())) std::exit(1);
  };
  auto safe = [&] {
    if (FilePrintSpectra(&spectrum, 1, path.c_str(), "w") != 0) std::exit(1);
  };
  inPlace();  // the file exists in both cases, as when a table is written again
  // Alternating rounds, so that a change of the machine's load falls on both.
  double a = 1e300, b = 1e300;
  for (int r = 0; r < repeats; ++r) {
    a = std::min(a, BenchBestOf(1, inPlace));
    b = std::min(b, BenchBestOf(1, safe));
  }
  std::printf("points %ld, best of %d: in place %.3f s, temporary and rename %.3f s (%+.1f%%)\n", points, repeats, a,
              b, 100.0 * (b - a) / a);
  std::remove(path.c_str());
  SpectrumFree(&spectrum);
  return 0;
}
