// Micro-benchmark of determinant insertion and look-up in wave functions (a baseline for the
// operator-application kernels, which insert millions of determinants through AddToPsi).
//
// Build inside the project: add `add_subdirectory(bench)` to the top-level CMakeLists.txt (the
// target is only made when Google Benchmark is found), then
//   cmake --build build --target wavefunction_bench && build/bench/wavefunction_bench
// Stand-alone, from the project root (one command):
//   g++ -std=c++20 -O2 -fopenmp -Isrc -o /tmp/wavefunction_bench bench/wavefunction_bench.cpp
//       src/manybody/wavefunction/wavefunction_storage.cpp src/host/verbosity.cpp -lbenchmark -lpthread
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "manybody/wavefunction/wavefunction_random.h"

namespace {

constexpr unsigned kModes = 64;  // 8-byte determinants

// Distinct determinants spread over all 64 modes (splitmix64 is a bijection on 64-bit words).
inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::vector<uint8_t> Determinants(size_t n) {
  std::vector<uint8_t> dets(n * 8);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t w = Mix(i);
    std::memcpy(&dets[i * 8], &w, 8);
  }
  return dets;
}

WaveFunctionType Fresh(unsigned nbits) {
  WaveFunctionType psi;
  psi.NFermion = kModes;
  psi.NBitsKey = nbits;
  if (WaveFunctionInit(&psi) != 0) std::abort();
  return psi;
}

// args: number of determinants, NBitsKey
void BM_Insert(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const unsigned nbits = unsigned(state.range(1));
  const std::vector<uint8_t> dets = Determinants(n);
  for (auto _ : state) {
    WaveFunctionType psi = Fresh(nbits);
    for (size_t i = 0; i < n; ++i) RealWaveFunctionAddElement(&psi, &dets[i * 8], 1.0);
    benchmark::DoNotOptimize(psi.N);
    state.PauseTiming();
    WaveFunctionFree(&psi);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Adding into determinants that are present (the accumulating case of operator application).
void BM_Accumulate(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const unsigned nbits = unsigned(state.range(1));
  const std::vector<uint8_t> dets = Determinants(n);
  WaveFunctionType psi = Fresh(nbits);
  for (size_t i = 0; i < n; ++i) RealWaveFunctionAddElement(&psi, &dets[i * 8], 1.0);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) RealWaveFunctionAddElement(&psi, &dets[i * 8], 1.0);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
  WaveFunctionFree(&psi);
}

// Parallel look-up of every determinant (hits), as in the conserve-basis kernels and dot products.
void BM_LookupParallel(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const unsigned nbits = unsigned(state.range(1));
  const std::vector<uint8_t> dets = Determinants(n);
  WaveFunctionType psi = Fresh(nbits);
  for (size_t i = 0; i < n; ++i) RealWaveFunctionAddElement(&psi, &dets[i * 8], 1.0);
  for (auto _ : state) {
    uint64_t found = 0;
#pragma omp parallel for schedule(static) reduction(+ : found)
    for (long i = 0; i < long(n); ++i) found += WaveFunctionIndexDet(&psi, &dets[size_t(i) * 8]) != 0;
    benchmark::DoNotOptimize(found);
  }
  state.counters["threads"] = omp_get_max_threads();
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
  WaveFunctionFree(&psi);
}

// Serial look-up of absent determinants (chain walks to the end).
void BM_LookupMiss(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const unsigned nbits = unsigned(state.range(1));
  const std::vector<uint8_t> dets = Determinants(2 * n);
  WaveFunctionType psi = Fresh(nbits);
  for (size_t i = 0; i < n; ++i) RealWaveFunctionAddElement(&psi, &dets[i * 8], 1.0);
  for (auto _ : state) {
    uint64_t found = 0;
    for (size_t i = n; i < 2 * n; ++i) found += WaveFunctionIndexDet(&psi, &dets[i * 8]) != 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
  WaveFunctionFree(&psi);
}

// The operator-application pattern: per-thread buffers of 128 pairs flushed under "AddToPsi";
// every determinant arrives twice (insert, then accumulate).
void BM_BufferedInsertThreads(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const unsigned nbits = unsigned(state.range(1));
  const std::vector<uint8_t> dets = Determinants(n);
  for (auto _ : state) {
    WaveFunctionType psi = Fresh(nbits);
#pragma omp parallel
    {
      uint8_t buffer[128 * 8];
      double values[128];
      unsigned count = 0;
#pragma omp for schedule(static)
      for (long j = 0; j < long(2 * n); ++j) {
        std::memcpy(&buffer[count * 8], &dets[(size_t(j) % n) * 8], 8);
        values[count++] = 1.0;
        if (count == 128) RealWaveFunctionAddElementOMPMiniFlush(&psi, &count, buffer, values);
      }
      RealWaveFunctionAddElementOMPMiniFlush(&psi, &count, buffer, values);
    }
    benchmark::DoNotOptimize(psi.N);
    state.PauseTiming();
    WaveFunctionFree(&psi);
    state.ResumeTiming();
  }
  state.counters["threads"] = omp_get_max_threads();
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(2 * n));
}

// The chains of a whole basis made again on all threads (after a truncation or a copy), against
// the form before it, in which each thread linked the elements of its share of the heads wherever
// they lay (the threads' links on every cache line).
void ChainsByHeadShares(const WaveFunctionType& psi) {
  const uint32_t N = psi.N;
  std::vector<uint32_t>& heads = *psi.KeyList.get();
  const size_t H = heads.size();
  std::vector<uint32_t> h(size_t(N) + 1);
#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (long i = 0; i < long(H); ++i) heads[size_t(i)] = 0;
#pragma omp for schedule(static)
    for (long e = 1; e <= long(N); ++e) h[size_t(e)] = hash(WaveFunctionDet(psi, uint32_t(e)), psi.NWord, psi.NBitsKey);
    const size_t threads = size_t(omp_get_num_threads());
    const size_t me = size_t(omp_get_thread_num());
    const size_t lo = H * me / threads, hi = H * (me + 1) / threads;
    for (uint32_t e = N; e >= 1; --e) {
      const size_t b = h[e];
      if (b < lo || b >= hi) continue;
      WaveFunctionLink(psi, e) = heads[b];
      heads[b] = e;
    }
  }
}

