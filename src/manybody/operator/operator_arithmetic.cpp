// Whole-operator arithmetic: complex multiples of one operator added to another, scaling, and
// chopping of negligible terms with compaction of the term store.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/small_helpers.h"
#include "host/verbosity.h"
#include "manybody/operator/operator.h"
#include "manybody/operator/operator_storage.h"

using namespace korvan::operator_storage;

namespace {

// Adds (re + i im) B to O, one length at a time; a null pred means plain insertion. Terms are read
// through source rather than Bin, because O is being changed while they are walked. A failure
// midway returns 1 with the terms added so far still in O.
int AddOperator(OperatorType* O, OperatorType Bin, double re, double im, OrderingPredicate pred) {
  DetachedSource source(O, Bin);
  if (!source.ok()) return 1;
  const OperatorType& B = source.get();
  if (B.MaxLength > O->MaxLength) {
    for (unsigned L = O->MaxLength + 1; L <= B.MaxLength; ++L) {
      // A placeholder at B's top still needs its block here before terms arrive.
      if (B.l[L].NBitsKey == 0 && L != B.MaxLength) continue;
      // The new block takes its NBitsKey from B, so its hash table starts at the size B uses for
      // that length.
      if (InitOperatorFixedLength(O, L, B.l[L].NBitsKey) != 0) {
        std::printf("InitOperatorFixedLength failed in OperatorAdd");
        std::fflush(stdout);
        return 1;
      }
    }
  }
  // With a factor this close to real, two real blocks can be added without making O's block
  // complex; im is then dropped.
  const bool tinyIm = !(std::fabs(im) > kOperatorTinyImaginary);
  for (unsigned L = 0; L <= B.MaxLength; ++L) {
    const OperatorFixedLengthType& S = B.l[L];
    OperatorFixedLengthType& T = O->l[L];
    if (T.QComplex == 0 && S.QComplex == 0 && tinyIm) {
      for (uint32_t t = 0; t < S.N; ++t) {
        const uint16_t* s = L == 0 ? nullptr : S.o + static_cast<size_t>(t) * L;
        const int status = pred == nullptr ? RealOperatorAddLader(O, s, L, re * S.VRe[t])
                                           : RealOperatorAddLaderNormalOrder(O, s, L, re * S.VRe[t], pred);
        if (status != 0) {
          std::printf("RealOperatorAddLader failed in OperatorAdd\n");
          std::fflush(stdout);
          return 1;
        }
      }
      continue;
    }
    // The block must be complex before the loop starts, since the coefficients computed below have
    // two parts even when the source is real.
    if (T.QComplex == 0 && MakeRealOperatorFixedLengthComplex(O, L) != 0) return 1;
    for (uint32_t t = 0; t < S.N; ++t) {
      const uint16_t* s = L == 0 ? nullptr : S.o + static_cast<size_t>(t) * L;
      double a, b;
      if (S.QComplex == 1) {
        // Complex product written out: the factor 0 + 1i times a term 2 + 3i gives a = -3 and b =
        // 2.
        a = re * S.V[t].re - im * S.V[t].im;
        b = re * S.V[t].im + im * S.V[t].re;
      } else {
        a = re * S.VRe[t];
        b = im * S.VRe[t];
      }
      const int status = pred == nullptr ? ComplexOperatorAddLader(O, s, L, a, b)
                                         : ComplexOperatorAddLaderNormalOrder(O, s, L, a, b, pred);
      if (status != 0) {
        std::printf("ComplexOperatorAddLader failed in OperatorAdd\n");
        std::fflush(stdout);
        return 1;
      }
    }
  }
  SetQComplexOperator(O);
  return 0;
}

// Re-links term i of a block being compacted as term N: its string is moved down and entered at
// the end of its chain. Never allocates (N <= i < NAloc).
void RelinkTerm(OperatorFixedLengthType& B, unsigned L, uint32_t i) {
  // B.N serves as the write position: the caller resets it to 0 and each kept term advances it by
  // one.
  const uint32_t n = B.N;
  uint16_t* dst = B.o + static_cast<size_t>(n) * L;
  if (n != i) {
    // Each code takes two bytes, hence 2 * L. The target slot lies below i, so terms still waiting
    // to be examined are not overwritten.
    std::memmove(dst, B.o + static_cast<size_t>(i) * L, 2ul * L);
    if (B.QComplex == 1)
      B.V[n] = B.V[i];
    else
      B.VRe[n] = B.VRe[i];
  }
  // The old link uses the numbering from before compaction, so it is cleared before the term joins
  // a chain.
  B.Next[n] = 0;
  const uint32_t h = hash(dst, 2ul * L, B.NBitsKey);
  uint32_t t = B.KeyList[h];
  // KeyList and Next hold the term index plus one, leaving 0 to mean "none": term 0 is entered as
  // 1. A zero head means that this is the first term of its chain.
  if (t == 0) {
    B.KeyList[h] = n + 1;
  } else {
    while (B.Next[t - 1] != 0) t = B.Next[t - 1];
    B.Next[t - 1] = n + 1;
  }
  B.N = n + 1;
}

// n must not be zero; the caller sends empty blocks through ReleaseTerms instead. A failed Resize
// ends in AllocFailed.
template <class T>
void ShrinkOrDie(T*& p, size_t n, const char* field, unsigned L) {
  if (Resize(p, n)) return;
  std::printf("realloc failed for O->l[j=%i].%s in OperatorRemoveSmallValues\n This should not happen\n No clue how "
              "to recover\n",
              int(L), field);
  AllocFailed();
}

}  // namespace

