// Truncation, complex-to-real conversions, mode re-encoding and equality of wave functions.
#include "manybody/wavefunction/wavefunction_convert.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/hash.h"
#include "host/parallel_work.h"
#include "host/small_helpers.h"
#include "host/verbosity.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

using wavefunction_detail::PlainSweepSum;
using wavefunction_detail::SweepUpdate;

namespace {

// Functions from this size on are truncated by all threads.
constexpr uint32_t kParallelTruncateFrom = 65536;

// Elements moved down a window at a time: the kept ones of a window go to a buffer, then onto
// their slots, which lie below the window's end, so that no later window's elements are
// overwritten before they are read.
constexpr uint32_t kTruncateWindow = 1u << 18;
// The piece count is fixed rather than taken from the thread count, so the counting pass and the
// copying pass below cut a window at the same places whichever threads run them.
constexpr long kTruncatePieces = 64;

// Complex elements are judged by squared modulus against t2, real ones by absolute value against t
// itself. Both tests are strict, so an element exactly at the threshold goes, and so does a NaN,
// for which each comparison is false.
template <bool Complex>
inline bool KeptAbove(const WaveFunctionType& psi, uint32_t e, double t, double t2) {
  const double re = WaveFunctionRe(psi, e);
  if constexpr (Complex) {
    const double im = WaveFunctionIm(psi, e);
    return re * re + im * im > t2;
  } else {
    (void)t2;
    return re > t || -re > t;
  }
}

// The truncation below on all threads: the same survivors on the same slots and the same chains
// (each chain in ascending element order, as the re-insertion one by one appends them). False,
// with psi untouched, when its buffers cannot be had.
template <bool Complex>
bool TruncateInParallel(WaveFunctionType* psi, double t, bool* imaginaryKept) {
  // A window is handled in three steps: count survivors per piece, copy them to the buffers at
  // offsets given by the running sums, then write them back to the lowest free slots. The hash
  // chains are rebuilt only after the last window, from the hashes stored on the way.
  const uint32_t n = psi->N;
  const uint32_t nw = psi->NWord;
  const double t2 = SquaredThreshold(t);
  std::vector<double> re, im;
  std::vector<uint8_t> dets;
  std::vector<uint32_t> hashes;
  // All buffers are obtained before the first write to psi, which is what lets a false return
  // leave it untouched for the serial pass. hashes is indexed by element number from 1, hence the
  // extra entry.
  try {
    re.resize(kTruncateWindow);
    if (Complex) im.resize(kTruncateWindow);
    dets.resize(size_t(kTruncateWindow) * nw + 1);
    hashes.resize(size_t(n) + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  psi->ValueRe[0][0] = 0.0;
  if constexpr (Complex) psi->ValueIm[0][0] = 0.0;
  const uint32_t bits = psi->NBitsKey;
  uint32_t out = 0;
  bool imaginary = false;
  long counts[kTruncatePieces + 1];
  for (uint32_t w0 = 1; w0 <= n; w0 += kTruncateWindow) {
    // The comparison uses the number of elements left, so w1 is capped at n + 1. With n = 300000
    // the windows are [1, 262145) and [262145, 300001).
    const uint32_t w1 = n - w0 + 1 < kTruncateWindow ? n + 1 : w0 + kTruncateWindow;
    const long span = long(w1 - w0);
    // First element of piece p; begin(64) equals w1, so the pieces cover the window without gaps.
    // A full window starting at 1 gives pieces of 4096 elements, the second beginning at 4097.
    const auto begin = [&](long p) { return uint32_t(long(w0) + p * span / kTruncatePieces); };
#pragma omp parallel for schedule(static)
    for (long p = 0; p < kTruncatePieces; ++p) {
      long c = 0;
      for (uint32_t e = begin(p); e < begin(p + 1); ++e) c += KeptAbove<Complex>(*psi, e, t, t2) ? 1 : 0;
      counts[p + 1] = c;
    }
    counts[0] = 0;
    // Turns the counts into start offsets: piece counts 3, 0, 2 become 0, 3, 3, 5. Piece p then
    // fills buffer places counts[p] up to counts[p + 1], so threads never share a place and
    // element order is preserved.
    for (long p = 0; p < kTruncatePieces; ++p) counts[p + 1] += counts[p];
    bool windowImaginary = false;
#pragma omp parallel for schedule(static) reduction(|| : windowImaginary)
    for (long p = 0; p < kTruncatePieces; ++p) {
      long k = counts[p];
      for (uint32_t e = begin(p); e < begin(p + 1); ++e) {
        if (!KeptAbove<Complex>(*psi, e, t, t2)) continue;
        re[size_t(k)] = WaveFunctionRe(*psi, e);
        if constexpr (Complex) {
          im[size_t(k)] = WaveFunctionIm(*psi, e);
          // Tests the imaginary part alone, not the modulus: an element may survive through its
          // real part while its imaginary part is negligible. The flag is reduced over the threads
          // and decides whether real storage suffices.
          if (im[size_t(k)] * im[size_t(k)] > t2) windowImaginary = true;
        }
        std::memcpy(dets.data() + size_t(k) * nw, WaveFunctionDet(*psi, e), nw);
        ++k;
      }
    }
    imaginary = imaginary || windowImaginary;
    const long kept = counts[kTruncatePieces];
#pragma omp parallel for schedule(static)
    for (long k = 0; k < kept; ++k) {
      // At most w0 - 1 elements were kept before this window, so out + 1 + k never passes w0 + k
      // and the write stays inside slots that have already been read.
      const uint32_t e = out + 1 + uint32_t(k);
      WaveFunctionRe(*psi, e) = re[size_t(k)];
      if constexpr (Complex) WaveFunctionIm(*psi, e) = im[size_t(k)];
      const uint8_t* det = dets.data() + size_t(k) * nw;
      std::memcpy(WaveFunctionDet(*psi, e), det, nw);
      // The hash is filed under the new slot number, since the chains are linked after compaction.
      hashes[e] = hash(det, nw, bits);
    }
    out += uint32_t(kept);
  }
  psi->N = out;
  std::vector<uint32_t>& heads = *psi->KeyList.get();
  const long buckets = long(heads.size());
#pragma omp parallel
  {
    // Each thread owns a range of the chain heads and links its elements from the highest down,
    // each in front of its chain: every chain comes out in ascending order.
    const long threads = omp_get_num_threads();
    const long tid = omp_get_thread_num();
    // The ranges adjoin and cover all heads: 1024 heads on 3 threads give 0..341, 341..682 and
    // 682..1024, upper ends excluded.
    const uint32_t h0 = uint32_t(tid * buckets / threads), h1 = uint32_t((tid + 1) * buckets / threads);
    std::fill(heads.begin() + h0, heads.begin() + h1, 0u);
#pragma omp for schedule(static)
    // Slots above the new count held elements before, and their old links must not survive. n is
    // still the old count here, whereas psi->N already holds the new one.
    for (long e = long(out) + 1; e <= long(n); ++e) WaveFunctionLink(*psi, uint32_t(e)) = 0;
    WaveFunctionLink(*psi, 0) = 0;
    // Each thread scans all survivors but links only those whose hash falls in its own range, so
    // no head and no element link is written by two threads and no lock is needed. The unsigned
    // counter stops at 0, which also ends a chain.
    for (uint32_t e = out; e >= 1; --e) {
      const uint32_t h = hashes[e];
      if (h < h0 || h >= h1) continue;
      WaveFunctionLink(*psi, e) = heads[h];
      heads[h] = e;
    }
  }
  WaveFunctionShrinkPages(psi);
  *imaginaryKept = imaginary;
  return true;
}

// The shared pass of the truncations: survivors re-inserted in order onto lower slots; returns
// whether a kept element has an imaginary part above the threshold.
template <bool Complex>
bool Truncate(WaveFunctionType* psi, double t) {
  // The parallel pass uses hash values for NBitsKey bits directly as indices into the heads, so it
  // is taken only when the list has exactly 2^NBitsKey of them. If its buffers cannot be had,
  // control falls through to the serial pass.
  if (psi->N >= kParallelTruncateFrom && korvan::WorthParallel(double(psi->N)) &&
      psi->KeyList.size() == (size_t(1) << psi->NBitsKey)) {
    bool imaginaryKept = false;
    if (TruncateInParallel<Complex>(psi, t, &imaginaryKept)) return imaginaryKept;
  }
  psi->ValueRe[0][0] = 0.0;
  if constexpr (Complex) psi->ValueIm[0][0] = 0.0;
  const uint32_t old_n = psi->N;
  // With the count at zero and all heads empty, the add calls below rebuild the function from slot
  // 1. old_n keeps the range still to be read.
  psi->N = 0;
  std::vector<uint32_t>& heads = *psi->KeyList.get();
  std::fill(heads.begin(), heads.end(), 0u);
  const double t2 = SquaredThreshold(t);
  bool imaginary_kept = false;
  // Slot 0 is the sentinel, no element: re-inserted (a negative threshold keeps its zero) it
  // would take slot 1 before element 1 is read.
  WaveFunctionLink(*psi, 0) = 0;
  for (uint32_t e = 1; e <= old_n; ++e) {
    WaveFunctionLink(*psi, e) = 0;
    const double re = WaveFunctionRe(*psi, e);
    // det points into psi's own storage. That works because fewer than e elements have been
    // re-inserted when e is reached, so the next free slot is at most e and nothing unread is
    // overwritten.
    const uint8_t* det = WaveFunctionDet(*psi, e);
    if constexpr (Complex) {
      const double im = WaveFunctionIm(*psi, e);
      if (!(re * re + im * im > t2)) continue;
      if (ComplexWaveFunctionAddElement(psi, det, re, im) != 0) AllocFailed();
      if (im * im > t2) imaginary_kept = true;
    } else {
      if (!(re > t || -re > t)) continue;
      if (RealWaveFunctionAddElement(psi, det, re) != 0) AllocFailed();
    }
  }
  // Done last, when psi->N is final, so that the storage is fitted to the survivors.
  WaveFunctionShrinkPages(psi);
  return imaginary_kept;
}

}  // namespace

void RealWaveFunctionTruncateBasis(WaveFunctionType* psi, double t) { Truncate<false>(psi, t); }
// Ignores the flag returned by the pass: the function stays complex even if all remaining
// imaginary parts are negligible.
void ComplexWaveFunctionTruncateBasis(WaveFunctionType* psi, double t) { Truncate<true>(psi, t); }
// Drops the imaginary storage when no kept element has a squared imaginary part above the squared
// threshold. With that at 0.01, a lone element 0.5 + 0.05i is kept (0.2525) but becomes the real
// 0.5 (0.0025). A function left empty also turns real.
void ComplexWaveFunctionTruncateBasisAllowReal(WaveFunctionType* psi, double t) {
  if (!Truncate<true>(psi, t)) {
    psi->ValueIm.reset();
    psi->QComplex = 0;
  }
}
void WaveFunctionTruncateBasis(WaveFunctionType* psi, double t) {
  if (psi->QComplex) {
    ComplexWaveFunctionTruncateBasisAllowReal(psi, t);
  } else {
    RealWaveFunctionTruncateBasis(psi, t);
  }
}
// For callers that need the storage kind preserved: QComplex is the same before and after.
void WaveFunctionTruncateBasisDisallowComplexToReal(WaveFunctionType* psi, double t) {
  if (psi->QComplex) {
    ComplexWaveFunctionTruncateBasis(psi, t);
  } else {
    RealWaveFunctionTruncateBasis(psi, t);
  }
}

// Discards the imaginary parts as they are, with no phase rotation and no renormalisation, so the
// norm shrinks by whatever they carried.
int MakeRealWaveFunctionFromComplex(WaveFunctionType in, WaveFunctionType* out) {
  *out = in;
  out->ValueIm.reset();
  out->QComplex = 0;
  return 0;
}

int MakeRealWaveFunctionFromComplexAccordingToNorm(WaveFunctionType in, WaveFunctionType* out) {
  *out = in;
  // A and B become the weights of the real and imaginary parts and C their cross product. The new
  // coefficients l * re + m * im are the real part of psi times (l - i m), so choosing l and m
  // amounts to choosing a global phase; they are chosen to give the real part the largest weight.
  double A = 0.0, B = 0.0, C = 0.0;
  PlainSweepSum(
      in,
      [&in](uint32_t p) {
        const double* re = in.ValueRe[p];
        const double* im = in.ValueIm[p];
        return [re, im](uint32_t s, double& x, double& y, double& z) {
          x += re[s] * re[s];
          y += im[s] * im[s];
          z += re[s] * im[s];
        };
      },
      &A, &B, &C);
  const double D = B - A;
  const double eps = 1.4901161193847656e-08;
  double l, m;
  if (A > B) {
    // A cross term tiny against the weight difference means the parts already lie along the axes,
    // so one part is taken unmixed.
    if (std::fabs(C) < (A - B) * eps) {
      l = 1.0;
      m = 0.0;
    } else {
      // (l, m) is the dominant eigenvector of the matrix {{A, C}, {C, B}}. For A = 4, B = 1, C =
      // 2: D = -3, the root is 5, l = 8 and m = 4, the 2:1 ratio expected when im = re / 2. D is
      // negative in this branch, so subtracting it adds magnitudes and loses no digits.
      l = std::sqrt(D * D + 4 * C * C) - D;
      m = 2 * C;
    }
  } else if (std::fabs(C) < (B - A) * eps) {
    l = 0.0;
    m = 1.0;
  } else {
    // The same direction written for D >= 0, where adding D to the root avoids cancellation. Equal
    // weights with a cross term also land here: A = B = C = 1 gives l = m = 2.
    l = 2 * C;
    m = D + std::sqrt(D * D + 4 * C * C);
  }
  // Equal real and imaginary weights with orthogonal parts (A = B, C = 0) have no dominant
  // direction; the formulas would zero every coefficient. Keep the real parts instead.
  if (l == 0.0 && m == 0.0) l = 1.0;
  // Each new real part depends only on the old pair of the same element, so the sweep may visit
  // elements in any order. It has to run before the imaginary storage is released.
  SweepUpdate(in, [&in, l, m](uint32_t p) {
    double* re = in.ValueRe[p];
    const double* im = in.ValueIm[p];
    return [re, im, l, m](uint32_t s) { re[s] = l * re[s] + m * im[s]; };
  });
  out->ValueIm.reset();
  out->QComplex = 0;
  // l and m carry an arbitrary common scale, so the norm must be restored here.
  RealWaveFunctionNormalize(out);
  return 0;
}

// Expects a complex psi, as the sweep reads ValueIm unconditionally. t is compared with the norm,
// not its square: imaginary parts 0.03 and 0.04 give 0.05 and are dropped for t = 0.1. The test is
// strict, so t = 0 never converts, and the real parts are not rescaled.
void MakeComplexFunctionRealWhenNormSmall(WaveFunctionType* psi, double t) {
  double B = 0.0;
  PlainSweepSum(
      *psi,
      [psi](uint32_t p) {
        const double* im = psi->ValueIm[p];
        return [im](uint32_t s, double& x, double&, double&) { x += im[s] * im[s]; };
      },
      &B, nullptr, nullptr);
  if (t > std::sqrt(B)) {
    psi->ValueIm.reset();
    psi->QComplex = 0;
  }
}

int WaveFunctionChangeNFandNB(WaveFunctionType* psi, unsigned NFnew, unsigned NBnew) {
  if (NFnew == psi->NFermion && NBnew == psi->NBoson) return 0;
  // Summed in 64 bits so that two large counts cannot wrap around and pass the limit.
  if (uint64_t(NFnew) + NBnew > 65536) {
    std::printf("Error in WaveFunctionChangeNFandNB NFnew (%i) + NBnew (%i) larger than 65536 (%i)\n", int(NFnew),
                int(NBnew), int(NFnew + NBnew));
    return 1;
  }
  // The new storage is built beside the old one, so a failure leaves psi as it was.
  WaveFunctionType fresh;
  fresh.NFermion = NFnew;
  fresh.NBoson = NBnew;
  fresh.QComplex = psi->QComplex;
  fresh.NBitsKey = psi->NBitsKey;
  if (WaveFunctionInit(&fresh) != 0) {
    std::printf("Error WaveFunctionInit failed in WaveFunctionChangeNFandNB\n");
    return 1;
  }
  std::memcpy(fresh.name, psi->name, sizeof fresh.name);
  fresh.name[255] = '\0';
  const unsigned fold = WaveFunctionFermionBytes(psi->NFermion);
  const unsigned fnew = WaveFunctionFermionBytes(NFnew);
  const unsigned f = fold < fnew ? fold : fnew;
  const unsigned modes = psi->NFermion < NFnew ? psi->NFermion : NFnew;
  const unsigned bosons = psi->NBoson < NBnew ? psi->NBoson : NBnew;
  std::vector<uint8_t> scratch(fresh.NWord + 1, 0);
  for (uint32_t i = 1; i <= psi->N; ++i) {
    const uint8_t* old = WaveFunctionDet(*psi, i);
    std::memset(scratch.data(), 0, scratch.size());
    std::memcpy(scratch.data(), old, f);
    // The last common byte may hold bits of modes that no longer exist, and these must go before
    // the determinant is hashed. For 10 common modes, 0x7F >> 1 is 0x3F, so the mask 0xC0 keeps
    // modes 8 and 9; for a multiple of 8 the whole byte stays. The f > 0 test keeps modes - 1 from
    // wrapping.
    if (f > 0) scratch[f - 1] &= uint8_t(~(0x7Fu >> ((modes - 1) % 8)));
    // Boson bytes follow the fermion bytes, so their offset moves when the number of fermion bytes
    // changes. Added modes keep the zeros from the memset.
    std::memcpy(scratch.data() + fnew, old + fold, bosons);
    int status;
    if (psi->QComplex) {
      status = ComplexWaveFunctionAddElement(&fresh, scratch.data(), WaveFunctionRe(*psi, i), WaveFunctionIm(*psi, i));
      if (status) std::printf("Error ComplexWaveFunctionAddElement failed in WaveFunctionChangeNFandNB\n");
    } else {
      status = RealWaveFunctionAddElement(&fresh, scratch.data(), WaveFunctionRe(*psi, i));
      if (status) std::printf("Error RealWaveFunctionAddElement failed in WaveFunctionChangeNFandNB\n");
    }
    if (status) {
      WaveFunctionFree(&fresh);
      return 1;
    }
  }
  // The old storage is released only now that every element has been added; psi then takes over
  // the new one.
  WaveFunctionFree(psi);
  *psi = fresh;
  return 0;
}

int QWaveFunctionEqual(const WaveFunctionType* a, const WaveFunctionType* b, double tol) {
  if (a->NFermion != b->NFermion || a->NBoson != b->NBoson) return 0;
  WaveFunctionType difference;
  // The subtraction works in place, so it is done on a copy and a stays as it was. A failed copy
  // or subtraction also yields 0, so 0 does not prove that the functions differ.
  if (WaveFunctionCopy(*a, &difference) != 0) return 0;
  int equal = 0;
  if (WaveFunctionAddMultipliedUnionBasis(&difference, *b, -1.0) == 0) {
    double s;
    WaveFunctionCalculateNormSqr(difference, &s);
    equal = tol >= s ? 1 : 0;
  }
  WaveFunctionFree(&difference);
  return equal;
}

// ---- determinant texts -----------------------------------------------------------------------

std::string DetToString(unsigned NFermion, unsigned NBoson, const uint8_t* det) {
  // Mode 0 is the highest bit of the first byte. For 3 fermion and 1 boson modes the bytes A0 0F
  // give "101 0F", a form StringToDet reads back.
  std::string text;
  text.reserve(NFermion + 2 * NBoson + 1);
  for (unsigned k = 0; k < NFermion; ++k) text += (det[k / 8] & (0x80u >> (k % 8))) ? '1' : '0';
  if (NBoson > 0) {
    text += ' ';
    const unsigned f = WaveFunctionFermionBytes(NFermion);
    char pair[3];
    for (unsigned j = 0; j < NBoson; ++j) {
      std::snprintf(pair, sizeof pair, "%02X", det[f + j]);
      text += pair;
    }
  }
  return text;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Blanks are skipped and counted so that the final length test can allow for them. Errors are only
// printed: a text of the wrong length returns an all-zero determinant, which the caller cannot
// tell from a text of zeros.
std::vector<uint8_t> StringToDet(unsigned NFermion, unsigned NBoson, const char* text) {
  std::vector<uint8_t> det(WaveFunctionNWord(NFermion, NBoson), 0);
  const size_t length = std::strlen(text);
  if (length < size_t(NFermion) + 2 * size_t(NBoson))
    std::printf("Error in StringToDet, length of string(%lu) different from NFermion(%d)+2*NBoson(%d)\n",
                (unsigned long)length, int(NFermion), int(NBoson));
  size_t pos = 0, blanks = 0;
  for (unsigned k = 0; k < NFermion;) {
    if (pos >= length) {
      std::printf("Error in String to Determinant, less elements in determinant then Fermions\n");
      std::fill(det.begin(), det.end(), 0);
      return det;
    }
    const char c = text[pos++];
    if (c == ' ') {
      ++blanks;
      continue;
    }
    if (c == '1') {
      det[k / 8] |= uint8_t(0x80u >> (k % 8));
    } else if (c != '0') {
      // A wrong character is reported but still uses up its mode, which stays empty, and reading
      // goes on.
      std::printf("Error in StringToDet, expected \"1\", \"0\" or \" \" on position %d of the string, got %c\n",
                  int(pos - 1), c);
    }
    ++k;
  }
  const unsigned f = WaveFunctionFermionBytes(NFermion);
  for (unsigned j = 0; j < NBoson && pos < length; ++j) {
    while (pos < length && text[pos] == ' ') {
      ++pos;
      ++blanks;
    }
    if (pos + 2 > length) {
      pos = length + 1;  // ended inside a pair: the length test below refuses the text
      break;
    }
    const int hi = HexDigit(text[pos]), lo = HexDigit(text[pos + 1]);
    if (hi < 0 || lo < 0)
      std::printf("Error in StringToDet, expected a hexadecimal digit on position %d of the string, got %c\n",
                  int(hi < 0 ? pos : pos + 1), hi < 0 ? text[pos] : text[pos + 1]);
    // An invalid digit counts as 0 after the message, so "G1" is stored as 0x01.
    det[f + j] = uint8_t((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
    pos += 2;
  }
  // Catches texts that are too long as well as boson lists that ended early. Blanks after the last
  // mode are never counted, so a trailing blank makes the text fail here.
  if (length != size_t(NFermion) + 2 * size_t(NBoson) + blanks) {
    std::printf("Error in String to Determinant, more elements in determinant then Fermions + Bosons\n");
    std::fill(det.begin(), det.end(), 0);
  }
  return det;
}

// Clears the padding bits behind the last fermion mode and returns 1 if any was set. With 10 modes
// in two bytes, 6 bits are unused and the mask is 0x3F. det is changed in place, so a hash taken
// from it earlier no longer matches.
int CheckDetPhysical(uint8_t* det, unsigned NFermion, unsigned /*NBoson*/) {
  if (NFermion == 0) return 0;
  const unsigned b = WaveFunctionFermionBytes(NFermion);
  const unsigned unused = 8 * b - NFermion;
  const unsigned mask = (1u << unused) - 1u;
  if ((det[b - 1] & mask) == 0) return 0;
  std::printf("Warning: Determinant has electrons in states larger than NFermion (det=%02x allowed=%02x)\n",
              det[b - 1], ~mask & 0xFFu);
  det[b - 1] &= uint8_t(~mask);
  return 1;
}

// Element 0, the sentinel slot, is accepted too. Only the real part is printed, even for a complex
// psi.
void PrintDeterminant(const WaveFunctionType& psi, unsigned element) {
  std::printf("NWord = %u\n", psi.NWord);
  if (element > psi.N) {
    std::printf("Error in PrintDeterminant: element %u outside 0 .. %u\n", element, psi.N);
    return;
  }
  const uint8_t* det = WaveFunctionDet(psi, element);
  for (unsigned i = 0; i < psi.NWord; ++i) std::printf("%X", det[i]);
  std::printf("\t%.4e\n", WaveFunctionRe(psi, element));
}

// ---- from operator strings and bit masks --------------------------------------------------------

int CreateWaveFunctionFromString(WaveFunctionType* psi, const unsigned short* string, unsigned length,
                                 unsigned NFermion, unsigned NBoson, unsigned NBitsKey) {
  // The mode counts, kind and key size must be set before WaveFunctionInit, which sets the storage
  // up from them; NWord is read only afterwards.
  psi->NFermion = NFermion;
  psi->NBoson = NBoson;
  psi->QComplex = 0;
  psi->NBitsKey = NBitsKey;
  if (WaveFunctionInit(psi) != 0) {
    std::printf("WaveFunctionInit failed in CreateWaveFunctionFromString\n");
    return 1;
  }
  std::vector<uint8_t> det(psi->NWord + 1, 0);
  const unsigned f = WaveFunctionFermionBytes(NFermion);
  double factor = 1.0;
  for (unsigned i = 0; i < length; ++i) {
    const unsigned m = string[i];
    if (m >= NFermion + NBoson) {
      std::printf("Error in CreateWaveFunctionFromString mode %u outside 0 .. %d\n", m, int(NFermion + NBoson) - 1);
      return 1;
    }
    if (m < NFermion) {
      const uint8_t bit = uint8_t(0x80u >> (m % 8));
      // A fermion mode can be filled only once; a second creation operator on it would give zero,
      // which is treated as an error.
      if (det[m / 8] & bit) {
        std::printf("Error in CreateWaveFunctionFromString Fermionic part\n");
        return 1;
      }
      // The new operator is moved past the occupied modes of lower index, each exchange giving a
      // factor -1. The string {0, 2} finds one such mode when 2 is added and yields -1, while {2,
      // 0} yields +1.
      unsigned below = 0;
      for (unsigned k = 0; k < m; ++k)
        if (det[k / 8] & (0x80u >> (k % 8))) ++below;
      if (below % 2) factor = -factor;
      det[m / 8] |= bit;
    } else {
      uint8_t& n = det[f + (m - NFermion)];
      // Occupations are stored in one byte, so a further boson would wrap to 0.
      if (n == 255) {
        std::printf("Error in CreateWaveFunctionFromString Fermionic part\n");
        return 1;
      }
      ++n;
      // Raising an occupation from n - 1 to n contributes sqrt(n), taken after the increment. The
      // same boson mode three times gives sqrt(1 * 2 * 3).
      factor *= std::sqrt(double(n));
    }
  }
  return RealWaveFunctionAddElement(psi, det.data(), factor);
}

int IndexToBitMask(int length, const int* indices, int count, std::string* mask) {
  if (length < 0) {
    std::printf("Error in IndexToBitMask: negative length %d\n", length);
    return 1;
  }
  // All indices are checked before the mask is assigned, so an error leaves the caller's string
  // unchanged. Repeated indices are harmless: length 5 with {0, 3, 3} gives "10010".
  for (int i = 0; i < count; ++i) {
    if (indices[i] < 0 || indices[i] >= length) {
      std::printf("Error in IndexToBitMask: index %d outside 0 .. %d\n", indices[i], length - 1);
      return 1;
    }
  }
  mask->assign(size_t(length), '0');
  for (int i = 0; i < count; ++i) (*mask)[size_t(indices[i])] = '1';
  return 0;
}

int BitMaskToIndex(const char* mask, int* count, std::vector<int>* indices) {
  const size_t length = std::strlen(mask);
  // Sized for the worst case of all ones; entries beyond the ones found remain -1 and mark the end
  // of the list.
  indices->assign(length, -1);
  int p = 0;
  size_t w = 0;
  *count = 0;
  // Only "0" and "1" advance the mode number; other characters are skipped. count ends as the
  // number of modes, not of ones: "1 01" gives count 3 and indices {0, 2, -1, -1}.
  for (size_t i = 0; i < length; ++i) {
    if (mask[i] == '1') {
      (*indices)[w++] = p++;
      *count = p;
    } else if (mask[i] == '0') {
      ++p;
      *count = p;
    }
  }
  return 0;
}
