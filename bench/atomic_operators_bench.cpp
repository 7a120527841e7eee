// The relativistic Coulomb operator (Tobrek.NewCoulomb's builder) of the eight shells 2s1/2, 2p1/2,
// 2p3/2, 3s1/2, 3p1/2, 3p3/2, 3d3/2, 3d5/2 (26 modes) with hydrogenic large components and small
// components of the same shape scaled by 1/(2c), on a 1000-point grid to 40 bohr, at 1 and all
// threads, with the largest coefficient difference between the thread counts:
//   build/bench/atomic_operators_bench [repeats=3]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "atomic/relativistic_coulomb.h"
#include "manybody/operator/operator.h"

namespace {

double AtomicOperatorsBenchSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t AtomicOperatorsBenchTerms(const OperatorType& O) {
  size_t n = 0;
  for (unsigned len = 0; len <= O.MaxLength; ++len) n += O.l[len].N;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  constexpr unsigned kPoints = 1000;
  std::vector<double> grid(kPoints);
  for (unsigned i = 0; i < kPoints; ++i) grid[i] = 40.0 * i / (kPoints - 1);
  // Hydrogenic P_nl = r R_nl (Z = 1).
  auto radial = [](int n, int l, double x) {
    if (n == 2 && l == 0) return x * (1.0 - 0.5 * x) * std::exp(-0.5 * x) / std::sqrt(2.0);
    if (n == 2 && l == 1) return x * x * std::exp(-0.5 * x) / (2.0 * std::sqrt(6.0));
    if (n == 3 && l == 0) return 2.0 * x * (1.0 - 2.0 * x / 3.0 + 2.0 * x * x / 27.0) * std::exp(-x / 3.0) / std::sqrt(27.0);
    if (n == 3 && l == 1) return 8.0 * x * x * (1.0 - x / 6.0) * std::exp(-x / 3.0) / (27.0 * std::sqrt(6.0));
    return 4.0 * x * x * x * std::exp(-x / 3.0) / (81.0 * std::sqrt(30.0));
  };
  struct Shell {
    int n, l, kappa;
  };
  const Shell shells[] = {{2, 0, -1}, {2, 1, 1}, {2, 1, -2}, {3, 0, -1}, {3, 1, 1}, {3, 1, -2}, {3, 2, 2}, {3, 2, -3}};
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<uint16_t>> lists;
  std::vector<int> kappas;
  unsigned NF = 0;
  for (const Shell& s : shells) {
    std::vector<double> row(2 * kPoints);
    for (unsigned i = 0; i < kPoints; ++i) {
      row[i] = radial(s.n, s.l, grid[i]);
      row[kPoints + i] = row[i] / 274.0;
    }
    rows.push_back(row);
    std::vector<uint16_t> list;
    for (int m = 0; m < 2 * std::abs(s.kappa); ++m) list.push_back(static_cast<uint16_t>(NF++));
    lists.push_back(list);
    kappas.push_back(s.kappa);
  }
  const int all = omp_get_max_threads();
  OperatorType reference;
  bool haveReference = false;
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    for (int rep = 0; rep < repeats; ++rep) {
      const auto start = std::chrono::steady_clock::now();
      OperatorType O;
      Create_Relativistic_Coulomb_Operator(rows, grid, lists, kappas, NF, &O);
      const double seconds = AtomicOperatorsBenchSeconds(start);
      double diff = 0.0;
      if (haveReference) {
        OperatorType D;
        OperatorCopy(&D, O);
        OperatorAdd(&D, reference, -1.0, 0.0);
        for (unsigned len = 0; len <= D.MaxLength; ++len)
          for (uint32_t t = 0; t < D.l[len].N; ++t) {
            const double v = D.l[len].QComplex ? std::hypot(D.l[len].V[t].re, D.l[len].V[t].im)
                                               : std::fabs(D.l[len].VRe[t]);
            if (v > diff) diff = v;
          }
        FreeOperator(&D);
      }
      std::printf("NewCoulomb, threads %d: %u modes, %zu terms: %.3f s (max difference to 1 thread %.3e)\n", threads,
                  NF, AtomicOperatorsBenchTerms(O), seconds, diff);
      if (!haveReference) {
        reference = O;
        haveReference = true;
      } else {
        FreeOperator(&O);
      }
    }
  }
  FreeOperator(&reference);
  return 0;
}
