// The orthogonalisation sweeps of the Krylov chain's steps on a fixed basis (classical
// Gram-Schmidt twice, scaling, dependence overlaps and truncation) against modified Gram-Schmidt
// done element by element in long double: real and complex functions, kept sets below, at and
// past the four functions of one pass, bases below the parallel threshold and across pages, at
// one and at three threads.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <ostream>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "solvers/kernels/shared_basis_kernels.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "../kernels/page_kernel_fixtures.h"

namespace {

using LCplx = std::complex<long double>;
using korvan::lanczos::FixedOverlaps;
using korvan::lanczos::FixedScaleThenOverlaps;
using korvan::lanczos::FixedSubtractThenNorm;
using korvan::lanczos::FixedSubtractThenOverlaps;
using page_kernel_test::KernelTestBasis;
using page_kernel_test::KernelTestValue;

using Column = std::vector<LCplx>;  // elements 1..N at 0..N-1

LCplx Dot(const Column& x, const Column& y) {
  LCplx s = 0.0L;
  for (size_t e = 0; e < x.size(); ++e) s += std::conj(x[e]) * y[e];
  return s;
}

void Axpy(Column& y, LCplx c, const Column& x) {
  for (size_t e = 0; e < y.size(); ++e) y[e] += c * x[e];
}

Column Read(const WaveFunctionType& f) {
  Column c(f.N);
  for (uint32_t e = 1; e <= f.N; ++e) c[e - 1] = LCplx(WaveFunctionRe(f, e), f.QComplex ? WaveFunctionIm(f, e) : 0.0);
  return c;
}

void Write(const WaveFunctionType& f, const Column& c) {
  for (uint32_t e = 1; e <= f.N; ++e) {
    WaveFunctionRe(f, e) = double(c[e - 1].real());
    if (f.QComplex) WaveFunctionIm(f, e) = double(c[e - 1].imag());
  }
}

// Slot 0 and the slots past N, which every kernel must leave zero.
bool UnusedSlotsZero(const WaveFunctionType& f) {
  const uint32_t end = f.NBlok * kWaveFunctionPageSize;
  for (uint32_t e = 0; e < end; e = e == 0 ? f.N + 1 : e + 1) {
    const uint32_t p = e / kWaveFunctionPageSize, s = e % kWaveFunctionPageSize;
    if (f.ValueRe[p][s] != 0.0 || (f.QComplex && f.ValueIm[p][s] != 0.0)) return false;
  }
  return true;
}

struct OrthoCase {
  uint32_t n;  // determinants
  unsigned m;  // kept functions
  bool complex;
  int threads;
};

void PrintTo(const OrthoCase& c, std::ostream* out) {
  *out << c.n << " determinants, " << c.m << (c.complex ? " complex" : " real") << " kept, " << c.threads
       << " threads";
}

class KrylovOrthogonalisation : public testing::TestWithParam<OrthoCase> {};

TEST_P(KrylovOrthogonalisation, SweepsGiveModifiedGramSchmidtTwice) {
  const OrthoCase c = GetParam();
  const int saved = omp_get_max_threads();
  omp_set_num_threads(c.threads);
  WaveFunctionType basis = KernelTestBasis(c.n, c.complex);
  std::vector<WaveFunctionType> v(c.m + 1);
  for (WaveFunctionType& f : v) ASSERT_EQ(WaveFunctionInitCopyBasis(&f, basis), 0);
  // Orthonormal kept functions, then x with large components along them, as the product of H with
  // the last kept function has.
  uint64_t seed = 977 + 31 * c.m + c.n;
  std::vector<Column> kept;
  for (unsigned k = 0; k <= c.m; ++k) {
    Column col(c.n);
    for (LCplx& z : col) z = LCplx(KernelTestValue(seed), c.complex ? KernelTestValue(seed) : 0.0);
    if (k == c.m) {
      for (unsigned j = 0; j < c.m; ++j)
        Axpy(col, LCplx(40.0 * KernelTestValue(seed), c.complex ? 40.0 * KernelTestValue(seed) : 0.0), kept[j]);
      Write(v[k], col);
      break;
    }
    for (int pass = 0; pass < 2; ++pass)
      for (const Column& q : kept) Axpy(col, -Dot(q, col), q);
    const long double norm = std::sqrt(Dot(col, col).real());
    for (LCplx& z : col) z /= norm;
    Write(v[k], col);
    kept.push_back(Read(v[k]));  // the functions as stored
  }
  const WaveFunctionType& x = v[c.m];
  // Modified Gram-Schmidt twice from the nearest vector down, as the term-by-term steps make it.
  Column want = Read(x);
  std::vector<LCplx> first(c.m);
  for (unsigned j = 0; j < c.m; ++j) first[j] = Dot(kept[j], want);
  for (int pass = 0; pass < 2; ++pass)
    for (unsigned j = c.m; j-- > 0;) Axpy(want, -Dot(kept[j], want), kept[j]);
  const long double norm = std::sqrt(Dot(want, want).real());
  const long double size = std::sqrt(Dot(Read(x), Read(x)).real());

  std::vector<double> cre(c.m), cim(c.m), dre(c.m), dim(c.m);
  FixedOverlaps(v.data(), c.m, x, cre.data(), cim.data());
  for (unsigned j = 0; j < c.m; ++j) {
    EXPECT_NEAR(cre[j], double(first[j].real()), 1e-13 * double(size)) << "c " << j;
    EXPECT_NEAR(cim[j], double(first[j].imag()), 1e-13 * double(size)) << "c " << j;
  }
  FixedSubtractThenOverlaps(v.data(), c.m, x, cre.data(), cim.data(), dre.data(), dim.data());
  // What the first pass leaves along the kept functions is rounding of the size of x.
  for (unsigned j = 0; j < c.m; ++j) EXPECT_LT(std::hypot(dre[j], dim[j]), 1e-12 * double(size)) << "d " << j;
  const double b = FixedSubtractThenNorm(v.data(), c.m, x, dre.data(), dim.data());
  EXPECT_NEAR(b, double(norm), 1e-13 * double(size));
  double worst = 0.0;
  const Column got = Read(x);
  for (uint32_t e = 0; e < c.n; ++e) worst = std::max(worst, double(std::abs(got[e] - want[e])));
  EXPECT_LT(worst, 1e-13 * double(size));

  // Scaled, overlaps of the scaled function, truncated at a threshold that cuts about half.
  const double t = (c.complex ? 0.9 : 0.6) / std::sqrt(double(c.n));
  FixedScaleThenOverlaps(v.data(), c.m, x, 1.0 / b, true, t, cre.data(), cim.data());
  for (unsigned j = 0; j < c.m; ++j) EXPECT_LT(std::hypot(cre[j], cim[j]), 1e-14) << "dependence " << j;
  unsigned cut = 0, mismatched = 0;
  worst = 0.0;
  for (uint32_t e = 1; e <= c.n; ++e) {
    const LCplx scaled = want[e - 1] / norm;
    const double modulus = double(std::abs(scaled));
    const LCplx value(WaveFunctionRe(x, e), c.complex ? WaveFunctionIm(x, e) : 0.0);
    if (std::fabs(modulus - t) < 1e-12 * t) continue;  // either side of the threshold
    if (modulus < t) {
      ++cut;
      if (value != LCplx(0.0L)) ++mismatched;
    } else {
      worst = std::max(worst, double(std::abs(value - scaled)));
    }
  }
  EXPECT_EQ(mismatched, 0u);
  EXPECT_GT(cut, c.n / 5);
  EXPECT_LT(cut, c.n - c.n / 5);
  EXPECT_LT(worst, 1e-14);
  EXPECT_TRUE(UnusedSlotsZero(x));

  // Without truncation every scaled coefficient stays.
  Write(x, want);
  FixedScaleThenOverlaps(v.data(), c.m, x, 2.0, false, 1e300, cre.data(), cim.data());
  for (uint32_t e = 1; e <= c.n; e += 97)
    EXPECT_NEAR(WaveFunctionRe(x, e), double(2.0L * want[e - 1].real()), 1e-15 * double(size));
  for (WaveFunctionType& f : v) WaveFunctionFree(&f);
  WaveFunctionFree(&basis);
  omp_set_num_threads(saved);
}

// 3000: below the parallel threshold; 40000: two full pages and a partial third; 39936: the same
// with element N alone in the last chunk of slots.
INSTANTIATE_TEST_SUITE_P(
    Cases, KrylovOrthogonalisation,
    testing::Values(OrthoCase{3000, 1, false, 1}, OrthoCase{3000, 6, true, 3}, OrthoCase{40000, 1, false, 3},
                    OrthoCase{39936, 9, false, 1}, OrthoCase{40000, 9, false, 3}, OrthoCase{40000, 4, true, 1},
                    OrthoCase{39936, 11, true, 3}));

}  // namespace
