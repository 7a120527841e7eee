// Braket and BraketDiagonal: overlaps <a|b> and operator elements <a|O|b> between wave functions
// and lists of them, as numbers, vectors (plain tables) or matrices (the table form of matrices).
// The first wave-function argument is always the bra.
//
// Two storage-identity tests pick the kernels: functions whose real pages are one storage are the
// same function (a squared norm or an expectation value instead of a general product), functions
// whose hash heads are one storage share a basis (a slot-by-slot product instead of look-ups).
#include <cmath>
#include <cstring>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/expectation/operator_matrix_elements.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Computes overlaps and operator elements between single wave functions and lists of them, and
// pushes one result for each script call. The argument count chooses between the overlap and the
// operator forms, and the types of the outer arguments choose a number, a vector or a matrix. Mode
// counts are checked before a kernel runs, except where one value is paired with itself. The
// diagonal flag has an effect only when both sides are lists. Results collect in plain value pairs
// or matrix records, whose storage is dealt with right after the push.
struct Value {
  double re = 0.0;
  double im = 0.0;
};

// Names are printed with an explicit length, so at most 255 characters are read even if no
// terminator is found.
int NameLength(const char* name) { return int(strnlen(name, 255)); }

// Determinants of other layouts cannot be compared (nor looked up in one another's index).
void CheckSameModes(const WaveFunctionType& a, const WaveFunctionType& b) {
  if (a.NFermion == b.NFermion && a.NBoson == b.NBoson) return;
  throw ScriptError(Format(
      "Error in BraKet, wave functions %.*s and %.*s with different numbers of modes (%d fermions %d bosons and %d "
      "fermions %d bosons)\n",
      NameLength(a.name), a.name, NameLength(b.name), b.name, int(a.NFermion), int(a.NBoson), int(b.NFermion),
      int(b.NBoson)));
}

// An operator and a function fit only when both the fermion and the boson counts agree; an equal
// total is not enough.
void CheckFits(const OperatorType& O, const WaveFunctionType& psi) {
  if (O.NFermion == psi.NFermion && O.NBoson == psi.NBoson) return;
  throw ScriptError(Format(
      "Error in BraKet, operator %.*s acts on %d fermions and %d bosons, wave function %.*s has %d fermions and %d "
      "bosons\n",
      NameLength(O.name), O.name, int(O.NFermion), int(O.NBoson), NameLength(psi.name), psi.name, int(psi.NFermion),
      int(psi.NBoson)));
}

void CheckFits(const OperatorType& O, const std::vector<WaveFunctionType>& list) {
  for (const WaveFunctionType& psi : list) CheckFits(O, psi);
}

bool SameFunction(const WaveFunctionType& a, const WaveFunctionType& b) { return QWaveFunctionSame(&a, &b) != 0; }
bool SharedBasis(const WaveFunctionType& a, const WaveFunctionType& b) { return QWaveFunctionSameBasis(&a, &b) != 0; }

double NormSqr(const WaveFunctionType& psi) {
  double x = 0.0;
  WaveFunctionCalculateNormSqr(psi, &x);
  return x;
}

// <a|b> with the basis test; with `normWhenSame` the squared norm (imaginary part 0) when a and b
// are the same function.
Value Overlap(const WaveFunctionType& a, const WaveFunctionType& b, bool normWhenSame) {
  Value v;
  // The cheapest kernel comes first: a norm needs one function, a shared basis needs no look-ups,
  // and the general product takes the rest. Without normWhenSame, a function paired with itself
  // goes on to the basis test.
  if (normWhenSame && SameFunction(a, b)) {
    v.re = NormSqr(a);
  } else if (SharedBasis(a, b)) {
    WaveFunctionDotProductSameBasis(a, b, &v.re, &v.im);
  } else {
    WaveFunctionDotProduct(a, b, &v.re, &v.im);
  }
  return v;
}

// <a|O|b>: the expectation-value kernel when a and b are the same function.
Value Element(const OperatorType& O, const WaveFunctionType& a, const WaveFunctionType& b) {
  Value v;
  // Unlike the overlap, this choice has no switch: equal functions use the expectation kernel
  // whenever an element is computed through here.
  if (SameFunction(a, b))
    PsiOperatorPsi(O, a, &v.re, &v.im);
  else
    PsiPrimeOperatorPsi(O, a, b, &v.re, &v.im);
  return v;
}

