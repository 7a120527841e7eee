// Gram-Schmidt on lists of wave functions: orthonormality, span, removal and zeroing of dependent
// members, one cut-off for real and complex lists, the kind and basis dispatchers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "manybody/ortho/orthonormalize.h"
#include "orthonormalize_test_support.h"

namespace {

using namespace orthotest;

using Kernel = std::function<int(WaveFunctionType*, unsigned int*, double, bool)>;

// Three functions on their own bases; the third is the sum of the first two.
std::vector<WaveFunctionType> DependentTriple(bool complex) {
  const cplx i1 = complex ? cplx(0.0, 1.0) : cplx(1.0, 0.0);
  std::vector<WaveFunctionType> f;
  f.push_back(Function({{1, 1.0}, {2, 2.0}, {3, -1.0}}, complex));
  f.push_back(Function({{2, 0.5 * i1}, {4, 1.5}}, complex));
  f.push_back(Function({{1, 1.0}, {2, 2.0 + 0.5 * i1}, {3, -1.0}, {4, 1.5}}, complex));
  return f;
}

TEST(GramSchmidtList, DependentMemberRemovedAndSpanKept) {
  struct Case {
    const char* name;
    bool complex;
    Kernel kernel;
  };
  const Case cases[] = {
      {"real kernel", false, RealWaveFunctionListOrthogonalize},
      {"complex kernel", true, ComplexWaveFunctionListOrthogonalize},
      {"dispatcher, real", false, WaveFunctionListOrthogonalizeDifferentBasis},
      {"dispatcher, complex", true, WaveFunctionListOrthogonalizeDifferentBasis},
      {"basis-finding dispatcher", true, WaveFunctionListOrthogonalize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WaveFunctionType> f = DependentTriple(c.complex);
    const std::vector<WaveFunctionType> input = DeepCopies(f.data(), 3);
    unsigned int n = 3;
    ASSERT_EQ(c.kernel(f.data(), &n, 1e-12, true), 0);
    ASSERT_EQ(n, 2u);
    ExpectOrthonormal(f.data(), n, 1e-14);
    for (const WaveFunctionType& psi : input) ExpectInSpan(f.data(), n, psi, 1e-14);
    // The first member is only normalised: its basis does not grow.
    EXPECT_EQ(f[0].N, 3u);
    EXPECT_NEAR(std::abs(CoefficientOf(f[0], 2) - 2.0 / std::sqrt(6.0)), 0.0, 1e-15);
  }
}

TEST(GramSchmidtList, RepeatedMemberLeavesStaleRecordBehind) {
  std::vector<WaveFunctionType> f;
  f.push_back(Function({{1, 3.0}, {2, 4.0}}, false));
  f.push_back(Function({{1, 3.0}, {2, 4.0}}, false));
  f.push_back(Function({{2, 1.0}, {5, 1.0}}, false));
  unsigned int n = 3;
  ASSERT_EQ(RealWaveFunctionListOrthogonalize(f.data(), &n, 1e-12, true), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_NEAR(CoefficientOf(f[0], 1).real(), 0.6, 1e-15);
  EXPECT_NEAR(CoefficientOf(f[0], 2).real(), 0.8, 1e-15);
  // Second record: the third input minus its part along the first, normalised.
  const double r = std::sqrt(0.48 * 0.48 + 0.36 * 0.36 + 1.0);
  EXPECT_NEAR(CoefficientOf(f[1], 1).real(), -0.48 / r, 1e-14);
  EXPECT_NEAR(CoefficientOf(f[1], 2).real(), 0.36 / r, 1e-14);
  EXPECT_NEAR(CoefficientOf(f[1], 5).real(), 1.0 / r, 1e-14);
  // The third record is a shallow copy of the second.
  EXPECT_EQ(f[2].Determinant.get(), f[1].Determinant.get());
}

TEST(GramSchmidtList, WithoutReductionDependentMemberIsEmptied) {
  for (double threshold : {1e-12, 10.0}) {
    for (bool complex : {false, true}) {
      SCOPED_TRACE(std::to_string(threshold) + (complex ? " complex" : " real"));
      std::vector<WaveFunctionType> f = DependentTriple(complex);
      unsigned int n = 3;
      const int status = complex ? ComplexWaveFunctionListOrthogonalize(f.data(), &n, threshold, false)
                                 : RealWaveFunctionListOrthogonalize(f.data(), &n, threshold, false);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(n, 3u);
      if (threshold < 1.0) {
        ExpectOrthonormal(f.data(), 2, 1e-14);
        EXPECT_EQ(f[2].N, 0u);
      } else {
        // Every member has norm at most 10: all of them are dependent and come back empty,
        // whatever their coefficients.
        for (const WaveFunctionType& psi : f) EXPECT_EQ(psi.N, 0u);
      }
    }
  }
}

TEST(GramSchmidtList, EmptyListAndSingleMember) {
  unsigned int n = 0;
  EXPECT_EQ(WaveFunctionListOrthogonalizeDifferentBasis(nullptr, &n, 1e-12, true), 0);
  EXPECT_EQ(WaveFunctionListOrthogonalize(nullptr, &n, 1e-12, true), 0);
  EXPECT_EQ(n, 0u);

  // Coefficients far below the norm are dropped when the member is kept.
  std::vector<WaveFunctionType> f;
  f.push_back(Function({{1, 2.0}, {2, 1e-40}}, false));
  n = 1;
  ASSERT_EQ(RealWaveFunctionListOrthogonalize(f.data(), &n, 1e-12, true), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(f[0].N, 1u);
  EXPECT_DOUBLE_EQ(CoefficientOf(f[0], 1).real(), 1.0);
}

// A member whose norm equals the threshold is dependent, in real and complex lists alike, and
// real and complex lists of the same functions keep the same number of members.
TEST(GramSchmidtList, OneCutOffForRealAndComplexLists) {
  struct Case {
    const char* name;
    std::vector<std::vector<Coefficient>> functions;
    double threshold;
    unsigned kept;
  };
  const Case cases[] = {
      {"norm equal to the threshold", {{{1, 0.5}}}, 0.5, 0},
      {"norm just above", {{{1, 0.5}}}, 0.49999999, 1},
      {"remaining norm 0.25 against 0.25", {{{1, 1.0}}, {{1, 1.0}, {2, 0.25}}}, 0.25, 1},
      {"remaining norm 0.25 against 0.2", {{{1, 1.0}}, {{1, 1.0}, {2, 0.25}}}, 0.2, 2},
      {"dependent triple", {{{1, 1.0}, {2, 1.0}}, {{2, 1.0}}, {{1, 2.0}, {2, -1.0}}}, 1e-12, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned m = unsigned(c.functions.size());
    std::vector<WaveFunctionType> real, complex;
    for (const auto& f : c.functions) real.push_back(Function(f, false));
    for (const auto& f : c.functions) complex.push_back(Function(f, true));
    std::vector<WaveFunctionType> mixed = DeepCopies(real.data(), m);
    std::vector<WaveFunctionType> realSame = SharedBasis(m, 2, false, [&](unsigned k, unsigned e) {
      for (const Coefficient& t : c.functions[k])
        if (t.det == e) return t.value;
      return cplx(0.0);
    });
    std::vector<WaveFunctionType> complexSame = SharedBasis(m, 2, true, [&](unsigned k, unsigned e) {
      for (const Coefficient& t : c.functions[k])
        if (t.det == e) return t.value;
      return cplx(0.0);
    });
    unsigned int nr = m, nc = m, nrs = m, ncs = m;
    ASSERT_EQ(RealWaveFunctionListOrthogonalize(real.data(), &nr, c.threshold, true), 0);
    ASSERT_EQ(ComplexWaveFunctionListOrthogonalize(complex.data(), &nc, c.threshold, true), 0);
    ASSERT_EQ(RealWaveFunctionListOrthogonalizeSameBasis(realSame.data(), &nrs, c.threshold, true), 0);
    ASSERT_EQ(ComplexWaveFunctionListOrthogonalizeSameBasis(complexSame.data(), &ncs, c.threshold, true), 0);
    EXPECT_EQ(nr, c.kept);
    EXPECT_EQ(nc, c.kept);
    EXPECT_EQ(nrs, c.kept);
    EXPECT_EQ(ncs, c.kept);
  }
}

TEST(GramSchmidtList, DispatcherGivesRealFormBackWhenImaginaryPartsVanish) {
  std::vector<WaveFunctionType> f;
  f.push_back(Function({{1, 1.0}, {2, 1.0}}, false));
  f.push_back(Function({{2, 1.0}, {3, 1.0}}, true));  // complex storage, real values
  f.push_back(Function({{3, 2.0}}, false));
  unsigned int n = 3;
  ASSERT_EQ(WaveFunctionListOrthogonalizeDifferentBasis(f.data(), &n, 1e-12, true), 0);
  ASSERT_EQ(n, 3u);
  for (const WaveFunctionType& psi : f) EXPECT_EQ(psi.QComplex, 0u);
  ExpectOrthonormal(f.data(), n, 1e-14);

  std::vector<WaveFunctionType> g;
  g.push_back(Function({{1, 1.0}, {2, 1.0}}, false));
  g.push_back(Function({{2, cplx(0.0, 1.0)}, {3, 1.0}}, true));
  n = 2;
  ASSERT_EQ(WaveFunctionListOrthogonalizeDifferentBasis(g.data(), &n, 1e-12, true), 0);
  EXPECT_EQ(g[0].QComplex, 0u);  // only ever normalised
  EXPECT_EQ(g[1].QComplex, 1u);
  ExpectOrthonormal(g.data(), n, 1e-14);
}

TEST(GramSchmidtList, SameBasisListsKeepTheirBasis) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    // Three functions on 40000 shared determinants (three pages); the third depends on the others.
    const unsigned dim = 40000;
    auto value = [complex](unsigned k, unsigned e) {
      const cplx a(std::sin(0.37 * e), complex ? std::cos(0.11 * e) : 0.0);
      const cplx b(std::cos(0.91 * e + 1.0), 0.0);
      return k == 0 ? a : k == 1 ? b : 2.0 * a - 3.0 * b;
    };
    std::vector<WaveFunctionType> f = SharedBasis(3, dim, complex, value);
    const std::vector<WaveFunctionType> input = DeepCopies(f.data(), 3);
    std::vector<WaveFunctionType> zeroed = SharedBasis(3, dim, complex, value);
    unsigned int n = 3, m = 3;
    ASSERT_EQ(WaveFunctionListOrthogonalizeSameBasis(f.data(), &n, 1e-10, true), 0);
    ASSERT_EQ(WaveFunctionListOrthogonalize(zeroed.data(), &m, 1e-10, false), 0);
    ASSERT_EQ(n, 2u);
    ASSERT_EQ(m, 3u);
    ExpectOrthonormal(f.data(), n, 1e-12);
    for (const WaveFunctionType& psi : input) ExpectInSpan(f.data(), n, psi, 1e-12);
    EXPECT_EQ(f[0].N, dim);
    EXPECT_EQ(f[1].Determinant.get(), f[0].Determinant.get());
    // Without reduction the dependent member keeps its determinants with zero coefficients.
    EXPECT_EQ(zeroed[2].N, dim);
    EXPECT_EQ(Overlap(zeroed[2], zeroed[2]).real(), 0.0);
    ExpectOrthonormal(zeroed.data(), 2, 1e-12);
  }
}

TEST(GramSchmidtList, PartlySharedBasisIsRefused) {
  std::vector<WaveFunctionType> f = SharedBasis(2, 3, false, [](unsigned k, unsigned e) { return cplx(k + e); });
  f.push_back(Function({{1, 1.0}}, false));
  unsigned int n = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionListOrthogonalize(f.data(), &n, 1e-12, true), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WaveFunctionListOrthogonalize called with 3 functions that are partly on the same basis and partly on "
            "a different basis\nThat's not yet implemented\n");
  EXPECT_EQ(n, 3u);
}

// Functions of different mode counts cannot be combined: 7 and 8 modes share a determinant byte,
// which must not make them count as one direction (the second would silently go).
TEST(GramSchmidtList, DifferentModeCountsAreRefused) {
  for (const bool complex : {false, true}) {
    for (const bool reduce : {true, false}) {
      SCOPED_TRACE(testing::Message() << "complex " << complex << " reduce " << reduce);
      std::vector<WaveFunctionType> f = {wftest::MakeWith(7, complex, {{wftest::Det(7, {0}), 1.0, 0.0}}),
                                         wftest::MakeWith(8, complex, {{wftest::Det(8, {0}), 1.0, 0.0}})};
      unsigned int n = 2;
      testing::internal::CaptureStdout();
      EXPECT_EQ(WaveFunctionListOrthogonalizeDifferentBasis(f.data(), &n, 1e-12, reduce), 1);
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                std::string("Error in ") +
                    (complex ? "ComplexWaveFunctionListOrthogonalize" : "RealWaveFunctionListOrthogonalize") +
                    ": function 2 has 8 fermion and 0 boson modes, function 1 has 7 and 0\n");
      EXPECT_EQ(n, 2u);
      EXPECT_EQ(f[1].N, 1u);
      EXPECT_EQ(Overlap(f[1], f[1]).real(), 1.0);
      for (WaveFunctionType& g : f) WaveFunctionFree(&g);
    }
  }
}

TEST(GramSchmidtList, FailedUnionAdditionIsReported) {
  // The second member needs a new page for the 16384 determinants of the first.
  std::vector<Coefficient> big;
  for (uint64_t e = 1; e <= 20000; ++e) big.push_back({e, 1.0});
  std::vector<WaveFunctionType> f;
  f.push_back(Function(big, false));
  f.push_back(Function({{30000, 1.0}}, false));
  unsigned int n = 2;
  wftest::AllocationFailureGuard guard(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealWaveFunctionListOrthogonalize(f.data(), &n, 1e-12, true), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 2u);
  // The failed addition was taken back: the second member is as before.
  EXPECT_NEAR(CoefficientOf(f[1], 30000).real(), 1.0, 1e-15);
  EXPECT_NEAR(Overlap(f[1], f[1]).real(), 1.0, 1e-12);
}

}  // namespace

