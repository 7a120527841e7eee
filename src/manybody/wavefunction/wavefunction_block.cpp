// Element adds, promotion, rehash, truncation, release, separation and joining of blocks.
#include "manybody/wavefunction/wavefunction_block.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/small_helpers.h"
#include "host/verbosity.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

namespace {

void FailLine(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// One more page for the shared tables and every member; on failure the block is as before.
template <bool Complex>
int GrowBlock(WaveFunctionType* psi, unsigned n) {
  const char* kind = Complex ? "ComplexBlockWaveFunctionAddElement" : "RealBlockWaveFunctionAddElement";
  const uint32_t blocks = psi[0].NBlok;
  char text[128];
  char part[32];
  auto fail = [&](const char* what, int member) {
    if (member < 0) {
      std::snprintf(text, sizeof text, "alloc failed %s %s", kind, what);
    } else {
      std::snprintf(text, sizeof text, "alloc failed %s %s%i", kind, what, member);
    }
    FailLine(text);
    psi[0].Next->Shrink(blocks);
    psi[0].Determinant->Shrink(blocks);
    for (unsigned k = 0; k < n; ++k) {
      psi[k].ValueRe->Shrink(blocks);
      if (Complex) psi[k].ValueIm->Shrink(blocks);
    }
    return 1;
  };
  if (!psi[0].Next->ReserveTable(blocks + 1)) return fail("Next", -1);
  if (!psi[0].Determinant->ReserveTable(blocks + 1)) return fail("Determinant", -1);
  for (unsigned k = 0; k < n; ++k)
    if (!psi[k].ValueRe->ReserveTable(blocks + 1)) return fail("ValueRe ", int(k));
  if (Complex)
    for (unsigned k = 0; k < n; ++k)
      if (!psi[k].ValueIm->ReserveTable(blocks + 1)) return fail("ValueIm ", int(k));
  if (!psi[0].Next->AddPage(kWaveFunctionPageSize, false)) return fail("Next[-1]", -1);
  if (!psi[0].Determinant->AddPage(size_t(kWaveFunctionPageSize) * psi[0].NWord, false))
    return fail("Determinant[-1]", -1);
  for (unsigned k = 0; k < n; ++k) {
    if (!psi[k].ValueRe->AddPage(kWaveFunctionPageSize, false)) {
      std::snprintf(part, sizeof part, "ValueRe[%i]", int(k));
      return fail(part, -1);
    }
  }
  if (Complex) {
    for (unsigned k = 0; k < n; ++k) {
      if (!psi[k].ValueIm->AddPage(kWaveFunctionPageSize, false)) {
        std::snprintf(part, sizeof part, "ValueRe[%i]", int(k));
        return fail(part, -1);
      }
    }
  }
  for (unsigned k = 0; k < n; ++k) psi[k].NBlok = blocks + 1;
  return 0;
}

template <bool Complex>
int BlockAddHashed(WaveFunctionType* psi, const uint8_t* det, uint32_t h, const double* re, const double* im,
                   unsigned n) {
  uint32_t last;
  const uint32_t found = WaveFunctionFindDetInChain(psi[0], det, h, &last);
  if (found != 0) {
    for (unsigned k = 0; k < n; ++k) {
      WaveFunctionRe(psi[k], found) += re[k];
      if constexpr (Complex) WaveFunctionIm(psi[k], found) += im[k];
    }
    return 0;
  }
  const uint32_t e = psi[0].N + 1;
  if (e >= psi[0].NBlok * kWaveFunctionPageSize && GrowBlock<Complex>(psi, n) != 0) return 1;
  for (unsigned k = 0; k < n; ++k) {
    psi[k].N = e;
    WaveFunctionRe(psi[k], e) = re[k];
    if constexpr (Complex) WaveFunctionIm(psi[k], e) = im[k];
  }
  WaveFunctionLink(psi[0], e) = 0;
  WaveFunctionDetCopy(WaveFunctionDet(psi[0], e), det, psi[0].NWord);
  if (last == 0) {
    psi[0].KeyList[h] = e;
  } else {
    WaveFunctionLink(psi[0], last) = e;
  }
  return 0;
}

template <bool Complex>
int BlockAdd(WaveFunctionType* psi, const uint8_t* det, const double* re, const double* im, unsigned n) {
  if (n == 0) return 0;
  return BlockAddHashed<Complex>(psi, det, hash(det, psi[0].NWord, psi[0].NBitsKey), re, im, n);
}

// The buffered block flush: hashes before the lock, chain heads prefetched inside it.
template <bool Complex>
int BlockFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets, const double* re, const double* im,
               unsigned n) {
  constexpr unsigned kChunk = 128;
  const unsigned total = n > 0 ? *count : 0;
  const size_t nword = n > 0 ? psi[0].NWord : 0;
  const unsigned bits = n > 0 ? psi[0].NBitsKey : 0;
  uint32_t h[kChunk];
  for (unsigned i = 0; i < total && i < kChunk; ++i) h[i] = hash(dets + i * nword, nword, bits);
  int status = 0;
#pragma omp critical(AddToPsi)
  {
    for (unsigned first = 0; first < total && status == 0; first += kChunk) {
      const unsigned m = total - first < kChunk ? total - first : kChunk;
      if (first > 0)
        for (unsigned i = 0; i < m; ++i) h[i] = hash(dets + (first + i) * nword, nword, bits);
      const uint32_t* heads = psi[0].KeyList.get()->data();
      for (unsigned i = 0; i < m; ++i) __builtin_prefetch(heads + h[i]);
      for (unsigned i = 0; i < m; ++i) {
        const size_t entry = first + i;
        if (BlockAddHashed<Complex>(psi, dets + entry * nword, h[i], re + entry * n,
                                    Complex ? im + entry * n : nullptr, n) != 0) {
          FailLine(Complex
                       ? "ComplexBlockWaveFunctionAddElement failed in ComplexBlockWaveFunctionAddElementOMPMiniFlush"
                       : "RealBlockWaveFunctionAddElement failed in RealBlockWaveFunctionAddElementOMPMiniFlush");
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

template <bool Complex>
void BlockConserve(const WaveFunctionType* psi, const uint8_t* det, const double* re, const double* im, unsigned n) {
  if (n == 0) return;
  const uint32_t e = WaveFunctionIndexDet(&psi[0], det);
  if (e == 0) return;
  for (unsigned k = 0; k < n; ++k) {
    double& r = WaveFunctionRe(psi[k], e);
#pragma omp atomic update
    r += re[k];
    if constexpr (Complex) {
      double& i = WaveFunctionIm(psi[k], e);
#pragma omp atomic update
      i += im[k];
    }
  }
}

}  // namespace

int RealBlockWaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, const double* values, unsigned n) {
  return BlockAdd<false>(psi, det, values, nullptr, n);
}
int ComplexBlockWaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, const double* re, const double* im,
                                       unsigned n) {
  return BlockAdd<true>(psi, det, re, im, n);
}

int BlockWaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, const double* re, const double* im,
                                unsigned n) {
  if (n == 0) return 0;
  if (psi[0].QComplex) {
    if (im != nullptr) return ComplexBlockWaveFunctionAddElement(psi, det, re, im, n);
    std::vector<double> zeros(n, 0.0);
    return ComplexBlockWaveFunctionAddElement(psi, det, re, zeros.data(), n);
  }
  if (im == nullptr) return RealBlockWaveFunctionAddElement(psi, det, re, n);
  double sre = 0.0, sim = 0.0;
  for (unsigned k = 0; k < n; ++k) {
    sre += re[k] * re[k];
    sim += im[k] * im[k];
  }
  if (sim < 4.930380657631324e-30 * sre) return RealBlockWaveFunctionAddElement(psi, det, re, n);
  if (MakeComplexBlockWaveFunctionFromReal(psi, n) != 0) {
    FailLine("MakeComplexBlockWaveFunctionFromReal failed in BlockWaveFunctionAddElement");
    return 1;
  }
  return ComplexBlockWaveFunctionAddElement(psi, det, re, im, n);
}

int RealBlockWaveFunctionAddElementOMPMiniFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets,
                                                const double* values, unsigned n) {
  return BlockFlush<false>(psi, count, dets, values, nullptr, n);
}

int ComplexBlockWaveFunctionAddElementOMPMiniFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets,
                                                   const double* re, const double* im, unsigned n) {
  return BlockFlush<true>(psi, count, dets, re, im, n);
}

