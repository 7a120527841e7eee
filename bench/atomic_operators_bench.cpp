// The relativistic Coulomb operator (Tobrek.NewCoulomb's builder) and the Breit operator
// (Tobrek.Breit's builder, 4 Gauss points per interval) of the eight shells 2s1/2, 2p1/2, 2p3/2,
// 3s1/2, 3p1/2, 3p3/2, 3d3/2, 3d5/2 (26 modes) with hydrogenic large components and small
// components of the same shape scaled by 1/(2c), on a 1000-point grid to 40 bohr, at 1 and all
// threads, with the largest coefficient difference between the thread counts and the peak
// resident size of the process after each build:
//   build/bench/atomic_operators_bench [repeats=3] [coulomb|breit|both]
#include <omp.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "atomic/operators/breit_interaction.h"
#include "atomic/radial/interpolating_function.h"
#include "atomic/operators/relativistic_coulomb.h"
#include "manybody/operator/operator.h"

namespace {

double AtomicOperatorsBenchSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// MaxLength is itself a valid index, so the loop runs up to and including it.
size_t AtomicOperatorsBenchTerms(const OperatorType& O) {
  size_t n = 0;
  for (unsigned len = 0; len <= O.MaxLength; ++len) n += O.l[len].N;
  return n;
}

// Linux reports ru_maxrss in kilobytes, hence the division by 1024. It is a high-water mark that
// never falls, so a figure printed after one build also covers everything the process did before
// it.
double AtomicOperatorsBenchPeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Works on a copy, so A and B stay unchanged: D becomes A - B, and the result is the largest
// coefficient magnitude left in it, or 0 when no terms remain.
double AtomicOperatorsBenchLargestDifference(const OperatorType& A, const OperatorType& B) {
  OperatorType D;
  OperatorCopy(&D, A);
  OperatorAdd(&D, B, -1.0, 0.0);
  double diff = 0.0;
  for (unsigned len = 0; len <= D.MaxLength; ++len)
    for (uint32_t t = 0; t < D.l[len].N; ++t) {
      // QComplex is looked up for each length, because it decides whether the coefficients are
      // read from V as re/im pairs or from VRe as plain doubles.
      const double v =
          D.l[len].QComplex ? std::hypot(D.l[len].V[t].re, D.l[len].V[t].im) : std::fabs(D.l[len].VRe[t]);
      if (v > diff) diff = v;
    }
  FreeOperator(&D);
  return diff;
}

// Builds with 1 and with all threads, repeats times each, against the first 1-thread result.
void AtomicOperatorsBenchRun(const char* name, int repeats, unsigned NF,
                             const std::function<void(OperatorType*)>& build) {
  // Read before the loop changes the thread count; the same value is put back at the end so that a
  // following run again sees all threads.
  const int all = omp_get_max_threads();
  OperatorType reference;
  bool haveReference = false;
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    for (int rep = 0; rep < repeats; ++rep) {
      const auto start = std::chrono::steady_clock::now();
      OperatorType O;
      build(&O);
      // The clock is read before the comparison, so the difference and the term count stay out of
      // the reported time.
      const double seconds = AtomicOperatorsBenchSeconds(start);
      // The very first build has nothing to compare with and prints 0; later 1-thread repeats show
      // whether the build reproduces itself.
      const double diff = haveReference ? AtomicOperatorsBenchLargestDifference(O, reference) : 0.0;
      std::printf("%s, threads %d: %u modes, %zu terms: %.3f s (max difference to 1 thread %.3e), peak %.0f MB\n",
                  name, threads, NF, AtomicOperatorsBenchTerms(O), seconds, diff, AtomicOperatorsBenchPeakMegabytes());
      if (!haveReference) {
        // The first result is kept rather than freed, since every later build is compared with it;
        // it is released once, after both loops.
        reference = O;
        haveReference = true;
      } else {
        FreeOperator(&O);
      }
    }
  }
  omp_set_num_threads(all);
  FreeOperator(&reference);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  constexpr unsigned kPoints = 1000;
  std::vector<double> grid(kPoints);
  // Dividing by kPoints - 1 puts the last point exactly at 40, with a step of 40/999, about 0.04.
  for (unsigned i = 0; i < kPoints; ++i) grid[i] = 40.0 * i / (kPoints - 1);
  // Hydrogenic P_nl = r R_nl (Z = 1).
  auto radial = [](int n, int l, double x) {
    if (n == 2 && l == 0) return x * (1.0 - 0.5 * x) * std::exp(-0.5 * x) / std::sqrt(2.0);
    if (n == 2 && l == 1) return x * x * std::exp(-0.5 * x) / (2.0 * std::sqrt(6.0));
    if (n == 3 && l == 0) return 2.0 * x * (1.0 - 2.0 * x / 3.0 + 2.0 * x * x / 27.0) * std::exp(-x / 3.0) / std::sqrt(27.0);
    if (n == 3 && l == 1) return 8.0 * x * x * (1.0 - x / 6.0) * std::exp(-x / 3.0) / (27.0 * std::sqrt(6.0));
    // Every other n, l pair lands here, so a shell added to the table needs its own branch above
    // unless it is 3d.
    return 4.0 * x * x * x * std::exp(-x / 3.0) / (81.0 * std::sqrt(30.0));
  };
  struct Shell {
    int n, l, kappa;
  };
  // A negative kappa means l = -kappa - 1 and a positive one l = kappa; each shell has 2|kappa|
  // modes. {3, 2, -3} is 3d5/2 with 6 modes, and the table adds up to 2+2+4+2+2+4+4+6 = 26.
  const Shell shells[] = {{2, 0, -1}, {2, 1, 1}, {2, 1, -2}, {3, 0, -1}, {3, 1, 1}, {3, 1, -2}, {3, 2, 2}, {3, 2, -3}};
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<uint16_t>> lists;
  std::vector<int> kappas;
  unsigned NF = 0;
  for (const Shell& s : shells) {
    // One row holds both components: the large one in the first kPoints entries, the small one in
    // the second kPoints.
    std::vector<double> row(2 * kPoints);
    for (unsigned i = 0; i < kPoints; ++i) {
      row[i] = radial(s.n, s.l, grid[i]);
      row[kPoints + i] = row[i] / 274.0;
    }
    rows.push_back(row);
    std::vector<uint16_t> list;
    // NF runs on across shells, so modes are numbered consecutively: 0-1 for the first shell, 2-3
    // for the second, 4-7 for the third.
    for (int m = 0; m < 2 * std::abs(s.kappa); ++m) list.push_back(static_cast<uint16_t>(NF++));
    lists.push_back(list);
    kappas.push_back(s.kappa);
  }
  const char* which = argc > 2 ? argv[2] : "both";
  // Each test only excludes the other operator's name, so any word besides these two runs both.
  const bool coulomb = std::strcmp(which, "breit") != 0, breit = std::strcmp(which, "coulomb") != 0;
  std::printf("start: peak %.0f MB\n", AtomicOperatorsBenchPeakMegabytes());
  if (coulomb)
    AtomicOperatorsBenchRun("NewCoulomb", repeats, NF, [&](OperatorType* O) {
      Create_Relativistic_Coulomb_Operator(rows, grid, lists, kappas, NF, O);
    });
  if (breit) {
    // Owns the splines while large and small hold bare pointers to them. The unique_ptrs keep
    // those addresses valid as the vector grows, and it must outlive the run below.
    std::vector<std::unique_ptr<Interpolation::CubicSpline>> splines;
    std::vector<Interpolation::InterpolatingFunction*> large, small;
    for (const std::vector<double>& row : rows) {
      splines.push_back(std::make_unique<Interpolation::CubicSpline>(
          grid, std::vector<double>(row.begin(), row.begin() + kPoints)));
      large.push_back(splines.back().get());
      splines.push_back(
          std::make_unique<Interpolation::CubicSpline>(grid, std::vector<double>(row.begin() + kPoints, row.end())));
      small.push_back(splines.back().get());
    }
    AtomicOperatorsBenchRun("Breit", repeats, NF,
                            [&](OperatorType* O) { CalcBreitInteraction(large, small, 4, lists, NF, kappas, O); });
  }
  return 0;
}
