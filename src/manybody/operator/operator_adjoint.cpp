// Adjoint structure of operators: conjugate transpose, transpose, complex conjugate, and the
// equality and hermiticity tests built on them.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"

namespace {

// The adjoint string: order reversed, every creator an annihilator of the same mode and back.
inline void AdjointString(const uint16_t* s, unsigned L, uint16_t* d) {
  // Only the creation bit is flipped, so the mode number survives. The string {3, 5|kCreationBit}
  // (a+_5 a_3) becomes {5, 3|kCreationBit} (a+_3 a_5). d must not be the same array as s, since an
  // in-place reversal would read entries it had already overwritten.
  for (unsigned j = 0; j < L; ++j) d[j] = static_cast<uint16_t>(s[L - 1 - j] ^ kCreationBit);
}

// O = A^+ (conjugate) or A^T, term by term; normal-ordered under pred when it is given.
int BuildAdjoint(OperatorType A, OperatorType* O, bool conjugate, OrderingPredicate pred) {
  if (InitOperatorCopySettings(O, A) != 0) return 1;
  // One buffer, long enough for the longest string, is reused for each term. The extra element
  // keeps it non-empty when A holds nothing but a constant.
  std::vector<uint16_t> d(A.MaxLength + 1);
  for (unsigned L = 0; L <= A.MaxLength; ++L) {
    const OperatorFixedLengthType& B = A.l[L];
    for (uint32_t t = 0; t < B.N; ++t) {
      // Length 0 is the constant term, which has no string, so there is nothing to reverse.
      if (L != 0) AdjointString(B.o + static_cast<size_t>(t) * L, L, d.data());
      int status;
      if (B.QComplex == 1) {
        // This sign is the sole difference between the conjugate transpose and the transpose: the
        // string reversal is the same for both, and real blocks need no change of value.
        const double im = conjugate ? -B.V[t].im : B.V[t].im;
        status = pred == nullptr ? ComplexOperatorAddLader(O, d.data(), L, B.V[t].re, im)
                                 : ComplexOperatorAddLaderNormalOrder(O, d.data(), L, B.V[t].re, im, pred);
      } else if (pred != nullptr && O->l[L].QComplex == 1) {
        // A contraction of a longer complex term may have made this block complex already.
        status = ComplexOperatorAddLaderNormalOrder(O, d.data(), L, B.VRe[t], 0.0, pred);
      } else {
        status = pred == nullptr ? RealOperatorAddLader(O, d.data(), L, B.VRe[t])
                                 : RealOperatorAddLaderNormalOrder(O, d.data(), L, B.VRe[t], pred);
      }
      if (status != 0) return 1;
    }
  }
  // The operator-wide call comes last, once the insertions can no longer change the blocks' own
  // QComplex.
  SetQComplexOperator(O);
  return 0;
}

// Counts stored terms and does not look at their values: a stored term with coefficient zero still
// makes this true. The callers therefore chop the difference before asking.
bool HoldsTerms(const OperatorType& D) {
  for (unsigned L = 0; L <= D.MaxLength; ++L)
    if (D.l[L].N != 0) return true;
  return false;
}

}  // namespace

// The reversed strings are inserted as they stand, so a normal-ordered A generally gives a result
// that is not normal-ordered.
int OperatorConjugateTranspose(OperatorType A, OperatorType* O) { return BuildAdjoint(A, O, true, nullptr); }

int OperatorTranspose(OperatorType A, OperatorType* O) { return BuildAdjoint(A, O, false, nullptr); }

// Here a failure releases O before returning, so the caller must not free it again. The other
// three builders return with O as far as it was built and leave its release to the caller.
int OperatorConjugateTransposeNormalOrder(OperatorType A, OperatorType* O, OrderingPredicate pred) {
  if (BuildAdjoint(A, O, true, pred) != 0) {
    FreeOperator(O);
    return 1;
  }
  return 0;
}

int OperatorTransposeNormalOrder(OperatorType A, OperatorType* O, OrderingPredicate pred) {
  return BuildAdjoint(A, O, false, pred);
}

// Works in place and touches coefficients only; the operator strings keep their order, so this is
// not the adjoint.
int OperatorComplexConjugate(OperatorType* O) {
  for (unsigned L = 0; L <= O->MaxLength; ++L) {
    OperatorFixedLengthType& B = O->l[L];
    if (B.QComplex != 1) continue;
    // Negation flips the sign bit: a zero imaginary part becomes -0.
    for (uint32_t t = 0; t < B.N; ++t) B.V[t].im = -B.V[t].im;
  }
  return 0;
}

// Returns 1 when O1 - O2 vanishes within eps, 0 when a term survives the chop, and 3 on failure. A
// plain truth test would therefore take a failure for equality.
int QOperatorEqual(const OperatorType* O1, const OperatorType* O2, double eps) {
  // Both operands enter the difference in one order: O1 is normal-ordered under the same
  // predicate as O2, so equal operators stored in different orders (bosons) cancel.
  OperatorType D;
  if (InitOperatorCopySettings(&D, *O1) != 0 || NormalOrderOperator(*O1, &D, QDetNotOrderedFcFaBaBc) != 0) {
    std::printf("OperatorCopy failed in QOperatorEqual\n");
    std::fflush(stdout);
    FreeOperator(&D);
    return 3;
  }
  // The factor -1 + 0i turns the addition into D = O1 - O2; matching strings meet in the same
  // stored term and cancel there.
  if (OperatorAddNormalOrder(&D, *O2, -1.0, 0.0, QDetNotOrderedFcFaBaBc) != 0) {
    std::printf("OperatorAddNormalOrder failed in QOperatorEqual\n");
    std::fflush(stdout);
    FreeOperator(&D);
    return 3;
  }
  if (OperatorRemoveSmallValues(&D, eps) != 0) {
    std::printf("OperatorChop failed in QOperatorEqual\n");
    std::fflush(stdout);
    FreeOperator(&D);
    return 3;
  }
  const int result = HoldsTerms(D) ? 0 : 1;
  FreeOperator(&D);
  return result;
}

