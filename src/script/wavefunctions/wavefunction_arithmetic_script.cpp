// Wave-function arithmetic in scripts: sums, differences, multiples, inner products, quotients,
// negation and equality of wave-function values, element by element over tables. Operands are
// never changed; every result is a new value.
#include <cmath>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "manybody/operator/ladder.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "script/values/script_values.h"
#include "script/wavefunctions/wavefunction_script.h"

using korvan::ScriptError;

namespace {

struct Operand {
  int index;
  int argument;
};

bool IsNumber(lua_State* L, int idx) { return lua_isnumber(L, idx) != 0; }
bool IsTable(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TTABLE; }

WaveFunctionType* WavefunctionOperand(lua_State* L, Operand a) {
  WaveFunctionType* psi = korvan::TestWavefunction(L, a.index);
  if (psi == nullptr) korvan::ThrowTypeError(L, a.index, kWavefunctionTypeName, a.argument);
  return psi;
}

// Runs a step that reports failure through its status; after a failure two full collections, one
// more try, then the operation's message.
template <class Step>
void WithRetry(lua_State* L, Step step, const char* message) {
  if (step() == 0) return;
  korvan::CollectBeforeRetry(L);
  if (step() != 0) throw ScriptError(message);
}

// A new value holding a deep copy of psi (the copy keeps psi's name).
WaveFunctionType* PushCopy(lua_State* L, const WaveFunctionType& psi, const char* message) {
  WaveFunctionType* R = korvan::NewWavefunctionValue(L);
  WithRetry(L, [&] { return WaveFunctionCopy(psi, R); }, message);
  return R;
}

// Scaling by a real number cannot fail.
void Scale(WaveFunctionType* R, double x) { WaveFunctionMultiply(R, x, 0.0); }

void CheckModes(const WaveFunctionType& a, const WaveFunctionType& b, const char* verb) {
  if (a.NFermion != b.NFermion)
    throw ScriptError(korvan::Format(
        "%s two wave-funcitons with different number of Fermions in the basis (%d) and (%d)", verb, int(a.NFermion),
        int(b.NFermion)));
  if (a.NBoson != b.NBoson)
    throw ScriptError(korvan::Format(
        "%s two wave-funcitons with different number of Bosons in the basis (%d) and (%d)", verb, int(a.NBoson),
        int(b.NBoson)));
}

// For each key of the table at `table` one result of `element(valueIndex)`, stored under the key in
// a new plain table left on the stack.
template <class Element>
void ElementWise(lua_State* L, int table, int depth, const char* operation, Element element) {
  korvan::CheckOperandDepth(L, depth, operation);
  lua_newtable(L);
  const int result = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    element(lua_gettop(L));
    lua_pushvalue(L, -3);
    lua_insert(L, -2);
    lua_rawset(L, result);
    lua_pop(L, 1);
  }
}

// a + b. `direct` tells that these are the two operands of the expression itself (a table on the
// left may then be exchanged); elements of a table operand are never direct.
void Add(lua_State* L, Operand a, Operand b, bool direct, int depth) {
  if (IsTable(L, b.index)) {
    ElementWise(L, b.index, depth, "__add", [&](int e) { Add(L, a, Operand{e, b.argument}, false, depth + 1); });
    return;
  }
  if (IsTable(L, a.index)) {
    if (!direct)
      throw ScriptError("Error in __add found 3 arguments, wheras a + b should only have two arguments\n");
    ElementWise(L, a.index, depth, "__add", [&](int e) { Add(L, b, Operand{e, a.argument}, false, depth + 1); });
    return;
  }
  const WaveFunctionType* x = WavefunctionOperand(L, a);
  const WaveFunctionType* y = WavefunctionOperand(L, b);
  CheckModes(*x, *y, "Adding");
  WaveFunctionType* R = PushCopy(L, *x, "out of memory when adding two wavefunctions");
  WithRetry(L, [&] { return WaveFunctionAddUnionBasis(R, *y); }, "out of memory when adding two wavefunctions");
  korvan::CollectorStep(L);
}

// a - b for two wave functions.
void Difference(lua_State* L, Operand a, Operand b) {
  const WaveFunctionType* x = WavefunctionOperand(L, a);
  const WaveFunctionType* y = WavefunctionOperand(L, b);
  CheckModes(*x, *y, "Subtracting");
  WaveFunctionType* R = PushCopy(L, *x, "out of memory when subtracting two wavefunctions");
  WithRetry(L, [&] { return WaveFunctionAddMultipliedUnionBasis(R, *y, -1.0); },
            "out of memory when subtracting two wavefunctions");
  korvan::CollectorStep(L);
}

