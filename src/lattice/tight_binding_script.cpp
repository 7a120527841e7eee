// The TightBinding_Type script type: release, report, the refused field assignment, the entries of
// the TightBinding library, and the model branches of Copy, Chop and Rotate.
#include "lattice/tight_binding_script.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "host/unbuilt_entries.h"
#include "lattice/atom_script.h"
#include "script/generic/generic_copy_chop.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace korvan {

// Keeps tight-binding models as Lua userdata and connects them to the script functions. A model is
// constructed inside a block that Lua owns, found again by its type name, and emptied by the
// release handler, after which lookups through TestTightBinding throw. Copy, chop and rotate leave
// their operand alone and build the result in a new value that is already on the Lua stack. Thrown
// errors therefore leave a half-built result to Lua instead of leaking it.
TightBindingDef* NewTightBindingValue(lua_State* L) {
  static_assert(alignof(TightBindingDef) <= alignof(double), "the model needs more alignment than a userdata block");
  void* block = lua_newuserdata(L, sizeof(TightBindingDef));
  auto* model = new (block) TightBindingDef{};
  // The metatable comes after construction, because the block holds raw bytes until then and the
  // handlers reached through the metatable expect a complete record.
  luaL_setmetatable(L, kTightBindingTypeName);
  return model;
}

void PushTightBindingValue(lua_State* L, TightBindingDef&& model) {
  // The empty value is created first, so `model` still holds its content if that step fails.
  TightBindingDef* record = NewTightBindingValue(L);
  *record = std::move(model);
}

TightBindingDef* TestTightBinding(lua_State* L, int idx) {
  auto* model = static_cast<TightBindingDef*>(luaL_testudata(L, idx, kTightBindingTypeName));
  // A value of another type gives a null pointer, which lets callers try other types; a released
  // model throws instead.
  if (model != nullptr && IsReleased(L, idx)) ThrowReleased("tight-binding model");
  return model;
}

TightBindingDef* LuaRecordTraits<TightBindingDef>::Test(lua_State* L, int idx) { return TestTightBinding(L, idx); }

void PushTightBindingCopy(lua_State* L, int idx) {
  // The source is looked up before the new value is pushed: a relative idx such as -1 would
  // afterwards mean the copy. idx must hold a model.
  const TightBindingDef* source = TestTightBinding(L, idx);
  TightBindingDef* copy = NewTightBindingValue(L);
  if (CopyTightBindingDef(*source, copy) != 0) throw ScriptError("Error: the tight binding object could not be copied\n");
}

void PushTightBindingChop(lua_State* L, int idx, double t, bool distance) {
  PushTightBindingCopy(L, idx);
  // Index -1 is the copy just pushed, so the chop changes only that. With t = 0.5, size mode
  // zeroes a real element 0.3, while distance mode removes a hopping with vector (0.3, 0.4, 0.1),
  // since 0.26 > 0.25.
  TightBindingDef* copy = TestTightBinding(L, -1);
  if (distance)
    ChopTightBindingDefDistance(copy, t);
  else
    ChopTightBindingDefSize(copy, t);
}

// Fills the result in the order RotateTightBinding needs: name, cell and units from T, atoms from
// the list, then the orbital index table, and the hoppings last.
int RotateTightBindingValue(lua_State* L, const TightBindingDef& T, int arguments) {
  if (arguments != 3)
    throw ScriptError(Format("Rotate for a tight binding object called with %d arguments, 3 expected, tight binding "
                             "object, rotation matrix, and list of new atom names, shell names and orbital names.\n",
                             arguments));
  const MatrixArgument U = CheckMatrixArgument(L, 2);
  // R goes on the stack before it is filled, so Lua owns it through every throw below. The
  // arguments are addressed by positive index and do not shift.
  TightBindingDef* R = NewTightBindingValue(L);
  std::memcpy(R->Name, T.Name, sizeof R->Name);
  if (!lua_istable(L, 3))
    throw ScriptError("Error: Rotate for Tightbinding objects expects on position 3 a list of new atom names, shell "
                      "names and orbital names.\n");
  std::memcpy(R->Crystal.Cell, T.Crystal.Cell, sizeof R->Crystal.Cell);
  std::memcpy(R->Crystal.ReciprocalCell, T.Crystal.ReciprocalCell, sizeof R->Crystal.ReciprocalCell);
  R->Crystal.Units = T.Crystal.Units;
  const int n = static_cast<int>(lua_rawlen(L, 3));
  for (int k = 1; k <= n; ++k) {
    lua_rawgeti(L, 3, k);
    AtomType atom;
    int found = -1;
    LuaReadAtomWithDefault(L, -1, &atom, &T.Crystal, &found);
    // The atom's storage belongs to this loop until push_back has taken it over, so a failed push
    // must release it before the exception travels on.
    try {
      R->Crystal.Atom.push_back(std::move(atom));
    } catch (...) {
      FreeAtomType(&atom);
      throw;
    }
    // Dropping the list element puts R back on top of the stack, where the final return of one
    // result expects it.
    lua_pop(L, 1);
  }
  // The size check needs this total. Shells with 1, 3 and 5 orbitals start at 0, 1 and 4 and give
  // NOrbitals = 9.
  RebuildTightBindingOrbitalIndex(R);
  // U takes the old orbitals (columns) to the new ones (rows).
  if (static_cast<long long>(U.record->Nj) != T.NOrbitals || static_cast<long long>(U.record->Ni) != R->NOrbitals)
    throw ScriptError(Format("Error: Rotate for Tightbinding objects expects a rotation matrix with %d rows (the "
                             "orbitals of the new atoms) and %d columns (the orbitals of the tight binding object), "
                             "got %u rows and %u columns.\n",
                             R->NOrbitals, T.NOrbitals, U.record->Ni, U.record->Nj));
  if (RotateTightBinding(T, *U.record, R) != 0)
    throw ScriptError("Error in Rotate: the tight binding object could not be rotated\n");
  return 1;
}

}  // namespace korvan

