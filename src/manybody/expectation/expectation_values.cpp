// Expectation values, squared expectation values (plain and through a restriction projector) and
// transition elements: one parallel walk over the ket's determinants and the operator's terms,
// the bra looked up by its hash index, the sums of fixed pieces of the ket joined in their order.
#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "manybody/expectation/expectation_values.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"

namespace korvan::apply {
namespace {

// Scratch determinant of one thread; ends the program when it cannot be taken.
inline std::vector<uint8_t> Scratch(size_t nw) {
  std::vector<uint8_t> s;
  try {
    s.resize(nw == 0 ? 1 : nw);
  } catch (const std::bad_alloc&) {
    AllocFailed();
  }
  return s;
}

// Scratch of every thread that runs pieces at once, made on the caller before they run: a pool
// thread that could not make its own would end the program (AllocFailed there is an exit from a
// worker thread). A piece takes a free slice for its run; a cache line lies between two slices.
class ScratchSlices {
 public:
  explicit ScratchSlices(size_t bytesEach)
      : each_(korvan::ThreadSliceStride<uint8_t>(bytesEach == 0 ? 1 : bytesEach)),
        count_(size_t(std::max(1, korvan::PieceThreads()))),
        store_(Scratch(each_ * count_)),
        busy_(count_) {}
  // A free slice; slices are released at the end of a piece, and no more pieces run at once than
  // there are slices, so the search ends.
  size_t Take() {
    for (;;)
      for (size_t k = 0; k < count_; ++k)
        if (!busy_[k].load(std::memory_order_relaxed) && !busy_[k].exchange(true, std::memory_order_acquire))
          return k;
  }
  void Give(size_t k) { busy_[k].store(false, std::memory_order_release); }
  uint8_t* Slice(size_t k) { return store_.data() + k * each_; }

 private:
  size_t each_, count_;
  std::vector<uint8_t> store_;
  std::vector<std::atomic<bool>> busy_;
};

// Holds a slice for one piece.
class HeldSlice {
 public:
  explicit HeldSlice(ScratchSlices& slices) : slices_(slices), k_(slices.Take()) {}
  ~HeldSlice() { slices_.Give(k_); }
  HeldSlice(const HeldSlice&) = delete;
  HeldSlice& operator=(const HeldSlice&) = delete;
  uint8_t* data() { return slices_.Slice(k_); }

