// Life cycle, element kind and ordering of the block Green's-function records.
#include "greens/block/block_green_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "block_pole_fixtures.h"

// Checks how the block records are allocated, switched between real and complex, sorted, copied
// and freed. The caller sets N, BlockSize and QComplex first; the initialiser then sizes the
// storage from them and fills in the starting values, after which the tests write elements and run
// the other operations. A pole record is one energy followed by its B*B weights, and the constant
// block follows the last record. Status 0 means success and 1 a refusal, whose message on stdout
// is captured.
TEST(BlockRecords, InitialisedListsHoldPolesAndConstantBlock) {
  struct Case {
    uint32_t N, B, QComplex;
    // The count is N*(B*B+1) + B*B elements, doubled for complex ones. N = 3, B = 2 gives 3*5 + 4
    // = 19; N = 2, B = 3 gives 2*10 + 9 = 29 elements, or 58 doubles.
    size_t doubles;
  } cases[] = {{0, 2, 0, 4}, {0, 2, 1, 8}, {3, 2, 0, 19}, {2, 1, 0, 5}, {2, 3, 1, 2 * 29}};
  for (const Case& c : cases) {
    BlockListOfPoles L;
    L.N = c.N;
    L.BlockSize = c.B;
    L.QComplex = c.QComplex;
    // Set beforehand to show that the initialiser resets mu while it keeps the sizes.
    L.mu = 3.0;
    ASSERT_EQ(InitBlockListOfPoles(&L), 0);
    EXPECT_STREQ(L.name, "Block List Of Poles");
    EXPECT_EQ(L.Poles.size(), c.doubles) << c.N << " " << c.B;
    EXPECT_EQ(L.mu, 0.0);
    EXPECT_EQ(L.N, c.N);  // the sizes stay as the caller set them
    for (double x : L.Poles) EXPECT_EQ(x, 0.0);
    // The constant block is the last B*B elements.
    const ptrdiff_t offset = c.QComplex ? L.ComplexA0() - L.ComplexRecord(0) : L.RealA0() - L.RealRecord(0);
    // Pointer differences count elements, not doubles, so one formula serves both kinds: N = 3, B
    // = 2 gives 15. Without poles the constant block starts at offset 0.
    EXPECT_EQ(offset, ptrdiff_t(c.N * (c.B * c.B + 1)));
  }
  // B = 1: energies and weights alternate, the constant last.
  BlockListOfPoles L = RealList(1, {-1.0, 2.0}, {{0.25}, {0.75}}, {5.0});
  EXPECT_EQ(L.Poles, (std::vector<double>{-1.0, 0.25, 2.0, 0.75, 5.0}));
}

