// Construction and release of the Blok chain, star and pair records.
#include "programs/blok/blok_records.h"

#include <gtest/gtest.h>

#include <string>

// Follows the Blok chain, star and pair records through construction and release. The caller sets
// N first; an Init routine then sizes a to N blocks and b to N-1 couplings, and the matching Free
// routine empties them again. The full constructors also shape and fill the blocks, while the
// frame constructors leave each one empty for the caller to shape. N = 0 is answered with 2
// instead of a record.
TEST(BlokRecords, ConstructorsShapeTheirBlocks) {
  BlokTriDiagonalMatrixType C;
  C.N = 3;
  ASSERT_EQ(InitIdentityBlokTriDiagonalMatrix(&C, 2, 1), 0);
  EXPECT_STREQ(C.name, "I_Matrix");
  ASSERT_EQ(C.a.size(), 3u);
  ASSERT_EQ(C.b.size(), 2u);
  for (const MatrixType& a : C.a) {
    EXPECT_STREQ(a.name, "I_Matrix");
    ASSERT_EQ(a.Ni, 2);
    ASSERT_EQ(a.complex, 1);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(a.re[i][j], i == j ? 1.0 : 0.0);
        EXPECT_EQ(a.im[i][j], 0.0);
      }
  }
  // In an identity chain only the diagonal blocks are identities; the couplings are zero and keep
  // the plain name.
  for (const MatrixType& b : C.b) {
    EXPECT_STREQ(b.name, "Matrix");
    EXPECT_EQ(b.Nj, 2);
    for (double v : b.re.block) EXPECT_EQ(v, 0.0);
  }
  FreeBlokTriDiagonalMatrix(&C);
  EXPECT_TRUE(C.a.empty());
  EXPECT_FALSE(BlokRecordHoldsBlocks(C));
  // A second release of an emptied record must do no harm.
  FreeBlokTriDiagonalMatrix(&C);

  BlokAndersonMatrixType S;
  S.N = 1;  // one block, no coupling
  ASSERT_EQ(InitBlokAndersonMatrix(&S, 3, 0), 0);
  EXPECT_STREQ(S.name, "Matrix");
  EXPECT_EQ(S.a.size(), 1u);
  EXPECT_TRUE(S.b.empty());
  EXPECT_TRUE(BlokRecordHoldsBlocks(S));
  FreeBlokAndersonMatrix(&S);

  BlokTriDiagonalMatrixType F;
  F.N = 2;
  ASSERT_EQ(InitFrameBlokTriDiagonalMatrix(&F), 0);
  EXPECT_EQ(F.a.size(), 2u);
  EXPECT_EQ(F.b.size(), 1u);
  EXPECT_EQ(F.a[0].ElementCount(), 0u);
  FreeFrameBlokTriDiagonalMatrix(&F);
  EXPECT_TRUE(F.a.empty());
}

TEST(BlokRecords, NoBlocksGivesTwo) {
  BlokTriDiagonalMatrixType C;
  std::snprintf(C.name, sizeof C.name, "old");
  EXPECT_EQ(InitBlokTriDiagonalMatrix(&C, 2, 0), 2);
  // The name is replaced even though the call returns 2, so "old" must be gone.
  EXPECT_STREQ(C.name, "Matrix");
  EXPECT_EQ(InitIdentityBlokTriDiagonalMatrix(&C, 2, 0), 2);
  EXPECT_STREQ(C.name, "I_Matrix");
  EXPECT_EQ(InitFrameBlokTriDiagonalMatrix(&C), 2);
  EXPECT_TRUE(C.a.empty());
  FreeBlokTriDiagonalMatrix(&C);
  BlokAndersonMatrixType S;
  EXPECT_EQ(InitIdentityBlokAndersonMatrix(&S, 1, 0), 2);
  EXPECT_EQ(InitFrameBlokAndersonMatrix(&S), 2);

  BlokDoubleTriDiagonalMatrixType P;
  P.val.N = 2;
  // One empty chain is enough to refuse the whole pair, and that is found out before val gets its
  // two blocks.
  P.con.N = 0;
  EXPECT_EQ(InitBlokDoubleTriDiagonalMatrix(&P, 1, 0), 2);
  EXPECT_TRUE(P.val.a.empty());  // nothing built for val
  EXPECT_EQ(InitFrameBlokDoubleTriDiagonalMatrix(&P), 2);
  EXPECT_EQ(InitIdentityBlokDoubleTriDiagonalMatrix(&P, 1, 0), 2);
  EXPECT_STREQ(P.name, "I_Matrix");
}

TEST(BlokRecords, PairLifeCycle) {
  BlokDoubleTriDiagonalMatrixType P;
  P.val.N = 2;
  P.con.N = 3;
  P.Ef = 0.5;
  P.Epsilon = 1e-3;
  // a0 is set up by the caller; the pair's constructor and release work on val and con and leave
  // it alone.
  P.a0.Ni = P.a0.Nj = 1;
  ASSERT_EQ(InitMatrix(&P.a0), 0);
  ASSERT_EQ(InitIdentityBlokDoubleTriDiagonalMatrix(&P, 2, 0), 0);
  EXPECT_STREQ(P.name, "I_Matrix");
  EXPECT_STREQ(P.val.name, "I_Matrix");
  EXPECT_EQ(P.con.a.size(), 3u);
  EXPECT_EQ(P.con.b.size(), 2u);
  EXPECT_EQ(FreeBlokDoubleTriDiagonalMatrix(&P), 0);
  EXPECT_STREQ(P.name, "free");
  EXPECT_EQ(P.Ef, 0.0);
  EXPECT_EQ(P.Epsilon, 0.0);
  EXPECT_TRUE(P.val.a.empty());
  EXPECT_TRUE(P.con.b.empty());
  EXPECT_EQ(P.a0.Ni, 1);  // not the pair's to release
  EXPECT_EQ(FreeBlokDoubleTriDiagonalMatrix(&P), 0);

  // N of both chains survives the release, so the pair can be built again without setting the
  // sizes: val gets its 2 blocks back.
  ASSERT_EQ(InitFrameBlokDoubleTriDiagonalMatrix(&P), 0);
  EXPECT_STREQ(P.name, "Matrix");
  EXPECT_EQ(P.val.a.size(), 2u);
  EXPECT_EQ(FreeFrameBlokDoubleTriDiagonalMatrix(&P), 0);
  EXPECT_STREQ(P.name, "free");
}