 private:
  ScratchSlices& slices_;
  size_t k_;
};

// The ket's elements 1 .. N in pieces of a size fixed by N alone, on the pool when worth it;
// piece(j0, j1, out) returns the sums of the elements [j0, j1) in out[0], out[1], and the pieces'
// sums are added in their order. Shares that followed the thread count grouped the sums otherwise
// at every count: an energy that differed in its last bits moved the energy axis of the spectra
// made from it, and the truncations of their chains after it.
constexpr long kElementPiece = 512;
template <class Piece>
void PieceOrderedSums(long N, double work, Piece&& piece, double* re, double* im) {
  const long pieces = (N + kElementPiece - 1) / kElementPiece;
  const auto one = [&](long q, double* out) {
    const long j0 = 1 + q * kElementPiece;
    piece(j0, std::min(N + 1, j0 + kElementPiece), out);
  };
  double sumRe = 0.0, sumIm = 0.0;
  if (pieces > 1 && korvan::WorthParallel(work)) {
    std::vector<double> parts(size_t(pieces) * 2, 0.0);
    korvan::RunPieces(pieces, [&](long q) { one(q, parts.data() + size_t(q) * 2); });
    for (long q = 0; q < pieces; ++q) {
      sumRe += parts[size_t(q) * 2];
      sumIm += parts[size_t(q) * 2 + 1];
    }
  } else {
    for (long q = 0; q < pieces; ++q) {
      double out[2] = {0.0, 0.0};
      one(q, out);
      sumRe += out[0];
      sumIm += out[1];
    }
  }
  *re = sumRe;
  *im = sumIm;
}

// Bra coefficient (p, q) of a determinant, 0 when the bra lacks it.
template <bool BraC>
inline bool BraCoefficient(const BasisView& bra, const CoefView& braCoef, const uint8_t* det, double& p, double& q) {
  const unsigned e = bra.Find(det);
  if (e == 0) return false;
  p = braCoef.Re(e);
  q = BraC ? braCoef.Im(e) : 0.0;
  return true;
}

// Lookups gathered before they are made: the chain heads of a batch are fetched ahead, then the
// first determinant of every chain, so that their cache misses overlap instead of queueing one by
// one. The contributions are summed in the order they were made.
constexpr unsigned kLookupBatch = 32;

// sum over ket elements j and terms t of conj(bra(D_jt)) * f * prefactor * ket_j.
// Kahan: compensated real sum (both functions and the operator real).
template <bool BraC, OpKind K, bool KetC, bool Kahan>
void BraOperatorKet(const OperatorType& O, const WaveFunctionType& bra, const WaveFunctionType& ket, double* outRe,
                    double* outIm) {
  const long N = ket.N;
  const unsigned nw = ket.NWord;
  const unsigned nf = O.NFermion;
  const BasisView ketBasis(ket);
  const CoefView ketCoef(ket);
  const BasisView braBasis(bra);
  const CoefView braCoef(bra);
  const TermTable<K> terms(O, uint64_t(N));
  double sumRe = 0.0, sumIm = 0.0;
  const unsigned stride = nw == 0 ? 1 : nw;
  ScratchSlices slices(size_t(stride) * kLookupBatch);
  PieceOrderedSums(N, double(N) * double(terms.Size()), [&](long j0, long j1, double* out) {
    double sumRe = 0.0, sumIm = 0.0;
    HeldSlice held(slices);
    uint8_t* dets = held.data();
    unsigned slot[kLookupBatch], first[kLookupBatch];
    double vr[kLookupBatch], vi[kLookupBatch];
    unsigned pending = 0;
    double s = 0.0, e = 0.0;  // compensated sum of the real kinds
    double plain = 0.0;       // and its plain sum, for a compensated sum that overflowed
    auto flush = [&]() {
      for (unsigned i = 0; i < pending; ++i) {
        first[i] = braBasis.heads[slot[i]];
        if (first[i] != 0) __builtin_prefetch(braBasis.Det(first[i]));
      }
      for (unsigned i = 0; i < pending; ++i) {
        const unsigned el = braBasis.FindFrom(first[i], dets + size_t(i) * stride);
        if (el == 0) continue;
        const double p = braCoef.Re(el);
        if constexpr (Kahan) {
          const double x = vr[i] * p;
          const double y = x - e;
          const double u = s + y;
          e = (u - s) - y;
          s = u;
          plain += x;
        } else {
          const double q = BraC ? braCoef.Im(el) : 0.0;
          if constexpr (BraC) {
            sumRe += p * vr[i] + q * vi[i];
            sumIm += p * vi[i] - q * vr[i];
          } else {
            sumRe += p * vr[i];
            sumIm += p * vi[i];
          }
        }
      }
      pending = 0;
    };
    for (long j = j0; j < j1; ++j) {
      const uint8_t* src = ketBasis.Det(unsigned(j));
      const double a = ketCoef.Re(unsigned(j));
      const double b = KetC ? ketCoef.Im(unsigned(j)) : 0.0;
      terms.ForEach(src, [&](const Term& t) {
        uint8_t* scratch = dets + size_t(pending) * stride;
        DetCopy(scratch, src, nw);
        const double f = Ladder(scratch, t.codes, t.length, nf);
        if (f == 0.0) return true;
        slot[pending] = braBasis.Slot(scratch);
        __builtin_prefetch(&braBasis.heads[slot[pending]]);
        if constexpr (Kahan) {
          vr[pending] = a * t.re * f;
        } else {
          ContributionValue<KetC>(t, f, a, b, vr[pending], vi[pending]);
        }
        if (++pending == kLookupBatch) flush();
        return true;
      });
    }
    flush();
    // An overflow turns the compensation into inf - inf = NaN; the plain sum is inf then.
    if constexpr (Kahan) sumRe += std::isnan(s) ? plain : s;
    out[0] = sumRe;
    out[1] = sumIm;
  }, &sumRe, &sumIm);
  *outRe = sumRe;
  if (outIm != nullptr) *outIm = sumIm;
}

// Product of two prefactors of terms of the operator as a complex number.
inline void PrefactorProduct(const Term& x, const Term& y, double& re, double& im) {
  re = x.re * y.re - x.im * y.im;
  im = x.re * y.im + x.im * y.re;
}

// sum over j, first term a, second term b of f_a f_b p_j v_a v_b conj(p(D_jab)); with a
// restriction the intermediate determinant must pass R and |f_a| exceed the factor threshold.
template <OpKind K, bool PsiC, bool Restricted>
int SquareKernel(const OperatorType& O, const WaveFunctionType& psi, const DeterminantRestrictionType* R,
                 double* outRe, double* outIm) {
  if constexpr (Restricted) {
    if (!RestrictionFits(*R, O.NWord)) {
      std::puts("Error in PsiOperatorSqrPsiRestricted: the restriction's masks do not fit the determinants");
      std::fflush(stdout);
      *outRe = 0.0;
      if (outIm != nullptr) *outIm = 0.0;
      return 1;
    }
  }
  const long N = psi.N;
  const unsigned nw = psi.NWord;
  const unsigned nf = O.NFermion;
  const BasisView basis(psi);
  const CoefView coef(psi);
  const TermTable<K> terms(O, uint64_t(N));
  double sumRe = 0.0, sumIm = 0.0;
  // Two determinants per slice.
  const size_t perThread = nw == 0 ? 1 : nw;
  ScratchSlices slices(2 * perThread);
  PieceOrderedSums(N, double(N) * double(terms.Size()), [&](long j0, long j1, double* out) {
    double sumRe = 0.0, sumIm = 0.0;
    HeldSlice held(slices);
    uint8_t* first = held.data();
    uint8_t* second = first + perThread;
    for (long j = j0; j < j1; ++j) {
      const uint8_t* src = basis.Det(unsigned(j));
      const double a = coef.Re(unsigned(j));
      const double b = PsiC ? coef.Im(unsigned(j)) : 0.0;
      terms.ForEach(src, [&](const Term& ta) {
        DetCopy(first, src, nw);
        const double fa = Ladder(first, ta.codes, ta.length, nf);
        if constexpr (Restricted) {
          if (!PassesRestriction(first, *R, O.NBoson, O.NWord)) return true;
          if (!(std::fabs(fa) > kFactorZero)) return true;
        } else {
          if (fa == 0.0) return true;
        }
        terms.ForEach(first, [&](const Term& tb) {
          DetCopy(second, first, nw);
          const double fb = Ladder(second, tb.codes, tb.length, nf);
          if (fb == 0.0) return true;
          double p, q;
          if (!BraCoefficient<PsiC>(basis, coef, second, p, q)) return true;
          const double ff = fa * fb;
          if (!ta.complexPrefactor && !tb.complexPrefactor) {
            const double w = ff * ta.re * tb.re;
            const double vr = w * a, vi = w * b;
            sumRe += p * vr + q * vi;
            if constexpr (PsiC) sumIm += p * vi - q * vr;
          } else {
            double wr, wi;
            PrefactorProduct(ta, tb, wr, wi);
            wr *= ff;
            wi *= ff;
            const double vr = wr * a - wi * b, vi = wr * b + wi * a;
            sumRe += p * vr + q * vi;
            sumIm += p * vi - q * vr;
          }
          return true;
        });
        return true;
      });
    }
    out[0] = sumRe;
    out[1] = sumIm;
  }, &sumRe, &sumIm);
  *outRe = sumRe;
  if (outIm != nullptr) *outIm = sumIm;
  return 0;
}

}  // namespace
}  // namespace korvan::apply