namespace {

using namespace orthotest;

// A zero member has no direction: it is dependent even for a negative threshold, and nothing
// turns into NaN.
TEST(GramSchmidtList, ZeroMemberIsDependentForAnyThreshold) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    std::vector<WaveFunctionType> f;
    f.push_back(Function({{1, 1.0}}, complex));
    f.push_back(Function({{1, 0.0}}, complex));
    unsigned int n = 2;
    ASSERT_EQ(WaveFunctionListOrthogonalizeDifferentBasis(f.data(), &n, -1.0, true), 0);
    EXPECT_EQ(n, 1u);

    std::vector<WaveFunctionType> same =
        SharedBasis(2, 2, complex, [](unsigned k, unsigned e) { return cplx(k == 0 && e == 1 ? 1.0 : 0.0); });
    n = 2;
    ASSERT_EQ(WaveFunctionListOrthogonalizeSameBasis(same.data(), &n, -1.0, false), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Overlap(same[1], same[1]).real(), 0.0);

    std::vector<WaveFunctionType> in =
        SharedBasis(2, 2, complex, [](unsigned k, unsigned e) { return cplx(k == 0 && e == 1 ? 1.0 : 0.0); });
    std::vector<WaveFunctionType> out(2);
    n = 2;
    ASSERT_EQ(WaveFunctionListSVDOrthogonalizeSameBasis(in.data(), out.data(), &n, -1.0, true), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_NEAR(std::abs(CoefficientOf(out[0], 1)), 1.0, 1e-15);
  }
}

}  // namespace

