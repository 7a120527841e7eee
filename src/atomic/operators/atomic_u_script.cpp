// NewOperator("AtomicU", ...) and its alias "AU": the atomic Coulomb interaction of shells whose
// radial functions the script supplies.
#include <lua.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "atomic/operators/atomic_u.h"
#include "atomic/radial/interpolating_function_script.h"
#include "atomic/radial/radial_inputs_script.h"
#include "atomic/operators/relativistic_coulomb.h"
#include "manybody/meanfield/mean_field_operator.h"
#include "numeric/matrix.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/options.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// The fixed-kappa form's texts carry the native function's name; the program's own checks name
// what the script called.
constexpr const char* kAtomicUFunction = "LuaOperatorNewAtomicUGeneralFunction";
constexpr const char* kAtomicUCall = "NewOperator(\"AtomicU\",...)";

// The pointers refer to the storage inside table, so table must outlive them and its lists must
// not be resized while a builder runs. Their order is that of table.lists, which the builders
// index by shell number.
std::vector<unsigned short*> AtomicUListPointers(korvan::RadialShellTable& table) {
  std::vector<unsigned short*> out;
  out.reserve(table.lists.size());
  for (auto& list : table.lists) out.push_back(list.data());
  return out;
}

// Compares the function count F with the shell count M; more functions are only reported.
void CheckAtomicUFunctionCount(size_t F, size_t M) {
  // Run this before the functions are cut to M: it lets a surplus through with a warning but stops
  // on a shortage, for which some shell would have no radial function.
  if (F > M) {
    std::printf("Warning: NewOperator(\"AtomicU\",...) number of basis funs (%d) != number of indices (%d)\n", int(F),
                int(M));
    // Flushed at once so that the warning shows before the integrals are computed, even when
    // stdout is buffered.
    std::fflush(stdout);
  } else if (F < M) {
    throw ScriptError(
        Format("Errorr: NewOperator(\"AtomicU\",...) number of basis funs (%d) < number of indices (%d)\n", int(F),
               int(M)));
  }
}

std::vector<Interpolation::InterpolatingFunction*> FirstAtomicUFunctions(
    std::vector<Interpolation::InterpolatingFunction*> functions, size_t M) {
  // Only ever shortens. Growing the vector would fill it with null pointers, so a list that is too
  // short keeps its size and is left to the count check.
  if (functions.size() > M) functions.resize(M);
  return functions;
}

int AtomicUNonRelativistic(lua_State* L, unsigned NF) {
  korvan::RadialShellTable table = korvan::ReadNonRelativisticIndexTable(L, 2, NF, kAtomicUCall);
  // The shells are counted by kappas and not by lists, because an ls shell has two lists, spin
  // down and spin up: three shells come with six lists.
  const size_t M = table.kappas.size();
  const auto all = korvan::ReadRadialFunctions(L, 3, kAtomicUCall);
  CheckAtomicUFunctionCount(all.size(), M);
  const auto functions = FirstAtomicUFunctions(all, M);
  // Checks that every function covers the common grid; the integrals read the functions directly.
  if (M > 0) (void)korvan::TabulateRadialShells(functions, M, kAtomicUCall);
  std::vector<unsigned short*> lists = AtomicUListPointers(table);
  // The script value is made after the input checks, so bad input raises its error before any
  // operator exists. It is then filled in place and handed back as the single result.
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorAtomicUNonRel(NF, functions, table.kappas, lists.data(), O, false);
  return 1;
}

