// The Complex_Type script value: metatable, the global table Complex, the mixed-type arithmetic
// dispatch of the metamethods and the single-value converters.
#include "host/complex_script.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/startup.h"

using korvan::ComplexOperation;
using korvan::ScriptError;

void LuaPushComplexType(lua_State* L, Complex16 z) {
  void* block = lua_newuserdata(L, sizeof(Complex16));
  std::memcpy(block, &z, sizeof(Complex16));
  luaL_setmetatable(L, kComplexTypeName);
}

Complex16* LuaTestComplexType(lua_State* L, int idx) {
  return static_cast<Complex16*>(luaL_testudata(L, idx, kComplexTypeName));
}

void lua_check(lua_State* L, int idx, Complex16& out) {
  int isNumber = 0;
  double x = lua_tonumberx(L, idx, &isNumber);
  if (isNumber) {
    out = {x, 0.0};
    return;
  }
  if (Complex16* z = LuaTestComplexType(L, idx)) {
    out = *z;
    return;
  }
  korvan::ThrowTypeError(L, idx, kComplexTypeName);
}

void lua_push(lua_State* L, const Complex16& z) {
  if (z.im == 0.0)
    lua_pushnumber(L, z.re);
  else
    LuaPushComplexType(L, z);
}

bool luaL_isType(lua_State* L, int idx, const Complex16&) {
  return lua_isnumber(L, idx) || LuaTestComplexType(L, idx) != nullptr;
}

namespace korvan {
namespace {

std::map<std::pair<std::string, ComplexOperation>, ComplexRightOperandHandler>& Handlers() {
  static std::map<std::pair<std::string, ComplexOperation>, ComplexRightOperandHandler> handlers;
  return handlers;
}

ComplexRightOperandHandler FindHandler(const char* typeName, ComplexOperation op) {
  auto it = Handlers().find({typeName, op});
  return it == Handlers().end() ? nullptr : it->second;
}

// The verb of each operation in the error texts.
const char* Verb(ComplexOperation op) {
  switch (op) {
    case ComplexOperation::Add: return "plus";
    case ComplexOperation::Sub: return "minus";
    case ComplexOperation::Mul: return "multiplied with";
    case ComplexOperation::Div: return "divided by";
    case ComplexOperation::Pow: return "to the power";
  }
  return "?";
}

[[noreturn]] void ThrowLeftOperandError(lua_State* L, ComplexOperation op, int idx) {
  const char* kind = "character string";
  switch (lua_type(L, idx)) {
    case LUA_TNIL: kind = "nil"; break;
    case LUA_TBOOLEAN: kind = "boolean"; break;
    case LUA_TLIGHTUSERDATA: kind = "lightuserdata"; break;
    default: break;
  }
  throw ScriptError(Format("Error: %s %s complex number\n", kind, Verb(op)));
}

[[noreturn]] void ThrowRightOperandError(lua_State* L, ComplexOperation op, const char* kind) {
  throw ScriptError(Format("Error: complex number %s %s\n", Verb(op), kind));
}

// z / w by the plain formula (`plain`, computed by the caller), which keeps its last bits for
// ordinary operands. Where |w|^2 leaves the range of normal doubles or the products overflow while the quotient need not, the plain
// formula gives NaN or lost digits (1e300 (1 + i) / (1e300 (1 + i)) was NaN); a form scaled by
// powers of two then gives the quotient. A zero or non-finite divisor keeps the IEEE results of the plain form.
Complex16 ScriptDivide(Complex16 z, Complex16 w, Complex16 plain) {
  const double d = w.re * w.re + w.im * w.im;
  const bool divisorInRange = d >= std::numeric_limits<double>::min() && d <= std::numeric_limits<double>::max();
  const bool finite = std::isfinite(plain.re) && std::isfinite(plain.im);
  const bool ordinaryOperands = std::isfinite(z.re) && std::isfinite(z.im) && std::isfinite(w.re) &&
                                std::isfinite(w.im) && (w.re != 0.0 || w.im != 0.0);
  if ((divisorInRange && finite) || !ordinaryOperands) return plain;
  if (z.re == 0.0 && z.im == 0.0) return plain;
  // Both operands taken to magnitudes near 1 by powers of two (exact), the quotient formed there
  // and the power of two put back, so that only the result itself can overflow or underflow.
  const int ew = std::ilogb(std::max(std::fabs(w.re), std::fabs(w.im)));
  const int ez = std::ilogb(std::max(std::fabs(z.re), std::fabs(z.im)));
  const double c = std::scalbn(w.re, -ew), d2 = std::scalbn(w.im, -ew);
  const double a = std::scalbn(z.re, -ez), b = std::scalbn(z.im, -ez);
  const double den = c * c + d2 * d2;
  return {std::scalbn((a * c + b * d2) / den, ez - ew), std::scalbn((b * c - a * d2) / den, ez - ew)};
}

Complex16 NumberWithComplex(ComplexOperation op, double x, Complex16 w) {
  switch (op) {
    case ComplexOperation::Add: return x + w;
    case ComplexOperation::Sub: return x - w;
    case ComplexOperation::Mul: return {x * w.re - 0.0 * w.im, x * w.im + 0.0 * w.re};
    case ComplexOperation::Div: return ScriptDivide({x, 0.0}, w, x / w);
    case ComplexOperation::Pow:
      // A base that is not positive goes through the principal value of the complex power: the
      // real logarithm of such a base would make the result NaN.
      if (!(x > 0)) return Cpow({x, 0.0}, w);
      {
        double lx = std::log(x);
        double m = std::exp(w.re * lx);
        return {m * std::cos(w.im * lx), m * std::sin(w.im * lx)};
      }
  }
  return w;
}

Complex16 ComplexWithNumber(ComplexOperation op, Complex16 z, double x) {
  switch (op) {
    case ComplexOperation::Add: return z + x;
    case ComplexOperation::Sub: return z - x;
    case ComplexOperation::Mul: return z * x;
    case ComplexOperation::Div: return z / x;
    case ComplexOperation::Pow: return Cpowd(z, x);
  }
  return z;
}

Complex16 ComplexWithComplex(ComplexOperation op, Complex16 z, Complex16 w) {
  switch (op) {
    case ComplexOperation::Add: return z + w;
    case ComplexOperation::Sub: return z - w;
    case ComplexOperation::Mul: return z * w;
    case ComplexOperation::Div: return ScriptDivide(z, w, z / w);
    case ComplexOperation::Pow: return Cpow(z, w);
  }
  return z;
}

// An operand of the dispatch: its absolute stack index and the argument number that errors name
// (the elements of a table operand are reported under the table's argument number).
struct Operand {
  int index;
  int argument;
};

// Tables nested deeper than this (or holding themselves) end the operation with an error instead
// of exhausting the native stack.
constexpr int kMaximumTableDepth = 200;

void Arithmetic(lua_State* L, ComplexOperation op, Operand left, Operand right, int depth);

// Applies the operation to every element of the table operand, the other operand unchanged, and
// pushes the new table of results under the same keys.
void ElementWise(lua_State* L, ComplexOperation op, Operand left, Operand right, bool tableOnLeft,
                 int depth) {
  if (depth >= kMaximumTableDepth || !lua_checkstack(L, 8))
    throw ScriptError(Format("Error: table nested more than %d levels deep in complex arithmetic\n",
                             kMaximumTableDepth));
  const Operand table = tableOnLeft ? left : right;
  lua_newtable(L);
  const int result = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table.index) != 0) {
    Operand element{lua_gettop(L), table.argument};
    if (tableOnLeft)
      Arithmetic(L, op, element, right, depth + 1);
    else
      Arithmetic(L, op, left, element, depth + 1);
    lua_pushvalue(L, -3);  // the key
    lua_insert(L, -2);
    lua_rawset(L, result);
    lua_pop(L, 1);  // the element; the key stays for lua_next
  }
}

