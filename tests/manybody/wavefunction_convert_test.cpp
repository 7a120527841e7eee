// Restrictions, truncation, real/complex conversions, mode changes, equality and determinant texts.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>

#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "wavefunction_test_util.h"

using namespace wftest;

namespace {

// One group with inclusive bounds lo and hi. The mask has the layout of a determinant: the fermion
// bits first, then one byte per boson mode. N must match the lengths of MinOcc, MaxOcc and Mask,
// so adding a group means changing all four.
DeterminantRestrictionType OneGroup(unsigned nf, unsigned nb, std::vector<uint8_t> mask, unsigned lo, unsigned hi) {
  DeterminantRestrictionType r;
  r.N = 1;
  r.NFermion = nf;
  r.NBoson = nb;
  r.NWord = WaveFunctionNWord(nf, nb);
  r.MinOcc = {lo};
  r.MaxOcc = {hi};
  r.Mask = {std::move(mask)};
  return r;
}

}  // namespace

// ---- restrictions -------------------------------------------------------------------------------

// Exactly the occupations inside every group's bounds pass: checked against a direct count over
// all 2^6 determinants with two overlapping groups.
TEST(DeterminantRestriction, AcceptsExactlyOccupationsWithinBounds) {
  DeterminantRestrictionType r = OneGroup(6, 0, Det(6, {0, 1, 2}), 1, 2);
  r.N = 2;
  r.Mask.push_back(Det(6, {2, 3, 4, 5}));
  r.MinOcc.push_back(2);
  r.MaxOcc.push_back(2);
  // Mode 2 counts in both groups. When it is filled, group 1 needs one of modes 3 to 5 and group 0
  // allows at most one of modes 0 and 1, 3 * 3 = 9 ways; when it is empty there are 3 * 3 = 9
  // again, so 18 of the 64 pass.
  for (unsigned bits = 0; bits < 64; ++bits) {
    auto d = DetFromIndex(6, bits);
    const unsigned g0 = __builtin_popcount(bits & 0x7u);   // modes 0..2
    const unsigned g1 = __builtin_popcount(bits & 0x3Cu);  // modes 2..5
    const int expected = (g0 >= 1 && g0 <= 2 && g1 == 2) ? 1 : 0;
    EXPECT_EQ(QDetNotRestricted(d.data(), 6, 0, 1, r), expected) << bits;
  }
  DeterminantRestrictionType none;
  EXPECT_EQ(QDetNotRestricted(Det(6, {0}).data(), 6, 0, 1, none), 1);
}

TEST(DeterminantRestriction, SingleGroupAndBosonMask) {
  auto r = OneGroup(4, 0, Det(4, {0, 1}), 1, 1);
  EXPECT_EQ(QDetNotRestricted(Det(4, {0}).data(), 4, 0, 1, r), 1);
  // Mode 2 lies outside the mask, so {1, 2} counts as one electron; {0, 1} counts as two, above
  // the maximum, and {2, 3} as none, below the minimum.
  EXPECT_EQ(QDetNotRestricted(Det(4, {1, 2}).data(), 4, 0, 1, r), 1);
  EXPECT_EQ(QDetNotRestricted(Det(4, {0, 1}).data(), 4, 0, 1, r), 0);
  EXPECT_EQ(QDetNotRestricted(Det(4, {2, 3}).data(), 4, 0, 1, r), 0);
  // Boson mask 0x03 counts the two low bits of the occupation: 5 counts as 1.
  auto b = OneGroup(4, 1, Det(4, {}, {0x03}), 1, 1);
  EXPECT_EQ(QDetNotRestricted(Det(4, {}, {5}).data(), 4, 1, 2, b), 1);
  EXPECT_EQ(QDetNotRestricted(Det(4, {}, {3}).data(), 4, 1, 2, b), 0);
  // A short mask is not read past its end.
  auto shortmask = OneGroup(4, 0, {0xC0}, 0, 0);
  EXPECT_EQ(QDetNotRestricted(Det(4, {}, {7}).data(), 4, 1, 2, shortmask), 1);
}

