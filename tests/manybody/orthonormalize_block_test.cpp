// Gram-Schmidt on blocks sharing one basis: dependent members become zero and keep their place,
// earlier blocks stay untouched, the 2^-26 cut-off, and mixed kinds.
#include <gtest/gtest.h>

#include <cmath>

#include "manybody/ortho/orthonormalize.h"
#include "orthonormalize_test_support.h"

namespace {

using namespace orthotest;

// Blocks of wave functions over one shared basis are orthonormalised in place, and the results are
// checked by overlaps, by single coefficients and against copies taken beforehand. Members are
// handled in order, so a later one loses its projections on those before it and becomes zero if
// nothing is left. The generator given to SharedBasis receives the member k from 0 and the
// determinant e from 1. The single-block, whole-list and last-block entries are all exercised.
TEST(BlockOrthonormalize, DependentMembersBecomeZero) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    // Members 0 and 2 equal, member 1 independent; 20000 determinants (two pages).
    std::vector<WaveFunctionType> block = SharedBasis(3, 20000, complex, [complex](unsigned k, unsigned e) {
      if (k == 1) return cplx(std::cos(0.5 * e), 0.0);
      return cplx(std::sin(0.1 * e), complex ? std::cos(0.2 * e) : 0.0);
    });
    // The call overwrites its block, so the span check below needs copies of the input.
    const std::vector<WaveFunctionType> input = DeepCopies(block.data(), 3);
    ASSERT_EQ(BlockWaveFunctionOrthonormalizeSameBasis(block.data(), 3), 0);
    // Two members are checked here because the third is zero and could not pass as normalised.
    ExpectOrthonormal(block.data(), 2, 1e-12);
    // Compared exactly: a rounding residue left in place of a true zero would fail here.
    EXPECT_EQ(Overlap(block[2], block[2]).real(), 0.0);
    EXPECT_EQ(block[2].N, 20000u);
    for (const WaveFunctionType& psi : input) ExpectInSpan(block.data(), 2, psi, 1e-12);
  }
}

TEST(BlockOrthonormalize, LastBlockAgainstEarlierBlocks) {
  // Block 0 orthonormal: |1>, |2>. Block 1: a copy of |2>, then |2> + |3>, then i|4> + |1>.
  std::vector<WaveFunctionType> all = SharedBasis(5, 4, true, [](unsigned k, unsigned e) {
    switch (k) {
      case 0: return cplx(e == 1);
      case 1: return cplx(e == 2);
      case 2: return cplx(e == 2);
      case 3: return cplx(e == 2 || e == 3);
      default: return e == 4 ? cplx(0.0, 1.0) : cplx(e == 1);
    }
  });
  // Both blocks point into one array: members 0 and 1, then 2 and 3. Member 4 lies behind the last
  // block and shows whether the call runs past its end.
  WaveFunctionType* list[2] = {&all[0], &all[2]};
  ASSERT_EQ(ListOfBlockWaveFunctionsOrthonormalizeLastBlockSameBasis(list, 2, 2), 0);
  // Only the first blockSize = 2 members of the last block are treated.
  EXPECT_EQ(Overlap(all[2], all[2]).real(), 0.0);
  // |2> + |3> loses its projection on |2> from block 0, which leaves |3> with norm 1.
  EXPECT_NEAR(std::abs(CoefficientOf(all[3], 3) - 1.0), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(CoefficientOf(all[3], 2)), 0.0, 1e-15);
  // Had member 4 been treated, its projection on |1> would be gone and this coefficient would be
  // 0, not 1.
  EXPECT_NEAR(std::abs(CoefficientOf(all[4], 1) - 1.0), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(CoefficientOf(all[0], 1) - 1.0), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(CoefficientOf(all[1], 2) - 1.0), 0.0, 1e-15);

  // The whole-list form on unnormalised blocks gives one orthonormal set of the nonzero members.
  std::vector<WaveFunctionType> mixed = SharedBasis(4, 6, false, [](unsigned k, unsigned e) {
    return cplx(std::sin(1.0 + k * 0.7 * e) + (k == 3 ? 0.1 * e : 0.0));
  });
  // Member 2 becomes complex while its neighbours stay real, so the second block mixes both kinds
  // of storage.
  ASSERT_EQ(MakeComplexWaveFunctionFromReal(&mixed[2], mixed[2]), 0);
  // The imaginary part must be nonzero, or the projection of member 3 on this member would have no
  // imaginary part.
  for (unsigned e = 1; e <= 6; ++e) WaveFunctionIm(mixed[2], e) = 0.3 * e;
  WaveFunctionType* blocks[2] = {&mixed[0], &mixed[2]};
  const std::vector<WaveFunctionType> input = DeepCopies(mixed.data(), 4);
  ASSERT_EQ(ListOfBlockWaveFunctionsOrthonormalizeSameBasis(blocks, 2, 2), 0);
  ExpectOrthonormal(mixed.data(), 4, 1e-13);
  for (const WaveFunctionType& psi : input) ExpectInSpan(mixed.data(), 4, psi, 1e-13);
  EXPECT_EQ(mixed[3].QComplex, 1u);  // turned complex by its projection on a complex member
}

