// The page kernels of the fixed-basis eigen-solver against plain element-by-element sums: the
// re-orthogonalisation of a vector against a Krylov block and the Ritz combination, real and
// complex, for block sizes below, at and past the four functions of one pass.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../../host/allocation_failures.h"
#include "host/complex16.h"
#include "host/piece_pool.h"
#include "manybody/wavefunction/wavefunction.h"
#include "solvers/kernels/shared_basis_kernels.h"
#include "page_kernel_fixtures.h"

namespace {

namespace ek = eigensystem_detail;
using page_kernel_test::KernelTestBasis;
using page_kernel_test::KernelTestValue;

struct KernelCase {
  unsigned m;
  bool complex;
};

}  // namespace

TEST(EigensystemKernels, ProjectOutAndCombineMatchPlainSums) {
  const uint32_t N = 40000;
  for (const KernelCase c : {KernelCase{1, false}, KernelCase{4, false}, KernelCase{7, false}, KernelCase{1, true},
                             KernelCase{4, true}, KernelCase{9, true}}) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " complex " << c.complex);
    WaveFunctionType basis = KernelTestBasis(N, c.complex);
    std::vector<WaveFunctionType> v(c.m + 2);
    uint64_t seed = 12345 + c.m;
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
        re += ar * br + ai * bi;
        im += ar * bi - ai * br;
      }
      g[i] = Complex16{re, im};
    }
    std::vector<double> wantRe(N + 1), wantIm(N + 1);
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
      EXPECT_NEAR(gre[i], g[i].re, 1e-12 * scale * N);
      if (c.complex) {
        EXPECT_NEAR(gim[i], g[i].im, 1e-12 * scale * N);
      }
    }
    double worst = 0.0;
    for (uint32_t e = 1; e <= N; ++e) {
      worst = std::max(worst, std::fabs(WaveFunctionRe(u, e) - wantRe[e]));
      if (c.complex) worst = std::max(worst, std::fabs(WaveFunctionIm(u, e) - wantIm[e]));
    }
    EXPECT_LT(worst, 1e-9);
    // Ritz combination x = sum_i c_i v_i with the overlaps as coefficients.
    std::vector<double> cr(c.m);
    for (unsigned i = 0; i < c.m; ++i) cr[i] = g[i].re / N;
    if (c.complex) {
      std::vector<Complex16> cc(c.m);
      for (unsigned i = 0; i < c.m; ++i) cc[i] = Complex16{g[i].re / N, g[i].im / N};
      ek::Combine<true>(x, v.data(), c.m, cc.data());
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
    EXPECT_EQ(x.ValueRe[x.NBlok - 1][kWaveFunctionPageSize - 1], 0.0);
    for (WaveFunctionType& f : v) WaveFunctionFreeValues(&f);
    WaveFunctionFree(&basis);
  }
}