TEST(BlockRecords, ChainAndStarStartFromIdentityCoupling) {
  BlockTriDiagonalMatrixType chain;
  chain.N = 3;
  chain.BlockSize = 2;
  ASSERT_EQ(InitBlockTridiagonalMatrix(&chain), 0);
  EXPECT_STREQ(chain.name, "Block Tridiagonal Matrix");
  // Three couplings join four diagonal blocks: 4*4 = 16 diagonal elements and 3*4 = 12 coupling
  // elements. Only the first coupling starts as the identity.
  EXPECT_EQ(chain.BlockSizes, (std::vector<uint32_t>{2, 2, 2, 2}));
  EXPECT_EQ(chain.ARe, std::vector<double>(16, 0.0));
  EXPECT_EQ(chain.BRe, (std::vector<double>{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

  BlockTriDiagonalMatrixType complexChain;
  complexChain.N = 1;
  complexChain.BlockSize = 2;
  complexChain.QComplex = 1;
  ASSERT_EQ(InitBlockTridiagonalMatrix(&complexChain), 0);
  // Complex chains use A and B and leave the real arrays empty. Index 3 is element (1, 1) of the
  // first 2 x 2 block.
  EXPECT_EQ(complexChain.A.size(), 8u);
  ASSERT_EQ(complexChain.B.size(), 4u);
  EXPECT_EQ(complexChain.B[3].re, 1.0);
  EXPECT_TRUE(complexChain.ARe.empty());

  // N = 0: one diagonal block, no coupling, no identity; one block size.
  BlockTriDiagonalMatrixType empty;
  empty.BlockSize = 2;
  ASSERT_EQ(InitBlockTridiagonalMatrix(&empty), 0);
  EXPECT_EQ(empty.ARe.size(), 4u);
  EXPECT_TRUE(empty.BRe.empty());
  EXPECT_EQ(empty.BlockSizes.size(), 1u);

  BlockAndersonMatrixType star;
  star.N = 2;
  star.BlockSize = 2;
  star.QComplex = 1;
  ASSERT_EQ(InitBlockAndersonMatrix(&star), 0);
  EXPECT_STREQ(star.name, "Block Anderson Matrix");
  // The star keeps both kinds in one array of doubles, so complex sizes carry a factor 2: three
  // diagonal blocks of 4 make 12 elements, two couplings make 8. ComplexB views them as complex,
  // and its index 4 opens the second coupling, which starts at zero.
  EXPECT_EQ(star.A.size(), 2u * 12);
  ASSERT_EQ(star.B.size(), 2u * 8);
  EXPECT_EQ(star.ComplexB()[0].re, 1.0);
  EXPECT_EQ(star.ComplexB()[3].re, 1.0);
  EXPECT_EQ(star.ComplexB()[4].re, 0.0);
}

// Element counts are formed in 64 bits: a block of 65536 x 65536 has 2^32 elements, which wrapped
// to 0 in 32 bits, and is refused like a failed allocation.
TEST(BlockRecords, OversizedCountsAreRefused) {
  BlockListOfPoles L;
  L.BlockSize = 65536;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitBlockListOfPoles(&L), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "malloc failed in InitBlockListOfPoles\n");
  EXPECT_TRUE(L.Poles.empty());

  BlockListOfPoles many;
  many.BlockSize = 2;
  // Here each block is small and only the total is too large. With the constant block it is
  // 4500000004, which cut to 32 bits would look like a modest 205032708 elements.
  many.N = 900000000;  // 5 * 9e8 elements pass 2^32
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitBlockListOfPoles(&many), 1);
  // Called only to end the capture; the text isn't compared.
  testing::internal::GetCapturedStdout();

  BlockTriDiagonalMatrixType chain;
  chain.BlockSize = 65536;
  chain.N = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitBlockTridiagonalMatrix(&chain), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "malloc failed in InitBlockTridiagonalMatrix\n");
  // A refused chain doesn't keep its list of block sizes either, so it isn't left half made.
  EXPECT_TRUE(chain.BlockSizes.empty());

  BlockAndersonMatrixType star;
  // 70000 squared is 4.9e9, again above 2^32.
  star.BlockSize = 70000;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitBlockAndersonMatrix(&star), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "malloc failed in InitBlockAndersonMatrix\n");
}

TEST(BlockRecords, NaturalOrbitalFormReportsFailedInnerSteps) {
  BlockNaturalImpurityOrbitalMatrixType M;
  M.BlockSize = 2;
  M.QComplex = 1;
  // For the inner chains the caller sets only N. Block size and element kind are passed down from
  // the outer record, as the checks on val and con show.
  M.val.N = 2;
  M.con.N = 1;
  M.mu = 0.5;
  std::strcpy(M.name, "nio");
  ASSERT_EQ(InitBlockNaturalImpurityOrbitalMatrix(&M), 0);
  EXPECT_EQ(M.val.BlockSize, 2u);
  EXPECT_EQ(M.con.QComplex, 1u);
  EXPECT_EQ(M.val.A.size(), 12u);
  // TMT has four blocks a side, 4*2 = 8, and starts as the identity.
  EXPECT_EQ(M.TMT.Ni, 8u);
  EXPECT_EQ(M.TMT.C(5, 5).re, 1.0);
  EXPECT_EQ(M.A0.Ni, 2u);
  // Unlike the list of poles, this form keeps the name and mu that were set before initialisation.
  EXPECT_STREQ(M.name, "nio");
  EXPECT_EQ(M.mu, 0.5);

  BlockNaturalImpurityOrbitalMatrixType copy;
  ASSERT_EQ(CopyBlockNaturalImpurityOrbitalMatrix(M, &copy), 0);
  EXPECT_STREQ(copy.name, "nio");
  EXPECT_EQ(copy.val.A.size(), 12u);
  EXPECT_EQ(copy.TMT.data, M.TMT.data);

  // A chain that cannot be made: status 1, not 0.
  BlockNaturalImpurityOrbitalMatrixType bad;
  bad.BlockSize = 2;
  // This asks for 4000000001 diagonal blocks of 4 elements. The refusal happens in the inner chain
  // and has to reach the outer status.
  bad.val.N = 4000000000u;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitBlockNaturalImpurityOrbitalMatrix(&bad), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("malloc failed in InitBlockTridiagonalMatrix"),
            std::string::npos);

  // Freeing leaves script-held matrices alone.
  M.A0.QUserdata = 1;
  FreeBlockNaturalImpurityOrbitalMatrix(&M);
  // The 2 x 2 complex matrix still has its 8 doubles because its flag is set. TMT, without the
  // flag, is emptied.
  EXPECT_EQ(M.A0.data.size(), 8u);
  EXPECT_TRUE(M.TMT.data.empty());
  EXPECT_TRUE(M.val.A.empty());
}

