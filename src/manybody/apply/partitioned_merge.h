// Owner-computes merge of the threads' contributions into a growing basis. The hash slots are
// cut into contiguous partitions; every contribution is first appended to its thread's buffer
// for the partition of its slot, then each partition is merged by exactly one thread into chains
// that no other thread touches. No lock and no shared cache line is written while merging; the
// determinant set is that of the serial merge, the element order depends only on the thread
// count. Elements are numbered partition by partition when the result is written out.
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
  // `threads` sets the number of partitions; `emitters` (0: `threads`) the sets of buffers, one
  // per emitting thread or per piece of the elements.
  PartitionedMerge(unsigned nword, unsigned nbitsKey, bool complexValues, unsigned threads, unsigned values = 1,
                   unsigned emitters = 0)
      : nword_(nword), nbits_(nbitsKey), complex_(complexValues), threads_(emitters != 0 ? emitters : threads),
        values_(values) {
    unsigned partitionBits = 0;
    while ((1u << partitionBits) < 64 * threads && partitionBits < 10) ++partitionBits;
    if (partitionBits > nbits_) partitionBits = nbits_;
    partitionBits_ = partitionBits;
    partitions_ = 1u << partitionBits;
    heads_.assign(size_t(1) << nbits_, 0u);
    buffers_.resize(size_t(threads_) * partitions_);
    parts_.resize(partitions_);
  }

  unsigned Partitions() const { return partitions_; }

  // After a merge, a buffer that grew past `entries` contributions and past twice what it held
  // gives its storage back (by default whenever it holds more than twice what it held). The
  // contributions of neighbouring elements crowd into few partitions (the diagonal ones into the
  // partition of their own element, and a function's elements lie partition by partition), a
  // different few each round, so that buffers which kept what they grew to would come to hold
  // the largest round of every partition at once.
  void KeepAtMost(size_t entries) { keep_ = entries; }

  // Phase 1, by emitter `thread`: one contribution.
  void Emit(unsigned thread, const uint8_t* det, double re, double im) {
    Buffer& b = BufferFor(thread, det);
    b.re.push_back(re);
    if (complex_) b.im.push_back(im);
  }
  // The same with the `values` coefficients of a block (im ignored for real values).
  void EmitBlock(unsigned thread, const uint8_t* det, const double* re, const double* im) {
    Buffer& b = BufferFor(thread, det);
    b.re.insert(b.re.end(), re, re + values_);
    if (complex_) b.im.insert(b.im.end(), im, im + values_);
  }

  // Phase 2, by the one thread that owns partition p: folds every emitter's buffer for p (in
  // emitter order) into the partition's chains and empties the buffers.
  void Merge(unsigned p) {
    Part& part = parts_[p];
    for (unsigned t = 0; t < threads_; ++t) {
      Buffer& b = buffers_[size_t(t) * partitions_ + p];
      // A contribution cut short by a failed allocation is left out (the call fails anyway).
      size_t n = b.hash.size();
      if (b.re.size() / values_ < n) n = b.re.size() / values_;
      if (complex_ && b.im.size() / values_ < n) n = b.im.size() / values_;
      if (nword_ != 0 && b.det.size() / nword_ < n) n = b.det.size() / nword_;
      // The slots a few contributions ahead, and the first element of a chain nearer ahead, are
      // fetched early: the merge otherwise waits on every one of them.
      for (size_t i = 0; i < n; ++i) {
        if (i + 16 < n) __builtin_prefetch(&heads_[b.hash[i + 16]]);
        if (i + 6 < n) {
          const uint32_t ahead = heads_[b.hash[i + 6]];
          if (ahead != 0) __builtin_prefetch(part.Det(ahead - 1, nword_));
        }
        const uint8_t* det = b.det.data() + i * nword_;
        const unsigned h = b.hash[i];
        uint32_t e = heads_[h], last = 0;
        while (e != 0) {
          if (DetEqual(part.Det(e - 1, nword_), det, nword_)) break;
          last = e;
          e = part.Next(e - 1);
        }
        const size_t v = i * values_;
        if (e != 0) {
          double* re = part.Re(e - 1, values_);
          for (unsigned k = 0; k < values_; ++k) re[k] += b.re[v + k];
          if (complex_) {
            double* im = part.Im(e - 1, values_);
            for (unsigned k = 0; k < values_; ++k) im[k] += b.im[v + k];
          }
          continue;
        }
        const uint32_t local = part.Append(det, b.re.data() + v, complex_ ? b.im.data() + v : nullptr, nword_,
                                           values_);  // 1-based within the partition
        if (last == 0) heads_[h] = local;
        else part.Next(last - 1) = local;
      }
      if (b.hash.capacity() > std::max(keep_, 2 * n + 64)) {
        b = Buffer();
      } else {
        b.hash.clear();
        b.re.clear();
        b.im.clear();
        b.det.clear();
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
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t e = offset + i + 1;
      const unsigned page = e >> kPageBits, slot = e & kPageMask;
      const double* re = part.Re(i, values_);
      const double* im = complex_ ? part.Im(i, values_) : nullptr;
      for (unsigned k = 0; k < values_; ++k) {
        coef[k].re[page][slot] = re[k];
        if (complex_) coef[k].im[page][slot] = im[k];
      }
      const uint32_t next = part.Next(i);
      nextPages[page][slot] = next == 0 ? 0 : offset + next;
      DetCopy(detPages[page] + size_t(slot) * nword_, part.Det(i, nword_), nword_);
      // A chunk written out goes at once: the result's pages fill while the partitions empty.
      if ((i & Part::kChunkMask) == Part::kChunkMask || i + 1 == n) part.Drop(i >> Part::kChunkBits);
    }
    const size_t slots = size_t(1) << (nbits_ - partitionBits_);
    const size_t first = size_t(p) * slots;
    for (size_t h = first; h < first + slots; ++h) heads[h] = heads_[h] == 0 ? 0 : offset + heads_[h];
    // The partition's storage is no longer needed.
    part = Part();
  }

 private:
  struct Buffer;
  Buffer& BufferFor(unsigned thread, const uint8_t* det) {
    const unsigned h = HashDet(det, nword_, nbits_);
    Buffer& b = buffers_[size_t(thread) * partitions_ + (h >> (nbits_ - partitionBits_))];
    b.hash.push_back(h);
    const size_t at = b.det.size();
    b.det.resize(at + nword_);
    DetCopy(b.det.data() + at, det, nword_);
    return b;
  }
  struct Buffer {
    std::vector<uint32_t> hash;
    std::vector<double> re;
    std::vector<double> im;
    std::vector<uint8_t> det;
  };
  // A partition's elements in chunks of a fixed size that never move: a growing array would
  // hold up to twice its elements while it is copied, and leave the heap the blocks it outgrew.
  class Part {
   public:
    static constexpr unsigned kChunkBits = 10;
    static constexpr uint32_t kChunkMask = (1u << kChunkBits) - 1;

    uint32_t Size() const { return n_; }
    uint8_t* Det(uint32_t i, unsigned nword) const {
      return chunks_[i >> kChunkBits].det.get() + size_t(i & kChunkMask) * nword;
    }
    double* Re(uint32_t i, unsigned values) const {
      return chunks_[i >> kChunkBits].re.get() + size_t(i & kChunkMask) * values;
    }
    double* Im(uint32_t i, unsigned values) const {
      return chunks_[i >> kChunkBits].im.get() + size_t(i & kChunkMask) * values;
    }
    uint32_t& Next(uint32_t i) const { return chunks_[i >> kChunkBits].next[i & kChunkMask]; }  // 1-based, 0 ends

    // Appends an element (im null for real values); its 1-based number. Throws std::bad_alloc.
    uint32_t Append(const uint8_t* det, const double* re, const double* im, unsigned nword, unsigned values) {
      if ((n_ & kChunkMask) == 0) {
        Chunk c;
        c.det.reset(new uint8_t[size_t(nword == 0 ? 1 : nword) << kChunkBits]);
        c.re.reset(new double[size_t(values) << kChunkBits]);
        if (im != nullptr) c.im.reset(new double[size_t(values) << kChunkBits]);
        c.next.reset(new uint32_t[size_t(1) << kChunkBits]);
        chunks_.push_back(std::move(c));
      }
      const uint32_t i = n_;
      DetCopy(Det(i, nword), det, nword);
      std::memcpy(Re(i, values), re, values * sizeof(double));
      if (im != nullptr) std::memcpy(Im(i, values), im, values * sizeof(double));
      Next(i) = 0;
      return ++n_;
    }
    void Drop(uint32_t chunk) { chunks_[chunk] = Chunk(); }

   private:
    struct Chunk {
      std::unique_ptr<uint8_t[]> det;
      std::unique_ptr<double[]> re, im;
      std::unique_ptr<uint32_t[]> next;
    };
    std::vector<Chunk> chunks_;
    uint32_t n_ = 0;
  };

  unsigned nword_;
  unsigned nbits_;
  bool complex_;
  unsigned threads_;
  unsigned values_;
  unsigned partitionBits_ = 0;
  unsigned partitions_ = 1;
  std::vector<uint32_t> heads_;  // per slot: 1-based element within its partition
  std::vector<Buffer> buffers_;
  std::vector<Part> parts_;
  std::vector<uint32_t> offsets_;
  size_t keep_ = 0;
};

}  // namespace korvan::apply
