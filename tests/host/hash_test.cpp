// The lookup3 hash: published values, masking and independence of the key's address.
#include "host/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Hash, EmptyKeyIsTheStartValue) {
  EXPECT_EQ(hash("", 0, 16), 0xbeefu);
  EXPECT_EQ(hash("", 0, 31), 0x5eadbeefu);
  EXPECT_EQ(hash("abc", 3, 0), 0u);
}

TEST(Hash, PublishedValues) {
  // hashlittle("Four score and seven years ago", 30, 0) = 0x17770551 (lookup3 driver output).
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(hash(text, 30, 31), 0x17770551u & 0x7fffffffu);
  EXPECT_EQ(hash(text, 30, 16), 0x0551u);
}

TEST(Hash, SameBytesAtAnyAlignmentGiveTheSameValue) {
  alignas(8) unsigned char buffer[64];
  const std::string key = "determinant-bytes!";  // 18 bytes: one block and a tail
  unsigned first = 0;
  for (int offset = 0; offset < 4; ++offset) {
    std::memcpy(buffer + offset, key.data(), key.size());
    unsigned h = hash(buffer + offset, key.size(), 20);
    if (offset == 0) first = h;
    EXPECT_EQ(h, first) << "offset " << offset;
    EXPECT_LT(h, 1u << 20);
  }
}
