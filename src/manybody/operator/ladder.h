// Ladder operators acting on packed determinants, and the ordering predicates of normal ordering.
// These are the innermost kernels of operator application: forced inline, branch-light, no
// allocation.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Parity of the occupied fermion modes below mode m of a determinant (fermion mode k is bit
// 7 - k%8 of byte k/8). Whole bytes before m's byte are folded by exclusive-or eight at a time;
// the modes of m's own byte that precede it are its bits above m's bit.
__attribute__((always_inline)) inline unsigned LowerFermionParity(const uint8_t* det, unsigned m) {
  const unsigned nbytes = m >> 3;
  uint64_t fold = 0;
  unsigned i = 0;
  for (; i + 8 <= nbytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, det + i, 8);
    fold ^= w;
  }
  for (; i < nbytes; ++i) fold ^= det[i];
  fold ^= det[nbytes] & static_cast<uint8_t>(0xFF00u >> (m & 7));
  return static_cast<unsigned>(__builtin_parityll(fold));
}

// One creation step on mode `mode` (no creation bit): +-1 for a fermion, sqrt(n+1) for a boson
// of occupation n, 0 (determinant untouched) when impossible.
inline double OperatorCr(uint8_t* det, uint16_t mode, unsigned NFermion) {
  const unsigned m = mode & 0x7FFFu;
  if (m < NFermion) {
    uint8_t& byte = det[m >> 3];
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (m & 7));
    if (byte & bit) return 0.0;
    byte |= bit;
    return LowerFermionParity(det, m) ? -1.0 : 1.0;
  }
  uint8_t& n = det[(NFermion + 7) / 8 + (m - NFermion)];
  if (n == 255) return 0.0;
  ++n;
  return std::sqrt(static_cast<double>(n));
}

// One annihilation step on mode `mode`, the counterpart of OperatorCr: +-1 for an occupied
// fermion (the parity of the occupied modes below it), sqrt(n) for a boson of occupation n >= 1,
// 0 (determinant untouched) when the mode is empty.
inline double OperatorAn(uint8_t* det, uint16_t mode, unsigned NFermion) {
  const unsigned m = mode & 0x7FFFu;
  if (m < NFermion) {
    uint8_t& byte = det[m >> 3];
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (m & 7));
    if (!(byte & bit)) return 0.0;
    byte &= static_cast<uint8_t>(~bit);
    return LowerFermionParity(det, m) ? -1.0 : 1.0;
  }
  uint8_t& n = det[(NFermion + 7) / 8 + (m - NFermion)];
  if (n == 0) return 0.0;
  const double amplitude = std::sqrt(static_cast<double>(n));
  --n;
  return amplitude;
}

// Applies the ladder string (element 0 first) to det in place and returns the amplitude; 0 when
// the string annihilates det, in which case det may hold a partial result and is to be discarded.
__attribute__((always_inline)) inline double OperatorLader(uint8_t* det, const uint16_t* string, unsigned length, unsigned NFermion) {
  double factor = 1.0;
  const unsigned fermionBytes = (NFermion + 7) / 8;
  for (unsigned i = 0; i < length; ++i) {
    const uint16_t code = string[i];
    const unsigned m = code & 0x7FFFu;
    if (m < NFermion) {
      uint8_t& byte = det[m >> 3];
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (m & 7));
      if (code & 0x8000u) {
        if (byte & bit) return 0.0;
        byte |= bit;
      } else {
        if (!(byte & bit)) return 0.0;
        byte &= static_cast<uint8_t>(~bit);
      }
      if (LowerFermionParity(det, m)) factor = -factor;
    } else {
      uint8_t& n = det[fermionBytes + (m - NFermion)];
      if (code & 0x8000u) {
        if (n == 255) return 0.0;
        ++n;
        factor *= std::sqrt(static_cast<double>(n));
      } else {
        if (n == 0) return 0.0;
        factor *= std::sqrt(static_cast<double>(n));
        --n;
      }
    }
  }
  return factor;
}

// The four ordering predicates share one rule and differ in the key that sorts each kind: the
// plain key is the code itself (creators above annihilators), the inverted key flips bit 15.
template <bool InvertFermionKey, bool InvertBosonKey>
inline unsigned QDetNotOrderedByKeys(uint16_t left, uint16_t right, unsigned NFermion) {
  const bool leftFermion = (left & 0x7FFFu) < NFermion;
  const bool rightFermion = (right & 0x7FFFu) < NFermion;
  if (leftFermion != rightFermion) return leftFermion ? 0u : 1u;
  const bool sameKind = ((left ^ right) & 0x8000u) == 0;
  if (leftFermion) {
    if (left == right) return 6;
    const uint16_t kl = InvertFermionKey ? static_cast<uint16_t>(left ^ 0x8000u) : left;
    const uint16_t kr = InvertFermionKey ? static_cast<uint16_t>(right ^ 0x8000u) : right;
    if (kl > kr) return 0;
    return sameKind ? 3u : 2u;
  }
  const uint16_t kl = InvertBosonKey ? static_cast<uint16_t>(left ^ 0x8000u) : left;
  const uint16_t kr = InvertBosonKey ? static_cast<uint16_t>(right ^ 0x8000u) : right;
  if (kl >= kr) return 0;
  if (sameKind) return 1;
  return InvertBosonKey ? 5u : 4u;
}

// Written order fermion creators, fermion annihilators, boson creators, boson annihilators, modes
// descending in each group: the standard order of every product and builder.
inline unsigned QDetNotOrderedFcFaBcBa(uint16_t left, uint16_t right, unsigned NFermion) {
  return QDetNotOrderedByKeys<false, false>(left, right, NFermion);
}
inline unsigned QDetNotOrderedFaFcBcBa(uint16_t left, uint16_t right, unsigned NFermion) {
  return QDetNotOrderedByKeys<true, false>(left, right, NFermion);
}
// The order of the equality and hermiticity tests.
inline unsigned QDetNotOrderedFcFaBaBc(uint16_t left, uint16_t right, unsigned NFermion) {
  return QDetNotOrderedByKeys<false, true>(left, right, NFermion);
}
inline unsigned QDetNotOrderedFaFcBaBc(uint16_t left, uint16_t right, unsigned NFermion) {
  return QDetNotOrderedByKeys<true, true>(left, right, NFermion);
}