TEST(BlockOrthonormalize, CutOffAtTwoToTheMinus26) {
  // This is 2^-26. Member 0 is (1, 0) and member 1 is (1, bound), so the projection leaves (0,
  // bound). A remainder of exactly the bound is kept and scaled to 1, while the next smaller
  // double is set to zero.
  const double bound = 1.4901161193847656e-8;
  for (bool complex : {false, true}) {
    std::vector<WaveFunctionType> block = SharedBasis(2, 2, complex, [bound](unsigned k, unsigned e) {
      return cplx(e == 1 ? 1.0 : (k == 0 ? 0.0 : bound));
    });
    std::vector<WaveFunctionType> below = SharedBasis(2, 2, complex, [bound](unsigned k, unsigned e) {
      return cplx(e == 1 ? 1.0 : (k == 0 ? 0.0 : std::nextafter(bound, 0.0)));
    });
    ASSERT_EQ(BlockWaveFunctionOrthonormalizeSameBasis(block.data(), 2), 0);
    ASSERT_EQ(BlockWaveFunctionOrthonormalizeSameBasis(below.data(), 2), 0);
    EXPECT_DOUBLE_EQ(CoefficientOf(block[1], 2).real(), 1.0);
    EXPECT_EQ(Overlap(below[1], below[1]).real(), 0.0);
  }
}

TEST(BlockOrthonormalize, ConjugatedEarlierMemberAndEmptyArguments) {
  // The overlap must conjugate the earlier member: conj(i) * 1 = -i, and 1 - (-i) * i = 0. Without
  // the conjugate the remainder would be 1 - i * i = 2, and member 1 would survive.
  std::vector<WaveFunctionType> block =
      SharedBasis(2, 1, true, [](unsigned k, unsigned) { return k == 0 ? cplx(0.0, 1.0) : cplx(1.0); });
  ASSERT_EQ(BlockWaveFunctionOrthonormalizeSameBasis(block.data(), 2), 0);
  EXPECT_EQ(Overlap(block[1], block[1]).real(), 0.0);
  // Normalising keeps the phase, so member 0 stays i and is not rotated to 1.
  EXPECT_NEAR(std::abs(CoefficientOf(block[0], 1) - cplx(0.0, 1.0)), 0.0, 1e-15);

  // A zero count makes the call a successful no-op, even with a null pointer.
  EXPECT_EQ(BlockWaveFunctionOrthonormalizeSameBasis(nullptr, 0), 0);
  EXPECT_EQ(ListOfBlockWaveFunctionsOrthonormalizeSameBasis(nullptr, 0, 3), 0);
  EXPECT_EQ(ListOfBlockWaveFunctionsOrthonormalizeSameBasis(nullptr, 3, 0), 0);
  EXPECT_EQ(ListOfBlockWaveFunctionsOrthonormalizeLastBlockSameBasis(nullptr, 3, 0), 0);
}

}  // namespace