// ---- pushing ---------------------------------------------------------------------------------

void PushExact(lua_State* L, const Value& v) {
  // Only an imaginary part of exactly zero gives a plain number. Rounding noise such as 1e-17
  // gives a complex value, and so does NaN, which compares unequal to zero.
  if (v.im == 0.0)
    lua_pushnumber(L, v.re);
  else
    LuaPushComplexType(L, Complex16{v.re, v.im});
}

// A single operator element: real when the imaginary part is rounding against the real part (a
// NaN imaginary part stays visible).
void PushRounded(lua_State* L, const Value& v) {
  // The bound is ten machine epsilons of the real part. For a real part of 2 it is about 4.4e-15,
  // so an imaginary part of 1e-15 is dropped and one of 1e-14 kept. The tiny added constant lets 0
  // + 0i pass as real, since the comparison is strict. With NaN the comparison is false and the
  // complex form is pushed.
  if (10.0 * (std::fabs(v.re) * 2.220446049250313e-16 + 2.2250738585072014e-308) > std::fabs(v.im))
    lua_pushnumber(L, v.re);
  else
    LuaPushComplexType(L, Complex16{v.re, v.im});
}

void PushVector(lua_State* L, const std::vector<Value>& values) {
  // The size is reserved up front; an empty list gives an empty table.
  lua_createtable(L, int(values.size()), 0);
  for (size_t k = 0; k < values.size(); ++k) {
    PushExact(L, values[k]);
    // The new element is on top of the stack, so the table is at -2. Lua lists start at 1, hence k
    // + 1.
    lua_rawseti(L, -2, int(k + 1));
  }
}

void PushNumbers(lua_State* L, const std::vector<Value>& values) {
  lua_createtable(L, int(values.size()), 0);
  for (size_t k = 0; k < values.size(); ++k) {
    // Drops the imaginary part, so it suits only values known to be real, such as squared norms.
    lua_pushnumber(L, values[k].re);
    lua_rawseti(L, -2, int(k + 1));
  }
}

CompactMatrixType NewComplexCompactMatrix(size_t rows, size_t cols) {
  CompactMatrixType M;
  M.Ni = uint32_t(rows);
  M.Nj = uint32_t(cols);
  // Complex storage is requested whatever the functions hold, because the loops that fill the
  // matrix write complex elements.
  M.QComplex = 1;
  if (InitCompactMatrix(&M) != 0) throw ScriptError("Error in BraKet, the result matrix could not be allocated\n");
  return M;
}

MatrixType NewComplexMatrix(size_t rows, size_t cols) {
  MatrixType M;
  M.Ni = int(rows);
  M.Nj = int(cols);
  M.complex = 1;
  if (InitMatrix(&M) != 0) throw ScriptError("Error in BraKet, the result matrix could not be allocated\n");
  return M;
}

void PushCompact(lua_State* L, CompactMatrixType& M) {
  LuaPushTable_CompactMatrixType(L, &M);
  // The storage is released here only when QUserdata is not set on the record after the push;
  // otherwise it must be left alone.
  if (!M.QUserdata) FreeCompactMatrix(&M);
}

void PushRowPointer(lua_State* L, MatrixType& M) {
  LuaPushTable_MatrixType(L, &M);
  // The release is skipped for a matrix with no rows or no columns, as an empty list gives.
  if (M.Ni != 0 && M.Nj != 0) FreeMatrix(&M);
}

size_t DiagonalLength(lua_State* L, size_t m, size_t n) {
  // Unequal lengths bring a warning, not an error, and the shorter list decides: 3 bras and 5 kets
  // give 3 elements.
  if (m != n)
    luaL_warning(L, "Diagonal elements of dot product of two tables of unequal length (%d and %d). Is this correct?",
                 int(m), int(n));
  return m < n ? m : n;
}

bool IsList(lua_State* L, int idx) { return lua_type(L, idx) == LUA_TTABLE; }

