// Timing of resonant two-step spectra (not a test): 2p3d RIXS of the Ni2+ model of
// examples/NiO_L23_XAS.lua, three excitation (d^+ p) and three emission (p^+ d) polarisations,
// NE1 = 200 resonance energies and NE2 = 2000 final-state steps. The model is built by the script;
// CreateResonantSpectra then runs by the dense and by the Lanczos method, at one and at all
// threads. For the Lanczos method the parts of one (T1, psi) pair are timed as well: the
// intermediate states chi = (w + E0 - H + i Gamma1/2)^-1 T1|psi> with the bookkeeping around
// them, against the final chains (T2 chi and its tridiagonalisation) they feed.
//
// Build and run:
//   cmake --build build --target resonant_bench
//   build/bench/resonant_bench [path of examples/NiO_L23_XAS.lua] [repeats=3]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "greens/chains/green_spectra.h"
#include "host/converters.h"
#include "host/interpreter.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "script/values/script_values.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_spectra.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool RunChunk(lua_State* L, const std::string& chunk) {
  if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    return false;
  }
  return true;
}

template <class T>
const T& GlobalRecord(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const T* record = korvan::CheckRecord<T>(L, -1);
  lua_pop(L, 1);
  return *record;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string example = argc > 1 ? argv[1] : "examples/NiO_L23_XAS.lua";
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  lua_State* L = korvan::OpenInterpreter();
  if (L == nullptr) return 1;
  const std::string output = "/tmp/resonant_bench_xas.dat";
  if (!RunChunk(L, "args = {'" + output + "'}\nlocal out = io.output()\nio.output('/dev/null')\ndofile('" + example +
                       "')\nio.output(out)\n"
                       "Verbosity(0)\n"
                       "H, psi = NiO.H, NiO.psi\n"
                       "T1 = NiO.T\n"
                       "T2 = {ConjugateTranspose(T1[1]), ConjugateTranspose(T1[2]), ConjugateTranspose(T1[3])}\n"
                       "T1x, T2x, T2y, T2z = T1[1], T2[1], T2[2], T2[3]\n"
                       "grid = {{'NE1', 200}, {'NE2', 2000}, {'Gamma1', 0.4}, {'Gamma2', 0.2}}\n"))
    return 1;
  std::remove(output.c_str());
  GlobalVerbosity = 0;
  const int all = omp_get_max_threads();
  std::printf("resonant spectra of the Ni2+ model: 3 T1 x 3 T2, NE1 = 200, NE2 = 2000; best of %d\n", repeats);
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    double dense = 1e300, lanczos = 1e300;
    for (int r = 0; r < repeats; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      if (!RunChunk(L, "S = CreateResonantSpectra(H, H, T1, T2, psi, grid); assert(S.N == 9 * 201)")) return 1;
      dense = std::min(dense, Seconds(t0));
      t0 = std::chrono::steady_clock::now();
      if (!RunChunk(L, "local o = {{'DenseBorder', 0}}; for _, x in ipairs(grid) do o[#o + 1] = x end\n"
                       "K = CreateResonantSpectra(H, H, T1, T2, psi, o); assert(K.N == 9 * 201)"))
        return 1;
      lanczos = std::min(lanczos, Seconds(t0));
    }
    std::printf("threads %2d: dense %.3f s, Lanczos %.3f s\n", threads, dense, lanczos);
  }

  // The parts of one Lanczos pair (T1 x, psi), as ResonantSpectra runs them.
  const OperatorType& H = GlobalRecord<OperatorType>(L, "H");
  const OperatorType& T1 = GlobalRecord<OperatorType>(L, "T1x");
  const OperatorType T2[] = {GlobalRecord<OperatorType>(L, "T2x"), GlobalRecord<OperatorType>(L, "T2y"),
                             GlobalRecord<OperatorType>(L, "T2z")};
  const WaveFunctionType& psi = GlobalRecord<WaveFunctionType>(L, "psi");
  const double E0 = ResonantStateEnergy(H, psi);
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    double total = 1e300, krylov = 1e300, states = 1e300, chains = 1e300, ranges = 1e300, spectra = 1e300;
    for (int r = 0; r < repeats; ++r) {
      ConvergenceSettingsType cs = InitConvergenceSettings();
      cs.NE1 = 200;
      cs.NE2 = 2000;
      cs.Gamma1 = 0.4;
      cs.Gamma2 = 0.2;
      std::vector<TriDiagonalMatrixType> chainList;
      std::vector<SpectraType> result;
      auto t0 = std::chrono::steady_clock::now();
      if (ResonantSpectra(H, H, T1, T2, 3, psi, &chainList, &result, E0, E0, &cs) != 0) return 1;
      total = std::min(total, Seconds(t0));

      // The Krylov chain of H1 with its eigenvectors, once per pair.
      t0 = std::chrono::steady_clock::now();
      WaveFunctionType phi;
      if (OperatorPsi(T1, psi, &phi) != 0) return 1;
      KrylovResolventType K;
      if (KrylovResolventBuild(H, std::move(phi), cs.Restrictions1, cs.Epsilon, cs.NTri1, &K, "bench") != 0) return 1;
      krylov = std::min(krylov, Seconds(t0));
      // The intermediate states on the window the call settled.
      t0 = std::chrono::steady_clock::now();
      std::vector<Complex16> g(K.n), c(K.n);
      std::vector<WaveFunctionType> chi(cs.NE1 + 1);
      for (uint32_t i = 0; i <= cs.NE1; ++i) {
        const double w = cs.Emin1 + double(i) * (cs.Emax1 - cs.Emin1) / double(cs.NE1);
        KrylovResolventPropagator(K, E0 + w, cs.Gamma1, g.data());
        KrylovResolventCoefficients(K, g.data(), c.data());
        if (KrylovResolventState(K, c.data(), psi, &chi[i], "bench") != 0) return 1;
      }
      states = std::min(states, Seconds(t0));
      // The final chains from those states.
      t0 = std::chrono::steady_clock::now();
      std::vector<TriDiagonalMatrixType> finals;
      for (uint32_t i = 0; i <= cs.NE1; ++i)
        for (const OperatorType& T : T2) {
          WaveFunctionType start;
          if (OperatorPsi(T, chi[i], &start) != 0) return 1;
          TriDiagonalMatrixType chain;
          chain.N = cs.NTri2;
          if (InitTriDiagonalMatrix(&chain) != 0) return 1;
          if (LanczosTriDiagonalize(H, std::move(start), cs.Epsilon, &chain, 0.2 + 1.4901161193847656e-08) != 0)
            return 1;
          CutResonantChain(&chain);
          finals.push_back(std::move(chain));
        }
      chains = std::min(chains, Seconds(t0));
      // Their pole ranges and their spectra.
      t0 = std::chrono::steady_clock::now();
      for (const TriDiagonalMatrixType& chain : finals) {
        double lo, hi;
        int status = 0;
        ChainWeightedRange(chain, 1e-14, &lo, &hi, &status, "bench");
      }
      ranges = std::min(ranges, Seconds(t0));
      t0 = std::chrono::steady_clock::now();
      for (size_t s = 0; s < finals.size(); ++s) {
        SpectraType S = result[s];
        TriDiagonalMatrixToSpectrum(E0, finals[s], &S);
      }
      spectra = std::min(spectra, Seconds(t0));
    }
    const double rest = total - krylov - states - chains - ranges - spectra;
    std::printf("threads %2d: one Lanczos pair %.3f s: final chains %.3f s; H1 Krylov chain %.4f s, intermediate "
                "states %.4f s (%.1f %% of the chains), pole ranges %.4f s (%.1f %%), spectra %.4f s (%.1f %%), "
                "the rest %.4f s\n",
                threads, total, chains, krylov, states, 100.0 * states / chains, ranges, 100.0 * ranges / chains,
                spectra, 100.0 * spectra / chains, rest);
  }
  lua_close(L);
  return 0;
}
