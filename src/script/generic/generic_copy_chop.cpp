// Copy, Clone and Chop on every value type of the program. Plain values are handled here; script
// types are looked up by metatable name in kScriptTypes, whose entries make the type's deep copy
// and, for Chop, remove the small parts from that copy. Tables are treated element by element at
// every depth, keeping their keys and their metatable.
#include "script/generic/generic_copy_chop.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "greens/response/response_tables.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "lattice/tight_binding_script.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"
#include "script/matrices/sparse_matrix_script.h"
#include "spectra/values/spectra_script.h"

using korvan::ScriptError;

namespace {

constexpr double kDefaultChopThreshold = 2.220446049250313e-15;
// Tables nested deeper than this are refused (each level takes native and interpreter stack).
constexpr int kMaxTableDepth = 200;

struct ChopSettings {
  double t = kDefaultChopThreshold;
  bool distance = false;
  bool deflate = true;
};

// ---- script types ----------------------------------------------------------------------------
// Each function reads the record of the value at the absolute index idx (its metatable already
// matched) and pushes exactly one new value, or raises.

void CopyComplex(lua_State* L, int idx) { LuaPushComplexType(L, *LuaTestComplexType(L, idx)); }

void ChopComplex(lua_State* L, int idx, const ChopSettings& s) {
  const Complex16 z = *LuaTestComplexType(L, idx);
  const double re = std::fabs(z.re) > s.t ? z.re : 0.0;
  if (std::fabs(z.im) > s.t)
    LuaPushComplexType(L, Complex16{re, z.im});
  else
    lua_pushnumber(L, re);
}

void CopySpectraValue(lua_State* L, int idx) { LuaPushSpectra(L, CopySpectraArrayOrThrow(*LuaTestSpectra(L, idx))); }

void ChopSpectraValue(lua_State* L, int idx, const ChopSettings& s) {
  SpectraTypeArray R = CopySpectraArrayOrThrow(*LuaTestSpectra(L, idx));
  ChopSpectraArray(&R, s.t);
  LuaPushSpectra(L, std::move(R));
}

WaveFunctionType* PushWavefunctionCopy(lua_State* L, int idx, const char* function) {
  const WaveFunctionType* psi = korvan::TestWavefunction(L, idx);
  WaveFunctionType* R = korvan::NewWavefunctionValue(L);
  if (WaveFunctionCopy(*psi, R) != 0)
    throw ScriptError(korvan::Format("Error in %s: out of memory while copying a wave function\n", function));
  return R;
}

void CopyWavefunction(lua_State* L, int idx) { PushWavefunctionCopy(L, idx, "Copy"); }

void ChopWavefunction(lua_State* L, int idx, const ChopSettings& s) {
  WaveFunctionType* R = PushWavefunctionCopy(L, idx, "Chop");
  if (R->QComplex)
    ComplexWaveFunctionTruncateBasisAllowReal(R, s.t);
  else
    RealWaveFunctionTruncateBasis(R, s.t);
}

OperatorType* PushOperatorCopy(lua_State* L, int idx, const char* function) {
  const OperatorType* O = korvan::TestOperator(L, idx);
  OperatorType* R = korvan::NewOperatorValue(L);
  if (OperatorCopy(R, *O) != 0)
    throw ScriptError(korvan::Format("Error in %s: out of memory while copying an operator\n", function));
  return R;
}

void CopyOperator(lua_State* L, int idx) { PushOperatorCopy(L, idx, "Copy"); }

void ChopOperator(lua_State* L, int idx, const ChopSettings& s) {
  OperatorType* R = PushOperatorCopy(L, idx, "Chop");
  if (OperatorRemoveSmallValues(R, s.t) != 0)
    throw ScriptError("Error in Chop: out of memory while removing the small terms of an operator\n");
  // Trailing lengths without terms are released; the constant term's block always stays.
  OperatorSetMaxLength(R);
}

CompactMatrixType MatrixCopy(lua_State* L, int idx, const char* function) {
  CompactMatrixType R;
  if (CompactMatrixCopy(*korvan::TestMatrixValue(L, idx), &R) != 0)
    throw ScriptError(korvan::Format("Error in %s: out of memory while copying a matrix\n", function));
  return R;
}

void CopyMatrix(lua_State* L, int idx) { LuaPushMatrixValue(L, MatrixCopy(L, idx, "Copy")); }

void ChopMatrix(lua_State* L, int idx, const ChopSettings& s) {
  CompactMatrixType R = MatrixCopy(L, idx, "Chop");
  const size_t n = R.ElementCount();
  if (!R.QComplex) {
    double* x = R.RealData();
    for (size_t k = 0; k < n; ++k)
      if (std::fabs(x[k]) < s.t) x[k] = 0.0;
  } else {
    Complex16* z = R.ComplexData();
    bool imaginary = false;
    for (size_t k = 0; k < n; ++k) {
      if (std::fabs(z[k].re) < s.t) z[k].re = 0.0;
      if (std::fabs(z[k].im) < s.t)
        z[k].im = 0.0;
      else
        imaginary = true;
    }
    // Failing to allocate the real storage prints its message and keeps the (chopped) complex one.
    if (!imaginary) MakeCompactComplexMatrixReal(&R);
  }
  LuaPushMatrixValue(L, std::move(R));
}

SparseMatrixType SparseCopy(lua_State* L, int idx, const char* function) {
  SparseMatrixType R;
  if (SparseMatrixCopy(&R, *korvan::TestSparseMatrixValue(L, idx)) != 0)
    throw ScriptError(korvan::Format("Error in %s: out of memory while copying a sparse matrix\n", function));
  return R;
}

void CopySparseMatrix(lua_State* L, int idx) { korvan::PushSparseMatrixValue(L, SparseCopy(L, idx, "Copy")); }

// Stored elements whose modulus is not above the threshold are dropped, as Chop of a dense matrix
// sets them to zero.
void ChopSparseMatrix(lua_State* L, int idx, const ChopSettings& s) {
  SparseMatrixType R = SparseCopy(L, idx, "Chop");
  SparseMatrixChop(&R, s.t);
  korvan::PushSparseMatrixValue(L, std::move(R));
}

void CopyTightBindingValue(lua_State* L, int idx) { korvan::PushTightBindingCopy(L, idx); }

void ChopTightBindingValue(lua_State* L, int idx, const ChopSettings& s) {
  korvan::PushTightBindingChop(L, idx, s.t, s.distance);
}

ResponsefunctionType PushableResponseCopy(lua_State* L, int idx, const char* function) {
  ResponsefunctionType R;
  if (ConvertResponsefunction(korvan::TestResponseFunctionValue(L, idx), &R,
                              korvan::TestResponseFunctionValue(L, idx)->type, 0.0, 0.0) != 0)
    throw ScriptError(korvan::Format("Error in %s: ConvertResponsefunction failed while copying a response function\n",
                                     function));
  return R;
}

void CopyResponseFunction(lua_State* L, int idx) {
  ResponsefunctionType R = PushableResponseCopy(L, idx, "Copy");
  LuaPush_ResponseFunction(L, &R);
}

void ChopResponseFunction(lua_State* L, int idx, const ChopSettings& s) {
  ResponsefunctionType R = PushableResponseCopy(L, idx, "Chop");
  if (s.distance) {
    std::printf("Chop resposne functions according to distance between poles not yet implemented\n");
    std::fflush(stdout);
  } else {
    ResponsefunctionChop(&R, s.t, s.deflate);
  }
  LuaPush_ResponseFunction(L, &R);
}

using CopyFunction = void (*)(lua_State* L, int idx);
using ChopFunction = void (*)(lua_State* L, int idx, const ChopSettings& s);

struct ScriptTypeEntry {
  const char* metatable;
  CopyFunction copy;  // null: Copy refuses the type
  ChopFunction chop;  // null: Chop refuses the type
};

// Every userdata type Copy and Chop know. A value has one metatable, so the first match decides.
constexpr ScriptTypeEntry kScriptTypes[] = {
    {kComplexTypeName, CopyComplex, ChopComplex},
    {kSpectraTypeName, CopySpectraValue, ChopSpectraValue},
    {kWavefunctionTypeName, CopyWavefunction, ChopWavefunction},
    {kOperatorTypeName, CopyOperator, ChopOperator},
    {kMatrixTypeName, CopyMatrix, ChopMatrix},
    {kSparseMatrixTypeName, CopySparseMatrix, ChopSparseMatrix},
    {kTightBindingTypeName, CopyTightBindingValue, ChopTightBindingValue},
    {kResponseFunctionTypeName, CopyResponseFunction, ChopResponseFunction},
};

const ScriptTypeEntry* FindScriptType(lua_State* L, int idx) {
  for (const ScriptTypeEntry& e : kScriptTypes)
    if (luaL_testudata(L, idx, e.metatable) != nullptr) return &e;
  return nullptr;
}

// ---- traversal -------------------------------------------------------------------------------

enum class Mode { Copy, Chop };

struct Walk {
  Mode mode;
  ChopSettings settings;
  int inProgress = 0;  // absolute index of the set of tables being traversed
  const char* Name() const { return mode == Mode::Copy ? "Copy" : "Chop"; }
};

[[noreturn]] void Unrecognised(const Walk& w) {
  throw ScriptError(w.mode == Mode::Copy ? "Error: copying or cloning an object of unrecognised type\n"
                                         : "Error: Chop an object of unrecognised type\n");
}

void PushResult(lua_State* L, int idx, Walk& w, int depth);

void PushTable(lua_State* L, int idx, Walk& w, int depth) {
  if (depth >= kMaxTableDepth)
    throw ScriptError(korvan::Format("Error in %s: tables nested deeper than %d levels\n", w.Name(), kMaxTableDepth));
  if (!lua_checkstack(L, 8)) throw ScriptError(korvan::Format("Error in %s: out of interpreter stack space\n", w.Name()));
  lua_pushvalue(L, idx);
  lua_rawget(L, w.inProgress);
  const bool cycle = lua_toboolean(L, -1);
  lua_pop(L, 1);
  if (cycle) throw ScriptError(korvan::Format("Error in %s: a table that contains itself\n", w.Name()));
  lua_pushvalue(L, idx);
  lua_pushboolean(L, 1);
  lua_rawset(L, w.inProgress);

  lua_newtable(L);
  const int result = lua_gettop(L);
  // The values of a table are chopped with the threshold and the default options.
  Walk inner = w;
  inner.settings.distance = false;
  inner.settings.deflate = true;
  lua_pushnil(L);
  while (lua_next(L, idx) != 0) {
    PushResult(L, lua_gettop(L), inner, depth + 1);
    lua_pushvalue(L, -3);
    lua_insert(L, -2);
    lua_settable(L, result);
    lua_pop(L, 1);
  }
  if (lua_getmetatable(L, idx)) lua_setmetatable(L, result);

  lua_pushvalue(L, idx);
  lua_pushnil(L);
  lua_rawset(L, w.inProgress);
}

// Pushes the copy or the chop of the value at the absolute index idx.
void PushResult(lua_State* L, int idx, Walk& w, int depth) {
  if (!lua_checkstack(L, 4)) throw ScriptError(korvan::Format("Error in %s: out of interpreter stack space\n", w.Name()));
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
    case LUA_TBOOLEAN:
    case LUA_TLIGHTUSERDATA:
    case LUA_TSTRING:
      // Strings are immutable values: the same bytes are the same string.
      lua_pushvalue(L, idx);
      return;
    case LUA_TNUMBER: {
      const double x = lua_tonumber(L, idx);
      if (w.mode == Mode::Chop && std::fabs(x) < w.settings.t)
        lua_pushnumber(L, 0.0);
      else
        lua_pushnumber(L, x);
      return;
    }
    case LUA_TTABLE:
      PushTable(L, idx, w, depth);
      return;
    case LUA_TUSERDATA: {
      const ScriptTypeEntry* e = FindScriptType(L, idx);
      if (e == nullptr) Unrecognised(w);
      if (w.mode == Mode::Copy && e->copy != nullptr) return e->copy(L, idx);
      if (w.mode == Mode::Chop && e->chop != nullptr) return e->chop(L, idx, w.settings);
      Unrecognised(w);
    }
    default:
      Unrecognised(w);
  }
}

