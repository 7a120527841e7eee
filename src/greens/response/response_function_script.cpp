// The script type ResponseFunction_Type (a userdata holding one response-function handle) and the
// metamethods of both script forms: arithmetic, evaluation, comparison, text, fields, length and
// in-place chopping. The table form shares every metamethod except __index.
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "greens/response/response_function_script.h"
#include "greens/response/response_tables.h"
#include "host/complex_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "numeric/spectrum_record.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ResponseArgument;
using korvan::ScriptError;

namespace {

constexpr double kResponseChopDefault = 2.220446049250313e-15;
constexpr double kResponseEqualTolerance = 2.220446049250313e-11;

// The handle of the userdata at idx, or the standard type error.
ResponsefunctionType* RfsCheckUserdata(lua_State* L, int idx) {
  ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, idx);
  if (G == nullptr) korvan::ThrowTypeError(L, idx, kResponseFunctionTypeName);
  return G;
}

[[noreturn]] void RfsUnknownTag(const char* function, char tag) {
  throw ScriptError(Format("Error in %s: unrecognized type of response function %c\n", function, tag));
}

double* RfsMu(ResponsefunctionType* G) {
  if (auto* r = G->Record<TriDiagonalMatrixType>()) return &r->mu;
  if (auto* r = G->Record<AndersonMatrixType>()) return &r->mu;
  if (auto* r = G->Record<ListOfPoles>()) return &r->mu;
  if (auto* r = G->Record<BADoubleTriDiagonalMatrixType>()) return &r->mu;
  if (auto* r = G->Record<BlockTriDiagonalMatrixType>()) return &r->mu;
  if (auto* r = G->Record<BlockAndersonMatrixType>()) return &r->mu;
  if (auto* r = G->Record<BlockListOfPoles>()) return &r->mu;
  if (auto* r = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) return &r->mu;
  return nullptr;
}

}  // namespace

char* ResponseFunctionName(const ResponsefunctionType* G) {
  if (auto* r = G->Record<TriDiagonalMatrixType>()) return r->name;
  if (auto* r = G->Record<AndersonMatrixType>()) return r->name;
  if (auto* r = G->Record<ListOfPoles>()) return r->name;
  if (auto* r = G->Record<BADoubleTriDiagonalMatrixType>()) return r->name;
  if (auto* r = G->Record<BlockTriDiagonalMatrixType>()) return r->name;
  if (auto* r = G->Record<BlockAndersonMatrixType>()) return r->name;
  if (auto* r = G->Record<BlockListOfPoles>()) return r->name;
  if (auto* r = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) return r->name;
  return nullptr;
}

double* ResponseFunctionMu(ResponsefunctionType* G) { return RfsMu(G); }

int LuaResponseFunctionUnm(lua_State*) {
  throw ScriptError(
      "Responsefunctions can only store physical response functions. We know that Im[G]<=0 for all omega. For -G one "
      "would have Im[-G]>=0 and this would thus correspond to an unphisical response function\n");
}

namespace {

int RfsCombine(lua_State* L, bool subtract) {
  const char* name = subtract ? "ResponseFunctionSub" : "ResponseFunctionAdd";
  const int n = lua_gettop(L);
  if (n != 2) throw ScriptError(Format("Error in %s: %d argument(s), 2 expected.\n", name, n));
  ResponseArgument A = korvan::CheckResponseArgument(L, 1);
  ResponseArgument B = korvan::CheckResponseArgument(L, 2);
  if (A->QBlock != B->QBlock)
    throw ScriptError(Format("Error in %s: Block type of both functions needs to be the same\n", name));
  ResponsefunctionType R;
  const int status = subtract ? ResponseFunctionSubtract(A.get(), B.get(), &R) : ResponseFunctionAdd(A.get(), B.get(), &R);
  if (status != 0) {
    FreeResponsefunction(&R);
    throw ScriptError(Format("Error in %s: the operands could not be brought to lists of poles and combined\n", name));
  }
  LuaPush_ResponseFunction(L, &R);
  FreeResponsefunction(&R);
  return 1;
}

// Pushes G scaled by x: a new table for a table operand, a new userdata for a userdata.
int RfsPushScaled(lua_State* L, int idx, double x) {
  ResponseArgument G = korvan::CheckResponseArgument(L, idx);
  if (ResponseOwnsByTag(G->type)) {
    // Read from a table for this call: scaled in place, written as a new table.
    ResponsefunctionMul(G.get(), x);
    LuaPush_ResponseFunction(L, G.get());
    return 1;
  }
  ResponsefunctionType R;
  if (ConvertResponsefunction(G.get(), &R, G->type, 0.0, 0.0) != 0)
    throw ScriptError("Error in ResponseFunctionMul: ConvertResponsefunction failed\n");
  ResponsefunctionMul(&R, x);
  LuaPush_ResponseFunction(L, &R);
  FreeResponsefunction(&R);
  return 1;
}

}  // namespace

