// Owner-computes merge of the threads' contributions into a growing basis. The hash slots are
// cut into contiguous partitions; every contribution is first appended to its thread's buffer
// for the partition of its slot, then each partition is merged by exactly one thread into chains
// that no other thread touches. No lock and no shared cache line is written while merging; the
// determinant set is that of the serial merge. Elements are numbered partition by partition when
// the result is written out, in the order they were first met within their partition. The number
// of partitions depends on the key bits alone, not on the threads: folded in the order of the
// elements the contributions came from, a product is then the same at every thread count.
//
// A result far larger than its function's hash keys (a chain's vectors keep the keys of their
// start while they grow tenfold) is merged under more slots than keys: the chains walked per
// contribution stay about one element long, and the result's own chains are linked afterwards,
// as the keys alone would have linked them.
//
// Contributions an emitter makes to one determinant one after the other (the terms of an
// operator that change the same modes, a Hamiltonian's diagonal) share one record: the chain is
// walked once for them, and their values are still added one by one in the order they came, so
// the sums are those of a record each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "manybody/apply/kernel_support.h"

namespace korvan::apply {

class PartitionedMerge {
 public:
  // `values`: coefficients carried per determinant (the members of a block; 1 for one function).
  // `emitters` (0: `threads`) is the number of sets of buffers, one per emitting thread or per
  // piece of the elements.
  PartitionedMerge(unsigned nword, unsigned nbitsKey, bool complexValues, unsigned threads, unsigned values = 1,
                   unsigned emitters = 0, uint64_t expected = 0)
      : nword_(nword), nbits_(nbitsKey), complex_(complexValues), threads_(emitters != 0 ? emitters : threads),
        values_(values), valueCount_(values * (complexValues ? 2 : 1)),
        valueBytes_(valueCount_ * sizeof(double)), recordBytes_(4 + size_t(nword) + valueBytes_) {
    // The partitions cut the element order, so their number must not follow the threads: 2^9 at
    // every count (what 8 threads took, 64 each; enough pieces of the fold for 16).
    partitionBits_ = std::min(kPartitionBits, nbits_);
    partitions_ = 1u << partitionBits_;
    // The chains are walked under more slots than the result's keys where it will hold more
    // elements than those: the next bits of the hash cut each key's chain further.
    slotBits_ = SlotBits(nbits_, expected);
    extra_ = slotBits_ - nbits_;
    // The bits of a record's first word above the slot count its further contributions.
    slotMask_ = slotBits_ >= 32 ? 0xFFFFFFFFu : (1u << slotBits_) - 1;
    moreMax_ = slotBits_ >= 32 ? 0 : 0xFFFFFFFFu >> slotBits_;
    // Left unset here: a partition's slice is cleared by the thread that first folds into it,
    // so that the pages (256 MB at the most slots) are faulted in and cleared by all the threads
    // at once, and each slice is in that thread's cache when its merge begins.
    heads_.reset(new uint32_t[size_t(1) << slotBits_]);
    buffers_.resize(size_t(threads_) * partitions_);
    parts_.resize(partitions_);
    runs_.resize(threads_);
  }

  unsigned Partitions() const { return partitions_; }

  // The bits of the merge's hash slots for a result of `nbitsKey` key bits expected to hold
  // `expected` elements; the heads take 4 bytes per slot.
  static unsigned SlotBits(unsigned nbitsKey, uint64_t expected) {
    unsigned slotBits = nbitsKey;
    while (slotBits < kLargestSlotBits && (uint64_t(1) << slotBits) < expected) ++slotBits;
    return slotBits;
  }

  // After a merge, a buffer that grew past `entries` contributions and past twice what it held
  // gives its storage back (by default whenever it holds more than twice what it held). The
  // contributions of neighbouring elements crowd into few partitions (the diagonal ones into the
  // partition of their own element, and a function's elements lie partition by partition), a
  // different few each round, so that buffers which kept what they grew to would come to hold
  // the largest round of every partition at once.
  void KeepAtMost(size_t entries) { keep_ = entries; }

  // Phase 1, by emitter `thread`: one contribution.
  void Emit(unsigned thread, const uint8_t* det, double re, double im) {
    uint8_t* v = ValuesFor(thread, det);
    std::memcpy(v, &re, sizeof(double));
    if (complex_) std::memcpy(v + sizeof(double), &im, sizeof(double));
  }
  // The same with the `values` coefficients of a block (im ignored for real values).
  void EmitBlock(unsigned thread, const uint8_t* det, const double* re, const double* im) {
    uint8_t* v = ValuesFor(thread, det);
    std::memcpy(v, re, values_ * sizeof(double));
    if (complex_) std::memcpy(v + values_ * sizeof(double), im, values_ * sizeof(double));
  }

