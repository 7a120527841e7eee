// Operator arithmetic in scripts: +, -, *, /, unary - and == on operator values, with numbers,
// complex numbers, wave functions and (for *) tables of them as the other operand. Operands are
// never changed; every result is a new value.
#include <cmath>
#include <cstring>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "script/operators/operator_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

// A value on the stack and the argument number reported when it has the wrong type.
struct Operand {
  int index;
  int argument;
};

bool IsNumber(lua_State* L, int idx) { return lua_isnumber(L, idx) != 0; }

OperatorType* OperatorOperand(lua_State* L, Operand a) {
  OperatorType* O = korvan::TestOperator(L, a.index);
  if (O == nullptr) korvan::ThrowTypeError(L, a.index, kOperatorTypeName, a.argument);
  return O;
}


// A new operator value holding a deep copy of O; a failed copy raises (the value then holds what
// was copied, which its __gc releases).
OperatorType* PushCopy(lua_State* L, const OperatorType& O) {
  OperatorType* R = korvan::NewOperatorValue(L);
  if (OperatorCopy(R, O) != 0) throw ScriptError("Error: out of memory while copying an operator\n");
  return R;
}

// z added to the constant term of R (as a real value into a real block when it is real enough).
void AddConstant(OperatorType* R, Complex16 z) {
  // The copy of the message of a failed promotion has been printed; the copy is returned unchanged.
  OperatorAddLader(R, nullptr, 0, z.re, z.im);
}

Complex16 ScalarOf(lua_State* L, int idx) {
  if (Complex16* z = LuaTestComplexType(L, idx)) return *z;
  return Complex16{lua_tonumber(L, idx), 0.0};
}

void CheckSameModes(const OperatorType& A, const OperatorType& B, const char* verb) {
  if (A.NFermion != B.NFermion)
    throw ScriptError(korvan::Format("%s two operators with different number of Fermions (%d and %d)\n", verb,
                                     int(A.NFermion), int(B.NFermion)));
  if (A.NBoson != B.NBoson)
    throw ScriptError(korvan::Format("%s two operators with different number of Bosons (%d and %d)\n", verb,
                                     int(A.NBoson), int(B.NBoson)));
}

// Sum (sign +1) or difference (sign -1) of the two operands; pushes the result.
void AddOrSubtract(lua_State* L, double sign) {
  const Operand left{1, 1}, right{2, 2};
  auto scalarWithOperator = [&](Operand scalar, Operand op, bool scalarLeft) {
    const OperatorType* O = OperatorOperand(L, op);
    Complex16 z = ScalarOf(L, scalar.index);
    OperatorType* R = PushCopy(L, *O);
    if (scalarLeft) {
      if (sign < 0) OperatorScale(R, -1.0, 0.0);
    } else {
      z = Complex16{sign * z.re, sign * z.im};
    }
    AddConstant(R, z);
  };
  if (IsNumber(L, 1)) return scalarWithOperator(left, right, true);
  if (IsNumber(L, 2)) return scalarWithOperator(right, left, false);
  if (LuaTestComplexType(L, 1)) return scalarWithOperator(left, right, true);
  if (LuaTestComplexType(L, 2)) return scalarWithOperator(right, left, false);
  const OperatorType* A = OperatorOperand(L, left);
  const OperatorType* B = OperatorOperand(L, right);
  CheckSameModes(*A, *B, "Adding");
  OperatorType* R = PushCopy(L, *A);
  if (OperatorAdd(R, *B, sign, 0.0) != 0) throw ScriptError("Error: out of memory while adding two operators\n");
}