std::vector<WaveFunctionType> ReadList(lua_State* L, int idx) {
  return luaL_checkarray_WaveFunctionType(L, idx, nullptr);
}

void CheckModes(const WaveFunctionType& a, const std::vector<WaveFunctionType>& list) {
  for (const WaveFunctionType& b : list) CheckSameModes(a, b);
}

// ---- the two-argument forms ------------------------------------------------------------------

void Overlaps(lua_State* L, bool diagonal) {
  // Four shapes are told apart here: list and list, list and function, function and list, and two
  // functions. Each branch pushes exactly one value and returns.
  if (IsList(L, 1)) {
    const std::vector<WaveFunctionType> bras = ReadList(L, 1);
    if (IsList(L, 2)) {
      // Tests whether both arguments are the same table object. Two separate tables with equal
      // contents take the general path below.
      if (lua_rawequal(L, 1, 2)) {
        // One list: a Hermitian overlap matrix, half of it computed.
        for (size_t i = 1; i < bras.size(); ++i) CheckSameModes(bras[0], bras[i]);
        const size_t n = bras.size();
        if (diagonal) {
          std::vector<Value> norms(n);
          // Only real parts are filled, which is why these go out as plain numbers.
          for (size_t i = 0; i < n; ++i) norms[i].re = NormSqr(bras[i]);
          PushNumbers(L, norms);
          return;
        }
        CompactMatrixType M = NewComplexCompactMatrix(n, n);
        for (size_t i = 0; i < n; ++i) {
          M.C(i, i) = Complex16{NormSqr(bras[i]), 0.0};
          // Only the upper triangle is computed: 3 functions need 3 norms and 3 products instead
          // of 9 products.
          for (size_t j = i + 1; j < n; ++j) {
            const Value v = Overlap(bras[i], bras[j], false);
            M.C(i, j) = Complex16{v.re, v.im};
            // Swapping bra and ket conjugates an overlap, so the lower element is the upper one
            // with its imaginary sign turned.
            M.C(j, i) = Complex16{v.re, -v.im};
          }
        }
        PushCompact(L, M);
        return;
      }
      const std::vector<WaveFunctionType> kets = ReadList(L, 2);
      // Every bra is compared with every ket, also for the diagonal form, so a mismatch throws
      // even for a pair that would not be computed.
      for (const WaveFunctionType& a : bras) CheckModes(a, kets);
      if (diagonal) {
        std::vector<Value> values(DiagonalLength(L, bras.size(), kets.size()));
        for (size_t i = 0; i < values.size(); ++i) values[i] = Overlap(bras[i], kets[i], false);
        PushVector(L, values);
        return;
      }
      CompactMatrixType M = NewComplexCompactMatrix(bras.size(), kets.size());
      for (size_t i = 0; i < bras.size(); ++i)
        for (size_t j = 0; j < kets.size(); ++j) {
          const Value v = Overlap(bras[i], kets[j], false);
          M.C(i, j) = Complex16{v.re, v.im};
        }
      PushCompact(L, M);
      return;
    }
    const WaveFunctionType& ket = *korvan::CheckWavefunction(L, 2);
    CheckModes(ket, bras);
    std::vector<Value> values(bras.size());
    // The list supplies the bras, so its element goes first; exchanging the two would conjugate
    // the result.
    for (size_t i = 0; i < bras.size(); ++i) values[i] = Overlap(bras[i], ket, true);
    PushVector(L, values);
    return;
  }
  const WaveFunctionType& bra = *korvan::CheckWavefunction(L, 1);
  if (IsList(L, 2)) {
    const std::vector<WaveFunctionType> kets = ReadList(L, 2);
    CheckModes(bra, kets);
    std::vector<Value> values(kets.size());
    // Here the single function is the bra and stays first for each ket.
    for (size_t j = 0; j < kets.size(); ++j) values[j] = Overlap(bra, kets[j], true);
    PushVector(L, values);
    return;
  }
  const WaveFunctionType& ket = *korvan::CheckWavefunction(L, 2);
  // One value given twice needs neither a mode check nor a product, and its norm is real by
  // construction.
  if (lua_rawequal(L, 1, 2)) {
    lua_pushnumber(L, NormSqr(bra));
    return;
  }
  CheckSameModes(bra, ket);
  PushExact(L, Overlap(bra, ket, false));
}

