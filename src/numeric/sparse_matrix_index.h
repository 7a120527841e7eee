// The hash index of SparseMatrixType: bucket of a position and the chain walk. Inline: they run
// once per element add and look-up.
#pragma once

#include <cstdint>

#include "host/hash.h"
#include "numeric/sparse_matrix.h"

namespace sparse_detail {

// lookup3 of the 4 little-endian bytes of row XOR (col rotated left by 16 bits).
inline uint32_t Bucket(const SparseMatrixType& S, uint32_t row, uint32_t col) {
  const uint32_t k = row ^ ((col << 16) | (col >> 16));
  const uint8_t bytes[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
  return hash(bytes, 4, S.bits);
}

// The 0-based index of the entry at (row, col) in bucket b, or -1.
inline int64_t FindEntry(const SparseMatrixType& S, uint32_t row, uint32_t col, uint32_t b) {
  for (int32_t e = S.buckets[b]; e != 0; e = S.next[e - 1])
    if (static_cast<uint32_t>(S.row[e - 1]) == row && static_cast<uint32_t>(S.col[e - 1]) == col) return e - 1;
  return -1;
}

}  // namespace sparse_detail