  // Phase 2, by the one thread that owns partition p: folds every emitter's buffer for p (in
  // emitter order) into the partition's chains and empties the buffers.
  void Merge(unsigned p) { Merge(p, 0, threads_); }
  // The same for the buffers of the emitters [first, first + count) only: while they are folded,
  // the others may be filled (by the next round of contributions).
  void Merge(unsigned p, unsigned first, unsigned count) {
    Part& part = parts_[p];
    const size_t rb = recordBytes_;
    const size_t header = 4 + size_t(nword_);
    Slots(p);
    uint32_t* const heads = heads_.get();
    for (unsigned t = first; t < first + count; ++t) {
      Buffer& b = buffers_[size_t(t) * partitions_ + p];
      const uint8_t* r = b.data.get();
      const uint8_t* const end = r + b.size;
      // The slots a few records ahead, and the first element of a chain nearer ahead, are
      // fetched early: the merge otherwise waits on every one of them.
      const uint8_t* ahead16 = r;
      const uint8_t* ahead6 = r;
      for (int k = 0; k < 16 && ahead16 < end; ++k) ahead16 = NextRecord(ahead16);
      for (int k = 0; k < 6 && ahead6 < end; ++k) ahead6 = NextRecord(ahead6);
      while (r < end) {
        if (ahead16 < end) {
          __builtin_prefetch(&heads[Load32(ahead16) & slotMask_]);
          ahead16 = NextRecord(ahead16);
        }
        if (ahead6 < end) {
          const uint32_t ahead = heads[Load32(ahead6) & slotMask_];
          if (ahead != 0) __builtin_prefetch(part.At(ahead - 1, rb));
          ahead6 = NextRecord(ahead6);
        }
        const uint32_t word = Load32(r);
        const unsigned h = word & slotMask_;
        const size_t n = size_t(word >> slotBits_) + 1;  // contributions of the record
        const uint8_t* det = r + 4;
        const uint8_t* values = r + header;
        uint32_t e = heads[h], last = 0;
        uint8_t* at = nullptr;
        while (e != 0) {
          at = part.At(e - 1, rb);
          if (DetEqual(at + 4, det, nword_)) break;
          last = e;
          e = Load32(at);
        }
        size_t j = 0;
        if (e == 0) {
          // A new element: a copy of its first contribution.
          const uint32_t local = part.Append(det, nword_, values, rb);  // 1-based within the partition
          if (last == 0) heads[h] = local;
          else std::memcpy(part.At(last - 1, rb), &local, 4);
          at = part.At(local - 1, rb);
          j = 1;
        }
        // Re then im, in the element as in the contribution; the contributions in order.
        uint8_t* to = at + 4 + nword_;
        for (; j < n; ++j) {
          const uint8_t* from = values + j * valueBytes_;
          for (unsigned k = 0; k < valueCount_; ++k) {
            double x, y;
            std::memcpy(&x, to + k * sizeof(double), sizeof(double));
            std::memcpy(&y, from + k * sizeof(double), sizeof(double));
            x += y;
            std::memcpy(to + k * sizeof(double), &x, sizeof(double));
          }
        }
        r = values + n * valueBytes_;
      }
      if (b.capacity > std::max(keep_ * rb, 2 * b.size + 64 * rb)) {
        b = Buffer();
      } else {
        b.size = 0;
      }
    }
  }

  // Empties the buffers of the emitters [first, first + count) for partition p without folding
  // them: their contributions are emitted again later.
  void Drop(unsigned p, unsigned first, unsigned count) {
    for (unsigned t = first; t < first + count; ++t) {
      Buffer& b = buffers_[size_t(t) * partitions_ + p];
      if (b.capacity > std::max(keep_ * recordBytes_, 64 * recordBytes_)) {
        b = Buffer();
      } else {
        b.size = 0;
      }
    }
  }

  // Elements merged so far (no merge may run meanwhile).
  uint64_t Held() const {
    uint64_t n = 0;
    for (const Part& part : parts_) n += part.Size();
    return n;
  }

