// Linear combinations, scaling, scalar products and norms of wave functions.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "wavefunction_test_util.h"

using namespace wftest;

namespace {

// Runs f once on one thread and once on the default team, restoring the thread count.
template <class F>
void OnOneAndAllThreads(F f) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  f(1);
  omp_set_num_threads(threads > 1 ? threads : 4);
  f(threads > 1 ? threads : 4);
  omp_set_num_threads(threads);
}

}  // namespace

// ---- scalar products ------------------------------------------------------------------------

TEST(WaveFunctionDot, BraIsConjugatedAcrossBases) {
  auto d1 = Det(6, {1}), d2 = Det(6, {2}), d3 = Det(6, {3}), d4 = Det(6, {4});
  WaveFunctionType a = MakeWith(6, true, {{d1, 1, 0}, {d2, 0, 1}, {d4, 3, 0}});
  WaveFunctionType b = MakeWith(6, true, {{d2, 2, 0}, {d3, 5, 0}});
  double re = 9, im = 9;
  WaveFunctionDotProduct(a, b, &re, &im);
  EXPECT_EQ(re, 0.0);
  EXPECT_EQ(im, -2.0);
  WaveFunctionDotProduct(b, a, &re, &im);
  EXPECT_EQ(re, 0.0);
  EXPECT_EQ(im, 2.0);
  // Equal sizes: a is iterated, no sign change.
  WaveFunctionType c = MakeWith(6, true, {{d2, 0, 3}, {d3, 1, 0}});
  ComplexWaveFunctionDotProduct(&b, &c, &re, &im);  // 2 * 3i + 5 * 1
  EXPECT_EQ(re, 5.0);
  EXPECT_EQ(im, 6.0);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
  WaveFunctionFree(&c);
}

TEST(WaveFunctionDot, MixedKinds) {
  auto d = Det(4, {0}), e = Det(4, {1});
  WaveFunctionType c = MakeWith(4, true, {{d, 1, 2}, {e, 7, 0}});
  WaveFunctionType r = MakeWith(4, false, {{d, 3, 0}});
  WaveFunctionType r2 = MakeWith(4, false, {{d, 3, 0}, {e, 4, 0}});
  WaveFunctionType c2 = MakeWith(4, true, {{d, 1, 2}});
  double re, im;
  WaveFunctionDotProduct(c, r, &re, &im);
  EXPECT_EQ(re, 3.0);
  EXPECT_EQ(im, -6.0);
  WaveFunctionDotProduct(r2, c2, &re, &im);
  EXPECT_EQ(re, 3.0);
  EXPECT_EQ(im, 6.0);
  im = 42;
  WaveFunctionDotProduct(r, r2, &re, &im);
  EXPECT_EQ(re, 9.0);
  EXPECT_EQ(im, 0.0);
  for (auto* f : {&c, &r, &r2, &c2}) WaveFunctionFree(f);
}

TEST(WaveFunctionDot, SameBasisSelfProductAcrossPageBoundaries) {
  for (uint32_t n : {16383u, 16384u, 40000u}) {
    WaveFunctionType a = Make(20, true);
    double expected = 0;
    for (uint64_t i = 1; i <= n; ++i) {
      const double x = std::sin(double(i)), y = std::cos(double(i) * 0.5);
      ComplexWaveFunctionAddElement(&a, DetFromIndex(20, i).data(), x, y);
      expected += x * x + y * y;
    }
    double re, im;
    WaveFunctionDotProductSameBasis(a, a, &re, &im);
    EXPECT_NEAR(re, expected, 1e-12 * expected) << n;
    EXPECT_EQ(im, 0.0);
    // The different-basis form agrees.
    WaveFunctionDotProduct(a, a, &re, &im);
    EXPECT_NEAR(re, expected, 1e-12 * expected);
    EXPECT_NEAR(ComplexWaveFunctionCalculateNormSqr(a), expected, 1e-12 * expected);
    WaveFunctionFree(&a);
  }
}

