// The named Loewdin list forms across bases and their general dispatcher: orthonormal results that
// span the inputs, kinds of the results, partly shared bases, and refusals.
#include <gtest/gtest.h>

#include <vector>

#include "manybody/ortho/loewdin_different_basis.h"
#include "manybody/ortho/orthonormalize.h"
#include "orthonormalize_test_support.h"

namespace {

using orthotest::cplx;
using orthotest::Function;

TEST(LoewdinNamedForms, DisjointRealFunctionsComeBackNormalisedOnTheUnionOfBoth) {
  std::vector<WaveFunctionType> in = {Function({{1, 3.0}, {2, 4.0}}, false), Function({{5, 2.0}, {6, -2.0}}, false)};
  std::vector<WaveFunctionType> out(2);
  unsigned n = 2;
  ASSERT_EQ(RealWaveFunctionListSVDOrthogonalize(in.data(), out.data(), &n, 1e-12, true), 0);
  ASSERT_EQ(n, 2u);
  for (const WaveFunctionType& psi : out) {
    EXPECT_EQ(psi.QComplex, 0u);
    EXPECT_EQ(psi.N, 4u);
  }
  EXPECT_NEAR(orthotest::CoefficientOf(out[0], 1).real(), 0.6, 1e-15);
  EXPECT_NEAR(orthotest::CoefficientOf(out[0], 2).real(), 0.8, 1e-15);
  EXPECT_NEAR(std::abs(orthotest::CoefficientOf(out[0], 5)), 0.0, 1e-15);
  EXPECT_NEAR(orthotest::CoefficientOf(out[1], 6).real(), -std::sqrt(0.5), 1e-15);
  orthotest::ExpectOrthonormal(out.data(), n, 1e-14);
  for (WaveFunctionType& psi : out) WaveFunctionFree(&psi);
}

TEST(LoewdinNamedForms, KindsOfTheResults) {
  // The complex form keeps its results complex even when the inputs are real; the real form refuses
  // a complex member.
  std::vector<WaveFunctionType> in = {Function({{1, 1.0}, {2, 1.0}}, false), Function({{2, 1.0}, {3, 1.0}}, true)};
  std::vector<WaveFunctionType> out(2);
  unsigned n = 2;
  ASSERT_EQ(ComplexWaveFunctionListSVDOrthogonalize(in.data(), out.data(), &n, 1e-12, true), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(out[0].QComplex, 1u);
  EXPECT_EQ(out[1].QComplex, 1u);
  orthotest::ExpectOrthonormal(out.data(), n, 1e-14);
  EXPECT_EQ(in[0].QComplex, 0u);
  std::vector<WaveFunctionType> refused(2);
  n = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealWaveFunctionListSVDOrthogonalize(in.data(), refused.data(), &n, 1e-12, true), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in RealWaveFunctionListSVDOrthogonalize: function 2 is complex\n");
  n = 0;
  EXPECT_EQ(ComplexWaveFunctionListSVDOrthogonalize(in.data(), refused.data(), &n, 1e-12, true), 0);
  EXPECT_EQ(n, 0u);
}

TEST(LoewdinNamedForms, DispatcherTakesPartlySharedBasesThroughTheUnion) {
  // Two functions on one basis and a third on its own.
  std::vector<WaveFunctionType> in = orthotest::SharedBasis(
      3, 4, false, [](unsigned k, unsigned e) { return cplx(k == 2 ? 0.0 : 1.0 + k * e + 0.5 * e * e, 0.0); });
  in[2] = Function({{3, 1.0}, {7, 2.0}}, false);
  ASSERT_EQ(in[0].Determinant.get(), in[1].Determinant.get());
  std::vector<WaveFunctionType> out(3);
  unsigned n = 3;
  ASSERT_EQ(WaveFunctionListSVDOrthogonalize(in.data(), out.data(), &n, 1e-12, true), 0);
  ASSERT_EQ(n, 3u);
  orthotest::ExpectOrthonormal(out.data(), n, 1e-13);
  for (const WaveFunctionType& psi : in) orthotest::ExpectInSpan(out.data(), n, psi, 1e-13);
  for (WaveFunctionType& psi : out) WaveFunctionFree(&psi);

  // All on one basis: the shared-basis form, results on that basis; a dependent member leaves.
  std::vector<WaveFunctionType> shared =
      orthotest::SharedBasis(3, 4, true, [](unsigned k, unsigned e) { return k == 2 ? cplx(2.0, 0.0) : cplx(1.0, double(k * e)); });
  // Member 2 is twice member 0.
  std::vector<WaveFunctionType> results(3);
  n = 3;
  ASSERT_EQ(WaveFunctionListSVDOrthogonalize(shared.data(), results.data(), &n, 1e-12, true), 0);
  EXPECT_EQ(n, 2u);
  orthotest::ExpectOrthonormal(results.data(), n, 1e-13);
  EXPECT_EQ(results[0].Determinant.get(), shared[0].Determinant.get());
}

}  // namespace
