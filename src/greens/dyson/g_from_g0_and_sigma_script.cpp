// ResponseFunction.CalculateGfromG0andSigma(G0, Sigma [, options]): the choice of route from the
// Method option, the kind of the arguments and the energy grid, and the value handed back.
#include "greens/dyson/g_from_g0_and_sigma_script.h"

#include <cmath>
#include <cstring>
#include <string>

#include "greens/dyson/g_from_g0_and_sigma.h"
#include "greens/dyson/dyson_arguments.h"
#include "greens/chains/pole_list_algebra.h"
#include "greens/response/response_tables.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/script_error.h"
#include "host/script_libraries.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Turns a script call with G0, Sigma and an optional options table into one call of a solver and
// pushes the resulting response function. Options are read first, then the argument count, block
// kind, block size and finiteness are checked, and after that the grid and the Method value pick
// one of six routes. Negative weights of a scalar pole list are set to 0 in a copy before the
// solver sees them. Refusals leave through ScriptError, and a solver reports failure through a
// nonzero status that is turned into a ScriptError at the end.
enum class GSigmaRoute { Pole, PoleOnGrid, Star, StarOnGrid, Chain, Dense };

// The route of a Method value (compared with case); throws for an unknown value.
GSigmaRoute GSigmaChooseRoute(const std::string& method, bool grid, bool block) {
  // The grid changes the algorithm here, not just the output: TriDiagonalG0 runs the chain solver
  // with a grid and the dense one without. Automatic without a grid takes Dense for block input
  // and Pole for scalar input.
  if (method == "TriDiagonalG0") return grid ? GSigmaRoute::Chain : GSigmaRoute::Dense;
  if (method == "Automatic") return grid ? GSigmaRoute::PoleOnGrid : (block ? GSigmaRoute::Dense : GSigmaRoute::Pole);
  if (method == "ListOfPolesG0") return grid ? GSigmaRoute::PoleOnGrid : GSigmaRoute::Pole;
  if (method == "AndG0") return grid ? GSigmaRoute::StarOnGrid : GSigmaRoute::Star;
  throw ScriptError(Format("Error in CalculateGfromG0andSigma: unrecognized Method \"%s\" (known are Automatic, "
                           "TriDiagonalG0, ListOfPolesG0 and AndG0)\n",
                           method.c_str()));
}

// The grid of the EnergyGrid option: real, finite and strictly ascending.
CompactVectorType GSigmaGrid(const korvan::VectorElements& elements) {
  CompactVectorType grid;
  if (elements.complex)
    throw ScriptError("Error in CalculateGfromG0andSigma: the EnergyGrid holds complex energies; it must be real\n");
  // An option that was not given leaves the elements empty, so N is 0, the loop is skipped and the
  // caller reads this as "no grid".
  grid.N = uint32_t(elements.real.size());
  grid.data = elements.real;
  for (uint32_t i = 0; i < grid.N; ++i) {
    if (!std::isfinite(grid.data[i]))
      throw ScriptError(Format("Error in CalculateGfromG0andSigma: EnergyGrid point %d is not a finite number\n",
                               int(i + 1)));
    // Written as a negated greater-than so that equal neighbours are refused too: for {-1, 0, 0}
    // the check fails at i = 2 and the message names point 3, counting from 1 as scripts do. The
    // finiteness test above comes first, so both compared values are finite.
    if (i > 0 && !(grid.data[i] > grid.data[i - 1]))
      throw ScriptError(Format("Error in CalculateGfromG0andSigma: the EnergyGrid is not in ascending order (point %d "
                               "at %g follows %g)\n",
                               int(i + 1), grid.data[i], grid.data[i - 1]));
  }
  return grid;
}

// A scalar list of poles whose weights are used as squared couplings: negative weights count as
// 0, after one warning naming the most negative. Returns the handle to use (Sigma or the copy).
const ResponsefunctionType* GSigmaNonNegativeSigma(lua_State* L, const ResponsefunctionType* Sigma,
                                                  ResponsefunctionType* copy) {
  // Without a scalar pole list in the handle there is nothing to clamp, and Sigma goes on
  // unchanged.
  const ListOfPoles* list = Sigma->Record<ListOfPoles>();
  if (list == nullptr) return Sigma;
  // Starting from 0 makes this the most negative weight, or 0 when none is negative; weights {0.5,
  // -0.1, 0.2} give -0.1 and are passed on as {0.5, 0, 0.2}.
  double most = 0.0;
  for (uint32_t k = 0; k < list->N; ++k) most = std::min(most, list->b[k]);
  if (!(most < 0.0)) return Sigma;
  luaL_warning(L, "CalculateGfromG0andSigma: Sigma has negative weights (the most negative is %f); they count as 0",
               most);
  // The clamping works on a copy, so the Sigma held by the script keeps its weights. The copy
  // lives in the caller's handle, which has to outlast each use of the returned pointer.
  ListOfPoles* out = ResponsefunctionHold<ListOfPoles>(copy, 'L');
  if (ListOfPolesCopy(out, *list) != 0)
    throw ScriptError("Error in CalculateGfromG0andSigma: no storage for a copy of Sigma\n");
  for (uint32_t k = 0; k < out->N; ++k) out->b[k] = std::max(out->b[k], 0.0);
  return copy;
}

}  // namespace