[[noreturn]] void NoValue(const char* function) {
  throw ScriptError(korvan::Format("bad argument #1 to '%s' (value expected)", function));
}

// Pushes the result for the value at idx, with the set of tables in progress below it when the
// value is a table (a table met again while it is being traversed contains itself).
void Run(lua_State* L, int idx, Walk& w) {
  if (lua_istable(L, idx)) {
    lua_newtable(L);
    w.inProgress = lua_gettop(L);
  }
  PushResult(L, idx, w, 0);
}

}  // namespace

int Luacopy(lua_State* L) {
  const int n = lua_gettop(L);
  if (n == 0) NoValue("Copy");
  Walk w{Mode::Copy, {}};
  Run(L, n, w);
  return 1;
}

int LuaChop(lua_State* L) {
  int n = lua_gettop(L);
  Walk w{Mode::Chop, {}};
  if (n > 0 && LuaTestOptionsList(L, n)) {
    LuaOptionsType options[] = {{"Distance", "bool", &w.settings.distance},
                                {"Deflate", "bool", &w.settings.deflate},
                                {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, n, options);
    --n;
  }
  if (n > 1) {
    w.settings.t = korvan::CheckNumber(L, n);
    // Every comparison with NaN fails: a wave function or operator would silently lose all.
    if (std::isnan(w.settings.t)) throw ScriptError("Error in Chop: the threshold should be a number, got nan\n");
    --n;
  }
  if (n < 1) NoValue("Chop");
  Run(L, n, w);
  return 1;
}

KORVAN_REGISTER("global_functions",
                {korvan::Entry<Luacopy>("Copy"), korvan::Entry<Luacopy>("Clone"), korvan::Entry<LuaChop>("Chop")});