// The product of the operands at `left` and `right`, one result pushed; tables element by element.
void Multiply(lua_State* L, Operand left, Operand right, int depth) {
  korvan::CheckOperandDepth(L, depth, "__mul");
  const bool rightTable = lua_type(L, right.index) == LUA_TTABLE;
  if (rightTable || lua_type(L, left.index) == LUA_TTABLE) {
    const Operand table = rightTable ? right : left;
    lua_newtable(L);
    const int result = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table.index) != 0) {
      const Operand element{lua_gettop(L), table.argument};
      if (rightTable)
        Multiply(L, left, element, depth + 1);
      else
        Multiply(L, element, right, depth + 1);
      lua_pushvalue(L, -3);
      lua_insert(L, -2);
      lua_rawset(L, result);
      lua_pop(L, 1);
    }
    return;
  }
  if (IsNumber(L, left.index) || LuaTestComplexType(L, left.index)) {
    const Complex16 z = ScalarOf(L, left.index);
    const OperatorType* O = OperatorOperand(L, right);
    OperatorScale(PushCopy(L, *O), z.re, z.im);
    return;
  }
  if (IsNumber(L, right.index) || LuaTestComplexType(L, right.index)) {
    const Complex16 z = ScalarOf(L, right.index);
    const OperatorType* O = OperatorOperand(L, left);
    OperatorScale(PushCopy(L, *O), z.re, z.im);
    return;
  }
  if (const WaveFunctionType* psi = korvan::TestWavefunction(L, right.index)) {
    const OperatorType* O = OperatorOperand(L, left);
    korvan::PushOperatorAppliedToWavefunction(L, *O, *psi, false, QDetNotOrderedFcFaBcBa,
                                              "out of memory when multipling an operator times a wavefunction");
    return;
  }
  if (const WaveFunctionType* psi = korvan::TestWavefunction(L, left.index)) {
    const OperatorType* O = OperatorOperand(L, right);
    korvan::PushOperatorAppliedToWavefunction(L, *O, *psi, true, QDetNotOrderedFcFaBcBa,
                                              "out of memory when multipling wavefunction times an operator");
    return;
  }
  const OperatorType* A = OperatorOperand(L, left);
  const OperatorType* B = OperatorOperand(L, right);
  // A product over other modes than the left factor's would hold terms its counts do not cover.
  CheckSameModes(*A, *B, "Multiplying");
  OperatorType* R = korvan::NewOperatorValue(L);
  if (InitOperatorForMult(R, 2, A, B) != 0 || OperatorMultiply2NormalOrder(R, *A, *B, 'N', 'N', QDetNotOrderedFcFaBcBa) != 0)
    throw ScriptError("Error: out of memory while multiplying two operators\n");
}

// Complex numbers on the left of an operator reach the operator through the complex type.
void ComplexWithOperator(lua_State* L, korvan::ComplexOperation op, int left, int right) {
  const Complex16 z = *LuaTestComplexType(L, left);
  const OperatorType* O = OperatorOperand(L, Operand{right, 2});
  OperatorType* R = PushCopy(L, *O);
  switch (op) {
    case korvan::ComplexOperation::Add: AddConstant(R, z); break;
    case korvan::ComplexOperation::Sub:
      OperatorScale(R, -1.0, 0.0);
      AddConstant(R, z);
      break;
    case korvan::ComplexOperation::Mul: OperatorScale(R, z.re, z.im); break;
    default: throw ScriptError("Error, number devided by an operator\n");
  }
}

const bool kComplexHandlers = [] {
  korvan::SetComplexRightOperandHandler(kOperatorTypeName, korvan::ComplexOperation::Add, &ComplexWithOperator);
  korvan::SetComplexRightOperandHandler(kOperatorTypeName, korvan::ComplexOperation::Sub, &ComplexWithOperator);
  korvan::SetComplexRightOperandHandler(kOperatorTypeName, korvan::ComplexOperation::Mul, &ComplexWithOperator);
  return true;
}();

}  // namespace

int LuaOperatorAdd(lua_State* L) {
  AddOrSubtract(L, 1.0);
  return 1;
}

int LuaOperatorSub(lua_State* L) {
  AddOrSubtract(L, -1.0);
  return 1;
}

int LuaOperatorMul(lua_State* L) {
  const int n = lua_gettop(L);
  Multiply(L, Operand{1, 1}, Operand{n, n}, 0);
  return 1;
}

int LuaOperatorDiv(lua_State* L) {
  if (IsNumber(L, 1)) throw ScriptError("Error, number devided by an operator\n");
  if (lua_type(L, 1) == LUA_TTABLE) throw ScriptError("Error, table devided by an operator\n");
  Complex16 factor;
  if (IsNumber(L, 2)) {
    factor = Complex16{1.0 / lua_tonumber(L, 2), 0.0};
  } else if (Complex16* z = LuaTestComplexType(L, 2)) {
    const double d = z->re * z->re + z->im * z->im;
    factor = Complex16{z->re / d, -z->im / d};
  } else {
    throw ScriptError("Error, operator devided by an object of unrecognized type\n");
  }
  const OperatorType* O = OperatorOperand(L, Operand{1, 1});
  OperatorScale(PushCopy(L, *O), factor.re, factor.im);
  return 1;
}

int LuaOperatorUnm(lua_State* L) {
  const OperatorType* O = OperatorOperand(L, Operand{1, 1});
  OperatorScale(PushCopy(L, *O), -1.0, 0.0);
  return 1;
}

int LuaOperatorEq(lua_State* L) {
  const OperatorType* A = OperatorOperand(L, Operand{1, 1});
  const OperatorType* B = OperatorOperand(L, Operand{2, 2});
  // Operators on different modes are different; comparing their terms would read modes one lacks.
  const bool sameModes = A->NFermion == B->NFermion && A->NBoson == B->NBoson;
  lua_pushboolean(L, sameModes && QOperatorEqual(A, B, 2.2250738585072014e-308) != 0);
  return 1;
}