// a[k] - b for every key of the table a, nested tables giving nested results.
void SubtractFromElements(lua_State* L, Operand a, Operand b, int depth) {
  ElementWise(L, a.index, depth, "__sub", [&](int e) {
    if (IsTable(L, e))
      SubtractFromElements(L, Operand{e, a.argument}, b, depth + 1);
    else
      Difference(L, Operand{e, a.argument}, b);
  });
}

void Subtract(lua_State* L, Operand a, Operand b, bool direct, int depth) {
  if (IsTable(L, b.index)) {
    ElementWise(L, b.index, depth, "__sub",
                [&](int e) { Subtract(L, a, Operand{e, b.argument}, false, depth + 1); });
    return;
  }
  if (IsTable(L, a.index)) {
    if (!direct)
      throw ScriptError("Error in __sub found 3 arguments, wheras a - b should only have two arguments\n");
    SubtractFromElements(L, a, b, depth);
    return;
  }
  Difference(L, a, b);
}

// <a|b>: a number when the imaginary part is 0 or negligible against the real part, else a complex
// value.
void PushInnerProduct(lua_State* L, const WaveFunctionType& a, const WaveFunctionType& b) {
  // Determinants of other lengths cannot be compared.
  if (a.NFermion != b.NFermion || a.NBoson != b.NBoson)
    throw ScriptError(korvan::Format(
        "Error: inner product of wave functions with different numbers of modes (%d fermions %d bosons and %d "
        "fermions %d bosons)\n",
        int(a.NFermion), int(a.NBoson), int(b.NFermion), int(b.NBoson)));
  double re = 0.0, im = 0.0;
  if (a.KeyList.get() == b.KeyList.get())
    WaveFunctionDotProductSameBasis(a, b, &re, &im);
  else
    WaveFunctionDotProduct(a, b, &re, &im);
  // Two real functions give a number whatever their coefficients: a NaN one must not make it complex.
  if ((!a.QComplex && !b.QComplex) || im == 0.0 ||
      std::fabs(im) < (std::fabs(re) * 2.220446049250313e-16 + 2.2250738585072014e-308) * 10)
    lua_pushnumber(L, re);
  else
    LuaPushComplexType(L, Complex16{re, im});
}

void Multiply(lua_State* L, Operand a, Operand b, int depth) {
  if (IsTable(L, b.index)) {
    ElementWise(L, b.index, depth, "__mul", [&](int e) { Multiply(L, a, Operand{e, b.argument}, depth + 1); });
    return;
  }
  if (IsTable(L, a.index)) {
    ElementWise(L, a.index, depth, "__mul", [&](int e) { Multiply(L, Operand{e, a.argument}, b, depth + 1); });
    return;
  }
  if (IsNumber(L, a.index)) {
    const double x = lua_tonumber(L, a.index);
    const WaveFunctionType* psi = WavefunctionOperand(L, b);
    Scale(PushCopy(L, *psi, "out of memory when multipling a number with a wavefunction"), x);
  } else if (IsNumber(L, b.index)) {
    const double x = lua_tonumber(L, b.index);
    const WaveFunctionType* psi = WavefunctionOperand(L, a);
    Scale(PushCopy(L, *psi, "out of memory when multipling a wavefunction with a number"), x);
  } else if (const Complex16* z = LuaTestComplexType(L, a.index)) {
    const WaveFunctionType* psi = WavefunctionOperand(L, b);
    WaveFunctionType* R = PushCopy(L, *psi, "out of memory when multipling a complex number with a wavefunction");
    WithRetry(L, [&] { return WaveFunctionMultiply(R, z->re, z->im); },
              "out of memory when multipling a complex number with a wavefunction");
  } else if (const Complex16* w = LuaTestComplexType(L, b.index)) {
    const WaveFunctionType* psi = WavefunctionOperand(L, a);
    WaveFunctionType* R = PushCopy(L, *psi, "out of memory when multipling a wavefunction with a complex number");
    WithRetry(L, [&] { return WaveFunctionMultiply(R, w->re, w->im); },
              "out of memory when multipling a wavefunction with a complex number");
  } else if (const OperatorType* O = korvan::TestOperator(L, a.index)) {
    const WaveFunctionType* psi = WavefunctionOperand(L, b);
    korvan::PushOperatorAppliedToWavefunction(L, *O, *psi, false, QDetNotOrderedFcFaBaBc,
                                              "out of memory when multipling an operator times a wavefunction");
    return;
  } else if (const OperatorType* O = korvan::TestOperator(L, b.index)) {
    const WaveFunctionType* psi = WavefunctionOperand(L, a);
    korvan::PushOperatorAppliedToWavefunction(L, *O, *psi, true, QDetNotOrderedFcFaBaBc,
                                              "out of memory when multipling wavefunction times an operator");
    return;
  } else {
    const WaveFunctionType* x = WavefunctionOperand(L, a);
    const WaveFunctionType* y = WavefunctionOperand(L, b);
    PushInnerProduct(L, *x, *y);
    return;
  }
  korvan::CollectorStep(L);
}