namespace ka = korvan::apply;
using ka::OpKind;

// ---- <psi|O|psi> ----------------------------------------------------------------------------------

int PsiOperatorPsiRR(const OperatorType& O, const WaveFunctionType& psi, double* value) {
  ka::BraOperatorKet<false, OpKind::R, false, true>(O, psi, psi, value, nullptr);
  return 0;
}
#define KORVAN_EXPECT(XY, K, PC)                                                                        \
  int PsiOperatorPsi##XY(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im) { \
    ka::BraOperatorKet<PC, K, PC, false>(O, psi, psi, re, im);                                          \
    return 0;                                                                                           \
  }
KORVAN_EXPECT(RC, OpKind::R, true)
KORVAN_EXPECT(CR, OpKind::C, false)
KORVAN_EXPECT(CC, OpKind::C, true)
KORVAN_EXPECT(MR, OpKind::M, false)
KORVAN_EXPECT(MC, OpKind::M, true)
#undef KORVAN_EXPECT

#define KORVAN_EXPECT_H(XY, K, PC)                                                                  \
  int PsiOperatorPsi##XY(const OperatorType& O, const WaveFunctionType& psi, double* value) {      \
    ka::BraOperatorKet<PC, K, PC, false>(O, psi, psi, value, nullptr);                              \
    return 0;                                                                                       \
  }