// One sweep of the Krylov step (scale, subtraction of listed functions, overlaps, norm) against
// the same steps element by element: real and complex, on one thread and three, on functions
// below the parallel threshold and across page boundaries.
TEST(EigensystemKernels, KrylovSweepMatchesPlainSteps) {
  const int threads = omp_get_max_threads();
  for (const uint32_t N : {uint32_t(3000), uint32_t(40000)})
    for (const bool complex : {false, true})
      for (const int team : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "N " << N << " complex " << complex << " threads " << team);
        omp_set_num_threads(team);
        WaveFunctionType basis = KernelTestBasis(N, complex);
        const unsigned m = 6;  // v_0 .. v_5, u = v_6
        std::vector<WaveFunctionType> v(m + 1);
        uint64_t seed = 777 + N;
        for (WaveFunctionType& f : v) {
          ASSERT_EQ(WaveFunctionInitCopyBasis(&f, basis), 0);
          for (uint32_t e = 1; e <= N; ++e) {
            WaveFunctionRe(f, e) = KernelTestValue(seed);
            if (complex) WaveFunctionIm(f, e) = KernelTestValue(seed);
          }
        }
        const WaveFunctionType& u = v[m];
        auto re = [&](const WaveFunctionType& f, uint32_t e) { return WaveFunctionRe(f, e); };
        auto im = [&](const WaveFunctionType& f, uint32_t e) { return complex ? WaveFunctionIm(f, e) : 0.0; };
        // The plain steps: x = v_2 and u times 0.5, u -= c_k v_(index k) for the listed 4, 1, 2,
        // then <v_i|u> for i < 5 and |u|^2.
        const unsigned index[] = {4, 1, 2};
        const double cre[] = {0.25, -0.5, 0.125}, cim[] = {0.75, 0.0, -0.375};
        std::vector<double> wantRe(N + 1), wantIm(N + 1), x2Re(N + 1), x2Im(N + 1);
        for (uint32_t e = 1; e <= N; ++e) {
          x2Re[e] = 0.5 * re(v[2], e);
          x2Im[e] = 0.5 * im(v[2], e);
          double r = 0.5 * re(u, e), s = 0.5 * im(u, e);
          for (unsigned k = 0; k < 3; ++k) {
            const WaveFunctionType& w = v[index[k]];
            const double wr = index[k] == 2 ? x2Re[e] : re(w, e), wi = index[k] == 2 ? x2Im[e] : im(w, e);
            const double a = cre[k], b = complex ? cim[k] : 0.0;
            r -= a * wr - b * wi;
            s -= a * wi + b * wr;
          }
          wantRe[e] = r;
          wantIm[e] = s;
        }
        std::vector<double> ovRe(5, 0.0), ovIm(5, 0.0);
        double norm2 = 0.0;
        for (uint32_t e = 1; e <= N; ++e) {
          for (unsigned i = 0; i < 5; ++i) {
            const double ar = i == 2 ? x2Re[e] : re(v[i], e), ai = i == 2 ? x2Im[e] : im(v[i], e);
            ovRe[i] += ar * wantRe[e] + ai * wantIm[e];
            ovIm[i] += ar * wantIm[e] - ai * wantRe[e];
          }
          norm2 += wantRe[e] * wantRe[e] + wantIm[e] * wantIm[e];
        }
        ek::KrylovSweep k;
        k.x = &v[2];
        k.scale = 0.5;
        k.w = ek::FunctionList{v.data(), index};
        k.ms = 3;
        k.cre = cre;
        k.cim = cim;
        k.v = ek::FunctionList{v.data(), nullptr};
        k.mo = 5;
        k.norm = true;
        std::vector<double> gotRe(5), gotIm(5);
        const double got = complex ? ek::RunKrylovSweep<true>(u, k, gotRe.data(), gotIm.data())
                                   : ek::RunKrylovSweep<false>(u, k, gotRe.data(), gotIm.data());
        const double tolerance = 1e-12 * N;
        EXPECT_NEAR(got, norm2, tolerance);
        for (unsigned i = 0; i < 5; ++i) {
          EXPECT_NEAR(gotRe[i], ovRe[i], tolerance);
          EXPECT_NEAR(gotIm[i], complex ? ovIm[i] : 0.0, tolerance);
        }
        double worst = 0.0;
        for (uint32_t e = 1; e <= N; ++e) {
          worst = std::max(worst, std::fabs(re(u, e) - wantRe[e]) + std::fabs(im(u, e) - wantIm[e]));
          worst = std::max(worst, std::fabs(re(v[2], e) - x2Re[e]) + std::fabs(im(v[2], e) - x2Im[e]));
        }
        EXPECT_LT(worst, 1e-14);
        // Element 0 and the slots past N stay zero.
        EXPECT_EQ(WaveFunctionRe(u, 0), 0.0);
        EXPECT_EQ(u.ValueRe[u.NBlok - 1][kWaveFunctionPageSize - 1], 0.0);
        for (WaveFunctionType& f : v) WaveFunctionFreeValues(&f);
        WaveFunctionFree(&basis);
      }
  omp_set_num_threads(threads);
}

