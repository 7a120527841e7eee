// Orthonormalize(objects [, options]): Loewdin or Gram-Schmidt orthonormalisation of a list of
// wave functions or of the rows (or columns) of a matrix given as a table of rows. The inputs
// stay as they are; the results are new values.
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/ortho/loewdin_different_basis.h"
#include "manybody/ortho/matrix_orthonormalize.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

struct OrthonormalizeSettings {
  bool lowdin = true;
  bool rows = true;
  double singularValue = 1e-12;
  bool reduce = true;
};

OrthonormalizeSettings ReadSettings(lua_State* L, int arguments) {
  OrthonormalizeSettings s;
  if (arguments > 2)
    throw ScriptError(korvan::Format("Orthogonalize called with %d arguments. One or Two expected\n", arguments));
  if (arguments < 2) return s;
  if (!LuaTestOptionsList(L, 2))
    throw ScriptError("Second argument of Orthogonalize is optional but iff given should be a list of options.\n");
  const char* method = "Lowdin";
  const char* order = "Row";
  const LuaOptionsType options[] = {{"Method", "char*", &method},
                                    {"Order", "char*", &order},
                                    {"SingularValue", "double", &s.singularValue},
                                    {"ReduceDimension", "bool", &s.reduce},
                                    {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, 2, options);
  if (std::strcmp(method, "Lowdin") == 0) {
    s.lowdin = true;
  } else if (std::strcmp(method, "GramSchmidt") == 0) {
    s.lowdin = false;
  } else {
    throw ScriptError(korvan::Format(
        "Error Orthogonalize Option \"Method\" should either be \"Lowdin\" (standard) or \"GramSchmidt\" and "
        "not\"%s\"\n",
        method));
  }
  if (std::strcmp(order, "Row") == 0) {
    s.rows = true;
  } else if (std::strcmp(order, "Column") == 0) {
    s.rows = false;
  } else {
    throw ScriptError(korvan::Format(
        "Error Orthogonalize Option \"Order\" should either be \"Row\" (standard) or \"Column\" and not\"%s\"\n",
        order));
  }
  return s;
}

// The rows of M orthonormalised in place; false when the routine reports failure.
// Without reduction both methods keep a dependent row in its place as zeros.
bool OrthonormalizeRows(CompactMatrixType* M, const OrthonormalizeSettings& s) {
  if (s.lowdin && !s.reduce) return CompactMatrixSVDOrthogonalizeRowZeroDependent(M, s.singularValue) == 0;
  if (s.lowdin) return CompactMatrixSVDOrthogonalizeRow(M, s.singularValue, s.reduce) == 0;
  return CompactMatrixGramSchmidtOrthogonalizeRow(M, s.singularValue, s.reduce) == 0;
}

int PushOrthonormalMatrix(lua_State* L, const OrthonormalizeSettings& s) {
  korvan::MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  // A NaN or an infinity makes every overlap NaN, and both methods then dropped every row (good
  // ones too) without a word.
  if (!std::all_of(A.record->data.begin(), A.record->data.end(), [](double x) { return std::isfinite(x); }))
    throw ScriptError("Error in Orthonormalize: the matrix holds an element that is not a finite number\n");
  CompactMatrixType B;
  if (CompactMatrixCopy(*A.record, &B) != 0 && CompactMatrixCopy(*A.record, &B) != 0)
    throw ScriptError("Not able to initialize matrix. Probably ran outoff memory on a bad moment\n");
  // A failed step leaves a half-done (possibly transposed) matrix: it is refused rather than
  // handed out as if it were the answer.
  bool ok = true;
  if (s.rows) {
    ok = OrthonormalizeRows(&B, s);
  } else if (CompactMatrixTranspose(&B) != 0) {
    std::printf(s.lowdin ? "CompactMatrixTranspose failed in CompactMatrixSVDOrthogonalizeCol\n"
                         : "CompactMatrixTranspose failed in CompactMatrixGramSchmidtOrthogonalizeCol\n");
    ok = false;
  } else if (!OrthonormalizeRows(&B, s)) {
    if (s.lowdin) std::printf("CompactMatrixSVDOrthogonalizeRow failed in CompactMatrixSVDOrthogonalizeCol\n");
    ok = false;
  } else if (CompactMatrixTranspose(&B) != 0) {
    std::printf(s.lowdin ? "CompactMatrixTranspose failed in CompactMatrixSVDOrthogonalizeCol\n"
                         : "CompactMatrixTranspose failed in CompactMatrixGramSchmidtOrthogonalizeCol\n");
    ok = false;
  }
  if (!ok) {
    std::fflush(stdout);
    throw ScriptError("Failure in Orthogonalize Sorry\n");
  }
  LuaPushTable_CompactMatrixType(L, &B);
  return 1;
}

// A member whose squared norm leaves the double range (coefficients of 1e155) has overlaps of inf
// and NaN: Loewdin dropped it, Gram-Schmidt returned it as the zero function. Such a member is
// orthonormalised as a copy divided by its largest coefficient, which spans the same direction;
// every other member is taken as it stands, so results of ordinary inputs are unchanged.
struct ScaledMembers {
  std::vector<WaveFunctionType> copies;
  ~ScaledMembers() {
    for (WaveFunctionType& c : copies) WaveFunctionFree(&c);
  }
};

double LargestCoefficient(const WaveFunctionType& psi) {
  double largest = 0.0;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    largest = std::fmax(largest, std::fabs(WaveFunctionRe(psi, e)));
    if (psi.QComplex) largest = std::fmax(largest, std::fabs(WaveFunctionIm(psi, e)));
  }
  return largest;
}

