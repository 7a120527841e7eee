// Loewdin orthonormalisation of functions on different bases: orthonormal results spanning the
// inputs, Loewdin's symmetric form, storage of their own, inputs untouched, reduction and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "manybody/ortho/loewdin_different_basis.h"
#include "orthonormalize_test_support.h"

namespace {

using orthotest::cplx;
using orthotest::Function;

// The flags set the storage kind of the first and second function; the third is real in every
// case, so even the "complex" case mixes kinds.
struct Case {
  const char* name;
  bool complexFirst;
  bool complexSecond;
};

class LoewdinDifferentBasis : public ::testing::TestWithParam<Case> {};

TEST_P(LoewdinDifferentBasis, OrthonormalSymmetricAndOnOwnStorage) {
  const Case c = GetParam();
  const cplx i1 = c.complexFirst ? cplx(0.3, 0.7) : cplx(1.0, 0.0);
  std::vector<WaveFunctionType> in = {
      Function({{1, 1.0}, {2, 0.5}, {3, i1}}, c.complexFirst),
      Function({{2, 1.0}, {4, c.complexSecond ? cplx(0.0, -2.0) : cplx(2.0, 0.0)}}, c.complexSecond),
      Function({{1, 0.25}, {5, 1.0}}, false)};
  const unsigned n0 = static_cast<unsigned>(in.size());
  // Overlaps of the untouched inputs, stored row by row, to be compared after the call in the same
  // a, b order.
  std::vector<cplx> before;
  for (unsigned a = 0; a < n0; ++a)
    for (unsigned b = 0; b < n0; ++b) before.push_back(orthotest::Overlap(in[a], in[b]));
  std::vector<WaveFunctionType> out(n0);
  unsigned n = n0;
  // n is both input and output: it goes in as the list length and comes back as the number of
  // functions kept.
  ASSERT_EQ(WaveFunctionListSVDOrthogonalizeDifferentBasis(in.data(), out.data(), &n, 1e-12, true), 0);
  // Determinants 3, 4 and 5 each occur in just one input, so the three are independent and none
  // may be dropped.
  ASSERT_EQ(n, n0);
  orthotest::ExpectOrthonormal(out.data(), n, 1e-13);
  for (const WaveFunctionType& psi : in) orthotest::ExpectInSpan(out.data(), n, psi, 1e-13);
  // Loewdin: <phi_a|psi_b> is the Hermitian square root of the overlap matrix.
  for (unsigned a = 0; a < n; ++a)
    for (unsigned b = 0; b < n; ++b) {
      // With phi = psi S^(-1/2), the matrix <phi_a|psi_b> is S^(-1/2) S = S^(1/2), which equals
      // its own conjugate transpose. Gram-Schmidt would pass the orthonormality check too, but
      // gives a triangular matrix here, so this check tells the two methods apart.
      const cplx x = orthotest::Overlap(out[a], in[b]);
      const cplx y = std::conj(orthotest::Overlap(out[b], in[a]));
      EXPECT_NEAR(std::abs(x - y), 0.0, 1e-13) << a << " " << b;
    }
  // Every result holds every determinant of every input, on storage of its own.
  for (unsigned a = 0; a < n; ++a) {
    // The union of {1, 2, 3}, {2, 4} and {1, 5} has five determinants.
    EXPECT_EQ(out[a].N, 5u);
    for (unsigned b = 0; b < n; ++b) {
      EXPECT_NE(out[a].Determinant.get(), in[b].Determinant.get());
      if (b != a) {
        EXPECT_NE(out[a].Determinant.get(), out[b].Determinant.get());
      }
    }
  }
  // Real inputs come back real; the inputs keep their kinds and values.
  if (!c.complexFirst && !c.complexSecond) {
    for (unsigned a = 0; a < n; ++a) EXPECT_EQ(out[a].QComplex, 0u);
  }
  EXPECT_EQ(in[0].QComplex, c.complexFirst ? 1u : 0u);
  EXPECT_EQ(in[2].QComplex, 0u);
  size_t k = 0;
  // Equality without tolerance: the call may not alter the inputs even in the last bit.
  for (unsigned a = 0; a < n0; ++a)
    for (unsigned b = 0; b < n0; ++b, ++k) EXPECT_EQ(orthotest::Overlap(in[a], in[b]), before[k]);
  // Each result owns its determinants, as checked above, so outputs and inputs are released one by
  // one.
  for (WaveFunctionType& f : out) WaveFunctionFree(&f);
  for (WaveFunctionType& f : in) WaveFunctionFree(&f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoewdinDifferentBasis,
                         ::testing::Values(Case{"real", false, false}, Case{"mixed", true, false},
                                           Case{"complex", true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(LoewdinDifferentBasisEdges, DisjointFunctionsAreNormalisedDependentOnesRemoved) {
  std::vector<WaveFunctionType> in = {Function({{1, 3.0}}, false), Function({{6, 4.0}, {7, 3.0}}, false),
                                      Function({{1, 6.0}}, false)};
  std::vector<WaveFunctionType> out(3);
  // Only the first two functions take part. They share no determinant, so the overlap matrix is
  // diagonal (9 and 25) and the method merely rescales: 3/3 = 1 and 4/5 = 0.8.
  unsigned n = 2;
  ASSERT_EQ(WaveFunctionListSVDOrthogonalizeDifferentBasis(in.data(), out.data(), &n, 1e-12, true), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_NEAR(orthotest::CoefficientOf(out[0], 1).real(), 1.0, 1e-15);
  EXPECT_NEAR(orthotest::CoefficientOf(out[1], 6).real(), 0.8, 1e-15);
  EXPECT_NEAR(orthotest::CoefficientOf(out[1], 1).real(), 0.0, 1e-15);
  // The results are released before the next call fills the same records again.
  for (unsigned k = 0; k < n; ++k) WaveFunctionFree(&out[k]);
  // The third is twice the first: one direction goes with the reduction, stays without it.
  std::vector<WaveFunctionType> list = {in[0], in[1], in[2]};
  // n is set again before every call because the previous one overwrote it. Functions 0 and 2 have
  // the overlap block [[9, 18], [18, 36]] with eigenvalues 45 and 0, so one direction is empty.
  n = 3;
  ASSERT_EQ(WaveFunctionListSVDOrthogonalizeDifferentBasis(list.data(), out.data(), &n, 1e-12, true), 0);
  EXPECT_EQ(n, 2u);
  orthotest::ExpectOrthonormal(out.data(), n, 1e-13);
  for (unsigned k = 0; k < n; ++k) WaveFunctionFree(&out[k]);
  n = 3;
  ASSERT_EQ(WaveFunctionListSVDOrthogonalizeDifferentBasis(list.data(), out.data(), &n, 1e-12, false), 0);
  // Three functions in a two-dimensional span cannot be orthonormal, so only the count is checked
  // here.
  EXPECT_EQ(n, 3u);
  for (unsigned k = 0; k < n; ++k) WaveFunctionFree(&out[k]);
  // No functions: nothing to do.
  n = 0;
  EXPECT_EQ(WaveFunctionListSVDOrthogonalizeDifferentBasis(in.data(), out.data(), &n, 1e-12, true), 0);
  EXPECT_EQ(n, 0u);
  // Functions of different mode counts cannot be combined.
  std::vector<WaveFunctionType> odd = {in[0], wftest::MakeWith(4, false, {{wftest::Det(4, {1}), 1.0, 0.0}})};
  // The empty call left n at 0; without this reset the list would count as empty and the mode
  // counts would not be compared.
  n = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionListSVDOrthogonalizeDifferentBasis(odd.data(), out.data(), &n, 1e-12, true), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("fermion and"), std::string::npos);
  // odd[0] was copied from in[0], which the loop below releases, so only odd[1] is released here.
  WaveFunctionFree(&odd[1]);
  for (WaveFunctionType& f : in) WaveFunctionFree(&f);
}

}  // namespace
