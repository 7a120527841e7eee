// Linear combinations a += lambda b of wave functions under the union, conserve and same basis
// rules, their kind dispatchers, and the deep copy.
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

using wavefunction_detail::SweepUpdate;

namespace {

// Functions from this size on are copied by all threads.
constexpr uint32_t kParallelCopyFrom = 65536;

// Contribution of one source coefficient (br, bi) under the factor (lr, li), by the kinds of
// target (TC) and source (SC).
template <bool TC, bool SC>
inline void Contribution(double lr, double li, double br, double bi, double* vr, double* vi) {
  if constexpr (!TC) {
    *vr = lr * br;
    *vi = 0.0;
  } else if constexpr (!SC) {
    *vr = lr * br;
    *vi = li * br;
  } else {
    *vr = lr * br - li * bi;
    *vi = lr * bi + li * br;
  }
}

template <bool SC>
inline void SourceValue(const WaveFunctionType& b, uint32_t e, double* br, double* bi) {
  *br = WaveFunctionRe(b, e);
  *bi = SC ? WaveFunctionIm(b, e) : 0.0;
}

inline bool BelowConserveThreshold(bool complex_contribution, double vr, double vi) {
  if (!complex_contribution) return vr < 2.2250738585072014e-307 && -vr < 2.2250738585072014e-307;
  return vr * vr + vi * vi < 2.2250738585072014e-306;
}

// Union rule: b's elements from the highest number down, each inserted into a. A failed insert
// takes the contributions already made back, so a keeps its coefficients (up to rounding).
// b's determinants are read with a's size: functions over different modes cannot be combined.
bool SameModes(const WaveFunctionType& a, const WaveFunctionType& b) {
  if (a.NWord == b.NWord) return true;
  std::printf("Error in WaveFunctionAdd: determinants of %u and %u bytes\n", a.NWord, b.NWord);
  return false;
}

// Element j of b's contribution taken back out of a (on exhausted memory, so that a is left with
// the values it had).
template <bool TC, bool SC>
void TakeBack(WaveFunctionType* a, const WaveFunctionType& b, uint32_t j, double lr, double li) {
  double br, bi, vr, vi;
  SourceValue<SC>(b, j, &br, &bi);
  Contribution<TC, SC>(lr, li, br, bi, &vr, &vi);
  if constexpr (TC) {
    ComplexWaveFunctionAddElementConserveBasis(*a, WaveFunctionDet(b, j), -vr, -vi);
  } else {
    RealWaveFunctionAddElementConserveBasis(a, WaveFunctionDet(b, j), -vr);
  }
}

// Functions from this size on are looked up in a by all threads before the union's appends.
constexpr uint32_t kParallelUnionFrom = 65536;

// The union below for a large b: b's elements looked up in a by all threads, those a lacks
// appended one by one from the highest number down (the same numbers as below), then the others
// added by all threads (each element of a takes at most one contribution, the same sum). False,
// a untouched, when the lookup's array cannot be had; *status as for UnionAdd otherwise.
template <bool TC, bool SC>
bool UnionAddInParallel(WaveFunctionType* a, const WaveFunctionType& b, double lr, double li, int* status) {
  const uint32_t n = b.N;
  std::vector<uint32_t> at;
  try {
    at.resize(size_t(n) + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const WaveFunctionType& target = *a;
#pragma omp parallel for schedule(static)
  for (long i = 1; i <= long(n); ++i) at[size_t(i)] = WaveFunctionIndexDet(&target, WaveFunctionDet(b, uint32_t(i)));
  *status = 0;
  for (uint32_t i = n; i >= 1; --i) {
    if (at[i] != 0) continue;
    double br, bi, vr, vi;
    SourceValue<SC>(b, i, &br, &bi);
    Contribution<TC, SC>(lr, li, br, bi, &vr, &vi);
    const uint8_t* det = WaveFunctionDet(b, i);
    if ((TC ? ComplexWaveFunctionAddElement(a, det, vr, vi) : RealWaveFunctionAddElement(a, det, vr)) == 0) continue;
    // Out of memory: the elements appended so far go back to zero, the others were not touched.
    for (uint32_t j = n; j > i; --j)
      if (at[j] == 0) TakeBack<TC, SC>(a, b, j, lr, li);
    *status = 1;
    return true;
  }
  const WaveFunctionType& grown = *a;
#pragma omp parallel for schedule(static)
  for (long i = 1; i <= long(n); ++i) {
    const uint32_t k = at[size_t(i)];
    if (k == 0) continue;
    double br, bi, vr, vi;
    SourceValue<SC>(b, uint32_t(i), &br, &bi);
    Contribution<TC, SC>(lr, li, br, bi, &vr, &vi);
    WaveFunctionRe(grown, k) += vr;
    if constexpr (TC) WaveFunctionIm(grown, k) += vi;
  }
  return true;
}

template <bool TC, bool SC>
int UnionAdd(WaveFunctionType* a, const WaveFunctionType& b, double lr, double li) {
  if (!SameModes(*a, b)) return 1;
  if (b.N >= kParallelUnionFrom && korvan::WorthParallel(double(b.N))) {
    int status = 0;
    if (UnionAddInParallel<TC, SC>(a, b, lr, li, &status)) return status;
  }
  for (uint32_t i = b.N; i >= 1; --i) {
    double br, bi, vr, vi;
    SourceValue<SC>(b, i, &br, &bi);
    Contribution<TC, SC>(lr, li, br, bi, &vr, &vi);
    const uint8_t* det = WaveFunctionDet(b, i);
    const int status = TC ? ComplexWaveFunctionAddElement(a, det, vr, vi) : RealWaveFunctionAddElement(a, det, vr);
    if (status == 0) continue;
    for (uint32_t j = b.N; j > i; --j) TakeBack<TC, SC>(a, b, j, lr, li);
    return 1;
  }
  return 0;
}

// Conserve rule: contributions to determinants a lacks are dropped; atomic adds, a's basis read only.
// TC false means only ValueRe of a changes (a may be of either kind).
template <bool TC, bool SC>
void ConserveAdd(WaveFunctionType* a, const WaveFunctionType& b, double lr, double li) {
  if (!SameModes(*a, b)) return;
  const WaveFunctionType& t = *a;
  const long n = long(b.N);
  const bool complex_contribution = TC;
#pragma omp parallel for schedule(static) if(korvan::WorthParallel(double(n)))
  for (long i = 1; i <= n; ++i) {
    double br, bi, vr, vi;
    SourceValue<SC>(b, uint32_t(i), &br, &bi);
    Contribution<TC, SC>(lr, li, br, bi, &vr, &vi);
    if (BelowConserveThreshold(complex_contribution, vr, vi)) continue;
    const uint32_t k = WaveFunctionIndexDet(&t, WaveFunctionDet(b, uint32_t(i)));
    if (k == 0) continue;
    double& re = WaveFunctionRe(t, k);
#pragma omp atomic update
    re += vr;
    if constexpr (TC) {
      double& im = WaveFunctionIm(t, k);
#pragma omp atomic update
      im += vi;
    }
  }
}

// Same rule: entry by entry over a's pages, b read at the same page and slot.
template <bool TC, bool SC>
void SameAdd(const WaveFunctionType& a, const WaveFunctionType& b, double lr, double li) {
  SweepUpdate(a, [&a, &b, lr, li](uint32_t p) {
    double* ar = a.ValueRe[p];
    double* ai = TC ? a.ValueIm[p] : nullptr;
    const double* br = b.ValueRe[p];
    const double* bi = SC ? b.ValueIm[p] : nullptr;
    return [ar, ai, br, bi, lr, li](uint32_t s) {
      if constexpr (!TC) {
        ar[s] += lr * br[s];
      } else if constexpr (!SC) {
        ar[s] += lr * br[s];
        ai[s] += li * br[s];
      } else {
        ar[s] += lr * br[s] - li * bi[s];
        ai[s] += lr * bi[s] + li * br[s];
      }
    };
  });
}

bool FactorIsComplex(double re, double im) {
  return std::fabs(im) > 2.220446049250313e-16 * std::fabs(re) + 2.2250738585072014e-308;
}

int Promote(WaveFunctionType* a, const char* where) {
  if (MakeComplexWaveFunctionFromReal(a, *a) != 0) {
    std::printf("MakeComplexWaveFunctionFromReal failed in %s\n", where);
    return 1;
  }
  return 0;
}

enum class Rule { kUnion, kConserve, kSame };

// Plain and real-factor dispatch, all rules.
int DispatchReal(Rule rule, WaveFunctionType* a, const WaveFunctionType& b, double x, const char* where) {
  if (b.QComplex && !a->QComplex && Promote(a, where) != 0) return 1;
  switch (rule) {
    case Rule::kUnion:
      if (b.QComplex) return UnionAdd<true, true>(a, b, x, 0.0);
      return a->QComplex ? UnionAdd<true, false>(a, b, x, 0.0) : UnionAdd<false, false>(a, b, x, 0.0);
    case Rule::kConserve:
      if (b.QComplex) {
        ConserveAdd<true, true>(a, b, x, 0.0);
      } else {
        ConserveAdd<false, false>(a, b, x, 0.0);
      }
      return 0;
    case Rule::kSame:
      if (b.QComplex) {
        SameAdd<true, true>(*a, b, x, 0.0);
      } else {
        SameAdd<false, false>(*a, b, x, 0.0);
      }
      return 0;
  }
  return 0;
}

// Complex-factor dispatch, all rules.
int DispatchComplex(Rule rule, WaveFunctionType* a, const WaveFunctionType& b, double re, double im,
                    const char* where, const char* where_real_factor) {
  const bool complex_factor = FactorIsComplex(re, im);
  if (!a->QComplex) {
    if (!b.QComplex && !complex_factor) return DispatchReal(rule, a, b, re, where_real_factor);
    if (Promote(a, complex_factor ? where : where_real_factor) != 0) return 1;
  }
  switch (rule) {
    case Rule::kUnion:
      return b.QComplex ? UnionAdd<true, true>(a, b, re, im) : UnionAdd<true, false>(a, b, re, im);
    case Rule::kConserve:
      if (b.QComplex) {
        ConserveAdd<true, true>(a, b, re, im);
      } else {
        ConserveAdd<true, false>(a, b, re, im);
      }
      return 0;
    case Rule::kSame:
      if (b.QComplex) {
        SameAdd<true, true>(*a, b, re, im);
      } else {
        SameAdd<true, false>(*a, b, re, im);
      }
      return 0;
  }
  return 0;
}

}  // namespace

// ---- dispatchers --------------------------------------------------------------------------------

int WaveFunctionAddUnionBasis(WaveFunctionType* a, WaveFunctionType b) {
  return DispatchReal(Rule::kUnion, a, b, 1.0, "WaveFunctionAddUnionBasis");
}
int WaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  return DispatchReal(Rule::kUnion, a, b, x, "WaveFunctionAddMultipliedUnionBasis");
}
int WaveFunctionAddComplexMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im) {
  return DispatchComplex(Rule::kUnion, a, b, re, im, "WaveFunctionAddComplexMultipliedUnionBasis",
                         "WaveFunctionAddMultipliedUnionBasis");
}
int WaveFunctionAddAnyMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  return WaveFunctionAddMultipliedUnionBasis(a, b, x);
}
int WaveFunctionAddAnyMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, Complex16 z) {
  return WaveFunctionAddComplexMultipliedUnionBasis(a, b, z.re, z.im);
}
int WaveFunctionAddConserveBasis(WaveFunctionType* a, WaveFunctionType b) {
  return DispatchReal(Rule::kConserve, a, b, 1.0, "WaveFunctionAddConserveBasis");
}
int WaveFunctionAddMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  return DispatchReal(Rule::kConserve, a, b, x, "WaveFunctionAddMultipliedConserveBasis");
}
int WaveFunctionAddComplexMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im) {
  return DispatchComplex(Rule::kConserve, a, b, re, im, "WaveFunctionAddComplexMultipliedConserveBasis",
                         "WaveFunctionAddComplexMultipliedConserveBasis");
}
int WaveFunctionAddSameBasis(WaveFunctionType* a, WaveFunctionType b) {
  return DispatchReal(Rule::kSame, a, b, 1.0, "WaveFunctionAddSameBasis");
}
int WaveFunctionAddMultipliedSameBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  return DispatchReal(Rule::kSame, a, b, x, "WaveFunctionAddMultipliedSameBasis");
}
int WaveFunctionAddComplexMultipliedSameBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im) {
  return DispatchComplex(Rule::kSame, a, b, re, im, "WaveFunctionAddComplexMultipliedSameBasis",
                         "WaveFunctionAddComplexMultipliedSameBasis");
}