int AtomicURelativistic(lua_State* L, unsigned NF, int optionsIndex) {
  bool conserve = false;
  bool oneParticle = true;
  // The variables are set to their defaults first, and the table passes their addresses, so an
  // option the script leaves out keeps its default. The null row ends the list.
  const LuaOptionsType options[] = {
      {"conserve", "bool", &conserve}, {"1P-Operator", "bool", &oneParticle}, {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, optionsIndex, options);
  korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, 2, NF, kAtomicUCall);
  // A relativistic shell has one list, so the number of lists is the number of shells here.
  const size_t M = table.lists.size();
  const auto large = korvan::ReadRadialFunctions(L, 3, kAtomicUCall);
  const auto small = korvan::ReadRadialFunctions(L, 4, kAtomicUCall);
  CheckAtomicUFunctionCount(large.size(), M);
  // The small parts are compared with the large ones rather than with M. As the large count has
  // passed its own check, both are then at least M long and are cut to the same first M shells.
  if (small.size() != large.size())
    throw ScriptError(
        Format("Error in LuaOperatorNewCoulombFull: number of functions small part (%d) != large part (%d)\n",
               int(small.size()), int(large.size())));
  std::vector<unsigned short*> lists = AtomicUListPointers(table);
  // Stays empty when there are no shells. The builders skip the integrals for empty kappas and do
  // not need the grid, so this form returns the empty Coulomb operator instead of failing.
  korvan::TabulatedRadialFunctions tab;
  if (M > 0)
    tab = korvan::TabulateRelativisticShells(FirstAtomicUFunctions(large, M), FirstAtomicUFunctions(small, M), M,
                                             kAtomicUCall);
  OperatorType* O = korvan::NewOperatorValue(L);
  if (conserve)
    CreateOperatorAtomicURelativisticOccupationConserving(NF, tab.rows, tab.grid, table.kappas, lists.data(), O);
  else
    CreateOperatorAtomicURelativistic(NF, tab.rows, tab.grid, table.kappas, lists.data(), O, false);
  return 1;
}

// Tobrek.AUcons(NF, indices, P, Q, kappas): the index lists of argument 2 with the kappas of
// argument 5, read as one index table.
int LuaOperatorNewAtomicUOccupationConserving(lua_State* L) {
  constexpr const char* function = "Tobrek.AUcons";
  // Taken before anything is pushed, since the merged table built below also raises the top of the
  // stack.
  const int n = lua_gettop(L);
  if (n < 3 || n > 5) throw ScriptError(Format("Error in Tobrek.NewCoulomb: 3 or 5 arguments expected; got %d", n));
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, function);
  // Three and four arguments pass the count test above but lack kappas, so they end here with a
  // message of their own; only five arguments go on.
  if (n < 5)
    throw ScriptError("Error: LuaOperatorNewAtomicUOccupationConserving not implemented for non-relativistic case.");
  luaL_checktype(L, 2, LUA_TTABLE);
  luaL_checktype(L, 5, LUA_TTABLE);
  // A new table takes the lists and the kappas, so that setting the "kappas" field does not change
  // the table the script passed in.
  lua_newtable(L);
  // Kept as an absolute index: the pushes that follow would shift a relative one.
  const int merged = lua_gettop(L);
  const int count = static_cast<int>(lua_rawlen(L, 2));
  for (int i = 1; i <= count; ++i) {
    // Pushes one list, which the next call pops again as it stores it, so the stack does not grow
    // with the number of shells. The list itself is shared with the script's table, not copied.
    lua_rawgeti(L, 2, i);
    lua_rawseti(L, merged, i);
  }
  lua_pushvalue(L, 5);
  lua_setfield(L, merged, "kappas");
  korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, merged, NF, function);
  const size_t M = table.lists.size();
  const auto large = korvan::ReadRadialFunctions(L, 3, function);
  const auto small = korvan::ReadRadialFunctions(L, 4, function);
  if (large.size() > M) {
    std::printf("Warning: Tobrek.Coulomb() number of basis funs (%d) != number of indices (%d)\n", int(large.size()),
                int(M));
    std::fflush(stdout);
  } else if (large.size() < M) {
    throw ScriptError(Format("Errorr: Tobrek.Coulomb() number of basis funs (%d) < number of indices (%d)\n",
                             int(large.size()), int(M)));
  }
  if (small.size() != large.size())
    throw ScriptError(
        Format("Error in LuaOperatorNewCoulombFull: number of functions small part (%d) != large part (%d)\n",
               int(small.size()), int(large.size())));
  // Unlike the NewOperator form, which returns an empty operator for no shells, this function
  // refuses them before the radial functions are tabulated.
  if (M == 0) throw ScriptError(Format("Error in %s: no shells given", function));
  std::vector<unsigned short*> lists = AtomicUListPointers(table);
  const korvan::TabulatedRadialFunctions tab = korvan::TabulateRelativisticShells(
      FirstAtomicUFunctions(large, M), FirstAtomicUFunctions(small, M), M, function);
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorAtomicURelativisticOccupationConserving(NF, tab.rows, tab.grid, table.kappas, lists.data(), O);
  return 1;
}