TEST(BlockRecords, KindSwitchesRoundTrip) {
  // These values expose a lossy round trip: 1/3 would show rounding, 2e-300 a loss of range and
  // -0.0 a dropped sign. Since -0.0 == 0.0, the last check compares bytes.
  BlockListOfPoles L = RealList(2, {0.3, -1.7}, {{1.0 / 3, -0.0, 2e-300, 7.5}, {0.1, 0.2, 0.3, 0.4}}, {9, 8, 7, 6});
  const std::vector<double> before = L.Poles;
  EXPECT_EQ(MakeComplexBlockListOfPolesReal(&L), 0);  // already real
  EXPECT_EQ(L.Poles, before);
  ASSERT_EQ(MakeRealBlockListOfPolesComplex(&L), 0);
  EXPECT_EQ(L.QComplex, 1u);
  EXPECT_EQ(A0(L, 1, 1).re, 6.0);
  // Asking for the kind the list already has succeeds and changes nothing. A second widening of
  // the data would spoil the round trip below.
  EXPECT_EQ(MakeRealBlockListOfPolesComplex(&L), 0);
  ASSERT_EQ(MakeComplexBlockListOfPolesReal(&L), 0);
  EXPECT_EQ(std::memcmp(L.Poles.data(), before.data(), before.size() * sizeof(double)), 0);  // bit for bit

  BlockListOfPoles C = ComplexList(1, {1.0}, {{2.0}}, {{-3.0}});
  ASSERT_EQ(MakeComplexBlockListOfPolesReal(&C), 0);
  // Going back to real drops the imaginary part: weight 2 - 3i becomes 2. The last entry is the
  // constant, which was not given and is zero.
  EXPECT_EQ(C.Poles, (std::vector<double>{1.0, 2.0, 0.0}));

  BlockTriDiagonalMatrixType chain;
  chain.N = 1;
  chain.BlockSize = 1;
  InitBlockTridiagonalMatrix(&chain);
  chain.ARe = {0.5, -2.25};
  ASSERT_EQ(RealBlockTridiagonalMatrixToComplex(&chain), 0);
  EXPECT_EQ(chain.QComplex, 1u);
  EXPECT_EQ(chain.A[1].re, -2.25);
  EXPECT_EQ(chain.B[0].re, 1.0);
  // An imaginary part that the way back must discard, leaving the original real values.
  chain.A[1].im = 4.0;
  ASSERT_EQ(ComplexBlockTridiagonalMatrixToReal(&chain), 0);
  EXPECT_EQ(chain.ARe, (std::vector<double>{0.5, -2.25}));
  EXPECT_EQ(chain.BRe, (std::vector<double>{1.0}));

  BlockAndersonMatrixType star;
  star.N = 1;
  star.BlockSize = 1;
  InitBlockAndersonMatrix(&star);
  star.A = {1.5, -0.5};
  ASSERT_EQ(RealBlockAndersonMatrixToComplex(&star), 0);
  EXPECT_EQ(star.A, (std::vector<double>{1.5, 0.0, -0.5, 0.0}));
  // Real and imaginary parts alternate, so index 3 is the imaginary part of the second element.
  star.A[3] = 2.0;
  ASSERT_EQ(ComplexBlockAndersonMatrixToReal(&star), 0);
  EXPECT_EQ(star.A, (std::vector<double>{1.5, -0.5}));
  EXPECT_EQ(star.B, (std::vector<double>{1.0}));
}

