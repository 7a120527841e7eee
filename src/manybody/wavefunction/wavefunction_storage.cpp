// Life cycle, growth, promotion to complex storage and rehashing of wave functions.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "host/fresh_pages.h"
#include "host/verbosity.h"
#include "manybody/wavefunction/wavefunction.h"

namespace {

std::atomic<long> page_allocations_left{-1};

// Runs of zero pages from this many bytes on (two pages of coefficients) get a slab of their own.
// calloc clears what the heap already holds, untouched memory at its top included, so that the
// clearing and the page faults fall on the calling thread: for the Krylov space of a basis of
// 46,000 determinants (three pages a function) that was a quarter of the ground state's time. A
// mapping's pages come zero from the system and are faulted in by the threads that first write
// them.
constexpr size_t kWaveFunctionSlabMinimum = size_t(256) << 10;

// Room for `more` further entries, growing the capacity geometrically (a function grows page by
// page). False when out of memory.
template <class V>
bool RoomFor(V& v, size_t more) noexcept {
  if (v.capacity() - v.size() >= more) return true;
  try {
    v.reserve(std::max(v.size() + more, 2 * v.capacity()));
  } catch (...) {
    return false;
  }
  return true;
}

void FailLine(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

void WaveFunctionFailPageAllocationsAfter(long count) { page_allocations_left.store(count); }

bool WaveFunctionPageAllocationRefused() {
  long left = page_allocations_left.load();
  while (left >= 0) {
    if (left == 0) return true;
    if (page_allocations_left.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}

// ---- page tables ---------------------------------------------------------------------------

template <class T>
bool WaveFunctionPageTable<T>::ReserveTable(size_t count) noexcept {
  try {
    pages_.reserve(count);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

template <class T>
bool WaveFunctionPageTable<T>::AddPage(size_t entries, bool zero) noexcept {
  if (WaveFunctionPageAllocationRefused()) return false;
  if (!RoomFor(pages_, 1) || !RoomFor(owned_, 1)) return false;
  // An empty page (determinants of zero bytes) still gets a distinct, valid address.
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  const size_t n = entries ? entries : 1;
  if (n > SIZE_MAX / sizeof(T)) return false;
  T* page = static_cast<T*>(zero ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T)));
  if (page == nullptr) return false;
  Owned o;
  o.page.reset(page);
  o.first = pages_.size();
  owned_.push_back(std::move(o));  // capacity reserved above: cannot throw
  pages_.push_back(page);
  return true;
}

template <class T>
bool WaveFunctionPageTable<T>::AddZeroPages(size_t count, size_t entries) noexcept {
  if (count == 0) return true;
  const size_t each = entries ? entries : 1;
  const auto pageByPage = [&] {
    const size_t before = pages_.size();
    for (size_t k = 0; k < count; ++k) {
      if (AddPage(entries, true)) continue;
      Shrink(before);
      return false;
    }
    return true;
  };
  // A single page, or a short run of small pages, is not worth a mapping of its own.
  if (count < 2 || each * sizeof(T) * count < kWaveFunctionSlabMinimum) return pageByPage();
  for (size_t k = 0; k < count; ++k)
    if (WaveFunctionPageAllocationRefused()) return false;
  if (count > SIZE_MAX / sizeof(T) / each) return false;
  if (!RoomFor(pages_, count) || !RoomFor(owned_, 1)) return false;
  Owned o;
  // A mapping refused (the system's count of mappings reached, say) leaves the C allocator.
  if (!o.slab.Map(count * each * sizeof(T))) return pageByPage();
  o.first = pages_.size();
  T* base = static_cast<T*>(o.slab.data());
  owned_.push_back(std::move(o));
  for (size_t k = 0; k < count; ++k) pages_.push_back(base + k * each);
  return true;
}

template <class T>
void WaveFunctionPageTable<T>::Shrink(size_t count) noexcept {
  if (count < pages_.size()) {
    pages_.resize(count);
    while (!owned_.empty() && owned_.back().first >= count) owned_.pop_back();
    try {
      pages_.shrink_to_fit();
      owned_.shrink_to_fit();
    } catch (...) {
      // Keeping the larger table is harmless.
    }
  }
}

WaveFunctionSlab& WaveFunctionSlab::operator=(WaveFunctionSlab&& o) noexcept {
  if (this != &o) {
    if (data_ != nullptr) munmap(data_, bytes_);
    data_ = std::exchange(o.data_, nullptr);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

WaveFunctionSlab::~WaveFunctionSlab() {
  if (data_ != nullptr) munmap(data_, bytes_);
}

bool WaveFunctionSlab::Map(size_t bytes) noexcept {
  constexpr size_t kHuge = size_t(2) << 20;
  if (data_ != nullptr) munmap(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
  if (bytes > SIZE_MAX - 2 * kHuge) return false;
  // Whole system pages; the start on a huge-page boundary, so that all but the tail can be huge.
  const size_t size = (bytes + 4095) / 4096 * 4096;
  if (size < kHuge) {
    // Too small for a huge page: a plain mapping.
    void* raw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return false;
    data_ = raw;
    bytes_ = size;
    return true;
  }
  // Map one huge page more than needed and trim to the boundary on both sides.
  void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHuge;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  data_ = reinterpret_cast<void*>(aligned);
  bytes_ = size;
  madvise(data_, bytes_, MADV_HUGEPAGE);  // advice only: ordinary pages where refused
  return true;
}

template <class T>
bool WaveFunctionPages<T>::MakeNew() noexcept {
  try {
    table_ = std::make_shared<WaveFunctionPageTable<T>>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

template class WaveFunctionPageTable<double>;
template class WaveFunctionPageTable<uint32_t>;
template class WaveFunctionPageTable<uint8_t>;
template class WaveFunctionPages<double>;
template class WaveFunctionPages<uint32_t>;
template class WaveFunctionPages<uint8_t>;

namespace {

// `count` zero heads in an empty vector. A large table is read at random places (a look-up each),
// so it is asked for on huge pages before its pages are first touched: a look-up then seldom
// misses the address translation besides the cache line, and the clearing faults in a few large
// pages instead of a page every 4 KB. Advice only: ordinary pages where refused. The largest are
// faulted in by all threads before the calling thread clears them (fresh_pages.h: a table of 2^23
// heads took it 20 ms alone).
void ZeroHeads(std::vector<uint32_t>* heads, size_t count) {
  constexpr size_t kHugeFrom = size_t(4) << 20;
  heads->reserve(count);
  if (count * sizeof(uint32_t) >= kHugeFrom) {
    const uintptr_t start = (reinterpret_cast<uintptr_t>(heads->data()) + 4095) / 4096 * 4096;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(heads->data() + count)) / 4096 * 4096;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    korvan::FaultInPages(heads->data(), count * sizeof(uint32_t));
  }
  heads->assign(count, 0u);
}

}  // namespace

bool WaveFunctionKeyList::MakeNew(size_t count) noexcept {
  try {
    heads_ = std::make_shared<std::vector<uint32_t>>();
    ZeroHeads(heads_.get(), count);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

bool WaveFunctionKeyList::Replace(size_t count) noexcept {
  if (!heads_) return MakeNew(count);
  try {
    std::vector<uint32_t> fresh;
    ZeroHeads(&fresh, count);
    heads_->swap(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// ---- initialisation and release --------------------------------------------------------------

int WaveFunctionInit(WaveFunctionType* psi) {
  std::snprintf(psi->name, sizeof psi->name, "%s", "Wave Function");
  psi->NBlok = 1;
  psi->N = 0;
  psi->NWord = WaveFunctionNWord(psi->NFermion, psi->NBoson);
  psi->ValueRe.reset();
  psi->ValueIm.reset();
  psi->Next.reset();
  psi->Determinant.reset();
  psi->KeyList.reset();
  const bool complex = psi->QComplex != 0;
  auto fail = [psi](const char* text) {
    FailLine(text);
    psi->ValueRe.reset();
    psi->ValueIm.reset();
    psi->Next.reset();
    psi->Determinant.reset();
    psi->KeyList.reset();
    psi->NBlok = 0;
    psi->NWord = 0;
    return 1;
  };
  if (psi->NBitsKey > kWaveFunctionMaxNBitsKey) {
    std::printf("Error in WaveFunctionInit: NBitsKey (%u) larger than %u\n", psi->NBitsKey, kWaveFunctionMaxNBitsKey);
    return fail("calloc failed in WaveFunctionInit 00");
  }
  if (!psi->KeyList.MakeNew(size_t(1) << psi->NBitsKey)) return fail("calloc failed in WaveFunctionInit 00");
  if (!psi->ValueRe.MakeNew()) return fail("malloc failed in WaveFunctionInit 01");
  if (complex && !psi->ValueIm.MakeNew()) return fail("malloc failed in WaveFunctionInit 02");
  if (!psi->Next.MakeNew()) return fail("malloc failed in WaveFunctionInit 03");
  if (!psi->Determinant.MakeNew()) return fail("malloc failed in WaveFunctionInit 04");
  if (!psi->ValueRe->AddPage(kWaveFunctionPageSize, false)) return fail("malloc failed in WaveFunctionInit 05");
  if (complex && !psi->ValueIm->AddPage(kWaveFunctionPageSize, false))
    return fail("malloc failed in WaveFunctionInit 06");
  if (!psi->Next->AddPage(kWaveFunctionPageSize, false)) return fail("malloc failed in WaveFunctionInit 07");
  if (!psi->Determinant->AddPage(size_t(kWaveFunctionPageSize) * psi->NWord, false))
    return fail("malloc failed in WaveFunctionInit 08");
  psi->ValueRe[0][0] = 0.0;
  if (complex) psi->ValueIm[0][0] = 0.0;
  return 0;
}

// Dropping the handle's owners releases what no other handle holds; fields are cleared so that a
// released record reads as empty instead of pointing at freed pages.
void WaveFunctionFree(WaveFunctionType* psi) {
  psi->ValueRe.reset();
  psi->ValueIm.reset();
  psi->Next.reset();
  psi->Determinant.reset();
  psi->KeyList.reset();
  psi->N = 0;
  psi->NBlok = 0;
}
void RealWaveFunctionFree(WaveFunctionType* psi) { WaveFunctionFree(psi); }
void ComplexWaveFunctionFree(WaveFunctionType* psi) { WaveFunctionFree(psi); }

void WaveFunctionFreeValues(WaveFunctionType* psi) {
  psi->ValueRe.reset();
  psi->ValueIm.reset();
}
void RealWaveFunctionFreeValues(WaveFunctionType* psi) { WaveFunctionFreeValues(psi); }
void ComplexWaveFunctionFreeValues(WaveFunctionType* psi) { WaveFunctionFreeValues(psi); }

int WaveFunctionInitCopyBasis(WaveFunctionType* dst, WaveFunctionType src) {
  std::memcpy(dst->name, src.name, sizeof dst->name);
  dst->N = src.N;
  dst->NBlok = src.NBlok;
  dst->NFermion = src.NFermion;
  dst->NBoson = src.NBoson;
  dst->NWord = src.NWord;
  dst->QComplex = src.QComplex;
  dst->NBitsKey = src.NBitsKey;
  dst->Next = src.Next;
  dst->Determinant = src.Determinant;
  dst->KeyList = src.KeyList;
  dst->ValueRe.reset();
  dst->ValueIm.reset();
  WaveFunctionPages<double> re, im;
  if (!re.MakeNew()) {
    FailLine("alloc failed WaveFunctionInitCopyBasis 01 Re");
    return 1;
  }
  if (!re->AddZeroPages(src.NBlok, kWaveFunctionPageSize)) {
    FailLine("alloc failed WaveFunctionInitCopyBasis 02 Re");
    return 1;
  }
  if (src.QComplex) {
    if (!im.MakeNew()) {
      FailLine("alloc failed WaveFunctionInitCopyBasis 01 Im");
      return 1;
    }
    if (!im->AddZeroPages(src.NBlok, kWaveFunctionPageSize)) {
      FailLine("alloc failed WaveFunctionInitCopyBasis 02 Im");
      return 1;
    }
  }
  dst->ValueRe = re;
  dst->ValueIm = im;
  return 0;
}

int MakeComplexWaveFunctionFromReal(WaveFunctionType* out, WaveFunctionType in) {
  if (in.QComplex) {
    // Already complex: fresh zero pages would wipe the imaginary parts.
    *out = in;
    return 0;
  }
  WaveFunctionPages<double> im;
  if (!im.MakeNew() || !im->ReserveTable(in.NBlok)) {
    FailLine("could not allocate memory in MakeComplexWaveFunctionFromReal 00");
    return 1;
  }
  for (uint32_t p = 0; p < in.NBlok; ++p) {
    if (!im->AddPage(kWaveFunctionPageSize, true)) {
      std::printf("could not allocate memory in MakeComplexWaveFunctionFromReal %i\n", int(p));
      std::fflush(stdout);
      return 1;  // the pages taken so far go with `im`
    }
  }
  *out = in;
  out->ValueIm = im;
  out->QComplex = 1;
  return 0;
}

void WaveFunctionReset(WaveFunctionType* psi) {
  psi->ValueRe->Shrink(1);
  if (psi->QComplex && psi->ValueIm) psi->ValueIm->Shrink(1);
  psi->Next->Shrink(1);
  psi->Determinant->Shrink(1);
  psi->N = 0;
  psi->NBlok = 1;
  std::vector<uint32_t>& heads = *psi->KeyList.get();
  std::fill(heads.begin(), heads.end(), 0u);
  psi->ValueRe[0][0] = 0.0;
  if (psi->QComplex && psi->ValueIm) psi->ValueIm[0][0] = 0.0;
}
void RealWaveFunctionReset(WaveFunctionType* psi) { WaveFunctionReset(psi); }
void ComplexWaveFunctionReset(WaveFunctionType* psi) { WaveFunctionReset(psi); }

void WavefunctionSetName(WaveFunctionType* psi, const char* name) {
  std::strncpy(psi->name, name, 255);
  psi->name[255] = '\0';
}

int QWaveFunctionSame(const WaveFunctionType* a, const WaveFunctionType* b) {
  return a->ValueRe.get() == b->ValueRe.get() ? 1 : 0;
}
int QWaveFunctionSameBasis(const WaveFunctionType* a, const WaveFunctionType* b) {
  return a->KeyList.get() == b->KeyList.get() ? 1 : 0;
}

// ---- growth ----------------------------------------------------------------------------------

int WaveFunctionGrowPage(WaveFunctionType* psi, bool chain_append, bool complex) {
  const uint32_t blocks = psi->NBlok;
  const char lead = chain_append ? '1' : '0';
  char text[80];
  auto fail = [&](int step, const char* part) {
    std::snprintf(text, sizeof text, "alloc failed RealWaveFunctionAddElement %c%d%s", lead, step, part);
    FailLine(text);
    psi->ValueRe->Shrink(blocks);
    if (complex) psi->ValueIm->Shrink(blocks);
    psi->Next->Shrink(blocks);
    psi->Determinant->Shrink(blocks);
    return 1;
  };
  if (!psi->ValueRe->ReserveTable(blocks + 1)) return fail(1, complex ? " Re" : "");
  if (complex && !psi->ValueIm->ReserveTable(blocks + 1)) return fail(1, " Im");
  if (!psi->Next->ReserveTable(blocks + 1)) return fail(2, "");
  if (!psi->Determinant->ReserveTable(blocks + 1)) return fail(3, "");
  if (!psi->ValueRe->AddPage(kWaveFunctionPageSize, false)) return fail(4, complex ? " Re" : "");
  if (complex && !psi->ValueIm->AddPage(kWaveFunctionPageSize, false)) return fail(4, " Re");
  if (!psi->Next->AddPage(kWaveFunctionPageSize, false)) return fail(5, "");
  if (!psi->Determinant->AddPage(size_t(kWaveFunctionPageSize) * psi->NWord, false)) return fail(6, "");
  psi->NBlok = blocks + 1;
  return 0;
}

int WaveFunctionGrowPagesFor(WaveFunctionType* psi, uint32_t count, bool complex) {
  while (psi->NBlok < count / kWaveFunctionPageSize + 1)
    if (WaveFunctionGrowPage(psi, false, complex) != 0) return 1;
  return 0;
}

void WaveFunctionShrinkPages(WaveFunctionType* psi) {
  const uint32_t blocks = psi->N / kWaveFunctionPageSize + 1;
  psi->ValueRe->Shrink(blocks);
  if (psi->QComplex && psi->ValueIm) psi->ValueIm->Shrink(blocks);
  psi->Next->Shrink(blocks);
  psi->Determinant->Shrink(blocks);
  psi->NBlok = blocks;
}

// ---- dispatching and buffered inserts ----------------------------------------------------------

int WaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, double re, double im) {
  if (psi->QComplex) return ComplexWaveFunctionAddElement(psi, det, re, im);
  if (im < 2.2250738585072014e-307 && -im < 2.2250738585072014e-307) return RealWaveFunctionAddElement(psi, det, re);
  if (MakeComplexWaveFunctionFromReal(psi, *psi) != 0) {
    FailLine("MakeComplexWaveFunctionFromReal failed in WaveFunctionAddElement");
    return 1;
  }
  return ComplexWaveFunctionAddElement(psi, det, re, im);
}

int WaveFunctionAddElementConserveBasis(WaveFunctionType* psi, const uint8_t* det, double re, double im) {
  if (psi->QComplex) {
    ComplexWaveFunctionAddElementConserveBasis(*psi, det, re, im);
    return 0;
  }
  if (im < 2.2250738585072014e-307 && -im < 2.2250738585072014e-307) {
    RealWaveFunctionAddElementConserveBasis(psi, det, re);
    return 0;
  }
  if (MakeComplexWaveFunctionFromReal(psi, *psi) != 0) {
    FailLine("MakeComplexWaveFunctionFromReal failed in WaveFunctionAddElement");
    return 1;
  }
  ComplexWaveFunctionAddElementConserveBasis(*psi, det, re, im);
  return 0;
}

namespace {

// Flushes in chunks: the hashes are taken before the lock (in the calling thread, in parallel with
// the other producers), and inside it the chain heads of the whole chunk are prefetched before the
// inserts walk them, so that their cache misses overlap instead of queueing one by one.
constexpr unsigned kFlushChunk = 128;

template <bool Complex>
int Flush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets, const double* re, const double* im) {
  const size_t nword = psi->NWord;
  const unsigned bits = psi->NBitsKey;
  const unsigned total = *count;
  uint32_t h[kFlushChunk];
  for (unsigned i = 0; i < total && i < kFlushChunk; ++i) h[i] = hash(dets + i * nword, nword, bits);
  int status = 0;
#pragma omp critical(AddToPsi)
  {
    const uint32_t* heads = psi->KeyList.get()->data();
    for (unsigned first = 0; first < total && status == 0; first += kFlushChunk) {
      const unsigned n = total - first < kFlushChunk ? total - first : kFlushChunk;
      if (first > 0)  // buffers longer than one chunk: the rest is hashed under the lock
        for (unsigned i = 0; i < n; ++i) h[i] = hash(dets + (first + i) * nword, nword, bits);
      for (unsigned i = 0; i < n; ++i) __builtin_prefetch(heads + h[i]);
      for (unsigned i = 0; i < n; ++i) {
        const uint8_t* det = dets + (first + i) * nword;
        const int failed = Complex ? ComplexWaveFunctionAddElementHashed(psi, det, h[i], re[first + i], im[first + i])
                                   : RealWaveFunctionAddElementHashed(psi, det, h[i], re[first + i]);
        if (failed) {
          FailLine(Complex ? "ComplexWaveFunctionAddElement failed in ComplexWaveFunctionAddElementOMPMiniFlush"
                           : "RealWaveFunctionAddElement failed in RealWaveFunctionAddElementOMPMiniFlush");
          status = 1;
          break;
        }
      }
    }
#pragma omp flush
  }
  *count = 0;
  return status;
}

}  // namespace

int RealWaveFunctionAddElementOMPMiniFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets,
                                           const double* re) {
  return Flush<false>(psi, count, dets, re, nullptr);
}

int ComplexWaveFunctionAddElementOMPMiniFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets,
                                              const double* re, const double* im) {
  return Flush<true>(psi, count, dets, re, im);
}

// ---- rehash -------------------------------------------------------------------------------------

namespace {

template <bool Complex>
int ResetKeylist(WaveFunctionType* psi, unsigned NBits) {
  psi->ValueRe[0][0] = 0.0;
  if constexpr (Complex) psi->ValueIm[0][0] = 0.0;
  if (NBits > kWaveFunctionMaxNBitsKey || !psi->KeyList.Replace(size_t(1) << NBits)) {
    FailLine("realloc failed in RealWaveFunctionResetKeylist");
    return 1;
  }
  psi->NBitsKey = NBits;
  const uint32_t old_n = psi->N;
  psi->N = 0;
  for (uint32_t e = 1; e <= old_n; ++e) {
    WaveFunctionLink(*psi, e) = 0;
    const double re = WaveFunctionRe(*psi, e);
    const uint8_t* det = WaveFunctionDet(*psi, e);
    int status = 0;
    if constexpr (Complex) {
      const double im = WaveFunctionIm(*psi, e);
      if (re * re + im * im > 2.2250738585072014e-307) status = ComplexWaveFunctionAddElement(psi, det, re, im);
    } else {
      if (re > 4.717068855239662e-154 || -re > 4.717068855239662e-154)
        status = RealWaveFunctionAddElement(psi, det, re);
    }
    if (status != 0) AllocFailed();
  }
  WaveFunctionShrinkPages(psi);
  return 0;
}

}  // namespace

int RealWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned NBits) { return ResetKeylist<false>(psi, NBits); }
int ComplexWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned NBits) { return ResetKeylist<true>(psi, NBits); }
int WaveFunctionResetKeylist(WaveFunctionType* psi, unsigned NBits) {
  return psi->QComplex ? ComplexWaveFunctionResetKeylist(psi, NBits) : RealWaveFunctionResetKeylist(psi, NBits);
}
