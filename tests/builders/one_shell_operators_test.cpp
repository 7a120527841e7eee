// Angular-momentum, T, quadrupole and l.s operators of one shell: spectra against the closed forms,
// commutators, ladder identities and operator equivalents.
#include <gtest/gtest.h>

#include <cstdio>

#include "builder_test_support.h"
#include "builders/one_shell_operators.h"

using namespace buildertest;

namespace {

using ShellBuilderFn = int (*)(uint32_t, uint32_t, const uint16_t*, const uint16_t*, OperatorType*);

// Picks out the builders whose second argument counts orbital pairs. The T operators act on spin
// too but take l, so they are left out. A further builder that counts pairs has to be added to
// this list before ShellOp can build it, or it would be handed l instead.
bool IsSpinBuilder(ShellBuilderFn f) {
  for (ShellBuilderFn s : {CreateOperatorSx, CreateOperatorSy, CreateOperatorSz, CreateOperatorSplus,
                           CreateOperatorSmin, CreateOperatorSsqr})
    if (f == s) return true;
  return false;
}

// Builds op for shell l on modes 0 .. 4l+1 (up even, down odd); the spin builders get the 2l+1
// orbital pairs.
struct ShellOp : Owned {
  ShellOp(ShellBuilderFn f, unsigned l) {
    ShellLists s(l);
    f(2 * (2 * l + 1), IsSpinBuilder(f) ? 2 * l + 1 : l, s.up.data(), s.dn.data(), &O);
  }
};

// Gives the one-electron block, a d x d matrix with d = NFermion. A one-particle operator without
// a constant is fixed completely by this block; for the squares it shows only their action on a
// single electron.
CMatrix OneElectron(const OperatorType& O) { return SectorMatrix(O, Determinants(O.NFermion, 1)); }

}  // namespace

TEST(OneShellOperators, SquaresOnOneElectron) {
  for (unsigned l = 0; l <= 3; ++l) {
    SCOPED_TRACE(l);
    const double ll = l * (l + 1.0);
    // The level counts in this test add up to this number of states. For l = 1 it is 6, split by
    // J^2 into two states at 3/4 and four at 15/4.
    const int n = 2 * (2 * l + 1);
    ExpectLevels(Spectrum(ShellOp(CreateOperatorSsqr, l).O, 1), {{0.75, n}});
    ExpectLevels(Spectrum(ShellOp(CreateOperatorLsqr, l).O, 1), {{ll, n}});
    const auto J2 = Spectrum(ShellOp(CreateOperatorJsqr, l).O, 1);
    // j = l - 1/2 does not exist for an s shell; the general formula would ask for a level at -1/4
    // with no states in it.
    if (l == 0) {
      ExpectLevels(J2, {{0.75, 2}});
    } else {
      const double jm = l - 0.5, jp = l + 0.5;
      ExpectLevels(J2, {{jm * (jm + 1), int(2 * l)}, {jp * (jp + 1), int(2 * l + 2)}});
    }
  }
}

// Six modes hold two electrons in 15 ways: 1 state in 1S, 9 in 3P and 5 in 1D. The singlets 1 + 5
// give the six zeros of S^2, and J = 2 collects five states from 3P and five from 1D.
TEST(OneShellOperators, TwoElectronsInAPShell) {
  // p^2: 1S, 3P, 1D.
  ExpectLevels(Spectrum(ShellOp(CreateOperatorSsqr, 1).O, 2), {{0.0, 6}, {2.0, 9}});
  ExpectLevels(Spectrum(ShellOp(CreateOperatorLsqr, 1).O, 2), {{0.0, 1}, {2.0, 9}, {6.0, 5}});
  // J = 0 (1S0, 3P0), 1 (3P1), 2 (3P2, 1D2).
  ExpectLevels(Spectrum(ShellOp(CreateOperatorJsqr, 1).O, 2), {{0.0, 2}, {2.0, 3}, {6.0, 10}});
}