// Forms D = A^+ - A and returns 0 for not Hermitian, 1 for Hermitian to the tiny fixed threshold,
// 2 for Hermitian only within eps, and 3 on failure. With eps = 1e-10, a largest difference of
// 1e-12 gives 2.
int QOperatorHermitian(OperatorType A, double eps) {
  OperatorType D;
  if (OperatorConjugateTransposeNormalOrder(A, &D, QDetNotOrderedFcFaBaBc) != 0) {
    std::printf("OperatorConjugateTransposeNormalOrder failed in QOperatorHermitian\n");
    std::fflush(stdout);
    return 3;
  }
  if (OperatorAddNormalOrder(&D, A, -1.0, 0.0, QDetNotOrderedFcFaBaBc) != 0) {
    std::printf("OperatorAddNormalOrder failed in QOperatorHermitian\n");
    std::fflush(stdout);
    FreeOperator(&D);
    return 3;
  }
  int result = 0;
  // Chopping discards terms for good, so the tiny threshold has to come first. After a chop with
  // eps, results 1 and 2 could no longer be told apart.
  if (OperatorRemoveSmallValues(&D, 2.2250738585072014e-306) != 0) {
    result = 3;
  } else if (!HoldsTerms(D)) {
    result = 1;
  } else if (OperatorRemoveSmallValues(&D, eps) != 0) {
    result = 3;
  } else {
    result = HoldsTerms(D) ? 0 : 2;
  }
  if (result == 3) {
    std::printf("OperatorChop failed in QOperatorHermitian\n");
    std::fflush(stdout);
  }
  FreeOperator(&D);
  return result;
}

// Returns an empty string both when no term of A^+ - A exceeds eps and when a step fails, so an
// empty result alone does not prove hermiticity.
std::string NonHermitianTermsText(const OperatorType& A, double eps, const char* name) {
  OperatorType D;
  if (OperatorConjugateTransposeNormalOrder(A, &D, QDetNotOrderedFcFaBaBc) != 0) return std::string();
  if (OperatorAddNormalOrder(&D, A, -1.0, 0.0, QDetNotOrderedFcFaBaBc) != 0 || OperatorRemoveSmallValues(&D, eps) != 0) {
    FreeOperator(&D);
    return std::string();
  }
  uint64_t count = 0;
  double largest = -1.0;
  unsigned length = 0;
  uint32_t term = 0;
  for (unsigned L = 0; L <= D.MaxLength; ++L) {
    const OperatorFixedLengthType& B = D.l[L];
    for (uint32_t t = 0; t < B.N; ++t) {
      const double size = B.QComplex == 1 ? std::hypot(B.V[t].re, B.V[t].im) : std::fabs(B.VRe[t]);
      // A constant exactly equal to the threshold survives the chop, so with eps = 0 a zero
      // constant can still be stored; it is not counted. A NaN size fails this comparison too.
      if (!(size > 0.0)) continue;
      ++count;
      // The strict comparison keeps the first of equally large terms, which matters because a
      // mismatch usually appears twice in D, once for a string and once for its adjoint.
      if (size > largest) largest = size, length = L, term = t;
    }
  }
  std::string text;
  if (count > 0) {
    const OperatorFixedLengthType& B = D.l[length];
    char value[96];
    if (B.QComplex == 1 && B.V[term].im != 0.0)
      std::snprintf(value, sizeof value, "(%.6g %c %.6g I)", B.V[term].re, B.V[term].im < 0.0 ? '-' : '+',
                    std::fabs(B.V[term].im));
    else
      std::snprintf(value, sizeof value, "%.6g", B.QComplex == 1 ? B.V[term].re : B.VRe[term]);
    // The term as NewOperator reads it: the written order, leftmost factor first, a creator as
    // its mode and an annihilator as minus its mode ("-0" for mode 0).
    std::string modes;
    // Strings are stored with the rightmost factor first, so the walk runs backwards: {2,
    // 1|kCreationBit} prints as "1, -2".
    for (unsigned j = length; j-- > 0;) {
      const uint16_t code = B.o[static_cast<size_t>(term) * length + j];
      char one[16];
      std::snprintf(one, sizeof one, "%s%u", (code & kCreationBit) != 0 ? "" : "-", unsigned(code & kModeMask));
      modes += modes.empty() ? one : std::string(", ") + one;
    }
    char head[192];
    std::snprintf(head, sizeof head, "%llu term%s of ConjugateTranspose(%s) - %s exceed%s %.3g in size; the largest, ",
                  static_cast<unsigned long long>(count), count == 1 ? "" : "s", name, name, count == 1 ? "s" : "",
                  eps);
    text = "(" + std::string(head) + value +
           (length == 0 ? std::string(", is the constant term") : ", on {" + modes + "}") +
           ": a term written without its Hermitian conjugate, or the pair with factors that are not complex "
           "conjugates of each other? (" + name + " + ConjugateTranspose(" + name + ")) / 2 is the Hermitian part)\n";
  }
  FreeOperator(&D);
  return text;
}

// Results 0 and 3 both give false, so a failed test is reported as not Hermitian.
bool isOperatorAlmostHermitian(const OperatorType& A, double eps) {
  const int r = QOperatorHermitian(A, eps);
  return r == 1 || r == 2;
}
