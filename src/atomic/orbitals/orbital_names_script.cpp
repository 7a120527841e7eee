// Script functions on orbital names: counts, spin-orbital index lists, shell-list conversions,
// rotation matrices between bases of shells and spin-orbit coupling constants. Every call returns
// new tables and changes none of its arguments.
#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "atomic/orbitals/atomic_indices.h"
#include "atomic/orbitals/atomic_number_operators.h"
#include "atomic/orbitals/coupling_constants.h"
#include "atomic/orbitals/orbital_names.h"
#include "atomic/orbitals/orbital_rotation.h"
#include "atomic/orbitals/shell_rotations.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "host/small_helpers.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Entry points that scripts call for orbital names. A call checks its argument count, turns its
// Lua arguments into C++ names, numbers or groups, hands them to the orbital routines and pushes
// the result on the Lua stack. Wrong use is raised as ScriptError, while the matrix routines
// underneath report failure through a null matrix that is translated here. The four shell
// rotations share one body and differ in the builder function passed to it, and the two index
// calls share another through a flag. The registrations at the end tie the functions to their
// script names.
std::vector<std::string> OrbScriptNames(lua_State* L, int idx) {
  std::vector<std::string> names;
  lua_check(L, idx, names);
  return names;
}

// The matrix as a table of rows; a matrix without rows or columns as an empty table.
void OrbScriptPushMatrix(lua_State* L, MatrixType& M) {
  // A null matrix is not passed to the table writer. A descriptor with both dimensions 0 stands in
  // for it, so the script gets an empty table instead of nil or an error.
  if (isNullMatrix(M)) {
    MatrixType empty;
    empty.Ni = 0;
    empty.Nj = 0;
    LuaPushTable_MatrixType(L, &empty);
  } else {
    LuaPushTable_MatrixType(L, &M);
  }
  // M is consumed here: its storage is released once the table holds the numbers, so a caller must
  // not use the matrix after this call.
  FreeMatrix(&M);
}

int LuaOrbToMultiplicity(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("OrbToMultiplicity called with %d arguments. Only name of the orbital expected.\n", n));
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  // Building the string from pointer and length keeps zero bytes inside the name, so a malformed
  // name is not cut short into a valid one.
  lua_pushnumber(L, orbToMultiplicity(std::string(text, length)));
  return 1;
}

// Shared body of the two index calls. The flag decides both what is returned first, a table keyed
// by name or a plain list, and how argument 2 is read: as groups of orbitals for the dictionary,
// as options for the list. The number of states follows as second result in both cases.
int LuaCreateAtomicIndices(lua_State* L, bool dictionary) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 2)
    throw ScriptError(Format(
        "CreateAtomicIndices called with %d arguments. List of Orbitals and (in case of a dictionary) optional "
        "parameter List of Groups of Orbitals expected, or (in case of a list) possible List of Options.\n",
        n));
  bool withKappas = false;
  if (!dictionary && n == 2) {
    if (!LuaTestOptionsList(L, 2))
      throw ScriptError(
          "Second argument of CreateAtomicIndicesList is optional but iff given should be a list of options.\n");
    const LuaOptionsType options[] = {{"kappas", "bool", &withKappas}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 2, options);
  }
  const std::vector<std::string> names = OrbScriptNames(L, 1);
  if (hasIdenticalEntries(names)) throw ScriptError("Error: CreateAtomicIndices called with redundant orbitals.");
  // The total is taken in 64 bits and compared with the limit before the index map is built, so an
  // oversized request ends in an error and not in a huge allocation.
  const long long total = AtomicIndicesTotal(names);
  if (total > kMaximalSpinOrbitals) throw ScriptError(AtomicIndicesTooLargeMessage(total));
  AtomicIndexMap map = createAtmoicIndicesDict(names);
  if (dictionary) {
    std::map<std::string, std::vector<std::string>> groups;
    if (n == 2) lua_check(L, 2, groups);
    // emplace leaves an existing key alone, so a group "all" or "All" given by the script wins
    // over the default that holds the complete list.
    groups.emplace("all", names);
    groups.emplace("All", names);
    groupOrbitals(map, groups);
    lua_push(L, map);
  } else {
    const std::vector<std::vector<unsigned short>> lists = dictToList(map, names);
    lua_push(L, lists);
    if (withKappas) {
      // The list table lies on top of the stack; after key and value are pushed it is at -3. The
      // kappas are stored under a string key, so the numbered entries of the list keep their
      // positions.
      lua_pushstring(L, "kappas");
      lua_push(L, kappas(names));
      lua_settable(L, -3);
    }
  }
  // NumberOfFermionicStates gives 0 for an empty list and -1 for a name it cannot count.
  lua_pushnumber(L, NumberOfFermionicStates(names));
  return 2;
}

