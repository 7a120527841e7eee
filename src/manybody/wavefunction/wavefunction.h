// The determinant-basis wave function: coefficients and Slater determinants in pages of 16384
// entries with a chained hash index over the determinants, and its primitive operations.
//
// A WaveFunctionType is a shallow handle: copying it shares every page. The page tables are held
// by shared owners, so several handles (the members of a block, a function and its copy-basis
// twins) may hold one determinant basis; the storage goes when the last handle lets go of it
// (WaveFunctionFree or the handle's destructor), and never twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <new>
#include <vector>

#include "host/hash.h"

inline constexpr uint32_t kWaveFunctionPageBits = 14;
inline constexpr uint32_t kWaveFunctionPageSize = 1u << kWaveFunctionPageBits;  // 16384
inline constexpr uint32_t kWaveFunctionSlotMask = kWaveFunctionPageSize - 1;
// 2^NBitsKey heads must be addressable by hash(), whose mask is 1 << bits.
inline constexpr uint32_t kWaveFunctionMaxNBitsKey = 31;
// The hash index a reader or constructor gives a function of `count` determinants when the script
// names no size: about one chain head per determinant (the lookups of every later product walk
// chains of count / 2^bits entries), never fewer than the default 2^16 heads, never more than 2^28
// (1 GB of heads).
inline constexpr uint32_t kWaveFunctionDefaultNBitsKey = 16;
inline constexpr uint32_t kWaveFunctionLargestSizedNBitsKey = 28;
// Preset as NBitsKey of a record a reader fills, it asks for the index sized from the data.
inline constexpr uint32_t kWaveFunctionNBitsKeyFromData = 0xFFFFFFFFu;
inline constexpr uint32_t WaveFunctionNBitsKeyFor(uint64_t count) {
  uint32_t bits = kWaveFunctionDefaultNBitsKey;
  while (bits < kWaveFunctionLargestSizedNBitsKey && (uint64_t(1) << bits) < count) ++bits;
  return bits;
}

// One run of pages in one mapping of the system's zero-filled memory, in large (huge-page) units:
// the many coefficient pages of a function on a large fixed basis then cost a few page faults
// instead of one per 4 KB, and no clearing pass.
class WaveFunctionSlab {
 public:
  WaveFunctionSlab() = default;
  WaveFunctionSlab(const WaveFunctionSlab&) = delete;
  WaveFunctionSlab& operator=(const WaveFunctionSlab&) = delete;
  WaveFunctionSlab(WaveFunctionSlab&& o) noexcept { *this = std::move(o); }
  WaveFunctionSlab& operator=(WaveFunctionSlab&& o) noexcept;
  ~WaveFunctionSlab();
  // Zeroed memory of at least `bytes` bytes; false when out of memory.
  bool Map(size_t bytes) noexcept;
  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  size_t bytes_ = 0;
};

// One page table: pages of a fixed number of entries that never move once allocated, so that the
// function can grow while pointers into earlier pages stay valid. A page is its own allocation,
// or a part of a slab that holds a run of zero-filled pages made at once.
template <class T>
class WaveFunctionPageTable {
 public:
  T* operator[](size_t page) const { return pages_[page]; }
  size_t size() const { return pages_.size(); }
  // Makes room in the table for `count` pages (no page allocated); false when out of memory.
  bool ReserveTable(size_t count) noexcept;
  // Appends one page of `entries` elements (zero-filled on request); false when out of memory.
  bool AddPage(size_t entries, bool zero) noexcept;
  // Appends `count` zero-filled pages of `entries` elements, large runs in one slab; false (and
  // no page added) when out of memory.
  bool AddZeroPages(size_t count, size_t entries) noexcept;
  // Releases the pages from `count` on (a slab once none of its pages is left).
  void Shrink(size_t count) noexcept;

 private:
  // Pages of their own come from the C allocator: a zero-filled page is calloc'ed, which leaves
  // memory fresh from the system untouched, so that a function on a small basis pays for the
  // slots it uses and not for a whole page of zeros (a Krylov space of a hundred functions on a
  // few hundred determinants otherwise clears and faults in 13 MB).
  struct FreePage {
    void operator()(T* p) const noexcept { std::free(p); }
  };
  struct Owned {
    std::unique_ptr<T, FreePage> page;  // a page of its own, or
    WaveFunctionSlab slab;      // the run of pages from `first` on
    size_t first = 0;
  };
  std::vector<T*> pages_;
  std::vector<Owned> owned_;  // in page order
};

