// NewOperator("ContinuumU") / "CU" and Tobrek.ListU: the atomic U operator over the continuum
// tuple set (the last shell is the continuum function), whole or split by radial integral.
#include <lua.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "atomic/operators/atomic_u.h"
#include "atomic/radial/slater_drivers.h"
#include "atomic/radial/radial_inputs_script.h"
#include "builders/new_operator.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

namespace {

using korvan::Format;
using korvan::ScriptError;

// The builders take an array of bare list pointers. These point into the vectors of table, so
// table has to outlive the result and its lists must not be resized while the pointers are in use;
// callers therefore keep the table in a local variable next to them.
std::vector<unsigned short*> ContinuumUListPointers(korvan::RadialShellTable& table) {
  std::vector<unsigned short*> out;
  out.reserve(table.lists.size());
  for (auto& list : table.lists) out.push_back(list.data());
  return out;
}

// More functions than shells are reported and the first M used; fewer are refused.
void CheckContinuumFunctionCount(const char* caller, size_t F, size_t M) {
  // Equal counts pass silently. After this check F >= M holds, which the callers rely on when they
  // resize their function vectors to M.
  if (F > M) {
    std::printf("Warning: %s number of basis funs (%d) != number of indices (%d)\n", caller, int(F), int(M));
    std::fflush(stdout);
  } else if (F < M) {
    throw ScriptError(Format("Errorr: %s number of basis funs (%d) < number of indices (%d)\n", caller, int(F), int(M)));
  }
}

// The relativistic inputs at arguments 2 to 4: index table, large and small components tabulated
// on the grid of the first large component.
struct ContinuumRelativisticInput {
  korvan::RadialShellTable table;
  korvan::TabulatedRadialFunctions tab;
};

// Reads in argument order and checks the counts before tabulating. The two names serve different
// messages: caller appears in the one about the function count, function in those of the readers
// and of the tabulation.
ContinuumRelativisticInput ReadContinuumRelativistic(lua_State* L, unsigned NF, const char* caller,
                                                     const char* function) {
  ContinuumRelativisticInput in;
  in.table = korvan::ReadRelativisticIndexTable(L, 2, NF, function);
  const size_t M = in.table.lists.size();
  auto large = korvan::ReadRadialFunctions(L, 3, function);
  auto small = korvan::ReadRadialFunctions(L, 4, function);
  CheckContinuumFunctionCount(caller, large.size(), M);
  if (small.size() != large.size())
    throw ScriptError(
        Format("Error in LuaOperatorNewCoulombFull: number of functions small part (%d) != large part (%d)\n",
               int(small.size()), int(large.size())));
  if (M == 0) throw ScriptError(Format("Error in %s: no shells given", function));
  // Both vectors are known to hold at least M entries and to be equally long, so this only cuts
  // off surplus functions and does not pad with null pointers.
  large.resize(M);
  small.resize(M);
  in.tab = korvan::TabulateRelativisticShells(large, small, M, function);
  return in;
}

// The argument count alone picks the form: three arguments (NF, index table, functions) give the
// non-relativistic operator, four (NF, index table, large, small) the relativistic one.
int LuaOperatorNewContinuumU(lua_State* L) {
  constexpr const char* function = "LuaOperatorNewContinuumU";
  constexpr const char* caller = "NewOperator(\"ContinuumU\",...)";
  const int n = lua_gettop(L);
  if (n != 3 && n != 4)
    throw ScriptError(Format("Error in NewOperator(\"ContinuumU\",...): 3 or 4 arguments expected; got %d", n));
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, function);
  if (n == 4) {
    ContinuumRelativisticInput in = ReadContinuumRelativistic(L, NF, caller, function);
    std::vector<unsigned short*> lists = ContinuumUListPointers(in.table);
    // The operator value is made last, when nothing in the input can be refused any more. It is
    // then the top of the stack and the single result.
    OperatorType* O = korvan::NewOperatorValue(L);
    CreateOperatorAtomicURelativistic(NF, in.tab.rows, in.tab.grid, in.table.kappas, lists.data(), O, true);
    return 1;
  }
  korvan::RadialShellTable table = korvan::ReadNonRelativisticIndexTable(L, 2, NF, function);
  const size_t M = table.kappas.size();
  auto functions = korvan::ReadRadialFunctions(L, 3, function);
  CheckContinuumFunctionCount(caller, functions.size(), M);
  if (M == 0) throw ScriptError(Format("Error in %s: no shells given", function));
  // Cuts the surplus that the count check only warned about, so that function s belongs to shell s
  // for all M shells.
  functions.resize(M);
  (void)korvan::TabulateRadialShells(functions, M, function);  // every function covers the common grid
  std::vector<unsigned short*> lists = ContinuumUListPointers(table);
  OperatorType* O = korvan::NewOperatorValue(L);
  CreateOperatorAtomicUNonRel(NF, functions, table.kappas, lists.data(), O, true);
  return 1;
}

