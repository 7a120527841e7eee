// ResponseFunction.CalculateHybridizationFunction: the star of D0 with every bath level dressed
// with the self-energy Sigma, exactly or on an energy grid, as a new star value.
#include <cmath>
#include <lua.hpp>

#include "greens/dyson/bath_green_function.h"
#include "greens/dyson/dyson_arguments.h"
#include "greens/response/response_function_library.h"
#include "greens/response/response_tables.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/script_error.h"
#include "host/script_libraries.h"

using korvan::Format;
using korvan::ScriptError;

// Reads D0, Sigma and an optional options list from the Lua stack, checks them, and pushes one new
// response function. Each refusal is a ScriptError thrown before the calculation starts, so the
// numerical code receives operands of equal kind and block size, finite values and an ascending
// real grid.
int LuaCalculateHybridizationFunction(lua_State* L) {
  // The default is a thousand times the spacing of doubles at 1. An Epsilon option overwrites it
  // through the pointer in the table below.
  double epsilon = 2.220446049250313e-13;
  korvan::VectorElements grid;
  const LuaOptionsType options[] = {
      {"Epsilon", "double", &epsilon}, {"EnergyGrid", "Vector", &grid}, {nullptr, nullptr, nullptr}};
  // Options count only as the last argument. Once read they are taken off n, so D0, Sigma and a
  // list give 3, then 2, and pass the count check. A third argument of another sort leaves n at 3
  // and is refused.
  int n = lua_gettop(L);
  if (n > 0 && LuaTestOptionsList(L, n)) {
    LuaCheckOptions(L, n, options);
    --n;
  }
  korvan::RefuseNegativeThreshold("CalculateHybridizationFunction", "Epsilon", epsilon);
  if (n != 2)
    throw ScriptError(Format("CalculateHybridizationFunction should be called with D0 and Sigma as the argument (and "
                             "an optional 3rd argument with options)\n Called with %d arguments\n",
                             n));
  korvan::ResponseArgument D0 = korvan::CheckResponseArgument(L, 1);
  korvan::ResponseArgument Sigma = korvan::CheckResponseArgument(L, 2);
  if (D0->QBlock != Sigma->QBlock)
    throw ScriptError("CalculateHybridizationFunction should be called with D0 and Sigma either both as block response "
                      "functions or both as single valued response functions\n");
  if (BlockResponseFunctionGetBlockSize(D0.get()) != BlockResponseFunctionGetBlockSize(Sigma.get()))
    throw ScriptError(Format("CalculateHybridizationFunction should be called with D0 and Sigma with same dimension "
                             "of BlockSize\n(D0 has blocks of %d orbitals and Sigma of %d)\n",
                             int(BlockResponseFunctionGetBlockSize(D0.get())),
                             int(BlockResponseFunctionGetBlockSize(Sigma.get()))));
  // Checked one by one and before any conversion, so the error can name the argument that holds
  // the bad number.
  korvan::CheckFiniteResponse(*D0, "CalculateHybridizationFunction", "D0");
  korvan::CheckFiniteResponse(*Sigma, "CalculateHybridizationFunction", "Sigma");
  // Only grid.real is read from here on, so complex energies could not be honoured.
  if (grid.complex)
    throw ScriptError("Error in CalculateHybridizationFunction: the energies of EnergyGrid must be real numbers\n");
  // The new levels are spread over the grid in its order: a falling grid or a point that is no
  // finite number would give a wrong or NaN bath without a word.
  for (size_t i = 0; i < grid.real.size(); ++i) {
    // This test has to come before the order test: a comparison with NaN is false, so a NaN would
    // pass as ascending. The point in the message counts from 1.
    if (!std::isfinite(grid.real[i]))
      throw ScriptError(Format("Error in CalculateHybridizationFunction: EnergyGrid point %d is not a finite number\n",
                               int(i + 1)));
    // Equal neighbours are accepted: 0, 1, 1, 2 passes, while 0, 2, 1 stops with point 3 at 1
    // following 2.
    if (i > 0 && grid.real[i] < grid.real[i - 1])
      throw ScriptError(Format("Error in CalculateHybridizationFunction: the EnergyGrid is not in ascending order "
                               "(point %d at %g follows %g)\n",
                               int(i + 1), grid.real[i], grid.real[i - 1]));
  }
  ResponsefunctionType R;
  double negative = 0.0;
  int status;
  // A missing EnergyGrid and an empty one look the same here, and both take the exact route.
  if (!grid.real.empty()) {
    CompactVectorType energies;
    // The size has to be read before the next line moves the vector away.
    energies.N = uint32_t(grid.real.size());
    energies.data = std::move(grid.real);
    status = CalculateGBathOnGrid(D0.get(), Sigma.get(), &energies, &R, epsilon, &negative);
  } else {
    status = CalculateGBath(D0.get(), Sigma.get(), &R, epsilon, &negative);
  }
  if (status != 0 || R.M == nullptr)
    throw ScriptError("Error in CalculateHybridizationFunction: the bath Green's function of D0 and Sigma could not be "
                      "computed (see the message above)\n");
  // Stays 0 for block functions, whose route does not collect negative weights, so the warning can
  // appear for scalar ones only.
  if (negative < 0.0)
    luaL_warning(L,
                 "CalculateHybridizationFunction: the self-energy has negative weights (the most negative is %f); "
                 "they count as 0",
                 lua_Number(negative));
  LuaPush_ResponseFunction(L, &R);
  return 1;
}