// Complex numbers on the left of a wave function reach it through the complex type.
void ComplexWithWavefunction(lua_State* L, korvan::ComplexOperation, int left, int right) {
  Multiply(L, Operand{left, 1}, Operand{right, 2}, 0);
}

const bool kComplexHandler = (korvan::SetComplexRightOperandHandler(kWavefunctionTypeName, korvan::ComplexOperation::Mul,
                                                                    &ComplexWithWavefunction),
                              true);

}  // namespace

int LuaWavefunctionAdd(lua_State* L) {
  const int n = lua_gettop(L);
  Add(L, Operand{1, 1}, Operand{n, n}, n == 2, 0);
  return 1;
}

int LuaWavefunctionSub(lua_State* L) {
  const int n = lua_gettop(L);
  Subtract(L, Operand{1, 1}, Operand{n, n}, n == 2, 0);
  return 1;
}

int LuaWavefunctionMul(lua_State* L) {
  korvan::CollectorStep(L);
  const int n = lua_gettop(L);
  Multiply(L, Operand{1, 1}, Operand{n, n}, 0);
  return 1;
}

int LuaWavefunctionDiv(lua_State* L) {
  if (IsNumber(L, 1)) throw ScriptError("Error, number devided by an operator\n");
  if (IsTable(L, 1)) throw ScriptError("Error, table devided by an operator\n");
  if (IsNumber(L, 2)) {
    const double x = 1.0 / lua_tonumber(L, 2);
    const WaveFunctionType* psi = WavefunctionOperand(L, Operand{1, 1});
    Scale(PushCopy(L, *psi, "out of memory when deviding a wavefunction by a number"), x);
  } else if (const Complex16* z = LuaTestComplexType(L, 2)) {
    const WaveFunctionType* psi = WavefunctionOperand(L, Operand{1, 1});
    const double d = z->re * z->re + z->im * z->im;
    WaveFunctionType* R = PushCopy(L, *psi, "out of memory when deviding a wavefunction by a complex number");
    WithRetry(L, [&] { return WaveFunctionMultiply(R, z->re / d, -z->im / d); },
              "out of memory when deviding a wavefunction by a complex number");
  } else {
    throw ScriptError("Error, wavefunction devided by an object of unrecognized type\n");
  }
  korvan::CollectorStep(L);
  return 1;
}

int LuaWavefunctionUnm(lua_State* L) {
  const WaveFunctionType* psi = WavefunctionOperand(L, Operand{1, 1});
  Scale(PushCopy(L, *psi, "Negation of wave-function failed, not enough memory"), -1.0);
  korvan::CollectorStep(L);
  return 1;
}

int LuaWavefunctionEq(lua_State* L) {
  const WaveFunctionType* a = WavefunctionOperand(L, Operand{1, 1});
  const WaveFunctionType* b = WavefunctionOperand(L, Operand{2, 2});
  if (a->NFermion != b->NFermion || a->NBoson != b->NBoson) {
    lua_pushboolean(L, 0);
    return 1;
  }
  // The difference lives in a local record only; a failed copy or sum is an error, never a
  // comparison of a partly built difference.
  WaveFunctionType d;
  if (WaveFunctionCopy(*a, &d) != 0 || WaveFunctionAddMultipliedUnionBasis(&d, *b, -1.0) != 0) {
    WaveFunctionFree(&d);
    throw ScriptError("Error in __eq: out of memory while comparing two wavefunctions\n");
  }
  double s = 0.0;
  WaveFunctionCalculateNormSqr(d, &s);
  WaveFunctionFree(&d);
  lua_pushboolean(L, s <= 2.2250738585072014e-308);
  return 1;
}