// The sweep of a step that makes the vector the step before left unprojected (RunLaggedKrylovSweep)
// against the same formulas element by element: x = (x - sum g_i v_i) s, u = (u - sum t_i v_i) s -
// c x - b v_(m-1), the overlaps with v_0 .. v_(m-1) and x, and |u|^2; kept sets below, at and past
// the four functions of one pass, below the parallel threshold and across pages, at 1 and 3 threads.
TEST(EigensystemKernels, LaggedKrylovSweepMatchesPlainSteps) {
  const int threads = omp_get_max_threads();
  for (const uint32_t N : {uint32_t(3000), uint32_t(40000)})
    for (const unsigned m : {1u, 4u, 7u})
      for (const int team : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "N " << N << " m " << m << " threads " << team);
        omp_set_num_threads(team);
        WaveFunctionType basis = KernelTestBasis(N, false);
        std::vector<WaveFunctionType> v(m + 2);  // v_0 .. v_(m-1), x, u
        uint64_t seed = 4242 + N + m;
        for (WaveFunctionType& f : v) {
          ASSERT_EQ(WaveFunctionInitCopyBasis(&f, basis), 0);
          for (uint32_t e = 1; e <= N; ++e) WaveFunctionRe(f, e) = KernelTestValue(seed);
        }
        const WaveFunctionType &x = v[m], &u = v[m + 1];
        std::vector<double> g(m), t(m);
        for (unsigned i = 0; i < m; ++i) {
          g[i] = 1e-3 * KernelTestValue(seed);
          t[i] = KernelTestValue(seed);
        }
        const double scale = 0.75, c = -1.25, b = 0.5;
        std::vector<double> wantX(N + 1), wantU(N + 1), over(m + 1, 0.0);
        double norm2 = 0.0;
        for (uint32_t e = 1; e <= N; ++e) {
          double xe = WaveFunctionRe(x, e), ue = WaveFunctionRe(u, e);
          for (unsigned i = 0; i < m; ++i) {
            xe -= g[i] * WaveFunctionRe(v[i], e);
            ue -= t[i] * WaveFunctionRe(v[i], e);
          }
          xe *= scale;
          ue = ue * scale - c * xe - b * WaveFunctionRe(v[m - 1], e);
          wantX[e] = xe;
          wantU[e] = ue;
          for (unsigned i = 0; i < m; ++i) over[i] += WaveFunctionRe(v[i], e) * ue;
          over[m] += xe * ue;
          norm2 += ue * ue;
        }
        std::vector<double> got(m + 1);
        const double gotNorm2 = ek::RunLaggedKrylovSweep(x, u, v.data(), m, g.data(), t.data(), scale, c, b, got.data());
        const double tolerance = 1e-12 * N;
        EXPECT_NEAR(gotNorm2, norm2, tolerance);
        for (unsigned i = 0; i <= m; ++i) EXPECT_NEAR(got[i], over[i], tolerance) << i;
        double worst = 0.0;
        for (uint32_t e = 1; e <= N; ++e)
          worst = std::max({worst, std::fabs(WaveFunctionRe(x, e) - wantX[e]), std::fabs(WaveFunctionRe(u, e) - wantU[e])});
        EXPECT_LT(worst, 1e-13);
        // Element 0 and the slots past N stay zero.
        for (const WaveFunctionType* f : {&x, &u}) {
          EXPECT_EQ(WaveFunctionRe(*f, 0), 0.0);
          EXPECT_EQ(f->ValueRe[f->NBlok - 1][kWaveFunctionPageSize - 1], 0.0);
        }
        for (WaveFunctionType& f : v) WaveFunctionFreeValues(&f);
        WaveFunctionFree(&basis);
      }
  omp_set_num_threads(threads);
}

