// Loewdin orthonormalisation of lists on one shared basis: the closed form for two states of
// overlap 1/2, reduction of dependent sets, the eigenvalue cut-off shared by both kinds, the
// projector left without reduction, and functions spread over several pages.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>

#include "host/verbosity.h"
#include "manybody/ortho/orthonormalize.h"
#include "orthonormalize_test_support.h"

namespace {

using namespace orthotest;

int Loewdin(bool complex, WaveFunctionType* in, WaveFunctionType* out, unsigned int* n, double t, bool reduce) {
  return complex ? ComplexWaveFunctionListSVDOrthogonalizeSameBasis(in, out, n, t, reduce)
                 : RealWaveFunctionListSVDOrthogonalizeSameBasis(in, out, n, t, reduce);
}

// S^(-1/2) of [[1, s], [conj s, 1]] with |s| = 1/2 is a I + b (S - I) / |s|.
const double kA = (1.0 / std::sqrt(1.5) + 1.0 / std::sqrt(0.5)) / 2.0;
const double kB = (1.0 / std::sqrt(1.5) - 1.0 / std::sqrt(0.5)) / 2.0;

TEST(LoewdinSameBasis, TwoStatesWithOverlapOneHalf) {
  EXPECT_NEAR(kA, 1.115355, 5e-7);
  EXPECT_NEAR(kB, -0.298858, 5e-7);
  // psi0 = |1>, psi1 = s|1> + sqrt(3)/2 |2> with s = 1/2 (real) or i/2 (complex).
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    const cplx s = complex ? cplx(0.0, 0.5) : cplx(0.5, 0.0);
    std::vector<WaveFunctionType> in = SharedBasis(2, 2, complex, [&](unsigned k, unsigned e) {
      if (k == 0) return cplx(e == 1 ? 1.0 : 0.0);
      return e == 1 ? s : cplx(std::sqrt(3.0) / 2.0);
    });
    ASSERT_NEAR(Overlap(in[0], in[1]).real(), s.real(), 1e-15);
    ASSERT_NEAR(Overlap(in[0], in[1]).imag(), s.imag(), 1e-15);
    std::vector<WaveFunctionType> out(2);
    unsigned int n = 2;
    ASSERT_EQ(Loewdin(complex, in.data(), out.data(), &n, 1e-12, true), 0);
    ASSERT_EQ(n, 2u);
    // phi_m = sum_o psi_o (S^-1/2)_om: phi0 = a psi0 + b conj(s)/|s| psi1, phi1 = b s/|s| psi0 + a psi1.
    const cplx u = s / std::abs(s);
    const cplx phi0[2] = {kA + kB * std::conj(u) * s, kB * std::conj(u) * std::sqrt(3.0) / 2.0};
    const cplx phi1[2] = {kB * u + kA * s, kA * std::sqrt(3.0) / 2.0};
    for (unsigned e = 1; e <= 2; ++e) {
      EXPECT_NEAR(std::abs(CoefficientOf(out[0], e) - phi0[e - 1]), 0.0, 1e-14) << e;
      EXPECT_NEAR(std::abs(CoefficientOf(out[1], e) - phi1[e - 1]), 0.0, 1e-14) << e;
    }
    ExpectOrthonormal(out.data(), 2, 1e-14);
    // The inputs are only read and the outputs share their basis.
    EXPECT_DOUBLE_EQ(CoefficientOf(in[0], 1).real(), 1.0);
    EXPECT_EQ(out[0].Determinant.get(), in[0].Determinant.get());
    EXPECT_NE(out[0].ValueRe.get(), in[0].ValueRe.get());
  }
}

TEST(LoewdinSameBasis, DependentSetLosesOneFunctionForBothKinds) {
  // Four functions on 40000 determinants (three pages); the fourth is a combination of the others.
  const unsigned dim = 40000;
  unsigned counts[2];
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    auto value = [complex](unsigned k, unsigned e) {
      auto f = [complex](unsigned j, unsigned e) {
        return cplx(std::sin(0.3 * (j + 1) * e + j), complex ? 0.3 * std::cos(0.7 * e * (j + 2)) : 0.0);
      };
      return k < 3 ? f(k, e) : f(0, e) - 0.5 * f(1, e) + 2.0 * f(2, e);
    };
    std::vector<WaveFunctionType> in = SharedBasis(4, dim, complex, value);
    std::vector<WaveFunctionType> out(4);
    unsigned int n = 4;
    testing::internal::CaptureStdout();
    ASSERT_EQ(Loewdin(complex, in.data(), out.data(), &n, 1e-8, true), 0);
    testing::internal::GetCapturedStdout();
    counts[complex] = n;
    ASSERT_EQ(n, 3u);
    ExpectOrthonormal(out.data(), n, 1e-12);
    for (const WaveFunctionType& psi : in) ExpectInSpan(out.data(), n, psi, 1e-12);
    EXPECT_FALSE(out[3].ValueRe);  // released
  }
  EXPECT_EQ(counts[0], counts[1]);
}