int LuaResponseFunctionAdd(lua_State* L) { return RfsCombine(L, false); }
int LuaResponseFunctionSub(lua_State* L) { return RfsCombine(L, true); }

int LuaResponseFunctionMul(lua_State* L) {
  int g = 0;
  double x = 0.0;
  if (lua_type(L, 1) == LUA_TNUMBER) {
    x = lua_tonumber(L, 1);
    g = 2;
  } else if (lua_type(L, 2) == LUA_TNUMBER) {
    x = lua_tonumber(L, 2);
    g = 1;
  } else {
    throw ScriptError("Error: You can only multiply a response function with a number\n");
  }
  if (!(x >= 0.0)) throw ScriptError("Error: response function multiplied by negative number\n");
  if (std::isinf(x)) throw ScriptError("Error: response function multiplied by an infinite number\n");
  return RfsPushScaled(L, g, x);
}

int LuaResponseFunctionDiv(lua_State* L) {
  if (lua_type(L, 2) != LUA_TNUMBER) throw ScriptError("Error: You can only divide a response function with a number\n");
  const double x = lua_tonumber(L, 2);
  if (x == 0.0) throw ScriptError("Error: response function divided by zero\n");
  if (std::isnan(x)) throw ScriptError("Error: response function divided by a number that is not a number\n");
  if (!(x > 0.0)) throw ScriptError("Error: response function divided by negative number\n");
  return RfsPushScaled(L, 1, 1.0 / x);
}

int LuaResponseFunctionCall(lua_State* L) {
  if (lua_gettop(L) != 3)
    throw ScriptError(
        "Call to a response-function should contain two elements, (omega, gamma) with omega the energy at which the "
        "response function is evaluated and gamma an imaginary ofset from the real axis (FWMH lorenzian broadening)\n");
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  const double omega = korvan::CheckNumber(L, 2);
  const double gamma = korvan::CheckNumber(L, 3);
  if (!std::isfinite(omega) || !std::isfinite(gamma)) {
    // A NaN would make the value NaN; its sign bit is noise, so it reads "nan" either way.
    const auto text = [](double x) { return std::isnan(x) ? std::string("nan") : Format("%g", x); };
    throw ScriptError(Format("Error in ResponseFunction call: omega and gamma should be finite numbers, got %s and "
                             "%s\n",
                             text(omega).c_str(), text(gamma).c_str()));
  }
  // Below 1e-150 gamma squares to nothing: at a pole the value would be 0/0, not 2/gamma.
  if (gamma != 0.0 && std::fabs(gamma) < kSmallestLorentzianWidth)
    throw ScriptError(Format("Error in ResponseFunction call: gamma should be 0 or of size at least 1e-150, got %g\n",
                             gamma));
  // On the real axis a pole of G itself makes the value infinite, which reads NaN (an infinity
  // has no direction there). It is a value, not an error: a mesh of the real axis that hits a pole
  // (w = 0 of a particle-hole symmetric model, whose self-energy has its pole there) goes on.
  if (G->QBlock == 1) {
    CompactMatrixType M;
    if (EvaluateBlockResponsefunctionType(G.get(), &M, omega, gamma) != 0)
      throw ScriptError("Error in ResponseFunction call: the block response function could not be evaluated\n");
    LuaPushTable_CompactMatrixType(L, &M);
  } else {
    LuaPushComplexType(L, EvaluateResponsefunctionType(G.get(), omega, gamma));
  }
  return 1;
}

