// Projection of one wave function out of a set: modified order, no division by the norms, the
// conjugated side of the overlap, and the three basis rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "manybody/ortho/orthonormalize.h"
#include "orthonormalize_test_support.h"

namespace {

using namespace orthotest;

using Projection = std::function<int(WaveFunctionType*, const WaveFunctionType*, unsigned int)>;

struct Form {
  const char* name;
  bool complex;
  bool same_basis;
  Projection project;
};

const Form kForms[] = {
    {"real same basis", false, true, RealWaveFunctionOrthogonalizeSameBasis},
    {"complex same basis", true, true, ComplexWaveFunctionOrthogonalizeSameBasis},
    {"dispatcher same basis", true, true, WaveFunctionOrthogonalizeSameBasis},
    {"real conserve basis", false, false, RealWaveFunctionOrthogonalizeConserveBasis},
    {"complex conserve basis", true, false, ComplexWaveFunctionOrthogonalizeConserveBasis},
    {"dispatcher conserve basis", false, false, WaveFunctionOrthogonalizeConserveBasis},
    {"real new basis", false, false, RealWaveFunctionOrthogonalize},
    {"complex new basis", true, false, ComplexWaveFunctionOrthogonalize},
    {"dispatcher new basis", true, false, WaveFunctionOrthogonalize},
};

// phi0 = phi1 = (|1> + |2>)/sqrt2 and psi = phi0 + chi with chi = |1> - |2> + |3>; the second
// overlap is taken after the first removal, so phi0 is not removed twice. Then a given function of
// squared norm 4: psi = phi gives -3 phi.
TEST(Projection, ModifiedOrderAndNoDivisionByTheNorm) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    const double r = 1.0 / std::sqrt(2.0);
    const cplx z = f.complex ? cplx(0.0, r) : cplx(r);  // a phase on phi in the complex forms
    const cplx phiCoeff[4] = {0.0, z, z, 0.0};
    const cplx psiCoeff[4] = {0.0, z + 1.0, z - 1.0, 1.0};
    std::vector<WaveFunctionType> all = SharedBasis(3, 3, f.complex, [&](unsigned k, unsigned e) {
      return k < 2 ? phiCoeff[e] : psiCoeff[e];
    });
    std::vector<WaveFunctionType> phi;
    WaveFunctionType psi;
    if (f.same_basis) {
      phi = {all[0], all[1]};
      psi = all[2];
    } else {
      phi = {Function({{1, z}, {2, z}}, f.complex), Function({{2, z}, {1, z}}, f.complex)};
      psi = Function({{1, z + 1.0}, {2, z - 1.0}, {3, 1.0}}, f.complex);
    }
    ASSERT_EQ(f.project(&psi, phi.data(), 2), 0);
    EXPECT_NEAR(std::abs(CoefficientOf(psi, 1) - 1.0), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(CoefficientOf(psi, 2) + 1.0), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(CoefficientOf(psi, 3) - 1.0), 0.0, 1e-15);
    EXPECT_EQ(psi.N, 3u);

    const cplx w = f.complex ? cplx(0.0, 1.0) : cplx(1.0);
    std::vector<WaveFunctionType> pair =
        SharedBasis(2, 2, f.complex, [&](unsigned, unsigned e) { return e == 1 ? 2.0 * w : cplx(0.0); });
    WaveFunctionType big = f.same_basis ? pair[0] : Function({{1, 2.0 * w}}, f.complex);
    WaveFunctionType target = f.same_basis ? pair[1] : Function({{1, 2.0 * w}}, f.complex);
    ASSERT_EQ(f.project(&target, &big, 1), 0);
    EXPECT_NEAR(std::abs(CoefficientOf(target, 1) + 6.0 * w), 0.0, 1e-14);
    // No given function leaves psi as it was.
    ASSERT_EQ(f.project(&target, &big, 0), 0);
    EXPECT_NEAR(std::abs(CoefficientOf(target, 1) + 6.0 * w), 0.0, 1e-14);
  }
}

// phi = i|d>, psi = |d>: <phi|psi> = -i and psi becomes zero (a wrong side of the conjugation
// would give 2|d>).
TEST(Projection, OverlapConjugatesTheGivenFunction) {
  for (const Form& f : kForms) {
    if (!f.complex) continue;
    SCOPED_TRACE(f.name);
    std::vector<WaveFunctionType> pair = SharedBasis(
        2, 1, true, [](unsigned k, unsigned) { return k == 0 ? cplx(0.0, 1.0) : cplx(1.0, 0.0); });
    WaveFunctionType phi = f.same_basis ? pair[0] : Function({{1, cplx(0.0, 1.0)}}, true);
    WaveFunctionType psi = f.same_basis ? pair[1] : Function({{1, 1.0}}, true);
    ASSERT_EQ(f.project(&psi, &phi, 1), 0);
    EXPECT_NEAR(std::abs(CoefficientOf(psi, 1)), 0.0, 1e-15);
  }
}