void RealBlockWaveFunctionAddElementConserveBasis(const WaveFunctionType* psi, const uint8_t* det,
                                                  const double* values, unsigned n) {
  BlockConserve<false>(psi, det, values, nullptr, n);
}
void ComplexBlockWaveFunctionAddElementConserveBasis(const WaveFunctionType* psi, const uint8_t* det,
                                                     const double* re, const double* im, unsigned n) {
  BlockConserve<true>(psi, det, re, im, n);
}

int MakeComplexBlockWaveFunctionFromReal(WaveFunctionType* psi, unsigned n) {
  if (n == 0) return 0;
  // Everything is allocated before anything is changed, so a failure leaves the block real.
  std::vector<WaveFunctionPages<double>> tables(n);
  for (unsigned k = 0; k < n; ++k) {
    bool ok = tables[k].MakeNew() && tables[k]->ReserveTable(psi[0].NBlok);
    for (uint32_t p = 0; ok && p < psi[0].NBlok; ++p) ok = tables[k]->AddPage(kWaveFunctionPageSize, true);
    if (!ok) {
      FailLine("malloc failed in MakeComplexBlockWaveFunctionFromReal");
      return 1;
    }
  }
  for (unsigned k = 0; k < n; ++k) {
    psi[k].ValueIm = tables[k];
    psi[k].QComplex = 1;
  }
  return 0;
}