// The sweeps run small parts on the calling thread and larger ones on a team (full pages from four
// on): below, at and above that size, at several thread counts, the sums and the scaling must be
// those of the closed forms.
TEST(WaveFunctionDot, SweepsAgreeAcrossTheTeamSizeAtAnyThreadCount) {
  const uint32_t page = kWaveFunctionPageSize;
  for (uint32_t n : {700u, 40000u, 4 * page, 4 * page + 1, 6 * page + 17}) {
    WaveFunctionType c = Make(20, true), r = Make(20, false);
    double squares = 0.0, cross = 0.0, realSquares = 0.0;
    for (uint64_t i = 1; i <= n; ++i) {
      const double x = std::sin(double(i)), y = std::cos(double(i) * 0.5);
      ComplexWaveFunctionAddElement(&c, DetFromIndex(20, i).data(), x, y);
      RealWaveFunctionAddElement(&r, DetFromIndex(20, i).data(), x);
      squares += x * x + y * y;
      cross += x * x;
      realSquares += x * x;
    }
    WaveFunctionType d;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&d, c), 0);
    ComplexWaveFunctionAddSameBasis(d, c);
    const int all = omp_get_max_threads();
    for (const int threads : {1, 2, 3, 8}) {
      omp_set_num_threads(threads);
      const double tol = 1e-13 * squares;
      double re = 0.0, im = 1.0;
      ComplexWaveFunctionDotProductSameBasis(c, d, &re, &im);
      EXPECT_NEAR(re, squares, tol) << n << " on " << threads;
      EXPECT_NEAR(im, 0.0, tol) << n << " on " << threads;
      EXPECT_NEAR(ComplexWaveFunctionCalculateNormSqr(c), squares, tol) << n << " on " << threads;
      EXPECT_NEAR(RealWaveFunctionCalculateNormSqr(r), realSquares, tol) << n << " on " << threads;
      ComplexRealWaveFunctionDotProductSameBasis(c, r, &re, &im);
      EXPECT_NEAR(re, cross, tol) << n << " on " << threads;
      // Scaling every slot by 2 and back gives the slots back exactly (powers of two are exact).
      ComplexWaveFunctionMultiply(d, 2.0);
      EXPECT_NEAR(ComplexWaveFunctionCalculateNormSqr(d), 4.0 * squares, 4.0 * tol) << n << " on " << threads;
      ComplexWaveFunctionMultiply(d, 0.5);
      EXPECT_NEAR(ComplexWaveFunctionCalculateNormSqr(d), ComplexWaveFunctionCalculateNormSqr(c), tol) << n;
      double backRe = 0.0, backIm = 0.0;
      ComplexWaveFunctionDotProductSameBasis(c, d, &backRe, &backIm);
      EXPECT_NEAR(backRe, squares, tol) << n << " on " << threads;
    }
    omp_set_num_threads(all);
    WaveFunctionFree(&c);
    WaveFunctionFree(&r);
    WaveFunctionFree(&d);
  }
}

// Sums over the pages are made piece by piece and added in the pieces' order: the same bits at
// every thread count, for a function too small for the pool and for one spread over it.
TEST(WaveFunctionDot, SumsAreTheSameAtEveryThreadCount) {
  const int all = omp_get_max_threads();
  for (const uint32_t n : {3000u, 9 * kWaveFunctionPageSize + 123}) {
    WaveFunctionType c = Make(20, true), r = Make(20, false);
    for (uint64_t i = 1; i <= n; ++i) {
      const double x = std::sin(double(i) * 0.7), y = std::cos(double(i) * 0.3);
      ComplexWaveFunctionAddElement(&c, DetFromIndex(20, i).data(), x, y);
      RealWaveFunctionAddElement(&r, DetFromIndex(20, i).data(), x * y);
    }
    double first[4] = {};
    for (const int threads : {1, 2, 3, 8}) {
      omp_set_num_threads(threads);
      double got[4];
      got[0] = ComplexWaveFunctionCalculateNormSqr(c);
      got[1] = RealWaveFunctionCalculateNormSqr(r);
      double im = 0.0;
      ComplexRealWaveFunctionDotProductSameBasis(c, r, &got[2], &im);
      got[3] = im;
      for (int k = 0; k < 4; ++k) {
        if (threads == 1) first[k] = got[k];
        else EXPECT_EQ(got[k], first[k]) << "sum " << k << " of " << n << " at " << threads << " threads";
      }
    }
    omp_set_num_threads(all);
    WaveFunctionFree(&c);
    WaveFunctionFree(&r);
  }
}