bool IsMatrixMetaTable(lua_State* L, int idx) {
  if (!lua_getmetatable(L, idx)) return false;
  korvan::RawGlobal(L, "MatrixMeta");
  bool same = !lua_isnil(L, -1) && lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same;
}

// The right operand is a value of another layer's type: its handler, or the error when the
// combination is not defined (or its layer is not part of this build).
void OtherType(lua_State* L, ComplexOperation op, Operand left, Operand right, const char* typeName,
               const char* kind) {
  if (ComplexRightOperandHandler handler = FindHandler(typeName, op)) {
    handler(L, op, left.index, right.index);
    return;
  }
  ThrowRightOperandError(L, op, kind);
}

void ComplexLeft(lua_State* L, ComplexOperation op, Operand left, Operand right, int depth) {
  const Complex16 z = *LuaTestComplexType(L, left.index);
  switch (lua_type(L, right.index)) {
    case LUA_TNIL: ThrowRightOperandError(L, op, "nil");
    case LUA_TBOOLEAN: ThrowRightOperandError(L, op, "boolean");
    case LUA_TLIGHTUSERDATA: ThrowRightOperandError(L, op, "lightuserdata");
    case LUA_TSTRING:
      ThrowRightOperandError(L, op, op == ComplexOperation::Pow ? "string" : "character string");
    case LUA_TNUMBER:
      LuaPushComplexType(L, ComplexWithNumber(op, z, lua_tonumber(L, right.index)));
      return;
    case LUA_TTABLE:
      if (op == ComplexOperation::Div && IsMatrixMetaTable(L, right.index)) {
        if (ComplexRightOperandHandler handler = FindHandler("MatrixMeta", op)) {
          handler(L, op, left.index, right.index);
          return;
        }
      }
      ElementWise(L, op, left, right, false, depth);
      return;
    case LUA_TFUNCTION:
    case LUA_TTHREAD: ThrowRightOperandError(L, op, "unrecognized type");
    default: break;
  }
  if (Complex16* w = LuaTestComplexType(L, right.index)) {
    LuaPushComplexType(L, ComplexWithComplex(op, z, *w));
    return;
  }
  if (luaL_testudata(L, right.index, "Wavefunction_Type")) {
    if (op == ComplexOperation::Mul)
      OtherType(L, op, left, right, "Wavefunction_Type", "wavefunction");
    else
      ThrowRightOperandError(L, op, "wavefunction");
    return;
  }
  if (luaL_testudata(L, right.index, "Operator_Type")) {
    if (op == ComplexOperation::Div || op == ComplexOperation::Pow)
      ThrowRightOperandError(L, op, "operator");
    OtherType(L, op, left, right, "Operator_Type", "operator");
    return;
  }
  if (luaL_testudata(L, right.index, "Spectra_Type")) {
    if (op == ComplexOperation::Pow) ThrowRightOperandError(L, op, "spectra");
    OtherType(L, op, left, right, "Spectra_Type", "spectra");
    return;
  }
  if (luaL_testudata(L, right.index, "Matrix_Type") &&
      (op == ComplexOperation::Mul || op == ComplexOperation::Div)) {
    OtherType(L, op, left, right, "Matrix_Type", "unrecognized userdata");
    return;
  }
  if (luaL_testudata(L, right.index, "SparseMatrix_Type") && op == ComplexOperation::Mul) {
    OtherType(L, op, left, right, "SparseMatrix_Type", "unrecognized userdata");
    return;
  }
  ThrowRightOperandError(L, op, "unrecognized userdata");
}