// The index lists (argument 2) with the kappas of argument 5 and then those of argument 6, read as
// one index table: every shell needs its list of 2|kappa| modes. The merged table stays on the
// stack; the two kappa counts go to *nFirst and *nSecond.
korvan::RadialShellTable ReadAtomicUTwoKappaLists(lua_State* L, unsigned NF, const char* function, int* nFirst,
                                                  int* nSecond) {
  // The types are checked first because the raw length and raw access calls below expect tables.
  luaL_checktype(L, 2, LUA_TTABLE);
  luaL_checktype(L, 5, LUA_TTABLE);
  luaL_checktype(L, 6, LUA_TTABLE);
  const int nA = static_cast<int>(lua_rawlen(L, 5)), nB = static_cast<int>(lua_rawlen(L, 6));
  lua_newtable(L);
  const int merged = lua_gettop(L);
  const int count = static_cast<int>(lua_rawlen(L, 2));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, 2, i);
    lua_rawseti(L, merged, i);
  }
  // Collects both kappa lists in one new table. After each lua_rawgeti the value is on top and
  // this table lies just below it, hence the index -2 in the stores.
  lua_newtable(L);
  for (int i = 1; i <= nA; ++i) {
    lua_rawgeti(L, 5, i);
    lua_rawseti(L, -2, i);
  }
  for (int i = 1; i <= nB; ++i) {
    lua_rawgeti(L, 6, i);
    // The second list follows the first without a gap: with nA = 2 its first kappa goes to
    // position 3, beside the third index list. Callers rely on this order when they split the
    // kappas again at nA.
    lua_rawseti(L, -2, nA + i);
  }
  // Pops the kappa table, which leaves the merged table on top.
  lua_setfield(L, merged, "kappas");
  *nFirst = nA;
  *nSecond = nB;
  return korvan::ReadRelativisticIndexTable(L, merged, NF, function);
}