// Leaves one new table on the stack, which the caller has to store or pop. Value m goes to Lua
// slot m + 1; a record with NK = 0 gives an empty table.
void PushListUValues(lua_State* L, const SSlaterIntegral& x) {
  lua_createtable(L, x.NK, 0);
  for (int m = 0; m < x.NK; ++m) {
    lua_pushnumber(L, x.Values[m]);
    lua_rawseti(L, -2, m + 1);
  }
}

}  // namespace

// Pushes its results and returns 0 in every case, so the caller has to know how many tables to
// hand on: the table of integral values, one entry per record, and without valuesOnly a second
// table of operators. A selection matters only together with valuesOnly and affects just the
// printout.
int CreateListOperatorAtomicURelativistic(unsigned NF, const std::vector<std::vector<double>>& tabulated,
                                          const std::vector<double>& grid, const std::vector<int>& kappas,
                                          unsigned short** lists, bool continuum, lua_State* L, bool valuesOnly,
                                          const std::vector<unsigned>* selection) {
  unsigned count = 0;
  // The call fills count by reference, so it has to be finished before records is built from
  // count. Without kappas no integrals are computed, count stays 0 and both tables come out empty.
  SSlaterIntegral* raw = kappas.empty() ? nullptr : GetSlaterIntegrals(tabulated, grid, kappas, count, continuum);
  const SlaterIntegralArray records(raw, count);
  lua_newtable(L);
  // The absolute index is kept because every push below would shift a relative one.
  const int values = lua_gettop(L);
  if (valuesOnly && selection != nullptr) {
    const std::vector<unsigned>& s = *selection;
    std::printf("{");
    for (size_t r = 0; r < records.size(); ++r) {
      const SSlaterIntegral& x = records[r];
      // Selection entries count shells from 1, record indices from 0, hence the + 1.
      const auto in = [&](unsigned shell) {
        for (unsigned i : x.Index)
          if (i + 1 == shell) return true;
        return false;
      };
      // Prints the record number and its value count if the record holds the first selected shell,
      // one of the second and third, and one of the fourth and fifth. With the selection 1, 2, 3,
      // 4, 5, the indices {0, 1, 3, 0} are printed, while {0, 1, 2, 0} are not, since neither
      // shell 4 nor 5 occurs.
      if (in(s[0]) && (in(s[1]) || in(s[2])) && (in(s[3]) || in(s[4])))
        std::printf("%u, %u\n ", unsigned(r + 1), unsigned(x.NK));
      // Stored for every record, printed or not, so slot r + 1 of the table stays record r.
      PushListUValues(L, x);
      lua_rawseti(L, values, static_cast<int>(r + 1));
    }
    std::printf("}\n");
    std::fflush(stdout);
    return 0;
  }
  for (size_t r = 0; r < records.size(); ++r) {
    PushListUValues(L, records[r]);
    lua_rawseti(L, values, static_cast<int>(r + 1));
  }
  if (valuesOnly) return 0;
  lua_newtable(L);
  const int operators = lua_gettop(L);
  // Numbers the operators through all records without gaps: if the first two records have 2 and 3
  // values, the first takes slots 1 and 2 and the second slots 3 to 5. A script finds the operator
  // of a value by summing the lengths of the earlier value tables.
  int next = 1;
  for (size_t r = 0; r < records.size(); ++r) {
    const SSlaterIntegral& x = records[r];
    // Holds a single 1 at position w while operator w is built, so that operator is the factor
    // belonging to integral value w alone. Summing the operators weighted with the record's values
    // gives back the record's whole contribution.
    std::vector<double> unit(static_cast<size_t>(x.NK), 0.0);
    for (int w = 0; w < x.NK; ++w) {
      OperatorType* O = korvan::NewOperatorValue(L);
      // This takes the value off the stack before it is filled. The table now refers to it, which
      // keeps the garbage collector from freeing it while O is in use, and the stack does not grow
      // with the number of operators.
      lua_rawseti(L, operators, next++);
      unit[w] = 1.0;
      CreateOperatorAtomicURelativisticOneIntegral(NF, x.Kappa[0], x.Kappa[1], x.Kappa[2], x.Kappa[3],
                                                   lists[x.Index[0]], lists[x.Index[1]], lists[x.Index[2]],
                                                   lists[x.Index[3]], unit.data(), x.Index[0], x.Index[1], x.Index[2],
                                                   x.Index[3], O);
      unit[w] = 0.0;
    }
  }
  return 0;
}

