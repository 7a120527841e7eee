// The sparse matrix of H on a fixed basis: the Hubbard ring (t = 1, U = 4) on one particle-number
// sector whose determinants are added in random order (as a grown basis holds them), timed for the
// sorted numbering, the build of the matrix in it and one product, at 1, 2, 4 and all threads
// (the fastest of `repeats` runs), and the products of its values packed wide and narrow.
//
// Build and run:
//   cmake --build build --target fixed_basis_matrix_bench
//   build/bench/fixed_basis_matrix_bench [sites=12] [up=6] [down=6] [repeats=3]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "hubbard_ring_model.h"

namespace {

using bench_models::HubbardRing;

WaveFunctionType ShuffledSector(unsigned L, unsigned nUp, unsigned nDown) {
  std::vector<uint64_t> masks;
  for (uint64_t u = 0; u < (uint64_t(1) << L); ++u) {
    if (unsigned(__builtin_popcountll(u)) != nUp) continue;
    for (uint64_t d = 0; d < (uint64_t(1) << L); ++d)
      if (unsigned(__builtin_popcountll(d)) == nDown) masks.push_back(u | (d << L));
  }
  std::mt19937_64 rng(17);
  std::shuffle(masks.begin(), masks.end(), rng);
  WaveFunctionType psi;
  psi.QComplex = 0;
  psi.NFermion = 2 * L;
  psi.NBoson = 0;
  unsigned bits = 7;
  while ((uint64_t(1) << bits) < masks.size()) ++bits;
  psi.NBitsKey = bits + 1;
  WaveFunctionInit(&psi);
  std::vector<uint8_t> det(psi.NWord);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (uint64_t m : masks) {
    std::fill(det.begin(), det.end(), 0);
    for (unsigned i = 0; i < L; ++i) {
      if (m >> i & 1) det[(2 * i) / 8] |= uint8_t(0x80u >> ((2 * i) % 8));
      if (m >> (L + i) & 1) det[(2 * i + 1) / 8] |= uint8_t(0x80u >> ((2 * i + 1) % 8));
    }
    RealWaveFunctionAddElement(&psi, det.data(), value(rng));
  }
  return psi;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
  const unsigned L = argc > 1 ? unsigned(std::atoi(argv[1])) : 12;
  const unsigned nUp = argc > 2 ? unsigned(std::atoi(argv[2])) : L / 2;
  const unsigned nDown = argc > 3 ? unsigned(std::atoi(argv[3])) : L / 2;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  if (L == 0 || 2 * L > 64 || nUp > L || nDown > L || repeats < 1) {
    std::fprintf(stderr, "usage: fixed_basis_matrix_bench [sites <= 32] [up] [down] [repeats]\n");
    return 1;
  }
  OperatorType H = HubbardRing(L, 4.0);
  WaveFunctionType psi = ShuffledSector(L, nUp, nDown);
  std::printf("Hubbard ring of %u sites, %u up and %u down: %u determinants\n", L, nUp, nDown, psi.N);
  std::vector<int> counts{1};
  for (int t : {2, 4, omp_get_num_procs()})
    if (t > counts.back()) counts.push_back(t);
  for (int threads : counts) {
    omp_set_num_threads(threads);
    double order = 1e300, build = 1e300, product = 1e300;
    uint64_t elements = 0;
    for (int r = 0; r < repeats; ++r) {
      const double t0 = Now();
      FixedBasisOrderType o;
      if (FixedBasisSortedOrder(psi, &o) != 0) return 1;
      const double t1 = Now();
      FixedBasisMatrixType M;
      if (BuildFixedBasisMatrixInOrder(H, psi, false, 1e12, o, &M) != 0) return 1;
      const double t2 = Now();
      WaveFunctionType out;
      if (WaveFunctionInitCopyBasis(&out, psi) != 0) return 1;
      FixedBasisMatrixApply(M, H, psi, &out);
      const double t3 = Now();
      elements = M.NNonZero;
      order = std::min(order, t1 - t0);
      build = std::min(build, t2 - t1);
      product = std::min(product, t3 - t2);
      WaveFunctionFree(&out);
    }
    // The product in the basis's own (shuffled) numbering and in the sorted one, on functions made
    // beforehand (the fastest of `repeats` products each).
    double shuffled = 1e300, sorted = 1e300, wide = 1e300, narrow = 1e300, wideBytes = 0.0, narrowBytes = 0.0;
    bool narrowForm = false;
    {
      FixedBasisMatrixType M;
      if (BuildFixedBasisMatrix(H, psi, false, 1e12, &M) != 0) return 1;
      WaveFunctionType out;
      if (WaveFunctionInitCopyBasis(&out, psi) != 0) return 1;
      for (int r = 0; r < repeats; ++r) {
        const double t0 = Now();
        FixedBasisMatrixApplyRows(M, H, psi, &out);
        shuffled = std::min(shuffled, Now() - t0);
      }
      FreeFixedBasisMatrix(&M);
      FixedBasisOrderType o;
      std::vector<double> scratch;
      if (FixedBasisSortedOrder(psi, &o) != 0 || BuildFixedBasisMatrixInOrder(H, psi, false, 1e12, o, &M) != 0 ||
          FixedBasisReorder(&psi, o, true, scratch) != 0)
        return 1;
      for (int r = 0; r < repeats; ++r) {
        const double t0 = Now();
        FixedBasisMatrixApplyRows(M, H, psi, &out);
        sorted = std::min(sorted, Now() - t0);
      }
      // The sorted matrix with its values packed, wide (6 bytes an element) and narrow (4 bytes),
      // their products alternating.
      FixedBasisMatrixType W = M, P = M;
      if (PackFixedBasisMatrixValues(&W, FixedBasisPackOrder::InPlace, true) != 0 || PackFixedBasisMatrixValues(&P) != 0) return 1;
      for (int r = 0; r < 4 * repeats; ++r) {
        double t0 = Now();
        FixedBasisMatrixApplyRows(W, H, psi, &out);
        wide = std::min(wide, Now() - t0);
        t0 = Now();
        FixedBasisMatrixApplyRows(P, H, psi, &out);
        narrow = std::min(narrow, Now() - t0);
      }
      wideBytes = double(FixedBasisMatrixBytes(W));
      narrowBytes = double(FixedBasisMatrixBytes(P));
      narrowForm = FixedBasisMatrixNarrow(P);
      if (FixedBasisReorder(&psi, o, false, scratch) != 0) return 1;
      WaveFunctionFree(&out);
    }
    std::printf("threads %2d: %llu elements; sorted numbering %.3f s, build %.3f s (%.1f ns per element), product %.4f s "
                "(on made functions: %.4f s shuffled, %.4f s sorted)\n",
                threads, (unsigned long long)elements, order, build, 1e9 * build / double(elements), product,
                shuffled, sorted);
    std::printf("            packed values: wide %.4f s (%.1f MB), %s %.4f s (%.1f MB)\n", wide, wideBytes / 1048576.0,
                narrowForm ? "narrow" : "wide again", narrow, narrowBytes / 1048576.0);
  }
  WaveFunctionFree(&psi);
  FreeOperator(&H);
  return 0;
}