void Arithmetic(lua_State* L, ComplexOperation op, Operand left, Operand right, int depth) {
  switch (lua_type(L, left.index)) {
    case LUA_TNIL:
    case LUA_TBOOLEAN:
    case LUA_TLIGHTUSERDATA:
    case LUA_TSTRING: ThrowLeftOperandError(L, op, left.index);
    case LUA_TNUMBER: {
      Complex16* w = LuaTestComplexType(L, right.index);
      if (w == nullptr) ThrowTypeError(L, right.index, kComplexTypeName, right.argument);
      LuaPushComplexType(L, NumberWithComplex(op, lua_tonumber(L, left.index), *w));
      return;
    }
    case LUA_TTABLE: ElementWise(L, op, left, right, true, depth); return;
    default: break;
  }
  if (LuaTestComplexType(L, left.index) == nullptr)
    ThrowTypeError(L, left.index, kComplexTypeName, left.argument);
  ComplexLeft(L, op, left, right, depth);
}

template <ComplexOperation Op>
int LuaComplexArithmetic(lua_State* L) {
  int last = lua_gettop(L);
  Arithmetic(L, Op, Operand{1, 1}, Operand{last, last}, 0);
  return 1;
}

Complex16& CheckComplexType(lua_State* L, int idx) {
  Complex16* z = LuaTestComplexType(L, idx);
  if (z == nullptr) ThrowTypeError(L, idx, kComplexTypeName);
  return *z;
}

int LuaComplexUnm(lua_State* L) {
  const Complex16& z = CheckComplexType(L, 1);
  LuaPushComplexType(L, {-z.re, -z.im});
  return 1;
}

int LuaComplexEq(lua_State* L) {
  const Complex16& z = CheckComplexType(L, 1);
  const Complex16& w = CheckComplexType(L, 2);
  lua_pushboolean(L, z.re == w.re && z.im == w.im);
  return 1;
}

// The part selected by the first character of a key: 'r'/'R' real, 'i'/'I' imaginary, else 0.
char SelectedPart(lua_State* L, int idx) {
  const char* key = lua_tostring(L, idx);
  if (key == nullptr) return 0;
  if (key[0] == 'R' || key[0] == 'r') return 'r';
  if (key[0] == 'I' || key[0] == 'i') return 'i';
  return 0;
}

int LuaComplexIndex(lua_State* L) {
  const Complex16& z = CheckComplexType(L, 1);
  char part = SelectedPart(L, 2);
  if (part == 0) throw ScriptError("Error Complex variable not found");
  lua_pushnumber(L, part == 'r' ? z.re : z.im);
  return 1;
}

