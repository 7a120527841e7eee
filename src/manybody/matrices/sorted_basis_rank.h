// The sorted numbering of a whole space of kept occupations, computed for each determinant from a
// few table reads instead of sorted out or looked up. Built by the ranked basis's analysis of the
// space (ranked_basis_product.h); read by the matrix build, which takes a row's columns from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The sorted numbering of a basis of the ranked kind (FixedBasisSortedOrder: the determinants in
// ascending order of their bytes, mode 0 the highest bit, or of the bytes of their mode-reversed
// form) computed for any determinant of its space instead of looked up: the slot less one is the
// number of determinants of the space with smaller bytes, the sum over the determinant's occupied
// modes m of those that agree with it before m and leave m empty, a product of binomials (the modes
// of each group after m and the electrons it has left). Those depend only on the electrons each
// group has in the bytes before m's byte, so every byte adds an entry of its own table, read at
// those counts (the row) and the byte's value. The row is a sum of entries of small tables, one for
// each earlier byte, read at that byte's value: the reads of a determinant do not wait for one
// another.
struct SortedBasisRankType {
  uint32_t N = 0;
  unsigned NWord = 0;
  // The modes in reverse order (SortedBasisReversedWord): 0, or the number of modes, when the
  // numbering lists the determinants with the last mode most significant.
  unsigned Reverse = 0;
  // A table of Table read at a byte: Table[offset + row * 256 + (word >> shift & 0xFF)].
  struct Part {
    unsigned shift = 0;
    uint32_t offset = 0;
  };
  // A byte with modes of the groups of many patterns: its share of the slot by row and value, and
  // its row, the sum of RowParts[first .. first + count) (rows at most `rows`).
  struct Piece {
    Part share;
    uint32_t rows = 1;
    uint32_t first = 0, count = 0;
  };
  std::vector<Piece> Pieces;
  std::vector<Part> RowParts;
  std::vector<uint32_t> Table;
};

// The word of a determinant of nf <= 64 modes (a little-endian load of its bytes, mode m the bit
// 0x80 >> m % 8 of byte m / 8) with mode m moved to nf - 1 - m. Reversed byte order reverses the
// modes of all 64 bits but leaves each byte's bits in mode order; the shift brings the last mode
// to mode 0, and the swaps within the bytes put the bits back in the bytes' own order.
inline uint64_t SortedBasisReversedWord(uint64_t det, unsigned nf) {
  uint64_t v = __builtin_bswap64(det) >> (64u - nf);
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// The slot less one, in the sorted numbering, of a determinant of S's space given as a word of its
// bytes (little-endian load). Only determinants of the space have one (any other word reads
// within the tables, and gives some number).
inline uint32_t SortedBasisRankIndex(const SortedBasisRankType& S, uint64_t det) {
  const uint32_t* table = S.Table.data();
  const SortedBasisRankType::Part* parts = S.RowParts.data();
  if (S.Reverse != 0) det = SortedBasisReversedWord(det, S.Reverse);
  uint32_t r = 0;
  for (const SortedBasisRankType::Piece& p : S.Pieces) {
    uint32_t row = 0;
    for (uint32_t k = p.first; k < p.first + p.count; ++k)
      row += table[parts[k].offset + ((det >> parts[k].shift) & 0xFFu)];
    row = row < p.rows ? row : p.rows - 1;
    r += table[p.share.offset + size_t(row) * 256 + ((det >> p.share.shift) & 0xFFu)];
  }
  return r;
}