// ---- the three-argument forms ----------------------------------------------------------------

void OperatorElements(lua_State* L, bool diagonal) {
  // The operator sits between bra and ket, so the ket moves from argument 2 to argument 3.
  const OperatorType& O = *korvan::CheckOperator(L, 2);
  if (IsList(L, 1)) {
    const std::vector<WaveFunctionType> bras = ReadList(L, 1);
    CheckFits(O, bras);
    if (IsList(L, 3)) {
      if (lua_rawequal(L, 1, 3)) {
        const size_t n = bras.size();
        if (diagonal) {
          std::vector<Value> values(n);
          // The imaginary part is kept, since the expectation value of an operator that is not
          // Hermitian can be complex.
          for (size_t i = 0; i < n; ++i) PsiOperatorPsi(O, bras[i], &values[i].re, &values[i].im);
          PushVector(L, values);
          return;
        }
        MatrixType M = NewComplexMatrix(n, n);
        // One kernel call fills the whole matrix, instead of a loop over pairs as in the overlap
        // form.
        PsiOperatorPsiMatrix(O, bras.data(), unsigned(n), &M);
        PushRowPointer(L, M);
        return;
      }
      const std::vector<WaveFunctionType> kets = ReadList(L, 3);
      // Both lists are checked against the same operator, so bras and kets agree in their modes
      // without being compared with each other.
      CheckFits(O, kets);
      if (diagonal) {
        std::vector<Value> values(DiagonalLength(L, bras.size(), kets.size()));
        for (size_t i = 0; i < values.size(); ++i)
          PsiPrimeOperatorPsi(O, bras[i], kets[i], &values[i].re, &values[i].im);
        PushVector(L, values);
        return;
      }
      MatrixType M = NewComplexMatrix(bras.size(), kets.size());
      PsiPrimeOperatorPsiMatrix(O, bras.data(), unsigned(bras.size()), kets.data(), unsigned(kets.size()), &M);
      PushRowPointer(L, M);
      return;
    }
    const WaveFunctionType& ket = *korvan::CheckWavefunction(L, 3);
    CheckFits(O, ket);
    std::vector<Value> values(bras.size());
    for (size_t i = 0; i < bras.size(); ++i) values[i] = Element(O, bras[i], ket);
    PushVector(L, values);
    return;
  }
  const WaveFunctionType& bra = *korvan::CheckWavefunction(L, 1);
  CheckFits(O, bra);
  if (IsList(L, 3)) {
    const std::vector<WaveFunctionType> kets = ReadList(L, 3);
    CheckFits(O, kets);
    std::vector<Value> values(kets.size());
    for (size_t j = 0; j < kets.size(); ++j) values[j] = Element(O, bra, kets[j]);
    PushVector(L, values);
    return;
  }
  const WaveFunctionType& ket = *korvan::CheckWavefunction(L, 3);
  CheckFits(O, ket);
  // Only this single element is rounded to a real number; the vector forms keep even a tiny
  // imaginary part.
  PushRounded(L, Element(O, bra, ket));
}

int BraKet(lua_State* L, bool diagonal) {
  const int n = lua_gettop(L);
  if (n != 2 && n != 3) throw ScriptError(Format("Error in BraKet, called with %d arguments, 2 or 3 expected\n", n));
  if (n == 2)
    Overlaps(L, diagonal);
  else
    OperatorElements(L, diagonal);
  // Both helpers leave their one result on top of the stack, and this count hands it to the
  // script.
  return 1;
}

// The two script names share all their code and differ only in the flag.
int LuaBraKet(lua_State* L) { return BraKet(L, false); }
int LuaBraKetDiagonal(lua_State* L) { return BraKet(L, true); }

}  // namespace

KORVAN_REGISTER("global_functions",
                {korvan::Entry<LuaBraKet>("Braket"), korvan::Entry<LuaBraKetDiagonal>("BraketDiagonal")});
