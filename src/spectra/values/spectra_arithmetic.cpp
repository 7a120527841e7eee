// Arithmetic of Spectra_Type values with numbers, complex numbers, other sets and tables of
// those, point by point; and the complex-number operations with a set on the right.
#include <cmath>
#include <numbers>
#include <string>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Carries out arithmetic between sets of spectra and numbers, complex numbers, other sets or
// tables of these, and pushes a new value for the script. The operator entry points go through
// Binary to Arithmetic, which picks the routine by the Lua types of the operands and calls itself
// through ElementWise for tables. SetWithNumber, SetWithComplex and SetWithSet build their result
// apart from the operands. A complex number on the left comes in by another way, through
// ComplexWithSpectra, which is registered as a handler when the globals are initialised.
enum class Op { Add, Sub, Mul, Div, Pow };

const char* Word(Op op) {
  switch (op) {
    case Op::Add: return "plus";
    case Op::Sub: return "minus";
    case Op::Mul: return "times";
    case Op::Div: return "divided by";
    case Op::Pow: return "to the power";
  }
  return "";
}

// Tables nested deeper than this are refused rather than exhausting the C stack.
constexpr int kMaximumTableDepth = 100;

// The switches in Arithmetic have no break after these calls. They depend on both error functions
// never returning; otherwise one case would run into the next.
[[noreturn]] void LeftError(Op op, const char* kind) {
  throw ScriptError(Format("Error: %s %s spectrum\n", kind, Word(op)));
}
[[noreturn]] void RightError(Op op, const char* kind) {
  throw ScriptError(Format("Error: spectra %s %s\n", Word(op), kind));
}

// A NaN or infinite operand turns every point into NaN or infinity: refused, with the number shown
// as the interpreter shows it.
std::string ShownOperand(double x) { return std::isnan(x) ? std::string("nan") : Format("%.14g", x); }
// numberLeft only chooses the wording, so that the message shows the operands in the order the
// script wrote them.
void RequireFiniteNumber(Op op, double d, bool numberLeft) {
  if (std::isfinite(d)) return;
  if (numberLeft) throw ScriptError(Format("Error: %s %s spectrum, the number should be finite\n", ShownOperand(d).c_str(), Word(op)));
  throw ScriptError(Format("Error: spectra %s %s, the number should be finite\n", Word(op), ShownOperand(d).c_str()));
}
// Takes the word itself and not an Op, because ComplexWithSpectra works with a different enum.
void RequireFiniteComplex(const char* word, Complex16 z, bool numberLeft) {
  if (std::isfinite(z.re) && std::isfinite(z.im)) return;
  const std::string text = "(" + ShownOperand(z.re) + " + " + ShownOperand(z.im) + " I)";
  if (numberLeft)
    throw ScriptError(Format("Error: %s %s spectrum, the complex number should be finite\n", text.c_str(), word));
  throw ScriptError(Format("Error: spectra %s %s, the complex number should be finite\n", word, text.c_str()));
}

// ---- number, complex and set operands ------------------------------------------------------------

void AddReal(SpectraType& s, double d) {
  // The bound is inclusive, here and in the loops below: NE counts steps, and there are NE+1
  // points.
  for (int32_t j = 0; j <= s.NE; ++j) s.Re[j] += d;
}

// Every point times the complex w, the weights rescaled by |w| (the norm by its square root).
void Scale(SpectraType& s, double a, double b) { SpectraScalarMultiply(&s, a, b); }

