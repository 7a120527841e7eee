// Operators applied to wave functions from scripts (O * psi, psi * O) and the expectation-value
// table PrintExpectationValues.
#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_table.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace korvan {

// Applies operators to wave functions for scripts and prints tables of expectation values. Both
// paths first compare the fermion and boson mode counts of operator and function, and throw a
// script error that names both when they differ. The product path fills a new wave function value,
// if asked with the adjoint of the operator, and tries a failed step once more after a collection.
// The table path sorts out its optional arguments by their type, checks every pairing, and then
// leaves the numbers to the table object and prints it row by row.
void CheckOperatorFitsWavefunction(const OperatorType& O, const WaveFunctionType& psi) {
  if (O.NFermion != psi.NFermion)
    throw ScriptError(Format("Error: operator %.*s and wave function %.*s with different number of Fermions (%d and %d)\n",
                             int(strnlen(O.name, 255)), O.name, int(strnlen(psi.name, 255)), psi.name,
                             int(O.NFermion), int(psi.NFermion)));
  if (O.NBoson != psi.NBoson)
    throw ScriptError(Format("Error: operator %.*s and wave function %.*s with different number of Bosons (%d and %d)\n",
                             int(strnlen(O.name, 255)), O.name, int(strnlen(psi.name, 255)), psi.name,
                             int(O.NBoson), int(psi.NBoson)));
}

namespace {

// An operator record released when the scope ends.
struct OwnedOperator {
  // Starts zeroed, because the destructor runs even when no adjoint was built and the record was
  // never filled.
  OperatorType O{};
  ~OwnedOperator() { FreeOperator(&O); }
};

}  // namespace

// The predicate order matters only for the adjoint, which is brought to normal order while it is
// built. The text in message is thrown only when a step fails twice.
void PushOperatorAppliedToWavefunction(lua_State* L, const OperatorType& O, const WaveFunctionType& psi, bool adjoint,
                                       OrderingPredicate order, const char* message) {
  CheckOperatorFitsWavefunction(O, psi);
  OwnedOperator dagger;
  const OperatorType* applied = &O;
  if (adjoint) {
    // A nonzero return means failure: the partly built record is released, a collection is run to
    // regain memory, and the same call is made once more.
    if (OperatorConjugateTransposeNormalOrder(O, &dagger.O, order) != 0) {
      FreeOperator(&dagger.O);
      CollectBeforeRetry(L);
      if (OperatorConjugateTransposeNormalOrder(O, &dagger.O, order) != 0) throw ScriptError(message);
    }
    // Points into the local holder, which lives until the function returns and so outlasts both
    // attempts below.
    applied = &dagger.O;
  }
  WaveFunctionType* result = NewWavefunctionValue(L);
  // The result record is emptied before the second attempt, so that the retry does not build on a
  // half-filled function.
  if (OperatorPsi(*applied, psi, result) != 0) {
    WaveFunctionFree(result);
    CollectBeforeRetry(L);
    if (OperatorPsi(*applied, psi, result) != 0) throw ScriptError(message);
  }
  CollectorStep(L);
}

}  // namespace korvan

namespace {

int LuaPrintExpectationValues(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 2 || n > 5)
    throw ScriptError(korvan::Format(
        "PrintExpectationValues called with %d arguments. 2, 3, 4 or 5 expected, List of Wavefunctions, list of "
        "operators, optional Hamiltonian, optional map to other lists, and optional list of Options.\n",
        n));
  std::vector<WaveFunctionType> psis;
  lua_check(L, 1, psis);
  std::vector<OperatorType> operators;
  lua_check(L, 2, operators);
  // Index of the next optional argument still to be identified; it advances only when an argument
  // has been recognised. With (psis, operators, options) it stays 3 and the options are read
  // there; with a Hamiltonian in between it becomes 4.
  int position = 3;
  const OperatorType* H = nullptr;
  if (n >= 3) {
    H = korvan::TestOperator(L, 3);
    if (H != nullptr) position = 4;
  }
  std::map<std::string, std::vector<double>> extra;
  if (position <= n && luaL_isType(L, position, extra, static_cast<unsigned>(psis.size()))) {
    lua_check(L, position, extra);
    ++position;
  }
  int colWidth = 8;
  int printHeaderEvery = 0;
  bool printSigma = false;
  bool sortByEnergy = false;
  double zero = 1e-10;
  if (position <= n) {
    // The option table holds pointers to the locals above, so an option the script leaves out
    // keeps its default.
    LuaOptionsType options[] = {{"colWidth", "int", &colWidth},
                                {"printHeaderEvery", "int", &printHeaderEvery},
                                {"printSigma", "bool", &printSigma},
                                {"sortByEnergy", "bool", &sortByEnergy},
                                {"zero", "double", &zero},
                                {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, position, options);
  }
  // Every cell is padded to the width: a width of a billion printed gigabytes of blanks, a negative
  // one (read as unsigned by the line printer) as many.
  if (colWidth < 0 || colWidth > 1000)
    throw ScriptError(korvan::Format("Error in PrintExpectationValues: colWidth should be a width from 0 to 1000, "
                                     "got %d\n",
                                     colWidth));
  // Operators on other modes than a wave function would be applied to determinants they do not fit.
  for (const WaveFunctionType& psi : psis) {
    for (const OperatorType& O : operators) korvan::CheckOperatorFitsWavefunction(O, psi);
    if (H != nullptr) korvan::CheckOperatorFitsWavefunction(*H, psi);
  }
  // The table takes an operator by reference even without a Hamiltonian, so an initialised empty
  // one stands in and a separate flag tells the table which case it is.
  OperatorType none{};
  if (H == nullptr && InitOperator(&none) != 0) throw ScriptError("Error in PrintExpectationValues: out of memory\n");
  struct Release {
    OperatorType* O;
    ~Release() { FreeOperator(O); }
  } release{&none};
  ExpectationValues table(psis, H != nullptr ? *H : none, operators, extra, H != nullptr, zero, sortByEnergy,
                          printSigma);
  // Without rows nothing is printed, not even the header.
  if (table.rows.empty()) return 0;
  table.printHeader(colWidth);
  for (unsigned i = 0; i < table.rows.size(); ++i) {
    // With printHeaderEvery 10 the header comes again before rows 10 and 20. Row 0 is left out
    // because its header is already printed, and the test for a positive value prevents a
    // remainder by zero.
    if (i > 0 && printHeaderEvery > 0 && i % unsigned(printHeaderEvery) == 0) table.printHeader(colWidth);
    table.printLine(i, static_cast<unsigned>(colWidth));
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaPrintExpectationValues>("PrintExpectationValues")});
