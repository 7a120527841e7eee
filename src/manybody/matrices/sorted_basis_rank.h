// The sorted numbering of a whole space of kept occupations, computed for each determinant from a
// few table reads instead of sorted out or looked up. Built by the ranked basis's analysis of the
// space (ranked_basis_product.h); read by the matrix build, which takes a row's columns from it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The sorted numbering of a basis of the ranked kind (FixedBasisSortedOrder: the determinants in
// ascending order of their bytes, mode 0 the highest bit, or of the bytes of their mode-reversed
// or placed form) computed for any determinant of its space instead of looked up: the slot less one is the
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
  // The modes in another order (SortedBasisPlacedWord): empty, or the placed bits of every byte
  // value, 256 words for each byte of the determinant, when the numbering lists the determinants
  // by the bytes of their placed form (the solver's order of the modes, SolverModePlaces).
  std::vector<uint64_t> Places;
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

// The word of a determinant (a little-endian load of its bytes) with each mode moved to its place:
// the bits of byte b of value v at their places are places[256 * b + v], for the bytes places
// holds (256 words each).
inline uint64_t SortedBasisPlacedWord(const uint64_t* places, unsigned bytes, uint64_t det) {
  uint64_t w = 0;
  for (unsigned b = 0; b < bytes; ++b) w |= places[256 * b + ((det >> (8 * b)) & 0xFFu)];
  return w;
}

// The table of SortedBasisPlacedWord for nw bytes of nf <= 8 nw modes, mode m at place[m]
// (a permutation of 0 .. nf - 1).
inline std::vector<uint64_t> SortedBasisPlaceTable(const std::vector<unsigned>& place, unsigned nw) {
  std::vector<uint64_t> table(size_t(256) * nw, 0);
  for (unsigned b = 0; b < nw; ++b)
    for (unsigned v = 0; v < 256; ++v) {
      uint64_t w = 0;
      for (unsigned i = 0; i < 8; ++i) {
        const unsigned m = 8 * b + i;
        if (m < place.size() && (v & (0x80u >> i)))
          w |= uint64_t(0x80u >> (place[m] & 7)) << (8 * (place[m] >> 3));
      }
      table[size_t(256) * b + v] = w;
    }
  return table;
}

// The slot less one, in the sorted numbering, of a determinant of S's space given as a word of its
// bytes (little-endian load). Only determinants of the space have one (any other word reads
// within the tables, and gives some number).
inline uint32_t SortedBasisRankIndex(const SortedBasisRankType& S, uint64_t det) {
  const uint32_t* table = S.Table.data();
  const SortedBasisRankType::Part* parts = S.RowParts.data();
  if (S.Reverse != 0) det = SortedBasisReversedWord(det, S.Reverse);
  if (!S.Places.empty()) det = SortedBasisPlacedWord(S.Places.data(), unsigned(S.Places.size() / 256), det);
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

// SortedBasisRankIndex of a rank S for the many determinants of a matrix build or a numbering, the
// same number for every word, read in straight lines: the pieces' count and the most row parts of
// any piece are fixed when the reader is made, and a piece with fewer parts reads zeros for the
// rest. The loops over S's pieces and their parts cost more than the reads (B2's rank, 4 pieces of
// 0 to 3 parts: 15-17 ns a determinant against 5-9 ns in straight lines on one core).
// S must outlive the reader and stay unchanged.
class SortedBasisRankReader {
 public:
  explicit SortedBasisRankReader(const SortedBasisRankType& S)
      : S_(&S),
        reverse_(S.Reverse),
        places_(S.Places.empty() ? nullptr : S.Places.data()),
        placeBytes_(unsigned(S.Places.size() / 256)) {
    static constexpr uint32_t kZeros[256] = {};
    size_t most = 0;
    for (const SortedBasisRankType::Piece& p : S.Pieces) most = std::max(most, size_t(p.count));
    if (S.Pieces.empty() || S.Pieces.size() > kPieces || most > kParts) return;
    const uint32_t* table = S.Table.data();
    pieces_ = unsigned(S.Pieces.size());
    parts_ = unsigned(most);
    for (unsigned i = 0; i < pieces_; ++i) {
      const SortedBasisRankType::Piece& p = S.Pieces[i];
      share_[i] = {table + p.share.offset, p.share.shift};
      rows_[i] = p.rows;
      for (unsigned j = 0; j < parts_; ++j) {
        if (j < p.count) {
          const SortedBasisRankType::Part& q = S.RowParts[p.first + j];
          row_[i * kParts + j] = {table + q.offset, q.shift};
        } else {
          row_[i * kParts + j] = {kZeros, 0};
        }
      }
    }
    // Piece i of a rank most often sums the rows of all the i pieces before it.
    bool each = true;
    for (unsigned i = 0; i < pieces_; ++i) each = each && S.Pieces[i].count == i;
    read_ = each ? Choose<true>(std::make_integer_sequence<unsigned, kPieces>())
                 : Choose<false>(std::make_integer_sequence<unsigned, kPieces>());
  }
  uint32_t operator()(uint64_t det) const { return read_ != nullptr ? read_(*this, det) : SortedBasisRankIndex(*S_, det); }

 private:
  static constexpr unsigned kPieces = 8;  // a word of eight bytes has at most eight pieces
  static constexpr unsigned kParts = 7;   // and a piece at most seven earlier bytes
  struct Read {
    const uint32_t* table = nullptr;
    unsigned shift = 0;
  };
  using Reader = uint32_t (*)(const SortedBasisRankReader&, uint64_t);
  template <unsigned P, unsigned Q, bool Each>
  static uint32_t Straight(const SortedBasisRankReader& R, uint64_t det) {
    if (R.reverse_ != 0) det = SortedBasisReversedWord(det, R.reverse_);
    if (R.places_ != nullptr) det = SortedBasisPlacedWord(R.places_, R.placeBytes_, det);
    uint32_t r = 0;
#pragma GCC unroll 8
    for (unsigned i = 0; i < P; ++i) {
      uint32_t row = 0;
#pragma GCC unroll 7
      for (unsigned j = 0; j < (Each ? i : Q); ++j) {
        const Read& q = R.row_[i * kParts + j];
        row += q.table[(det >> q.shift) & 0xFFu];
      }
      row = row < R.rows_[i] ? row : R.rows_[i] - 1;
      r += R.share_[i].table[size_t(row) * 256 + ((det >> R.share_[i].shift) & 0xFFu)];
    }
    return r;
  }
  template <unsigned P, unsigned... Q>
  Reader ChooseParts(std::integer_sequence<unsigned, Q...>) const {
    Reader read = nullptr;
    ((parts_ == Q ? (read = &Straight<P, Q, false>, 0) : 0), ...);
    return read;
  }
  template <bool Each, unsigned... P>
  Reader Choose(std::integer_sequence<unsigned, P...>) const {
    Reader read = nullptr;
    if constexpr (Each)
      ((pieces_ == P + 1 ? (read = &Straight<P + 1, 0, true>, 0) : 0), ...);
    else
      ((pieces_ == P + 1 ? (read = ChooseParts<P + 1>(std::make_integer_sequence<unsigned, kParts + 1>()), 0) : 0),
       ...);
    return read;
  }

  const SortedBasisRankType* S_;
  unsigned reverse_ = 0;
  const uint64_t* places_ = nullptr;
  unsigned placeBytes_ = 0, pieces_ = 0, parts_ = 0;
  Read share_[kPieces];
  uint32_t rows_[kPieces] = {};
  Read row_[kPieces * kParts];
  Reader read_ = nullptr;
};
