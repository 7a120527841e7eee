// ResponseFunction.CalculateSelfEnergy: Sigma = G0^-1 - G^-1 of two response functions as a new
// list-of-poles value.
#include <lua.hpp>

#include "greens/response/response_tables.h"
#include "greens/dyson/self_energy.h"
#include "greens/dyson/dyson_arguments.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"

using korvan::Format;
using korvan::ScriptError;

// Takes G0 and G from the Lua stack, checks that they fit together and pushes their self-energy as
// a new response function. A trailing options table is read first and left out of the count, so
// the test for exactly two arguments holds with and without it. Block kind, block size and finite
// values are checked before the calculation starts, so that such input is reported by argument
// instead of as a failed step.
int LuaCalculateSelfEnergy(lua_State* L) {
  double epsilon = 2.220446049250313e-13;
  // The entry holds the address of epsilon, so the option is written straight into the local,
  // which keeps its default when the option is absent.
  const LuaOptionsType options[] = {{"epsilon", "double", &epsilon}, {nullptr, nullptr, nullptr}};
  int n = lua_gettop(L);
  if (n > 0 && LuaTestOptionsList(L, n)) {
    LuaCheckOptions(L, n, options);
    --n;
  }
  korvan::RefuseNegativeThreshold("CalculateSelfEnergy", "epsilon", epsilon);
  if (n != 2)
    throw ScriptError(Format("CalculateSelfEnergy should be called with G0 and G as the argument (and an optional 3rd "
                             "argument with options)\n Called with %d arguments\n",
                             n));
  // The calculation below works on plain pointers from these two holders, so they must stay in
  // scope until it returns.
  korvan::ResponseArgument G0 = korvan::CheckResponseArgument(L, 1);
  korvan::ResponseArgument G = korvan::CheckResponseArgument(L, 2);
  if (G0->QBlock != G->QBlock)
    throw ScriptError("CalculateSelfEnergy should be called with G0 and G either both as block response functions or "
                      "both as single valued response functions\n");
  if (BlockResponseFunctionGetBlockSize(G0.get()) != BlockResponseFunctionGetBlockSize(G.get()))
    throw ScriptError(Format("CalculateSelfEnergy should be called with G0 and G with same dimension of BlockSize\n"
                             "(G0 has blocks of %d orbitals and G of %d)\n",
                             int(BlockResponseFunctionGetBlockSize(G0.get())),
                             int(BlockResponseFunctionGetBlockSize(G.get()))));
  korvan::CheckFiniteResponse(*G0, "CalculateSelfEnergy", "G0");
  korvan::CheckFiniteResponse(*G, "CalculateSelfEnergy", "G");
  ResponsefunctionType R;
  if (CalculateSelfenergy(G0.get(), G.get(), &R, epsilon) != 0 || R.M == nullptr)
    throw ScriptError("Error in CalculateSelfEnergy: the self-energy of G0 and G could not be computed (see the "
                      "message above)\n");
  LuaPush_ResponseFunction(L, &R);
  return 1;
}

KORVAN_REGISTER("ResponseFunction_func", {korvan::Entry<LuaCalculateSelfEnergy>("CalculateSelfEnergy")});