namespace {

// Bases from this size on are truncated and re-chained by all threads.
constexpr uint32_t kParallelRebuildFrom = 65536;

}  // namespace

// Chain b holds the elements of head b in rising order (the elements pushed at the front of their
// chains from the highest down), however the work is shared. A smaller basis is linked by the
// calling thread alone: there the team's meeting costs more than the hashing it shares (beside
// busy processes, a time slice of theirs).
//
// On all threads, each thread owns a share of the heads, and no two threads write one cache line of
// the links: a thread that linked every element of its heads wherever it lay wrote links beside
// the other threads' on every line (5.9 million elements: 90 ms of lines moving between cores where
// the hashing takes 12). The elements of each thread's share of the basis are sorted by the owner
// of their heads (a counting sort, which keeps their order); each owner walks its elements from
// the highest down as the serial loop does, writing the links in that sorted order, and the links
// then go back to the elements' places, each thread its own share of them (found again by the
// walk of the sort).
void WaveFunctionRebuildChains(const WaveFunctionType& psi) {
  const uint32_t N = psi.N;
  std::vector<uint32_t>& heads = *psi.KeyList.get();
  const size_t H = heads.size();
  if (N < kParallelRebuildFrom || omp_get_max_threads() == 1) {
    std::fill(heads.begin(), heads.end(), 0u);
    for (uint32_t e = N; e >= 1; --e) {
      const size_t b = hash(WaveFunctionDet(psi, e), psi.NWord, psi.NBitsKey);
      WaveFunctionLink(psi, e) = heads[b];
      heads[b] = e;
    }
    return;
  }
  // Left uninitialised: the threads first touch what they later read (fresh pages cost the
  // calling thread alone some 20 ms on 5.9 million elements).
  const std::unique_ptr<uint32_t[]> h(new uint32_t[size_t(N) + 1]);
  // The elements sorted by the owner of their heads; in the owners' walk each entry becomes the
  // link of the element it held.
  const std::unique_ptr<uint32_t[]> sorted(new uint32_t[size_t(N)]);
  // The counts and every thread's cursors are made before the team (a team is never larger than
  // omp_get_max_threads here): a thread that could not make its own would end the program.
  const size_t most = size_t(std::max(1, omp_get_max_threads()));
  const size_t perCursor = korvan::ThreadSliceStride<size_t>(most);
  std::vector<size_t> counts(most * most + 1, 0), cursors(most * perCursor, 0);
#pragma omp parallel
  {
    const size_t threads = size_t(omp_get_num_threads());
    const size_t me = size_t(omp_get_thread_num());
    const auto owner = [&](size_t b) { return b * threads / H; };
    const uint32_t lo = uint32_t(1 + uint64_t(N) * me / threads);
    const uint32_t hi = uint32_t(1 + uint64_t(N) * (me + 1) / threads);
#pragma omp for schedule(static)
    for (long i = 0; i < long(H); ++i) heads[size_t(i)] = 0;
    // counts[o * threads + t]: elements of thread t's share whose heads owner o has (counted
    // apart: the entries of the threads share cache lines).
    size_t* const cursor = cursors.data() + me * perCursor;
    for (uint32_t e = lo; e < hi; ++e) {
      const uint32_t b = uint32_t(hash(WaveFunctionDet(psi, e), psi.NWord, psi.NBitsKey));
      h[e] = b;
      ++cursor[owner(b)];
    }
    for (size_t o = 0; o < threads; ++o) counts[o * threads + me] = cursor[o];
#pragma omp barrier
#pragma omp single
    {
      size_t sum = 0;
      for (size_t k = 0; k < threads * threads; ++k) {
        const size_t c = counts[k];
        counts[k] = sum;
        sum += c;
      }
      counts[threads * threads] = sum;
    }
    for (size_t o = 0; o < threads; ++o) cursor[o] = counts[o * threads + me];
    for (uint32_t e = lo; e < hi; ++e) sorted[cursor[owner(h[e])]++] = e;
#pragma omp barrier
    // Owner `me` has the sorted entries counts[me * threads] .. counts[(me + 1) * threads] - 1,
    // the elements of its heads in rising order.
    for (size_t s = counts[(me + 1) * threads]; s-- > counts[me * threads];) {
      const uint32_t e = sorted[s];
      const uint32_t b = h[e];
      sorted[s] = heads[b];
      heads[b] = e;
    }
#pragma omp barrier
    // The same walk as the sort finds each element's entry again.
    for (size_t o = 0; o < threads; ++o) cursor[o] = counts[o * threads + me];
    for (uint32_t e = lo; e < hi; ++e) WaveFunctionLink(psi, e) = sorted[cursor[owner(h[e])]++];
  }
}

