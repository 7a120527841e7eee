// Tobrek.SparseTri, Tobrek.SparseBlockTri and Tobrek.CSRTridiagonalize: Lanczos and block Lanczos
// on the real sparse matrix of an operator on the determinant basis of a reference function (or a
// given CSRMatrix_Type value), so that every step is a sparse product on plain vectors.
//
// The chains are real: complex operators and start functions are refused rather than cut to their
// real parts, and every wave function must have the reference function's mode counts (their
// determinants are looked up in its basis).
#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "greens/block/block_green_records.h"
#include "greens/chains/green_records.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/operator_matrix.h"
#include "numeric/linalg.h"
#include "numeric/vector_kernels.h"
#include "script/matrices/csr_matrix_value.h"
#include "script/values/script_values.h"
#include "solvers/lanczos/linear_map_lanczos.h"
#include "spectra/create/block_response_table_writers.h"
#include "spectra/create/response_table_writers.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// The singular-value threshold of the sparse block Lanczos: 100 times the double epsilon.
constexpr double kSparseBlockTolerance = 2.220446049250313e-14;

// The step count: an integer of at least 1 and at most 2^32 - 1 (2.5 ran two steps).
unsigned SparseStepCount(lua_State* L, int idx, const char* function) {
  const double n = korvan::CheckNumber(L, idx);
  if (!(n >= 1.0) || !(n < 4294967296.0))
    throw ScriptError(Format("Error in %s: the number of steps should be at least 1 (and below 2^32), got %.17g\n",
                             function, n));
  if (n != std::trunc(n)) korvan::ThrowIntegerError(L, n, 1, 4294967295LL, "the number of steps", function);
  return unsigned(n);
}

void SparseCheckReal(const OperatorType& O, const char* function, const char* role) {
  if (O.QComplex != 0)
    throw ScriptError(Format("Error in %s: the %s operator is complex, but the sparse chain is real\n", function, role));
}

void SparseCheckRealFunction(const WaveFunctionType& psi, const char* function, const char* role) {
  if (psi.QComplex != 0)
    throw ScriptError(
        Format("Error in %s: the %s wave function is complex, but the sparse chain is real\n", function, role));
}

// The determinants of psi are looked up in the reference basis: both need the same modes.
void SparseCheckSameModes(const WaveFunctionType& psi, const WaveFunctionType& ref, const char* function,
                          const char* role) {
  if (psi.NFermion != ref.NFermion || psi.NBoson != ref.NBoson)
    throw ScriptError(Format("Error in %s: the %s wave function has %u Fermions and %u Bosons, the reference wave "
                             "function %u and %u\n",
                             function, role, unsigned(psi.NFermion), unsigned(psi.NBoson), unsigned(ref.NFermion),
                             unsigned(ref.NBoson)));
}

void SparseCheckReference(const WaveFunctionType& ref, const char* function) {
  if (ref.N == 0)
    throw ScriptError(Format("Error in %s: the reference wave function has no determinants\n", function));
}

// The matrix of H on ref's basis; H must be real and fit ref.
void SparseBuildMatrix(OperatorType* H, const WaveFunctionType& ref, const char* function,
                       LinAlg::CSRMatrix<double>& A) {
  SparseCheckReal(*H, function, "Hamilton");
  korvan::CheckOperatorFitsWavefunction(*H, ref);
  if (OperatorToSparseMatrix(H, &ref, A) != 0)
    throw ScriptError(Format("Error in %s: the sparse matrix could not be built\n", function));
}

void SparsePrintSize(const LinAlg::CSRMatrix<double>& A) {
  std::printf("Matrix created with %lu nve\n", static_cast<unsigned long>(A.values.size()));
}

int LuaSparseTridiagonalize(lua_State* L) {
  const char* self = "SparseTri";
  OperatorType* H = korvan::CheckOperator(L, 1);
  const WaveFunctionType* psi = korvan::CheckWavefunction(L, 2);
  const WaveFunctionType* ref = korvan::CheckWavefunction(L, 3);
  const unsigned n = SparseStepCount(L, 4, self);
  SparseCheckReference(*ref, self);
  SparseCheckRealFunction(*psi, self, "start");
  SparseCheckSameModes(*psi, *ref, self, "start");

  LinAlg::CSRMatrix<double> A;
  SparseBuildMatrix(H, *ref, self, A);
  SparsePrintSize(A);
  std::vector<double> v;
  WaveFunctionToVector(psi, v, ref);
  std::vector<double> a, b;
  std::vector<std::vector<double>> T;
  Lanczos<double, std::vector<double>>(A, SkalarProdukt, VectorAdd<double>, VectorMul<double>, v, n, a, b, T);

  // The scalar chain: a[1..N] the diagonal, b[0] the start norm, b[1..N-1] the couplings.
  TriDiagonalMatrixType chain;
  chain.N = unsigned(a.size());
  if (InitTriDiagonalMatrix(&chain) != 0) throw ScriptError(Format("Error in %s: no storage for the chain\n", self));
  for (unsigned i = 0; i < chain.N; ++i) {
    chain.a[i + 1] = a[i];
    chain.b[i] = b[i];
  }
  LuaPushTable_TriDiagonalMatrixType(L, &chain);
  return 1;
}