// These wrappers fix the flag, because a registered function receives nothing but the Lua state.
int LuaCreateAtomicIndicesDict(lua_State* L) { return LuaCreateAtomicIndices(L, true); }
int LuaCreateAtomicIndicesList(lua_State* L) { return LuaCreateAtomicIndices(L, false); }

// Every name NonRelToRelOrbitals hands out must read back as the subshell it means: a name that is
// no shell gave "x0/2" and "x-2/2", a shell of 4 or 0 states integer or negative j ("Fe_4a2/2",
// "Fe_0a-2/2"), and an h shell "3h11/2", which the readers take as j = 1/2 (only the digit before
// "/2" is read). Such a name is refused with its place in the list.
void CheckSplitIntoSubshells(const std::vector<std::string>& names) {
  constexpr const char* function = "NonRelToRelOrbitals";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (isRelOrbital(name)) continue;
    // The count written in the name is read first, and just for names ending in "a": Fe_10a gives
    // 10. A negative result falls through to the reading by shell letter, where 3d gives 10 as
    // well.
    int F = name.empty() || name.back() != 'a' ? -1 : artificialOrbitalMultiplicity(name);
    if (F < 0) F = nonRelAngularMomentumZNumbersWithSpin(name);
    if (F < 0)
      throw ScriptError(Format("Error in %s: orbital %zu, \"%s\", is no shell name (a shell name ends in a shell "
                               "letter, 3d, in j, 3d5/2, or in a count of states and a, Fe_10a)\n",
                               function, i + 1, name.c_str()));
    const std::vector<std::string> subshells = nonRelToRelOrbs({name});
    // A shell of F = 4l + 2 states splits into F/2 + 1 states for j = l + 1/2 and F/2 - 1 for j =
    // l - 1/2, so 10 gives 6 and 4. An s shell, F = 2, has the single subshell j = 1/2. The
    // comparison below goes by position, so the larger subshell has to come first.
    const std::vector<int> states = F == 2 ? std::vector<int>{2} : std::vector<int>{F / 2 + 1, F / 2 - 1};
    bool readBack = subshells.size() == states.size();
    // The lower bound of 2 stops counts that split into impossible subshells: F = 4 would give 3
    // and 1, and the 1 fails here even if the name happened to read back as 1.
    for (size_t k = 0; readBack && k < subshells.size(); ++k)
      readBack = states[k] >= 2 && relAngularMomentumZNumbers(subshells[k]) == states[k];
    if (!readBack)
      throw ScriptError(Format("Error in %s: orbital %zu, \"%s\", a shell of %d states, has no subshells j = l + 1/2 "
                               "and j = l - 1/2 this program names (shells of 2, 6, 10, 14 or 18 states, l from 0 to "
                               "4, split)\n",
                               function, i + 1, name.c_str(), F));
  }
}

int LuaNonRelToRelOrbitals(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("NonRelToRelOrbitals called with %d arguments. Only list of orbitals expected.\n", n));
  const std::vector<std::string> names = OrbScriptNames(L, 1);
  // The check runs over the complete list before the conversion, so one bad name raises an error
  // and no partial list reaches the script.
  CheckSplitIntoSubshells(names);
  lua_push(L, nonRelToRelOrbs(names));
  return 1;
}

int LuaRelToNonRelOrbitals(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("RelToNonRelOrbitals called with %d arguments. Only list of orbitals expected.\n", n));
  // Grouping comes first because the script may list the two subshells of a shell apart. The
  // grouped order puts partners side by side, which NonRelToRelRotationMatrix relies on too.
  lua_push(L, relToNonRelOrbs(groupedRelOrbitals(OrbScriptNames(L, 1))));
  return 1;
}

int LuaSortByKappa(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("SortByKappa called with %d arguments. Only list of orbitals expected.\n", n));
  lua_push(L, orbsSortedByKappa(OrbScriptNames(L, 1)));
  return 1;
}

// The spin-orbitals of a list of names, counted without messages; 0 when a name is no orbital
// (the rotation itself then says which).
uint64_t OrbScriptSpinOrbitalCount(const std::vector<std::string>& names) {
  uint64_t total = 0;
  for (const std::string& name : names) {
    // The readings are tried in turn: a count in the name, a shell letter, then a subshell with j.
    // For 3d5/2 the last one gives 6.
    int k = name.empty() || name.back() != 'a' ? -1 : artificialOrbitalMultiplicity(name);
    if (k < 0) k = nonRelAngularMomentumZNumbersWithSpin(name);
    if (k < 0) k = relAngularMomentumZNumbers(name);
    // One unreadable name makes the complete count 0, since a partial sum would understate the
    // memory needed.
    if (k <= 0) return 0;
    total += uint64_t(k);
  }
  return total;
}

