// Impurity models of response functions in scripts: ResponseFunction.ToOperator (the one-particle
// impurity Hamiltonian and its bit masks) and ResponseFunction.CreateBitMasks (the masks alone),
// and the layout of modes both share.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <vector>

#include "greens/response/response_function.h"

// Which group an orbital position of an impurity model belongs to.
enum class ImpurityOrbitalGroup : uint8_t {
  Impurity,
  Ext,  // partner orbitals of the natural forms, star levels at mu
  Val,  // valence part (natural forms: the valence chain; stars: levels below mu)
  Con,  // conduction part
  Bath  // bath of a chain (no parts)
};

// The orbital positions of G's impurity model in layout order, each with its group; with Deflate
// the deflated block chains count their used block sizes. *type becomes "Tri", "And" or "Nat".
// 0; 1 for a list of poles; 2 for any other tag (or a handle without record).
int ImpurityModelLayout(const ResponsefunctionType* G, bool Deflate, std::vector<ImpurityOrbitalGroup>* groups,
                        const char** type);

// Pushes the bit-mask table of G. Raises a script error (korvan::ScriptError) for a list of poles,
// another tag, or a layout of more modes than a ladder code can name.
void ResponseFunctionToLuaBitMask(lua_State* L, ResponsefunctionType* G, bool AddSpin, uint32_t FermionShift,
                                  bool Deflate);

int LuaResponseFunctionToOperator(lua_State* L);
int LuaResponseFunctionCreateBitMasks(lua_State* L);
