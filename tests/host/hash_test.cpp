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

// Values of hashlittle with initial value 0, from an independent implementation that reproduces
// the published driver values above (and hashlittle(text, 30, 1) = 0xcd628161).
TEST(Hash, BlockBoundariesAndHighBytes) {
  struct Case {
    std::string key;
    uint32_t expected;
  };
  std::string zeroToEleven, sixteenPlusHighBit;
  for (int i = 0; i < 12; ++i) zeroToEleven.push_back(static_cast<char>(i));
  sixteenPlusHighBit.push_back(static_cast<char>(0x80));
  for (int i = 1; i <= 16; ++i) sixteenPlusHighBit.push_back(static_cast<char>(i));
  const Case cases[] = {
      {"a", 0x58d68708u},                          // tail only
      {"abcdefghijkl", 0x4012f87bu},               // exactly one block: final mix, no block mix
      {"abcdefghijklm", 0x928128f9u},              // one block mixed, one tail byte
      {"abcdefghijklmnopqrstuvwx", 0x1b631feau},   // two blocks, the second as the tail
      {zeroToEleven, 0x5e4aa593u},                 // zero bytes count as bytes
      {std::string(13, '\xff'), 0xbaf67575u},      // bytes read unsigned
      {sixteenPlusHighBit, 0xf53537a4u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash(c.key.data(), c.key.size(), 31), c.expected & 0x7fffffffu) << c.key.size();
    EXPECT_EQ(hash(c.key.data(), c.key.size(), 12), c.expected & 0xfffu) << c.key.size();
  }
}

TEST(Hash, ZeroBitsGiveZeroForEveryKey) {
  const char* keys[] = {"", "x", "Four score and seven years ago", "abcdefghijklm"};
  for (const char* key : keys) EXPECT_EQ(hash(key, std::strlen(key), 0), 0u);
}

TEST(Hash, AnyAlignmentOfLongKeys) {
  alignas(16) unsigned char buffer[80];
  const char* text = "Four score and seven years ago";
  for (int offset = 0; offset < 8; ++offset) {
    std::memcpy(buffer + offset, text, 30);
    EXPECT_EQ(hash(buffer + offset, 30, 31), 0x17770551u) << "offset " << offset;
  }
}

TEST(Hash, ThirtyTwoBitsKeepTheWholeValue) {
  EXPECT_EQ(hash("", 0, 32), 0xdeadbeefu);
  EXPECT_EQ(hash("Four score and seven years ago", 30, 32), 0x17770551u);
}

// Every tail length from 1 to 12 after zero, one and two blocks, with bytes above 0x7f.
TEST(Hash, EveryLengthUpToTwoBlocks) {
  const uint32_t expected[25] = {0x88511accu, 0xbbf8f8dfu, 0x9cc8db34u, 0xd57765b4u, 0xe91c8253u,
                                 0x69d0fbe7u, 0x8ddabfd7u, 0x58c0c120u, 0x004f5735u, 0x89d905a6u,
                                 0x169935c3u, 0xc01079aau, 0xdc0cef2du, 0x84ca11ccu, 0x09e9aa2eu,
                                 0x72548711u, 0x6ee9b825u, 0x09b687b9u, 0xb0aae368u, 0xb000ca08u,
                                 0xe46f6e2eu, 0x792009afu, 0x20de85e9u, 0xfd781f1eu, 0x46247958u};
  unsigned char key[25];
  for (int i = 0; i < 25; ++i) key[i] = static_cast<unsigned char>(0x80 + i * 7);
  for (unsigned long n = 1; n <= 25; ++n)
    EXPECT_EQ(hash(key, n, 32), expected[n - 1]) << "length " << n;
}