void ScaleOverflowingMembers(std::vector<WaveFunctionType>* members, ScaledMembers* keep, bool copy) {
  for (WaveFunctionType& m : *members) {
    double normSqr = 0.0;
    WaveFunctionCalculateNormSqr(m, &normSqr);
    if (std::isfinite(normSqr) || !WaveFunctionCoefficientsFinite(m)) continue;
    const double largest = LargestCoefficient(m);
    if (copy) {
      WaveFunctionType c;
      if (WaveFunctionCopy(m, &c) != 0) throw ScriptError("Error in Orthonormalize: out of memory for a copy\n");
      keep->copies.push_back(c);
      m = c;
    }
    for (uint32_t e = 1; e <= m.N; ++e) {
      WaveFunctionRe(m, e) /= largest;
      if (m.QComplex) WaveFunctionIm(m, e) /= largest;
    }
  }
}

int PushOrthonormalFunctions(lua_State* L, const OrthonormalizeSettings& s) {
  unsigned n = 0;
  std::vector<WaveFunctionType> in = luaL_checkarray_WaveFunctionType(L, 1, &n);
  // As for a matrix: a member with a NaN or an infinity took the other members with it (Loewdin
  // returned none at all, Gram-Schmidt dropped or emptied members).
  for (unsigned k = 0; k < n; ++k)
    if (!WaveFunctionCoefficientsFinite(in[k]))
      throw ScriptError(korvan::Format(
          "Error in Orthonormalize: function %u of the list has a coefficient that is not a finite number\n", k + 1));
  std::vector<WaveFunctionType> out(n);
  ScaledMembers scaled;
  if (s.lowdin) ScaleOverflowingMembers(&in, &scaled, true);
  if (s.lowdin) {
    // Without reduction a dependent member stays in its place as the zero function.
    const int status =
        s.reduce ? WaveFunctionListSVDOrthogonalizeDifferentBasis(in.data(), out.data(), &n, s.singularValue, true)
                 : WaveFunctionListSVDOrthogonalizeDifferentBasisZeroDependent(in.data(), out.data(), n,
                                                                              s.singularValue);
    if (status != 0) {
      std::fflush(stdout);
      throw ScriptError("Failure in Orthogonalize Sorry\n");
    }
  } else {
    // Gram-Schmidt works in place: on deep copies, so the script's functions stay as they are.
    for (unsigned k = 0; k < n; ++k) {
      if (WaveFunctionCopy(in[k], &out[k]) != 0) {
        std::fflush(stdout);
        throw ScriptError(
            "Failure in Orthogonalize, not able to initialize list of orthogonal functions.\nOut of memory on a bad "
            "moment?\n");
      }
    }
    ScaleOverflowingMembers(&out, &scaled, false);
    if (WaveFunctionListOrthogonalizeDifferentBasis(out.data(), &n, s.singularValue, s.reduce) != 0) {
      std::fflush(stdout);
      throw ScriptError("Failure in Orthogonalize Sorry\n");
    }
  }
  lua_createtable(L, static_cast<int>(n), 0);
  for (unsigned k = 0; k < n; ++k) {
    lua_push(L, out[k]);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
  return 1;
}

int LuaOrthonormalize(lua_State* L) {
  if (lua_gc(L, LUA_GCISRUNNING, 0)) lua_gc(L, LUA_GCCOLLECT, 0);
  const int arguments = lua_gettop(L);
  const OrthonormalizeSettings s = ReadSettings(L, arguments);
  korvan::CheckTable(L, 1);
  lua_rawgeti(L, 1, 1);
  const int first = lua_type(L, -1);
  lua_pop(L, 1);
  if (first == LUA_TTABLE) return PushOrthonormalMatrix(L, s);
  if (first == LUA_TUSERDATA) return PushOrthonormalFunctions(L, s);
  throw ScriptError(
      "First argument of Orthogonalize should either be a table of wave-functions or a rectangular matrix (table of "
      "tables of equal lenght).\n");
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaOrthonormalize>("Orthonormalize")});
