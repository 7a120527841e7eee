// Perturbation wave functions: frame sizes, the summed norm, the complex factor rule, the
// conversions and the refusals of positions and records that do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "manybody/wavefunction/wavefunction_convert.h"
#include "programs/tridiagonalisation/wavefunction_perturbation.h"
#include "../solvers/lanczos/lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

// Exercises perturbation wave functions, whose Psi holds a list of components for each order.
// PerturbationScope sets the numbers of parameters and orders, allocates a record on 4 fermion
// modes and frees it when the test ends. Tests add determinants at a position given by order and
// index, apply an operation, and read the outcome back through norms, prefactors or the component
// kind. Lookups and dot products return no status, so a refusal shows there as a zero result and a
// printed message.
struct PerturbationScope {
  WaveFunctionPerturbationType p;
  PerturbationScope(uint32_t n, uint32_t orders, uint32_t kind = 0) {
    p.NParameter = n;
    p.NOrder = orders;
    // NParameter and NOrder have to be set before this call, since they give Psi its shape.
    // GoogleTest's ASSERT macros cannot be used in a constructor, hence EXPECT.
    EXPECT_EQ(WaveFunctionPerturbationInitAll(&p, 4, 0, kind, 6), 0);
  }
  ~PerturbationScope() { WaveFunctionPerturbationFree(&p); }
};

double PerturbationComponentNorm(const WaveFunctionType& f) {
  return f.QComplex ? ComplexWaveFunctionCalculateNorm(f) : RealWaveFunctionCalculateNorm(f);
}

TEST(WaveFunctionPerturbation, OrderSizes) {
  struct Case {
    uint32_t n, order, size;
  } cases[] = {{3, 0, 1}, {3, 1, 3}, {3, 2, 6}, {3, 3, 10}, {2, 2, 3}, {1, 7, 1}, {0, 2, 0}, {4, 3, 20}};
  // The size is the number of ways to pick order parameters out of n with repetition, C(n + order
  // - 1, order): C(4, 2) = 6 for n = 3 and order 2, C(6, 3) = 20 for n = 4 and order 3.
  for (const Case& c : cases) EXPECT_EQ(WaveFunctionPerturbationOrderSize(c.n, c.order), c.size) << c.n << c.order;
  PerturbationScope s(2, 3);
  // NOrder counts the zeroth order too, so 3 orders are 0, 1 and 2, with 1, 2 and 3 components for
  // two parameters.
  ASSERT_EQ(s.p.Psi->size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ((*s.p.Psi)[i].size(), i + 1);
    for (const WaveFunctionType& f : (*s.p.Psi)[i]) {
      EXPECT_EQ(f.NFermion, 4u);
      EXPECT_EQ(f.N, 0u);
    }
  }
}

// Norms 3 and 4 add to 7; normalised they are 3/7 and 4/7; the self overlap is 9 + 16.
TEST(WaveFunctionPerturbation, NormIsTheSumOfComponentNorms) {
  PerturbationScope s(1, 2);
  ASSERT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det("1000").data(), 0, 0, 3.0, 0.0), 0);
  ASSERT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det("0100").data(), 1, 0, 4.0, 0.0), 0);
  // im starts at 1 so that the zero checked below must have been written by the call.
  double n = 0.0, re = 0.0, im = 1.0;
  WaveFunctionPerturbationDotProduct(s.p, s.p, &re, &im);
  EXPECT_NEAR(re, 25.0, 1e-13);
  EXPECT_EQ(im, 0.0);
  WaveFunctionPerturbationCalculateNorm(s.p, &n);
  // The component norms are added; the root of the summed squares would be sqrt(25) = 5.
  EXPECT_NEAR(n, 7.0, 1e-14);
  ASSERT_EQ(WaveFunctionPerturbationNormalize(&s.p), 0);
  EXPECT_NEAR(PerturbationComponentNorm((*s.p.Psi)[0][0]), 3.0 / 7.0, 1e-15);
  EXPECT_NEAR(PerturbationComponentNorm((*s.p.Psi)[1][0]), 4.0 / 7.0, 1e-15);
  WaveFunctionPerturbationPrefactorDet(s.p, Det("0100").data(), 1, 0, &re, &im);
  EXPECT_NEAR(re, 4.0 / 7.0, 1e-15);
}

// A real component stays real below the rounding of re and turns complex above it.
TEST(WaveFunctionPerturbation, MultiplyKeepsRealWhereItCan) {
  struct Case {
    double re, im;
    uint32_t kind;
    // The factor 1 + 1e-300 i leaves the component real and its imaginary part is dropped. With re
    // = 0 nothing outweighs the same 1e-300, so the component turns complex and keeps 2e-300.
    double out_re, out_im;
  } cases[] = {{2.0, 0.0, 0, 4.0, 0.0}, {1.0, 1e-300, 0, 2.0, 0.0}, {0.0, 1e-300, 1, 0.0, 2e-300}, {0.0, 1.0, 1, 0.0, 2.0}};
  for (const Case& c : cases) {
    PerturbationScope s(1, 1);
    ASSERT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det("1000").data(), 0, 0, 2.0, 0.0), 0);
    ASSERT_EQ(WaveFunctionPerturbationMultiply(s.p, c.re, c.im), 0);
    const WaveFunctionType& f = (*s.p.Psi)[0][0];
    EXPECT_EQ(f.QComplex, c.kind) << c.im;
    double re = 0.0, im = 0.0;
    WaveFunctionPerturbationPrefactorDet(s.p, Det("1000").data(), 0, 0, &re, &im);
    EXPECT_EQ(re, c.out_re);
    EXPECT_EQ(im, c.out_im);
  }
}