TEST(BlockRecords, SortingMovesWholeRecords) {
  // Both kinds are run because the size of a record and its comparison function depend on the
  // kind.
  for (uint32_t kind = 0; kind < 2; ++kind) {
    BlockListOfPoles L = RealList(1, {2.0, -1.0, 2.0, 0.0}, {{20}, {-10}, {21}, {0.5}}, {99});
    if (kind) MakeRealBlockListOfPolesComplex(&L);
    ASSERT_EQ(OrderBlockListOfPoles(&L), 0);
    EXPECT_EQ(Energies(L), (std::vector<double>{-1.0, 0.0, 2.0, 2.0}));
    EXPECT_EQ(W(L, 0, 0, 0).re, -10.0);
    EXPECT_EQ(W(L, 1, 0, 0).re, 0.5);
    // Two poles share energy 2.0 and may come out in either order, so only the sum of their
    // weights, 20 + 21 = 41, is checked.
    EXPECT_EQ(W(L, 2, 0, 0).re + W(L, 3, 0, 0).re, 41.0);
    // The constant block isn't a pole and has to stay behind the sorted records, although 99 is
    // the largest number in the list.
    EXPECT_EQ(A0(L, 0, 0).re, 99.0);
  }
  const double a[1] = {1.0}, b[1] = {2.0}, nan[1] = {std::nan("")};
  EXPECT_EQ(OrderBlockListOfPolesCompareReal(a, b), -1);
  EXPECT_EQ(OrderBlockListOfPolesCompareReal(b, a), 1);
  // NaN is neither below nor above 1.0, so the comparison gives 0, as for equal energies.
  EXPECT_EQ(OrderBlockListOfPolesCompareReal(a, nan), 0);
  // Equal real parts with opposite imaginary parts compare as equal: only the real part of the
  // energy decides.
  const Complex16 x{1.0, 5.0}, y{1.0, -5.0};
  EXPECT_EQ(OrderBlockListOfPolesCompareComplex(&x, &y), 0);
}

TEST(BlockRecords, CopiesAreDeep) {
  BlockListOfPoles L = RealList(2, {1.0}, {{1, 2, 3, 4}}, {5, 6, 7, 8});
  std::strcpy(L.name, "source");
  L.mu = -0.25;
  BlockListOfPoles C;
  ASSERT_EQ(CopyBlockListOfPoles(L, &C), 0);
  EXPECT_STREQ(C.name, "source");
  EXPECT_EQ(C.mu, -0.25);
  EXPECT_EQ(C.Poles, L.Poles);
  // Writing to the copy must leave the source alone, which fails if the two share storage.
  C.RealRecord(0)[1] = 100.0;
  EXPECT_EQ(L.RealRecord(0)[1], 1.0);

  BlockListOfPoles D;
  // A void pointer as destination must give the same copy as the typed call.
  void* untyped = &D;
  ASSERT_EQ(CopyBlockListOfPoles(L, untyped), 0);
  EXPECT_EQ(D.Poles, L.Poles);

  BlockTriDiagonalMatrixType chain, copy;
  chain.N = 2;
  chain.BlockSize = 2;
  InitBlockTridiagonalMatrix(&chain);
  // Changed after initialisation, so a copy that rebuilt the sizes from BlockSize would hold 2, 2,
  // 2 instead of 2, 2, 1.
  chain.BlockSizes[2] = 1;
  chain.mu = 0.75;
  ASSERT_EQ(CopyBlockTridiagonalMatrix(chain, &copy), 0);
  EXPECT_EQ(copy.BlockSizes, (std::vector<uint32_t>{2, 2, 1}));
  EXPECT_EQ(copy.BRe, chain.BRe);
  EXPECT_EQ(copy.mu, 0.75);
  EXPECT_STREQ(copy.name, "Block Tridiagonal Matrix");
}
