// Blok records built from small dense blocks, and their dense matrices, for the Blok tests.
#pragma once

#include <type_traits>
#include <vector>

#include "dense_block_fixtures.h"
#include "programs/blok/blok_records.h"

// A chain or star with the given blocks (each grid one block; complex decides the flag).
template <class Rec>
Rec BlokFixtureRecord(const std::vector<DenseGrid>& a, const std::vector<DenseGrid>& b, bool complex) {
  Rec M;
  M.N = static_cast<uint32_t>(a.size());
  if (M.N == 0) return M;
  if constexpr (std::is_same_v<Rec, BlokTriDiagonalMatrixType>)
    InitFrameBlokTriDiagonalMatrix(&M);
  else
    InitFrameBlokAndersonMatrix(&M);
  for (size_t k = 0; k < a.size(); ++k) M.a[k] = DenseFixtureMatrix(a[k], complex);
  for (size_t k = 0; k < b.size(); ++k) M.b[k] = DenseFixtureMatrix(b[k], complex);
  return M;
}

// 1 x 1 real blocks from numbers.
template <class Rec>
Rec BlokFixtureScalars(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<DenseGrid> ga, gb;
  for (double v : a) ga.push_back({{v}});
  for (double v : b) gb.push_back({{v}});
  return BlokFixtureRecord<Rec>(ga, gb, false);
}

// The dense matrix a record stands for: coupling k above the diagonal at (row block, column
// block), its conjugate transpose below; star selects the star's placement.
template <class Rec>
DenseGrid BlokFixtureDense(const Rec& M, bool star) {
  std::vector<size_t> off(M.N + 1, 0);
  for (uint32_t k = 0; k < M.N; ++k) off[k + 1] = off[k] + M.a[k].Ni;
  DenseGrid H(off[M.N], std::vector<DenseC>(off[M.N]));
  auto put = [&](const MatrixType& B, size_t r0, size_t c0, bool lower) {
    const DenseGrid g = DenseFixtureGrid(B);
    for (size_t i = 0; i < g.size(); ++i)
      for (size_t j = 0; j < g[i].size(); ++j) {
        H[r0 + i][c0 + j] += g[i][j];
        if (lower) H[c0 + j][r0 + i] += std::conj(g[i][j]);
      }
  };
  for (uint32_t k = 0; k < M.N; ++k) put(M.a[k], off[k], off[k], false);
  for (uint32_t k = 1; k < M.N; ++k) put(M.b[k - 1], star ? 0 : off[k - 1], off[k], true);
  return H;
}
