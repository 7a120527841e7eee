// Script function DensityMatrix: one- and two-particle density matrices of a function or of a list
// of functions, and the transition forms between every pair of a list.
#include <lua.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/density/density_matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"
#include "script/matrices/tensor_tables.h"

using korvan::ScriptError;

namespace {

// Builds one- and two-particle density matrices for a script, for one function, for each function
// of a list, or for all pairs of a list. The call first takes a trailing options list off the
// arguments, then reads the optional mode list, and then branches on whether the first argument is
// a function or a table. Without a mode list all modes of the function are used. Modes are checked
// against the function before a kernel runs, since the kernels get only a count and a pointer.
// Results are pushed as tables, nested by bra and ket index for the pair form.
enum class Family { OneParticle, TwoParticle };

Family ParseType(const char* type) {
  // The type must match letter for letter, including case and the blank; other text is an error
  // that shows what was given.
  if (std::strcmp(type, "One Particle") == 0) return Family::OneParticle;
  if (std::strcmp(type, "Two Particle") == 0) return Family::TwoParticle;
  throw ScriptError(korvan::Format("The option Type can be\n: \"One Particle\" for a^dag_i a_j\n: \"Two Particle\" for "
                                   "a^dag_i a^dag_j a_k a_l\n But not %s ",
                                   type));
}

void CheckModesExist(const WaveFunctionType& psi, const std::vector<uint16_t>& modes, Family family) {
  // Fermion and boson modes share one numbering from 0: with 4 fermion and 2 boson modes, 0 to 5
  // are accepted and 6 is refused.
  const unsigned available = psi.NFermion + psi.NBoson;
  for (size_t p = 0; p < modes.size(); ++p)
    if (modes[p] >= available)
      throw ScriptError(korvan::Format("Error in DensityMatrix: mode %u at position %zu is not below NF+NB = %u of the "
                                       "function\n",
                                       unsigned(modes[p]), p + 1, available));
  // The tensor has four mode indices. 256 modes would give 4294967296 elements, one more than the
  // largest 32-bit number, while 255 give 4228250625, which still fits. One-particle matrices have
  // no such limit here.
  if (family == Family::TwoParticle && modes.size() >= 256)
    throw ScriptError(korvan::Format("Error in DensityMatrix: a tensor over %zu modes has too many elements (at most "
                                     "255 modes)\n",
                                     modes.size()));
}

std::vector<uint16_t> ModesOf(const WaveFunctionType& psi, const std::vector<uint16_t>* listed) {
  if (listed != nullptr) return *listed;
  // Without a list every mode is taken in its own order, which is 0 to 5 for six modes.
  std::vector<uint16_t> modes(psi.NFermion + psi.NBoson);
  for (size_t m = 0; m < modes.size(); ++m) modes[m] = uint16_t(m);
  return modes;
}

void Failed() { throw ScriptError("Error in DensityMatrix: the density matrix could not be computed\n"); }

// Computes and pushes the result for one function.
void PushSingle(lua_State* L, const WaveFunctionType& psi, Family family, const std::vector<uint16_t>* listed) {
  const std::vector<uint16_t> modes = ModesOf(psi, listed);
  CheckModesExist(psi, modes, family);
  if (family == Family::OneParticle) {
    MatrixType rho;
    // A nonzero return is a failure, and Failed throws, so the push below is reached only with a
    // computed matrix.
    if (CalculatePartialDensityMatrix(&rho, psi, unsigned(modes.size()), modes.data()) != 0) Failed();
    LuaPushTable_MatrixType(L, &rho);
    return;
  }
  CompactTensorType rho2;
  if (CalculateTwoParticleReducedDensityMatrix(&rho2, &psi, unsigned(modes.size()), modes.data()) != 0) Failed();
  LuaPushTable_CompactTensorType(L, &rho2);
}

int LuaDensityMatrix(lua_State* L) {
  // Counts the arguments still to be interpreted. It drops by one when the last is an options
  // list, so a function with options counts as 1 and a function with modes and options as 2.
  int arguments = lua_gettop(L);
  const char* type = "One Particle";
  bool tensor = false;
  bool trace = false;
  // The first argument is never the options list: an empty table there is an empty list of functions.
  if (arguments >= 2 && LuaTestOptionsList(L, arguments)) {
    const LuaOptionsType options[] = {{"Type", "char*", &type},
                                      {"Tensor", "bool", &tensor},
                                      {"Trace", "bool", &trace},
                                      {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, arguments, options);
    --arguments;
  }
  if (arguments > 2)
    throw ScriptError(korvan::Format(
        "Error: DensityMatrix called with %d arguments. The first argument should be a function or a list of "
        "functions. The optional next argument is an list of indices, the optional next, i.e. 2nd or 3rd argument is "
        "an list of options",
        arguments));
  std::vector<uint16_t> listed;
  const bool haveModes = arguments == 2;
  if (haveModes) listed = luaL_checkarray_unit16_t(L, 2, nullptr);
  // A null pointer stands for all modes. An empty list from the script is not null and stays an
  // empty selection.
  const std::vector<uint16_t>* modes = haveModes ? &listed : nullptr;

  if (arguments >= 1 && korvan::TestWavefunction(L, 1) != nullptr) {
    const WaveFunctionType psi = *korvan::CheckWavefunction(L, 1);
    if (tensor)
      throw ScriptError("Error: DensityMatrix expects a list of functions on the first position when the option "
                        "{\"Tensor\",true} is set\n");
    PushSingle(L, psi, ParseType(type), modes);
    return 1;
  }
  if (arguments < 1 || !lua_istable(L, 1))
    throw ScriptError("Error: DensityMatrix expects a function or a list of functions on the first position\n");

  const size_t k = lua_rawlen(L, 1);
  std::vector<WaveFunctionType> psi(k);
  // The elements are popped once their records are copied, but they stay reachable through the
  // table at argument 1 during the call.
  for (size_t r = 0; r < k; ++r) {
    lua_rawgeti(L, 1, int(r + 1));
    const WaveFunctionType* f = korvan::TestWavefunction(L, -1);
    if (f == nullptr) korvan::ThrowTypeError(L, -1, kWavefunctionTypeName, 1);
    psi[r] = *f;
    lua_pop(L, 1);
  }
  // Parsed before the empty-list cases, so an unknown type is an error even when there is nothing
  // to compute.
  const Family family = ParseType(type);

  if (!tensor) {
    lua_createtable(L, int(k), 0);
    // Each function is handled alone, so the list may mix functions with different mode counts;
    // without a mode list each uses all of its own.
    for (size_t r = 0; r < k; ++r) {
      PushSingle(L, psi[r], family, modes);
      lua_rawseti(L, -2, int(r + 1));
    }
    return 1;
  }
  // Has to come before the code below, which reads the first function.
  if (k == 0) {
    lua_createtable(L, 0, 0);
    return 1;
  }
  // Pair matrices combine two functions over one mode list, so all must have the layout of the
  // first. Checking the modes against that one then covers the whole list.
  for (size_t r = 1; r < k; ++r)
    if (psi[r].NFermion != psi[0].NFermion || psi[r].NBoson != psi[0].NBoson)
      throw ScriptError(korvan::Format("Error in DensityMatrix: function %zu has NF %u NB %u, function 1 NF %u NB %u\n",
                                       r + 1, psi[r].NFermion, psi[r].NBoson, psi[0].NFermion, psi[0].NBoson));
  const std::vector<uint16_t> list = ModesOf(psi[0], modes);
  CheckModesExist(psi[0], list, family);
  if (family == Family::OneParticle) {
    // The k * k results lie in one flat array, row by row: for k = 3, bra index 1 and ket index 2
    // give entry 5.
    std::vector<MatrixType> rho(k * k);
    if (CalculatePartialDensityMatrixWithOffDiagonals(rho.data(), unsigned(k), psi.data(), unsigned(list.size()),
                                                      list.data()) != 0)
      Failed();
    lua_createtable(L, int(k), 0);
    for (size_t r = 0; r < k; ++r) {
      lua_createtable(L, int(k), 0);
      for (size_t s = 0; s < k; ++s) {
        LuaPushTable_MatrixType(L, &rho[r * k + s]);
        lua_rawseti(L, -2, int(s + 1));
        // Released as soon as its table form has been pushed, so the native storage shrinks while
        // the Lua tables grow.
        FreeMatrix(&rho[r * k + s]);
      }
      lua_rawseti(L, -2, int(r + 1));
    }
    return 1;
  }
  // Same flat layout and nesting as for one particle, with tensors as the elements.
  std::vector<CompactTensorType> rho2(k * k);
  if (CalculateTwoParticleReducedDensityMatrixWithOffDiagonals(rho2.data(), unsigned(k), psi.data(),
                                                               unsigned(list.size()), list.data()) != 0)
    Failed();
  lua_createtable(L, int(k), 0);
  for (size_t r = 0; r < k; ++r) {
    lua_createtable(L, int(k), 0);
    for (size_t s = 0; s < k; ++s) {
      LuaPushTable_CompactTensorType(L, &rho2[r * k + s]);
      lua_rawseti(L, -2, int(s + 1));
      // Each tensor is released inside the loop, after its push and before the next one is
      // converted.
      FreeCompactTensor(&rho2[r * k + s]);
    }
    lua_rawseti(L, -2, int(r + 1));
  }
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaDensityMatrix>("DensityMatrix")});