// Reference form (NF, lists, P, Q, occupied kappas, empty kappas, options): the occupation-conserving
// U between the occupied shells (the first lists) and the empty ones, or, with "1P-Operator", its
// mean field in the determinant that fills the occupied shells' modes.
int AtomicUReference(lua_State* L, unsigned NF) {
  bool conserve = false;
  bool oneParticle = true;
  const LuaOptionsType options[] = {
      {"conserve", "bool", &conserve}, {"1P-Operator", "bool", &oneParticle}, {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, 7, options);
  int nOccupied = 0, nEmpty = 0;
  korvan::RadialShellTable table = ReadAtomicUTwoKappaLists(L, NF, kAtomicUCall, &nOccupied, &nEmpty);
  const size_t M = table.lists.size();
  const auto large = korvan::ReadRadialFunctions(L, 3, kAtomicUCall);
  const auto small = korvan::ReadRadialFunctions(L, 4, kAtomicUCall);
  CheckAtomicUFunctionCount(large.size(), M);
  if (small.size() != large.size())
    throw ScriptError(
        Format("Error in LuaOperatorNewCoulombFull: number of functions small part (%d) != large part (%d)\n",
               int(small.size()), int(large.size())));
  // Both groups are required: without occupied shells there is no reference density, and without
  // empty ones there is nothing for it to act on. The test comes before the costly tabulation.
  if (nOccupied == 0 || nEmpty == 0)
    throw ScriptError(Format("Error in %s: the reference form needs occupied and empty shells", kAtomicUCall));
  // Splits the joint kappas at nOccupied: with 2 occupied shells out of 5, positions 0 and 1 go to
  // occupied and 2 to 4 to empty. The index lists and radial rows are not split, since the builder
  // numbers the shells through both groups.
  const std::vector<int> occupied(table.kappas.begin(), table.kappas.begin() + nOccupied);
  const std::vector<int> empty(table.kappas.begin() + nOccupied, table.kappas.end());
  std::vector<unsigned short*> lists = AtomicUListPointers(table);
  const korvan::TabulatedRadialFunctions tab = korvan::TabulateRelativisticShells(
      FirstAtomicUFunctions(large, M), FirstAtomicUFunctions(small, M), M, kAtomicUCall);
  // "1P-Operator" starts as true, so the mean field is the default and the two-particle operator
  // must be asked for with false.
  if (!oneParticle) {
    OperatorType* O = korvan::NewOperatorValue(L);
    CreateOperatorAtomicURelativisticOccupationConserving(NF, tab.rows, tab.grid, occupied, empty, lists.data(), O);
    return 1;
  }
  // One-particle density of the reference determinant: the modes of the occupied shells' lists.
  MatrixType rho = zeroMatrix(NF, NF);
  // The first nOccupied lists are those of the occupied shells, as the merged table keeps the
  // argument order. Each of their modes gets occupation 1 on the diagonal, so a shell with kappa
  // -1 sets two entries; all others stay 0.
  for (int s = 0; s < nOccupied; ++s)
    for (uint16_t mode : table.lists[s]) rho.re[mode][mode] = 1.0;
  CompactMatrixType K;
  InitCompactMatrix(&K);
  if (MatrixToCompactMatrix(&rho, &K) != 0) {
    // The guard that releases K is declared further down, so this exit has to free it by hand.
    FreeCompactMatrix(&K);
    throw ScriptError(Format("Error in %s: no storage for the reference density", kAtomicUCall));
  }
  // Releases the two-particle operator and the density on every way out below, whether the
  // function returns or throws. It holds K by pointer because K was filled before the guard
  // existed.
  struct Owned {
    OperatorType U;
    CompactMatrixType* K;
    // Keeps the destructor from freeing U while it is still unfilled, as when the builder throws;
    // it is set once the builder has returned.
    bool built = false;
    ~Owned() {
      if (built) FreeOperator(&U);
      FreeCompactMatrix(K);
    }
  } owned{{}, &K};
  CreateOperatorAtomicURelativisticOccupationConserving(NF, tab.rows, tab.grid, occupied, empty, lists.data(),
                                                        &owned.U);
  owned.built = true;
  // Formed in a local operator first, so a failure throws before a script value has been created.
  // U and the density are needed only up to this step and are released by owned.
  OperatorType meanField;
  if (MeanFieldOperatorOld(&owned.U, &meanField, K) != 0)
    throw ScriptError(Format("Error in %s: the mean field of the reference density could not be formed", kAtomicUCall));
  *korvan::NewOperatorValue(L) = meanField;  // the script value owns the blocks from here on
  return 1;
}

int LuaOperatorNewAtomicUGeneralFunction(lua_State* L) {
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, kAtomicUCall);
  const int n = lua_gettop(L);
  // The forms are told apart by argument count and by whether the last argument is an options
  // table. Three arguments, or four with options, mean ls shells; five with options are
  // relativistic shells; four without options are the fixed-kappa form; seven with options are the
  // reference form. Anything else, such as five without options, reaches the final error.
  const bool lastIsOptions = LuaTestOptionsList(L, n);
  if ((n == 3 && !lastIsOptions) || (n == 4 && lastIsOptions)) {
    if (n == 4) {
      bool conserve = false, oneParticle = true;
      const LuaOptionsType options[] = {
          {"conserve", "bool", &conserve}, {"1P-Operator", "bool", &oneParticle}, {nullptr, nullptr, nullptr}};
      LuaCheckOptions(L, 4, options);
    }
    return AtomicUNonRelativistic(L, NF);
  }
  if (n == 5 && lastIsOptions) return AtomicURelativistic(L, NF, 5);
  // Depends on the order of the tests: four arguments ending in options have already returned
  // above, so the fourth one here is not an options table.
  if (n == 4) return korvan::NewRelativisticCoulombFromScript(L, kAtomicUFunction, kAtomicUCall);
  if (n == 7 && lastIsOptions) return AtomicUReference(L, NF);
  throw ScriptError("Errorr: NewOperator AtomicU: wrong input parameters\n");
}