int OperatorAdd(OperatorType* O, OperatorType B, double re, double im) { return AddOperator(O, B, re, im, nullptr); }

int OperatorAdd(OperatorType* O, OperatorType B) { return AddOperator(O, B, 1.0, 0.0, nullptr); }

int OperatorAddNormalOrder(OperatorType* O, OperatorType B, double re, double im, OrderingPredicate pred) {
  // A null predicate has to be refused here, because AddOperator would take it as a request for
  // plain insertion and return unordered terms as a success.
  if (pred == nullptr) {
    std::printf("Error in OperatorAddNormalOrder: no ordering predicate given\n");
    return 1;
  }
  return AddOperator(O, B, re, im, pred);
}

// Multiplies in place and removes nothing: scaling by zero leaves the terms stored with zero
// coefficients until a chop.
int OperatorScale(OperatorType* O, double re, double im) {
  const bool tinyIm = std::fabs(im) < kOperatorTinyImaginary;
  for (unsigned L = 0; L <= O->MaxLength; ++L) {
    OperatorFixedLengthType& B = O->l[L];
    if (B.QComplex == 0 && tinyIm) {
      for (uint32_t t = 0; t < B.N; ++t) B.VRe[t] *= re;
      continue;
    }
    if (B.QComplex == 0) {
      if (B.NAloc == 0) continue;
      if (MakeRealOperatorFixedLengthComplex(O, L) != 0) {
        std::printf("MakeRealOperatorFixedLengthComplex failed in OperatorScale\n");
        std::fflush(stdout);
        return 1;
      }
    }
    for (uint32_t t = 0; t < B.N; ++t) {
      // The old value is copied first because both new parts need both old parts.
      const Complex16 v = B.V[t];
      B.V[t] = Complex16{re * v.re - im * v.im, re * v.im + im * v.re};
    }
  }
  SetQComplexOperator(O);
  return 0;
}