KORVAN_EXPECT_H(RHR, OpKind::R, false)
KORVAN_EXPECT_H(RHC, OpKind::R, true)
KORVAN_EXPECT_H(CHR, OpKind::C, false)
KORVAN_EXPECT_H(CHC, OpKind::C, true)
KORVAN_EXPECT_H(MHR, OpKind::M, false)
KORVAN_EXPECT_H(MHC, OpKind::M, true)
#undef KORVAN_EXPECT_H

int PsiOperatorPsi(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im) {
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R:
      if (psiC) return PsiOperatorPsiRC(O, psi, re, im);
      *im = 0.0;
      return PsiOperatorPsiRR(O, psi, re);
    case OpKind::C: return psiC ? PsiOperatorPsiCC(O, psi, re, im) : PsiOperatorPsiCR(O, psi, re, im);
    default: return psiC ? PsiOperatorPsiMC(O, psi, re, im) : PsiOperatorPsiMR(O, psi, re, im);
  }
}

int PsiHermitianOperatorPsi(const OperatorType& O, const WaveFunctionType& psi, double* value) {
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R: return psiC ? PsiOperatorPsiRHC(O, psi, value) : PsiOperatorPsiRHR(O, psi, value);
    case OpKind::C: return psiC ? PsiOperatorPsiCHC(O, psi, value) : PsiOperatorPsiCHR(O, psi, value);
    default: return psiC ? PsiOperatorPsiMHC(O, psi, value) : PsiOperatorPsiMHR(O, psi, value);
  }
}
double PsiHermitianOperatorPsi(const OperatorType& O, const WaveFunctionType& psi) {
  double value = 0.0;
  PsiHermitianOperatorPsi(O, psi, &value);
  return value;
}

// ---- <psi|O O|psi> ------------------------------------------------------------------------------

#define KORVAN_SQR(XY, K, PC)                                                                              \
  int PsiOperatorSqrPsi##XY(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im) { \
    ka::SquareKernel<K, PC, false>(O, psi, nullptr, re, im);                                               \
    return 0;                                                                                              \
  }
KORVAN_SQR(RC, OpKind::R, true)
KORVAN_SQR(CR, OpKind::C, false)
KORVAN_SQR(CC, OpKind::C, true)
KORVAN_SQR(MR, OpKind::M, false)
KORVAN_SQR(MC, OpKind::M, true)
#undef KORVAN_SQR
#define KORVAN_SQR_H(XY, K, PC)                                                                    \
  int PsiOperatorSqrPsi##XY(const OperatorType& O, const WaveFunctionType& psi, double* value) {  \
    ka::SquareKernel<K, PC, false>(O, psi, nullptr, value, nullptr);                               \
    return 0;                                                                                      \
  }
KORVAN_SQR_H(RR, OpKind::R, false)
KORVAN_SQR_H(RHR, OpKind::R, false)
KORVAN_SQR_H(RHC, OpKind::R, true)
KORVAN_SQR_H(CHR, OpKind::C, false)
KORVAN_SQR_H(CHC, OpKind::C, true)
KORVAN_SQR_H(MHR, OpKind::M, false)
KORVAN_SQR_H(MHC, OpKind::M, true)
#undef KORVAN_SQR_H

