// One-particle operators of one atomic shell: spin, orbital and total angular momentum (components,
// ladder operators, squares), the magnetic dipole T, the quadrupoles and l.s, written into an
// operator record on the shell's spin-orbital modes.
//
// Two-list builders take (NF, n, IndexUp, IndexDn, out): n is the number of orbital pairs for the
// S builders and l for all others; position k of each list holds the orbital m = k - l (spin up,
// spin down). Single-list builders (suffix NoSpin) take (NF, l, Index, out). The caller guarantees
// list lengths and indices below NF; the builders check nothing, initialise `out` completely
// (whatever it held is not released) and return 0.
//
// Basis suffixes: Y is the spherical basis of the default builder. Z, K and P name the tesseral,
// cubic and pyramidal bases: the spin operators do not touch the orbital part and are the default
// builders there; every other operator in these bases, and the T and quadrupole operators in the
// basis jjz, only print "not yet implemented" and leave `out` untouched. jjz names the basis of
// total angular momentum (j-coupled spin-orbitals).
#pragma once

#include <cstdint>

#include "manybody/operator/operator.h"

// Prints the line "not yet implemented" and returns 0; the result record is not touched.
int OneShellBuilderNotYetImplemented();

using OneShellBuilder = int (*)(uint32_t NF, uint32_t n, const uint16_t* first, const uint16_t* second,
                                OperatorType* out);

