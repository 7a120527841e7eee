// One-shell operators in j-coupled spin-orbitals: each equals its spherical-basis twin carried over
// with the Clebsch-Gordan coefficients (Condon-Shortley phase).
#include <gtest/gtest.h>

#include "builder_test_support.h"
#include "builders/one_shell_operators.h"

using namespace buildertest;

namespace {

using Builder = int (*)(uint32_t, uint32_t, const uint16_t*, const uint16_t*, OperatorType*);

// Rows: j-coupled orbitals (M_k on modes 0 .. 2l-1, P_k on 2l .. 4l+1); columns: the spherical
// spin-orbitals (m_l up on mode 2(m_l + l), down on 2(m_l + l) + 1).
std::vector<double> ClebschGordan(int l) {
  // Two spins times 2l + 1 orbitals; U is stored row by row with d columns.
  const int d = 2 * (2 * l + 1);
  std::vector<double> U(d * d, 0.0);
  const double w = 2 * l + 1;
  auto up = [&](int ml) { return 2 * (ml + l); };
  auto dn = [&](int ml) { return 2 * (ml + l) + 1; };
  // For l = 0 this loop does not run, as there is no j = -1/2. For l = 1, k = 0 it has m = -1/2
  // and gives -sqrt(2/3) on m_l = -1 up and sqrt(1/3) on m_l = 0 down.
  for (int k = 0; k < 2 * l; ++k) {  // j = l - 1/2, m = k - l + 1/2
    const double m = k - l + 0.5;
    U[k * d + up(int(m - 0.5))] = -std::sqrt((l - m + 0.5) / w);
    U[k * d + dn(int(m + 0.5))] = std::sqrt((l + m + 0.5) / w);
  }
  for (int k = 0; k < 2 * l + 2; ++k) {  // j = l + 1/2, m = k - l - 1/2
    const double m = k - l - 0.5;
    const int row = 2 * l + k;
    // The two stretched states have a single component. At k = 0, m - 1/2 is -l - 1, outside the
    // shell, so only the down part is written, with coefficient 1; at k = 2l + 1 only the up part
    // remains. Without the bounds the write would go to a wrong column.
    if (m - 0.5 >= -l) U[row * d + up(int(std::lround(m - 0.5)))] = std::sqrt((l + m + 0.5) / w);
    if (m + 0.5 <= l) U[row * d + dn(int(std::lround(m + 0.5)))] = std::sqrt((l - m + 0.5) / w);
  }
  return U;
}

// Computes U h U^T. U is real, so the transpose serves as the adjoint, and real and imaginary
// parts transform separately.
CMatrix Transform(const std::vector<double>& U, const CMatrix& h, size_t d) {
  CMatrix out(d * d, Complex16{0, 0});
  for (size_t a = 0; a < d; ++a)
    for (size_t b = 0; b < d; ++b)
      for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j) {
          const double f = U[a * d + i] * U[b * d + j];
          // A row of U has at most two non-zero entries, so nearly all of the d^4 products are
          // skipped for larger l.
          if (f == 0.0) continue;
          out[a * d + b].re += f * h[i * d + j].re;
          out[a * d + b].im += f * h[i * d + j].im;
        }
  return out;
}

struct Pair {
  Builder spherical, coupled;
  // Tells BuildSpherical what the second builder argument means; the coupled builders take l in
  // either case.
  bool spin;
};

void BuildSpherical(Builder f, bool spin, unsigned l, OperatorType* out) {
  ShellLists s(l);
  // The spin builders expect the number of orbital pairs here, 2l + 1, and the others expect l.
  // Passing l to a spin builder would leave out pairs.
  f(2 * (2 * l + 1), spin ? 2 * l + 1 : l, s.up.data(), s.dn.data(), out);
}
void BuildCoupled(Builder f, unsigned l, OperatorType* out) {
  std::vector<uint16_t> M, P;
  // The modes must follow the row order of ClebschGordan: M first, then P from 2l on. For l = 1
  // that is M = 0, 1 and P = 2 .. 5; for l = 0, M is empty.
  for (unsigned k = 0; k < 2 * l; ++k) M.push_back(static_cast<uint16_t>(k));
  for (unsigned k = 0; k < 2 * l + 2; ++k) P.push_back(static_cast<uint16_t>(2 * l + k));
  f(2 * (2 * l + 1), l, M.data(), P.data(), out);
}

}  // namespace

