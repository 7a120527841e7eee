#include "host/request_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/script_error.h"
#include "private_dir_fixture.h"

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


// The room under a control group's memory limit: a batch job's processes see the whole machine in
// /proc/meminfo, and a step sized by it is stopped by the job's limit instead of being refused.
class ControlGroupRoom : public PrivateDirFiles {
 protected:
  ControlGroupRoom() : PrivateDirFiles("control_group") {}
  // Writes `name` under the folder `group` of the fake mount, making the folders.
  void Put(const std::string& group, const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_ + group);
    Write(group.substr(1) + "/" + name, text);
  }
};

TEST_F(ControlGroupRoom, LeastRoomOfTheGroupAndTheGroupsAbove) {
  const double MB = 1048576.0;
  // The unified hierarchy: the job's limit on the parent, a tighter one on the step, none above.
  Put("/job", "memory.max", "1073741824\n");
  Put("/job", "memory.current", "104857600\n");
  Put("/job/step", "memory.max", "max\n");
  Put("/job/step", "memory.current", "52428800\n");
  Put("/job/step", "memory.stat", "anon 1000\nfile 2000\ninactive_file 20971520\nactive_file 5\n");
  Put("/job/tight", "memory.max", "209715200\n");
  Put("/job/tight", "memory.current", "157286400\n");
  Put("/job/tight", "memory.stat", "inactive_file 10485760\n");
  // The first hierarchy: an unset limit reads as 2^63 rounded to pages.
  Put("/memory/batch", "memory.limit_in_bytes", "524288000\n");
  Put("/memory/batch", "memory.usage_in_bytes", "314572800\n");
  Put("/memory/batch", "memory.stat", "cache 1\ntotal_inactive_file 104857600\n");
  Put("/memory/free", "memory.limit_in_bytes", "9223372036854771712\n");
  Put("/memory/free", "memory.usage_in_bytes", "314572800\n");
  Put("/memory", "memory.limit_in_bytes", "9223372036854771712\n");
  struct Case {
    const char* membership;
    double room;  // -1: no limit
  };
  const Case cases[] = {
      {"0::/job/step\n", 1024 * MB - 100 * MB},                              // the parent's limit
      {"0::/job/tight\n", 200 * MB - 150 * MB + 10 * MB},                    // its own, with droppable pages
      {"0::/\n", -1.0},                                                      // the root: no limit
      {"0::/elsewhere\n", -1.0},                                             // a group not mounted here
      {"4:memory:/batch\n0::/\n", 500 * MB - 300 * MB + 100 * MB},           // the first hierarchy
      {"4:cpu,memory:/free\n", -1.0},                                        // no limit set
      {"4:cpu:/batch\n", -1.0},                                              // not the memory controller
      {"4:memory:/batch\n0::/job/tight\n", 60 * MB},                         // both: the least
      {"0::/job/../job/tight\n", -1.0},                                      // a path out of the mount
      {"garbage\n\n0:\n", -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.membership);
    EXPECT_DOUBLE_EQ(korvan::ControlGroupRoomBytes(c.membership, dir_), c.room);
  }
  // Use above the limit (a group charged before its limit was lowered) leaves no room, not less.
  Put("/over", "memory.max", "1000\n");
  Put("/over", "memory.current", "5000\n");
  EXPECT_DOUBLE_EQ(korvan::ControlGroupRoomBytes("0::/over\n", dir_), 0.0);
}

}  // namespace