TEST(OneShellOperators, SquaresEqualSumsOfComponentSquaresOnAnyFilling) {
  for (unsigned l = 0; l <= 2; ++l) {
    SCOPED_TRACE(l);
    struct Set {
      ShellBuilderFn x, y, z, sq;
      // The shell l handed to ShellOp, which turns it into 2l + 1 pairs for the spin set by
      // itself.
      unsigned n;
    };
    for (Set set : {Set{CreateOperatorSx, CreateOperatorSy, CreateOperatorSz, CreateOperatorSsqr, l},
                    Set{CreateOperatorLx, CreateOperatorLy, CreateOperatorLz, CreateOperatorLsqr, l},
                    Set{CreateOperatorJx, CreateOperatorJy, CreateOperatorJz, CreateOperatorJsqr, l}}) {
      ShellOp X(set.x, set.n), Y(set.y, set.n), Z(set.z, set.n), S(set.sq, set.n);
      const unsigned NF = X.O.NFermion;
      // The empty shell shows that no constant is left over, one electron tests the one-body part
      // of the square and two electrons its two-body part. The cap matters for l = 0, where there
      // are only two modes.
      for (unsigned ne = 0; ne <= std::min(NF, 4u); ++ne) {
        const auto basis = Determinants(NF, ne);
        const size_t d = basis.size();
        const CMatrix x = SectorMatrix(X.O, basis), y = SectorMatrix(Y.O, basis), z = SectorMatrix(Z.O, basis);
        // Squaring within one filling is exact, as the components move electrons but do not change
        // their number.
        const CMatrix xx = MatMul(x, x, d), yy = MatMul(y, y, d), zz = MatMul(z, z, d);
        const CMatrix sum = Combine({{{1, 0}, &xx}, {{1, 0}, &yy}, {{1, 0}, &zz}}, d);
        EXPECT_LT(MaxDifference(sum, SectorMatrix(S.O, basis)), 1e-12) << S.O.name << " n=" << ne;
      }
    }
  }
}

// Checks [x, y] = i z and plus or minus = x +- i y for S, L and J. The weights given to Combine
// are pairs of real and imaginary part, so {0, 1} multiplies by i and {-1, 0} subtracts.
TEST(OneShellOperators, CommutatorsAndLadderIdentities) {
  for (unsigned l = 0; l <= 3; ++l) {
    SCOPED_TRACE(l);
    struct Set {
      ShellBuilderFn x, y, z, plus, minus;
      unsigned n;
    };
    for (Set set : {Set{CreateOperatorSx, CreateOperatorSy, CreateOperatorSz, CreateOperatorSplus, CreateOperatorSmin, l},
                    Set{CreateOperatorLx, CreateOperatorLy, CreateOperatorLz, CreateOperatorLplus, CreateOperatorLmin, l},
                    Set{CreateOperatorJx, CreateOperatorJy, CreateOperatorJz, CreateOperatorJplus, CreateOperatorJmin,
                        l}}) {
      ShellOp X(set.x, set.n), Y(set.y, set.n), Z(set.z, set.n), P(set.plus, set.n), M(set.minus, set.n);
      for (unsigned ne : {1u, 2u}) {
        const auto basis = Determinants(X.O.NFermion, ne);
        const size_t d = basis.size();
        const CMatrix x = SectorMatrix(X.O, basis), y = SectorMatrix(Y.O, basis), z = SectorMatrix(Z.O, basis);
        const CMatrix xy = MatMul(x, y, d), yx = MatMul(y, x, d);
        const CMatrix comm = Combine({{{1, 0}, &xy}, {{-1, 0}, &yx}}, d);
        const CMatrix iz = Combine({{{0, 1}, &z}}, d);
        EXPECT_LT(MaxDifference(comm, iz), 1e-12) << X.O.name;
        const CMatrix plus = Combine({{{1, 0}, &x}, {{0, 1}, &y}}, d);
        const CMatrix minus = Combine({{{1, 0}, &x}, {{0, -1}, &y}}, d);
        EXPECT_LT(MaxDifference(plus, SectorMatrix(P.O, basis)), 1e-12) << P.O.name;
        EXPECT_LT(MaxDifference(minus, SectorMatrix(M.O, basis)), 1e-12) << M.O.name;
      }
    }
  }
}

