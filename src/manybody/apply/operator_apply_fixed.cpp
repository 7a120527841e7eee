// O|psi> projected onto a fixed basis: psi's own (shared), one the caller prepared, or, for a
// single determinant, the basis of the output. Nothing grows: the threads add into sums of their
// own that are joined in thread order (or, for outputs too large to copy, straight into the
// coefficients with atomic additions), and take no lock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <omp.h>

#include "host/parallel_work.h"
#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"

namespace korvan::apply {
namespace {

// Drop test of a value bound for a fixed basis: the squared rule for complex outputs.
template <bool OutC>
inline bool Negligible(double re, double im) {
  if constexpr (OutC) return re * re + im * im < kSquaredZero;
  else return std::fabs(re) < kFactorZero;
}

inline void AtomicAdd(double& target, double x) {
#pragma omp atomic update
  target += x;
}

// Above this much memory for the threads' own sums (beside the output) the threads add straight
// into the output with atomic additions, in the order they come. This path runs where the matrix
// did not fit its budget, so memory is short already: the sums stay a fraction of what the
// solver's own functions take beside them (about 4.8 M determinants at 8 threads, real).
constexpr double kOwnSumsMaximalBytes = 256.0 * 1024.0 * 1024.0;

// Adds P O|psi> into the coefficients `out` (already zero) on the basis `target` element by
// element: (O psi)_e = sum_j <e|O|j> psi_j = sum_j <j|O^T|e> psi_j, the terms of the transpose
// applied to e's determinant and each j looked up in psi. Every element is summed by one thread, in
// the order of the transpose's terms, so that the product is the same bits at every thread count
// (the sums of the scatter below followed the threads: their shares, or the order atomic additions
// came in, which changed the states of the ground-state search in their last bits from run to run).
// False, with nothing done, when the transpose cannot be made.
template <OpKind K, bool PsiC, bool OutC>
bool GatherApply(const OperatorType& O, const WaveFunctionType& psi, const BasisView& target, const CoefView& out) {
  OperatorType T;
  if (OperatorTranspose(O, &T) != 0) {
    FreeOperator(&T);
    return false;
  }
  struct Held {
    OperatorType* op;
    ~Held() { FreeOperator(op); }
  } held{&T};
  if (OperatorLetter(T.QComplex) != K) return false;
  const unsigned n = target.n;
  const unsigned nw = psi.NWord;
  const unsigned nf = T.NFermion;
  const BasisView source(psi);
  const CoefView coef(psi);
  const TermTable<K> terms(T, uint64_t(n));
  const bool parallel = korvan::WorthParallel(double(n) * double(terms.Size()));
  const size_t width = std::max(nw, 1u);
  std::vector<uint8_t> scratchStore(size_t(std::max(parallel ? omp_get_max_threads() : 1, 1)) * width);
#pragma omp parallel if(parallel)
  {
    uint8_t* scratch = scratchStore.data() + size_t(omp_get_thread_num()) * width;
#pragma omp for schedule(static)
    for (long e = 1; e <= long(n); ++e) {
      const uint8_t* det = target.Det(unsigned(e));
      double sumRe = 0.0, sumIm = 0.0;
      terms.ForEach(det, [&](const Term& t) {
        DetCopy(scratch, det, nw);
        const double f = Ladder(scratch, t.codes, t.length, nf);
        if (f == 0.0) return true;
        const unsigned j = source.Find(scratch);
        if (j == 0) return true;
        double re, im;
        ContributionValue<PsiC>(t, f, coef.Re(j), PsiC ? coef.Im(j) : 0.0, re, im);
        if (Negligible<OutC>(re, im)) return true;
        sumRe += re;
        if constexpr (OutC) sumIm += im;
        return true;
      });
      out.Re(unsigned(e)) += sumRe;
      if constexpr (OutC) out.Im(unsigned(e)) += sumIm;
    }
  }
  return true;
}

// Adds P O|psi> into the coefficients `out` (already zero) on the basis `target`. The first thread
// adds into `out` itself and every other thread into a sum of its own; these are added into `out`
// in thread order, so that the numbers are the same from run to run at one thread count (atomic
// additions in the order the threads come changed energies in the last digits between runs).
template <OpKind K, bool PsiC, bool OutC>
void FixedBasisApply(const OperatorType& O, const WaveFunctionType& psi, const BasisView& target, const CoefView& out) {
  if (GatherApply<K, PsiC, OutC>(O, psi, target, out)) return;
  const long N = psi.N;
  const unsigned nw = psi.NWord;
  const unsigned nf = O.NFermion;
  const unsigned n = target.n;
  const BasisView source(psi);
  const CoefView coef(psi);
  const TermTable<K> terms(O, uint64_t(N));
  const bool parallel = korvan::WorthParallel(double(N) * double(terms.Size()));
  const int maxThreads = parallel ? omp_get_max_threads() : 1;
  constexpr int parts = OutC ? 2 : 1;
  // One array per thread after the first: real parts then imaginary parts, n + 1 entries each.
  std::vector<std::unique_ptr<double[]>> own;
  // Only where the output basis is no larger than psi's (the solvers' products on a function's own
  // basis): clearing and joining every thread's copy of a far larger output would cost more than
  // the product.
  if (maxThreads > 1 && n <= uint64_t(N) &&
      double(maxThreads - 1) * double(parts) * (double(n) + 1.0) * sizeof(double) <= kOwnSumsMaximalBytes) {
    try {
      own.resize(size_t(maxThreads - 1));
      for (auto& sums : own) sums.reset(new double[size_t(parts) * (size_t(n) + 1)]);
    } catch (const std::bad_alloc&) {
      own.clear();
    }
  }
  const bool ownSums = !own.empty();
  // Every thread's determinant scratch made here: memory that runs out inside the region would end
  // the program, after other threads had added their part into `out`.
  const size_t width = std::max(nw, 1u);
  std::vector<uint8_t> scratchStore(size_t(std::max(maxThreads, 1)) * width);
#pragma omp parallel if(parallel)
  {
    const int thread = omp_get_thread_num();
    const int team = omp_get_num_threads();
    double* sumRe = nullptr;
    double* sumIm = nullptr;
    if (ownSums && thread > 0) {
      sumRe = own[size_t(thread - 1)].get();
      std::memset(sumRe, 0, size_t(parts) * (size_t(n) + 1) * sizeof(double));
      if constexpr (OutC) sumIm = sumRe + (size_t(n) + 1);
    }
    uint8_t* scratch = scratchStore.data() + size_t(thread) * width;
#pragma omp for schedule(static)
    for (long j = 1; j <= N; ++j) {
      const uint8_t* src = source.Det(unsigned(j));
      const double a = coef.Re(unsigned(j));
      const double b = PsiC ? coef.Im(unsigned(j)) : 0.0;
      terms.ForEach(src, [&](const Term& t) {
        DetCopy(scratch, src, nw);
        const double f = Ladder(scratch, t.codes, t.length, nf);
        if (f == 0.0) return true;
        double re, im;
        ContributionValue<PsiC>(t, f, a, b, re, im);
        if (Negligible<OutC>(re, im)) return true;
        const unsigned e = target.Find(scratch);
        if (e == 0) return true;
        if (sumRe != nullptr) {
          sumRe[e] += re;
          if constexpr (OutC) sumIm[e] += im;
        } else if (ownSums || team == 1) {
          out.Re(e) += re;
          if constexpr (OutC) out.Im(e) += im;
        } else {
          AtomicAdd(out.Re(e), re);
          if constexpr (OutC) AtomicAdd(out.Im(e), im);
        }
        return true;
      });
    }
    if (ownSums && team > 1) {
      // The implied barrier of the loop above ends every thread's own additions.
#pragma omp for schedule(static)
      for (long e = 1; e <= long(n); ++e) {
        double re = out.Re(unsigned(e));
        for (int t = 0; t + 1 < team; ++t) re += own[size_t(t)][e];
        out.Re(unsigned(e)) = re;
        if constexpr (OutC) {
          double im = out.Im(unsigned(e));
          for (int t = 0; t + 1 < team; ++t) im += own[size_t(t)][size_t(n) + 1 + size_t(e)];
          out.Im(unsigned(e)) = im;
        }
      }
    }
  }
}

void ClearCoefficients(WaveFunctionType* Opsi) {
  const long pages = Opsi->NBlok;
  const bool complexOut = Opsi->QComplex != 0;
  const CoefView out(*Opsi);
#pragma omp parallel for schedule(static) if(pages >= 8)
  for (long p = 0; p < pages; ++p) {
    std::memset(out.re[p], 0, kPageSize * sizeof(double));
    if (complexOut) std::memset(out.im[p], 0, kPageSize * sizeof(double));
  }
}

// The conserve-basis kinds: Opsi shares psi's basis and gets its own zeroed coefficients.
template <OpKind K, bool PsiC, bool OutC>
int ConserveBasisKernel(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  Opsi->N = psi.N;
  Opsi->NBlok = psi.NBlok;
  Opsi->NFermion = psi.NFermion;
  Opsi->NBoson = psi.NBoson;
  Opsi->NWord = psi.NWord;
  Opsi->Next = psi.Next;
  Opsi->Determinant = psi.Determinant;
  Opsi->NBitsKey = psi.NBitsKey;
  Opsi->KeyList = psi.KeyList;
  Opsi->QComplex = OutC ? 1 : 0;
  Opsi->ValueRe.reset();
  Opsi->ValueIm.reset();
  auto fail = [&](const char* text) {
    std::puts(text);
    std::fflush(stdout);
    Opsi->ValueRe.reset();
    Opsi->ValueIm.reset();
    Opsi->N = 0;
    Opsi->NBlok = 0;
    return 1;
  };
  if (!Opsi->ValueRe.MakeNew() || !Opsi->ValueRe->ReserveTable(psi.NBlok))
    return fail(OutC ? "alloc failed OperatorPsiConserveBasis 01Re" : "alloc failed OperatorPsiConserveBasis 01");
  if (OutC && (!Opsi->ValueIm.MakeNew() || !Opsi->ValueIm->ReserveTable(psi.NBlok)))
    return fail("alloc failed OperatorPsiConserveBasis 01Im");
  for (unsigned p = 0; p < psi.NBlok; ++p) {
    if (!Opsi->ValueRe->AddPage(kPageSize, true)) return fail("alloc failed OperatorPsiConserveBasis 02");
    if (OutC && !Opsi->ValueIm->AddPage(kPageSize, true)) return fail("alloc failed OperatorPsiConserveBasis 02");
  }
  const BasisView target(*Opsi);
  const CoefView out(*Opsi);
  FixedBasisApply<K, PsiC, OutC>(O, psi, target, out);
  return 0;
}

// The pre-allocated kinds: Opsi's basis is fixed by the caller; its kind is fitted first.
template <OpKind K, bool PsiC>
int PreAllocatedKernel(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  constexpr bool OutC = !(K == OpKind::R && !PsiC);
  if constexpr (!OutC) {
    if (Opsi->QComplex != 0) {
      Opsi->ValueIm.reset();
      Opsi->QComplex = 0;
    }
  } else {
    if (Opsi->QComplex == 0 && MakeComplexWaveFunctionFromReal(Opsi, *Opsi) != 0) {
      std::puts(PsiC ? "OperatorPsiConserveBasisPreAllocatedCC called with allocation of Opsi being real.\n"
                       "Allocation faild when tried to expand real to complex"
                     : "OperatorPsiConserveBasisPreAllocatedCR called with allocation of Opsi being real.\n"
                       "Allocation faild when tried to expand real to complex");
      return 1;
    }
  }
  ClearCoefficients(Opsi);
  const BasisView target(*Opsi);
  const CoefView out(*Opsi);
  FixedBasisApply<K, PsiC, OutC>(O, psi, target, out);
  return 0;
}

// One determinant with coefficient 1 onto Opsi's basis, on the calling thread.
template <OpKind K, bool OutC>
void DeterminantKernelOnce(const OperatorType& O, const unsigned char* det, WaveFunctionType* Opsi) {
  const unsigned nw = Opsi->NWord;
  const CoefView out(*Opsi);
  for (unsigned p = 0; p < Opsi->NBlok; ++p) {
    std::memset(out.re[p], 0, kPageSize * sizeof(double));
    if (Opsi->QComplex != 0) std::memset(out.im[p], 0, kPageSize * sizeof(double));
  }
  std::vector<uint8_t> scratchStore(nw == 0 ? 1 : nw);
  uint8_t* scratch = scratchStore.data();
  const BasisView target(*Opsi);
  const TermTable<K> terms(O);
  const uint8_t* src = det;
  terms.ForEach(src, [&](const Term& t) {
    DetCopy(scratch, det, nw);
    const double f = Ladder(scratch, t.codes, t.length, O.NFermion);
    if (f == 0.0) return true;
    double re, im;
    ContributionValue<false>(t, f, 1.0, 0.0, re, im);
    if (Negligible<OutC>(re, im)) return true;
    const unsigned e = target.Find(scratch);
    if (e == 0) return true;
    AtomicAdd(out.Re(e), re);
    if constexpr (OutC) AtomicAdd(out.Im(e), im);  // 0 for a real operator
    return true;
  });
}

// 0, or 1 when its views, scratch or term table cannot be made. The callers are the threads of a
// team (one column of a dense matrix each), where neither a bad_alloc nor an exit may leave the
// thread.
template <OpKind K, bool OutC>
int DeterminantKernel(const OperatorType& O, const unsigned char* det, WaveFunctionType* Opsi) {
  try {
    DeterminantKernelOnce<K, OutC>(O, det, Opsi);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace korvan::apply

namespace ka = korvan::apply;
using ka::OpKind;

#define KORVAN_CONSERVE(XY, K, PC, OC)                                                                      \
  int OperatorPsiConserveBasis##XY(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) { \
    return ka::ConserveBasisKernel<K, PC, OC>(O, psi, Opsi);                                               \
  }
KORVAN_CONSERVE(RR, OpKind::R, false, false)
KORVAN_CONSERVE(RC, OpKind::R, true, true)
KORVAN_CONSERVE(CR, OpKind::C, false, true)
KORVAN_CONSERVE(CC, OpKind::C, true, true)
KORVAN_CONSERVE(MR, OpKind::M, false, true)
KORVAN_CONSERVE(MC, OpKind::M, true, true)
#undef KORVAN_CONSERVE

int OperatorPsiConserveBasis(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R: return psiC ? OperatorPsiConserveBasisRC(O, psi, Opsi) : OperatorPsiConserveBasisRR(O, psi, Opsi);
    case OpKind::C: return psiC ? OperatorPsiConserveBasisCC(O, psi, Opsi) : OperatorPsiConserveBasisCR(O, psi, Opsi);
    default: return psiC ? OperatorPsiConserveBasisMC(O, psi, Opsi) : OperatorPsiConserveBasisMR(O, psi, Opsi);
  }
}

#define KORVAN_PREALLOCATED(XY, K, PC)                                                                \
  int OperatorPsiConserveBasisPreAllocated##XY(const OperatorType* O, const WaveFunctionType* psi,      \
                                               WaveFunctionType* Opsi) {                               \
    return ka::PreAllocatedKernel<K, PC>(*O, *psi, Opsi);                                              \
  }
KORVAN_PREALLOCATED(RR, OpKind::R, false)
KORVAN_PREALLOCATED(RC, OpKind::R, true)
KORVAN_PREALLOCATED(CR, OpKind::C, false)
KORVAN_PREALLOCATED(CC, OpKind::C, true)
KORVAN_PREALLOCATED(MR, OpKind::M, false)
KORVAN_PREALLOCATED(MC, OpKind::M, true)
#undef KORVAN_PREALLOCATED

int OperatorPsiConserveBasisPreAllocated(const OperatorType* O, const WaveFunctionType* psi, WaveFunctionType* Opsi) {
  const bool psiC = psi->QComplex != 0;
  switch (ka::OperatorLetter(O->QComplex)) {
    case OpKind::R:
      return psiC ? OperatorPsiConserveBasisPreAllocatedRC(O, psi, Opsi) : OperatorPsiConserveBasisPreAllocatedRR(O, psi, Opsi);
    case OpKind::C:
      return psiC ? OperatorPsiConserveBasisPreAllocatedCC(O, psi, Opsi) : OperatorPsiConserveBasisPreAllocatedCR(O, psi, Opsi);
    default:
      return psiC ? OperatorPsiConserveBasisPreAllocatedMC(O, psi, Opsi) : OperatorPsiConserveBasisPreAllocatedMR(O, psi, Opsi);
  }
}

int OperatorDeterminantPreAllocatedRR(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi) {
  return ka::DeterminantKernel<OpKind::R, false>(*O, det, Opsi);
}
int OperatorDeterminantPreAllocatedRC(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi) {
  return ka::DeterminantKernel<OpKind::R, true>(*O, det, Opsi);
}
int OperatorDeterminantPreAllocatedCC(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi) {
  return ka::DeterminantKernel<OpKind::C, true>(*O, det, Opsi);
}
int OperatorDeterminantPreAllocatedMC(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi) {
  return ka::DeterminantKernel<OpKind::M, true>(*O, det, Opsi);
}

int OperatorDeterminantPreAllocated(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi) {
  const bool outC = Opsi->QComplex != 0;
  switch (ka::OperatorLetter(O->QComplex)) {
    case OpKind::R:
      return outC ? OperatorDeterminantPreAllocatedRC(O, det, Opsi) : OperatorDeterminantPreAllocatedRR(O, det, Opsi);
    case OpKind::C:
      if (!outC) {
        std::puts("Can't store result of complex operator times determinant in real function");
        return 1;
      }
      return OperatorDeterminantPreAllocatedCC(O, det, Opsi);
    default:
      if (!outC) {
        std::puts("Can't store result of mixed complex/real operator times determinant in real function");
        return 1;
      }
      return OperatorDeterminantPreAllocatedMC(O, det, Opsi);
  }
}