// Works in two ways. Powers and number / set are not linear in the points, so they fill fresh
// records whose moments and chain words are zero. The other operations start from a full copy and
// adjust the summary along with the points.
SpectraTypeArray SetWithNumber(Op op, const SpectraTypeArray& S, double d, bool numberLeft) {
  RequireFiniteNumber(op, d, numberLeft);
  // Only a zero divisor is refused here; zero as the left operand of a division is let through.
  if (op == Op::Div && !numberLeft && d == 0.0) throw ScriptError("Error: spectra divided by zero\n");
  SpectraTypeArray R;
  if (op == Op::Pow || (op == Op::Div && numberLeft)) {
    R.Spectrum.resize(S.Spectrum.size());
    R.Name = std::string();
    for (size_t i = 0; i < S.Spectrum.size(); ++i) {
      const SpectraType& s = S.Spectrum[i];
      SpectraType& r = R.Spectrum[i];
      SpectrumAllocateOrThrow(s, &r);
      for (int32_t j = 0; j <= s.NE; ++j) {
        const double x = s.Re[j], y = s.Im[j];
        // d / z is d times the conjugate of z over |z|^2: 2 / (1 + i) has r2 = 2 and gives 1 - i.
        const double r2 = x * x + y * y;
        if (op == Op::Div) {
          r.Re[j] = d * x / r2;
          r.Im[j] = -d * y / r2;
        } else {
          // The power is taken in polar form. r2 is already the squared modulus, so its exponent
          // is d / 2. For z = i and d = 2 the magnitude is 1 and the angle pi, which gives -1.
          // atan2 returns angles from -pi to pi, so a fractional power jumps where a curve crosses
          // the negative real axis.
          const double magnitude = std::pow(r2, d / 2.0), angle = d * std::atan2(y, x);
          r.Re[j] = magnitude * std::cos(angle);
          r.Im[j] = magnitude * std::sin(angle);
        }
      }
    }
    return R;
  }
  R = CopySpectraArrayOrThrow(S);
  for (SpectraType& r : R.Spectrum) {
    switch (op) {
      case Op::Add:
        AddReal(r, d);
        r.ChainA[0] += d;
        break;
      case Op::Sub:
        if (numberLeft) {
          for (int32_t j = 0; j <= r.NE; ++j) {
            r.Re[j] = d - r.Re[j];
            r.Im[j] = -r.Im[j];
          }
          // Turning the sign of the function is a phase of pi, brought back by one full turn when
          // it passes 2 pi: 1.5 pi becomes 2.5 pi and then 0.5 pi.
          r.Phase += std::numbers::pi;
          if (r.Phase > 2.0 * std::numbers::pi) r.Phase -= 2.0 * std::numbers::pi;
        } else {
          AddReal(r, -d);
        }
        r.ChainA[0] -= d;
        break;
      case Op::Mul:
        for (int32_t j = 0; j <= r.NE; ++j) {
          r.Re[j] *= d;
          r.Im[j] *= d;
        }
        // The zeroth moment is -b[0]^2, so it scales with |d| and ChainB[0] with the square root.
        // With d = 4 and b[0] = 3 the moment goes from -9 to -36 and b[0] to 6, and the two still
        // agree. The sign of d shows only in the points.
        r.ZerothMoment *= std::fabs(d);
        r.ChainB[0] *= std::sqrt(std::fabs(d));
        break;
      case Op::Div: {
        const double inverse = 1.0 / d;
        for (int32_t j = 0; j <= r.NE; ++j) {
          r.Re[j] *= inverse;
          r.Im[j] *= inverse;
        }
        r.ZerothMoment *= std::fabs(inverse);
        r.ChainB[0] *= std::sqrt(std::fabs(inverse));
        break;
      }
      // Powers have returned above; the case only completes the switch.
      case Op::Pow: break;
    }
  }
  return R;
}

