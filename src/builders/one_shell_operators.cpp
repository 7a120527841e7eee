// One-particle operators of one atomic shell in the spherical basis: S, L, J, T, Q and l.s.
#include "builders/one_shell_operators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "manybody/operator/ladder.h"
#include "numeric/special/wigner.h"

namespace {

// Terms of magnitude at most this are dropped at the end: they are the zero coefficients of the
// closed forms (m = 0 in Lz, ...) and the cancellations of the accumulation.
constexpr double kShellChop = 0.001;
// Groups of the T and quadrupole builders whose angular factor is at most this are skipped.
constexpr double kAngularZero = 2.220446049250313e-16;

// The roots of 3/8, 3/2 and 6, with the fraction inside the root: the second is sqrt(3/2) =
// 1.2247, not sqrt(3)/2. Each is twice the one before, which is why Tplus and Tmin carry the next
// constant up from Tx and Ty.
constexpr double kSqrt3Over8 = 0.6123724356957945;
constexpr double kSqrt3Over2 = 1.224744871391589;
constexpr double kSqrt6 = 2.449489742783178;

// Bytes for NF modes at eight to a byte: NF = 9 gives (8 >> 3) + 1 = 2. For NF = 0 the subtraction
// wraps around, and the min brings the result back to 0.
uint32_t ShellNWord(uint32_t NF) { return std::min(((NF - 1) >> 3) + 1, NF); }

// The common frame: named, NF fermions, a length-2 block (and a length-4 one for the squares), the
// length-2 block complex for the y components.
void SetUpShellOperator(OperatorType* out, const char* name, uint32_t NF, bool square, bool complex) {
  InitNamedOperator(out, name);
  out->NFermion = NF;
  out->NWord = ShellNWord(NF);
  InitOperatorFixedLength(out, 2, 8);
  // The squares insert four ladder operators at a time, through two() or through an operator
  // product, so they need this block as well.
  if (square) InitOperatorFixedLength(out, 4, 8);
  if (complex) {
    // Has to happen before the first onei, which inserts a weight with an imaginary part.
    MakeRealOperatorFixedLengthComplex(out, 2);
    out->QComplex = 1;
  }
}

// Inserts of the one- and two-particle terms [p|q] = c+_p c_q and [p q|r s] = c+_p c+_q c_r c_s,
// handed over in application order (rightmost factor first).
struct ShellTerms {
  // Borrowed from the builder, which has already set it up; copies of this struct write to the
  // same operator.
  OperatorType* out;