// The common part of the two block forms once the matrix is known: the start block O|start_i> on
// ref's basis, block Lanczos and the chain table.
int SparseBlockChain(lua_State* L, const LinAlg::CSRMatrix<double>& A, const std::vector<WaveFunctionType*>& start,
                     const OperatorType& O, unsigned n, const WaveFunctionType& ref, const char* self) {
  const unsigned m = unsigned(start.size());
  const unsigned d = ref.N;
  LinAlg::Matrix<double> V0;
  if (!ResizeLinAlgMatrix(V0, d, m)) throw ScriptError(Format("Error in %s: no storage for the start block\n", self));
  std::vector<double> column;
  for (unsigned i = 0; i < m; ++i) {
    WaveFunctionType phi;
    const int status = O.Restrictions.N > 0 ? OperatorPsiRestricted(O, *start[i], &phi, O.Restrictions)
                                            : OperatorPsiRR(O, *start[i], &phi);
    if (status != 0)
      throw ScriptError(Format("Error in %s: the transition operator could not be applied to start function %u\n",
                               self, i + 1));
    WaveFunctionToVector(&phi, column, &ref);
    std::copy(column.begin(), column.end(), V0.Column(i));
    WaveFunctionFree(&phi);
  }

  std::vector<LinAlg::Matrix<double>> Ab, Bb, Q;
  unsigned steps = n;
  BlockLanczos(A, V0, steps, kSparseBlockTolerance, Ab, Bb, Q);
  Q.clear();

  BlockTriDiagonalMatrixType chain;
  chain.N = steps;
  chain.BlockSize = m;
  chain.QComplex = 0;
  if (InitBlockTridiagonalMatrix(&chain) != 0)
    throw ScriptError(Format("Error in %s: no storage for a block chain of %u levels of block size %u\n", self, steps, m));
  const size_t bb = size_t(m) * m;
  std::fill(chain.BRe.begin(), chain.BRe.begin() + std::min(bb, chain.BRe.size()), 0.0);
  auto place = [&](std::vector<double>& dst, size_t block, const LinAlg::Matrix<double>& src) {
    for (unsigned r = 0; r < src.rows && r < m; ++r)
      for (unsigned c = 0; c < src.cols && c < m; ++c) dst[block * bb + size_t(r) * m + c] = src.data[r + size_t(c) * src.rows];
  };
  for (unsigned D = 0; D < steps; ++D) {
    place(chain.ARe, D + 1, Ab[D]);
    place(chain.BRe, D, Bb[D]);
  }
  // Every level is reported at the full block size: a deflated level's missing directions are the
  // zero rows and columns of its blocks.
  if (steps > 0) {
    // The first coupling with rows over the start functions: B_0^T.
    for (unsigned r = 0; r < m; ++r)
      for (unsigned c = r + 1; c < m; ++c) std::swap(chain.BRe[size_t(r) * m + c], chain.BRe[size_t(c) * m + r]);
  }
  LuaPushTable_BlockTriDiagonalMatrixType(L, &chain);
  return 1;
}

// Arguments 2 (start), 5 (ref), 4 (n) and 3 (O), in this order, for both block forms.
struct SparseBlockArguments {
  std::vector<WaveFunctionType*> start;
  const WaveFunctionType* ref = nullptr;
  unsigned n = 0;
  const OperatorType* O = nullptr;
};

SparseBlockArguments SparseCheckBlockArguments(lua_State* L, const char* self) {
  SparseBlockArguments a;
  if (WaveFunctionType* one = korvan::TestWavefunction(L, 2)) {
    a.start.push_back(one);
  } else {
    if (!lua_istable(L, 2)) korvan::ThrowTypeError(L, 2, kWavefunctionTypeName);
    a.start = luaL_checkarray_PointerWaveFunctionType(L, 2, nullptr);
  }
  a.ref = korvan::CheckWavefunction(L, 5);
  a.n = SparseStepCount(L, 4, self);
  a.O = korvan::CheckOperator(L, 3);
  if (a.start.empty()) throw ScriptError(Format("Error in %s: the list of start functions is empty\n", self));
  SparseCheckReference(*a.ref, self);
  SparseCheckReal(*a.O, self, "transition");
  for (size_t i = 0; i < a.start.size(); ++i) {
    SparseCheckRealFunction(*a.start[i], self, "start");
    korvan::CheckOperatorFitsWavefunction(*a.O, *a.start[i]);
  }
  // O|start> must live on the reference's modes.
  korvan::CheckOperatorFitsWavefunction(*a.O, *a.ref);
  return a;
}

int LuaSparseBlockTridiagonalize(lua_State* L) {
  const char* self = "SparseBlockTri";
  OperatorType* H = korvan::CheckOperator(L, 1);
  const SparseBlockArguments a = SparseCheckBlockArguments(L, self);
  LinAlg::CSRMatrix<double> A;
  SparseBuildMatrix(H, *a.ref, self, A);
  SparsePrintSize(A);
  return SparseBlockChain(L, A, a.start, *a.O, a.n, *a.ref, self);
}

int LuaCSRTridiagonalize(lua_State* L) {
  const char* self = "CSRTridiagonalize";
  const LinAlg::CSRMatrix<double>& A = *korvan::CheckCSRMatrixValue(L, 1);
  const SparseBlockArguments a = SparseCheckBlockArguments(L, self);
  // The matrix works on vectors over the reference's determinants: it must be square of that size.
  if (A.Rows() != a.ref->N || A.nCols > a.ref->N)
    throw ScriptError(Format("Error in %s: the matrix has %lu rows and %u columns, but the reference wave function has "
                             "%u determinants\n",
                             self, static_cast<unsigned long>(A.Rows()), A.nCols, unsigned(a.ref->N)));
  SparsePrintSize(A);
  return SparseBlockChain(L, A, a.start, *a.O, a.n, *a.ref, self);
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaSparseTridiagonalize>("SparseTri"),
                                korvan::Entry<LuaSparseBlockTridiagonalize>("SparseBlockTri"),
                                korvan::Entry<LuaCSRTridiagonalize>("CSRTridiagonalize")});