// ---- members --------------------------------------------------------------------------------------

int RealWaveFunctionAddUnionBasis(WaveFunctionType* a, WaveFunctionType b) { return UnionAdd<false, false>(a, b, 1.0, 0.0); }
int RealWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  return UnionAdd<false, false>(a, b, x, 0.0);
}
int ComplexWaveFunctionAddUnionBasis(WaveFunctionType* a, WaveFunctionType b) { return UnionAdd<true, true>(a, b, 1.0, 0.0); }
int ComplexWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  return UnionAdd<true, true>(a, b, x, 0.0);
}
int ComplexWaveFunctionAddComplexMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im) {
  return UnionAdd<true, true>(a, b, re, im);
}
int ComplexRealWaveFunctionAddUnionBasis(WaveFunctionType* a, WaveFunctionType b) {
  return UnionAdd<true, false>(a, b, 1.0, 0.0);
}
int ComplexRealWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  return UnionAdd<true, false>(a, b, x, 0.0);
}
int ComplexRealWaveFunctionAddComplexMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double re,
                                                          double im) {
  return UnionAdd<true, false>(a, b, re, im);
}
int RealWaveFunctionAddComplexMultipliedUnionBasis(WaveFunctionType* a, WaveFunctionType b, double re, double im) {
  return UnionAdd<true, false>(a, b, re, im);
}
void RealWaveFunctionAddConserveBasis(WaveFunctionType* a, WaveFunctionType b) { ConserveAdd<false, false>(a, b, 1.0, 0.0); }
void RealWaveFunctionAddMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  ConserveAdd<false, false>(a, b, x, 0.0);
}
void ComplexWaveFunctionAddConserveBasis(WaveFunctionType* a, WaveFunctionType b) { ConserveAdd<true, true>(a, b, 1.0, 0.0); }
void ComplexWaveFunctionAddMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double x) {
  ConserveAdd<true, true>(a, b, x, 0.0);
}
void ComplexWaveFunctionAddComplexMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double re,
                                                          double im) {
  ConserveAdd<true, true>(a, b, re, im);
}
void ComplexRealWaveFunctionAddComplexMultipliedConserveBasis(WaveFunctionType* a, WaveFunctionType b, double re,
                                                              double im) {
  ConserveAdd<true, false>(a, b, re, im);
}
void RealWaveFunctionAddSameBasis(WaveFunctionType a, WaveFunctionType b) { SameAdd<false, false>(a, b, 1.0, 0.0); }
void RealWaveFunctionAddMultipliedSameBasis(WaveFunctionType a, WaveFunctionType b, double x) {
  SameAdd<false, false>(a, b, x, 0.0);
}
void ComplexWaveFunctionAddSameBasis(WaveFunctionType a, WaveFunctionType b) { SameAdd<true, true>(a, b, 1.0, 0.0); }
void ComplexWaveFunctionAddMultipliedSameBasis(WaveFunctionType a, WaveFunctionType b, double x) {
  SameAdd<true, true>(a, b, x, 0.0);
}
void ComplexWaveFunctionAddComplexMultipliedSameBasis(WaveFunctionType a, WaveFunctionType b, double re, double im) {
  SameAdd<true, true>(a, b, re, im);
}
void ComplexRealWaveFunctionAddComplexMultipliedSameBasis(WaveFunctionType a, WaveFunctionType b, double re,
                                                          double im) {
  SameAdd<true, false>(a, b, re, im);
}