  void one(uint16_t p, uint16_t q, double v) const {
    const uint16_t s[2] = {q, static_cast<uint16_t>(p | kCreationBit)};
    RealOperatorAddLaderNormalOrder(out, s, 2, v, QDetNotOrderedFcFaBcBa);
  }
  // i*v [p|q] into a complex block.
  void onei(uint16_t p, uint16_t q, double v) const {
    const uint16_t s[2] = {q, static_cast<uint16_t>(p | kCreationBit)};
    ComplexOperatorAddLaderNormalOrder(out, s, 2, 0.0, v, QDetNotOrderedFcFaBcBa);
  }
  // Creators stand left of annihilators, so [p q|p q] is -n_p n_q for different modes: the
  // builders give a density product a negative weight to make it count positively. With p = q the
  // product of two equal creators is zero, so the pair loops need not leave out the diagonal.
  void two(uint16_t p, uint16_t q, uint16_t r, uint16_t t, double v) const {
    const uint16_t s[4] = {t, r, static_cast<uint16_t>(q | kCreationBit), static_cast<uint16_t>(p | kCreationBit)};
    RealOperatorAddLaderNormalOrder(out, s, 4, v, QDetNotOrderedFcFaBcBa);
  }
};

// Modes of orbital m of a shell of angular momentum l.
struct ShellModes {
  // Both lists hold 2l + 1 modes ordered from m = -l to m = l, so for l = 1 orbital m = -1 is
  // entry 0. There is no range check: a caller must keep m within -l .. l.
  const uint16_t* up;
  const uint16_t* dn;
  int l;
  uint16_t u(int m) const { return up[m + l]; }
  uint16_t d(int m) const { return dn[m + l]; }
};

// Matrix element of L+ from m to m+1 and of L- from m to m-1.
double Raising(int l, int m) { return std::sqrt(static_cast<double>((l - m) * (l + m + 1))); }
// Equals Raising(l, m - 1), since L- is the adjoint of L+. For l = 1 and m = 1 it is sqrt(2), and
// at m = -l it is 0.
double Lowering(int l, int m) { return std::sqrt(static_cast<double>((l + m) * (l - m + 1))); }
// Half the raising factor, in the order of evaluation of the x components.
double HalfRaising(int l, int m) {
  // For l = 1 and m = 0 this is sqrt(2) * 0.5 * 1 = 0.707. Folding the two roots into one could
  // change the last bits of the result.
  return std::sqrt(static_cast<double>(m + l + 1)) * 0.5 * std::sqrt(static_cast<double>(l - m));
}

// Adds terms without setting up or chopping the operator, so that CreateOperatorJx can add the
// spin part to the same operator. The same holds for the other L helpers below.
void LxTerms(const ShellTerms& T, const ShellModes& s) {
  // Stops at l - 1 because u(m + 1) and d(m + 1) are read; each pass adds the step up and its
  // reverse for both spins.
  for (int m = -s.l; m < s.l; ++m) {
    const double f = HalfRaising(s.l, m);
    T.one(s.u(m + 1), s.u(m), f);
    T.one(s.u(m), s.u(m + 1), f);
    T.one(s.d(m + 1), s.d(m), f);
    T.one(s.d(m), s.d(m + 1), f);
  }
}
void LyTerms(const ShellTerms& T, const ShellModes& s) {
  for (int m = -s.l; m < s.l; ++m) {
    const double f = HalfRaising(s.l, m);
    // Ly = (L+ - L-)/(2i): the step up carries -i f and the step down +i f. The caller must have
    // set up a complex block.
    T.onei(s.u(m + 1), s.u(m), -f);
    T.onei(s.u(m), s.u(m + 1), f);
    T.onei(s.d(m + 1), s.d(m), -f);
    T.onei(s.d(m), s.d(m + 1), f);
  }
}
void LzTerms(const ShellTerms& T, const ShellModes& s) {
  for (int m = -s.l; m <= s.l; ++m) {
    // m = 0 inserts a zero weight, which the caller's final chop removes.
    T.one(s.u(m), s.u(m), m);
    T.one(s.d(m), s.d(m), m);
  }
}
void LplusTerms(const ShellTerms& T, const ShellModes& s) {
  for (int m = -s.l; m < s.l; ++m) {
    const double f = Raising(s.l, m);
    T.one(s.u(m + 1), s.u(m), f);
    T.one(s.d(m + 1), s.d(m), f);
  }
}
void LminTerms(const ShellTerms& T, const ShellModes& s) {
  // Starts one above the lowest orbital because the target is m - 1.
  for (int m = -s.l + 1; m <= s.l; ++m) {
    const double f = Lowering(s.l, m);
    T.one(s.u(m - 1), s.u(m), f);
    T.one(s.d(m - 1), s.d(m), f);
  }
}

// Prefactor (-1)^(m+q) (2l+1) (l 2 l; 0 0 0) (l 2 l; -(m+q) q m), zero where m+q leaves the shell.
double QuadrupoleFactor(int l, int m, int q) {
  // C++ gives -1 % 2 = -1, so comparing with 0 finds the parity correctly for negative m + q too.
  const double sign = ((m + q) % 2 == 0) ? 1.0 : -1.0;
  // The matrix element of the rank-2 spherical harmonic of component q between orbitals m and m +
  // q. For l = 1 and q = 0 it is 0.4 at m = 0 and -0.2 at m = 1 and m = -1. For l = 0 it vanishes,
  // as 0, 2, 0 form no triangle.
  return sign * (2 * l + 1) * ThreeJSymbol(l, 0, 2, 0, l, 0) * ThreeJSymbol(l, -(m + q), 2, q, l, m);
}

// Runs body(c) for the group q of orbital m when its angular factor is not zero.
template <class Body>
void QuadrupoleGroup(int l, int m, int q, Body body) {
  const double c = QuadrupoleFactor(l, m, q);
  // More than a saving: where m + q leaves the shell the factor is zero, and running the body
  // would read u(m + q) or d(m + q) outside the index lists. The callers loop over the full range
  // of m and rely on this test.
  if (std::fabs(c) > kAngularZero) body(c);
}

// Each quadrupole term for spin up, then the same for spin down.
struct SpinPairTerms {
  // Held by reference, so the ShellTerms and ShellModes must outlive this struct; the builders
  // keep all three as locals of one call.
  const ShellTerms& T;
  const ShellModes& s;
  void one(int mTo, int mFrom, double v) const {
    T.one(s.u(mTo), s.u(mFrom), v);
    T.one(s.d(mTo), s.d(mFrom), v);
  }
  void onei(int mTo, int mFrom, double v) const {
    T.onei(s.u(mTo), s.u(mFrom), v);
    T.onei(s.d(mTo), s.d(mFrom), v);
  }
};

}  // namespace

// Prints and returns without building anything. RunOneShellForm calls it for a basis with no
// builder and then throws, so no empty operator reaches the script.
int OneShellBuilderNotYetImplemented() {
  std::printf("not yet implemented\n");
  return 0;
}

