#include "host/request_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/script_error.h"

namespace {

using korvan::RequestBytes;
using korvan::RequireMemory;

TEST(RequestBytes, SumsProductsAndSaturatesBeyond64Bits) {
  struct Case {
    const char* what;
    RequestBytes bytes;
    uint64_t exact;
    bool overflow;
    double approximate;
  };
  const Case cases[] = {
      {"empty", RequestBytes(), 0, false, 0.0},
      {"one product", RequestBytes{1000000, 1000000, 8}, 8000000000000ull, false, 8e12},
      {"a zero count after a huge one", RequestBytes{UINT64_MAX, UINT64_MAX, 0}, 0, false, 0.0},
      {"a product past 64 bits", RequestBytes{1ull << 32, 1ull << 32, 16}, UINT64_MAX, true, 0x1p68},
      {"a sum past 64 bits", RequestBytes{1ull << 63}.Add({1ull << 63}), UINT64_MAX, true, 0x1p64},
      {"two products", RequestBytes{3, 4}.Add({5, 6, 7}), 222, false, 222.0},
      {"a request added", RequestBytes{10}.Add(RequestBytes{2, 3}), 16, false, 16.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes.Bytes(), c.exact) << c.what;
    EXPECT_EQ(c.bytes.Overflowed(), c.overflow) << c.what;
    EXPECT_DOUBLE_EQ(c.bytes.Approximate(), c.approximate) << c.what;
  }
}

std::string Refusal(const RequestBytes& need, uint64_t limit) {
  try {
    RequireMemory("Matrix.Zero", "a 1000000 x 1000000 real matrix", need, limit);
  } catch (const korvan::ScriptError& e) {
    return e.what();
  }
  return "";
}

TEST(RequireMemory, RefusesWhatPassesTheLimitWithTheFunctionAndTheSize) {
  const uint64_t limit = 16000000000ull;  // 16 GB
  EXPECT_EQ(Refusal(RequestBytes{1000000, 1000000, 8}, limit),
            "Error Matrix.Zero: a 1000000 x 1000000 real matrix would need 8000 GB, more than the 16 GB of memory "
            "of this machine\n");
  EXPECT_EQ(Refusal(RequestBytes{limit}, limit), "");
  EXPECT_NE(Refusal(RequestBytes{limit + 1}, limit), "");
  EXPECT_EQ(Refusal(RequestBytes{2, 2500000000ull}, 4000000000ull),
            "Error Matrix.Zero: a 1000000 x 1000000 real matrix would need 5.0 GB, more than the 4.0 GB of memory "
            "of this machine\n");
  // Memory unknown: only a request beyond 64 bits is refused.
  EXPECT_EQ(Refusal(RequestBytes{1ull << 62}, 0), "");
  EXPECT_EQ(Refusal(RequestBytes{1ull << 40, 1ull << 40}, 0),
            "Error Matrix.Zero: a 1000000 x 1000000 real matrix would need 1.21e+15 GB, more than any machine can "
            "address\n");
}

TEST(RequireMemory, TheMachineHasMemory) {
  const uint64_t memory = korvan::MachineMemoryBytes();
  EXPECT_GT(memory, 1ull << 26);
  EXPECT_NO_THROW(RequireMemory("f", "a byte", RequestBytes{1}));
  EXPECT_THROW(RequireMemory("f", "twice the machine", RequestBytes{2, memory}), korvan::ScriptError);
}

}  // namespace