// ---- deep copy ----------------------------------------------------------------------------------

int WaveFunctionCopy(WaveFunctionType src, WaveFunctionType* dst) {
  dst->NFermion = src.NFermion;
  dst->NBoson = src.NBoson;
  dst->QComplex = src.QComplex;
  dst->NBitsKey = src.NBitsKey;
  if (WaveFunctionInit(dst) != 0) {
    std::printf("WaveFunctionInit failed in WaveFunctionCopy\n");
    return 1;
  }
  WavefunctionSetName(dst, src.name);
  // A large function is copied by all threads into the places the union would give it (src's
  // elements from the highest number down), and chained as those appends chain it.
  if (src.N >= kParallelCopyFrom && dst->N == 0 && dst->QComplex == src.QComplex && dst->NWord == src.NWord) {
    const bool complex = src.QComplex != 0;
    const uint32_t N = src.N;
    if (WaveFunctionGrowPagesFor(dst, N, complex) != 0) {
      std::printf("WaveFunctionAddUnionBasis failed in WaveFunctionCopy\n");
      WaveFunctionFree(dst);
      return 1;
    }
    const unsigned nw = src.NWord;
#pragma omp parallel for schedule(static)
    for (long k = 1; k <= long(N); ++k) {
      const uint32_t i = N + 1 - uint32_t(k);
      double br, bi, vr, vi;
      if (complex) {
        SourceValue<true>(src, i, &br, &bi);
        Contribution<true, true>(1.0, 0.0, br, bi, &vr, &vi);
        WaveFunctionIm(*dst, uint32_t(k)) = vi;
      } else {
        SourceValue<false>(src, i, &br, &bi);
        Contribution<false, false>(1.0, 0.0, br, bi, &vr, &vi);
      }
      WaveFunctionRe(*dst, uint32_t(k)) = vr;
      WaveFunctionDetCopy(WaveFunctionDet(*dst, uint32_t(k)), WaveFunctionDet(src, i), nw);
    }
    dst->N = N;
    WaveFunctionRebuildChains(*dst);
    return 0;
  }
  if (WaveFunctionAddUnionBasis(dst, src) != 0) {
    std::printf("WaveFunctionAddUnionBasis failed in WaveFunctionCopy\n");
    WaveFunctionFree(dst);
    return 1;
  }
  return 0;
}