// Handles a complex number on the right only, hence the fixed false for the message. As in
// SetWithNumber, a power fills fresh records and the rest changes a copy.
SpectraTypeArray SetWithComplex(Op op, const SpectraTypeArray& S, Complex16 z) {
  RequireFiniteComplex(Word(op), z, false);
  const double a = z.re, b = z.im;
  if (op == Op::Pow) {
    SpectraTypeArray R;
    R.Spectrum.resize(S.Spectrum.size());
    R.Name = std::string();
    for (size_t i = 0; i < S.Spectrum.size(); ++i) {
      const SpectraType& s = S.Spectrum[i];
      SpectraType& r = R.Spectrum[i];
      SpectrumAllocateOrThrow(s, &r);
      for (int32_t j = 0; j <= s.NE; ++j) {
        const double x = s.Re[j], y = s.Im[j];
        const double r2 = x * x + y * y, phi = std::atan2(y, x);
        // With z = r e^(i phi), the power a + ib has modulus r^a e^(-b phi) and angle a phi + b ln
        // r, where ln r is half of log(r2). For i to the power i, r2 = 1 and phi = pi/2, so the
        // result is e^(-pi/2), about 0.208, with angle 0.
        const double magnitude = std::pow(r2, a / 2.0) * std::exp(-b * phi);
        const double angle = a * phi + b * std::log(r2) / 2.0;
        r.Re[j] = magnitude * std::cos(angle);
        r.Im[j] = magnitude * std::sin(angle);
      }
    }
    return R;
  }
  SpectraTypeArray R = CopySpectraArrayOrThrow(S);
  for (SpectraType& r : R.Spectrum) {
    switch (op) {
      case Op::Add: SpectraScalarAdd(&r, a, b); break;
      case Op::Sub: SpectraScalarAdd(&r, -a, -b); break;
      case Op::Mul: Scale(r, a, b); break;
      case Op::Div: {
        // Division becomes multiplication by the conjugate over the squared modulus. For z = 2i,
        // n2 is 4, wa is 0 and wb is -0.5, so a point 1 turns into -0.5i.
        const double n2 = a * a + b * b;
        const double modulus = std::sqrt(n2);
        const double wa = a / n2, wb = -b / n2;
        for (int32_t j = 0; j <= r.NE; ++j) {
          // Both parts are read before either is written, since each new part needs both old ones.
          const double x = r.Re[j], y = r.Im[j];
          r.Re[j] = wa * x - wb * y;
          r.Im[j] = wb * x + wa * y;
        }
        // The summary follows the modulus alone: for z = 2i the moment is halved and ChainB[0]
        // shrinks by the square root of 2.
        r.ZerothMoment *= 1.0 / modulus;
        r.ChainB[0] *= std::sqrt(1.0 / modulus);
        break;
      }
      case Op::Pow: break;
    }
  }
  return R;
}

// The line after a refusal of two grids: both grids, since "different energy ranges" is said also
// where only NE differs, and the windows of calls that leave Emin and Emax to their default follow
// each call's own poles.
// Two ends are shown with as many digits as tell them apart: windows from the poles of two calls
// can differ in the 13th digit, and ten digits would show the same grid twice.
void EndTexts(double a, double b, std::string* left, std::string* right) {
  // Seventeen significant digits tell any two different doubles apart, so unequal finite ends
  // differ by the last pass at the latest. 0.1 and 0.1000000000001 look alike with ten digits and
  // part at thirteen; equal ends stop at ten.
  for (int digits = 10; digits <= 17; ++digits) {
    *left = Format("%.*g", digits, a);
    *right = Format("%.*g", digits, b);
    if (a == b || *left != *right) return;
  }
}

std::string GridsLine(const SpectraType& x, const SpectraType& y) {
  std::string xMin, yMin, xMax, yMax;
  // Lower and upper ends are compared separately, so one pair can be printed with more digits than
  // the other.
  EndTexts(x.Emin, y.Emin, &xMin, &yMin);
  EndTexts(x.Emax, y.Emax, &xMax, &yMax);
  return Format("(the left one has NE %d from %s to %s, the right one NE %d from %s to %s: spectra "
                "combined point by point need one grid, the same Emin, Emax and NE given to the calls that make them; "
                "left to their default, Emin and Emax follow each call's poles)\n",
                int(x.NE), xMin.c_str(), xMax.c_str(), int(y.NE), yMin.c_str(), yMax.c_str());
}