TEST(DeterminantRestriction, EnumerationHelpers) {
  // The question is asked before mode 5 is decided. Modes 1 and 3 already reach the maximum of 2,
  // so mode 5 cannot be filled; in the second call, 6 and 7 are outside the group and leave room
  // for it.
  auto r = OneGroup(8, 0, Det(8, {1, 3, 5}), 0, 2);
  EXPECT_EQ(QCanNotOccupy(5, 8, Det(8, {1, 3}).data(), r), 1);
  EXPECT_EQ(QCanNotOccupy(5, 8, Det(8, {1, 6, 7}).data(), r), 0);
  // Mode 2 is the last of the group {0, 2}: with mode 0 filled, the minimum of 2 can be met only
  // by filling it. Once the minimum is 1, mode 0 is enough.
  auto m = OneGroup(4, 0, Det(4, {0, 2}), 2, 2);
  EXPECT_EQ(QMustOccupy(2, 4, Det(4, {0}).data(), m), 1);
  m.MinOcc = {1};
  EXPECT_EQ(QMustOccupy(2, 4, Det(4, {0}).data(), m), 0);
}

// ---- truncation ---------------------------------------------------------------------------------

TEST(WaveFunctionTruncate, RemovesAtOrBelowThresholdAndCompacts) {
  // With slot 0 included, 40001 slots take three pages of 16384. The comparison is strict, so -0.5
  // goes along with 0.25, and the 10000 values of 1 fit on one page.
  WaveFunctionType psi = Make(20, false);
  for (uint64_t i = 1; i <= 40000; ++i)
    RealWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), i % 4 == 0 ? 1.0 : (i % 4 == 1 ? -0.5 : 0.25));
  ASSERT_EQ(psi.NBlok, 3u);
  RealWaveFunctionTruncateBasis(&psi, 0.5);  // |v| = 0.5 is removed as well
  EXPECT_EQ(psi.N, 10000u);
  EXPECT_EQ(psi.NBlok, 1u);
  EXPECT_EQ(psi.ValueRe->size(), 1u);
  EXPECT_EQ(psi.Determinant->size(), 1u);
  for (uint64_t i = 4; i <= 40000; i += 4) ASSERT_EQ(WaveFunctionIndexDet(&psi, DetFromIndex(20, i).data()), i / 4);
  EXPECT_EQ(WaveFunctionIndexDet(&psi, DetFromIndex(20, 1).data()), 0u);
  RealWaveFunctionTruncateBasis(&psi, 2.0);
  EXPECT_EQ(psi.N, 0u);
  EXPECT_EQ(psi.NBlok, 1u);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionTruncate, KeepsSecondPageAtExactly16384) {
  // The 16384 ones survive and, as slot 0 is unused, the last of them is slot 16384, the first of
  // page two. Working out the pages from N alone, 16384 / 16384 = 1, would cut it off.
  WaveFunctionType psi = Make(20, true);
  for (uint64_t i = 1; i <= 20000; ++i)
    ComplexWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), i <= 16384 ? 1.0 : 0.0, 0.0);
  ComplexWaveFunctionTruncateBasis(&psi, 0.0);  // exact zeros go
  EXPECT_EQ(psi.N, 16384u);
  EXPECT_EQ(psi.NBlok, 2u);
  EXPECT_EQ(psi.QComplex, 1u);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionTruncate, ComplexBecomesRealOnlyWhenAllowed) {
  // Both moduli are above 1e-2 while both imaginary parts, 1e-3 in size, are below it. No element
  // goes, so the two calls differ in the conversion alone; the real result must also let go of its
  // imaginary pages.
  auto d = Det(4, {0}), e = Det(4, {1});
  for (bool allow : {true, false}) {
    WaveFunctionType psi = MakeWith(4, true, {{d, 1.0, 1e-3}, {e, 0.5, -1e-3}});
    if (allow) {
      WaveFunctionTruncateBasis(&psi, 1e-2);
    } else {
      WaveFunctionTruncateBasisDisallowComplexToReal(&psi, 1e-2);
    }
    EXPECT_EQ(psi.QComplex, allow ? 0u : 1u);
    EXPECT_EQ(bool(psi.ValueIm), !allow);
    EXPECT_EQ(psi.N, 2u);
    EXPECT_EQ(Re(psi, e), 0.5);
    WaveFunctionFree(&psi);
  }
}

