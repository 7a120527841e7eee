// A determinant basis that many threads grow at once: hash chains guarded by striped spin locks
// instead of one program-wide critical section, element numbers handed out by one atomic
// counter, pages of 16384 entries allocated on first touch. The growing kernels fill it inside
// their parallel region and hand the result to a WaveFunctionType afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "host/hash.h"
#include "manybody/apply/kernel_support.h"

namespace korvan::apply {

class ParallelBasisBuilder {
 public:
  // Values and determinants of 16384 consecutive elements.
  struct Page {
    std::unique_ptr<double[]> re;
    std::unique_ptr<double[]> im;
    std::unique_ptr<uint32_t[]> next;
    std::unique_ptr<uint8_t[]> det;
  };

  ParallelBasisBuilder(unsigned nword, unsigned nbitsKey, bool complexValues)
      : nword_(nword), nbits_(nbitsKey), complex_(complexValues), heads_(size_t(1) << nbitsKey, 0u),
        locks_(kStripes) {
    pages_.reset(new std::atomic<Page*>[kMaxPages]);
    for (size_t p = 0; p < kMaxPages; ++p) pages_[p].store(nullptr, std::memory_order_relaxed);
    count_.store(0, std::memory_order_relaxed);
  }
  ~ParallelBasisBuilder() {
    for (size_t p = 0; p < kMaxPages; ++p) delete pages_[p].load(std::memory_order_relaxed);
  }
  ParallelBasisBuilder(const ParallelBasisBuilder&) = delete;
  ParallelBasisBuilder& operator=(const ParallelBasisBuilder&) = delete;

  // Adds (re, im) to the coefficient of det, appending det when absent. False when memory runs
  // out (or 2^32 - 1 elements are exceeded); the builder is then unusable.
  bool Add(const uint8_t* det, double re, double im) {
    const unsigned h = HashDet(det, nword_, nbits_);
    Stripe& s = locks_[h & (kStripes - 1)];
    while (s.flag.exchange(true, std::memory_order_acquire)) {
      while (s.flag.load(std::memory_order_relaxed)) __builtin_ia32_pause();
    }
    uint32_t e = heads_[h], last = 0;
    while (e != 0) {
      Page* pg = pages_[e >> kPageBits].load(std::memory_order_relaxed);
      const unsigned slot = e & kPageMask;
      if (DetEqual(pg->det.get() + size_t(slot) * nword_, det, nword_)) {
        pg->re[slot] += re;
        if (complex_) pg->im[slot] += im;
        s.flag.store(false, std::memory_order_release);
        return true;
      }
      last = e;
      e = pg->next[slot];
    }
    const uint64_t n = uint64_t(count_.fetch_add(1, std::memory_order_relaxed)) + 1;
    Page* pg = n < uint64_t(kMaxPages) * kPageSize ? EnsurePage(unsigned(n >> kPageBits)) : nullptr;
    if (pg == nullptr) {
      failed_.store(true, std::memory_order_relaxed);
      s.flag.store(false, std::memory_order_release);
      return false;
    }
    const unsigned slot = unsigned(n) & kPageMask;
    DetCopy(pg->det.get() + size_t(slot) * nword_, det, nword_);
    pg->re[slot] = re;
    if (complex_) pg->im[slot] = im;
    pg->next[slot] = 0;
    if (last == 0) {
      heads_[h] = uint32_t(n);
    } else {
      pages_[last >> kPageBits].load(std::memory_order_relaxed)->next[last & kPageMask] = uint32_t(n);
    }
    s.flag.store(false, std::memory_order_release);
    return true;
  }

  // Number of elements once every thread has stopped adding.
  unsigned Count() const { return count_.load(std::memory_order_acquire); }
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }
  unsigned NWord() const { return nword_; }
  const std::vector<uint32_t>& Heads() const { return heads_; }
  Page* PageAt(unsigned p) const { return pages_[p].load(std::memory_order_acquire); }

 private:
  static constexpr unsigned kStripes = 4096;
  static constexpr size_t kMaxPages = (size_t(1) << 32) / kPageSize;

  struct alignas(64) Stripe {
    std::atomic<bool> flag{false};
  };

  Page* EnsurePage(unsigned p) {
    Page* pg = pages_[p].load(std::memory_order_acquire);
    if (pg != nullptr) return pg;
    std::lock_guard<std::mutex> guard(pageMutex_);
    pg = pages_[p].load(std::memory_order_relaxed);
    if (pg != nullptr) return pg;
    Page* fresh = new (std::nothrow) Page;
    if (fresh == nullptr) return nullptr;
    fresh->re.reset(new (std::nothrow) double[kPageSize]);
    if (complex_) fresh->im.reset(new (std::nothrow) double[kPageSize]);
    fresh->next.reset(new (std::nothrow) uint32_t[kPageSize]);
    fresh->det.reset(new (std::nothrow) uint8_t[size_t(kPageSize) * (nword_ == 0 ? 1 : nword_)]);
    if (!fresh->re || (complex_ && !fresh->im) || !fresh->next || !fresh->det) {
      delete fresh;
      return nullptr;
    }
    if (p == 0) {  // element 0: the zero sentinel
      fresh->re[0] = 0.0;
      if (complex_) fresh->im[0] = 0.0;
      fresh->next[0] = 0;
    }
    pages_[p].store(fresh, std::memory_order_release);
    return fresh;
  }

  unsigned nword_;
  unsigned nbits_;
  bool complex_;
  std::vector<uint32_t> heads_;
  std::vector<Stripe> locks_;
  std::unique_ptr<std::atomic<Page*>[]> pages_;
  std::atomic<uint32_t> count_;
  std::atomic<bool> failed_{false};
  std::mutex pageMutex_;
};

}  // namespace korvan::apply
