// The lookup3 byte-string hash (hashlittle, initial value 0) reduced to the low `bits` bits: the
// index of a chain head in every hash table of the program. Inline: it runs once per lookup in
// the innermost loops of operator products and operator application.
#pragma once

#include <cstdint>
#include <cstring>

namespace korvan::detail {
inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
inline uint32_t ReadWord(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace korvan::detail

__attribute__((always_inline)) inline unsigned int hash(const void* key, unsigned long length, unsigned int bits) {
  using korvan::detail::ReadWord;
  using korvan::detail::Rot;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1u;
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length);
  while (length > 12) {
    a += ReadWord(k);
    b += ReadWord(k + 4);
    c += ReadWord(k + 8);
    a -= c; a ^= Rot(c, 4);  c += b;
    b -= a; b ^= Rot(a, 6);  a += c;
    c -= b; c ^= Rot(b, 8);  b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4);  b += a;
    length -= 12;
    k += 12;
  }
  if (length == 0) return c & mask;
  // The last 1 to 12 bytes, byte by byte (no read beyond the key, no call).
  switch (length) {
    case 12: c += uint32_t(k[11]) << 24; [[fallthrough]];
    case 11: c += uint32_t(k[10]) << 16; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
  }
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
  return c & mask;
}