TEST(Projection, BasisRules) {
  // Conserve basis: phi's determinant 7, absent from psi, is dropped; psi keeps its two elements.
  for (bool complex : {false, true}) {
    const double r = 1.0 / std::sqrt(2.0);
    WaveFunctionType phi = Function({{1, r}, {7, r}}, complex);
    WaveFunctionType psi = Function({{1, 1.0}, {2, 1.0}}, complex);
    ASSERT_EQ(WaveFunctionOrthogonalizeConserveBasis(&psi, &phi, 1), 0);
    EXPECT_EQ(psi.N, 2u);
    EXPECT_NEAR(CoefficientOf(psi, 1).real(), 0.5, 1e-15);
    EXPECT_NEAR(CoefficientOf(psi, 2).real(), 1.0, 1e-15);

    // New basis: the same projection takes determinant 7 in.
    WaveFunctionType grown = Function({{1, 1.0}, {2, 1.0}}, complex);
    ASSERT_EQ(WaveFunctionOrthogonalize(&grown, &phi, 1), 0);
    EXPECT_EQ(grown.N, 3u);
    EXPECT_NEAR(CoefficientOf(grown, 7).real(), -0.5, 1e-15);
    EXPECT_NEAR(std::abs(Overlap(phi, grown)), 0.0, 1e-15);
  }
  // New basis, real form: an orthogonal given function still brings its determinants, with zero
  // coefficients, appended from its last element to its first.
  WaveFunctionType phi = Function({{5, 0.6}, {6, 0.8}}, false);
  WaveFunctionType psi = Function({{1, 1.0}}, false);
  ASSERT_EQ(RealWaveFunctionOrthogonalize(&psi, &phi, 1), 0);
  ASSERT_EQ(psi.N, 3u);
  EXPECT_EQ(std::vector<uint8_t>(WaveFunctionDet(psi, 2), WaveFunctionDet(psi, 2) + psi.NWord),
            wftest::DetFromIndex(kModes, 6));
  EXPECT_EQ(std::vector<uint8_t>(WaveFunctionDet(psi, 3), WaveFunctionDet(psi, 3) + psi.NWord),
            wftest::DetFromIndex(kModes, 5));
  EXPECT_EQ(WaveFunctionRe(psi, 2), 0.0);
  EXPECT_EQ(WaveFunctionRe(psi, 3), 0.0);
}

// Complex psi against real given functions: the complex forms take the real parts alone.
TEST(Projection, ComplexFunctionAgainstRealGivenFunctions) {
  const double r = 1.0 / std::sqrt(2.0);
  WaveFunctionType phi = Function({{1, r}, {2, r}}, false);
  for (const Projection& project : {Projection(ComplexWaveFunctionOrthogonalizeConserveBasis),
                                    Projection(ComplexWaveFunctionOrthogonalize)}) {
    WaveFunctionType psi = Function({{1, cplx(1.0, 2.0)}, {2, 0.0}}, true);
    ASSERT_EQ(project(&psi, &phi, 1), 0);
    EXPECT_NEAR(std::abs(CoefficientOf(psi, 1) - cplx(0.5, 1.0)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(CoefficientOf(psi, 2) + cplx(0.5, 1.0)), 0.0, 1e-15);
  }
  std::vector<WaveFunctionType> same =
      SharedBasis(2, 2, false, [r](unsigned k, unsigned e) { return k == 0 ? cplx(r) : cplx(e == 1 ? 1.0 : 0.0); });
  ASSERT_EQ(MakeComplexWaveFunctionFromReal(&same[1], same[1]), 0);
  WaveFunctionIm(same[1], 1) = 2.0;
  ASSERT_EQ(WaveFunctionOrthogonalizeSameBasis(&same[1], &same[0], 1), 0);
  EXPECT_NEAR(std::abs(CoefficientOf(same[1], 1) - cplx(0.5, 1.0)), 0.0, 1e-15);
}

TEST(Projection, FailedInsertionTakesTheAdditionsBack) {
  std::vector<Coefficient> big;
  for (uint64_t e = 1; e <= 20000; ++e) big.push_back({e, 1.0 / std::sqrt(20000.0)});
  const WaveFunctionType phi[2] = {Function({{30000, 1.0}}, false), Function(big, false)};
  WaveFunctionType psi = Function({{30000, 2.0}, {1, 1.0}}, false);
  wftest::AllocationFailureGuard guard(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealWaveFunctionOrthogonalize(&psi, phi, 2), 1);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("RealWaveFunctionAddMultipliedUnionBasis failed in RealWaveFunctionOrthogonalize\n"),
            std::string::npos);
  // The removal along phi0 stays; the one along phi1 is taken back.
  EXPECT_NEAR(CoefficientOf(psi, 30000).real(), 0.0, 1e-15);
  EXPECT_NEAR(CoefficientOf(psi, 1).real(), 1.0, 1e-15);
}

}  // namespace
