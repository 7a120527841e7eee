// The whole space of a sector as one wave function, for the benchmarks of the products with H.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"

// Every determinant of ne electrons in nf modes (mode m the bit 0x80 >> m % 8 of byte m / 8), with
// random coefficients in [-1, 1] from a fixed seed.
inline WaveFunctionType WholeSpace(unsigned nf, unsigned ne) {
  WaveFunctionType psi;
  psi.QComplex = 0;
  psi.NFermion = nf;
  psi.NBoson = 0;
  double count = 1.0;
  for (unsigned k = 0; k < ne; ++k) count = count * double(nf - k) / double(k + 1);
  unsigned bits = 7;
  while (double(uint64_t(1) << bits) < count) ++bits;
  psi.NBitsKey = bits;
  WaveFunctionInit(&psi);
  std::vector<uint8_t> det(psi.NWord);
  std::vector<unsigned> pick(ne);
  for (unsigned k = 0; k < ne; ++k) pick[k] = k;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  while (true) {
    std::fill(det.begin(), det.end(), 0);
    for (unsigned m : pick) det[m / 8] |= uint8_t(0x80u >> (m % 8));
    RealWaveFunctionAddElement(&psi, det.data(), value(rng));
    int k = int(ne) - 1;
    while (k >= 0 && pick[size_t(k)] == nf - ne + unsigned(k)) --k;
    if (k < 0) break;
    ++pick[size_t(k)];
    for (unsigned j = unsigned(k) + 1; j < ne; ++j) pick[j] = pick[j - 1] + 1;
  }
  return psi;
}

// The machine's one-minute load average (-1 where it cannot be read), printed beside the times.
inline double LoadAverage() {
  double load = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}
