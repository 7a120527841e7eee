// The page kernels of the fixed-basis eigen-solver against plain element-by-element sums: the
// re-orthogonalisation of a vector against a Krylov block and the Ritz combination, real and
// complex, for block sizes below, at and past the four functions of one pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/complex16.h"
#include "manybody/wavefunction/wavefunction.h"
#include "solvers/eigensystem_kernels.h"
#include "page_kernel_fixtures.h"

namespace {

namespace ek = eigensystem_detail;
using page_kernel_test::KernelTestBasis;
using page_kernel_test::KernelTestValue;

// One run of the test: m is the number of block functions, and complex picks the template instance
// and whether imaginary parts are read or written at all.
struct KernelCase {
  unsigned m;
  bool complex;
};

}  // namespace

TEST(EigensystemKernels, ProjectOutAndCombineMatchPlainSums) {
  const uint32_t N = 40000;
  // Counted in passes of four functions, 7 leaves three over after one pass and 9 leaves one over
  // after two, so the remainder code runs as well as the full pass.
  for (const KernelCase c : {KernelCase{1, false}, KernelCase{4, false}, KernelCase{7, false}, KernelCase{1, true},
                             KernelCase{4, true}, KernelCase{9, true}}) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " complex " << c.complex);
    WaveFunctionType basis = KernelTestBasis(N, c.complex);
    // The m block functions come first, then u at index m and x at m + 1, so v.data() with the
    // count m hands the kernels the block alone.
    std::vector<WaveFunctionType> v(c.m + 2);
    uint64_t seed = 12345 + c.m;
    // x gets random values too, so a Combine that added to its target instead of overwriting it
    // would fail.
    for (WaveFunctionType& f : v) {
      ASSERT_EQ(WaveFunctionInitCopyBasis(&f, basis), 0);
      for (uint32_t e = 1; e <= N; ++e) {
        WaveFunctionRe(f, e) = KernelTestValue(seed);
        if (c.complex) WaveFunctionIm(f, e) = KernelTestValue(seed);
      }
    }
    const WaveFunctionType& u = v[c.m];
    const WaveFunctionType& x = v[c.m + 1];
    // Plain overlaps <v_i|u> and the projected u.
    std::vector<Complex16> g(c.m);
    for (unsigned i = 0; i < c.m; ++i) {
      double re = 0.0, im = 0.0;
      for (uint32_t e = 1; e <= N; ++e) {
        const double ar = WaveFunctionRe(v[i], e), ai = c.complex ? WaveFunctionIm(v[i], e) : 0.0;
        const double br = WaveFunctionRe(u, e), bi = c.complex ? WaveFunctionIm(u, e) : 0.0;
        // The block function is the conjugated side: (ar - i ai)(br + i bi).
        re += ar * br + ai * bi;
        im += ar * bi - ai * br;
      }
      g[i] = Complex16{re, im};
    }
    std::vector<double> wantRe(N + 1), wantIm(N + 1);
    // Worked out before ProjectOut runs, because that call overwrites u. Each g[i] comes from the
    // original u; the random block is not orthonormal, so taking overlaps from a partly projected
    // u would give other numbers.
    for (uint32_t e = 1; e <= N; ++e) {
      double r = WaveFunctionRe(u, e), s = c.complex ? WaveFunctionIm(u, e) : 0.0;
      for (unsigned i = 0; i < c.m; ++i) {
        const double ar = WaveFunctionRe(v[i], e), ai = c.complex ? WaveFunctionIm(v[i], e) : 0.0;
        r -= g[i].re * ar - g[i].im * ai;
        s -= g[i].re * ai + g[i].im * ar;
      }
      wantRe[e] = r;
      wantIm[e] = s;
    }
    std::vector<double> gre(c.m), gim(c.m);
    if (c.complex) ek::ProjectOut<true>(u, v.data(), c.m, gre.data(), gim.data());
    else ek::ProjectOut<false>(u, v.data(), c.m, gre.data(), gim.data());
    const double scale = std::sqrt(double(N));
    for (unsigned i = 0; i < c.m; ++i) {
      // For N = 40000 the bound is 1e-12 * 200 * 40000 = 8e-6, an absolute error on a sum of N
      // products.
      EXPECT_NEAR(gre[i], g[i].re, 1e-12 * scale * N);
      if (c.complex) EXPECT_NEAR(gim[i], g[i].im, 1e-12 * scale * N);
    }
    double worst = 0.0;
    for (uint32_t e = 1; e <= N; ++e) {
      worst = std::max(worst, std::fabs(WaveFunctionRe(u, e) - wantRe[e]));
      if (c.complex) worst = std::max(worst, std::fabs(WaveFunctionIm(u, e) - wantIm[e]));
    }
    EXPECT_LT(worst, 1e-9);
    // Ritz combination x = sum_i c_i v_i with the overlaps as coefficients.
    std::vector<double> cr(c.m);
    // Dividing by N keeps each real coefficient within [-1, 1], so the absolute bound of 1e-13
    // below suits the sums.
    for (unsigned i = 0; i < c.m; ++i) cr[i] = g[i].re / N;
    if (c.complex) {
      std::vector<Complex16> cc(c.m);
      for (unsigned i = 0; i < c.m; ++i) cc[i] = Complex16{g[i].re / N, g[i].im / N};
      ek::Combine<true>(x, v.data(), c.m, cc.data());
      // The stride 7 is odd, so the sampled elements 1, 8, 15, ... still fall on every position
      // within a group of 2, 4 or 8.
      for (uint32_t e = 1; e <= N; e += 7) {
        double r = 0.0, s = 0.0;
        for (unsigned i = 0; i < c.m; ++i) {
          r += cc[i].re * WaveFunctionRe(v[i], e) - cc[i].im * WaveFunctionIm(v[i], e);
          s += cc[i].re * WaveFunctionIm(v[i], e) + cc[i].im * WaveFunctionRe(v[i], e);
        }
        ASSERT_NEAR(WaveFunctionRe(x, e), r, 1e-13);
        ASSERT_NEAR(WaveFunctionIm(x, e), s, 1e-13);
      }
    } else {
      ek::Combine<false>(x, v.data(), c.m, cr.data());
      for (uint32_t e = 1; e <= N; e += 7) {
        double r = 0.0;
        for (unsigned i = 0; i < c.m; ++i) r += cr[i] * WaveFunctionRe(v[i], e);
        ASSERT_NEAR(WaveFunctionRe(x, e), r, 1e-13);
      }
    }
    // Element 0 and the slots past N stay zero.
    EXPECT_EQ(WaveFunctionRe(x, 0), 0.0);
    // This slot lies past N only while N leaves the last page partly filled; an N that filled it
    // would put a real coefficient here.
    EXPECT_EQ(x.ValueRe[x.NBlok - 1][kWaveFunctionPageSize - 1], 0.0);
    for (WaveFunctionType& f : v) WaveFunctionFreeValues(&f);
    WaveFunctionFree(&basis);
  }
}
