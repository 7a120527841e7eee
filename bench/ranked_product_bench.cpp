// The matrix-free product of the Hubbard ring (t = 1, U = 4) on the whole space of its up and
// down electron counts, in two layouts of its modes: site i up at 2i and down at 2i + 1 (pairs),
// or up at i and down at L + i (downlast). Both number the determinants alike (the index of the
// up pattern, then that of the down one), so their products should take the same time (their
// signs differ: a hop of one spin passes modes of the other in the pairs layout).
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "manybody/matrices/ranked_basis_product.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

namespace {

uint16_t Cr(unsigned m) { return uint16_t(0x8000u | m); }
uint16_t An(unsigned m) { return uint16_t(m); }

struct Layout {
  unsigned L;
  bool downLast;
  unsigned at(unsigned i, unsigned s) const { return downLast ? i + s * L : 2 * i + s; }
};

OperatorType Ring(const Layout& y, double U) {
  OperatorType H;
  InitOperator(&H);
  H.NFermion = 2 * y.L;
  H.NBoson = 0;
  H.NWord = (2 * y.L + 7) / 8;
  InitOperatorFixedLength(&H, 2, 12);
  InitOperatorFixedLength(&H, 4, 12);
  const auto add = [&](std::vector<uint16_t> codes, double v) {
    OperatorAddLader(&H, codes.data(), unsigned(codes.size()), v, 0.0);
  };
  for (unsigned i = 0; i < y.L; ++i) {
    const unsigned j = (i + 1) % y.L;
    for (unsigned s = 0; s < 2; ++s) {
      add({An(y.at(j, s)), Cr(y.at(i, s))}, -1.0);
      add({An(y.at(i, s)), Cr(y.at(j, s))}, -1.0);
    }
    add({An(y.at(i, 1)), Cr(y.at(i, 1)), An(y.at(i, 0)), Cr(y.at(i, 0))}, U);
  }
  return H;
}

WaveFunctionType Space(const Layout& y, unsigned nUp, unsigned nDown) {
  WaveFunctionType psi;
  psi.QComplex = 0;
  psi.NFermion = 2 * y.L;
  psi.NBoson = 0;
  uint64_t count = 0;
  for (uint64_t u = 0; u < (uint64_t(1) << y.L); ++u)
    for (uint64_t d = 0; d < (uint64_t(1) << y.L); ++d)
      if (unsigned(__builtin_popcountll(u)) == nUp && unsigned(__builtin_popcountll(d)) == nDown) ++count;
  unsigned bits = 7;
  while ((uint64_t(1) << bits) < count) ++bits;
  psi.NBitsKey = bits + 1;
  WaveFunctionInit(&psi);
  std::vector<uint8_t> det(psi.NWord);
  for (uint64_t u = 0; u < (uint64_t(1) << y.L); ++u) {
    if (unsigned(__builtin_popcountll(u)) != nUp) continue;
    for (uint64_t d = 0; d < (uint64_t(1) << y.L); ++d) {
      if (unsigned(__builtin_popcountll(d)) != nDown) continue;
      std::fill(det.begin(), det.end(), 0);
      for (unsigned i = 0; i < y.L; ++i) {
        if (u >> i & 1) det[y.at(i, 0) / 8] |= uint8_t(0x80u >> (y.at(i, 0) % 8));
        if (d >> i & 1) det[y.at(i, 1) / 8] |= uint8_t(0x80u >> (y.at(i, 1) % 8));
      }
      RealWaveFunctionAddElement(&psi, det.data(), 0.0);
    }
  }
  return psi;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned L = argc > 1 ? unsigned(std::atoi(argv[1])) : 14;
  const unsigned nUp = argc > 2 ? unsigned(std::atoi(argv[2])) : L / 2;
  const unsigned nDown = argc > 3 ? unsigned(std::atoi(argv[3])) : L / 2;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 5;
  if (L < 2 || 2 * L > 64 || nUp > L || nDown > L || repeats < 1) {
    std::fprintf(stderr, "usage: ranked_product_bench [sites <= 32] [up] [down] [repeats]\n");
    return 1;
  }
  for (const bool downLast : {false, true}) {
    const Layout y{L, downLast};
    OperatorType H = Ring(y, 4.0);
    WaveFunctionType in = Space(y, nUp, nDown);
    RankedBasisType R;
    if (BuildRankedBasis(H, in, &R) != 0) {
      std::fprintf(stderr, "no ranked basis\n");
      return 1;
    }
    WaveFunctionType out;
    if (WaveFunctionInitCopyBasis(&out, in) != 0) return 1;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (uint32_t s = 1; s <= R.N; ++s) WaveFunctionRe(in, s) = value(rng);
    const double t = BenchBestOf(repeats, [&] { RankedBasisApply(R, H, in, &out); });
    size_t rows = 0;
    for (const auto& g : R.Groups) rows += g.Start.empty() ? 0 : 1;
    std::printf("%-8s L=%u N=%u threads=%d groups=%zu with matrices=%zu sign rows=%zu two-group kernel=%s: %.4f s\n",
                downLast ? "downlast" : "pairs", L, R.N, omp_get_max_threads(), R.Groups.size(), rows,
                R.SignRow.empty() ? size_t(0) : R.Signs.size() / R.Groups[1].pattern.size(),
                R.SignRow.empty() ? "no" : "yes", t);
    WaveFunctionFree(&in);
    WaveFunctionFree(&out);
    FreeOperator(&H);
  }
  return 0;
}