TEST(OneShellOperators, RecordLayoutNamesAndKinds) {
  struct Case {
    ShellBuilderFn f;
    const char* name;
    // 1 marks complex coefficients. With spherical orbitals these are needed for the operators odd
    // in y, namely the y components, Qxy and Qyz, while the ladder operators, Qxx and Qyy stay
    // real.
    unsigned kind;
    // Number of ladder operators in the longest term: 2 for a one-particle operator, 4 for a
    // square, which has two-particle terms.
    unsigned maxLength;
  };
  const Case cases[] = {
      {CreateOperatorSx, "Sx", 0, 2},     {CreateOperatorSy, "Sy", 1, 2},     {CreateOperatorSz, "Sz", 0, 2},
      {CreateOperatorSplus, "S^+", 0, 2}, {CreateOperatorSmin, "S^-", 0, 2},  {CreateOperatorSsqr, "S^2", 0, 4},
      {CreateOperatorLx, "Lx", 0, 2},     {CreateOperatorLy, "Ly", 1, 2},     {CreateOperatorLz, "Lz", 0, 2},
      {CreateOperatorLplus, "L^+", 0, 2}, {CreateOperatorLmin, "L^-", 0, 2},  {CreateOperatorLsqr, "L^2", 0, 4},
      {CreateOperatorJx, "Jx", 0, 2},     {CreateOperatorJy, "Jy", 1, 2},     {CreateOperatorJz, "Jz", 0, 2},
      {CreateOperatorJplus, "J^+", 0, 2}, {CreateOperatorJmin, "J^-", 0, 2},  {CreateOperatorJsqr, "J^2", 0, 4},
      {CreateOperatorTx, "Tx", 0, 2},     {CreateOperatorTy, "Ty", 1, 2},     {CreateOperatorTz, "Tz", 0, 2},
      {CreateOperatorTplus, "Tplus", 0, 2}, {CreateOperatorTmin, "Tmin", 0, 2}, {CreateOperatorQxx, "Qxx", 0, 2},
      {CreateOperatorQyy, "Qyy", 0, 2},   {CreateOperatorQzz, "Qzz", 0, 2},   {CreateOperatorQxy, "Qxy", 1, 2},
      {CreateOperatorQxz, "Qxz", 0, 2},   {CreateOperatorQyz, "Qyz", 1, 2},   {CreateOperatorldots, "l.s", 0, 2},
  };
  for (const Case& c : cases) {
    // l = 1 is used because several of these operators have no terms at all for l = 0, which would
    // defeat the term count check below.
    ShellOp O(c.f, 1);
    EXPECT_STREQ(O.O.name, c.name);
    EXPECT_EQ(O.O.QComplex, c.kind) << c.name;
    EXPECT_EQ(O.O.MaxLength, c.maxLength) << c.name;
    EXPECT_EQ(O.O.NFermion, 6u);
    // Occupation takes one bit per mode, so six modes fit into one byte.
    EXPECT_EQ(O.O.NWord, 1u);
    EXPECT_EQ(O.O.NBoson, 0u);
    EXPECT_GT(TermCount(O.O), 0u) << c.name;
  }
  // NWord: NF = 0 gives 0 bytes, NF = 9 two.
  Owned none, nine;
  // With no modes and no pairs the null lists are acceptable, and the record still gets its name.
  CreateOperatorSz(0, 0, nullptr, nullptr, &none.O);
  EXPECT_EQ(none.O.NWord, 0u);
  EXPECT_EQ(TermCount(none.O), 0u);
  EXPECT_STREQ(none.O.name, "Sz");
  // Mode 8 is the ninth mode, the first that needs a second byte.
  const uint16_t up[] = {0}, dn[] = {8};
  CreateOperatorSz(9, 1, up, dn, &nine.O);
  EXPECT_EQ(nine.O.NWord, 2u);
}