// A negative threshold keeps every element of a real function, the exact zeros too, each on its
// own slot; the empty determinant among them is an element like any other (slot 0 is no element).
TEST(WaveFunctionTruncate, NegativeThresholdKeepsEveryRealElement) {
  const std::vector<uint8_t> a = Det(4, {0, 1}), empty = Det(4, {}), b = Det(4, {2, 3});
  // The thresholds reach from just below zero to minus infinity. The zero value in slot 2 is the
  // critical one, since |0| > t holds just for a negative t.
  for (const double t : {-1.0, -1e-300, -HUGE_VAL}) {
    SCOPED_TRACE(t);
    WaveFunctionType psi = MakeWith(4, false, {{a, 0.5, 0.0}, {empty, 0.0, 0.0}, {b, -0.25, 0.0}});
    WaveFunctionTruncateBasis(&psi, t);
    ASSERT_EQ(psi.N, 3u);
    EXPECT_EQ(WaveFunctionIndexDet(&psi, a.data()), 1u);
    EXPECT_EQ(WaveFunctionIndexDet(&psi, empty.data()), 2u);
    EXPECT_EQ(WaveFunctionIndexDet(&psi, b.data()), 3u);
    EXPECT_EQ(WaveFunctionRe(psi, 1), 0.5);
    EXPECT_EQ(WaveFunctionRe(psi, 2), 0.0);
    EXPECT_EQ(WaveFunctionRe(psi, 3), -0.25);
    WaveFunctionFree(&psi);
  }
}

// The same for a complex function: every modulus is above a negative threshold and so is every
// imaginary part, so nothing goes and the function stays complex (a test on squared moduli must
// not turn -1 into 1).
TEST(WaveFunctionTruncate, NegativeThresholdKeepsEveryComplexElement) {
  const std::vector<uint8_t> a = Det(4, {0, 1}), empty = Det(4, {}), b = Det(4, {2, 3});
  // Each value breaks a test on squares in its own way: with -1 no squared modulus here exceeds 1,
  // -1e-300 underflows to 0 and loses the zero element, and minus infinity becomes plus infinity
  // and loses everything.
  for (const double t : {-1.0, -1e-300, -HUGE_VAL}) {
    SCOPED_TRACE(t);
    WaveFunctionType psi = MakeWith(4, true, {{a, 0.5, 0.25}, {empty, 0.0, 0.0}, {b, -1.0, 0.0}});
    WaveFunctionTruncateBasis(&psi, t);
    ASSERT_EQ(psi.N, 3u);
    EXPECT_EQ(psi.QComplex, 1u);
    EXPECT_EQ(WaveFunctionIndexDet(&psi, a.data()), 1u);
    EXPECT_EQ(WaveFunctionIndexDet(&psi, empty.data()), 2u);
    EXPECT_EQ(WaveFunctionIndexDet(&psi, b.data()), 3u);
    EXPECT_EQ(WaveFunctionIm(psi, 1), 0.25);
    EXPECT_EQ(WaveFunctionRe(psi, 3), -1.0);
    WaveFunctionFree(&psi);
  }
}