TEST(WaveFunctionDot, CompensatedRealSums) {
  // (1, 1) then 10^6 pairs (1e-8, 1e-8) over one basis: 1 + 1e-10.
  WaveFunctionType a = Make(24, false);
  RealWaveFunctionAddElement(&a, DetFromIndex(24, 0).data(), 1.0);
  for (uint64_t i = 1; i <= 1000000; ++i) RealWaveFunctionAddElement(&a, DetFromIndex(24, i).data(), 1e-8);
  WaveFunctionType b;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&b, a), 0);
  RealWaveFunctionAddSameBasis(b, a);
  // A plain sum would give exactly 1; the thread partials are joined plainly (a few ulps).
  OnOneAndAllThreads([&](int threads) {
    const double tol = threads == 1 ? 3e-16 : 2e-15;
    EXPECT_NEAR(RealWaveFunctionDotProductSameBasis(a, b), 1.0000000001, tol);
    EXPECT_NEAR(RealWaveFunctionDotProduct(&a, &b), 1.0000000001, tol);
  });
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
}

TEST(WaveFunctionDot, VectorDotProductIncludesLastIndex) {
  const double x[] = {1, 2, 3, 100}, y[] = {4, 5, 6, 100};
  EXPECT_EQ(VectorDotProduct(x, y, 0), 4.0);
  EXPECT_EQ(VectorDotProduct(x, y, 2), 32.0);
}

// ---- norms --------------------------------------------------------------------------------------

TEST(WaveFunctionNorm, KahanSumOfTinySquares) {
  WaveFunctionType a = Make(16, false);
  RealWaveFunctionAddElement(&a, DetFromIndex(16, 0).data(), 1.0);
  for (uint64_t i = 1; i <= 10000; ++i) RealWaveFunctionAddElement(&a, DetFromIndex(16, i).data(), 1e-9);
  omp_set_num_threads(1);
  double s;
  WaveFunctionCalculateNormSqr(a, &s);
  EXPECT_EQ(s, 1 + 9.992007221626409e-15);
  omp_set_num_threads(omp_get_num_procs());
  WaveFunctionCalculateNormSqr(a, &s);
  // Per-thread partials of ~1e-15 each are joined by plain additions: a few units in the last place.
  EXPECT_NEAR(s, 1 + 1e-14, 2e-15);
  WaveFunctionFree(&a);
}

TEST(WaveFunctionNorm, SeparateSumsOneNormAndNormalisation) {
  WaveFunctionType c = MakeWith(4, true, {{Det(4, {0}), 1, 2}});
  double rr, ii, ri;
  ComplexWaveFunctionCalculateNormReandImseperate(&c, &rr, &ii, &ri);
  EXPECT_EQ(rr, 1.0);
  EXPECT_EQ(ii, 4.0);
  EXPECT_EQ(ri, 2.0);
  WaveFunctionNormalize(&c);
  EXPECT_EQ(Re(c, Det(4, {0})), 1 / std::sqrt(5.0));
  EXPECT_EQ(Im(c, Det(4, {0})), 2 / std::sqrt(5.0));
  WaveFunctionType r = MakeWith(4, false, {{Det(4, {0}), 3, 0}, {Det(4, {1}), -4, 0}});
  EXPECT_EQ(CalcOneNorm(r), 7.0);
  WaveFunctionType c2 = MakeWith(4, true, {{Det(4, {0}), 3, 4}});
  EXPECT_EQ(CalcOneNorm(c2), 5.0);
  WaveFunctionType tiny = MakeWith(4, false, {{Det(4, {0}), 1e-150, 0}});
  RealWaveFunctionNormalize(&tiny);
  EXPECT_EQ(Re(tiny, Det(4, {0})), 1.0);
  // All-zero coefficients: unchanged, no NaN.
  WaveFunctionType zero = MakeWith(4, false, {{Det(4, {0}), 0, 0}});
  RealWaveFunctionNormalize(&zero);
  EXPECT_EQ(Re(zero, Det(4, {0})), 0.0);
  WaveFunctionType empty = Make(4, true);
  double n;
  WaveFunctionCalculateNorm(empty, &n);
  EXPECT_EQ(n, 0.0);
  EXPECT_EQ(CalcOneNorm(empty), 0.0);
  for (auto* f : {&c, &r, &c2, &tiny, &zero, &empty}) WaveFunctionFree(f);
}