// Shared owner of one page table with the indexing of a plain table of page pointers:
// psi.ValueRe[page][slot].
template <class T>
class WaveFunctionPages {
 public:
  T* operator[](size_t page) const { return (*table_)[page]; }
  WaveFunctionPageTable<T>* operator->() const { return table_.get(); }
  WaveFunctionPageTable<T>* get() const { return table_.get(); }
  explicit operator bool() const { return table_ != nullptr; }
  void reset() { table_.reset(); }
  // A new empty table owned by this handle; false when out of memory.
  bool MakeNew() noexcept;

 private:
  std::shared_ptr<WaveFunctionPageTable<T>> table_;
};

// Shared owner of the table of chain heads: psi.KeyList[h].
class WaveFunctionKeyList {
 public:
  uint32_t& operator[](size_t h) const { return (*heads_)[h]; }
  std::vector<uint32_t>* get() const { return heads_.get(); }
  explicit operator bool() const { return heads_ != nullptr; }
  void reset() { heads_.reset(); }
  size_t size() const { return heads_ ? heads_->size() : 0; }
  // A new zeroed table of `count` heads owned by this handle; false when out of memory.
  bool MakeNew(size_t count) noexcept;
  // Replaces the contents of the shared table (every handle sharing it sees the new heads);
  // false, with the old heads kept, when out of memory.
  bool Replace(size_t count) noexcept;

 private:
  std::shared_ptr<std::vector<uint32_t>> heads_;
};

struct WaveFunctionType {
  char name[256] = {0};
  uint32_t QComplex = 0;  // 0 real coefficients, 1 complex
  uint32_t N = 0;         // stored determinants, numbered 1..N; element 0 is the zero sentinel
  uint32_t NBlok = 0;     // pages
  uint32_t NFermion = 0;
  uint32_t NBoson = 0;
  uint32_t NWord = 0;  // bytes per determinant
  WaveFunctionPages<double> ValueRe;
  WaveFunctionPages<double> ValueIm;  // absent for a real function
  WaveFunctionPages<uint32_t> Next;
  WaveFunctionPages<uint8_t> Determinant;
  uint32_t NBitsKey = 0;  // 2^NBitsKey chain heads; set by the creator before WaveFunctionInit
  WaveFunctionKeyList KeyList;
};

// Bytes of one determinant: one bit per fermion mode, most significant bit first, then one
// occupation byte per boson mode.
inline uint32_t WaveFunctionFermionBytes(uint32_t NFermion) { return NFermion == 0 ? 0 : (NFermion - 1) / 8 + 1; }
inline uint32_t WaveFunctionNWord(uint32_t NFermion, uint32_t NBoson) {
  return WaveFunctionFermionBytes(NFermion) + NBoson;
}

// ---- element addressing (hot paths, inline) ------------------------------------------------

inline double& WaveFunctionRe(const WaveFunctionType& psi, uint32_t e) {
  return psi.ValueRe[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask];
}
inline double& WaveFunctionIm(const WaveFunctionType& psi, uint32_t e) {
  return psi.ValueIm[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask];
}
inline uint32_t& WaveFunctionLink(const WaveFunctionType& psi, uint32_t e) {
  return psi.Next[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask];
}
inline uint8_t* WaveFunctionDet(const WaveFunctionType& psi, uint32_t e) {
  return psi.Determinant[e >> kWaveFunctionPageBits] + size_t(e & kWaveFunctionSlotMask) * psi.NWord;
}

