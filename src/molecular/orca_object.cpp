// The molecular-orbital record and its table form.
#include "molecular/orca_object.h"

#include <cmath>
#include <utility>

#include "atomic/radial/gaussian_radial_script.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "lattice/atom_script.h"
#include "script/matrices/matrix_script.h"

OrcaObject::OrcaObject(OrcaObject&& other) noexcept
    : NBasis(other.NBasis),
      OverlapMatrix(std::move(other.OverlapMatrix)),
      MolecularOrbitalMatrix(std::move(other.MolecularOrbitalMatrix)),
      EigenEnergies(std::move(other.EigenEnergies)),
      EigenOccupations(std::move(other.EigenOccupations)),
      BasisOrbitalNames(std::move(other.BasisOrbitalNames)),
      Atoms(std::move(other.Atoms)),
      RadialFunctions(std::move(other.RadialFunctions)) {
  // The destructor frees each atom still in the list, so the source must be left with none;
  // otherwise the atoms now held here would be freed twice.
  other.Atoms.clear();
}

OrcaObject& OrcaObject::operator=(OrcaObject&& other) noexcept {
  // Moving a record onto itself would otherwise free its atoms first and then keep the dangling
  // entries.
  if (this == &other) return *this;
  // The atoms held so far are released before their list is overwritten, since afterwards nothing
  // would refer to them.
  for (AtomType& atom : Atoms) FreeAtomType(&atom);
  NBasis = other.NBasis;
  OverlapMatrix = std::move(other.OverlapMatrix);
  MolecularOrbitalMatrix = std::move(other.MolecularOrbitalMatrix);
  EigenEnergies = std::move(other.EigenEnergies);
  EigenOccupations = std::move(other.EigenOccupations);
  BasisOrbitalNames = std::move(other.BasisOrbitalNames);
  Atoms = std::move(other.Atoms);
  other.Atoms.clear();
  RadialFunctions = std::move(other.RadialFunctions);
  return *this;
}

OrcaObject::~OrcaObject() {
  // After a move the list is empty and nothing is freed.
  for (AtomType& atom : Atoms) FreeAtomType(&atom);
}

void lua_push(lua_State* L, const OrcaObject& record) {
  lua_createtable(L, 0, 8);
  // An absolute index is needed because each value pushed below becomes the new top. Every
  // lua_setfield pops its value again, so only the table remains at the end.
  const int table = lua_gettop(L);
  lua_pushnumber(L, record.NBasis);
  lua_setfield(L, table, "NBasis");
  lua_push(L, record.OverlapMatrix);
  lua_setfield(L, table, "OverlapMatrix");
  lua_push(L, record.MolecularOrbitalMatrix);
  lua_setfield(L, table, "MolecularOrbitalMatrix");
  lua_push(L, record.EigenEnergies);
  lua_setfield(L, table, "EigenEnergies");
  lua_push(L, record.EigenOccupations);
  lua_setfield(L, table, "EigenOccupations");
  lua_push(L, record.BasisOrbitalNames);
  lua_setfield(L, table, "BasisOrbitalNames");
  lua_push(L, record.Atoms);
  lua_setfield(L, table, "Atoms");
  lua_push(L, record.RadialFunctions);
  lua_setfield(L, table, "RadialFunctions");
}

namespace {

// Expects the field on top of the stack and leaves it there for the caller to pop.
void OrcaCheckMatrixField(lua_State* L, CompactMatrixType& out) {
  korvan::MatrixArgument matrix = korvan::CheckMatrixArgument(L, -1);
  out = *matrix.record;  // a copy: the record never shares a script value's storage
}

void OrcaCheckRadialFunctions(lua_State* L, std::map<std::string, GaussianRadial>& out) {
  const int table = lua_gettop(L);
  // A list has a non-zero raw length, while a table with only text keys has length 0 and is walked
  // key by key. An empty table also comes here and adds nothing.
  if (lua_istable(L, table) && lua_rawlen(L, table) == 0) {
    // The keyed form written by lua_push.
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
      // The key type is tested before lua_tostring, which would turn a number key into a string in
      // place and confuse the next lua_next. Keys that are not strings are skipped.
      if (lua_type(L, -2) == LUA_TSTRING) {
        GaussianRadial value;
        lua_check(L, -1, value);
        out.emplace(lua_tostring(L, -2), std::move(value));
      }
      // Removes the value only; lua_next needs the key on the stack to find the next entry.
      lua_pop(L, 1);
    }
    return;
  }
  lua_check(L, table, out);
}

}  // namespace

void lua_check(lua_State* L, int index, OrcaObject& record) {
  // Fixed as an absolute index first, because a negative one would point elsewhere once a field
  // has been pushed.
  const int table = lua_absindex(L, index);
  korvan::CheckTable(L, table);
  // The fields are read raw: an __index of the script that raised jumped over the record's
  // matrices and lists read so far.
  korvan::RawField(L, table, "NBasis");
  if (!lua_isnumber(L, -1)) korvan::ThrowTypeError(L, -1, "number", table);
  // A fraction or a negative count was cut or set to 0, and met the matrices' size check as
  // another count.
  record.NBasis = static_cast<uint32_t>(korvan::CheckIntegerIn(L, -1, 0, UINT32_MAX, "the field NBasis"));
  // Each field is popped before the next is fetched, which keeps the stack level and lets the
  // readers use index -1.
  lua_pop(L, 1);
  korvan::RawField(L, table, "OverlapMatrix");
  OrcaCheckMatrixField(L, record.OverlapMatrix);
  lua_pop(L, 1);
  korvan::RawField(L, table, "MolecularOrbitalMatrix");
  OrcaCheckMatrixField(L, record.MolecularOrbitalMatrix);
  lua_pop(L, 1);
  korvan::RawField(L, table, "EigenEnergies");
  lua_check(L, -1, record.EigenEnergies);
  lua_pop(L, 1);
  korvan::RawField(L, table, "EigenOccupations");
  lua_check(L, -1, record.EigenOccupations);
  lua_pop(L, 1);
  korvan::RawField(L, table, "BasisOrbitalNames");
  lua_check(L, -1, record.BasisOrbitalNames);
  lua_pop(L, 1);
  korvan::RawField(L, table, "Atoms");
  // A record that is read into again may still own atoms, and clearing the list alone would not
  // release them. If the read below throws, the destructor frees whatever the list holds by then.
  for (AtomType& atom : record.Atoms) FreeAtomType(&atom);
  record.Atoms.clear();
  lua_check(L, -1, record.Atoms);
  lua_pop(L, 1);
  korvan::RawField(L, table, "RadialFunctions");
  // Looks at the top of the stack, so the field must have been pushed directly before.
  OrcaCheckRadialFunctions(L, record.RadialFunctions);
  lua_pop(L, 1);
}