TEST(OneShellOperators, SShellAndClosedFormCoefficients) {
  // l = 0: Lz, L^2 and the Lx family hold nothing; J equals S of the one pair.
  for (ShellBuilderFn f : {CreateOperatorLx, CreateOperatorLy, CreateOperatorLz, CreateOperatorLplus,
                           CreateOperatorLmin, CreateOperatorLsqr, CreateOperatorldots, CreateOperatorTx,
                           CreateOperatorTz, CreateOperatorQzz, CreateOperatorQxy}) {
    ShellOp O(f, 0);
    EXPECT_EQ(TermCount(O.O), 0u) << O.O.name;
  }
  const ShellBuilderFn S[] = {CreateOperatorSx, CreateOperatorSy, CreateOperatorSz, CreateOperatorSplus,
                              CreateOperatorSmin, CreateOperatorSsqr};
  const ShellBuilderFn J[] = {CreateOperatorJx, CreateOperatorJy, CreateOperatorJz, CreateOperatorJplus,
                              CreateOperatorJmin, CreateOperatorJsqr};
  // S and J list their builders in the same order, so entry i of one is compared with entry i of
  // the other.
  for (int i = 0; i < 6; ++i) {
    ShellOp s(S[i], 0), j(J[i], 0);
    EXPECT_LT(MaxDifference(s.O, j.O), 1e-14) << j.O.name;
  }
  // l = 1: Lx couples neighbours with sqrt(2)/2, L+ with sqrt(2); Lz keeps m = +-1 only.
  ShellOp lx(CreateOperatorLx, 1), lp(CreateOperatorLplus, 1), lz(CreateOperatorLz, 1);
  // Modes 0, 2 and 4 are m = -1, 0, 1 with spin up. The step from m to m + 1 carries sqrt(l(l+1) -
  // m(m+1)), which is sqrt(2) for both steps of a p shell; Lx takes half of it.
  EXPECT_NEAR(Term(lx.O, {An(0), Cr(2)}).re, 0.7071067811865476, 1e-15);
  EXPECT_NEAR(Term(lp.O, {An(2), Cr(4)}).re, std::sqrt(2.0), 1e-15);
  // Two orbitals times two spins. The m = 0 terms are not stored, and Term reads 0 for them.
  EXPECT_EQ(TermCount(lz.O), 4u);
  EXPECT_EQ(Term(lz.O, {An(0), Cr(0)}).re, -1.0);
  EXPECT_EQ(Term(lz.O, {An(2), Cr(2)}).re, 0.0);
  // Qzz diagonal: p shell -2/5, 4/5; d shell -4/7, 2/7, 4/7.
  ShellOp qp(CreateOperatorQzz, 1), qd(CreateOperatorQzz, 2);
  // The diagonal is -2 (3m^2 - l(l+1)) / ((2l-1)(2l+3)). For l = 1 the prefactor is -2/5, so m =
  // -1 gives -2/5 and m = 0, here on its down mode 3, gives 4/5.
  EXPECT_NEAR(Term(qp.O, {An(0), Cr(0)}).re, -0.4, 1e-15);
  EXPECT_NEAR(Term(qp.O, {An(3), Cr(3)}).re, 0.8, 1e-15);
  const double dExpected[] = {-4.0 / 7, 2.0 / 7, 4.0 / 7, 2.0 / 7, -4.0 / 7};
  // k is m + l, and both spin modes of an orbital must carry the same value, as the quadrupole
  // does not act on spin.
  for (unsigned k = 0; k < 5; ++k) {
    EXPECT_NEAR(Term(qd.O, {An(2 * k), Cr(2 * k)}).re, dExpected[k], 1e-15);
    EXPECT_NEAR(Term(qd.O, {An(2 * k + 1), Cr(2 * k + 1)}).re, dExpected[k], 1e-15);
  }
  // f shell: (3 2 3; 2 0 -2) vanishes, so Qzz and Tz have no m = +-2 diagonal terms.
  ShellOp qf(CreateOperatorQzz, 3), tf(CreateOperatorTz, 3);
  // k = 1 and 5 are m = -2 and 2, where 3m^2 - l(l+1) = 12 - 12. The comparison is exact, so a
  // rounding remainder in place of the zero would fail.
  for (unsigned k : {1u, 5u}) {
    EXPECT_EQ(Term(qf.O, {An(2 * k), Cr(2 * k)}).re, 0.0);
    EXPECT_EQ(Term(tf.O, {An(2 * k), Cr(2 * k)}).re, 0.0);
  }
  // Tz on m = 0 of a p shell: -2/5 spin up, +2/5 spin down.
  ShellOp tz(CreateOperatorTz, 1);
  // This diagonal is -Qzz times s_z: -(4/5)(1/2) for spin up, with the opposite sign for spin
  // down.
  EXPECT_NEAR(Term(tz.O, {An(2), Cr(2)}).re, -0.4, 1e-15);
  EXPECT_NEAR(Term(tz.O, {An(3), Cr(3)}).re, 0.4, 1e-15);
}