// Coefficients whose squares leave the double range (below 1e-154 or above 1e154) are still
// normalised: the squares must not underflow to a zero norm (function left as it was) nor
// overflow to an infinite one (coefficients NaN). A norm below 2.2250738585072014e-307 is left.
TEST(WaveFunctionNorm, NormalisedAtTheEdgesOfTheDoubleRange) {
  struct Case {
    double scale;
    bool complex;
    bool normalised;
  };
  for (const Case c : {Case{1e-200, false, true}, Case{1e-200, true, true}, Case{1e-160, false, true},
                       Case{1e-170, true, true}, Case{1e200, false, true}, Case{1e200, true, true},
                       Case{1e300, true, true}, Case{1e-310, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.scale << (c.complex ? " complex" : " real"));
    const double a = 3 * c.scale, b = 4 * c.scale;
    WaveFunctionType f = c.complex ? MakeWith(4, true, {{Det(4, {0}), a, 0}, {Det(4, {1}), 0, b}})
                                   : MakeWith(4, false, {{Det(4, {0}), a, 0}, {Det(4, {1}), -b, 0}});
    WaveFunctionNormalize(&f);
    const double x = Re(f, Det(4, {0})), y = c.complex ? Im(f, Det(4, {1})) : -Re(f, Det(4, {1}));
    if (c.normalised) {
      EXPECT_NEAR(x, 0.6, 1e-15);
      EXPECT_NEAR(y, 0.8, 1e-15);
    } else {
      EXPECT_EQ(x, a);
      EXPECT_EQ(y, b);
    }
    WaveFunctionFree(&f);
  }
}

TEST(WaveFunctionNorm, NormalisedOverManyPagesForAnyThreadCount) {
  WaveFunctionType a = Make(20, false);
  for (uint64_t i = 1; i <= 50000; ++i) RealWaveFunctionAddElement(&a, DetFromIndex(20, i).data(), std::sin(double(i)));
  WaveFunctionNormalize(&a);
  OnOneAndAllThreads([&](int) { EXPECT_NEAR(RealWaveFunctionCalculateNormSqr(a), 1.0, 1e-14); });
  WaveFunctionFree(&a);
}

// ---- scaling and conjugation --------------------------------------------------------------------

TEST(WaveFunctionScale, FactorClassificationAndConjugation) {
  auto d = Det(4, {2});
  WaveFunctionType a = MakeWith(4, false, {{d, 3, 0}});
  EXPECT_EQ(WaveFunctionMultiply(&a, 2, 1e-16), 0);
  EXPECT_EQ(a.QComplex, 0u);
  EXPECT_EQ(Re(a, d), 6.0);
  EXPECT_EQ(WaveFunctionMultiply(&a, 0, 1), 0);
  EXPECT_EQ(a.QComplex, 1u);
  EXPECT_EQ(Re(a, d), 0.0);
  EXPECT_EQ(Im(a, d), 6.0);
  EXPECT_EQ(WaveFunctionMultiply(&a, 1, 1), 0);  // (6i)(1 + i) = -6 + 6i
  EXPECT_EQ(Re(a, d), -6.0);
  EXPECT_EQ(Im(a, d), 6.0);
  EXPECT_EQ(WaveFunctionConjugate(a), 0);
  EXPECT_EQ(Im(a, d), -6.0);
  WaveFunctionConjugate(a);
  EXPECT_EQ(Im(a, d), 6.0);
  EXPECT_EQ(WaveFunctionMultiply(&a, 0.5, 0), 0);
  EXPECT_EQ(a.QComplex, 1u);
  EXPECT_EQ(Re(a, d), -3.0);
  WaveFunctionFree(&a);
}

// ---- additions ----------------------------------------------------------------------------------

TEST(WaveFunctionAdd, UnionAppendsMissingDeterminantsInReverseOrder) {
  auto d1 = Det(6, {1}), d2 = Det(6, {2}), d3 = Det(6, {3});
  WaveFunctionType a = MakeWith(6, false, {{d1, 1, 0}});
  WaveFunctionType b = MakeWith(6, false, {{d2, 2, 0}, {d3, 3, 0}, {d1, 4, 0}});
  ASSERT_EQ(WaveFunctionAddMultipliedUnionBasis(&a, b, 0.0), 0);
  EXPECT_EQ(a.N, 3u);
  EXPECT_EQ(WaveFunctionIndexDet(&a, d3.data()), 2u);
  EXPECT_EQ(WaveFunctionIndexDet(&a, d2.data()), 3u);
  EXPECT_EQ(Re(a, d1), 1.0);
  EXPECT_EQ(Re(a, d2), 0.0);
  ASSERT_EQ(WaveFunctionAddUnionBasis(&a, b), 0);
  EXPECT_EQ(Re(a, d1), 5.0);
  EXPECT_EQ(Re(a, d3), 3.0);
  // Copies hold the determinants in reverse element order.
  WaveFunctionType c;
  ASSERT_EQ(WaveFunctionCopy(b, &c), 0);
  EXPECT_EQ(WaveFunctionIndexDet(&c, d1.data()), 1u);
  EXPECT_EQ(WaveFunctionIndexDet(&c, d2.data()), 3u);
  EXPECT_EQ(QWaveFunctionSameBasis(&b, &c), 0);
  for (auto* f : {&a, &b, &c}) WaveFunctionFree(f);
}

TEST(WaveFunctionAdd, LargeCopyIsTheUnionCopyOnAnyThreadCount) {
  // 70000 elements (beyond the size copied by all threads), real and complex: the copy holds every
  // element where the union into an empty function puts it, with the same value and hash chain.
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex);
    WaveFunctionType src = Make(24, complex, 10);
    for (uint64_t i = 0; i < 70000; ++i) {
      const std::vector<uint8_t> d = DetFromIndex(24, i * 2654435761u % (1u << 24));
      const double re = std::sin(double(i)), im = std::cos(3.0 * double(i));
      ASSERT_EQ(complex ? ComplexWaveFunctionAddElement(&src, d.data(), re, im)
                        : RealWaveFunctionAddElement(&src, d.data(), re), 0);
    }
    WaveFunctionType reference = Make(24, complex, 10);
    ASSERT_EQ(WaveFunctionAddUnionBasis(&reference, src), 0);
    OnOneAndAllThreads([&](int threads) {
      SCOPED_TRACE(threads);
      WaveFunctionType copy;
      ASSERT_EQ(WaveFunctionCopy(src, &copy), 0);
      ASSERT_EQ(copy.N, reference.N);
      for (uint32_t e = 1; e <= copy.N; ++e) {
        ASSERT_EQ(std::memcmp(WaveFunctionDet(copy, e), WaveFunctionDet(reference, e), copy.NWord), 0) << e;
        ASSERT_EQ(WaveFunctionRe(copy, e), WaveFunctionRe(reference, e));
        if (complex) {
          ASSERT_EQ(WaveFunctionIm(copy, e), WaveFunctionIm(reference, e));
        }
        ASSERT_EQ(WaveFunctionLink(copy, e), WaveFunctionLink(reference, e)) << e;
      }
      ASSERT_EQ(*copy.KeyList.get(), *reference.KeyList.get());
      WaveFunctionFree(&copy);
    });
    WaveFunctionFree(&src);
    WaveFunctionFree(&reference);
  }
}