// args: number of determinants, NBitsKey, 1 for the form before
void BM_RebuildChains(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const unsigned nbits = unsigned(state.range(1));
  const std::vector<uint8_t> dets = Determinants(n);
  WaveFunctionType psi = Fresh(nbits);
  for (size_t i = 0; i < n; ++i) RealWaveFunctionAddElement(&psi, &dets[i * 8], 1.0);
  for (auto _ : state) {
    if (state.range(2) != 0) ChainsByHeadShares(psi);
    else WaveFunctionRebuildChains(psi);
    benchmark::DoNotOptimize(psi.KeyList[0]);
  }
  state.counters["threads"] = omp_get_max_threads();
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
  WaveFunctionFree(&psi);
}

// The random coefficients of a whole basis (one thread draws them all, the others wait): the
// default generator called directly, against std::mt19937 through a std::function per draw (the
// form before). Both give the same coefficients. args: number of coefficients, 1 for the form before
void BM_RandomCoefficients(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<double> x(n);
  for (auto _ : state) {
    if (state.range(1) != 0) {
      std::function<uint32_t()> draw([g = std::mt19937()]() mutable { return uint32_t(g() >> 1); });
      for (size_t i = 0; i < n; ++i) x[i] = double(int64_t(draw()) - 1073741823);
    } else {
      WaveFunctionTwister twister;
      for (size_t i = 0; i < n; ++i) x[i] = double(int64_t(twister() >> 1) - 1073741823);
    }
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1000000, 16})->Args({1000000, 20})->Args({1000000, 24})->Args({10000000, 20})->Args({10000000, 24});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Insert)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_Accumulate)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_LookupParallel)->Apply(Sizes)->Iterations(5);
BENCHMARK(BM_LookupMiss)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_BufferedInsertThreads)->Apply(Sizes)->Iterations(3);

// The basis of a d shell with two bath shells (5,852,925 determinants), new and before, alternating.
BENCHMARK(BM_RebuildChains)
    ->Args({5852925, 23, 0})->Args({5852925, 23, 1})->Args({5852925, 23, 0})->Args({5852925, 23, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK(BM_RandomCoefficients)
    ->Args({5852925, 0})->Args({5852925, 1})->Args({5852925, 0})->Args({5852925, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