// The levels follow from (j(j+1) - l(l+1) - 3/4) / 2. For two electrons in a d shell, both from j
// = 3/2 gives 4*3/2 = 6 states at -3, one from each j gives 4*6 = 24 at -1/2, and both from j =
// 5/2 gives 6*5/2 = 15 at 2, together the 45 pairs of ten modes.
TEST(OneShellOperators, SpinOrbitLevels) {
  for (unsigned l = 1; l <= 3; ++l) {
    SCOPED_TRACE(l);
    ExpectLevels(Spectrum(ShellOp(CreateOperatorldots, l).O, 1),
                 {{-(l + 1.0) / 2, int(2 * l)}, {l / 2.0, int(2 * l + 2)}});
  }
  // d^1: 1 (six states, j = 5/2), -3/2 (four states, j = 3/2).
  ExpectLevels(Spectrum(ShellOp(CreateOperatorldots, 2).O, 1), {{-1.5, 4}, {1.0, 6}});
  // A one-particle operator on two electrons: sums of two different one-electron states.
  ExpectLevels(Spectrum(ShellOp(CreateOperatorldots, 2).O, 2), {{-3.0, 6}, {-0.5, 24}, {2.0, 15}});
}

TEST(OneShellOperators, QuadrupolesAreTheirOperatorEquivalents) {
  // Inside one shell Q_ab = -2/((2l-1)(2l+3)) (3/2 {L_a, L_b} - delta_ab L^2), and the trace vanishes.
  for (unsigned l = 1; l <= 3; ++l) {
    SCOPED_TRACE(l);
    const size_t d = 2 * (2 * l + 1);
    const CMatrix L[3] = {OneElectron(ShellOp(CreateOperatorLx, l).O), OneElectron(ShellOp(CreateOperatorLy, l).O),
                          OneElectron(ShellOp(CreateOperatorLz, l).O)};
    const CMatrix L2 = OneElectron(ShellOp(CreateOperatorLsqr, l).O);
    // The table is symmetric, so each off-diagonal builder is checked against both orders of its
    // two indices.
    const ShellBuilderFn Q[3][3] = {{CreateOperatorQxx, CreateOperatorQxy, CreateOperatorQxz},
                                    {CreateOperatorQxy, CreateOperatorQyy, CreateOperatorQyz},
                                    {CreateOperatorQxz, CreateOperatorQyz, CreateOperatorQzz}};
    // For l = 1 this is -2/5, and it shrinks as l grows: -2/21 for l = 2 and -2/45 for l = 3.
    const double f = -2.0 / ((2.0 * l - 1) * (2.0 * l + 3));
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        // L_a and L_b do not commute for a != b, so both orders enter with half the weight of 3f
        // each. On the diagonal the two terms add up to 3f L_a^2, from which f L^2 is taken off.
        const CMatrix ab = MatMul(L[a], L[b], d), ba = MatMul(L[b], L[a], d);
        const CMatrix expected =
            Combine({{{1.5 * f, 0}, &ab}, {{1.5 * f, 0}, &ba}, {{a == b ? -f : 0.0, 0}, &L2}}, d);
        EXPECT_LT(MaxDifference(OneElectron(ShellOp(Q[a][b], l).O), expected), 1e-12) << a << b;
      }
    const CMatrix xx = OneElectron(ShellOp(CreateOperatorQxx, l).O), yy = OneElectron(ShellOp(CreateOperatorQyy, l).O),
                  zz = OneElectron(ShellOp(CreateOperatorQzz, l).O);
    // The L^2 parts cancel the squares in this sum, whatever the shell, so the result is compared
    // with a zero matrix.
    const CMatrix trace = Combine({{{1, 0}, &xx}, {{1, 0}, &yy}, {{1, 0}, &zz}}, d);
    EXPECT_LT(MaxDifference(trace, CMatrix(d * d, Complex16{0, 0})), 1e-12);
  }
}

