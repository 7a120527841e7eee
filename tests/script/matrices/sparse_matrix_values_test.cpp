// The hash index a dense matrix gets when it becomes a sparse-matrix value: its size grows with
// ln(rows * cols), formed without wrapping, and a matrix without elements gets one bit.
#include <gtest/gtest.h>

#include <string>

#include "../../host/script_fixture.h"
#include "script/matrices/sparse_matrix_script.h"

namespace {

class SparseMatrixValues : public ScriptTest {};

TEST_F(SparseMatrixValues, HashBitsFollowTheElementCount) {
  struct Case {
    const char* matrix;
    uint32_t bits;
  } cases[] = {
      {"Matrix.ToUserdata(Matrix.Zero(0))", 1},  // no elements: ln 0 has no whole part
      {"{{0}}", 1},                               // ln 1 = 0
      {"Matrix.Zero(3)", 2},                      // ln 9 = 2.2 -> 2 -> 2.9
      {"Matrix.Zero(10)", 5},                     // ln 100 = 4.6 -> 4 -> 5.8, not 6
      {"Matrix.Zero(32)", 8},                     // ln 1024 = 6.9 -> 6 -> 8.7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matrix);
    Push(std::string("Dovan.MatrixToSparseMatrix(") + c.matrix + ")");
    const SparseMatrixType* S = korvan::TestSparseMatrixValue(L, -1);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->bits, c.bits);
    EXPECT_EQ(S->buckets.size(), size_t(1) << c.bits);
    EXPECT_EQ(S->nnz, 0u);
    lua_pop(L, 1);
  }
}

// Elements that are no finite number are refused: a NaN fails the threshold test and would have
// left the sparse matrix without a trace.
TEST_F(SparseMatrixValues, NonFiniteElementsAreRefused) {
  for (const char* matrix : {"{{1, 0/0}, {0, 2}}", "Matrix.New({{1, 0}, {0, Complex.New(0, 0/0)}})", "{{-1/0}}"}) {
    const std::string error = Run(std::string("Dovan.MatrixToSparseMatrix(") + matrix + ")");
    EXPECT_NE(error.find("Error in Dovan.MatrixToSparseMatrix: element ("), std::string::npos) << matrix;
    EXPECT_NE(error.find(") of the matrix is not a finite number"), std::string::npos) << matrix;
  }
}

}  // namespace