// Word-wise comparison, inlined into the chain walks (a library memcmp call costs more than the
// compare itself for the usual determinants of 1 to 32 bytes).
inline bool WaveFunctionDetEqual(const uint8_t* x, const uint8_t* y, uint32_t nword) {
  uint64_t a, b;
  while (nword >= 8) {
    std::memcpy(&a, x, 8);
    std::memcpy(&b, y, 8);
    if (a != b) return false;
    x += 8;
    y += 8;
    nword -= 8;
  }
  if (nword >= 4) {
    uint32_t c, d;
    std::memcpy(&c, x, 4);
    std::memcpy(&d, y, 4);
    if (c != d) return false;
    x += 4;
    y += 4;
    nword -= 4;
  }
  for (uint32_t i = 0; i < nword; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// Copies a determinant into its slot. Source and slot are either disjoint or the same slot (the
// in-place rebuilds re-insert an element onto itself), so a plain forward copy is safe.
inline void WaveFunctionDetCopy(uint8_t* dst, const uint8_t* src, uint32_t nword) {
  if (dst == src) return;
  while (nword >= 8) {
    std::memcpy(dst, src, 8);
    dst += 8;
    src += 8;
    nword -= 8;
  }
  for (uint32_t i = 0; i < nword; ++i) dst[i] = src[i];
}

// Walks det's chain from bucket h (hash already known). Element number of det, 0 when absent, and
// in *last the chain's last element (0 for an empty chain).
inline uint32_t WaveFunctionFindDetInChain(const WaveFunctionType& psi, const uint8_t* det, uint32_t h,
                                           uint32_t* last) {
  const uint32_t nword = psi.NWord;
  uint32_t e = psi.KeyList[h];
  uint32_t prev = 0;
  while (e != 0) {
    if (WaveFunctionDetEqual(WaveFunctionDet(psi, e), det, nword)) return e;
    prev = e;
    e = WaveFunctionLink(psi, e);
  }
  *last = prev;
  return 0;
}

// Element number of det, 0 when absent. Also fills *last with the last element of det's chain
// (0 for an empty chain) and *h with its hash value, for an append that follows.
inline uint32_t WaveFunctionFindDet(const WaveFunctionType& psi, const uint8_t* det, uint32_t* h, uint32_t* last) {
  *h = hash(det, psi.NWord, psi.NBitsKey);
  return WaveFunctionFindDetInChain(psi, det, *h, last);
}

inline uint32_t WaveFunctionIndexDet(const WaveFunctionType* psi, const uint8_t* det) {
  const uint32_t nword = psi->NWord;
  uint32_t e = psi->KeyList[hash(det, nword, psi->NBitsKey)];
  while (e != 0) {
    if (WaveFunctionDetEqual(WaveFunctionDet(*psi, e), det, nword)) return e;
    e = WaveFunctionLink(*psi, e);
  }
  return 0;
}
inline uint32_t GetDeterminantIndex(const WaveFunctionType& psi, const uint8_t* det) {
  return WaveFunctionIndexDet(&psi, det);
}

// Out-of-line part of an append: a new page for every table of psi; status 0 or 1 (messages
// numbered by `chain_append`, a new chain 0 and a chain append 1; `complex` selects the complex
// texts).
int WaveFunctionGrowPage(WaveFunctionType* psi, bool chain_append, bool complex);
// Pages added (as by WaveFunctionGrowPage for a new chain) until elements 0 .. count fit; for
// functions filled slot by slot rather than appended. Status 0 or 1.
int WaveFunctionGrowPagesFor(WaveFunctionType* psi, uint32_t count, bool complex);

// Appends det (absent, with hash h and chain end `last`) as element N + 1 with the given parts.
template <bool Complex>
inline int WaveFunctionAppendDet(WaveFunctionType* psi, const uint8_t* det, uint32_t h, uint32_t last, double re,
                                 double im) {
  const uint32_t e = psi->N + 1;
  if (e >= psi->NBlok * kWaveFunctionPageSize) {
    if (WaveFunctionGrowPage(psi, last != 0, Complex) != 0) return 1;
  }
  psi->N = e;
  WaveFunctionRe(*psi, e) = re;
  if constexpr (Complex) WaveFunctionIm(*psi, e) = im;
  WaveFunctionLink(*psi, e) = 0;
  WaveFunctionDetCopy(WaveFunctionDet(*psi, e), det, psi->NWord);
  if (last == 0) {
    psi->KeyList[h] = e;
  } else {
    WaveFunctionLink(*psi, last) = e;
  }
  return 0;
}

// Coefficient of det += x; det appended when absent. 0, or 1 when a page cannot be allocated
// (the function is then as before the call).
inline int RealWaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, double x) {
  uint32_t h, last;
  const uint32_t e = WaveFunctionFindDet(*psi, det, &h, &last);
  if (e != 0) {
    WaveFunctionRe(*psi, e) += x;
    return 0;
  }
  return WaveFunctionAppendDet<false>(psi, det, h, last, x, 0.0);
}

inline int ComplexWaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, double re, double im) {
  uint32_t h, last;
  const uint32_t e = WaveFunctionFindDet(*psi, det, &h, &last);
  if (e != 0) {
    WaveFunctionRe(*psi, e) += re;
    WaveFunctionIm(*psi, e) += im;
    return 0;
  }
  return WaveFunctionAppendDet<true>(psi, det, h, last, re, im);
}

// The inserts with the hash value of det given (the buffered flushes hash outside their lock).
inline int RealWaveFunctionAddElementHashed(WaveFunctionType* psi, const uint8_t* det, uint32_t h, double x) {
  uint32_t last;
  const uint32_t e = WaveFunctionFindDetInChain(*psi, det, h, &last);
  if (e != 0) {
    WaveFunctionRe(*psi, e) += x;
    return 0;
  }
  return WaveFunctionAppendDet<false>(psi, det, h, last, x, 0.0);
}
inline int ComplexWaveFunctionAddElementHashed(WaveFunctionType* psi, const uint8_t* det, uint32_t h, double re,
                                               double im) {
  uint32_t last;
  const uint32_t e = WaveFunctionFindDetInChain(*psi, det, h, &last);
  if (e != 0) {
    WaveFunctionRe(*psi, e) += re;
    WaveFunctionIm(*psi, e) += im;
    return 0;
  }
  return WaveFunctionAppendDet<true>(psi, det, h, last, re, im);
}