// A source large enough for the union on all threads, half of it in the target: the same
// elements, values, chains and heads as inserting its elements one by one from its last down, for
// real and complex functions and factors, at one thread and at several.
TEST(WaveFunctionAdd, LargeUnionIsTheOneByOneUnion) {
  struct Case {
    bool targetComplex, sourceComplex;
    double re, im;
  };
  const Case cases[] = {{false, false, -0.75, 0.0}, {true, true, 0.5, -2.0}, {true, false, 1.5, 0.25}};
  const auto det = [](uint64_t i) { return DetFromIndex(24, i * 2654435761u % (1u << 24)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.targetComplex << c.sourceComplex << " " << c.re << " " << c.im);
    // The target holds the even numbers below 140000, the source every number from 70000 to 139999
    // (the even ones present, the odd ones appended).
    const auto fill = [&](WaveFunctionType* f, uint64_t first, uint64_t last, uint64_t step, bool complex) {
      for (uint64_t i = first; i < last; i += step) {
        const double re = std::sin(double(i)), im = std::cos(0.5 * double(i));
        ASSERT_EQ(complex ? ComplexWaveFunctionAddElement(f, det(i).data(), re, im)
                          : RealWaveFunctionAddElement(f, det(i).data(), re), 0);
      }
    };
    WaveFunctionType source = Make(24, c.sourceComplex, 12);
    fill(&source, 70000, 140000, 1, c.sourceComplex);
    WaveFunctionType reference = Make(24, c.targetComplex, 12);
    fill(&reference, 0, 140000, 2, c.targetComplex);
    for (uint32_t i = source.N; i >= 1; --i) {
      const double br = WaveFunctionRe(source, i), bi = c.sourceComplex ? WaveFunctionIm(source, i) : 0.0;
      const double vr = c.targetComplex ? c.re * br - c.im * bi : c.re * br;
      const double vi = c.re * bi + c.im * br;
      ASSERT_EQ(c.targetComplex ? ComplexWaveFunctionAddElement(&reference, WaveFunctionDet(source, i), vr, vi)
                                : RealWaveFunctionAddElement(&reference, WaveFunctionDet(source, i), vr), 0);
    }
    OnOneAndAllThreads([&](int threads) {
      SCOPED_TRACE(threads);
      WaveFunctionType target = Make(24, c.targetComplex, 12);
      fill(&target, 0, 140000, 2, c.targetComplex);
      if (c.targetComplex) {
        ASSERT_EQ(WaveFunctionAddComplexMultipliedUnionBasis(&target, source, c.re, c.im), 0);
      } else {
        ASSERT_EQ(WaveFunctionAddMultipliedUnionBasis(&target, source, c.re), 0);
      }
      ASSERT_EQ(target.N, reference.N);
      for (uint32_t e = 1; e <= target.N; ++e) {
        ASSERT_EQ(std::memcmp(WaveFunctionDet(target, e), WaveFunctionDet(reference, e), target.NWord), 0) << e;
        ASSERT_EQ(WaveFunctionRe(target, e), WaveFunctionRe(reference, e)) << e;
        if (c.targetComplex) {
          ASSERT_EQ(WaveFunctionIm(target, e), WaveFunctionIm(reference, e)) << e;
        }
        ASSERT_EQ(WaveFunctionLink(target, e), WaveFunctionLink(reference, e)) << e;
      }
      ASSERT_EQ(*target.KeyList.get(), *reference.KeyList.get());
      WaveFunctionFree(&target);
    });
    WaveFunctionFree(&source);
    WaveFunctionFree(&reference);
  }
}

