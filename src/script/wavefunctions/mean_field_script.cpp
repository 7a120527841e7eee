// Script functions of the Hartree-Fock decoupling: MeanFieldOperator, PartialMeanFieldOperator and
// the self-consistent MeanFieldGroundState.
#include <lua.hpp>

#include <cmath>
#include <memory>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "manybody/expectation/mean_field_matrix.h"
#include "manybody/meanfield/mean_field_ground_state.h"
#include "manybody/meanfield/mean_field_operator.h"
#include "manybody/operator/operator_from_matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

// Pushes a new operator value that takes over `result`, with the empty name.
void PushResult(lua_State* L, const OperatorType& result) {
  OperatorType* value = korvan::NewOperatorValue(L);
  *value = result;
  // Cleared after the struct assignment, because the assignment copies the name field too and
  // would undo an earlier clearing.
  value->name[0] = '\0';
}

// Checks the options first, then the operator and the density matrix, and builds the result along
// one of two routes: directly with MeanFieldOperator, or through a one-particle matrix when
// OffsetAsTrace is set. The new script value is pushed only after every step that can throw here.
int LuaMeanFieldOperator(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments != 2 && arguments != 3)
    throw ScriptError(korvan::Format("MeanFieldOperator called with %d arguments. Two or three expected, Operator, "
                                     "Density Matrix and optional Options.\n",
                                     arguments));
  // These values hold for a call with two arguments; LuaCheckOptions overwrites, through the
  // pointers in the table below, those the script names.
  bool dft = false, offsetAsTrace = false, offset = true;
  if (arguments == 3) {
    const LuaOptionsType options[] = {{"AddDFTSelfInteraction", "bool", &dft},
                                      {"OffsetAsTrace", "bool", &offsetAsTrace},
                                      {"Offset", "bool", &offset},
                                      {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 3, options);
  }
  // OffsetAsTrace asks for the offset to be carried by the matrix and Offset = false asks for
  // none, so the pair contradicts itself. After this check the zeroing step further down runs only
  // for the direct route.
  if (offsetAsTrace && !offset)
    throw ScriptError("MeanFieldOperator can not both have the option Offset = false and OffsetAsTrace = true\n");
  const OperatorType* O = korvan::CheckOperator(L, 1);
  korvan::MatrixArgument rho = korvan::CheckMatrixArgument(L, 2);
  // The density matrix spans fermion and boson modes together: with NF=6 and NB=2 it must have
  // Ni=8.
  if (O->NFermion + O->NBoson != rho.record->Ni)
    throw ScriptError(korvan::Format("Error in MeanFieldOperator, length of operator (NF=%d, NB=%d) is not equal to "
                                     "length of density matrix (%d)\n",
                                     int(O->NFermion), int(O->NBoson), int(rho.record->Ni)));
  OperatorType result{};
  if (offsetAsTrace) {
    CompactMatrixType M;
    const int status = dft ? MeanFieldOperatorOneElectronMatrixWithDFTInteraction(O, &M, *rho.record)
                           : MeanFieldOperatorOneElectronMatrix(O, &M, *rho.record);
    // The conversion to an operator runs only if the matrix was made, since || stops at the first
    // failure; either failure gives the same message.
    if (status != 0 || CompactMatrixToOneParticleOperator(&M, &result) != 0)
      throw ScriptError("Error in MeanFieldOperator: the operator or the density matrix was refused\n");
  } else if (MeanFieldOperator(O, &result, *rho.record, dft) != 0) {
    throw ScriptError("Error in MeanFieldOperator: the operator or the density matrix was refused\n");
  }
  // With Offset = false the first value of l[0] is set to zero while the entry itself stays, so N
  // is unchanged. The test on N keeps an operator without such an entry from being indexed.
  if (!offset && result.l[0].N != 0) {
    // The value sits in V for a complex block and in VRe otherwise, so QComplex decides which
    // array may be written.
    if (result.l[0].QComplex == 1)
      result.l[0].V[0] = Complex16{0.0, 0.0};
    else
      result.l[0].VRe[0] = 0.0;
  }
  PushResult(L, result);
  return 1;
}