int LuaCalculateGfromG0andSigma(lua_State* L) {
  const char* methodText = "Automatic";
  double epsilon = 2.220446049250313e-13;
  korvan::VectorElements gridElements;
  // The table holds the addresses of the locals above, so the values they were given there are the
  // defaults for options the script leaves out. The null entry ends the table.
  const LuaOptionsType options[] = {{"Method", "char*", &methodText},
                                    {"Epsilon", "double", &epsilon},
                                    {"EnergyGrid", "Vector", &gridElements},
                                    {nullptr, nullptr, nullptr}};
  int n = lua_gettop(L);
  // Options are recognised as the last argument only; taking them off n lets the count test below
  // ask for exactly two arguments with or without them.
  if (n > 0 && LuaTestOptionsList(L, n)) {
    LuaCheckOptions(L, n, options);
    --n;
  }
  korvan::RefuseNegativeThreshold("CalculateGfromG0andSigma", "Epsilon", epsilon);
  const std::string method = methodText ? methodText : "";
  if (n != 2)
    throw ScriptError(Format("CalculateGfromG0andSigma should be called with G0 and Sigma as the argument (and an "
                             "optional 3rd argument with options)\n Called with %d arguments\n",
                             n));
  korvan::ResponseArgument G0 = korvan::CheckResponseArgument(L, 1);
  korvan::ResponseArgument Sigma = korvan::CheckResponseArgument(L, 2);
  if (G0->QBlock != Sigma->QBlock)
    throw ScriptError("CalculateGfromG0andSigma should be called with G0 and Sigma either both as block response "
                      "functions or both as single valued response functions\n");
  if (BlockResponseFunctionGetBlockSize(G0.get()) != BlockResponseFunctionGetBlockSize(Sigma.get()))
    throw ScriptError(Format("CalculateGfromG0andSigma should be called with G0 and Sigma with same dimension of BlockSize\n"
                             "(G0 has blocks of %d orbitals and Sigma of %d)\n",
                             int(BlockResponseFunctionGetBlockSize(G0.get())),
                             int(BlockResponseFunctionGetBlockSize(Sigma.get()))));
  korvan::CheckFiniteResponse(*G0, "CalculateGfromG0andSigma", "G0");
  korvan::CheckFiniteResponse(*Sigma, "CalculateGfromG0andSigma", "Sigma");
  const CompactVectorType grid = GSigmaGrid(gridElements);
  // Both arguments are known to agree in block kind by now, so G0's flag speaks for Sigma as well.
  const bool block = G0->QBlock == 1;
  const GSigmaRoute route = GSigmaChooseRoute(method, grid.N > 0, block);
  if (route == GSigmaRoute::Chain) {
    if (!block)
      throw ScriptError("Error in CalculateGfromG0andSigma: Method TriDiagonalG0 with an EnergyGrid needs block "
                        "response functions\n");
    if (ResponseFunctionGetQComplex(G0.get()) || ResponseFunctionGetQComplex(Sigma.get()))
      throw ScriptError("Error in CalculateGfromG0andSigma: Method TriDiagonalG0 with an EnergyGrid needs real "
                        "response functions (complex ones are not implemented)\n");
    // This route is chosen only for a nonempty grid, so the case caught here is a grid of a single
    // point.
    if (grid.N < 2)
      throw ScriptError("Error in CalculateGfromG0andSigma: Method TriDiagonalG0 needs an EnergyGrid of at least two "
                        "points\n");
  }
  // Declared at function scope because S may point into it while the solver runs.
  ResponsefunctionType clamped;
  const ResponsefunctionType* S = GSigmaNonNegativeSigma(L, Sigma.get(), &clamped);
  ResponsefunctionType R;
  // Starts as a failure, so success has to be reported by the solver that ran.
  int status = 1;
  switch (route) {
    case GSigmaRoute::Pole:
      status = CalculateGfromG0andSigma(G0.get(), S, &R, epsilon);
      break;
    case GSigmaRoute::PoleOnGrid:
      status = CalculateGfromG0andSigmaOnGrid(G0.get(), S, &grid, &R, epsilon);
      break;
    case GSigmaRoute::Star:
      status = ResponseFunctionAddSelfEnergyViaAndLP(G0.get(), S, &R, epsilon, nullptr);
      break;
    case GSigmaRoute::StarOnGrid:
      // Same solver as for Star; the grid pointer, null there, selects the collected form.
      status = ResponseFunctionAddSelfEnergyViaAndLP(G0.get(), S, &R, epsilon, &grid);
      break;
    case GSigmaRoute::Chain:
      status = ResponseFunctionAddSelfEnergyOnGridViaG0Tri(G0.get(), S, &grid, &R, epsilon);
      break;
    case GSigmaRoute::Dense:
      status = ResponseFunctionAddSelfEnergyDenseViaTri(G0.get(), S, &R, epsilon);
      break;
  }
  // A zero status with an empty handle counts as a failure too, so an empty response function is
  // not pushed.
  if (status != 0 || R.M == nullptr)
    throw ScriptError(Format("Error in CalculateGfromG0andSigma: Method %s failed (see the message above)\n",
                             method.c_str()));
  LuaPush_ResponseFunction(L, &R);
  return 1;
}
