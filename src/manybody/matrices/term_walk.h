// Operator terms as operations on a determinant held in one machine word, for determinants of at
// most 64 fermion modes without bosons: the walk the matrix build and the matrix-free product both
// take over a row's terms. Byte b of the determinant lies in bits 8b .. 8b + 7 (a little-endian
// load), mode m at bit 7 - m % 8 of byte m / 8. A step sets or clears its mode's bit, and the
// parity of the occupied modes below it then flips the sign, as the ladder does byte by byte; so
// a term's value and the determinant it reaches come out as the ladder's, without the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "manybody/apply/kernel_support.h"

namespace korvan::terms {

// The determinant's nw (<= 8) bytes as one word.
inline uint64_t DeterminantWord(const uint8_t* d, unsigned nw) {
  uint64_t w = 0;
  std::memcpy(&w, d, nw);
  return w;
}

// The word bit of fermion mode m, and the bits of the modes below m (those a ladder operator on m
// passes).
inline uint64_t ModeBit(unsigned m) { return uint64_t(0x80u >> (m & 7)) << (8 * (m >> 3)); }
inline uint64_t ModesBelow(unsigned m) {
  const unsigned b = m >> 3;
  const uint64_t bytes = b == 0 ? 0 : (uint64_t(1) << (8 * b)) - 1;
  return bytes | (uint64_t((0xFF00u >> (m & 7)) & 0xFFu) << (8 * b));
}

struct WordStep {
  uint64_t bit = 0;
  uint64_t lower = 0;  // the modes below the step's mode: their parity is the sign
  bool create = false;
};

// Applies the steps of one term to x; false when the string annihilates it. neg: the sign (1 for
// minus). The signs of the steps multiply, so the modes each step passes are folded into one word
// and its parity taken once: the parity of the plain x86-64 target is a string of shifts and
// exclusive ors, not one instruction, and a parity a step was a third of the matrix build's walk.
inline bool ApplyWordSteps(const WordStep* s, unsigned length, uint64_t& x, unsigned& neg) {
  uint64_t fold = 0;
  for (unsigned i = 0; i < length; ++i) {
    if ((x & s[i].bit) != 0 ? s[i].create : !s[i].create) {
      neg = unsigned(__builtin_parityll(fold));
      return false;
    }
    x ^= s[i].bit;
    fold ^= x & s[i].lower;
  }
  neg = unsigned(__builtin_parityll(fold));
  return true;
}

// The masks of a term's first operators on each of its modes: `occupied` the modes it must find
// filled, `empty` those it must find free. A determinant outside them is annihilated by the term,
// and the test costs two compares where the steps cost one each.
struct WordMasks {
  uint64_t occupied = 0, empty = 0;
};

// Appends the steps of the ladder string t (fermion modes below 64) to steps, and returns its
// masks.
inline WordMasks AppendWordSteps(const korvan::apply::Term& t, std::vector<WordStep>& steps) {
  WordMasks m;
  uint64_t seen = 0;
  for (unsigned i = 0; i < t.length; ++i) {
    const unsigned mode = t.codes[i] & 0x7FFFu;
    const bool create = (t.codes[i] & 0x8000u) != 0;
    const uint64_t bit = ModeBit(mode);
    if (!(seen & bit)) (create ? m.empty : m.occupied) |= bit;
    seen |= bit;
    steps.push_back({bit, ModesBelow(mode), create});
  }
  return m;
}

// The terms whose masks (WordMasks) pass on a word, found from the word's bytes instead of by the
// test of every term: row (c, v) holds a bit for each term that byte value v passes in byte c (its
// occupied modes within that byte set in v, its empty ones clear), and the terms that pass on the
// word are those whose bit is set in the rows of all its bytes. The same terms, in the same
// order, as the test term by term, without a test and a mispredicted branch for each of a
// Hamiltonian's hundreds of terms on every determinant.
class WordMaskIndex {
 public:
  // masks[k]: term k's masks; bytes: the bytes of the determinants' words (modes below 8 bytes);
  // determinants: how many words it will be walked on. Left empty (Usable false) for few terms,
  // an index past the second-level cache's reach, or fewer determinants than its 256 rows a byte:
  // its build tests every term on every byte value, which the walk term by term on so few
  // determinants would not reach.
  void Build(const std::vector<WordMasks>& masks, unsigned bytes, uint64_t determinants) {
    rows_.clear();
    words_ = 0;
    bytes_ = bytes;
    const size_t n = masks.size();
    if (bytes == 0 || bytes > 8 || n < 16 || determinants < 256 * uint64_t(bytes)) return;
    const size_t words = (n + 63) / 64;
    if (size_t(bytes) * 256 * words * sizeof(uint64_t) > kIndexBytes) return;
    rows_.assign(size_t(bytes) * 256 * words, 0);
    for (unsigned c = 0; c < bytes; ++c)
      for (size_t k = 0; k < n; ++k) {
        const unsigned occupied = unsigned(masks[k].occupied >> (8 * c)) & 0xFFu;
        const unsigned empty = unsigned(masks[k].empty >> (8 * c)) & 0xFFu;
        for (unsigned v = 0; v < 256; ++v)
          if ((v & occupied) == occupied && (v & empty) == 0)
            rows_[(size_t(c) * 256 + v) * words + k / 64] |= uint64_t(1) << (k % 64);
      }
    words_ = unsigned(words);
  }
  bool Usable() const { return words_ != 0; }
  // visit(k) for every term k whose masks pass on w, in rising k.
  template <class Visit>
  __attribute__((always_inline)) void ForEach(uint64_t w, Visit&& visit) const {
    const uint64_t* rows[8];
    for (unsigned c = 0; c < bytes_; ++c) rows[c] = rows_.data() + (size_t(c) * 256 + ((w >> (8 * c)) & 0xFFu)) * words_;
    for (unsigned q = 0; q < words_; ++q) {
      uint64_t bits = rows[0][q];
      for (unsigned c = 1; c < bytes_; ++c) bits &= rows[c][q];
      while (bits != 0) {
        const unsigned k = q * 64 + unsigned(__builtin_ctzll(bits));
        bits &= bits - 1;
        visit(k);
      }
    }
  }

 private:
  static constexpr size_t kIndexBytes = size_t(1) << 21;
  std::vector<uint64_t> rows_;
  unsigned words_ = 0, bytes_ = 0;
};

}  // namespace korvan::terms
