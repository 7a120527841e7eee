// Tobrek.SparseOperator: the printed matrix arrays, the printed block Lanczos trial (checked as a
// block Lanczos run: orthonormal blocks, A_i = Q_i^T H Q_i, Q_0 B_0 = the fixed start block) and
// the returned CSR matrix, which is the operator's matrix on the basis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../../host/script_fixture.h"
#include "numeric/linalg.h"

namespace {

using PrintedBlock = std::vector<std::vector<double>>;  // rows of one printed matrix

struct PrintedTrial {
  std::vector<std::string> head;  // the three lines of the matrix arrays
  std::vector<PrintedBlock> A, B, T;
};

std::vector<std::string> TrialLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The printed blocks of one list: rows of tab-ended numbers, each block closed by an empty line.
PrintedTrial ParseTrial(const std::string& out) {
  PrintedTrial t;
  const std::vector<std::string> lines = TrialLines(out);
  std::vector<PrintedBlock>* list = nullptr;
  PrintedBlock block;
  for (const std::string& line : lines) {
    if (line == "A:" || line == "B:" || line == "T:") {
      list = line == "A:" ? &t.A : line == "B:" ? &t.B : &t.T;
      continue;
    }
    if (list == nullptr) {
      if (line.rfind("A ", 0) == 0 || line.rfind("AJ", 0) == 0 || line.rfind("AI", 0) == 0) t.head.push_back(line);
      continue;
    }
    if (line.empty()) {
      list->push_back(block);
      block.clear();
      continue;
    }
    if (line.rfind("Complete deflation", 0) == 0) continue;
    std::vector<double> row;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, '\t');) {
      row.push_back(std::stod(field));
      // Column-major blocks print every element as "%.16E".
      char again[64];
      std::snprintf(again, sizeof again, "%.16E", row.back());
      EXPECT_EQ(field, again);
    }
    EXPECT_EQ(line.back(), '\t') << line;
    block.push_back(row);
  }
  return t;
}

// Column c of the printed 6 x 2 (or N x 2) blocks.
double ColumnDot(const PrintedBlock& X, unsigned a, const PrintedBlock& Y, unsigned b) {
  double s = 0;
  for (size_t r = 0; r < X.size(); ++r) s += X[r][a] * Y[r][b];
  return s;
}

class SparseOperatorScript : public ScriptTest {
 protected:
  void Define(const std::string& dets) {
    // A real symmetric two-electron Hamiltonian on four modes: hopping on a ring, on-site
    // energies and one pair interaction; its values print exactly with one decimal.
    ASSERT_EQ(Run(R"lua(
      local function hop(i, j, t)
        return t * (NewOperator("Cr", 4, i) * NewOperator("An", 4, j) + NewOperator("Cr", 4, j) * NewOperator("An", 4, i))
      end
      H = hop(0, 1, -1) + hop(1, 2, -0.5) + hop(2, 3, -1) + hop(3, 0, 1.5) + 0.5 * NewOperator("Number", 4, 1, 1)
          + 2 * NewOperator("Number", 4, 2, 2) + 3 * NewOperator("Number", 4, 0, 0) * NewOperator("Number", 4, 3, 3)
      psi = NewWavefunction(4, 0, {)lua" + dets + "})"),
              "");
  }

  // Runs SparseOperator and checks the returned matrix against OperatorToCSRMatrix and the dense
  // OperatorToMatrix; returns the printed text.
  std::string RunTrial(unsigned N) {
    testing::internal::CaptureStdout();
    Push("Tobrek.SparseOperator(H, psi)");
    const std::string out = testing::internal::GetCapturedStdout();
    const auto* A = static_cast<const LinAlg::CSRMatrix<double>*>(luaL_testudata(L, -1, "CSRMatrix_Type"));
    EXPECT_NE(A, nullptr);
    if (A == nullptr) return out;
    Push("Tobrek.OperatorToCSRMatrix(H, psi)");
    const auto* C = static_cast<const LinAlg::CSRMatrix<double>*>(luaL_testudata(L, -1, "CSRMatrix_Type"));
    EXPECT_EQ(A->values, C->values);
    EXPECT_EQ(A->colIndex, C->colIndex);
    EXPECT_EQ(A->rowStart, C->rowStart);
    Push("OperatorToMatrix(H, psi, {{\"UserData\", false}})");
    EXPECT_EQ(A->Rows(), N);
    for (unsigned i = 0; i < N; ++i) {
      std::vector<double> e(N, 0.0), column;
      e[i] = 1;
      A->Evaluate(e, column);
      lua_rawgeti(L, -1, int(i + 1));
      for (unsigned j = 0; j < N; ++j) {
        lua_rawgeti(L, -1, int(j + 1));
        EXPECT_NEAR(column[j], lua_tonumber(L, -1), 1e-14) << i << "," << j;
        lua_pop(L, 1);
      }
      lua_pop(L, 1);
    }
    // The first line prints every stored value with one decimal, the others the indices.
    std::string expected = "A \t";
    char buffer[64];
    for (double v : A->values) std::snprintf(buffer, sizeof buffer, "%.1f\t", v), expected += buffer;
    expected += "\nAJ\t";
    for (unsigned j : A->colIndex) expected += std::to_string(j) + "\t";
    expected += "\nAI\t";
    for (unsigned r : A->rowStart) expected += std::to_string(r) + "\t";
    EXPECT_EQ(out.substr(0, expected.size() + 1), expected + "\n");
    // The block check needs the dense matrix: H_ij from the CSR value.
    dense.assign(N, std::vector<double>(N, 0.0));
    for (unsigned i = 0; i < N; ++i)
      for (unsigned k = A->rowStart[i]; k < A->rowStart[i + 1]; ++k) dense[i][A->colIndex[k]] = A->values[k];
    lua_pop(L, 3);
    return out;
  }