// Gives code outside this source file access to the factor that the T and quadrupole builders use.
// It applies no threshold, so tiny values come back as computed.
double QuadrupoleCoefficient(int l, int m, int q) { return QuadrupoleFactor(l, m, q); }

// ---- spin ----------------------------------------------------------------------------------------

int CreateOperatorSx(uint32_t NF, uint32_t n, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  // In the spin builders n counts orbital pairs, not l: up[i] and dn[i] are the two spins of one
  // orbital, and the order of the pairs does not matter.
  SetUpShellOperator(out, "Sx", NF, false, false);
  const ShellTerms T{out};
  for (uint32_t i = 0; i < n; ++i) {
    T.one(dn[i], up[i], 0.5);
    T.one(up[i], dn[i], 0.5);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorSy(uint32_t NF, uint32_t n, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Sy", NF, false, true);
  const ShellTerms T{out};
  for (uint32_t i = 0; i < n; ++i) {
    // Sy = (S+ - S-)/(2i): turning up into down carries +i/2 and the reverse -i/2. Swapping the
    // signs would give -Sy.
    T.onei(dn[i], up[i], 0.5);
    T.onei(up[i], dn[i], -0.5);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorSz(uint32_t NF, uint32_t n, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Sz", NF, false, false);
  const ShellTerms T{out};
  for (uint32_t i = 0; i < n; ++i) {
    T.one(up[i], up[i], 0.5);
    T.one(dn[i], dn[i], -0.5);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorSplus(uint32_t NF, uint32_t n, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "S^+", NF, false, false);
  const ShellTerms T{out};
  // Moves a particle from dn[i] to up[i] with weight 1, twice the weight it has in Sx. The
  // operator is not Hermitian; CreateOperatorSmin builds its adjoint.
  for (uint32_t i = 0; i < n; ++i) T.one(up[i], dn[i], 1.0);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorSmin(uint32_t NF, uint32_t n, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "S^-", NF, false, false);
  const ShellTerms T{out};
  for (uint32_t i = 0; i < n; ++i) T.one(dn[i], up[i], 1.0);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// Normal ordered by hand: 3/4 for each particle, then the pair terms. Two particles in one orbital
// check it: 2 * 0.75 from the first part, -0.5 from the up-down density terms and -1 from the flip
// term add up to 0, a singlet.
int CreateOperatorSsqr(uint32_t NF, uint32_t n, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "S^2", NF, true, false);
  const ShellTerms T{out};
  for (uint32_t i = 0; i < n; ++i) {
    T.one(up[i], up[i], 0.75);
    T.one(dn[i], dn[i], 0.75);
    for (uint32_t j = 0; j < n; ++j) {
      // The weight is negative because [p q|p q] is -n_p n_q; equal spins thus contribute +1/4 per
      // ordered pair and opposite spins -1/4.
      T.two(up[i], up[j], up[i], up[j], -0.25);
      T.two(dn[i], dn[j], dn[i], dn[j], -0.25);
      T.two(up[i], dn[j], up[i], dn[j], 0.25);
      T.two(dn[i], up[j], dn[i], up[j], 0.25);
      // S+ of orbital i times S- of orbital j. The loops visit both (i, j) and (j, i), so this one
      // term stands for (S+ S- + S- S+)/2.
      T.two(up[i], dn[j], dn[i], up[j], -1.0);
    }
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// Builds all four from one pass over the pairs. S^2 comes from products of the components here,
// unlike CreateOperatorSsqr, which writes its terms directly. The four output pointers must be
// different operators.
int CreateSpinOperators(uint32_t NF, uint32_t n, const uint16_t* up, const uint16_t* dn, OperatorType* Sx,
                        OperatorType* Sy, OperatorType* Sz, OperatorType* S2) {
  SetUpShellOperator(Sx, "Sx", NF, false, false);
  SetUpShellOperator(Sy, "Sy", NF, false, true);
  SetUpShellOperator(Sz, "Sz", NF, false, false);
  SetUpShellOperator(S2, "S^2", NF, true, false);
  const ShellTerms X{Sx}, Y{Sy}, Z{Sz};
  for (uint32_t i = 0; i < n; ++i) {
    Z.one(up[i], up[i], 0.5);
    Z.one(dn[i], dn[i], -0.5);
    X.one(dn[i], up[i], 0.5);
    X.one(up[i], dn[i], 0.5);
    Y.onei(dn[i], up[i], 0.5);
    Y.onei(up[i], dn[i], -0.5);
  }
  // The products are added up in S2 and taken before the components are chopped below. S2 can stay
  // real because Sy is purely imaginary, so its square is real.
  OperatorMultiply2NormalOrder(S2, *Sy, *Sy, 'N', 'N', QDetNotOrderedFcFaBcBa);
  OperatorMultiply2NormalOrder(S2, *Sx, *Sx, 'N', 'N', QDetNotOrderedFcFaBcBa);
  OperatorMultiply2NormalOrder(S2, *Sz, *Sz, 'N', 'N', QDetNotOrderedFcFaBcBa);
  OperatorRemoveSmallValues(Sx, kShellChop);
  OperatorRemoveSmallValues(Sy, kShellChop);
  OperatorRemoveSmallValues(Sz, kShellChop);
  OperatorRemoveSmallValues(S2, kShellChop);
  return 0;
}

// ---- orbital momentum ------------------------------------------------------------------------------

int CreateOperatorLx(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  // From here on the second argument is l, and both lists must hold 2l + 1 modes in order of m.
  // RunOneShellForm derives l from the list length, so 5 modes give l = 2.
  SetUpShellOperator(out, "Lx", NF, false, false);
  LxTerms(ShellTerms{out}, ShellModes{up, dn, int(l)});
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorLy(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Ly", NF, false, true);
  LyTerms(ShellTerms{out}, ShellModes{up, dn, int(l)});
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorLz(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Lz", NF, false, false);
  LzTerms(ShellTerms{out}, ShellModes{up, dn, int(l)});
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorLplus(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "L^+", NF, false, false);
  LplusTerms(ShellTerms{out}, ShellModes{up, dn, int(l)});
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorLmin(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "L^-", NF, false, false);
  LminTerms(ShellTerms{out}, ShellModes{up, dn, int(l)});
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// L^2 in normal order: l(l+1) for each particle, then pair terms for Lz Lz and for the ladder
// part, each in all four spin combinations. Two spin-up particles at m = 1 and m = 0 of a p shell
// get 2 + 2 from the first part, 0 from Lz Lz and -2 from the ladder part: 2, so L = 1.
int CreateOperatorLsqr(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "L^2", NF, true, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  const int L = int(l);
  const double ll = double(L) * (L + 1);
  for (int m1 = -L; m1 <= L; ++m1) {
    T.one(s.u(m1), s.u(m1), ll);
    T.one(s.d(m1), s.d(m1), ll);
    for (int m2 = -L; m2 <= L; ++m2) {
      // The minus sign undoes the one in [p q|p q] = -n_p n_q, so the pair contributes +m1 m2.
      const double v = -double(m1) * m2;
      T.two(s.u(m1), s.u(m2), s.u(m1), s.u(m2), v);
      T.two(s.d(m1), s.d(m2), s.d(m1), s.d(m2), v);
      T.two(s.u(m1), s.d(m2), s.u(m1), s.d(m2), v);
      T.two(s.d(m1), s.u(m2), s.d(m1), s.u(m2), v);
    }
  }
  for (int m1 = -L; m1 < L; ++m1) {
    for (int m2 = -L; m2 < L; ++m2) {
      // One particle steps up from m1 while the other steps down from m2 + 1, so m is conserved.
      // Both ranges stop at l - 1 to keep m1 + 1 and m2 + 1 in the shell.
      const double w = -Raising(L, m1) * Raising(L, m2);
      T.two(s.u(m1 + 1), s.u(m2), s.u(m1), s.u(m2 + 1), w);
      T.two(s.d(m1 + 1), s.d(m2), s.d(m1), s.d(m2 + 1), w);
      T.two(s.u(m1 + 1), s.d(m2), s.u(m1), s.d(m2 + 1), w);
      T.two(s.d(m1 + 1), s.u(m2), s.d(m1), s.u(m2 + 1), w);
    }
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// The single-list forms run the two-list loops on one list of spinless orbitals.
int CreateOperatorLxNoSpin(uint32_t NF, uint32_t l, const uint16_t* x, OperatorType* out) {
  SetUpShellOperator(out, "Lx", NF, false, false);
  const ShellTerms T{out};
  // The one list fills both slots, and the loop below uses just the u side. Calling LxTerms with
  // it would add each term twice, which is why the loop is written out here.
  const ShellModes s{x, x, int(l)};
  for (int m = -s.l; m < s.l; ++m) {
    const double f = HalfRaising(s.l, m);
    T.one(s.u(m + 1), s.u(m), f);
    T.one(s.u(m), s.u(m + 1), f);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// The signs are those of LyTerms, -f on the step up and +f on the step down, inserted once for
// each step.
int CreateOperatorLyNoSpin(uint32_t NF, uint32_t l, const uint16_t* x, OperatorType* out) {
  SetUpShellOperator(out, "Ly", NF, false, true);
  const ShellTerms T{out};
  const ShellModes s{x, x, int(l)};
  for (int m = -s.l; m < s.l; ++m) {
    const double f = HalfRaising(s.l, m);
    T.onei(s.u(m + 1), s.u(m), -f);
    T.onei(s.u(m), s.u(m + 1), f);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorLzNoSpin(uint32_t NF, uint32_t l, const uint16_t* x, OperatorType* out) {
  SetUpShellOperator(out, "Lz", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{x, x, int(l)};
  // The up half of LzTerms: each orbital gets its own m once, without the factor 2 that the
  // two-list form gives when one list is passed twice.
  for (int m = -s.l; m <= s.l; ++m) T.one(s.u(m), s.u(m), m);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorLplusNoSpin(uint32_t NF, uint32_t l, const uint16_t* x, OperatorType* out) {
  SetUpShellOperator(out, "L^+", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{x, x, int(l)};
  for (int m = -s.l; m < s.l; ++m) T.one(s.u(m + 1), s.u(m), Raising(s.l, m));
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorLminNoSpin(uint32_t NF, uint32_t l, const uint16_t* x, OperatorType* out) {
  SetUpShellOperator(out, "L^-", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{x, x, int(l)};
  for (int m = -s.l + 1; m <= s.l; ++m) T.one(s.u(m - 1), s.u(m), Lowering(s.l, m));
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// The spin-free part of CreateOperatorLsqr, with one pair term where that has four spin
// combinations. Since a square is quadratic, halving the two-list result on a repeated list would
// not give this operator.
int CreateOperatorLsqrNoSpin(uint32_t NF, uint32_t l, const uint16_t* x, OperatorType* out) {
  SetUpShellOperator(out, "L^2", NF, true, false);
  const ShellTerms T{out};
  const ShellModes s{x, x, int(l)};
  const int L = int(l);
  const double ll = double(L) * (L + 1);
  for (int m1 = -L; m1 <= L; ++m1) {
    T.one(s.u(m1), s.u(m1), ll);
    for (int m2 = -L; m2 <= L; ++m2) T.two(s.u(m1), s.u(m2), s.u(m1), s.u(m2), -double(m1) * m2);
  }
  for (int m1 = -L; m1 < L; ++m1)
    for (int m2 = -L; m2 < L; ++m2)
      T.two(s.u(m1 + 1), s.u(m2), s.u(m1), s.u(m2 + 1), -Raising(L, m1) * Raising(L, m2));
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// ---- total momentum --------------------------------------------------------------------------------

int CreateOperatorJx(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Jx", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  // The orbital part goes into the same operator as the spin part below, and one chop at the end
  // serves both.
  LxTerms(T, s);
  // Runs up to l, one further than the orbital steps, because a spin flip stays on the same m. For
  // l = 0 the loop still runs once and leaves Jx = Sx.
  for (int m = -s.l; m <= s.l; ++m) {
    T.one(s.u(m), s.d(m), 0.5);
    T.one(s.d(m), s.u(m), 0.5);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorJy(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Jy", NF, false, true);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  LyTerms(T, s);
  for (int m = -s.l; m <= s.l; ++m) {
    // Same signs as in CreateOperatorSy: +i/2 for up to down and -i/2 for down to up. They must
    // match the sign choice in LyTerms, or Jy would become Ly - Sy.
    T.onei(s.d(m), s.u(m), 0.5);
    T.onei(s.u(m), s.d(m), -0.5);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorJz(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Jz", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  // LzTerms and the loop below insert on the same diagonal terms, and the weights add: for m = 1,
  // up gets 1 + 0.5 = 1.5 and down 1 - 0.5 = 0.5.
  LzTerms(T, s);
  for (int m = -s.l; m <= s.l; ++m) {
    T.one(s.u(m), s.u(m), 0.5);
    T.one(s.d(m), s.d(m), -0.5);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorJplus(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "J^+", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  // The spin part added below has weight 1, to match the full Raising factors used here; the
  // halves belong to the x and y components.
  LplusTerms(T, s);
  for (int m = -s.l; m <= s.l; ++m) T.one(s.u(m), s.d(m), 1.0);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

int CreateOperatorJmin(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "J^-", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  // Together with the up-to-down flips below this is the adjoint of CreateOperatorJplus.
  LminTerms(T, s);
  for (int m = -s.l; m <= s.l; ++m) T.one(s.d(m), s.u(m), 1.0);
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// Expands J^2 = L^2 + S^2 + 2 L.S in normal order. The first block holds the terms diagonal in m
// and the spin-flip pairs, the second the ladder terms of L^2 and of L.S.
int CreateOperatorJsqr(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "J^2", NF, true, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  const int L = int(l);
  // l(l+1) + s(s+1) for one particle; the added or subtracted m1 below is 2 lz sz. For l = 1, up
  // at m = 1 gets 2.75 + 1 = 3.75 = 3/2 * 5/2, the value for j = 3/2.
  const double base = double(L) * (L + 1) + 0.75;
  for (int m1 = -L; m1 <= L; ++m1) {
    T.one(s.u(m1), s.u(m1), base + m1);
    T.one(s.d(m1), s.d(m1), base - m1);
    for (int m2 = -L; m2 <= L; ++m2) {
      const double mm = double(m1) * m2;
      // The density term is (m1 + 1/2)(m2 + 1/2), whose cross part is (m1 + m2)/2. Since the loops
      // visit both orders of the pair, it may be written as m1 alone. The same step explains the
      // weights of the next three lines.
      T.two(s.u(m1), s.u(m2), s.u(m1), s.u(m2), -(mm + m1 + 0.25));
      T.two(s.d(m1), s.d(m2), s.d(m1), s.d(m2), -(mm - m1 + 0.25));
      T.two(s.u(m1), s.d(m2), s.u(m1), s.d(m2), m1 + 0.25 - mm);
      T.two(s.d(m1), s.u(m2), s.d(m1), s.u(m2), 0.25 - m1 - mm);
      // The flip term of S^2, as in CreateOperatorSsqr: the orbitals stay at m1 and m2 and the two
      // spins change.
      T.two(s.u(m1), s.d(m2), s.d(m1), s.u(m2), -1.0);
    }
  }
  for (int m1 = -L; m1 < L; ++m1) {
    const double g = Raising(L, m1);
    // The one-particle part of L+ S- and its reverse L- S+. For l = 1 it couples up m = 0 (2.75)
    // to down m = 1 (1.75) with sqrt(2), and this pair of states has the eigenvalues 3.75 and
    // 0.75.
    T.one(s.d(m1 + 1), s.u(m1), g);
    T.one(s.u(m1), s.d(m1 + 1), g);
    for (int m2 = -L; m2 < L; ++m2) {
      // The ladder pairs of L^2, with the weight and order of CreateOperatorLsqr.
      const double w = -g * Raising(L, m2);
      T.two(s.u(m1 + 1), s.u(m2), s.u(m1), s.u(m2 + 1), w);
      T.two(s.d(m1 + 1), s.d(m2), s.d(m1), s.d(m2 + 1), w);
      T.two(s.u(m1 + 1), s.d(m2), s.u(m1), s.d(m2 + 1), w);
      T.two(s.d(m1 + 1), s.u(m2), s.d(m1), s.u(m2 + 1), w);
    }
    // The two-particle part of L+ S- and L- S+: one particle changes m1 while the other flips its
    // spin at m2. A flip leaves m2 alone, so the range includes l here.
    for (int m2 = -L; m2 <= L; ++m2) {
      const double v = -g;
      T.two(s.u(m1 + 1), s.d(m2), s.u(m1), s.u(m2), v);
      T.two(s.d(m1 + 1), s.d(m2), s.d(m1), s.u(m2), v);
      T.two(s.u(m1), s.u(m2), s.u(m1 + 1), s.d(m2), v);
      T.two(s.d(m1), s.u(m2), s.d(m1 + 1), s.d(m2), v);
    }
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}

// ---- T operators -------------------------------------------------------------------------------------

int CreateOperatorTx(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Tx", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  // Loops over all m for each q and lets QuadrupoleGroup skip the targets outside the shell. Every
  // term conserves or shifts m by the q of its group, and l = 0 gives an operator without terms.
  for (int m = -s.l; m <= s.l; ++m) {
    QuadrupoleGroup(s.l, m, 1, [&](double c) {
      // The terms for q = 1 and q = -1 have opposite signs because the adjoint of an odd component
      // carries a minus sign. That keeps Tx Hermitian.
      T.one(s.u(m + 1), s.u(m), kSqrt3Over8 * c);
      T.one(s.d(m + 1), s.d(m), -kSqrt3Over8 * c);
    });
    QuadrupoleGroup(s.l, m, 0, [&](double c) {
      T.one(s.u(m), s.d(m), c / 2);
      T.one(s.d(m), s.u(m), c / 2);
    });
    // Raising m by two goes with flipping up to down; its reverse is the q = -2 group below, with
    // the same weight since q is even.
    QuadrupoleGroup(s.l, m, 2, [&](double c) { T.one(s.d(m + 2), s.u(m), -kSqrt3Over2 * c); });
    QuadrupoleGroup(s.l, m, -1, [&](double c) {
      T.one(s.u(m - 1), s.u(m), -kSqrt3Over8 * c);
      T.one(s.d(m - 1), s.d(m), kSqrt3Over8 * c);
    });
    QuadrupoleGroup(s.l, m, -2, [&](double c) { T.one(s.u(m - 2), s.d(m), -kSqrt3Over2 * c); });
  }
  return 0;
}

// The same groups as in Tx with imaginary weights. Tx + i Ty must give CreateOperatorTplus and Tx
// - i Ty CreateOperatorTmin, so a sign changed here has to agree with those two.
int CreateOperatorTy(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Ty", NF, false, true);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  for (int m = -s.l; m <= s.l; ++m) {
    QuadrupoleGroup(s.l, m, 1, [&](double c) {
      T.onei(s.u(m + 1), s.u(m), -kSqrt3Over8 * c);
      T.onei(s.d(m + 1), s.d(m), kSqrt3Over8 * c);
    });
    QuadrupoleGroup(s.l, m, 0, [&](double c) {
      T.onei(s.u(m), s.d(m), -c / 2);
      T.onei(s.d(m), s.u(m), c / 2);
    });
    QuadrupoleGroup(s.l, m, 2, [&](double c) { T.onei(s.d(m + 2), s.u(m), kSqrt3Over2 * c); });
    QuadrupoleGroup(s.l, m, -1, [&](double c) {
      T.onei(s.u(m - 1), s.u(m), -kSqrt3Over8 * c);
      T.onei(s.d(m - 1), s.d(m), kSqrt3Over8 * c);
    });
    QuadrupoleGroup(s.l, m, -2, [&](double c) { T.onei(s.u(m - 2), s.d(m), -kSqrt3Over2 * c); });
  }
  return 0;
}

int CreateOperatorTz(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Tz", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  for (int m = -s.l; m <= s.l; ++m) {
    QuadrupoleGroup(s.l, m, 0, [&](double c) {
      // For l = 1 and m = 0, c = 0.4: up gets -0.4 and down +0.4. The two flip groups below change
      // m by the opposite of the spin change, so m + spin is conserved.
      T.one(s.u(m), s.u(m), -c);
      T.one(s.d(m), s.d(m), c);
    });
    QuadrupoleGroup(s.l, m, -1, [&](double c) { T.one(s.u(m - 1), s.d(m), -kSqrt3Over2 * c); });
    QuadrupoleGroup(s.l, m, 1, [&](double c) { T.one(s.d(m + 1), s.u(m), kSqrt3Over2 * c); });
  }
  return 0;
}

// Tx + i Ty written out. In the q = 0 group the up target gets 1/2 + 1/2 = 1 and the down target
// 1/2 - 1/2 = 0, which is why one of the two flips is left; the q = -1 and q = -2 groups cancel in
// the same way.
int CreateOperatorTplus(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Tplus", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  for (int m = -s.l; m <= s.l; ++m) {
    QuadrupoleGroup(s.l, m, 1, [&](double c) {
      T.one(s.u(m + 1), s.u(m), kSqrt3Over2 * c);
      T.one(s.d(m + 1), s.d(m), -kSqrt3Over2 * c);
    });
    QuadrupoleGroup(s.l, m, 0, [&](double c) { T.one(s.u(m), s.d(m), c); });
    QuadrupoleGroup(s.l, m, 2, [&](double c) { T.one(s.d(m + 2), s.u(m), -kSqrt6 * c); });
  }
  return 0;
}

// Tx - i Ty, the adjoint of CreateOperatorTplus: here the q = 1 and q = 2 groups cancel, and the q
// = 0 group keeps the flip from up to down.
int CreateOperatorTmin(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Tmin", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  for (int m = -s.l; m <= s.l; ++m) {
    QuadrupoleGroup(s.l, m, -1, [&](double c) {
      T.one(s.u(m - 1), s.u(m), -kSqrt3Over2 * c);
      T.one(s.d(m - 1), s.d(m), kSqrt3Over2 * c);
    });
    QuadrupoleGroup(s.l, m, -2, [&](double c) { T.one(s.u(m - 2), s.d(m), -kSqrt6 * c); });
    QuadrupoleGroup(s.l, m, 0, [&](double c) { T.one(s.d(m), s.u(m), c); });
  }
  return 0;
}

// Sum of the squares of the three components. The result is real although Ty is complex, as the
// square of an imaginary operator is real.
int CreateOperatorTsqr(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "T^2", NF, true, false);
  for (OneShellBuilder component : {CreateOperatorTx, CreateOperatorTy, CreateOperatorTz}) {
    // Each component sets up its own zeroed scratch operator, which is freed before the next one
    // so that no blocks leak.
    OperatorType scratch{};
    component(NF, l, up, dn, &scratch);
    OperatorMultiply2NormalOrder(out, scratch, scratch, 'N', 'N', QDetNotOrderedFcFaBcBa);
    FreeOperator(&scratch);
  }
  return 0;
}

// ---- quadrupoles ---------------------------------------------------------------------------------------

int CreateOperatorQxx(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Qxx", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  const SpinPairTerms P{T, s};
  for (int m = -s.l; m <= s.l; ++m) {
    // For l = 1 and m = 0, c = 0.4 gives -0.4 here and in Qyy and 0.8 in Qzz. The diagonal weights
    // of the three builders cancel for every m, so Qxx + Qyy + Qzz = 0.
    QuadrupoleGroup(s.l, m, 0, [&](double c) { P.one(m, m, -c); });
    QuadrupoleGroup(s.l, m, -2, [&](double c) { P.one(m - 2, m, kSqrt3Over2 * c); });
    QuadrupoleGroup(s.l, m, 2, [&](double c) { P.one(m + 2, m, kSqrt3Over2 * c); });
  }
  return 0;
}

int CreateOperatorQyy(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Qyy", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  const SpinPairTerms P{T, s};
  for (int m = -s.l; m <= s.l; ++m) {
    QuadrupoleGroup(s.l, m, 0, [&](double c) { P.one(m, m, -c); });
    // The q = 2 and q = -2 terms have the opposite sign to those of Qxx; this is the only
    // difference between the two operators.
    QuadrupoleGroup(s.l, m, -2, [&](double c) { P.one(m - 2, m, -kSqrt3Over2 * c); });
    QuadrupoleGroup(s.l, m, 2, [&](double c) { P.one(m + 2, m, -kSqrt3Over2 * c); });
  }
  return 0;
}

int CreateOperatorQzz(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Qzz", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  const SpinPairTerms P{T, s};
  // The component q = 0 alone, so the operator is diagonal in m. The factor 2 makes it 3 z^2 - 1
  // on the unit sphere: 0.8 for the m = 0 orbital of a p shell.
  for (int m = -s.l; m <= s.l; ++m) QuadrupoleGroup(s.l, m, 0, [&](double c) { P.one(m, m, 2 * c); });
  return 0;
}

int CreateOperatorQxy(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Qxy", NF, false, true);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  const SpinPairTerms P{T, s};
  for (int m = -s.l; m <= s.l; ++m) {
    // The imaginary weights of q = -2 and q = 2 are opposite, which makes the operator Hermitian
    // since the angular factors of the two steps are equal.
    QuadrupoleGroup(s.l, m, -2, [&](double c) { P.onei(m - 2, m, kSqrt3Over2 * c); });
    QuadrupoleGroup(s.l, m, 2, [&](double c) { P.onei(m + 2, m, -kSqrt3Over2 * c); });
  }
  return 0;
}

int CreateOperatorQxz(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Qxz", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  const SpinPairTerms P{T, s};
  for (int m = -s.l; m <= s.l; ++m) {
    // For odd q the angular factors of a step and its reverse have opposite signs, so real weights
    // of opposite sign make the operator Hermitian.
    QuadrupoleGroup(s.l, m, -1, [&](double c) { P.one(m - 1, m, kSqrt3Over2 * c); });
    QuadrupoleGroup(s.l, m, 1, [&](double c) { P.one(m + 1, m, -kSqrt3Over2 * c); });
  }
  return 0;
}

int CreateOperatorQyz(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "Qyz", NF, false, true);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  const SpinPairTerms P{T, s};
  for (int m = -s.l; m <= s.l; ++m) {
    // Here both weights have the same sign: the angular factors of a step and its reverse differ
    // in sign, and so do an imaginary number and its conjugate.
    QuadrupoleGroup(s.l, m, -1, [&](double c) { P.onei(m - 1, m, kSqrt3Over2 * c); });
    QuadrupoleGroup(s.l, m, 1, [&](double c) { P.onei(m + 1, m, kSqrt3Over2 * c); });
  }
  return 0;
}

// ---- spin-orbit ------------------------------------------------------------------------------------------

int CreateOperatorldots(uint32_t NF, uint32_t l, const uint16_t* up, const uint16_t* dn, OperatorType* out) {
  SetUpShellOperator(out, "l.s", NF, false, false);
  const ShellTerms T{out};
  const ShellModes s{up, dn, int(l)};
  for (int m = -s.l; m <= s.l; ++m) {
    // The 2.0 matters: with an integer 2, m = 1 would give 0 instead of 0.5. The zero weight at m
    // = 0 is removed by the final chop.
    T.one(s.u(m), s.u(m), m / 2.0);
    T.one(s.d(m), s.d(m), -m / 2.0);
  }
  for (int m = -s.l; m < s.l; ++m) {
    const double f = HalfRaising(s.l, m);
    // l+ s- with its reverse on the next line. For l = 1 it couples up m = 0 (weight 0) and down m
    // = 1 (weight -0.5) with 0.707, which gives the eigenvalues 0.5 and -1 that
    // CreateOperatorldotsjjz puts on its diagonal.
    T.one(s.d(m + 1), s.u(m), f);
    T.one(s.u(m), s.d(m + 1), f);
  }
  OperatorRemoveSmallValues(out, kShellChop);
  return 0;
}