int LuaOrbitalRotationMatrix(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2)
    throw ScriptError(Format(
        "RotationMatrix called with %d arguments. Exactly 2 expected, list of old orbitals and list of new "
        "orbitals.\n",
        n));
  const std::vector<std::string> oldOrbitals = OrbScriptNames(L, 1);
  const std::vector<std::string> newOrbitals = OrbScriptNames(L, 2);
  // The change of basis holds six square matrices of the larger spin-orbital count at once (two
  // permutations to and from the grouped order, two rotations, the permutation between them and
  // the product).
  const uint64_t nOld = OrbScriptSpinOrbitalCount(oldOrbitals), nNew = OrbScriptSpinOrbitalCount(newOrbitals);
  // A count of 0 comes from an unreadable name or an empty list. No size can be estimated then, so
  // the memory test is skipped and the rotation itself judges the lists.
  if (nOld > 0 && nNew > 0) {
    // The larger count is the right size because OrbitalRotationMatrix pads the smaller list up to
    // it. With 10 old and 16 new states the request is 6 x 16 x 16 doubles, 12288 bytes.
    const uint64_t size = std::max(nOld, nNew);
    korvan::RequireMemory("OrbitalRotationMatrix",
                          Format("a change of basis of %llu spin-orbitals (six %llu x %llu matrices)",
                                 (unsigned long long)size, (unsigned long long)size, (unsigned long long)size),
                          korvan::RequestBytes{6, size, size, sizeof(double)});
  }
  MatrixType U = OrbitalRotationMatrix(oldOrbitals, newOrbitals);
  // The reason has been printed by the rotation. Raising the error here keeps a failed change of
  // basis from reaching the script as an empty table.
  if (isNullMatrix(U)) throw ScriptError("Could not create rotation matrix.\n");
  OrbScriptPushMatrix(L, U);
  return 1;
}

// The shells of argument 1 as numbers l (numeric) or as names.
bool OrbScriptShellsAreNumbers(lua_State* L) {
  // A bare argument is judged directly. lua_isnumber also accepts a string that reads as a number,
  // so "2" counts as an l and not as a name.
  if (!lua_istable(L, 1)) return lua_isnumber(L, 1) != 0;
  // The first entry decides for the complete list. An empty table yields nil here and takes the
  // branch for names, which ends in a 0 x 0 matrix.
  lua_rawgeti(L, 1, 1);
  const bool numeric = lua_isnumber(L, -1) != 0;
  lua_pop(L, 1);
  return numeric;
}

// Runs one per-shell builder over a list of shells. Shells arrive as numbers l or as names; both
// are turned into spin-orbital counts, and LargeRotationMatrix joins the blocks along the
// diagonal. Without withOptions exactly one argument is accepted and spin stays switched on.
int OrbScriptRotation(lua_State* L, const char* name, MatrixType (*builder)(int, bool), bool withOptions) {
  const int n = lua_gettop(L);
  if (!withOptions) {
    if (n != 1)
      throw ScriptError(Format(
          "YtoJJZMatrix called with %d arguments. Exactly 1 expected, multiplicity of orbital, or list of "
          "multiplicities, or orbital name, or list of orbital names.\n",
          n));
  } else if (n < 1 || n > 2) {
    throw ScriptError(Format(
        "%s called with %d arguments. 1 or 2 expected, multiplicity of orbital, or list of multiplicities, or "
        "orbital name, or list of orbital names, and an optional list of options.\n",
        name, n));
  }
  const bool numeric = OrbScriptShellsAreNumbers(L);
  bool addSpin = true;
  if (n == 2) {
    if (!LuaTestOptionsList(L, 2))
      throw ScriptError(
          Format("Second argument of %s is optional but iff given should be a list of options.\n", name));
    const LuaOptionsType options[] = {{"addSpin", "bool", &addSpin}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 2, options);
  }
  MatrixType M;
  if (numeric) {
    std::vector<int> ls;
    lua_check(L, 1, ls);
    std::vector<int> counts;
    counts.reserve(ls.size());
    // A count beyond int is no shell either; -1 is rejected by every builder.
    for (int l : ls) {
      // l = 2 becomes 10 spin-orbitals. The factor 4LL makes the product 64 bits wide, so a large
      // l is caught by the range test below instead of overflowing int.
      const long long N = 4LL * l + 2;
      counts.push_back(N > INT_MAX || N < INT_MIN ? -1 : static_cast<int>(N));
    }
    M = LargeRotationMatrix(counts, builder, addSpin);
  } else {
    M = LargeRotationMatrix(OrbScriptNames(L, 1), builder, addSpin);
  }
  OrbScriptPushMatrix(L, M);
  return 1;
}

