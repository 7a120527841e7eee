// Dovan.ExtendedLigandField: the extended ligand field of a matrix, of the one-particle part of an
// operator, or of a finite tight-binding cluster about one single-shell atom.
#include <lua.hpp>

#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "lattice/atom_script.h"
#include "lattice/tight_binding_script.h"
#include "molecular/extended_ligand_field.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"
#include "spectra/resonant/resonant_arguments.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Two numbers agree within 100 DBL_MIN + 100 DBL_EPSILON |x + y|.
bool LigandFieldAgree(double x, double y) {
  // The relative part allows about 4.4e-14 for two values near 1, so 1 and 1 + 1e-14 agree; the
  // tiny absolute part only matters next to zero. Values of opposite sign nearly cancel in the sum
  // and so fail, and a NaN on either side compares false and counts as disagreement.
  return std::fabs(x - y) <= 100 * DBL_MIN + 100 * DBL_EPSILON * std::fabs(x + y);
}

// Compares each element of the lower triangle with its mirror image. M must be square, since (j,
// i) is read with i running up to Ni - 1; the caller checks that first.
bool LigandFieldHermitian(const CompactMatrixType& M) {
  for (size_t i = 0; i < M.Ni; ++i)
    for (size_t j = 0; j <= i; ++j) {
      // The complex branch also visits the diagonal. There a and b are the same element, so the
      // tolerance on the imaginary part shrinks to 100 DBL_MIN and a diagonal entry has to be real
      // in practice.
      if (M.QComplex) {
        const Complex16 a = M.C(i, j), b = M.C(j, i);
        if (!LigandFieldAgree(a.re, b.re)) return false;
        // The agreement test with the sign of b.im turned round, because mirrored imaginary parts
        // must cancel: 0.5 and -0.5 give 0 against a tolerance of about 2.2e-14.
        if (!(std::fabs(a.im + b.im) <= 100 * DBL_MIN + 100 * DBL_EPSILON * std::fabs(a.im - b.im))) return false;
      } else if (j < i && !LigandFieldAgree(M.data[i * M.Nj + j], M.data[j * M.Nj + i])) {
        return false;
      }
    }
  return true;
}

// The number of unchanged states (argument 2): a number read as an unsigned count, at least 1.
unsigned LigandFieldUnchanged(lua_State* L) {
  const double x = korvan::CheckNumber(L, 2);
  // Written as a negated comparison so that NaN is refused together with 0 and negative numbers.
  if (!(x >= 1.0)) throw ScriptError("Error: Number of unchanged states must be at least 1.");
  if (x != std::trunc(x))
    throw ScriptError(korvan::Format("Error: Number of unchanged states must be an integer, got %.14g.", x));
  // Casting a double beyond the unsigned range is undefined, so large counts, infinity included,
  // saturate here. The caller then compares the result with the size of its input.
  if (x >= 4294967296.0) return 4294967295u;
  return static_cast<unsigned>(x);
}

// The messages print counts with %d, so a value above the int range is cut to the largest int
// instead of showing up negative.
int LigandFieldPrintable(unsigned u) { return u > 2147483647u ? 2147483647 : static_cast<int>(u); }

// Whole AtomType records release their names when they go.
struct LigandFieldAtom {
  AtomType atom;
  ~LigandFieldAtom() { FreeAtomType(&atom); }
};

// Owns an operator only while held is set, so op is not freed before the calculation has filled
// it, nor after a script value has taken it over.
struct LigandFieldOperator {
  OperatorType op;
  bool held = false;
  ~LigandFieldOperator() {
    if (held) FreeOperator(&op);
  }
};