// The overlaps and norm of a sweep are summed piece by piece in the pieces' order, so that a solve
// takes the same steps at every thread count: the same bits at 1, 2, 3 and 8 threads, on functions
// of one chunk a piece and of runs of several chunks a piece (from 256 chunks on).
TEST(EigensystemKernels, SweepSumsAreTheSameAtEveryThreadCount) {
  const int threads = omp_get_max_threads();
  for (const uint32_t N : {uint32_t(70001), uint32_t(300001)})
  for (const bool complex : {false, true}) {
    SCOPED_TRACE(testing::Message() << "N " << N << " complex " << complex);
    WaveFunctionType basis = KernelTestBasis(N, complex);
    const unsigned m = 5;
    std::vector<WaveFunctionType> v(m + 1);
    uint64_t seed = 4242;
    for (WaveFunctionType& f : v) {
      ASSERT_EQ(WaveFunctionInitCopyBasis(&f, basis), 0);
      for (uint32_t e = 1; e <= N; ++e) {
        WaveFunctionRe(f, e) = KernelTestValue(seed);
        if (complex) WaveFunctionIm(f, e) = KernelTestValue(seed);
      }
    }
    ek::KrylovSweep k;
    k.v = ek::FunctionList{v.data(), nullptr};
    k.mo = m;
    k.norm = true;
    std::vector<double> firstRe, firstIm, firstLagged;
    double firstNorm = 0.0, firstLaggedNorm = 0.0;
    // The lagged sweep (real functions) writes v[m - 1] and v[m] in place: on copies.
    WaveFunctionType x, u;
    if (!complex) {
      ASSERT_EQ(WaveFunctionInitCopyBasis(&x, basis), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&u, basis), 0);
    }
    const std::vector<double> g = {1e-3, -2e-3, 5e-4, 1e-3}, t = {0.5, -0.25, 1.0, 0.75};
    for (const int team : {1, 2, 3, 8}) {
      omp_set_num_threads(team);
      std::vector<double> re(m), im(m), lagged(5);
      const double norm = complex ? ek::RunKrylovSweep<true>(v[m], k, re.data(), im.data())
                                  : ek::RunKrylovSweep<false>(v[m], k, re.data(), im.data());
      double laggedNorm = 0.0;
      if (!complex) {
        for (uint32_t e = 1; e <= N; ++e) {
          WaveFunctionRe(x, e) = WaveFunctionRe(v[m - 1], e);
          WaveFunctionRe(u, e) = WaveFunctionRe(v[m], e);
        }
        laggedNorm = ek::RunLaggedKrylovSweep(x, u, v.data(), 4, g.data(), t.data(), 0.75, -1.25, 0.5, lagged.data());
      }
      if (team == 1) {
        firstRe = re;
        firstIm = im;
        firstNorm = norm;
        firstLagged = lagged;
        firstLaggedNorm = laggedNorm;
        continue;
      }
      EXPECT_EQ(norm, firstNorm) << team << " threads";
      EXPECT_EQ(laggedNorm, firstLaggedNorm) << team << " threads";
      EXPECT_TRUE(lagged == firstLagged) << team << " threads";
      for (unsigned i = 0; i < m; ++i) {
        EXPECT_EQ(re[i], firstRe[i]) << "overlap " << i << " at " << team << " threads";
        EXPECT_EQ(im[i], firstIm[i]) << "overlap " << i << " at " << team << " threads";
      }
    }
    if (!complex) {
      WaveFunctionFreeValues(&x);
      WaveFunctionFreeValues(&u);
    }
    omp_set_num_threads(threads);
    for (WaveFunctionType& f : v) WaveFunctionFreeValues(&f);
    WaveFunctionFree(&basis);
  }
}