SpectraTypeArray SetWithSet(Op op, const SpectraTypeArray& A, const SpectraTypeArray& B) {
  static const char* const kCountMessages[] = {
      "Error: Adding two sets of spectra with different number of elements (%d) + (%d)\n",
      "Error: Subtracting to sets of spectra with different number of elements (%d) + (%d)\n",
      "Error: Multiplying to sets of spectra with different number of elements (%d) + (%d)\n",
      "Error: Dividing to sets of spectra with different number of elements (%d) + (%d)\n"};
  // Must stay ahead of the count test: kCountMessages is indexed by the value of op and has
  // entries only for Add to Div, in the order of the enum.
  if (op == Op::Pow) RightError(op, "spectra");
  if (A.N != B.N) throw ScriptError(Format(kCountMessages[int(op)], A.N, B.N));
  if (op == Op::Add || op == Op::Sub) {
    // Sums are collected in a copy of A, so a refusal at a later pair throws away the partial
    // result and leaves both operands as they were.
    SpectraTypeArray R = CopySpectraArrayOrThrow(A);
    for (int32_t i = 0; i < A.N; ++i) {
      // A pair on different grids would leave the left spectrum unchanged in the sum: refuse it.
      if (SafeAddMultipliedSpectra(&R.Spectrum[i], B.Spectrum[i], op == Op::Add ? 1.0 : -1.0, 0.0) != 0)
        throw ScriptError(Format("Error: %s two spectra with different energy ranges, spectra %d\n",
                                 op == Op::Add ? "Adding" : "Subtracting", i) +
                          GridsLine(A.Spectrum[i], B.Spectrum[i]));
    }
    return R;
  }
  SpectraTypeArray R;
  R.Spectrum.resize(size_t(A.N));
  R.Name = std::string();
  for (int32_t i = 0; i < A.N; ++i) {
    const SpectraType& x = A.Spectrum[i];
    const SpectraType& y = B.Spectrum[i];
    // The ends are compared exactly, without tolerance: two grids that differ in the last bit of
    // Emin are refused. This is why GridsLine may need many digits.
    if (x.NE != y.NE || x.Emin != y.Emin || x.Emax != y.Emax)
      throw ScriptError(Format(op == Op::Mul ? "Still to do: multiply two spectra with different energy ranges, spectra %d\n"
                                             : "Still to do: divide two spectra with different energy ranges, spectra %d\n",
                               i) +
                        GridsLine(x, y));
    SpectraType& r = R.Spectrum[i];
    // The right spectrum is the template, so name, dE, Gamma and resonant energy come from it,
    // while moments and chain words start at zero.
    SpectrumAllocateOrThrow(y, &r);
    // The pole range covers both factors: -2 to 3 and -1 to 5 give -2 to 5.
    r.EminPole = std::min(x.EminPole, y.EminPole);
    r.EmaxPole = std::max(x.EmaxPole, y.EmaxPole);
    for (int32_t j = 0; j <= r.NE; ++j) {
      const double p = x.Re[j], q = x.Im[j], u = y.Re[j], v = y.Im[j];
      if (op == Op::Mul) {
        r.Re[j] = p * u - q * v;
        r.Im[j] = p * v + q * u;
      } else {
        // The quotient is x times the conjugate of y over |y|^2. For (1 + i) / (1 - i), n2 is 2,
        // the real part 0 and the imaginary part 1.
        const double n2 = u * u + v * v;
        r.Re[j] = (p * u + q * v) / n2;
        r.Im[j] = (q * u - p * v) / n2;
      }
    }
  }
  return R;
}

// ---- dispatch ------------------------------------------------------------------------------------

void Arithmetic(lua_State* L, Op op, int left, int right, int depth);

