// Normal-ordered insertion: a string is sorted into the order an ordering predicate defines,
// applying the canonical (anti)commutators on the way, before it reaches the term store.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/operator/operator_storage.h"

using namespace korvan::operator_storage;

namespace {

// Strings of physical operators are short; longer ones take their working strings from the heap.
constexpr unsigned kStackCodes = 32;

const char* SortName(bool complexSort) {
  return complexSort ? "ComplexOperatorAddLaderNormalOrder" : "RealOperatorAddLaderNormalOrder";
}

// Inserts the contraction string K (normal-ordered) into the block of its length, by that
// block's kind. `code` is the predicate result that produced it, for the messages.
int InsertContraction(OperatorType* O, const uint16_t* K, unsigned length, bool complexSort, double re, double im,
                      OrderingPredicate pred, unsigned code) {
  OperatorFixedLengthType& T = O->l[length];
  bool complexTarget = T.QComplex == 1;
  // Only a complex sort promotes the block, and only when the imaginary part is not negligible; a
  // smaller one is dropped by the real insert. The negated comparison also lets a NaN promote the
  // block.
  if (complexSort && !complexTarget && !(std::fabs(im) < kOperatorTinyImaginary)) {
    if (!PromoteBlock(T)) {
      std::printf("Cloud not allocate memory for O-l[%i].V in MakeRealOperatorFixedLengthComplex\n", int(length));
      if (code == 2) {
        std::printf("Failed to make Real operator Complex In ComplexOperatorAddLaderNormalOrder case 2\n");
        std::fflush(stdout);
      } else {
        std::printf("Failed to make Real operator Complex In ComplexOperatorAddLaderNormalOrder 01\n");
      }
      return 1;
    }
    SetQComplexOperator(O);
    complexTarget = true;
  }
  int status;
  // The string may still be out of order, so it goes through the full sort again. Each level is
  // two codes shorter, which ends the recursion at length 1 or 0.
  if (complexTarget)
    status = ComplexOperatorAddLaderNormalOrder(O, K, length, re, complexSort ? im : 0.0, pred);
  else
    status = RealOperatorAddLaderNormalOrder(O, K, length, re, pred);
  if (status != 0) {
    std::printf("%s with operator of length %i failed in %s case %u\n", SortName(complexTarget), int(length),
                SortName(complexSort), code);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// Insertion sort with the commutators applied at each exchange: W[0..k-1] is in order and codes[k]
// moves down until the predicate accepts its place. Exchanging a creator and an annihilator of one
// mode also adds a string two codes shorter. Strings split off before a failure stay in O.
int InsertNormalOrdered(OperatorType* O, const uint16_t* codes, unsigned length, bool complexSort, double re,
                        double im, OrderingPredicate pred) {
  if (length > O->MaxLength) {
    std::printf("Error in %s: no block of length %u (MaxLength is %u)\n", SortName(complexSort), length, O->MaxLength);
    std::fflush(stdout);
    return 1;
  }
  if (length <= 1) {
    return complexSort ? ComplexOperatorAddLader(O, codes, length, re, im)
                       : RealOperatorAddLader(O, codes, length, re);
  }
  uint16_t stackW[kStackCodes + 1];
  uint16_t stackK[kStackCodes + 1];
  std::vector<uint16_t> heap;
  uint16_t* W = stackW;
  uint16_t* K = stackK;
  // One allocation serves both strings: for length 40 it holds 82 codes, with W starting at 0 and
  // K at 41.
  if (length > kStackCodes) {
    heap.resize(2 * (static_cast<size_t>(length) + 1));
    W = heap.data();
    K = W + length + 1;
  }
  const unsigned NF = O->NFermion;
  double sign = 1.0;
  W[0] = codes[0];
  for (unsigned k = 1; k < length; ++k) {
    W[k] = codes[k];
    for (unsigned j = k; j > 0; --j) {
      // The later element is the predicate's left argument. As the part below is sorted, the first
      // accepted pair ends the descent.
      const unsigned r = pred(W[j], W[j - 1], NF);
      if (r == 0) break;
      // Two equal fermion codes side by side make this string zero, so it is not stored;
      // contractions split off earlier are separate summands and remain.
      if (r == 6) return 0;
      if (r > 6) {
        std::printf("Error in %s: the ordering predicate returned %u\n", SortName(complexSort), r);
        std::fflush(stdout);
        return 1;
      }
      std::swap(W[j - 1], W[j]);
      // Results 2, 4 and 5 only say that a creator and an annihilator changed places. The extra
      // term exists only when both act on one mode, as 0x8003 and 0x0003 do.
      if ((r == 2 || r == 4 || r == 5) && ((W[j - 1] ^ W[j]) & kModeMask) == 0) {
        // The current string without the swapped pair: the part already sorted, then the codes
        // not yet taken.
        unsigned n = 0;
        for (unsigned i = 0; i + 1 < j; ++i) K[n++] = W[i];
        for (unsigned i = j + 1; i <= k; ++i) K[n++] = W[i];
        for (unsigned i = k + 1; i < length; ++i) K[n++] = codes[i];
        // The extra term takes the sign from before this exchange, so it is formed ahead of the
        // flip below. Example for fermion mode 0: the value 3 on {0+, 0}, which is 3 a_0 a+_0,
        // gives r = 2, adds the constant +3, flips the sign and stores -3 on {0, 0+}, that is 3 -
        // 3 a+_0 a_0.
        const double c = r == 5 ? -sign : sign;
        if (InsertContraction(O, K, length - 2, complexSort, c * re, c * im, pred, r) != 0) return 1;
      }
      // Exchanging two fermion codes costs a sign; boson codes exchange without one.
      if (r == 2 || r == 3) sign = -sign;
    }
  }
  return complexSort ? ComplexOperatorAddLader(O, W, length, sign * re, sign * im)
                     : RealOperatorAddLader(O, W, length, sign * re);
}

}  // namespace

int RealOperatorAddLaderNormalOrder(OperatorType* O, const uint16_t* string, unsigned length, double value,
                                    OrderingPredicate pred) {
  return InsertNormalOrdered(O, string, length, false, value, 0.0, pred);
}

int ComplexOperatorAddLaderNormalOrder(OperatorType* O, const uint16_t* string, unsigned length, double re,
                                       double im, OrderingPredicate pred) {
  return InsertNormalOrdered(O, string, length, true, re, im, pred);
}

int OperatorAddLaderNormalOrder(OperatorType* O, const uint16_t* string, unsigned length, double re, double im,
                                OrderingPredicate pred) {
  if (length <= O->MaxLength) {
    OperatorFixedLengthType& B = O->l[length];
    // The stored kind decides first: a complex block takes the value as it is, a real one only a
    // value whose imaginary part is negligible, and that part is dropped.
    if (B.QComplex == 1) return ComplexOperatorAddLaderNormalOrder(O, string, length, re, im, pred);
    if (std::fabs(im) < kOperatorTinyImaginary) return RealOperatorAddLaderNormalOrder(O, string, length, re, pred);
  }
  const int status = MakeRealOperatorFixedLengthComplex(O, length);
  if (status != 0) {
    std::printf("MakeRealOperatorFixedLengthComplex at length=%i failed in OperatorAddLaderNormalOrder\n", int(length));
    std::fflush(stdout);
    return 1;
  }
  return ComplexOperatorAddLaderNormalOrder(O, string, length, re, im, pred);
}

int NormalOrderOperator(OperatorType A, OperatorType* O, OrderingPredicate pred) {
  DetachedSource source(O, A);
  if (!source.ok()) return 1;
  const OperatorType& S = source.get();
  const OperatorFixedLengthType& A0 = S.l[0];
  // The constant has no codes to order, so it is added directly and the loop starts at length 1.
  if (A0.N != 0) {
    const Complex16 v = A0.QComplex == 1 ? A0.V[0] : Complex16{A0.VRe[0], 0.0};
    if (OperatorAddLader(O, nullptr, 0, v.re, v.im) != 0) return 1;
  }
  for (unsigned L = 1; L <= S.MaxLength; ++L) {
    const OperatorFixedLengthType& B = S.l[L];
    if (B.N == 0) continue;
    if (B.QComplex == 1 && (L > O->MaxLength || O->l[L].QComplex == 0)) {
      if (MakeRealOperatorFixedLengthComplex(O, L) != 0) {
        std::printf("MakeRealOperatorFixedLengthComplex at length=%i failed in NormalOrderOperator\n", int(L));
        std::fflush(stdout);
        return 1;
      }
    }
    for (uint32_t t = 0; t < B.N; ++t) {
      const uint16_t* s = B.o + static_cast<size_t>(t) * L;
      int status;
      // A real source block can meet a complex target; its values then go in with a zero imaginary
      // part.
      const bool complexInsert = B.QComplex == 1 || O->l[L].QComplex == 1;
      if (B.QComplex == 1)
        status = ComplexOperatorAddLaderNormalOrder(O, s, L, B.V[t].re, B.V[t].im, pred);
      else if (complexInsert)
        status = ComplexOperatorAddLaderNormalOrder(O, s, L, B.VRe[t], 0.0, pred);
      else
        status = RealOperatorAddLaderNormalOrder(O, s, L, B.VRe[t], pred);
      if (status != 0) {
        std::printf("%s failed in NormalOrderOperator\n", SortName(complexInsert));
        std::fflush(stdout);
        return 1;
      }
    }
  }
  // Inserts and contractions may have reached several blocks, so the summary flag is refreshed
  // once at the end.
  SetQComplexOperator(O);
  return 0;
}