// The thick restart's combination in place, v_i = sum_k z(k, i) v_k for i < m: against the plain
// sums of the old functions, for counts of old and new functions below, at and past the four of
// one pass (m = K among them), real and complex, on a partial last page whose last chunk is not a
// whole number of register widths, and on a function whose pieces take runs of several chunks;
// the same bits at one, three and four threads; slot 0 and the slots past N untouched.
TEST(EigensystemKernels, CombineInPlaceMatchesPlainSums) {
  struct Case {
    unsigned K, m;
    bool complex;
  };
  const int threads = omp_get_max_threads();
  for (const uint32_t N : {uint32_t(300000), uint32_t(40000), uint32_t(5003)})
  for (const Case c : {Case{1, 1, false}, Case{3, 2, false}, Case{5, 5, false}, Case{9, 6, false}, Case{24, 11, false},
                       Case{7, 3, true}, Case{4, 4, true}}) {
    SCOPED_TRACE(testing::Message() << "N " << N << " K " << c.K << " m " << c.m << " complex " << c.complex);
    WaveFunctionType basis = KernelTestBasis(N, c.complex);
    std::vector<WaveFunctionType> v(c.K);
    uint64_t seed = 777 + c.K;
    std::vector<double> zr(size_t(c.K) * c.K), zi(size_t(c.K) * c.K);
    for (size_t k = 0; k < zr.size(); ++k) {
      zr[k] = KernelTestValue(seed);
      zi[k] = KernelTestValue(seed);
    }
    std::vector<Complex16> zc(zr.size());
    for (size_t k = 0; k < zr.size(); ++k) zc[k] = Complex16{zr[k], zi[k]};
    std::vector<std::vector<double>> oldRe(c.K, std::vector<double>(N + 1)), oldIm = oldRe;
    for (unsigned k = 0; k < c.K; ++k) {
      ASSERT_EQ(WaveFunctionInitCopyBasis(&v[k], basis), 0);
      for (uint32_t e = 1; e <= N; ++e) {
        oldRe[k][e] = WaveFunctionRe(v[k], e) = KernelTestValue(seed);
        if (c.complex) oldIm[k][e] = WaveFunctionIm(v[k], e) = KernelTestValue(seed);
      }
    }
    // The plain sums, once for every team below.
    std::vector<std::vector<double>> sumRe = oldRe, sumIm = oldIm;
    for (unsigned i = 0; i < c.m; ++i)
      for (uint32_t e = 1; e <= N; ++e) {
        double r = 0.0, s = 0.0;
        for (unsigned k = 0; k < c.K; ++k) {
          const double a = zr[k + size_t(i) * c.K], b = c.complex ? zi[k + size_t(i) * c.K] : 0.0;
          r += a * oldRe[k][e] - b * oldIm[k][e];
          s += a * oldIm[k][e] + b * oldRe[k][e];
        }
        sumRe[i][e] = r;
        sumIm[i][e] = s;
      }
    std::vector<double> firstRe, firstIm;
    for (const int team : {1, 3, 4}) {
      omp_set_num_threads(team);
      for (unsigned k = 0; k < c.K; ++k)
        for (uint32_t e = 1; e <= N; ++e) {
          WaveFunctionRe(v[k], e) = oldRe[k][e];
          if (c.complex) WaveFunctionIm(v[k], e) = oldIm[k][e];
        }
      if (c.complex) ek::CombineInPlace<true>(v.data(), c.K, zc.data(), c.K, c.m);
      else ek::CombineInPlace<false>(v.data(), c.K, zr.data(), c.K, c.m);
      std::vector<double> re, im;
      double worst = 0.0;
      for (unsigned i = 0; i < c.K; ++i)
        for (uint32_t e = 1; e <= N; ++e) {
          const double r = sumRe[i][e], s = sumIm[i][e];
          worst = std::max(worst, std::fabs(WaveFunctionRe(v[i], e) - r));
          re.push_back(WaveFunctionRe(v[i], e));
          if (c.complex) {
            worst = std::max(worst, std::fabs(WaveFunctionIm(v[i], e) - s));
            im.push_back(WaveFunctionIm(v[i], e));
          }
        }
      EXPECT_LT(worst, 1e-13) << team << " threads";
      for (unsigned i = 0; i < c.K; ++i) {
        EXPECT_EQ(WaveFunctionRe(v[i], 0), 0.0);
        EXPECT_EQ(v[i].ValueRe[v[i].NBlok - 1][kWaveFunctionPageSize - 1], 0.0);
      }
      if (team == 1) {
        firstRe = re;
        firstIm = im;
      } else {
        EXPECT_TRUE(re == firstRe) << team << " threads";
        EXPECT_TRUE(im == firstIm) << team << " threads";
      }
    }
    for (WaveFunctionType& f : v) WaveFunctionFreeValues(&f);
    WaveFunctionFree(&basis);
  }
  omp_set_num_threads(threads);
}

