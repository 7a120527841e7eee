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
// minus).
inline bool ApplyWordSteps(const WordStep* s, unsigned length, uint64_t& x, unsigned& neg) {
  neg = 0;
  for (unsigned i = 0; i < length; ++i) {
    if ((x & s[i].bit) != 0 ? s[i].create : !s[i].create) return false;
    x ^= s[i].bit;
    neg ^= unsigned(__builtin_parityll(x & s[i].lower));
  }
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

}  // namespace korvan::terms