int LuaResponseFunctionEq(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2) throw ScriptError(Format("Error in ResponseFunctionEq: %d argument(s), 2 expected.\n", n));
  ResponseArgument A = korvan::CheckResponseArgument(L, 1);
  ResponseArgument B = korvan::CheckResponseArgument(L, 2);
  lua_pushboolean(L, ResponseFunctionEq(A.get(), B.get(), kResponseEqualTolerance));
  return 1;
}

int LuaResponseFunctionToString(lua_State* L) {
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  // Read raw: an __index of the globals table that raised would jump over G (read from a table).
  korvan::RawGlobal(L, "tostring");
  try {
    LuaPushTable_ResponseFunction(L, G.get());
  } catch (const ScriptError&) {
    throw ScriptError("Error in LuaResponseFunctionToString: Failed to convert ResponseFunction to a table");
  }
  if (lua_pcall(L, 1, 1, 0) != LUA_OK || !lua_isstring(L, -1))
    throw ScriptError(
        "Error in LuaResponseFunctionToString: Successfuly converted userdata to table, but failed to convert table to "
        "string");
  return 1;
}

int LuaResponseFunctionDestroy(lua_State* L) {
  auto* G = static_cast<ResponsefunctionType*>(luaL_testudata(L, 1, kResponseFunctionTypeName));
  if (G == nullptr) korvan::ThrowTypeError(L, 1, kResponseFunctionTypeName);
  // The mark makes every later use an error; a second release finds the empty handle.
  korvan::MarkReleased(L, 1);
  if (G->type >= 'a' && G->type <= 'z') {
    G->type = char(G->type - 32);
    FreeResponsefunction(G);
  }
  // Whatever is left goes with the record; the value stays a harmless empty handle.
  G->~ResponsefunctionType();
  new (G) ResponsefunctionType;
  return 0;
}

int LuaResponseFunctionIndexMu(lua_State* L) {
  ResponsefunctionType* G = RfsCheckUserdata(L, 1);
  const double* mu = RfsMu(G);
  if (mu == nullptr) RfsUnknownTag("LuaResponseFunctionIndexMu", G->type);
  lua_pushnumber(L, *mu);
  return 1;
}

int LuaResponseFunctionIndexType(lua_State* L) {
  ResponsefunctionType* G = RfsCheckUserdata(L, 1);
  switch (G->M ? ResponseKind(G->type) : ' ') {
    case 'T': lua_pushliteral(L, "Tri"); break;
    case 'A': lua_pushliteral(L, "And"); break;
    case 'L': lua_pushliteral(L, "ListOfPoles"); break;
    case 'N': lua_pushliteral(L, "Nat"); break;
    default: RfsUnknownTag("LuaResponseFunctionIndexType", G->type);
  }
  return 1;
}

int LuaResponseFunctionIndexName(lua_State* L) {
  ResponsefunctionType* G = RfsCheckUserdata(L, 1);
  const char* name = ResponseFunctionName(G);
  if (name == nullptr) RfsUnknownTag("LuaResponseFunctionIndexName", G->type);
  lua_pushstring(L, name);
  return 1;
}