// A function large enough for the truncation on all threads (several pages, more than one of its
// windows): the same survivors on the same slots, the same chains and heads as re-inserting the
// survivors one by one in order, and the same kind afterwards, at one thread and at several.
TEST(WaveFunctionTruncate, LargeFunctionIsTheOneByOneReinsertion) {
  constexpr uint32_t kElements = 300000;
  struct Case {
    bool complex;
    double t;
    bool largeImaginary;  // one kept element with an imaginary part above t
  };
  // In turn: drop the exact zeros, drop the smaller values too, drop everything since |sin| stays
  // within 1, keep everything, a complex function that turns real since its imaginary parts stay
  // within 0.4, and one that stays complex.
  const Case cases[] = {{false, 0.0, false}, {false, 0.5, false}, {false, 2.0, false}, {false, -1.0, false},
                        {true, 0.5, false},  {true, 0.0, true}};
  const int threads = omp_get_max_threads();
  std::vector<uint8_t> dets(size_t(kElements + 1) * 3);
  for (uint32_t i = 1; i <= kElements; ++i) {
    const std::vector<uint8_t> d = DetFromIndex(24, uint64_t(i) * 2654435761u % (1u << 24));
    std::memcpy(dets.data() + size_t(i) * 3, d.data(), 3);
  }
  const auto det = [&](uint32_t i) { return dets.data() + size_t(i) * 3; };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "complex " << c.complex << " t " << c.t << " imaginary " << c.largeImaginary);
    // Every fifth value exactly zero, the others spread over (-1, 1); imaginary parts below 0.5.
    const auto value = [](uint32_t i) { return i % 5 == 0 ? 0.0 : std::sin(0.37 * double(i)); };
    // Element 150000 is divisible by 5, so its real part is zero; in the case with t = 0 its
    // imaginary part of 0.9 alone keeps it in the basis.
    const auto imaginary = [&](uint32_t i) {
      if (c.largeImaginary && i == kElements / 2) return 0.9;
      return i % 5 == 0 ? 0.0 : 0.4 * std::cos(1.3 * double(i));
    };
    WaveFunctionType reference = Make(24, c.complex, 16);
    for (uint32_t i = 1; i <= kElements; ++i) {
      const double re = value(i), im = c.complex ? imaginary(i) : 0.0;
      // The rule of the truncation restated: strictly above t. Squaring t is allowed here because
      // the complex cases have a t of 0 or 0.5, not a negative one.
      const bool kept = c.complex ? re * re + im * im > c.t * c.t : std::fabs(re) > c.t;
      if (!kept) continue;
      ASSERT_EQ(c.complex ? ComplexWaveFunctionAddElement(&reference, det(i), re, im)
                          : RealWaveFunctionAddElement(&reference, det(i), re), 0);
    }
    for (int team : {1, threads > 1 ? threads : 4}) {
      SCOPED_TRACE(team);
      WaveFunctionType psi = Make(24, c.complex, 16);
      for (uint32_t i = 1; i <= kElements; ++i) {
        ASSERT_EQ(c.complex ? ComplexWaveFunctionAddElement(&psi, det(i), value(i), imaginary(i))
                            : RealWaveFunctionAddElement(&psi, det(i), value(i)), 0);
      }
      // The thread count covers the truncation alone and is put back before the checks that can
      // leave the test early, so a failure there does not change the count for later tests.
      omp_set_num_threads(team);
      WaveFunctionTruncateBasis(&psi, c.t);
      omp_set_num_threads(threads);
      // A complex function whose kept imaginary parts are all within t becomes real.
      EXPECT_EQ(psi.QComplex, c.complex && c.largeImaginary ? 1u : 0u);
      ASSERT_EQ(psi.N, reference.N);
      EXPECT_EQ(psi.NBlok, reference.NBlok);
      for (uint32_t e = 1; e <= psi.N; ++e) {
        ASSERT_EQ(std::memcmp(WaveFunctionDet(psi, e), WaveFunctionDet(reference, e), psi.NWord), 0) << e;
        ASSERT_EQ(WaveFunctionRe(psi, e), WaveFunctionRe(reference, e)) << e;
        // The reference was filled by complex adds and stays complex, while psi may have become
        // real and then has no imaginary pages to read.
        if (psi.QComplex) {
          ASSERT_EQ(WaveFunctionIm(psi, e), WaveFunctionIm(reference, e)) << e;
        }
        ASSERT_EQ(WaveFunctionLink(psi, e), WaveFunctionLink(reference, e)) << e;
      }
      EXPECT_EQ(*psi.KeyList.get(), *reference.KeyList.get());
      WaveFunctionFree(&psi);
    }
    WaveFunctionFree(&reference);
  }
}

// ---- complex to real ------------------------------------------------------------------------------