int LuaComplexNewIndex(lua_State* L) {
  Complex16& z = CheckComplexType(L, 1);
  char part = SelectedPart(L, 2);
  if (part == 0) {
    const char* key = lua_tostring(L, 2);
    throw ScriptError(Format("Error index %s not found in Complex Object\n",
                             key ? key : luaL_typename(L, 2)));
  }
  // A value that is no number is refused rather than silently stored as 0.
  double x = CheckNumber(L, 3);
  (part == 'r' ? z.re : z.im) = x;
  return 0;
}

int LuaComplexToString(lua_State* L) {
  const Complex16& z = CheckComplexType(L, 1);
  if (z.im == 0)
    lua_pushfstring(L, "%f", z.re);
  else if (z.im < 0)
    lua_pushfstring(L, "(%f - %f I)", z.re, -z.im);
  else
    lua_pushfstring(L, "(%f + %f I)", z.re, z.im);
  return 1;
}

int LuaComplexNew(lua_State* L) {
  double a = CheckNumber(L, 1);
  double b = CheckNumber(L, 2);
  LuaPushComplexType(L, {a, b});
  return 1;
}

int LuaComplexI(lua_State* L) {
  LuaPushComplexType(L, {0.0, 1.0});
  return 1;
}

int LuaComplexExp(lua_State* L) {
  const Complex16 z = CheckComplexType(L, 1);
  Complex16 w = Cexp(z);
  // On the real axis sin(0) = 0 times an overflowed e^x made the imaginary part NaN; it is 0.
  if (std::isfinite(z.re) && std::isfinite(z.im) && std::isnan(w.im)) w.im = 0.0;
  LuaPushComplexType(L, w);
  return 1;
}

template <bool RealPart>
int LuaComplexPart(lua_State* L) {
  int isNumber = 0;
  double x = lua_tonumberx(L, 1, &isNumber);
  if (isNumber) {
    lua_pushnumber(L, RealPart ? x : 0.0);
    return 1;
  }
  Complex16* z = LuaTestComplexType(L, 1);
  if (z == nullptr) throw ScriptError("Can only take complex part of (complex) numbers");
  lua_pushnumber(L, RealPart ? z->re : z->im);
  return 1;
}

constexpr auto LuaComplexAdd = LuaComplexArithmetic<ComplexOperation::Add>;
constexpr auto LuaComplexSub = LuaComplexArithmetic<ComplexOperation::Sub>;
constexpr auto LuaComplexMul = LuaComplexArithmetic<ComplexOperation::Mul>;
constexpr auto LuaComplexDiv = LuaComplexArithmetic<ComplexOperation::Div>;
constexpr auto LuaComplexPow = LuaComplexArithmetic<ComplexOperation::Pow>;
constexpr auto LuaComplexRe = LuaComplexPart<true>;
constexpr auto LuaComplexIm = LuaComplexPart<false>;

}  // namespace

void SetComplexRightOperandHandler(const char* typeName, ComplexOperation op,
                                   ComplexRightOperandHandler handler) {
  Handlers()[{typeName, op}] = handler;
}

}  // namespace korvan

KORVAN_REGISTER("Complex_meta",
                {korvan::Entry<korvan::LuaComplexIndex>("__index"),
                 korvan::Entry<korvan::LuaComplexAdd>("__add"),
                 korvan::Entry<korvan::LuaComplexSub>("__sub"),
                 korvan::Entry<korvan::LuaComplexMul>("__mul"),
                 korvan::Entry<korvan::LuaComplexDiv>("__div"),
                 korvan::Entry<korvan::LuaComplexPow>("__pow"),
                 korvan::Entry<korvan::LuaComplexUnm>("__unm"),
                 korvan::Entry<korvan::LuaComplexEq>("__eq"),
                 korvan::Entry<korvan::LuaComplexNewIndex>("__newindex"),
                 korvan::Entry<korvan::LuaComplexToString>("__tostring")});

KORVAN_REGISTER("Complex_func",
                {korvan::Entry<korvan::LuaComplexNew>("New"),
                 korvan::Entry<korvan::LuaComplexI>("I"),
                 korvan::Entry<korvan::LuaComplexExp>("Exp"),
                 korvan::Entry<korvan::LuaComplexRe>("Re"),
                 korvan::Entry<korvan::LuaComplexRe>("re"),
                 korvan::Entry<korvan::LuaComplexIm>("Im"),
                 korvan::Entry<korvan::LuaComplexIm>("im")});

int luaopen_Complex(lua_State* L) {
  luaL_newmetatable(L, kComplexTypeName);
  korvan::SetRegistrationFields(L, "Complex_meta");
  lua_createtable(L, 0, 7);
  korvan::SetRegistrationFields(L, "Complex_func");
  lua_setglobal(L, "Complex");
  return 1;
}