// The orthonormal functions are the same bits at every thread count: the overlap was summed over
// the threads' shares of the slots, so that a block chain's levels, and its spectra, differed in
// their last bits from one count to the next.
TEST(LoewdinSameBasis, SameBitsAtEveryThreadCount) {
  const unsigned dim = 40000;  // three pages, worth the threads
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    auto value = [complex](unsigned k, unsigned e) {
      return cplx(std::sin(0.3 * (k + 1) * e + k) * (e % 7 == 0 ? 1e6 : 1.0),
                  complex ? 0.3 * std::cos(0.7 * e * (k + 2)) : 0.0);
    };
    std::vector<std::vector<cplx>> results;
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 2, 3, 4}) {
      std::vector<WaveFunctionType> in = SharedBasis(3, dim, complex, value);
      std::vector<WaveFunctionType> out(3);
      unsigned int n = 3;
      omp_set_num_threads(threads);
      const int rc = Loewdin(complex, in.data(), out.data(), &n, 1e-12, true);
      omp_set_num_threads(saved);
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(n, 3u);
      std::vector<cplx> c;
      for (unsigned m = 0; m < n; ++m)
        for (unsigned e = 1; e <= dim; ++e) c.push_back(CoefficientOf(out[m], e));
      results.push_back(c);
      for (unsigned m = 0; m < n; ++m) WaveFunctionFreeValues(&out[m]);
      for (WaveFunctionType& psi : in) WaveFunctionFree(&psi);
    }
    for (size_t t = 1; t < results.size(); ++t) {
      size_t differ = 0;
      for (size_t i = 0; i < results[0].size(); ++i) differ += results[t][i] != results[0][i];
      EXPECT_EQ(differ, 0u) << t + 1 << " threads";
    }
  }
}

TEST(LoewdinSameBasis, IdenticalFunctionsGiveOneWithWarning) {
  std::vector<WaveFunctionType> in =
      SharedBasis(2, 3, false, [](unsigned, unsigned e) { return cplx(double(e)); });
  std::vector<WaveFunctionType> out(2);
  unsigned int n = 2;
  testing::internal::CaptureStdout();
  ASSERT_EQ(RealWaveFunctionListSVDOrthogonalizeSameBasis(in.data(), out.data(), &n, 1e-10, true), 0);
  const std::string text = testing::internal::GetCapturedStdout();
  ASSERT_EQ(n, 1u);
  const double norm = std::sqrt(14.0);
  for (unsigned e = 1; e <= 3; ++e) EXPECT_NEAR(CoefficientOf(out[0], e).real(), e / norm, 1e-15);
  const double r = 1.0 / std::sqrt(2.0);
  char lines[200];
  std::snprintf(lines, sizeof lines, "  0 %22.15E\n  1 %22.15E\n", r, r);
  EXPECT_EQ(text,
            "Warning in RealWaveFunctionListSVDOrthogonalizeSameBasis\nNorm of states after first Lowdin "
            "orthonormalization are not seperated in large and small norms\nOverlap is:\n" +
                std::string(lines));
}

