// Timing of block Lanczos against scalar chains on the example ion (examples/NiO_L23_XAS.lua): the
// Hamiltonian of Ni2+ with its three dipole start vectors T_x|psi>, T_y|psi>, T_z|psi> on one
// basis, one block chain of NTri levels against three scalar chains of NTri levels, at one thread
// and at all threads; the best of `repeats` runs is reported.
//
// Build and run (from the source directory, which holds examples/):
//   cmake --build build --target block_lanczos_bench
//   build/bench/block_lanczos_bench [NTri=100] [repeats=5] [example=examples/NiO_L23_XAS.lua] [verbosity=0]
// (verbosity 0x200: the chains' lines on their steps on a fixed basis)
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "greens/block/block_chains.h"
#include "greens/chains/green_records.h"
#include "host/converters.h"
#include "host/interpreter.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "script/values/script_values.h"
#include "solvers/block_lanczos/block_lanczos.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

#include "bench_timing.h"

namespace {

// The start vectors on one basis holding all their determinants, complex when one is.
std::vector<WaveFunctionType> StartBlock(const std::vector<WaveFunctionType>& phi) {
  std::vector<WaveFunctionType> block(phi.size());
  WaveFunctionCopy(phi[0], &block[0]);
  bool complex = false;
  for (const WaveFunctionType& p : phi) complex = complex || p.QComplex;
  if (complex && !block[0].QComplex) MakeComplexWaveFunctionFromReal(&block[0], block[0]);
  for (size_t k = 1; k < phi.size(); ++k) WaveFunctionAddMultipliedUnionBasis(&block[0], phi[k], 0.0);
  for (size_t k = 1; k < phi.size(); ++k) {
    WaveFunctionInitCopyBasis(&block[k], block[0]);
    WaveFunctionAddConserveBasis(&block[k], phi[k]);
  }
  return block;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned NTri = argc > 1 ? unsigned(std::atoi(argv[1])) : 100;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string example = argc > 3 ? argv[3] : "examples/NiO_L23_XAS.lua";
  lua_State* L = korvan::OpenInterpreter();
  if (L == nullptr) return 1;
  const std::string out = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/block_lanczos_bench.dat";
  const std::string chunk = "args = {'" + out + "'} dofile('" + example + "')";
  if (luaL_dostring(L, chunk.c_str()) != LUA_OK) {
    std::printf("could not run %s: %s\n", example.c_str(), lua_tostring(L, -1));
    return 1;
  }
  std::remove(out.c_str());
  lua_getglobal(L, "NiO");
  lua_getfield(L, -1, "H");
  const OperatorType H = *korvan::CheckRecord<OperatorType>(L, -1);
  lua_getfield(L, -2, "psi");
  const WaveFunctionType psi = *korvan::CheckRecord<WaveFunctionType>(L, -1);
  lua_getfield(L, -3, "T");
  std::vector<WaveFunctionType> phi(3);
  for (int k = 0; k < 3; ++k) {
    lua_rawgeti(L, -1, k + 1);
    OperatorPsi(*korvan::CheckRecord<OperatorType>(L, -1), psi, &phi[k]);
    lua_pop(L, 1);
  }
  GlobalVerbosity = argc > 4 ? uint32_t(std::strtoul(argv[4], nullptr, 0)) : 0;
  const std::vector<WaveFunctionType> block = StartBlock(phi);
  std::printf("example %s: %u determinants in the start block, NTri %u, H QComplex %u\n", example.c_str(),
              block[0].N, NTri, H.QComplex);
  const int all = omp_get_max_threads();
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    BlockTriDiagonalMatrixType chain;
    const double tBlock = BenchBestOf(repeats, [&] {
      std::vector<WaveFunctionType> start;
      for (const WaveFunctionType& s : block) {
        WaveFunctionType c;
        WaveFunctionCopy(s, &c);
        start.push_back(c);
      }
      // (the copies of the start block share nothing with the kept one)
      start = StartBlock(start);
      chain = BlockTriDiagonalMatrixType();
      chain.N = NTri;
      chain.BlockSize = 3;
      chain.QComplex = 1;
      InitBlockTridiagonalMatrix(&chain);
      LanczosBlockTriDiagonalize(H, start.data(), 1.4901161193847657e-10, &chain, 0.1);
    });
    unsigned levels = 0;
    for (uint32_t l = 1; l <= chain.N; ++l) levels += chain.BlockSizes[l] > 0 ? 1 : 0;
    // The scalar chains with the example's width (their error estimate then coarsens the late
    // vectors, as in CreateSpectra) and with width 0 (every vector kept at the threshold).
    auto scalar = [&](double width) {
      return BenchBestOf(repeats, [&] {
        for (const WaveFunctionType& p : phi) {
          WaveFunctionType c;
          WaveFunctionCopy(p, &c);
          TriDiagonalMatrixType M;
          M.N = NTri;
          InitTriDiagonalMatrix(&M);
          LanczosTriDiagonalize(H, std::move(c), 1.4901161193847657e-10, &M, width);
        }
      });
    };
    const double tScalar = scalar(0.1), tScalarFull = scalar(0.0);
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
      std::fclose(f);
    }
    std::printf("threads %2d | block chain (%u non-empty levels) %9.4f s | three scalar chains, width 0.1: %9.4f s "
                "(ratio %.2f), width 0: %9.4f s (ratio %.2f) | load %.2f\n",
                threads, levels, tBlock, tScalar, tBlock / tScalar, tScalarFull, tBlock / tScalarFull, load[0]);
  }
  lua_close(L);
  return 0;
}
