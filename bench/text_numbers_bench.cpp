// Numbers read from text: formatted scanning ("%lf") against the whole-token reader of the file
// readers (korvan::ReadTextNumber), on the program's own "%23.15E " numbers, alternating.
//   build/bench/text_numbers_bench [numbers=2000000] [rounds=5]
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench_timing.h"
#include "host/text_numbers.h"

// Writes the numbers once to a temporary file, then in every round rewinds it and reads it through
// with one reader after the other, keeping each reader's shortest time and its last sum, which
// decide the exit code.
int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 2000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return 1;
  // The divisor runs from 1 to 97, which varies the magnitudes; k = 3, 7, 11 end a line, so each
  // full line holds four numbers.
  for (long k = 0; k < n; ++k) std::fprintf(f, "%23.15E %s", std::sin(0.37 * double(k)) / (1.0 + k % 97), k % 4 == 3 ? "\n" : "");
  double sumScan = 0.0, sumWhole = 0.0;
  double scan = 1e300, whole = 1e300;
  for (int r = 0; r < rounds; ++r) {
    scan = std::min(scan, BenchBestOf(1, [&] {
      std::rewind(f);
      // Reset per pass, so the sum compared at the end covers one reading, not all rounds.
      sumScan = 0.0;
      double x = 0.0;
      for (long k = 0; k < n && std::fscanf(f, "%lf", &x) == 1; ++k) sumScan += x;
    }));
    whole = std::min(whole, BenchBestOf(1, [&] {
      std::rewind(f);
      sumWhole = 0.0;
      for (long k = 0; k < n; ++k) {
        const korvan::TextNumber x = korvan::ReadTextNumber(f);
        if (x.status != korvan::TextNumberRead::Number) break;
        sumWhole += x.value;
      }
    }));
  }
  std::fclose(f);
  std::printf("%ld numbers, best of %d: scanning %.3f s (%.0f ns each), whole tokens %.3f s (%.0f ns each), sums %s\n", n,
              rounds, scan, 1e9 * scan / double(n), whole, 1e9 * whole / double(n),
              sumScan == sumWhole ? "equal" : "DIFFER");
  // Exact equality is fair here: both sums add the same numbers in the same order, so any
  // difference comes from a value read differently or a pass that stopped early.
  return sumScan == sumWhole ? 0 : 1;
}