TEST(WaveFunctionConvert, AccordingToNormRemovesGlobalPhase) {
  auto d = Det(4, {0}), e = Det(4, {1});
  const double s = 1 / std::sqrt(2.0);
  struct Case {
    double pr, pi;  // global phase
  } cases[] = {{0, 1}, {s, s}, {-s, s}, {0.6, -0.8}};
  for (const Case& c : cases) {
    // The real function (3, -4) times a phase of modulus 1; in the last case 0.36 + 0.64 = 1.
    // Source and target are the same object, so the phase has to be found before values are
    // overwritten. The result is divided by the norm, 5.
    WaveFunctionType psi = MakeWith(4, true, {{d, 3 * c.pr, 3 * c.pi}, {e, -4 * c.pr, -4 * c.pi}});
    ASSERT_EQ(MakeRealWaveFunctionFromComplexAccordingToNorm(psi, &psi), 0);
    EXPECT_EQ(psi.QComplex, 0u);
    // Up to the overall sign the real function (3, -4)/5 comes back.
    const double sign = Re(psi, d) > 0 ? 1.0 : -1.0;
    EXPECT_NEAR(sign * Re(psi, d), 0.6, 1e-15);
    EXPECT_NEAR(sign * Re(psi, e), -0.8, 1e-15);
    WaveFunctionFree(&psi);
  }
  // Times i: direction (0, 1), the sign the function had.
  WaveFunctionType i = MakeWith(4, true, {{d, 0, 3}, {e, 0, -4}});
  MakeRealWaveFunctionFromComplexAccordingToNorm(i, &i);
  EXPECT_NEAR(Re(i, d), 0.6, 1e-15);
  WaveFunctionFree(&i);
}

// No dominant direction (A = B, C = 0): the function must not collapse to zero.
TEST(WaveFunctionConvert, AccordingToNormWithoutDominantDirection) {
  auto d = Det(4, {0}), e = Det(4, {1});
  // Real and imaginary parts have the same weight, 1, and their products sum to 1 * 0 + 0 * 1 = 0,
  // so no phase stands out. The real axis is taken: d keeps 1, and e, purely imaginary, goes to 0,
  // which leaves a norm of 1.
  WaveFunctionType psi = MakeWith(4, true, {{d, 1, 0}, {e, 0, 1}});
  ASSERT_EQ(MakeRealWaveFunctionFromComplexAccordingToNorm(psi, &psi), 0);
  EXPECT_EQ(psi.QComplex, 0u);
  EXPECT_NEAR(RealWaveFunctionCalculateNormSqr(psi), 1.0, 1e-15);
  EXPECT_EQ(Re(psi, d), 1.0);
  WaveFunctionFree(&psi);
  WaveFunctionType empty = Make(4, true);
  ASSERT_EQ(MakeRealWaveFunctionFromComplexAccordingToNorm(empty, &empty), 0);
  EXPECT_EQ(empty.N, 0u);
  WaveFunctionFree(&empty);
}

TEST(WaveFunctionConvert, DropImaginaryParts) {
  auto d = Det(4, {0});
  // The norm meant is that of the imaginary part, sqrt(9 + 16) = 5. The full norm, sqrt(26), would
  // be above both thresholds.
  WaveFunctionType psi = MakeWith(4, true, {{d, 1, 3}, {Det(4, {1}), 0, 4}});
  MakeComplexFunctionRealWhenNormSmall(&psi, 5.0);  // t equal to the norm: stays complex
  EXPECT_EQ(psi.QComplex, 1u);
  MakeComplexFunctionRealWhenNormSmall(&psi, 5.0 + 1e-12);
  EXPECT_EQ(psi.QComplex, 0u);
  EXPECT_EQ(Re(psi, d), 1.0);
  WaveFunctionType c = MakeWith(4, true, {{d, 2, 3}});
  MakeRealWaveFunctionFromComplex(c, &c);
  EXPECT_EQ(c.QComplex, 0u);
  EXPECT_FALSE(c.ValueIm);
  EXPECT_EQ(Re(c, d), 2.0);
  WaveFunctionFree(&psi);
  WaveFunctionFree(&c);
}