namespace {

// The truncation of a large block by all threads: the kept elements keep their order and move
// down to 1 .. N' through scratch copies, then the chains are rebuilt. False, with the block
// unchanged, when the scratch cannot be had.
template <bool Complex>
bool BlockTruncateParallel(WaveFunctionType* psi, unsigned n, double t) {
  const uint32_t oldN = psi[0].N;
  const unsigned nw = psi[0].NWord;
  const long chunks = korvan::LoopShares(oldN, true, 8);
  std::vector<uint32_t> count(size_t(chunks) + 1, 0);
  // The scratch is left uninitialised, so that the threads that fill it first touch its pages
  // (cleared by the calling thread, a fresh page costs it far more than the clearing: 24 MB of
  // scratch for the 1.5 million determinants kept of 5.9 million, some 40 ms alone).
  std::unique_ptr<uint8_t[]> kept;
  std::unique_ptr<uint8_t[]> dets;
  std::vector<std::unique_ptr<double[]>> re(n), im(Complex ? n : 0);
  auto first = [&](long c) { return uint32_t(1 + uint64_t(oldN) * uint64_t(c) / uint64_t(chunks)); };
  const double t2 = SquaredThreshold(t);
  try {
    kept.reset(new uint8_t[size_t(oldN) + 1]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Which elements stay, before anything changes.
#pragma omp parallel for schedule(static)
  for (long c = 0; c < chunks; ++c) {
    uint32_t m = 0;
    for (uint32_t e = first(c); e < first(c + 1); ++e) {
      bool keep = false;
      for (unsigned k = 0; k < n && !keep; ++k) {
        const double a = WaveFunctionRe(psi[k], e);
        if constexpr (Complex) {
          const double b = WaveFunctionIm(psi[k], e);
          keep = !(a * a + b * b < t2);
        } else {
          keep = !(a < t && -a < t);
        }
      }
      kept[e] = keep ? 1 : 0;
      m += keep ? 1 : 0;
    }
    count[size_t(c) + 1] = m;
  }
  for (long c = 0; c < chunks; ++c) count[size_t(c) + 1] += count[size_t(c)];
  const uint32_t newN = count[size_t(chunks)];
  try {
    dets.reset(new uint8_t[size_t(newN) * nw + 1]);
    for (unsigned k = 0; k < n; ++k) {
      re[k].reset(new double[size_t(newN) + 1]);
      if constexpr (Complex) im[k].reset(new double[size_t(newN) + 1]);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Kept elements into the scratch, small coefficients of kept elements set to zero.
#pragma omp parallel for schedule(static)
  for (long c = 0; c < chunks; ++c) {
    uint32_t s = count[size_t(c)];
    for (uint32_t e = first(c); e < first(c + 1); ++e) {
      if (!kept[e]) continue;
      ++s;
      std::memcpy(&dets[size_t(s - 1) * nw], WaveFunctionDet(psi[0], e), nw);
      for (unsigned k = 0; k < n; ++k) {
        double a = WaveFunctionRe(psi[k], e);
        if constexpr (Complex) {
          double b = WaveFunctionIm(psi[k], e);
          if (a * a + b * b < t2) a = b = 0.0;
          im[k][s] = b;
        } else {
          if (a < t && -a < t) a = 0.0;
        }
        re[k][s] = a;
      }
    }
  }
  // Back into the pages at their new places.
#pragma omp parallel for schedule(static)
  for (long s = 1; s <= long(newN); ++s) {
    std::memcpy(WaveFunctionDet(psi[0], uint32_t(s)), &dets[size_t(s - 1) * nw], nw);
    for (unsigned k = 0; k < n; ++k) {
      WaveFunctionRe(psi[k], uint32_t(s)) = re[k][size_t(s)];
      if constexpr (Complex) WaveFunctionIm(psi[k], uint32_t(s)) = im[k][size_t(s)];
    }
  }
  for (unsigned k = 0; k < n; ++k) {
    psi[k].ValueRe[0][0] = 0.0;
    if constexpr (Complex) psi[k].ValueIm[0][0] = 0.0;
  }
  psi[0].N = newN;
  WaveFunctionRebuildChains(psi[0]);
  return true;
}

template <bool Complex>
int BlockResetKeylist(WaveFunctionType* psi, unsigned nbits, unsigned n) {
  if (n == 0) return 0;
  if (nbits > kWaveFunctionMaxNBitsKey || !psi[0].KeyList.Replace(size_t(1) << nbits)) {
    FailLine("realloc failed in RealWaveFunctionResetKeylist");
    return 1;
  }
  const uint32_t old_n = psi[0].N;
  for (unsigned k = 0; k < n; ++k) {
    psi[k].NBitsKey = nbits;
    psi[k].KeyList = psi[0].KeyList;
    psi[k].N = 0;
    psi[k].ValueRe[0][0] = 0.0;
    if constexpr (Complex) psi[k].ValueIm[0][0] = 0.0;
  }
  if (old_n >= kParallelRebuildFrom) {
    // Every element stays on its slot: only the chains change.
    for (unsigned k = 0; k < n; ++k) psi[k].N = old_n;
    WaveFunctionRebuildChains(psi[0]);
    return 0;
  }
  std::vector<double> re(n), im(n);
  for (uint32_t e = 1; e <= old_n; ++e) {
    WaveFunctionLink(psi[0], e) = 0;
    for (unsigned k = 0; k < n; ++k) {
      re[k] = WaveFunctionRe(psi[k], e);
      if constexpr (Complex) im[k] = WaveFunctionIm(psi[k], e);
    }
    // Lands on its own slot again: only the chains change.
    if (BlockAdd<Complex>(psi, WaveFunctionDet(psi[0], e), re.data(), im.data(), n) != 0) AllocFailed();
  }
  return 0;
}

// After a truncation of member 0's basis: the pages past its new end released, and every member
// on the same basis again.
template <bool Complex>
void ShareTruncatedBasis(WaveFunctionType* psi, unsigned n) {
  WaveFunctionShrinkPages(&psi[0]);
  for (unsigned k = 1; k < n; ++k) {
    psi[k].ValueRe->Shrink(psi[0].NBlok);
    if (Complex) psi[k].ValueIm->Shrink(psi[0].NBlok);
    psi[k].N = psi[0].N;
    psi[k].NBlok = psi[0].NBlok;
    psi[k].Next = psi[0].Next;
    psi[k].Determinant = psi[0].Determinant;
  }
}

template <bool Complex>
void BlockTruncate(WaveFunctionType* psi, unsigned n, double t) {
  if (n == 0) return;
  if (psi[0].N >= kParallelRebuildFrom && omp_get_max_threads() > 1 && BlockTruncateParallel<Complex>(psi, n, t)) {
    ShareTruncatedBasis<Complex>(psi, n);
    return;
  }
  for (unsigned k = 0; k < n; ++k) {
    psi[k].ValueRe[0][0] = 0.0;
    if constexpr (Complex) psi[k].ValueIm[0][0] = 0.0;
  }
  const uint32_t old_n = psi[0].N;
  psi[0].N = 0;
  std::vector<uint32_t>& heads = *psi[0].KeyList.get();
  std::fill(heads.begin(), heads.end(), 0u);
  const double t2 = SquaredThreshold(t);
  for (uint32_t e = 1; e <= old_n; ++e) {
    WaveFunctionLink(psi[0], e) = 0;
    bool kept = false;
    for (unsigned k = 0; k < n; ++k) {
      double& re = WaveFunctionRe(psi[k], e);
      if constexpr (Complex) {
        double& im = WaveFunctionIm(psi[k], e);
        if (re * re + im * im < t2) {
          re = 0.0;
          im = 0.0;
        } else {
          kept = true;
        }
      } else {
        if (re < t && -re < t) {
          re = 0.0;
        } else {
          kept = true;
        }
      }
    }
    if (!kept) continue;
    const uint8_t* det = WaveFunctionDet(psi[0], e);
    int status = Complex ? ComplexWaveFunctionAddElement(&psi[0], det, WaveFunctionRe(psi[0], e),
                                                         Complex ? WaveFunctionIm(psi[0], e) : 0.0)
                         : RealWaveFunctionAddElement(&psi[0], det, WaveFunctionRe(psi[0], e));
    if (status != 0) AllocFailed();
    const uint32_t moved = psi[0].N;
    for (unsigned k = 1; k < n; ++k) {
      WaveFunctionRe(psi[k], moved) = WaveFunctionRe(psi[k], e);
      if constexpr (Complex) WaveFunctionIm(psi[k], moved) = WaveFunctionIm(psi[k], e);
    }
  }
  ShareTruncatedBasis<Complex>(psi, n);
}

}  // namespace

int RealBlockWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned nbits, unsigned n) {
  return BlockResetKeylist<false>(psi, nbits, n);
}
int ComplexBlockWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned nbits, unsigned n) {
  return BlockResetKeylist<true>(psi, nbits, n);
}
int BlockWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned nbits, unsigned n) {
  if (n == 0) return 0;
  VerbosityPrintf(0x10000000, "Change size of keylist of function %s from %d to %d\n", psi[0].name,
                  int(psi[0].NBitsKey), int(nbits));
  return psi[0].QComplex ? ComplexBlockWaveFunctionResetKeylist(psi, nbits, n)
                         : RealBlockWaveFunctionResetKeylist(psi, nbits, n);
}

void RealBlockWaveFunctionTruncateBasis(WaveFunctionType* psi, unsigned n, double t) { BlockTruncate<false>(psi, n, t); }
void ComplexBlockWaveFunctionTruncateBasis(WaveFunctionType* psi, unsigned n, double t) {
  BlockTruncate<true>(psi, n, t);
}
void BlockWaveFunctionTruncateBasis(WaveFunctionType* psi, unsigned n, double t) {
  if (n == 0) return;
  if (psi[0].QComplex) {
    ComplexBlockWaveFunctionTruncateBasis(psi, n, t);
  } else {
    RealBlockWaveFunctionTruncateBasis(psi, n, t);
  }
}

// Every member lets go of everything it holds, so the shared basis goes with the last of them.
void BlockWaveFunctionFree(WaveFunctionType* psi, unsigned n) {
  for (unsigned k = 0; k < n; ++k) WaveFunctionFree(&psi[k]);
}

int WaveFunctionArraySeperateBasis(WaveFunctionType* psi, unsigned n) {
  for (unsigned k = 1; k < n; ++k) {
    WaveFunctionType copy;
    if (WaveFunctionCopy(psi[k], &copy) != 0) {
      std::printf("WaveFunctionCopy failed in WaveFunctionArraySeperateBasis at length %i of %i\n", int(k), int(n));
      return 1;
    }
    WaveFunctionFree(&psi[k]);
    psi[k] = copy;
  }
  return 0;
}

int WaveFunctionArrayToSameBasis(WaveFunctionType* psi, unsigned n) {
  if (n <= 1) return 0;
  for (unsigned i = 1; i < n; ++i) {
    if (WaveFunctionAddMultipliedUnionBasis(&psi[0], psi[i], 0.0) != 0) {
      std::printf("WaveFunctionAddMultipliedUnionBasis failed in WaveFunctionArrayToSameBasis at %i from %i",
                  int(i), int(n));
      return 1;
    }
  }
  // The members of a block share one kind: with any complex member, all become complex.
  bool any_complex = false;
  for (unsigned i = 0; i < n; ++i) any_complex = any_complex || psi[i].QComplex;
  if (any_complex && !psi[0].QComplex && MakeComplexWaveFunctionFromReal(&psi[0], psi[0]) != 0) {
    std::printf("MakeComplexWaveFunctionFromReal failed in WaveFunctionArrayToSameBasis");
    return 1;
  }
  for (unsigned j = 1; j < n; ++j) {
    WaveFunctionType tmp;
    if (WaveFunctionInitCopyBasis(&tmp, psi[0]) != 0) {
      std::printf("WaveFunctionInitCopyBasis failed in WaveFunctionArrayToSameBasis at %i from %i", int(j), int(n));
      return 1;
    }
    WaveFunctionAddConserveBasis(&tmp, psi[j]);
    WaveFunctionFree(&psi[j]);
    psi[j] = tmp;
  }
  return 0;
}