TEST(OneShellJjOperators, OneParticleMatricesAreTheTransformedSphericalOnes) {
  const Pair pairs[] = {
      {CreateOperatorSx, CreateOperatorSxjjz, true},       {CreateOperatorSy, CreateOperatorSyjjz, true},
      {CreateOperatorSz, CreateOperatorSzjjz, true},       {CreateOperatorSplus, CreateOperatorSplusjjz, true},
      {CreateOperatorSmin, CreateOperatorSminjjz, true},   {CreateOperatorLx, CreateOperatorLxjjz, false},
      {CreateOperatorLy, CreateOperatorLyjjz, false},      {CreateOperatorLz, CreateOperatorLzjjz, false},
      {CreateOperatorLplus, CreateOperatorLplusjjz, false}, {CreateOperatorLmin, CreateOperatorLminjjz, false},
      {CreateOperatorJx, CreateOperatorJxjjz, false},      {CreateOperatorJy, CreateOperatorJyjjz, false},
      {CreateOperatorJz, CreateOperatorJzjjz, false},      {CreateOperatorJplus, CreateOperatorJplusjjz, false},
      {CreateOperatorJmin, CreateOperatorJminjjz, false},  {CreateOperatorldots, CreateOperatorldotsjjz, false},
  };
  for (unsigned l = 0; l <= 3; ++l) {
    SCOPED_TRACE(l);
    const size_t d = 2 * (2 * l + 1);
    const std::vector<double> U = ClebschGordan(int(l));
    for (const Pair& p : pairs) {
      Owned a, b;
      BuildSpherical(p.spherical, p.spin, l, &a.O);
      BuildCoupled(p.coupled, l, &b.O);
      EXPECT_STREQ(a.O.name, b.O.name);
      // An operator without terms, such as Ly for l = 0, is not held to the kind of its twin.
      if (TermCount(b.O) != 0) {
        EXPECT_EQ(a.O.QComplex, b.O.QComplex) << b.O.name;
      }
      // Transform pairs row i of the sector matrix with mode i, so the one-electron determinants
      // have to come in mode order.
      const auto basis = Determinants(unsigned(d), 1);
      const CMatrix expected = Transform(U, SectorMatrix(a.O, basis), d);
      EXPECT_LT(MaxDifference(SectorMatrix(b.O, basis), expected), 1e-12) << b.O.name;
    }
  }
}

