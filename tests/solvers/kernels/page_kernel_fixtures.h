// Functions on one basis for the tests of the page kernels: a basis of distinct determinants and a
// reproducible stream of coefficients.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"

namespace page_kernel_test {

// A basis of n distinct determinants over 20 modes (two pages and a partial third for n = 40000).
inline WaveFunctionType KernelTestBasis(uint32_t n, bool complex) {
  WaveFunctionType psi;
  psi.NFermion = 20;
  psi.QComplex = complex ? 1 : 0;
  psi.NBitsKey = 16;
  EXPECT_EQ(WaveFunctionInit(&psi), 0);
  std::vector<uint8_t> d(WaveFunctionNWord(20, 0));
  for (uint32_t i = 1; i <= n; ++i) {
    std::fill(d.begin(), d.end(), 0);
    for (unsigned m = 0; m < 20; ++m)
      if (i >> m & 1u) d[m / 8] |= uint8_t(0x80u >> (m % 8));
    EXPECT_EQ(complex ? ComplexWaveFunctionAddElement(&psi, d.data(), 1.0, 0.0)
                      : RealWaveFunctionAddElement(&psi, d.data(), 1.0),
              0);
  }
  return psi;
}

// Uniform in [-1, 1).
inline double KernelTestValue(uint64_t& seed) {
  seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  return double(int64_t(seed >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52);
}

}  // namespace page_kernel_test
