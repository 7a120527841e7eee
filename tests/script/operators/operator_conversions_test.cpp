// What script values cannot show: the arrays of a CSRMatrix_Type value, and the storage kind and
// script ownership of chopped and copied matrices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../host/script_fixture.h"
#include "numeric/compact_matrix.h"
#include "numeric/linalg.h"
#include "script/matrices/matrix_script.h"

namespace {

class OperatorConversions : public ScriptTest {};

TEST_F(OperatorConversions, SparseMatrixOfAHoppingHamiltonian) {
  // H = a+_0 a_1 + a+_1 a_0 + 2 n_1 on |10> and |01>: [[0, 1], [1, 2]].
  Push(R"lua(Tobrek.OperatorToCSRMatrix(
      NewOperator("Cr", 2, 0) * NewOperator("An", 2, 1) + NewOperator("Cr", 2, 1) * NewOperator("An", 2, 0)
        + 2 * NewOperator("Number", 2, 1, 1),
      NewWavefunction(2, 0, {{"10", 1}, {"01", 1}})))lua");
  auto* A = static_cast<LinAlg::CSRMatrix<double>*>(luaL_testudata(L, -1, "CSRMatrix_Type"));
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->values, (std::vector<double>{1, 1, 2}));
  EXPECT_EQ(A->colIndex, (std::vector<unsigned>{1, 0, 1}));
  EXPECT_EQ(A->rowStart, (std::vector<unsigned>{0, 1, 3}));
  // As a linear map it multiplies like the dense matrix.
  std::vector<double> y;
  A->Evaluate({1.0, -1.0}, y);
  EXPECT_EQ(y, (std::vector<double>{-1.0, -1.0}));
  lua_pop(L, 1);
}

TEST_F(OperatorConversions, SparseMatrixNeedsTheModesOfTheBasis) {
  // An operator on 20 modes wrote its ladders past the one byte of each 4-mode determinant; one on
  // 4 modes read a 20-mode basis as if its modes above 3 were empty.
  ASSERT_EQ(Run(R"lua(
    H20 = NewOperator(20, 0, {{19, -0, 1}, {0, -19, 1}, {18, 17, -1, -0, 1}})
    H4 = NewOperator(4, 0, {{0, -2, -1}, {2, -0, -1}})
    psi4 = NewWavefunction(4, 0, {{"1100", 1}, {"1010", 1}})
    psi20 = NewWavefunction(20, 0, {{"11000000000000000000", 1}})
  )lua"),
            "");
  EXPECT_NE(Run("Tobrek.OperatorToCSRMatrix(H20, psi4)")
                .find("Error in OperatorToCSRMatrix: the operator acts on 20 fermion and 0 boson modes, the wave "
                      "function has 4 and 0\n"),
            std::string::npos);
  EXPECT_NE(Run("Tobrek.OperatorToCSRMatrix(H4, psi20)")
                .find("Error in OperatorToCSRMatrix: the operator acts on 4 fermion and 0 boson modes, the wave "
                      "function has 20 and 0\n"),
            std::string::npos);
  EXPECT_EQ(Run("Tobrek.OperatorToCSRMatrix(H4, psi4)"), "");
}

TEST_F(OperatorConversions, ChoppedMatricesTurnRealAndStayOwned) {
  struct Case {
    const char* expression;
    bool complex;
  };
  const Case cases[] = {
      {"Chop(Matrix.ToUserdata({{1, Complex.New(2, 1e-10)}, {3, 4}}), 1e-9)", false},
      {"Chop(Matrix.ToUserdata({{1, Complex.New(2, 0.5)}, {3, 4}}), 0.5)", true},
      {"Chop(Matrix.ToUserdata({{1, Complex.New(2, 0.4)}, {3, 4}}), 0.5)", false},
      {"Copy(Matrix.ToUserdata({{1, Complex.New(2, 1e-10)}, {3, 4}}))", true},
      {"Chop(Matrix.ToUserdata({{1, 2}, {3, 4}}), 2)", false},
  };
  for (const Case& c : cases) {
    Push(c.expression);
    const CompactMatrixType* M = korvan::TestMatrixValue(L, -1);
    ASSERT_NE(M, nullptr) << c.expression;
    EXPECT_EQ(M->QComplex != 0, c.complex) << c.expression;
    EXPECT_EQ(M->QUserdata, 1) << c.expression;
    EXPECT_EQ(M->Ni, 2u);
    EXPECT_EQ(M->Nj, 2u);
    lua_pop(L, 1);
  }
  Push("Chop(Matrix.ToUserdata({{1, Complex.New(2, 1e-10)}, {1e-10, 4}}), 1e-9)");
  const CompactMatrixType* M = korvan::TestMatrixValue(L, -1);
  EXPECT_EQ(M->data, (std::vector<double>{1, 2, 0, 4}));
  lua_pop(L, 1);
}

}  // namespace