TEST(OneShellOperators, DipoleOperatorIsMinusQuadrupoleTimesSpin) {
  // T_a = s_a - 3 r_a (r.s) = -sum_b Q_ab s_b; T+- = Tx +- i Ty; T^2 = sum of squares.
  for (unsigned l = 0; l <= 3; ++l) {
    SCOPED_TRACE(l);
    const size_t d = 2 * (2 * l + 1);
    // Q_ab s_b is a product for one and the same electron. Multiplying the matrices gives just
    // that in the one-electron block only; with more electrons the product would also pair Q of
    // one electron with the spin of another.
    const CMatrix S[3] = {OneElectron(ShellOp(CreateOperatorSx, l).O),
                          OneElectron(ShellOp(CreateOperatorSy, l).O),
                          OneElectron(ShellOp(CreateOperatorSz, l).O)};
    const ShellBuilderFn Q[3][3] = {{CreateOperatorQxx, CreateOperatorQxy, CreateOperatorQxz},
                                    {CreateOperatorQxy, CreateOperatorQyy, CreateOperatorQyz},
                                    {CreateOperatorQxz, CreateOperatorQyz, CreateOperatorQzz}};
    const ShellBuilderFn T[3] = {CreateOperatorTx, CreateOperatorTy, CreateOperatorTz};
    CMatrix t[3];
    for (int a = 0; a < 3; ++a) {
      CMatrix expected(d * d, Complex16{0, 0});
      for (int b = 0; b < 3; ++b) {
        const CMatrix qs = MatMul(OneElectron(ShellOp(Q[a][b], l).O), S[b], d);
        // Starts from zero and subtracts one term of the sum over b per pass. Q acts on the
        // orbital and s on the spin, so the order of the two factors does not matter.
        expected = Combine({{{1, 0}, &expected}, {{-1, 0}, &qs}}, d);
      }
      t[a] = OneElectron(ShellOp(T[a], l).O);
      EXPECT_LT(MaxDifference(t[a], expected), 1e-12) << a;
    }
    // Uses the matrices taken from the builders, not the expected ones, so the ladder forms are
    // tested against the actual Tx and Ty.
    const CMatrix plus = Combine({{{1, 0}, &t[0]}, {{0, 1}, &t[1]}}, d);
    const CMatrix minus = Combine({{{1, 0}, &t[0]}, {{0, -1}, &t[1]}}, d);
    EXPECT_LT(MaxDifference(OneElectron(ShellOp(CreateOperatorTplus, l).O), plus), 1e-12);
    EXPECT_LT(MaxDifference(OneElectron(ShellOp(CreateOperatorTmin, l).O), minus), 1e-12);
    // T^2 on two electrons against the squares of the components.
    ShellOp tx(CreateOperatorTx, l), ty(CreateOperatorTy, l), tz(CreateOperatorTz, l), tt(CreateOperatorTsqr, l);
    // Two electrons are needed to reach the two-particle terms of T^2. In an s shell this leaves a
    // single determinant, on which both sides are zero.
    const auto basis = Determinants(tx.O.NFermion, 2);
    const size_t n = basis.size();
    const CMatrix x = SectorMatrix(tx.O, basis), y = SectorMatrix(ty.O, basis), z = SectorMatrix(tz.O, basis);
    const CMatrix xx = MatMul(x, x, n), yy = MatMul(y, y, n), zz = MatMul(z, z, n);
    EXPECT_LT(MaxDifference(SectorMatrix(tt.O, basis), Combine({{{1, 0}, &xx}, {{1, 0}, &yy}, {{1, 0}, &zz}}, n)),
              1e-12);
  }
}

TEST(OneShellOperators, SpinOperatorsInOneCall) {
  ShellLists s(2);
  Owned x, y, z, s2, sx, sy, sz, ssqr;
  // Ten modes and five orbital pairs make up a d shell; the pair count is passed as for the
  // separate spin builders, whose records the four results are compared with.
  CreateSpinOperators(10, 5, s.up.data(), s.dn.data(), &x.O, &y.O, &z.O, &s2.O);
  CreateOperatorSx(10, 5, s.up.data(), s.dn.data(), &sx.O);
  CreateOperatorSy(10, 5, s.up.data(), s.dn.data(), &sy.O);
  CreateOperatorSz(10, 5, s.up.data(), s.dn.data(), &sz.O);
  CreateOperatorSsqr(10, 5, s.up.data(), s.dn.data(), &ssqr.O);
  EXPECT_STREQ(s2.O.name, "S^2");
  EXPECT_LT(MaxDifference(x.O, sx.O), 1e-14);
  EXPECT_LT(MaxDifference(y.O, sy.O), 1e-14);
  EXPECT_LT(MaxDifference(z.O, sz.O), 1e-14);
  EXPECT_LT(MaxDifference(s2.O, ssqr.O), 1e-13);
}

