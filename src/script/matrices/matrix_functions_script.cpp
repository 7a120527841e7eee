// Script functions of one dense matrix that need linear algebra: exponential, square root,
// inverse, eigen-decompositions, the generalised Hermitian problem, basis rotation and the trace.
// Results take the form of the (first) matrix argument: userdata in, userdata out; table in,
// table out. The numerical work is the dense-matrix library's.
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/complex_script.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/matrices/sparse_matrix_script.h"

using korvan::Format;
using korvan::MatrixArgument;
using korvan::ScriptError;

namespace {

// Relative tolerances of the Hermiticity test that picks an algorithm or refuses a matrix.
constexpr double kExpHermitianTolerance = 4.440892098500626e-16;
constexpr double kSqrtHermitianTolerance = 2.220446049250313e-16;
constexpr double kEigensystemHermitianTolerance = 2.220446049250313e-15;

// Hermitian within `tolerance` of the largest element: measured against the whole matrix, so that
// rounding noise on elements that should vanish passes as well.
bool NearlyHermitian(const CompactMatrixType& M, double tolerance) {
  const size_t n = M.Ni;
  auto element = [&](size_t i, size_t j) {
    return M.QComplex ? M.C(i, j) : Complex16{M.data[i * n + j], 0.0};
  };
  double largest = 0.0, asymmetry = 0.0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      const Complex16 a = element(i, j), b = element(j, i);
      largest = std::max(largest, std::hypot(a.re, a.im));
      asymmetry = std::max(asymmetry, std::hypot(a.re - b.re, a.im + b.im));
    }
  return asymmetry <= tolerance * largest;
}

void CheckArgumentCount(lua_State* L, int expected, const char* message) {
  const int n = lua_gettop(L);
  if (n != expected) throw ScriptError(Format(message, n));
}

bool IsSquare(const CompactMatrixType& M) { return M.Ni == M.Nj; }


// Pushes R as a new userdata (taking over its storage) or as the table form of its values.
void PushResult(lua_State* L, CompactMatrixType&& R, bool userdata) {
  if (userdata)
    LuaPushMatrixValue(L, std::move(R));
  else
    LuaPushTable_CompactMatrixType(L, &R);
}

// A complex number that is exactly real goes to the script as a plain number; NaN parts do not
// count as zero.
void PushScalar(lua_State* L, Complex16 z) {
  if (z.im != 0.0 || std::isnan(z.im))
    LuaPushComplexType(L, z);
  else
    lua_pushnumber(L, z.re);
}