  // Number of elements after the last merge; fills the partitions' first element numbers.
  uint64_t Number() {
    uint64_t n = 0;
    offsets_.resize(partitions_);
    for (unsigned p = 0; p < partitions_; ++p) {
      offsets_[p] = uint32_t(n);
      n += parts_[p].Size();
    }
    return n;
  }

  // Writes partition p into the element pages and p's slots of the hash heads (after Number);
  // coef holds one view per value (member).
  void WriteOut(unsigned p, const std::vector<CoefView>& coef, std::vector<uint8_t*>& detPages,
                std::vector<uint32_t*>& nextPages, uint32_t* heads) {
    Part& part = parts_[p];
    const uint32_t offset = offsets_[p];
    const uint32_t n = part.Size();
    const size_t rb = recordBytes_;
    const size_t slots = size_t(1) << (nbits_ - partitionBits_);
    const size_t first = size_t(p) * slots;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t e = offset + i + 1;
      const unsigned page = e >> kPageBits, slot = e & kPageMask;
      const uint8_t* at = part.At(i, rb);
      const uint8_t* re = at + 4 + nword_;
      const uint8_t* im = re + values_ * sizeof(double);
      for (unsigned k = 0; k < values_; ++k) {
        std::memcpy(&coef[k].re[page][slot], re + k * sizeof(double), sizeof(double));
        if (complex_) std::memcpy(&coef[k].im[page][slot], im + k * sizeof(double), sizeof(double));
      }
      DetCopy(detPages[page] + size_t(slot) * nword_, at + 4, nword_);
      if (extra_ == 0) {
        const uint32_t next = Load32(at);
        nextPages[page][slot] = next == 0 ? 0 : offset + next;
      }
      // A chunk written out goes at once: the result's pages fill while the partitions empty.
      if ((i & Part::kChunkMask) == Part::kChunkMask || i + 1 == n) part.Drop(i >> Part::kChunkBits);
    }
    if (extra_ == 0) {
      Slots(p);
      const uint32_t* const own = heads_.get();
      for (size_t h = first; h < first + slots; ++h) heads[h] = own[h] == 0 ? 0 : offset + own[h];
    } else {
      // Each key's chain in ascending element order, as the merge under the keys alone links it:
      // prepended from the last element back.
      std::fill(heads + first, heads + first + slots, 0u);
      for (uint32_t e = offset + n; e > offset; --e) {
        const unsigned page = e >> kPageBits, slot = e & kPageMask;
        const unsigned h = HashDet(detPages[page] + size_t(slot) * nword_, nword_, nbits_);
        nextPages[page][slot] = heads[h];
        heads[h] = e;
      }
    }
    // The partition's storage is no longer needed.
    part = Part();
  }