// Without spin the two-particle state has to be antisymmetric in the orbitals alone, which leaves
// only odd L. The counts agree: 3 pairs of three modes for p, and 3 + 7 = 10 pairs of five modes
// for d.
TEST(OneShellOperators, SpinlessOrbitalMomentum) {
  // Two spinless particles: p shell only L = 1 (L^2 = 2); d shell L = 1 and 3 (2 and 12).
  const uint16_t p[] = {0, 1, 2}, d[] = {0, 1, 2, 3, 4};
  Owned lp, ld;
  // Here the mode count is 2l + 1 and a single list is passed, with m on mode m + l.
  CreateOperatorLsqrNoSpin(3, 1, p, &lp.O);
  CreateOperatorLsqrNoSpin(5, 2, d, &ld.O);
  ExpectLevels(Spectrum(lp.O, 2), {{2.0, 3}});
  ExpectLevels(Spectrum(ld.O, 2), {{2.0, 3}, {12.0, 7}});
  // Components on one spinless shell satisfy the same algebra.
  Owned x, y, z, plus, minus;
  CreateOperatorLxNoSpin(5, 2, d, &x.O);
  CreateOperatorLyNoSpin(5, 2, d, &y.O);
  CreateOperatorLzNoSpin(5, 2, d, &z.O);
  CreateOperatorLplusNoSpin(5, 2, d, &plus.O);
  CreateOperatorLminNoSpin(5, 2, d, &minus.O);
  EXPECT_STREQ(y.O.name, "Ly");
  EXPECT_EQ(y.O.QComplex, 1u);
  // The matrices are 5 x 5, as NFermion is 5 and there is no spin to double it.
  const CMatrix mx = OneElectron(x.O), my = OneElectron(y.O), mz = OneElectron(z.O);
  const CMatrix xy = MatMul(mx, my, 5), yx = MatMul(my, mx, 5);
  EXPECT_LT(MaxDifference(Combine({{{1, 0}, &xy}, {{-1, 0}, &yx}}, 5), Combine({{{0, 1}, &mz}}, 5)), 1e-12);
  EXPECT_LT(MaxDifference(OneElectron(plus.O), Combine({{{1, 0}, &mx}, {{0, 1}, &my}}, 5)), 1e-12);
  EXPECT_LT(MaxDifference(OneElectron(minus.O), Combine({{{1, 0}, &mx}, {{0, -1}, &my}}, 5)), 1e-12);
}

TEST(OneShellOperators, BasisVariants) {
  ShellLists s(1);
  // Variants marked the same build the default record term for term.
  const std::pair<ShellBuilderFn, ShellBuilderFn> same[] = {
      {CreateOperatorSx, CreateOperatorSxZ},     {CreateOperatorSy, CreateOperatorSyK},
      {CreateOperatorSsqr, CreateOperatorSsqrP}, {CreateOperatorLx, CreateOperatorLxY},
      {CreateOperatorJsqr, CreateOperatorJsqrY}, {CreateOperatorQxy, CreateOperatorQxyY},
      {CreateOperatorldots, CreateOperatorldotsY}};
  for (auto [a, b] : same) {
    Owned x, y;
    // Both calls get the same arguments, which is what makes the records comparable. The 1 means l
    // = 1 to the L, J, Q and l.s builders but one orbital pair to the spin builders, which
    // therefore use just the first entry of each list.
    a(6, 1, s.up.data(), s.dn.data(), &x.O);
    b(6, 1, s.up.data(), s.dn.data(), &y.O);
    ExpectSameTerms(x.O, y.O);
  }
  // Stubs print the line and leave the record alone.
  for (ShellBuilderFn stub : {CreateOperatorLxZ, CreateOperatorJzK, CreateOperatorTxjjz, CreateOperatorQzzP,
                              CreateOperatorldotsZ}) {
    Owned x;
    testing::internal::CaptureStdout();
    // A stub returns 0 as well, so the return value does not tell it from a builder that did its
    // work; the printed line and the null term table do.
    EXPECT_EQ(stub(6, 1, s.up.data(), s.dn.data(), &x.O), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not yet implemented\n");
    EXPECT_EQ(x.O.l, nullptr);
  }
}
