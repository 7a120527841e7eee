// Constructors and release of the chain, star, pole-list and two-chain records.
#include "greens/chains/green_records.h"

#include <gtest/gtest.h>

#include <string>

#include "greens/chains/green_evaluation.h"

// Checks the life cycle of the records: the caller sets the sizes, an Init call allocates the
// arrays and writes name, constant and prefactor, and a Free call empties the arrays. A chain of N
// sites holds N + 1 entries in a and N in b, since index 0 carries the constant and the prefactor.
// A refused size returns 2, prints a message and leaves the arrays empty.
TEST(GreenRecords, PlainConstructorsSetConstantAndPrefactor) {
  TriDiagonalMatrixType chain;
  chain.N = 3;
  ASSERT_EQ(InitTriDiagonalMatrix(&chain), 0);
  EXPECT_STREQ(chain.name, "Matrix");
  EXPECT_EQ(chain.a.size(), 4u);
  EXPECT_EQ(chain.b.size(), 3u);
  EXPECT_EQ(chain.a[0], 0.0);
  EXPECT_EQ(chain.b[0], 1.0);

  TriDiagonalMatrixType empty;
  empty.N = 0;
  ASSERT_EQ(InitTriDiagonalMatrix(&empty), 0);
  EXPECT_EQ(empty.a.size(), 1u);
  EXPECT_EQ(EvaluateTriDiagonalMatrix(&empty, 0.3, 0.1).re, 0.0);

  ListOfPoles poles;
  poles.N = 2;
  // Init overwrites this value with 0, so A0 has to be set after the call.
  poles.A0 = 5.0;
  ASSERT_EQ(InitListOfPoles(&poles), 0);
  EXPECT_STREQ(poles.name, "List of Poles");
  EXPECT_EQ(poles.A0, 0.0);
  FreeListOfPoles(&poles);
  EXPECT_EQ(poles.N, 2u);  // sizes stay
  EXPECT_TRUE(poles.a.empty());
}

TEST(GreenRecords, IdentityChainIsOneLevelAtOne) {
  TriDiagonalMatrixType chain;
  chain.N = 3;
  ASSERT_EQ(InitIdentityTriDiagonalMatrix(&chain), 0);
  EXPECT_STREQ(chain.name, "I_Matrix");
  EXPECT_EQ(chain.a, (std::vector<double>{0, 1, 1, 1}));
  EXPECT_EQ(chain.b, (std::vector<double>{1, 0, 0}));
  // The hoppings are zero, so G(z) = 1/(z - 1).
  Complex16 g = EvaluateTriDiagonalMatrix(&chain, 3.0, 2.0);
  // gamma = 2 enters halved, so z = 3 + i and z - 1 = 2 + i, which gives G = 0.4 - 0.2i.
  Complex16 expect = 1.0 / Complex16{2.0, 1.0};
  EXPECT_NEAR(g.re, expect.re, 1e-15);
  EXPECT_NEAR(g.im, expect.im, 1e-15);
}

TEST(GreenRecords, RefusedSizes) {
  TriDiagonalMatrixType chain;
  chain.N = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitIdentityTriDiagonalMatrix(&chain), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initialized a TriDiagonalMatrix with size zero.\n");
  EXPECT_TRUE(chain.a.empty());

  AndersonMatrixType star;
  star.N = 0;
  // Size zero is accepted for a star, unlike for the chain above.
  EXPECT_EQ(InitIdentityAndersonMatrix(&star), 0);

  DoubleTriDiagonalMatrixType two;
  two.val.N = 3;
  two.con.N = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitDoubleTriDiagonalMatrix(&two), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in InitDoubleTriDiagonalMatrix M->val.N=3 M->con.N=0\n");
  // One zero size refuses the whole record, so val must not be left allocated although its own
  // size is valid.
  EXPECT_TRUE(two.val.a.empty());
}

TEST(GreenRecords, TwoChainRecordLifeCycle) {
  DoubleTriDiagonalMatrixType two;
  two.val.N = 2;
  two.con.N = 3;
  // Unlike A0 of a pole list, Epsilon survives Init and may be set beforehand; Free clears it.
  two.Epsilon = 0.5;
  ASSERT_EQ(InitIdentityDoubleTriDiagonalMatrix(&two), 0);
  EXPECT_STREQ(two.name, "I_Matrix");
  EXPECT_EQ(two.Epsilon, 0.5);  // left to the conversions
  EXPECT_EQ(two.b0, 1.0);
  EXPECT_EQ(two.con.a.size(), 4u);
  two.mu = 1.0;
  FreeDoubleTriDiagonalMatrix(&two);
  EXPECT_STREQ(two.name, "free");
  EXPECT_EQ(two.mu, 0.0);
  EXPECT_EQ(two.Epsilon, 0.0);
  EXPECT_EQ(two.a0, 0.0);
  EXPECT_EQ(two.b0, 0.0);
  EXPECT_TRUE(two.val.a.empty());
  EXPECT_TRUE(two.con.b.empty());
}