namespace {

int LuaTightBindingDestroy(lua_State* L) {
  // The raw lookup is deliberate: TestTightBinding throws for a released model, but a repeated
  // release must pass quietly.
  auto* model = static_cast<TightBindingDef*>(luaL_testudata(L, 1, kTightBindingTypeName));
  if (model == nullptr) korvan::ThrowTypeError(L, 1, kTightBindingTypeName);
  // The record is left an empty model, so a second release touches nothing; the mark makes every
  // later use an error.
  korvan::MarkReleased(L, 1);
  FreeTightBindingDef(model);
  return 0;
}

int LuaTightBindingToString(lua_State* L) {
  const TightBindingDef* model = korvan::TestTightBinding(L, 1);
  if (model == nullptr) korvan::ThrowTypeError(L, 1, kTightBindingTypeName);
  const std::string text = TightBindingDefText(*model);
  // Lua copies the bytes, so the local string may go out of scope on return.
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Models are built by the program, not field by field: an assignment is reported and ignored.
int LuaTightBindingNewIndex(lua_State* L) {
  if (korvan::TestTightBinding(L, 1) == nullptr) korvan::ThrowTypeError(L, 1, kTightBindingTypeName);
  const int type = lua_type(L, 2);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    // lua_tostring turns a number into a string in place, so it works on a duplicate and the
    // caller's key keeps its type. The duplicate stays on the stack until the warning has used its
    // text.
    lua_pushvalue(L, 2);
    const char* key = lua_tostring(L, -1);
    luaL_warning(L, "the field %s of a tight binding object can not be set; the assignment is ignored", key);
    lua_pop(L, 1);
  } else {
    // Keys of other types, such as tables or booleans, give no string from lua_tostring, so the
    // message leaves the key out.
    luaL_warning(L, "a field of a tight binding object can not be set; the assignment is ignored");
  }
  return 0;
}

}  // namespace

// Userdata has no fields of its own, so Lua sends every assignment to a model through __newindex.
KORVAN_REGISTER("TightBinding_meta", {KORVAN_UNBUILT("TightBinding_Type __index", "__index"),
                                      korvan::Entry<LuaTightBindingNewIndex>("__newindex"),
                                      korvan::Entry<LuaTightBindingToString>("__tostring"),
                                      KORVAN_UNBUILT("TightBinding_Type __call", "__call"),
                                      korvan::FinalizerEntry<LuaTightBindingDestroy>()});
// Chop and Copy use the shared generic functions instead of handlers written for this type.
KORVAN_REGISTER("TightBinding_func",
                {KORVAN_UNBUILT("TightBinding.New", "New"), korvan::Entry<LuaChop>("Chop"),
                 korvan::Entry<Luacopy>("Copy"), KORVAN_UNBUILT("TightBinding.AddSpin", "AddSpin"),
                 KORVAN_UNBUILT("TightBinding.Derivative", "Derivative"),
                 KORVAN_UNBUILT("TightBinding.CalculateG", "CalculateG"),
                 KORVAN_UNBUILT("TightBinding.CalculateBands", "CalculateBands")});
KORVAN_REGISTER("global_functions",
                {KORVAN_UNBUILT("CalculateDOS", "CalculateDOS"), KORVAN_UNBUILT("CalculateG", "CalculateG"),
                 KORVAN_UNBUILT("CalculateRho", "CalculateRho"),
                 KORVAN_UNBUILT("CreateClusterHamiltonian", "CreateClusterHamiltonian"),
                 KORVAN_UNBUILT("FindAllAtomsInsideSphere", "FindAllAtomsInsideSphere"),
                 KORVAN_UNBUILT("NewTightBinding", "NewTightBinding")});
