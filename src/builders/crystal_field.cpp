// Harmonic expansions of one-particle potentials and their crystal-field operators.
#include "builders/crystal_field.h"

#include <algorithm>
#include <cmath>

#include "builders/one_shell_operators.h"
#include "manybody/operator/ladder.h"
#include "numeric/special/wigner.h"

namespace {
// Angular factors at most this are not inserted (tested before the coefficient is applied).
constexpr double kAngularZero = 2.220446049250313e-16;
}  // namespace

// QComplex keeps its value here, and clear() keeps the capacity of the vectors for a later refill.
void FreeHarmonicsExpansion(HarmonicsExpansion* e) {
  e->N = 0;
  e->k.clear();
  e->q.clear();
  e->Re.clear();
  e->Im.clear();
}

// Terms are numbered from 0, and a complex expansion whose Im is empty prints zero imaginary
// parts.
int StreamPrintHarmonicsExpansion(const HarmonicsExpansion& e, FILE* stream) {
  std::fprintf(stream, "Expansion on spherical harmonics\n");
  std::fprintf(stream, "  i   l    m    Value\n");
  for (uint32_t t = 0; t < e.N; ++t) {
    if (e.QComplex != 0)
      std::fprintf(stream, "%3i %3i %4i %22.15E + %22.15E I\n", int(t), e.k[t], e.q[t], e.Re[t],
                   t < e.Im.size() ? e.Im[t] : 0.0);
    else
      std::fprintf(stream, "%3i %3i %4i %22.15E\n", int(t), e.k[t], e.q[t], e.Re[t]);
  }
  std::fprintf(stream, "\n");
  return 0;
}

int PrintHarmonicsExpansion(const HarmonicsExpansion& e) { return StreamPrintHarmonicsExpansion(e, stdout); }

// Sums over terms t and bra projections m, taking the angular integral from two 3j symbols and
// adding one hopping term per spin.
int CreateOperatorCF(uint32_t NF, uint32_t la, uint32_t lb, const uint16_t* upA, const uint16_t* dnA,
                     const uint16_t* upB, const uint16_t* dnB, const HarmonicsExpansion& e, OperatorType* out) {
  InitNamedOperator(out, "CF");
  out->NFermion = NF;
  // Bytes needed for one bit per fermion: NF = 10 gives (9 >> 3) + 1 = 2. For NF = 0 the
  // subtraction wraps around, and the min brings the result back to 0.
  out->NWord = std::min(((NF - 1) >> 3) + 1, NF);
  InitOperatorFixedLength(out, 2, 8);
  const bool complex = e.QComplex != 0;
  if (complex) {
    // The storage turns complex while the operator is still empty, before the loop adds complex
    // coefficients.
    MakeRealOperatorFixedLengthComplex(out, 2);
    out->QComplex = 1;
  }
  const int A = int(la), B = int(lb);
  const double norm = std::sqrt(double(2 * A + 1) * (2 * B + 1));
  for (uint32_t t = 0; t < e.N; ++t) {
    const int k = e.k[t], q = e.q[t];
    if (std::abs(q) > k) continue;
    // Zero when la + k + lb is odd or k lies outside |la - lb| .. la + lb, so k = 1 within one
    // shell adds nothing.
    const double reduced = ThreeJSymbol(A, 0, k, 0, B, 0);
    const double re = e.Re[t];
    const double im = complex && t < e.Im.size() ? e.Im[t] : 0.0;
    for (int m = -A; m <= A; ++m) {
      // The projections -m + q + m' must sum to zero, which fixes m' and spares a loop over the
      // ket shell.
      const int mp = m - q;
      const double sign = (m % 2 == 0) ? 1.0 : -1.0;
      // For la = lb = k = 2 and m = q = 0 this is 5 * (2/35) = 2/7.
      const double c = norm * sign * reduced * ThreeJSymbol(A, -m, k, q, B, mp);
      // This test must come before the mode lookups: with la = lb = 2, m = -2 and q = 1, mp is -3
      // and B + mp would be -1, but the 3j symbol vanishes there.
      if (!(std::fabs(c) > kAngularZero)) continue;
      const uint16_t down[2] = {dnB[B + mp], static_cast<uint16_t>(dnA[A + m] | kCreationBit)};
      // The potential ignores spin, so both spins get the same coefficient. If up and dn name the
      // same mode, the two terms add up, which is why the script form halves the values when given
      // a single list.
      const uint16_t up[2] = {upB[B + mp], static_cast<uint16_t>(upA[A + m] | kCreationBit)};
      if (complex) {
        ComplexOperatorAddLaderNormalOrder(out, down, 2, c * re, c * im, QDetNotOrderedFcFaBcBa);
        ComplexOperatorAddLaderNormalOrder(out, up, 2, c * re, c * im, QDetNotOrderedFcFaBcBa);
      } else {
        RealOperatorAddLaderNormalOrder(out, down, 2, c * re, QDetNotOrderedFcFaBcBa);
        RealOperatorAddLaderNormalOrder(out, up, 2, c * re, QDetNotOrderedFcFaBcBa);
      }
    }
  }
  return 0;
}

int CreateOperatorCFY(uint32_t NF, uint32_t la, uint32_t lb, const uint16_t* upA, const uint16_t* dnA,
                      const uint16_t* upB, const uint16_t* dnB, const HarmonicsExpansion& e, OperatorType* out) {
  return CreateOperatorCF(NF, la, lb, upA, dnA, upB, dnB, e, out);
}
int CreateOperatorCFZ(uint32_t, uint32_t, uint32_t, const uint16_t*, const uint16_t*, const uint16_t*, const uint16_t*,
                      const HarmonicsExpansion&, OperatorType*) {
  return OneShellBuilderNotYetImplemented();
}
int CreateOperatorCFK(uint32_t, uint32_t, uint32_t, const uint16_t*, const uint16_t*, const uint16_t*, const uint16_t*,
                      const HarmonicsExpansion&, OperatorType*) {
  return OneShellBuilderNotYetImplemented();
}
int CreateOperatorCFP(uint32_t, uint32_t, uint32_t, const uint16_t*, const uint16_t*, const uint16_t*, const uint16_t*,
                      const HarmonicsExpansion&, OperatorType*) {
  return OneShellBuilderNotYetImplemented();
}
int CreateOperatorCFjjz(uint32_t, uint32_t, uint32_t, const uint16_t*, const uint16_t*, const uint16_t*,
                        const uint16_t*, const HarmonicsExpansion&, OperatorType*) {
  return OneShellBuilderNotYetImplemented();
}
// One-shell overload; the script form's length checks for this basis amount to 2l and 2l + 2
// modes, 4 and 6 for l = 2.
int CreateOperatorCFjjz(uint32_t, uint32_t, const uint16_t*, const uint16_t*, const HarmonicsExpansion&,
                        OperatorType*) {
  return OneShellBuilderNotYetImplemented();
}