// Spectra are compared instead of matrices: the change of orbitals is unitary, so eigenvalues for
// n electrons stay the same and no determinants need transforming.
TEST(OneShellJjOperators, SquaresOnManyElectrons) {
  const Pair squares[] = {{CreateOperatorSsqr, CreateOperatorSsqrjjz, true},
                          {CreateOperatorLsqr, CreateOperatorLsqrjjz, false},
                          {CreateOperatorJsqr, CreateOperatorJsqrjjz, false}};
  for (unsigned l = 0; l <= 2; ++l) {
    SCOPED_TRACE(l);
    for (const Pair& p : squares) {
      Owned a, b;
      BuildSpherical(p.spherical, p.spin, l, &a.O);
      BuildCoupled(p.coupled, l, &b.O);
      EXPECT_STREQ(a.O.name, b.O.name);
      EXPECT_EQ(b.O.MaxLength, 4u);
      // An s shell has only two modes, so n stops at 2 there.
      for (unsigned n = 1; n <= std::min(3u, 2 * (2 * l + 1)); ++n) {
        const auto x = Spectrum(a.O, n), y = Spectrum(b.O, n);
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1e-11) << b.O.name << " n=" << n;
      }
    }
  }
  // J^2 on one electron of a p shell: 3/4 on j = 1/2, 15/4 on j = 3/2; and Jx^2 + Jy^2 + Jz^2 on two.
  Owned J2, x, y, z;
  BuildCoupled(CreateOperatorJsqrjjz, 1, &J2.O);
  ExpectLevels(Spectrum(J2.O, 1), {{0.75, 2}, {3.75, 4}});
  BuildCoupled(CreateOperatorJxjjz, 1, &x.O);
  BuildCoupled(CreateOperatorJyjjz, 1, &y.O);
  BuildCoupled(CreateOperatorJzjjz, 1, &z.O);
  const auto basis = Determinants(6, 2);
  const size_t n = basis.size();
  // One-particle operators keep the electron number, so squaring their two-electron blocks loses
  // no intermediate states.
  const CMatrix mx = SectorMatrix(x.O, basis), my = SectorMatrix(y.O, basis), mz = SectorMatrix(z.O, basis);
  const CMatrix xx = MatMul(mx, mx, n), yy = MatMul(my, my, n), zz = MatMul(mz, mz, n);
  EXPECT_LT(MaxDifference(SectorMatrix(J2.O, basis), Combine({{{1, 0}, &xx}, {{1, 0}, &yy}, {{1, 0}, &zz}}, n)),
            1e-12);
}

TEST(OneShellJjOperators, ClosedFormsOfTheSpec) {
  // l = 1: Sz has -1/2, -1/6, 1/6, 1/2 on P and 1/6, -1/6 on M, -sqrt(2)/3 between M_k and P_k+1.
  Owned sz;
  BuildCoupled(CreateOperatorSzjjz, 1, &sz.O);
  // Inside one j, Sz is m / (2l + 1) on P and -m / (2l + 1) on M: m = -3/2 on P gives -1/2, m =
  // -1/2 on M gives 1/6.
  const double p[] = {-0.5, -1.0 / 6, 1.0 / 6, 0.5}, m[] = {1.0 / 6, -1.0 / 6};
  for (unsigned k = 0; k < 4; ++k) EXPECT_NEAR(Term(sz.O, {An(2 + k), Cr(2 + k)}).re, p[k], 1e-15);
  for (unsigned k = 0; k < 2; ++k) {
    EXPECT_NEAR(Term(sz.O, {An(k), Cr(k)}).re, m[k], 1e-15);
    // M_k and P_k+1 share the same m, so Sz can mix them. For k = 0 that is m = -1/2, modes 0 and
    // 3.
    EXPECT_NEAR(Term(sz.O, {An(k), Cr(2 + k + 1)}).re, -std::sqrt(2.0) / 3, 1e-15);
    EXPECT_NEAR(Term(sz.O, {An(2 + k + 1), Cr(k)}).re, -std::sqrt(2.0) / 3, 1e-15);
  }
  // l = 0: L and l.s hold nothing; Sx has 1/2 on both terms of its single step.
  for (Builder f : {CreateOperatorLxjjz, CreateOperatorLzjjz, CreateOperatorLsqrjjz, CreateOperatorldotsjjz}) {
    Owned o;
    BuildCoupled(f, 0, &o.O);
    EXPECT_EQ(TermCount(o.O), 0u) << o.O.name;
  }
  Owned sx;
  // With l = 0, M is empty and P holds modes 0 and 1, the down and up state of the single orbital.
  BuildCoupled(CreateOperatorSxjjz, 0, &sx.O);
  EXPECT_EQ(TermCount(sx.O), 2u);
  EXPECT_NEAR(Term(sx.O, {An(0), Cr(1)}).re, 0.5, 1e-15);
  // l.s for l = 2: -3/2 on j = 3/2 and 1 on j = 5/2.
  Owned ls;
  BuildCoupled(CreateOperatorldotsjjz, 2, &ls.O);
  ExpectLevels(Spectrum(ls.O, 1), {{-1.5, 4}, {1.0, 6}});
}
