// Small builders shared by the wave-function tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"

namespace wftest {

// A determinant of nf fermion modes (the listed ones occupied) and the given boson occupations.
inline std::vector<uint8_t> Det(unsigned nf, std::initializer_list<unsigned> modes,
                                std::initializer_list<uint8_t> bosons = {}) {
  std::vector<uint8_t> d(WaveFunctionNWord(nf, unsigned(bosons.size())), 0);
  for (unsigned m : modes) d[m / 8] |= uint8_t(0x80u >> (m % 8));
  unsigned k = WaveFunctionFermionBytes(nf);
  for (uint8_t b : bosons) d[k++] = b;
  return d;
}

// Determinant number i of a family of distinct determinants over nf modes (i's bits as modes).
inline std::vector<uint8_t> DetFromIndex(unsigned nf, uint64_t i) {
  std::vector<uint8_t> d(WaveFunctionNWord(nf, 0), 0);
  for (unsigned m = 0; m < nf && m < 64; ++m)
    if (i >> m & 1u) d[m / 8] |= uint8_t(0x80u >> (m % 8));
  return d;
}

inline WaveFunctionType Make(unsigned nf, bool complex, unsigned nbits = 16, unsigned nb = 0) {
  WaveFunctionType psi;
  psi.NFermion = nf;
  psi.NBoson = nb;
  psi.QComplex = complex ? 1 : 0;
  psi.NBitsKey = nbits;
  EXPECT_EQ(WaveFunctionInit(&psi), 0);
  return psi;
}

struct Term {
  std::vector<uint8_t> det;
  double re;
  double im;
};

inline WaveFunctionType MakeWith(unsigned nf, bool complex, const std::vector<Term>& terms, unsigned nbits = 16) {
  WaveFunctionType psi = Make(nf, complex, nbits);
  for (const Term& t : terms) {
    if (complex) {
      EXPECT_EQ(ComplexWaveFunctionAddElement(&psi, t.det.data(), t.re, t.im), 0);
    } else {
      EXPECT_EQ(RealWaveFunctionAddElement(&psi, t.det.data(), t.re), 0);
    }
  }
  return psi;
}

inline double Re(const WaveFunctionType& psi, const std::vector<uint8_t>& det) {
  double re, im;
  WaveFunctionPrefactorDet(psi, det.data(), &re, &im);
  return re;
}
inline double Im(const WaveFunctionType& psi, const std::vector<uint8_t>& det) {
  double re, im;
  WaveFunctionPrefactorDet(psi, det.data(), &re, &im);
  return im;
}

// Restores the default page allocator even when a test fails half-way.
struct AllocationFailureGuard {
  explicit AllocationFailureGuard(long after) { WaveFunctionFailPageAllocationsAfter(after); }
  ~AllocationFailureGuard() { WaveFunctionFailPageAllocationsAfter(-1); }
};

}  // namespace wftest
