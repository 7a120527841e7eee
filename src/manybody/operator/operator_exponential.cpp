// Exact exponential of a Hermitian one-particle operator. For the number operator n of an
// eigenmode n^2 = n, so exp(z n) = 1 + (exp(z) - 1) n; the eigenmode number operators commute and
// exp of the one-particle part is the product of these factors.
#include "manybody/operator/operator_exponential.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "numeric/compact_matrix.h"
#include "numeric/compact_matrix_printers.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-306;
constexpr double kEpsilon = 2.220446049250313e-16;
// Terms up to this size are chopped from each eigenmode factor and from the running product, so
// rounding residue does not multiply from factor to factor.
constexpr double kChop = 2.220446049250313e-14;

// Keeps every pair as it stands: normal-ordered insertion with it is plain insertion.
unsigned KeepOrder(uint16_t, uint16_t, unsigned) { return 0; }

Complex16 Exp(Complex16 z) {
  const double r = std::exp(z.re);
  return {r * std::cos(z.im), r * std::sin(z.im)};
}

Complex16 Times(Complex16 a, Complex16 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

Complex16 TermValue(const OperatorFixedLengthType& B, uint32_t t) {
  return B.QComplex == 1 ? B.V[t] : Complex16{B.VRe[t], 0.0};
}

bool IsCreator(uint16_t code) { return (code & kCreationBit) != 0; }

// Hermitian within rounding of the matrix's scale: a one-particle operator built from rotated or
// summed terms carries rounding-level differences, the diagonal's imaginary parts included.
bool IsHermitian(const CompactMatrixType& M) { return QCompactMatrixHermitian(M, kEpsilon); }

// With complex false the imaginary part of v is dropped, so callers pass false only when the value
// is meant to be real.
void Insert(OperatorType* O, const uint16_t* s, unsigned length, Complex16 v, bool complex, OrderingPredicate pred) {
  if (complex)
    ComplexOperatorAddLaderNormalOrder(O, s, length, v.re, v.im, pred);
  else
    RealOperatorAddLaderNormalOrder(O, s, length, v.re, pred);
}

// Checks the terms, gathers them into a one-particle matrix, diagonalises it, and multiplies one
// factor per eigenmode into out. The refusals for bosons, length, ladder content and hermiticity
// all return before out is initialised, so the caller must not free out after them.
int Exponent(OperatorType O, Complex16 alpha, OperatorType* out, OrderingPredicate pred) {
  if (O.NBoson != 0) {
    std::printf("OperatorExponent failed, tried to take the exponent of an operator with bosons Nboson=%i\n",
                int(O.NBoson));
    return 1;
  }
  if (O.MaxLength > 2) {
    std::printf("OperatorExponent failed, tried to take the exponent of an operator with max Length %i\n",
                int(O.MaxLength));
    return 1;
  }
  if (O.MaxLength >= 1 && O.l[1].N != 0) {
    std::printf("OperatorExponent failed, tried to take the exponent of an operator with single creation or "
                "annihilation operators MaxLength=%i and there are %i elements of length 1\n",
                int(O.MaxLength), int(O.l[1].N));
    return 1;
  }
  if (O.MaxLength == 2) {
    const OperatorFixedLengthType& B = O.l[2];
    // Each pair needs exactly one creator and one annihilator. The matrix built below has no place
    // for other pairs.
    for (uint32_t t = 0; t < B.N; ++t)
      if (IsCreator(B.o[2 * t]) == IsCreator(B.o[2 * t + 1])) {
        std::printf("OperatorExponent failed, operator of length 2 at index %i consists of two creation or two "
                    "annihilation operators\n",
                    int(t));
        return 1;
      }
  }

  // The constant of O and the one left by reordering enter as exp(alpha v).
  Complex16 constant{0.0, 0.0};
  for (uint32_t t = 0; t < O.l[0].N; ++t) constant = constant + TermValue(O.l[0], t);

  // A pure constant c gives the number exp(alpha c): alpha = 2 and c = 0.5 give e. No matrix is
  // needed.
  if (O.MaxLength < 2) {
    if (InitOperatorCopySettings(out, O) != 0) return 1;
    const Complex16 e = Exp(Times(alpha, constant));
    Insert(out, nullptr, 0, e, O.l[0].QComplex == 1 || std::fabs(e.im) > kTiny, pred);
    return 0;
  }

  const uint32_t n = O.NFermion;
  const OperatorFixedLengthType& B = O.l[2];
  CompactMatrixType M = CompactzeroMatrix(n, n);
  if (B.QComplex == 1) MakeCompactRealMatrixComplex(&M);
  Complex16 s{0.0, 0.0};
  // Adds rather than assigns, because the same matrix element can receive both an a+_i a_k term
  // and a reordered a_k a+_i term.
  auto add = [&](uint32_t i, uint32_t k, Complex16 v) {
    if (M.QComplex)
      M.ComplexData()[size_t(i) * n + k] = M.ComplexData()[size_t(i) * n + k] + v;
    else
      M.RealData()[size_t(i) * n + k] += v.re;
  };
  for (uint32_t t = 0; t < B.N; ++t) {
    const uint16_t first = B.o[2 * t], second = B.o[2 * t + 1];
    const uint32_t k = first & kModeMask, i = second & kModeMask;
    const Complex16 v = TermValue(B, t);
    // The first stored code is the rightmost factor, so an annihilator there means the pair is
    // already a+_i a_k. In the other case 0.5 a_1 a+_1 puts -0.5 on the diagonal of mode 1 and 0.5
    // into s.
    if (!IsCreator(first)) {
      add(i, k, v);  // a+_i a_k
    } else {
      add(k, i, Complex16{-v.re, -v.im});  // a_i a+_k = delta_ik - a+_k a_i
      if (i == k) s = s + v;
    }
  }
  // Tested on the finished sum, so contributions that are not Hermitian one by one are accepted
  // when together they are.
  if (!IsHermitian(M)) {
    std::printf("OperatorExponent failed, operator of length 2 should be Hermitian");
    std::printf("\n");
    PrintCompactMatrixMinimal(M);
    FreeCompactMatrix(&M);
    return 1;
  }

  std::vector<double> e(n);
  CompactMatrixType V;
  // V is filled only when n > 0, which is why its release after the loop has the same condition.
  if (n > 0 && CompactMatrixEigensystem(&M, &V, e.data()) != 0) {
    std::printf("OperatorExponent failed, the eigen-decomposition of the one-particle matrix failed\n");
    FreeCompactMatrix(&M);
    return 1;
  }
  FreeCompactMatrix(&M);

  InitOperator(out);
  out->NFermion = O.NFermion;
  out->NBoson = O.NBoson;
  out->NWord = DeterminantBytes(O.NFermion, O.NBoson);
  // The product starts from the identity; for n = 0 it stays there and only the scalar factor
  // remains.
  Insert(out, nullptr, 0, Complex16{1.0, 0.0}, false, pred);

  const bool complexAlpha = std::fabs(alpha.im) > kTiny;
  for (uint32_t k = 0; k < n; ++k) {
    OperatorType T;
    InitOperator(&T);
    T.NFermion = O.NFermion;
    T.NBoson = O.NBoson;
    T.NWord = out->NWord;
    InitOperatorFixedLength(&T, 2, 1);
    Insert(&T, nullptr, 0, Complex16{1.0, 0.0}, false, pred);
    const Complex16 z{alpha.re * e[k], alpha.im * e[k]};
    const double r = std::exp(z.re);
    // This is exp(z) - 1, the weight of the mode's number operator. For z = ln 2 it is 1, so the
    // factor 1 + n gives 2 on an occupied mode and 1 on an empty one.
    const Complex16 fg{r * std::cos(z.im) - 1.0, r * std::sin(z.im)};
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        // The annihilator is stored first, so the string stands for a+_j a_i. Row k of V is the
        // eigenvector, and summing V_kj conj(V_ki) a+_j a_i over i and j gives the number operator
        // of mode k.
        const uint16_t str[2] = {static_cast<uint16_t>(i), static_cast<uint16_t>(j | kCreationBit)};
        if (V.QComplex) {
          const Complex16 vj = V.ComplexData()[size_t(k) * n + j], vi = V.ComplexData()[size_t(k) * n + i];
          Insert(&T, str, 2, Times(fg, Times(vj, Complex16{vi.re, -vi.im})), true, pred);
        } else {
          const double w = V.RealData()[size_t(k) * n + j] * V.RealData()[size_t(k) * n + i];
          if (complexAlpha)
            Insert(&T, str, 2, Complex16{fg.re * w, fg.im * w}, true, pred);
          else
            Insert(&T, str, 2, Complex16{fg.re * w, 0.0}, false, pred);
        }
      }
    OperatorRemoveSmallValues(&T, kChop);
    OperatorType P;
    InitOperatorForMult(&P, 2, out, &T);
    // The address of KeepOrder serves as the marker for unordered results and selects the
    // multiplication that takes no predicate.
    if (pred == &KeepOrder)
      OperatorMultiply2(&P, *out, T, 'N', 'N');
    else
      OperatorMultiply2NormalOrder(&P, *out, T, 'N', 'N', pred);
    std::snprintf(P.name, sizeof P.name, "%s", out->name);
    // The old product can be released only now, after the multiplication and the name copy have
    // read it. P itself is not freed, because out takes over its storage.
    FreeOperator(out);
    *out = P;
    OperatorRemoveSmallValues(out, kChop);
    FreeOperator(&T);
  }
  if (n > 0) FreeCompactMatrix(&V);

  // Constants commute with all the factors, so the constant of O and the one left by reordering
  // are applied once, as a single scalar at the end.
  const Complex16 scale = Exp(Times(alpha, s + constant));
  OperatorScale(out, scale.re, scale.im);
  return 0;
}

}  // namespace

int HermitianOperatorNormalOrderExponent(OperatorType O, Complex16 alpha, OperatorType* out, OrderingPredicate pred) {
  return Exponent(O, alpha, out, pred);
}

// KeepOrder is passed instead of a null pointer because the insertions in Exponent always go
// through the normal-ordering calls.
int HermitianOperatorExponent(OperatorType O, Complex16 alpha, OperatorType* out) {
  return Exponent(O, alpha, out, &KeepOrder);
}