namespace {

using namespace orthotest;

// The kernels refuse members of the other kind instead of reading pages that are not there.
TEST(GramSchmidtList, KernelsRefuseTheOtherKind) {
  std::vector<WaveFunctionType> f;
  f.push_back(Function({{1, 1.0}}, true));
  f.push_back(Function({{2, 1.0}}, false));
  unsigned int n = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ComplexWaveFunctionListOrthogonalize(f.data(), &n, 1e-12, true), 1);
  EXPECT_EQ(RealWaveFunctionListOrthogonalize(f.data(), &n, 1e-12, true), 1);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text,
            "Error in ComplexWaveFunctionListOrthogonalize: member 1 is real, all members must be complex\n"
            "Error in RealWaveFunctionListOrthogonalize: member 0 is complex, all members must be real\n");
  EXPECT_EQ(n, 2u);
  EXPECT_DOUBLE_EQ(CoefficientOf(f[1], 2).real(), 1.0);

  std::vector<WaveFunctionType> in =
      SharedBasis(2, 2, false, [](unsigned k, unsigned e) { return cplx(k + 1 == e ? 1.0 : 0.0); });
  std::vector<WaveFunctionType> out(2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ComplexWaveFunctionListSVDOrthogonalizeSameBasis(in.data(), out.data(), &n, 1e-12, true), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in ComplexWaveFunctionListSVDOrthogonalizeSameBasis: member 0 is real, all members must be "
            "complex\n");
}

}  // namespace