// The same pass taking a candidate w's overlaps g with the v_k out of it (w -= sum_k g_k v_k):
// the same bits as the update sweep that subtracts them followed by the plain combination, which
// fails if w meets a chunk of the v_k after the new functions overwrote it; at one, three and four
// threads, on whole and partial pages, and on a function whose pieces take runs of several chunks
// (the last run shorter); slot 0 of w stays zero.
TEST(EigensystemKernels, CombineInPlaceAndProjectMatchesTheUpdateSweep) {
  struct Case {
    unsigned K, m;
  };
  const int threads = omp_get_max_threads();
  for (const uint32_t N : {uint32_t(300000), uint32_t(40000), uint32_t(5003)})
  for (const Case c : {Case{1, 1}, Case{6, 3}, Case{24, 11}}) {
    SCOPED_TRACE(testing::Message() << "N " << N << " K " << c.K << " m " << c.m);
    WaveFunctionType basis = KernelTestBasis(N, false);
    uint64_t seed = 4242 + c.K;
    std::vector<double> z(size_t(c.K) * c.K), g(c.K);
    for (double& x : z) x = KernelTestValue(seed);
    // Overlaps of the size a candidate has: rounding against its norm, and one large.
    for (double& x : g) x = 1e-13 * KernelTestValue(seed);
    g[0] = 0.5;
    std::vector<std::vector<double>> old(c.K + 1, std::vector<double>(N + 1));
    // v_0 .. v_(K-1), then w.
    std::vector<WaveFunctionType> v(c.K + 1), plain(c.K + 1);
    for (unsigned k = 0; k <= c.K; ++k) {
      ASSERT_EQ(WaveFunctionInitCopyBasis(&v[k], basis), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&plain[k], basis), 0);
      for (uint32_t e = 1; e <= N; ++e) old[k][e] = KernelTestValue(seed);
    }
    std::vector<double> first;
    for (const int team : {1, 3, 4}) {
      omp_set_num_threads(team);
      for (unsigned k = 0; k <= c.K; ++k)
        for (uint32_t e = 1; e <= N; ++e) WaveFunctionRe(v[k], e) = WaveFunctionRe(plain[k], e) = old[k][e];
      ek::KrylovSweep update;
      update.w = ek::FunctionList{plain.data(), nullptr};
      update.ms = c.K;
      update.cre = g.data();
      ek::RunKrylovSweep<false>(plain[c.K], update, nullptr, nullptr);
      ek::CombineInPlace<false>(plain.data(), c.K, z.data(), c.K, c.m);
      ek::CombineRealInPlaceAndProject(v.data(), c.K, z.data(), c.K, c.m, &v[c.K], g.data());
      std::vector<double> all;
      unsigned differ = 0;
      for (unsigned k = 0; k <= c.K; ++k)
        for (uint32_t e = 0; e <= N; ++e) {
          differ += WaveFunctionRe(v[k], e) != WaveFunctionRe(plain[k], e);
          all.push_back(WaveFunctionRe(v[k], e));
        }
      EXPECT_EQ(differ, 0u) << team << " threads";
      EXPECT_EQ(WaveFunctionRe(v[c.K], 0), 0.0);
      // And what it is: w less the sum, within rounding.
      double worst = 0.0;
      for (uint32_t e = 1; e <= N; ++e) {
        double r = old[c.K][e];
        for (unsigned k = 0; k < c.K; ++k) r -= g[k] * old[k][e];
        worst = std::max(worst, std::fabs(WaveFunctionRe(v[c.K], e) - r));
      }
      EXPECT_LT(worst, 1e-14) << team << " threads";
      if (team == 1) first = all;
      else EXPECT_TRUE(all == first) << team << " threads";
    }
    for (WaveFunctionType& f : v) WaveFunctionFreeValues(&f);
    for (WaveFunctionType& f : plain) WaveFunctionFreeValues(&f);
    WaveFunctionFree(&basis);
  }
  omp_set_num_threads(threads);
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// The combinations in place when a pool thread cannot grow its scratch (more new functions than
// any pass before, so every thread must): the pass still ends whole, with the bits of the pass on
// the calling thread alone, real, complex and with the candidate's projection; an exception
// part way would leave some chunks combined and the others not.
TEST(EigensystemKernels, CombineInPlaceEndsWholeWhenAThreadRunsOutOfMemory) {
  const int threads = omp_get_max_threads();
  const uint32_t N = 300000;
  const unsigned K = 40, m = 40;
  for (const int form : {0, 1, 2}) {  // real, complex, real with the projection
    const bool complex = form == 1;
    SCOPED_TRACE(testing::Message() << "form " << form);
    WaveFunctionType basis = KernelTestBasis(N, complex);
    uint64_t seed = 99 + form;
    std::vector<double> zr(size_t(K) * K), g(K);
    for (double& x : zr) x = KernelTestValue(seed);
    for (double& x : g) x = KernelTestValue(seed);
    std::vector<Complex16> zc(zr.size());
    for (size_t k = 0; k < zr.size(); ++k) zc[k] = Complex16{zr[k], KernelTestValue(seed)};
    std::vector<WaveFunctionType> v(K + 1), alone(K + 1);
    for (unsigned k = 0; k <= K; ++k) {
      ASSERT_EQ(WaveFunctionInitCopyBasis(&v[k], basis), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&alone[k], basis), 0);
      for (uint32_t e = 1; e <= N; ++e) {
        WaveFunctionRe(v[k], e) = WaveFunctionRe(alone[k], e) = KernelTestValue(seed);
        if (complex) WaveFunctionIm(v[k], e) = WaveFunctionIm(alone[k], e) = KernelTestValue(seed);
      }
    }
    const auto combine = [&](std::vector<WaveFunctionType>& f) {
      if (form == 0) ek::CombineInPlace<false>(f.data(), K, zr.data(), K, m);
      if (form == 1) ek::CombineInPlace<true>(f.data(), K, zc.data(), K, m);
      if (form == 2) ek::CombineRealInPlaceAndProject(f.data(), K, zr.data(), K, m, &f[K], g.data());
    };
    omp_set_num_threads(1);
    combine(alone);
    omp_set_num_threads(4);
    ASSERT_GT(korvan_test::StarvePoolThreads(), 0u);
    EXPECT_NO_THROW(combine(v));
    korvan_test::FeedPoolThreads();
    unsigned differ = 0;
    for (unsigned k = 0; k <= K; ++k)
      for (uint32_t e = 0; e <= N; ++e) {
        differ += WaveFunctionRe(v[k], e) != WaveFunctionRe(alone[k], e);
        if (complex) differ += WaveFunctionIm(v[k], e) != WaveFunctionIm(alone[k], e);
      }
    EXPECT_EQ(differ, 0u);
    for (WaveFunctionType& f : v) WaveFunctionFreeValues(&f);
    for (WaveFunctionType& f : alone) WaveFunctionFreeValues(&f);
    WaveFunctionFree(&basis);
  }
  omp_set_num_threads(threads);
}
#endif
