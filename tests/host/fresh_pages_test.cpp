// Fresh memory faulted in by all threads: contents and vectors as they were, on any thread count.
#include "host/fresh_pages.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <memory>
#include <vector>

// What a range held stays, whatever its alignment and length (inside and outside huge pages, and
// the bytes around it), with one thread, several, and inside a parallel region (where it does
// nothing).
TEST(FreshPages, FaultInKeepsContents) {
  const size_t total = size_t(24) << 20;
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[total]);
  for (size_t i = 0; i < total; ++i) buffer[i] = uint8_t(i * 131 + 7);
  const int saved = omp_get_max_threads();
  struct Range {
    size_t offset, bytes;
  };
  for (const int threads : {1, 3, 4}) {
    omp_set_num_threads(threads);
    for (const Range r : {Range{0, total}, Range{13, (size_t(9) << 20) + 5}, Range{4096 * 3 + 1, size_t(1) << 20},
                          Range{(size_t(2) << 20) - 1, (size_t(16) << 20) + 4095}, Range{100, 0}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, offset " << r.offset << ", " << r.bytes << " bytes");
      korvan::FaultInPages(buffer.get() + r.offset, r.bytes);
#pragma omp parallel num_threads(2)
      korvan::FaultInPages(buffer.get() + r.offset, r.bytes);
      size_t wrong = 0;
      for (size_t i = 0; i < total; ++i) wrong += buffer[i] != uint8_t(i * 131 + 7);
      EXPECT_EQ(wrong, 0u);
    }
  }
  omp_set_num_threads(saved);
}

// The capacity is reserved and the elements kept; what the resize adds is value-initialised.
TEST(FreshPages, ReserveFaultedInKeepsElements) {
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 3}) {
    omp_set_num_threads(threads);
    std::vector<uint64_t> v = {5, 6, 7};
    const size_t count = (size_t(3) << 20) + 3;  // 24 MB
    korvan::ReserveFaultedIn(v, count);
    ASSERT_GE(v.capacity(), count);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], 5u);
    EXPECT_EQ(v[2], 7u);
    v.resize(count);
    size_t nonzero = 0;
    for (size_t i = 3; i < count; ++i) nonzero += v[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    korvan::ReserveFaultedIn(v, 10);  // smaller than it holds: nothing changes
    EXPECT_EQ(v.size(), count);
    EXPECT_EQ(v[1], 6u);
  }
  omp_set_num_threads(saved);
}