// A large union that runs out of pages leaves the elements the target held as they were and the
// ones it appended at zero.
TEST(WaveFunctionAdd, FailedLargeUnionLeavesTheTargetsValues) {
  WaveFunctionType a = Make(20, false);
  for (uint64_t i = 1; i <= 16380; ++i) RealWaveFunctionAddElement(&a, DetFromIndex(20, i).data(), 1.0);
  // b: 10 determinants a lacks, then every one a holds and more it lacks (70000 in all).
  WaveFunctionType b = Make(20, false);
  for (uint64_t i = 30000; i < 30010; ++i) RealWaveFunctionAddElement(&b, DetFromIndex(20, i).data(), 5.0);
  for (uint64_t i = 1; i <= 69990; ++i) RealWaveFunctionAddElement(&b, DetFromIndex(20, i).data(), 5.0);
  AllocationFailureGuard guard(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionAddUnionBasis(&a, b), 1);
  testing::internal::GetCapturedStdout();
  for (uint64_t i = 1; i <= 16380; ++i) ASSERT_EQ(Re(a, DetFromIndex(20, i)), 1.0) << i;
  EXPECT_EQ(a.N, 16383u);  // three appended before the page ran out, at coefficient 0
  EXPECT_EQ(Re(a, DetFromIndex(20, 69990)), 0.0);
  EXPECT_EQ(WaveFunctionIndexDet(&a, DetFromIndex(20, 30000).data()), 0u);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
}

