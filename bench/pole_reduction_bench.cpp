// Time of the pole-list reductions and of the subtraction on large random lists: energies
// uniform in [-1, 1], positive weights. Each operation runs once on the interpreter's thread
// (these kernels are serial); the total weight and first moment are checked afterwards.
//
// Build and run:
//   cmake --build build --target pole_reduction_bench
//   build/bench/pole_reduction_bench [poles=20000] [target=100] [limit seconds=1]
// Exit code 1 when an operation takes longer than the limit or loses a moment.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "greens/chains/green_records.h"
#include "greens/chains/pole_list_algebra.h"
#include "greens/chains/pole_list_reduction.h"
#include "greens/chains/pole_list_subtraction.h"

namespace {

ListOfPoles Random(unsigned n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> e(-1.0, 1.0), w(0.0, 1.0);
  ListOfPoles L;
  L.N = n;
  InitListOfPoles(&L);
  for (unsigned i = 0; i < n; ++i) {
    L.a[i] = e(rng);
    L.b[i] = 1.0 - w(rng);
  }
  return L;
}

void Moments(const ListOfPoles& L, double* w, double* m) {
  *w = *m = 0.0;
  for (unsigned i = 0; i < L.N; ++i) {
    *w += L.b[i];
    *m += L.b[i] * L.a[i];
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? unsigned(std::atoi(argv[1])) : 20000;
  const unsigned target = argc > 2 ? unsigned(std::atoi(argv[2])) : 100;
  const double limit = argc > 3 ? std::atof(argv[3]) : 1.0;
  bool ok = true;
  auto run = [&](const char* name, ListOfPoles L, double expectW, double expectM,
                 const std::function<void(ListOfPoles*)>& op) {
    const auto t0 = std::chrono::steady_clock::now();
    op(&L);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double w, m;
    Moments(L, &w, &m);
    const bool kept = std::fabs(w - expectW) <= 1e-12 * n && std::fabs(m - expectM) <= 1e-12 * n;
    std::printf("%-40s %8.4f s  N=%-6u weight error %9.2e  first-moment error %9.2e  %s\n", name, s, L.N,
                w - expectW, m - expectM, s <= limit && kept ? "ok" : (kept ? "over the limit" : "MOMENTS LOST"));
    ok = ok && s <= limit && kept;
  };
  double w, m, wb, mb;
  ListOfPoles A = Random(n, 1), B = Random(n, 2);
  Moments(A, &w, &m);
  Moments(B, &wb, &mb);
  std::printf("%u poles reduced to %u, limit %.2f s\n", n, target, limit);
  run("ReduceListOfPolesNumber", A, w, m, [&](ListOfPoles* L) { ReduceListOfPolesNumber(L, target); });
  run("ReduceListOfPolesMoment", A, w, m, [&](ListOfPoles* L) { ReduceListOfPolesMoment(L, target); });
  run("ReduceListOfPolesNumberFermi", A, w, m, [&](ListOfPoles* L) { ReduceListOfPolesNumberFermi(L, target, 0.0); });
  run("ReduceListOfPolesNumberFermi val/con", A, w, m,
      [&](ListOfPoles* L) { ReduceListOfPolesNumberFermi(L, target / 2, target - target / 2, 0.0); });
  run("SubtractListOfPoles A - B/2", A, w - wb / 2, m - mb / 2, [&](ListOfPoles* L) {
    ListOfPoles half = B;
    ScaleListOfPoles(&half, 0.5);
    SubtractListOfPoles(L, half);
  });
  // Nearly all of A's weight taken away: most poles of A are used up and re-subtracted.
  const double x = 0.99 * w / wb;
  run("SubtractListOfPoles A - 0.99 w(A)/w(B) B", A, w - x * wb, m - x * mb, [&](ListOfPoles* L) {
    ListOfPoles most = B;
    ScaleListOfPoles(&most, x);
    SubtractListOfPoles(L, most);
  });
  return ok ? 0 : 1;
}
