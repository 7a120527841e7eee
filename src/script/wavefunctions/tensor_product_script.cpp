// TensorProduct(a, b): the tensor product of two wave functions, or the table of all pairwise
// products of two lists of them (a single function counting as a list of one), computed in
// parallel.
#include <lua.hpp>

#include <vector>

#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/wavefunction/wavefunction_tensor_product.h"
#include "script/values/script_values.h"

using korvan::ScriptError;

namespace {

constexpr const char* kBosonError = "One of the Wavefunctions contains bosonic states, this is not yet implemented.";
constexpr const char* kMemoryError = "Error: TensorProduct out of memory";

// Elements are read raw, so metamethods of the table do not run, and a hole or foreign value
// within 1 .. n ends the call. The error names the argument idx, not the position k in the list.
std::vector<WaveFunctionType> CheckFactors(lua_State* L, int idx) {
  std::vector<WaveFunctionType> out;
  if (!lua_istable(L, idx)) {
    out.push_back(*korvan::CheckWavefunction(L, idx));
  } else {
    const int table = lua_absindex(L, idx);
    const size_t n = lua_rawlen(L, table);
    out.reserve(n);
    for (size_t k = 1; k <= n; ++k) {
      lua_rawgeti(L, table, static_cast<int>(k));
      WaveFunctionType* psi = korvan::TestWavefunction(L, -1);
      if (psi == nullptr) korvan::ThrowTypeError(L, -1, kWavefunctionTypeName, idx);
      out.push_back(*psi);
      lua_pop(L, 1);
    }
  }
  // Runs once the whole list is read, so one factor with boson modes refuses the call before any
  // product is computed.
  for (const WaveFunctionType& psi : out)
    if (psi.NBoson != 0) throw ScriptError(kBosonError);
  return out;
}

int LuaTensorProduct(lua_State* L) {
  const int n = lua_gettop(L);
  // An explicit trailing nil counts as an argument: TensorProduct(a, b, nil) has n = 3 and is
  // refused.
  if (n != 2) throw ScriptError(korvan::Format("Error: TensorProduct called with %d arguments, exactly 2 expected.", n));
  WaveFunctionType* x = korvan::TestWavefunction(L, 1);
  WaveFunctionType* y = korvan::TestWavefunction(L, 2);
  // Only two single functions give a bare wave function. A list on either side takes the path
  // below and gives a table, even for {a} with b, where 1 * 1 products make a table of one.
  if (x != nullptr && y != nullptr) {
    if (x->NBoson != 0 || y->NBoson != 0) throw ScriptError(kBosonError);
    WaveFunctionType result;
    if (WaveFunctionTensorProduct(*x, *y, &result) != 0) {
      // x and y stay valid through the collection because both arguments are still on the stack.
      korvan::CollectBeforeRetry(L);
      if (WaveFunctionTensorProduct(*x, *y, &result) != 0) throw ScriptError(kMemoryError);
    }
    lua_push(L, result);
    return 1;
  }
  // Both arguments are tested before either is read, so an unsuitable second one is reported ahead
  // of a bad element in the first.
  const std::vector<WaveFunctionType> list{};
  if (!luaL_isType(L, 1, list) || !luaL_isType(L, 2, list))
    throw ScriptError("Error: TensorProduct called with unknown or unimplemented type.");
  const std::vector<WaveFunctionType> a = CheckFactors(L, 1);
  const std::vector<WaveFunctionType> b = CheckFactors(L, 2);
  std::vector<WaveFunctionType> out(a.size() * b.size());
  if (WaveFunctionTensorProducts(a.data(), a.size(), b.data(), b.size(), out.data()) != 0) {
    // Once more for the failed entries, after the interpreter has given back what it can.
    korvan::CollectBeforeRetry(L);
    if (WaveFunctionTensorProducts(a.data(), a.size(), b.data(), b.size(), out.data()) != 0)
      throw ScriptError(kMemoryError);
  }
  lua_createtable(L, static_cast<int>(out.size()), 0);
  // The table is flat: lists of 2 and 3 functions fill keys 1 to 6, out[0] going to key 1.
  for (size_t k = 0; k < out.size(); ++k) {
    lua_push(L, out[k]);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaTensorProduct>("TensorProduct")});