TEST(WaveFunctionAdd, ConserveDropsAbsentAndTinyContributions) {
  auto d1 = Det(6, {1}), d2 = Det(6, {2});
  WaveFunctionType a = MakeWith(6, false, {{d1, 1, 0}});
  WaveFunctionType b = MakeWith(6, false, {{d1, 1e-308, 0}, {d2, 5, 0}});
  ASSERT_EQ(WaveFunctionAddConserveBasis(&a, b), 0);
  EXPECT_EQ(a.N, 1u);
  EXPECT_EQ(Re(a, d1), 1.0);
  ASSERT_EQ(WaveFunctionAddMultipliedConserveBasis(&a, b, 1e10), 0);
  EXPECT_EQ(Re(a, d1), 1.0 + 1e-298);
  // A complex source promotes the target; only its imaginary parts become non-zero.
  WaveFunctionType c = MakeWith(6, true, {{d1, 0, 2}, {d2, 1, 1}});
  ASSERT_EQ(WaveFunctionAddConserveBasis(&a, c), 0);
  EXPECT_EQ(a.QComplex, 1u);
  EXPECT_EQ(Im(a, d1), 2.0);
  EXPECT_EQ(a.N, 1u);
  for (auto* f : {&a, &b, &c}) WaveFunctionFree(f);
}

TEST(WaveFunctionAdd, SameBasisOverSharedPages) {
  WaveFunctionType a = Make(20, false);
  for (uint64_t i = 1; i <= 20000; ++i) RealWaveFunctionAddElement(&a, DetFromIndex(20, i).data(), double(i));
  WaveFunctionType b;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&b, a), 0);
  ASSERT_EQ(WaveFunctionAddMultipliedSameBasis(&b, a, 2.0), 0);
  ASSERT_EQ(WaveFunctionAddComplexMultipliedSameBasis(&b, a, 0.0, 1.0), 0);  // promotes b
  EXPECT_EQ(b.QComplex, 1u);
  EXPECT_EQ(a.QComplex, 0u);
  for (uint64_t i = 1; i <= 20000; i += 777) {
    EXPECT_EQ(Re(b, DetFromIndex(20, i)), 2.0 * double(i));
    EXPECT_EQ(Im(b, DetFromIndex(20, i)), double(i));
  }
  // Adding a function to itself doubles it under every rule and appends nothing.
  ASSERT_EQ(WaveFunctionAddSameBasis(&a, a), 0);
  ASSERT_EQ(WaveFunctionAddConserveBasis(&a, a), 0);
  ASSERT_EQ(WaveFunctionAddUnionBasis(&a, a), 0);
  EXPECT_EQ(a.N, 20000u);
  EXPECT_EQ(Re(a, DetFromIndex(20, 5)), 40.0);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
}

