// A read-only index of the determinants of one basis for the builders of operator matrices, which
// look up every determinant an operator term reaches: an open-addressing table keyed by the whole
// determinant as one 64-bit word (bases of at most eight bytes per determinant), so that a look-up
// is one hashed multiply and, mostly, one cache line, instead of the chained table's walk through
// its chain heads, links and determinant pages. Longer determinants are not indexed (Usable false)
// and the callers keep the basis's own table.
#pragma once

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "manybody/apply/kernel_support.h"

namespace korvan::apply {

class DeterminantLookup {
 public:
  // Sub-tables by the top bits of the hash.
  static constexpr unsigned kSubBits = 6;

  // Indexes elements 1 .. N of basis; value(e) is what Find returns for element e (the element
  // itself, or its slot in another numbering), never 0. Usable() false when the determinants are
  // longer than eight bytes or memory ran out.
  template <class Value>
  DeterminantLookup(const BasisView& basis, Value value) : nword_(basis.nword) {
    if (nword_ == 0 || nword_ > 8 || basis.n == 0) return;
    const uint64_t N = basis.n;
    unsigned bits = kSubBits + 4;
    while ((uint64_t(1) << bits) < 2 * N) ++bits;
    subShift_ = 64 - kSubBits;
    subSize_ = uint64_t(1) << (bits - kSubBits);
    if (!Allocate(size_t(1) << bits)) return;
    const bool parallel = korvan::WorthParallel(double(N));
    // A sub-table filled beyond three quarters (keys that the hash does not spread) is refused
    // rather than probed ever longer: the keys are counted per sub-table first.
    const uint64_t most = subSize_ - subSize_ / 4;
    constexpr unsigned kSubs = 1u << kSubBits;
    uint64_t filled[kSubs] = {};
#pragma omp parallel if (parallel)
    {
      uint64_t mine[kSubs] = {};
#pragma omp for schedule(static) nowait
      for (uint64_t e = 1; e <= N; ++e) ++mine[Mix(Key(basis.Det(unsigned(e)))) >> subShift_];
      for (unsigned s = 0; s < kSubs; ++s) {
        if (mine[s] == 0) continue;
#pragma omp atomic update
        filled[s] += mine[s];
      }
    }
    int crowded = 0;
    for (unsigned s = 0; s < kSubs; ++s)
      if (filled[s] > most) crowded = 1;
    if (crowded == 0) {
      // Every thread inserts its share of the elements; a slot is claimed by setting its value
      // (never 0 for an element) atomically. The keys are unique, so nothing is compared while the
      // table is filled, and which slot of a probe run a key takes does not change what Find
      // returns.
      // In batches: the home slots of a batch are fetched ahead, so that the misses overlap.
      constexpr uint64_t kBatch = 32;
      const uint64_t batches = (N + kBatch - 1) / kBatch;
#pragma omp parallel for if (parallel) schedule(static)
      for (uint64_t b = 0; b < batches; ++b) {
        const uint64_t first = 1 + b * kBatch;
        const unsigned count = unsigned(std::min<uint64_t>(kBatch, N + 1 - first));
        uint64_t keys[kBatch], hashes[kBatch];
        for (unsigned r = 0; r < count; ++r) {
          keys[r] = Key(basis.Det(unsigned(first + r)));
          hashes[r] = Mix(keys[r]);
          __builtin_prefetch(&slots_[Home(hashes[r])], 1);
        }
        for (unsigned r = 0; r < count; ++r) {
          const uint64_t h = hashes[r];
          Slot* table = slots_ + (h >> subShift_) * subSize_;
          const uint32_t v = value(uint32_t(first + r));
          uint64_t i = h & (subSize_ - 1);
          while (true) {
            uint32_t empty = 0;
            if (__atomic_load_n(&table[i].value, __ATOMIC_RELAXED) == 0 &&
                __atomic_compare_exchange_n(&table[i].value, &empty, v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
              break;
            i = (i + 1) & (subSize_ - 1);
          }
          table[i].key = keys[r];
        }
      }
    }
    if (crowded != 0) Release();
  }

  ~DeterminantLookup() { Release(); }
  DeterminantLookup(const DeterminantLookup&) = delete;
  DeterminantLookup& operator=(const DeterminantLookup&) = delete;

  bool Usable() const { return slots_ != nullptr; }

  // The value stored for det, 0 when det is not an element.
  uint32_t Find(const uint8_t* det) const { return FindKey(Key(det)); }

  // The same in two steps for look-ups in batches: the key of a determinant, a prefetch of its
  // home slot (issued early, so that the misses of a batch overlap), and the look-up of the key.
  uint64_t Key(const uint8_t* det) const {
    uint64_t k = 0;
    std::memcpy(&k, det, nword_);
    return k;
  }
  void Prefetch(uint64_t key) const { __builtin_prefetch(&slots_[Home(Mix(key))]); }
  uint32_t FindKey(uint64_t key) const {
    const uint64_t h = Mix(key);
    const Slot* table = slots_ + (h >> subShift_) * subSize_;
    uint64_t i = h & (subSize_ - 1);
    while (true) {
      const Slot& s = table[i];
      if (s.value == 0) return 0;
      if (s.key == key) return s.value;
      i = (i + 1) & (subSize_ - 1);
    }
  }

  size_t Bytes() const { return count_ * sizeof(Slot); }

 private:
  struct Slot {
    uint64_t key;
    uint32_t value;
  };

  size_t Home(uint64_t h) const { return size_t((h >> subShift_) * subSize_ + (h & (subSize_ - 1))); }
  // The finaliser of MurmurHash3: every key bit reaches the top bits (sub-table) and the low
  // bits (slot).
  static uint64_t Mix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
  }

  // Zero pages straight from the system, on large pages where it grants them: the look-ups jump
  // across the whole table, and on small pages nearly every one of them also misses the
  // translation buffer.
  bool Allocate(size_t count) {
    void* p = mmap(nullptr, count * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
    madvise(p, count * sizeof(Slot), MADV_HUGEPAGE);
#endif
    slots_ = static_cast<Slot*>(p);
    count_ = count;
    return true;
  }
  void Release() {
    if (slots_ != nullptr) munmap(slots_, count_ * sizeof(Slot));
    slots_ = nullptr;
    count_ = 0;
  }

  unsigned nword_ = 0;
  unsigned subShift_ = 64;
  uint64_t subSize_ = 1;
  Slot* slots_ = nullptr;
  size_t count_ = 0;
};

}  // namespace korvan::apply