int LuaResponseFunctionNewIndexMu(lua_State* L) {
  const double x = korvan::CheckNumber(L, 3);
  // The table form refuses such a mu, and the split at mu into filled and empty bath would count
  // every pole twice (NaN) or put all of them on one side.
  if (!std::isfinite(x))
    throw ScriptError(Format("Error in ResponseFunction __newindex: mu should be a finite number, got %s\n",
                             std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf")));
  ResponsefunctionType* G = RfsCheckUserdata(L, 1);
  double* mu = RfsMu(G);
  if (mu == nullptr) RfsUnknownTag("LuaResponseFunctionNewIndexMu", G->type);
  *mu = x;
  return 0;
}

int LuaResponseFunctionNewIndexName(lua_State* L) {
  if (lua_type(L, 3) != LUA_TSTRING && lua_type(L, 3) != LUA_TNUMBER) korvan::ThrowTypeError(L, 3, "string");
  size_t n = 0;
  lua_pushvalue(L, 3);
  const char* text = lua_tolstring(L, -1, &n);
  ResponsefunctionType* G = RfsCheckUserdata(L, 1);
  char* name = ResponseFunctionName(G);
  if (name == nullptr) RfsUnknownTag("LuaResponseFunctionNewIndexName", G->type);
  if (n > 255) n = 255;
  std::memcpy(name, text, n);
  name[n] = '\0';
  lua_pop(L, 1);
  return 0;
}

namespace {

// Threshold and deflate flag of a call to G.Chop(...) with its arguments on the stack.
void RfsChopArguments(lua_State* L, double* threshold, bool* deflate) {
  *threshold = kResponseChopDefault;
  *deflate = true;
  int n = lua_gettop(L);
  if (n == 0) return;
  if (LuaTestOptionsList(L, n)) {
    const LuaOptionsType options[] = {{"deflate", "bool", deflate}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, n, options);
    --n;
  }
  if (n == 1) {
    *threshold = korvan::CheckNumber(L, 1);
    // Every comparison with NaN fails, so nothing would be chopped without a word; the global
    // Chop and the other .Chop methods refuse it alike.
    if (std::isnan(*threshold)) throw ScriptError("Error in .Chop(threshold): the threshold should be a number, got nan\n");
  } else if (n >= 2) {
    throw ScriptError(Format("Errorr, call to Chop with %d arguments, expected 0 or 1 with possible options\n", n));
  }
}

int RfsIndexChop(lua_State* L) {
  ResponsefunctionType* G = RfsCheckUserdata(L, lua_upvalueindex(1));
  double threshold = 0.0;
  bool deflate = true;
  RfsChopArguments(L, &threshold, &deflate);
  ResponsefunctionChop(G, threshold, deflate);
  return 0;
}

int RfsTableIndexChop(lua_State* L) {
  double threshold = 0.0;
  bool deflate = true;
  RfsChopArguments(L, &threshold, &deflate);
  const int table = lua_upvalueindex(1);
  ResponseArgument G = korvan::CheckResponseArgument(L, table);
  ResponsefunctionChop(G.get(), threshold, deflate);
  LuaPushTable_ResponseFunction(L, G.get());
  // The keys go in by ordinary assignments, so a __newindex of the script's table may run and
  // raise: nothing of this call may be alive then but the values on the stack.
  G.reset();
  const int fresh = lua_gettop(L);
  lua_pushvalue(L, table);
  const int target = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, fresh) != 0) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_settable(L, target);
  }
  lua_settop(L, fresh - 1);
  return 0;
}

// The key at idx as text (a number key in its string form); false when it has none.
bool RfsKey(lua_State* L, int idx, std::string* key) {
  if (lua_type(L, idx) != LUA_TSTRING && lua_type(L, idx) != LUA_TNUMBER) return false;
  lua_pushvalue(L, idx);
  size_t n = 0;
  const char* text = lua_tolstring(L, -1, &n);
  key->assign(text, n);
  lua_pop(L, 1);
  return true;
}

}  // namespace

int LuaResponseFunctionIndexChop(lua_State* L) { return korvan::LuaProtected<RfsIndexChop>(L); }
int LuaResponseFunctionTableIndexChop(lua_State* L) { return korvan::LuaProtected<RfsTableIndexChop>(L); }

// The Chop methods under their names: messages of a call with bad arguments name the method, not "?".
const bool kResponseFunctionMethodNames =
    (korvan::NameMethods({{"ResponseFunction_Type.Chop", &LuaResponseFunctionIndexChop},
                          {"ResponseFunctionMeta.Chop", &LuaResponseFunctionTableIndexChop}}),
     true);