int PsiOperatorSqrPsi(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im) {
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R:
      if (psiC) return PsiOperatorSqrPsiRC(O, psi, re, im);
      *im = 0.0;  // a real operator on a real function has no imaginary part
      return PsiOperatorSqrPsiRR(O, psi, re);
    case OpKind::C: return psiC ? PsiOperatorSqrPsiCC(O, psi, re, im) : PsiOperatorSqrPsiCR(O, psi, re, im);
    default: return psiC ? PsiOperatorSqrPsiMC(O, psi, re, im) : PsiOperatorSqrPsiMR(O, psi, re, im);
  }
}
int PsiHermitianOperatorSqrPsi(const OperatorType& O, const WaveFunctionType& psi, double* value) {
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R: return psiC ? PsiOperatorSqrPsiRHC(O, psi, value) : PsiOperatorSqrPsiRHR(O, psi, value);
    case OpKind::C: return psiC ? PsiOperatorSqrPsiCHC(O, psi, value) : PsiOperatorSqrPsiCHR(O, psi, value);
    default: return psiC ? PsiOperatorSqrPsiMHC(O, psi, value) : PsiOperatorSqrPsiMHR(O, psi, value);
  }
}
double PsiHermitianOperatorSqrPsi(const OperatorType& O, const WaveFunctionType& psi) {
  double value = 0.0;
  PsiHermitianOperatorSqrPsi(O, psi, &value);
  return value;
}

// ---- <psi|O P O|psi> ------------------------------------------------------------------------------

#define KORVAN_SQR_R(XY, K, PC)                                                                            \
  int PsiOperatorSqrPsiRestricted##XY(const OperatorType& O, const WaveFunctionType& psi, double* re,     \
                                      double* im, DeterminantRestrictionType R) {                          \
    return ka::SquareKernel<K, PC, true>(O, psi, &R, re, im);                                              \
                                                                                                           \
  }
KORVAN_SQR_R(RC, OpKind::R, true)
KORVAN_SQR_R(CR, OpKind::C, false)
KORVAN_SQR_R(CC, OpKind::C, true)
KORVAN_SQR_R(MR, OpKind::M, false)
KORVAN_SQR_R(MC, OpKind::M, true)
#undef KORVAN_SQR_R
#define KORVAN_SQR_RH(XY, K, PC)                                                                            \
  int PsiOperatorSqrPsiRestricted##XY(const OperatorType& O, const WaveFunctionType& psi, double* re,      \
                                      DeterminantRestrictionType R) {                                       \
    return ka::SquareKernel<K, PC, true>(O, psi, &R, re, nullptr);                                          \
                                                                                                            \
  }
KORVAN_SQR_RH(RR, OpKind::R, false)
KORVAN_SQR_RH(RHR, OpKind::R, false)
KORVAN_SQR_RH(RHC, OpKind::R, true)
KORVAN_SQR_RH(CHR, OpKind::C, false)
KORVAN_SQR_RH(CHC, OpKind::C, true)
KORVAN_SQR_RH(MHR, OpKind::M, false)
KORVAN_SQR_RH(MHC, OpKind::M, true)
#undef KORVAN_SQR_RH