// Randomised values are not reproducible: the norm and the kinds are.
TEST(WaveFunctionPerturbation, RandomizeNormalises) {
  // Two parameters and two orders give three components, one of order 0 and two of order 1. The
  // lines below put determinants into all of them.
  PerturbationScope s(2, 2);
  for (uint32_t j = 0; j < 2; ++j)
    for (const char* d : {"1100", "1010", "0110"})
      ASSERT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det(d).data(), 1, j, 1.0, 0.0), 0);
  ASSERT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det("1100").data(), 0, 0, 1.0, 0.0), 0);
  ASSERT_EQ(WaveFunctionPerturbationRandomize(&s.p), 0);
  double n = 0.0;
  WaveFunctionPerturbationCalculateNorm(s.p, &n);
  EXPECT_NEAR(n, 1.0, 1e-14);
  for (const auto& order : *s.p.Psi)
    for (const WaveFunctionType& f : order) EXPECT_EQ(f.QComplex, 0u);
}

// The complex form and back: a real component is copied as it is, a complex one loses its
// imaginary parts.
TEST(WaveFunctionPerturbation, Conversions) {
  PerturbationScope s(1, 2);
  ASSERT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det("1000").data(), 0, 0, 0.5, 0.0), 0);
  ASSERT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det("0010").data(), 1, 0, -1.5, 0.0), 0);
  // The conversions fill c and r themselves. The target is the first argument on the way to
  // complex and the last on the way back.
  WaveFunctionPerturbationType c, r;
  ASSERT_EQ(MakeComplexWaveFunctionPerturbationFromReal(&c, s.p), 0);
  EXPECT_NE((*c.Psi)[1][0].QComplex, 0u);
  // Mixed kinds: component (1, 0) made real again by truncation of a zero imaginary part.
  ComplexWaveFunctionTruncateBasisAllowReal(&(*c.Psi)[1][0], 1e-12);
  ASSERT_EQ((*c.Psi)[1][0].QComplex, 0u);
  ASSERT_EQ(MakeRealWaveFunctionPerturbationFromComplex(c, &r), 0);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ((*r.Psi)[i][0].QComplex, 0u);
  double re = 0.0, im = 0.0;
  WaveFunctionPerturbationPrefactorDet(r, Det("0010").data(), 1, 0, &re, &im);
  EXPECT_EQ(re, -1.5);
  WaveFunctionPerturbationPrefactorDet(r, Det("1000").data(), 0, 0, &re, &im);
  EXPECT_EQ(re, 0.5);
  WaveFunctionPerturbationFreeFramework(&r);
  WaveFunctionPerturbationFreeFramework(&c);
}

// Positions outside the record and second records that do not fit are refused.
TEST(WaveFunctionPerturbation, RefusesWhatDoesNotFit) {
  // fewer has no order 1, and other has three parameters, so its order 1 holds 3 components where
  // that of s holds 2.
  PerturbationScope s(2, 2), fewer(2, 1), other(3, 2);
  ASSERT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det("1000").data(), 1, 1, 1.0, 0.0), 0);
  testing::internal::CaptureStdout();
  // Order 1 of two parameters has the indices 0 and 1, so index 2 is one past the end; the next
  // call names order 2, one past the last order.
  EXPECT_EQ(WaveFunctionPerturbationAddElement(&s.p, Det("1000").data(), 1, 2, 1.0, 0.0), 1);
  EXPECT_EQ(WaveFunctionPerturbationAddElementConserveBasis(&s.p, Det("1000").data(), 2, 0, 1.0, 0.0), 1);
  // The 5.0 is a marker: a refused lookup must overwrite it with 0.
  double re = 5.0, im = 5.0;
  WaveFunctionPerturbationPrefactorDet(s.p, Det("1000").data(), 2, 0, &re, &im);
  EXPECT_EQ(re, 0.0);
  EXPECT_EQ(im, 0.0);
  for (const WaveFunctionPerturbationType* b : {&fewer.p, &other.p}) {
    re = im = 5.0;
    WaveFunctionPerturbationDotProduct(s.p, *b, &re, &im);
    EXPECT_EQ(re, 0.0);
    re = im = 5.0;
    WaveFunctionPerturbationDotProductSameBasis(s.p, *b, &re, &im);
    EXPECT_EQ(re, 0.0);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in WaveFunctionPerturbationAddElement: order 1 index 2"), std::string::npos) << out;
  EXPECT_NE(out.find("Error in WaveFunctionPerturbationPrefactorDet: "), std::string::npos);
  EXPECT_NE(out.find("Error in WaveFunctionPerturbationDotProductSameBasis: "), std::string::npos);
}

TEST(WaveFunctionPerturbation, PlaceholdersSayToDo) {
  PerturbationScope s(1, 1);
  WaveFunctionPerturbationType list[3] = {s.p, s.p, s.p};
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionPerturbationOrthogonalize(&s.p, list, 3), 0);
  EXPECT_EQ(WaveFunctionPerturbationAddMultipliedUnionBasis(&s.p, s.p, 2.0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "To do\nTo do\nTo do\nTo do\n");
}

}  // namespace
