// Atomic Hartree-Fock of argon with the default settings (N = 737 B-splines of degree 7, lMax 1,
// Precision 1e-6) at one thread and at all threads: wall time, iterations and energy.
//   build/bench/hartree_fock_bench [symbol=Ar]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "atomic/hartree_fock/hf_atoms.h"
#include "atomic/hartree_fock/scf_loop.h"
#include "atomic/radial/bspline_toolkit.h"

int main(int argc, char** argv) {
  const std::string symbol = argc > 1 ? argv[1] : "Ar";
  int Z = 0, electrons = 0;
  HartreeFock::ShellList closed, open;
  double a = 0, b = 0, f = 0.5;
  if (!HartreeFock::InitializeAtom(symbol, Z, electrons, closed, open, a, b, f)) return 1;
  const unsigned lMax = electrons < 5 ? 0 : electrons < 19 ? 1 : 2;
  std::vector<double> knots;
  BSpline::GenerateFisherGrid(3, 0.375, 15.0 * Z, Z, 7, knots);
  const int maxThreads = omp_get_max_threads();
  for (int threads : {1, maxThreads}) {
    omp_set_num_threads(threads);
    HartreeFock::MatrixSet e(lMax + 1), c(lMax + 1);
    const auto t0 = std::chrono::steady_clock::now();
    const HartreeFock::SCResult r =
        HartreeFock::SCScheme(knots, 7, Z, electrons, closed, open, 100, 5, 1e-6, e, c, a, b, f);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s N = %zu threads = %d: %.2f s, %u iterations, converged %d, E = %.7f\n", symbol.c_str(),
                knots.size() - 10, threads, s, r.iterations, int(r.converged), r.energy);
    if (maxThreads == 1) break;
  }
  return 0;
}