int PsiOperatorSqrPsiRestricted(const OperatorType& O, const WaveFunctionType& psi, double* re, double* im,
                                DeterminantRestrictionType R) {
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R:
      if (psiC) return PsiOperatorSqrPsiRestrictedRC(O, psi, re, im, R);
      *im = 0.0;
      return PsiOperatorSqrPsiRestrictedRR(O, psi, re, R);
    case OpKind::C:
      return psiC ? PsiOperatorSqrPsiRestrictedCC(O, psi, re, im, R) : PsiOperatorSqrPsiRestrictedCR(O, psi, re, im, R);
    default:
      return psiC ? PsiOperatorSqrPsiRestrictedMC(O, psi, re, im, R) : PsiOperatorSqrPsiRestrictedMR(O, psi, re, im, R);
  }
}
int PsiHermitianOperatorSqrPsiRestricted(const OperatorType& O, const WaveFunctionType& psi, double* re,
                                         DeterminantRestrictionType R) {
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R:
      return psiC ? PsiOperatorSqrPsiRestrictedRHC(O, psi, re, R) : PsiOperatorSqrPsiRestrictedRHR(O, psi, re, R);
    case OpKind::C:
      return psiC ? PsiOperatorSqrPsiRestrictedCHC(O, psi, re, R) : PsiOperatorSqrPsiRestrictedCHR(O, psi, re, R);
    default:
      return psiC ? PsiOperatorSqrPsiRestrictedMHC(O, psi, re, R) : PsiOperatorSqrPsiRestrictedMHR(O, psi, re, R);
  }
}
double PsiHermitianOperatorSqrPsiRestricted(const OperatorType& O, const WaveFunctionType& psi,
                                            DeterminantRestrictionType R) {
  double value = 0.0;
  PsiHermitianOperatorSqrPsiRestricted(O, psi, &value, R);
  return value;
}

// ---- <psi'|O|psi> ------------------------------------------------------------------------------

int PsiPrimeOperatorPsiRRR(const OperatorType& O, const WaveFunctionType& psiPrime, const WaveFunctionType& psi,
                           double* re) {
  ka::BraOperatorKet<false, OpKind::R, false, true>(O, psiPrime, psi, re, nullptr);
  return 0;
}
#define KORVAN_TRANSITION(XYZ, BC, K, KC)                                                                    \
  int PsiPrimeOperatorPsi##XYZ(const OperatorType& O, const WaveFunctionType& psiPrime, const WaveFunctionType& psi, \
                               double* re, double* im) {                                                      \
    ka::BraOperatorKet<BC, K, KC, false>(O, psiPrime, psi, re, im);                                           \
    return 0;                                                                                                 \
  }
KORVAN_TRANSITION(RRC, false, OpKind::R, true)
KORVAN_TRANSITION(RCR, false, OpKind::C, false)
KORVAN_TRANSITION(RCC, false, OpKind::C, true)
KORVAN_TRANSITION(RMR, false, OpKind::M, false)
KORVAN_TRANSITION(RMC, false, OpKind::M, true)
KORVAN_TRANSITION(CRR, true, OpKind::R, false)
KORVAN_TRANSITION(CRC, true, OpKind::R, true)
KORVAN_TRANSITION(CCR, true, OpKind::C, false)
KORVAN_TRANSITION(CCC, true, OpKind::C, true)
KORVAN_TRANSITION(CMR, true, OpKind::M, false)
KORVAN_TRANSITION(CMC, true, OpKind::M, true)
#undef KORVAN_TRANSITION

int PsiPrimeOperatorPsi(const OperatorType& O, const WaveFunctionType& psiPrime, const WaveFunctionType& psi,
                        double* re, double* im) {
  const bool braC = psiPrime.QComplex != 0, ketC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R:
      if (braC) return ketC ? PsiPrimeOperatorPsiCRC(O, psiPrime, psi, re, im) : PsiPrimeOperatorPsiCRR(O, psiPrime, psi, re, im);
      if (ketC) return PsiPrimeOperatorPsiRRC(O, psiPrime, psi, re, im);
      *im = 0.0;
      return PsiPrimeOperatorPsiRRR(O, psiPrime, psi, re);
    case OpKind::C:
      if (braC) return ketC ? PsiPrimeOperatorPsiCCC(O, psiPrime, psi, re, im) : PsiPrimeOperatorPsiCCR(O, psiPrime, psi, re, im);
      return ketC ? PsiPrimeOperatorPsiRCC(O, psiPrime, psi, re, im) : PsiPrimeOperatorPsiRCR(O, psiPrime, psi, re, im);
    default:
      if (braC) return ketC ? PsiPrimeOperatorPsiCMC(O, psiPrime, psi, re, im) : PsiPrimeOperatorPsiCMR(O, psiPrime, psi, re, im);
      return ketC ? PsiPrimeOperatorPsiRMC(O, psiPrime, psi, re, im) : PsiPrimeOperatorPsiRMR(O, psiPrime, psi, re, im);
  }
}