TEST(LoewdinSameBasis, OrthonormalListComesBackUnchanged) {
  for (bool complex : {false, true}) {
    std::vector<WaveFunctionType> in = SharedBasis(3, 3, complex, [complex](unsigned k, unsigned e) {
      return k + 1 == e ? (complex && k == 1 ? cplx(0.0, 1.0) : cplx(1.0)) : cplx(0.0);
    });
    std::vector<WaveFunctionType> out(3);
    unsigned int n = 3;
    testing::internal::CaptureStdout();
    ASSERT_EQ(Loewdin(complex, in.data(), out.data(), &n, 1e-12, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(n, 3u);
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned e = 1; e <= 3; ++e)
        EXPECT_NEAR(std::abs(CoefficientOf(out[k], e) - CoefficientOf(in[k], e)), 0.0, 1e-15);
  }
}

// An eigenvalue equal to the threshold drops its direction for both kinds: a single function of
// squared norm 1/4 against the thresholds 1/4 and just below.
TEST(LoewdinSameBasis, EigenvalueCutOffIsTheSameForBothKinds) {
  for (bool complex : {false, true})
    for (bool reduce : {false, true})
      for (double threshold : {0.25, 0.2499999}) {
        SCOPED_TRACE(std::string(complex ? "complex" : "real") + (reduce ? " reduce " : " keep ") +
                     std::to_string(threshold));
        std::vector<WaveFunctionType> in =
            SharedBasis(1, 2, complex, [](unsigned, unsigned e) { return cplx(e == 2 ? 0.5 : 0.0); });
        std::vector<WaveFunctionType> out(1);
        unsigned int n = 1;
        ASSERT_EQ(Loewdin(complex, in.data(), out.data(), &n, threshold, reduce), 0);
        const bool kept = threshold < 0.25;
        EXPECT_EQ(n, kept || !reduce ? 1u : 0u);
        if (kept) {
          EXPECT_NEAR(CoefficientOf(out[0], 2).real(), 1.0, 1e-15);
        } else if (!reduce) {
          EXPECT_EQ(Overlap(out[0], out[0]).real(), 0.0);
        } else {
          EXPECT_FALSE(out[0].ValueRe);
        }
      }
}

// Without reduction the outputs of a dependent set have the projector onto the kept directions
// as overlap matrix: idempotent with trace 2.
TEST(LoewdinSameBasis, WithoutReductionOverlapIsAProjector) {
  for (bool complex : {false, true}) {
    std::vector<WaveFunctionType> in = SharedBasis(3, 4, complex, [complex](unsigned k, unsigned e) {
      const cplx a(e, complex ? 1.0 : 0.0), b(1.0 / e, 0.0);
      return k == 0 ? a : k == 1 ? b : a + b;
    });
    std::vector<WaveFunctionType> out(3);
    unsigned int n = 3;
    ASSERT_EQ(Loewdin(complex, in.data(), out.data(), &n, 1e-10, false), 0);
    ASSERT_EQ(n, 3u);
    cplx P[3][3];
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) P[i][j] = Overlap(out[i], out[j]);
    EXPECT_NEAR((P[0][0] + P[1][1] + P[2][2]).real(), 2.0, 1e-12);
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        cplx p2 = 0.0;
        for (unsigned k = 0; k < 3; ++k) p2 += P[i][k] * P[k][j];
        EXPECT_NEAR(std::abs(p2 - P[i][j]), 0.0, 1e-12);
      }
  }
}

TEST(LoewdinSameBasis, EmptyListAliasedOutputAndMixedKinds) {
  unsigned int n = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealWaveFunctionListSVDOrthogonalizeSameBasis(nullptr, nullptr, &n, 1e-12, true), 0);
  EXPECT_EQ(ComplexWaveFunctionListSVDOrthogonalizeSameBasis(nullptr, nullptr, &n, 1e-12, true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Output written over the input array.
  std::vector<WaveFunctionType> in =
      SharedBasis(2, 2, false, [](unsigned k, unsigned e) { return cplx(k == 0 ? (e == 1) : 0.5 * e); });
  const std::vector<WaveFunctionType> copy = DeepCopies(in.data(), 2);
  n = 2;
  ASSERT_EQ(RealWaveFunctionListSVDOrthogonalizeSameBasis(in.data(), in.data(), &n, 1e-12, true), 0);
  ASSERT_EQ(n, 2u);
  ExpectOrthonormal(in.data(), 2, 1e-14);
  for (const WaveFunctionType& psi : copy) ExpectInSpan(in.data(), 2, psi, 1e-14);

  // The dispatcher makes the real members of the caller's list complex.
  std::vector<WaveFunctionType> mixed =
      SharedBasis(2, 2, false, [](unsigned k, unsigned e) { return cplx(k == e - 1 ? 1.0 : 0.3); });
  ASSERT_EQ(MakeComplexWaveFunctionFromReal(&mixed[1], mixed[1]), 0);
  WaveFunctionIm(mixed[1], 1) = 0.4;
  std::vector<WaveFunctionType> out(2);
  n = 2;
  ASSERT_EQ(WaveFunctionListSVDOrthogonalizeSameBasis(mixed.data(), out.data(), &n, 1e-12, true), 0);
  EXPECT_EQ(mixed[0].QComplex, 1u);
  EXPECT_EQ(out[0].QComplex, 1u);
  ExpectOrthonormal(out.data(), 2, 1e-14);
}

}  // namespace