// ---- mode changes and equality ------------------------------------------------------------------

TEST(WaveFunctionConvert, ChangeModesMergesAndExtends) {
  // With modes 8 and 9 cut off, {0, 8} and {0, 9} both become {0} and their values add up, 1 + 2 =
  // 3, so three elements become two. The new determinants have one fermion byte and two empty
  // boson bytes, hence NWord 3.
  WaveFunctionType psi = MakeWith(10, false, {{Det(10, {0, 8}), 1, 0}, {Det(10, {0, 9}), 2, 0}, {Det(10, {1}), 4, 0}});
  WavefunctionSetName(&psi, "psi");
  ASSERT_EQ(WaveFunctionChangeNFandNB(&psi, 8, 2), 0);
  EXPECT_EQ(psi.NWord, 3u);
  EXPECT_EQ(psi.N, 2u);
  EXPECT_STREQ(psi.name, "psi");
  EXPECT_EQ(Re(psi, Det(8, {0}, {0, 0})), 3.0);
  EXPECT_EQ(Re(psi, Det(8, {1}, {0, 0})), 4.0);
  ASSERT_EQ(WaveFunctionChangeNFandNB(&psi, 8, 2), 0);  // unchanged: nothing done
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionChangeNFandNB(&psi, 65000, 537), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in WaveFunctionChangeNFandNB NFnew (65000) + NBnew (537) larger than 65536 (65537)\n");
  EXPECT_EQ(psi.NFermion, 8u);
  WaveFunctionFree(&psi);
}

// A failing re-encoding must not lose the function.
TEST(WaveFunctionConvert, FailedChangeOfModesKeepsOldFunction) {
  // The 20000 elements fill more than one page, so the copy has to grow on the way and the second
  // failure hits it partly filled. Afterwards element 19999, on page two of the old function, must
  // still be there.
  WaveFunctionType psi = Make(20, false);
  for (uint64_t i = 1; i <= 20000; ++i) RealWaveFunctionAddElement(&psi, DetFromIndex(20, i).data(), double(i));
  for (long pages_ok : {0L, 4L}) {  // init fails; a page of the growing copy fails
    AllocationFailureGuard guard(pages_ok);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WaveFunctionChangeNFandNB(&psi, 24, 0), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("failed in WaveFunctionChangeNFandNB"), std::string::npos) << out;
    EXPECT_EQ(psi.NFermion, 20u);
    EXPECT_EQ(psi.N, 20000u);
    EXPECT_EQ(Re(psi, DetFromIndex(20, 19999)), 19999.0);
  }
  WaveFunctionFree(&psi);
}

// The tolerance applies to the squared norm: the difference of 5e-4 in the imaginary part gives
// 2.5e-7, below 1e-6, and 2e-3 gives 4e-6, above it. Compared unsquared, a and b would differ too.
// A real and a complex function can be equal.
TEST(WaveFunctionConvert, EqualityBoundsSquaredNormOfDifference) {
  auto d = Det(4, {0});
  WaveFunctionType a = MakeWith(4, false, {{d, 1, 0}});
  WaveFunctionType b = MakeWith(4, true, {{d, 1, 5e-4}});
  WaveFunctionType c = MakeWith(4, false, {{d, 1 + 2e-3, 0}});
  EXPECT_EQ(QWaveFunctionEqual(&a, &b, 1e-6), 1);
  EXPECT_EQ(QWaveFunctionEqual(&a, &c, 1e-6), 0);
  // Both are empty, so there are no values to differ in; the mode counts of 4 and 5 alone make
  // them unequal, even at a tolerance of 1.
  WaveFunctionType z1 = Make(4, false), z2 = Make(5, false);
  EXPECT_EQ(QWaveFunctionEqual(&z1, &z2, 1.0), 0);
  for (auto* f : {&a, &b, &c, &z1, &z2}) WaveFunctionFree(f);
}

// ---- determinant texts --------------------------------------------------------------------------