int LuaPartialMeanFieldOperator(lua_State* L) {
  const OperatorType* O = korvan::CheckOperator(L, 1);
  // The unique_ptr owns the matrix, so it is released on the normal return and when a ScriptError
  // is thrown.
  const std::unique_ptr<MatrixType> rho(luaL_checkMatrix(L, 2));
  std::vector<unsigned short> modes;
  lua_check(L, 3, modes);
  const int arguments = lua_gettop(L);
  if (arguments != 3 && arguments != 4)
    throw ScriptError(korvan::Format("MeanFieldOperator called with %d arguments. Three or four expected, Operator, "
                                     "Density Matrix, List of Indices and optional Options.\n",
                                     arguments));
  bool dft = false;
  if (arguments == 4) {
    const LuaOptionsType options[] = {{"AddDFTSelfInteraction", "bool", &dft}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 4, options);
  }
  // Both dimensions are compared with NFermion alone; unlike in MeanFieldOperator, boson modes do
  // not count towards the size.
  if (rho->Ni != int(O->NFermion) || rho->Nj != int(O->NFermion))
    throw ScriptError(korvan::Format("Error in PartialMeanFieldOperator, the density matrix (%d by %d) must be NF by NF "
                                     "(NF=%d) of the operator\n",
                                     rho->Ni, rho->Nj, int(O->NFermion)));
  // An index outside the fermion modes only warns, and the list is passed on with it still inside.
  // For NF=4, index 3 is silent and index 4 warns with the range [0,3].
  for (unsigned short m : modes)
    if (m >= O->NFermion)
      luaL_warning(L, "Index %d is not within [0,NF-1]=[0,%d].\n", int(m), int(O->NFermion) - 1);
  OperatorType result{};
  if (partialMeanFieldOperator(O, &result, *rho, modes, dft) != 0)
    throw ScriptError("Error in PartialMeanFieldOperator: the selected terms could not be decoupled\n");
  PushResult(L, result);
  return 1;
}

// Runs the self-consistent loop on the density read from argument 2, then builds the operator from
// the density the loop leaves in rho.record. Returns density, energy and operator, in that order.
int LuaMeanFieldGroundstate(lua_State* L) {
  const OperatorType* O = korvan::CheckOperator(L, 1);
  korvan::MatrixArgument rho = korvan::CheckMatrixArgument(L, 2);
  const double T = korvan::CheckNumber(L, 3);
  if (O->NFermion + O->NBoson != rho.record->Ni)
    throw ScriptError(korvan::Format("Error in MeanFieldGroundstate, length of operator (NF %d NB %d) is not equal to "
                                     "length of density matrix (%d)\n",
                                     int(O->NFermion), int(O->NBoson), int(rho.record->Ni)));
  double E = 0.0;
  bool failed = false;
  MeanFieldGroundstate(O, rho.record, T, &E, &failed);
  if (failed) throw ScriptError("Error in MeanFieldGroundState: the self-consistent loop could not be carried out\n");
  OperatorType result{};
  // The operator is built here from the final density, with the DFT self-interaction switched off;
  // this function takes no option for it.
  if (MeanFieldOperator(O, &result, *rho.record, false) != 0)
    throw ScriptError("Error in MeanFieldGroundState: the mean-field operator of the final density was refused\n");
  OperatorType* value = korvan::NewOperatorValue(L);  // owns the result before anything else can raise
  *value = result;
  LuaPushTable_CompactMatrixType(L, rho.record);
  lua_pushnumber(L, E);
  // The operator was pushed first but is returned last. The stack goes from operator, density, E
  // to operator, density, E, operator by the copy, and removing index -4 drops the lower operator,
  // leaving density, E, operator.
  lua_pushvalue(L, -3);
  lua_remove(L, -4);
  return 3;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaMeanFieldOperator>("MeanFieldOperator"),
                                     korvan::Entry<LuaPartialMeanFieldOperator>("PartialMeanFieldOperator"),
                                     korvan::Entry<LuaMeanFieldGroundstate>("MeanFieldGroundState")});
