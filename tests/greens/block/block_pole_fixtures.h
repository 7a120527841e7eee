// Small builders and readers of block lists of poles shared by the block Green's-function tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "greens/block/block_green_records.h"
#include "host/complex16.h"

using Block = std::vector<double>;  // B x B row-major real block

inline Block Diag(std::vector<double> d) {
  const size_t B = d.size();
  Block b(B * B, 0.0);
  for (size_t i = 0; i < B; ++i) b[i * B + i] = d[i];
  return b;
}

// A real list with the given energies and weight blocks (each B x B) and constant block.
inline BlockListOfPoles RealList(uint32_t B, std::vector<double> E, std::vector<Block> W, Block A0 = {}) {
  BlockListOfPoles L;
  L.N = uint32_t(E.size());
  L.BlockSize = B;
  EXPECT_EQ(InitBlockListOfPoles(&L), 0);
  for (size_t i = 0; i < E.size(); ++i) {
    double* r = L.RealRecord(i);
    r[0] = E[i];
    for (size_t k = 0; k < size_t(B) * B; ++k) r[1 + k] = W[i][k];
  }
  for (size_t k = 0; k < A0.size(); ++k) L.RealA0()[k] = A0[k];
  return L;
}

// A complex list: weight block i has real part W[i] and imaginary part Im[i] (empty: zero).
inline BlockListOfPoles ComplexList(uint32_t B, std::vector<double> E, std::vector<Block> W,
                                    std::vector<Block> Im = {}) {
  BlockListOfPoles L;
  L.N = uint32_t(E.size());
  L.BlockSize = B;
  L.QComplex = 1;
  EXPECT_EQ(InitBlockListOfPoles(&L), 0);
  for (size_t i = 0; i < E.size(); ++i) {
    Complex16* r = L.ComplexRecord(i);
    r[0] = {E[i], 0.0};
    for (size_t k = 0; k < size_t(B) * B; ++k) r[1 + k] = {W[i][k], Im.empty() ? 0.0 : Im[i][k]};
  }
  return L;
}

// Element (k, l) of the weight of pole i, as a complex number whatever the kind.
inline Complex16 W(const BlockListOfPoles& L, size_t i, size_t k, size_t l) {
  const size_t e = 1 + k * L.BlockSize + l;
  if (L.QComplex) return L.ComplexRecord(i)[e];
  return {L.RealRecord(i)[e], 0.0};
}

inline Complex16 A0(const BlockListOfPoles& L, size_t k, size_t l) {
  const size_t e = k * L.BlockSize + l;
  if (L.QComplex) return L.ComplexA0()[e];
  return {L.RealA0()[e], 0.0};
}

inline std::vector<double> Energies(const BlockListOfPoles& L) {
  std::vector<double> e;
  for (size_t i = 0; i < L.N; ++i) e.push_back(L.Energy(i));
  return e;
}

// Real part of the weight of pole i as a real block.
inline Block RealWeight(const BlockListOfPoles& L, size_t i) {
  Block b;
  for (size_t k = 0; k < L.BlockSize; ++k)
    for (size_t l = 0; l < L.BlockSize; ++l) b.push_back(W(L, i, k, l).re);
  return b;
}

// Sum of all weights (element (k, l)) and the trace-weighted first moment.
inline Complex16 TotalWeight(const BlockListOfPoles& L, size_t k, size_t l) {
  Complex16 s{0.0, 0.0};
  for (size_t i = 0; i < L.N; ++i) s += W(L, i, k, l);
  return s;
}

inline double TraceMoment(const BlockListOfPoles& L) {
  double m = 0.0;
  for (size_t i = 0; i < L.N; ++i)
    for (size_t k = 0; k < L.BlockSize; ++k) m += L.Energy(i) * W(L, i, k, k).re;
  return m;
}

// G(z) = A0 + sum_i W_i / (z - E_i), element (k, l).
inline Complex16 Evaluate(const BlockListOfPoles& L, Complex16 z, size_t k, size_t l) {
  Complex16 g = A0(L, k, l);
  for (size_t i = 0; i < L.N; ++i) g += W(L, i, k, l) / (z - L.Energy(i));
  return g;
}