TEST(DeterminantText, ToStringAndBack) {
  // Mode 0 is the highest bit of the first byte: 0xA0 is 1010 0000, and its first three bits read
  // 101. Boson bytes follow after a blank as two hex digits each, without blanks between them.
  const uint8_t a[] = {0xA0};
  EXPECT_EQ(DetToString(3, 0, a), "101");
  const uint8_t b[] = {0x40, 0x05, 0xFF};
  EXPECT_EQ(DetToString(2, 2, b), "01 05FF");
  EXPECT_EQ(StringToDet(4, 1, "10 10 0A"), (std::vector<uint8_t>{0xA0, 0x0A}));
  EXPECT_EQ(StringToDet(2, 2, "01 05ff"), (std::vector<uint8_t>{0x40, 0x05, 0xFF}));
  // Round trips over many layouts, boson bytes included.
  for (unsigned nf : {1u, 7u, 8u, 9u, 17u}) {
    for (unsigned nb : {0u, 1u, 3u}) {
      std::vector<uint8_t> d(WaveFunctionNWord(nf, nb), 0);
      for (unsigned k = 0; k < nf; k += 2) d[k / 8] |= uint8_t(0x80u >> (k % 8));
      for (unsigned j = 0; j < nb; ++j) d[WaveFunctionFermionBytes(nf) + j] = uint8_t(0x3C + 77 * j);
      EXPECT_EQ(StringToDet(nf, nb, DetToString(nf, nb, d.data()).c_str()), d) << nf << " " << nb;
    }
  }
}