// ---- spin (n orbital pairs) --------------------------------------------------------------------
int CreateOperatorSx(uint32_t NF, uint32_t n, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorSy(uint32_t NF, uint32_t n, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorSz(uint32_t NF, uint32_t n, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorSplus(uint32_t NF, uint32_t n, const uint16_t* IndexUp, const uint16_t* IndexDn,
                        OperatorType* out);
int CreateOperatorSmin(uint32_t NF, uint32_t n, const uint16_t* IndexUp, const uint16_t* IndexDn,
                       OperatorType* out);
int CreateOperatorSsqr(uint32_t NF, uint32_t n, const uint16_t* IndexUp, const uint16_t* IndexDn,
                       OperatorType* out);
// Sx, Sy, Sz and S^2 of the n pairs in one call (S^2 from the products of the components).
int CreateSpinOperators(uint32_t NF, uint32_t n, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* Sx,
                        OperatorType* Sy, OperatorType* Sz, OperatorType* S2);

// ---- orbital momentum (shell l) ----------------------------------------------------------------
int CreateOperatorLx(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorLy(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorLz(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorLplus(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                        OperatorType* out);
int CreateOperatorLmin(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                       OperatorType* out);
int CreateOperatorLsqr(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                       OperatorType* out);

int CreateOperatorLxNoSpin(uint32_t NF, uint32_t l, const uint16_t* Index, OperatorType* out);
int CreateOperatorLyNoSpin(uint32_t NF, uint32_t l, const uint16_t* Index, OperatorType* out);
int CreateOperatorLzNoSpin(uint32_t NF, uint32_t l, const uint16_t* Index, OperatorType* out);
int CreateOperatorLplusNoSpin(uint32_t NF, uint32_t l, const uint16_t* Index, OperatorType* out);
int CreateOperatorLminNoSpin(uint32_t NF, uint32_t l, const uint16_t* Index, OperatorType* out);
int CreateOperatorLsqrNoSpin(uint32_t NF, uint32_t l, const uint16_t* Index, OperatorType* out);

// ---- total momentum J = L + S (shell l) ----------------------------------------------------------
int CreateOperatorJx(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorJy(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorJz(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorJplus(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                        OperatorType* out);
int CreateOperatorJmin(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                       OperatorType* out);
int CreateOperatorJsqr(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                       OperatorType* out);

// ---- magnetic dipole T = s - 3 r(r.s), quadrupoles Q_ab = 3 r_a r_b - delta_ab, l.s ------------
int CreateOperatorTx(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorTy(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorTz(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorTplus(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                        OperatorType* out);
int CreateOperatorTmin(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                       OperatorType* out);
int CreateOperatorTsqr(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                       OperatorType* out);
int CreateOperatorQxx(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorQyy(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorQzz(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorQxy(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorQxz(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorQyz(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn, OperatorType* out);
int CreateOperatorldots(uint32_t NF, uint32_t l, const uint16_t* IndexUp, const uint16_t* IndexDn,
                        OperatorType* out);

// ---- the same operators on a shell given in j-coupled spin-orbitals ------------------------------
// (NF, l, IndexJmin, IndexJplus, out): IndexJmin holds the 2l orbitals of j = l - 1/2 (position k:
// m = k - l + 1/2), IndexJplus the 2l+2 of j = l + 1/2 (position k: m = k - l - 1/2), coupled
// from |l m_l>|spin> with the Condon-Shortley phase. Each builds the operator of its default twin
// in that basis, with the same name and kind.
int CreateOperatorSxjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorSyjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorSzjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorSplusjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                           OperatorType* out);
int CreateOperatorSminjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                          OperatorType* out);
int CreateOperatorSsqrjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                          OperatorType* out);
int CreateOperatorLxjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorLyjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorLzjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorLplusjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                           OperatorType* out);
int CreateOperatorLminjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                          OperatorType* out);
int CreateOperatorLsqrjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                          OperatorType* out);
int CreateOperatorJxjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorJyjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorJzjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        OperatorType* out);
int CreateOperatorJplusjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                           OperatorType* out);
int CreateOperatorJminjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                          OperatorType* out);
int CreateOperatorJsqrjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                          OperatorType* out);
int CreateOperatorldotsjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                           OperatorType* out);

// Matrix element <l, m+q| C^(2)_q |l, m> of the renormalised rank-2 harmonic (0 outside the shell).
double QuadrupoleCoefficient(int l, int m, int q);

// ---- basis variants ----------------------------------------------------------------------------
#define KORVAN_SHELL_VARIANT_SAME(Op, Suffix)                                                              \
  inline int CreateOperator##Op##Suffix(uint32_t NF, uint32_t n, const uint16_t* first, const uint16_t* second, \
                                        OperatorType* out) {                                               \
    return CreateOperator##Op(NF, n, first, second, out);                                                  \
  }
#define KORVAN_SHELL_VARIANT_STUB(Op, Suffix)                                                              \
  inline int CreateOperator##Op##Suffix(uint32_t, uint32_t, const uint16_t*, const uint16_t*, OperatorType*) { \
    return OneShellBuilderNotYetImplemented();                                                             \
  }
#define KORVAN_SHELL_VARIANTS_SPIN(Op) \
  KORVAN_SHELL_VARIANT_SAME(Op, Y)     \
  KORVAN_SHELL_VARIANT_SAME(Op, Z)     \
  KORVAN_SHELL_VARIANT_SAME(Op, K)     \
  KORVAN_SHELL_VARIANT_SAME(Op, P)
#define KORVAN_SHELL_VARIANTS_ORBITAL(Op) \
  KORVAN_SHELL_VARIANT_SAME(Op, Y)        \
  KORVAN_SHELL_VARIANT_STUB(Op, Z)        \
  KORVAN_SHELL_VARIANT_STUB(Op, K)        \
  KORVAN_SHELL_VARIANT_STUB(Op, P)
#define KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Op) \
  KORVAN_SHELL_VARIANTS_ORBITAL(Op)             \
  KORVAN_SHELL_VARIANT_STUB(Op, jjz)

KORVAN_SHELL_VARIANTS_SPIN(Sx)
KORVAN_SHELL_VARIANTS_SPIN(Sy)
KORVAN_SHELL_VARIANTS_SPIN(Sz)
KORVAN_SHELL_VARIANTS_SPIN(Splus)
KORVAN_SHELL_VARIANTS_SPIN(Smin)
KORVAN_SHELL_VARIANTS_SPIN(Ssqr)
KORVAN_SHELL_VARIANTS_ORBITAL(Lx)
KORVAN_SHELL_VARIANTS_ORBITAL(Ly)
KORVAN_SHELL_VARIANTS_ORBITAL(Lz)
KORVAN_SHELL_VARIANTS_ORBITAL(Lplus)
KORVAN_SHELL_VARIANTS_ORBITAL(Lmin)
KORVAN_SHELL_VARIANTS_ORBITAL(Lsqr)
KORVAN_SHELL_VARIANTS_ORBITAL(Jx)
KORVAN_SHELL_VARIANTS_ORBITAL(Jy)
KORVAN_SHELL_VARIANTS_ORBITAL(Jz)
KORVAN_SHELL_VARIANTS_ORBITAL(Jplus)
KORVAN_SHELL_VARIANTS_ORBITAL(Jmin)
KORVAN_SHELL_VARIANTS_ORBITAL(Jsqr)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Tx)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Ty)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Tz)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Tplus)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Tmin)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Tsqr)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Qxx)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Qyy)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Qzz)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Qxy)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Qxz)
KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ(Qyz)
KORVAN_SHELL_VARIANTS_ORBITAL(ldots)

#undef KORVAN_SHELL_VARIANTS_ORBITAL_NO_JJ
#undef KORVAN_SHELL_VARIANTS_ORBITAL
#undef KORVAN_SHELL_VARIANTS_SPIN
#undef KORVAN_SHELL_VARIANT_STUB
#undef KORVAN_SHELL_VARIANT_SAME