// The jj builder includes spin in any case, so this entry takes no options. The other three accept
// addSpin, which halves the dimensions when it is false.
int LuaYtojjzMatrix(lua_State* L) { return OrbScriptRotation(L, "YtojjzMatrix", YToJJzMatrix, false); }
int LuaYtoKMatrix(lua_State* L) { return OrbScriptRotation(L, "YtoKMatrix", YToKMatrix, true); }
int LuaYtoZMatrix(lua_State* L) { return OrbScriptRotation(L, "YtoZMatrix", YToZMatrix, true); }
int LuaZtoKMatrix(lua_State* L) { return OrbScriptRotation(L, "ZtoKMatrix", ZToKMatrix, true); }

int LuaLSCouplingConstants(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2)
    throw ScriptError(Format(
        "lsCouplingConstants called with %d arguments, exactly 2 expected, Name of atom and intial d-shell "
        "occupation.",
        n));
  size_t length = 0;
  // lua_tolstring converts a number to text and gives a null pointer for other types that are not
  // strings, so the test below covers tables, nil and booleans.
  const char* text = lua_tolstring(L, 1, &length);
  if (text == nullptr) korvan::ThrowArgError(L, 1, Format("string expected, got %s", luaL_typename(L, 1)));
  const long long occupation = korvan::CheckInteger(L, 2);
  // Narrowing a 64-bit value straight to int could wrap to a plausible occupation. Saturating at
  // the int limits keeps it out of range on the same side.
  auto clamp = [](long long x) { return static_cast<int>(x > INT_MAX ? INT_MAX : x < INT_MIN ? INT_MIN : x); };
  const std::string symbol(text, length);
  // The two constants are looked up at different occupations: for an argument of 8 the first uses
  // 9 and the second 8.
  lua_pushnumber(L, lspCouplingConstant(symbol, clamp(occupation + 1)));
  lua_pushnumber(L, lsdCouplingConstant(symbol, clamp(occupation)));
  return 2;
}

// Releases the operators that were not handed to the script.
struct NumberOperatorsOwner {
  AtomicNumberOperatorMap operators;
  ~NumberOperatorsOwner() { FreeAtomicNumberOperators(operators); }
};

int LuaAtomicNumberOperators(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 2)
    throw ScriptError(Format(
        "NumberOperator called with %d arguments. 1 or 2 expected, list of orbitals, and optional list of "
        "groupings.\n",
        n));
  const std::vector<std::string> orbitals = OrbScriptNames(L, 1);
  std::map<std::string, std::vector<std::string>> groups;
  if (n == 2) lua_check(L, 2, groups);
  groups.emplace("all", orbitals);
  groups.emplace("All", orbitals);
  NumberOperatorsOwner owner;
  owner.operators = AtomicNumberOperators(orbitals, groups);
  lua_createtable(L, 0, static_cast<int>(owner.operators.size()));
  // The absolute index is kept because the pushes in the loop shift positions counted from the
  // top.
  const int table = lua_gettop(L);
  // Entries move to the script one at a time. If something throws midway, those already moved
  // belong to Lua values and the rest is released by the owner's destructor.
  while (!owner.operators.empty()) {
    auto first = owner.operators.begin();
    lua_pushstring(L, first->first.c_str());
    OperatorType* O = korvan::NewOperatorValue(L);
    *O = first->second;  // the value takes over the storage
    // The entry leaves the map as soon as the new value holds its storage; left in, it would be
    // released a second time by the owner. Lua has its own copy of the key by now, so erasing the
    // name is harmless.
    owner.operators.erase(first);
    lua_settable(L, table);
  }
  return 1;
}

}  // namespace

// The string in an entry is the script name and may differ from the C++ name, so renaming a
// function here leaves scripts untouched.
KORVAN_REGISTER("global_functions", {korvan::Entry<LuaOrbToMultiplicity>("OrbToMultiplicity"),
                                     korvan::Entry<LuaCreateAtomicIndicesDict>("CreateAtomicIndicesDict"),
                                     korvan::Entry<LuaCreateAtomicIndicesList>("CreateAtomicIndicesList"),
                                     korvan::Entry<LuaNonRelToRelOrbitals>("NonRelToRelOrbitals"),
                                     korvan::Entry<LuaRelToNonRelOrbitals>("RelToNonRelOrbitals"),
                                     korvan::Entry<LuaOrbitalRotationMatrix>("OrbitalRotationMatrix"),
                                     korvan::Entry<LuaYtojjzMatrix>("YtojjzMatrix"),
                                     korvan::Entry<LuaYtoKMatrix>("YtoKMatrix"),
                                     korvan::Entry<LuaYtoZMatrix>("YtoZMatrix"),
                                     korvan::Entry<LuaZtoKMatrix>("ZtoKMatrix")});
KORVAN_REGISTER("Dovan_func", {korvan::Entry<LuaSortByKappa>("SortByKappa"),
                               korvan::Entry<LuaLSCouplingConstants>("lsCouplingConstants"),
                               korvan::Entry<LuaAtomicNumberOperators>("AtomicNumberOperators")});