// B-spline radial functions at idx, every one of them a B-spline.
std::vector<BSpline::TBSpline*> ReadAtomicUBSplines(lua_State* L, int idx, const char* function) {
  std::vector<BSpline::TBSpline*> out;
  for (Interpolation::InterpolatingFunction* f : korvan::ReadRadialFunctions(L, idx, function)) {
    // static_cast does not check the type at run time, so the type name must be compared before
    // it. The message counts from 1: if two functions were accepted, out.size() + 1 names the
    // third.
    if (f->typeName != "BSpline")
      throw ScriptError(Format("Error in %s: radial function %zu is a %s, a B-spline expected", function, out.size() + 1,
                               f->typeName.c_str()));
    out.push_back(static_cast<BSpline::TBSpline*>(f));
  }
  return out;
}

int LuaOperatorNewAtomicUBSpline(lua_State* L) {
  constexpr const char* function = kAtomicUCall;  // what the script called
  int n = lua_gettop(L);
  bool conserve = false, oneParticle = true;
  uint32_t Nweights = 11;
  // The test for n > 0 keeps an empty stack from being searched for an options table.
  if (n > 0 && LuaTestOptionsList(L, n)) {
    const LuaOptionsType options[] = {{"conserve", "bool", &conserve},
                                      {"1P-Operator", "bool", &oneParticle},
                                      {"Nweights", "uint32_t", &Nweights},
                                      {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, n, options);
    // From here on n counts the arguments without the options table, so five arguments with
    // options are treated as the four of the relativistic form.
    --n;
  }
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, function);
  if (n != 3 && n != 4) throw ScriptError(Format("Error in : Expected 3 or 4 parameters, not %i", n));
  if (Nweights == 0) throw ScriptError(Format("Error in %s: Nweights must be at least 1", function));
  // No occupation-conserving operator of B-spline functions exists: refused before anything is built.
  if (conserve) throw ScriptError("BSplie witch conserved Operator not yet implemented");
  if (n == 4) {
    luaL_checktype(L, 2, LUA_TTABLE);
    korvan::RawField(L, 2, "kappas");
    // The answer is stored before the pop, because the field's value is gone from the stack
    // afterwards.
    const bool hasKappas = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!hasKappas)
      throw ScriptError(
          "error in LuaOperatorNewAtomicBSpline : indices on position 3 need to include field \"kappas\"\n");
    korvan::RadialShellTable table = korvan::ReadRelativisticIndexTable(L, 2, NF, function);
    const size_t M = table.lists.size();
    auto large = ReadAtomicUBSplines(L, 3, function);
    auto small = ReadAtomicUBSplines(L, 4, function);
    CheckAtomicUFunctionCount(large.size(), M);
    if (small.size() != large.size())
      throw ScriptError(
          Format("Error in LuaOperatorNewCoulombFull: number of functions small part (%d) != large part (%d)\n",
                 int(small.size()), int(large.size())));
    // Can only shorten: too few large functions have already thrown, and small has the same length
    // as large. Each vector then has one B-spline per shell and no null entries.
    large.resize(M);
    small.resize(M);
    std::vector<unsigned short*> lists = AtomicUListPointers(table);
    OperatorType* O = korvan::NewOperatorValue(L);
    CreateOperatorAtomicURelativistic(NF, large, small, table.kappas, lists.data(), Nweights, O);
    return 1;
  }
  // Three arguments mean ls shells. As in the tabulated form, M comes from the kappas, since each
  // shell brings two lists.
  korvan::RadialShellTable table = korvan::ReadNonRelativisticIndexTable(L, 2, NF, function);
  const size_t M = table.kappas.size();
  auto splines = ReadAtomicUBSplines(L, 3, function);
  CheckAtomicUFunctionCount(splines.size(), M);
  splines.resize(M);
  std::vector<unsigned short*> lists = AtomicUListPointers(table);
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorAtomicUNonRelativistic(NF, splines, table.kappas, lists.data(), Nweights, O);
  return 1;
}

