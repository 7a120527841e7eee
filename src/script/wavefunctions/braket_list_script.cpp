// Script function Tobrek.BraketList: the matrix of an operator H between the states A_i|psi> made
// from one state by a list of operators, without forming those states.
#include <lua.hpp>

#include <cstdio>
#include <vector>

#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/matrices/operator_list_matrices.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

// One operator value counts as a list of one; a table gives its elements 1 ... raw length.
std::vector<OperatorType*> CheckOperatorList(lua_State* L, int idx) {
  if (OperatorType* single = korvan::TestOperator(L, idx)) return {single};
  korvan::CheckTable(L, idx);
  const int copy = korvan::PushListCopy(L, idx);  // keeps the values alive for the call
  const size_t n = lua_rawlen(L, copy);
  std::vector<OperatorType*> list(n);
  for (size_t k = 0; k < n; ++k) {
    lua_rawgeti(L, copy, int(k + 1));
    list[k] = korvan::CheckOperator(L, -1);
    lua_pop(L, 1);
  }
  return list;
}

int LuaBraketList(lua_State* L) {
  const WaveFunctionType* psi = korvan::CheckWavefunction(L, 1);
  const std::vector<OperatorType*> A = CheckOperatorList(L, 2);
  const OperatorType* H = korvan::CheckOperator(L, 3);
  const auto fits = [&](const OperatorType& O) { return O.NFermion == psi->NFermion && O.NBoson == psi->NBoson; };
  bool same = fits(*H);
  for (const OperatorType* a : A) same = same && fits(*a);
  if (!same)
    throw ScriptError("Error in BraketList: the function and the operators must have the same numbers of fermion and "
                      "boson modes\n");
  const unsigned n = unsigned(A.size());
  bool complex = psi->QComplex != 0 || H->QComplex != 0;
  for (const OperatorType* a : A) complex = complex || a->QComplex != 0;
  CompactMatrixType M = korvan::NewResultMatrix("BraketList", n, n, complex);
  CompactMatrixType Z = korvan::NewResultMatrix("BraketList", n, n, false);
  if (PsiOppListOperatorOppListPsi(psi, A, H, &M) != 0)
    throw ScriptError("Error in BraketList: the matrix elements could not be computed\n");
  LuaPushMatrixValue(L, std::move(M));
  LuaPushMatrixValue(L, std::move(Z));
  std::puts("Done");
  std::fflush(stdout);
  return 2;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaBraketList>("BraketList")});
