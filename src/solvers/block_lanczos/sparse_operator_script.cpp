// Tobrek.SparseOperator: the sparse matrix of an operator on the determinant basis of a wave
// function (as Tobrek.OperatorToCSRMatrix gives it), printed, followed by a printed trial of four
// block Lanczos steps on it from a fixed start block of two vectors.
#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/matrices/operator_matrix.h"
#include "numeric/linalg.h"
#include "script/matrices/csr_matrix_value.h"
#include "script/values/script_values.h"
#include "solvers/lanczos/linear_map_lanczos.h"

using korvan::ScriptError;

namespace {

// The start block of SparseOperator: N rows, 2 columns, column-major; its first twelve stored
// values are fixed (for N = 6 exactly the two columns), the rest zero. A block of fewer than six
// rows holds only the first 2N of them.
constexpr double kSparseOperatorStart[12] = {-1, 0, 3, 1, 1, 3, 2, 1, 1, 0, 0, 3};

// Row by row, each element "%.16E\t" for a column-major block and "%.4f\t" for a row-major one.
void PrintBlockList(const char* title, const std::vector<LinAlg::Matrix<double>>& list, unsigned count) {
  std::printf("%s\n", title);
  for (unsigned i = 0; i < count && i < list.size(); ++i) {
    const LinAlg::Matrix<double>& M = list[i];
    for (unsigned r = 0; r < M.rows; ++r) {
      for (unsigned c = 0; c < M.cols; ++c) {
        if (M.rowMajor)
          std::printf("%.4f\t", M.data[size_t(r) * M.cols + c]);
        else
          std::printf("%.16E\t", M.data[size_t(c) * M.rows + r]);
      }
      std::printf("\n");
    }
    std::printf("\n");
  }
}

int LuaSparseOperator(lua_State* L) {
  OperatorType* O = korvan::CheckOperator(L, 1);
  const WaveFunctionType* psi = korvan::CheckWavefunction(L, 2);
  if (O->QComplex != 0) throw ScriptError("Error in SparseOperator: Sparse Matrix is real but Operator is complex\n");
  if (O->NFermion != psi->NFermion || O->NBoson != psi->NBoson)
    throw ScriptError(korvan::Format(
        "Error in SparseOperator: the operator acts on %d fermion and %d boson modes, the wave function "
        "has %d and %d\n",
        int(O->NFermion), int(O->NBoson), int(psi->NFermion), int(psi->NBoson)));
  LinAlg::CSRMatrix<double>* A = korvan::NewCSRMatrixValue(L);
  if (OperatorToSparseMatrix(O, psi, *A) != 0)
    throw ScriptError("Error in SparseOperator: the sparse matrix could not be built\n");
  std::printf("A \t");
  for (double v : A->values) std::printf("%.1f\t", v);
  std::printf("\nAJ\t");
  for (unsigned j : A->colIndex) std::printf("%d\t", int(j));
  std::printf("\nAI\t");
  for (unsigned i : A->rowStart) std::printf("%d\t", int(i));
  std::printf("\n");

  const unsigned N = psi->N;
  LinAlg::Matrix<double> start;
  try {
    start = LinAlg::Matrix<double>(N, 2);
  } catch (const std::bad_alloc&) {
    std::printf("Failed to allocate memory for %u by %u Matrix\n", N, 2u);
    std::fflush(stdout);
    throw ScriptError("Error in SparseOperator: out of memory for the start block\n");
  }
  std::copy_n(kSparseOperatorStart, std::min<size_t>(12, start.data.size()), start.data.begin());

  unsigned steps = 4;
  std::vector<LinAlg::Matrix<double>> diagonal, coupling, vectors;
  BlockLanczos(*A, start, steps, 2.220446049250313e-14, diagonal, coupling, vectors);
  PrintBlockList("A:", diagonal, steps);
  PrintBlockList("B:", coupling, steps);
  PrintBlockList("T:", vectors, steps);
  std::fflush(stdout);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaSparseOperator>("SparseOperator")});