  // The printed lists are a block Lanczos run on the dense matrix from the start block V0.
  void CheckRun(const PrintedTrial& t, const PrintedBlock& V0, size_t steps) {
    ASSERT_EQ(t.head.size(), 3u);
    ASSERT_EQ(t.A.size(), steps);
    ASSERT_EQ(t.B.size(), steps);
    ASSERT_EQ(t.T.size(), steps);
    const size_t N = V0.size();
    for (size_t i = 0; i < steps; ++i) {
      const PrintedBlock& Q = t.T[i];
      ASSERT_EQ(Q.size(), N);
      const unsigned k = unsigned(Q[0].size());
      for (unsigned a = 0; a < k; ++a)
        for (unsigned b = 0; b < k; ++b) {
          EXPECT_NEAR(ColumnDot(Q, a, Q, b), a == b ? 1.0 : 0.0, 1e-12) << "block " << i;
          for (size_t j = 0; j < i; ++j)
            for (unsigned c = 0; c < t.T[j][0].size(); ++c) EXPECT_NEAR(ColumnDot(Q, a, t.T[j], c), 0.0, 1e-12);
          // A_i(a, b) = q_a^T H q_b
          double h = 0;
          for (size_t r = 0; r < N; ++r)
            for (size_t s = 0; s < N; ++s) h += Q[r][a] * dense[r][s] * Q[s][b];
          EXPECT_NEAR(t.A[i][a][b], h, 1e-12) << "A block " << i;
        }
    }
    // Q_0 B_0 reproduces the start block, column by column.
    for (size_t r = 0; r < N; ++r)
      for (unsigned c = 0; c < 2; ++c) {
        double v = 0;
        for (unsigned a = 0; a < t.T[0][0].size(); ++a) v += t.T[0][r][a] * t.B[0][a][c];
        EXPECT_NEAR(v, V0[r][c], 1e-12) << r << "," << c;
      }
  }

  std::vector<std::vector<double>> dense;
};

TEST_F(SparseOperatorScript, SixDeterminantsRunFromTheTwoFixedColumns) {
  Define(R"({"1100", 1}, {"1010", 1}, {"1001", 1}, {"0110", 1}, {"0101", 1}, {"0011", 1})");
  const PrintedTrial t = ParseTrial(RunTrial(6));
  // Two independent start vectors span the six determinants in three steps; the fourth deflates.
  CheckRun(t, {{-1, 2}, {0, 1}, {3, 1}, {1, 0}, {1, 0}, {3, 3}}, 3);
  for (const PrintedBlock& a : t.A) ASSERT_EQ(a.size(), 2u);
}

TEST_F(SparseOperatorScript, SmallerBasisHoldsOnlyTheFirstValues) {
  // Three determinants: the block holds the first six of the twelve values, column by column.
  Define(R"({"1100", 1}, {"1010", 1}, {"0011", 1})");
  const PrintedTrial t = ParseTrial(RunTrial(3));
  ASSERT_FALSE(t.T.empty());
  CheckRun(t, {{-1, 1}, {0, 1}, {3, 3}}, t.T.size());
  // One determinant: the block is (-1, 0), of rank 1.
  Define(R"({"1100", 1})");
  const PrintedTrial one = ParseTrial(RunTrial(1));
  CheckRun(one, {{-1, 0}}, one.T.size());
  EXPECT_EQ(one.T[0][0].size(), 1u);
}

TEST_F(SparseOperatorScript, LargerBasisHoldsTheTwelveValuesFirstAndZerosAfter) {
  // Ten determinants (two and one electrons): the twelve values run down the first column and
  // into the second; the rest of the block is zero.
  Define(R"({"1100", 1}, {"1010", 1}, {"1001", 1}, {"0110", 1}, {"0101", 1}, {"0011", 1},
             {"1000", 1}, {"0100", 1}, {"0010", 1}, {"0001", 1})");
  const PrintedTrial t = ParseTrial(RunTrial(10));
  ASSERT_FALSE(t.T.empty());
  CheckRun(t, {{-1, 0}, {0, 3}, {3, 0}, {1, 0}, {1, 0}, {3, 0}, {2, 0}, {1, 0}, {1, 0}, {0, 0}}, t.T.size());
}

TEST_F(SparseOperatorScript, RefusesWhatOperatorToCSRMatrixRefuses) {
  Define(R"({"1100", 1})");
  EXPECT_NE(Run("Tobrek.SparseOperator(H * Complex.New(0, 1), psi)").find("Sparse Matrix is real but Operator is complex"),
            std::string::npos);
  EXPECT_NE(Run("Tobrek.SparseOperator(psi, H)").find("Operator_Type expected"), std::string::npos);
  EXPECT_NE(Run("Tobrek.SparseOperator(H, H)").find("Wavefunction_Type expected"), std::string::npos);
  // An operator on more modes than the basis had its ladders write past the end of each determinant.
  EXPECT_NE(Run("Tobrek.SparseOperator(NewOperator(20, 0, {{19, -0, 1}, {0, -19, 1}}), psi)")
                .find("Error in SparseOperator: the operator acts on 20 fermion and 0 boson modes, the wave function "
                      "has 4 and 0\n"),
            std::string::npos);
}

}  // namespace
