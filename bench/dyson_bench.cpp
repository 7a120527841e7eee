// Timing of the low-memory Dyson tridiagonalisation in the DMFT shape: the d shell with its bath
// of 10 spin-orbitals (the Eigensystem benchmark's model, 14 electrons), the photoemission start
// function c_0|psi> of its ground state, four perturbations c_1 .. c_4 (the removed electron
// enters a bath), bath chains of 20 levels, NTri = 10; the three phases (Krylov run, matrix
// elements, final tridiagonalisation) at one thread and at all threads, best of `repeats`.
//
//   cmake --build build --target dyson_bench
//   build/bench/dyson_bench [NTri=10] [repeats=3]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/converters.h"
#include "host/interpreter.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "programs/tridiagonalisation/dyson_tridiagonalize.h"
#include "script/values/script_values.h"

namespace {

const char* kDysonBenchModel = R"lua(
Verbosity(0)
local d_up, d_dn = {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}
H = NewOperator("U", 20, d_up, d_dn, {6.0, 8.0, 5.0})
local terms = {}
local cf = {-0.4, -0.4, 0.6, -0.4, 0.6}
for m = 0, 4 do
  for s = 0, 1 do
    local d, b = 2 * m + s, 10 + 2 * m + s
    terms[#terms + 1] = {d, -d, cf[m + 1]}
    terms[#terms + 1] = {b, -b, -3.0}
    terms[#terms + 1] = {d, -b, 1.5}
    terms[#terms + 1] = {b, -d, 1.5}
  end
end
H = H + NewOperator(20, 0, terms)
psi = Eigensystem(H, {20, 0, {"11111111111111111111", 14, 14}}, 1)
start = NewOperator("An", 20, 0) * psi
V = {}
for i = 1, 4 do V[i] = NewOperator("An", 20, i) end
)lua";

// Seconds of one timer of the routine's table (the table itself is printed to stdout).
double DysonBenchSeconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned NTri = argc > 1 ? unsigned(std::atoi(argv[1])) : 10;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  lua_State* L = korvan::OpenInterpreter();
  if (L == nullptr) return 1;
  if (luaL_dostring(L, kDysonBenchModel) != LUA_OK) {
    std::printf("could not build the model: %s\n", lua_tostring(L, -1));
    return 1;
  }
  lua_getglobal(L, "H");
  const OperatorType H = *korvan::CheckRecord<OperatorType>(L, -1);
  lua_getglobal(L, "start");
  const WaveFunctionType start = *korvan::CheckRecord<WaveFunctionType>(L, -1);
  lua_getglobal(L, "V");
  std::vector<OperatorType> V(4);
  for (int k = 0; k < 4; ++k) {
    lua_rawgeti(L, -1, k + 1);
    V[k] = *korvan::CheckRecord<OperatorType>(L, -1);
    lua_pop(L, 1);
  }
  std::vector<TriDiagonalMatrixType> B(4);
  for (unsigned i = 0; i < 4; ++i) {
    B[i].N = 20;
    InitTriDiagonalMatrix(&B[i]);
    for (unsigned s = 1; s <= 20; ++s) B[i].a[s] = -4.0 + 0.4 * s + 0.05 * i;
    for (unsigned s = 1; s < 20; ++s) B[i].b[s] = 0.6;
  }
  std::printf("start function: %u determinants, NTri %u, 4 perturbations, bath chains of 20 levels\n", start.N,
              NTri);
  std::fflush(stdout);
  const int all = omp_get_max_threads();
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      WaveFunctionType psi;
      WaveFunctionCopy(start, &psi);
      TriDiagonalMatrixType result;
      result.N = 200;
      const auto t0 = std::chrono::steady_clock::now();
      const int status = LanczosTriDiagonalizeDysonLowMem(H, std::move(psi), 1e-10, NTri, V.data(), B.data(), 4,
                                                          &result);
      const double t = DysonBenchSeconds(t0);
      if (status != 0) std::printf("LanczosTriDiagonalizeDysonLowMem failed\n");
      best = std::min(best, t);
    }
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &load) != 1) load = -1;
      std::fclose(f);
    }
    std::printf("threads %2d | whole routine, best of %d: %9.4f s | load %.2f\n", threads, repeats, best, load);
    std::fflush(stdout);
  }
  lua_close(L);
  return 0;
}