int LuaOperatorNewAtomicU(lua_State* L) {
  // Raises a Lua error when the argument is absent or not a table, before the raw access to its
  // first element.
  luaL_checktype(L, 3, LUA_TTABLE);
  lua_rawgeti(L, 3, 1);
  Interpolation::InterpolatingFunction* first = LuaTestInterpolatingFunction(L, -1);
  lua_pop(L, 1);
  // The first element is no radial function, so it is fetched again for luaL_checkudata, which
  // raises Lua's usual argument error with the expected type in it.
  if (first == nullptr) {
    lua_rawgeti(L, 3, 1);
    luaL_checkudata(L, -1, "InterpolatingFunction_Type");
    lua_pop(L, 1);
  }
  // Only the first function picks the path. If it is a B-spline, a later one of another kind is
  // rejected by ReadAtomicUBSplines; if it is not, the whole list takes the tabulated path.
  if (first != nullptr && first->typeName == "BSpline") return LuaOperatorNewAtomicUBSpline(L);
  return LuaOperatorNewAtomicUGeneralFunction(L);
}

// Tobrek.AUconsOs(NF, indices, P, Q, kappasFirst, kappasSecond): the index lists and functions of
// the first list's shells, then those of the second list's.
int LuaOperatorNewAtomicUOccupationConservingOneShell(lua_State* L) {
  // The checks name the script function the user called; the argument-count message keeps its
  // fixed text.
  constexpr const char* function = "Tobrek.AUconsOs";
  const int n = lua_gettop(L);
  if (n < 4 || n > 6)
    throw ScriptError(
        Format("Error in LuaOperatorNewAtomicUOccupationConservingOneShell: 4 to 6 arguments expected; got %d", n));
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, function);
  // Four and five arguments pass the count test but lack the second kappa list, so just the
  // six-argument call continues.
  if (n < 6)
    throw ScriptError("Error: LuaOperatorNewAtomicUOccupationConserving not implemented for non-relativistic case.");
  int nA = 0, nB = 0;
  korvan::RadialShellTable table = ReadAtomicUTwoKappaLists(L, NF, function, &nA, &nB);
  const size_t M = table.lists.size();
  const auto large = korvan::ReadRadialFunctions(L, 3, function);
  const auto small = korvan::ReadRadialFunctions(L, 4, function);
  if (large.size() > M) {
    std::printf("Warning: Tobrek.Coulomb() number of basis funs (%d) != number of indices (%d)\n", int(large.size()),
                int(M));
    std::fflush(stdout);
  } else if (large.size() < M) {
    throw ScriptError(Format("Errorr: Tobrek.Coulomb() number of basis funs (%d) < number of indices (%d)\n",
                             int(large.size()), int(M)));
  }
  if (small.size() != large.size())
    throw ScriptError(
        Format("Error in LuaOperatorNewCoulombFull: number of functions small part (%d) != large part (%d)\n",
               int(small.size()), int(large.size())));
  if (M == 0) throw ScriptError(Format("Error in %s: no shells given", function));
  // Splits the kappas at nA while lists and rows stay joined. If one group is empty but M is not
  // 0, the builder returns the empty operator, whereas the reference form of NewOperator refuses
  // such input.
  const std::vector<int> first(table.kappas.begin(), table.kappas.begin() + nA);
  const std::vector<int> second(table.kappas.begin() + nA, table.kappas.end());
  std::vector<unsigned short*> lists = AtomicUListPointers(table);
  const korvan::TabulatedRadialFunctions tab = korvan::TabulateRelativisticShells(
      FirstAtomicUFunctions(large, M), FirstAtomicUFunctions(small, M), M, function);
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorAtomicURelativisticOccupationConserving(NF, tab.rows, tab.grid, first, second, lists.data(), O);
  return 1;
}

}  // namespace

KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewAtomicU, "AtomicU", "AU");
KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaOperatorNewAtomicUOccupationConserving>("AUcons"),
                                 korvan::Entry<LuaOperatorNewAtomicUOccupationConservingOneShell>("AUconsOs")});