namespace {

// Four arguments return the values and the operators; a fifth argument of any type asks for the
// values alone, and if it is a table it is also the selection for the printout.
int LuaListU(lua_State* L) {
  constexpr const char* function = "Tobrek.ListU";
  const int n = lua_gettop(L);
  if (n < 3 || n > 5) throw ScriptError(Format("Error in Tobrek.ListU: 3 to 5 arguments expected; got %d", n));
  const unsigned NF = static_cast<uint32_t>(korvan::CheckUnsigned(L, 1));
  korvan::CheckModeCount(NF, 0, function);
  if (n == 3) throw ScriptError("error: nonrelativistic version of ListU not yet implmented");
  std::vector<unsigned> selection;
  const bool select = n == 5 && lua_istable(L, 5);
  if (select) {
    const size_t count = lua_rawlen(L, 5);
    // Five entries are the minimum because the print test reads s[0] to s[4]; entries past the
    // fifth are ignored.
    if (count < 5)
      throw ScriptError(Format("Error in Tobrek.ListU: the selection lists %zu shells, five expected", count));
    for (int i = 1; i <= 5; ++i) {
      lua_rawgeti(L, 5, i);
      int isNumber = 0;
      const double v = lua_tonumberx(L, -1, &isNumber);
      lua_pop(L, 1);
      if (!isNumber || v < 1.0 || v != static_cast<double>(static_cast<unsigned>(v)))
        throw ScriptError(Format("Error in Tobrek.ListU: selection entry %d is no shell number (counted from 1)", i));
      selection.push_back(static_cast<unsigned>(v));
    }
  }
  // The selection has been copied by now, so the fifth argument can go; below the result tables
  // the stack then has the same four arguments in both cases.
  lua_settop(L, 4);
  ContinuumRelativisticInput in = ReadContinuumRelativistic(L, NF, "Tobrek.Coulomb()", function);
  std::vector<unsigned short*> lists = ContinuumUListPointers(in.table);
  CreateListOperatorAtomicURelativistic(NF, in.tab.rows, in.tab.grid, in.table.kappas, lists.data(), true, L, n == 5,
                                        select ? &selection : nullptr);
  // Has to match the number of tables the call above left on the stack.
  return n == 5 ? 1 : 2;
}

}  // namespace

KORVAN_REGISTER_OPERATOR_FORM(LuaOperatorNewContinuumU, "ContinuumU", "CU");
KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaListU>("ListU")});