int LuaResponseFunctionIndex(lua_State* L) {
  std::string key;
  if (!RfsKey(L, 2, &key)) {
    const char* shown = luaL_typename(L, 2);
    throw ScriptError(Format("ResponseFunction has no valid index %s\n", shown));
  }
  if (key == "mu" || key == "Mu") return LuaResponseFunctionIndexMu(L);
  if (key == "type" || key == "Type") return LuaResponseFunctionIndexType(L);
  if (key == "name" || key == "Name") return LuaResponseFunctionIndexName(L);
  if (key == "Chop") {
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, LuaResponseFunctionIndexChop, 1);
    return 1;
  }
  throw ScriptError(Format("ResponseFunction has no valid index %s\n", key.c_str()));
}

int LuaResponseFunctionNewIndex(lua_State* L) {
  std::string key;
  const bool valid = RfsKey(L, 2, &key);
  if (valid && (key == "mu" || key == "Mu")) return LuaResponseFunctionNewIndexMu(L);
  if (valid && (key == "name" || key == "Name")) return LuaResponseFunctionNewIndexName(L);
  throw ScriptError(Format("ResponseFunction has no valid index %s that can be changed\n",
                           valid ? key.c_str() : luaL_typename(L, 2)));
}

int LuaResponseFunctionLen(lua_State* L) {
  ResponsefunctionType* G = RfsCheckUserdata(L, 1);
  switch (G->M ? ResponseKind(G->type) : ' ') {
    case 'T':
    case 'A':
    case 'L': lua_pushinteger(L, 2); break;
    case 'N': lua_pushinteger(L, 1); break;
    default: RfsUnknownTag("LuaResponseFunctionLen", G->type);
  }
  return 1;
}

int LuaResponseFunctionTableIndex(lua_State* L) {
  // A script may call the metamethod itself, ResponseFunctionMeta.__index(x, key): the raw read
  // below takes any value for a table.
  if (!lua_istable(L, 1)) korvan::ThrowTypeError(L, 1, "table");
  std::string key;
  if (RfsKey(L, 2, &key) && key == "Chop") {
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, LuaResponseFunctionTableIndexChop, 1);
    return 1;
  }
  lua_pushvalue(L, 2);
  lua_rawget(L, 1);
  return 1;
}

KORVAN_REGISTER("ResponseFunction_meta",
                {korvan::Entry<LuaResponseFunctionUnm>("__unm"), korvan::Entry<LuaResponseFunctionAdd>("__add"),
                 korvan::Entry<LuaResponseFunctionSub>("__sub"), korvan::Entry<LuaResponseFunctionMul>("__mul"),
                 korvan::Entry<LuaResponseFunctionDiv>("__div"), korvan::Entry<LuaResponseFunctionCall>("__call"),
                 korvan::Entry<LuaResponseFunctionEq>("__eq"), korvan::Entry<LuaResponseFunctionToString>("__tostring"),
                 korvan::FinalizerEntry<LuaResponseFunctionDestroy>(), korvan::Entry<LuaResponseFunctionIndex>("__index"),
                 korvan::Entry<LuaResponseFunctionNewIndex>("__newindex"),
                 korvan::Entry<LuaResponseFunctionLen>("__len")});

KORVAN_REGISTER("ResponseFunctionTable_meta",
                {korvan::Entry<LuaResponseFunctionUnm>("__unm"), korvan::Entry<LuaResponseFunctionAdd>("__add"),
                 korvan::Entry<LuaResponseFunctionSub>("__sub"), korvan::Entry<LuaResponseFunctionMul>("__mul"),
                 korvan::Entry<LuaResponseFunctionDiv>("__div"), korvan::Entry<LuaResponseFunctionCall>("__call"),
                 korvan::Entry<LuaResponseFunctionTableIndex>("__index"),
                 korvan::Entry<LuaResponseFunctionEq>("__eq")});