TEST(WaveFunctionAdd, ComplexFactorClassification) {
  auto d = Det(4, {0});
  WaveFunctionType a = MakeWith(4, false, {{d, 1, 0}});
  WaveFunctionType b = MakeWith(4, false, {{d, 2, 0}});
  ASSERT_EQ(WaveFunctionAddComplexMultipliedUnionBasis(&a, b, 1.0, 1e-17), 0);
  EXPECT_EQ(a.QComplex, 0u);
  EXPECT_EQ(Re(a, d), 3.0);
  ASSERT_EQ(WaveFunctionAddComplexMultipliedUnionBasis(&a, b, 0.0, 1e-300), 0);
  EXPECT_EQ(a.QComplex, 1u);
  EXPECT_EQ(Im(a, d), 2e-300);
  // A complex target takes both parts as given, however small.
  ASSERT_EQ(WaveFunctionAddComplexMultipliedUnionBasis(&a, b, 1.0, 1e-17), 0);
  EXPECT_EQ(Im(a, d), 2e-300 + 2e-17);
  // Complex target, complex source: the complex product.
  WaveFunctionType c = MakeWith(4, true, {{d, 1, 2}});
  WaveFunctionType t = MakeWith(4, true, {});
  ASSERT_EQ(WaveFunctionAddComplexMultipliedConserveBasis(&t, c, 3, 4), 0);  // absent: dropped
  EXPECT_EQ(t.N, 0u);
  ASSERT_EQ(WaveFunctionAddComplexMultipliedUnionBasis(&t, c, 3, 4), 0);  // (3+4i)(1+2i) = -5 + 10i
  EXPECT_EQ(Re(t, d), -5.0);
  EXPECT_EQ(Im(t, d), 10.0);
  for (auto* f : {&a, &b, &c, &t}) WaveFunctionFree(f);
}

TEST(WaveFunctionAdd, EmptySourceStillPromotes) {
  WaveFunctionType a = MakeWith(4, false, {{Det(4, {1}), 1, 0}});
  WaveFunctionType b = Make(4, true);
  ASSERT_EQ(WaveFunctionAddUnionBasis(&a, b), 0);
  EXPECT_EQ(a.QComplex, 1u);
  EXPECT_EQ(a.N, 1u);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
}

TEST(WaveFunctionAdd, FailedUnionTakesContributionsBack) {
  WaveFunctionType a = Make(20, false);
  for (uint64_t i = 1; i <= 16380; ++i) RealWaveFunctionAddElement(&a, DetFromIndex(20, i).data(), 1.0);
  // b: 2 determinants a holds, then 10 it lacks; b is visited from its last element down.
  WaveFunctionType b = Make(20, false);
  for (uint64_t i = 30000; i < 30010; ++i) RealWaveFunctionAddElement(&b, DetFromIndex(20, i).data(), 5.0);
  RealWaveFunctionAddElement(&b, DetFromIndex(20, 1).data(), 5.0);
  RealWaveFunctionAddElement(&b, DetFromIndex(20, 2).data(), 5.0);
  AllocationFailureGuard guard(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionAddUnionBasis(&a, b), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Re(a, DetFromIndex(20, 1)), 1.0);
  EXPECT_EQ(Re(a, DetFromIndex(20, 2)), 1.0);
  EXPECT_EQ(a.N, 16383u);  // three appended before the page ran out, at coefficient 0
  EXPECT_EQ(Re(a, DetFromIndex(20, 30009)), 0.0);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
}

// Functions over different modes are refused instead of read with the wrong determinant size.
TEST(WaveFunctionAdd, DifferentModesAreRefused) {
  WaveFunctionType a = MakeWith(8, false, {{Det(8, {0}), 1, 0}});
  WaveFunctionType b = MakeWith(16, false, {{Det(16, {0}), 1, 0}});
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionAddUnionBasis(&a, b), 1);
  double re = 5, im = 5;
  WaveFunctionDotProduct(a, b, &re, &im);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in WaveFunctionAdd: determinants of 1 and 2 bytes"), std::string::npos) << out;
  EXPECT_EQ(re, 0.0);
  EXPECT_EQ(a.N, 1u);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
}