inline double RealWaveFunctionPrefactorDet(const WaveFunctionType& psi, const uint8_t* det) {
  const uint32_t e = WaveFunctionIndexDet(&psi, det);
  return e == 0 ? 0.0 : WaveFunctionRe(psi, e);
}
inline void ComplexWaveFunctionPrefactorDet(const WaveFunctionType& psi, const uint8_t* det, double* re, double* im) {
  const uint32_t e = WaveFunctionIndexDet(&psi, det);
  if (e == 0) {
    *re = 0.0;
    *im = 0.0;
  } else {
    *re = WaveFunctionRe(psi, e);
    *im = WaveFunctionIm(psi, e);
  }
}
inline void WaveFunctionPrefactorDet(const WaveFunctionType& psi, const uint8_t* det, double* re, double* im) {
  if (psi.QComplex) {
    ComplexWaveFunctionPrefactorDet(psi, det, re, im);
  } else {
    *re = RealWaveFunctionPrefactorDet(psi, det);
    *im = 0.0;
  }
}

// Conserve-basis adds: only present determinants change, by atomic additions, so any number of
// threads may add into one function at once while its basis is left alone.
inline void RealWaveFunctionAddElementConserveBasis(const WaveFunctionType* psi, const uint8_t* det, double x) {
  if (x < 2.2250738585072014e-307 && -x < 2.2250738585072014e-307) return;
  const uint32_t e = WaveFunctionIndexDet(psi, det);
  if (e == 0) return;
  double& v = WaveFunctionRe(*psi, e);
#pragma omp atomic update
  v += x;
}
// (By reference, not by value: a copied handle would touch the shared owners' reference counts
// from every thread on every call.)
inline void ComplexWaveFunctionAddElementConserveBasis(const WaveFunctionType& psi, const uint8_t* det, double re,
                                                       double im) {
  if (re * re + im * im < 2.2250738585072014e-306) return;
  const uint32_t e = WaveFunctionIndexDet(&psi, det);
  if (e == 0) return;
  double& vr = WaveFunctionRe(psi, e);
  double& vi = WaveFunctionIm(psi, e);
#pragma omp atomic update
  vr += re;
#pragma omp atomic update
  vi += im;
}

// ---- record life cycle and kind -------------------------------------------------------------

int WaveFunctionInit(WaveFunctionType* psi);
void WaveFunctionFree(WaveFunctionType* psi);
void RealWaveFunctionFree(WaveFunctionType* psi);
void ComplexWaveFunctionFree(WaveFunctionType* psi);
void WaveFunctionFreeValues(WaveFunctionType* psi);
void RealWaveFunctionFreeValues(WaveFunctionType* psi);
void ComplexWaveFunctionFreeValues(WaveFunctionType* psi);
int WaveFunctionInitCopyBasis(WaveFunctionType* dst, WaveFunctionType src);
int MakeComplexWaveFunctionFromReal(WaveFunctionType* out, WaveFunctionType in);
void WaveFunctionReset(WaveFunctionType* psi);
void RealWaveFunctionReset(WaveFunctionType* psi);
void ComplexWaveFunctionReset(WaveFunctionType* psi);
void WavefunctionSetName(WaveFunctionType* psi, const char* name);
int QWaveFunctionSame(const WaveFunctionType* a, const WaveFunctionType* b);
int QWaveFunctionSameBasis(const WaveFunctionType* a, const WaveFunctionType* b);

int WaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, double re, double im);
int WaveFunctionAddElementConserveBasis(WaveFunctionType* psi, const uint8_t* det, double re, double im);
int RealWaveFunctionAddElementOMPMiniFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets,
                                           const double* re);
int ComplexWaveFunctionAddElementOMPMiniFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets,
                                              const double* re, const double* im);

int WaveFunctionResetKeylist(WaveFunctionType* psi, unsigned NBits);
int RealWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned NBits);
int ComplexWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned NBits);

// Releases the pages from psi->N / 16384 + 1 on in every table of psi and sets NBlok to match:
// the end of every in-place compaction.
void WaveFunctionShrinkPages(WaveFunctionType* psi);

// Test hook: the next `count` page allocations of wave functions succeed and the ones after fail
// (a negative count, the default, never fails). Lets tests reach the out-of-memory paths.
void WaveFunctionFailPageAllocationsAfter(long count);
// True when the injected failure says this page allocation must fail.
bool WaveFunctionPageAllocationRefused();
