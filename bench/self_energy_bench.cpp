// Timing of the energy loops of Tobrek.CNSE (full nB x nB matrices) and Tobrek.CNSEDiag (their
// diagonal) on given amplitudes, at 1 and all threads, with the largest difference between the
// two thread counts. The many-body matrix elements (nOps*nA*nB products) are computed once before
// these loops and are left out; random amplitudes stand in for them. Each figure is the best of
// `repeats` runs, with the processor time of that run: on a shared machine the wall-clock
// speed-up drops when other programs hold cores, while a processor time close to that of one
// thread shows that the threads add no work.
//
// Build and run:
//   cmake --build build --target self_energy_bench
//   build/bench/self_energy_bench [nB=4] [nP=200] [nA=400] [NE=2001] [repeats=3]
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "atomic/relativistic/transition_self_energy.h"

namespace {

struct Input {
  size_t nB, nP, nA;
  long NE;
  std::vector<double> N, a, eps, E;
};

struct Timing {
  double wall = 0.0, cpu = 0.0;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The best of `repeats` runs of f at the given thread count.
template <class F>
Timing Best(int threads, int repeats, F f) {
  omp_set_num_threads(threads);
  Timing best{1e300, 0.0};
  for (int r = 0; r < repeats; ++r) {
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (wall < best.wall) best = Timing{wall, CpuSeconds() - c0};
  }
  return best;
}

Timing TimeFull(const Input& in, int threads, int repeats, std::vector<CompactMatrixType>* out) {
  return Best(threads, repeats, [&] {
    if (CNSEFullEnergyLoop(in.N.data(), in.nB, in.nP, in.nA, in.eps.data(), in.E.data(), -2.0,
                           4.0 / double(in.NE - 1), 0.05, in.NE, out) != 0)
      std::exit(1);
  });
}

Timing TimeDiag(const Input& in, int threads, int repeats, std::vector<std::vector<Complex16>>* out) {
  return Best(threads, repeats, [&] {
    if (CNSEDiagonalEnergyLoop(in.a.data(), in.nB, in.nP, in.nA, in.eps.data(), in.E.data(), -2.0,
                               4.0 / double(in.NE - 1), 0.05, in.NE, out) != 0)
      std::exit(1);
  });
}

double Scale(const std::vector<CompactMatrixType>& M) {
  double s = 0.0;
  for (const CompactMatrixType& m : M)
    for (double x : m.data) s = std::max(s, std::fabs(x));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Input in;
  in.nB = argc > 1 ? size_t(std::atol(argv[1])) : 4;
  in.nP = argc > 2 ? size_t(std::atol(argv[2])) : 200;
  in.nA = argc > 3 ? size_t(std::atol(argv[3])) : 400;
  in.NE = argc > 4 ? std::atol(argv[4]) : 2001;
  const int repeats = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  in.N.resize(in.nB * in.nP * in.nA);
  for (double& x : in.N) x = u(rng);
  in.a.resize(in.N.size());
  for (size_t k = 0; k < in.N.size(); ++k) in.a[k] = in.N[k] * in.N[k];
  for (size_t i = 0; i < in.nP; ++i) in.eps.push_back(0.5 * (u(rng) + 1.0));
  for (size_t k = 0; k < in.nA; ++k) in.E.push_back(u(rng));
  const int all = omp_get_max_threads();
  const double terms = double(in.nB) * double(in.nB + 1) / 2 * double(in.nP) * double(in.nA) * double(in.NE);
  std::printf("nB = %zu, nP = %zu, nA = %zu, NE = %ld: full form %.3g complex terms, diagonal %.3g\n", in.nB, in.nP,
              in.nA, in.NE, terms, double(in.nB) * double(in.nP) * double(in.nA) * double(in.NE));

  std::vector<CompactMatrixType> f1, fn;
  const Timing tf1 = TimeFull(in, 1, repeats, &f1);
  const Timing tfn = TimeFull(in, all, repeats, &fn);
  double df = 0.0;
  for (size_t j = 0; j < f1.size(); ++j)
    for (size_t k = 0; k < f1[j].data.size(); ++k) df = std::max(df, std::fabs(f1[j].data[k] - fn[j].data[k]));
  std::printf("CNSE      1 thread %7.3f s (cpu %7.3f s), %2d threads %7.3f s (cpu %7.3f s), speed-up %5.2f, "
              "max |difference| %.3g (scale %.3g)\n",
              tf1.wall, tf1.cpu, all, tfn.wall, tfn.cpu, tf1.wall / tfn.wall, df, Scale(f1));

  std::vector<std::vector<Complex16>> d1, dn;
  const Timing td1 = TimeDiag(in, 1, repeats, &d1);
  const Timing tdn = TimeDiag(in, all, repeats, &dn);
  double dd = 0.0;
  for (size_t b = 0; b < d1.size(); ++b)
    for (size_t j = 0; j < d1[b].size(); ++j)
      dd = std::max(dd, std::max(std::fabs(d1[b][j].re - dn[b][j].re), std::fabs(d1[b][j].im - dn[b][j].im)));
  std::printf("CNSEDiag  1 thread %7.3f s (cpu %7.3f s), %2d threads %7.3f s (cpu %7.3f s), speed-up %5.2f, "
              "max |difference| %.3g\n",
              td1.wall, td1.cpu, all, tdn.wall, tdn.cpu, td1.wall / tdn.wall, dd);
  return 0;
}