// The type of the first argument selects the form. A tight-binding model returns two values, the
// new model and R; an operator or a matrix returns three, the result, R and the list of names.
int LuaExtendedLigandField(lua_State* L) {
  const int k = lua_gettop(L);
  if (k < 2 || k > 4)
    throw ScriptError(Format("Error: ExtendedLigandField called with %d elements, 2 or 3 expected. \nVariant 1: "
                             "Tight-Binding Object, Single-Shell Atom to be left unchanged, and optional Options. "
                             "\nVariant 2: Operator, number of states to be left unchanged, and optional Options. "
                             "\nVariant 3: Matrix Representation of Operator, number of states to be left unchanged, "
                             "and optional Options.",
                             k));
  int filledLigands = 1;
  int emptyLigands = 0;
  bool hasSpin = true;
  const LuaOptionsType options[] = {{"filledLigands", "int", &filledLigands},
                                    {"emptyLigands", "int", &emptyLigands},
                                    {"hasSpin", "bool", &hasSpin},
                                    {nullptr, nullptr, nullptr}};
  // Only the last argument is tested for being an options list; without one the defaults of one
  // filled ligand, no empty ligand and hasSpin = true stand.
  if (LuaTestOptionsList(L, k)) LuaCheckOptions(L, k, options);
  // Has to precede the casts to unsigned below, where -1 would turn into 4294967295 ligand shells.
  if (filledLigands < 0 || emptyLigands < 0)
    throw ScriptError(Format("Error: ExtendedLigandField needs filledLigands (%d) and emptyLigands (%d) not to be "
                             "negative.",
                             filledLigands, emptyLigands));
  const unsigned nF = static_cast<unsigned>(filledLigands), nE = static_cast<unsigned>(emptyLigands);

  if (const TightBindingDef* model = korvan::TestTightBinding(L, 1)) {
    for (int a = 0; a < 3; ++a) {
      // One infinite component makes the squared length infinite, which is how a non-periodic
      // direction is recognised. A vector such as {1, 0, 0} gives 1 and is refused, and so is one
      // with a NaN component.
      const double* v = model->Crystal.Cell[a];
      if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] != INFINITY)
        throw ScriptError("Error: ExtendedLigandField only implemented for non periodic structures |a|=|b|=|c|=INFINITY\n");
    }
    LigandFieldAtom atom;
    try {
      LuaReadAtom(L, 2, &atom.atom);
    } catch (const ScriptError& e) {
      // The reader's message gives the form; the atom of the model shows it filled in.
      std::string text = e.what();
      if (text.empty() || text.back() != '\n') text += '\n';
      throw ScriptError(text + "(the tight-binding form keeps the one shell of an atom of the model "
                        "unchanged, the atom written with that shell, {name, {x, y, z}, {{shell, {orbitals}}}}: " +
                        FirstAtomOfModelText(model->Crystal, true) + "; print(TB) lists the atoms)\n",
                        e.withPosition());
    }
    // LuaReadAtom accepts atoms with other shell counts, so the restriction to one shell is
    // enforced here, before the calculation.
    if (atom.atom.NumberOfShells != 1)
      throw ScriptError("Error: ExtendedLigandField only implemented for unchanged atoms with only one shell.");
    CompactMatrixType R;
    // R is filled by the call as its second result. The hasSpin option is not handed on here; only
    // the operator and matrix forms use it.
    TightBindingDef out = extendedLigandFieldForTightBinding(*model, R, atom.atom, nF, nE, false);
    korvan::PushTightBindingValue(L, std::move(out));
    R.QUserdata = 0;
    LuaPushTable_CompactMatrixType(L, &R);
    return 2;
  }

  if (const OperatorType* O = korvan::TestOperator(L, 1)) {
    // A NaN coefficient passes the Hermiticity test and gives an operator of NaN.
    SpectraRequireFiniteOperator("in ExtendedLigandField", *O, "the operator");
    // The operator is checked before the count is read, so a call with both wrong reports the
    // operator.
    if (QOperatorHermitian(*O, 100 * DBL_EPSILON) == 0)
      throw ScriptError("Error: ExtendedLigandField expects a Hermitian operator as input.");
    const unsigned u = LigandFieldUnchanged(L);
    // A count equal to NFermion is still accepted.
    if (u > O->NFermion)
      throw ScriptError(Format("Error: Number of unchanged states (%d) cannot be larger than number of Fermionic states "
                               "(%d).",
                               LigandFieldPrintable(u), static_cast<int>(O->NFermion)));
    CompactMatrixType R;
    std::vector<std::string> names;
    LigandFieldOperator result;
    result.op = extendedLigandFieldForOperator(*O, R, u, nF, nE, names, hasSpin);
    // From here until the hand-over the wrapper frees the operator if creating the script value
    // throws.
    result.held = true;
    OperatorType* value = korvan::NewOperatorValue(L);
    *value = result.op;
    // The script value now holds the same record, so the wrapper must let go; otherwise its
    // destructor would free storage that the script still uses.
    result.held = false;
    LuaPushMatrixValue(L, std::move(R));
    lua_push(L, names);
    return 3;
  }

  if (luaL_isType(L, 1, CompactMatrixType{})) {
    korvan::MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
    // Must come before the Hermiticity test, which indexes the mirrored element and would read
    // outside a matrix with fewer columns than rows.
    if (M.record->Ni != M.record->Nj) throw ScriptError("Error: ExtendedLigandField expects a quadratic matrix as input.");
    // A NaN passes the Hermiticity test (no difference is larger than the tolerance) and spreads
    // through the eigen-decompositions into a matrix of NaN.
    korvan::CheckFiniteMatrix(*M.record, "ExtendedLigandField");
    // For a real matrix the diagonal is not compared at all, so this test says nothing about a NaN
    // there; the finiteness check has to run first.
    if (!LigandFieldHermitian(*M.record)) throw ScriptError("Error: ExtendedLigandField expects a Hermitian matrix as input.");
    const unsigned u = LigandFieldUnchanged(L);
    if (u > M.record->Ni)
      throw ScriptError(Format("Error: Number of unchanged states (%d) cannot be larger than dimension of matrix (%d).",
                               LigandFieldPrintable(u), static_cast<int>(M.record->Ni)));
    CompactMatrixType R;
    std::vector<std::string> names;
    CompactMatrixType H = extendedLigandFieldForMatrix(*M.record, R, u, nF, nE, names, hasSpin);
    // The push order is the order of the script's return values: the new matrix, then R, then the
    // names.
    LuaPushMatrixValue(L, std::move(H));
    LuaPushMatrixValue(L, std::move(R));
    lua_push(L, names);
    return 3;
  }
  throw ScriptError("Error: ExtendedLigandField only implemented for Tight-Binding Objects, Operators and Matrices.");
}

}  // namespace

KORVAN_REGISTER("Dovan_func", {korvan::Entry<LuaExtendedLigandField>("ExtendedLigandField")});