 private:
  // A contribution, and an element of a partition, is one packed record: 4 bytes of hash slot
  // (of the element: its successor in the chain, 1-based, 0 ends), the determinant's bytes, the
  // real parts, then the imaginary parts. The chain walk finds successor and determinant side by
  // side, and an element is appended as a copy of its first contribution.
  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0, capacity = 0;  // bytes
  };
  // A record in a buffer: the first word holds the slot in its low slotBits_ bits and, above
  // them, the number of contributions after the first; then the determinant's bytes and the
  // values of each contribution in turn.
  const uint8_t* NextRecord(const uint8_t* r) const {
    return r + 4 + nword_ + (size_t(Load32(r) >> slotBits_) + 1) * valueBytes_;
  }
  // The slot of det: its key (the hash's low nbits_ bits) with the hash's next extra_ bits below
  // it, so that the slots of a partition are those of its keys.
  unsigned Slot(const uint8_t* det) const {
    if (extra_ == 0) return HashDet(det, nword_, nbits_);
    const uint32_t c = HashDet(det, nword_, 32);
    const uint32_t key = nbits_ >= 32 ? c : c & ((1u << nbits_) - 1);
    return (key << extra_) | ((c >> nbits_) & ((1u << extra_) - 1));
  }
  // Room for the values of one contribution to det: after the values of the emitter's last
  // record where that record is det's, still open (its buffer not merged since) and not full,
  // else in a new record in the buffer of det's partition. Throws std::bad_alloc with the
  // buffer unchanged.
  uint8_t* ValuesFor(unsigned thread, const uint8_t* det) {
    Run& run = runs_[thread];
    if (run.buffer != nullptr && run.offset < run.buffer->size) {
      Buffer& b = *run.buffer;
      uint8_t* r = b.data.get() + run.offset;
      uint32_t word = Load32(r);
      if ((word >> slotBits_) < moreMax_ && DetEqual(r + 4, det, nword_)) {
        if (b.size + valueBytes_ > b.capacity) {
          Grow(b);
          r = b.data.get() + run.offset;
        }
        word += slotMask_ + 1;
        std::memcpy(r, &word, 4);
        uint8_t* v = b.data.get() + b.size;
        b.size += valueBytes_;
        return v;
      }
    }
    const unsigned h = Slot(det);
    Buffer& b = buffers_[size_t(thread) * partitions_ + (h >> (slotBits_ - partitionBits_))];
    if (b.size + recordBytes_ > b.capacity) Grow(b);
    uint8_t* r = b.data.get() + b.size;
    run.buffer = &b;
    run.offset = b.size;
    b.size += recordBytes_;
    std::memcpy(r, &h, 4);
    DetCopy(r + 4, det, nword_);
    return r + 4 + nword_;
  }
  // Partition p's slice of the merge's slots, cleared at its first use.
  uint32_t* Slots(unsigned p) {
    const size_t slots = size_t(1) << (slotBits_ - partitionBits_);
    uint32_t* const slice = heads_.get() + size_t(p) * slots;
    if (!parts_[p].cleared) {
      std::fill(slice, slice + slots, 0u);
      parts_[p].cleared = true;
    }
    return slice;
  }
  void Grow(Buffer& b) {
    const size_t capacity = std::max<size_t>(2 * b.capacity, 64 * recordBytes_);
    std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);
    if (b.size != 0) std::memcpy(data.get(), b.data.get(), b.size);
    b.data = std::move(data);
    b.capacity = capacity;
  }
  // A partition's elements in chunks of a fixed size that never move: a growing array would
  // hold up to twice its elements while it is copied, and leave the heap the blocks it outgrew.
  class Part {
   public:
    static constexpr unsigned kChunkBits = 10;
    static constexpr uint32_t kChunkMask = (1u << kChunkBits) - 1;

    uint32_t Size() const { return n_; }
    uint8_t* At(uint32_t i, size_t recordBytes) const {
      return chunks_[i >> kChunkBits].get() + size_t(i & kChunkMask) * recordBytes;
    }
    // Appends an element of det and the values (the rest of the element's bytes) with an empty
    // chain link; its 1-based number. Throws std::bad_alloc.
    uint32_t Append(const uint8_t* det, unsigned nword, const uint8_t* values, size_t recordBytes) {
      if ((n_ & kChunkMask) == 0) {
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[recordBytes << kChunkBits]);
        chunks_.push_back(std::move(chunk));
      }
      uint8_t* at = At(n_, recordBytes);
      const uint32_t none = 0;
      std::memcpy(at, &none, 4);
      DetCopy(at + 4, det, nword);
      std::memcpy(at + 4 + nword, values, recordBytes - 4 - nword);
      return ++n_;
    }
    void Drop(uint32_t chunk) { chunks_[chunk].reset(); }

    bool cleared = false;  // the partition's slice of the merge's slots

   private:
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    uint32_t n_ = 0;
  };

  // Slots of the merge at most (2^26 heads: 256 MB).
  static constexpr unsigned kLargestSlotBits = 26;
  // Partitions: 2^9, fewer only where the keys have fewer bits.
  static constexpr unsigned kPartitionBits = 9;

  unsigned nword_;
  unsigned nbits_;  // the result's key bits
  unsigned slotBits_ = 0;
  unsigned extra_ = 0;
  bool complex_;
  unsigned threads_;
  unsigned values_;
  unsigned valueCount_;  // doubles per contribution
  size_t valueBytes_;    // bytes of one contribution's values
  size_t recordBytes_;   // an element, and a record of one contribution
  uint32_t slotMask_ = 0;
  uint32_t moreMax_ = 0;  // the most further contributions a record counts
  unsigned partitionBits_ = 0;
  unsigned partitions_ = 1;
  std::unique_ptr<uint32_t[]> heads_;  // per slot: 1-based element within its partition
  std::vector<Buffer> buffers_;
  std::vector<Part> parts_;
  std::vector<uint32_t> offsets_;
  // Each emitter's last record (null: none yet), on a cache line of its own: emitters on
  // different threads write theirs at every new record.
  struct alignas(64) Run {
    Buffer* buffer = nullptr;
    size_t offset = 0;
  };
  std::vector<Run> runs_;
  size_t keep_ = 0;
};

}  // namespace korvan::apply