int OperatorRemoveSmallValues(OperatorType* O, double eps) {
  // Compaction renumbers the terms, so the chain heads are wiped here and rebuilt by RelinkTerm.
  // With NBitsKey = 8 the table has 256 entries, or 1024 bytes. Length 0 has no strings and needs
  // no lookup.
  for (unsigned L = 1; L <= O->MaxLength; ++L) {
    OperatorFixedLengthType& B = O->l[L];
    if (B.KeyList != nullptr) std::memset(B.KeyList, 0, sizeof(uint32_t) << B.NBitsKey);
  }
  OperatorFixedLengthType& C = O->l[0];
  if (C.N != 0) {
    bool changed = false;
    if (C.QComplex == 0) {
      // A constant exactly equal to eps stays, whereas longer terms have to be strictly larger
      // than eps to be kept.
      if (std::fabs(C.VRe[0]) < eps) {
        ReleaseTerms(C);
        C.N = C.NAloc = 0;
        changed = true;
      }
    } else if (!(std::fabs(C.V[0].im) >= eps)) {
      // The imaginary part is below eps here. A large enough real part turns the constant into a
      // real one; otherwise it is removed.
      if (std::fabs(C.V[0].re) >= eps) {
        double* v = static_cast<double*>(std::malloc(sizeof(double)));
        if (v == nullptr) {
          std::printf("could not allocate memory for O->l[0].VRe in OperatorRemoveSmallValues\n");
          return 1;
        }
        v[0] = C.V[0].re;
        Release(C.V);
        C.VRe = v;
        C.N = C.NAloc = 1;
      } else {
        ReleaseTerms(C);
        C.N = C.NAloc = 0;
      }
      C.QComplex = 0;
      changed = true;
    }
    if (changed) SetQComplexOperator(O);
  }
  // Complex terms are judged by their squared modulus, which needs no square root, so the
  // threshold is put in squared form too.
  const double eps2 = SquaredThreshold(eps);
  for (unsigned L = 1; L <= O->MaxLength; ++L) {
    OperatorFixedLengthType& B = O->l[L];
    if (B.N == 0) continue;
    const uint32_t n = B.N;
    bool imaginaryNegligible = true;
    // N is reset so that RelinkTerm can count the survivors, while n remembers how many terms to
    // visit. Of four terms with 1 and 3 kept, these become terms 0 and 1, in their old order.
    B.N = 0;
    for (uint32_t i = 0; i < n; ++i) {
      bool keep;
      if (B.QComplex == 1) {
        const Complex16 v = B.V[i];
        keep = v.re * v.re + v.im * v.im > eps2;
        // A single imaginary part above eps keeps the whole block complex, since a block stores
        // all its values in one form.
        if (std::fabs(v.im) > eps) imaginaryNegligible = false;
      } else {
        keep = std::fabs(B.VRe[i]) > eps;
      }
      if (keep) RelinkTerm(B, L, i);
    }
    if (B.QComplex == 1 && imaginaryNegligible) {
      // At least one element is requested because malloc(0) may return null, which would be
      // mistaken for a failed allocation.
      double* v = static_cast<double*>(std::malloc(sizeof(double) * (B.N == 0 ? 1 : B.N)));
      if (v == nullptr) {
        std::printf("allocating memory for real part of operator failed. Continue with complex operator with Im "
                    "entries that are zero.\n");
      } else {
        for (uint32_t t = 0; t < B.N; ++t) v[t] = B.V[t].re;
        Release(B.V);
        B.VRe = v;
        B.QComplex = 0;
      }
      SetQComplexOperator(O);
    }
    // An emptied block gives up its term storage; otherwise the arrays are cut to exactly N
    // entries, and NAloc must be set to match.
    if (B.N == 0) {
      ReleaseTerms(B);
      B.NAloc = 0;
    } else {
      if (B.QComplex == 1)
        ShrinkOrDie(B.V, B.N, "V", L);
      else
        ShrinkOrDie(B.VRe, B.N, "VRe", L);
      ShrinkOrDie(B.Next, B.N, "Next", L);
      ShrinkOrDie(B.o, static_cast<size_t>(B.N) * L, "o", L);
      B.NAloc = B.N;
    }
    SetQComplexOperator(O);
  }
  return 0;
}

int OperatorChop(OperatorType* O, double eps) { return OperatorRemoveSmallValues(O, eps); }
