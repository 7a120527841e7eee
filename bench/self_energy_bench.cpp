// Timing of the energy loops of Tobrek.CNSE (full nB x nB matrices) and Tobrek.CNSEDiag (their
// diagonal) on given amplitudes, at 1 and all threads, with the largest difference between the
// two thread counts. The many-body matrix elements (nOps*nA*nB products) are computed once before
// these loops and are left out; random amplitudes stand in for them.
//
// Build and run:
//   cmake --build build --target self_energy_bench
//   build/bench/self_energy_bench [nB=4] [nP=200] [nA=400] [NE=2001]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "atomic/transition_self_energy.h"

namespace {

struct Input {
  size_t nB, nP, nA;
  long NE;
  std::vector<double> N, a, eps, E;
};

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double TimeFull(const Input& in, int threads, std::vector<CompactMatrixType>* out) {
  omp_set_num_threads(threads);
  const auto t0 = std::chrono::steady_clock::now();
  if (CNSEFullEnergyLoop(in.N.data(), in.nB, in.nP, in.nA, in.eps.data(), in.E.data(), -2.0, 4.0 / double(in.NE - 1),
                         0.05, in.NE, out) != 0)
    std::exit(1);
  return Seconds(t0);
}

double TimeDiag(const Input& in, int threads, std::vector<std::vector<Complex16>>* out) {
  omp_set_num_threads(threads);
  const auto t0 = std::chrono::steady_clock::now();
  if (CNSEDiagonalEnergyLoop(in.a.data(), in.nB, in.nP, in.nA, in.eps.data(), in.E.data(), -2.0,
                             4.0 / double(in.NE - 1), 0.05, in.NE, out) != 0)
    std::exit(1);
  return Seconds(t0);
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
  const double tf1 = TimeFull(in, 1, &f1);
  const double tfn = TimeFull(in, all, &fn);
  double df = 0.0;
  for (size_t j = 0; j < f1.size(); ++j)
    for (size_t k = 0; k < f1[j].data.size(); ++k) df = std::max(df, std::fabs(f1[j].data[k] - fn[j].data[k]));
  std::printf("CNSE      1 thread %8.3f s, %2d threads %8.3f s, speed-up %5.2f, max |difference| %.3g (scale %.3g)\n",
              tf1, all, tfn, tf1 / tfn, df, Scale(f1));

  std::vector<std::vector<Complex16>> d1, dn;
  const double td1 = TimeDiag(in, 1, &d1);
  const double tdn = TimeDiag(in, all, &dn);
  double dd = 0.0;
  for (size_t b = 0; b < d1.size(); ++b)
    for (size_t j = 0; j < d1[b].size(); ++j)
      dd = std::max(dd, std::max(std::fabs(d1[b][j].re - dn[b][j].re), std::fabs(d1[b][j].im - dn[b][j].im)));
  std::printf("CNSEDiag  1 thread %8.3f s, %2d threads %8.3f s, speed-up %5.2f, max |difference| %.3g\n", td1, all,
              tdn, td1 / tdn, dd);
  return 0;
}