TEST(DeterminantText, MalformedTexts) {
  testing::internal::CaptureStdout();
  // A text of the wrong length yields a determinant of the right size with no mode filled. Here
  // the trailing blank, after all four modes are read, is what counts as one element too many.
  EXPECT_EQ(StringToDet(4, 0, "1010 "), (std::vector<uint8_t>{0}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in String to Determinant, more elements in determinant then Fermions + Bosons\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(StringToDet(4, 0, "10"), (std::vector<uint8_t>{0}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in StringToDet, length of string(2) different from NFermion(4)+2*NBoson(0)\n"
            "Error in String to Determinant, less elements in determinant then Fermions\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(StringToDet(2, 1, "10 0"), (std::vector<uint8_t>{0, 0}));  // ends inside the boson pair
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  // An unknown character is reported but takes up its position as an empty mode: 1, x, 1 becomes
  // 101, that is 0xA0.
  EXPECT_EQ(StringToDet(3, 0, "1x1"), (std::vector<uint8_t>{0xA0}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in StringToDet, expected \"1\", \"0\" or \" \" on position 1 of the string, got x\n");
}

TEST(DeterminantText, CheckPhysicalClearsBitsBeyondLastMode) {
  // Six modes allow 1111 1100, which is 0xFC. The two low bits are cleared in place, which is why
  // the second call returns 0.
  uint8_t d[] = {0xFF};
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckDetPhysical(d, 6, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: Determinant has electrons in states larger than NFermion (det=ff allowed=fc)\n");
  EXPECT_EQ(d[0], 0xFC);
  EXPECT_EQ(CheckDetPhysical(d, 6, 0), 0);
}

// ---- from strings and masks ---------------------------------------------------------------------

TEST(WaveFunctionFromString, CreationOperatorsOnVacuum) {
  WaveFunctionType psi;
  // Element 0 acts first: c2+ c0+ |0> = -|1010>, c0+ c2+ |0> = |1010>.
  const unsigned short s1[] = {0, 2};
  ASSERT_EQ(CreateWaveFunctionFromString(&psi, s1, 2, 4, 0, 8), 0);
  EXPECT_EQ(psi.N, 1u);
  EXPECT_EQ(DetToString(4, 0, WaveFunctionDet(psi, 1)), "1010");
  EXPECT_EQ(WaveFunctionRe(psi, 1), -1.0);
  WaveFunctionFree(&psi);
  const unsigned short s2[] = {2, 0};
  ASSERT_EQ(CreateWaveFunctionFromString(&psi, s2, 2, 4, 0, 8), 0);
  EXPECT_EQ(WaveFunctionRe(psi, 1), 1.0);
  WaveFunctionFree(&psi);
  const unsigned short s3[] = {0, 2, 1};  // c2+ and c1+ each pass mode 0
  ASSERT_EQ(CreateWaveFunctionFromString(&psi, s3, 3, 4, 0, 8), 0);
  EXPECT_EQ(WaveFunctionRe(psi, 1), 1.0);
  WaveFunctionFree(&psi);
  // With 2 fermion modes, index 2 is the first boson mode. Each creation multiplies by the root of
  // the new occupation: sqrt(1) * sqrt(2).
  const unsigned short s4[] = {2, 2, 0};  // two bosons in mode 2: sqrt(2)
  ASSERT_EQ(CreateWaveFunctionFromString(&psi, s4, 3, 2, 1, 8), 0);
  EXPECT_EQ(DetToString(2, 1, WaveFunctionDet(psi, 1)), "10 02");
  EXPECT_NEAR(WaveFunctionRe(psi, 1), std::sqrt(2.0), 1e-15);
  WaveFunctionFree(&psi);
  ASSERT_EQ(CreateWaveFunctionFromString(&psi, nullptr, 0, 4, 0, 8), 0);  // the vacuum
  EXPECT_EQ(DetToString(4, 0, WaveFunctionDet(psi, 1)), "0000");
  WaveFunctionFree(&psi);
  // Filling fermion mode 2 twice gives zero, so there is no determinant to return and the call
  // fails. The function is freed all the same, before psi is used again.
  const unsigned short bad[] = {2, 2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateWaveFunctionFromString(&psi, bad, 2, 4, 0, 8), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in CreateWaveFunctionFromString Fermionic part\n");
  WaveFunctionFree(&psi);
  // An occupation is stored in one byte, so 255 is the highest a boson mode can have and the 256th
  // creation has to be refused.
  std::vector<unsigned short> many(256, 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateWaveFunctionFromString(&psi, many.data(), 256, 2, 1, 8), 1);
  testing::internal::GetCapturedStdout();
  WaveFunctionFree(&psi);
  const unsigned short outside[] = {7};
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateWaveFunctionFromString(&psi, outside, 1, 4, 0, 8), 1);
  testing::internal::GetCapturedStdout();
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionFromString, BitMasks) {
  std::string mask;
  const int idx[] = {0, 3};
  ASSERT_EQ(IndexToBitMask(5, idx, 2, &mask), 0);
  EXPECT_EQ(mask, "10010");
  ASSERT_EQ(IndexToBitMask(0, nullptr, 0, &mask), 0);
  EXPECT_EQ(mask, "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(IndexToBitMask(3, idx, 2, &mask), 1);  // index 3 outside a mask of 3
  EXPECT_EQ(IndexToBitMask(-1, nullptr, 0, &mask), 1);
  testing::internal::GetCapturedStdout();
  int count;
  std::vector<int> out;
  // The count is the number of mask positions, not of ones. The output has one entry per character
  // of the text, the indices first and -1 in the rest.
  ASSERT_EQ(BitMaskToIndex("0110", &count, &out), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(out, (std::vector<int>{1, 2, -1, -1}));
  ASSERT_EQ(BitMaskToIndex("1 0 1", &count, &out), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out, (std::vector<int>{0, 2, -1, -1, -1}));
  ASSERT_EQ(BitMaskToIndex("", &count, &out), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(out.empty());
  // Round trip without the blanks.
  ASSERT_EQ(BitMaskToIndex("1 0 1", &count, &out), 0);
  ASSERT_EQ(IndexToBitMask(count, out.data(), 2, &mask), 0);
  EXPECT_EQ(mask, "101");
}

TEST(DeterminantText, PrintDeterminantFormat) {
  // Modes 0 and 7 are the outer bits of byte 0, 1000 0001 = 81 in hex, and mode 8 is the top bit
  // of byte 1, 80.
  WaveFunctionType psi = MakeWith(12, false, {{Det(12, {0, 7, 8}), 0.125, 0}});
  testing::internal::CaptureStdout();
  PrintDeterminant(psi, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NWord = 2\n8180\t1.2500e-01\n");
  WaveFunctionFree(&psi);
}
