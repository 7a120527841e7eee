// Native parts of the response-function script forms that scripts cannot reach: the variable-grid
// reader given another block form, the window estimate of block forms, the bounded widened grid,
// the dense matrix of a star and the rotation of a block star.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <string>

#include "greens/response/response_function_library.h"
#include "greens/response/response_function_spectra.h"
#include "greens/response/response_tables.h"
#include "host/interpreter.h"
#include "host/script_error.h"

namespace {

int ReadWithGrid(lua_State* L) {
  const double grid[2] = {0.0, 1.0};
  luaL_checkBlockListOfPolesVariableGrid(L, 1, grid, 2);
  return 0;
}

TEST(ResponseTables, VariableGridReaderRefusesOtherBlockForms) {
  lua_State* L = korvan::OpenInterpreter();
  const char* chunk = "return {{{{1, 0}, {0, 1}}}, {}, type = 'Tri', mu = 0}";
  ASSERT_EQ(luaL_dostring(L, chunk), 0);
  lua_pushcfunction(L, &korvan::LuaProtected<ReadWithGrid>);
  lua_insert(L, -2);
  testing::internal::CaptureStdout();
  ASSERT_NE(lua_pcall(L, 1, 0, 0), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("not yet implemented BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid"), std::string::npos);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("can not be read with a \"SuggestedGrid\""), std::string::npos);
  lua_close(L);
}

// A 2 x 2 block chain with N = 2: the Gershgorin discs of the rows of A_1 and A_2 with their couplings.
TEST(ResponseTables, BlockChainWindowFromGershgorinDiscs) {
  ResponsefunctionType G;
  auto* c = ResponsefunctionHold<BlockTriDiagonalMatrixType>(&G, 'T');
  c->N = 2;
  c->BlockSize = 2;
  ASSERT_EQ(InitBlockTridiagonalMatrix(c), 0);
  const double A1[4] = {1, 0.5, 0.5, -2}, A2[4] = {3, 0, 0, 0}, B1[4] = {0.25, 0, 0, -0.75};
  for (int e = 0; e < 4; ++e) {
    c->ARe[4 + e] = A1[e];
    c->ARe[8 + e] = A2[e];
    c->BRe[4 + e] = B1[e];
  }
  double lo = 0, hi = 0;
  ResponseFunctionEstimateEminAndEmaxPole(&G, &lo, &hi);
  // Rows of A_1: 1 +- (0.5 + 0.25), -2 +- (0.5 + 0.75); rows of A_2: 3 +- 0.25, 0 +- 0.75.
  EXPECT_DOUBLE_EQ(lo, -3.25);
  EXPECT_DOUBLE_EQ(hi, 3.25);
}

TEST(ResponseTables, WidenedGridBeyondThePointCountIsRefused) {
  ResponsefunctionType G;
  auto* p = ResponsefunctionHold<ListOfPoles>(&G, 'L');
  ASSERT_EQ(InitListOfPoles(p), 0);
  SpectraTypeArray S;
  EXPECT_THROW(ResponseFunctionToSpectra(&G, &S, 0.0, -1.0, 1.0, 1e6, 0.0, 1000), korvan::ScriptError);
  EXPECT_EQ(ResponseFunctionToSpectra(&G, &S, 0.0, -1.0, 1.0, 0.1, 0.0, 200), 0);
  ASSERT_EQ(S.N, 1);
  EXPECT_EQ(S.Spectrum[0].NE, 200);
  EXPECT_DOUBLE_EQ(S.Spectrum[0].EminPole, -1.4);
}

TEST(ResponseTables, DenseMatrixOfAStar) {
  ResponsefunctionType G;
  auto* s = ResponsefunctionHold<AndersonMatrixType>(&G, 'A');
  s->N = 3;
  ASSERT_EQ(InitAndersonMatrix(s), 0);
  s->a = {0.5, 1, 2, 3};
  s->b = {0.7, 0.2, 0.3};
  s->mu = 0.1;
  CompactMatrixType M;
  ASSERT_EQ(ResponseFunctionToCompactMatrix(&G, &M, true, 0.0), 0);
  ASSERT_EQ(M.Ni, 3u);
  const double expected[9] = {1, 0.2, 0.3, 0.2, 2, 0, 0.3, 0, 3};
  for (int e = 0; e < 9; ++e) EXPECT_EQ(M.data[e], expected[e]);
  EXPECT_EQ(M.a0, 0.5);
  EXPECT_EQ(M.b0, 0.7);
  EXPECT_EQ(M.mu, 0.1);
}

// Rotating a block star gives its poles (tag 'L') with every weight conj(U) W U^T: the trace of the
// weights is kept by a unitary U.
TEST(ResponseTables, RotationOfABlockStarGivesPoles) {
  ResponsefunctionType G;
  auto* s = ResponsefunctionHold<BlockAndersonMatrixType>(&G, 'a');
  s->N = 2;
  s->BlockSize = 2;
  ASSERT_EQ(InitBlockAndersonMatrix(s), 0);
  const double A1[4] = {0, 0.1, 0.1, 1}, A2[4] = {2, 0, 0, -1}, B1[4] = {0.3, 0.1, 0, 0.4};
  for (int e = 0; e < 4; ++e) {
    s->A[4 + e] = A1[e];
    s->A[8 + e] = A2[e];
    s->B[4 + e] = B1[e];
  }
  CompactMatrixType U;
  U.Ni = U.Nj = 2;
  ASSERT_EQ(InitCompactMatrix(&U), 0);
  const double c = std::cos(0.3), sn = std::sin(0.3);
  U.data = {c, -sn, sn, c};
  ResponsefunctionType R;
  ASSERT_EQ(BlockResponseFunctionRotate(&G, &U, &R), 0);
  ASSERT_EQ(R.type, 'L');
  const BlockListOfPoles* P = R.Record<BlockListOfPoles>();
  ASSERT_NE(P, nullptr);
  double trace = 0.0;
  for (uint32_t i = 0; i < P->N; ++i) trace += P->RealRecord(i)[1] + P->RealRecord(i)[4];
  EXPECT_NEAR(trace, 2.0, 1e-12);  // B[0] is the unit block
}

}  // namespace