// A table result with the keys of the table operand, each value combined with the other operand.
void ElementWise(lua_State* L, Op op, int left, int right, bool tableOnLeft, int depth) {
  // The depth limit also ends the recursion for a table that contains itself. The stack check is
  // repeated at each level, because every level keeps its result, key and element on the stack
  // while the next one runs.
  if (depth >= kMaximumTableDepth || !lua_checkstack(L, 8))
    throw ScriptError(Format("Error: table nested more than %d levels deep in spectra arithmetic\n", kMaximumTableDepth));
  // left and right must be absolute stack indices, since everything pushed below would shift
  // relative ones.
  const int table = tableOnLeft ? left : right;
  lua_newtable(L);
  const int result = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int element = lua_gettop(L);
    if (tableOnLeft)
      Arithmetic(L, op, element, right, depth + 1);
    else
      Arithmetic(L, op, left, element, depth + 1);
    // The stack holds key, element, value. Copying the key and moving it under the value gives
    // key, element, key, value; lua_rawset takes the last two and the pop removes the element.
    // lua_next then finds the original key on top, as it requires.
    lua_pushvalue(L, element - 1);  // the key
    lua_insert(L, -2);
    lua_rawset(L, result);
    lua_pop(L, 1);  // the element; the key stays for lua_next
  }
}

// Pushes exactly one value or throws. A table on the left is opened before one on the right, so
// two tables are not paired off by key: {A, B} + {x, y} gives {{A + x, A + y}, {B + x, B + y}}.
void Arithmetic(lua_State* L, Op op, int left, int right, int depth) {
  switch (lua_type(L, left)) {
    case LUA_TNIL: LeftError(op, "nil");
    case LUA_TBOOLEAN: LeftError(op, "boolean");
    case LUA_TLIGHTUSERDATA: LeftError(op, "lightuserdata");
    case LUA_TSTRING: LeftError(op, "character string");
    case LUA_TNUMBER: {
      // A number to the power of a spectrum is refused before the right operand is looked at.
      if (op == Op::Pow) LeftError(op, "number");
      SpectraTypeArray* S = LuaTestSpectra(L, right);
      if (S == nullptr) korvan::ThrowTypeError(L, right, kSpectraTypeName, 2);
      const double d = lua_tonumber(L, left);
      LuaPushSpectra(L, SetWithNumber(op, *S, d, true));
      return;
    }
    case LUA_TTABLE: ElementWise(L, op, left, right, true, depth); return;
    // Userdata, functions and threads go on to the test below, which accepts only a set of
    // spectra.
    default: break;
  }
  SpectraTypeArray* S = LuaTestSpectra(L, left);
  if (S == nullptr) korvan::ThrowTypeError(L, left, kSpectraTypeName, 1);
  switch (lua_type(L, right)) {
    case LUA_TNIL: RightError(op, "nil");
    case LUA_TBOOLEAN: RightError(op, "boolean");
    case LUA_TLIGHTUSERDATA: RightError(op, "lightuserdata");
    // The test is on the Lua type, so a string is refused even if it reads as a number.
    case LUA_TSTRING: RightError(op, "string");
    case LUA_TNUMBER: LuaPushSpectra(L, SetWithNumber(op, *S, lua_tonumber(L, right), false)); return;
    case LUA_TTABLE: ElementWise(L, op, left, right, false, depth); return;
    case LUA_TFUNCTION:
    case LUA_TTHREAD: RightError(op, "unrecognized type");
    default: break;
  }
  if (Complex16* z = LuaTestComplexType(L, right)) {
    LuaPushSpectra(L, SetWithComplex(op, *S, *z));
    return;
  }
  // These two tests only give known types a clearer message than the general refusal at the end.
  if (luaL_testudata(L, right, "Wavefunction_Type")) RightError(op, "wavefunction");
  if (luaL_testudata(L, right, "Operator_Type")) RightError(op, "operator");
  if (SpectraTypeArray* T = LuaTestSpectra(L, right)) {
    LuaPushSpectra(L, SetWithSet(op, *S, *T));
    return;
  }
  RightError(op, "unrecognized userdata");
}