void PushValues(lua_State* L, const std::vector<double>& w) {
  lua_createtable(L, static_cast<int>(w.size()), 0);
  for (size_t k = 0; k < w.size(); ++k) {
    lua_pushnumber(L, w[k]);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
}

void PushValues(lua_State* L, const std::vector<Complex16>& w) {
  lua_createtable(L, static_cast<int>(w.size()), 0);
  for (size_t k = 0; k < w.size(); ++k) {
    PushScalar(L, w[k]);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
}

bool AllFinite(const std::vector<double>& x) {
  return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

bool AllFinite(const std::vector<Complex16>& x) {
  return std::all_of(x.begin(), x.end(), [](Complex16 v) { return std::isfinite(v.re) && std::isfinite(v.im); });
}

// The solvers scale their input internally, so an eigenvalue beyond the double range comes back as
// inf (and its vector is right): such a value is no result a script can go on with.
void CheckEigenvaluesInRange(bool finite, const char* function) {
  if (!finite)
    throw ScriptError(Format("Error in %s: an eigenvalue lies beyond the range of double numbers\n", function));
}

int LuaMatrixExp(lua_State* L) {
  CheckArgumentCount(L, 1, "Matrix.Exp called with %d arguments, only one expected");
  MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  if (!IsSquare(*M.record)) throw ScriptError("Matrix Exp only works on square matrices\n");
  korvan::CheckFiniteMatrix(*M.record, "Matrix.Exp");
  CompactMatrixType R;
  if (QCompactMatrixHermitian(*M.record, kExpHermitianTolerance)) {
    if (HermitianCompactMatrixExp(M.record, &R) != 0)
      throw ScriptError("Matrix Exp failed (should not happen for Hermitian matrices)\n");
  } else if (NonHermitianCompactMatrixExp(M.record, &R) != 0) {
    // The library has printed "NonHermitianCompactMatrixEigensystem failed in NonHermitianCompactMatrixExp".
    std::fflush(stdout);
    throw ScriptError("Matrix Exp failed (probably singular needs aditional algorithm to be implemented)\n");
  }
  // An eigenvalue beyond the double range turns the back-transformation into inf * 0 = NaN
  // elements: no such matrix is a result.
  for (double x : R.data)
    if (!std::isfinite(x))
      throw ScriptError("Error in Matrix.Exp: the exponential overflows the range of double numbers\n");
  PushResult(L, std::move(R), M.userdata);
  return 1;
}

int LuaMatrixSqrt(lua_State* L) {
  MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  if (!IsSquare(*M.record)) throw ScriptError("Matrix sqrt only works on square matrices\n");
  CheckArgumentCount(L, 1, "Matrix.Sqrt called with %d arguments, only one expected");
  korvan::CheckFiniteMatrix(*M.record, "Matrix.Sqrt");
  if (!QCompactMatrixHermitian(*M.record, kSqrtHermitianTolerance))
    throw ScriptError("Matrix sqrt only works on Hermitian matrices\n");
  CompactMatrixType R;
  // A positive count only tells how many negative eigenvalues were reported and set to zero.
  if (CompactMatrixSqrt(M.record, &R) < 0) throw ScriptError("Matrix Sqrt failed\n");
  if (!AllFinite(R.data)) {
    // An eigenvalue beyond the double range (its root is well within it): the root of the matrix
    // divided by 4^k, times 2^k. Powers of two keep every element exact; only matrices whose
    // eigen-decomposition overflowed take this way, so every other result keeps its bits.
    double largest = 0.0;
    for (double x : M.record->data) largest = std::max(largest, std::fabs(x));
    const int k = std::ilogb(largest) / 2 + 1;
    CompactMatrixType scaled;
    if (CompactMatrixCopy(*M.record, &scaled) != 0) throw ScriptError("Error in Matrix.Sqrt: out of memory\n");
    for (double& x : scaled.data) x = std::ldexp(x, -2 * k);
    if (CompactMatrixSqrt(&scaled, &R) < 0) throw ScriptError("Matrix Sqrt failed\n");
    for (double& x : R.data) x = std::ldexp(x, k);
    if (!AllFinite(R.data))
      throw ScriptError("Error in Matrix.Sqrt: the root overflows the range of double numbers\n");
  }
  PushResult(L, std::move(R), M.userdata);
  return 1;
}

int LuaMatrixInverse(lua_State* L) {
  MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  CheckArgumentCount(L, 1, "Matrix.Inverse called with %d arguments, only one expected");
  if (!IsSquare(*M.record)) throw ScriptError("Matrix Inverse only works on square matrices\n");
  korvan::CheckFiniteMatrix(*M.record, "Matrix.Inverse");
  CompactMatrixType R;
  if (M.userdata) {
    if (CompactMatrixCopy(*M.record, &R) != 0) throw ScriptError("Error in Matrix.Inverse: could not copy the matrix\n");
  } else {
    R = std::move(*M.record);
  }
  // A singular matrix has no inverse: returning LAPACK's partial factors would be silent garbage.
  if (CompactMatrixInverse(&R) != 0.0)
    throw ScriptError("Matrix inversion failed, probably the matrix is singular\n");
  PushResult(L, std::move(R), M.userdata);
  return 1;
}

int LuaMatrixEigensystem(lua_State* L) {
  CheckArgumentCount(L, 1, "Matrix.Eigensystem called with %d arguments, only one expected");
  MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  if (!IsSquare(*M.record)) throw ScriptError("Matrix Eigensystem only works on square matrices\n");
  korvan::CheckFiniteMatrix(*M.record, "Matrix.Eigensystem");
  const size_t n = M.record->Ni;
  if (QCompactMatrixHermitian(*M.record, kEigensystemHermitianTolerance)) {
    CompactMatrixType V;
    std::vector<double> w(n, 0.0);
    if (CompactMatrixEigensystem(M.record, &V, w.data()) != 0)
      throw ScriptError("Error in Matrix.Eigensystem: the eigen-decomposition failed\n");
    CheckEigenvaluesInRange(AllFinite(w) && AllFinite(V.data), "Matrix.Eigensystem");
    PushValues(L, w);
    PushResult(L, std::move(V), M.userdata);
    return 2;
  }
  std::puts("WARNING: non hermitian matrix found");
  std::puts("Using left and right handed eigensystem");
  std::puts("With potential complex eigenvalues");
  std::fflush(stdout);
  CompactMatrixType Left, Right;
  std::vector<Complex16> w(n);
  if (NonHermitianCompactMatrixEigensystem(M.record, &Left, &Right, w.data()) != 0)
    throw ScriptError("Error in Matrix.Eigensystem: the eigen-decomposition failed\n");
  CheckEigenvaluesInRange(AllFinite(w) && AllFinite(Left.data) && AllFinite(Right.data), "Matrix.Eigensystem");
  // For a defective matrix (fewer eigenvectors than eigenvalues) and for a degenerate eigenvalue
  // of a non-normal one the rows are no biorthogonal set: zero rows, nearly parallel rows scaled
  // up, or pairs that do not resolve the identity. Nothing in the results shows it otherwise.
  const double deviation = CompactMatrixLeftRightCompleteness(Left, Right);
  if (!(deviation <= 1e-10)) {
    korvan::progress::Clear();
    std::fprintf(stderr,
                 "Warning in Matrix.Eigensystem: the left and right eigenvectors do not resolve the identity "
                 "(deviation %.3g); the matrix is not diagonalisable or has a degenerate eigenvalue\n",
                 deviation);
  }
  PushValues(L, w);
  PushResult(L, std::move(Left), M.userdata);
  PushResult(L, std::move(Right), M.userdata);
  return 3;
}

int LuaGeneralEigensystem(lua_State* L) {
  CheckArgumentCount(L, 2, "Error GeneralEigensystem called with %d arguments, 2 expected\n");
  MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  MatrixArgument S = korvan::CheckMatrixArgument(L, 2);
  if (!IsSquare(*M.record)) throw ScriptError("Error Matrix M in GeneralEigensystem is not a square matrix\n");
  if (!IsSquare(*S.record))
    throw ScriptError("Error Overlap matrix S in GeneralEigensystem is not a square matrix\n");
  if (M.record->Ni != S.record->Ni)
    throw ScriptError("Error GeneralEigensystem is called with matrix M and S of different dimensions\n");
  korvan::CheckFiniteMatrix(*M.record, "GeneralEigensystem", "the matrix M");
  korvan::CheckFiniteMatrix(*S.record, "GeneralEigensystem", "the overlap matrix S");
  // The solver reads only the lower triangles: a matrix that is not Hermitian would be replaced by
  // another one without a word. The tolerance lets rounding-level asymmetry of computed matrices pass.
  if (!NearlyHermitian(*M.record, 1e-10))
    throw ScriptError("Error GeneralEigensystem: the matrix M is not Hermitian\n");
  if (!NearlyHermitian(*S.record, 1e-10))
    throw ScriptError("Error GeneralEigensystem: the overlap matrix S is not Hermitian\n");
  CompactMatrixType V, Sroot;
  std::vector<double> w(M.record->Ni, 0.0);
  if (CompactMatrixGeneralEigensystem(M.record, S.record, &V, &Sroot, w.data()) != 0)
    throw ScriptError(
        "Error GeneralEigensystem failed: the overlap matrix must be Hermitian and positive definite\n");
  CheckEigenvaluesInRange(AllFinite(w) && AllFinite(V.data) && AllFinite(Sroot.data), "GeneralEigensystem");
  PushValues(L, w);
  LuaPushMatrixValue(L, std::move(V));
  LuaPushMatrixValue(L, std::move(Sroot));
  return 3;
}

}  // namespace

// Also the matrix branch of the generic Rotate.
int LuaMatrixRotate(lua_State* L) {
  CheckArgumentCount(L, 2, "Matrix.Rotate called with %d arguments, two arguments expected");
  MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  MatrixArgument U = korvan::CheckMatrixArgument(L, 2);
  if (!IsSquare(*M.record))
    throw ScriptError(Format("Matrix.Rotate needs the first matrix to be square, at the moment Ni=%d and Nj=%d",
                             int(M.record->Ni), int(M.record->Nj)));
  if (M.record->Ni != U.record->Nj)
    throw ScriptError(Format("Matrix.Rotate needs the first matrix to be of the same dimension (%d) as the number "
                             "of Columns in the second matrix (%d)",
                             int(M.record->Ni), int(U.record->Nj)));
  CompactMatrixType R;
  if (TransformCompactMatrixcT(*M.record, *U.record, &R) != 0) throw ScriptError("Error in Matrix.Rotate");
  PushResult(L, std::move(R), M.userdata || U.userdata);
  return 1;
}

namespace {

int LuaMatrixTrace(lua_State* L) {
  CheckArgumentCount(L, 1, "Matrix.Trace called with %d arguments, only one expected.");
  if (const SparseMatrixType* S = korvan::TestSparseMatrixValue(L, 1)) {
    if (S->Ni != S->Nj) throw ScriptError("Error: Matrix.Trace called with a non-quadratic matrix.");
    // Only the stored diagonal elements count.
    if (S->complex)
      PushScalar(L, ComplexSparseMatrixTrace(S));
    else
      lua_pushnumber(L, RealSparseMatrixTrace(S));
    return 1;
  }
  if (!luaL_isType(L, 1, CompactMatrixType{})) throw ScriptError("MatrixTrace called with an unrecognised type!");
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  if (!IsSquare(*A.record)) throw ScriptError("Error: Matrix.Trace called with a non-quadratic matrix.");
  if (A.record->QComplex)
    PushScalar(L, ComplexMatrixTrace(A.record));
  else
    lua_pushnumber(L, RealMatrixTrace(A.record));
  return 1;
}

}  // namespace

KORVAN_REGISTER("Matrix_func", {korvan::Entry<LuaMatrixExp>("Exp"), korvan::Entry<LuaMatrixSqrt>("Sqrt"),
                                korvan::Entry<LuaMatrixInverse>("Inverse"),
                                korvan::Entry<LuaMatrixEigensystem>("Eigensystem"),
                                korvan::Entry<LuaMatrixRotate>("Rotate")});
KORVAN_REGISTER("Dovan_func", {korvan::Entry<LuaMatrixTrace>("MatrixTrace")});
KORVAN_REGISTER("global_functions", {korvan::Entry<LuaGeneralEigensystem>("GeneralEigensystem")});