int Binary(lua_State* L, Op op) {
  const int top = lua_gettop(L);
  // The missing operand is the one after the last given: a single argument leads to an error about
  // position 2.
  if (top < 2) korvan::ThrowTypeError(L, top + 1, kSpectraTypeName, top + 1);
  // The right operand is the last argument, whatever the count, and the depth starts at 0.
  Arithmetic(L, op, 1, top, 0);
  return 1;
}

// ---- a complex number on the left ----------------------------------------------------------------

void ComplexWithSpectra(lua_State* L, korvan::ComplexOperation op, int left, int right) {
  // The result is dereferenced without a test, so the caller must put a complex number at left.
  const Complex16 z = *LuaTestComplexType(L, left);
  const SpectraTypeArray& S = *luaL_checkSpectra(L, right);
  static const char* const kWords[] = {"plus", "minus", "times", "divided by"};
  // Whatever is not Add, Sub or Mul counts as division, here and in the default case below. A
  // further operation needs its own branch in both places.
  const int w = op == korvan::ComplexOperation::Add ? 0 : op == korvan::ComplexOperation::Sub ? 1
                : op == korvan::ComplexOperation::Mul ? 2 : 3;
  RequireFiniteComplex(kWords[w], z, true);
  const double a = z.re, b = z.im;
  if (op == korvan::ComplexOperation::Mul) {
    // A product does not depend on the order of its factors, so the copy is scaled in place as for
    // a complex number on the right.
    SpectraTypeArray R = CopySpectraArrayOrThrow(S);
    for (SpectraType& r : R.Spectrum) SpectraScalarMultiply(&r, a, b);
    LuaPushSpectra(L, std::move(R));
    return;
  }
  SpectraTypeArray R;
  R.Spectrum.resize(S.Spectrum.size());
  // The set keeps its name here, while the fresh sets built by SetWithNumber and SetWithComplex
  // get an empty one.
  R.Name = S.Name;
  for (size_t i = 0; i < S.Spectrum.size(); ++i) {
    const SpectraType& s = S.Spectrum[i];
    SpectraType& r = R.Spectrum[i];
    // Fresh records start with zero moments and chain words; only the points are filled in below.
    SpectrumAllocateOrThrow(s, &r);
    for (int32_t j = 0; j <= s.NE; ++j) {
      const double p = s.Re[j], q = s.Im[j];
      switch (op) {
        case korvan::ComplexOperation::Add:
          r.Re[j] = a + p;
          r.Im[j] = b + q;
          break;
        case korvan::ComplexOperation::Sub:
          r.Re[j] = a - p;
          r.Im[j] = b - q;
          break;
        default: {
          // z / s is z times the conjugate of s over |s|^2: 1 / i has p = 0 and q = 1 and gives
          // -i.
          const double n2 = p * p + q * q;
          r.Re[j] = (p * a + q * b) / n2;
          r.Im[j] = (p * b - q * a) / n2;
          break;
        }
      }
    }
  }
  LuaPushSpectra(L, std::move(R));
}

// The constant exists for its initialiser, which registers the same function for the four
// operations.
const bool kComplexHandlers = [] {
  for (korvan::ComplexOperation op : {korvan::ComplexOperation::Add, korvan::ComplexOperation::Sub,
                                      korvan::ComplexOperation::Mul, korvan::ComplexOperation::Div})
    korvan::SetComplexRightOperandHandler(kSpectraTypeName, op, &ComplexWithSpectra);
  return true;
}();

}  // namespace

int LuaSpectraAdd(lua_State* L) { return Binary(L, Op::Add); }
int LuaSpectraSub(lua_State* L) { return Binary(L, Op::Sub); }
int LuaSpectraMul(lua_State* L) { return Binary(L, Op::Mul); }
int LuaSpectraDiv(lua_State* L) { return Binary(L, Op::Div); }
int LuaSpectraPow(lua_State* L) { return Binary(L, Op::Pow); }
